// The kit's file-system calls: the environment and its default directories, paths joined and split the system's way,
// small files read whole, its own directories, files written without following a link, directory
// trees removed without following links. One body per operating system, in its leaf (posix/,
// win32/).
// Thread-safety: every function may be called from any thread.
#pragma once

#include <cstddef>
#include <string>

namespace tarvo::connect::detail {

// The agent's default port-file directory: "$XDG_RUNTIME_DIR/tarvo" when XDG_RUNTIME_DIR is an
// absolute path, else "<home>/.tarvo/run" (POSIX); "%LOCALAPPDATA%\Tarvo\run" (Windows). Empty
// when the system names no such place.
std::string DefaultRunDirectory();
// The default base of request directories when QorTemp is not set: "<home>/.tarvo/tmp" (POSIX);
// "%LOCALAPPDATA%\Tarvo\tmp" (Windows). Empty when the system names no such place.
std::string DefaultTemporaryDirectory();
// Why the defaults above are empty, as a connector can mend it: "XDG_RUNTIME_DIR and HOME are
// not set", and the one variable the temporary default comes from ("HOME").
std::string WhyNoRunDirectory();
const char* HomeVariable();

// The environment variable name, as the system holds it (on Windows read in UTF-16, given as
// UTF-8). False when it is not set.
bool EnvironmentValue(const char* name, std::string& value);

// The home directory: $HOME when it is absolute, else the password database's entry for the
// effective user (POSIX); %USERPROFILE% (Windows). Empty when neither is known.
std::string HomeDirectory();

// The characters that separate path components ("/"; "\" and "/" on Windows).
const char* PathSeparators();
// dir and name joined with one separator (no doubled one).
std::string JoinPath(const std::string& dir, const std::string& name);
// The directory part of path (the root, such as "/", for a file in it; empty when there is none)
// and its last component.
void SplitPath(const std::string& path, std::string& dir, std::string& name);
// The absolute, resolved form of path; empty, with the reason in error, when it cannot be
// resolved.
std::string RealPath(const std::string& path, std::string& error);
// Whether this user may read the file at path; the reason in error when not.
bool CanRead(const std::string& path, std::string& error);

enum class ReadOutcome { kOk, kMissing, kNotRegular, kTooLarge, kError };
// Reads the regular file at path whole, up to maxBytes. A FIFO or device at path is refused
// without blocking. error receives the system's reason for kError.
ReadOutcome ReadSmallFile(const std::string& path, std::size_t maxBytes, std::string& text,
                          std::string& error);

enum class DirectoryState { kDirectory, kMissing, kNotDirectory, kError };
// What is at dir, links followed; the system's reason in error for kError.
DirectoryState LookAtDirectory(const std::string& dir, std::string& error);

// Makes dir (for this user alone) unless something is there already. False with the reason in
// error otherwise.
bool MakeDirectory(const std::string& dir, std::string& error);
// The kit's rule for a directory of its own: refused when it is a symbolic link (on Windows any
// reparse point), belongs to another user, or others may write to it (POSIX: the group or others;
// 0755 and 0750 pass). False with the reason in error ("refusing DIR: it is a symbolic link")
// otherwise; also when it is not a directory.
bool CheckOwnDirectory(const std::string& dir, std::string& error);
// Makes the absolute dir (for this user alone, and its parent when that is missing too) unless it
// exists, then holds it to the rule (CheckOwnDirectory). False with the reason in error otherwise.
bool MakeOwnDirectory(const std::string& dir, std::string& error);
// MakeOwnDirectory, throwing Error with the reason.
void EnsureOwnDirectory(const std::string& dir);
// Makes dir (for this user alone) when it is missing; it must then be a directory. Throws Error.
void EnsureDirectory(const std::string& dir);

// Creates base/prefixXXXXXX for this user alone and returns its path. Throws Error.
std::string MakeUniqueDirectory(const std::string& base, const std::string& prefix);

// Writes text to path: created for this user alone or truncated, never through a symbolic link.
// Throws Error.
void WriteFileNoFollow(const std::string& path, const std::string& text);

// Whether something (not followed when a link) exists at path.
bool PathExists(const std::string& path);

// Removes dir and everything below it without following links. Throws Error when something
// cannot be removed; a missing dir is no error.
void RemoveTree(const std::string& dir);

}  // namespace tarvo::connect::detail
