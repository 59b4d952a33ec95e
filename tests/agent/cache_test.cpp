// The named cache: entries placed, replaced, removed and read from several threads, with every
// reference given back.
#include "VelTarvoCache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Number of Counted objects alive right now. It is atomic because the threaded test creates and
// destroys them on several threads at once.
std::atomic<int> gLive{0};

class Counted : public QorBaseUnknown {
 public:
  Counted() { ++gLive; }
  HRESULT QueryInterface(const QorIID& iid, void** out) override {
    return QorQueryInterface<Counted>(this, iid, out);
  }

 protected:
  // Protected, so a test cannot delete an object or put one on the stack; it has to go by giving
  // back its references.
  ~Counted() override { --gLive; }
};

QorIUnknown_var MakeCounted() {
  QorIUnknown_var object;
  // Attach takes over the reference the new object starts with. One reference too many would keep
  // the object alive and fail the count in TearDown.
  object.Attach(static_cast<QorIUnknown*>(new Counted));
  return object;
}

class CacheTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The cache is static and outlives the test, so it must be emptied before the count; an entry
    // left behind would still hold its object.
    VelTarvoCache::Clear();
    EXPECT_EQ(gLive.load(), 0);
  }
};

TEST_F(CacheTest, PlaceReplaceRemove) {
  EXPECT_FALSE(VelTarvoCache::GetCache("download_command"));
  QorIUnknown_var first = MakeCounted();
  VelTarvoCache::SetCache("download_command", first);
  EXPECT_EQ(VelTarvoCache::GetCache("download_command").ptr(), first.ptr());
  EXPECT_FALSE(VelTarvoCache::GetCache("other"));

  QorIUnknown_var second = MakeCounted();
  VelTarvoCache::SetCache("download_command", second);
  EXPECT_EQ(VelTarvoCache::GetCache("download_command").ptr(), second.ptr());

  // An empty reference removes the entry instead of storing a null one.
  VelTarvoCache::SetCache("download_command", QorIUnknown_var());
  EXPECT_FALSE(VelTarvoCache::GetCache("download_command"));
  VelTarvoCache::SetCache("", second);  // no name, no entry
  EXPECT_FALSE(VelTarvoCache::GetCache(""));
}

TEST_F(CacheTest, ClearGivesBackEveryReference) {
  VelTarvoCache::SetCache("a", MakeCounted());
  VelTarvoCache::SetCache("b", MakeCounted());
  EXPECT_EQ(gLive.load(), 2);
  VelTarvoCache::Clear();
  EXPECT_EQ(gLive.load(), 0);
}

TEST_F(CacheTest, UsableFromSeveralThreads) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 500; ++i) {
        if (t % 2 == 0) {
          // Threads 0 and 2 write, 1 and 3 read. A writer removes the entry when i is 0, 3, 6 and
          // so on, and replaces it otherwise, so readers can meet a missing entry as well as one
          // replaced while they hold it.
          VelTarvoCache::SetCache("shared", i % 3 == 0 ? QorIUnknown_var() : MakeCounted());
        } else {
          QorIUnknown_var entry = VelTarvoCache::GetCache("shared");
          if (entry) entry->GetImpl(0);  // the entry stays alive while it is held
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
}

}  // namespace
