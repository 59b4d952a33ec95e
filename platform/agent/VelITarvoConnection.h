// VelITarvoConnection: a listener's server connection. Made by VelTarvoConnectionFactory; the
// listener holds it for its whole life.
//
// The server socket listens on 127.0.0.1 only, on the first free port of the range counting up
// from its lowest, and serves every client it accepts at once: Read gives the next whole message
// of any of them, the clients taking turns, and new clients are accepted in turn with them. A
// client is accepted only when its socket belongs to the same user as this process; any other is
// closed at once. Messages are a 4-byte unsigned big-endian length and that many bytes of UTF-8;
// at most kMaxMessage bytes. A longer length, or a client that sends no more of a message for 5
// seconds, drops that client (the Read that finds it fails). A zero length is an empty message.
//
// A client whose stream ends (it half-closes after its requests, as one-shot clients do, or
// closes; a message cut short by the end is lost) fails the Read that finds the end; but the
// client stays open for the replies to the requests it sent before: it is closed when the last
// handle of GetClientConnection bound to it is released, or when a reply write stalls, or with
// the connection.
//
// What the clients may hold: a reply write that cannot proceed for 10 seconds ends its client
// (its other replies then fail). Each handle of GetClientConnection counts as a running request of
// its client while it lives; while 256 of one client run, or 1,024 of all clients, Read reads
// nothing more from that client, or from any, until one ends (nothing is dropped). At most 64
// clients are served at once; more wait to be accepted, and while they wait, a client with no
// request running that has sent nothing for 30 seconds gives its place to one (its Read fails).
//
// Thread-safety: one thread reads (Read, Listen); any thread may Write or CloseConnection at the
// same time. Each message goes out whole. CloseConnection makes a waiting Read or Listen fail at
// once.
#pragma once

#include <cstddef>

#include "QorBaseUnknown.h"
#include "QorUnicodeString.h"
#include "QorVar.h"
#include "VelTarvoDirectoryHandle.h"

class VelITarvoConnection;
QOR_DECLARE_VAR(VelITarvoConnection);

class VelITarvoConnection : public virtual QorIUnknown {
 public:
  QOR_INTERFACE(VelITarvoConnection)
  static constexpr std::size_t kMaxMessage = 1024 * 1024;

  // The ports Connect tries, lowest first.
  virtual void SetPortRange(int& lowest, int& highest) = 0;
  // Creates the listening socket on the first free port of the range, then writes the port
  // (decimal and a line feed) as portFileName into the open directory portFileDir atomically
  // (temporary name, O_EXCL 0600, flushed, renamed), relative to the open directory: the very one
  // its owner checked. E_FAIL when no port is free or the file cannot be written (no file then).
  virtual HRESULT Connect(const QorUnicodeString& portFileName,
                          const VelTarvoDirectoryHandle& portFileDir) = 0;
  // The listening port: set before Connect writes the port file, so a reader of the file finds
  // it here too; 0 before a successful Connect.
  virtual int GetPort() = 0;
  // Closes the client of the last successful Read, if it is still served (the listener gives up on
  // it), then returns at once while other clients are served; with none, waits for and accepts
  // the next client (of the same user). Transient accept errors are retried after a short pause;
  // fails only when the server socket is closed or broken.
  virtual HRESULT Listen() = 0;
  // Blocks until one whole message has arrived from any client (accepting clients meanwhile).
  // Fails when a client has gone, sent an oversize length, hung up mid-message or stalled in it,
  // or stayed idle while every place was taken and another connector waited (that client is
  // dropped; the others are served on), or when the connection is closed.
  virtual HRESULT Read(QorUnicodeString& message) = 0;
  // Sends one message to the client of the last successful Read, without waiting for a client
  // that does not read: what its socket cannot take at once goes out as it reads, and it is read
  // no further until then. E_FAIL when there is none or it has gone.
  virtual HRESULT Write(const QorUnicodeString& message) = 0;
  // Whether the server socket is open.
  virtual unsigned char IsOpen() = 0;
  // Closes the server socket and every client; a waiting Read or Listen fails at once.
  virtual void CloseConnection() = 0;

  // A handle bound to the client that the last successful Read came from: its Write goes to that
  // client only and fails once that client has gone (never to a later client); its
  // CloseConnection and IsOpen act on this server connection; its Read fails. It counts as one
  // running request of that client until it is released. E_FAIL when no client is connected.
  virtual HRESULT GetClientConnection(VelITarvoConnection_var& client) = 0;
};
