// Small helpers shared by the request processor's source files: the thread tag of trace lines and
// the fence around calls into command handlers. Internal to the library.
// Thread-safety: stateless functions; callable from any thread.
#pragma once

#include <exception>

#include "QorResult.h"
#include "QorUnicodeString.h"
#include "VelTarvoClientTrace.h"

namespace veltarvo::processor {

// " [ " and the thread name: the start of the lines that concern this request.
inline QorUnicodeString ThreadTag(const QorUnicodeString& threadName) {
  return " [ " + threadName;
}

// Runs one call into a command handler or its factory. Handlers are the agent's code: an exception
// out of one (a call through an empty handle, for instance) is traced and counts as E_FAIL, so the
// request still gets its answer.
template <class Call>
HRESULT GuardHandlerCall(VelTarvoClientTraceStep& step, const char* operation, Call&& call) {
  try {
    return call();
  } catch (const std::exception& error) {
    step << " Exception out of " << operation << " : " << error.what();
  } catch (...) {
    step << " Exception out of " << operation;
  }
  return E_FAIL;
}

}  // namespace veltarvo::processor
