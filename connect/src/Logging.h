// Handing log records to the hook in force: a connection's own, else the global one (Log.h).
// Thread-safety: every function may be called from any thread.
#pragma once

#include <memory>

#include "tarvo/connect/Log.h"

namespace tarvo::connect::detail {

using SharedLogHook = std::shared_ptr<const LogHook>;

// own, when it holds a function, else the global hook (null when there is none).
SharedLogHook HookInForce(const SharedLogHook& own);
// Calls hook with record (nothing when hook is null); what the hook throws is dropped.
void Emit(const SharedLogHook& hook, const LogRecord& record);

}  // namespace tarvo::connect::detail
