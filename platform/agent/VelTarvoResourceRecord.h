// The record of what a process holds outside itself that a hard kill would leave behind: its
// shared-memory areas and the port files of its secondary listeners. A host that wants one names a
// file for it in an open directory (beside its process-id file): from then on the file is
// rewritten whole whenever an entry comes or goes, and a clean end removes it. When the process
// dies without a clean end, the next host that starts in the same directory clears what the dead
// process's record names, and only what it can still prove to be that process's own
// (VelTarvoClearDeadProcessResources). Without a named file, entries are only kept in memory.
// Owned by the process: one record.
// Thread-safety: every function may be called from any thread.
#pragma once

#include <string>
#include <vector>

#include "VelTarvoDirectoryHandle.h"

// Kinds of entry. A shared-memory area is named by its POSIX name; a port file by its stamp
// (VelTarvoSystemUtils::FileStamp) and path, as "<stamp> <path>".
inline constexpr char kVelTarvoSharedMemoryResource[] = "shm";
inline constexpr char kVelTarvoPortFileResource[] = "port-file";

// Starts writing the record as the file name of dir for the process pid (written at once); dir is
// kept open for the record's life.
void VelTarvoResourceRecordStart(const VelTarvoDirectoryHandle& dir, const std::string& name,
                                 long pid);
// Removes the record's file (only the file it wrote last: never one another process has put in
// its place); entries are kept in memory only from then on.
void VelTarvoResourceRecordStop();
// A shared-memory area comes or goes (one entry per call; removing what is not there does
// nothing).
void VelTarvoResourceRecordAddArea(const std::string& posixName);
void VelTarvoResourceRecordRemoveArea(const std::string& posixName);
// A secondary's port file, the file name of dir bearing stamp, comes or goes. It is recorded by
// its path (dir.PathOf(name)); the process's own clearing removes it relative to dir.
void VelTarvoResourceRecordAddPortFile(const VelTarvoDirectoryHandle& dir, const std::string& name,
                                       const std::string& stamp);
void VelTarvoResourceRecordRemovePortFile(const VelTarvoDirectoryHandle& dir,
                                          const std::string& name, const std::string& stamp);
// For a process that is about to end without letting go of what it holds (an _exit): removes the
// names of its shared-memory areas and the port files it still owns, then the record's file (as
// VelTarvoResourceRecordStop does).
void VelTarvoResourceRecordClearOwn();

// The process id written in the record, the file name of dir; 0 when there is none.
long VelTarvoResourceRecordOwner(const VelTarvoDirectoryHandle& dir, const std::string& name);
// For the record (the file name of dir) of a process that no longer runs (the caller has made
// sure): removes what it names that has the agent's own form, each checked on the thing itself,
// never on the record's word: shared-memory areas named as the agent names them
// (VelTarvoSharedMemory::IsAgentAreaName) that belong to this user and that no live process maps,
// and port files named "vutengine.port", in a directory that the one rule for directories lets
// the agent use, that are still the very files recorded, hold exactly a port as a listener writes
// it, and are served by no listener; then the record itself. Returns a line for each thing
// removed.
std::vector<std::string> VelTarvoClearDeadProcessResources(const VelTarvoDirectoryHandle& dir,
                                                           const std::string& name);
