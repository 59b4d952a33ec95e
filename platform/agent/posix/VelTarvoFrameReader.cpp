// VelTarvoFrameReader: framed messages through a buffer of the reader's own.
#include "posix/VelTarvoFrameReader.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "posix/VelTarvoSysCalls.h"
#include "src/VelTarvoFraming.h"

namespace {

std::uint32_t LengthAt(const char* header) {
  return VelTarvoDecodeFrameHeader(reinterpret_cast<const unsigned char*>(header));
}

}  // namespace

// Before the first read Buffered() is 0, so the null buffer_ is not touched; the same test keeps
// the subtraction below from wrapping. An allowed message larger than the buffer gives false, as
// it can never lie there whole.
bool VelTarvoFrameReader::HasMessage() const {
  if (Buffered() < kVelTarvoFrameHeaderSize) return false;
  const std::uint32_t length = LengthAt(&buffer_[start_]);
  return length > kVelTarvoMaxFramePayload || Buffered() - kVelTarvoFrameHeaderSize >= length;
}

// The caller must need more bytes than are buffered, and no more than the buffer can hold. With a
// full buffer and start_ at 0, recv would be asked for 0 bytes and its 0 would pass for the peer's
// close.
VelTarvoIoResult VelTarvoFrameReader::Fill(int fd, int wakeFd, const VelTarvoDeadline& deadline) {
  if (start_ == end_) {
    start_ = end_ = 0;
  } else if (end_ == kBufferSize) {
    std::memmove(&buffer_[0], &buffer_[start_], Buffered());
    end_ -= start_;
    start_ = 0;
  }
  for (;;) {
    const ssize_t n = QorSys().Recv(fd, &buffer_[end_], kBufferSize - end_, MSG_DONTWAIT);
    if (n > 0) {
      end_ += static_cast<std::size_t>(n);
      return VelTarvoIoResult::kOk;
    }
    if (n == 0) return VelTarvoIoResult::kClosed;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return VelTarvoIoResult::kError;
    // Polling comes only after recv found nothing, which saves a call when data is already there.
    // After the wait recv is tried again, so a wake-up without data just leads to another wait.
    short revents = 0;
    const VelTarvoIoResult waited = VelTarvoWaitFd(fd, POLLIN, wakeFd, deadline, revents);
    if (waited != VelTarvoIoResult::kOk) return waited;
  }
}

VelTarvoIoResult VelTarvoFrameReader::Read(int fd, std::string& message, int wakeFd,
                                           int restTimeoutMs) {
  if (!buffer_) buffer_.reset(new char[kBufferSize]);
  // The time for the rest of a begun message counts from the first wait for it; reading the
  // clock is left until a wait is needed.
  VelTarvoDeadline rest;
  bool restSet = false;
  // Set once and then shared by the waits for this message, so a peer sending single bytes cannot
  // stretch the limit.
  auto restDeadline = [&]() -> const VelTarvoDeadline& {
    if (!restSet) {
      rest = VelTarvoDeadline::In(restTimeoutMs);
      restSet = true;
    }
    return rest;
  };

  while (Buffered() < kVelTarvoFrameHeaderSize) {
    // Between messages the wait has no limit; from the first header byte on, the rest's deadline
    // applies.
    const bool begun = Buffered() > 0;
    const VelTarvoIoResult got =
        Fill(fd, wakeFd, begun ? restDeadline() : VelTarvoDeadline::Never());
    if (got == VelTarvoIoResult::kClosed) {
      return begun ? VelTarvoIoResult::kTruncated : VelTarvoIoResult::kClosed;
    }
    if (got != VelTarvoIoResult::kOk) return got;
  }
  const std::uint32_t length = LengthAt(&buffer_[start_]);
  if (length > kVelTarvoMaxFramePayload) return VelTarvoIoResult::kTooLong;
  const std::size_t whole = kVelTarvoFrameHeaderSize + length;

  // Compared as a whole, header included, because both must fit for the message to be completed in
  // place.
  if (whole <= kBufferSize) {
    while (Buffered() < whole) {
      // With 16384 bytes of buffer, start_ at 12000 and whole at 5000, the end would be 17000, so
      // the bytes move to the front.
      if (start_ + whole > kBufferSize) {  // make room for all of it
        std::memmove(&buffer_[0], &buffer_[start_], Buffered());
        end_ -= start_;
        start_ = 0;
      }
      const VelTarvoIoResult got = Fill(fd, wakeFd, restDeadline());
      if (got == VelTarvoIoResult::kClosed) return VelTarvoIoResult::kTruncated;
      if (got != VelTarvoIoResult::kOk) return got;
    }
    // message is assigned only once complete; on a failure the caller's text is unchanged.
    message.assign(&buffer_[start_ + kVelTarvoFrameHeaderSize], length);
    start_ += whole;
    return VelTarvoIoResult::kOk;
  }

  // Larger than the buffer: what has come moves into the message's own text, the rest is read
  // straight into it.
  std::string text(length, '\0');
  // At least a header is buffered, so this cannot wrap. As whole exceeds the buffer, have is less
  // than length: no byte of a following message is there, and emptying the buffer loses nothing.
  const std::size_t have = Buffered() - kVelTarvoFrameHeaderSize;
  std::memcpy(text.data(), &buffer_[start_ + kVelTarvoFrameHeaderSize], have);
  start_ = end_ = 0;
  std::size_t got = 0;
  const VelTarvoIoResult result =
      VelTarvoRecvExact(fd, text.data() + have, length - have, wakeFd, restDeadline(), got);
  if (result == VelTarvoIoResult::kClosed) return VelTarvoIoResult::kTruncated;
  if (result != VelTarvoIoResult::kOk) return result;
  message = std::move(text);
  return VelTarvoIoResult::kOk;
}
