// Files and the framework's last error. Portable code; the file system is reached through
// VelTarvoFileSystem.
#include "VelTarvoSystemUtils.h"

#include <cstdio>
#include <string>

#include "QorCheck.h"
#include "VelTarvoAgentTrace.h"
#include "VelTarvoFileSystem.h"

namespace {

// The cast gives %X the unsigned type it expects, so a code of -1 prints as 0xFFFFFFFF. Ten
// characters and the NUL fit the buffer.
std::string Hex(HRESULT code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned int>(code));
  return text;
}

}  // namespace

bool VelTarvoSystemUtils::Exists(const QorUnicodeString& path) {
  return veltarvo_fs::Exists(path.str());
}

bool VelTarvoSystemUtils::IsDir(const QorUnicodeString& path) {
  return veltarvo_fs::IsDirectory(path.str());
}

HRESULT VelTarvoSystemUtils::RemoveFile(const QorUnicodeString& path) {
  return veltarvo_fs::RemoveFile(path.str());
}

HRESULT VelTarvoSystemUtils::CheckOwnDirectory(const QorUnicodeString& dir) {
  // Reading or entering exposes nothing the agent keeps there; writing would let another user
  // replace a file the agent reads, or one it deletes.
  constexpr unsigned int kWriteByGroupOrOthers = 022u;
  const veltarvo_fs::PathFacts facts = veltarvo_fs::Inspect(dir.str());
  if (facts.isLink) return QorFail(E_ACCESSDENIED, "it is a symbolic link");
  if (!facts.exists) return QorFail(E_FAIL, "it does not exist");
  if (!facts.isDirectory) return QorFail(E_FAIL, "it is not a directory");
  if (!facts.ownedByUs) return QorFail(E_ACCESSDENIED, "it belongs to another user");
  if ((facts.mode & kWriteByGroupOrOthers) != 0) {
    return QorFail(E_ACCESSDENIED, "the group or others may write to it");
  }
  return S_OK;
}

HRESULT VelTarvoSystemUtils::MakeOwnDirectory(const QorUnicodeString& dir) {
  if (!veltarvo_fs::Exists(dir.str())) {
    const HRESULT made = veltarvo_fs::MakeDirectory(dir.str());
    if (FAILED(made)) return made;
  }
  const HRESULT checked = CheckOwnDirectory(dir);
  // Something else stands there (it was made meanwhile, or is no directory): a refusal too.
  if (checked == E_FAIL) {
    const std::string reason = QorGetLastErrorText();
    return QorFail(E_ACCESSDENIED, reason.c_str());
  }
  return checked;
}

QorUnicodeString VelTarvoSystemUtils::FileStamp(const QorUnicodeString& path) {
  const veltarvo_fs::PathFacts facts = veltarvo_fs::Inspect(path.str());
  if (!facts.isRegular || !facts.ownedByUs) return QorUnicodeString();
  // Device 2049 and inode 131 give "2049:131". The stamp holds no blank, which lets the resource
  // record split "<stamp> <path>" at the first one. Rewriting the file in place keeps the stamp;
  // renaming another file over it changes it.
  return QorUnicodeString(std::to_string(facts.device) + ":" + std::to_string(facts.inode));
}

void VelTarvoSystemUtils::LogQorGetLastError(HRESULT code) {
  VelTarvoClientTraceStep step(gAgentTrace, "VelTarvoSystemUtils::LogQorGetLastError");
  const char* text = QorGetLastErrorText();
  step << " Result code = " << Hex(code).c_str()
       << ", last error code = " << Hex(QorGetLastErrorCode()).c_str()
       << ", last error : " << (text != nullptr && *text != '\0' ? text : "(none)");
}
