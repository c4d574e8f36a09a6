// Objects kept for reuse, each in the hands of one caller at a time: a
// lease takes a spare one (or makes a new one) and hands it back when the
// lease goes. It stands in for per-thread objects: mingw-w64's GCC 12 runs
// the thread-exit destructors of thread_local objects on storage it has
// already freed, so objects with destructors are not kept per thread.
//
// A pool lives for the whole process (make it with `new`, never delete it):
// what it holds stays reachable and is never freed at exit, when other
// statics may already be gone. Any thread.
#pragma once

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace corvane::crypto::detail {

template <class T>
class SparePool {
 public:
  class Lease {
   public:
    Lease(SparePool& pool, std::unique_ptr<T> obj) : pool_(&pool), obj_(std::move(obj)) {}
    Lease(Lease&& o) noexcept : pool_(o.pool_), obj_(std::move(o.obj_)) {}
    Lease& operator=(Lease&&) = delete;
    ~Lease() {
      if (obj_) pool_->giveBack(std::move(obj_));
    }
    T& operator*() const { return *obj_; }
    T* operator->() const { return obj_.get(); }

   private:
    SparePool* pool_;
    std::unique_ptr<T> obj_;
  };

  Lease take() {
    std::unique_ptr<T> obj;
    {
      std::lock_guard lock(mu_);
      if (!spare_.empty()) {
        obj = std::move(spare_.back());
        spare_.pop_back();
      }
    }
    if (!obj) obj = std::make_unique<T>();
    return Lease(*this, std::move(obj));
  }

 private:
  void giveBack(std::unique_ptr<T> obj) {
    std::lock_guard lock(mu_);
    spare_.push_back(std::move(obj));
  }

  std::mutex mu_;
  std::vector<std::unique_ptr<T>> spare_;
};

}  // namespace corvane::crypto::detail
