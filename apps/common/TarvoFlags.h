// Reading a command line against a table of flags, the one way tarvo-agent and tarvo-connect
// both read theirs: "--flag VALUE" or "--flag=VALUE" for a flag with a value, "--flag" alone for a
// switch, "--help" or "-h" for the usage text, "--version" for the version. Every refusal is one
// line that names the flag.
// Thread-safety: values and pure functions.
#pragma once

#include <functional>
#include <string>
#include <vector>

enum class TarvoFlagsOutcome { kRun, kHelp, kVersion, kError };

struct TarvoFlag {
  enum class Kind { kSwitch, kValue, kValueOrEmpty };
  const char* name;
  Kind kind;
  // Takes the value (empty for a switch). False refuses it, with the reason in error (when it
  // stays empty: "bad value for <flag>").
  std::function<bool(const std::string& value, std::string& error)> take;
};

// A take function that stores the value in target.
std::function<bool(const std::string&, std::string&)> TarvoStoreIn(std::string& target);
// A take function (for a switch) that sets target.
std::function<bool(const std::string&, std::string&)> TarvoSwitchOn(bool& target);

// Reads argv[1..] against flags. With argumentsFollow, the flags end at the first argument that
// does not start with "-", or after "--", and firstArgument receives the index of the first
// argument (argc when there is none); without it, any argument is refused.
TarvoFlagsOutcome TarvoParseFlags(int argc, const char* const* argv,
                                  const std::vector<TarvoFlag>& flags, bool argumentsFollow,
                                  int& firstArgument, std::string& error);

// What a program's main answers when its command line asks for no run: for kHelp the usage text
// on standard output and exit status 0; for kVersion "<program> <version>" likewise; for kError
// "<program>: <error>" on standard error and status 2. False for kRun (status untouched): the
// program runs.
bool TarvoAnswerInsteadOfRun(TarvoFlagsOutcome outcome, const char* program,
                             const std::function<std::string()>& usage, const std::string& error,
                             int& status);
