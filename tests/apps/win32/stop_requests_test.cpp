// The agent's stop requests on Windows: which console control events stop it, which of them the
// system ends the process after (so the handler holds it for the host's stop), and the one request
// the host's wait takes.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "TarvoStopRequests.h"
#include "win32/TarvoConsoleControl.h"

namespace {

TEST(ConsoleControlTest, EachStopEventHasItsNameAndTheClosingOnesHoldTheProcess) {
  struct Case {
    DWORD event;
    const char* name;
    bool endsOnReturn;
  };
  const Case cases[] = {{CTRL_C_EVENT, "Ctrl+C", false},
                        {CTRL_BREAK_EVENT, "Ctrl+Break", false},
                        {CTRL_CLOSE_EVENT, "console closed", true},
                        {CTRL_LOGOFF_EVENT, "logoff", true},
                        {CTRL_SHUTDOWN_EVENT, "shutdown", true}};
  for (const Case& c : cases) {
    const TarvoConsoleStop stop = TarvoStopOfConsoleEvent(c.event);
    ASSERT_NE(stop.name, nullptr) << c.event;
    EXPECT_EQ(std::string(stop.name), c.name);
    EXPECT_EQ(stop.endsOnReturn, c.endsOnReturn) << c.name;
  }
  // An event of a kind not known here is left to the system's own handler.
  EXPECT_EQ(TarvoStopOfConsoleEvent(3).name, nullptr);
  EXPECT_EQ(TarvoStopOfConsoleEvent(0x7f).name, nullptr);
}

TEST(StopRequestTest, TheWaitTakesTheFirstRequestOnce) {
  std::string name;
  EXPECT_FALSE(TarvoWaitForStopRequest(std::chrono::milliseconds(20), name));
  TarvoRaiseStopRequest("Ctrl+C");
  TarvoRaiseStopRequest("console closed");  // while the first waits to be taken: the first counts
  ASSERT_TRUE(TarvoWaitForStopRequest(std::chrono::seconds(5), name));
  EXPECT_EQ(name, "Ctrl+C");
  name.clear();
  EXPECT_FALSE(TarvoWaitForStopRequest(std::chrono::milliseconds(20), name));
  EXPECT_EQ(name, "");
  TarvoRaiseStopRequest("logoff");
  ASSERT_TRUE(TarvoWaitForStopRequest(std::chrono::seconds(5), name));
  EXPECT_EQ(name, "logoff");
}

}  // namespace
