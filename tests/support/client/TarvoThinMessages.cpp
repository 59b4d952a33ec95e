/*
 * Gives the connector kit's message functions the names the tests call: building, escaping and
 * parsing pass straight through, while reading a response document turns a thrown Error into false
 * and a reason.
 */
#include "TarvoThinMessages.h"

#include "XmlText.h"
#include "tarvo/connect/Errors.h"
#include "tarvo/connect/Result.h"

std::string TarvoXmlEscape(const std::string& text) {
  return tarvo::connect::detail::EscapeAttribute(text);
}

std::string TarvoMakeThinRequest(const std::string& dirname, const std::string& filename) {
  return tarvo::connect::detail::ThinRequestText(dirname, filename);
}

std::string TarvoMakeLaunchRequest(const std::string& portFileDir, const std::string& dirname,
                                   const std::string& filename) {
  return tarvo::connect::detail::LaunchRequestText(portFileDir, dirname, filename);
}

TarvoThinResponse TarvoParseThinResponse(const std::string& text) {
  return tarvo::connect::detail::ParseThinReply(text);
}

bool TarvoReadResponseAttributes(const std::string& path,
                                 std::map<std::string, std::string>& attributes,
                                 std::string& error) {
  try {
    // The assignment happens only after ReadResult has returned, so on an Error attributes still
    // holds what the caller had in it.
    attributes = tarvo::connect::ReadResult(path).attributes;
    return true;
  } catch (const tarvo::connect::Error& e) {
    error = e.what();
    return false;
  }
}
