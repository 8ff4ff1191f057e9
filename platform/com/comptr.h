// Owner of one interface reference: AddRef on copy, Release when it goes.
#pragma once

#include <utility>

#include "platform/com/interfaces.h"

namespace com {

template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  explicit ComPtr(T* p) : p_(p) {  // adds a reference
    if (p_) p_->AddRef();
  }
  static ComPtr Attach(T* p) {  // takes a reference the caller already holds
    ComPtr c;
    c.p_ = p;
    return c;
  }
  ComPtr(const ComPtr& o) : ComPtr(o.p_) {}
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ComPtr& operator=(ComPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~ComPtr() { Reset(); }

  void Reset() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  T* Detach() { return std::exchange(p_, nullptr); }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T** out() {  // for an out parameter: releases what was held first
    Reset();
    return &p_;
  }
  void** outVoid() { return reinterpret_cast<void**>(out()); }

  // QueryInterface for U; empty when the object lacks it.
  template <class U>
  ComPtr<U> As(HRESULT* hr = nullptr) const {
    ComPtr<U> r;
    HRESULT h = p_ ? p_->QueryInterface(U::kIid, r.outVoid()) : E_POINTER;
    if (hr) *hr = h;
    return r;
  }

 private:
  T* p_ = nullptr;
};

}  // namespace com
