// The real operating-system table behind QorSys (POSIX and Linux calls).
#include "posix/QorSysCalls.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace {

// Each entry is assigned by its name, beside the call it makes, so that an entry can neither be
// given another's call unseen nor depend on the order of the members. Built at compile time: the
// table is there before any static initializer may call through it. An entry left out stays null;
// the framework's tests check that none is.
constexpr QorSysCalls RealSysCalls() {
  QorSysCalls t{};
  // Sockets.
  t.Socket = [](int domain, int type, int protocol) { return ::socket(domain, type, protocol); };
  t.SetSockOpt = [](int fd, int level, int name, const void* value, socklen_t length) {
    return ::setsockopt(fd, level, name, value, length);
  };
  t.GetSockOpt = [](int fd, int level, int name, void* value, socklen_t* length) {
    return ::getsockopt(fd, level, name, value, length);
  };
  t.Bind = [](int fd, const sockaddr* address, socklen_t length) {
    return ::bind(fd, address, length);
  };
  t.Listen = [](int fd, int backlog) { return ::listen(fd, backlog); };
  t.Accept4 = [](int fd, sockaddr* address, socklen_t* length, int flags) {
    return ::accept4(fd, address, length, flags);
  };
  t.Connect = [](int fd, const sockaddr* address, socklen_t length) {
    return ::connect(fd, address, length);
  };
  t.GetSockName = [](int fd, sockaddr* address, socklen_t* length) {
    return ::getsockname(fd, address, length);
  };
  t.GetPeerName = [](int fd, sockaddr* address, socklen_t* length) {
    return ::getpeername(fd, address, length);
  };
  t.Send = [](int fd, const void* data, size_t length, int flags) {
    return ::send(fd, data, length, flags);
  };
  t.SendTo = [](int fd, const void* data, size_t length, int flags, const sockaddr* to,
                socklen_t toLength) { return ::sendto(fd, data, length, flags, to, toLength); };
  t.Recv = [](int fd, void* data, size_t length, int flags) {
    return ::recv(fd, data, length, flags);
  };
  t.Shutdown = [](int fd, int how) { return ::shutdown(fd, how); };
  t.Poll = [](pollfd* fds, nfds_t count, int timeoutMs) { return ::poll(fds, count, timeoutMs); };
  t.EventFd = [](unsigned int initial, int flags) { return ::eventfd(initial, flags); };
  t.EpollCreate1 = [](int flags) { return ::epoll_create1(flags); };
  t.EpollCtl = [](int epollFd, int operation, int fd, epoll_event* event) {
    return ::epoll_ctl(epollFd, operation, fd, event);
  };
  t.EpollWait = [](int epollFd, epoll_event* events, int maxEvents, int timeoutMs) {
    return ::epoll_wait(epollFd, events, maxEvents, timeoutMs);
  };
  // Descriptors and files.
  t.Open = [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); };
  t.OpenAt = [](int dirFd, const char* path, int flags, mode_t mode) {
    return ::openat(dirFd, path, flags, mode);
  };
  t.Read = [](int fd, void* data, size_t length) { return ::read(fd, data, length); };
  t.Write = [](int fd, const void* data, size_t length) { return ::write(fd, data, length); };
  t.FSync = [](int fd) { return ::fsync(fd); };
  t.Close = [](int fd) { return ::close(fd); };
  t.FStat = [](int fd, struct stat* info) { return ::fstat(fd, info); };
  t.FTruncate = [](int fd, off_t length) { return ::ftruncate(fd, length); };
  t.Fcntl = [](int fd, int command, int argument) { return ::fcntl(fd, command, argument); };
  t.Flock = [](int fd, int operation) { return ::flock(fd, operation); };
  // Paths.
  t.Stat = [](const char* path, struct stat* info) { return ::stat(path, info); };
  t.LStat = [](const char* path, struct stat* info) { return ::lstat(path, info); };
  t.FStatAt = [](int dirFd, const char* path, struct stat* info, int flags) {
    return ::fstatat(dirFd, path, info, flags);
  };
  t.Access = [](const char* path, int mode) { return ::access(path, mode); };
  t.Rename = [](const char* from, const char* to) { return ::rename(from, to); };
  t.RenameAt = [](int fromDirFd, const char* from, int toDirFd, const char* to) {
    return ::renameat(fromDirFd, from, toDirFd, to);
  };
  t.Unlink = [](const char* path) { return ::unlink(path); };
  t.UnlinkAt = [](int dirFd, const char* path, int flags) {
    return ::unlinkat(dirFd, path, flags);
  };
  t.MkDir = [](const char* path, mode_t mode) { return ::mkdir(path, mode); };
  t.MkDirAt = [](int dirFd, const char* path, mode_t mode) { return ::mkdirat(dirFd, path, mode); };
  t.RmDir = [](const char* path) { return ::rmdir(path); };
  t.ReadLink = [](const char* path, char* buffer, size_t size) {
    return ::readlink(path, buffer, size);
  };
  t.RealPath = [](const char* path, char* resolved) { return ::realpath(path, resolved); };
  t.GetCwd = [](char* buffer, size_t size) { return ::getcwd(buffer, size); };
  // Directory listings.
  t.FdOpenDir = [](int fd) { return ::fdopendir(fd); };
  t.ReadDir = [](DIR* dir) { return ::readdir(dir); };
  t.CloseDir = [](DIR* dir) { return ::closedir(dir); };
  // Shared memory.
  t.ShmOpen = [](const char* name, int flags, mode_t mode) {
    return ::shm_open(name, flags, mode);
  };
  t.ShmUnlink = [](const char* name) { return ::shm_unlink(name); };
  t.MMap = [](void* address, size_t length, int protection, int flags, int fd, off_t offset) {
    return ::mmap(address, length, protection, flags, fd, offset);
  };
  t.MUnmap = [](void* address, size_t length) { return ::munmap(address, length); };
  // Identity.
  t.GetEUid = []() { return ::geteuid(); };
  t.GetPid = []() { return ::getpid(); };
  // Random bytes.
  t.GetRandom = [](void* buffer, size_t length, unsigned int flags) {
    return ::getrandom(buffer, length, flags);
  };
  // Threads.
  t.SchedGetAffinity = [](pid_t tid, size_t size, cpu_set_t* set) {
    return ::sched_getaffinity(tid, size, set);
  };
  t.SchedSetAffinity = [](pid_t tid, size_t size, const cpu_set_t* set) {
    return ::sched_setaffinity(tid, size, set);
  };
  t.GetTid = []() { return static_cast<pid_t>(::syscall(SYS_gettid)); };
  t.SchedGetCpu = []() { return ::sched_getcpu(); };
  t.Futex = [](std::uint32_t* word, int op, std::uint32_t value, const timespec* timeout,
               std::uint32_t* word2, std::uint32_t value3) {
    return ::syscall(SYS_futex, word, op, value, timeout, word2, value3);
  };
  return t;
}

constexpr QorSysCalls kRealSysCalls = RealSysCalls();

// Set from a constant address, so it is already valid when initialisers in other files call QorSys
// during start-up. It never holds null, which is why QorSys can dereference it unchecked.
std::atomic<const QorSysCalls*> gSysCalls{&kRealSysCalls};

}  // namespace

// Ignores what is installed: a replacement table can copy these entries or forward to them without
// ending up back in itself through QorSys.
const QorSysCalls& QorRealSysCalls() {
  return kRealSysCalls;
}

// The acquire load pairs with the release store in QorInstallSysCalls, so a thread that sees a new
// table also sees the entries filled in before it was installed.
const QorSysCalls& QorSys() {
  return *gSysCalls.load(std::memory_order_acquire);
}

// Keeps the pointer, not a copy. The swap does not wait for calls under way: a thread that has
// just fetched the old table may still call through it, so that table has to outlive the swap too.
void QorInstallSysCalls(const QorSysCalls* table) {
  gSysCalls.store(table ? table : &kRealSysCalls, std::memory_order_release);
}
