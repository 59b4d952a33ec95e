// VelTarvoController: secondary listeners, started by the main listener when a connector asks for
// a listener of its own in the directory named by "portfilepath".
#include <string>
#include <utility>

#include "QorCheck.h"
#include "QorEnvironment.h"
#include "QorFiles.h"
#include "VelTarvoControllerImpl.h"
#include "VelTarvoControllerNames.h"
#include "VelTarvoControllerXmlParse.h"
#include "VelTarvoPortFileProbe.h"
#include "VelTarvoSystemUtils.h"
#include "VelTarvoTraceChannels.h"

namespace {

constexpr unsigned int kStartCheckDelayMs = 1000;

// Reserves the next entry of the process's secondary listeners, or -1 when all have been used.
int ReserveSecondaryIndex(std::atomic<int>& count, int limit) {
  int index = count.load();
  while (index < limit) {
    if (count.compare_exchange_weak(index, index + 1)) return index;
  }
  return -1;
}

}  // namespace

HRESULT VelTarvoController::Impl::GetPortFileDirPathForSecThread(
    const QorUnicodeString& thinRequest, QorUnicodeString& portFileDir) {
  VelTarvoClientTraceStep step(gTraceDetails, "VelTarvoController::GetPortFileDirPathForSecThread");
  if (thinRequest.IsEmpty() || !_spSAX2Factory || !_spDOMDocumentBuilder) {
    step << veltarvo::kInvalidArguments;
    return E_INVALIDARG;
  }
  QorIXMLInputSource_var source;
  HRESULT hr =
      _spSAX2Factory->CreateInputSourceFromString(thinRequest, "TarvoNewThreadThinRequest", source);
  if (FAILED(hr)) return hr;

  QorIDOMDocument_var document;
  hr = veltarvo::ParseDocument(_spDOMDocumentBuilder, source, document);
  if (FAILED(hr)) {
    VelTarvoSystemUtils::LogQorGetLastError(hr);
    step << " [" << _ThreadName << "] Failed in QorIXMLDOMDocumentBuilder::Parse";
    return E_FAIL;
  }
  QorIDOMElement_var root;
  hr = document->GetDocumentElement(root);
  if (FAILED(hr) || !root) return FAILED(hr) ? hr : E_FAIL;
  QorUnicodeString value;
  hr = root->GetAttribute("portfilepath", value);
  if (FAILED(hr)) return hr;
  portFileDir = value;
  return hr;
}

bool VelTarvoController::Impl::IsFreeForSecondaryListener(const QorUnicodeString& portFileDir,
                                                          QorUnicodeString& refusal,
                                                          VelTarvoDirectoryLock& claim) {
  // A secondary listener writes its port file into the directory and deletes it, and the
  // process-id file beside it, when it ends: it must not take over the files of the main listener
  // or of any agent or listener that still serves the directory (or is still starting there), nor
  // put them where another user could replace them. The directory is opened once, here: the
  // checks, the claim and the secondary's files are all in what was opened. A directory that is
  // missing, or not one, fails the launch on its own road.
  VelTarvoDirectoryHandle dir;
  const HRESULT opened =
      VelTarvoDirectoryHandle::Open(portFileDir, VelTarvoDirectoryHandle::Kind::kGiven, dir);
  if (opened == E_ACCESSDENIED) {
    refusal = QorGetLastErrorText();
    return false;
  }
  if (FAILED(opened)) return true;
  if (dir.IsSameDirectory(_PortFileDirectory)) {
    refusal = "it is the main listener's own port-file directory";
    return false;
  }
  // A listener that claims nothing (another program's) may serve a port file there.
  if (VelTarvoIsPortFileServed(dir, veltarvo::kPortFileName)) {
    refusal = "a listener still serves its port file";
    return false;
  }
  const HRESULT claimed = claim.Claim(dir);
  if (claimed == VEL_E_DIRECTORY_CLAIMED) {
    refusal = "another agent or listener serves it";
    if (claim.Holder() > 0) refusal = refusal + " (process " + std::to_string(claim.Holder()) + ")";
    return false;
  }
  if (FAILED(claimed)) {
    refusal = QorGetLastErrorText();
    return false;
  }
  return true;
}

HRESULT VelTarvoController::Impl::LaunchSecondaryThread(const QorUnicodeString& thinRequest) {
  VelTarvoClientTraceStep step(gTraceDetails, "VelTarvoController::LaunchSecondaryThread");
  if (!_spiClientContext || !_pSecondaryThreads) {
    step << veltarvo::kInvalidArguments;
    return E_INVALIDARG;
  }
  QorUnicodeString portFileDir;
  HRESULT hr = GetPortFileDirPathForSecThread(thinRequest, portFileDir);
  if (FAILED(hr) || portFileDir.IsEmpty()) {
    step << " Failed in GetPortFileDirPathForSecThread";
    return E_FAIL;
  }
  QorUnicodeString refusal;
  VelTarvoDirectoryLock claim;
  if (!IsFreeForSecondaryListener(portFileDir, refusal, claim)) {
    step << " [" << _ThreadName
         << "] Port File Path from Thin Request(LaunchSeparateProcess) refused (" << refusal
         << ") : " << portFileDir;
    return QorFail(E_ACCESSDENIED, refusal.str());
  }
  // The table never grows and its entries are never reused: the 1025th launch of a process fails
  // and changes nothing.
  const int index = ReserveSecondaryIndex(_iThreadCount, kMaxSecondaryThreads);
  if (index < 0) {
    step << " [" << _ThreadName << "] All " << kMaxSecondaryThreads
         << " Secondary Threads of this process have been used.";
    return E_FAIL;
  }
  step << " [" << _ThreadName
       << "] Port File Path from Thin Request(LaunchSeparateProcess) : " << portFileDir;
  _spiClientContext->SetPortFileDirPathForSecThread(portFileDir);

  QorUnicodeString number;
  number.BuildFromNum(index, "%d");
  const QorUnicodeString secondaryName = QorUnicodeString(veltarvo::kSecondaryThreadName) + number;
  step << " [" << _ThreadName << "] SecondaryThreadName : " << secondaryName;

  auto* secondary =
      new VelTarvoController(secondaryName.ConvertToChar(),
                             static_cast<VelITarvoClientContext*>(_spiClientContext.ptr()), -1);
  secondary->_pImpl->_PortFileDirClaim = std::move(claim);
  // Started before it is published: the host's thread may take it out of the table (and delete
  // it) at any moment from then on.
  secondary->Run(0);
  {
    QorMutexLock lock(_StateGuard);
    _pSecondaryThreads[index] = secondary;
  }

  QorSleep(kStartCheckDelayMs);

  unsigned int running = 0;
  {
    QorMutexLock lock(_StateGuard);
    VelTarvoController* started = _pSecondaryThreads[index];
    running = started ? started->IsRunning() : 0u;
  }
  step << "ulIsRunningRetVal= " << running;
  if (running != 0) {
    step << " [RC = S_OK]\tSucceeded in LaunchSecondaryThread, sending response with result = "
            "success";
    return S_OK;
  }
  step << " [RC = E_FAIL] Failed in LaunchSecondaryThread, sending response with result = failure";
  return E_FAIL;
}
