// VelTarvoReadySet on epoll.
#include "src/VelTarvoReadySet.h"

#include <sys/epoll.h>

#include <cerrno>

#include "posix/VelTarvoSysCalls.h"

namespace {

// More than a loop watches (its clients, the listening socket and the wake-up descriptors); a
// fuller set is reported over several waits.
constexpr int kEventsPerWait = 128;

std::uint32_t EpollEvents(VelTarvoReadySet::Want want) {
  switch (want) {
    case VelTarvoReadySet::Want::kRead:
      return EPOLLIN;
    case VelTarvoReadySet::Want::kWrite:
      return EPOLLOUT;
    case VelTarvoReadySet::Want::kNothing:
      break;
  }
  return 0;  // EPOLLHUP and EPOLLERR are reported always
}

bool Control(int epollFd, int operation, int fd, std::uint64_t key, VelTarvoReadySet::Want want) {
  epoll_event event{};
  event.events = EpollEvents(want);
  event.data.u64 = key;
  return QorSys().EpollCtl(epollFd, operation, fd, &event) == 0;
}

}  // namespace

struct VelTarvoReadySet::State {
  QorFd epollFd;
};

VelTarvoReadySet::VelTarvoReadySet() : state_(std::make_unique<State>()) {}

VelTarvoReadySet::~VelTarvoReadySet() = default;

bool VelTarvoReadySet::Open() {
  state_->epollFd.Reset(QorSys().EpollCreate1(EPOLL_CLOEXEC));
  return state_->epollFd.IsValid();
}

bool VelTarvoReadySet::Add(int fd, std::uint64_t key, Want want) {
  return Control(state_->epollFd.Get(), EPOLL_CTL_ADD, fd, key, want);
}

bool VelTarvoReadySet::Change(int fd, std::uint64_t key, Want want) {
  return Control(state_->epollFd.Get(), EPOLL_CTL_MOD, fd, key, want);
}

void VelTarvoReadySet::Remove(int fd) {
  epoll_event unused{};
  QorSys().EpollCtl(state_->epollFd.Get(), EPOLL_CTL_DEL, fd, &unused);
}

bool VelTarvoReadySet::Wait(int timeoutMs, std::vector<Event>& ready) {
  ready.clear();
  epoll_event events[kEventsPerWait];
  const int count = QorSys().EpollWait(state_->epollFd.Get(), events, kEventsPerWait, timeoutMs);
  if (count < 0) return errno == EINTR;
  for (int i = 0; i < count; ++i) {
    const std::uint32_t got = events[i].events;
    ready.push_back(Event{events[i].data.u64, (got & EPOLLIN) != 0, (got & EPOLLOUT) != 0,
                          (got & (EPOLLHUP | EPOLLERR)) != 0});
  }
  return true;
}
