// Lock annotations that clang's thread-safety analysis checks at compile time
// (-Wthread-safety); with any other compiler they expand to nothing.
#pragma once

// What they say:
//   VANTU_CAPABILITY("mutex")    the class is a lock (Cs).
//   VANTU_SCOPED_CAPABILITY      the class holds a lock from construction
//                                until destruction (CsLocker).
//   VANTU_GUARDED_BY(lock)       the member is read and written only while
//                                `lock` is held.
//   VANTU_REQUIRES(lock...)      the function is called with `lock` held.
//   VANTU_EXCLUDES(lock...)      the function takes `lock` itself and is not
//                                called with it held.
//   VANTU_ACQUIRE(lock...), VANTU_RELEASE(lock...),
//   VANTU_TRY_ACQUIRE(success, lock...)
//                                the function takes, gives back, or tries to
//                                take the lock (the object itself when no
//                                lock is named).
//   VANTU_ACQUIRED_AFTER(lock...)
//                                the lock is taken only after `lock`, never
//                                before it while holding it.
//   VANTU_NO_THREAD_SAFETY_ANALYSIS
//                                the function is not checked; a comment
//                                beside it says why.
//
// The analysis checks one function at a time. Constructors and destructors
// are not checked (the object is not shared yet, or no longer), nor does a
// lock held around a lambda count inside it.
//
// Re-entrance: a thread may lock a Cs that it holds, which the analysis does
// not model. Within one function it reports a second acquisition as an
// error, so no function locks a Cs twice. Helpers that run under a lock do
// not take it again: they are VANTU_REQUIRES. Where a public operation that
// takes a lock is also called with that lock held, it declares no
// VANTU_EXCLUDES for it, and the call says so.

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
