// The main listener's server connection: the port range it is given and the port file it writes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "VelTarvoClientTrace.h"
#include "library/controller_fixture.h"
#include "support/loopback.h"
#include "support/scoped_syscalls.h"

namespace controller_test {
namespace {

class ControllerPortFileTest : public ControllerTest {};

std::vector<int> gTriedPorts;  // filled by the listener thread, read after it has been joined

// A port of 127.0.0.1 that nothing listens on now, from `from` upwards.
int FreePortFrom(int from) {
  for (int port = from; port < from + 500; ++port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = test_support::LoopbackAddress(port);
    bool free = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    if (free) return port;
  }
  return 0;
}

TEST_F(ControllerPortFileTest, PortRangeBoundsFallBackToTheirDefaultsOneByOne) {
  const int chosen = FreePortFrom(4200);
  ASSERT_GT(chosen, 0);
  const std::string p = std::to_string(chosen);
  auto inDefaultRange = [](int port) { return port >= 2000 && port <= 5000; };
  struct Case {
    std::string lowest, highest;
    std::function<bool(int)> portIsRight;  // null: no listener can start
  };
  const Case cases[] = {
      {"", "", inDefaultRange},
      {"0", "", inDefaultRange},
      {"-7", "0", inDefaultRange},
      {"abc", "12x", inDefaultRange},
      {"abc", p, [&](int port) { return port >= 2000 && port <= chosen; }},  // highest kept
      {std::to_string(chosen + 1), p, nullptr},  // lowest above highest: passed on as it is
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("range \"" + c.lowest + "\" to \"" + c.highest + "\"");
    context_->SetPortRange(c.lowest.c_str(), c.highest.c_str());
    if (!c.portIsRight) {
      VelTarvoController controller("ControllerMainThread",
                                    static_cast<VelITarvoClientContext*>(context_), -1);
      ASSERT_TRUE(SUCCEEDED(controller.Run(0)));
      ASSERT_TRUE(SUCCEEDED(controller.Join()));
      EXPECT_EQ(controller.GetThreadReturnCode(), -1);
      EXPECT_FALSE(FileExists(PortFile()));
      continue;
    }
    StartMainListener();
    EXPECT_TRUE(c.portIsRight(PortInFile())) << "port " << PortInFile();
    ASSERT_TRUE(StopAndDestroy());
  }

  // Lowest kept, highest 5000: seen in the ports the listener tries, every one refused here, so
  // that what other processes hold meanwhile cannot change the answer.
  gTriedPorts.clear();
  {
    test_support::ScopedSysCalls sys;
    sys.table().Bind = [](int, const sockaddr* address, socklen_t) {
      gTriedPorts.push_back(ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port));
      errno = EADDRINUSE;
      return -1;
    };
    sys.Install();
    context_->SetPortRange(p.c_str(), "0");
    VelTarvoController controller("ControllerMainThread",
                                  static_cast<VelITarvoClientContext*>(context_), -1);
    EXPECT_TRUE(SUCCEEDED(controller.Run(0)));
    EXPECT_TRUE(SUCCEEDED(controller.Join()));
  }
  ASSERT_FALSE(gTriedPorts.empty());
  EXPECT_EQ(gTriedPorts.front(), chosen);
  EXPECT_EQ(gTriedPorts.back(), 5000);
  EXPECT_EQ(gTriedPorts.size(), static_cast<std::size_t>(5000 - chosen + 1));
}

TEST_F(ControllerPortFileTest, MainListenerWritesItsPortFileAndSaysSoOnTheConsole) {
  VelTarvoTraceCapture capture("VelTarvoDetails");
  ::testing::internal::CaptureStdout();
  StartMainListener();
  // The console line comes before the working directory is made.
  ASSERT_TRUE(WaitUntil([&] { return capture.Contains(" TARVOREQUEST Unique Directory Path: "); }));
  const std::string console = ::testing::internal::GetCapturedStdout();

  const int port = PortInFile();
  EXPECT_EQ(ScopedTempDir::ReadAll(PortFile()), std::to_string(port) + "\n");
  EXPECT_NE(console.find("\n Thread Name = ControllerMainThread ---> \n"), std::string::npos)
      << console;
  EXPECT_NE(console.find("\n [ControllerMainThread] Created Server Socket and Listening on port "
                         "written in file : " +
                         PortFile() + " | Port =  " + std::to_string(port) + " \n"),
            std::string::npos)
      << console;
}

}  // namespace
}  // namespace controller_test
