/*
 * Chooses between a connection's own log hook and one process-wide hook, and calls the chosen one
 * so that its exceptions never reach the request. The process-wide hook is shared state behind a
 * mutex, replaced by SetLogHook and copied out by HookInForce.
 */
#include "Logging.h"

#include <mutex>

namespace tarvo::connect::detail {
namespace {

struct GlobalHook {
  std::mutex mutex;  // Protects hook.
  SharedLogHook hook;
};

GlobalHook& Global() {
  static GlobalHook global;
  return global;
}

}  // namespace

SharedLogHook HookInForce(const SharedLogHook& own) {
  if (own && *own) return own;
  GlobalHook& global = Global();
  std::lock_guard<std::mutex> lock(global.mutex);
  // The returned copy shares ownership, so the hook can run after the lock is released and
  // outlives a replacement by SetLogHook meanwhile.
  return global.hook;
}

void Emit(const SharedLogHook& hook, const LogRecord& record) {
  if (!hook || !*hook) return;
  try {
    (*hook)(record);
  } catch (...) {
    // The connector's log is its own affair; the request goes on.
  }
}

}  // namespace tarvo::connect::detail

namespace tarvo::connect {

const char* LogEventName(LogEvent event) {
  switch (event) {
    case LogEvent::kConnect:
      return "connect";
    case LogEvent::kOwnerCheck:
      return "owner-check";
    case LogEvent::kSend:
      return "send";
    case LogEvent::kReply:
      return "reply";
    case LogEvent::kTimeout:
      return "timeout";
    case LogEvent::kLost:
      return "lost";
  }
  return "unknown";
}

void SetLogHook(LogHook hook) {
  detail::SharedLogHook shared;
  // An empty function leaves shared null, which clears the global hook.
  if (hook) shared = std::make_shared<const LogHook>(std::move(hook));
  detail::GlobalHook& global = detail::Global();
  std::lock_guard<std::mutex> lock(global.mutex);
  global.hook = std::move(shared);
}

}  // namespace tarvo::connect
