// Message framing on agent connections: a 4-byte unsigned big-endian length, then that many bytes
// of UTF-8. Used by the server connection and the client socket alike.
// Thread-safety: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "VelITarvoConnection.h"

constexpr std::size_t kVelTarvoFrameHeaderSize = 4;
// The largest payload: the connection's message limit.
constexpr std::size_t kVelTarvoMaxFramePayload = VelITarvoConnection::kMaxMessage;

void VelTarvoEncodeFrameHeader(std::uint32_t length,
                               unsigned char header[kVelTarvoFrameHeaderSize]);
std::uint32_t VelTarvoDecodeFrameHeader(const unsigned char header[kVelTarvoFrameHeaderSize]);

// Header and payload in one buffer, ready to send whole. False (out untouched) when the payload is
// longer than kVelTarvoMaxFramePayload.
bool VelTarvoEncodeFrame(std::string_view payload, std::string& out);
