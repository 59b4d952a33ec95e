// Built-in commands that take time: "sleep" waits the milliseconds of its attribute "ms" (0 to
// 60000, 1000 when absent) so overlapping requests can be seen; "longtask" is the two-part demo:
// sent with "synchronous" = "false" it is answered at once with "Accepted.xml", then works for
// "ms" milliseconds and writes the final "Response.xml". Both end early, with a failure, when the
// host stops the built-in handlers. Made by the factory for one request.
// Thread-safety: as VelITarvoCmdHdlr.
#pragma once

#include "TarvoBuiltinHandler.h"

class TarvoSleepHandler : public TarvoBuiltinHandler {
 public:
  using TarvoBuiltinHandler::TarvoBuiltinHandler;

 protected:
  HRESULT Run() override;
};

class TarvoLongTaskHandler : public TarvoBuiltinHandler {
 public:
  using TarvoBuiltinHandler::TarvoBuiltinHandler;

 protected:
  HRESULT Run() override;
};

// The "ms" attribute of a waiting command: true and ms set when absent (defaultMs) or a whole
// number from 0 to 60000.
bool TarvoParseWaitMilliseconds(const QorUnicodeString& text, int defaultMs, int& ms);
