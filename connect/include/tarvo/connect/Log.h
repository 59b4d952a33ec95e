// A logging hook: a function that the kit calls for each step it takes (connect, owner check,
// send, reply, time-out, lost connection), with the facts of that step, so that a connector can
// put them into its own log. Records carry no attribute values, texts or documents (they may
// hold secrets): only ports, paths, command names, results and times.
// Thread-safety: a hook is called on the thread that takes the step, from any number of threads
// at once, never with a lock of the kit held; SetLogHook may be called from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "tarvo/connect/Export.h"

namespace tarvo::connect {

enum class LogEvent {
  kConnect,     // connected to the agent's port, or failed to
  kOwnerCheck,  // the listener was found to be this user's, or refused
  kSend,        // a thin request went out
  kReply,       // the reply to a request came and its document was read
  kTimeout,     // a wait ran out of time
  kLost,        // the connection ended under a request
};

// The event's name: "connect", "owner-check", "send", "reply", "timeout", "lost".
TARVO_CONNECT_API const char* LogEventName(LogEvent event);

struct TARVO_CONNECT_API LogRecord {
  LogEvent event = LogEvent::kConnect;
  bool ok = true;     // false: the step failed (a refused owner, a failure document, ...)
  std::string text;   // one line that says what happened
  int port = 0;       // the agent's port
  std::string dir;    // the request directory (requests only)
  std::string cname;  // the command's name (kSend, when known)
  std::string path;   // kReply: the document read
  std::chrono::milliseconds elapsed{0};  // kReply, kTimeout: since the request was sent
};

using LogHook = std::function<void(const LogRecord&)>;

// The hook of every connection that has none of its own (Connection::SetLogHook or the hook given
// to Connection::Open); an empty function sets none. An exception that a hook throws is dropped.
TARVO_CONNECT_API void SetLogHook(LogHook hook);

}  // namespace tarvo::connect
