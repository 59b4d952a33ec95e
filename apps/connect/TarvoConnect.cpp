#include "TarvoConnect.h"

#include <chrono>
#include <cstdio>
#include <string>

#include "Files.h"
#include "TarvoDirectories.h"
#include "tarvo/connect/Connect.h"

namespace kit = tarvo::connect;

namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitTrouble = 2;  // as for a usage error: what was asked cannot be done
constexpr int kExitNoAgent = 3;
constexpr int kExitTimeout = 4;
constexpr auto kConnectTimeout = std::chrono::seconds(5);

int Trouble(const std::string& text, int status = kExitTrouble) {
  std::fprintf(stderr, "tarvo-connect: %s\n", text.c_str());
  return status;
}

void Print(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  if (text.empty() || text.back() != '\n') std::fputc('\n', stdout);
  std::fflush(stdout);
}

// What to do about a missing agent. Starting the agent is the advice only for the agent's own
// default directory: a directory named on the command line may be a secondary listener's, which
// removes its port file once it has served its one request.
std::string Advice(const kit::NoAgentError& error, const TarvoConnectOptions& options) {
  const bool absent = error.Reason() == kit::NoAgentReason::kNoPortFile ||
                      error.Reason() == kit::NoAgentReason::kNothingListening;
  if (options.portFileDir.empty()) {
    return absent || error.Reason() == kit::NoAgentReason::kNoDirectory
               ? " (start one with: tarvo-agent)"
               : "";
  }
  if (!absent) return "";
  return " (nothing serves " + options.portFileDir +
         " now: an agent started with --port-file-dir there writes its port file in it, and a "
         "secondary listener removes its own once it has served its one request)";
}

kit::Command CommandOf(const TarvoConnectOptions& options) {
  kit::Command command(options.cname);
  if (!options.cse.empty()) command.Set("cse", options.cse);
  for (const auto& [name, value] : options.attributes) command.Set(name, value);
  return command;
}

// Prints a reply's document (and with --raw the thin response before it); the exit status
// follows its "result".
int Show(const kit::Result& result, const TarvoConnectOptions& options) {
  if (options.raw) Print(result.reply);
  if (result.reply.empty()) {
    std::fprintf(stderr, "tarvo-connect: the agent answered with an empty reply (it failed)\n");
    return kExitFailure;
  }
  if (!result.path.empty()) {
    Print(result.text);
  } else if (!options.raw) {
    Print(result.reply);  // a launch reply is all there is
  }
  return result.IsFailure() ? kExitFailure : kExitSuccess;
}

// Says where a kept request directory is, however the exchange ends.
struct KeptDirectory {
  std::string dir;
  ~KeptDirectory() {
    if (!dir.empty()) std::fprintf(stderr, "tarvo-connect: request directory %s\n", dir.c_str());
  }
};

int Exchange(const TarvoConnectOptions& options) {
  const kit::CallOptions noThrow{false};
  const auto timeout = options.timeout;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto left = [&deadline] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                 std::chrono::steady_clock::now());
  };
  kit::Connection connection = kit::Connection::Open(options.portFileDir, kConnectTimeout);
  connection.SetIntegration("");  // the command carries --cse itself, or none when it is empty
  if (!options.launchDir.empty()) {
    return Show(
        connection.RequestSecondary(options.launchDir, timeout, CommandOf(options), noThrow),
        options);
  }
  KeptDirectory kept;
  kit::Ticket ticket = options.documentPath.empty()
                           ? connection.Submit(CommandOf(options))
                           : connection.SubmitDocument(options.documentPath);
  if (options.keep && options.documentPath.empty()) {
    ticket.KeepDirectory();
    kept.dir = ticket.Dir();
  }
  kit::Result result = connection.Wait(ticket, timeout, noThrow);
  int status = Show(result, options);
  if (status == kExitSuccess && result.Get("stage") == "accepted") {
    kit::Result final = connection.WaitForFinal(result, left(), noThrow);
    Print(final.text);
    status = final.IsFailure() ? kExitFailure : kExitSuccess;
  }
  return status;
}

}  // namespace

int TarvoRunConnect(const TarvoConnectOptions& options) {
  std::string error;
  TarvoConnectOptions resolved = options;
  if (!resolved.launchDir.empty() && !TarvoEnsureUsableDirectory(resolved.launchDir, error)) {
    return Trouble("--launch-separate: " + error);
  }
  std::string why;
  if (!resolved.documentPath.empty() && !kit::detail::CanRead(resolved.documentPath, why)) {
    return Trouble("cannot read " + resolved.documentPath + ": " + why);
  }
  try {
    return Exchange(resolved);
  } catch (const kit::NoAgentError& e) {
    return Trouble(e.what() + Advice(e, resolved), kExitNoAgent);
  } catch (const kit::ForeignListenerError& e) {
    return Trouble(e.what(), kExitNoAgent);  // no agent of this user there
  } catch (const kit::TimeoutError& e) {
    return Trouble(e.what(), kExitTimeout);
  } catch (const kit::Error& e) {
    return Trouble(e.what());
  }
}
