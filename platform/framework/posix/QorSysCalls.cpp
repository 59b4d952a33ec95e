// The real operating-system table behind QorSys (POSIX and Linux calls).
#include "posix/QorSysCalls.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace {

const QorSysCalls kRealSysCalls = {
    [](int domain, int type, int protocol) { return ::socket(domain, type, protocol); },
    [](int fd, int level, int name, const void* value, socklen_t length) {
      return ::setsockopt(fd, level, name, value, length);
    },
    [](int fd, int level, int name, void* value, socklen_t* length) {
      return ::getsockopt(fd, level, name, value, length);
    },
    [](int fd, const sockaddr* address, socklen_t length) { return ::bind(fd, address, length); },
    [](int fd, int backlog) { return ::listen(fd, backlog); },
    [](int fd, sockaddr* address, socklen_t* length, int flags) {
      return ::accept4(fd, address, length, flags);
    },
    [](int fd, const sockaddr* address, socklen_t length) {
      return ::connect(fd, address, length);
    },
    [](int fd, sockaddr* address, socklen_t* length) { return ::getsockname(fd, address, length); },
    [](int fd, sockaddr* address, socklen_t* length) { return ::getpeername(fd, address, length); },
    [](int fd, const void* data, size_t length, int flags) {
      return ::send(fd, data, length, flags);
    },
    [](int fd, const void* data, size_t length, int flags, const sockaddr* to, socklen_t toLength) {
      return ::sendto(fd, data, length, flags, to, toLength);
    },
    [](int fd, void* data, size_t length, int flags) { return ::recv(fd, data, length, flags); },
    [](int fd, int how) { return ::shutdown(fd, how); },
    [](pollfd* fds, nfds_t count, int timeoutMs) { return ::poll(fds, count, timeoutMs); },
    [](unsigned int initial, int flags) { return ::eventfd(initial, flags); },
    [](int flags) { return ::epoll_create1(flags); },
    [](int epollFd, int operation, int fd, epoll_event* event) {
      return ::epoll_ctl(epollFd, operation, fd, event);
    },
    [](int epollFd, epoll_event* events, int maxEvents, int timeoutMs) {
      return ::epoll_wait(epollFd, events, maxEvents, timeoutMs);
    },
    [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
    [](int dirFd, const char* path, int flags, mode_t mode) {
      return ::openat(dirFd, path, flags, mode);
    },
    [](int fd, void* data, size_t length) { return ::read(fd, data, length); },
    [](int fd, const void* data, size_t length) { return ::write(fd, data, length); },
    [](int fd) { return ::fsync(fd); },
    [](int fd) { return ::close(fd); },
    [](int fd, struct stat* info) { return ::fstat(fd, info); },
    [](int fd, off_t length) { return ::ftruncate(fd, length); },
    [](int fd, int command, int argument) { return ::fcntl(fd, command, argument); },
    [](int fd, int operation) { return ::flock(fd, operation); },
    [](const char* path, struct stat* info) { return ::stat(path, info); },
    [](const char* path, struct stat* info) { return ::lstat(path, info); },
    [](int dirFd, const char* path, struct stat* info, int flags) {
      return ::fstatat(dirFd, path, info, flags);
    },
    [](const char* path, int mode) { return ::access(path, mode); },
    [](const char* from, const char* to) { return ::rename(from, to); },
    [](const char* path) { return ::unlink(path); },
    [](int dirFd, const char* path, int flags) { return ::unlinkat(dirFd, path, flags); },
    [](const char* path, mode_t mode) { return ::mkdir(path, mode); },
    [](const char* path) { return ::rmdir(path); },
    [](const char* path, char* buffer, size_t size) { return ::readlink(path, buffer, size); },
    [](const char* path, char* resolved) { return ::realpath(path, resolved); },
    [](char* buffer, size_t size) { return ::getcwd(buffer, size); },
    [](int fd) { return ::fdopendir(fd); },
    [](DIR* dir) { return ::readdir(dir); },
    [](DIR* dir) { return ::closedir(dir); },
    [](const char* name, int flags, mode_t mode) { return ::shm_open(name, flags, mode); },
    [](const char* name) { return ::shm_unlink(name); },
    [](void* address, size_t length, int protection, int flags, int fd, off_t offset) {
      return ::mmap(address, length, protection, flags, fd, offset);
    },
    [](void* address, size_t length) { return ::munmap(address, length); },
    []() { return ::geteuid(); },
    [](pid_t tid, size_t size, cpu_set_t* set) { return ::sched_getaffinity(tid, size, set); },
    [](pid_t tid, size_t size, const cpu_set_t* set) {
      return ::sched_setaffinity(tid, size, set);
    },
};

std::atomic<const QorSysCalls*> gSysCalls{&kRealSysCalls};

}  // namespace

const QorSysCalls& QorRealSysCalls() {
  return kRealSysCalls;
}

const QorSysCalls& QorSys() {
  return *gSysCalls.load(std::memory_order_acquire);
}

void QorInstallSysCalls(const QorSysCalls* table) {
  gSysCalls.store(table ? table : &kRealSysCalls, std::memory_order_release);
}
