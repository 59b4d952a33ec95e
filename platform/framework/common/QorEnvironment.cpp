// Environment, official variables and time. Portable code; reading the environment is qor_os's.
#include "QorEnvironment.h"

#include <chrono>
#include <thread>

#include "common/QorOs.h"

QorUnicodeString QorGetOfficialVariable(const char* name) {
  // Every official variable of this platform is the environment variable of the same name.
  const char* value = QorGetEnv(name);
  return QorUnicodeString(value ? value : "");
}

const char* QorGetEnv(const char* name) {
  if (name == nullptr || *name == '\0') return nullptr;
  return qor_os::EnvironmentValue(name);
}

void QorSleep(unsigned int milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
