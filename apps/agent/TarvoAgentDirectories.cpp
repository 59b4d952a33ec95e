#include "TarvoAgentDirectories.h"

#include "QorCheck.h"
#include "TarvoDirectories.h"
#include "TarvoPaths.h"

namespace {

using Kind = VelTarvoDirectoryHandle::Kind;

// Makes dir when missing, opens it and applies the rule; the reason says which directory it was.
bool MakeOwn(const std::string& dir, VelTarvoDirectoryHandle& opened, std::string& error) {
  const HRESULT hr = VelTarvoDirectoryHandle::Make(QorUnicodeString(dir), Kind::kOwn, opened);
  if (SUCCEEDED(hr)) return true;
  const std::string why = QorGetLastErrorText();
  error = hr == E_ACCESSDENIED ? "refusing " + dir + ": " + why : why;
  return false;
}

}  // namespace

bool TarvoEnsureOwnDirectory(const std::string& dir, VelTarvoDirectoryHandle& opened,
                             std::string& error) {
  if (!TarvoIsAbsolutePath(dir)) {
    error = std::string("no usable directory (set ") + TarvoDefaultsVariable() +
            " or name one explicitly)";
    return false;
  }
  // A default lies one level below a directory of the agent's own (~/.tarvo/run).
  const std::string parent = TarvoParentDirectory(dir);
  VelTarvoDirectoryHandle parentOpened;
  if (!parent.empty() && !TarvoPathExists(dir) && !TarvoPathExists(parent) &&
      !MakeOwn(parent, parentOpened, error)) {
    return false;
  }
  return MakeOwn(dir, opened, error);
}

bool TarvoEnsureNamedOwnDirectory(std::string& dir, VelTarvoDirectoryHandle& opened,
                                  std::string& error) {
  if (dir.empty()) {
    error = "an empty directory name";
    return false;
  }
  std::string absolute;
  std::string why;
  if (!TarvoAbsolutePath(dir, absolute, why)) {
    error = "cannot use " + dir + ": " + why;
    return false;
  }
  // The messages name it as absolute names it: "dir/" without the "/".
  std::string resolved;
  VelTarvoDirectoryHandle made;
  if (!MakeOwn(absolute, made, error)) return false;
  if (!TarvoResolveAbove(absolute, resolved, why)) {
    error = "cannot use " + absolute + ": " + why;
    return false;
  }
  // Opened by its resolved form, by which the agent's components name it (the same handle when
  // nothing above it is a link): the very one made and checked, or refused.
  if (!MakeOwn(resolved, opened, error)) return false;
  if (!opened.IsSameDirectory(made)) {
    opened = VelTarvoDirectoryHandle();
    error = "refusing " + absolute + ": it was replaced while it was checked";
    return false;
  }
  if (!TarvoMayWriteIn(resolved, why)) {
    error = "cannot use " + absolute + ": " + why;
    opened = VelTarvoDirectoryHandle();
    return false;
  }
  dir = resolved;
  return true;
}
