// The files the agent keeps in its port-file directory while it runs: the directory's claim
// (VelTarvoDirectoryLock on "vutengine.lock"), the process-id file, the listener's port file and
// the resource record. One directory serves one agent: the claim is taken before anything is
// written there and held for the agent's life. Every file is reached relative to the directory
// the claim holds open (the one the host checked), never by its path again. At its end the agent
// removes only what it wrote, each file by the stamp it had then (VelTarvoSystemUtils::FileStamp),
// never a file that another process has put in its place.
// Owned by the process: one set. Thread-safety: TarvoClaimPortFileDir, TarvoWriteAgentPidFile and
// TarvoNoteListenerPortFile run on the host's thread before the listener serves anyone; the
// removals may run on any thread (a connector's logout, the stop deadline, the host's stop), as
// often as they are called.
#pragma once

#include <string>
#include <vector>

#include "VelTarvoDirectoryHandle.h"

// Paths in the port-file directory, set by TarvoClaimPortFileDir, for messages.
struct TarvoAgentFilePaths {
  std::string portFile;         // "vutengine.port"
  std::string pidFile;          // "vutengine.processid"
  std::string record;           // "vutengine.resources" (VelTarvoResourceRecord.h)
  std::string launchReplyCopy;  // "ThinResponse.xml", the main listener's copy of its last one
};
const TarvoAgentFilePaths& TarvoAgentFiles();
// The claimed port-file directory (none open before the claim or after it has been let go).
VelTarvoDirectoryHandle TarvoPortFileDirectory();

// Claims dir for this agent. False with a reason that names dir when another agent holds it, or
// when it cannot be claimed. Once claimed, whatever an agent that ended without its clean-up left
// there is its own to clear: the shared memory and secondary port files its record names (a line
// for each thing cleared goes to cleared), its port and process-id files and its launch reply's
// copy.
bool TarvoClaimPortFileDir(const VelTarvoDirectoryHandle& dir, std::vector<std::string>& cleared,
                           std::string& error);

// Writes the process-id file and remembers what it wrote.
bool TarvoWriteAgentPidFile(std::string& error);
// Whether the listener has written its port file (a regular file of this user at its name); when
// it has, remembers which file that is.
bool TarvoNoteListenerPortFile();
// The port the listener's port file names, as text; "?" when it names none.
std::string TarvoListenerPort();

// Removes the process-id and port files this agent wrote, if they are still the ones it wrote (a
// port file the host has not seen yet counts as its listener's), and its listener's launch reply
// copy, which the listener rewrites for each launch.
void TarvoRemoveAgentFiles();
// Lets go of the directory (its lock file goes with it). Last, after the record.
void TarvoReleasePortFileDir();
