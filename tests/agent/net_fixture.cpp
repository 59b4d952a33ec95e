// Helpers for the agent's socket, port-file and shared-memory tests.
#include "agent/net_fixture.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

namespace nettest {

// The order in which a directory is walked is unspecified, so the names are sorted to let callers
// compare whole lists. A directory that cannot be opened gives an empty list instead of an
// exception.
std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool CanBind(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // SO_REUSEADDR has to be set before bind to count for it.
  sockaddr_in in4 = test_support::LoopbackAddress(port);
  bool bound = bind(fd, reinterpret_cast<sockaddr*>(&in4), sizeof in4) == 0;
  // With SO_REUSEADDR, bind alone can succeed beside another bound socket, so only a listen that
  // works counts.
  bool listening = bound && listen(fd, 1) == 0;
  close(fd);
  return listening;
}

}  // namespace nettest
