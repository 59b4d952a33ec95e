#include "tarvo/connect/Connection.h"

#include <thread>

#include "Channel.h"
#include "Files.h"
#include "Link.h"
#include "ListenerOwner.h"
#include "PortFile.h"
#include "PortFileText.h"
#include "ResultBuilder.h"
#include "StreamSocket.h"
#include "ThinMessages.h"
#include "tarvo/connect/RequestDirectory.h"

namespace tarvo::connect {
namespace {

using detail::Channel;
using detail::Clock;
using detail::Link;
using detail::Pending;

// How long a new connection may take when the agent has closed the old one under a call.
constexpr auto kReconnectTimeout = std::chrono::seconds(10);

// The pause between looks doubles up to the cap: 5, 10, 20, 40, then 50 ms each time.
constexpr auto kPollStart = std::chrono::milliseconds(5);
constexpr auto kPollMost = std::chrono::milliseconds(50);

std::chrono::milliseconds Left(Clock::time_point deadline) {
  return std::chrono::milliseconds(detail::MillisecondsLeft(deadline));
}

Command WithIntegration(const Command& command, const std::string& cse) {
  // A cse already on the command wins over the channel's. The caller's command is never changed;
  // the attribute goes on a copy.
  if (cse.empty() || command.Has("cse")) return command;
  Command copy = command;
  copy.Set("cse", cse);
  return copy;
}

std::string Trimmed(const std::string& text) {
  const char* blanks = " \t\r\n";
  std::string::size_type first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return "";
  // Some character is not blank here, so the backward search cannot fail. For " ok\n" first is 1
  // and the last match is 2, which gives a length of 2.
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

detail::SharedLogHook Shared(LogHook hook) {
  return hook ? std::make_shared<const LogHook>(std::move(hook)) : nullptr;
}

LogRecord Record(LogEvent event, bool ok, std::string text, int port) {
  LogRecord record;
  record.event = event;
  record.ok = ok;
  record.text = std::move(text);
  record.port = port;
  return record;
}

// A record about one request.
LogRecord Record(LogEvent event, bool ok, std::string text, const Channel& channel,
                 const Pending& pending) {
  LogRecord record = Record(event, ok, std::move(text), channel.Address().port);
  record.dir = pending.dir;
  record.cname = pending.cname;
  if (event != LogEvent::kSend) {
    record.elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - pending.sentAt);
  }
  return record;
}

// Sends the thin request of pending and logs it. False when nothing of it reached the agent,
// which had closed the connection (Channel::Send).
bool SendPending(Channel& channel, const std::shared_ptr<Pending>& pending,
                 const std::string& thin) {
  const detail::SharedLogHook hook = channel.LogHookInForce();
  pending->sentAt = Clock::now();
  bool sent = false;
  try {
    sent = channel.Send(pending, thin);
  } catch (const ConnectionLostError& e) {
    detail::Emit(hook, Record(LogEvent::kLost, false, e.what(), channel, *pending));
    throw;
  }
  if (!sent) {
    detail::Emit(hook, Record(LogEvent::kLost, false,
                              "the agent had closed the connection; nothing was sent on it",
                              channel, *pending));
    return false;
  }
  const std::string what = pending->launch ? "a launch request" : "a request";
  detail::Emit(hook, Record(LogEvent::kSend, true,
                            "sent " + what +
                                (pending->cname.empty() ? "" : " for \"" + pending->cname + "\"") +
                                " naming " + pending->dir,
                            channel, *pending));
  return true;
}

Result Finish(Result result, const CallOptions& options) {
  // The whole Result moves into the exception, with its share of the request directory, so the
  // documents are still there for whoever catches it.
  if (result.IsFailure() && options.throwOnFailure) throw FailureError(std::move(result));
  return result;
}

// The Result for a thin response: the document it names, read; a launch reply as it is.
Result ResultOfReply(const detail::ThinReply& reply,
                     const std::shared_ptr<RequestDirectory>& hold) {
  Result result;
  if (reply.text.empty()) {
    detail::ResultBuilder::MarkFailure(result);
    detail::ResultBuilder::SetReason(
        result, "the agent answered with an empty reply (it could not write a failure document)");
  } else if (!reply.wellFormed) {
    throw ProtocolError("the agent's reply is not well-formed XML (" + reply.parseError + "): \"" +
                        detail::Printable(reply.text) + "\"");
  } else if (reply.launch) {
    result.root = reply.root;
    for (const auto& [name, value] : reply.attributes) result.attributes.emplace(name, value);
    result.dir = reply.portfilepath;
    result.text = reply.text;
    detail::ResultBuilder::SetReason(result, Trimmed(reply.body));
  } else {
    if (reply.dirname.empty() || !detail::IsSingleComponent(reply.filename)) {
      throw ProtocolError("the agent's reply names no document: \"" +
                          detail::Printable(reply.text) + "\"");
    }
    result = ReadResult(reply.DocumentPath());
  }
  result.reply = reply.text;
  detail::ResultBuilder::HoldDirectory(result, hold);
  return result;
}

std::shared_ptr<Pending> NewPending(const std::shared_ptr<Channel>& channel, std::string dir,
                                    bool launch, std::shared_ptr<RequestDirectory> hold,
                                    std::string cname) {
  auto pending = std::make_shared<Pending>();
  pending->cname = std::move(cname);
  pending->channel = channel;
  pending->launch = launch;
  pending->key = launch ? "" : detail::DirectoryKey(dir);
  pending->dir = std::move(dir);
  pending->hold = std::move(hold);
  return pending;
}

// A request directory with the command document in it.
std::shared_ptr<RequestDirectory> PrepareRequest(const Channel& channel, const Command& command) {
  // If writing the document throws, the last share goes with the exception and the destructor
  // removes the new directory.
  auto directory = std::make_shared<RequestDirectory>(channel.RequestBase());
  WriteCommandDocument(detail::JoinPath(directory->Path(), detail::kCommandFile),
                       WithIntegration(command, channel.Integration()));
  return directory;
}

// Finds the agent, connects and checks the owner, telling the hook in force each step.
std::shared_ptr<Channel> OpenChannel(const std::string& portFileDir,
                                     std::chrono::milliseconds timeout,
                                     const detail::SharedLogHook& own) {
  const detail::SharedLogHook hook = detail::HookInForce(own);
  const Clock::time_point deadline = detail::DeadlineIn(timeout);
  AgentAddress address = FindAgent(portFileDir);
  const int port = address.port;
  const std::string portFile = detail::JoinPath(address.portFileDir, detail::kPortFileName);
  std::unique_ptr<detail::StreamSocket> socket;
  std::string error;
  auto failed = [&](const std::string& text) {
    detail::Emit(hook, Record(LogEvent::kConnect, false, text, port));
  };
  switch (detail::StreamSocket::ConnectLoopback(port, deadline, socket, error)) {
    case detail::StreamSocket::Connect::kOk:
      break;
    case detail::StreamSocket::Connect::kRefused: {
      NoAgentError refused(NoAgentReason::kNothingListening,
                           "no agent: the port file " + portFile + " names port " +
                               std::to_string(port) + ", but nothing listens on 127.0.0.1:" +
                               std::to_string(port) + " (the listener that wrote it has ended)");
      failed(refused.what());
      throw refused;
    }
    case detail::StreamSocket::Connect::kTimedOut:
      failed("no connection in time: " + error);
      throw TimeoutError("no connection in time: " + error);
    case detail::StreamSocket::Connect::kError:
      failed(error);
      throw Error(error);
  }
  detail::Emit(hook, Record(LogEvent::kConnect, true,
                            "connected to 127.0.0.1:" + std::to_string(port) + " (port file " +
                                portFile + ")",
                            port));
  try {
    detail::RequireOwnServerSide(*socket, port);
  } catch (const Error& e) {
    detail::Emit(hook, Record(LogEvent::kOwnerCheck, false, e.what(), port));
    throw;
  }
  detail::Emit(hook, Record(LogEvent::kOwnerCheck, true,
                            "the agent's side of the connection to port " + std::to_string(port) +
                                " belongs to this user",
                            port));
  auto channel = std::make_shared<Channel>(std::move(socket), std::move(address));
  channel->SetLogHook(own);
  return channel;
}

// A new connection in the place of lost, which the agent closed: the agent found again through
// the same port-file directory (a restarted agent may listen on another port), the settings
// taken over. Throws ConnectionLostError saying why there is none.
std::shared_ptr<Channel> Reconnect(Link& link, const std::shared_ptr<Channel>& lost) {
  std::lock_guard<std::mutex> one(link.ReconnectMutex());
  std::shared_ptr<Channel> current = link.Current();
  if (current != lost) return current;  // another call has made one meanwhile
  std::shared_ptr<Channel> fresh;
  try {
    fresh = OpenChannel(lost->Address().portFileDir, kReconnectTimeout, lost->OwnLogHook());
  } catch (const Error& e) {
    throw ConnectionLostError("the agent closed the connection, and no new one could be made: " +
                              std::string(e.what()));
  }
  fresh->SetIntegration(lost->Integration());
  fresh->SetRequestBase(lost->RequestBase());
  return link.Replace(lost, std::move(fresh));
}

// Sends the request that make builds for a channel. When the agent has closed the channel and
// nothing of the request reached it, it goes once more, whole, on a new connection; never after
// it was written whole.
std::shared_ptr<Pending> Deliver(
    Link& link,
    const std::function<std::shared_ptr<Pending>(const std::shared_ptr<Channel>&)>& make,
    const std::string& thin) {
  std::shared_ptr<Channel> channel = link.Current();
  for (int attempt = 0;; ++attempt) {
    std::shared_ptr<Pending> pending = make(channel);
    pending->link = &link;
    if (SendPending(*channel, pending, thin)) return pending;
    if (attempt > 0) {
      throw ConnectionLostError("the agent closed the new connection too before the request went");
    }
    channel = Reconnect(link, channel);
  }
}

}  // namespace

// --- Ticket ---

Ticket::Ticket() = default;
Ticket::Ticket(std::shared_ptr<detail::Pending> pending) : pending_(std::move(pending)) {}
Ticket::Ticket(Ticket&&) noexcept = default;

Ticket& Ticket::operator=(Ticket&& other) noexcept {
  if (this != &other) {
    // The temporary takes over the request this ticket held and abandons it at the end of the
    // block. Overwriting pending_ alone would leave that request registered with nobody to take
    // its reply.
    Ticket old(std::move(*this));
    pending_ = std::move(other.pending_);
  }
  return *this;
}

Ticket::~Ticket() {
  if (!pending_) return;
  // The lock fails once the channel is gone, and then there is nothing left to abandon.
  if (std::shared_ptr<Channel> channel = pending_->channel.lock()) channel->Abandon(*pending_);
}

std::string Ticket::Dir() const {
  return pending_ ? pending_->dir : "";
}

void Ticket::KeepDirectory() {
  if (pending_ && pending_->hold) pending_->hold->Keep();
}

// --- Connection ---

Connection::Connection() = default;
Connection::Connection(std::shared_ptr<detail::Link> link) : link_(std::move(link)) {}
Connection::~Connection() {
  Close();
}
Connection::Connection(Connection&&) noexcept = default;

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    Close();
    link_ = std::move(other.link_);
  }
  return *this;
}

Connection Connection::Open(const std::string& portFileDir, Duration timeout, LogHook log) {
  return Connection(
      std::make_shared<Link>(OpenChannel(portFileDir, timeout, Shared(std::move(log)))));
}

std::shared_ptr<detail::Link> Connection::Live() const {
  if (!link_) throw ConnectionLostError("not connected");
  return link_;
}

void Connection::Close() {
  if (link_) link_->Close();
}

bool Connection::IsOpen() const {
  return link_ && link_->Current()->IsOpen();
}

AgentAddress Connection::Address() const {
  return link_ ? link_->Current()->Address() : AgentAddress();
}

void Connection::SetIntegration(const std::string& cse) {
  Live()->Current()->SetIntegration(cse);
}

void Connection::SetRequestBase(const std::string& base) {
  Live()->Current()->SetRequestBase(base);
}

void Connection::SetLogHook(LogHook hook) {
  Live()->Current()->SetLogHook(Shared(std::move(hook)));
}

Result Connection::Call(const Command& command, Duration timeout, CallOptions options) {
  const Clock::time_point deadline = detail::DeadlineIn(timeout);
  // Time spent submitting counts: with a timeout of 1000 ms and 300 ms used here, the wait gets
  // about 700. When the wait times out, the local ticket is destroyed and the request abandoned,
  // so a caller who wants to wait again needs Submit and Wait.
  Ticket ticket = Submit(command);
  return Wait(ticket, Left(deadline), options);
}

Ticket Connection::Submit(const Command& command) {
  std::shared_ptr<Link> link = Live();
  std::shared_ptr<RequestDirectory> directory = PrepareRequest(*link->Current(), command);
  const std::string thin = detail::ThinRequestText(directory->Path(), detail::kCommandFile);
  return Ticket(Deliver(
      *link,
      [&](const std::shared_ptr<Channel>& channel) {
        return NewPending(channel, directory->Path(), false, directory, command.Cname());
      },
      thin));
}

Ticket Connection::SubmitDocument(const std::string& documentPath) {
  std::shared_ptr<Link> link = Live();
  std::string error;
  const std::string full = detail::RealPath(documentPath, error);
  if (full.empty() || !detail::CanRead(full, error)) {
    throw Error("cannot read " + documentPath + ": " + error);
  }
  std::string dir, name;
  detail::SplitPath(full, dir, name);
  const std::string thin = detail::ThinRequestText(dir, name);
  return Ticket(Deliver(
      *link,
      [&](const std::shared_ptr<Channel>& channel) {
        return NewPending(channel, dir, false, nullptr, "");
      },
      thin));
}

Result Connection::Wait(const Ticket& ticket, Duration timeout, CallOptions options) {
  return WaitOn(*Live(), ticket, timeout, options);
}

Result Connection::WaitOn(const detail::Link& link, const Ticket& ticket, Duration timeout,
                          CallOptions options) {
  if (!ticket.Valid()) throw Error("an empty ticket");
  if (ticket.pending_->link != &link) throw Error("this ticket belongs to another connection");
  // The channel the request went on, which a reconnect may have replaced since.
  std::shared_ptr<Channel> channel = ticket.pending_->channel.lock();
  if (!channel) throw ConnectionLostError("the connection this request went on has ended");
  const Pending& pending = *ticket.pending_;
  const detail::SharedLogHook hook = channel->LogHookInForce();
  detail::ThinReply reply;
  try {
    reply = channel->Wait(ticket.pending_, detail::DeadlineIn(timeout), timeout);
  } catch (const TimeoutError& e) {
    detail::Emit(hook, Record(LogEvent::kTimeout, false, e.what(), *channel, pending));
    throw;
  } catch (const ConnectionLostError& e) {
    detail::Emit(hook, Record(LogEvent::kLost, false, e.what(), *channel, pending));
    if (!channel->ClosedByAgent()) throw;
    throw ConnectionLostError(std::string(e.what()) +
                              " after the request had gone out: it may have run, so it is not "
                              "sent again");
  }
  Result result;
  try {
    result = ResultOfReply(reply, pending.hold);
  } catch (const Error& e) {
    detail::Emit(hook, Record(LogEvent::kReply, false, e.what(), *channel, pending));
    throw;
  }
  LogRecord record = Record(LogEvent::kReply, !result.IsFailure(), "", *channel, pending);
  record.path = result.path;
  record.text = "reply for " + pending.dir + ": " +
                (result.path.empty() ? std::string("the launch reply") : result.path) +
                (result.IsFailure() ? ", a failure" : "") + " after " +
                std::to_string(record.elapsed.count()) + " ms";
  detail::Emit(hook, record);
  return Finish(std::move(result), options);
}

std::future<Result> Connection::SubmitAsync(const Command& command, Duration timeout,
                                            CallOptions options) {
  auto promise = std::make_shared<std::promise<Result>>();
  std::future<Result> future = promise->get_future();
  SubmitAsync(
      command,
      [promise](std::future<Result> done) {
        try {
          promise->set_value(done.get());
        } catch (...) {
          promise->set_exception(std::current_exception());
        }
      },
      timeout, options);
  return future;
}

void Connection::SubmitAsync(const Command& command, Completion done, Duration timeout,
                             CallOptions options) {
  std::shared_ptr<Link> link = Live();
  const Clock::time_point deadline = detail::DeadlineIn(timeout);
  auto ticket = std::make_shared<Ticket>(Submit(command));
  link->Async().Start([link, ticket, deadline, options, done = std::move(done)]() mutable {
    std::promise<Result> outcome;
    try {
      outcome.set_value(WaitOn(*link, *ticket, Left(deadline), options));
    } catch (...) {
      outcome.set_exception(std::current_exception());
    }
    ticket.reset();
    link.reset();  // a done that drops the last Connection finds nothing of it held here
    try {
      if (done) done(outcome.get_future());
    } catch (...) {
      // A callback's own failure is the callback's to report.
    }
  });
}

Result Connection::WaitForFinal(const Result& accepted, Duration timeout, CallOptions options) {
  if (accepted.Get("stage") != "accepted") return Finish(accepted, options);
  const std::string name = accepted.Get("final", "Response.xml");
  if (!detail::IsSingleComponent(name)) {
    throw ProtocolError("the accepted document " + accepted.path +
                        " names no usable final document: \"" + detail::Printable(name) + "\"");
  }
  const std::string path = detail::JoinPath(accepted.dir, name);
  const Clock::time_point deadline = detail::DeadlineIn(timeout);
  auto pause = kPollStart;
  // The final document is renamed into place whole: once it is there, it can be read.
  while (!detail::PathExists(path)) {
    if (Clock::now() >= deadline) {
      throw TimeoutError("no final document in time: " + path + " did not appear within " +
                         std::to_string(timeout.count()) +
                         " ms (a failing asynchronous command is never answered)");
    }
    std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(pause, Left(deadline)));
    pause = std::min<std::chrono::milliseconds>(pause * 2, kPollMost);
  }
  Result result = ReadResult(path);
  detail::ResultBuilder::HoldDirectory(result, detail::ResultBuilder::HeldDirectory(accepted));
  return Finish(std::move(result), options);
}

Result Connection::RequestSecondary(const std::string& portFileDir, Duration timeout,
                                    const Command& document, CallOptions options) {
  std::shared_ptr<Link> link = Live();
  const Clock::time_point deadline = detail::DeadlineIn(timeout);
  if (portFileDir.empty()) throw Error("no port-file directory for the secondary listener");
  detail::EnsureDirectory(portFileDir);
  // The agent resolves the directory itself: give it the absolute form.
  std::string error;
  const std::string absolute = detail::RealPath(portFileDir, error);
  if (absolute.empty()) throw Error("cannot use " + portFileDir + ": " + error);
  std::shared_ptr<RequestDirectory> directory = PrepareRequest(*link->Current(), document);
  const std::string thin =
      detail::LaunchRequestText(absolute, directory->Path(), detail::kCommandFile);
  std::shared_ptr<Pending> pending = Deliver(
      *link,
      [&](const std::shared_ptr<Channel>& channel) {
        return NewPending(channel, directory->Path(), true, directory, document.Cname());
      },
      thin);
  return Wait(Ticket(std::move(pending)), Left(deadline), options);
}

Connection Connection::LaunchSecondary(const std::string& portFileDir, Duration timeout,
                                       const Command& document) {
  const Clock::time_point deadline = detail::DeadlineIn(timeout);
  Result launched = RequestSecondary(portFileDir, timeout, document);
  if (!launched.Has("LaunchSeparateProcess")) {
    throw ProtocolError("the agent answered the launch request with something else: \"" +
                        detail::Printable(launched.reply) + "\"");
  }
  auto pause = kPollStart;
  for (;;) {
    try {
      LogHook inherited;
      if (detail::SharedLogHook own = Live()->Current()->OwnLogHook()) inherited = *own;
      return Open(portFileDir, Left(deadline), inherited);
    } catch (const NoAgentError& e) {
      // The secondary listener may not have written its port file yet.
      if (e.Reason() != NoAgentReason::kNoPortFile) throw;
      if (Clock::now() >= deadline) {
        throw TimeoutError("no secondary listener in time: " + std::string(e.what()));
      }
    }
    std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(pause, Left(deadline)));
    pause = std::min<std::chrono::milliseconds>(pause * 2, kPollMost);
  }
}

}  // namespace tarvo::connect
