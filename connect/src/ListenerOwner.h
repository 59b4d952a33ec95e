// Whether the agent's listener belongs to this user: the listening socket on 127.0.0.1, and the
// agent's side of a connection we made. Every answer that is not certain refuses (fails closed).
// One body per operating system, in its leaf (posix/, win32/).
// Thread-safety: stateless; may be called from any thread.
#pragma once

#include "StreamSocket.h"

namespace tarvo::connect::detail {

// Throws ForeignListenerError unless the socket listening on 127.0.0.1:port belongs to this user
// (also when its owner cannot be told); NoAgentError (kNothingListening) when nothing listens.
void RequireOwnLoopbackListener(int port);
// Throws ForeignListenerError unless the agent's side of socket, connected to 127.0.0.1:port,
// belongs to this user: the socket that accepted us, or while it cannot be told, the listener.
void RequireOwnServerSide(const StreamSocket& socket, int port);

}  // namespace tarvo::connect::detail
