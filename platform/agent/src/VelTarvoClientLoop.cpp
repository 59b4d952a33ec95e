// VelTarvoClientLoop: one readiness loop over a listening socket and its clients, in turns.
#include "src/VelTarvoClientLoop.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "QorCheck.h"
#include "src/VelTarvoSocketIo.h"
#include "src/VelTarvoSocketOwner.h"

namespace {

using Want = VelTarvoReadySet::Want;

// The keys of the loop's own descriptors; clients count up from kFirstClientKey.
constexpr std::uint64_t kWakeKey = 0;
constexpr std::uint64_t kAttentionKey = 1;
constexpr std::uint64_t kListenKey = 2;
constexpr std::uint64_t kFirstClientKey = 3;

// Connectors accepted in one turn of the listening socket: a crowd in its queue costs the clients
// in service at most this many checks between two of their turns.
constexpr int kAcceptsPerTurn = 16;
// After an accept error that passes (no descriptor free, no memory), accepting waits this long.
constexpr int kAcceptPauseMs = 50;
// While every place is taken and requests run, the loop looks this often whether a client has
// become idle.
constexpr int kIdleRecheckMs = 1000;
// Output that has waited its stall time while a request processor holds the socket is that
// sender's to give up on; the loop looks again this often.
constexpr int kStallRecheckMs = 200;

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

HRESULT Fail(const char* what, int error) {
  const std::string text = std::string(what) + ": " + VelTarvoSocketErrorText(error);
  QorSetLastError(E_FAIL, text.c_str());
  return E_FAIL;
}

// The sooner of a deadline so far (-1: none) and one more, in milliseconds from now.
void Sooner(int& nearest, std::int64_t msFromNow) {
  const int ms = static_cast<int>(std::clamp<std::int64_t>(msFromNow, 0, 1 << 30));
  if (nearest < 0 || ms < nearest) nearest = ms;
}

}  // namespace

VelTarvoClientLoop::VelTarvoClientLoop(VelTarvoSocket listenFd, const VelTarvoClientLimits& limits)
    : limits_(limits), listenFd_(std::move(listenFd)), nextKey_(kFirstClientKey) {}

HRESULT VelTarvoClientLoop::Open() {
  QorMutexLock reading(readingMutex_);
  int error = 0;
  if (!wake_.Open(error)) return Fail("cannot make the wake-up descriptor", error);
  share_ = std::make_shared<VelTarvoClientShare>(limits_.maxRunningInAll);
  if (!share_->IsValid()) return Fail("cannot make the clients' descriptor", share_->OpenError());
  if (!ready_.Open()) return Fail("cannot make the readiness set", VelTarvoLastSocketError());
  if (!ready_.Add(wake_.WaitOn(), kWakeKey, Want::kRead) ||
      !ready_.Add(share_->AttentionFd(), kAttentionKey, Want::kRead) ||
      !ready_.Add(listenFd_.Get(), kListenKey, Want::kNothing)) {
    return Fail("cannot watch the listening socket", VelTarvoLastSocketError());
  }
  return S_OK;
}

VelTarvoClientLoop::Outcome VelTarvoClientLoop::Next(
    std::string& message, std::shared_ptr<VelTarvoServerClient>& client) {
  QorMutexLock reading(readingMutex_);
  for (;;) {
    if (IsClosed()) return Outcome::kFailed;
    std::uint64_t key = 0;
    if (!turns_.Next(key)) {
      if (listenBroken_ && entries_.empty()) return Outcome::kFailed;
      if (!Gather()) return Outcome::kFailed;
      continue;
    }
    if (key == kListenKey) {
      if (TakeListenTurn() == Turn::kLost) return Outcome::kClientLost;
      continue;
    }
    Entry* entry = Find(key);
    if (entry == nullptr) continue;  // gone since it became ready
    std::shared_ptr<VelTarvoServerClient> of = entry->client;
    switch (TakeClientTurn(*entry, message)) {
      case Turn::kMessage:
        client = std::move(of);
        return Outcome::kMessage;
      case Turn::kLost:
        return Outcome::kClientLost;
      case Turn::kNothing:
        break;
    }
  }
}

HRESULT VelTarvoClientLoop::AwaitClient() {
  QorMutexLock reading(readingMutex_);
  for (;;) {
    if (IsClosed()) {
      QorSetLastError(E_FAIL, "the connection is closed");
      return E_FAIL;
    }
    if (listenBroken_) return E_FAIL;  // the reason was set when it broke
    if (!entries_.empty()) return S_OK;
    std::uint64_t key = 0;
    if (!turns_.Next(key)) {
      if (!Gather()) return E_FAIL;
      continue;
    }
    // Without clients only the listening socket has turns (or keys of clients gone since).
    if (key == kListenKey) TakeListenTurn();
  }
}

void VelTarvoClientLoop::Drop(const std::shared_ptr<VelTarvoServerClient>& client) {
  QorMutexLock reading(readingMutex_);
  client->End();
  for (Entry& entry : entries_) {
    if (entry.client == client) {
      Remove(entry.key);
      return;
    }
  }
}

void VelTarvoClientLoop::Close() {
  std::vector<std::shared_ptr<VelTarvoServerClient>> everyone;
  {
    QorMutexLock lock(tableMutex_);
    if (closed_.exchange(true, std::memory_order_acq_rel)) return;
    for (const Entry& entry : entries_) everyone.push_back(entry.client);
    for (const auto& finishing : finishing_) {
      if (auto held = finishing.lock()) everyone.push_back(std::move(held));
    }
  }
  // Closing ends every client, also those that still had replies to receive.
  for (const auto& client : everyone) client->End();
  wake_.Signal();
  VelTarvoShutdownSocket(listenFd_.Get());
}

bool VelTarvoClientLoop::Gather() {
  WatchWhatMayHappen();
  const int timeoutMs = turns_.Empty() ? NextDeadlineMs() : 0;
  if (!ready_.Wait(timeoutMs, events_)) {
    Fail("cannot wait for the clients", VelTarvoLastSocketError());
    return false;
  }
  for (const VelTarvoReadySet::Event& event : events_) {
    if (event.key == kWakeKey) return false;  // closed
    if (event.key == kAttentionKey) {
      share_->TakeAttention();  // what changed is looked at before the next wait
      continue;
    }
    if (event.key == kListenKey) {
      // A listening socket that reports a hang-up or an error has been shut down or broken.
      if (event.hungUp) {
        if (IsClosed()) return false;
        listenBroken_ = true;
        QorSetLastError(E_FAIL, "the server socket is broken");
      } else {
        turns_.Add(kListenKey);
      }
      continue;
    }
    Entry* entry = Find(event.key);
    if (entry == nullptr) continue;
    if (event.writable) entry->client->FlushWithoutWaiting();
    if (event.hungUp) entry->hungUp = true;
    if (event.readable || event.hungUp) turns_.Add(entry->key);
  }
  TurnsForDeadlines();
  turns_.BeginRound();
  return true;
}

void VelTarvoClientLoop::WatchWhatMayHappen() {
  const std::int64_t now = NowMs();
  const bool allFull = share_->Full();
  for (Entry& entry : entries_) {
    VelTarvoServerClient& client = *entry.client;
    Want want = Want::kNothing;
    if (client.HasOutputWaiting()) {
      want = Want::kWrite;
    } else if (client.MayRead() && !allFull) {
      want = Want::kRead;
    }
    if (want == Want::kRead && entry.watched != Want::kRead && entry.restDeadlineMs != 0) {
      entry.restDeadlineMs = now + limits_.restOfMessageMs;  // its time runs again once read again
    }
    if (want != entry.watched && ready_.Change(client.Fd(), entry.key, want)) entry.watched = want;
    // A whole message in the buffer is not news to the set.
    if (want == Want::kRead && client.HasMessage()) turns_.Add(entry.key);
  }
  const bool roomForOneMore = static_cast<int>(entries_.size()) < limits_.maxClients;
  const bool accepting =
      !listenBroken_ && now >= acceptPausedUntilMs_ && (roomForOneMore || LongestIdle() != nullptr);
  const Want listen = accepting ? Want::kRead : Want::kNothing;
  if (listen != listenWatched_ && ready_.Change(listenFd_.Get(), kListenKey, listen)) {
    listenWatched_ = listen;
  }
}

int VelTarvoClientLoop::NextDeadlineMs() const {
  const std::int64_t now = NowMs();
  int nearest = -1;
  const bool full = static_cast<int>(entries_.size()) >= limits_.maxClients;
  for (const Entry& entry : entries_) {
    const VelTarvoServerClient& client = *entry.client;
    if (entry.watched == Want::kRead && entry.restDeadlineMs != 0) {
      Sooner(nearest, entry.restDeadlineMs - now);
    }
    const std::int64_t stall = client.OutputStallMsLeft();
    if (stall >= 0) Sooner(nearest, stall > 0 ? stall : kStallRecheckMs);
    // With every place taken, a client that becomes idle frees one for a connector that waits.
    if (full && !client.HasOutputWaiting()) {
      if (client.RunningRequests() > 0) {
        Sooner(nearest, std::min(limits_.idleMs, kIdleRecheckMs));
      } else if (client.IdleForMs() < limits_.idleMs) {
        Sooner(nearest, limits_.idleMs - client.IdleForMs());
      }
    }
  }
  if (acceptPausedUntilMs_ > now) Sooner(nearest, acceptPausedUntilMs_ - now);
  return nearest;
}

void VelTarvoClientLoop::TurnsForDeadlines() {
  const std::int64_t now = NowMs();
  for (Entry& entry : entries_) {
    const bool restDue =
        entry.watched == Want::kRead && entry.restDeadlineMs != 0 && now >= entry.restDeadlineMs;
    if (restDue || entry.client->EndIfOutputStalled()) turns_.Add(entry.key);
  }
}

VelTarvoClientLoop::Turn VelTarvoClientLoop::TakeClientTurn(Entry& entry, std::string& message) {
  VelTarvoServerClient& client = *entry.client;
  if (client.HasEnded()) {  // by a reply that stalled, or by Close
    EndAndRemove(entry);
    return Turn::kLost;
  }
  if (!client.MayRead() || share_->Full()) {
    // Not read for now; one that has hung up meanwhile is gone.
    if (!entry.hungUp) return Turn::kNothing;
    EndAndRemove(entry);
    return Turn::kLost;
  }
  const VelTarvoIoResult result = client.TakeMessage(message);
  switch (result) {
    case VelTarvoIoResult::kOk:
      // A message that came with this one is already here, whole or begun: it has a turn in the
      // next round, which may find it whole or start the time for its rest.
      entry.restDeadlineMs = 0;
      if (client.HasBegun()) turns_.Add(entry.key);
      return Turn::kMessage;
    case VelTarvoIoResult::kPending:
      if (!client.HasBegun()) return Turn::kNothing;
      if (entry.restDeadlineMs == 0) {
        entry.restDeadlineMs = NowMs() + limits_.restOfMessageMs;
      } else if (NowMs() >= entry.restDeadlineMs) {
        EndAndRemove(entry);  // stopped in the middle of a message
        return Turn::kLost;
      }
      return Turn::kNothing;
    case VelTarvoIoResult::kClosed:
    case VelTarvoIoResult::kTruncated:
      // At the end of its stream (whole messages only, or a last one cut short) the client can
      // send nothing more, but the requests it sent before are owed their replies.
      LetFinish(entry);
      return Turn::kLost;
    default:
      // Out of step (a length over the limit) or the socket failed: ended now.
      EndAndRemove(entry);
      return Turn::kLost;
  }
}

VelTarvoClientLoop::Turn VelTarvoClientLoop::TakeListenTurn() {
  if (static_cast<int>(entries_.size()) >= limits_.maxClients) {
    // The listening socket is watched with every place taken only while a client is idle: it
    // gives its place to the connector that waits.
    Entry* idle = LongestIdle();
    if (idle == nullptr) return Turn::kNothing;
    EndAndRemove(*idle);
    return Turn::kLost;
  }
  for (int i = 0; i < kAcceptsPerTurn; ++i) {
    if (static_cast<int>(entries_.size()) >= limits_.maxClients || !AcceptOne()) break;
  }
  return Turn::kNothing;
}

bool VelTarvoClientLoop::AcceptOne() {
  VelTarvoSocket socket;
  int error = 0;
  switch (VelTarvoAcceptNow(listenFd_.Get(), socket, error)) {
    case VelTarvoAcceptStep::kAccepted:
      break;
    case VelTarvoAcceptStep::kNoneWaiting:
      return false;
    case VelTarvoAcceptStep::kGoneAway:
      // One that went away while queued costs nothing.
      return true;
    case VelTarvoAcceptStep::kShortOf:
      // A lack of descriptors or memory is given a moment, while the clients in service go on.
      acceptPausedUntilMs_ = NowMs() + kAcceptPauseMs;
      return false;
    case VelTarvoAcceptStep::kBroken:
      Fail("accept failed", error);
      listenBroken_ = true;
      return false;
  }
  const int fd = socket.Get();
  if (!VelTarvoPeerIsOwnUser(fd)) {
    // Another user's socket, or one whose owner cannot be told: never served.
    VelTarvoShutdownSocket(fd);
    return true;
  }
  VelTarvoSendPromptly(fd);
  auto client = std::make_shared<VelTarvoServerClient>(std::move(socket), limits_, share_);
  const std::uint64_t key = nextKey_++;
  if (!ready_.Add(fd, key, Want::kRead)) {
    client->End();
    return true;
  }
  {
    QorMutexLock lock(tableMutex_);
    if (!IsClosed()) {
      entries_.push_back(Entry{key, client, Want::kRead});
      turns_.Add(key);  // it may have sent already
      return true;
    }
  }
  ready_.Remove(fd);
  client->End();
  return false;
}

VelTarvoClientLoop::Entry* VelTarvoClientLoop::LongestIdle() {
  Entry* longest = nullptr;
  for (Entry& entry : entries_) {
    const VelTarvoServerClient& client = *entry.client;
    if (client.RunningRequests() > 0 || client.HasOutputWaiting() ||
        client.IdleForMs() < limits_.idleMs) {
      continue;
    }
    if (longest == nullptr || client.IdleForMs() > longest->client->IdleForMs()) longest = &entry;
  }
  return longest;
}

VelTarvoClientLoop::Entry* VelTarvoClientLoop::Find(std::uint64_t key) {
  for (Entry& entry : entries_) {
    if (entry.key == key) return &entry;
  }
  return nullptr;
}

void VelTarvoClientLoop::Remove(std::uint64_t key) {
  QorMutexLock lock(tableMutex_);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->key != key) continue;
    ready_.Remove(it->client->Fd());
    entries_.erase(it);
    return;
  }
}

void VelTarvoClientLoop::LetFinish(Entry& entry) {
  std::shared_ptr<VelTarvoServerClient> client = entry.client;
  {
    QorMutexLock lock(tableMutex_);
    // Entries of clients that have finished since go first, so the list holds only those whose
    // requests still run.
    finishing_.erase(std::remove_if(finishing_.begin(), finishing_.end(),
                                    [](const std::weak_ptr<VelTarvoServerClient>& finishing) {
                                      const auto held = finishing.lock();
                                      return !held || held->HasEnded();
                                    }),
                     finishing_.end());
    finishing_.push_back(client);
  }
  Remove(entry.key);
  client->FinishAfterItsRequests();
  // Closed meanwhile: Close may have missed it.
  if (IsClosed()) client->End();
}

void VelTarvoClientLoop::EndAndRemove(Entry& entry) {
  std::shared_ptr<VelTarvoServerClient> client = entry.client;
  client->End();
  Remove(entry.key);
}
