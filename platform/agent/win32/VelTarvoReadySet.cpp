// VelTarvoReadySet on WSAPoll: an array of the sockets with what each is waited for, their keys
// beside it. Adding and changing are a lookup in the array (a loop watches at most some dozens of
// sockets); a wait goes over the array once.
#include "src/VelTarvoReadySet.h"

#include <algorithm>

#include "win32/VelTarvoWin32Calls.h"

struct VelTarvoReadySet::State {
  std::vector<WSAPOLLFD> sockets;
  std::vector<std::uint64_t> keys;  // beside sockets
};

namespace {

SHORT PollEvents(VelTarvoReadySet::Want want) {
  switch (want) {
    case VelTarvoReadySet::Want::kRead:
      return POLLRDNORM;
    case VelTarvoReadySet::Want::kWrite:
      return POLLWRNORM;
    case VelTarvoReadySet::Want::kNothing:
      break;
  }
  return 0;  // POLLHUP and POLLERR are reported always
}

SOCKET AsSocket(int fd) {
  return static_cast<SOCKET>(static_cast<unsigned int>(fd));
}

}  // namespace

VelTarvoReadySet::VelTarvoReadySet() : state_(std::make_unique<State>()) {}

VelTarvoReadySet::~VelTarvoReadySet() = default;

bool VelTarvoReadySet::Open() {
  state_->sockets.clear();
  state_->keys.clear();
  return true;
}

bool VelTarvoReadySet::Add(int fd, std::uint64_t key, Want want) {
  WSAPOLLFD entry{};
  entry.fd = AsSocket(fd);
  entry.events = PollEvents(want);
  state_->sockets.push_back(entry);
  state_->keys.push_back(key);
  return true;
}

bool VelTarvoReadySet::Change(int fd, std::uint64_t key, Want want) {
  for (std::size_t i = 0; i < state_->sockets.size(); ++i) {
    if (state_->sockets[i].fd == AsSocket(fd)) {
      state_->sockets[i].events = PollEvents(want);
      state_->keys[i] = key;
      return true;
    }
  }
  QorWin32().WSASetLastError(WSAENOTSOCK);
  return false;
}

void VelTarvoReadySet::Remove(int fd) {
  for (std::size_t i = 0; i < state_->sockets.size(); ++i) {
    if (state_->sockets[i].fd == AsSocket(fd)) {
      state_->sockets.erase(state_->sockets.begin() + static_cast<std::ptrdiff_t>(i));
      state_->keys.erase(state_->keys.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  }
}

bool VelTarvoReadySet::Wait(int timeoutMs, std::vector<Event>& ready) {
  ready.clear();
  std::vector<WSAPOLLFD>& sockets = state_->sockets;
  for (WSAPOLLFD& entry : sockets) entry.revents = 0;
  if (sockets.empty()) {
    // WSAPoll refuses an empty array; nothing can become ready but the time.
    QorWin32().Sleep(timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
    return true;
  }
  const int count = QorWin32().WSAPoll(sockets.data(), static_cast<ULONG>(sockets.size()),
                                       timeoutMs < 0 ? -1 : timeoutMs);
  if (count < 0) return false;
  for (std::size_t i = 0; i < sockets.size() && count > 0; ++i) {
    const SHORT got = sockets[i].revents;
    if (got == 0) continue;
    ready.push_back(Event{state_->keys[i], (got & POLLRDNORM) != 0, (got & POLLWRNORM) != 0,
                          (got & (POLLHUP | POLLERR | POLLNVAL)) != 0});
  }
  return true;
}
