// The agent components' own file-system calls, in one place: existence tests, directories and the
// append-only file behind the trace sink. Not exported; the POSIX bodies are in
// posix/VelTarvoFileSystem.cpp, through the system-call table. Whole files are read and written
// with the framework's QorReadFile and QorReplaceFile. A call that fails leaves its reason as the
// calling thread's last error; the answers (Exists, IsDirectory, Inspect) never touch it.
// Thread-safety: every function may be called from any thread; an AppendFile belongs to its owner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "QorResult.h"

namespace veltarvo_fs {

// Something is at path (a symbolic link counts, even a dangling one). False for an empty path.
bool Exists(const std::string& path);
// path is a directory (a symbolic link to a directory counts).
bool IsDirectory(const std::string& path);

// What stands at path itself: a symbolic link at its last component is reported, never followed
// (a "/" at the end of path does not make it followed either).
struct PathFacts {
  bool exists = false;
  bool isLink = false;
  bool isDirectory = false;
  bool isRegular = false;
  bool ownedByUs = false;  // by the effective user of the process
  unsigned int mode = 0;   // permission bits
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};
PathFacts Inspect(const std::string& path);

// Creates the directory with mode 0700. S_OK when path already is a directory.
HRESULT MakeDirectory(const std::string& path);
// Removes the directory and everything in it. Symbolic links are removed, never followed, and the
// walk never leaves the tree (each level is opened relative to its parent with O_NOFOLLOW).
HRESULT RemoveTree(const std::string& path);
// Deletes what is at path unless it is a directory. S_FALSE when nothing is there.
HRESULT RemoveFile(const std::string& path);

// The id of the calling process (dump directories are named after it).
unsigned long ProcessId();

// Renames from to to, replacing to.
HRESULT Rename(const std::string& from, const std::string& to);

// The names of the files under /dev/shm that some process maps now (as "/name"), from
// /proc/<pid>/maps of every process this one may look at.
std::vector<std::string> MappedSharedMemoryNames();

// A regular file opened for appending: created 0600, never through a symbolic link at its last
// component; Size counts what it holds, including what this object appended.
class AppendFile {
 public:
  AppendFile() = default;
  ~AppendFile() { Close(); }
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  AppendFile(AppendFile&& other) noexcept;
  AppendFile& operator=(AppendFile&& other) noexcept;

  // truncate: start empty instead of appending to what is there. On failure the last error
  // holds the bare reason ("Permission denied", "not a regular file"); the caller names the file.
  HRESULT Open(const std::string& path, bool truncate);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  HRESULT Write(const std::string& data) { return Write(data.data(), data.size()); }
  HRESULT Write(const char* data, std::size_t size);
  std::uint64_t Size() const { return size_; }

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

}  // namespace veltarvo_fs
