// Frames of the agent's sockets.
#include "support/frames.h"

namespace test_support {

// Builds and decodes frame headers by shifting, so the bytes come out the same whatever the host's
// byte order.
std::string LengthHeader(std::uint32_t length) {
  return std::string{static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                     static_cast<char>(length >> 8), static_cast<char>(length)};
}

std::string Frame(std::string_view payload) {
  return LengthHeader(static_cast<std::uint32_t>(payload.size())) + std::string(payload);
}

// The bytes are widened before the shifts: 00 00 01 02 gives 256 + 2 = 258.
std::uint32_t LengthOf(const unsigned char header[4]) {
  return (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
         (std::uint32_t{header[2]} << 8) | std::uint32_t{header[3]};
}

}  // namespace test_support
