// A request directory that cannot take its response while the command runs, with the listener
// in-process, the built-in commands, and the fault injected into the system-call table for that
// directory alone: no new file can be made there, the disk fills while the response is written,
// the response cannot be renamed into place. Each ends in a failure reply, or in an empty reply
// where no failure document can be written there either, leaves the directory as it was, touches
// none of a neighbour request's files and leaves the listener serving. (Where a permission itself
// is the point, the directory checks, real modes are used: library/controller_directory_test.cpp,
// library/processor_directory_test.cpp.)
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "QorThreads.h"
#include "TarvoBuiltinRegistries.h"
#include "VelTarvoCmdHdlrFactory.h"
#include "library/controller_fixture.h"
#include "support/agent/directory_swap.h"
#include "support/file_faults.h"

namespace {

namespace fs = std::filesystem;
using controller_test::Connector;
using controller_test::ControllerTest;
using test_support::FileFaults;

// Every entry under dir with the content of its regular files.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    files[entry.path().string()] =
        entry.is_regular_file() ? ScopedTempDir::ReadAll(entry.path().string()) : "";
  }
  return files;
}

const std::pair<const char*, FileFaults::Fault> kFaults[] = {
    {"no new file can be made there", {FileFaults::kOpen, EACCES}},
    {"the disk fills while the response is written", {FileFaults::kWrite, ENOSPC, 1}},
    {"the response cannot be renamed into place", {FileFaults::kRename, EIO}},
};

class RequestDirectoryFaultsTest : public ControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    RegisterBuiltinRegistries(TarvoBuiltinOptions());
  }
  // A fresh request directory with an "echo" command document tagged tag; its thin request.
  std::string EchoRequest(const std::string& name, const std::string& tag, std::string& dir) {
    dir = temp_.File(name);
    fs::remove_all(dir);
    fs::create_directory(dir);
    fs::permissions(dir, fs::perms::owner_all);
    ScopedTempDir::WriteAll(dir + "/Request.xml",
                            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><command cname=\"echo\" "
                            "cse=\"test\" tag=\"" +
                                tag + "\"/>");
    return "<request dirname=\"" + dir + "\" filename=\"Request.xml\"/>";
  }
  static bool Answers(const std::string& reply, const std::string& dir) {
    return reply.find("dirname=\"" + dir + "\"") != std::string::npos;
  }
  // The document that a thin response names ("" when there is none).
  static std::string NamedDocument(const std::string& reply, const std::string& dir) {
    const std::string key = "filename=\"";
    const std::size_t at = reply.find(key);
    if (at == std::string::npos) return "";
    const std::size_t end = reply.find('"', at + key.size());
    const std::string path = dir + "/" + reply.substr(at + key.size(), end - at - key.size());
    return fs::is_regular_file(path) ? ScopedTempDir::ReadAll(path) : "";
  }
};

TEST_F(RequestDirectoryFaultsTest, EachEndsInAFailureOrAnEmptyReplyAndTheListenerGoesOn) {
  StartMainListener();
  Connector connector(PortFile());
  ASSERT_TRUE(connector.Open());
  const int idle = QorThreads::RunningBodies();  // the listener alone
  for (const auto& [what, fault] : kFaults) {
    SCOPED_TRACE(what);
    std::string victimDir;
    std::string neighbourDir;
    const std::string victim = EchoRequest("victim", "victim", victimDir);
    const std::string neighbour = EchoRequest("neighbour", "neighbour", neighbourDir);
    const auto before = Snapshot(victimDir);

    std::vector<std::string> victimReplies;
    std::string neighbourReply;
    {
      FileFaults faults;
      // The directory and what is made in it (relative to the open directory).
      faults.OnlyWhere(victimDir).OpensForWritingOnly().CutWritesShort().Fail(fault).Install();
      ASSERT_TRUE(connector.Send(victim));
      ASSERT_TRUE(connector.Send(neighbour));
      while (neighbourReply.empty()) {
        std::string reply;
        ASSERT_TRUE(connector.Receive(reply)) << "the neighbour was never answered";
        if (Answers(reply, neighbourDir)) {
          neighbourReply = reply;
        } else {
          victimReplies.push_back(reply);
        }
      }
      // Every request's thread has ended: a reply of the victim's is on its way by now.
      ASSERT_TRUE(test_support::WaitUntil([&] { return QorThreads::RunningBodies() <= idle; }));
      EXPECT_GT(FileFaults::Fired(fault.call), 0) << "the fault never struck";
      EXPECT_EQ(FileFaults::OpenDescriptors(), 0) << "a file of the victim is left open";
    }
    // The victim's reply may still be on its way out of the connection's queue; a second one
    // would follow it at once.
    std::string late;
    if (victimReplies.empty() && connector.Receive(late, 5000)) victimReplies.push_back(late);
    if (connector.Receive(late, 200)) victimReplies.push_back(late);

    ASSERT_EQ(victimReplies.size(), 1u) << "the victim was not answered once";
    for (const std::string& reply : victimReplies) {
      if (reply.empty()) continue;  // no failure document could be written either
      EXPECT_TRUE(Answers(reply, victimDir)) << reply;
      // A reply names a failure document that is there to read, wherever it could be written.
      const std::string document = NamedDocument(reply, victimDir);
      EXPECT_NE(document.find("result=\"failure\""), std::string::npos) << reply << document;
    }
    RecordProperty(std::string("victim_outcome: ") + what,
                   victimReplies[0].empty() ? "empty reply" : victimReplies[0]);
    EXPECT_EQ(Snapshot(victimDir), before);
    const std::string answer = NamedDocument(neighbourReply, neighbourDir);
    EXPECT_NE(answer.find("result=\"success\""), std::string::npos) << answer;
    EXPECT_NE(answer.find("tag=\"neighbour\""), std::string::npos) << answer;
    EXPECT_EQ(Snapshot(neighbourDir).size(), 2u) << "the command document and its response";
  }
  // The listener goes on, with the real table.
  std::string sentinelDir;
  const std::string sentinel = EchoRequest("sentinel", "sentinel", sentinelDir);
  std::string reply;
  ASSERT_TRUE(connector.Send(sentinel));
  ASSERT_TRUE(connector.Receive(reply));
  EXPECT_TRUE(Answers(reply, sentinelDir)) << reply;
}

// A request directory is checked and opened once. Swapped for another user's right after its
// first check (the names exchanged, by a member of a group that may write to the folder above),
// whether the listener looks at it first (to choose the registry) or the request processor does,
// the command document read is still the connector's and the response goes into the connector's
// directory; the other user's command is not run and his directory is left as it was.
TEST_F(RequestDirectoryFaultsTest, ARequestDirectorySwappedAfterItsCheckIsNotTheOneUsed) {
  StartMainListener();
  struct Case {
    const char* firstLook;
    const char* registry;  // the registry chosen before: the listener reads no document
  };
  const Case cases[] = {{"the listener's", ""},
                        {"the request processor's", VelTarvoCmdHdlrFactory::kMorvRegistry}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.firstLook);
    context_->SetCommandRegistry(c.registry);
    Connector connector(PortFile());
    ASSERT_TRUE(connector.Open());
    std::string usersDir;
    const std::string request = EchoRequest("users", "the user's", usersDir);
    std::string theirsDir;
    EchoRequest("theirs", "theirs", theirsDir);
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(theirsDir.c_str(), 12345, 12345), 0);
    }
    const auto theirsBefore = Snapshot(theirsDir);
    std::string reply;
    {
      test_support::DirectorySwap swap(usersDir, theirsDir,
                                       test_support::DirectorySwap::Seam::kAfterFirstLookAtFirst);
      ASSERT_TRUE(connector.Send(request));
      ASSERT_TRUE(connector.Receive(reply)) << "no reply";
      ASSERT_TRUE(swap.Swapped());
    }
    // The names are exchanged: the user's directory is at "theirs" now, the other at "users".
    const std::string usersNow = theirsDir;
    const std::string theirsNow = usersDir;
    const std::string answer = NamedDocument(reply, usersNow);
    EXPECT_NE(answer.find("tag=\"the user's\""), std::string::npos) << reply << answer;
    std::map<std::string, std::string> theirsAfter;
    for (const auto& [path, content] : Snapshot(theirsNow)) {
      theirsAfter[theirsDir + path.substr(theirsNow.size())] = content;
    }
    EXPECT_EQ(theirsAfter, theirsBefore);
    fs::remove_all(usersDir);
    fs::remove_all(theirsDir);
  }
}

}  // namespace
