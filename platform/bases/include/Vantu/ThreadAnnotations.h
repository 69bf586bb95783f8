// Lock annotations that clang's thread-safety analysis checks at compile time
// (-Wthread-safety); with any other compiler they expand to nothing.
#pragma once

// What they say:
//   VANTU_CAPABILITY("mutex")    the class is a lock (Cs).
//   VANTU_SCOPED_CAPABILITY      the class holds a lock for its lifetime
//                                (CsLocker).
//   VANTU_GUARDED_BY(lock)       the member is read and written only while
//                                `lock` is held.
//   VANTU_REQUIRES(lock...)      the function is called with `lock` held.
//   VANTU_EXCLUDES(lock...)      the function takes `lock` itself and is not
//                                called with it held.
//   VANTU_ACQUIRE / VANTU_RELEASE / VANTU_TRY_ACQUIRE(success)
//                                the function takes, gives back, or tries to
//                                take the lock (the object itself when no
//                                argument names one).
//   VANTU_ACQUIRED_AFTER(lock...)
//                                the lock is taken only after `lock`, never
//                                before it.
//   VANTU_NO_THREAD_SAFETY_ANALYSIS
//                                the function is not checked; its comment
//                                says why.
//
// Re-entrance: a Cs may be locked again by the thread that holds it, which
// the analysis does not model. It checks one function at a time: within a
// function a second acquisition of a lock that is held is an error, so the
// code never relocks a Cs in one function. Through a call it does not look:
// a function that takes a lock and is also called with it held declares no
// VANTU_EXCLUDES for it, and the call says that it relies on the
// re-entrance. Helpers that only ever run under a lock do not relock it:
// they are VANTU_REQUIRES.
//
// Constructors and destructors are not checked (the object is not shared
// yet, or no longer).

#if defined(__clang__)
#define VANTU_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VANTU_THREAD_ANNOTATION(x)
#endif

#define VANTU_CAPABILITY(name) VANTU_THREAD_ANNOTATION(capability(name))
#define VANTU_SCOPED_CAPABILITY VANTU_THREAD_ANNOTATION(scoped_lockable)
#define VANTU_GUARDED_BY(lock) VANTU_THREAD_ANNOTATION(guarded_by(lock))
#define VANTU_ACQUIRED_AFTER(...) VANTU_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define VANTU_REQUIRES(...) VANTU_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define VANTU_EXCLUDES(...) VANTU_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define VANTU_ACQUIRE(...) VANTU_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define VANTU_RELEASE(...) VANTU_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define VANTU_TRY_ACQUIRE(...) VANTU_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define VANTU_NO_THREAD_SAFETY_ANALYSIS VANTU_THREAD_ANNOTATION(no_thread_safety_analysis)
