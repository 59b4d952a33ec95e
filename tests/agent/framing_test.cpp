// Message framing: the 4-byte big-endian length header and whole frames.
#include "src/VelTarvoFraming.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks the length header by itself and then whole frames built on it. Each table row is used in
// both directions, encoding the length and decoding the literal bytes, so an encoder and a decoder
// that agreed on a wrong byte order would still fail.
TEST(FramingTest, HeaderIsBigEndianAndRoundTrips) {
  struct Case {
    std::uint32_t length;
    unsigned char bytes[4];
  };
  const Case cases[] = {{0, {0, 0, 0, 0}},
                        {1, {0, 0, 0, 1}},
                        {0x01020304u, {1, 2, 3, 4}},
                        {1024 * 1024, {0, 0x10, 0, 0}},
                        {0xffffffffu, {0xff, 0xff, 0xff, 0xff}}};
  for (const Case& c : cases) {
    unsigned char header[4];
    VelTarvoEncodeFrameHeader(c.length, header);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(header), 4),
              std::string(reinterpret_cast<const char*>(c.bytes), 4));
    EXPECT_EQ(VelTarvoDecodeFrameHeader(c.bytes), c.length);
  }
}

TEST(FramingTest, FrameIsHeaderThenPayloadUpToTheLimit) {
  std::string frame;
  ASSERT_TRUE(VelTarvoEncodeFrame("abc", frame));
  // The size 7 is passed because the text starts with null bytes: 4 header bytes plus 3 of
  // payload.
  EXPECT_EQ(frame, std::string("\0\0\0\3abc", 7));
  ASSERT_TRUE(VelTarvoEncodeFrame("", frame));
  EXPECT_EQ(frame, std::string(4, '\0'));

  std::string largest(kVelTarvoMaxFramePayload, 'x');
  ASSERT_TRUE(VelTarvoEncodeFrame(largest, frame));
  EXPECT_EQ(frame.size(), largest.size() + 4);

  std::string before = "untouched";
  // One byte over the limit is refused before the output string is touched.
  EXPECT_FALSE(VelTarvoEncodeFrame(largest + "y", before));
  EXPECT_EQ(before, "untouched");
}

}  // namespace
