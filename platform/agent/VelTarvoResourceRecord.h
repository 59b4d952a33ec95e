// The record of what a process holds outside itself that a hard kill would leave behind: its
// shared-memory areas and the port files of its secondary listeners. A host that wants one names a
// file for it (beside its process-id file): from then on the file is rewritten whole whenever an
// entry comes or goes, and a clean end removes it. When the process dies without a clean end, the
// next host that starts in the same directory clears what the dead process's record names, and
// only what it can still prove to be that process's own (VelTarvoClearDeadProcessResources).
// Without a named file, entries are only kept in memory. Owned by the process: one record.
// Thread-safety: every function may be called from any thread.
#pragma once

#include <string>
#include <vector>

// Kinds of entry. A shared-memory area is named by its POSIX name; a port file by its stamp
// (VelTarvoSystemUtils::FileStamp) and path, as "<stamp> <path>".
inline constexpr char kVelTarvoSharedMemoryResource[] = "shm";
inline constexpr char kVelTarvoPortFileResource[] = "port-file";

// Starts writing the record into path for the process pid (the file is written at once).
void VelTarvoResourceRecordStart(const std::string& path, long pid);
// Removes the record's file (only the file it wrote last: never one another process has put in
// its place); entries are kept in memory only from then on.
void VelTarvoResourceRecordStop();
// An entry comes or goes (one entry per call; removing what is not there does nothing).
void VelTarvoResourceRecordAdd(const std::string& kind, const std::string& value);
void VelTarvoResourceRecordRemove(const std::string& kind, const std::string& value);
// For a process that is about to end without letting go of what it holds (an _exit): removes the
// names of its shared-memory areas and the port files it still owns, then the record's file (as
// VelTarvoResourceRecordStop does).
void VelTarvoResourceRecordClearOwn();

// The process id written in the record at path; 0 when there is none.
long VelTarvoResourceRecordOwner(const std::string& path);
// For the record at path of a process that no longer runs (the caller has made sure): removes
// the shared-memory areas it names that belong to this user and that no live process maps, and
// the port files it names that are still the very files recorded and that no listener serves;
// then the record itself. Returns a line for each thing removed.
std::vector<std::string> VelTarvoClearDeadProcessResources(const std::string& path);
