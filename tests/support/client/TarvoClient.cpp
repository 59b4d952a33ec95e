/*
 * Talks to a listener over a loopback socket in framed messages and sorts the replies that come
 * back. Open finds the port, connects and checks the owner; Send writes a frame; the wait calls
 * all end in WaitFor, which looks through the kept replies before it reads the socket. A broken
 * stream closes the socket, while replies already kept in pending_ stay available.
 */
#include "TarvoClient.h"

#include "Deadline.h"
#include "ListenerOwner.h"
#include "PortFile.h"
#include "StreamSocket.h"
#include "tarvo/connect/Errors.h"

namespace kit = tarvo::connect;
using kit::detail::StreamSocket;

TarvoClient::TarvoClient(std::string portFilePath) : portFilePath_(std::move(portFilePath)) {}

TarvoClient::~TarvoClient() = default;

bool TarvoClient::Open(std::chrono::milliseconds timeout, std::string& error) {
  Close();
  try {
    port_ = kit::detail::ReadPortFile(portFilePath_);
    std::unique_ptr<StreamSocket> socket;
    if (StreamSocket::ConnectLoopback(port_, kit::detail::DeadlineIn(timeout), socket, error) !=
        StreamSocket::Connect::kOk) {
      return false;
    }
    // Checked before socket_ is set: when it throws, the local socket is destroyed and the client
    // stays closed.
    kit::detail::RequireOwnServerSide(*socket, port_);
    socket_ = std::move(socket);
    // A new decoder, so that half a frame left from an earlier connection is not joined to this
    // stream.
    decoder_ = kit::detail::FrameDecoder();
    return true;
  } catch (const kit::Error& e) {
    error = e.what();
    return false;
  }
}

bool TarvoClient::IsOpen() const {
  return socket_ != nullptr;
}

void TarvoClient::Close() {
  socket_.reset();
}

bool TarvoClient::Send(const std::string& message, std::string& error) {
  if (!IsOpen()) {
    error = "not connected";
    return false;
  }
  if (!socket_->SendFrame(message, kit::detail::DeadlineIn(std::chrono::seconds(30)), error)) {
    error = "cannot send to the agent: " + error;
    // A failed send may have left part of a frame on the stream, so the connection is not used
    // further.
    Close();
    return false;
  }
  return true;
}

bool TarvoClient::WaitForReply(const std::string& dirname, std::chrono::milliseconds timeout,
                               TarvoThinResponse& reply, std::string& error) {
  // Names are compared by key, not as text. With two requests for one directory, the reply
  // received first is taken first.
  const std::string key = kit::detail::DirectoryKey(dirname);
  return WaitFor(
      [&key](const TarvoThinResponse& r) { return kit::detail::DirectoryKey(r.dirname) == key; },
      timeout, reply, error);
}

bool TarvoClient::WaitForAny(std::chrono::milliseconds timeout, TarvoThinResponse& reply,
                             std::string& error) {
  return WaitFor([](const TarvoThinResponse&) { return true; }, timeout, reply, error);
}

bool TarvoClient::WaitFor(const std::function<bool(const TarvoThinResponse&)>& accept,
                          std::chrono::milliseconds timeout, TarvoThinResponse& reply,
                          std::string& error) {
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    if (accept(*it)) {
      reply = std::move(*it);
      pending_.erase(it);
      return true;
    }
  }
  // One deadline for the whole wait: replies for other callers do not extend it.
  const auto deadline = kit::detail::DeadlineIn(timeout);
  while (IsOpen()) {
    std::string message;
    kit::detail::FrameDecoder::Next next;
    // Empties the decoder before receiving again. If B, C and A arrive together and A is wanted, B
    // and C are kept and A is returned; frames behind A stay in the decoder for the next call.
    while ((next = decoder_.Take(message)) == kit::detail::FrameDecoder::Next::kMessage) {
      TarvoThinResponse received = TarvoParseThinResponse(message);
      if (accept(received)) {
        reply = std::move(received);
        return true;
      }
      pending_.push_back(std::move(received));
    }
    if (next == kit::detail::FrameDecoder::Next::kTooLong) {
      error = "the agent sent a message longer than 1 MiB";
      Close();
      return false;
    }
    switch (socket_->ReceiveSome(decoder_, deadline, error)) {
      case StreamSocket::Receive::kData:
        continue;
      // A timeout leaves the connection open, so the caller may wait again for the same reply.
      case StreamSocket::Receive::kTimedOut:
        error = "no reply from the agent in time";
        return false;
      case StreamSocket::Receive::kClosed:
      case StreamSocket::Receive::kError:
        error = "the agent closed the connection";
        Close();
        return false;
    }
  }
  error = "not connected";
  return false;
}
