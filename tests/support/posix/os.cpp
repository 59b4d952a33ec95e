// POSIX body of what the tests ask of the system (see support/os.h).
#include "support/os.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace test_support {

void SetEnvironment(const char* name, const char* value) {
  if (value != nullptr) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
}

bool GetEnvironment(const char* name, std::string& value) {
  const char* text = ::getenv(name);
  // An unset name and an empty value both leave value empty; only the result tells them apart.
  value = text != nullptr ? text : "";
  return text != nullptr;
}

std::string MakeTemporaryDirectory(const std::string& inside, const std::string& prefix) {
  std::string pattern = inside + prefix + "XXXXXX";
  // mkdtemp replaces the six X characters in place, so the pattern must be writable; the directory
  // gets mode 0700.
  const char* made = ::mkdtemp(pattern.data());
  return made != nullptr ? made : "";
}

bool MakePrivateDirectory(const std::string& path) {
  return ::mkdir(path.c_str(), 0700) == 0;
}

char PathSeparator() {
  return '/';
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  return dir + "/" + name;
}

char PathListSeparator() {
  return ':';
}

std::string ProgramFile() {
  char self[4096];
  // readlink adds no terminating zero, so the string is built from the returned length.
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  return length > 0 ? std::string(self, static_cast<std::size_t>(length)) : "";
}

bool IsOwnersAlone(const std::string& path, std::string& why) {
  struct stat info {};
  // lstat describes a symbolic link itself, not its target, so a link is held to the 0600 of a
  // non-directory.
  if (::lstat(path.c_str(), &info) != 0) {
    why = "cannot look at " + path;
    return false;
  }
  // The mask keeps the set-ID and sticky bits too, so a directory with mode 01700 does not pass as
  // 0700.
  const unsigned mode = info.st_mode & 07777;
  const unsigned expected = S_ISDIR(info.st_mode) ? 0700u : 0600u;
  if (mode == expected) return true;
  char text[16];
  std::snprintf(text, sizeof text, "%04o", mode);
  why = path + " has mode " + text;
  return false;
}

bool LetOthersIn(const std::string& path, bool write) {
  return ::chmod(path.c_str(), write ? 0775 : 0755) == 0;
}

bool MakeSymbolicLink(const std::string& target, const std::string& link) {
  return ::symlink(target.c_str(), link.c_str()) == 0;
}

bool MakeFifo(const std::string& path) {
  return ::mkfifo(path.c_str(), 0600) == 0;
}

unsigned long SystemThreadId() {
  return static_cast<unsigned long>(::syscall(SYS_gettid));
}

bool CanFork() {
  return true;
}

int RunInForkedChild(const std::function<int()>& step) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  // _exit skips atexit handlers and the flushing of stdio buffers copied from the parent, whose
  // text could otherwise come out twice.
  if (child == 0) ::_exit(step());
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  // Only the low 8 bits of step's result survive: 256 comes back as 0, and -1 as 255.
  return WEXITSTATUS(status);
}

unsigned long ProcessId() {
  return static_cast<unsigned long>(::getpid());
}

bool UnderWine() {
  return false;
}

}  // namespace test_support
