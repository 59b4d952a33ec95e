#include "TarvoAgentFiles.h"

#include <cstdlib>

#include "QorCheck.h"
#include "QorFiles.h"
#include "QorMutex.h"
#include "TarvoPidFile.h"
#include "TarvoProcessId.h"
#include "VelTarvoDirectoryLock.h"
#include "VelTarvoResourceRecord.h"

namespace {

// Far more than a port and a line feed.
constexpr std::size_t kMaxPortFileBytes = 64;

struct AgentFiles {
  // Set on the host's thread before any other thread exists; read-only afterwards.
  TarvoAgentFilePaths paths;
  QorMutex mutex;
  QorUnicodeString pidFileStamp QOR_GUARDED_BY(mutex);
  QorUnicodeString portFileStamp QOR_GUARDED_BY(mutex);
  VelTarvoDirectoryLock claim QOR_GUARDED_BY(mutex);
};

AgentFiles& Files() {
  static AgentFiles* files = new AgentFiles;  // never destroyed: the removals may come at _exit
  return *files;
}

}  // namespace

const TarvoAgentFilePaths& TarvoAgentFiles() {
  return Files().paths;
}

VelTarvoDirectoryHandle TarvoPortFileDirectory() {
  AgentFiles& files = Files();
  QorMutexLock lock(files.mutex);
  return files.claim.Directory();
}

bool TarvoClaimPortFileDir(const VelTarvoDirectoryHandle& dir, std::vector<std::string>& cleared,
                           std::string& error) {
  AgentFiles& files = Files();
  files.paths.portFile = dir.PathOf(kTarvoPortFileName).str();
  files.paths.pidFile = dir.PathOf(kTarvoPidFileName).str();
  files.paths.record = dir.PathOf(kTarvoResourceRecordName).str();
  files.paths.launchReplyCopy = dir.PathOf(kTarvoLaunchReplyCopyName).str();
  QorMutexLock lock(files.mutex);
  const HRESULT claimed = files.claim.Claim(dir);
  if (claimed == VEL_E_DIRECTORY_CLAIMED) {
    const long holder = files.claim.Holder();
    error = "another tarvo-agent " +
            (holder > 0 ? "(process " + std::to_string(holder) + ") " : std::string()) + "serves " +
            dir.Path().str() + "; stop it or choose another --port-file-dir";
    return false;
  }
  if (FAILED(claimed)) {
    error = "cannot claim the port-file directory: " + std::string(QorGetLastErrorText());
    return false;
  }
  // Nobody else holds the directory: what lies there was left by an agent that was killed.
  cleared = VelTarvoClearDeadProcessResources(dir, kTarvoResourceRecordName);
  for (const char* name : {kTarvoPortFileName, kTarvoPidFileName, kTarvoLaunchReplyCopyName}) {
    dir.RemoveFile(name);
  }
  return true;
}

bool TarvoWriteAgentPidFile(std::string& error) {
  AgentFiles& files = Files();
  QorMutexLock lock(files.mutex);
  const VelTarvoDirectoryHandle& dir = files.claim.Directory();
  if (!TarvoWritePidFile(dir, kTarvoPidFileName, TarvoProcessId(), error)) return false;
  files.pidFileStamp = dir.FileStamp(kTarvoPidFileName);
  return true;
}

bool TarvoNoteListenerPortFile() {
  AgentFiles& files = Files();
  QorMutexLock lock(files.mutex);
  // Only the listener's own file counts: something else at that name (a directory that could
  // not be cleared away) is no sign of a listener.
  const QorUnicodeString stamp = files.claim.Directory().FileStamp(kTarvoPortFileName);
  if (stamp.IsEmpty()) return false;
  files.portFileStamp = stamp;
  return true;
}

std::string TarvoListenerPort() {
  std::string text;
  if (FAILED(TarvoPortFileDirectory().ReadFile(kTarvoPortFileName, kMaxPortFileBytes, text))) {
    return "?";
  }
  char* end = nullptr;
  const long port = std::strtol(text.c_str(), &end, 10);
  return end != text.c_str() && port > 0 ? std::to_string(port) : "?";
}

void TarvoRemoveAgentFiles() {
  AgentFiles& files = Files();
  QorMutexLock lock(files.mutex);
  QorKeepLastError keep;
  const VelTarvoDirectoryHandle& dir = files.claim.Directory();
  dir.RemoveFileIfStamped(kTarvoPidFileName, files.pidFileStamp);
  if (files.portFileStamp.IsEmpty()) {
    // The end came before the host saw the listener's port file (a connector's logout at once):
    // in the claimed directory, whatever stands there is that listener's.
    dir.RemoveFile(kTarvoPortFileName);
  } else {
    dir.RemoveFileIfStamped(kTarvoPortFileName, files.portFileStamp);
  }
  dir.RemoveFile(kTarvoLaunchReplyCopyName);
}

void TarvoReleasePortFileDir() {
  AgentFiles& files = Files();
  QorMutexLock lock(files.mutex);
  files.claim.Release();
}
