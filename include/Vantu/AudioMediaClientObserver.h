// The host's receiver of the records that an audio client delivers. This
// header is the one statement of what OnStream may do; the other headers and
// the docs point here.
#pragma once

#include <Vantu/Stream.h>

namespace Vantu {

class AudioMediaClient;

// The library never owns or deletes an observer; the host keeps it alive
// while a client may call it (at least while the client's worker runs).
class AudioMediaClientObserver {
 public:
  // Called on the client's worker thread, once per delivered record, in
  // delivery order, with the client's own pointer and the very record that
  // the host pushed. The record is valid only during the call: the client
  // releases it with delete[] when OnStream returns. No lock of the client
  // (or of its controller) is held, so no push waits for OnStream.
  //
  // Never from OnStream:
  // - Stop, Destroy or delete `client`: each waits for the worker, which is
  //   the calling thread. (Stop does not deadlock, it only asks the worker
  //   to end once OnStream returns, and skips its own cleanup; it is still
  //   not allowed.)
  // - Call into the controller that owns `client`, or into any copy of that
  //   controller: the controller may hold its lock while it waits for this
  //   worker.
  // - Drain `client`: the drain would wait for this worker.
  // Pushing into `client` itself or into any other client is allowed: a push
  // takes no lock that a waiting Stop or Destroy holds, and a record pushed
  // here is ordered with those still queued before the next delivery. Which
  // of the statistics functions may run here, each says
  // (<Vantu/AudioMediaClientStats.h>).
  //
  // OnStream must not throw: an exception that leaves it ends the process
  // (the worker does not catch it, so that the host's fault is not hidden).
  virtual void OnStream(AudioMediaClient* client, Stream* record) = 0;

 protected:
  ~AudioMediaClientObserver() = default;
};

}  // namespace Vantu
