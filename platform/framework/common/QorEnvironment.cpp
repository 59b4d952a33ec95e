// Environment, official variables and time. Portable code.
#include "QorEnvironment.h"

#include <chrono>
#include <cstdlib>
#include <thread>

QorUnicodeString QorGetOfficialVariable(const char* name) {
  // Every official variable of this platform is the environment variable of the same name.
  const char* value = QorGetEnv(name);
  return QorUnicodeString(value ? value : "");
}

const char* QorGetEnv(const char* name) {
  if (name == nullptr || *name == '\0') return nullptr;
  return std::getenv(name);
}

void QorSleep(unsigned int milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
