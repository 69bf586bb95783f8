// The host's receiver of the records that an audio client delivers.
#pragma once

#include <Vantu/Stream.h>

namespace Vantu {

class AudioMediaClient;

// The library never owns or deletes an observer; the host keeps it alive
// while a client may call it.
class AudioMediaClientObserver {
 public:
  // Called on the client's worker thread, once per delivered record, with
  // the client's own pointer and the very record that the host pushed. The
  // record is valid only during the call: the client releases it with
  // delete[] when OnStream returns. No lock of the client is held.
  //
  // Never from OnStream: Stop, Destroy or delete `client` (each waits for the
  // worker, which is the calling thread); call into the controller that owns
  // `client` (the controller may hold its lock while it waits for this
  // worker). Pushing into another client is allowed.
  //
  // OnStream must not throw: an exception that leaves it ends the process
  // (the worker does not catch it, so that the host's fault is not hidden).
  virtual void OnStream(AudioMediaClient* client, Stream* record) = 0;

 protected:
  ~AudioMediaClientObserver() = default;
};

}  // namespace Vantu
