#include "TarvoDirectories.h"

#include "Files.h"
#include "TarvoPaths.h"
#include "tarvo/connect/Agent.h"

namespace {

using tarvo::connect::detail::MakeDirectory;

// Whether this user may write to dir; its absolute form (links in it resolved) into absolute.
bool WritableAbsolute(const std::string& dir, std::string& absolute, std::string& error) {
  std::string why;
  if (!TarvoMayWriteIn(dir, why)) {
    error = "cannot use " + dir + ": " + why;
    return false;
  }
  const std::string resolved = tarvo::connect::detail::RealPath(dir, why);
  if (resolved.empty()) {
    error = "cannot use " + dir + ": " + why;
    return false;
  }
  absolute = resolved;
  return true;
}

}  // namespace

// The defaults are the connector kit's, so that the agent and its connectors always agree.
std::string TarvoDefaultPortFileDir() {
  return tarvo::connect::DefaultPortFileDir();
}

std::string TarvoDefaultTempDir() {
  return tarvo::connect::detail::DefaultTemporaryDirectory();
}

const char* TarvoDefaultsVariable() {
  return tarvo::connect::detail::HomeVariable();
}

bool TarvoEnsureUsableDirectory(std::string& dir, std::string& error) {
  if (dir.empty()) {
    error = "an empty directory name";
    return false;
  }
  // "dir/" names the same directory, and must not see through a link at dir.
  TarvoDropEndSeparators(dir);
  // A secondary listener writes its port file there and deletes files there when it ends: the
  // same rule as for the agent's own directories (the listener holds it to that rule too, so a
  // directory refused here would only be refused later).
  if (TarvoNothingAt(dir) && !MakeDirectory(dir, error)) return false;
  if (!tarvo::connect::detail::CheckOwnDirectory(dir, error)) return false;
  return WritableAbsolute(dir, dir, error);
}
