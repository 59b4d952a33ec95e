// The messages a connector exchanges with a listener, under the names the tests and benchmarks
// use: the thin requests (ordinary and "LaunchSeparateProcess"), the thin responses, and the
// root attributes of a response document. Each is the connector kit's own piece.
// Thread-safety: all functions may be called from any thread.
#pragma once

#include <map>
#include <string>

#include "ThinMessages.h"

// A thin response as read from the connection (see tarvo::connect::detail::ThinReply).
using TarvoThinResponse = tarvo::connect::detail::ThinReply;

// Escapes a text for an XML attribute value in double quotes.
std::string TarvoXmlEscape(const std::string& text);

// <?xml version="1.0"?><request filename="F" dirname="D"/>
std::string TarvoMakeThinRequest(const std::string& dirname, const std::string& filename);
// <?xml version="1.0"?><request LaunchSeparateProcess="true" portfilepath="P" dirname="D"
// filename="F"/>
std::string TarvoMakeLaunchRequest(const std::string& portFileDir, const std::string& dirname,
                                   const std::string& filename);

// Parses a thin response; an empty or malformed text gives wellFormed = false.
TarvoThinResponse TarvoParseThinResponse(const std::string& text);

// The attributes of the root element of the response document at path. False with a reason when
// the file cannot be read or parsed.
bool TarvoReadResponseAttributes(const std::string& path,
                                 std::map<std::string, std::string>& attributes,
                                 std::string& error);
