// VelTarvoServerClient: one accepted client of a server connection. Shared (std::shared_ptr) by
// the connection and by every handle bound to this client; the descriptor is closed only when the
// last of them lets go, so its number cannot be reused while anyone may still write to it. Ending
// the client (shutdown) is how it is taken out of service.
// Thread-safety: one thread may Receive while others Send (serialised here) and any thread Ends.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>

#include "QorResult.h"
#include "posix/VelTarvoFd.h"
#include "posix/VelTarvoSocketIo.h"

class VelTarvoServerClient {
 public:
  explicit VelTarvoServerClient(VelTarvoFd fd) : fd_(std::move(fd)) {}
  VelTarvoServerClient(const VelTarvoServerClient&) = delete;
  VelTarvoServerClient& operator=(const VelTarvoServerClient&) = delete;

  // Sends one framed message whole. E_INVALIDARG (nothing sent) when it is too long; E_FAIL when
  // the client has ended or the send fails (which ends it: a half-sent frame leaves the stream
  // unusable).
  HRESULT Send(std::string_view message);
  // Waits for one framed message; a readable wakeFd ends the wait.
  VelTarvoIoResult Receive(std::string& message, int wakeFd);
  // Shuts the socket down: waiting calls return, later sends fail. Idempotent.
  void End();
  bool HasEnded() const { return ended_.load(std::memory_order_acquire); }

 private:
  VelTarvoFd fd_;         // set at construction, closed with the object
  std::mutex sendMutex_;  // one frame at a time on the wire
  std::atomic<bool> ended_{false};
};
