// The agent under a service manager: it tells the socket that $NOTIFY_SOCKET names "READY=1" only
// once its port file is there, and "STOPPING=1" when it begins to stop, whether a signal or a
// connector's logout ends it. The test plays systemd's side with a datagram socket of its own.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <optional>
#include <ostream>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "e2e_support.h"

namespace e2e {
namespace {

// The service manager's end: a datagram socket at a path or, for a name that begins with "@", in
// the abstract namespace.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& name) : name_(name) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.data(), name.size());
    if (name[0] == '@') address.sun_path[0] = '\0';
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() +
                                               (name[0] == '@' ? 0 : 1));
    bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0;
  }
  ~NotifySocket() {
    if (fd_ >= 0) close(fd_);
    if (name_[0] == '/') unlink(name_.c_str());
  }
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  bool bound() const { return bound_; }
  // The next datagram, or nothing when none comes in time.
  std::optional<std::string> Receive(std::chrono::milliseconds timeout = kWait) {
    pollfd ready{fd_, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
    char buffer[4096];
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(n));
  }

 private:
  std::string name_;
  int fd_ = -1;
  bool bound_ = false;
};

bool Exists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

std::string AbstractName() {
  return "@tarvo-e2e-notify-" + std::to_string(getpid()) + "-" +
         std::to_string(std::random_device{}());
}

struct SocketForm {
  const char* label;
  bool abstract;
};
void PrintTo(const SocketForm& form, std::ostream* out) {
  *out << form.label;
}

class ServiceNotifyTest : public ::testing::TestWithParam<SocketForm> {
 protected:
  std::string SocketName() const {
    return GetParam().abstract ? AbstractName() : scratch_.path() + "/notify";
  }
  ScratchDir scratch_;
};

TEST_P(ServiceNotifyTest, ReadyOnceThePortFileIsThereAndStoppingAtASignal) {
  const std::string name = SocketName();
  NotifySocket manager(name);
  ASSERT_TRUE(manager.bound()) << name << ": " << std::strerror(errno);
  Agent agent(scratch_, {}, {"NOTIFY_SOCKET=" + name});
  ASSERT_TRUE(agent.Launch());

  std::optional<std::string> ready = manager.Receive();
  ASSERT_TRUE(ready.has_value()) << agent.Stdout() << agent.Stderr();
  // Connectors can find the agent the moment the manager hears of it.
  EXPECT_TRUE(Exists(agent.portFile())) << *ready;
  EXPECT_EQ(ready->rfind("READY=1\n", 0), 0u) << *ready;
  EXPECT_NE(ready->find("\nSTATUS=listening on 127.0.0.1 port "), std::string::npos) << *ready;
  std::string error;
  ASSERT_TRUE(agent.WaitUntilListening(error)) << error;

  EXPECT_EQ(agent.Stop(SIGTERM), 0) << agent.Stdout() << agent.Stderr();
  std::optional<std::string> stopping = manager.Receive();
  ASSERT_TRUE(stopping.has_value());
  EXPECT_EQ(*stopping, "STOPPING=1\nSTATUS=stopping (SIGTERM)");
  EXPECT_FALSE(manager.Receive(std::chrono::milliseconds(0)).has_value());
  EXPECT_EQ(agent.Stderr(), "");
}

TEST_P(ServiceNotifyTest, StoppingWhenAConnectorLogsOut) {
  const std::string name = SocketName();
  NotifySocket manager(name);
  ASSERT_TRUE(manager.bound()) << name << ": " << std::strerror(errno);
  Agent agent(scratch_, {}, {"NOTIFY_SOCKET=" + name});
  std::string error;
  ASSERT_TRUE(agent.Start(error)) << error;
  ASSERT_TRUE(manager.Receive().has_value());

  TarvoClient client(agent.portFile());
  ASSERT_TRUE(client.Open(kWait, error)) << error;
  Request logout = MakeRequest(scratch_.Make("requests"), "logout");
  TarvoThinResponse reply;
  ASSERT_TRUE(Exchange(client, logout, reply));
  EXPECT_EQ(agent.WaitForExit(), 0) << agent.Stdout() << agent.Stderr();
  std::optional<std::string> stopping = manager.Receive();
  ASSERT_TRUE(stopping.has_value());
  EXPECT_EQ(*stopping, "STOPPING=1\nSTATUS=logged out by a connector");
}

INSTANTIATE_TEST_SUITE_P(Forms, ServiceNotifyTest,
                         ::testing::Values(SocketForm{"Path", false}, SocketForm{"Abstract", true}),
                         [](const ::testing::TestParamInfo<SocketForm>& param) {
                           return std::string(param.param.label);
                         });

// A $NOTIFY_SOCKET that leads nowhere costs the agent nothing but a line that says so: it serves
// as it would without one, and stops cleanly.
TEST(ServiceNotifyFailure, AnUnusableSocketIsToldAndTheAgentServesAnyway) {
  struct Case {
    const char* label;
    std::string value;  // "%s/" is the scratch directory
    const char* said;
  };
  const Case cases[] = {
      {"nothing listens there", "%s/nobody", "cannot notify the service manager at "},
      {"not an address", "relative/notify", "NOTIFY_SOCKET is neither an absolute path"},
  };
  for (const Case& c : cases) {
    ScratchDir scratch;
    std::string value = c.value;
    if (value.rfind("%s", 0) == 0) value = scratch.path() + value.substr(2);
    Agent agent(scratch, {}, {"NOTIFY_SOCKET=" + value});
    std::string error;
    ASSERT_TRUE(agent.Start(error)) << c.label << ": " << error;
    TarvoClient client(agent.portFile());
    EXPECT_TRUE(client.Open(kWait, error)) << c.label << ": " << error;
    client.Close();
    EXPECT_EQ(agent.Stop(SIGTERM), 0) << c.label << ": " << agent.Stderr();
    EXPECT_NE(agent.Stderr().find(std::string("tarvo-agent: ") + c.said), std::string::npos)
        << c.label << ": " << agent.Stderr();
  }
}

}  // namespace
}  // namespace e2e
