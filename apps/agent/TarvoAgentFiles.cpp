#include "TarvoAgentFiles.h"

#include <unistd.h>

#include <mutex>

#include "QorCheck.h"
#include "QorFiles.h"
#include "TarvoPidFile.h"
#include "VelTarvoDirectoryLock.h"
#include "VelTarvoResourceRecord.h"
#include "VelTarvoSystemUtils.h"

namespace {

struct AgentFiles {
  // Set on the host's thread before any other thread exists; read-only afterwards.
  TarvoAgentFilePaths paths;
  std::mutex mutex;
  // Guarded by mutex.
  QorUnicodeString pidFileStamp;
  QorUnicodeString portFileStamp;
  VelTarvoDirectoryLock claim;
};

AgentFiles& Files() {
  static AgentFiles* files = new AgentFiles;  // never destroyed: the removals may come at _exit
  return *files;
}

}  // namespace

const TarvoAgentFilePaths& TarvoAgentFiles() {
  return Files().paths;
}

bool TarvoClaimPortFileDir(const std::string& dir, std::vector<std::string>& cleared,
                           std::string& error) {
  AgentFiles& files = Files();
  files.paths.portFile = QorJoinPath(dir, kTarvoPortFileName).str();
  files.paths.pidFile = QorJoinPath(dir, kTarvoPidFileName).str();
  files.paths.record = QorJoinPath(dir, kTarvoResourceRecordName).str();
  files.paths.launchReplyCopy = QorJoinPath(dir, kTarvoLaunchReplyCopyName).str();
  std::lock_guard<std::mutex> lock(files.mutex);
  const HRESULT claimed = files.claim.Claim(QorUnicodeString(dir));
  if (claimed == VEL_E_DIRECTORY_CLAIMED) {
    const long holder = files.claim.Holder();
    error = "another tarvo-agent " +
            (holder > 0 ? "(process " + std::to_string(holder) + ") " : std::string()) + "serves " +
            dir + "; stop it or choose another --port-file-dir";
    return false;
  }
  if (FAILED(claimed)) {
    error = "cannot claim the port-file directory: " + std::string(QorGetLastErrorText());
    return false;
  }
  // Nobody else holds the directory: what lies there was left by an agent that was killed.
  cleared = VelTarvoClearDeadProcessResources(files.paths.record);
  for (const std::string& path :
       {files.paths.portFile, files.paths.pidFile, files.paths.launchReplyCopy}) {
    VelTarvoSystemUtils::RemoveFile(QorUnicodeString(path));
  }
  return true;
}

bool TarvoWriteAgentPidFile(std::string& error) {
  AgentFiles& files = Files();
  if (!TarvoWritePidFile(files.paths.pidFile, static_cast<long>(getpid()), error)) return false;
  std::lock_guard<std::mutex> lock(files.mutex);
  files.pidFileStamp = VelTarvoSystemUtils::FileStamp(QorUnicodeString(files.paths.pidFile));
  return true;
}

void TarvoNoteListenerPortFile() {
  AgentFiles& files = Files();
  std::lock_guard<std::mutex> lock(files.mutex);
  files.portFileStamp = VelTarvoSystemUtils::FileStamp(QorUnicodeString(files.paths.portFile));
}

void TarvoRemoveAgentFiles() {
  AgentFiles& files = Files();
  std::lock_guard<std::mutex> lock(files.mutex);
  QorKeepLastError keep;
  VelTarvoSystemUtils::RemoveFileIfStamped(QorUnicodeString(files.paths.pidFile),
                                           files.pidFileStamp);
  const QorUnicodeString portFile(files.paths.portFile);
  if (files.portFileStamp.IsEmpty()) {
    // The end came before the host saw the listener's port file (a connector's logout at once):
    // in the claimed directory, whatever stands there is that listener's.
    VelTarvoSystemUtils::RemoveFile(portFile);
  } else {
    VelTarvoSystemUtils::RemoveFileIfStamped(portFile, files.portFileStamp);
  }
  VelTarvoSystemUtils::RemoveFile(QorUnicodeString(files.paths.launchReplyCopy));
}

void TarvoReleasePortFileDir() {
  AgentFiles& files = Files();
  std::lock_guard<std::mutex> lock(files.mutex);
  files.claim.Release();
}
