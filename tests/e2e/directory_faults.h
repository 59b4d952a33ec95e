// The ways a directory of the agent's own (its port-file or temporary directory) can be unfit,
// each with the words of the reason the agent refuses it with.
// Thread-safety: constant values.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace e2e {

struct DirectoryFault {
  const char* name;
  // Makes the fault at dir; scratch is a private directory for what else it needs.
  std::function<void(const std::string& dir, const std::string& scratch)> prepare;
  const char* reason;
  bool rootOnly;  // only root can make it
};

inline const std::vector<DirectoryFault>& OwnDirectoryFaults() {
  static const std::vector<DirectoryFault> faults = {
      {"the group may write to it",
       [](const std::string& dir, const std::string&) {
         mkdir(dir.c_str(), 0700);
         chmod(dir.c_str(), 0775);
       },
       "the group or others may write to it", false},
      {"others may write to it",
       [](const std::string& dir, const std::string&) {
         mkdir(dir.c_str(), 0700);
         chmod(dir.c_str(), 0757);
       },
       "the group or others may write to it", false},
      {"symbolic link",
       [](const std::string& dir, const std::string& scratch) {
         const std::string target = scratch + "/elsewhere";
         mkdir(target.c_str(), 0700);
         if (symlink(target.c_str(), dir.c_str()) != 0) ADD_FAILURE() << "symlink";
       },
       "it is a symbolic link", false},
      {"another user's",
       [](const std::string& dir, const std::string&) {
         mkdir(dir.c_str(), 0700);
         if (chown(dir.c_str(), 65534, 65534) != 0) ADD_FAILURE() << "chown";
       },
       "it belongs to another user", true},
  };
  return faults;
}

}  // namespace e2e
