// The fixed names and texts of the listener controller: thread names, file names and texts (the
// registry names are the command-handler factory's). Owned by the library. Thread-safety:
// constants.
#pragma once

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

}  // namespace veltarvo
