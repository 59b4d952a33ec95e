// The record of a process's shared-memory areas and secondary port files: written whole as
// entries come and go, values that cannot forge an entry of their own, and the clearing of a dead
// process's record, which removes only what is still provably that process's.
#include "VelTarvoResourceRecord.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "QorCheck.h"
#include "QorUuid.h"
#include "VelTarvoSystemUtils.h"
#include "agent/agent_test_support.h"
#include "support/file_faults.h"
#include "support/files.h"
#include "support/held_port.h"

namespace {

bool AreaExists(const std::string& name) {
  struct stat info {};
  return ::stat(("/dev/shm" + name).c_str(), &info) == 0;
}

constexpr char kRecord[] = "record";

class ResourceRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(VelTarvoDirectoryHandle::Open(dir_.path().c_str(),
                                            VelTarvoDirectoryHandle::Kind::kGiven, opened_),
              S_OK);
  }
  void TearDown() override { VelTarvoResourceRecordStop(); }
  agent_test::TempDir dir_;
  VelTarvoDirectoryHandle opened_;
};

TEST_F(ResourceRecordTest, FollowsItsEntriesAndNamesItsProcess) {
  const std::string path = dir_ / kRecord;
  VelTarvoResourceRecordStart(opened_, kRecord, 4242);
  EXPECT_EQ(agent_test::ReadAll(path), "pid 4242\n");
  EXPECT_EQ(VelTarvoResourceRecordOwner(opened_, kRecord), 4242);
  VelTarvoResourceRecordAddArea("/a_FCS");
  VelTarvoResourceRecordAddPortFile(opened_, "vutengine.port", "1:2");
  // A name (of a directory a connector chose) cannot make a line of its own.
  VelTarvoResourceRecordAddPortFile(opened_, "x\nshm /smuggled", "0:0");
  EXPECT_EQ(agent_test::ReadAll(path), "pid 4242\nshm /a_FCS\nport-file 1:2 " + dir_.path() +
                                           "/vutengine.port\nport-file 0:0 " + dir_.path() +
                                           "/x%0Ashm /smuggled\n");
  VelTarvoResourceRecordRemoveArea("/a_FCS");
  VelTarvoResourceRecordRemoveArea("/never-added");
  VelTarvoResourceRecordRemovePortFile(opened_, "vutengine.port", "1:2");
  VelTarvoResourceRecordRemovePortFile(opened_, "x\nshm /smuggled", "0:0");
  EXPECT_EQ(agent_test::ReadAll(path), "pid 4242\n");
  VelTarvoResourceRecordStop();
  EXPECT_FALSE(VelTarvoSystemUtils::Exists(path.c_str()));
  EXPECT_EQ(VelTarvoResourceRecordOwner(opened_, kRecord), 0);
}

// A file put in the record's place after its last write is another process's: both ways a record
// ends leave it.
TEST_F(ResourceRecordTest, EndingRemovesOnlyTheRecordItWrote) {
  for (const auto& end : {VelTarvoResourceRecordStop, VelTarvoResourceRecordClearOwn}) {
    const std::string path = dir_ / kRecord;
    VelTarvoResourceRecordStart(opened_, kRecord, 4242);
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
  const std::string path = dir_ / kRecord;
  VelTarvoResourceRecordStart(opened_, kRecord, 4242);
  for (FileFaults::Call call : {FileFaults::kWrite, FileFaults::kRename}) {
    SCOPED_TRACE(call);
    QorSetLastError(E_ACCESSDENIED, "the caller's own reason");
    {
      FileFaults faults;
      faults.OnlyWhere(kRecord).Fail(call, ENOSPC).Install();
      VelTarvoResourceRecordAddArea("/lost_FCS");
      EXPECT_GT(FileFaults::Fired(call), 0) << "the fault never struck";
    }
    EXPECT_EQ(QorGetLastErrorCode(), E_ACCESSDENIED);
    EXPECT_STREQ(QorGetLastErrorText(), "the caller's own reason");
    EXPECT_EQ(agent_test::ReadAll(path), "pid 4242\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()),
                            std::filesystem::directory_iterator()),
              1)
        << "no temporary file is left";
    VelTarvoResourceRecordRemoveArea("/lost_FCS");
  }
}

// A record is only a claim: a forged one (or one whose entries no longer tell the truth) makes
// the clearing remove nothing that does not have the agent's own form, checked on the thing
// itself.
TEST_F(ResourceRecordTest, DeadProcessRecordIsClearedOnlyOfWhatHasTheAgentsOwnForm) {
  struct Entry {
    const char* what;
    std::string kind;
    std::string value;
    std::string thing;  // the area or file the entry names
    bool cleared;
  };
  std::vector<Entry> entries;
  std::vector<std::string> areas;
  const auto area = [&](const char* what, const std::string& name, bool cleared) {
    const int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0) << name;
    if (fd >= 0) ::close(fd);
    areas.push_back(name);
    entries.push_back({what, kVelTarvoSharedMemoryResource, name, "/dev/shm" + name, cleared});
  };
  // A uuid of this test's own, so that parallel runs never meet; its variants are not the form.
  char uuidText[QorUuid::kTextSize] = {};
  QorUuid().UUID_to_chaine(uuidText, 0);
  const std::string uuid = uuidText;
  std::string upper = uuid;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string version1 = uuid;
  version1[14] = '1';
  area("a controller's area", "/" + uuid + "_FCS", true);
  area("the other of the pair", "/" + uuid + "_MCS", true);
  area("another program's area", "/tarvo-record-test-" + std::to_string(::getpid()), false);
  area("an uppercase uuid", "/" + upper + "_FCS", false);
  area("a uuid of another version", "/" + version1 + "_MCS", false);
  area("another suffix", "/" + uuid + "_XCS", false);
  entries.push_back({"a name that leaves /dev/shm", kVelTarvoSharedMemoryResource, "/../etc/passwd",
                     "/etc/passwd", false});

  // Port files, each in a directory of its own as secondaries have them.
  test_support::HeldPort listener;
  ASSERT_TRUE(listener.ok());
  const auto portFile = [&](const char* what, const std::string& name, const std::string& text,
                            bool cleared) {
    const std::string sub = dir_ / ("p" + std::to_string(entries.size()));
    std::filesystem::create_directory(sub);
    const std::string file = sub + "/" + name;
    agent_test::WriteAll(file, text);
    const std::string stamp = VelTarvoSystemUtils::FileStamp(file.c_str()).str();
    entries.push_back({what, kVelTarvoPortFileResource, stamp + " " + file, file, cleared});
    return file;
  };
  portFile("a stale port file", "vutengine.port", "1\n", true);
  portFile("a text file of the user", "notes.txt", "1\n", false);
  portFile("a port file holding no port", "vutengine.port", "meeting at ten\n", false);
  portFile("no line feed", "vutengine.port", "1", false);
  portFile("a leading zero", "vutengine.port", "01\n", false);
  portFile("a second line", "vutengine.port", "1\n\n", false);
  portFile("a live listener's", "vutengine.port", std::to_string(listener.port()) + "\n", false);
  const std::string replaced = portFile("replaced since", "vutengine.port", "1\n", false);
  agent_test::WriteAll(replaced + ".new", "1\n");
  ASSERT_EQ(::rename((replaced + ".new").c_str(), replaced.c_str()), 0);
  const std::string linked = portFile("a link put in its place", "vutengine.port", "1\n", false);
  const std::string target = dir_ / "target.port";
  ASSERT_EQ(::rename(linked.c_str(), target.c_str()), 0);
  ASSERT_EQ(::symlink(target.c_str(), linked.c_str()), 0);
  entries.push_back({"a link's target", "", "", target, false});
  // A path (chosen by a connector) that tries to add an entry of its own, as the record writes it.
  const std::string forged = "/" + uuid + "_MCS";
  entries.push_back({"an entry smuggled into a path", kVelTarvoPortFileResource,
                     "0:0 /x%0Ashm " + forged, "", false});

  // As the dead process left it.
  std::string written = "pid 99999999\n";
  for (const Entry& entry : entries) {
    if (!entry.kind.empty()) written += entry.kind + " " + entry.value + "\n";
  }
  agent_test::WriteAll(dir_ / kRecord, written);

  const std::vector<std::string> cleared = VelTarvoClearDeadProcessResources(opened_, kRecord);

  std::vector<std::string> expected;
  for (const Entry& entry : entries) {
    if (entry.cleared) {
      const bool isArea = entry.kind == kVelTarvoSharedMemoryResource;
      expected.push_back((isArea ? "shared memory " : "port file ") +
                         (isArea ? entry.value : entry.thing));
    }
    if (entry.thing.empty()) continue;
    EXPECT_EQ(test_support::FileExists(entry.thing), !entry.cleared) << entry.what;
  }
  EXPECT_EQ(cleared, expected);
  EXPECT_FALSE(VelTarvoSystemUtils::Exists((dir_ / kRecord).c_str()));
  for (const std::string& name : areas) ::shm_unlink(name.c_str());
}

// An area the record names that a live process maps is still in use: kept.
TEST_F(ResourceRecordTest, AnAreaThatALiveProcessMapsIsKept) {
  char uuidText[QorUuid::kTextSize] = {};
  QorUuid().UUID_to_chaine(uuidText, 0);
  const std::string name = "/" + std::string(uuidText) + "_FCS";
  const int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, 4096), 0);
  void* mapped = ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd);
  ASSERT_NE(mapped, MAP_FAILED);
  agent_test::WriteAll(dir_ / kRecord, "pid 99999999\nshm " + name + "\n");

  EXPECT_TRUE(VelTarvoClearDeadProcessResources(opened_, kRecord).empty());
  EXPECT_TRUE(AreaExists(name));
  ::munmap(mapped, 4096);
  ::shm_unlink(name.c_str());
}

}  // namespace
