// A connector's connection to a running agent (or to a secondary listener): found through its
// port file, checked to belong to this user, and then used for requests. Several requests may be
// in flight on one connection, from several threads: each request has a request directory of its
// own, and each reply is matched to its request by the directory of the document it names.
//
// Threads: Call, Submit, SubmitAsync, SubmitDocument, Wait, WaitForFinal, RequestSecondary and
// LaunchSecondary may be called from any number of threads at once. One waiting thread at a time
// reads the connection; it hands each reply to the thread that waits for it and wakes only that
// thread. Close may be called from any thread and ends every wait with ConnectionLostError. Moving,
// assigning or destroying a Connection must not race with any other call on it.
//
// Reconnecting: when the agent has closed the connection, a new request goes out on a new one,
// made once, while nothing of it has reached the agent; a request that had gone out whole is
// never sent again (its Wait throws ConnectionLostError).
//
// Ownership: a Connection is a handle (move-only) to the socket, which is closed when the handle
// is destroyed. A Ticket and a Result hold their request directory, not the connection.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "tarvo/connect/Agent.h"
#include "tarvo/connect/Command.h"
#include "tarvo/connect/Errors.h"
#include "tarvo/connect/Export.h"
#include "tarvo/connect/Log.h"
#include "tarvo/connect/Result.h"

namespace tarvo::connect {

namespace detail {
class Link;
struct Pending;
}  // namespace detail

struct TARVO_CONNECT_API CallOptions {
  // A failure document is thrown as FailureError; false returns it as a Result instead.
  bool throwOnFailure = true;
};

// One request in flight: what Submit gives and Wait takes. Move-only. A Ticket that is destroyed
// before its reply was taken gives up its request (a late reply for it is dropped).
class TARVO_CONNECT_API Ticket {
 public:
  Ticket();
  ~Ticket();
  Ticket(Ticket&&) noexcept;
  Ticket& operator=(Ticket&&) noexcept;
  Ticket(const Ticket&) = delete;
  Ticket& operator=(const Ticket&) = delete;

  bool Valid() const { return pending_ != nullptr; }
  // The request directory (for a document sent by SubmitDocument: its directory).
  std::string Dir() const;
  // Leaves the request directory in place after the request is done (see Result::KeepDirectory).
  void KeepDirectory();

 private:
  friend class Connection;
  explicit Ticket(std::shared_ptr<detail::Pending> pending);
  std::shared_ptr<detail::Pending> pending_;
};

class TARVO_CONNECT_API Connection {
 public:
  using Duration = std::chrono::milliseconds;
  static constexpr Duration kDefaultTimeout = std::chrono::seconds(120);

  // Finds the agent (FindAgent(portFileDir)), connects to 127.0.0.1 on its port within timeout
  // and checks that the listener belongs to this user. Throws NoAgentError,
  // ForeignListenerError, TimeoutError or Error. log, when given, is the connection's logging
  // hook from its first step on (see SetLogHook).
  static Connection Open(const std::string& portFileDir = "",
                         Duration timeout = std::chrono::seconds(10), LogHook log = {});

  Connection();  // not connected
  ~Connection();
  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Closes the connection; waits in other threads end with ConnectionLostError.
  void Close();
  bool IsOpen() const;
  // Where the listener was found.
  AgentAddress Address() const;

  // The integration name ("cse") given to every command that does not set one itself (default
  // "tarvo_connect"). The agent needs one as long as it has not chosen a command registry.
  // Empty: none is added.
  void SetIntegration(const std::string& cse);
  // Where request directories are made (default: DefaultRequestBase()).
  void SetRequestBase(const std::string& base);
  // This connection's logging hook, in place of the global one (SetLogHook in Log.h); an empty
  // function goes back to the global one. A secondary listener's connection inherits it.
  void SetLogHook(LogHook hook);

  // Sends the command and waits for its response document: Wait(Submit(command), ...).
  Result Call(const Command& command, Duration timeout = kDefaultTimeout, CallOptions options = {});

  // Writes the command document "Request.xml" into a new request directory and sends the thin
  // request that names it. Throws Error (the document) or ConnectionLostError.
  Ticket Submit(const Command& command);
  // Sends a thin request for an existing command document, as it is. Its directory must not be
  // used by another request in flight. Throws Error (no such file) or ConnectionLostError.
  Ticket SubmitDocument(const std::string& documentPath);

  // Waits for the reply to ticket and reads the document it names. Throws TimeoutError (the
  // ticket stays valid and may be waited for again), ConnectionLostError, ProtocolError, or
  // FailureError for a failure document (unless options say otherwise).
  Result Wait(const Ticket& ticket, Duration timeout = kDefaultTimeout, CallOptions options = {});

  // Submit, then waits for the reply on a thread of the kit's own, so that the caller need not
  // wait: the future holds the Result, or the error Wait would throw (TimeoutError once timeout
  // has run out: the request is then given up). Any number may be in flight on one connection,
  // beside Call and Wait. Errors of the submission itself (the command, a lost connection) are
  // thrown here. Close, and the destructor, end every such wait (ConnectionLostError) and wait
  // for its thread.
  std::future<Result> SubmitAsync(const Command& command, Duration timeout = kDefaultTimeout,
                                  CallOptions options = {});
  // The same, and done is called on that thread with the ready future (get() gives the Result
  // or throws). An exception that done throws is dropped. A done that closes or destroys this
  // connection may do so.
  using Completion = std::function<void(std::future<Result>)>;
  void SubmitAsync(const Command& command, Completion done, Duration timeout = kDefaultTimeout,
                   CallOptions options = {});

  // An asynchronous command's first document says stage="accepted" and names the final one
  // ("final", default "Response.xml"); this waits until that document is there and reads it.
  // A result that is not "accepted" is returned as it is. Throws TimeoutError (a failing
  // asynchronous command is never answered), ProtocolError or FailureError.
  Result WaitForFinal(const Result& accepted, Duration timeout = kDefaultTimeout,
                      CallOptions options = {});

  // Asks the agent for a secondary listener whose port file goes into portFileDir (made 0700
  // when missing) and returns the agent's launch reply (root "response", attributes
  // "portfilepath", "LaunchSeparateProcess" and "result"; Reason() is its text). The agent may
  // read document to choose its registry first (it gets the integration name like any command).
  Result RequestSecondary(const std::string& portFileDir, Duration timeout = kDefaultTimeout,
                          const Command& document = Command("ping"), CallOptions options = {});
  // RequestSecondary, then a connection to the secondary listener, which serves one request and
  // then ends.
  Connection LaunchSecondary(const std::string& portFileDir, Duration timeout = kDefaultTimeout,
                             const Command& document = Command("ping"));

 private:
  explicit Connection(std::shared_ptr<detail::Link> link);
  // Wait on a given link (SubmitAsync's threads hold the link, not the Connection).
  static Result WaitOn(const detail::Link& link, const Ticket& ticket, Duration timeout,
                       CallOptions options);
  // The link, for the length of one call; throws ConnectionLostError when there is none.
  std::shared_ptr<detail::Link> Live() const;
  std::shared_ptr<detail::Link> link_;
};

}  // namespace tarvo::connect
