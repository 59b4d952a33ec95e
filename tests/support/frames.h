// The messages on the agent's sockets as the tests write and read them: a 4-byte unsigned
// big-endian length, then that many bytes.
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace test_support {

// The largest message the agent accepts or sends.
inline constexpr std::uint32_t kMaxFrame = 1u << 20;

std::string LengthHeader(std::uint32_t length);
std::string Frame(std::string_view payload);
// The length that a 4-byte header gives.
std::uint32_t LengthOf(const unsigned char header[4]);

}  // namespace test_support
