// Reading the agent's port file and process-id file from disk, with the errors a connector
// shows: which of "no port file", "unreadable" and "no port number" it was.
// Thread-safety: stateless; may be called from any thread.
#pragma once

#include <string>

namespace tarvo::connect::detail {

constexpr const char* kPortFileName = "vutengine.port";
constexpr const char* kPidFileName = "vutengine.processid";

// The port in the port file at path. Throws NoAgentError.
int ReadPortFile(const std::string& path);
// The process id in the file at path; 0 when it is missing or holds no process id.
long ReadPidFile(const std::string& path);

}  // namespace tarvo::connect::detail
