#include "TarvoFlags.h"

#include <cstdio>

namespace {

const TarvoFlag* Find(const std::vector<TarvoFlag>& flags, const std::string& name) {
  for (const TarvoFlag& flag : flags) {
    if (name == flag.name) return &flag;
  }
  return nullptr;
}

}  // namespace

// The returned function keeps a reference, so target must outlive the flag table that holds it.
std::function<bool(const std::string&, std::string&)> TarvoStoreIn(std::string& target) {
  return [&target](const std::string& value, std::string&) {
    target = value;
    return true;
  };
}

std::function<bool(const std::string&, std::string&)> TarvoSwitchOn(bool& target) {
  return [&target](const std::string&, std::string&) {
    target = true;
    return true;
  };
}

TarvoFlagsOutcome TarvoParseFlags(int argc, const char* const* argv,
                                  const std::vector<TarvoFlag>& flags, bool argumentsFollow,
                                  int& firstArgument, std::string& error) {
  int i = 1;
  for (; i < argc; ++i) {
    const std::string arg = argv[i];
    if (argumentsFollow) {
      if (arg == "--") {
        ++i;
        break;
      }
      if (arg.rfind("-", 0) != 0) break;
    }
    if (arg == "--help" || arg == "-h") return TarvoFlagsOutcome::kHelp;
    if (arg == "--version") return TarvoFlagsOutcome::kVersion;
    std::string name = arg;
    std::string value;
    bool hasValue = false;
    const std::string::size_type equals = arg.find('=');
    if (arg.rfind("--", 0) == 0 && equals != std::string::npos) {
      name = arg.substr(0, equals);
      value = arg.substr(equals + 1);
      hasValue = true;
    }
    if (name == "--help" || name == "--version") {
      error = name + " takes no value";
      return TarvoFlagsOutcome::kError;
    }
    const TarvoFlag* flag = Find(flags, name);
    if (flag == nullptr) {
      error = arg.rfind("-", 0) == 0 ? "unknown flag " + name + " (see --help)"
                                     : "unexpected argument \"" + arg + "\" (see --help)";
      return TarvoFlagsOutcome::kError;
    }
    if (flag->kind == TarvoFlag::Kind::kSwitch) {
      if (hasValue) {
        error = name + " takes no value";
        return TarvoFlagsOutcome::kError;
      }
    } else {
      if (!hasValue) {
        if (i + 1 >= argc) {
          error = name + " needs a value (see --help)";
          return TarvoFlagsOutcome::kError;
        }
        value = argv[++i];
      }
      if (value.empty() && flag->kind != TarvoFlag::Kind::kValueOrEmpty) {
        error = name + " needs a non-empty value";
        return TarvoFlagsOutcome::kError;
      }
    }
    if (!flag->take(value, error)) {
      if (error.empty()) error = "bad value for " + name;
      return TarvoFlagsOutcome::kError;
    }
  }
  firstArgument = i;
  return TarvoFlagsOutcome::kRun;
}

bool TarvoAnswerInsteadOfRun(TarvoFlagsOutcome outcome, const char* program,
                             const std::function<std::string()>& usage, const std::string& error,
                             int& status) {
  switch (outcome) {
    case TarvoFlagsOutcome::kHelp:
      std::fputs(usage().c_str(), stdout);
      status = 0;
      return true;
    case TarvoFlagsOutcome::kVersion:
      std::fprintf(stdout, "%s %s\n", program, TARVO_VERSION);
      status = 0;
      return true;
    case TarvoFlagsOutcome::kError:
      std::fprintf(stderr, "%s: %s\n", program, error.c_str());
      status = 2;
      return true;
    case TarvoFlagsOutcome::kRun:
      break;
  }
  return false;
}
