// VelTarvoFrameReader: framed messages through a buffer of the reader's own, never waiting.
#include "src/VelTarvoFrameReader.h"

#include <cstdint>
#include <cstring>

#include "src/VelTarvoFraming.h"
#include "src/VelTarvoSocketCalls.h"

namespace {

std::uint32_t LengthAt(const char* header) {
  return VelTarvoDecodeFrameHeader(reinterpret_cast<const unsigned char*>(header));
}

// One recv of at most length bytes into data, without waiting: kOk with got > 0, kPending,
// kClosed or kError.
VelTarvoIoResult ReceiveSome(int fd, char* data, std::size_t length, std::size_t& got) {
  switch (VelTarvoRecvNow(fd, data, length, got)) {
    case VelTarvoSocketStep::kMoved:
      return VelTarvoIoResult::kOk;
    case VelTarvoSocketStep::kEnd:
      return VelTarvoIoResult::kClosed;
    case VelTarvoSocketStep::kNothingNow:
      return VelTarvoIoResult::kPending;
    case VelTarvoSocketStep::kFailed:
      break;
  }
  return VelTarvoIoResult::kError;
}

}  // namespace

bool VelTarvoFrameReader::HasMessage() const {
  if (large_ || Buffered() < kVelTarvoFrameHeaderSize) return false;
  const std::uint32_t length = LengthAt(&buffer_[start_]);
  return length > kVelTarvoMaxFramePayload || Buffered() - kVelTarvoFrameHeaderSize >= length;
}

VelTarvoIoResult VelTarvoFrameReader::Fill(int fd) {
  if (start_ == end_) {
    start_ = end_ = 0;
  } else if (end_ == kBufferSize) {
    std::memmove(&buffer_[0], &buffer_[start_], Buffered());
    end_ -= start_;
    start_ = 0;
  }
  std::size_t got = 0;
  const VelTarvoIoResult result = ReceiveSome(fd, &buffer_[end_], kBufferSize - end_, got);
  if (result == VelTarvoIoResult::kOk) end_ += got;
  return result;
}

VelTarvoIoResult VelTarvoFrameReader::FillLarge(int fd) {
  std::size_t got = 0;
  const VelTarvoIoResult result =
      ReceiveSome(fd, large_->data() + largeGot_, large_->size() - largeGot_, got);
  if (result == VelTarvoIoResult::kOk) largeGot_ += got;
  return result;
}

VelTarvoIoResult VelTarvoFrameReader::Take(int fd, std::string& message) {
  if (!buffer_) buffer_.reset(new char[kBufferSize]);
  for (;;) {
    if (large_) {
      if (largeGot_ == large_->size()) {
        message = std::move(*large_);
        large_.reset();
        largeGot_ = 0;
        return VelTarvoIoResult::kOk;
      }
      const VelTarvoIoResult got = FillLarge(fd);
      if (got == VelTarvoIoResult::kClosed) return VelTarvoIoResult::kTruncated;
      if (got != VelTarvoIoResult::kOk) return got;
      continue;
    }
    if (Buffered() >= kVelTarvoFrameHeaderSize) {
      const std::uint32_t length = LengthAt(&buffer_[start_]);
      if (length > kVelTarvoMaxFramePayload) return VelTarvoIoResult::kTooLong;
      const std::size_t whole = kVelTarvoFrameHeaderSize + length;
      if (whole > kBufferSize) {
        // Larger than the buffer: what has come moves into the message's own text, the rest is
        // read straight into it.
        const std::size_t have = Buffered() - kVelTarvoFrameHeaderSize;
        large_ = std::make_unique<std::string>(length, '\0');
        std::memcpy(large_->data(), &buffer_[start_ + kVelTarvoFrameHeaderSize], have);
        largeGot_ = have;
        start_ = end_ = 0;
        continue;
      }
      if (Buffered() >= whole) {
        message.assign(&buffer_[start_ + kVelTarvoFrameHeaderSize], length);
        start_ += whole;
        return VelTarvoIoResult::kOk;
      }
      if (start_ + whole > kBufferSize) {  // make room for all of it
        std::memmove(&buffer_[0], &buffer_[start_], Buffered());
        end_ -= start_;
        start_ = 0;
      }
    }
    const VelTarvoIoResult got = Fill(fd);
    if (got == VelTarvoIoResult::kClosed) {
      return Buffered() > 0 ? VelTarvoIoResult::kTruncated : VelTarvoIoResult::kClosed;
    }
    if (got != VelTarvoIoResult::kOk) return got;
  }
}
