// What an audio client adds to MediaClient.
#pragma once

#include <Vantu/AudioMediaClientExport.h>
#include <Vantu/AudioMediaClientObserver.h>
#include <Vantu/MediaClient.h>

#include <cstdint>

namespace Vantu {

// Appends three virtual operations to MediaClient's (slots 16 to 18); their
// order is binary interface.
class VANTU_AMC_API AudioMediaClient : public MediaClient {
 public:
  AudioMediaClient();
  AudioMediaClient(const AudioMediaClient& other);
  AudioMediaClient& operator=(const AudioMediaClient& other);
  ~AudioMediaClient() override;

  using MediaClient::SetObserver;
  // slot 16: sets the receiver of delivered records, borrowed for as long as
  // the worker runs (AudioMediaClientObserver.h); null delivers nothing (the
  // records are still released). Any thread; takes no lock.
  virtual void SetObserver(AudioMediaClientObserver* observer) = 0;
  // slot 17: the session id given to the last successful Create; 0 before.
  virtual uint64_t GetSessionId() = 0;
  // slot 18: creates the client for `sessionId`.
  virtual int Create(const uint64_t& sessionId) = 0;

 protected:
  using MediaClient::Create;
};

}  // namespace Vantu
