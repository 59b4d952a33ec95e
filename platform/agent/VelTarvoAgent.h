// Every agent component in one include, for hosts and handlers that want them all; it declares
// nothing of its own and owns nothing.
// Thread-safety: as each header it includes says.
#pragma once

#include "VelITarvoClientContext.h"
#include "VelITarvoCmdHdlr.h"
#include "VelITarvoConnection.h"
#include "VelITarvoRequest.h"
#include "VelITarvoResponse.h"
#include "VelITarvoSharedMemory.h"
#include "VelTarvoAgentComponents.h"
#include "VelTarvoCache.h"
#include "VelTarvoClientContextAdapter.h"
#include "VelTarvoClientSocket.h"
#include "VelTarvoClientTrace.h"
#include "VelTarvoClientUtils.h"
#include "VelTarvoCmdHdlrBase.h"
#include "VelTarvoCmdHdlrFactory.h"
#include "VelTarvoConnectionFactory.h"
#include "VelTarvoDumpUtils.h"
#include "VelTarvoPath.h"
#include "VelTarvoPathUtils.h"
#include "VelTarvoSharedMemory.h"
#include "VelTarvoSystemUtils.h"
