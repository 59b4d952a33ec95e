// The fixed names and texts of the listener controller: thread names, file names and texts (the
// registry names are the command-handler factory's), and the two tests that tell the main
// controller from a secondary one. Owned by the library. Thread-safety: constants and pure
// functions.
#pragma once

#include "QorUnicodeString.h"

namespace veltarvo {

inline constexpr char kMainControllerName[] = "ControllerMainThread";
inline constexpr char kSecondaryThreadName[] = "SecondaryThread";
inline constexpr char kRequestProcessorThreadName[] = "RequestProcessorThread";

inline constexpr char kPortFileName[] = "vutengine.port";
inline constexpr char kProcessIdFileName[] = "vutengine.processid";
inline constexpr char kConnectionKind[] = "SOCKET";

inline constexpr char kTempVariable[] = "QorTemp";
inline constexpr char kResponseFileName[] = "Response.xml";
inline constexpr char kThinResponseFileName[] = "ThinResponse.xml";
inline constexpr char kPreLoginExFileName[] = "preLoginExRequest.xml";
inline constexpr char kForceLogoutFileName[] = "forceLogoutRequest.xml";
inline constexpr char kLaunchKeyword[] = "LaunchSeparateProcess";

inline constexpr char kInvalidArguments[] = " Invalid Arguments!!";
inline constexpr char kInvalidInput[] = " Invalid input!!";

// The role as the constructor and StopMainController see it: any match of the main name.
inline bool NamesMainController(const QorUnicodeString& threadName) {
  return threadName.Compare(kMainControllerName) != QorUnicodeString::kDifferent;
}

// The role as the listener loop and the launch of a request processor see it: the identical name.
inline bool IsMainController(const QorUnicodeString& threadName) {
  return threadName.Compare(kMainControllerName) == QorUnicodeString::kIdentical;
}

}  // namespace veltarvo
