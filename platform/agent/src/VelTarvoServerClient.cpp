// VelTarvoServerClient: framed sends and non-waiting receives on one accepted client socket,
// within the limits of what one client may hold.
#include "src/VelTarvoServerClient.h"

#include <chrono>

#include "src/VelTarvoFraming.h"

namespace {

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Sends as much of data as the socket takes now; sent counts the bytes. kOk when all went,
// kPending when the socket is full, kError when it failed.
VelTarvoIoResult SendWhatFits(int fd, std::string_view data, std::size_t& sent) {
  sent = 0;
  while (sent < data.size()) {
    std::size_t n = 0;
    const VelTarvoSocketStep step = VelTarvoSendNow(fd, data.data() + sent, data.size() - sent, n);
    if (step == VelTarvoSocketStep::kMoved) {
      sent += n;
      continue;
    }
    if (step == VelTarvoSocketStep::kNothingNow) return VelTarvoIoResult::kPending;
    return VelTarvoIoResult::kError;
  }
  return VelTarvoIoResult::kOk;
}

}  // namespace

VelTarvoServerClient::VelTarvoServerClient(VelTarvoSocket fd, const VelTarvoClientLimits& limits,
                                           std::shared_ptr<VelTarvoClientShare> share)
    : fd_(std::move(fd)), limits_(limits), share_(std::move(share)), lastActivityMs_(NowMs()) {}

HRESULT VelTarvoServerClient::Send(std::string_view message) {
  std::string frame;
  if (!VelTarvoEncodeFrame(message, frame)) return E_INVALIDARG;
  std::lock_guard<std::mutex> lock(sendMutex_);
  if (HasEnded()) return E_FAIL;
  // What waits goes first; what is added while this frame goes out follows it.
  if (!SendWaitingOutput(true) ||
      VelTarvoSendAll(fd_.Get(), frame, -1, VelTarvoDeadline::Never(), limits_.writeStallMs) !=
          VelTarvoIoResult::kOk ||
      !SendWaitingOutput(true)) {
    End();
    return E_FAIL;
  }
  return S_OK;
}

HRESULT VelTarvoServerClient::SendWithoutWaiting(std::string_view message) {
  std::string frame;
  if (!VelTarvoEncodeFrame(message, frame)) return E_INVALIDARG;
  std::unique_lock<std::mutex> sending(sendMutex_, std::try_to_lock);
  if (HasEnded()) return E_FAIL;
  AddToWaitingOutput(frame);
  if (sending.owns_lock() && !SendWaitingOutput(false)) {
    End();
    return E_FAIL;
  }
  // Whoever holds the socket sends it after its own frame; else the loop sends it once the
  // socket has room, and looks at this client again to know.
  if (HasOutputWaiting() && share_) share_->AskForAttention();
  return S_OK;
}

void VelTarvoServerClient::FlushWithoutWaiting() {
  std::unique_lock<std::mutex> sending(sendMutex_, std::try_to_lock);
  if (!sending.owns_lock() || HasEnded()) return;
  if (!SendWaitingOutput(false)) End();
}

bool VelTarvoServerClient::EndIfOutputStalled() {
  if (!HasOutputWaiting() || NowMs() - outputProgressMs_.load() < limits_.writeStallMs) {
    return false;
  }
  // A sender that holds the socket keeps its own time.
  std::unique_lock<std::mutex> sending(sendMutex_, std::try_to_lock);
  if (!sending.owns_lock()) return false;
  End();
  return true;
}

bool VelTarvoServerClient::SendWaitingOutput(bool wait) {
  for (;;) {
    std::string chunk;
    {
      QorMutexLock lock(outputMutex_);
      if (waitingOutput_.empty()) {
        outputWaits_.store(false, std::memory_order_release);
        return true;
      }
      chunk.swap(waitingOutput_);
    }
    if (wait) {
      if (VelTarvoSendAll(fd_.Get(), chunk, -1, VelTarvoDeadline::Never(), limits_.writeStallMs) !=
          VelTarvoIoResult::kOk) {
        return false;
      }
      outputProgressMs_.store(NowMs());
      continue;
    }
    std::size_t sent = 0;
    const VelTarvoIoResult result = SendWhatFits(fd_.Get(), chunk, sent);
    if (sent > 0) outputProgressMs_.store(NowMs());
    if (result == VelTarvoIoResult::kError) return false;
    if (result == VelTarvoIoResult::kPending) {
      // The rest waits for room, ahead of whatever was added meanwhile.
      chunk.erase(0, sent);
      QorMutexLock lock(outputMutex_);
      chunk += waitingOutput_;
      waitingOutput_.swap(chunk);
      return true;
    }
  }
}

void VelTarvoServerClient::AddToWaitingOutput(const std::string& frame) {
  QorMutexLock lock(outputMutex_);
  if (!outputWaits_.load(std::memory_order_acquire)) outputProgressMs_.store(NowMs());
  waitingOutput_ += frame;
  outputWaits_.store(true, std::memory_order_release);
}

VelTarvoIoResult VelTarvoServerClient::TakeMessage(std::string& message) {
  if (HasEnded()) return VelTarvoIoResult::kClosed;
  const VelTarvoIoResult result = reader_.Take(fd_.Get(), message);
  if (result == VelTarvoIoResult::kOk) NoteActivity();
  return result;
}

bool VelTarvoServerClient::MayRead() const {
  return running_.load() < limits_.maxRunning && !HasOutputWaiting();
}

std::int64_t VelTarvoServerClient::IdleForMs() const {
  return NowMs() - lastActivityMs_.load();
}

std::int64_t VelTarvoServerClient::OutputStallMsLeft() const {
  if (!HasOutputWaiting()) return -1;
  const std::int64_t left = outputProgressMs_.load() + limits_.writeStallMs - NowMs();
  return left > 0 ? left : 0;
}

void VelTarvoServerClient::End() {
  if (ended_.exchange(true, std::memory_order_acq_rel)) return;
  VelTarvoShutdownSocket(fd_.Get());
}

void VelTarvoServerClient::FinishAfterItsRequests() {
  finishing_.store(true);
  if (running_.load() == 0) End();
}

void VelTarvoServerClient::RequestStarts() {
  running_.fetch_add(1);
  if (share_) share_->RequestStarts();
}

void VelTarvoServerClient::RequestEnds() {
  NoteActivity();
  const int before = running_.fetch_sub(1);
  const bool freedInAll = share_ && share_->RequestEnds();
  if (before == 1 && finishing_.load()) {
    End();  // the last reply owed to a client that sends no more has gone out
    return;
  }
  // Only an end that frees a place under a bound needs the loop to look again.
  if ((before >= limits_.maxRunning || freedInAll) && share_) share_->AskForAttention();
}

void VelTarvoServerClient::NoteActivity() {
  lastActivityMs_.store(NowMs());
}
