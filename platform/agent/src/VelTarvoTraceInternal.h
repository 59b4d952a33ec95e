// The pieces of the trace module that meet inside the agent library: whether lines go anywhere,
// the process-wide sink and the test captures. Not exported.
// Thread-safety: every function may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "QorResult.h"

namespace veltarvo_trace {

// How many places lines go to: 1 for an open sink plus one per live capture; -1 until the
// environment (TARVO_TRACE) has been consulted.
extern std::atomic<int> gListeners;

// Reads TARVO_TRACE once (unless a sink was configured before) and brings gListeners up to date.
int Initialize();

// Whether a trace statement should build its line. One relaxed load once initialised.
inline bool Active() {
  int listeners = gListeners.load(std::memory_order_relaxed);
  if (listeners < 0) listeners = Initialize();
  return listeners > 0;
}

// Marks the environment as consulted without reading it (an explicit choice came first).
void SkipEnvironment();
// Recomputes gListeners from the sink and the captures; called after either changes.
void Recount();

// The sink. SinkConfigure fails, with the reason as the last error, when it refuses the sink
// text. SinkFlush returns once every line written before it is in the file.
HRESULT SinkConfigure(const std::string& spec);
bool SinkIsOn();
void SinkWrite(const char* channel, const char* step, const std::string& text);
void SinkFlush();
void SinkSetRotationSize(std::uint64_t bytes);

// A sink's line: "<UTC time> <channel> [<thread id>] <step>:<text>" and a line feed, appended
// to out.
void AppendLine(std::string& out, const char* channel, const char* step, const std::string& text);

// VelTarvoTraceMask on the caller's own copy of the line, without another one.
void MaskInPlace(std::string& text);
// Writes control characters (but a tab) as visible escapes: "\n", "\r", "\x01".
void EscapeControls(std::string& text);

// The captures.
int CaptureCount();
void CaptureDeliver(const char* channel, const char* step, const std::string& text);

}  // namespace veltarvo_trace
