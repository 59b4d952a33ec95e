// The short messages on the connection: the thin requests a connector sends (ordinary ones and
// "LaunchSeparateProcess") and the thin responses it reads back.
// Thread-safety: pure functions.
#pragma once

#include <string>

#include "tarvo/connect/Command.h"

namespace tarvo::connect::detail {

// The command document's usual name.
constexpr const char* kCommandFile = "Request.xml";

// <?xml version="1.0"?><request filename="F" dirname="D"/>, values escaped. Throws Error for a
// value XML cannot carry.
std::string ThinRequestText(const std::string& dirname, const std::string& filename);
// <?xml version="1.0"?><request LaunchSeparateProcess="true" portfilepath="P" dirname="D"
// filename="F"/>: D/F is the command document the main listener may read to choose its registry.
std::string LaunchRequestText(const std::string& portFileDir, const std::string& dirname,
                              const std::string& filename);

// A thin response as it came.
struct ThinReply {
  std::string text;          // the message as it came
  bool wellFormed = false;   // it parsed as XML
  std::string parseError;    // why it did not (empty for an empty reply)
  std::string root;          // the root element's name
  Attributes attributes;     // the root's attributes, in order
  std::string dirname;       // the directory of the document it names (empty for a launch reply)
  std::string filename;      // that document's file name
  std::string portfilepath;  // launch reply: the main listener's port-file directory
  bool launch = false;       // a launch reply (LaunchSeparateProcess="true")
  std::string result;        // launch reply: "success" or "failure"
  std::string body;          // the text inside the root (launch reply: " Successful ")

  // dirname joined with filename; empty when either is missing.
  std::string DocumentPath() const;
};
ThinReply ParseThinReply(const std::string& text);

// A directory as replies are matched by it: without trailing separators.
std::string DirectoryKey(const std::string& dir);
// A name that is a single path component: not empty, no separator ("/"; "\" too on Windows), not
// "." or "..".
bool IsSingleComponent(const std::string& name);

}  // namespace tarvo::connect::detail
