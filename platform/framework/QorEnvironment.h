// Environment, official variables and time.
// Thread-safety: the readers may be called from any thread; nothing here writes the environment.
#pragma once

#include "QorUnicodeString.h"

// An official variable of the framework: the environment variable of the same name ("QorTemp",
// the temporary directory, among them); empty when unset.
QorUnicodeString QorGetOfficialVariable(const char* name);

// The environment variable's text, or null when it is not set.
const char* QorGetEnv(const char* name);

// Returns after about milliseconds.
void QorSleep(unsigned int milliseconds);
