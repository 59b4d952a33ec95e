// QorSysCalls: the one table through which the framework and the agent components call the
// operating system: sockets, descriptors, files and directories, advisory locks, shared memory,
// the process's identity, random bytes, threads (their ids, where they may run, sleeping on a
// word). The real table calls the C library; a test installs a table of its own (usually a copy of
// the real one with a few entries replaced) to inject faults. Every entry keeps its call's
// contract: -1 (or null) and errno on failure. A call through the table costs one indirect call,
// nothing more. Outside it stay what is no single call of the system with that contract: starting
// a thread (pthread, whose result is the error), the allocator's tuning, the loader's answer,
// fork handlers and _exit.
// The framework offers this header and QorFd.h to the operating-system leaves of the layers above
// it; the agent's code reaches them through platform/agent/posix/VelTarvoSysCalls.h.
// A new call: a member here, under its group, and its assignment, by the same name, in
// RealSysCalls (QorSysCalls.cpp).
// Thread-safety: QorSys may be called from any thread. Code fetches the table for each call and
// never keeps it across a wait, so a newly installed table applies from the next call on; an
// installed table must outlive every call through it, and since idle workers of the thread pool
// go to sleep through it whenever they go idle, a table once installed lives for the process.
#pragma once

#include <dirent.h>
#include <poll.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <cstdint>

struct QorSysCalls {
  // Sockets.
  int (*Socket)(int domain, int type, int protocol);
  int (*SetSockOpt)(int fd, int level, int name, const void* value, socklen_t length);
  int (*GetSockOpt)(int fd, int level, int name, void* value, socklen_t* length);
  int (*Bind)(int fd, const sockaddr* address, socklen_t length);
  int (*Listen)(int fd, int backlog);
  int (*Accept4)(int fd, sockaddr* address, socklen_t* length, int flags);
  int (*Connect)(int fd, const sockaddr* address, socklen_t length);
  int (*GetSockName)(int fd, sockaddr* address, socklen_t* length);
  int (*GetPeerName)(int fd, sockaddr* address, socklen_t* length);
  ssize_t (*Send)(int fd, const void* data, size_t length, int flags);
  ssize_t (*SendTo)(int fd, const void* data, size_t length, int flags, const sockaddr* to,
                    socklen_t toLength);
  ssize_t (*Recv)(int fd, void* data, size_t length, int flags);
  int (*Shutdown)(int fd, int how);
  int (*Poll)(pollfd* fds, nfds_t count, int timeoutMs);
  int (*EventFd)(unsigned int initial, int flags);
  // Readiness of many descriptors at once (the server connection's loop).
  int (*EpollCreate1)(int flags);
  int (*EpollCtl)(int epollFd, int operation, int fd, epoll_event* event);
  int (*EpollWait)(int epollFd, epoll_event* events, int maxEvents, int timeoutMs);
  // Descriptors and files.
  int (*Open)(const char* path, int flags, mode_t mode);
  int (*OpenAt)(int dirFd, const char* path, int flags, mode_t mode);
  ssize_t (*Read)(int fd, void* data, size_t length);
  ssize_t (*Write)(int fd, const void* data, size_t length);
  int (*FSync)(int fd);
  int (*Close)(int fd);
  int (*FStat)(int fd, struct stat* info);
  int (*FTruncate)(int fd, off_t length);
  int (*Fcntl)(int fd, int command, int argument);
  int (*Flock)(int fd, int operation);
  // Paths.
  int (*Stat)(const char* path, struct stat* info);
  int (*LStat)(const char* path, struct stat* info);
  int (*FStatAt)(int dirFd, const char* path, struct stat* info, int flags);
  int (*Access)(const char* path, int mode);
  int (*Rename)(const char* from, const char* to);
  int (*RenameAt)(int fromDirFd, const char* from, int toDirFd, const char* to);
  int (*Unlink)(const char* path);
  int (*UnlinkAt)(int dirFd, const char* path, int flags);
  int (*MkDir)(const char* path, mode_t mode);
  int (*MkDirAt)(int dirFd, const char* path, mode_t mode);
  int (*RmDir)(const char* path);
  ssize_t (*ReadLink)(const char* path, char* buffer, size_t size);
  char* (*RealPath)(const char* path, char* resolved);
  char* (*GetCwd)(char* buffer, size_t size);
  // Directory listings: FdOpenDir takes the descriptor over, CloseDir closes both.
  DIR* (*FdOpenDir)(int fd);
  dirent* (*ReadDir)(DIR* dir);
  int (*CloseDir)(DIR* dir);
  // Shared memory.
  int (*ShmOpen)(const char* name, int flags, mode_t mode);
  int (*ShmUnlink)(const char* name);
  void* (*MMap)(void* address, size_t length, int protection, int flags, int fd, off_t offset);
  int (*MUnmap)(void* address, size_t length);
  // Identity: the user whose sockets, areas, files and directories count as our own.
  uid_t (*GetEUid)();
  // The process's id.
  pid_t (*GetPid)();
  // Random bytes: getrandom(2), which may fill fewer than length (or fail with ENOSYS on a kernel
  // without it).
  ssize_t (*GetRandom)(void* buffer, size_t length, unsigned int flags);
  // Threads: the processors a thread may run on (tid 0: the calling thread).
  int (*SchedGetAffinity)(pid_t tid, size_t size, cpu_set_t* set);
  int (*SchedSetAffinity)(pid_t tid, size_t size, const cpu_set_t* set);
  // The calling thread's id, and the processor it runs on now.
  pid_t (*GetTid)();
  int (*SchedGetCpu)();
  // futex(2) on word: op and the further arguments as the system call takes them.
  long (*Futex)(std::uint32_t* word, int op, std::uint32_t value, const timespec* timeout,
                std::uint32_t* word2, std::uint32_t value3);
};

// The table that calls the C library.
const QorSysCalls& QorRealSysCalls();
// The table in use.
const QorSysCalls& QorSys();
// Puts table in use; null puts the real table back.
void QorInstallSysCalls(const QorSysCalls* table);
