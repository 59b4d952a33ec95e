#include "TarvoClient.h"

#include "VelTarvoClientSocket.h"

namespace {

bool SameDirectory(const std::string& a, const std::string& b) {
  auto trim = [](std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
  };
  return trim(a) == trim(b);
}

}  // namespace

TarvoClient::TarvoClient(std::string portFilePath) : _portFilePath(std::move(portFilePath)) {}

TarvoClient::~TarvoClient() {
  Close();
}

bool TarvoClient::Open(std::chrono::milliseconds timeout, std::string& error) {
  Close();
  _socket = std::make_unique<VelTarvoClientSocket>(QorUnicodeString(_portFilePath));
  if (FAILED(_socket->OpenConnection(static_cast<int>(timeout.count())))) {
    _socket.reset();
    error = "cannot connect to the agent through " + _portFilePath +
            " (no port file, nothing listening, or a listener of another user)";
    return false;
  }
  return true;
}

bool TarvoClient::IsOpen() const {
  return _socket && _socket->IsOpen();
}

void TarvoClient::Close() {
  if (_socket) _socket->CloseConnection();
  _socket.reset();
}

int TarvoClient::Port() const {
  return _socket ? _socket->GetPort() : 0;
}

bool TarvoClient::Send(const std::string& message, std::string& error) {
  if (!IsOpen()) {
    error = "not connected";
    return false;
  }
  if (FAILED(_socket->Write(QorUnicodeString(message)))) {
    error = "the agent closed the connection";
    return false;
  }
  return true;
}

bool TarvoClient::WaitForReply(const std::string& dirname, std::chrono::milliseconds timeout,
                               TarvoThinResponse& reply, std::string& error) {
  return WaitFor(
      [&dirname](const TarvoThinResponse& r) { return SameDirectory(r.dirname, dirname); }, timeout,
      reply, error);
}

bool TarvoClient::WaitForAny(std::chrono::milliseconds timeout, TarvoThinResponse& reply,
                             std::string& error) {
  return WaitFor([](const TarvoThinResponse&) { return true; }, timeout, reply, error);
}

bool TarvoClient::WaitFor(const std::function<bool(const TarvoThinResponse&)>& accept,
                          std::chrono::milliseconds timeout, TarvoThinResponse& reply,
                          std::string& error) {
  for (auto it = _pending.begin(); it != _pending.end(); ++it) {
    if (accept(*it)) {
      reply = std::move(*it);
      _pending.erase(it);
      return true;
    }
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (IsOpen()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    QorUnicodeString message;
    if (FAILED(_socket->Read(message, static_cast<int>(left.count())))) {
      if (_socket->IsOpen()) break;  // the time ran out
      error = "the agent closed the connection";
      Close();
      return false;
    }
    TarvoThinResponse received = TarvoParseThinResponse(message.str());
    if (accept(received)) {
      reply = std::move(received);
      return true;
    }
    _pending.push_back(std::move(received));
  }
  error = IsOpen() ? "no reply from the agent in time" : "not connected";
  return false;
}
