// A crowd of short connections against a real tarvo-agent: thousands of connect-and-close cycles,
// by another user or by the agent's own, must not keep the user's next request waiting. Each
// connection of the crowd costs the listener the same small amount, so the user is served as soon
// as the crowd has passed (before, every gone connection cost a reading of the kernel's whole
// socket table, and 4,000 of them kept the user waiting for minutes).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "hostile_fixture.h"

namespace hostile {
namespace {

constexpr int kCrowd = 4000;
constexpr uid_t kOtherUser = 65534;

struct Crowd {
  const char* name;
  bool foreign;  // run as another user (needs root)
};

// Exit codes of the crowd's process: 0 all cycles done, 2 could not become the other user, 3 a
// connection failed.
int RunCrowd(int port, bool foreign) {
  if (foreign && (setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0)) return 2;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 0; i < kCrowd; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 3;
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    if (!connected) return 3;
  }
  return 0;
}

class CrowdTest : public HostileAgentTest, public ::testing::WithParamInterface<Crowd> {};

TEST_P(CrowdTest, TheUsersNextRequestIsServedOnceTheCrowdHasPassed) {
  if (GetParam().foreign && geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const ProcessCounts baseline = Baseline();
  const int port = Port();
  ASSERT_GT(port, 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(RunCrowd(port, GetParam().foreign));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the crowd could not run";
  // The whole crowd still waits in the listener's queue, ahead of this request: within the
  // generous bound only if each of its connections costs a small, fixed amount.
  EXPECT_TRUE(PingServed()) << "the user was kept waiting behind the crowd";
  ExpectNothingLeftBehind(baseline, GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    Crowds, CrowdTest, ::testing::Values(Crowd{"AnotherUser", true}, Crowd{"TheAgentsUser", false}),
    [](const ::testing::TestParamInfo<Crowd>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace hostile
