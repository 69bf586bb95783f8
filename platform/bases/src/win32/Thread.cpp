#include <Vantu/Thread.h>

#include <Vantu/Event.h>

#include <windows.h>

#include <process.h>

#include <atomic>
#include <cassert>
#include <cstdint>
#include <new>

namespace Vantu {

namespace {

constexpr unsigned int NoTimeLimit = 0xFFFFFFFFu;
static_assert(NoTimeLimit == INFINITE, "the Win32 waits take the same 'no limit'");

// Holds an SRW lock exclusively for its scope.
class SrwLocker {
 public:
  explicit SrwLocker(SRWLOCK& srw) : lock(srw) { AcquireSRWLockExclusive(&lock); }
  ~SrwLocker() { ReleaseSRWLockExclusive(&lock); }
  SrwLocker(const SrwLocker&) = delete;
  SrwLocker& operator=(const SrwLocker&) = delete;

 private:
  SRWLOCK& lock;
};

}  // namespace

// The worker is a thread of _beginthreadex, so that the C runtime's
// per-thread data is set up for the body. `threadLock` is never held while a
// body runs and never taken by the worker; it is held while
// OnPreThreadStart runs.
struct Thread::State {
  State() { stopEvent.Create(1, 0, nullptr); }
  ~State() {
    if (thread != nullptr) CloseHandle(thread);
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // Lets StartThread, StopThread and the destructor recognise a call from
  // the worker itself without taking a lock that a host thread may hold
  // while it waits for that worker. While `workerId` is nonzero the worker
  // lives, so no other thread can have its id.
  bool IsCallerWorker() const {
    return workerId.load(std::memory_order_acquire) == GetCurrentThreadId();
  }

  // Manual-reset, signalled by a stop request, reset by StartThread. Made
  // once here and never re-made, so its handle stays valid for the life of
  // the Thread; null only when it could not be made, and then StartThread
  // fails.
  Event stopEvent;
  // Nonzero from a stop request until the next StartThread. Any thread.
  std::atomic<int> stopRequested{0};
  // Nonzero from the moment StartThread decides to make a thread until its
  // body has returned. Set under `threadLock`, cleared by the worker.
  std::atomic<int> running{0};
  // The system's id of the worker while its body runs, else 0 (no thread
  // has that id). Written by the worker alone.
  std::atomic<DWORD> workerId{0};

  // Guards `thread` and `generation`.
  SRWLOCK threadLock = SRWLOCK_INIT;
  // The handle of the last thread made, until a StopThread has seen it end
  // or StartThread makes the next one; then closed. Signalled once the
  // thread has ended, body and last steps.
  HANDLE thread = nullptr;
  // The number of threads made so far: a StopThread that waited on a copy
  // of `thread` knows by it whether `thread` is still the one it waited for.
  uint64_t generation = 0;
};

// The State comes from new (std::nothrow): a Thread whose State could not be
// allocated is still a Thread, one that never starts (StartThread returns 0)
// and has no stop event.
Thread::Thread() : state(new (std::nothrow) State) {}

Thread::~Thread() {
  if (!state) return;
  // A worker that destroys its own Thread would free the State that its
  // thread function still uses after the body returns.
  assert(!state->IsCallerWorker() && "a Thread must not be destroyed by its own worker");
  // Not virtual here: the derived part is gone.
  Thread::StopThread(NoTimeLimit, 1);
}

int Thread::StartThread(int flags) {
  if (flags != 0 || !state) return 0;
  State& s = *state;
  // The worker asking for itself: it runs. Checked before `threadLock`,
  // which a host thread may hold while it waits for this very worker.
  if (s.IsCallerWorker()) return 1;

  SrwLocker lock(s.threadLock);
  if (s.running.load(std::memory_order_acquire) != 0) return 1;
  if (s.stopEvent.GetHandle() == nullptr) return 0;
  if (s.thread != nullptr) {
    // An earlier thread whose body has returned: only its last steps remain.
    WaitForSingleObject(s.thread, INFINITE);
    CloseHandle(s.thread);
    s.thread = nullptr;
  }

  s.stopRequested.store(0, std::memory_order_release);
  s.stopEvent.Reset();
  if (OnPreThreadStart() == 0) return 0;

  // Running before the thread is made, so that IsThreadRunning is nonzero
  // as soon as this call has returned 1.
  s.running.store(1, std::memory_order_release);
  // Defined here for its access to the protected body. noexcept: an
  // exception that leaves the body ends the process, as the class promises,
  // rather than unwinding into the C runtime.
  const auto threadMain = [](void* argument) noexcept -> unsigned {
    auto* self = static_cast<Thread*>(argument);
    State* const st = self->state.get();
    st->workerId.store(GetCurrentThreadId(), std::memory_order_release);
    const unsigned int exitCode = self->OnThreadEntry();
    st->workerId.store(0, std::memory_order_release);
    // From here on the object may be destroyed: its destructor's StopThread
    // waits on the thread handle, which is signalled only once this function
    // has returned, and only then frees the State.
    st->running.store(0, std::memory_order_release);
    return exitCode;
  };
  const uintptr_t made = _beginthreadex(nullptr, 0, threadMain, this, 0, nullptr);
  if (made == 0) {
    s.running.store(0, std::memory_order_release);
    return 0;
  }
  s.thread = reinterpret_cast<HANDLE>(made);
  ++s.generation;
  return 1;
}

int Thread::StopThread(unsigned int milliseconds, int requestStop) {
  if (!state) return 1;  // no thread was ever made
  State& s = *state;
  if (requestStop != 0) {
    // The flag first: a body woken by the event sees IsStopThread nonzero.
    s.stopRequested.store(1, std::memory_order_release);
    s.stopEvent.Set();
  }
  // The worker cannot wait for its own end.
  if (s.IsCallerWorker()) return 0;

  // A handle of its own to wait on, so that a concurrent StopThread or
  // StartThread may close `thread` meanwhile.
  HANDLE waitOn = nullptr;
  uint64_t generation = 0;
  {
    SrwLocker lock(s.threadLock);
    if (s.thread == nullptr) return 1;
    if (DuplicateHandle(GetCurrentProcess(), s.thread, GetCurrentProcess(), &waitOn, SYNCHRONIZE,
                        FALSE, 0) == 0) {
      return 0;
    }
    generation = s.generation;
  }
  const DWORD waited = WaitForSingleObject(waitOn, milliseconds);
  CloseHandle(waitOn);
  if (waited != WAIT_OBJECT_0) return 0;

  // The thread has ended. Concurrent callers each get here; the first one
  // closes its handle.
  SrwLocker lock(s.threadLock);
  if (s.generation == generation && s.thread != nullptr) {
    CloseHandle(s.thread);
    s.thread = nullptr;
  }
  // Restarted meanwhile by another host thread: that thread runs.
  return s.running.load(std::memory_order_acquire) == 0 ? 1 : 0;
}

int Thread::IsStopThread(unsigned int milliseconds) const {
  if (!state) return 0;
  const State& s = *state;
  if (s.stopRequested.load(std::memory_order_acquire) != 0) return 1;
  if (milliseconds == 0) return 0;
  void* handle = s.stopEvent.GetHandle();
  if (handle == nullptr) return 0;
  WaitForSingleObject(handle, milliseconds);
  return s.stopRequested.load(std::memory_order_acquire) != 0 ? 1 : 0;
}

int Thread::IsThreadRunning() const {
  return state && state->running.load(std::memory_order_acquire) != 0 ? 1 : 0;
}

void* Thread::GetStopThreadEvent() const { return state ? state->stopEvent.GetHandle() : nullptr; }

int Thread::OnPreThreadStart() { return 1; }

}  // namespace Vantu
