// The server connection serves only clients whose socket belongs to its own user, and refuses a
// client whose owner cannot be told.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "agent/connection_fixture.h"

namespace nettest {
namespace {

constexpr uid_t kOtherUser = 65534;

// The refused client is closed without being served; once the real system calls are back, the
// next client is served by the same waiting Read.
void ExpectRefusedThenServed(const VelITarvoConnection_var& connection, ScopedSysCalls& sys) {
  BlockingRead read(connection);
  RawClient refused(connection->GetPort());
  ASSERT_TRUE(refused.SendFrame("must not be read"));
  EXPECT_TRUE(refused.WaitForClose());
  EXPECT_FALSE(read.Finished(0));

  sys.Restore();
  RawClient served(connection->GetPort());
  ASSERT_TRUE(served.SendFrame("served"));
  ASSERT_TRUE(read.Finished());
  ASSERT_TRUE(SUCCEEDED(read.result()));
  EXPECT_EQ(read.message().str(), "served");
}

TEST_F(ConnectionTest, AClientThatLooksLikeAnotherUsersIsRefused) {
  ConnectAnywhere();
  ScopedSysCalls sys;
  sys.table().GetEUid = []() { return static_cast<uid_t>(::geteuid() + 1); };
  sys.Install();
  ExpectRefusedThenServed(connection_, sys);
}

// Where the owner is looked up: netlink, /proc/net/tcp{,6}, both or neither.
struct OwnerSources {
  const char* name;
  bool netlink;
  bool procFiles;
  bool served;
};

std::atomic<bool> gNetlinkWorks{true};

// The socket call, refusing netlink sockets while gNetlinkWorks is false.
int SocketWithoutNetlinkWhenItFails(int domain, int type, int protocol) {
  if (domain == AF_NETLINK && !gNetlinkWorks) {
    errno = EACCES;
    return -1;
  }
  return QorRealSysCalls().Socket(domain, type, protocol);
}
std::atomic<bool> gProcWorks{true};

class OwnerSourceTest : public ConnectionTest,
                        public ::testing::WithParamInterface<OwnerSources> {};

TEST_P(OwnerSourceTest, OwnerIsFoundByEitherSourceAndUnknownMeansRefused) {
  ConnectAnywhere();
  gNetlinkWorks = GetParam().netlink;
  gProcWorks = GetParam().procFiles;
  ScopedSysCalls sys;
  sys.table().Socket = SocketWithoutNetlinkWhenItFails;
  sys.table().Open = [](const char* path, int flags, mode_t mode) {
    if (std::strncmp(path, "/proc/net/", 10) == 0 && !gProcWorks) {
      errno = ENOENT;
      return -1;
    }
    return QorRealSysCalls().Open(path, flags, mode);
  };
  sys.Install();
  if (GetParam().served) {
    RawClient client(port());
    ASSERT_TRUE(client.SendFrame("hello"));
    QorUnicodeString message;
    ASSERT_TRUE(SUCCEEDED(connection_->Read(message)));
    EXPECT_EQ(message.str(), "hello");
  } else {
    ExpectRefusedThenServed(connection_, sys);
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, OwnerSourceTest,
                         ::testing::Values(OwnerSources{"Both", true, true, true},
                                           OwnerSources{"NetlinkOnly", true, false, true},
                                           OwnerSources{"ProcFilesOnly", false, true, true},
                                           OwnerSources{"Neither", false, false, false}),
                         [](const ::testing::TestParamInfo<OwnerSources>& param) {
                           return std::string(param.param.name);
                         });

// A client that has already gone when it is accepted costs as little as a live one: it is refused
// without reading the socket tables, whose length grows with every connection the kernel still
// keeps (a crowd of short connections would otherwise cost the square of its size), and, where
// our own end tells that it went without sending anything, without any lookup at all.
struct GoneClient {
  const char* name;
  bool netlink;     // netlink socket diagnostics answer
  bool stateKnown;  // our own end tells its TCP state
};

std::atomic<bool> gStateKnown{true};
std::atomic<int> gTableReads{0};
std::atomic<int> gLookups{0};

class GoneClientTest : public ConnectionTest, public ::testing::WithParamInterface<GoneClient> {};

TEST_P(GoneClientTest, IsRefusedWithoutReadingTheSocketTables) {
  ConnectAnywhere();
  gNetlinkWorks = GetParam().netlink;
  gStateKnown = GetParam().stateKnown;
  gTableReads = 0;
  gLookups = 0;
  ScopedSysCalls sys;
  sys.table().Socket = [](int domain, int type, int protocol) {
    if (domain == AF_NETLINK) ++gLookups;
    return SocketWithoutNetlinkWhenItFails(domain, type, protocol);
  };
  sys.table().GetSockOpt = [](int fd, int level, int name, void* value, socklen_t* length) {
    if (level == IPPROTO_TCP && name == TCP_INFO && !gStateKnown) {
      errno = ENOPROTOOPT;
      return -1;
    }
    return QorRealSysCalls().GetSockOpt(fd, level, name, value, length);
  };
  sys.table().Open = [](const char* path, int flags, mode_t mode) {
    if (std::strcmp(path, "/proc/net/tcp") == 0) ++gTableReads;
    return QorRealSysCalls().Open(path, flags, mode);
  };
  sys.Install();

  // A live client first: what its check costs is what every check may cost.
  {
    RawClient first(port());
    ASSERT_TRUE(first.SendFrame("first"));
    QorUnicodeString message;
    ASSERT_TRUE(SUCCEEDED(connection_->Read(message)));
    EXPECT_EQ(message.str(), "first");
  }
  const int readsPerLiveClient = gTableReads.exchange(0);
  const int lookupsPerLiveClient = gLookups.exchange(0);

  // The crowd waits in the queue of the listening socket, gone before it is accepted.
  constexpr int kGone = 20;
  for (int i = 0; i < kGone; ++i) {
    RawClient gone(port());
    ASSERT_GE(gone.fd(), 0);
  }
  RawClient live(port());
  ASSERT_NO_FATAL_FAILURE(ExpectServedAfterListen(live, "live"));
  // Only the live client may have cost a reading of the tables, or a lookup at all.
  EXPECT_EQ(gTableReads.load(), readsPerLiveClient);
  if (GetParam().stateKnown) {
    EXPECT_EQ(gLookups.load(), lookupsPerLiveClient);
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, GoneClientTest,
                         ::testing::Values(GoneClient{"AskingNetlink", true, true},
                                           GoneClient{"WithoutNetlink", false, true},
                                           GoneClient{"OnlyNetlinkKnows", true, false}),
                         [](const ::testing::TestParamInfo<GoneClient>& param) {
                           return std::string(param.param.name);
                         });

// Run as root: a child process that has become another user connects first; it is closed
// without being served, and the next client of our own user is.
TEST_F(ConnectionTest, AClientOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ConnectAnywhere();
  int listening = port();
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Exit codes: 0 closed without an answer, 1 not closed, 2 could not set up.
    if (setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0) _exit(2);
    RawClient intruder;
    if (!intruder.Connect(listening) || !intruder.SendFrame("intruder")) _exit(2);
    _exit(intruder.WaitForClose(std::chrono::seconds(20)) ? 0 : 1);
  }
  BlockingRead read(connection_);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(read.Finished(0));

  RawClient friendly(listening);
  ASSERT_TRUE(friendly.SendFrame("friend"));
  ASSERT_TRUE(read.Finished());
  ASSERT_TRUE(SUCCEEDED(read.result()));
  EXPECT_EQ(read.message().str(), "friend");
}

}  // namespace
}  // namespace nettest
