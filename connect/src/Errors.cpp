/*
 * Defines the exceptions of the library, with Error as the common base, so that one handler can
 * catch them all. Most carry only a message; some add a reason, a port and uid, or, for a failed
 * command, the whole Result with a message composed from it.
 */
#include "tarvo/connect/Errors.h"

namespace tarvo::connect {
namespace {

// With cname "open", reason "locked" and code "12" the text ends: failure to "open": locked
// (errorcode 12). An absent cname or code drops its part, an absent reason is said to be missing.
std::string FailureText(const Result& result) {
  std::string text = "the agent answered with a failure";
  const std::string cname = result.Get("cname");
  if (!cname.empty()) text += " to \"" + cname + "\"";
  text += ": " + (result.Reason().empty() ? std::string("(no reason given)") : result.Reason());
  if (!result.ErrorCode().empty()) text += " (errorcode " + result.ErrorCode() + ")";
  return text;
}

}  // namespace

// The destructors are defined here so that each class's type information lives in the library
// once, and catching by type works across the host's own shared objects.
Error::Error(const std::string& what) : std::runtime_error(what) {}
Error::~Error() = default;

NoAgentError::NoAgentError(NoAgentReason reason, const std::string& what)
    : Error(what), reason_(reason) {}
NoAgentError::~NoAgentError() = default;

ForeignListenerError::ForeignListenerError(int port, long uid, const std::string& what)
    : Error(what), port_(port), uid_(uid) {}
ForeignListenerError::~ForeignListenerError() = default;

TimeoutError::TimeoutError(const std::string& what) : Error(what) {}
TimeoutError::~TimeoutError() = default;

ConnectionLostError::ConnectionLostError(const std::string& what) : Error(what) {}
ConnectionLostError::~ConnectionLostError() = default;

ProtocolError::ProtocolError(const std::string& what) : Error(what) {}
ProtocolError::~ProtocolError() = default;

// Members are initialised in the order the class declares them, not the order written here, so
// result_ must be declared after reason_ and code_, or they would read a Result already moved
// from.
FailureError::FailureError(Result result)
    : Error(FailureText(result)),
      reason_(result.Reason()),
      code_(result.ErrorCode()),
      result_(std::move(result)) {}
FailureError::~FailureError() = default;

}  // namespace tarvo::connect
