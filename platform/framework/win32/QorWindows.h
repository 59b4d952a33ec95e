// The system's headers as the framework's Windows leaf includes them: after the framework's result
// codes (QorResult.h), whose HRESULT is the system's kind of value (a signed 32-bit integer), kept
// as the one type of that name; and with the system's macros for the same codes taken back, so
// that S_OK, FAILED and the rest are the framework's constants in every file. Every file of the
// leaf includes <windows.h> through here, before any other system header. Windows leaf.
#pragma once

#include "QorResult.h"

#define _HRESULT_DEFINED  // HRESULT is QorResult.h's
#include <windows.h>

#undef S_OK
#undef S_FALSE
#undef E_FAIL
#undef E_INVALIDARG
#undef E_NOINTERFACE
#undef E_OUTOFMEMORY
#undef E_ACCESSDENIED
#undef SUCCEEDED
#undef FAILED
// A name windows.h gives ReplaceFileA and the layers above use for a member of their own
// (VelTarvoDirectoryHandle::ReplaceFile).
#undef ReplaceFile
