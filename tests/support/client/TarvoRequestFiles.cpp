/*
 * Passes request-file work on to the connector kit and reports failure as a false result: the two
 * functions that create things also hand back the text of a thrown connect::Error, reading reduces
 * the kit's outcome to yes or no, and removal swallows the Error.
 */
#include "TarvoRequestFiles.h"

#include "Files.h"
#include "tarvo/connect/Errors.h"
#include "tarvo/connect/RequestDirectory.h"

namespace {
// The product is 268,435,456, which still fits the int it is computed in.
constexpr std::size_t kMostFileBytes = 256 * 1024 * 1024;
}  // namespace

bool TarvoMakeRequestDirectory(const std::string& base, std::string& dir, std::string& error) {
  if (base.empty()) {
    error = "no temporary directory for the request";
    return false;
  }
  try {
    dir = tarvo::connect::detail::MakeUniqueDirectory(base, "request-");
    return true;
  } catch (const tarvo::connect::Error& e) {
    error = e.what();
    return false;
  }
}

bool TarvoWriteCommandDocument(const std::string& path, const std::string& cname,
                               const TarvoCommandAttributes& attributes, std::string& error) {
  try {
    tarvo::connect::Command command(cname);
    for (const auto& [name, value] : attributes) command.Set(name, value);
    tarvo::connect::WriteCommandDocument(path, command);
    return true;
  } catch (const tarvo::connect::Error& e) {
    error = e.what();
    return false;
  }
}

bool TarvoReadFile(const std::string& path, std::string& content) {
  std::string error;
  // Any outcome other than kOk gives false, and the reason in the local error is dropped.
  return tarvo::connect::detail::ReadSmallFile(path, kMostFileBytes, content, error) ==
         tarvo::connect::detail::ReadOutcome::kOk;
}

void TarvoRemoveRequestDirectory(const std::string& dir) {
  try {
    tarvo::connect::RemoveRequestDirectory(dir);
  } catch (const tarvo::connect::Error&) {
    // What is left lies in a private directory.
  }
}
