// How a trace line looks in a sink: "<UTC time> <channel> [<thread id>] <step>:<text>" and a line
// feed. The thread id is the framework's, which keeps it per thread. Portable code.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "QorThreads.h"
#include "VelTarvoTraceInternal.h"

namespace veltarvo_trace {
namespace {

// Appends value in decimal.
void AppendDecimal(std::string& out, unsigned long value) {
  char digits[20];
  std::size_t length = 0;
  do {
    digits[sizeof digits - ++length] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  out.append(digits + sizeof digits - length, length);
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

// Appends "2026-01-31T12:34:56" for a second since the epoch: civil date from days since the
// epoch (proleptic Gregorian). Years outside 0-9999 are written as printf's "%04lld" would.
void AppendUtcSecond(std::string& out, long long second) {
  long long days = second / 86400;
  long long secondOfDay = second % 86400;
  if (secondOfDay < 0) {
    secondOfDay += 86400;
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
  AppendDigits(out, secondOfDay / 3600, 2);
  out += ':';
  AppendDigits(out, secondOfDay / 60 % 60, 2);
  out += ':';
  AppendDigits(out, secondOfDay % 60, 2);
}

// The calling thread's last second as text: most lines fall in the second of the line before.
// Plain data, so that it stays valid for lines traced while the process exits.
struct SecondText {
  long long second;
  char text[32];
  std::size_t length;  // 0: nothing kept
};
thread_local SecondText tLastSecond{0, {}, 0};

// Appends "2026-01-31T12:34:56.789Z", the time now in UTC.
void AppendUtcTimestamp(std::string& out) {
  using namespace std::chrono;
  const long long now = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  long long second = now / 1000;
  long long millisecond = now % 1000;
  if (millisecond < 0) {
    millisecond += 1000;
    --second;
  }
  if (tLastSecond.length == 0 || tLastSecond.second != second) {
    std::string text;
    AppendUtcSecond(text, second);
    tLastSecond.length = text.copy(tLastSecond.text, sizeof tLastSecond.text);
    tLastSecond.second = second;
  }
  out.append(tLastSecond.text, tLastSecond.length);
  out += '.';
  AppendDigits(out, millisecond, 3);
  out += 'Z';
}

}  // namespace

void AppendLine(std::string& out, const char* channel, const char* step, const std::string& text) {
  constexpr std::size_t kFixedPart = 24 + 1 + 2 + 20 + 2 + 1 + 1;  // time, blanks, id, ":", "\n"
  const std::size_t channelLength = std::strlen(channel);
  const std::size_t stepLength = std::strlen(step);
  out.reserve(out.size() + kFixedPart + channelLength + stepLength + text.size());
  AppendUtcTimestamp(out);
  out += ' ';
  out.append(channel, channelLength);
  out += " [";
  AppendDecimal(out, QorThreads::GetCurrentThreadId());
  out += "] ";
  out.append(step, stepLength);
  out += ':';
  out += text;
  out += '\n';
}

}  // namespace veltarvo_trace
