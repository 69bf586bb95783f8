#include <Vantu/MediaClient.h>

#include <Vantu/MediaId.h>

#include <algorithm>
#include <iterator>

namespace Vantu {

MediaClient::MediaClient() : mediaId(CreateMediaId()) {}

MediaClient::MediaClient(const MediaClient& other) : mediaId(other.mediaId) {}

MediaClient& MediaClient::operator=(const MediaClient& other) {
  mediaId = other.mediaId;
  return *this;
}

MediaClient::~MediaClient() {
  DestroyMediaId(mediaId);
  mediaId = 0;
}

uint64_t MediaClient::GetMediaId() const { return mediaId; }

int MediaClient::SetStreamingControl(const StreamingControl& control) {
  return OnSetStreamingControl(control);
}

namespace {

// `result` becomes `from` without the elements of `without`, as if both
// inputs had been copied first: either input may be `result` itself.
void Difference(const std::set<StreamId>& from, const std::set<StreamId>& without,
                std::set<StreamId>& result) {
  if (&from == &without) {
    result.clear();
    return;
  }
  if (&result == &without) {
    // Erasing from the set being walked is not possible: build it apart.
    std::set<StreamId> difference;
    std::set_difference(from.begin(), from.end(), without.begin(), without.end(),
                        std::inserter(difference, difference.end()));
    result.swap(difference);
    return;
  }
  if (&result != &from) result = from;
  for (const StreamId& id : without) result.erase(id);
}

}  // namespace

void MediaClient::GetStopStreams(const std::set<StreamId>& oldStreams,
                                 const std::set<StreamId>& newStreams, std::set<StreamId>& result) {
  Difference(oldStreams, newStreams, result);
}

void MediaClient::GetStartStreams(const std::set<StreamId>& oldStreams,
                                  const std::set<StreamId>& newStreams,
                                  std::set<StreamId>& result) {
  Difference(newStreams, oldStreams, result);
}

}  // namespace Vantu
