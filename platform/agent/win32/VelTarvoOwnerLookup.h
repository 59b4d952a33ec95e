// The system's TCP table with owning processes as the agent components read it: the connector
// kit's queries and rules (connect/src/win32/TcpOwners.h, TcpTable.h) with every call made through
// the framework's Windows table, so that tests play back recorded tables there as for every other
// call of the agent. Windows leaf; the POSIX build has posix/VelTarvoSockDiag.h.
// Thread-safety: stateless; may be called from any thread.
#pragma once

#include "win32/VelTarvoWin32Calls.h"
// After the framework's Windows headers, which fix HRESULT before the socket headers come.
#include "TcpTable.h"
#include "win32/TcpOwners.h"

namespace veltarvo_net = tarvo::connect::detail;

// The kit's lookup calls, each the entry of the Windows table in use at the time of this call.
veltarvo_net::OwnerLookupCalls VelTarvoOwnerLookupCalls();
