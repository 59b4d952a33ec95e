// VelTarvoSocketConnection: loopback listening socket, port file, one client at a time, owner
// check of every client, framed reads and writes, replies owed after a client's end of stream,
// prompt closing.
#include "posix/VelTarvoSocketConnection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "QorCheck.h"
#include "TcpTable.h"
#include "VelTarvoListenFailure.h"
#include "posix/VelTarvoBoundClientConnection.h"
#include "posix/VelTarvoSocketIo.h"
#include "posix/VelTarvoSocketOwner.h"
#include "posix/VelTarvoSysCalls.h"
#include "src/VelTarvoConnectionKinds.h"
#include "src/VelTarvoFraming.h"
#include "src/VelTarvoPortFile.h"

namespace {

// Connect takes the first port it can bind, writes the port file and only then publishes a
// Session. Listen and Read take clients from that session through AcceptNext, and Read notes whose
// message it returned so that GetClientConnection can bind a reply handle to that client. mutex_
// guards session_, client_ and lastRead_, but waits and socket transfers run outside it on
// shared_ptr copies. CloseConnection can therefore run on another thread, detach the state and
// wake whoever is waiting.
constexpr int kLowestPort = 1;
constexpr int kHighestPort = 65535;
constexpr int kTransientPauseMs = 50;

HRESULT Fail(const char* what, int error) {
  std::string text = std::string(what) + ": " + std::strerror(error);
  QorSetLastError(E_FAIL, text.c_str());
  return E_FAIL;
}

// Accept errors after which a later accept can succeed: a connection that went away while
// queued, a full descriptor table, memory pressure, network errors passed on by accept.
bool IsTransientAcceptError(int error) {
  switch (error) {
    case EINTR:
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    // Compiled only where the two values differ, since a duplicate case label is an error.
    case EWOULDBLOCK:
#endif
    case ECONNABORTED:
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case EPROTO:
    case EPERM:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case ETIMEDOUT:
      return true;
    default:
      return false;
  }
}

// A listening socket on 127.0.0.1:port, or an invalid descriptor with errno telling why.
QorFd ListenOn(int port) {
  const QorSysCalls& sys = QorSys();
  QorFd fd(sys.Socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.IsValid()) return fd;
  // Lets a restarted listener take a port whose old connections linger in TIME_WAIT; a port that
  // another socket listens on stays refused.
  int on = 1;
  sys.SetSockOpt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address = tarvo::connect::detail::LoopbackSockaddr(static_cast<std::uint16_t>(port));
  if (sys.Bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      sys.Listen(fd.Get(), SOMAXCONN) != 0) {
    // Reset closes the descriptor, which may change errno, and Connect decides by errno whether to
    // try the next port.
    int error = errno;
    fd.Reset();
    errno = error;
  }
  return fd;
}

// Waits for wakeFd for up to timeoutMs; true when it fired.
bool PauseUnlessWoken(int wakeFd, int timeoutMs) {
  // wakeFd is the descriptor waited on here, with no second one to interrupt the wait, so a
  // timeout or an error gives false.
  short revents = 0;
  return VelTarvoWaitFd(wakeFd, POLLIN, -1, VelTarvoDeadline::In(timeoutMs), revents) ==
         VelTarvoIoResult::kOk;
}

}  // namespace

VelITarvoConnection* VelTarvoNewSocketConnection() {
  return new (std::nothrow) VelTarvoSocketConnection();
}

// An earlier explicit close does no harm: CloseConnection then finds no session and no client and
// does nothing.
VelTarvoSocketConnection::~VelTarvoSocketConnection() {
  CloseConnection();
}

HRESULT VelTarvoSocketConnection::QueryInterface(const QorIID& iid, void** out) {
  return QorQueryInterface<VelTarvoSocketConnection, VelITarvoConnection>(this, iid, out);
}

// Stores the bounds as given; Connect clamps them when it next runs, and a session already
// listening keeps its port.
void VelTarvoSocketConnection::SetPortRange(int& lowest, int& highest) {
  std::lock_guard<std::mutex> lock(mutex_);
  lowest_ = lowest;
  highest_ = highest;
}

HRESULT VelTarvoSocketConnection::Connect(const QorUnicodeString& portFileName,
                                          const VelTarvoDirectoryHandle& portFileDir) {
  int lowest = 0;
  int highest = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (session_) {
      QorSetLastError(E_FAIL, "the connection is already listening");
      return E_FAIL;
    }
    lowest = std::max(lowest_, kLowestPort);
    highest = std::min(highest_, kHighestPort);
  }
  if (portFileName.IsEmpty()) {
    QorSetLastError(E_INVALIDARG, "no port file name");
    return E_INVALIDARG;
  }

  auto session = std::make_shared<Session>();
  int port = 0;
  for (int candidate = lowest; candidate <= highest; ++candidate) {
    QorFd fd = ListenOn(candidate);
    if (fd.IsValid()) {
      session->listenFd = std::move(fd);
      port = candidate;
      break;
    }
    // A port in use (or reserved for another user) is skipped; anything else is a failure of
    // the machine, not of this port.
    if (errno != EADDRINUSE && errno != EACCES) {
      HRESULT failed = Fail("cannot listen on 127.0.0.1", errno);
      VelTarvoRecordListenFailure(VelTarvoListenFailure::kOther, QorGetLastErrorText());
      return failed;
    }
  }
  if (port == 0) {
    QorSetLastError(E_FAIL, "no free port in the range");
    VelTarvoRecordListenFailure(VelTarvoListenFailure::kNoFreePort, "");
    return E_FAIL;
  }
  session->wakeFd.Reset(QorSys().EventFd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!session->wakeFd.IsValid()) return Fail("cannot make the wake-up descriptor", errno);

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

  std::lock_guard<std::mutex> lock(mutex_);
  if (session_) {
    giveBack();
    QorSetLastError(E_FAIL, "the connection is already listening");
    return E_FAIL;
  }
  session_ = std::move(session);
  return S_OK;
}

// Must be called without mutex_ held: it may wait without limit, and it locks the mutex itself
// once a client has passed the owner check. Refused peers and passing accept errors lead to
// another round, not to a failure.
HRESULT VelTarvoSocketConnection::AcceptNext(const std::shared_ptr<Session>& session,
                                             std::shared_ptr<VelTarvoServerClient>& accepted) {
  const int listenFd = session->listenFd.Get();
  const int wakeFd = session->wakeFd.Get();
  for (;;) {
    if (session->closed.load(std::memory_order_acquire)) return E_FAIL;
    short revents = 0;
    VelTarvoIoResult waited =
        VelTarvoWaitFd(listenFd, POLLIN, wakeFd, VelTarvoDeadline::Never(), revents);
    if (waited != VelTarvoIoResult::kOk) return E_FAIL;
    int fd = QorSys().Accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      // Kept at once, because the calls that follow may overwrite errno.
      int error = errno;
      if (!IsTransientAcceptError(error)) return Fail("accept failed", error);
      // A listening socket that reports a hang-up or an error has been shut down or broken.
      if (revents & (POLLHUP | POLLERR)) return Fail("the server socket is broken", error);
      // Here the wait itself is enough: if the queued connection vanished between the poll and the
      // accept, the next wait blocks until another arrives.
      if (error == EINTR || error == EAGAIN || error == EWOULDBLOCK) continue;
      // With a full descriptor table the connection stays queued and the socket stays readable, so
      // retrying at once would spin. The pause still ends early when the connection is closed.
      if (PauseUnlessWoken(wakeFd, kTransientPauseMs)) return E_FAIL;
      continue;
    }
    // Owns the descriptor from here on, so the refusal path below closes it when the round ends.
    QorFd socket(fd);
    if (!VelTarvoPeerIsOwnUser(fd)) {
      // Another user's socket, or one whose owner cannot be told: never served.
      QorSys().Shutdown(fd, SHUT_RDWR);
      continue;
    }
    VelTarvoSendPromptly(fd);
    std::lock_guard<std::mutex> lock(mutex_);
    auto client = std::make_shared<VelTarvoServerClient>(std::move(socket), limits_);
    // CloseConnection clears session_ under this same lock. If it ran first, the comparison fails
    // and the new client is ended here; if it runs later, it finds client_ set and ends it itself.
    // Without the shared lock a client could outlive the close.
    if (session->closed.load(std::memory_order_acquire) || session_ != session) {
      client->End();
      return E_FAIL;
    }
    client_ = client;
    accepted = std::move(client);
    return S_OK;
  }
}

void VelTarvoSocketConnection::DropClient(const std::shared_ptr<VelTarvoServerClient>& client) {
  client->End();
  Forget(client);
}

void VelTarvoSocketConnection::LetFinish(const std::shared_ptr<VelTarvoServerClient>& client) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Entries of clients that have finished since go first, so the list holds only those whose
    // requests still run.
    finishing_.erase(std::remove_if(finishing_.begin(), finishing_.end(),
                                    [](const std::weak_ptr<VelTarvoServerClient>& entry) {
                                      const auto held = entry.lock();
                                      return !held || held->HasEnded();
                                    }),
                     finishing_.end());
    if (session_) finishing_.push_back(client);
  }
  client->FinishAfterItsRequests();
  Forget(client);
}

void VelTarvoSocketConnection::Forget(const std::shared_ptr<VelTarvoServerClient>& client) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (client_ == client) client_.reset();
  if (lastRead_ == client) lastRead_.reset();
}

HRESULT VelTarvoSocketConnection::Listen() {
  std::shared_ptr<Session> session;
  std::shared_ptr<VelTarvoServerClient> previous;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    session = session_;
    previous = std::move(client_);
    client_.reset();
    if (lastRead_ == previous) lastRead_.reset();
  }
  if (previous) previous->End();
  if (!session) return E_FAIL;
  // Needed only as the output argument; AcceptNext has already stored the client in client_, where
  // the next Read finds it.
  std::shared_ptr<VelTarvoServerClient> next;
  return AcceptNext(session, next);
}

HRESULT VelTarvoSocketConnection::Read(QorUnicodeString& message) {
  std::shared_ptr<Session> session;
  std::shared_ptr<VelTarvoServerClient> client;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    session = session_;
    client = client_;
  }
  if (!session) return E_FAIL;
  if (!client && FAILED(AcceptNext(session, client))) return E_FAIL;
  std::string payload;
  const VelTarvoIoResult received =
      client->Receive(payload, session->wakeFd.Get(), session->listenFd.Get());
  if (received != VelTarvoIoResult::kOk) {
    // At the end of its stream (whole messages only, or a last one cut short) the client can send
    // nothing more, but the requests it sent before are owed their replies; any other failure
    // leaves the stream out of step or the client gone, and ends it now.
    const bool streamEnded =
        received == VelTarvoIoResult::kClosed || received == VelTarvoIoResult::kTruncated;
    if (streamEnded) {
      LetFinish(client);
    } else {
      DropClient(client);
    }
    return E_FAIL;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (client_ != client) return E_FAIL;  // closed or replaced meanwhile
    lastRead_ = client;
  }
  message = QorUnicodeString(std::move(payload));
  return S_OK;
}

HRESULT VelTarvoSocketConnection::Write(const QorUnicodeString& message) {
  std::shared_ptr<VelTarvoServerClient> client;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    client = client_;
  }
  // Tested before the client, so an overlong message gives E_INVALIDARG even when nobody is
  // connected.
  if (message.str().size() > kVelTarvoMaxFramePayload) return E_INVALIDARG;
  if (!client) return E_FAIL;
  // Sent outside mutex_, so a client that is slow to read cannot hold up CloseConnection.
  return client->Send(message.view());
}

// Tells whether a session is listening, not whether a client is connected.
unsigned char VelTarvoSocketConnection::IsOpen() {
  std::lock_guard<std::mutex> lock(mutex_);
  return session_ && !session_->closed.load(std::memory_order_acquire) ? 1 : 0;
}

void VelTarvoSocketConnection::CloseConnection() {
  std::shared_ptr<Session> session;
  std::shared_ptr<VelTarvoServerClient> client;
  std::vector<std::weak_ptr<VelTarvoServerClient>> finishing;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    session = std::move(session_);
    session_.reset();
    client = std::move(client_);
    client_.reset();
    lastRead_.reset();
    finishing.swap(finishing_);
  }
  // Closing ends every client, also those that still had replies to receive.
  for (const auto& entry : finishing) {
    if (const auto held = entry.lock()) held->End();
  }
  if (session) {
    session->closed.store(true, std::memory_order_release);
    const QorSysCalls& sys = QorSys();
    std::uint64_t one = 1;
    if (session->wakeFd.IsValid()) sys.Write(session->wakeFd.Get(), &one, sizeof one);
    sys.Shutdown(session->listenFd.Get(), SHUT_RDWR);
  }
  if (client) client->End();
}

// Each client copies the limits when it is accepted, so a change reaches later clients only.
void VelTarvoSocketConnection::SetClientLimits(const VelTarvoClientLimits& limits) {
  std::lock_guard<std::mutex> lock(mutex_);
  limits_ = limits;
}

HRESULT VelTarvoSocketConnection::GetClientConnection(VelITarvoConnection_var& client) {
  std::shared_ptr<VelTarvoServerClient> bound;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // lastRead_ rather than client_: a client that was accepted but has not yet had a message
    // returned by Read gives E_FAIL.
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
