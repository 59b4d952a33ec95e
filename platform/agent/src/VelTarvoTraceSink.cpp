// The process-wide trace sink: off, standard output, standard error or a file that is rotated so
// that tracing never fills a disk. Lines are "<UTC time> <channel> [<thread id>] <step>:<text>".
// Portable code; the file itself goes through VelTarvoFileSystem.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "QorThreads.h"
#include "VelTarvoFileSystem.h"
#include "VelTarvoTraceInternal.h"

namespace veltarvo_trace {
namespace {

constexpr std::uint64_t kDefaultRotationSize = 16u * 1024u * 1024u;

enum class SinkKind { kOff, kStdout, kStderr, kFile };

struct Sink {
  std::mutex mutex;
  SinkKind kind = SinkKind::kOff;                     // guarded by mutex
  std::string path;                                   // guarded by mutex
  veltarvo_fs::AppendFile file;                       // guarded by mutex
  std::uint64_t rotationSize = kDefaultRotationSize;  // guarded by mutex
  std::atomic<bool> on{false};                        // kind != kOff, readable without the lock
};

Sink& TheSink() {
  static Sink* sink = new Sink;  // never destroyed: lines may be written until the process ends
  return *sink;
}

// Appends value as exactly width decimal digits (zeros in front).
void AppendDigits(std::string& out, long long value, int width) {
  char digits[20];
  for (int i = width - 1; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(digits, static_cast<std::size_t>(width));
}

// Appends "2026-01-31T12:34:56.789Z": civil date from days since the epoch (proleptic
// Gregorian). Years outside 0-9999 are written as printf's "%04lld" would write them.
void AppendUtcTimestamp(std::string& out) {
  using namespace std::chrono;
  const auto now = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  long long days = now / 86400000;
  long long msOfDay = now % 86400000;
  if (msOfDay < 0) {
    msOfDay += 86400000;
    --days;
  }
  const long long z = days + 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  const long long day = doy - (153 * mp + 2) / 5 + 1;
  const long long month = mp < 10 ? mp + 3 : mp - 9;
  const long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  if (year >= 0 && year <= 9999) {
    AppendDigits(out, year, 4);
  } else {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04lld", year);
    out += buffer;
  }
  out += '-';
  AppendDigits(out, month, 2);
  out += '-';
  AppendDigits(out, day, 2);
  out += 'T';
  AppendDigits(out, msOfDay / 3600000, 2);
  out += ':';
  AppendDigits(out, msOfDay / 60000 % 60, 2);
  out += ':';
  AppendDigits(out, msOfDay / 1000 % 60, 2);
  out += '.';
  AppendDigits(out, msOfDay % 1000, 3);
  out += 'Z';
}

void WriteStream(std::FILE* stream, const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

// Under the sink's lock. Keeps the file below the rotation size by moving it to PATH.1 before a
// line that would take it past; when that rename fails the file starts over instead.
void WriteFile(Sink& sink, const std::string& line) {
  std::string error;
  if (sink.file.IsOpen() && sink.file.Size() > 0 &&
      sink.file.Size() + line.size() > sink.rotationSize) {
    sink.file.Close();
    const bool moved = veltarvo_fs::Rename(sink.path, sink.path + ".1");
    sink.file.Open(sink.path, !moved, error);
  } else if (!sink.file.IsOpen()) {
    sink.file.Open(sink.path, false, error);  // after a failed reopen: try again, append
  }
  if (sink.file.IsOpen()) sink.file.Write(line);
}

}  // namespace

bool SinkConfigure(const std::string& spec, std::string& error) {
  SinkKind kind;
  std::string path;
  veltarvo_fs::AppendFile file;
  if (spec == "off") {
    kind = SinkKind::kOff;
  } else if (spec == "stdout") {
    kind = SinkKind::kStdout;
  } else if (spec == "stderr") {
    kind = SinkKind::kStderr;
  } else if (spec.compare(0, 5, "file:") == 0 && spec.size() > 5) {
    kind = SinkKind::kFile;
    path = spec.substr(5);
    if (!file.Open(path, false, error)) {
      error = "cannot open trace file \"" + path + "\": " + error;
      return false;
    }
  } else {
    error = "expected off, stdout, stderr or file:PATH";
    return false;
  }
  Sink& sink = TheSink();
  std::lock_guard<std::mutex> lock(sink.mutex);
  sink.kind = kind;
  sink.path = std::move(path);
  sink.file = std::move(file);  // closes the previous file, if any
  sink.on.store(kind != SinkKind::kOff);
  return true;
}

bool SinkIsOn() {
  return TheSink().on.load();
}

void SinkSetRotationSize(std::uint64_t bytes) {
  Sink& sink = TheSink();
  std::lock_guard<std::mutex> lock(sink.mutex);
  sink.rotationSize = bytes == 0 ? kDefaultRotationSize : bytes;
}

void SinkWrite(const char* channel, const char* step, const std::string& text) {
  constexpr std::size_t kFixedPart = 24 + 1 + 2 + 20 + 2 + 1 + 1;  // time, blanks, id, ":", "\n"
  std::string line;
  line.reserve(kFixedPart + std::strlen(channel) + std::strlen(step) + text.size());
  AppendUtcTimestamp(line);
  line += ' ';
  line += channel;
  line += " [";
  line += std::to_string(QorThreads::GetCurrentThreadId());
  line += "] ";
  line += step;
  line += ':';
  line += text;
  line += '\n';
  Sink& sink = TheSink();
  std::lock_guard<std::mutex> lock(sink.mutex);
  switch (sink.kind) {
    case SinkKind::kOff:
      break;
    case SinkKind::kStdout:
      WriteStream(stdout, line);
      break;
    case SinkKind::kStderr:
      WriteStream(stderr, line);
      break;
    case SinkKind::kFile:
      WriteFile(sink, line);
      break;
  }
}

}  // namespace veltarvo_trace
