// VelTarvoSysCalls: the one table through which the agent's socket, file and shared-memory code
// calls the operating system. The real table calls the C library; a test installs a table of its
// own (usually a copy of the real one with a few entries replaced) to inject faults.
// Thread-safety: VelTarvoSys may be called from any thread. Code fetches the table for each call
// and never keeps it across a wait, so a newly installed table applies from the next call on; an
// installed table must outlive every call through it.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>

struct VelTarvoSysCalls {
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
  // Descriptors and files.
  int (*Open)(const char* path, int flags, mode_t mode);
  ssize_t (*Read)(int fd, void* data, size_t length);
  ssize_t (*Write)(int fd, const void* data, size_t length);
  int (*FSync)(int fd);
  int (*Close)(int fd);
  int (*Rename)(const char* from, const char* to);
  int (*Unlink)(const char* path);
  int (*FStat)(int fd, struct stat* info);
  int (*FTruncate)(int fd, off_t length);
  // Shared memory.
  int (*ShmOpen)(const char* name, int flags, mode_t mode);
  int (*ShmUnlink)(const char* name);
  void* (*MMap)(void* address, size_t length, int protection, int flags, int fd, off_t offset);
  int (*MUnmap)(void* address, size_t length);
  // Identity: the user whose sockets and areas count as our own.
  uid_t (*GetEUid)();
};

// The table that calls the C library.
const VelTarvoSysCalls& VelTarvoRealSysCalls();
// The table in use.
const VelTarvoSysCalls& VelTarvoSys();
// Puts table in use; null puts the real table back.
void VelTarvoInstallSysCalls(const VelTarvoSysCalls* table);
