// Clang thread-safety annotations; g++ ignores them. The clang analysis build (./test, the
// TOLVANE_THREAD_SAFETY option) turns every finding into an error.
//
// Two capabilities exist: the process-wide baton, named `baton` (platform/threads/baton.h), and
// each Mutex (platform/threads/mutex.h). A function that needs the baton says REQUIRES(baton)
// on its declaration and calls AssertBatonHeld() on entry, which checks at run time in debug and
// sanitizer builds.
#ifndef TOLVANE_PLATFORM_THREADS_THREAD_ANNOTATIONS_H_
#define TOLVANE_PLATFORM_THREADS_THREAD_ANNOTATIONS_H_

#if defined(__clang__)
#define TOLVANE_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define TOLVANE_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) TOLVANE_THREAD_ANNOTATION(capability(x))
#define GUARDED_BY(x) TOLVANE_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) TOLVANE_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) TOLVANE_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) TOLVANE_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) TOLVANE_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) TOLVANE_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define TRY_ACQUIRE_SHARED(...) \
  TOLVANE_THREAD_ANNOTATION(try_acquire_shared_capability(__VA_ARGS__))
#define ACQUIRE(...) TOLVANE_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) TOLVANE_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) TOLVANE_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) TOLVANE_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) TOLVANE_THREAD_ANNOTATION(assert_capability(x))
#define ASSERT_SHARED_CAPABILITY(x) TOLVANE_THREAD_ANNOTATION(assert_shared_capability(x))
#define SCOPED_CAPABILITY TOLVANE_THREAD_ANNOTATION(scoped_lockable)
#define NO_THREAD_SAFETY_ANALYSIS TOLVANE_THREAD_ANNOTATION(no_thread_safety_analysis)

// Whether AssertHeld() checks: in debug and sanitizer builds; Release builds pay nothing.
#if !defined(NDEBUG) || defined(TOLVANE_SANITIZE)
#define TOLVANE_CHECK_LOCKS 1
#else
#define TOLVANE_CHECK_LOCKS 0
#endif

#endif  // TOLVANE_PLATFORM_THREADS_THREAD_ANNOTATIONS_H_
