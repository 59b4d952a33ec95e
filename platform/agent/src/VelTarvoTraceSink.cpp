// The process-wide trace sink: off, standard output, standard error or a file that is rotated so
// that tracing never fills a disk. Lines for a file are appended to a memory buffer under a short
// lock and written out together by a writer thread a moment after the first of them, so a
// request's lines cost one write instead of one each. A flush, a change of sink, the end of the
// process (exit), a forked child and a buffer that has grown large write what is buffered at once.
// Writing a line never changes the caller's last error, which a failure may have set just before
// the line that reports it. Portable code; the file itself goes through VelTarvoFileSystem.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "QorCheck.h"
#include "QorConsole.h"
#include "QorFork.h"
#include "QorMutex.h"
#include "VelTarvoFileSystem.h"
#include "VelTarvoProcessHooks.h"
#include "VelTarvoTraceInternal.h"

namespace veltarvo_trace {
namespace {

constexpr std::uint64_t kDefaultRotationSize = 16u * 1024u * 1024u;
// How long the writer gathers lines after the first one of a batch: lines reach the file this
// long after they are written, or a little more.
constexpr std::chrono::milliseconds kGatherTime(2);
// A buffer this large is written by the thread that filled it: tracing waits for the disk
// instead of taking ever more memory when the writer cannot keep up.
constexpr std::size_t kFullBuffer = 1u << 20;

enum class SinkKind { kOff, kStdout, kStderr, kFile };

// The file of a file sink; an empty path for any other sink.
struct TraceFile {
  std::string path;
  veltarvo_fs::AppendFile file;
};

// Lock order: fileMutex before mutex. mutex is held only to append a line or take the buffer.
struct Sink {
  QorMutex mutex;
  SinkKind kind QOR_GUARDED_BY(mutex) = SinkKind::kOff;
  std::string pending QOR_GUARDED_BY(mutex);  // whole lines bound for the file
  bool writerStarted QOR_GUARDED_BY(mutex) = false;
  bool forkedChild QOR_GUARDED_BY(mutex) = false;  // a child writes each line itself
  bool exiting QOR_GUARDED_BY(mutex) = false;      // after the exit flush, likewise
  QorCondVar lineWaiting;                          // the writer waits here for a first pending line
  std::atomic<bool> on{false};                     // kind != kOff, readable without the lock

  // Held while a batch is taken from pending and written, so batches reach the file in order.
  QorMutex fileMutex QOR_ACQUIRED_BEFORE(mutex);
  TraceFile target QOR_GUARDED_BY(fileMutex);
  std::uint64_t rotationSize QOR_GUARDED_BY(fileMutex) = kDefaultRotationSize;
  std::string batch QOR_GUARDED_BY(fileMutex);  // empty between batches, kept for its capacity
};

Sink& TheSink() {
  static Sink* sink = new Sink;  // never destroyed: lines may be written until the process ends
  return *sink;
}

// On the console a trace line is a debug line (in the journal's form where it goes there).
void WriteStream(QorConsoleStream stream, const std::string& line) {
  QorConsoleWrite(stream, QorConsolePriority::kDebug, line);
}

// Closes the file, moves it to PATH.1 and starts a new PATH; when that rename fails the file
// starts over instead.
void Rotate(TraceFile& target) {
  target.file.Close();
  const bool moved = SUCCEEDED(veltarvo_fs::Rename(target.path, target.path + ".1"));
  target.file.Open(target.path, !moved);
}

// Under fileMutex. Writes whole lines, as few writes as the rotation allows: before a line that
// would take a non-empty file past the rotation size, the file is rotated. A line larger than the
// rotation size goes alone into a new file. Lines that find no open file are dropped.
void WriteLines(TraceFile& target, std::uint64_t rotationSize, const std::string& lines) {
  if (target.path.empty()) return;
  std::size_t from = 0;
  while (from < lines.size()) {
    if (!target.file.IsOpen()) {
      target.file.Open(target.path, false);  // after a failed reopen: try again, append
      if (!target.file.IsOpen()) return;
    }
    const std::uint64_t size = target.file.Size();
    const std::uint64_t room = rotationSize > size ? rotationSize - size : 0;
    std::size_t end = lines.size();
    if (end - from > room) {
      // The whole lines that fit: up to the last line feed within the room.
      const std::size_t lastFeed =
          room == 0 ? std::string::npos : lines.rfind('\n', from + room - 1);
      if (lastFeed != std::string::npos && lastFeed >= from) {
        end = lastFeed + 1;
      } else if (size > 0) {
        Rotate(target);
        continue;
      } else {
        const std::size_t feed = lines.find('\n', from);
        end = feed == std::string::npos ? lines.size() : feed + 1;
      }
    }
    target.file.Write(lines.data() + from, end - from);
    from = end;
    if (from < lines.size()) Rotate(target);  // the next line did not fit
  }
}

// Takes what is buffered and writes it to the file, after any batch taken before it. A file that
// fails costs its lines, never the caller's last error.
void WritePending(Sink& sink) {
  QorKeepLastError keep;
  QorMutexLock fileLock(sink.fileMutex);
  {
    QorMutexLock lock(sink.mutex);
    if (sink.pending.empty()) return;
    sink.batch.swap(sink.pending);
  }
  WriteLines(sink.target, sink.rotationSize, sink.batch);
  sink.batch.clear();
  if (sink.batch.capacity() > 2 * kFullBuffer) std::string().swap(sink.batch);
}

[[noreturn]] void WriterMain() {
  Sink& sink = TheSink();
  for (;;) {
    {
      QorMutexLock lock(sink.mutex);
      while (sink.pending.empty()) sink.lineWaiting.Wait(sink.mutex);
    }
    std::this_thread::sleep_for(kGatherTime);
    WritePending(sink);
  }
}

// Lines traced after this (by static destructors, say) are written as they come.
void FlushAtExit() {
  Sink& sink = TheSink();
  {
    QorMutexLock lock(sink.mutex);
    sink.exiting = true;
  }
  WritePending(sink);
}

// Around a fork: no lock is held by another thread while the child is made; the child drops the
// parent's buffered lines (the parent writes them) and, without a writer thread of its own,
// writes each line as it comes. The three handlers are outside the thread-safety analysis: the
// locks are taken in one of them and let go of in another, which the analysis cannot follow.
void BeforeFork() QOR_NO_THREAD_SAFETY_ANALYSIS {
  Sink& sink = TheSink();
  sink.fileMutex.Lock();
  sink.mutex.Lock();
}
void AfterForkInParent() QOR_NO_THREAD_SAFETY_ANALYSIS {
  Sink& sink = TheSink();
  sink.mutex.Unlock();
  sink.fileMutex.Unlock();
}
void AfterForkInChild() QOR_NO_THREAD_SAFETY_ANALYSIS {
  Sink& sink = TheSink();
  sink.pending.clear();
  sink.writerStarted = false;
  sink.forkedChild = true;
  sink.mutex.Unlock();
  sink.fileMutex.Unlock();
}

// Once per process, before a file sink is first chosen and outside the sink's locks (a fork
// runs its hooks under the system's own lock).
void InstallProcessHooks() {
  static const bool installed = [] {
    std::atexit(FlushAtExit);
    return QorAtFork(BeforeFork, AfterForkInParent, AfterForkInChild);
  }();
  (void)installed;
}

// For a file sink: starts the writer thread once per process. Without it (no thread could be
// started, or a forked child) every line is written as it comes.
void EnsureWriter(Sink& sink) QOR_REQUIRES(sink.mutex) {
  if (sink.writerStarted || sink.forkedChild) return;
  sink.writerStarted = veltarvo_process::StartBackgroundThread(WriterMain);
}

}  // namespace

HRESULT SinkConfigure(const std::string& spec) {
  SinkKind kind;
  TraceFile next;
  if (spec == "off") {
    kind = SinkKind::kOff;
  } else if (spec == "stdout") {
    kind = SinkKind::kStdout;
  } else if (spec == "stderr") {
    kind = SinkKind::kStderr;
  } else if (spec.compare(0, 5, "file:") == 0 && spec.size() > 5) {
    kind = SinkKind::kFile;
    InstallProcessHooks();
    next.path = spec.substr(5);
    if (FAILED(next.file.Open(next.path, false))) {
      return QorFail(E_FAIL,
                     "cannot open trace file \"" + next.path + "\": " + QorGetLastErrorText());
    }
  } else {
    return QorFail(E_INVALIDARG, "expected off, stdout, stderr or file:PATH");
  }
  Sink& sink = TheSink();
  TraceFile previous;  // closed when this returns
  QorMutexLock fileLock(sink.fileMutex);
  {
    QorMutexLock lock(sink.mutex);
    sink.batch.swap(sink.pending);  // the previous file's last lines
    sink.kind = kind;
    sink.on.store(kind != SinkKind::kOff);
    if (kind == SinkKind::kFile) EnsureWriter(sink);
  }
  previous = std::move(sink.target);
  sink.target = std::move(next);
  {
    QorKeepLastError keep;  // the previous file's last lines are no part of this call
    WriteLines(previous, sink.rotationSize, sink.batch);
  }
  sink.batch.clear();
  return S_OK;
}

bool SinkIsOn() {
  return TheSink().on.load();
}

void SinkSetRotationSize(std::uint64_t bytes) {
  Sink& sink = TheSink();
  QorMutexLock lock(sink.fileMutex);
  sink.rotationSize = bytes == 0 ? kDefaultRotationSize : bytes;
}

void SinkFlush() {
  WritePending(TheSink());
}

void SinkWrite(const char* channel, const char* step, const std::string& text) {
  Sink& sink = TheSink();
  bool wasEmpty = false;
  bool writeNow = false;
  {
    QorMutexLock lock(sink.mutex);
    if (sink.kind == SinkKind::kStdout || sink.kind == SinkKind::kStderr) {
      std::string line;
      AppendLine(line, channel, step, text);
      WriteStream(sink.kind == SinkKind::kStdout ? QorConsoleStream::kOut : QorConsoleStream::kErr,
                  line);
      return;
    }
    if (sink.kind != SinkKind::kFile) return;
    wasEmpty = sink.pending.empty();
    const std::size_t before = sink.pending.size();
    try {
      AppendLine(sink.pending, channel, step, text);
    } catch (...) {
      sink.pending.resize(before);  // never half a line
      throw;
    }
    writeNow = !sink.writerStarted || sink.exiting || sink.pending.size() >= kFullBuffer;
  }
  if (writeNow) {
    WritePending(sink);
  } else if (wasEmpty) {
    sink.lineWaiting.NotifyOne();
  }
}

}  // namespace veltarvo_trace
