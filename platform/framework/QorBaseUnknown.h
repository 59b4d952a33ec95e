// Reference-counted components: the root interface QorIUnknown, interface identifiers, and the
// implementation base QorBaseUnknown with an intrusive atomic count.
//
// An interface derives virtually from QorIUnknown and names itself with a static IID():
//
//   class VelITarvoThing : public virtual QorIUnknown {
//    public:
//     QOR_INTERFACE(VelITarvoThing)
//     virtual HRESULT DoIt() = 0;
//   };
//
// An implementation derives from QorBaseUnknown and its interfaces, and answers QueryInterface
// with QorQueryInterface<Self, Interfaces...>:
//
//   class VelTarvoThing : public QorBaseUnknown, public VelITarvoThing {
//    public:
//     HRESULT QueryInterface(const QorIID& iid, void** out) override {
//       return QorQueryInterface<VelTarvoThing, VelITarvoThing>(this, iid, out);
//     }
//   };
//
// A new object starts with one reference, owned by whoever created it; the last Release deletes.
// Thread-safety: AddRef and Release may be called from any thread.
#pragma once

#include <atomic>
#include <cstring>

#include "QorResult.h"

// Identifies an interface (or a component class) by name.
struct QorIID {
  const char* name;
  bool operator==(const QorIID& other) const { return std::strcmp(name, other.name) == 0; }
  bool operator!=(const QorIID& other) const { return !(*this == other); }
};

#define QOR_INTERFACE(Interface)          \
  static const QorIID& IID() {            \
    static const QorIID kIID{#Interface}; \
    return kIID;                          \
  }

class QorIUnknown {
 public:
  QOR_INTERFACE(QorIUnknown)
  virtual unsigned long AddRef() = 0;
  virtual unsigned long Release() = 0;
  // On success *out holds the asked interface with one added reference.
  virtual HRESULT QueryInterface(const QorIID& iid, void** out) = 0;
  // The implementation object behind the interface (selector 0), for code that knows its class.
  virtual void* GetImpl(int selector) = 0;

 protected:
  virtual ~QorIUnknown() = default;
};

class QorBaseUnknown : public virtual QorIUnknown {
 public:
  QorBaseUnknown() = default;
  QorBaseUnknown(const QorBaseUnknown&) : QorIUnknown() {}  // a copy starts with its own count
  QorBaseUnknown& operator=(const QorBaseUnknown&) { return *this; }

  unsigned long AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  unsigned long Release() override {
    unsigned long left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }
  HRESULT QueryInterface(const QorIID& iid, void** out) override;
  void* GetImpl(int) override { return this; }

 protected:
  ~QorBaseUnknown() override = default;

 private:
  std::atomic<unsigned long> refs_{1};
};

namespace qor_detail {
template <class Self>
HRESULT QueryInterfaceOf(Self*, const QorIID&, void**) {
  return E_NOINTERFACE;
}
template <class Self, class First, class... Rest>
HRESULT QueryInterfaceOf(Self* self, const QorIID& iid, void** out) {
  if (iid == First::IID()) {
    First* p = static_cast<First*>(self);
    p->AddRef();
    *out = p;
    return S_OK;
  }
  return QueryInterfaceOf<Self, Rest...>(self, iid, out);
}
}  // namespace qor_detail

// Answers QueryInterface for Self's interfaces and for QorIUnknown.
template <class Self, class... Interfaces>
HRESULT QorQueryInterface(Self* self, const QorIID& iid, void** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  if (iid == QorIUnknown::IID()) {
    QorIUnknown* p = static_cast<QorIUnknown*>(self);
    p->AddRef();
    *out = p;
    return S_OK;
  }
  return qor_detail::QueryInterfaceOf<Self, Interfaces...>(self, iid, out);
}
