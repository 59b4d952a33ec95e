// Directories named by a connector, against the real agent: a launch request cannot take over the
// main listener's files or a directory that the group or others may write to, a request directory
// that is a link or open to others gets a failure reply from the temporary directory and keeps its
// content, and a launch reply whose copy cannot be written is sent all the same.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "TarvoClient.h"
#include "TarvoRequestFiles.h"
#include "TarvoThinMessages.h"
#include "hostile_fixture.h"

namespace hostile {
namespace {

namespace fs = std::filesystem;

class ForeignDirectoryTest : public HostileAgentTest {
 protected:
  // The launch reply to a launch into dir, on a connection of its own.
  TarvoThinResponse Launch(const std::string& dir) {
    TarvoClient client(agent_->portFile());
    std::string error;
    TarvoThinResponse reply;
    EXPECT_TRUE(client.Open(kWait, error)) << error;
    e2e::Request selection = NewRequest("ping");
    EXPECT_TRUE(client.Send(TarvoMakeLaunchRequest(dir, selection.dir, kTarvoCommandFile), error));
    EXPECT_TRUE(client.WaitForAny(kWait, reply, error)) << error;
    return reply;
  }
};

TEST_F(ForeignDirectoryTest, LaunchCannotTakeOverTheMainListenersFilesOrAnOpenDirectory) {
  const std::string open = scratch_.Make("open");
  ::chmod(open.c_str(), 0775);
  const std::string link = scratch_.path() + "/link-to-run";
  ASSERT_EQ(::symlink(agent_->portFileDir().c_str(), link.c_str()), 0);
  const std::string portText = [&] {
    std::string text;
    TarvoReadFile(agent_->portFile(), text);
    return text;
  }();
  for (const std::string& dir : {agent_->portFileDir(), link, open}) {
    SCOPED_TRACE(dir);
    const auto before = Snapshot(dir == link ? agent_->portFileDir() : dir);
    const TarvoThinResponse reply = Launch(dir);
    EXPECT_TRUE(reply.launch) << reply.text;
    EXPECT_EQ(reply.result, "failure") << reply.text;
    // The connector is told why.
    EXPECT_NE(reply.text.find(" The port-file directory is refused: "), std::string::npos)
        << reply.text;
    auto after = Snapshot(dir == link ? agent_->portFileDir() : dir);
    after.erase(agent_->portFileDir() + "/ThinResponse.xml");
    auto expected = before;
    expected.erase(agent_->portFileDir() + "/ThinResponse.xml");
    EXPECT_EQ(after, expected);
  }
  std::string now;
  ASSERT_TRUE(TarvoReadFile(agent_->portFile(), now));
  EXPECT_EQ(now, portText);
  EXPECT_TRUE(PingServed());
}

TEST_F(ForeignDirectoryTest, UnsafeRequestDirectoryIsAnsweredFromTheTemporaryDirectory) {
  e2e::Request target = NewRequest("echo", {{"tag", "victim"}});
  const std::string link = scratch_.path() + "/request-link";
  ASSERT_EQ(::symlink(target.dir.c_str(), link.c_str()), 0);
  e2e::Request open = NewRequest("echo", {{"tag", "open"}});
  ::chmod(open.dir.c_str(), 0777);
  TarvoClient client(agent_->portFile());
  std::string error;
  ASSERT_TRUE(client.Open(kWait, error)) << error;
  for (const auto& [dir, watched] : {std::pair{link, target.dir}, std::pair{open.dir, open.dir}}) {
    SCOPED_TRACE(dir);
    const auto before = Snapshot(watched);
    ASSERT_TRUE(client.Send(TarvoMakeThinRequest(dir, kTarvoCommandFile), error)) << error;
    TarvoThinResponse reply;
    ASSERT_TRUE(client.WaitForAny(kWait, reply, error)) << error;
    EXPECT_EQ(reply.dirname, agent_->tempDir()) << reply.text;
    const auto document = e2e::ReplyDocument(reply);
    EXPECT_EQ(document.at("result"), "failure") << reply.text;
    EXPECT_EQ(Snapshot(watched), before);
  }
  TarvoThinResponse reply;
  ASSERT_TRUE(e2e::Exchange(client, target, reply));
  EXPECT_EQ(e2e::ReplyDocument(reply)["tag"], "victim") << reply.text;
}

TEST_F(ForeignDirectoryTest, LaunchReplyIsSentWhenItsCopyCannotBeWritten) {
  // A directory where the copy would go makes every write of it fail, like a full disk.
  ASSERT_EQ(::mkdir((agent_->portFileDir() + "/ThinResponse.xml").c_str(), 0700), 0);
  const std::string secondary = scratch_.Make("secondary");
  const TarvoThinResponse reply = Launch(secondary);
  EXPECT_TRUE(reply.launch) << reply.text;
  EXPECT_EQ(reply.result, "success") << reply.text;
  ASSERT_TRUE(e2e::WaitForPath(secondary + "/vutengine.port"));
  TarvoClient client(secondary + "/vutengine.port");
  std::string error;
  ASSERT_TRUE(client.Open(kWait, error)) << error;
  TarvoThinResponse answer;
  ASSERT_TRUE(e2e::Exchange(client, NewRequest("ping"), answer));
  EXPECT_EQ(e2e::ReplyDocument(answer)["result"], "success");
  EXPECT_TRUE(PingServed());
}

}  // namespace
}  // namespace hostile
