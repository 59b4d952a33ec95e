#include "TarvoAgentOptions.h"

#include <vector>

#include "TarvoFlags.h"
#include "TarvoHelpTexts.h"
#include "TarvoNumbers.h"

namespace {

// Port 0 falls outside the bounds, so a range can't ask the system for a port of its choosing.
bool ParsePort(const std::string& text, int& port) {
  return TarvoParseBoundedNumber(text, 1, 65535, port);
}

// Splits at the first dash, so "2000-2010" gives 2000 and 2010, while "-2010" has an empty lower
// part. Both fields are written only after every check has passed: a refused range leaves the
// options as they were, and one end is never set without the other.
bool ParsePortRange(const std::string& text, TarvoAgentOptions& options, std::string& error) {
  std::string::size_type dash = text.find('-');
  int low = 0;
  int high = 0;
  // The test for npos must come first: npos + 1 wraps to 0, so the second substr would take the
  // whole text as the upper port. Equal ends pass, so "3000-3000" names a single port.
  if (dash == std::string::npos || !ParsePort(text.substr(0, dash), low) ||
      !ParsePort(text.substr(dash + 1), high) || low > high) {
    error = "--port-range wants MIN-MAX with 1 <= MIN <= MAX <= 65535, not \"" + text + "\"";
    return false;
  }
  options.portRangeMin = std::to_string(low);
  options.portRangeMax = std::to_string(high);
  return true;
}

bool ValidTrace(const std::string& text) {
  if (text == "off" || text == "stdout" || text == "stderr") return true;
  // "file:" has 5 characters, so the size test asks for at least one character of path: "file:"
  // alone is refused and "file:a" accepted. The path itself isn't looked at here.
  return text.rfind("file:", 0) == 0 && text.size() > 5;
}

}  // namespace

TarvoParseOutcome TarvoParseAgentOptions(int argc, const char* const* argv,
                                         TarvoAgentOptions& options, std::string& error) {
  using Kind = TarvoFlag::Kind;
  // The functions in this table hold references to options, so the table must not outlive this
  // call.
  const std::vector<TarvoFlag> flags{
      {"--port-file-dir", Kind::kValue, TarvoStoreIn(options.portFileDir)},
      {"--port-range", Kind::kValue,
       [&](const std::string& v, std::string& why) { return ParsePortRange(v, options, why); }},
      {"--temp-dir", Kind::kValue, TarvoStoreIn(options.tempDir)},
      {"--trace", Kind::kValue,
       [&](const std::string& v, std::string& why) {
         if (!ValidTrace(v)) {
           why = "--trace wants off, stdout, stderr or file:PATH, not \"" + v + "\"";
           return false;
         }
         options.trace = v;
         return true;
       }},
      {"--prelogin-answer", Kind::kValueOrEmpty, TarvoStoreIn(options.preLoginAnswer)},
      {"--ruv-secondary", Kind::kSwitch, TarvoSwitchOn(options.ruvSecondary)},
      {"--do-service-port-file", Kind::kValue, TarvoStoreIn(options.doServicePortFile)},
  };
  int noArguments = 0;
  return TarvoParseFlags(argc, argv, flags, false, noArguments, error);
}

std::string TarvoAgentUsage() {
  const TarvoHelpTexts& system = TarvoSystemHelpTexts();
  return std::string("Usage: tarvo-agent [FLAGS]\n") + system.agentRuns +
         "Connectors find it through the port file \"vutengine.port\".\n"
         "\n"
         "  --port-file-dir DIR        where the port file and \"vutengine.processid\" go\n" +
         system.agentPortFileDir +
         "  --port-range MIN-MAX       ports the listener tries, lowest first\n"
         "                             (default: 2000-5000)\n" +
         system.agentTempDir +
         "                             --port-file-dir)\n"
         "  --trace off|stdout|stderr|file:PATH\n" +
         system.agentTrace +
         "  --prelogin-answer TEXT     the built-in answer to \"preLoginEx\": \"false\" picks\n"
         "                             VelTarvoWLNClientRegistry, anything else\n"
         "                             MorvTarvoClientRegistry (default: false)\n"
         "  --ruv-secondary            run in RUV secondary mode\n"
         "  --do-service-port-file PATH\n"
         "                             the DO service's port file (default:\n" +
         system.agentDoServiceFile +
         "  --help                     this text\n"
         "  --version                  the version\n"
         "\n"
         "Exit status: 0 after a stop or a logout, 1 when the agent cannot start, 2 for bad "
         "flags.\n";
}
