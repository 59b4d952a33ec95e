// VelTarvoClientSocket: the connector side of a listener connection, found through a port file.
// Speaks the same framing as VelITarvoConnection. Refuses a listening socket that belongs to
// another user (a stale port file may name a port that someone else has taken since).
// Owned by its creator; one socket per exchange.
// Thread-safety: one thread at a time, except that CloseConnection may be called from another
// thread to end a waiting Read.
#pragma once

#include <memory>

#include "QorUnicodeString.h"

class VelTarvoClientSocket {
 public:
  explicit VelTarvoClientSocket(const QorUnicodeString& portFilePath);
  ~VelTarvoClientSocket();
  VelTarvoClientSocket(const VelTarvoClientSocket&) = delete;
  VelTarvoClientSocket& operator=(const VelTarvoClientSocket&) = delete;

  // Reads the port file and connects to 127.0.0.1 on that port, within connectTimeoutMs.
  // E_FAIL when the file is missing or bad, nothing listens, the time runs out, or the listening
  // socket is another user's.
  HRESULT OpenConnection(int connectTimeoutMs = 2000);
  // Sends one framed message.
  HRESULT Write(const QorUnicodeString& message);
  // Waits up to timeoutMs (negative: no limit) for one framed message.
  HRESULT Read(QorUnicodeString& message, int timeoutMs = -1);
  void CloseConnection();
  bool IsOpen() const;
  int GetPort() const;  // the port read from the file, 0 before OpenConnection

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};
