#include "TarvoConnectOptions.h"

#include <vector>

#include "TarvoFlags.h"
#include "TarvoHelpTexts.h"
#include "TarvoNumbers.h"

TarvoConnectParse TarvoParseConnectOptions(int argc, const char* const* argv,
                                           TarvoConnectOptions& options, std::string& error) {
  using Kind = TarvoFlag::Kind;
  const std::vector<TarvoFlag> flags{
      {"--port-file-dir", Kind::kValue, TarvoStoreIn(options.portFileDir)},
      {"--cse", Kind::kValueOrEmpty, TarvoStoreIn(options.cse)},
      {"--timeout", Kind::kValue,
       [&](const std::string& v, std::string& why) {
         if (TarvoParseSeconds(v, 86400, options.timeout)) return true;
         why = "--timeout wants seconds from 0.001 to 86400 (at most three decimals), not \"" + v +
               "\"";
         return false;
       }},
      {"--doc", Kind::kValue, TarvoStoreIn(options.documentPath)},
      {"--launch-separate", Kind::kValue, TarvoStoreIn(options.launchDir)},
      {"--raw", Kind::kSwitch, TarvoSwitchOn(options.raw)},
      {"--keep", Kind::kSwitch, TarvoSwitchOn(options.keep)},
  };
  int i = 1;
  const TarvoFlagsOutcome outcome = TarvoParseFlags(argc, argv, flags, true, i, error);
  if (outcome != TarvoFlagsOutcome::kRun) return outcome;
  if (i < argc) options.cname = argv[i++];
  for (; i < argc; ++i) {
    std::string pair = argv[i];
    std::string::size_type equals = pair.find('=');
    std::string name = pair.substr(0, equals);
    if (equals == std::string::npos || !tarvo::connect::IsXmlName(name)) {
      error = "attributes are NAME=VALUE with an XML name, not \"" + pair + "\"";
      return TarvoConnectParse::kError;
    }
    if (name == "cname") {
      error = "the command name is the first argument, not an attribute";
      return TarvoConnectParse::kError;
    }
    options.attributes.emplace_back(name, pair.substr(equals + 1));
  }
  if (!options.documentPath.empty()) {
    if (!options.cname.empty() || !options.launchDir.empty()) {
      error = "--doc sends the document as it is: no command, attributes or --launch-separate";
      return TarvoConnectParse::kError;
    }
    return TarvoConnectParse::kRun;
  }
  if (options.cname.empty()) {
    if (options.launchDir.empty()) {
      error = "no command given (see --help)";
      return TarvoConnectParse::kError;
    }
    options.cname = "ping";  // the document the main listener reads to choose the registry
  }
  if (options.cname.find_first_of(" \t\r\n\"<>&") != std::string::npos) {
    error = "a command name has no blanks or markup characters";
    return TarvoConnectParse::kError;
  }
  return TarvoConnectParse::kRun;
}

std::string TarvoConnectUsage() {
  // The "or:" lines and the two blanks before each description are what man-page makers read as
  // further synopsis lines and as the end of a flag.
  const TarvoHelpTexts& system = TarvoSystemHelpTexts();
  return std::string("Usage: tarvo-connect [FLAGS] CNAME [NAME=VALUE ...]\n") +
         "  or:  tarvo-connect [FLAGS] --doc FILE\n"
         "  or:  tarvo-connect [FLAGS] --launch-separate DIR [CNAME [NAME=VALUE ...]]\n"
         "Sends one request to a running tarvo-agent and prints its response document.\n"
         "\n" +
         system.connectPortFileDir +
         "  --cse NAME              the integration name (default: tarvo-connect)\n"
         "  --timeout SECONDS       how long to wait for the reply, fractions allowed\n"
         "                          (0.001 to 86400, default: 120)\n"
         "  --doc FILE              send an existing command document instead\n"
         "  --launch-separate DIR   ask for a listener of its own with its port file in DIR\n" +
         system.connectLaunchDir +
         "                          launch reply\n"
         "  --raw                   also print the thin response\n"
         "  --keep                  keep the request directory (it is printed)\n"
         "  --help                  this text\n"
         "  --version               the version\n"
         "\n"
         "The command document is <command cname=\"CNAME\" cse=\"NAME\" NAME=\"VALUE\" .../> in "
         "a\n" +
         system.connectRequestBase +
         "\n"
         "Exit status: 0 for a response whose result is not \"failure\", 1 for a failure, 2 for a\n"
         "usage error or another error (a document that cannot be read, a lost connection), 3\n"
         "when no agent is found (no port file, nothing listening, a listener of another user),\n"
         "4 on a time-out.\n";
}
