#include "tarvo/connect/RequestDirectory.h"

#include "Files.h"
#include "tarvo/connect/Errors.h"

namespace tarvo::connect {
namespace {

std::string QorTemp() {
  std::string value;
  detail::EnvironmentValue("QorTemp", value);
  return value;
}

}  // namespace

std::string DefaultRequestBase() {
  std::string fromEnvironment = QorTemp();
  if (!fromEnvironment.empty()) return fromEnvironment;
  return detail::DefaultTemporaryDirectory();
}

RequestDirectory::RequestDirectory(const std::string& base) {
  std::string where = base.empty() ? DefaultRequestBase() : base;
  if (where.empty()) {
    throw Error(std::string("no place for request directories: set QorTemp or ") +
                detail::HomeVariable() + ", or name a base directory");
  }
  // The home default is ours to make, and held to the kit's rule for its own directories; a named
  // base (or the agent's temporary directory) is used as it is.
  if (base.empty() && QorTemp().empty()) detail::EnsureOwnDirectory(where);
  std::string error;
  std::string absolute = detail::RealPath(where, error);
  if (absolute.empty()) throw Error("cannot use " + where + ": " + error);
  path_ = detail::MakeUniqueDirectory(absolute, "request-");
}

RequestDirectory::~RequestDirectory() {
  if (Kept()) return;
  try {
    detail::RemoveTree(path_);
  } catch (const Error&) {
    // Nothing to tell from a destructor; what is left lies in a private directory.
  }
}

void RemoveRequestDirectory(const std::string& dir) {
  detail::RemoveTree(dir);
}

}  // namespace tarvo::connect
