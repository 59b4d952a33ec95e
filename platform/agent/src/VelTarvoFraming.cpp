// Message framing: the length header and whole-frame encoding.
#include "src/VelTarvoFraming.h"

// Converts between a payload length and four header bytes, most significant first, using shifts so
// that the result does not depend on the host's byte order; 258 becomes 0, 0, 1, 2.
void VelTarvoEncodeFrameHeader(std::uint32_t length,
                               unsigned char header[kVelTarvoFrameHeaderSize]) {
  header[0] = static_cast<unsigned char>(length >> 24);
  header[1] = static_cast<unsigned char>(length >> 16);
  header[2] = static_cast<unsigned char>(length >> 8);
  header[3] = static_cast<unsigned char>(length);
}

std::uint32_t VelTarvoDecodeFrameHeader(const unsigned char header[kVelTarvoFrameHeaderSize]) {
  // The casts come before the shifts because a byte promotes to signed int, where 128 or more
  // shifted by 24 would reach the sign bit.
  return (static_cast<std::uint32_t>(header[0]) << 24) |
         (static_cast<std::uint32_t>(header[1]) << 16) |
         (static_cast<std::uint32_t>(header[2]) << 8) | static_cast<std::uint32_t>(header[3]);
}

bool VelTarvoEncodeFrame(std::string_view payload, std::string& out) {
  if (payload.size() > kVelTarvoMaxFramePayload) return false;
  unsigned char header[kVelTarvoFrameHeaderSize];
  VelTarvoEncodeFrameHeader(static_cast<std::uint32_t>(payload.size()), header);
  // Built apart from out, so payload may be a view of out's own old contents.
  std::string frame;
  frame.reserve(kVelTarvoFrameHeaderSize + payload.size());
  frame.append(reinterpret_cast<const char*>(header), kVelTarvoFrameHeaderSize);
  frame.append(payload);
  out = std::move(frame);
  return true;
}
