// What the tests ask of the system beyond the code under test, one body per system
// (support/posix/os.cpp, support/win32/os.cpp), so that a test file reads the same on both: the
// environment, fresh directories, paths, whether a file is its owner's alone, links and FIFOs
// where the system can make them, thread ids, and running a step in a forked child where the
// system forks.
// Thread-safety: the environment and the working directory belong to the whole process: set
// them only on a test's thread while no other thread reads them; the rest works on what it is
// given.
#pragma once

#include <functional>
#include <string>

namespace test_support {

// Sets name to value (null: removes it), where both the system's calls and the C library see it.
void SetEnvironment(const char* name, const char* value);
// name's value; false when it is not set.
bool GetEnvironment(const char* name, std::string& value);

// A new directory in the directory inside (which ends with a separator, as gtest's TempDir()
// does) whose name starts with prefix; empty when none can be made.
std::string MakeTemporaryDirectory(const std::string& inside, const std::string& prefix);
// A new directory at path that only its owner may enter (0700 on POSIX; on Windows the system's
// default for a new directory, which grants others no write). False when it cannot be made.
bool MakePrivateDirectory(const std::string& path);
// The separator the system joins paths with ('/', or '\' on Windows).
char PathSeparator();
// dir and name joined with PathSeparator().
std::string JoinPath(const std::string& dir, const std::string& name);
// The separator of a search list such as QOR_MSG_PATH (':', or ';' on Windows).
char PathListSeparator();
// The absolute path of the running program, as the system tells it.
std::string ProgramFile();

// Whether no one but the owner may read or write what is at path (a file 0600 or a directory
// 0700 on POSIX; on Windows a DACL that allows only this user, and the system's own account
// where Wine adds it). The reason when not.
bool IsOwnersAlone(const std::string& path, std::string& why);
// Lets others read (and enter) the directory at path, and also write to it when write is true:
// 0755 or 0775 on POSIX; on Windows an allowing entry for Everyone.
bool LetOthersIn(const std::string& path, bool write);

// A symbolic link at link that points to target. False when the system cannot make one here
// (Windows without the privilege, Wine).
bool MakeSymbolicLink(const std::string& target, const std::string& link);
// A FIFO at path. False when the system has none (Windows).
bool MakeFifo(const std::string& path);

// The system's id of the calling thread, asked of it directly.
unsigned long SystemThreadId();

// Whether the system forks.
bool CanFork();
// Runs step in a forked child and gives its exit code (step's result), or -1 when the child
// could not be made or did not end normally. Only where CanFork().
int RunInForkedChild(const std::function<int()>& step);
// The id of this process.
unsigned long ProcessId();

// Whether the program runs under Wine, which lacks some of what Windows has (docs/windows.md).
bool UnderWine();

}  // namespace test_support
