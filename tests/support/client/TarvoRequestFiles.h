// The files a connector writes for a request, under the names the tests and benchmarks use: a
// fresh private request directory and the command document inside it. Each is the connector
// kit's own piece.
// Thread-safety: all functions may be called from any thread.
#pragma once

#include <string>

#include "tarvo/connect/Command.h"

using TarvoCommandAttributes = tarvo::connect::Attributes;

// The command document's usual name.
constexpr const char* kTarvoCommandFile = "Request.xml";

// Makes a new directory (0700) with a unique name under base.
bool TarvoMakeRequestDirectory(const std::string& base, std::string& dir, std::string& error);

// Writes the command document <command cname="..." a="v" .../> in UTF-8 (0600, a symbolic link at
// path is refused). Attributes keep their order; cname comes first.
bool TarvoWriteCommandDocument(const std::string& path, const std::string& cname,
                               const TarvoCommandAttributes& attributes, std::string& error);

// Reads a whole regular file; false when it cannot be read.
bool TarvoReadFile(const std::string& path, std::string& content);

// Removes a request directory and everything in it (symbolic links are removed, never
// followed).
void TarvoRemoveRequestDirectory(const std::string& dir);
