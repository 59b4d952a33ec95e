// Fuzzes the launch-request parse of the main listener: the text of a "LaunchSeparateProcess"
// thin request parsed as a whole (input source "TarvoNewThreadThinRequest", no validation), then
// the root element's "portfilepath". A parsed document must have a root element, and what comes
// out must be UTF-8.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_xml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QorUnicodeString text(std::string(reinterpret_cast<const char*>(data), size));
  QorIDOMDocument_var document;
  if (tarvo_fuzz::ParseText(text, "TarvoNewThreadThinRequest", document) < 0) return 0;

  QorIDOMElement_var root = tarvo_fuzz::RootOf(document);
  QorUnicodeString portFileDir;
  FUZZ_CHECK(root->GetAttribute("portfilepath", portFileDir) >= 0);
  FUZZ_CHECK(tarvo_fuzz::IsValidUtf8(portFileDir.view()));
  return 0;
}
