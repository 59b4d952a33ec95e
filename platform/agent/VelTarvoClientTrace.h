// Trace channels of the agent. A channel (VelTarvoClientTrace) is a named source of lines; a step
// (VelTarvoClientTraceStep) is a scoped operation name under which lines are written:
//
//   static VelTarvoClientTrace gDetails("VelTarvoDetails", "VelTarvoDetails", "STDOUT", 1024, 0);
//   VelTarvoClientTraceStep step(gDetails, "VelTarvoController::Begin");
//   step << " Thread Name = " << _ThreadName;      // one whole line per statement
//   step << VelTarvoClientTrace_returns << hr << VelTarvoClientTrace_nl;
//
// Each statement that starts with `step <<` produces one line (time, channel, thread id, step,
// text), emitted at the end of the statement. Every line passes through one masking function
// (VelTarvoTraceMask) before it reaches the sink, so secrets are written as "***"; control
// characters in it are written as escapes ("\n", "\r", "\x01"), so a line stays one line.
// The sink is process-wide: off (the default), stdout, stderr or file:PATH (rotated at 16 MiB, one
// previous file kept), chosen by VelTarvoTraceConfigure or, until then, by TARVO_TRACE. When off, a
// statement costs one relaxed atomic load. A file's lines are buffered and reach it within a few
// milliseconds, at VelTarvoTraceFlush, at a change of sink and when the process exits.
// Thread-safety: channels, steps and the sink may be used from any thread; a step object belongs
// to the thread that made it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "QorResult.h"
#include "QorUnicodeString.h"

struct VelTarvoClientTraceText {
  const char* text;
};
// Written before a result code, and at the end of a line.
extern const VelTarvoClientTraceText VelTarvoClientTrace_returns;
extern const VelTarvoClientTraceText VelTarvoClientTrace_nl;

class VelTarvoClientTrace {
 public:
  // name, name again, output ("STDOUT"), size and mode: kept for the channel's description; where
  // lines go is the process-wide sink's choice.
  VelTarvoClientTrace(const char* name, const char* name2, const char* output, int size, int mode);
  const char* GetName() const { return name_; }
  static bool IsEnabled();  // whether lines go anywhere (a sink that is on, or a capture)

 private:
  // A copy kept for the whole process (channels are made at load time and never destroyed in
  // effect), so a thread that still traces while the process exits reads a valid name.
  const char* name_;
};

class VelTarvoTraceLine;

class VelTarvoClientTraceStep {
 public:
  VelTarvoClientTraceStep(VelTarvoClientTrace& channel, const char* stepName);
  ~VelTarvoClientTraceStep();
  VelTarvoClientTraceStep(const VelTarvoClientTraceStep&) = delete;
  VelTarvoClientTraceStep& operator=(const VelTarvoClientTraceStep&) = delete;

  VelTarvoTraceLine operator<<(const char* text);
  VelTarvoTraceLine operator<<(const QorUnicodeString& text);
  VelTarvoTraceLine operator<<(int value);
  VelTarvoTraceLine operator<<(unsigned int value);
  VelTarvoTraceLine operator<<(long value);
  VelTarvoTraceLine operator<<(unsigned long value);
  VelTarvoTraceLine operator<<(const VelTarvoClientTraceText& text);

  const VelTarvoClientTrace& channel() const { return channel_; }
  const char* name() const { return name_; }

 private:
  VelTarvoClientTrace& channel_;
  const char* name_;
};

// One line under construction; emitted when it is destroyed (end of the statement).
class VelTarvoTraceLine {
 public:
  explicit VelTarvoTraceLine(const VelTarvoClientTraceStep* step);  // null step: disabled line
  VelTarvoTraceLine(VelTarvoTraceLine&& other) noexcept;
  VelTarvoTraceLine(const VelTarvoTraceLine&) = delete;
  VelTarvoTraceLine& operator=(const VelTarvoTraceLine&) = delete;
  ~VelTarvoTraceLine();

  VelTarvoTraceLine& operator<<(const char* text);
  VelTarvoTraceLine& operator<<(const QorUnicodeString& text);
  VelTarvoTraceLine& operator<<(int value);
  VelTarvoTraceLine& operator<<(unsigned int value);
  VelTarvoTraceLine& operator<<(long value);
  VelTarvoTraceLine& operator<<(unsigned long value);
  VelTarvoTraceLine& operator<<(const VelTarvoClientTraceText& text);

 private:
  const VelTarvoClientTraceStep* step_;  // null when tracing is off
  std::string text_;
};

// Selects the sink: "off", "stdout", "stderr" or "file:PATH". A failure (nothing changed, the
// reason as the last error) for anything else or a file that cannot be opened. A trace file is
// created 0600 (a symbolic link at PATH is refused); when the next line would take it past the
// rotation size it is renamed to PATH + ".1" (replacing the previous one) and a new PATH is
// started.
HRESULT VelTarvoTraceConfigure(const std::string& sinkSpec);
// Returns once every line written before the call is in the trace file (stream sinks write each
// line at once). Call it before ending the process with _exit, and before reading the file.
void VelTarvoTraceFlush();
// Tests: the rotation size of trace files in bytes (16 MiB unless changed; 0 restores that).
void VelTarvoTraceSetRotationSize(std::size_t bytes);

// Masks secrets in a text, each as "***". A name marks a secret when it contains password,
// passwd, pwd, passphrase, secret, token, ticket, credential, apikey, api_key or cas_transient,
// or has auth, authorization, cookie, session, bearer, pin or private_key as a word of it
// ("user_pin", "x-auth", "sessionId", not "spinning"); any letter case, "-" for "_". Masked: the
// value of such a name before "=" (name="v", name = 'v', name=v, blanks and line breaks around
// the "="); the text of such an element, of everything inside it, and its CDATA; the value (and
// the text) of a name/value pair whose "name" or "key" is such a name; the value after
// "CAS Transient URL" and "="; and every registered secret value. Linear in the text. Every
// trace line, console value (VelTarvoConsole.h) and dump passes through it.
std::string VelTarvoTraceMask(const std::string& line);
// Values masked wherever they appear (the transient login value, for instance). Empty is ignored;
// the newest 256 values are kept.
void VelTarvoTraceRegisterSecret(const std::string& value);

// Tests: collects the (masked) lines of one channel, or of all channels when the name is empty,
// while it lives, whatever the sink. Each entry is "<step>:<text>" without time or thread.
class VelTarvoTraceCapture {
 public:
  explicit VelTarvoTraceCapture(const std::string& channelName = "");
  ~VelTarvoTraceCapture();
  VelTarvoTraceCapture(const VelTarvoTraceCapture&) = delete;
  VelTarvoTraceCapture& operator=(const VelTarvoTraceCapture&) = delete;

  std::vector<std::string> Lines() const;
  // Whether any captured line's text contains the fragment.
  bool Contains(const std::string& fragment) const;

  struct Impl;

 private:
  Impl* impl_;
};
