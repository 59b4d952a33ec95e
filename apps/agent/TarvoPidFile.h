// The agent's process-id file "vutengine.processid" beside its port file: written before the
// listener starts, removed when the agent ends (TarvoAgentFiles.h). Whether another agent serves
// the directory is told by the directory's claim, never by this file.
// Thread-safety: all functions may be called from any thread.
#pragma once

#include <string>

#include "VelTarvoDirectoryHandle.h"

constexpr const char* kTarvoPortFileName = "vutengine.port";
constexpr const char* kTarvoPidFileName = "vutengine.processid";
// Beside them while the agent runs: what a hard kill would leave behind (VelTarvoResourceRecord.h).
constexpr const char* kTarvoResourceRecordName = "vutengine.resources";
// The main listener's copy of its last launch reply; it describes a listener of this agent, so it
// goes with the agent.
constexpr const char* kTarvoLaunchReplyCopyName = "ThinResponse.xml";

// Writes "<pid>\n" as the file name of dir atomically: a new temporary name beside it (O_EXCL,
// 0600, never through a symbolic link), flushed, renamed into place.
bool TarvoWritePidFile(const VelTarvoDirectoryHandle& dir, const std::string& name, long pid,
                       std::string& error);

// The process id in the file, or 0 when it is missing or not a process id.
long TarvoReadPidFile(const std::string& path);
