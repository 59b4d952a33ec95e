/*
 * Runs the two waiting commands in the same three steps: parse "ms", wait on the stop signal, then
 * answer. The wait blocks the calling thread, and no response document is written by Run when
 * parsing or waiting fails.
 */
#include "TarvoWaitHandlers.h"

#include <string>

#include "TarvoStopSignal.h"

namespace {

constexpr int kMaxWaitMs = 60000;

}  // namespace

bool TarvoParseWaitMilliseconds(const QorUnicodeString& text, int defaultMs, int& ms) {
  if (text.IsEmpty()) {
    ms = defaultMs;
    return true;
  }
  int value = -1;
  // Both limits are included: 0 and 60000 pass, -1 and 60001 are refused, and ms then keeps its
  // old value.
  if (FAILED(text.ConvertToNum(&value)) || value < 0 || value > kMaxWaitMs) return false;
  ms = value;
  return true;
}

HRESULT TarvoSleepHandler::Run() {
  int ms = 0;
  if (!TarvoParseWaitMilliseconds(Attribute("ms"), 1000, ms)) {
    return Fail("sleep: the attribute ms must be a whole number of milliseconds from 0 to 60000");
  }
  if (!TarvoWaitUnlessStopped(std::chrono::milliseconds(ms))) {
    return Fail("sleep: interrupted because the agent is stopping");
  }
  return Answer({{"ms", std::to_string(ms)}});
}

HRESULT TarvoLongTaskHandler::Run() {
  int ms = 0;
  if (!TarvoParseWaitMilliseconds(Attribute("ms"), 1000, ms)) {
    return Fail(
        "longtask: the attribute ms must be a whole number of milliseconds from 0 to 60000");
  }
  if (!TarvoWaitUnlessStopped(std::chrono::milliseconds(ms))) {
    return Fail("longtask: interrupted because the agent is stopping");
  }
  return Answer({{"stage", "final"}, {"ms", std::to_string(ms)}});
}
