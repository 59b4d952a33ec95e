// The port file's text and its reading; writing is covered with the connection that writes it.
#include "src/VelTarvoPortFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "agent/net_fixture.h"

namespace {

TEST(PortFileTest, TextIsTheDecimalPortAndALineFeed) {
  EXPECT_EQ(VelTarvoFormatPortText(2000), "2000\n");
  EXPECT_EQ(VelTarvoFormatPortText(65535), "65535\n");
}

TEST(PortFileTest, ParsingAcceptsOnlyAPortWithAnOptionalLineFeed) {
  struct Case {
    const char* text;
    bool valid;
    int port;
  };
  // The range ends are 1 and 65535, with 0 and 65536 just outside. A leading zero stays decimal,
  // so "02000" gives 2000, and the twenty nines are too large even for 64 bits.
  const Case cases[] = {
      {"2000\n", true, 2000},    {"2000", true, 2000},    {"1", true, 1},
      {"65535\n", true, 65535},  {"02000\n", true, 2000}, {"", false, 0},
      {"\n", false, 0},          {"0\n", false, 0},       {"65536\n", false, 0},
      {"-5\n", false, 0},        {"+5\n", false, 0},      {" 2000\n", false, 0},
      {"2000 \n", false, 0},     {"2000\r\n", false, 0},  {"2000\n\n", false, 0},
      {"20a0\n", false, 0},      {"abc", false, 0},       {"99999999999999999999", false, 0},
      {"2000\nextra", false, 0},
  };
  for (const Case& c : cases) {
    int port = -1;
    EXPECT_EQ(VelTarvoParsePortText(c.text, port), c.valid) << '"' << c.text << '"';
    // A refused text must leave the caller's port alone, so the -1 set before the call is still
    // there.
    EXPECT_EQ(port, c.valid ? c.port : -1) << '"' << c.text << '"';
  }
  int port = -1;
  // The length 5 keeps the NUL inside the string; without it the text would end at "20", a valid
  // port. The literal is split so that the zeros after \0 are not read as part of one octal
  // escape.
  EXPECT_FALSE(VelTarvoParsePortText(std::string("20\0"
                                                 "00",
                                                 5),
                                     port));
}

TEST(PortFileTest, ReadingFailsForMissingOrOverlongFiles) {
  nettest::TempDir dir;
  int port = -1;
  EXPECT_TRUE(FAILED(VelTarvoReadPortFile(dir / "absent", port)));
  nettest::WriteAll(dir / "long", std::string(100, '1'));
  EXPECT_TRUE(FAILED(VelTarvoReadPortFile(dir / "long", port)));
  EXPECT_TRUE(FAILED(VelTarvoReadPortFile(dir.path(), port)));  // a directory
  // A FIFO is refused at once instead of waiting for a writer.
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  // The read runs on its own thread so that one which blocks on the FIFO fails the bounded wait
  // below instead of hanging the whole test.
  std::atomic<bool> done{false};
  std::atomic<HRESULT> result{S_OK};
  std::thread reader([&]() {
    int fifoPort = -1;
    result = VelTarvoReadPortFile(dir / "fifo", fifoPort);
    done = true;
  });
  EXPECT_TRUE(nettest::WaitUntil([&]() { return done.load(); }));
  if (!done) {  // let a reader that waits for a writer go: it then reads an empty file
    // With O_NONBLOCK this open fails at once when no reader has the FIFO open, so it cannot block
    // in turn. Opening and closing the write end gives a waiting reader its end of file, which
    // lets the join return.
    int writer = open((dir / "fifo").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) close(writer);
  }
  reader.join();
  EXPECT_TRUE(FAILED(result.load()));
  nettest::WriteAll(dir / "good", "4321\n");
  ASSERT_TRUE(SUCCEEDED(VelTarvoReadPortFile(dir / "good", port)));
  EXPECT_EQ(port, 4321);
}

// The refused cases are an empty name, a name with a slash in it and a handle that never opened a
// directory.
TEST(PortFileTest, WritingRefusesANameThatIsNotOneComponentOrNoDirectory) {
  nettest::TempDir dir;
  VelTarvoDirectoryHandle opened;
  ASSERT_EQ(VelTarvoDirectoryHandle::Open(dir.path().c_str(), VelTarvoDirectoryHandle::Kind::kGiven,
                                          opened),
            S_OK);
  EXPECT_EQ(VelTarvoWritePortFile(opened, "", 2000), E_INVALIDARG);
  EXPECT_EQ(VelTarvoWritePortFile(opened, "sub/vutengine.port", 2000), E_INVALIDARG);
  EXPECT_EQ(VelTarvoWritePortFile(VelTarvoDirectoryHandle(), "vutengine.port", 2000), E_INVALIDARG);
  // The directory was opened above, so an empty list here means that no refused call left a file
  // behind.
  EXPECT_TRUE(nettest::ListDir(dir.path()).empty());
}

}  // namespace
