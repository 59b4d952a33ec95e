// Files and the framework's last error. Portable code; the file system is reached through
// VelTarvoFileSystem.
#include "VelTarvoSystemUtils.h"

#include <cstdio>

#include "QorCheck.h"
#include "VelTarvoAgentTrace.h"
#include "VelTarvoFileSystem.h"

namespace {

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

void VelTarvoSystemUtils::LogQorGetLastError(HRESULT code) {
  VelTarvoClientTraceStep step(gAgentTrace, "VelTarvoSystemUtils::LogQorGetLastError");
  const char* text = QorGetLastErrorText();
  step << " Result code = " << Hex(code).c_str()
       << ", last error code = " << Hex(QorGetLastErrorCode()).c_str()
       << ", last error : " << (text != nullptr && *text != '\0' ? text : "(none)");
}
