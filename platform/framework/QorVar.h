// QorVar<I>: the smart handle of an interface, spelled I_var (QOR_DECLARE_VAR). Empty or holding
// one reference, released when cleared or destroyed. Assigning a pointer or a handle of another
// interface casts (dynamic_cast across the component) and adjusts the references. Calling through
// an empty handle throws QorNullVarError (ThrowErrorNullVar).
// Thread-safety: like a pointer: one handle is not guarded; distinct handles to one component may
// be used from distinct threads.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

#include "QorBaseUnknown.h"

// The framework's null-handle error.
class QorNullVarError : public std::logic_error {
 public:
  explicit QorNullVarError(const std::string& what) : std::logic_error(what) {}
};

[[noreturn]] void ThrowErrorNullVar(const char* interfaceName);

template <class I>
class QorVar {
 public:
  QorVar() = default;
  QorVar(std::nullptr_t) {}  // NOLINT(runtime/explicit)
  // Takes a reference of its own; the caller keeps (and releases) the one it had.
  QorVar(I* p) : p_(p) {  // NOLINT(runtime/explicit)
    if (p_) p_->AddRef();
  }
  QorVar(const QorVar& other) : QorVar(other.p_) {}
  QorVar(QorVar&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  // From a handle or pointer of another interface: casts; empty when the component lacks I.
  template <class J, class = std::enable_if_t<!std::is_same_v<I, J>>>
  QorVar(const QorVar<J>& other) : QorVar(CastFrom(other.ptr())) {}  // NOLINT
  template <class J, class = std::enable_if_t<!std::is_same_v<I, J> && !std::is_base_of_v<I, J>>>
  QorVar(J* other) : QorVar(CastFrom(other)) {}  // NOLINT
  ~QorVar() { Clear(); }

  QorVar& operator=(const QorVar& other) {
    Reset(other.p_);
    return *this;
  }
  QorVar& operator=(QorVar&& other) noexcept {
    if (this != &other) {
      Clear();
      p_ = std::exchange(other.p_, nullptr);
    }
    return *this;
  }
  QorVar& operator=(I* p) {
    Reset(p);
    return *this;
  }
  QorVar& operator=(std::nullptr_t) {
    Clear();
    return *this;
  }
  template <class J, class = std::enable_if_t<!std::is_same_v<I, J>>>
  QorVar& operator=(const QorVar<J>& other) {
    Reset(CastFrom(other.ptr()));
    return *this;
  }
  template <class J, class = std::enable_if_t<!std::is_same_v<I, J> && !std::is_base_of_v<I, J>>>
  QorVar& operator=(J* other) {
    Reset(CastFrom(other));
    return *this;
  }

  I* operator->() const {
    if (!p_) ThrowErrorNullVar(I::IID().name);
    return p_;
  }
  I& operator*() const {
    if (!p_) ThrowErrorNullVar(I::IID().name);
    return *p_;
  }
  bool operator!() const { return p_ == nullptr; }
  explicit operator bool() const { return p_ != nullptr; }
  bool operator==(const I* p) const { return p_ == p; }
  bool operator!=(const I* p) const { return p_ != p; }
  bool operator==(std::nullptr_t) const { return p_ == nullptr; }
  bool operator!=(std::nullptr_t) const { return p_ != nullptr; }

  I* ptr() const { return p_; }
  // Takes over a reference that the caller owned (no AddRef).
  void Attach(I* p) {
    Clear();
    p_ = p;
  }
  void Clear() {
    if (I* p = std::exchange(p_, nullptr)) p->Release();
  }

 private:
  template <class J>
  static I* CastFrom(J* other) {
    return other ? dynamic_cast<I*>(other) : nullptr;
  }
  void Reset(I* p) {
    if (p) p->AddRef();
    I* old = std::exchange(p_, p);
    if (old) old->Release();
  }

  I* p_ = nullptr;
};

#define QOR_DECLARE_VAR(Interface) using Interface##_var = QorVar<Interface>

QOR_DECLARE_VAR(QorIUnknown);
