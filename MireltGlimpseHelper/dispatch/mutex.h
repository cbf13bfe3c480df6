#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

// Locking contracts that clang checks at compile time (-Wthread-safety): a member declared
// GLIMPSE_GUARDED_BY(mutex_) may only be touched with mutex_ held, and a function declared
// GLIMPSE_REQUIRES(mutex_) may only be called with it held. Other compilers ignore them.
#if defined(__clang__)
#define GLIMPSE_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define GLIMPSE_THREAD_ANNOTATION(x)
#endif

#define GLIMPSE_CAPABILITY(name) GLIMPSE_THREAD_ANNOTATION(capability(name))
#define GLIMPSE_SCOPED_CAPABILITY GLIMPSE_THREAD_ANNOTATION(scoped_lockable)
#define GLIMPSE_GUARDED_BY(mutex) GLIMPSE_THREAD_ANNOTATION(guarded_by(mutex))
#define GLIMPSE_REQUIRES(...) GLIMPSE_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define GLIMPSE_ACQUIRE(...) GLIMPSE_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define GLIMPSE_RELEASE(...) GLIMPSE_THREAD_ANNOTATION(release_capability(__VA_ARGS__))

namespace glimpse {

// std::mutex with the capability attribute that libstdc++'s own lacks, so that the members it
// guards can say so.
class GLIMPSE_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() GLIMPSE_ACQUIRE() { mutex_.lock(); }
  void unlock() GLIMPSE_RELEASE() { mutex_.unlock(); }

 private:
  friend class ConditionVariable;
  std::mutex mutex_;
};

// Holds a Mutex for its scope; unlock() and lock() let a caller step out of it for a while.
class GLIMPSE_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) GLIMPSE_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() GLIMPSE_RELEASE() {
    if (held_)
      mutex_.unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void unlock() GLIMPSE_RELEASE() {
    mutex_.unlock();
    held_ = false;
  }
  void lock() GLIMPSE_ACQUIRE() {
    mutex_.lock();
    held_ = true;
  }

 private:
  Mutex& mutex_;
  bool held_ = true;
};

// std::condition_variable for a Mutex. Each wait is called with the mutex held, releases it
// while asleep and holds it again when it returns. A predicate that reads guarded members says
// so: [&]() GLIMPSE_REQUIRES(mutex_) { return done_; }.
class ConditionVariable {
 public:
  void notifyOne() { condition_.notify_one(); }
  void notifyAll() { condition_.notify_all(); }

  template <typename Predicate>
  void wait(Mutex& mutex, Predicate ready) GLIMPSE_REQUIRES(mutex) {
    std::unique_lock<std::mutex> lock(mutex.mutex_, std::adopt_lock);
    condition_.wait(lock, ready);
    lock.release();
  }
  // Until notified (or woken spuriously) or `timeout` has passed.
  template <typename Rep, typename Period>
  void waitFor(Mutex& mutex, std::chrono::duration<Rep, Period> timeout) GLIMPSE_REQUIRES(mutex) {
    std::unique_lock<std::mutex> lock(mutex.mutex_, std::adopt_lock);
    condition_.wait_for(lock, timeout);
    lock.release();
  }
  // Until `ready` holds or `timeout` has passed; answers `ready`.
  template <typename Rep, typename Period, typename Predicate>
  bool waitFor(Mutex& mutex, std::chrono::duration<Rep, Period> timeout, Predicate ready)
      GLIMPSE_REQUIRES(mutex) {
    std::unique_lock<std::mutex> lock(mutex.mutex_, std::adopt_lock);
    const bool result = condition_.wait_for(lock, timeout, ready);
    lock.release();
    return result;
  }

 private:
  std::condition_variable condition_;
};

}  // namespace glimpse
