// Shared memory on Windows: named file mappings by the key as given, one view per key in the
// process, gone with the last holder.
#include <gtest/gtest.h>

// The framework's Windows table first: it fixes HRESULT before the system's headers come.
#include "support/win32/scoped_win32_calls.h"

#include <cstring>
#include <string>

#include "QorUuid.h"
#include "VelTarvoSharedMemory.h"
#include "win32/QorWin32Text.h"

namespace {

std::string FreshKey(const char* prefix) {
  char text[QorUuid::kTextSize];
  QorUuid().UUID_to_chaine(text);
  return std::string(prefix) + text + "_FCS";
}

bool MappingExists(const std::string& key) {
  std::wstring wide;
  qor_win32::ToUtf16(key, wide);
  HANDLE found = ::OpenFileMappingW(FILE_MAP_READ, FALSE, wide.c_str());
  if (found == nullptr) return false;
  ::CloseHandle(found);
  return true;
}

TEST(Win32SharedMemoryTest, HoldersOfOneKeyShareOneAreaThatGoesWithTheLast) {
  for (const char* prefix : {"", "Local\\"}) {
    const std::string key = FreshKey(prefix);
    auto* first = new VelTarvoSharedMemory(key.c_str());
    ASSERT_NE(first->GetData(), nullptr) << key;
    EXPECT_EQ(first->GetSize(), VelITarvoSharedMemory::kSize);
    std::memcpy(first->GetData(), "written", 8);
    auto* second = new VelTarvoSharedMemory(key.c_str());
    ASSERT_NE(second->GetData(), nullptr);
    EXPECT_STREQ(static_cast<const char*>(second->GetData()), "written");
    EXPECT_TRUE(MappingExists(key));
    first->Release();
    EXPECT_TRUE(MappingExists(key));
    second->Release();
    EXPECT_FALSE(MappingExists(key)) << key;
  }
}

TEST(Win32SharedMemoryTest, AKeyTheSystemCannotNameGivesNoArea) {
  // A name with a separator beyond the namespace's is no object name.
  auto* area = new VelTarvoSharedMemory("Local\\a\\b");
  EXPECT_EQ(area->GetData(), nullptr);
  EXPECT_EQ(area->GetSize(), 0u);
  area->Release();
}

}  // namespace
