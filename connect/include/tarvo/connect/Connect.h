// The connector kit of the Tarvo agent, all of it:
//   tarvo::connect::Connection conn = tarvo::connect::Connection::Open();
//   tarvo::connect::Result r = conn.Call(tarvo::connect::Command("ping").Set("cse", "my-cad"));
// Link VelTarvoClientHelper::tarvo_connect (CMake) or tarvo-connect (pkg-config).
// Thread-safety: see each header.
#pragma once

#include "tarvo/connect/Agent.h"
#include "tarvo/connect/Command.h"
#include "tarvo/connect/Connection.h"
#include "tarvo/connect/Errors.h"
#include "tarvo/connect/Log.h"
#include "tarvo/connect/RequestDirectory.h"
#include "tarvo/connect/Result.h"
