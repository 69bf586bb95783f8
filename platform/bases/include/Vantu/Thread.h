// A worker thread base class with a stop request and a stop event.
#pragma once

#include <Vantu/BasesExport.h>

#include <memory>

namespace Vantu {

// Derive from Thread and override OnThreadEntry with the thread body. The
// body polls IsStopThread or waits on GetStopThreadEvent and returns when a
// stop is requested.
//
// Threads: StartThread and StopThread from any thread but the worker itself
// (StopThread from the worker only requests the stop and returns: it cannot
// wait for its own end; StartThread from the worker returns 1). Concurrent
// StopThread calls are allowed; each returns once the worker has ended. The
// owner orders StartThread after the StopThread calls that it means to
// follow: a start that overlaps a stop may undo its request. IsStopThread,
// IsThreadRunning and GetStopThreadEvent from any thread.
//
// A Thread must not be destroyed from its own worker. An exception that
// leaves OnThreadEntry ends the process.
class VANTU_BASES_API Thread {
 public:
  // Never throws. A Thread whose state cannot be allocated never starts:
  // StartThread returns 0 and GetStopThreadEvent null.
  Thread();
  // The derived class must stop the thread in its own destructor: by the
  // time this one runs, the derived part that the body uses is gone. As a
  // last guard this destructor stops and waits for a thread still running.
  virtual ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Requests a stop when `requestStop` is nonzero (IsStopThread becomes
  // nonzero and the stop event is signalled), then waits up to
  // `milliseconds` (0xFFFFFFFF: no limit) for the thread to end. Returns 1
  // when no thread runs on return, 0 when it still runs (timed out, or
  // called from the worker itself). Returns 1 at once when no thread runs.
  virtual int StopThread(unsigned int milliseconds, int requestStop);

  // Starts the thread: clears an earlier stop request and the stop event,
  // calls OnPreThreadStart on the calling thread, and runs OnThreadEntry on a
  // new thread. `flags` is reserved and must be 0. Returns 1 when the thread
  // runs (also when it was running already, and then changes nothing, even
  // if a stop has been requested and the body is about to return), 0 on
  // failure (OnPreThreadStart returned 0, the thread could not be made, or
  // `flags` was not 0). IsThreadRunning is nonzero as soon as this returns 1.
  int StartThread(int flags);

  // Waits up to `milliseconds` for a stop request; nonzero once a stop is
  // requested. Called with 0 it only looks.
  int IsStopThread(unsigned int milliseconds) const;

  // Nonzero from a successful StartThread until the thread body has returned.
  int IsThreadRunning() const;

  // The handle of the manual-reset event that a stop request signals.
  void* GetStopThreadEvent() const;

 protected:
  // Called by StartThread before the thread is made; 0 cancels the start.
  // Must not call StartThread or StopThread.
  virtual int OnPreThreadStart();
  // The thread body; its result is the thread's exit code.
  virtual unsigned int OnThreadEntry() = 0;

 private:
  struct State;
  std::unique_ptr<State> state;
};

}  // namespace Vantu
