// POSIX body of the framework's operating-system calls (see common/QorOs.h): threads, thread ids,
// where a thread runs, random bytes, the allocator's free memory, ending the process and where
// the framework's code lies.
#include "common/QorOs.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "QorFork.h"
#include "posix/QorFd.h"
#include "posix/QorSysCalls.h"

namespace qor_os {

bool StartDetachedThread(void* (*body)(void*), void* arg) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  bool started = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0;
  pthread_t thread;
  started = started && pthread_create(&thread, &attributes, body, arg) == 0;
  pthread_attr_destroy(&attributes);
  return started;
}

void ReturnFreeMemory() {
  ::malloc_trim(0);  // every arena, free pages inside a heap too
}

void FixLargeBlockThreshold() {
  // Setting the threshold (to glibc's default) turns its adjustment off; the trim threshold
  // follows it no more either.
  ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  ::mallopt(M_TRIM_THRESHOLD, 128 * 1024);
}

namespace {

// The calling thread's id, remembered after the first ask. A forked child's only thread has an id
// of its own though it inherits the forking thread's memory: the fork handler, run in that
// thread, forgets it.
thread_local unsigned long tThreadId = 0;

void ForgetThreadId() {
  tThreadId = 0;
}

const bool gForksForget = QorAtFork(nullptr, nullptr, ForgetThreadId);

}  // namespace

unsigned long CurrentThreadId() {
  // A thread's id never changes: asked of the system once per thread, not at every call; kept only
  // once a fork is sure to forget it.
  if (tThreadId != 0) return tThreadId;
  const auto asked = static_cast<unsigned long>(QorSys().GetTid());
  if (gForksForget) tThreadId = asked;
  return asked;
}

static_assert(sizeof(ProcessorSet) >= sizeof(cpu_set_t) &&
                  alignof(ProcessorSet) >= alignof(cpu_set_t),
              "a ProcessorSet holds a cpu_set_t");

bool HoldThreadOnThisProcessor(unsigned long tid, ProcessorSet& saved) {
  auto* before = reinterpret_cast<cpu_set_t*>(saved.bits);
  const QorSysCalls& sys = QorSys();
  const int here = sys.SchedGetCpu();
  if (here < 0 || here >= CPU_SETSIZE) return false;
  const auto thread = static_cast<pid_t>(tid);
  if (sys.SchedGetAffinity(thread, sizeof(cpu_set_t), before) != 0) return false;
  cpu_set_t only;
  CPU_ZERO(&only);
  CPU_SET(here, &only);
  return sys.SchedSetAffinity(thread, sizeof only, &only) == 0;
}

void RestoreProcessors(const ProcessorSet& saved) {
  const QorSysCalls& sys = QorSys();
  if (sys.SchedSetAffinity(0, sizeof(cpu_set_t), reinterpret_cast<const cpu_set_t*>(saved.bits)) ==
      0) {
    return;
  }
  // The saved processors are gone (taken offline meanwhile): every processor the system allows.
  cpu_set_t every;
  CPU_ZERO(&every);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) CPU_SET(cpu, &every);
  sys.SchedSetAffinity(0, sizeof every, &every);
}

namespace {

// For kernels without getrandom.
bool ReadUrandom(std::uint8_t* out, std::size_t length) {
  const QorSysCalls& sys = QorSys();
  QorFd fd(sys.Open("/dev/urandom", O_RDONLY | O_CLOEXEC, 0));
  if (!fd.IsValid()) return false;
  while (length > 0) {
    ssize_t got = sys.Read(fd.Get(), out, length);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    out += got;
    length -= static_cast<std::size_t>(got);
  }
  return length == 0;
}

}  // namespace

bool RandomBytes(void* buffer, std::size_t length) {
  auto* out = static_cast<std::uint8_t*>(buffer);
  while (length > 0) {
    ssize_t got = QorSys().GetRandom(out, length, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno == ENOSYS && ReadUrandom(out, length);
    }
    out += got;
    length -= static_cast<std::size_t>(got);
  }
  return true;
}

bool ConsoleStreamIdentity(QorConsoleStream stream, std::uint64_t& device, std::uint64_t& inode) {
  struct stat info {};
  if (QorSys().FStat(stream == QorConsoleStream::kOut ? STDOUT_FILENO : STDERR_FILENO, &info) !=
      0) {
    return false;
  }
  device = static_cast<std::uint64_t>(info.st_dev);
  inode = static_cast<std::uint64_t>(info.st_ino);
  return true;
}

void ExitProcessNow(int code) {
  ::_exit(code);
}

std::string FileOfThisCode() {
  Dl_info info{};
  char resolved[PATH_MAX];
  // A shared library is known by the absolute path it was loaded from; for the program itself
  // the loader reports argv[0], which may be relative or a bare name: the kernel knows better.
  const QorSysCalls& sys = QorSys();
  if (::dladdr(reinterpret_cast<void*>(&FileOfThisCode), &info) != 0 && info.dli_fname != nullptr &&
      info.dli_fname[0] == '/' && sys.RealPath(info.dli_fname, resolved) != nullptr) {
    return resolved;
  }
  ssize_t length = sys.ReadLink("/proc/self/exe", resolved, sizeof resolved - 1);
  if (length <= 0) return "";
  resolved[length] = '\0';
  return resolved;
}

}  // namespace qor_os
