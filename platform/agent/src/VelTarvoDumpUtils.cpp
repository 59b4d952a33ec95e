// Diagnostic dumps: copies of files and written documents in a per-process directory under
// TARVO_DUMP_DIR, their text masked like trace lines. Portable code; the file system is reached
// through VelTarvoFileSystem and the framework's file functions.
#include "VelTarvoDumpUtils.h"

#include <string>

#include "QorCheck.h"
#include "QorEnvironment.h"
#include "QorFiles.h"
#include "QorListValQorUnicodeString.h"
#include "VelTarvoAgentTrace.h"
#include "VelTarvoFileSystem.h"
#include "VelTarvoPathNames.h"
#include "VelTarvoPathUtils.h"
#include "VelTarvoSystemUtils.h"

namespace {

// Command documents and responses are small; a file beyond this is not copied.
constexpr std::size_t kMaxDumpedFile = 64u * 1024u * 1024u;

// Writes the masked text as a new file (0600) in the dump directory.
HRESULT WriteDump(const QorUnicodeString& dumpDir, const QorUnicodeString& name,
                  const std::string& text) {
  VelTarvoClientTraceStep step(gAgentTrace, "VelTarvoDumpUtils::WriteDump");
  const QorUnicodeString target = veltarvo_path::Join(dumpDir, name);
  if (target.IsEmpty()) return E_FAIL;
  const std::string masked = VelTarvoTraceMask(text);
  QorFileDescriptor fd = kQorInvalidFile;
  HRESULT hr = QorFOpen(target, "w", fd);
  if (FAILED(hr)) {
    step << " Failed to open dump file : " << target;
    return hr;
  }
  std::size_t written = 0;
  hr = QorFWrite(fd, masked.data(), masked.size(), written);
  HRESULT closed = QorFClose(fd);
  if (FAILED(hr) || FAILED(closed)) {
    step << " Failed to write dump file : " << target;
    return FAILED(hr) ? hr : closed;
  }
  return S_OK;
}

}  // namespace

QorUnicodeString VelTarvoDumpUtils::GetDumpDirectory() {
  const char* root = QorGetEnv("TARVO_DUMP_DIR");
  if (root == nullptr || *root == '\0' || !veltarvo_fs::IsDirectory(root)) {
    return QorUnicodeString();
  }
  const QorUnicodeString dir =
      veltarvo_path::Join(root, "tarvo-" + std::to_string(veltarvo_fs::ProcessId()));
  if (dir.IsEmpty()) return QorUnicodeString();
  if (FAILED(VelTarvoSystemUtils::MakeOwnDirectory(dir))) {
    VelTarvoClientTraceStep step(gAgentTrace, "VelTarvoDumpUtils::GetDumpDirectory");
    step << " Dump directory refused (" << QorGetLastErrorText() << ") : " << dir;
    return QorUnicodeString();
  }
  return dir;
}

HRESULT VelTarvoDumpUtils::CopyToTARVODUMPUniqueDirectory(const QorUnicodeString& path) {
  VelTarvoClientTraceStep step(gAgentTrace, "VelTarvoDumpUtils::CopyToTARVODUMPUniqueDirectory");
  if (path.IsEmpty()) {
    step << " Invalid Arguments!!";
    return E_INVALIDARG;
  }
  const QorUnicodeString dumpDir = GetDumpDirectory();
  if (dumpDir.IsEmpty()) return S_FALSE;
  QorUnicodeString dir;
  QorUnicodeString name;
  if (FAILED(QorSplitPathEx(&path, dir, name)) || !veltarvo_path::IsSingleComponent(name)) {
    step << " Cannot dump a path without a file name : " << path;
    return E_INVALIDARG;
  }
  std::string content;
  if (FAILED(QorReadFile(path, kMaxDumpedFile, content))) {
    step << " Cannot read file to dump : " << path;
    return E_FAIL;
  }
  return WriteDump(dumpDir, name, content);
}

HRESULT VelTarvoDumpUtils::CopyToTARVODUMPUniqueDirectory(const VelTarvoDirectoryHandle& dir,
                                                          const QorUnicodeString& name) {
  VelTarvoClientTraceStep step(gAgentTrace, "VelTarvoDumpUtils::CopyToTARVODUMPUniqueDirectory");
  const QorUnicodeString dumpDir = GetDumpDirectory();
  if (dumpDir.IsEmpty()) return S_FALSE;
  std::string content;
  if (!veltarvo_path::IsSingleComponent(name) ||
      FAILED(dir.ReadFile(name, kMaxDumpedFile, content))) {
    step << " Cannot read file to dump : " << dir.PathOf(name);
    return E_FAIL;
  }
  return WriteDump(dumpDir, name, content);
}

HRESULT VelTarvoPathUtils::DumpFile(const QorUnicodeString& fileName,
                                    QorIXMLDOMDocumentBuilder_var& builder,
                                    QorIDOMDocument_var& document) {
  VelTarvoClientTraceStep step(gAgentTrace, "VelTarvoPathUtils::DumpFile");
  if (!builder || !document) {
    step << " Invalid Arguments!!";
    return E_INVALIDARG;
  }
  // The name comes from a command name, which a connector chooses: it must stay a file name.
  if (!veltarvo_path::IsSingleComponent(fileName)) {
    step << " Dump file name is not a single file name : " << fileName;
    return E_INVALIDARG;
  }
  const QorUnicodeString dumpDir = VelTarvoDumpUtils::GetDumpDirectory();
  if (dumpDir.IsEmpty()) return S_FALSE;
  QorListValQorUnicodeString names;
  QorListValQorUnicodeString values;
  names.Append("QorEncoding");
  values.Append("UTF-8");
  QorUnicodeString text;
  HRESULT hr = builder->Write(document, text, names, values);
  if (FAILED(hr)) {
    step << " Failed to write the document to dump : " << fileName;
    return hr;
  }
  return WriteDump(dumpDir, fileName, text.str());
}
