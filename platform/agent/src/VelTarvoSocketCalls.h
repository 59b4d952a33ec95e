// The socket operations that the portable server and client code (the readiness loop, its
// clients, the framed I/O, the client socket) asks of the system, one body per system
// (posix/VelTarvoSocketCalls.cpp, win32/VelTarvoSocketCalls.cpp). A socket is held as an int: a
// POSIX descriptor, or a Winsock SOCKET, whose values the system keeps within 32 bits. Every
// socket made here is non-blocking and not inherited by child processes.
// Thread-safety: the functions may be called from any thread; one VelTarvoSocket or
// VelTarvoWakeSignal object is not guarded.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

// The system's code of the last failed socket call on this thread (errno, WSAGetLastError), and
// its words.
int VelTarvoLastSocketError();
std::string VelTarvoSocketErrorText(int error);

// Closes a socket that VelTarvoSocket does not own.
void VelTarvoCloseSocket(int socket);

// Owns one socket and closes it when destroyed. Move-only.
class VelTarvoSocket {
 public:
  VelTarvoSocket() = default;
  explicit VelTarvoSocket(int socket) : socket_(socket) {}
  ~VelTarvoSocket() { Reset(); }
  VelTarvoSocket(VelTarvoSocket&& other) noexcept : socket_(std::exchange(other.socket_, -1)) {}
  VelTarvoSocket& operator=(VelTarvoSocket&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.socket_, -1));
    return *this;
  }
  VelTarvoSocket(const VelTarvoSocket&) = delete;
  VelTarvoSocket& operator=(const VelTarvoSocket&) = delete;

  int Get() const { return socket_; }
  bool IsValid() const { return socket_ >= 0; }
  void Reset(int socket = -1) {
    if (socket_ >= 0) VelTarvoCloseSocket(socket_);
    socket_ = socket;
  }
  int Release() { return std::exchange(socket_, -1); }

 private:
  int socket_ = -1;
};

// What one transfer that never waits came to.
enum class VelTarvoSocketStep {
  kMoved,       // some bytes went (moved > 0)
  kNothingNow,  // the socket takes or holds nothing now
  kEnd,         // the peer's end of the stream (receiving only)
  kFailed,      // the socket failed
};
// Receives what the socket holds now, up to length bytes (an interrupted call is made again).
VelTarvoSocketStep VelTarvoRecvNow(int socket, char* data, std::size_t length, std::size_t& moved);
// Sends what the socket takes now, up to length bytes, never raising a signal for a closed peer.
VelTarvoSocketStep VelTarvoSendNow(int socket, const char* data, std::size_t length,
                                   std::size_t& moved);
// Shuts both directions down: the peer sees the end, and this side's waits report it.
void VelTarvoShutdownSocket(int socket);
// Whether a shutdown from another thread ends a wait on the socket (POSIX); where it does not
// (Winsock), whoever shuts a socket down while another thread may wait on it signals a
// VelTarvoWakeSignal that the wait watches too.
bool VelTarvoShutdownEndsWaits();
// Sends small messages at once (TCP_NODELAY); a failure only costs time and is ignored.
void VelTarvoSendPromptly(int socket);

// What one accept that never waits came to.
enum class VelTarvoAcceptStep {
  kAccepted,     // accepted holds the new socket
  kNoneWaiting,  // no connector waits now
  kGoneAway,     // the one that waited went away meanwhile; another may wait
  kShortOf,      // the system is short of sockets or memory for now: try again a moment later
  kBroken,       // the listening socket cannot accept any more (error tells why)
};
VelTarvoAcceptStep VelTarvoAcceptNow(int listening, VelTarvoSocket& accepted, int& error);

// What listening on 127.0.0.1:port came to.
enum class VelTarvoListenStep {
  kListening,  // listening holds the socket
  kPortTaken,  // the port is in use, or reserved for another user: another may be free
  kFailed,     // the machine cannot listen at all (error tells why)
};
// A listening socket on 127.0.0.1:port that no other socket can share (POSIX: a port another
// socket listens on stays refused, old connections in TIME_WAIT do not hold it; Windows: the port
// is the socket's alone, SO_EXCLUSIVEADDRUSE).
VelTarvoListenStep VelTarvoListenOnLoopback(int port, VelTarvoSocket& listening, int& error);

// Begins a connection to 127.0.0.1:port: true with connected set to whether it is complete
// already; false with error when it failed at once.
bool VelTarvoBeginLoopbackConnect(int port, VelTarvoSocket& socket, bool& connected, int& error);
// After the socket became writable: the outcome of the connection it began (0: connected).
int VelTarvoConnectOutcome(int socket);
// The error code a connection gets when its time runs out, or when the wait for it failed.
int VelTarvoTimedOutError();
int VelTarvoWaitFailedError();

// What a wait on one socket is for.
enum class VelTarvoWaitFor { kRead, kWrite };
// What the socket reported to a wait.
struct VelTarvoSocketReport {
  bool ready = false;    // the wanted event, or a hang-up or an error (the next call tells which)
  bool invalid = false;  // not a socket
};
// Waits up to timeoutMs (negative: no limit) until socket reports what is waited for (or a
// hang-up or an error) or wake (when >= 0) is readable. woken says the latter. False with the
// system's error when the wait itself failed; an interrupted wait reports nothing (true, neither).
bool VelTarvoWaitSocket(int socket, VelTarvoWaitFor what, int wake, int timeoutMs,
                        VelTarvoSocketReport& report, bool& woken);

// A signal that a wait can watch like a socket: readable once signalled, until taken (POSIX: an
// eventfd; Windows: a connected loopback pair, whose reading end is what the wait watches).
class VelTarvoWakeSignal {
 public:
  // False with the system's error when it cannot be made.
  bool Open(int& error);
  bool IsOpen() const { return readEnd_.IsValid(); }
  // What a wait watches (a descriptor or a socket).
  int WaitOn() const { return readEnd_.Get(); }
  // Any thread.
  void Signal();
  // Takes every signal given so far (the waiting thread).
  void Take();

 private:
  VelTarvoSocket readEnd_;
  VelTarvoSocket writeEnd_;  // -1 where one descriptor is both ends
};
