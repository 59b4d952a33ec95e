#include "TarvoConnect.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>

#include "TarvoClient.h"
#include "TarvoDirectories.h"
#include "TarvoRequestFiles.h"
#include "TarvoThinMessages.h"

namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitTrouble = 2;

int Trouble(const std::string& text) {
  std::fprintf(stderr, "tarvo-connect: %s\n", text.c_str());
  return kExitTrouble;
}

void Print(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  if (text.empty() || text.back() != '\n') std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string RequestBase() {
  const char* fromEnvironment = std::getenv("QorTemp");
  if (fromEnvironment != nullptr && fromEnvironment[0] != '\0') return fromEnvironment;
  return TarvoDefaultTempDir();
}

// The request directory and the command document in it, as this run uses them.
struct Request {
  std::string dir;
  std::string file = kTarvoCommandFile;
  bool ours = false;  // made by this run (and removed at its end unless --keep)
};

bool PrepareRequest(const TarvoConnectOptions& options, Request& request, std::string& error) {
  if (!options.documentPath.empty()) {
    char resolved[PATH_MAX];
    if (realpath(options.documentPath.c_str(), resolved) == nullptr) {
      error = "cannot read " + options.documentPath;
      return false;
    }
    std::string full = resolved;
    std::string::size_type slash = full.find_last_of('/');
    request.dir = slash == 0 ? "/" : full.substr(0, slash);
    request.file = full.substr(slash + 1);
    return true;
  }
  std::string base = RequestBase();
  if (std::getenv("QorTemp") == nullptr || std::getenv("QorTemp")[0] == '\0') {
    if (!TarvoEnsurePrivateDirectory(base, error)) return false;
  }
  if (!TarvoMakeRequestDirectory(base, request.dir, error)) return false;
  request.ours = true;
  TarvoCommandAttributes attributes;
  if (!options.cse.empty()) attributes.emplace_back("cse", options.cse);
  attributes.insert(attributes.end(), options.attributes.begin(), options.attributes.end());
  return TarvoWriteCommandDocument(request.dir + "/" + request.file, options.cname, attributes,
                                   error);
}

// Prints the document at path; the exit status follows its "result".
int ShowDocument(const std::string& path, std::map<std::string, std::string>& attributes) {
  std::string content;
  if (!TarvoReadFile(path, content)) return Trouble("cannot read the response document " + path);
  Print(content);
  std::string error;
  if (!TarvoReadResponseAttributes(path, attributes, error)) {
    return Trouble("the response document is not well-formed: " + error);
  }
  return attributes["result"] == "failure" ? kExitFailure : kExitSuccess;
}

// An asynchronous command's first document names the final one; wait for it to appear.
int ShowFinalDocument(const std::string& dir, const std::string& name,
                      std::chrono::steady_clock::time_point deadline) {
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
    return Trouble("the accepted document names no usable final document");
  }
  std::string path = dir + "/" + name;
  while (access(path.c_str(), F_OK) != 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return Trouble("the final document " + path + " did not appear in time");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::map<std::string, std::string> attributes;
  return ShowDocument(path, attributes);
}

int Exchange(const TarvoConnectOptions& options, const Request& request) {
  const std::string portFileDir =
      options.portFileDir.empty() ? TarvoDefaultPortFileDir() : options.portFileDir;
  const std::string portFile = portFileDir + "/vutengine.port";
  if (access(portFile.c_str(), F_OK) != 0) {
    return Trouble("no agent: " + portFile +
                   " does not exist (start one with: bash scripts/run-agent.sh)");
  }
  const auto timeout = std::chrono::seconds(options.timeoutSeconds);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  TarvoClient client(portFile);
  std::string error;
  if (!client.Open(std::chrono::milliseconds(5000), error)) return Trouble(error);
  std::string message = options.launchDir.empty()
                            ? TarvoMakeThinRequest(request.dir, request.file)
                            : TarvoMakeLaunchRequest(options.launchDir, request.dir, request.file);
  if (!client.Send(message, error)) return Trouble(error);
  TarvoThinResponse reply;
  if (!client.WaitForAny(timeout, reply, error)) return Trouble(error);
  if (options.raw) Print(reply.text);
  if (reply.text.empty()) {
    std::fprintf(stderr, "tarvo-connect: the agent answered with an empty reply (it failed)\n");
    return kExitFailure;
  }
  if (!reply.wellFormed) return Trouble("the agent's reply is not well-formed: " + reply.text);
  if (reply.launch) {
    if (!options.raw) Print(reply.text);
    return reply.result == "success" ? kExitSuccess : kExitFailure;
  }
  std::map<std::string, std::string> attributes;
  int status = ShowDocument(reply.DocumentPath(), attributes);
  if (status == kExitSuccess && attributes["stage"] == "accepted") {
    status = ShowFinalDocument(reply.dirname, attributes["final"], deadline);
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
  Request request;
  if (!PrepareRequest(resolved, request, error)) {
    if (request.ours) TarvoRemoveRequestDirectory(request.dir);
    return Trouble(error);
  }
  int status = Exchange(resolved, request);
  if (request.ours) {
    if (options.keep) {
      std::fprintf(stderr, "tarvo-connect: request directory %s\n", request.dir.c_str());
    } else {
      TarvoRemoveRequestDirectory(request.dir);
    }
  }
  return status;
}
