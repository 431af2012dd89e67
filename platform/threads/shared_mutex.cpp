/*
 * Wraps a pthread read-write lock set to prefer writers. Where lock checks are built in, each
 * thread keeps a list of the locks it holds as a reader, so taking one of them again, as reader or
 * writer, ends the process before the call could wait for good.
 */
#include "platform/threads/shared_mutex.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace tolvane {
namespace {

#if TOLVANE_CHECK_LOCKS
// The locks the calling thread holds as a reader.
thread_local std::vector<const SharedMutex*> reading;

bool Reading(const SharedMutex* mu) { return std::ranges::find(reading, mu) != reading.end(); }

void Refuse(const char* what) {
  std::fprintf(stderr, "SharedMutex: %s\n", what);
  std::abort();
}
#endif

}  // namespace

SharedMutex::SharedMutex() {
  pthread_rwlockattr_t attributes;
  pthread_rwlockattr_init(&attributes);
  // The default prefers readers: a steady stream of them would hold a writer off for good.
  pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
  pthread_rwlock_init(&lock_, &attributes);
  pthread_rwlockattr_destroy(&attributes);
}

SharedMutex::~SharedMutex() { pthread_rwlock_destroy(&lock_); }

void SharedMutex::Lock() {
#if TOLVANE_CHECK_LOCKS
  if (Reading(this)) Refuse("a reader takes the lock as its writer: it would wait for itself");
#endif
  pthread_rwlock_wrlock(&lock_);
}

void SharedMutex::Unlock() { pthread_rwlock_unlock(&lock_); }

void SharedMutex::LockShared() {
#if TOLVANE_CHECK_LOCKS
  if (Reading(this)) {
    Refuse("a reader takes the lock again: beside a waiting writer it would wait for good");
  }
  // The lock is recorded before the wait. Since a second shared hold is refused, each lock appears
  // in the list at most once, so erase on unlock removes just that entry.
  reading.push_back(this);
#endif
  pthread_rwlock_rdlock(&lock_);
}

void SharedMutex::UnlockShared() {
#if TOLVANE_CHECK_LOCKS
  std::erase(reading, this);
#endif
  pthread_rwlock_unlock(&lock_);
}

}  // namespace tolvane
