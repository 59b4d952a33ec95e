// Console lines around a fork: a child forked while another thread is writing a line can write
// its own (the console's lock is not left held in the child).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "QorConsole.h"
#include "framework/scoped_temp_dir.h"
#include "support/wait.h"

namespace {

using test_support::WaitUntil;

// Standard error goes to a file for the test's life.
class StderrToFile {
 public:
  explicit StderrToFile(const std::string& path) {
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ok_ = saved_ >= 0 && fd >= 0 && ::dup2(fd, STDERR_FILENO) == STDERR_FILENO;
    if (fd >= 0) ::close(fd);
  }
  ~StderrToFile() {
    std::fflush(stderr);
    if (saved_ >= 0) {
      ::dup2(saved_, STDERR_FILENO);
      ::close(saved_);
    }
  }
  StderrToFile(const StderrToFile&) = delete;
  StderrToFile& operator=(const StderrToFile&) = delete;
  bool ok() const { return ok_; }

 private:
  int saved_ = -1;
  bool ok_ = false;
};

TEST(ConsoleFork, AChildForkedDuringAnotherThreadsLineWritesItsOwn) {
  ScopedTempDir dir;
  StderrToFile redirect(dir.path() + "/stderr");
  ASSERT_TRUE(redirect.ok());
  // The console's state (and its fork handlers) made before the first fork: a child forked while
  // another thread is still making it would wait for that thread's static initialisation forever.
  QorConsoleWrite(QorConsoleStream::kErr, QorConsolePriority::kInfo, "");
  std::atomic<bool> stop{false};
  std::thread writer([&stop] {
    const std::string line(512, 'x');
    while (!stop.load()) {
      QorConsoleWrite(QorConsoleStream::kErr, QorConsolePriority::kInfo, line + "\n");
    }
  });
  int hung = 0;
  for (int i = 0; i < 100 && hung == 0; ++i) {
    const pid_t child = ::fork();
    if (child < 0) {
      ADD_FAILURE() << "fork: " << std::strerror(errno);
      break;
    }
    if (child == 0) {
      QorConsoleWrite(QorConsoleStream::kErr, QorConsolePriority::kWarning, "child\n");
      ::_exit(0);
    }
    int status = 0;
    if (!WaitUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; },
                   std::chrono::seconds(10))) {
      hung = i + 1;
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "fork " << i;
    }
  }
  stop = true;
  writer.join();
  EXPECT_EQ(hung, 0) << "the child of fork " << hung << " never finished its line";
}

}  // namespace
