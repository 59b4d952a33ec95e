// The agent's own directories are checked once and then used through what was checked. Another
// user who may write to the directory above them, and swaps in a directory of his own between the
// check and the use, changes nothing that the agent reads, writes or removes. The swap comes at
// the claim of the port-file directory, after every check of the set-up and before any use.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "QorUuid.h"
#include "TarvoAgentFiles.h"
#include "TarvoAgentSetUp.h"
#include "VelTarvoClientContextAdapter.h"
#include "VelTarvoController.h"
#include "support/agent/directory_swap.h"
#include "support/files.h"
#include "support/wait.h"

namespace {

using test_support::DirectorySwap;
using test_support::FileExists;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string StampOf(const std::string& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

class DirectorySwapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tarvo-swap-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    scratch_ = pattern;
    // The directories' parent is the user's own and passes every rule: the swap stands in for
    // another user who may write there.
    home_ = Made("home");
    if (const char* saved = std::getenv("QorTemp")) savedTemp_ = saved;
    options_.portFileDir = Made("home/run");
    options_.tempDir = Made("home/tmp");
  }
  void TearDown() override {
    TarvoReleasePortFileDir();
    if (savedTemp_.empty()) {
      ::unsetenv("QorTemp");
    } else {
      ::setenv("QorTemp", savedTemp_.c_str(), 1);
    }
    std::error_code ignored;
    std::filesystem::remove_all(scratch_, ignored);
  }
  std::string Made(const std::string& name) {
    const std::string dir = scratch_ + "/" + name;
    EXPECT_EQ(::mkdir(dir.c_str(), 0700), 0) << dir;
    return dir;
  }
  // A directory of another user (when the test may make one) beside the agent's.
  std::string Theirs(const std::string& name) {
    const std::string dir = Made("home/" + name);
    if (::geteuid() == 0) {
      EXPECT_EQ(::chown(dir.c_str(), 12345, 12345), 0);
    }
    return dir;
  }

  std::string scratch_;
  std::string home_;
  std::string savedTemp_;
  TarvoAgentOptions options_;
};

// The port-file directory swapped for the other user's, whose record names an area of the user
// and a port file of one of the user's secondaries, both in the forms the agent clears: the agent
// reads no record of his, and claims and clears its own directory only.
TEST_F(DirectorySwapTest, PortFileDirectorySwappedAfterItsCheckIsNotTheOneUsed) {
  const std::string theirs = Theirs("theirs");
  char uuid[QorUuid::kTextSize] = {};
  QorUuid().UUID_to_chaine(uuid, 0);
  const std::string area = "/" + std::string(uuid) + "_FCS";
  const int fd = ::shm_open(area.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ::close(fd);
  const std::string secondaryPortFile = Made("home/secondary") + "/vutengine.port";
  std::ofstream(secondaryPortFile) << "1\n";
  const std::string record = "pid 99999999\nshm " + area + "\nport-file " +
                             StampOf(secondaryPortFile) + " " + secondaryPortFile + "\n";
  std::ofstream(theirs + "/vutengine.resources") << record;
  std::ofstream(theirs + "/vutengine.port") << "their own\n";

  TarvoAgentSetUp setUp;
  std::string error;
  {
    DirectorySwap swap(options_.portFileDir, theirs, DirectorySwap::Seam::kFirstLock);
    ASSERT_TRUE(TarvoSetUpAgent(options_, setUp, error)) << error;
    ASSERT_TRUE(swap.Swapped());
  }
  // The names are exchanged: the user's directory is at "theirs" now, the other user's at "run".
  const std::string usersNow = theirs;
  const std::string theirsNow = options_.portFileDir;
  EXPECT_TRUE(FileExists("/dev/shm" + area));
  EXPECT_EQ(ReadAll(secondaryPortFile), "1\n");
  EXPECT_EQ(ReadAll(theirsNow + "/vutengine.resources"), record);
  EXPECT_EQ(ReadAll(theirsNow + "/vutengine.port"), "their own\n");
  EXPECT_FALSE(FileExists(theirsNow + "/vutengine.lock"));
  EXPECT_TRUE(FileExists(usersNow + "/vutengine.lock"));
  ::shm_unlink(area.c_str());
}

// "QorTemp" swapped for the other user's: the listener makes its working directory (where the
// internal command documents go) in the user's directory, not in his.
TEST_F(DirectorySwapTest, TemporaryDirectorySwappedAfterItsCheckIsNotTheOneUsed) {
  const std::string theirs = Theirs("their-tmp");
  TarvoAgentSetUp setUp;
  std::string error;
  {
    DirectorySwap swap(options_.tempDir, theirs, DirectorySwap::Seam::kFirstLock);
    ASSERT_TRUE(TarvoSetUpAgent(options_, setUp, error)) << error;
    ASSERT_TRUE(swap.Swapped());
  }
  const std::string usersNow = theirs;
  const std::string theirsNow = options_.tempDir;

  auto* context = new VelTarvoClientContextAdapter;
  context->SetPortFileDirPath(setUp.portFileDir);
  auto* controller = new VelTarvoController("ControllerMainThread",
                                            static_cast<VelITarvoClientContext*>(context), -1);
  ASSERT_TRUE(SUCCEEDED(controller->Run(0)));
  const auto madeIn = [](const std::string& temp) { return FileExists(temp + "/TARVOREQUEST"); };
  EXPECT_TRUE(test_support::WaitUntil([&] { return madeIn(usersNow) || madeIn(theirsNow); }));
  EXPECT_TRUE(madeIn(usersNow));
  EXPECT_FALSE(madeIn(theirsNow));
  controller->StopMainController(1);
  delete controller;
  context->Release();
}

}  // namespace
