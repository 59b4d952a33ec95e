// QorUuid on POSIX: made of the bytes of the system's random source (getrandom), and still a
// valid UUID without it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "QorUuid.h"
#include "support/scoped_syscalls.h"

namespace {

std::string Text(const QorUuid& uuid) {
  char buffer[QorUuid::kTextSize];
  uuid.UUID_to_chaine(buffer, 0);
  return buffer;
}

// The system's random source as a test plays it: getrandom that works, is interrupted once, fills
// three bytes at a time, is missing from the kernel or fails; the bytes it gives count up from 0
// across calls, so a UUID made of them is known in advance.
enum class Source { kWhole, kInterruptedOnce, kThreeBytesAtATime, kMissing, kFailing };

std::atomic<Source> gSource{Source::kWhole};
std::atomic<int> gRandomCalls{0};
std::atomic<int> gNextByte{0};
std::atomic<int> gUrandomOpens{0};

ssize_t FakeGetRandom(void* buffer, size_t length, unsigned int) {
  const int call = gRandomCalls.fetch_add(1);
  switch (gSource.load()) {
    case Source::kWhole:
      break;
    case Source::kInterruptedOnce:
      if (call == 0) {
        errno = EINTR;
        return -1;
      }
      break;
    case Source::kThreeBytesAtATime:
      length = std::min<size_t>(length, 3);
      break;
    case Source::kMissing:
      errno = ENOSYS;
      return -1;
    case Source::kFailing:
      errno = EIO;
      return -1;
  }
  auto* bytes = static_cast<unsigned char*>(buffer);
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<unsigned char>(gNextByte++);
  return static_cast<ssize_t>(length);
}

int FakeOpen(const char* path, int flags, mode_t mode) {
  if (std::strcmp(path, "/dev/urandom") == 0) ++gUrandomOpens;
  return QorRealSysCalls().Open(path, flags, mode);
}

// Bytes 00 01 ... 0f, with the version and variant bits set.
constexpr char kFromCountingSource[] = "00010203-0405-4607-8809-0a0b0c0d0e0f";

TEST(UuidTest, ComesFromTheSystemsRandomSourceOrStillValidWithout) {
  struct Case {
    const char* name;
    Source source;
    bool fromFake;      // the UUID is made of the fake's bytes
    bool readsUrandom;  // the source a kernel without getrandom offers
  };
  const Case cases[] = {
      {"whole", Source::kWhole, true, false},
      {"interrupted once", Source::kInterruptedOnce, true, false},
      {"three bytes at a time", Source::kThreeBytesAtATime, true, false},
      {"no getrandom", Source::kMissing, false, true},
      {"failing", Source::kFailing, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gSource = c.source;
    gRandomCalls = 0;
    gNextByte = 0;
    gUrandomOpens = 0;
    test_support::ScopedSysCalls sys;
    sys.table().GetRandom = FakeGetRandom;
    sys.table().Open = FakeOpen;
    sys.Install();
    const std::string text = Text(QorUuid());
    sys.Restore();
    EXPECT_GT(gRandomCalls.load(), 0);
    EXPECT_EQ(text == kFromCountingSource, c.fromFake) << text;
    EXPECT_EQ(gUrandomOpens.load(), c.readsUrandom ? 1 : 0);
    ASSERT_EQ(text.size(), 36u);
    EXPECT_EQ(text[14], '4') << text;
    EXPECT_TRUE(std::strchr("89ab", text[19]) != nullptr) << text;
  }
}

}  // namespace
