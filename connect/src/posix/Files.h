// The kit's file-system calls: the home directory, small files read whole, private directories,
// files written without following a link, directory trees removed without following links.
// POSIX leaf.
// Thread-safety: every function may be called from any thread.
#pragma once

#include <cstddef>
#include <string>

namespace tarvo::connect::detail {

// $HOME when it is absolute, else the password database's entry for the effective user; empty
// when neither is known.
std::string HomeDirectory();

// dir + "/" + name (no doubled "/").
std::string JoinPath(const std::string& dir, const std::string& name);
// The absolute, resolved form of path; empty (errno set) when it cannot be resolved.
std::string RealPath(const std::string& path);

enum class ReadOutcome { kOk, kMissing, kNotRegular, kTooLarge, kError };
// Reads the regular file at path whole, up to maxBytes. A FIFO or device at path is refused
// without blocking. error receives strerror text for kError.
ReadOutcome ReadSmallFile(const std::string& path, std::size_t maxBytes, std::string& text,
                          std::string& error);

// Makes dir (0700) unless something is there already. False with the reason in error otherwise.
bool MakeDirectory(const std::string& dir, std::string& error);
// Whether dir is private: a real directory (not a symbolic link), owned by the effective user and
// closed to the group and others. False with the reason in error otherwise.
bool CheckPrivateDirectory(const std::string& dir, std::string& error);
// Makes the absolute dir (0700, and its parent when that is missing too) unless it exists, then
// requires it to be private (CheckPrivateDirectory). False with the reason in error otherwise.
bool MakePrivateDirectory(const std::string& dir, std::string& error);
// MakePrivateDirectory, throwing Error with the reason.
void EnsurePrivateDirectory(const std::string& dir);
// Makes dir (0700) when it is missing; it must then be a directory. Throws Error.
void EnsureDirectory(const std::string& dir);

// Creates base/prefixXXXXXX with mode 0700 and returns its path. Throws Error.
std::string MakeUniqueDirectory(const std::string& base, const std::string& prefix);

// Writes text to path: created 0600 or truncated, never through a symbolic link. Throws Error.
void WriteFileNoFollow(const std::string& path, const std::string& text);

// Whether something (not followed when a link) exists at path.
bool PathExists(const std::string& path);

// Removes dir and everything below it without following links. Throws Error when something
// cannot be removed; a missing dir is no error.
void RemoveTree(const std::string& dir);

}  // namespace tarvo::connect::detail
