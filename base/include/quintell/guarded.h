#pragma once
// A value behind a plain blocking lock that remembers a holder failing while holding it.
// C++ mutexes do not poison; this one does, because callers change course on a broken lock.
#include <exception>
#include <mutex>
#include <utility>

namespace quintell {

template <class T>
class Guarded {
 public:
  template <class... A>
  explicit Guarded(A&&... args) : value_(std::forward<A>(args)...) {}

  class Lock {
   public:
    // Broken: an earlier holder left by an exception. The value may be inconsistent.
    bool broken() const { return was_broken_; }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }
    ~Lock() {
      if (std::uncaught_exceptions() > exceptions_) owner_->broken_ = true;
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    friend class Guarded;
    explicit Lock(Guarded* owner)
        : owner_(owner), lock_(owner->mutex_), was_broken_(owner->broken_), exceptions_(std::uncaught_exceptions()) {}
    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    bool was_broken_;
    int exceptions_;
  };

  Lock lock() { return Lock(this); }
  bool broken() const {
    std::lock_guard l(mutex_);
    return broken_;
  }

 private:
  mutable std::mutex mutex_;
  T value_;
  bool broken_ = false;
};

}  // namespace quintell
