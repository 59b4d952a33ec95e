// VelTarvoServerClient: framed sends and receives on one accepted client socket, within the limits
// of what one client may hold.
#include "posix/VelTarvoServerClient.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "posix/VelTarvoSysCalls.h"
#include "src/VelTarvoFraming.h"

namespace {

// A message that has begun must be complete within this time: a client that stops in the middle
// would otherwise keep the listener, which serves one client at a time, from everyone else. A
// whole message (at most 1 MiB on loopback) takes milliseconds.
constexpr int kRestOfMessageTimeoutMs = 5000;
// Without a descriptor to signal the end of a request, a receiver that waits for one looks again
// this often.
constexpr int kReleasePollMs = 20;
// While requests run, a receiver looks this often whether the last has ended and the idle time
// has begun.
constexpr int kIdleRecheckMs = 1000;

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Whether a connection waits in the queue of the listening socket.
bool ConnectorWaits(int listenFd) {
  pollfd queue{listenFd, POLLIN, 0};
  return QorSys().Poll(&queue, 1, 0) > 0 && (queue.revents & POLLIN);
}

}  // namespace

VelTarvoServerClient::VelTarvoServerClient(QorFd fd, const VelTarvoClientLimits& limits)
    : fd_(std::move(fd)),
      limits_(limits),
      releasedFd_(QorSys().EventFd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      lastActivityMs_(NowMs()) {}

HRESULT VelTarvoServerClient::Send(std::string_view message) {
  if (message.size() > kVelTarvoMaxFramePayload) return E_INVALIDARG;
  std::lock_guard<std::mutex> lock(sendMutex_);
  if (HasEnded()) return E_FAIL;
  if (VelTarvoWriteFrame(fd_.Get(), message, -1, VelTarvoDeadline::Never(), limits_.writeStallMs) !=
      VelTarvoIoResult::kOk) {
    End();
    return E_FAIL;
  }
  return S_OK;
}

VelTarvoIoResult VelTarvoServerClient::Receive(std::string& message, int wakeFd, int listenFd) {
  struct StopWatching {
    std::atomic<bool>& flag;
    ~StopWatching() { flag.store(false); }
  } stopWatching{receiverWatches_};
  for (;;) {
    if (HasEnded()) return VelTarvoIoResult::kClosed;
    // Announced before the count is read: a request that ends after the read, freeing a place,
    // signals it.
    receiverWatches_.store(true);
    const int running = running_.load();
    const bool mayRead = running < limits_.maxRunning;
    // A message that came with an earlier one is there already, whole or begun: nothing to
    // wait for but its rest, which has its own time.
    if (mayRead && reader_.HasBegun()) break;
    bool watchQueue = false;
    int timeoutMs = -1;
    if (!mayRead) {
      if (!releasedFd_.IsValid()) timeoutMs = kReleasePollMs;
    } else if (listenFd >= 0 && running == 0) {
      timeoutMs = IdleMsLeft();
      if (timeoutMs == 0) {
        if (ConnectorWaits(listenFd)) {
          End();
          return VelTarvoIoResult::kTimedOut;
        }
        watchQueue = true;
        timeoutMs = -1;
      }
    } else if (listenFd >= 0) {
      // The last request to end starts the idle time; it is looked for now and then rather
      // than signalled, which would wake this thread at the end of every request.
      timeoutMs = std::min(limits_.idleMs, kIdleRecheckMs);
    }
    pollfd fds[4] = {{fd_.Get(), static_cast<short>(mayRead ? POLLIN : 0), 0},
                     {wakeFd, POLLIN, 0},
                     {mayRead ? -1 : releasedFd_.Get(), POLLIN, 0},
                     {watchQueue ? listenFd : -1, POLLIN, 0}};
    const int ready = QorSys().Poll(fds, 4, timeoutMs);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return VelTarvoIoResult::kError;
    }
    if (fds[1].revents != 0) return VelTarvoIoResult::kWoken;
    if (fds[0].revents & POLLNVAL) return VelTarvoIoResult::kError;
    if (fds[2].revents != 0) {
      std::uint64_t count = 0;
      QorSys().Read(releasedFd_.Get(), &count, sizeof count);
    }
    if (fds[0].revents == 0) continue;
    if (mayRead) break;
    // Not reading: only a hang-up or an error is reported, and the client is then gone.
    End();
    return VelTarvoIoResult::kClosed;
  }
  const VelTarvoIoResult result = reader_.Read(fd_.Get(), message, wakeFd, kRestOfMessageTimeoutMs);
  if (result == VelTarvoIoResult::kOk) NoteActivity();
  return result;
}

void VelTarvoServerClient::End() {
  if (ended_.exchange(true, std::memory_order_acq_rel)) return;
  QorSys().Shutdown(fd_.Get(), SHUT_RDWR);
}

void VelTarvoServerClient::FinishAfterItsRequests() {
  finishing_.store(true);
  if (running_.load() == 0) End();
}

void VelTarvoServerClient::RequestStarts() {
  running_.fetch_add(1);
}

void VelTarvoServerClient::RequestEnds() {
  NoteActivity();
  const int before = running_.fetch_sub(1);
  if (before == 1 && finishing_.load()) {
    End();  // the last reply owed to a client that sends no more has gone out
    return;
  }
  // Only the end that frees a place under the bound wakes a receiver that waits for one.
  if (before >= limits_.maxRunning && receiverWatches_.load() && releasedFd_.IsValid()) {
    const std::uint64_t one = 1;
    QorSys().Write(releasedFd_.Get(), &one, sizeof one);
  }
}

int VelTarvoServerClient::IdleMsLeft() const {
  const std::int64_t left = lastActivityMs_.load() + limits_.idleMs - NowMs();
  return left > 0 ? static_cast<int>(left) : 0;
}

void VelTarvoServerClient::NoteActivity() {
  lastActivityMs_.store(NowMs());
}
