#include <Vantu/MediaClient.h>

#include <Vantu/MediaId.h>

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

void MediaClient::GetStopStreams(const std::set<StreamId>& oldStreams,
                                 const std::set<StreamId>& newStreams,
                                 std::set<StreamId>& result) {
  if (&result != &oldStreams) result = oldStreams;
  if (&newStreams == &oldStreams) {
    result.clear();
    return;
  }
  for (const StreamId& id : newStreams) result.erase(id);
}

void MediaClient::GetStartStreams(const std::set<StreamId>& oldStreams,
                                  const std::set<StreamId>& newStreams,
                                  std::set<StreamId>& result) {
  if (&result != &newStreams) result = newStreams;
  if (&newStreams == &oldStreams) {
    result.clear();
    return;
  }
  for (const StreamId& id : oldStreams) result.erase(id);
}

}  // namespace Vantu
