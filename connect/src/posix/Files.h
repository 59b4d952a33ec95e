// The kit's file-system calls: the home directory, small files read whole, its own directories,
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
// The kit's rule for a directory of its own: refused when it is a symbolic link, belongs to
// another user, or the group or others may write to it; 0755 and 0750 pass. False with the reason
// in error ("refusing DIR: it is a symbolic link") otherwise; also when it is not a directory.
bool CheckOwnDirectory(const std::string& dir, std::string& error);
// Makes the absolute dir (0700, and its parent when that is missing too) unless it exists, then
// holds it to the rule (CheckOwnDirectory). False with the reason in error otherwise.
bool MakeOwnDirectory(const std::string& dir, std::string& error);
// MakeOwnDirectory, throwing Error with the reason.
void EnsureOwnDirectory(const std::string& dir);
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
