// VelTarvoSocketConnection: loopback listening socket, port file, every accepted client served
// through one readiness loop, replies bound to their client, prompt closing.
#include "src/VelTarvoSocketConnection.h"

#include <algorithm>
#include <new>
#include <string>

#include "QorCheck.h"
#include "VelTarvoListenFailure.h"
#include "src/VelTarvoBoundClientConnection.h"
#include "src/VelTarvoConnectionKinds.h"
#include "src/VelTarvoFraming.h"
#include "src/VelTarvoPortFile.h"

namespace {

constexpr int kLowestPort = 1;
constexpr int kHighestPort = 65535;

HRESULT Fail(const char* what, int error) {
  std::string text = std::string(what) + ": " + VelTarvoSocketErrorText(error);
  QorSetLastError(E_FAIL, text.c_str());
  return E_FAIL;
}

}  // namespace

VelITarvoConnection* VelTarvoNewSocketConnection() {
  return new (std::nothrow) VelTarvoSocketConnection();
}

VelTarvoSocketConnection::~VelTarvoSocketConnection() {
  CloseConnection();
}

HRESULT VelTarvoSocketConnection::QueryInterface(const QorIID& iid, void** out) {
  return QorQueryInterface<VelTarvoSocketConnection, VelITarvoConnection>(this, iid, out);
}

void VelTarvoSocketConnection::SetPortRange(int& lowest, int& highest) {
  QorMutexLock lock(mutex_);
  lowest_ = lowest;
  highest_ = highest;
}

HRESULT VelTarvoSocketConnection::Connect(const QorUnicodeString& portFileName,
                                          const VelTarvoDirectoryHandle& portFileDir) {
  int lowest = 0;
  int highest = 0;
  VelTarvoClientLimits limits;
  {
    QorMutexLock lock(mutex_);
    if (loop_) {
      QorSetLastError(E_FAIL, "the connection is already listening");
      return E_FAIL;
    }
    lowest = std::max(lowest_, kLowestPort);
    highest = std::min(highest_, kHighestPort);
    limits = limits_;
  }
  if (portFileName.IsEmpty()) {
    QorSetLastError(E_INVALIDARG, "no port file name");
    return E_INVALIDARG;
  }

  VelTarvoSocket listening;
  int port = 0;
  for (int candidate = lowest; candidate <= highest; ++candidate) {
    int error = 0;
    const VelTarvoListenStep step = VelTarvoListenOnLoopback(candidate, listening, error);
    if (step == VelTarvoListenStep::kListening) {
      port = candidate;
      break;
    }
    // A port in use (or reserved for another user) is skipped; anything else is a failure of
    // the machine, not of this port.
    if (step == VelTarvoListenStep::kFailed) {
      HRESULT failed = Fail("cannot listen on 127.0.0.1", error);
      VelTarvoRecordListenFailure(VelTarvoListenFailure::kOther, QorGetLastErrorText());
      return failed;
    }
  }
  if (port == 0) {
    QorSetLastError(E_FAIL, "no free port in the range");
    VelTarvoRecordListenFailure(VelTarvoListenFailure::kNoFreePort, "");
    return E_FAIL;
  }
  auto loop = std::make_shared<VelTarvoClientLoop>(std::move(listening), limits);
  if (FAILED(loop->Open())) return E_FAIL;

  // The port is known before the port file names it: whoever sees the file (and the owner of
  // this connection, on another thread) may ask GetPort at once.
  const int before = port_.exchange(port, std::memory_order_acq_rel);
  auto giveBack = [&] {
    int expected = port;
    port_.compare_exchange_strong(expected, before, std::memory_order_acq_rel);
  };
  HRESULT written = VelTarvoWritePortFile(portFileDir, portFileName.str(), port);
  if (FAILED(written)) {
    giveBack();
    VelTarvoRecordListenFailure(VelTarvoListenFailure::kPortFile, QorGetLastErrorText());
    return written;
  }

  QorMutexLock lock(mutex_);
  if (loop_) {
    giveBack();
    QorSetLastError(E_FAIL, "the connection is already listening");
    return E_FAIL;
  }
  loop_ = std::move(loop);
  return S_OK;
}

HRESULT VelTarvoSocketConnection::Listen() {
  std::shared_ptr<VelTarvoClientLoop> loop;
  std::shared_ptr<VelTarvoServerClient> previous;
  {
    QorMutexLock lock(mutex_);
    loop = loop_;
    previous = std::move(lastRead_);
    lastRead_.reset();
  }
  if (!loop) return E_FAIL;
  // The client that the listener gives up on (it sent an empty message, or the listener's reply
  // to it failed) goes; the others stay.
  if (previous) loop->Drop(previous);
  return loop->AwaitClient();
}

HRESULT VelTarvoSocketConnection::Read(QorUnicodeString& message) {
  std::shared_ptr<VelTarvoClientLoop> loop;
  {
    QorMutexLock lock(mutex_);
    loop = loop_;
  }
  if (!loop) return E_FAIL;
  std::string payload;
  std::shared_ptr<VelTarvoServerClient> client;
  const VelTarvoClientLoop::Outcome outcome = loop->Next(payload, client);
  QorMutexLock lock(mutex_);
  // A lost client leaves the listener without a client to answer until the next message.
  lastRead_.reset();
  if (outcome != VelTarvoClientLoop::Outcome::kMessage || loop_ != loop) return E_FAIL;
  lastRead_ = std::move(client);
  message = QorUnicodeString(std::move(payload));
  return S_OK;
}

HRESULT VelTarvoSocketConnection::Write(const QorUnicodeString& message) {
  std::shared_ptr<VelTarvoServerClient> client;
  {
    QorMutexLock lock(mutex_);
    client = lastRead_;
  }
  if (message.str().size() > kVelTarvoMaxFramePayload) return E_INVALIDARG;
  if (!client) return E_FAIL;
  // The listener's own replies never wait for a client that does not read.
  return client->SendWithoutWaiting(message.view());
}

unsigned char VelTarvoSocketConnection::IsOpen() {
  QorMutexLock lock(mutex_);
  return loop_ && !loop_->IsClosed() ? 1 : 0;
}

void VelTarvoSocketConnection::CloseConnection() {
  std::shared_ptr<VelTarvoClientLoop> loop;
  {
    QorMutexLock lock(mutex_);
    loop = std::move(loop_);
    loop_.reset();
    lastRead_.reset();
  }
  if (loop) loop->Close();
}

void VelTarvoSocketConnection::SetClientLimits(const VelTarvoClientLimits& limits) {
  QorMutexLock lock(mutex_);
  limits_ = limits;
}

HRESULT VelTarvoSocketConnection::GetClientConnection(VelITarvoConnection_var& client) {
  std::shared_ptr<VelTarvoServerClient> bound;
  {
    QorMutexLock lock(mutex_);
    bound = lastRead_;
  }
  if (!bound || bound->HasEnded()) {
    client = nullptr;
    return E_FAIL;
  }
  auto* handle = new (std::nothrow) VelTarvoBoundClientConnection(this, std::move(bound));
  if (handle == nullptr) {
    client = nullptr;
    return E_OUTOFMEMORY;
  }
  client.Attach(handle);
  return S_OK;
}
