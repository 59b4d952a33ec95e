#include "tarvo/connect/Connection.h"

#include <thread>

#include "Channel.h"
#include "Files.h"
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
using detail::Pending;

constexpr auto kPollStart = std::chrono::milliseconds(5);
constexpr auto kPollMost = std::chrono::milliseconds(50);

std::chrono::milliseconds Left(Clock::time_point deadline) {
  return std::chrono::milliseconds(detail::MillisecondsLeft(deadline));
}

Command WithIntegration(const Command& command, const std::string& cse) {
  if (cse.empty() || command.Has("cse")) return command;
  Command copy = command;
  copy.Set("cse", cse);
  return copy;
}

std::string Trimmed(const std::string& text) {
  const char* blanks = " \t\r\n";
  std::string::size_type first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

Result Finish(Result result, const CallOptions& options) {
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
                                    bool launch, std::shared_ptr<RequestDirectory> hold) {
  auto pending = std::make_shared<Pending>();
  pending->channel = channel;
  pending->launch = launch;
  pending->key = launch ? "" : detail::DirectoryKey(dir);
  pending->dir = std::move(dir);
  pending->hold = std::move(hold);
  return pending;
}

// A request directory with the command document in it.
std::shared_ptr<RequestDirectory> PrepareRequest(const Channel& channel, const Command& command) {
  auto directory = std::make_shared<RequestDirectory>(channel.RequestBase());
  WriteCommandDocument(detail::JoinPath(directory->Path(), detail::kCommandFile),
                       WithIntegration(command, channel.Integration()));
  return directory;
}

}  // namespace

// --- Ticket ---

Ticket::Ticket() = default;
Ticket::Ticket(std::shared_ptr<detail::Pending> pending) : pending_(std::move(pending)) {}
Ticket::Ticket(Ticket&&) noexcept = default;

Ticket& Ticket::operator=(Ticket&& other) noexcept {
  if (this != &other) {
    Ticket old(std::move(*this));
    pending_ = std::move(other.pending_);
  }
  return *this;
}

Ticket::~Ticket() {
  if (!pending_) return;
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
Connection::Connection(std::shared_ptr<detail::Channel> channel) : channel_(std::move(channel)) {}
Connection::~Connection() {
  Close();
}
Connection::Connection(Connection&&) noexcept = default;

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    Close();
    channel_ = std::move(other.channel_);
  }
  return *this;
}

Connection Connection::Open(const std::string& portFileDir, Duration timeout) {
  const Clock::time_point deadline = detail::DeadlineIn(timeout);
  AgentAddress address = FindAgent(portFileDir);
  const std::string portFile = detail::JoinPath(address.portFileDir, detail::kPortFileName);
  std::unique_ptr<detail::StreamSocket> socket;
  std::string error;
  switch (detail::StreamSocket::ConnectLoopback(address.port, deadline, socket, error)) {
    case detail::StreamSocket::Connect::kOk:
      break;
    case detail::StreamSocket::Connect::kRefused:
      throw NoAgentError(NoAgentReason::kNothingListening,
                         "no agent: the port file " + portFile + " names port " +
                             std::to_string(address.port) +
                             ", but nothing listens on 127.0.0.1:" + std::to_string(address.port) +
                             " (the listener that wrote it has ended)");
    case detail::StreamSocket::Connect::kTimedOut:
      throw TimeoutError("no connection in time: " + error);
    case detail::StreamSocket::Connect::kError:
      throw Error(error);
  }
  detail::RequireOwnServerSide(*socket, address.port);
  return Connection(std::make_shared<Channel>(std::move(socket), std::move(address)));
}

std::shared_ptr<detail::Channel> Connection::Live() const {
  if (!channel_) throw ConnectionLostError("not connected");
  return channel_;
}

void Connection::Close() {
  if (!channel_) return;
  channel_->Close();
  channel_->Async().JoinAll();
}

bool Connection::IsOpen() const {
  return channel_ && channel_->IsOpen();
}

AgentAddress Connection::Address() const {
  return channel_ ? channel_->Address() : AgentAddress();
}

void Connection::SetIntegration(const std::string& cse) {
  Live()->SetIntegration(cse);
}

void Connection::SetRequestBase(const std::string& base) {
  Live()->SetRequestBase(base);
}

Result Connection::Call(const Command& command, Duration timeout, CallOptions options) {
  const Clock::time_point deadline = detail::DeadlineIn(timeout);
  Ticket ticket = Submit(command);
  return Wait(ticket, Left(deadline), options);
}

Ticket Connection::Submit(const Command& command) {
  std::shared_ptr<Channel> channel = Live();
  std::shared_ptr<RequestDirectory> directory = PrepareRequest(*channel, command);
  const std::string thin = detail::ThinRequestText(directory->Path(), detail::kCommandFile);
  auto pending = NewPending(channel, directory->Path(), false, directory);
  channel->Send(pending, thin);
  return Ticket(std::move(pending));
}

Ticket Connection::SubmitDocument(const std::string& documentPath) {
  std::shared_ptr<Channel> channel = Live();
  std::string error;
  const std::string full = detail::RealPath(documentPath, error);
  if (full.empty() || !detail::CanRead(full, error)) {
    throw Error("cannot read " + documentPath + ": " + error);
  }
  std::string dir, name;
  detail::SplitPath(full, dir, name);
  const std::string thin = detail::ThinRequestText(dir, name);
  auto pending = NewPending(channel, dir, false, nullptr);
  channel->Send(pending, thin);
  return Ticket(std::move(pending));
}

Result Connection::Wait(const Ticket& ticket, Duration timeout, CallOptions options) {
  return WaitOn(Live(), ticket, timeout, options);
}

Result Connection::WaitOn(const std::shared_ptr<detail::Channel>& channel, const Ticket& ticket,
                          Duration timeout, CallOptions options) {
  if (!ticket.Valid()) throw Error("an empty ticket");
  if (ticket.pending_->channel.lock() != channel) {
    throw Error("this ticket belongs to another connection");
  }
  detail::ThinReply reply = channel->Wait(ticket.pending_, detail::DeadlineIn(timeout), timeout);
  return Finish(ResultOfReply(reply, ticket.pending_->hold), options);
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
  std::shared_ptr<Channel> channel = Live();
  const Clock::time_point deadline = detail::DeadlineIn(timeout);
  auto ticket = std::make_shared<Ticket>(Submit(command));
  channel->Async().Start([channel, ticket, deadline, options, done = std::move(done)]() mutable {
    std::promise<Result> outcome;
    try {
      outcome.set_value(WaitOn(channel, *ticket, Left(deadline), options));
    } catch (...) {
      outcome.set_exception(std::current_exception());
    }
    ticket.reset();
    channel.reset();  // a done that drops the last Connection finds nothing of it held here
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
  std::shared_ptr<Channel> channel = Live();
  const Clock::time_point deadline = detail::DeadlineIn(timeout);
  if (portFileDir.empty()) throw Error("no port-file directory for the secondary listener");
  detail::EnsureDirectory(portFileDir);
  // The agent resolves the directory itself: give it the absolute form.
  std::string error;
  const std::string absolute = detail::RealPath(portFileDir, error);
  if (absolute.empty()) throw Error("cannot use " + portFileDir + ": " + error);
  std::shared_ptr<RequestDirectory> directory = PrepareRequest(*channel, document);
  const std::string thin =
      detail::LaunchRequestText(absolute, directory->Path(), detail::kCommandFile);
  auto pending = NewPending(channel, directory->Path(), true, directory);
  channel->Send(pending, thin);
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
      return Open(portFileDir, Left(deadline));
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
