// The errors of the connector kit. Every failure of an operation is thrown as one of these, with
// a what() that says what happened in words a connector writer can act on. All derive from
// tarvo::connect::Error, itself a std::runtime_error.
// Thread-safety: values; copies may be used on any thread.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "tarvo/connect/Export.h"
#include "tarvo/connect/Result.h"

namespace tarvo::connect {

class TARVO_CONNECT_API Error : public std::runtime_error {
 public:
  explicit Error(const std::string& what);
  ~Error() override;
};

// Why no agent could be reached.
enum class NoAgentReason {
  kNoDirectory,         // no port-file directory (none named, none known, or it does not exist)
  kNoPortFile,          // the directory holds no vutengine.port
  kUnreadablePortFile,  // it is there but cannot be read
  kMalformedPortFile,   // it holds no port number ("digits, then a line feed", 1 to 65535)
  kNothingListening,    // it names a port on which nothing listens
};

class TARVO_CONNECT_API NoAgentError : public Error {
 public:
  NoAgentError(NoAgentReason reason, const std::string& what);
  ~NoAgentError() override;
  NoAgentReason Reason() const { return reason_; }

 private:
  NoAgentReason reason_;
};

// The listening port belongs to another user, or its owner cannot be told (then Uid() is -1; on
// Windows, whose users are SIDs rather than numbers, it is always -1 and what() names the SID).
// A connector never talks to such a listener: a stale port file may name a port that another
// user's program has taken since.
class TARVO_CONNECT_API ForeignListenerError : public Error {
 public:
  ForeignListenerError(int port, long uid, const std::string& what);
  ~ForeignListenerError() override;
  int Port() const { return port_; }
  long Uid() const { return uid_; }

 private:
  int port_;
  long uid_;
};

// An operation did not finish within its time-out. Nothing is lost: a Ticket whose Wait timed
// out can be waited for again.
class TARVO_CONNECT_API TimeoutError : public Error {
 public:
  explicit TimeoutError(const std::string& what);
  ~TimeoutError() override;
};

// The connection to the agent ended (the agent went away, or Close was called).
class TARVO_CONNECT_API ConnectionLostError : public Error {
 public:
  explicit ConnectionLostError(const std::string& what);
  ~ConnectionLostError() override;
};

// A reply or document that is not what the protocol says: a thin response without a document,
// a response document that is not well-formed XML, an over-long message.
class TARVO_CONNECT_API ProtocolError : public Error {
 public:
  explicit ProtocolError(const std::string& what);
  ~ProtocolError() override;
};

// The agent answered with a failure document. Carries its reason, its "errorcode" (may be
// empty) and the whole Result.
class TARVO_CONNECT_API FailureError : public Error {
 public:
  explicit FailureError(Result result);
  ~FailureError() override;
  const std::string& Reason() const { return reason_; }
  const std::string& Code() const { return code_; }
  const Result& GetResult() const { return result_; }

 private:
  std::string reason_;
  std::string code_;
  Result result_;
};

}  // namespace tarvo::connect
