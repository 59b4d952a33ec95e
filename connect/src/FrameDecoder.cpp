/*
 * Wraps payloads in length-prefixed frames and recovers them from a byte stream that may split or
 * join them anywhere. The reader appends what it received, then calls Take until it no longer
 * gives a message.
 */
#include "FrameDecoder.h"

#include <cstdint>

namespace tarvo::connect::detail {

bool EncodeFrame(std::string_view payload, std::string& frame) {
  if (payload.size() > kMaxMessage) return false;
  const auto length = static_cast<std::uint32_t>(payload.size());
  frame.clear();
  frame.reserve(kFrameHeaderSize + payload.size());
  // Most significant byte first: a length of 300 becomes 00 00 01 2c.
  frame += static_cast<char>((length >> 24) & 0xff);
  frame += static_cast<char>((length >> 16) & 0xff);
  frame += static_cast<char>((length >> 8) & 0xff);
  frame += static_cast<char>(length & 0xff);
  frame.append(payload);
  return true;
}

void FrameDecoder::Append(const char* data, std::size_t length) {
  // Drop what has been taken before the buffer grows, so each byte is moved at most once more.
  if (offset_ > 0 && offset_ >= buffer_.size() / 2) {
    buffer_.erase(0, offset_);
    offset_ = 0;
  }
  buffer_.append(data, length);
}

FrameDecoder::Next FrameDecoder::Take(std::string& message) {
  const std::size_t available = buffer_.size() - offset_;
  if (available < kFrameHeaderSize) return Next::kNeedMore;
  const auto byte = [&](std::size_t i) {
    // Without the step through unsigned char, a byte from 0x80 up would be sign-extended where
    // char is signed and spoil the length.
    return static_cast<std::uint32_t>(static_cast<unsigned char>(buffer_[offset_ + i]));
  };
  const std::uint32_t length = (byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
  // Tested before the body is awaited, so an oversized message is never collected. Nothing is
  // consumed, so a further Take gives the same answer.
  if (length > kMaxMessage) return Next::kTooLong;
  if (available < kFrameHeaderSize + length) return Next::kNeedMore;
  message.assign(buffer_, offset_ + kFrameHeaderSize, length);
  offset_ += kFrameHeaderSize + length;
  if (offset_ == buffer_.size()) {
    buffer_.clear();
    offset_ = 0;
  }
  return Next::kMessage;
}

}  // namespace tarvo::connect::detail
