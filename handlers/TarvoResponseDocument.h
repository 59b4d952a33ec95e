// Writes the response document of a built-in command: a root element "response" with its
// attributes in order (and optional text) into a request directory, in UTF-8, through the
// framework's XML builder. Used by the built-in handlers; owns nothing beyond the call.
// Thread-safety: may be called from any thread; each call uses its own builder and document.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "QorUnicodeString.h"
#include "VelTarvoDirectoryHandle.h"

using TarvoAttributes = std::vector<std::pair<QorUnicodeString, QorUnicodeString>>;

// Writes fileName into the request directory as the request processor opened it (opened, and
// held to the one rule, at directoryPath when no handle is given): a temporary file beside it,
// renamed into place, so a connector that polls for the file never reads half of it, and a
// symbolic link at that name is replaced, never followed. On success path receives the full
// path; on failure error says why and nothing is left behind.
HRESULT TarvoWriteResponseDocument(const VelTarvoDirectoryHandle& directory,
                                   const QorUnicodeString& directoryPath,
                                   const QorUnicodeString& fileName,
                                   const TarvoAttributes& attributes, const QorUnicodeString& text,
                                   QorUnicodeString& path, std::string& error);

// The document written as text (no XML declaration), for DO messages and tests.
HRESULT TarvoBuildElementText(const QorUnicodeString& elementName,
                              const TarvoAttributes& attributes, QorUnicodeString& text);
