// The component base's own QueryInterface and the null-handle error. Portable code.
#include "QorBaseUnknown.h"

#include <string>

#include "QorVar.h"

HRESULT QorBaseUnknown::QueryInterface(const QorIID& iid, void** out) {
  return QorQueryInterface<QorBaseUnknown>(this, iid, out);
}

void ThrowErrorNullVar(const char* interfaceName) {
  throw QorNullVarError(std::string("call through an empty ") +
                        (interfaceName ? interfaceName : "interface") + "_var handle");
}
