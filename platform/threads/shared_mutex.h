// A reader-writer mutex and its scoped locks, annotated as Mutex is (mutex.h): any number of
// readers at once, or one writer. Never hold one across a yield of the baton.
//
// Writers go first: once a writer waits, readers that come after it wait behind it, so a steady
// stream of readers never holds a writer off (without it, a writer beside four busy readers
// waited over three seconds). The price is that a reader must never take the lock again while it
// holds it: beside a waiting writer the second hold would wait for the writer, which waits for the
// first. Debug and sanitizer builds end the process when a thread does so, or takes the lock as
// writer while reading it.
//
// Safe from any thread: own lock.
#ifndef TOLVANE_PLATFORM_THREADS_SHARED_MUTEX_H_
#define TOLVANE_PLATFORM_THREADS_SHARED_MUTEX_H_

#include <pthread.h>

#include "platform/threads/thread_annotations.h"

namespace tolvane {

class CAPABILITY("mutex") SharedMutex {
 public:
  SharedMutex();
  ~SharedMutex();
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void Lock() ACQUIRE();
  void Unlock() RELEASE();
  void LockShared() ACQUIRE_SHARED();
  void UnlockShared() RELEASE_SHARED();

 private:
  pthread_rwlock_t lock_;
};

// Holds a SharedMutex as its one writer for a scope.
class SCOPED_CAPABILITY WriterLock {
 public:
  explicit WriterLock(SharedMutex* mu) ACQUIRE(mu) : mu_(mu) { mu_->Lock(); }
  ~WriterLock() RELEASE() { mu_->Unlock(); }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

 private:
  SharedMutex* const mu_;
};

// Holds a SharedMutex as one of its readers for a scope.
class SCOPED_CAPABILITY ReaderLock {
 public:
  explicit ReaderLock(SharedMutex* mu) ACQUIRE_SHARED(mu) : mu_(mu) { mu_->LockShared(); }
  ~ReaderLock() RELEASE() { mu_->UnlockShared(); }
  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;

 private:
  SharedMutex* const mu_;
};

}  // namespace tolvane

#endif  // TOLVANE_PLATFORM_THREADS_SHARED_MUTEX_H_
