// The record of a process's shared-memory areas and secondary port files: written whole as
// entries come and go, values that cannot forge an entry of their own, and the clearing of a dead
// process's record, which removes only what is still provably that process's.
#include "VelTarvoResourceRecord.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "QorCheck.h"
#include "VelTarvoSystemUtils.h"
#include "agent/agent_test_support.h"
#include "support/file_faults.h"

namespace {

bool AreaExists(const std::string& name) {
  struct stat info {};
  return ::stat(("/dev/shm" + name).c_str(), &info) == 0;
}

// An area of this user that nothing maps, as a killed process leaves it.
std::string LeftoverArea(const char* what) {
  const std::string name =
      "/tarvo-record-test-" + std::to_string(::getpid()) + "-" + std::string(what);
  const int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  EXPECT_GE(fd, 0) << name;
  if (fd >= 0) ::close(fd);
  return name;
}

class ResourceRecordTest : public ::testing::Test {
 protected:
  void TearDown() override { VelTarvoResourceRecordStop(); }
  agent_test::TempDir dir_;
};

TEST_F(ResourceRecordTest, FollowsItsEntriesAndNamesItsProcess) {
  const std::string path = dir_ / "record";
  VelTarvoResourceRecordStart(path, 4242);
  EXPECT_EQ(agent_test::ReadAll(path), "pid 4242\n");
  EXPECT_EQ(VelTarvoResourceRecordOwner(path), 4242);
  VelTarvoResourceRecordAdd(kVelTarvoSharedMemoryResource, "/a_FCS");
  VelTarvoResourceRecordAdd(kVelTarvoPortFileResource, "1:2 /dir/vutengine.port");
  EXPECT_EQ(agent_test::ReadAll(path), "pid 4242\nshm /a_FCS\nport-file 1:2 /dir/vutengine.port\n");
  VelTarvoResourceRecordRemove(kVelTarvoSharedMemoryResource, "/a_FCS");
  VelTarvoResourceRecordRemove(kVelTarvoSharedMemoryResource, "/never-added");
  VelTarvoResourceRecordRemove(kVelTarvoPortFileResource, "1:2 /dir/vutengine.port");
  EXPECT_EQ(agent_test::ReadAll(path), "pid 4242\n");
  VelTarvoResourceRecordStop();
  EXPECT_FALSE(VelTarvoSystemUtils::Exists(path.c_str()));
  EXPECT_EQ(VelTarvoResourceRecordOwner(path), 0);
}

// A file put in the record's place after its last write is another process's: both ways a record
// ends leave it.
TEST_F(ResourceRecordTest, EndingRemovesOnlyTheRecordItWrote) {
  for (const auto& end : {VelTarvoResourceRecordStop, VelTarvoResourceRecordClearOwn}) {
    const std::string path = dir_ / "record";
    VelTarvoResourceRecordStart(path, 4242);
    agent_test::WriteAll(dir_ / "other", "pid 7\n");
    ASSERT_EQ(::rename((dir_ / "other").c_str(), path.c_str()), 0);
    end();
    EXPECT_EQ(agent_test::ReadAll(path), "pid 7\n");
  }
}

// A record that cannot be rewritten (a full disk, a failed rename) keeps its last whole text,
// leaves no temporary file, and is no failure of the call that changed it.
TEST_F(ResourceRecordTest, RecordThatCannotBeWrittenKeepsItsLastTextAndTheCallersLastError) {
  using test_support::FileFaults;
  const std::string path = dir_ / "record";
  VelTarvoResourceRecordStart(path, 4242);
  for (FileFaults::Call call : {FileFaults::kWrite, FileFaults::kRename}) {
    SCOPED_TRACE(call);
    QorSetLastError(E_ACCESSDENIED, "the caller's own reason");
    {
      FileFaults faults;
      faults.OnlyWhere(dir_.path()).Fail(call, ENOSPC).Install();
      VelTarvoResourceRecordAdd(kVelTarvoSharedMemoryResource, "/lost_FCS");
      EXPECT_GT(FileFaults::Fired(call), 0) << "the fault never struck";
    }
    EXPECT_EQ(QorGetLastErrorCode(), E_ACCESSDENIED);
    EXPECT_STREQ(QorGetLastErrorText(), "the caller's own reason");
    EXPECT_EQ(agent_test::ReadAll(path), "pid 4242\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()),
                            std::filesystem::directory_iterator()),
              1)
        << "no temporary file is left";
    VelTarvoResourceRecordRemove(kVelTarvoSharedMemoryResource, "/lost_FCS");
  }
}

TEST_F(ResourceRecordTest, DeadProcessRecordIsClearedOfWhatIsProvablyItsOwn) {
  const std::string path = dir_ / "record";
  const std::string leftover = LeftoverArea("leftover");
  const std::string forged = LeftoverArea("forged");
  // A port file still as written; one replaced since by another file; one whose path (chosen
  // by a connector) tries to add an entry of its own.
  const std::string stale = dir_ / "stale.port";
  const std::string replaced = dir_ / "replaced.port";
  agent_test::WriteAll(stale, "1\n");
  agent_test::WriteAll(replaced, "2\n");
  const std::string staleStamp = VelTarvoSystemUtils::FileStamp(stale.c_str()).str();
  const std::string replacedStamp = VelTarvoSystemUtils::FileStamp(replaced.c_str()).str();
  agent_test::WriteAll(dir_ / "other", "3\n");
  ASSERT_EQ(::rename((dir_ / "other").c_str(), replaced.c_str()), 0);

  VelTarvoResourceRecordStart(path, 99999999);
  VelTarvoResourceRecordAdd(kVelTarvoSharedMemoryResource, leftover);
  VelTarvoResourceRecordAdd(kVelTarvoSharedMemoryResource, "/../etc/passwd");
  VelTarvoResourceRecordAdd(kVelTarvoPortFileResource, staleStamp + " " + stale);
  VelTarvoResourceRecordAdd(kVelTarvoPortFileResource, replacedStamp + " " + replaced);
  VelTarvoResourceRecordAdd(kVelTarvoPortFileResource, "0:0 /x\nshm " + forged);
  const std::string written = agent_test::ReadAll(path);
  EXPECT_NE(written.find("/x%0Ashm " + forged), std::string::npos) << written;
  VelTarvoResourceRecordStop();
  agent_test::WriteAll(path, written);  // as the dead process left it

  const std::vector<std::string> cleared = VelTarvoClearDeadProcessResources(path);

  EXPECT_EQ(cleared, (std::vector<std::string>{"shared memory " + leftover, "port file " + stale}));
  EXPECT_FALSE(AreaExists(leftover));
  EXPECT_TRUE(AreaExists(forged));
  EXPECT_FALSE(VelTarvoSystemUtils::Exists(stale.c_str()));
  EXPECT_EQ(agent_test::ReadAll(replaced), "3\n");
  EXPECT_FALSE(VelTarvoSystemUtils::Exists(path.c_str()));
  ::shm_unlink(forged.c_str());
}

}  // namespace
