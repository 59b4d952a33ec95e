// POSIX shared memory per key: shared bytes, distinct areas, unlinked after the last holder.
#include "VelTarvoSharedMemory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// A key of this test process only, so that parallel test runs never meet.
std::string UniqueKey(const std::string& name) {
  // The process id sets one run's keys apart from another's. The backslash is there on purpose, as
  // it has to be replaced in the POSIX name: with process id 42, the key for "same" becomes
  // /Global_TarvoTest42_same.
  return "Global\\TarvoTest" + std::to_string(::getpid()) + "_" + name;
}

// Each call makes a new object, so two calls with one key give two separate holders of the same
// area. A holder lets go when its var is reassigned or leaves its scope.
VelITarvoSharedMemory_var Hold(const std::string& key) {
  VelITarvoSharedMemory_var handle;
  handle.Attach(new VelTarvoSharedMemory(key.c_str()));
  return handle;
}

// Without O_CREAT the probe cannot bring the name into being itself. It maps nothing and closes
// its descriptor, so it does not count as a holder.
bool NameExists(const std::string& posixName) {
  int fd = shm_open(posixName.c_str(), O_RDONLY, 0);
  if (fd < 0) return false;
  close(fd);
  return true;
}

TEST(SharedMemoryTest, PosixNameReplacesSeparators) {
  struct Case {
    const char* key;
    const char* name;
  };
  // Slashes and backslashes both become underscores behind one leading slash, while hyphens stay
  // as they are.
  const Case cases[] = {
      {"Global\\FCS0987_SharedMemoryKey", "/Global_FCS0987_SharedMemoryKey"},
      {"a/b\\c", "/a_b_c"},
      {"0d7c8a1e-0000-4000-8000-000000000000_FCS", "/0d7c8a1e-0000-4000-8000-000000000000_FCS"},
      {"", "/"},
  };
  for (const Case& c : cases) EXPECT_EQ(VelTarvoSharedMemory::PosixNameFor(c.key), c.name);
}

// Only the names the agent gives its areas count as its own: a controller's pair, with the very
// uuid form the framework writes, and the harness's two names.
TEST(SharedMemoryTest, OnlyTheAgentsOwnNameFormsAreItsAreas) {
  struct Case {
    const char* name;
    bool agents;
  };
  const Case cases[] = {
      {"/0d7c8a1e-5b2f-4a3c-9d4e-1f2a3b4c5d6e_FCS", true},
      {"/0d7c8a1e-5b2f-4a3c-bd4e-1f2a3b4c5d6e_MCS", true},
      {"/Global_FCS0987_SharedMemoryKey", true},
      {"/Global_MCS0123_SharedMemoryKey", true},
      {"/Global_FCS0123_SharedMemoryKey", false},              // the two names crossed
      {"/0D7C8A1E-5B2F-4A3C-9D4E-1F2A3B4C5D6E_FCS", false},    // uppercase
      {"/0d7c8a1e-5b2f-1a3c-9d4e-1f2a3b4c5d6e_FCS", false},    // version 1
      {"/0d7c8a1e-5b2f-4a3c-7d4e-1f2a3b4c5d6e_FCS", false},    // another variant
      {"/0d7c8a1e-5b2f-4a3c-9d4e-1f2a3b4c5d6_FCS", false},     // a digit short
      {"/0d7c8a1e-5b2f-4a3c-9d4e-1f2a3b4c5d6e5_FCS", false},   // a digit more
      {"/0d7c8a1e_5b2f-4a3c-9d4e-1f2a3b4c5d6e_FCS", false},    // a dash replaced
      {"/0d7c8a1e-5b2f-4a3c-9d4e-1f2a3b4c5d6g_FCS", false},    // not hexadecimal
      {"/0d7c8a1e-5b2f-4a3c-9d4e-1f2a3b4c5d6e_XCS", false},    // another suffix
      {"/0d7c8a1e-5b2f-4a3c-9d4e-1f2a3b4c5d6e_FCS_x", false},  // something after it
      {"0d7c8a1e-5b2f-4a3c-9d4e-1f2a3b4c5d6e_FCS", false},     // no leading "/"
      {"/other-program-area", false},
      {"/", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VelTarvoSharedMemory::IsAgentAreaName(c.name), c.agents) << c.name;
  }
}

TEST(SharedMemoryTest, HoldersOfOneKeySeeTheSameBytesAsThePosixObject) {
  std::string key = UniqueKey("same");
  VelITarvoSharedMemory_var first = Hold(key);
  VelITarvoSharedMemory_var second = Hold(key);
  ASSERT_NE(first->GetData(), nullptr);
  ASSERT_NE(second->GetData(), nullptr);
  EXPECT_EQ(first->GetSize(), VelITarvoSharedMemory::kSize);
  EXPECT_EQ(first->GetKey().str(), key);

  // 21 bytes are the 20 characters and the closing null, which the string comparisons below depend
  // on.
  std::memcpy(first->GetData(), "written by the first", 21);
  EXPECT_STREQ(static_cast<const char*>(second->GetData()), "written by the first");

  // An independent mapping of the POSIX object sees the same bytes: it is real shared memory,
  // of the full size and private to this user.
  std::string name = VelTarvoSharedMemory::PosixNameFor(key);
  // The open does not create anything, so it succeeds only if the holders really use the name that
  // PosixNameFor reports.
  int fd = shm_open(name.c_str(), O_RDWR, 0);
  ASSERT_GE(fd, 0);
  struct stat info;
  ASSERT_EQ(fstat(fd, &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(static_cast<std::size_t>(info.st_size), VelITarvoSharedMemory::kSize);
  void* other =
      mmap(nullptr, VelITarvoSharedMemory::kSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  // A mapping stays valid after its descriptor is closed.
  close(fd);
  ASSERT_NE(other, MAP_FAILED);
  EXPECT_STREQ(static_cast<const char*>(other), "written by the first");
  // Writing the last byte shows that the area is usable to its full size, and reading it through a
  // holder shows that changes travel in this direction too.
  static_cast<char*>(other)[VelITarvoSharedMemory::kSize - 1] = 'z';
  EXPECT_EQ(static_cast<char*>(second->GetData())[VelITarvoSharedMemory::kSize - 1], 'z');
  munmap(other, VelITarvoSharedMemory::kSize);
}

TEST(SharedMemoryTest, DistinctKeysHaveDistinctAreas) {
  VelITarvoSharedMemory_var fcs = Hold(UniqueKey("x_FCS"));
  VelITarvoSharedMemory_var mcs = Hold(UniqueKey("x_MCS"));
  ASSERT_NE(fcs->GetData(), nullptr);
  ASSERT_NE(mcs->GetData(), nullptr);
  // Both areas are filled completely before either is read, so any overlap would leave an 'm'
  // where the 'f' is expected.
  std::memset(fcs->GetData(), 'f', VelITarvoSharedMemory::kSize);
  std::memset(mcs->GetData(), 'm', VelITarvoSharedMemory::kSize);
  EXPECT_EQ(static_cast<char*>(fcs->GetData())[100], 'f');
  EXPECT_EQ(static_cast<char*>(mcs->GetData())[100], 'm');
}

TEST(SharedMemoryTest, NameIsUnlinkedWhenTheLastHolderLetsGo) {
  std::string key = UniqueKey("unlink");
  std::string name = VelTarvoSharedMemory::PosixNameFor(key);
  VelITarvoSharedMemory_var first = Hold(key);
  VelITarvoSharedMemory_var second = Hold(key);
  ASSERT_NE(first->GetData(), nullptr);
  std::memcpy(first->GetData(), "kept", 5);
  // One holder is still left, so neither the name nor the bytes may go yet.
  first = nullptr;
  EXPECT_TRUE(NameExists(name));
  EXPECT_STREQ(static_cast<const char*>(second->GetData()), "kept");
  second = nullptr;
  EXPECT_FALSE(NameExists(name));

  // A new holder starts a fresh, zeroed area.
  VelITarvoSharedMemory_var fresh = Hold(key);
  ASSERT_NE(fresh->GetData(), nullptr);
  // The old area began with the 'k' of "kept", so a zero here means its contents were not taken
  // over.
  EXPECT_EQ(static_cast<const char*>(fresh->GetData())[0], '\0');
}

TEST(SharedMemoryTest, AnAreaThatCannotBeMadeHasNoData) {
  // 300 characters exceed the 255 that Linux allows in such a name. The object is still made and
  // keeps its key, but it has no data and a size of 0, so callers must check GetData.
  VelITarvoSharedMemory_var tooLong = Hold(std::string(300, 'k'));
  EXPECT_EQ(tooLong->GetData(), nullptr);
  EXPECT_EQ(tooLong->GetSize(), 0u);
  EXPECT_EQ(tooLong->GetKey().str(), std::string(300, 'k'));
}

// Run as root: an area of the same name that another user made is not used.
TEST(SharedMemoryTest, AnAreaOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make another user's area";
  std::string key = UniqueKey("foreign");
  std::string name = VelTarvoSharedMemory::PosixNameFor(key);
  int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
  ASSERT_GE(fd, 0);
  // The area now belongs to another user. Root is not held back by permission bits, so these alone
  // would not cause the refusal expected below.
  ASSERT_EQ(fchown(fd, 65534, 65534), 0);
  close(fd);
  {
    VelITarvoSharedMemory_var area = Hold(key);
    EXPECT_EQ(area->GetData(), nullptr);
  }
  // The test made this name itself, so it also removes it, after the refused handle is gone.
  shm_unlink(name.c_str());
}

TEST(SharedMemoryTest, HoldersOnManyThreadsShareOneArea) {
  std::string key = UniqueKey("threads");
  // This holder stays for the whole test, so the area never loses its last holder and the text
  // must survive however the threads come and go.
  VelITarvoSharedMemory_var anchor = Hold(key);
  ASSERT_NE(anchor->GetData(), nullptr);
  std::memcpy(anchor->GetData(), "anchor", 7);
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&]() {
      for (int i = 0; i < 200; ++i) {
        // Every pass takes hold and lets go again, 8 times 200 or 1600 times in all, so that
        // attaching and releasing overlap between threads.
        VelITarvoSharedMemory_var area = Hold(key);
        if (area->GetData() == nullptr ||
            std::strcmp(static_cast<const char*>(area->GetData()), "anchor") != 0) {
          ++mismatches;
        }
      }
    });
  }
  // Meanwhile a second key comes and goes on this thread, each time starting afresh.
  std::string other = UniqueKey("threads_other");
  for (int i = 0; i < 200; ++i) {
    // Here the handle is the only holder, so each pass must end by discarding the area. The 'x'
    // written at the end of one pass would be seen at the start of the next if the old area were
    // reused.
    VelITarvoSharedMemory_var area = Hold(other);
    if (area->GetData() == nullptr || static_cast<char*>(area->GetData())[0] != '\0') ++mismatches;
    if (area->GetData() != nullptr) static_cast<char*>(area->GetData())[0] = 'x';
  }
  // The threads use key and mismatches by reference, so they must finish before the count is read
  // and these variables go away.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST(SharedMemoryTest, QueryInterfaceGivesTheArea) {
  VelITarvoSharedMemory_var area = Hold(UniqueKey("qi"));
  QorIUnknown* unknown = nullptr;
  ASSERT_EQ(area->QueryInterface(QorIUnknown::IID(), reinterpret_cast<void**>(&unknown)), S_OK);
  VelITarvoSharedMemory_var again = unknown;
  // Gives back the reference that QueryInterface handed out. The var made above holds one of its
  // own, so the object stays alive for the comparison.
  unknown->Release();
  EXPECT_EQ(again.ptr(), area.ptr());
}

}  // namespace
