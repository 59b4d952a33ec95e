// Whole sends, exact receives and framed messages on non-blocking sockets.
#include "src/VelTarvoSocketIo.h"

#include "src/VelTarvoFraming.h"

// Makes non-blocking sockets behave like blocking ones that can be woken or run out of time. Sends
// and receives try the socket first and enter VelTarvoWaitFd only when nothing can move now, then
// try again. A frame is read as three exact receives (first byte, rest of the header, payload) and
// written as one encoded buffer. Deadlines are fixed points on the steady clock, so repeated waits
// share one budget instead of restarting it.
VelTarvoDeadline VelTarvoDeadline::In(int timeoutMs) {
  VelTarvoDeadline deadline;
  if (timeoutMs >= 0) {
    deadline.never_ = false;
    deadline.at_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  }
  return deadline;
}

int VelTarvoDeadline::RemainingMs() const {
  if (never_) return -1;
  auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(at_ - std::chrono::steady_clock::now());
  // The cast truncates: 2.4 ms left is returned as 3, while less than one whole millisecond
  // already counts as passed.
  if (left.count() <= 0) return 0;
  // Round up so that a wait does not wake just before the deadline and spin.
  return static_cast<int>(left.count()) + 1;
}

VelTarvoDeadline VelTarvoDeadline::Earlier(const VelTarvoDeadline& a, const VelTarvoDeadline& b) {
  if (a.never_) return b;
  if (b.never_) return a;
  return a.at_ <= b.at_ ? a : b;
}

VelTarvoIoResult VelTarvoWaitFd(int fd, VelTarvoWaitFor what, int wakeFd,
                                const VelTarvoDeadline& deadline) {
  for (;;) {
    // Read once per round and tested again below: with 0 the socket still gets one last look
    // before kTimedOut, and a wait that ends early with nothing goes round with the time that is
    // left.
    const int timeout = deadline.RemainingMs();
    VelTarvoSocketReport report;
    bool woken = false;
    if (!VelTarvoWaitSocket(fd, what, wakeFd, timeout, report, woken)) {
      return VelTarvoIoResult::kError;
    }
    // A wake-up wins over a ready socket, so a stop is not put off by a peer that keeps sending.
    if (woken) return VelTarvoIoResult::kWoken;
    if (report.invalid) return VelTarvoIoResult::kError;
    if (report.ready) return VelTarvoIoResult::kOk;
    if (timeout == 0) return VelTarvoIoResult::kTimedOut;
  }
}

VelTarvoIoResult VelTarvoSendAll(int fd, std::string_view data, int wakeFd,
                                 const VelTarvoDeadline& deadline, int stallTimeoutMs) {
  std::size_t sent = 0;
  // The stall limit counts from the last progress; it is set only when a wait is needed.
  std::size_t sentAtLimit = data.size() + 1;
  VelTarvoDeadline giveUp = deadline;
  while (sent < data.size()) {
    std::size_t n = 0;
    const VelTarvoSocketStep step = VelTarvoSendNow(fd, data.data() + sent, data.size() - sent, n);
    if (step == VelTarvoSocketStep::kMoved) {
      sent += n;
      continue;
    }
    if (step == VelTarvoSocketStep::kNothingNow) {
      // The starting value, size + 1, can never equal sent, so the first wait always sets the
      // limit. With 10 bytes, a stall at 4 sets it once; waking without progress keeps it, and a
      // later stall at 7 starts a new one.
      if (stallTimeoutMs >= 0 && sent != sentAtLimit) {
        giveUp = VelTarvoDeadline::Earlier(deadline, VelTarvoDeadline::In(stallTimeoutMs));
        sentAtLimit = sent;
      }
      VelTarvoIoResult waited = VelTarvoWaitFd(fd, VelTarvoWaitFor::kWrite, wakeFd, giveUp);
      // Some bytes may have gone out already, and the caller is not told how many.
      if (waited != VelTarvoIoResult::kOk) return waited;
      continue;
    }
    return VelTarvoIoResult::kError;
  }
  return VelTarvoIoResult::kOk;
}

VelTarvoIoResult VelTarvoRecvExact(int fd, char* buffer, std::size_t length, int wakeFd,
                                   const VelTarvoDeadline& deadline, std::size_t& got) {
  got = 0;
  // A length of 0 skips the loop, so an empty payload gives kOk without touching the socket.
  while (got < length) {
    std::size_t n = 0;
    const VelTarvoSocketStep step = VelTarvoRecvNow(fd, buffer + got, length - got, n);
    if (step == VelTarvoSocketStep::kMoved) {
      got += n;
      continue;
    }
    if (step == VelTarvoSocketStep::kEnd) {
      return got == 0 ? VelTarvoIoResult::kClosed : VelTarvoIoResult::kTruncated;
    }
    if (step == VelTarvoSocketStep::kNothingNow) {
      VelTarvoIoResult waited = VelTarvoWaitFd(fd, VelTarvoWaitFor::kRead, wakeFd, deadline);
      if (waited != VelTarvoIoResult::kOk) return waited;
      continue;
    }
    return VelTarvoIoResult::kError;
  }
  return VelTarvoIoResult::kOk;
}

VelTarvoIoResult VelTarvoReadFrame(int fd, std::string& message, int wakeFd,
                                   const VelTarvoDeadline& deadline, bool& consumed,
                                   int restTimeoutMs) {
  consumed = false;
  unsigned char header[kVelTarvoFrameHeaderSize];
  std::size_t got = 0;
  // The first byte may take as long as the caller allows; the rest of the frame no longer.
  VelTarvoIoResult result =
      VelTarvoRecvExact(fd, reinterpret_cast<char*>(header), 1, wakeFd, deadline, got);
  consumed = got > 0;
  if (result != VelTarvoIoResult::kOk) return result;
  // One limit covers the remaining header and the payload together, and it never extends the
  // caller's deadline.
  const VelTarvoDeadline rest =
      VelTarvoDeadline::Earlier(deadline, VelTarvoDeadline::In(restTimeoutMs));
  result = VelTarvoRecvExact(fd, reinterpret_cast<char*>(header) + 1, sizeof header - 1, wakeFd,
                             rest, got);
  // The receive saw no byte of its own and reports a clean close, but the frame's first byte is
  // already taken, so the message was cut short.
  if (result == VelTarvoIoResult::kClosed) return VelTarvoIoResult::kTruncated;
  if (result != VelTarvoIoResult::kOk) return result;
  std::uint32_t length = VelTarvoDecodeFrameHeader(header);
  // Checked before the allocation below, so the announced length cannot make it larger than the
  // limit.
  if (length > kVelTarvoMaxFramePayload) return VelTarvoIoResult::kTooLong;
  std::string payload(length, '\0');
  result = VelTarvoRecvExact(fd, payload.data(), length, wakeFd, rest, got);
  if (result == VelTarvoIoResult::kClosed) return VelTarvoIoResult::kTruncated;
  if (result != VelTarvoIoResult::kOk) return result;
  // The caller's message changes only when the whole frame has arrived.
  message = std::move(payload);
  return VelTarvoIoResult::kOk;
}

VelTarvoIoResult VelTarvoWriteFrame(int fd, std::string_view message, int wakeFd,
                                    const VelTarvoDeadline& deadline, int stallTimeoutMs) {
  std::string frame;
  if (!VelTarvoEncodeFrame(message, frame)) return VelTarvoIoResult::kTooLong;
  return VelTarvoSendAll(fd, frame, wakeFd, deadline, stallTimeoutMs);
}
