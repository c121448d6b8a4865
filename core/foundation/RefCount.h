// Base of every shared engine object: an atomic reference count that starts at 1. Objects are
// released, never deleted directly.
#pragma once
#include <atomic>
#include <cstdint>
#include <utility>

class rgRefCount {
 public:
  rgRefCount() = default;
  rgRefCount(const rgRefCount&) = delete;
  rgRefCount& operator=(const rgRefCount&) = delete;

  void AddRef() const { refs_.fetch_add(1, std::memory_order_relaxed); }
  // Returns the count after the decrement; the last release destroys the object and returns 0.
  uint32_t Release() const {
    uint32_t before = refs_.fetch_sub(1, std::memory_order_acq_rel);
    if (before == 1) {
      delete this;
      return 0;
    }
    return before - 1;
  }
  uint32_t RefCount() const { return refs_.load(std::memory_order_acquire); }

 protected:
  virtual ~rgRefCount() = default;

 private:
  mutable std::atomic<uint32_t> refs_{1};
};

// Owning holder of one reference, for code that wants scope-bound releases.
template <class T>
class rgRef {
 public:
  rgRef() = default;
  // Adopts a reference the caller already holds (as returned by factories).
  explicit rgRef(T* p) : p_(p) {}
  rgRef(const rgRef& o) : p_(o.p_) { if (p_) p_->AddRef(); }
  rgRef(rgRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ~rgRef() { reset(); }
  rgRef& operator=(rgRef o) noexcept { std::swap(p_, o.p_); return *this; }

  static rgRef Share(T* p) { if (p) p->AddRef(); return rgRef(p); }
  void reset(T* p = nullptr) { if (p_) p_->Release(); p_ = p; }
  T* release() { return std::exchange(p_, nullptr); }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T** out() { reset(); return &p_; }

 private:
  T* p_ = nullptr;
};
