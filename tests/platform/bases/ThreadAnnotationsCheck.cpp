// Not linked into any test: clang compiles it with the build's lock warnings
// as errors, once as it is, which must succeed, and once per fault below,
// each of which must be reported (see CMakeLists.txt).
#include <Vantu/Cs.h>
#include <Vantu/CsLocker.h>
#include <Vantu/ThreadAnnotations.h>

namespace {

class Counter {
 public:
  void Add() VANTU_EXCLUDES(cs) {
#if !defined(FAULT_UNLOCKED_CALL)
    Vantu::CsLocker lock(cs);
#endif
    AddHeld();
  }

  int Read() const VANTU_EXCLUDES(cs) {
#if defined(FAULT_READ_AFTER_SCOPE)
    { Vantu::CsLocker lock(cs); }
#else
    Vantu::CsLocker lock(cs);
#endif
    return value;
  }

  void Reset() VANTU_EXCLUDES(cs) {
#if defined(FAULT_UNLOCKED_WRITE)
    value = 0;
#else
    Vantu::CsLocker lock(cs);
    value = 0;
#endif
  }

  bool TryReset() VANTU_EXCLUDES(cs) {
    if (cs.TryLock() == 0) return false;
    value = 0;
#if !defined(FAULT_MISSING_UNLOCK)
    cs.Unlock();
#endif
    return true;
  }

  void AddTwice() VANTU_EXCLUDES(cs) {
    Vantu::CsLocker lock(cs);
#if defined(FAULT_RELOCK)
    Vantu::CsLocker again(cs);
#endif
    AddHeld();
    AddHeld();
  }

  void AddUnder() VANTU_EXCLUDES(cs) {
    Vantu::CsLocker lock(cs);
#if defined(FAULT_CALL_EXCLUDED)
    Add();
#else
    AddHeld();
#endif
  }

  void Ordered() VANTU_EXCLUDES(cs, inner) {
#if defined(FAULT_LOCK_ORDER)
    Vantu::CsLocker second(inner);
    Vantu::CsLocker first(cs);
#else
    Vantu::CsLocker first(cs);
    Vantu::CsLocker second(inner);
#endif
    AddHeld();
  }

 private:
  void AddHeld() VANTU_REQUIRES(cs) { ++value; }

  Vantu::Cs cs;
  Vantu::Cs inner VANTU_ACQUIRED_AFTER(cs);
  int value VANTU_GUARDED_BY(cs) = 0;
};

}  // namespace

int main() {
  Counter counter;
  counter.Add();
  counter.AddTwice();
  counter.AddUnder();
  counter.Ordered();
  counter.Reset();
  return counter.TryReset() && counter.Read() == 0 ? 0 : 1;
}
