// Messages on a connection: a 4-byte unsigned big-endian length, then that many bytes of UTF-8.
// The encoder builds one whole frame; the decoder takes bytes as they come and gives whole
// messages back, keeping a partial one for the next read.
// Thread-safety: one thread at a time per decoder.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvo::connect::detail {

constexpr std::size_t kFrameHeaderSize = 4;
constexpr std::size_t kMaxMessage = 1024 * 1024;  // the agent's limit, in both directions

// Header and payload in one buffer; false when the payload is longer than kMaxMessage.
bool EncodeFrame(std::string_view payload, std::string& frame);

class FrameDecoder {
 public:
  enum class Next { kMessage, kNeedMore, kTooLong };

  void Append(const char* data, std::size_t length);
  // The next whole message, if one is there. kTooLong when a header announces more than
  // kMaxMessage (the stream cannot be followed any further).
  Next Take(std::string& message);
  // Whether part of a message has been received.
  bool HasPartial() const { return buffer_.size() > offset_; }

 private:
  std::string buffer_;
  std::size_t offset_ = 0;  // where the next frame starts in buffer_
};

}  // namespace tarvo::connect::detail
