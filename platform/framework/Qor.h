// Every foundation service in one include, for hosts and handlers that want them all; it declares
// nothing of its own and owns nothing.
// Thread-safety: as each header it includes says.
#pragma once

#include "QorBaseUnknown.h"
#include "QorCheck.h"
#include "QorComponentRegistry.h"
#include "QorEnvironment.h"
#include "QorFiles.h"
#include "QorFork.h"
#include "QorListValQorUnicodeString.h"
#include "QorMsgCatalog.h"
#include "QorOsServices.h"
#include "QorResult.h"
#include "QorString.h"
#include "QorThreads.h"
#include "QorUnicodeString.h"
#include "QorUuid.h"
#include "QorVar.h"
#include "QorXMLDOM.h"
#include "QorXMLFactory.h"
