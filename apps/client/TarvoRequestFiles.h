// The files a connector writes for a request: a fresh private request directory and the command
// document inside it. Used by tarvo-connect, tests and benchmarks.
// Thread-safety: all functions may be called from any thread.
#pragma once

#include <string>
#include <utility>
#include <vector>

using TarvoCommandAttributes = std::vector<std::pair<std::string, std::string>>;

// The command document's usual name.
constexpr const char* kTarvoCommandFile = "Request.xml";

// Makes a new directory (0700) with a unique name under base.
bool TarvoMakeRequestDirectory(const std::string& base, std::string& dir, std::string& error);

// Writes the command document <command cname="..." a="v" .../> in UTF-8 (0600, a symbolic link at
// path is refused). Attributes keep their order; cname comes first.
bool TarvoWriteCommandDocument(const std::string& path, const std::string& cname,
                               const TarvoCommandAttributes& attributes, std::string& error);

// Whether name is an XML attribute name this tool accepts (letters, digits, "_", "-", ".", not
// starting with a digit, "-" or ".").
bool TarvoIsAttributeName(const std::string& name);

// Reads a whole file; false when it cannot be read.
bool TarvoReadFile(const std::string& path, std::string& content);

// Removes a request directory and the files in it (no sub-directories are expected; symbolic
// links are removed, never followed).
void TarvoRemoveRequestDirectory(const std::string& dir);
