// The port file through which connectors find a listener: the port in decimal and a line feed.
// The text rules are portable (VelTarvoPortFile.cpp); the file operations are in the OS leaf
// (posix/VelTarvoPortFileIo.cpp). Nobody owns the file but its writer, which replaces it whole.
// Thread-safety: stateless; may be called from any thread.
#pragma once

#include <string>
#include <string_view>

#include "QorResult.h"
#include "VelTarvoDirectoryHandle.h"

// The name a listener gives its port file.
inline constexpr char kVelTarvoPortFileName[] = "vutengine.port";

// "2000\n"
std::string VelTarvoFormatPortText(int port);
// Decimal digits (1 to 65535) with at most one line feed after them; anything else is refused.
bool VelTarvoParsePortText(std::string_view text, int& port);
// Only the very text a listener writes (VelTarvoFormatPortText: no leading zero, one line feed):
// the test for a file that is to be deleted as a port file.
bool VelTarvoIsWrittenPortText(std::string_view text, int& port);

// Writes the port into name in the open directory dir so that a reader sees either no file or the
// whole text: a new temporary name there (O_EXCL, 0600), written, flushed, then renamed over
// name. On failure nothing is left behind.
HRESULT VelTarvoWritePortFile(const VelTarvoDirectoryHandle& dir, const std::string& name,
                              int port);
// Reads and parses the port file at path. E_FAIL when it is missing, unreadable or not a port.
HRESULT VelTarvoReadPortFile(const std::string& path, int& port);
