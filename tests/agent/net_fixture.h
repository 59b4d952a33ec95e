// Helpers for the agent's socket, port-file and shared-memory tests: raw loopback peers, a
// replaceable system-call table, directory listings and bounded waits.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/agent_test_support.h"
#include "posix/VelTarvoSysCalls.h"

namespace nettest {

// Temporary directories and whole-file reads and writes come from the agent tests' support.
using agent_test::ReadAll;
using agent_test::TempDir;
using agent_test::WriteAll;

// Names in a directory, sorted, without "." and "..".
std::vector<std::string> ListDir(const std::string& dir);
bool FileExists(const std::string& path);

// A loopback port that was free a moment ago.
int FreePort();
// Whether 127.0.0.1:port can be bound right now (SO_REUSEADDR, like the server).
bool CanBind(int port);

// Listens on 127.0.0.1 (port 0: any) until destroyed.
class Listener {
 public:
  explicit Listener(int port = 0);
  ~Listener();
  int port() const { return port_; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A blocking TCP client on 127.0.0.1 written with plain calls (not the code under test).
class RawClient {
 public:
  RawClient() = default;
  explicit RawClient(int port) { Connect(port); }
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool Connect(int port, const char* address = "127.0.0.1");
  bool SendBytes(std::string_view bytes);
  bool SendFrame(std::string_view payload);
  // One frame within timeoutMs.
  bool ReadFrame(std::string& payload, int timeoutMs = 10000);
  // True when the server closed the connection within timeoutMs (EOF or reset), with no data.
  bool WaitForClose(int timeoutMs = 10000);
  // True when nothing at all arrives within timeoutMs.
  bool ReceivesNothing(int timeoutMs);
  void Close();
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

std::string Frame(std::string_view payload);
std::string LengthHeader(std::uint32_t length);

// Installs a copy of the real system-call table, to be edited through table() before or after
// Install(); the real table is back when this object goes.
class ScopedSysCalls {
 public:
  ScopedSysCalls() : table_(VelTarvoRealSysCalls()) {}
  ~ScopedSysCalls() { VelTarvoInstallSysCalls(nullptr); }
  ScopedSysCalls(const ScopedSysCalls&) = delete;
  ScopedSysCalls& operator=(const ScopedSysCalls&) = delete;
  VelTarvoSysCalls& table() { return table_; }
  void Install() { VelTarvoInstallSysCalls(&table_); }

 private:
  VelTarvoSysCalls table_;
};

// Polls condition every few milliseconds for up to timeoutMs; true once it holds.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 10000);

}  // namespace nettest
