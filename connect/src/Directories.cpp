// The kit's directories made when missing, over the system's calls (Files.h). Portable code.
#include "Files.h"
#include "tarvo/connect/Errors.h"

namespace tarvo::connect::detail {

void EnsureOwnDirectory(const std::string& dir) {
  std::string error;
  if (!MakeOwnDirectory(dir, error)) throw Error(error);
}

void EnsureDirectory(const std::string& dir) {
  if (dir.empty()) throw Error("an empty directory name");
  std::string error;
  if (!MakeDirectory(dir, error)) throw Error(error);
  // MakeDirectory also succeeds when something is already at dir, even a plain file, so what
  // stands there is looked at before it is accepted.
  switch (LookAtDirectory(dir, error)) {
    case DirectoryState::kDirectory:
      return;
    case DirectoryState::kNotDirectory:
      throw Error("cannot use " + dir + ": it is not a directory");
    // Reached when dir vanishes between the two calls.
    case DirectoryState::kMissing:
      throw Error("cannot use " + dir + ": it is gone");
    // Leaves the switch for the final throw, which carries the system's reason.
    case DirectoryState::kError:
      break;
  }
  throw Error("cannot use " + dir + ": " + error);
}

}  // namespace tarvo::connect::detail
