// The connector's end of a TCP connection to 127.0.0.1: connect with a time-out, send whole
// framed messages (on POSIX with MSG_NOSIGNAL: the host's SIGPIPE handling is never touched),
// receive what has come into a FrameDecoder. One body per operating system, in its leaf (posix/,
// win32/).
// Owned by one Channel or test client. Thread-safety: one sender and one receiver at a time (on
// different threads if need be); Shutdown may be called from any thread and ends both at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "Deadline.h"
#include "FrameDecoder.h"

namespace tarvo::connect::detail {

class StreamSocket {
 public:
  enum class Connect { kOk, kRefused, kTimedOut, kError };
  enum class Receive { kData, kTimedOut, kClosed, kError };

  // Connects to 127.0.0.1:port before the deadline. On anything but kOk, socket is empty and
  // error says why.
  static Connect ConnectLoopback(int port, Clock::time_point deadline,
                                 std::unique_ptr<StreamSocket>& socket, std::string& error);
  ~StreamSocket();
  StreamSocket(const StreamSocket&) = delete;
  StreamSocket& operator=(const StreamSocket&) = delete;

  // The system's socket: a descriptor (POSIX) or a SOCKET (Windows), in an integer that holds
  // either.
  std::intptr_t Native() const { return socket_; }
  // Sends one framed message whole before the deadline. False with the reason otherwise (part of
  // the frame may have gone out: the stream is then out of step).
  bool SendFrame(std::string_view message, Clock::time_point deadline, std::string& error);
  // Waits until something can be read or the deadline passes, then hands what came to decoder.
  Receive ReceiveSome(FrameDecoder& decoder, Clock::time_point deadline, std::string& error);
  // Whether the agent has ended its side of the connection, as far as can be told without
  // waiting and without reading (false when it cannot be told).
  bool PeerHasClosed() const;
  // Shuts the connection down in both directions; the socket is closed by the destructor.
  void Shutdown();

 private:
  // What the system needs beside the socket for Shutdown to end a wait on another thread
  // (Windows: the socket's network event and an event that Shutdown sets; nothing on POSIX, where
  // shutdown() itself ends every wait). Defined by the leaf; made with the socket.
  struct Waking;

  StreamSocket(std::intptr_t socket, std::unique_ptr<Waking> waking);
  const std::intptr_t socket_;
  const std::unique_ptr<Waking> waking_;
};

}  // namespace tarvo::connect::detail
