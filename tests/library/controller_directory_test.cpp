// Directories that a connector names to the main listener. A launch request may not put a
// secondary listener into the main listener's own port-file directory, a symbolic link, another
// user's directory, one that the group or others may write to, or one that a live listener
// serves or is still starting in: it is answered as a failed launch that says why, and nothing
// there is touched. One that others may only read (0755, 0750) is used. A secondary deletes only
// the port file it wrote, and the process-id file beside it while its claim of the directory
// shows that no agent is there. A secondary deletes only the port file
// it wrote. While the listener chooses a registry, a request directory that is not safe is not
// read: the listener's failure reply.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "VelTarvoClientTrace.h"
#include "VelTarvoDirectoryLock.h"
#include "library/controller_fixture.h"
#include "support/agent/directory_swap.h"
#include "support/held_port.h"
#include "support/loopback.h"

namespace controller_test {
namespace {

namespace fs = std::filesystem;

// Every entry under dir (the directory itself too) with its content and inode.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> entries;
  auto add = [&](const fs::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    entries[path.string()] = std::to_string(info.st_ino) + ":" + std::to_string(info.st_mode) +
                             ":" + (fs::is_regular_file(path) ? ScopedTempDir::ReadAll(path) : "");
  };
  add(dir);
  if (fs::is_directory(fs::symlink_status(dir))) {
    for (const auto& entry : fs::recursive_directory_iterator(dir)) add(entry.path());
  }
  return entries;
}

class ControllerDirectoryTest : public ControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    context_->SetCommandRegistry("MorvTarvoClientRegistry");
    RegisterScripted("MorvTarvoClientRegistry", "echo", Answering("echo"));
  }
  std::string Directory(const std::string& name, mode_t mode) {
    const std::string dir = temp_.File(name);
    EXPECT_EQ(::mkdir(dir.c_str(), 0700), 0) << dir;
    EXPECT_EQ(::chmod(dir.c_str(), mode), 0) << dir;
    return dir;
  }
  static std::string LaunchTo(const std::string& dir) {
    return "<request LaunchSeparateProcess=\"true\" portfilepath=\"" + dir + "\"/>";
  }
  // Launches a secondary into dir, has it serve one request and waits for its end.
  void LaunchAndServeOne(const std::string& dir) {
    ASSERT_EQ(Exchange(LaunchTo(dir)), LaunchReply("success", " Successful "));
    Connector connector(dir + "/vutengine.port");
    ASSERT_TRUE(connector.Open());
    EXPECT_NE(Exchange(connector, CommandRequest("cname=\"echo\" cse=\"X\"")).find("echo_Response"),
              std::string::npos);
    ASSERT_TRUE(WaitUntil([&] { return controller_->CheckIfSecondaryThreadRunning() == 0; }));
  }
  std::string LaunchReply(const char* result, const char* text) const {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<response portfilepath=\"" + portDir_ +
           "\" LaunchSeparateProcess=\"true\" result=\"" + result + "\">" + text + "</response>";
  }
};

TEST_F(ControllerDirectoryTest, LaunchIntoADirectoryThatIsNotFreeFailsAndTouchesNothingThere) {
  StartMainListener();
  ScopedTempDir::WriteAll(ProcessIdFile(), "12345\n");  // as the host writes it
  const std::string target = Directory("target", 0700);
  const std::string link = temp_.File("link");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  const std::string mainLink = temp_.File("main-link");
  ASSERT_EQ(::symlink(portDir_.c_str(), mainLink.c_str()), 0);
  test_support::HeldPort held;
  ASSERT_GT(held.port(), 0);
  const std::string served = Directory("served", 0700);
  ScopedTempDir::WriteAll(served + "/vutengine.port", std::to_string(held.port()) + "\n");
  // An agent that is starting there: it holds the directory and has written its process-id file,
  // its listener has not written the port file yet.
  const std::string starting = Directory("starting", 0700);
  VelTarvoDirectoryLock startingAgent;
  VelTarvoDirectoryHandle startingDir;
  ASSERT_EQ(VelTarvoDirectoryHandle::Open(starting.c_str(), VelTarvoDirectoryHandle::Kind::kGiven,
                                          startingDir),
            S_OK);
  ASSERT_EQ(startingAgent.Claim(startingDir), S_OK);
  ScopedTempDir::WriteAll(starting + "/vutengine.processid", "4242\n");

  struct Case {
    const char* name;
    std::string dir;      // named by the launch request
    std::string watched;  // must stay as it is
    std::string reason;
  };
  std::vector<Case> cases = {
      {"main listener's own", portDir_, portDir_,
       "it is the main listener's own port-file directory"},
      {"main listener's own, spelt otherwise", portDir_ + "/./", portDir_,
       "it is the main listener's own port-file directory"},
      {"link to the main listener's", mainLink, portDir_, "it is a symbolic link"},
      {"symbolic link", link, target, "it is a symbolic link"},
      {"the group may write to it", Directory("group", 0770), "",
       "the group or others may write to it"},
      {"others may write to it", Directory("others", 0702), "",
       "the group or others may write to it"},
      {"served by a live listener", served, served, "a listener still serves its port file"},
      {"an agent starting there", starting, starting,
       "another agent or listener serves it (process " + std::to_string(::getpid()) + ")"},
  };
  if (::geteuid() == 0) {
    const std::string foreign = Directory("foreign", 0700);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    cases.push_back({"another user's", foreign, foreign, "it belongs to another user"});
  }
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.watched.empty()) c.watched = c.dir;
    const auto before = Snapshot(c.watched);
    const int threads = VelTarvoController::_iThreadCount.load();
    VelTarvoTraceCapture capture("VelTarvoDetails");

    EXPECT_EQ(Exchange(LaunchTo(c.dir)),
              LaunchReply("failure", (std::string(" Failed to launch separate process. The "
                                                  "port-file directory is refused: ") +
                                      c.reason + ".")
                                         .c_str()));

    EXPECT_TRUE(capture.Contains(std::string(" [ControllerMainThread] Port File Path from Thin "
                                             "Request(LaunchSeparateProcess) refused (") +
                                 c.reason + ") : " + c.dir));
    EXPECT_EQ(VelTarvoController::_iThreadCount.load(), threads);
    EXPECT_EQ(controller_->CheckIfSecondaryThreadRunning(), 0);
    auto after = Snapshot(c.watched);
    auto expected = before;
    after.erase(portDir_ + "/ThinResponse.xml");  // the launch reply's own copy
    expected.erase(portDir_ + "/ThinResponse.xml");
    EXPECT_EQ(after, expected);
  }
  // The main listener's files are its own still: connectors find it.
  EXPECT_EQ(ScopedTempDir::ReadAll(ProcessIdFile()), "12345\n");
  const std::string reply = Exchange(CommandRequest("cname=\"echo\" cse=\"X\""));
  EXPECT_NE(reply.find("echo_Response.xml"), std::string::npos) << reply;
}

// A directory made with mkdir under the usual umask (0755, 0027's 0750) serves a secondary.
TEST_F(ControllerDirectoryTest, LaunchIntoADirectoryOthersMayOnlyReadSucceeds) {
  StartMainListener();
  for (mode_t mode : {0755, 0750, 0711}) {
    SCOPED_TRACE(mode);
    LaunchAndServeOne(Directory("readable-" + std::to_string(mode), mode));
  }
}

// A port file that no listener serves any more may be replaced; the secondary then deletes only
// the port file it wrote, and only while it is still the one there. The process-id file beside
// it goes at its end (connectors wait for both), and so does its claim of the directory.
TEST_F(ControllerDirectoryTest, SecondaryReplacesAStalePortFileAndDeletesOnlyItsOwn) {
  StartMainListener();
  struct Case {
    const char* name;
    bool replacedMeanwhile;  // another port file takes the secondary's place while it serves
  };
  for (const Case& c : {Case{"its own port file", false}, Case{"replaced meanwhile", true}}) {
    SCOPED_TRACE(c.name);
    const std::string dir =
        Directory(std::string("stale-") + (c.replacedMeanwhile ? "r" : "o"), 0700);
    const int freePort = test_support::FreePort();  // nobody listens there
    ScopedTempDir::WriteAll(dir + "/vutengine.port", std::to_string(freePort) + "\n");
    ScopedTempDir::WriteAll(dir + "/vutengine.processid", "999999\n");  // of a dead agent

    ASSERT_EQ(Exchange(LaunchTo(dir)), LaunchReply("success", " Successful "));
    const std::string portFile = dir + "/vutengine.port";
    ASSERT_NE(ScopedTempDir::ReadAll(portFile), std::to_string(freePort) + "\n");

    Connector connector(portFile);
    ASSERT_TRUE(connector.Open());
    if (c.replacedMeanwhile) {
      ScopedTempDir::WriteAll(dir + "/other.port", "4242\n");
      ASSERT_EQ(::rename((dir + "/other.port").c_str(), portFile.c_str()), 0);
    }
    EXPECT_NE(Exchange(connector, CommandRequest("cname=\"echo\" cse=\"X\"")).find("echo_Response"),
              std::string::npos);
    ASSERT_TRUE(WaitUntil([&] { return controller_->CheckIfSecondaryThreadRunning() == 0; }));

    EXPECT_EQ(FileExists(portFile), c.replacedMeanwhile);
    if (c.replacedMeanwhile) {
      EXPECT_EQ(ScopedTempDir::ReadAll(portFile), "4242\n");
    }
    EXPECT_FALSE(FileExists(dir + "/vutengine.processid"));
    EXPECT_FALSE(FileExists(dir + "/vutengine.lock"));
  }
}

// A secondary that cannot start (no free port: the range holds only the main listener's) lets go
// of its directory as it ends, so the connector may launch into it again at once.
// The secondary's directory is checked and claimed once, by the main listener. Swapped for
// another user's right at the claim (the names exchanged, by someone who may write to the
// directory above), the secondary still writes its port file into, and at its end removes its
// files from, the directory that was checked; the other one is left as it was.
TEST_F(ControllerDirectoryTest, SecondaryWorksInTheDirectoryItsLaunchCheckedWhateverIsSwappedIn) {
  StartMainListener();
  const std::string above = Directory("project", 0700);
  const std::string users = above + "/run";
  const std::string theirs = above + "/theirs";
  ASSERT_EQ(::mkdir(users.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(theirs.c_str(), 0700), 0);
  ScopedTempDir::WriteAll(theirs + "/vutengine.processid", "their own\n");
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(theirs.c_str(), 12345, 12345), 0);
  }
  {
    test_support::DirectorySwap swap(users, theirs, test_support::DirectorySwap::Seam::kFirstLock);
    ASSERT_EQ(Exchange(LaunchTo(users)), LaunchReply("success", " Successful "));
    ASSERT_TRUE(swap.Swapped());
  }
  // The names are exchanged: the user's directory is at "theirs" now, the other one at "run".
  const std::string usersNow = theirs;
  const std::string theirsNow = users;
  ASSERT_TRUE(FileExists(usersNow + "/vutengine.port"));
  Connector connector(usersNow + "/vutengine.port");
  ASSERT_TRUE(connector.Open());
  EXPECT_NE(Exchange(connector, CommandRequest("cname=\"echo\" cse=\"X\"")).find("echo_Response"),
            std::string::npos);
  ASSERT_TRUE(WaitUntil([&] { return controller_->CheckIfSecondaryThreadRunning() == 0; }));
  EXPECT_FALSE(FileExists(usersNow + "/vutengine.port"));
  EXPECT_FALSE(FileExists(usersNow + "/vutengine.lock"));
  std::vector<std::string> theirFiles;
  for (const auto& entry : fs::directory_iterator(theirsNow)) {
    theirFiles.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(theirFiles, std::vector<std::string>{"vutengine.processid"});
  EXPECT_EQ(ScopedTempDir::ReadAll(theirsNow + "/vutengine.processid"), "their own\n");
}

TEST_F(ControllerDirectoryTest, ASecondaryThatCannotStartLetsGoOfItsDirectory) {
  StartMainListener();
  const std::string dir = Directory("retried", 0700);
  const std::string mainPort = std::to_string(PortInFile());
  context_->SetPortRange(mainPort.c_str(), mainPort.c_str());
  ASSERT_EQ(Exchange(LaunchTo(dir)), LaunchReply("failure", " Failed to launch separate process."));
  EXPECT_FALSE(FileExists(dir + "/vutengine.lock"));

  context_->SetPortRange("", "");
  LaunchAndServeOne(dir);
}

// While the registry is being chosen the listener reads the command document itself: not from a
// directory that is not safe. It answers with its own failure reply and writes nothing there.
TEST_F(ControllerDirectoryTest, UnsafeRequestDirectoryGetsTheListenersFailureReply) {
  context_->SetCommandRegistry("");
  RegisterScripted("VelTarvoClientRegistry", "knownCommand", Answering("knownCommand"));
  StartMainListener();
  const std::string failureReply = "<?xml version=\"1.0\"?><response dirname=\"" + tempDir_ +
                                   "\" filename=\"Response.xml\">SomeThing</response>";
  const std::string open = Directory("open-requests", 0777);
  const std::string link = temp_.File("requests-link");
  ASSERT_EQ(::symlink(requestDir_.c_str(), link.c_str()), 0);
  for (const std::string& dir : {open, link}) {
    SCOPED_TRACE(dir);
    const std::string real = fs::is_symlink(dir) ? requestDir_ : dir;
    ScopedTempDir::WriteAll(real + "/cmd.xml", "<command cname=\"knownCommand\" cse=\"X\"/>");
    const auto before = Snapshot(real);
    VelTarvoTraceCapture capture("VelTarvoDetails");

    EXPECT_EQ(Exchange("<request dirname=\"" + dir + "\" filename=\"cmd.xml\"/>"), failureReply);

    EXPECT_TRUE(capture.Contains(" Request directory refused ("));
    EXPECT_EQ(Snapshot(real), before);
  }
  // The same document in a private directory is served.
  const std::string reply = Exchange(CommandRequest("cname=\"knownCommand\" cse=\"X\""));
  EXPECT_NE(reply.find("knownCommand_Response.xml"), std::string::npos) << reply;
}

}  // namespace
}  // namespace controller_test
