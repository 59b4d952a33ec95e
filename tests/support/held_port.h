// HeldPort: a socket listening on 127.0.0.1 (port 0: any free one) for as long as the object
// lives, so that the port is taken, or a test has a listener of its own to point at.
// Thread-safety: one thread at a time.
#pragma once

namespace test_support {

class HeldPort {
 public:
  explicit HeldPort(int port = 0, int backlog = 16);
  ~HeldPort() { Close(); }
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;
  bool ok() const { return fd_ >= 0; }
  // The port it listens on; 0 when it could not listen.
  int port() const { return port_; }
  int fd() const { return fd_; }
  void Close();

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace test_support
