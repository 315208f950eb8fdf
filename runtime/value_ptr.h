// A counted reference to a host value. A value is shared by the handles, structures, calls and
// embedding programs that hold it and freed with the last reference; the count lives in the
// value itself (no separate shared count, no deleter to call through), since a diagnostic report
// makes and drops some twenty values.
#pragma once

#include <cstddef>
#include <utility>

namespace vondrel::runtime {

class Value;

class ValuePtr {
 public:
  ValuePtr() noexcept = default;
  ValuePtr(std::nullptr_t) noexcept {}
  ValuePtr(const ValuePtr& other) noexcept : p_(other.p_) {
    if (p_ != nullptr) retain(p_);
  }
  ValuePtr(ValuePtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ValuePtr& operator=(const ValuePtr& other) noexcept {
    ValuePtr(other).swap(*this);
    return *this;
  }
  ValuePtr& operator=(ValuePtr&& other) noexcept {
    ValuePtr(std::move(other)).swap(*this);
    return *this;
  }
  ValuePtr& operator=(std::nullptr_t) noexcept {
    reset();
    return *this;
  }
  ~ValuePtr() {
    if (p_ != nullptr) release(p_);
  }

  Value* get() const noexcept { return p_; }
  Value& operator*() const noexcept { return *p_; }
  Value* operator->() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  void reset() noexcept {
    if (p_ != nullptr) release(std::exchange(p_, nullptr));
  }
  void swap(ValuePtr& other) noexcept { std::swap(p_, other.p_); }

  // The value, whose reference this pointer gives up (it is left null): for a holder that keeps
  // the reference by a plain pointer, and gives it back to attach() to release or copy it.
  Value* detach() noexcept { return std::exchange(p_, nullptr); }
  // Takes over a reference that detach() gave up.
  static ValuePtr attach(Value* detached) noexcept { return ValuePtr(detached); }

  friend bool operator==(const ValuePtr& a, const ValuePtr& b) noexcept { return a.p_ == b.p_; }
  friend bool operator==(const ValuePtr& a, std::nullptr_t) noexcept { return a.p_ == nullptr; }

 private:
  friend class Value;
  // Takes over a value made with a count of one.
  explicit ValuePtr(Value* made) noexcept : p_(made) {}
  static void retain(Value* v) noexcept;
  static void release(Value* v) noexcept;  // frees the value with its last reference
  Value* p_ = nullptr;
};

}  // namespace vondrel::runtime
