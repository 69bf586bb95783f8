// What every kind of media client offers.
#pragma once

#include <Vantu/AudioMediaClientExport.h>
#include <Vantu/Guid.h>
#include <Vantu/MallocObserver.h>
#include <Vantu/Stream.h>

#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <set>
#include <string>

namespace Vantu {

// The order of the virtual operations below is the binary interface: hosts
// call them by position. Never reorder, insert or remove one.
//
// Slot order:
//    0  destructor
//    1  GetMediaType
//    2  SetCodecPluginDir(const std::wstring&)        ignored setting
//    3  SetCodecPluginDir(std::wstring&), protected   ignored setting
//    4  SetCodecPriority                              ignored setting
//    5  SetColorSpacePriority(const std::deque&)      ignored setting
//    6  SetThreadCount
//    7  Create(), protected
//    8  IsCreated
//    9  Destroy
//   10  Start
//   11  IsStarted
//   12  Stop
//   13  SetObserver(MallocObserver*)                  ignored setting
//   14  PushStream
//   15  OnSetStreamingControl, protected
// AudioMediaClient appends SetObserver(AudioMediaClientObserver*),
// GetSessionId and Create(const uint64_t&); AudioMediaClientImpl appends the
// two other ignored settings: SetColorSpacePriority(std::deque&) and
// GetStreamingControl, both protected.
//
// An ignored setting is one of these seven operations that return nothing
// and that the audio client ignores: it keeps nothing of them and leaves
// their arguments as they were.
class VANTU_AMC_API MediaClient {
 public:
  // The parameter of streaming control (play, pause, seek, speed) for media
  // clients that offer it. The audio client never reads or writes it.
  class StreamingControl {
   public:
    uint32_t command = 0;
    int32_t speed = 0;
    int64_t time = 0;
  };

  // Releases the media id.
  virtual ~MediaClient();
  // The kind of client: 5 for the audio client.
  virtual unsigned char GetMediaType() = 0;
  virtual void SetCodecPluginDir(const std::wstring& dir) = 0;

 protected:
  virtual void SetCodecPluginDir(std::wstring& dir) = 0;

 public:
  virtual void SetCodecPriority(const std::map<Guid, std::list<Guid>>& priority) = 0;
  virtual void SetColorSpacePriority(const std::deque<unsigned int>& priority) = 0;
  virtual int SetThreadCount(uint64_t count) = 0;

 protected:
  virtual int Create() = 0;

 public:
  virtual int IsCreated() const = 0;
  virtual void Destroy() = 0;
  virtual int Start() = 0;
  virtual int IsStarted() const = 0;
  virtual void Stop() = 0;
  virtual void SetObserver(MallocObserver* observer) = 0;
  virtual int PushStream(Stream* record) = 0;

 protected:
  virtual int OnSetStreamingControl(const StreamingControl& control) = 0;

 public:
  // Copies share the media id: the copy does not take one of its own.
  MediaClient(const MediaClient& other);
  MediaClient& operator=(const MediaClient& other);

  // The media id taken at construction. Any thread.
  uint64_t GetMediaId() const;
  // OnSetStreamingControl's result. Any thread.
  int SetStreamingControl(const StreamingControl& control);

 protected:
  // Takes a new media id.
  MediaClient();

  // `result` becomes the streams of `oldStreams` that are not in
  // `newStreams`, as if both had been copied first: `result` may be either
  // of them. May throw std::bad_alloc (the sets' own allocation).
  void GetStopStreams(const std::set<StreamId>& oldStreams, const std::set<StreamId>& newStreams,
                      std::set<StreamId>& result);
  // `result` becomes the streams of `newStreams` that are not in
  // `oldStreams`, as if both had been copied first: `result` may be either
  // of them. May throw std::bad_alloc (the sets' own allocation).
  void GetStartStreams(const std::set<StreamId>& oldStreams, const std::set<StreamId>& newStreams,
                       std::set<StreamId>& result);

  uint64_t mediaId;
};

}  // namespace Vantu
