// Trace channels, steps and lines: a line is built only while some sink or capture listens, then
// masked, freed of control characters and handed to the captures and the sink. Portable code.
#include "VelTarvoClientTrace.h"

#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "QorCheck.h"
#include "QorConsole.h"
#include "QorEnvironment.h"
#include "QorMutex.h"
#include "VelTarvoTraceInternal.h"

const VelTarvoClientTraceText VelTarvoClientTrace_returns{" returns "};
const VelTarvoClientTraceText VelTarvoClientTrace_nl{""};

namespace veltarvo_trace {

std::atomic<int> gListeners{-1};

namespace {

std::once_flag gEnvironmentOnce;
QorMutex gRecountMutex;

// On the thread of the first line traced, which may be about to report a failure of its own:
// that thread's last error stays as it was.
void ApplyEnvironment() {
  const char* spec = QorGetEnv("TARVO_TRACE");
  if (spec == nullptr || *spec == '\0') return;
  QorKeepLastError keep;
  if (FAILED(SinkConfigure(spec))) {
    std::string message = "VelTarvoClientTrace: TARVO_TRACE=\"" + std::string(spec) +
                          "\" ignored, tracing stays off: " + QorGetLastErrorText() + "\n";
    QorConsoleWrite(QorConsoleStream::kErr, QorConsolePriority::kWarning, message);
  }
}

bool NeedsEscape(unsigned char c) {
  return (c < 0x20 && c != '\t') || c == 0x7f;
}

// The position of the first character to escape from from on; the text's size when there is
// none. Whole blocks are tested without a branch per character (the compiler can do them side by
// side).
std::size_t FirstToEscape(const std::string& text, std::size_t from) {
  constexpr std::size_t kBlock = 32;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t at = from;
  for (; at + kBlock <= text.size(); at += kBlock) {
    unsigned any = 0;
    for (std::size_t i = 0; i < kBlock; ++i) any |= NeedsEscape(bytes[at + i]) ? 1u : 0u;
    if (any != 0) break;
  }
  while (at < text.size() && !NeedsEscape(bytes[at])) ++at;
  return at;
}

// Takes the line's own text: masked and escaped where it stands.
void Emit(const char* channel, const char* step, std::string line) {
  MaskInPlace(line);
  EscapeControls(line);
  if (CaptureCount() > 0) CaptureDeliver(channel, step, line);
  if (SinkIsOn()) SinkWrite(channel, step, line);
}

}  // namespace

// Writes what a terminal or a log reader would take for layout as visible escapes, so that one
// statement stays one line whatever the traced values hold. A line without any is left as it is.
void EscapeControls(std::string& text) {
  std::size_t at = FirstToEscape(text, 0);
  if (at == text.size()) return;
  std::string out;
  out.reserve(text.size() + 16);
  std::size_t run = 0;  // the plain text since the last escape, copied whole
  while (at < text.size()) {
    out.append(text, run, at - run);
    const unsigned char c = static_cast<unsigned char>(text[at]);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      static const char kHex[] = "0123456789abcdef";
      const char escaped[] = {'\\', 'x', kHex[c >> 4], kHex[c & 0x0f]};
      out.append(escaped, sizeof escaped);
    }
    run = at + 1;
    at = FirstToEscape(text, run);
  }
  out.append(text, run, std::string::npos);
  text.swap(out);
}

void Recount() {
  QorMutexLock lock(gRecountMutex);
  gListeners.store((SinkIsOn() ? 1 : 0) + CaptureCount(), std::memory_order_relaxed);
}

int Initialize() {
  std::call_once(gEnvironmentOnce, ApplyEnvironment);
  Recount();
  return gListeners.load(std::memory_order_relaxed);
}

void SkipEnvironment() {
  std::call_once(gEnvironmentOnce, [] {});
}

}  // namespace veltarvo_trace

namespace {

// Channel names, kept until the process ends; each distinct name once.
const char* InternName(const char* name) {
  static QorMutex* mutex = new QorMutex;
  static std::set<std::string>* names QOR_PT_GUARDED_BY(*mutex) = new std::set<std::string>;
  QorMutexLock lock(*mutex);
  return names->insert(name ? name : "").first->c_str();
}

}  // namespace

VelTarvoClientTrace::VelTarvoClientTrace(const char* name, const char*, const char*, int, int)
    : name_(InternName(name)) {}

bool VelTarvoClientTrace::IsEnabled() {
  return veltarvo_trace::Active();
}

HRESULT VelTarvoTraceConfigure(const std::string& sinkSpec) {
  veltarvo_trace::SkipEnvironment();
  const HRESULT hr = veltarvo_trace::SinkConfigure(sinkSpec);
  veltarvo_trace::Recount();
  return hr;
}

void VelTarvoTraceFlush() {
  veltarvo_trace::SinkFlush();
}

void VelTarvoTraceSetRotationSize(std::size_t bytes) {
  veltarvo_trace::SinkSetRotationSize(bytes);
}

// --- steps: each operator starts a line, or a disabled one when nothing listens ---

VelTarvoClientTraceStep::VelTarvoClientTraceStep(VelTarvoClientTrace& channel, const char* stepName)
    : channel_(channel), name_(stepName ? stepName : "") {}

VelTarvoClientTraceStep::~VelTarvoClientTraceStep() = default;

namespace {
template <class T>
VelTarvoTraceLine StartLine(const VelTarvoClientTraceStep* step, const T& value) {
  VelTarvoTraceLine line(veltarvo_trace::Active() ? step : nullptr);
  line << value;
  return line;
}
}  // namespace

VelTarvoTraceLine VelTarvoClientTraceStep::operator<<(const char* text) {
  return StartLine(this, text);
}
VelTarvoTraceLine VelTarvoClientTraceStep::operator<<(const QorUnicodeString& text) {
  return StartLine(this, text);
}
VelTarvoTraceLine VelTarvoClientTraceStep::operator<<(int value) {
  return StartLine(this, value);
}
VelTarvoTraceLine VelTarvoClientTraceStep::operator<<(unsigned int value) {
  return StartLine(this, value);
}
VelTarvoTraceLine VelTarvoClientTraceStep::operator<<(long value) {
  return StartLine(this, value);
}
VelTarvoTraceLine VelTarvoClientTraceStep::operator<<(unsigned long value) {
  return StartLine(this, value);
}
VelTarvoTraceLine VelTarvoClientTraceStep::operator<<(const VelTarvoClientTraceText& text) {
  return StartLine(this, text);
}

// --- lines ---

VelTarvoTraceLine::VelTarvoTraceLine(const VelTarvoClientTraceStep* step) : step_(step) {}

VelTarvoTraceLine::VelTarvoTraceLine(VelTarvoTraceLine&& other) noexcept
    : step_(other.step_), text_(std::move(other.text_)) {
  other.step_ = nullptr;
}

VelTarvoTraceLine::~VelTarvoTraceLine() {
  if (step_ == nullptr) return;
  try {
    veltarvo_trace::Emit(step_->channel().GetName(), step_->name(), std::move(text_));
  } catch (...) {
    // A trace line that cannot be written (no memory) is dropped; tracing never fails a caller.
  }
}

VelTarvoTraceLine& VelTarvoTraceLine::operator<<(const char* text) {
  if (step_ != nullptr && text != nullptr) text_ += text;
  return *this;
}
VelTarvoTraceLine& VelTarvoTraceLine::operator<<(const QorUnicodeString& text) {
  if (step_ != nullptr) text_ += text.str();
  return *this;
}
VelTarvoTraceLine& VelTarvoTraceLine::operator<<(int value) {
  if (step_ != nullptr) text_ += std::to_string(value);
  return *this;
}
VelTarvoTraceLine& VelTarvoTraceLine::operator<<(unsigned int value) {
  if (step_ != nullptr) text_ += std::to_string(value);
  return *this;
}
VelTarvoTraceLine& VelTarvoTraceLine::operator<<(long value) {
  if (step_ != nullptr) text_ += std::to_string(value);
  return *this;
}
VelTarvoTraceLine& VelTarvoTraceLine::operator<<(unsigned long value) {
  if (step_ != nullptr) text_ += std::to_string(value);
  return *this;
}
VelTarvoTraceLine& VelTarvoTraceLine::operator<<(const VelTarvoClientTraceText& text) {
  return *this << text.text;
}
