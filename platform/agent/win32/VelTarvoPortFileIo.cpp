// Port-file writing (the framework's whole-file replace: a temporary file beside it, moved over
// with MoveFileExW) and reading, on Windows.
#include <string>

#include "QorCheck.h"
#include "QorFiles.h"
#include "VelTarvoDirectoryHandle.h"
#include "src/VelTarvoPortFile.h"
#include "win32/VelTarvoWin32Calls.h"

namespace {

constexpr std::size_t kMaxPortFileBytes = 64;

}  // namespace

HRESULT VelTarvoWritePortFile(const VelTarvoDirectoryHandle& dir, const std::string& name,
                              int port) {
  if (name.empty() || name.find_first_of("/\\:") != std::string::npos || name == "." ||
      name == "..") {
    QorSetLastError(E_INVALIDARG, "port file name must be a single path component");
    return E_INVALIDARG;
  }
  if (!dir.IsOpen()) {
    QorSetLastError(E_INVALIDARG, "no port-file directory is open");
    return E_INVALIDARG;
  }
  return dir.ReplaceFile(QorUnicodeString(name), VelTarvoFormatPortText(port),
                         VelTarvoDirectoryHandle::Durability::kOnDisk);
}

HRESULT VelTarvoReadPortFile(const std::string& path, int& port) {
  std::string text;
  // A file longer than a port file can be is no port file; reading stops there.
  const HRESULT read = QorReadFile(QorUnicodeString(path), kMaxPortFileBytes + 1, text);
  if (read == QOR_E_FILE_TOO_LARGE) {
    QorSetLastError(E_FAIL, ("not a port number in " + path).c_str());
    return E_FAIL;
  }
  if (FAILED(read)) {
    QorSetLastError(E_FAIL,
                    ("cannot open port file " + path + ": " + QorGetLastErrorText()).c_str());
    return E_FAIL;
  }
  if (!VelTarvoParsePortText(text, port)) {
    QorSetLastError(E_FAIL, ("not a port number in " + path).c_str());
    return E_FAIL;
  }
  return S_OK;
}
