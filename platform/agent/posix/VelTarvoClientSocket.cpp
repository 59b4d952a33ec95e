// VelTarvoClientSocket: port file, loopback connect with a timeout, owner check of the listener,
// framed messages.
#include "VelTarvoClientSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "QorCheck.h"
#include "QorMutex.h"
#include "TcpTable.h"
#include "posix/VelTarvoSocketIo.h"
#include "posix/VelTarvoSocketOwner.h"
#include "posix/VelTarvoSysCalls.h"
#include "src/VelTarvoFraming.h"
#include "src/VelTarvoPortFile.h"

struct VelTarvoClientSocket::Impl {
  explicit Impl(std::string path) : portFilePath(std::move(path)) {}

  // The open socket, shared with a Read or Write in progress so that CloseConnection from another
  // thread only shuts it down and the descriptor closes when that call has let go.
  std::shared_ptr<QorFd> Socket() {
    QorMutexLock lock(mutex);
    return socket;
  }
  void Close() {
    std::shared_ptr<QorFd> old;
    {
      QorMutexLock lock(mutex);
      old = std::move(socket);
      socket.reset();
    }
    if (old) QorSys().Shutdown(old->Get(), SHUT_RDWR);
  }

  const std::string portFilePath;
  std::atomic<int> port{0};
  QorMutex mutex;
  std::shared_ptr<QorFd> socket QOR_GUARDED_BY(mutex);  // null while closed
};

namespace {

HRESULT Fail(const std::string& text) {
  QorSetLastError(E_FAIL, text.c_str());
  return E_FAIL;
}

// A socket connected to 127.0.0.1:port within the deadline into fd.
HRESULT ConnectLoopback(int port, const VelTarvoDeadline& deadline, QorFd& fd) {
  const QorSysCalls& sys = QorSys();
  fd.Reset(sys.Socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.IsValid()) return Fail(std::string("cannot make a socket: ") + std::strerror(errno));
  sockaddr_in address = tarvo::connect::detail::LoopbackSockaddr(static_cast<std::uint16_t>(port));
  int error = 0;
  if (sys.Connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    error = errno;
    if (error == EINPROGRESS || error == EINTR) {
      short revents = 0;
      VelTarvoIoResult waited = VelTarvoWaitFd(fd.Get(), POLLOUT, -1, deadline, revents);
      if (waited == VelTarvoIoResult::kTimedOut) {
        error = ETIMEDOUT;
      } else if (waited != VelTarvoIoResult::kOk) {
        error = EIO;
      } else {
        socklen_t length = sizeof error;
        if (sys.GetSockOpt(fd.Get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
      }
    }
  }
  if (error != 0) {
    fd.Reset();
    return Fail("cannot connect to 127.0.0.1:" + std::to_string(port) + ": " +
                std::strerror(error));
  }
  VelTarvoSendPromptly(fd.Get());
  return S_OK;
}

}  // namespace

VelTarvoClientSocket::VelTarvoClientSocket(const QorUnicodeString& portFilePath)
    : impl_(std::make_unique<Impl>(portFilePath.str())) {}

VelTarvoClientSocket::~VelTarvoClientSocket() {
  CloseConnection();
}

HRESULT VelTarvoClientSocket::OpenConnection(int connectTimeoutMs) {
  CloseConnection();
  impl_->port.store(0, std::memory_order_release);
  int port = 0;
  if (FAILED(VelTarvoReadPortFile(impl_->portFilePath, port))) return E_FAIL;
  impl_->port.store(port, std::memory_order_release);

  QorFd fd;
  if (FAILED(ConnectLoopback(port, VelTarvoDeadline::In(connectTimeoutMs), fd))) return E_FAIL;
  if (!VelTarvoListenerIsOwnUser(fd.Get())) {
    return Fail("the listener on 127.0.0.1:" + std::to_string(port) +
                " does not belong to this user");
  }
  QorMutexLock lock(impl_->mutex);
  impl_->socket = std::make_shared<QorFd>(std::move(fd));
  return S_OK;
}

HRESULT VelTarvoClientSocket::Write(const QorUnicodeString& message) {
  if (message.str().size() > kVelTarvoMaxFramePayload) return E_INVALIDARG;
  std::shared_ptr<QorFd> socket = impl_->Socket();
  if (!socket) return E_FAIL;
  if (VelTarvoWriteFrame(socket->Get(), message.view(), -1, VelTarvoDeadline::Never()) !=
      VelTarvoIoResult::kOk) {
    // Part of a frame may have gone out: the stream cannot be used any more.
    impl_->Close();
    return E_FAIL;
  }
  return S_OK;
}

HRESULT VelTarvoClientSocket::Read(QorUnicodeString& message, int timeoutMs) {
  std::shared_ptr<QorFd> socket = impl_->Socket();
  if (!socket) return E_FAIL;
  std::string payload;
  bool consumed = false;
  VelTarvoIoResult result =
      VelTarvoReadFrame(socket->Get(), payload, -1, VelTarvoDeadline::In(timeoutMs), consumed);
  if (result == VelTarvoIoResult::kOk) {
    message = QorUnicodeString(std::move(payload));
    return S_OK;
  }
  // A timeout before the first byte leaves the stream in step and the socket usable; anything
  // else (a half-read frame included) closes it.
  if (!(result == VelTarvoIoResult::kTimedOut && !consumed)) impl_->Close();
  return E_FAIL;
}

void VelTarvoClientSocket::CloseConnection() {
  impl_->Close();
}

bool VelTarvoClientSocket::IsOpen() const {
  return impl_->Socket() != nullptr;
}

int VelTarvoClientSocket::GetPort() const {
  return impl_->port.load(std::memory_order_acquire);
}
