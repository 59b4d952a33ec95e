// VelTarvoServerClient: framed sends and receives on one accepted client socket.
#include "posix/VelTarvoServerClient.h"

#include <sys/socket.h>

#include "posix/VelTarvoSysCalls.h"
#include "src/VelTarvoFraming.h"

namespace {

// A message that has begun must be complete within this time: a client that stops in the middle
// would otherwise keep the listener, which serves one client at a time, from everyone else. A
// whole message (at most 1 MiB on loopback) takes milliseconds.
constexpr int kRestOfMessageTimeoutMs = 5000;

}  // namespace

HRESULT VelTarvoServerClient::Send(std::string_view message) {
  if (message.size() > kVelTarvoMaxFramePayload) return E_INVALIDARG;
  std::lock_guard<std::mutex> lock(sendMutex_);
  if (HasEnded()) return E_FAIL;
  if (VelTarvoWriteFrame(fd_.Get(), message, -1, VelTarvoDeadline::Never()) !=
      VelTarvoIoResult::kOk) {
    End();
    return E_FAIL;
  }
  return S_OK;
}

VelTarvoIoResult VelTarvoServerClient::Receive(std::string& message, int wakeFd) {
  if (HasEnded()) return VelTarvoIoResult::kClosed;
  bool consumed = false;
  return VelTarvoReadFrame(fd_.Get(), message, wakeFd, VelTarvoDeadline::Never(), consumed,
                           kRestOfMessageTimeoutMs);
}

void VelTarvoServerClient::End() {
  if (ended_.exchange(true, std::memory_order_acq_rel)) return;
  VelTarvoSys().Shutdown(fd_.Get(), SHUT_RDWR);
}
