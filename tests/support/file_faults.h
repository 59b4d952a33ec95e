// FileFaults: the system-call table with file calls that fail on purpose, for the tests where a
// full disk, a failed rename or a refused open is the point. Each call fails with the errno the
// test chooses, after a number of calls that go through, once or from then on; a path fragment
// limits the faults to the paths that hold it, and to the descriptors opened on such a path.
// Writes that go through may be cut short (half the bytes each time), so a fault can strike in
// the middle of a file. The calls relative to a directory (OpenAt, RenameAt, MkDirAt, UnlinkAt)
// count as their path forms; relative to a watched directory, as on a watched path. The real
// table is back when the object goes.
// Owned by the test that makes it; one at a time. Thread-safety: set up on the test's thread
// before Install; the calls may then come from any thread. A call still going through the table
// when the test ends (a thread that fetched it just before) reads the faults whole while the next
// test sets its own up: every value it reads is an atomic, and each test's path fragment lives on.
// Which test's faults such a call meets is not told, so a test lets its own calls end first.
#pragma once

#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <string>

#include "posix/QorSysCalls.h"

namespace test_support {

class FileFaults {
 public:
  enum Call { kOpen, kRead, kWrite, kFSync, kClose, kRename, kUnlink, kMkDir, kUnlinkAt, kCount };

  FileFaults() {
    for (int call = 0; call < kCount; ++call) Plans()[call].Reset();
    for (int fd = 0; fd < kMaxWatched; ++fd) WatchedFlags()[fd].store(false);
    SetFragment("");
    ShortWrites().store(false);
    WritingOnly().store(false);
  }
  ~FileFaults() { QorInstallSysCalls(nullptr); }
  FileFaults(const FileFaults&) = delete;
  FileFaults& operator=(const FileFaults&) = delete;

  // One fault, as tables of cases write it.
  struct Fault {
    Call call;
    int error;
    int after = 0;  // calls that go through first
    bool always = true;
  };

  // call fails with error once `after` calls of it have gone through; with always, every call
  // after those fails too, else only the first.
  FileFaults& Fail(const Fault& fault) {
    return Fail(fault.call, fault.error, fault.after, fault.always);
  }
  FileFaults& Fail(Call call, int error, int after = 0, bool always = true) {
    Plan& plan = Plans()[call];
    plan.error.store(error);
    plan.countdown.store(after);
    plan.always.store(always);
    plan.armed.store(true);
    return *this;
  }
  // Faults only for paths that hold fragment (and descriptors opened on them); empty: all paths.
  FileFaults& OnlyWhere(const std::string& fragment) {
    SetFragment(fragment);
    return *this;
  }
  // An open fault strikes only opens that may write or create: files can still be read.
  FileFaults& OpensForWritingOnly() {
    WritingOnly().store(true);
    return *this;
  }
  // Writes that go through write half of what they are given.
  FileFaults& CutWritesShort() {
    ShortWrites().store(true);
    return *this;
  }
  void Install() { QorInstallSysCalls(&Table()); }
  // How many times call has failed so far.
  static int Fired(Call call) { return Plans()[call].fired.load(); }
  // How many descriptors opened on a watched path (see OnlyWhere) are still open.
  static int OpenDescriptors() {
    int open = 0;
    for (int fd = 0; fd < kMaxWatched; ++fd) open += WatchedFlags()[fd].load() ? 1 : 0;
    return open;
  }

 private:
  struct Plan {
    std::atomic<bool> armed{false};
    std::atomic<int> countdown{0};
    std::atomic<int> fired{0};
    std::atomic<int> error{0};
    std::atomic<bool> always{true};
    void Reset() {
      armed.store(false);
      countdown.store(0);
      fired.store(0);
      error.store(0);
      always.store(true);
    }
  };
  static constexpr int kMaxWatched = 4096;

  static Plan* Plans() {
    static Plan plans[kCount];
    return plans;
  }
  static std::atomic<bool>* WatchedFlags() {
    static std::atomic<bool> flags[kMaxWatched];
    return flags;
  }
  // The path fragment in force; each one set is kept for the process (a few bytes per test), so a
  // late caller never reads a string that is being replaced.
  static std::atomic<const std::string*>& Fragment() {
    static std::atomic<const std::string*> fragment{nullptr};
    return fragment;
  }
  static void SetFragment(const std::string& fragment) {
    static std::deque<std::string> kept;  // set up on the test's thread only
    kept.push_back(fragment);
    Fragment().store(&kept.back());
  }
  static bool AllPaths() {
    const std::string* fragment = Fragment().load();
    return fragment == nullptr || fragment->empty();
  }
  static std::atomic<bool>& WritingOnly() {
    static std::atomic<bool> writingOnly{false};
    return writingOnly;
  }
  static std::atomic<bool>& ShortWrites() {
    static std::atomic<bool> shortWrites{false};
    return shortWrites;
  }

  static bool Matches(const char* path) {
    if (path == nullptr) return false;
    const std::string* fragment = Fragment().load();
    return fragment == nullptr || fragment->empty() || std::strstr(path, fragment->c_str());
  }
  static void Watch(int fd, bool watched) {
    if (fd >= 0 && fd < kMaxWatched) WatchedFlags()[fd].store(watched);
  }
  static bool IsWatched(int fd) {
    if (AllPaths()) return true;
    return fd >= 0 && fd < kMaxWatched && WatchedFlags()[fd].load();
  }
  // Whether this call fails; sets errno when it does.
  static bool Fires(Call call) {
    Plan& plan = Plans()[call];
    if (!plan.armed.load()) return false;
    if (plan.countdown.fetch_sub(1) > 0) return false;
    if (!plan.always.load()) plan.armed.store(false);
    plan.fired.fetch_add(1);
    errno = plan.error.load();
    return true;
  }

  // One table for the process, made once: a thread still inside a call through an earlier
  // test's table never reads entries that a later test is writing.
  static const QorSysCalls& Table() {
    static const QorSysCalls table = MakeTable();
    return table;
  }
  static QorSysCalls MakeTable() {
    QorSysCalls t = QorRealSysCalls();
    t.Open = [](const char* path, int flags, mode_t mode) {
      const bool watched = Matches(path);
      const bool mayWrite = (flags & (O_WRONLY | O_RDWR | O_CREAT)) != 0;
      if (watched && (mayWrite || !WritingOnly().load()) && Fires(kOpen)) return -1;
      const int fd = QorRealSysCalls().Open(path, flags, mode);
      Watch(fd, watched);
      return fd;
    };
    // Relative to a watched directory counts as on a watched path.
    t.OpenAt = [](int dirFd, const char* path, int flags, mode_t mode) {
      const bool watched = IsWatched(dirFd) || Matches(path);
      const bool mayWrite = (flags & (O_WRONLY | O_RDWR | O_CREAT)) != 0;
      if (watched && (mayWrite || !WritingOnly().load()) && Fires(kOpen)) return -1;
      const int fd = QorRealSysCalls().OpenAt(dirFd, path, flags, mode);
      Watch(fd, watched);
      return fd;
    };
    t.Read = [](int fd, void* data, size_t length) -> ssize_t {
      if (IsWatched(fd) && Fires(kRead)) return -1;
      return QorRealSysCalls().Read(fd, data, length);
    };
    t.Write = [](int fd, const void* data, size_t length) -> ssize_t {
      if (!IsWatched(fd)) return QorRealSysCalls().Write(fd, data, length);
      if (Fires(kWrite)) return -1;
      if (ShortWrites().load() && length > 1) length /= 2;
      return QorRealSysCalls().Write(fd, data, length);
    };
    t.FSync = [](int fd) {
      if (IsWatched(fd) && Fires(kFSync)) return -1;
      return QorRealSysCalls().FSync(fd);
    };
    t.Close = [](int fd) {
      const bool watched = IsWatched(fd);
      Watch(fd, false);
      const int closed = QorRealSysCalls().Close(fd);
      if (watched && Fires(kClose)) return -1;  // closed all the same, as on Linux
      return closed;
    };
    t.Rename = [](const char* from, const char* to) {
      if ((Matches(from) || Matches(to)) && Fires(kRename)) return -1;
      return QorRealSysCalls().Rename(from, to);
    };
    t.RenameAt = [](int fromDirFd, const char* from, int toDirFd, const char* to) {
      const bool watched =
          IsWatched(fromDirFd) || IsWatched(toDirFd) || Matches(from) || Matches(to);
      if (watched && Fires(kRename)) return -1;
      return QorRealSysCalls().RenameAt(fromDirFd, from, toDirFd, to);
    };
    t.Unlink = [](const char* path) {
      if (Matches(path) && Fires(kUnlink)) return -1;
      return QorRealSysCalls().Unlink(path);
    };
    t.MkDir = [](const char* path, mode_t mode) {
      if (Matches(path) && Fires(kMkDir)) return -1;
      return QorRealSysCalls().MkDir(path, mode);
    };
    t.MkDirAt = [](int dirFd, const char* path, mode_t mode) {
      if ((IsWatched(dirFd) || Matches(path)) && Fires(kMkDir)) return -1;
      return QorRealSysCalls().MkDirAt(dirFd, path, mode);
    };
    t.UnlinkAt = [](int dirFd, const char* path, int flags) {
      if ((IsWatched(dirFd) || Matches(path)) && Fires(kUnlinkAt)) return -1;
      return QorRealSysCalls().UnlinkAt(dirFd, path, flags);
    };
    return t;
  }
};

}  // namespace test_support
