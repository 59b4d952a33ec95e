// Component classes by name: QorInstantiateComponent creates an object of a registered class and
// hands out the asked interface. Registering a name again replaces its creator; registering a
// null creator removes the class.
// Thread-safety: all functions may be called from any thread.
#pragma once

#include "QorBaseUnknown.h"

// Makes a new component with one reference (owned by the caller), or nullptr.
using QorComponentCreator = QorIUnknown* (*)();

void QorRegisterComponentClass(const char* className, QorComponentCreator creator);
void QorUnregisterComponentClass(const char* className);

// On success *out holds the interface iid of a new object of className with one reference.
// Unknown class: E_FAIL; class without that interface: E_NOINTERFACE; null arguments: E_INVALIDARG.
HRESULT QorInstantiateComponent(const char* className, const QorIID& iid, void** out);
