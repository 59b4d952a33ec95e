// The messages a connector exchanges with a listener: the thin requests it sends (ordinary and
// "LaunchSeparateProcess") and the thin responses it reads back, plus reading the "result" of a
// response document. Values only; used by TarvoClient, tarvo-connect, tests and benchmarks.
// Thread-safety: all functions may be called from any thread.
#pragma once

#include <map>
#include <string>

// A thin response as read from the connection.
struct TarvoThinResponse {
  std::string text;          // the message as it came
  bool wellFormed = false;   // it parsed as XML with a root element
  std::string dirname;       // the directory of the document it names (empty for a launch reply)
  std::string filename;      // that document's file name
  std::string portfilepath;  // launch reply: the main listener's port-file directory
  bool launch = false;       // a launch reply (LaunchSeparateProcess="true")
  std::string result;        // launch reply: "success" or "failure"

  // dirname joined with filename; empty when either is missing.
  std::string DocumentPath() const;
};

// Escapes a text for an XML attribute value in double quotes.
std::string TarvoXmlEscape(const std::string& text);

// <?xml version="1.0"?><request filename="F" dirname="D"/>
std::string TarvoMakeThinRequest(const std::string& dirname, const std::string& filename);
// <?xml version="1.0"?><request LaunchSeparateProcess="true" portfilepath="P" dirname="D"
// filename="F"/>: the command document D/F is what the main listener reads to choose the registry
// while none is chosen yet.
std::string TarvoMakeLaunchRequest(const std::string& portFileDir, const std::string& dirname,
                                   const std::string& filename);

// Parses a thin response; an empty or malformed text gives wellFormed = false.
TarvoThinResponse TarvoParseThinResponse(const std::string& text);

// The attributes of the root element of the response document at path. False with a reason when
// the file cannot be read or parsed.
bool TarvoReadResponseAttributes(const std::string& path,
                                 std::map<std::string, std::string>& attributes,
                                 std::string& error);
