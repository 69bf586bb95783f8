#include <Vantu/Thread.h>

#include <Vantu/Event.h>
#include <Vantu/WaitForMultipleObjects.h>

#include <atomic>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <thread>

namespace Vantu {

namespace {

constexpr unsigned int NoTimeLimit = 0xFFFFFFFFu;

// The State of the Thread whose body runs on the calling thread, null on
// threads that no Thread made. Lets StartThread, StopThread and the
// destructor recognise a call from the worker itself without taking a lock
// that a host thread may hold while it waits for that worker.
thread_local const void* currentThreadState = nullptr;

}  // namespace

// Lock order: `threadMutex` before `endMutex`. Neither is held while the body
// runs; `threadMutex` is held while OnPreThreadStart runs.
struct Thread::State {
  State() { stopEvent.Create(1, 0, nullptr); }

  bool IsCallerWorker() const { return currentThreadState == this; }

  // Manual-reset, signalled by a stop request, reset by StartThread. Made
  // once here and never re-made, so its handle stays valid for the life of
  // the Thread; null only when it could not be allocated, and then
  // StartThread fails.
  Event stopEvent;
  // Nonzero from a stop request until the next StartThread. Any thread.
  std::atomic<int> stopRequested{0};

  // Nonzero from the moment StartThread decides to make a thread until its
  // body has returned. Written under `endMutex`, read by anyone without it.
  std::atomic<int> running{0};
  // Guards `generation` and the changes of `running`; `ended` is notified
  // under it when `running` becomes 0.
  std::mutex endMutex;
  std::condition_variable ended;
  // The number of threads started so far. A StopThread that waits uses it to
  // tell the end of the thread it waits for from the start of a new one by a
  // StartThread on another host thread.
  uint64_t generation = 0;

  // Guards `thread`: made by StartThread, joined by StartThread (an earlier
  // thread whose body has returned), StopThread and the destructor.
  std::mutex threadMutex;
  std::thread thread;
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
  // The worker asking for itself: it runs. Checked before `threadMutex`,
  // which a host thread may hold while it joins this very worker.
  if (s.IsCallerWorker()) return 1;

  std::lock_guard<std::mutex> threadLock(s.threadMutex);
  if (s.running.load(std::memory_order_acquire) != 0) return 1;
  if (s.stopEvent.GetHandle() == nullptr) return 0;
  // An earlier thread whose body has returned: only its last steps remain.
  if (s.thread.joinable()) s.thread.join();

  s.stopRequested.store(0, std::memory_order_release);
  s.stopEvent.Reset();
  if (OnPreThreadStart() == 0) return 0;

  {
    // Running before the thread is made, so that IsThreadRunning is nonzero
    // as soon as this call has returned 1.
    std::lock_guard<std::mutex> endLock(s.endMutex);
    s.running.store(1, std::memory_order_release);
    ++s.generation;
  }
  try {
    s.thread = std::thread([this, st = &s] {
      currentThreadState = st;
      static_cast<void>(OnThreadEntry());
      currentThreadState = nullptr;
      // From here on the object may be destroyed as soon as a StopThread has
      // seen `running` at 0; the State itself lives on until this thread has
      // been joined, which the destructor does before it frees the State.
      std::lock_guard<std::mutex> endLock(st->endMutex);
      st->running.store(0, std::memory_order_release);
      st->ended.notify_all();
    });
  } catch (...) {
    // std::system_error or std::bad_alloc: no thread was made.
    std::lock_guard<std::mutex> endLock(s.endMutex);
    s.running.store(0, std::memory_order_release);
    s.ended.notify_all();
    return 0;
  }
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

  {
    std::unique_lock<std::mutex> endLock(s.endMutex);
    const uint64_t generation = s.generation;
    const auto over = [&s, generation] {
      return s.running.load(std::memory_order_acquire) == 0 || s.generation != generation;
    };
    if (milliseconds == NoTimeLimit) {
      s.ended.wait(endLock, over);
    } else if (!s.ended.wait_for(endLock, std::chrono::milliseconds(milliseconds), over)) {
      return 0;
    }
  }

  // The body has returned; joining waits only for the thread's last steps.
  // Concurrent callers queue here, and each returns after the join.
  std::lock_guard<std::mutex> threadLock(s.threadMutex);
  if (s.running.load(std::memory_order_acquire) != 0) return 0;  // restarted meanwhile
  if (s.thread.joinable()) s.thread.join();
  return 1;
}

int Thread::IsStopThread(unsigned int milliseconds) const {
  if (!state) return 0;
  const State& s = *state;
  if (s.stopRequested.load(std::memory_order_acquire) != 0) return 1;
  if (milliseconds == 0) return 0;
  void* handle = s.stopEvent.GetHandle();
  if (handle == nullptr) return 0;
  WaitForMultipleObjects(1, &handle, 0, milliseconds == NoTimeLimit ? WaitInfinite : milliseconds);
  return s.stopRequested.load(std::memory_order_acquire) != 0 ? 1 : 0;
}

int Thread::IsThreadRunning() const {
  return state && state->running.load(std::memory_order_acquire) != 0 ? 1 : 0;
}

void* Thread::GetStopThreadEvent() const { return state ? state->stopEvent.GetHandle() : nullptr; }

int Thread::OnPreThreadStart() { return 1; }

}  // namespace Vantu
