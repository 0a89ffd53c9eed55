#pragma once

#include <pthread.h>

namespace posix {

// A lock that many may hold together (shared) or one alone, for use with
// std::shared_lock and std::unique_lock. One waiting to hold it alone goes
// before sharers that come later: glibc's default read-write lock lets a
// steady stream of sharers keep it waiting for ever. A holder must not take
// it shared a second time while one may be waiting to hold it alone.
class WriterFirstLock {
 public:
  WriterFirstLock() noexcept {
    pthread_rwlockattr_t attributes;
    ::pthread_rwlockattr_init(&attributes);
    ::pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    ::pthread_rwlock_init(&lock_, &attributes);
    ::pthread_rwlockattr_destroy(&attributes);
  }
  ~WriterFirstLock() { ::pthread_rwlock_destroy(&lock_); }
  WriterFirstLock(const WriterFirstLock&) = delete;
  WriterFirstLock& operator=(const WriterFirstLock&) = delete;

  void lock() noexcept { ::pthread_rwlock_wrlock(&lock_); }
  void unlock() noexcept { ::pthread_rwlock_unlock(&lock_); }
  void lock_shared() noexcept { ::pthread_rwlock_rdlock(&lock_); }
  void unlock_shared() noexcept { ::pthread_rwlock_unlock(&lock_); }

 private:
  pthread_rwlock_t lock_;
};

}  // namespace posix
