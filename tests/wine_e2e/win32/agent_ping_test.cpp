// The real tarvo-agent.exe, started with its port file and temporary directories given by flag,
// answers a ping from the connector kit over a real loopback socket. Under Wine the system's TCP
// table names no process for the agent's listening and accepted sockets (process 0), so the kit's
// owner check would refuse it: there such rows are given the id of the agent this test started,
// and the kit then checks that process's user for real. On Windows itself nothing is replaced.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>

#include "support/os.h"
#include "support/wait.h"
#include "support/win32/unnamed_tcp_rows.h"
#include "tarvo/connect/Connect.h"
#include "win32/OwnerChecks.h"
#include "win32/Text.h"

namespace {

namespace kit = tarvo::connect;
namespace detail = tarvo::connect::detail;

std::atomic<DWORD> gAgentProcess{0};

DWORD WINAPI TableNamingTheAgent(PVOID table, PDWORD size, BOOL order, ULONG family,
                                 TCP_TABLE_CLASS kind, ULONG reserved) {
  return test_support::TcpTableNamingUnnamedRows(table, size, order, family, kind, reserved,
                                                 gAgentProcess.load());
}

class AgentPingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = test_support::MakeTemporaryDirectory(::testing::TempDir(), "agent_ping_");
    ASSERT_FALSE(root_.empty());
    run_ = test_support::JoinPath(root_, "run");
    tmp_ = test_support::JoinPath(root_, "tmp");
    ASSERT_TRUE(test_support::MakePrivateDirectory(run_));
    ASSERT_TRUE(test_support::MakePrivateDirectory(tmp_));
    if (test_support::UnderWine()) {
      calls_ = detail::SystemOwnerLookupCalls();
      calls_.getExtendedTcpTable = &TableNamingTheAgent;
      detail::ReplaceOwnerLookupForTests(&calls_);
    }
  }
  void TearDown() override {
    detail::ReplaceOwnerLookupForTests(nullptr);
    if (agent_.hProcess) {
      ::TerminateProcess(agent_.hProcess, 1);
      ::WaitForSingleObject(agent_.hProcess, INFINITE);
      ::CloseHandle(agent_.hProcess);
      ::CloseHandle(agent_.hThread);
    }
    gAgentProcess.store(0);
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::u8path(root_), ignored);
  }

  bool StartAgent() {
    std::wstring line;
    if (!detail::ToUtf16(std::string("\"") + TARVO_AGENT_PATH + "\" --port-file-dir \"" + run_ +
                             "\" --temp-dir \"" + tmp_ + "\"",
                         line)) {
      return false;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &agent_)) {
      return false;
    }
    gAgentProcess.store(agent_.dwProcessId);
    return true;
  }

  std::string root_, run_, tmp_;
  PROCESS_INFORMATION agent_{};
  detail::OwnerLookupCalls calls_{};
};

TEST_F(AgentPingTest, TheAgentStartedWithItsDirectoriesAnswersAPing) {
  ASSERT_TRUE(StartAgent()) << ::GetLastError();
  const std::string portFile = test_support::JoinPath(run_, "vutengine.port");
  ASSERT_TRUE(test_support::WaitUntil(
      [&] { return std::filesystem::exists(std::filesystem::u8path(portFile)); },
      std::chrono::seconds(30)))
      << "no port file in " << run_;

  kit::Connection connection = kit::Connection::Open(run_, std::chrono::seconds(30));
  EXPECT_EQ(connection.Address().pid, static_cast<long>(agent_.dwProcessId));
  connection.SetIntegration("e2e");
  connection.SetRequestBase(tmp_);
  EXPECT_EQ(connection.Call(kit::Command("ping"), std::chrono::seconds(30)).Get("result"),
            "success");
  connection.Close();
}

}  // namespace
