// VelTarvoClientSocket: port file, loopback connect with a timeout, owner check of the listener,
// framed messages.
#include "VelTarvoClientSocket.h"

#include <atomic>
#include <memory>
#include <string>

#include "QorCheck.h"
#include "QorMutex.h"
#include "src/VelTarvoFraming.h"
#include "src/VelTarvoPortFile.h"
#include "src/VelTarvoSocketCalls.h"
#include "src/VelTarvoSocketIo.h"
#include "src/VelTarvoSocketOwner.h"

namespace {

// A connected socket, and where a shutdown does not end a wait on it, the signal that does.
struct OpenSocket {
  VelTarvoSocket socket;
  VelTarvoWakeSignal closing;
  int Fd() const { return socket.Get(); }
  int WakeFd() const { return closing.IsOpen() ? closing.WaitOn() : -1; }
};

}  // namespace

struct VelTarvoClientSocket::Impl {
  explicit Impl(std::string path) : portFilePath(std::move(path)) {}

  // The open socket, shared with a Read or Write in progress so that CloseConnection from another
  // thread only shuts it down and the socket closes when that call has let go.
  std::shared_ptr<OpenSocket> Socket() {
    QorMutexLock lock(mutex);
    return socket;
  }
  void Close() {
    std::shared_ptr<OpenSocket> old;
    {
      QorMutexLock lock(mutex);
      old = std::move(socket);
      socket.reset();
    }
    if (!old) return;
    VelTarvoShutdownSocket(old->Fd());
    old->closing.Signal();
  }

  const std::string portFilePath;
  std::atomic<int> port{0};
  QorMutex mutex;
  std::shared_ptr<OpenSocket> socket QOR_GUARDED_BY(mutex);  // null while closed
};

namespace {

HRESULT Fail(const std::string& text) {
  QorSetLastError(E_FAIL, text.c_str());
  return E_FAIL;
}

// A socket connected to 127.0.0.1:port within the deadline into fd.
HRESULT ConnectLoopback(int port, const VelTarvoDeadline& deadline, VelTarvoSocket& fd) {
  bool connected = false;
  int error = 0;
  // A connection that failed at once has its error; one under way is waited for.
  if (VelTarvoBeginLoopbackConnect(port, fd, connected, error) && !connected) {
    VelTarvoIoResult waited = VelTarvoWaitFd(fd.Get(), VelTarvoWaitFor::kWrite, -1, deadline);
    if (waited == VelTarvoIoResult::kTimedOut) {
      error = VelTarvoTimedOutError();
    } else if (waited != VelTarvoIoResult::kOk) {
      error = VelTarvoWaitFailedError();
    } else {
      error = VelTarvoConnectOutcome(fd.Get());
    }
  }
  if (error != 0) {
    fd.Reset();
    return Fail("cannot connect to 127.0.0.1:" + std::to_string(port) + ": " +
                VelTarvoSocketErrorText(error));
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

  auto opened = std::make_shared<OpenSocket>();
  if (FAILED(ConnectLoopback(port, VelTarvoDeadline::In(connectTimeoutMs), opened->socket))) {
    return E_FAIL;
  }
  if (!VelTarvoListenerIsOwnUser(opened->Fd())) {
    return Fail("the listener on 127.0.0.1:" + std::to_string(port) +
                " does not belong to this user");
  }
  int error = 0;
  if (!VelTarvoShutdownEndsWaits() && !opened->closing.Open(error)) {
    return Fail("cannot make the socket's wake-up signal: " + VelTarvoSocketErrorText(error));
  }
  QorMutexLock lock(impl_->mutex);
  impl_->socket = std::move(opened);
  return S_OK;
}

HRESULT VelTarvoClientSocket::Write(const QorUnicodeString& message) {
  if (message.str().size() > kVelTarvoMaxFramePayload) return E_INVALIDARG;
  std::shared_ptr<OpenSocket> socket = impl_->Socket();
  if (!socket) return E_FAIL;
  if (VelTarvoWriteFrame(socket->Fd(), message.view(), socket->WakeFd(),
                         VelTarvoDeadline::Never()) != VelTarvoIoResult::kOk) {
    // Part of a frame may have gone out: the stream cannot be used any more.
    impl_->Close();
    return E_FAIL;
  }
  return S_OK;
}

HRESULT VelTarvoClientSocket::Read(QorUnicodeString& message, int timeoutMs) {
  std::shared_ptr<OpenSocket> socket = impl_->Socket();
  if (!socket) return E_FAIL;
  std::string payload;
  bool consumed = false;
  VelTarvoIoResult result = VelTarvoReadFrame(socket->Fd(), payload, socket->WakeFd(),
                                              VelTarvoDeadline::In(timeoutMs), consumed);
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
