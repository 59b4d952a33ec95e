// Console lines, in the journal's form where a stream goes to the journal. Portable code; the
// identity of a stream comes from the leaf (qor_os::ConsoleStreamIdentity).
#include "QorConsole.h"

#include <cstdio>

#include "QorFork.h"
#include "QorMutex.h"
#include "common/QorConsoleForm.h"
#include "common/QorOs.h"

namespace {

// One standard stream: whether it goes to the journal, and where its last line stands.
struct StreamState {
  QorMutex mutex;
  enum class Journal { kUnknown, kYes, kNo } journal QOR_GUARDED_BY(mutex) = Journal::kUnknown;
  bool atLineStart QOR_GUARDED_BY(mutex) = true;
};

StreamState* States();

// Both locks are held across a fork, so that a child forked while another thread writes a line
// finds them free. Outside the thread-safety analysis: the locks are taken in one handler and let
// go of in another, which it cannot follow.
void LockAcrossFork() QOR_NO_THREAD_SAFETY_ANALYSIS {
  for (int i = 0; i < 2; ++i) States()[i].mutex.Lock();
}
void UnlockAfterFork() QOR_NO_THREAD_SAFETY_ANALYSIS {
  for (int i = 1; i >= 0; --i) States()[i].mutex.Unlock();
}

StreamState* States() {
  // Never destroyed: lines may be written until the process ends.
  static StreamState* states = [] {
    auto* made = new StreamState[2];
    QorAtFork(&LockAcrossFork, &UnlockAfterFork, &UnlockAfterFork);
    return made;
  }();
  return states;
}

StreamState& State(QorConsoleStream stream) {
  return States()[stream == QorConsoleStream::kOut ? 0 : 1];
}

bool GoesToJournal(QorConsoleStream stream) {
  std::uint64_t wantedDevice = 0;
  std::uint64_t wantedInode = 0;
  if (!QorParseJournalStream(qor_os::EnvironmentValue("JOURNAL_STREAM"), wantedDevice,
                             wantedInode)) {
    return false;
  }
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  return qor_os::ConsoleStreamIdentity(stream, device, inode) && device == wantedDevice &&
         inode == wantedInode;
}

void WriteWhole(std::FILE* file, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), file);
  std::fflush(file);
}

}  // namespace

std::string QorJournalForm(const std::string& text, QorConsolePriority priority,
                           bool& atLineStart) {
  const std::string prefix = "<" + std::to_string(static_cast<int>(priority)) + ">";
  std::string out;
  out.reserve(text.size() + prefix.size() * 2);
  for (char c : text) {
    if (atLineStart) out += prefix;
    out += c;
    atLineStart = c == '\n';
  }
  return out;
}

bool QorParseJournalStream(const char* value, std::uint64_t& device, std::uint64_t& inode) {
  if (value == nullptr) return false;
  std::uint64_t* numbers[] = {&device, &inode};
  const char* p = value;
  for (int i = 0; i < 2; ++i) {
    if (i == 1 && *p++ != ':') return false;
    if (*p < '0' || *p > '9') return false;
    std::uint64_t n = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
      const auto digit = static_cast<std::uint64_t>(*p - '0');
      if (n > (UINT64_MAX - digit) / 10) return false;
      n = n * 10 + digit;
    }
    *numbers[i] = n;
  }
  return *p == '\0';
}

void QorConsoleWrite(QorConsoleStream stream, QorConsolePriority priority,
                     const std::string& text) {
  std::FILE* file = stream == QorConsoleStream::kOut ? stdout : stderr;
  StreamState& state = State(stream);
  QorMutexLock lock(state.mutex);
  if (state.journal == StreamState::Journal::kUnknown) {
    state.journal = GoesToJournal(stream) ? StreamState::Journal::kYes : StreamState::Journal::kNo;
  }
  if (state.journal == StreamState::Journal::kYes) {
    WriteWhole(file, QorJournalForm(text, priority, state.atLineStart));
    return;
  }
  if (!text.empty()) state.atLineStart = text.back() == '\n';
  WriteWhole(file, text);
}
