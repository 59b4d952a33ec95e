#include "TarvoAgentOptions.h"

#include <cstdlib>
#include <functional>
#include <map>

#include "TarvoNumbers.h"

namespace {

bool ParsePort(const std::string& text, int& port) {
  return TarvoParseBoundedNumber(text, 1, 65535, port);
}

bool ParsePortRange(const std::string& text, TarvoAgentOptions& options, std::string& error) {
  std::string::size_type dash = text.find('-');
  int low = 0;
  int high = 0;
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
  return text.rfind("file:", 0) == 0 && text.size() > 5;
}

}  // namespace

TarvoParseOutcome TarvoParseAgentOptions(int argc, const char* const* argv,
                                         TarvoAgentOptions& options, std::string& error) {
  using Setter = std::function<bool(const std::string&)>;
  const std::map<std::string, Setter> valued{
      {"--port-file-dir",
       [&](const std::string& v) {
         options.portFileDir = v;
         return true;
       }},
      {"--port-range", [&](const std::string& v) { return ParsePortRange(v, options, error); }},
      {"--temp-dir",
       [&](const std::string& v) {
         options.tempDir = v;
         return true;
       }},
      {"--trace",
       [&](const std::string& v) {
         if (!ValidTrace(v)) {
           error = "--trace wants off, stdout, stderr or file:PATH, not \"" + v + "\"";
           return false;
         }
         options.trace = v;
         return true;
       }},
      {"--prelogin-answer",
       [&](const std::string& v) {
         options.preLoginAnswer = v;
         return true;
       }},
      {"--do-service-port-file",
       [&](const std::string& v) {
         options.doServicePortFile = v;
         return true;
       }},
  };
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") return TarvoParseOutcome::kHelp;
    if (arg == "--ruv-secondary") {
      options.ruvSecondary = true;
      continue;
    }
    if (arg.rfind("--ruv-secondary=", 0) == 0 || arg.rfind("--help=", 0) == 0) {
      error = arg.substr(0, arg.find('=')) + " takes no value";
      return TarvoParseOutcome::kError;
    }
    std::string name = arg;
    std::string value;
    bool hasValue = false;
    std::string::size_type equals = arg.find('=');
    if (arg.rfind("--", 0) == 0 && equals != std::string::npos) {
      name = arg.substr(0, equals);
      value = arg.substr(equals + 1);
      hasValue = true;
    }
    auto setter = valued.find(name);
    if (setter == valued.end()) {
      error = arg.rfind("-", 0) == 0 ? "unknown flag " + name + " (see --help)"
                                     : "unexpected argument \"" + arg + "\" (see --help)";
      return TarvoParseOutcome::kError;
    }
    if (!hasValue) {
      if (i + 1 >= argc) {
        error = name + " needs a value (see --help)";
        return TarvoParseOutcome::kError;
      }
      value = argv[++i];
    }
    if (value.empty() && name != "--prelogin-answer") {
      error = name + " needs a non-empty value";
      return TarvoParseOutcome::kError;
    }
    if (!setter->second(value)) {
      if (error.empty()) error = "bad value for " + name;
      return TarvoParseOutcome::kError;
    }
  }
  return TarvoParseOutcome::kRun;
}

std::string TarvoAgentUsage() {
  return "Usage: tarvo-agent [FLAGS]\n"
         "Runs the Tarvo agent's listener in the foreground until SIGINT or SIGTERM (or a\n"
         "connector's logout). Connectors find it through the port file \"vutengine.port\".\n"
         "\n"
         "  --port-file-dir DIR        where the port file and \"vutengine.processid\" go\n"
         "                             (default: $XDG_RUNTIME_DIR/tarvo, else ~/.tarvo/run;\n"
         "                             made 0700; refused when it is a symbolic link,\n"
         "                             another user's or open to others)\n"
         "  --port-range MIN-MAX       ports the listener tries, lowest first\n"
         "                             (default: 2000-5000)\n"
         "  --temp-dir DIR             the temporary directory \"QorTemp\" (default: $QorTemp,\n"
         "                             else ~/.tarvo/tmp; made 0700; refused like\n"
         "                             --port-file-dir)\n"
         "  --trace off|stdout|stderr|file:PATH\n"
         "                             where trace lines go (default: $TARVO_TRACE, else off)\n"
         "  --prelogin-answer TEXT     the built-in answer to \"preLoginEx\": \"false\" picks\n"
         "                             VelTarvoWLNClientRegistry, anything else\n"
         "                             MorvTarvoClientRegistry (default: false)\n"
         "  --ruv-secondary            run in RUV secondary mode\n"
         "  --do-service-port-file PATH\n"
         "                             the DO service's port file (default:\n"
         "                             $TARVO_DO_SERVICE_PORT_FILE, else\n"
         "                             QorTemp/DOService/vutengine.port)\n"
         "  --help                     this text\n"
         "\n"
         "Exit status: 0 after a stop or a logout, 1 when the agent cannot start, 2 for bad "
         "flags.\n";
}
