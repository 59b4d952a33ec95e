// Writes the response document of a built-in command: a root element "response" with its
// attributes in order (and optional text) into a request directory, in UTF-8, through the
// framework's XML builder. Used by the built-in handlers; owns nothing beyond the call.
// Thread-safety: may be called from any thread; each call uses its own builder and document.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "QorUnicodeString.h"

using TarvoAttributes = std::vector<std::pair<QorUnicodeString, QorUnicodeString>>;

// Writes directory/fileName. The document goes to a fresh temporary name in the same directory
// first (the framework's writer refuses a symbolic link there) and is renamed into place, so a
// connector that polls for the file never reads half of it. On success path receives the full
// path; on failure error says why and nothing is left behind.
HRESULT TarvoWriteResponseDocument(const QorUnicodeString& directory,
                                   const QorUnicodeString& fileName,
                                   const TarvoAttributes& attributes, const QorUnicodeString& text,
                                   QorUnicodeString& path, std::string& error);

// The document written as text (no XML declaration), for DO messages and tests.
HRESULT TarvoBuildElementText(const QorUnicodeString& elementName,
                              const TarvoAttributes& attributes, QorUnicodeString& text);
