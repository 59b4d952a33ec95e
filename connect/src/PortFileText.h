// The texts of the agent's port file and process-id file: decimal digits, then a line feed.
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>

namespace tarvo::connect::detail {

enum class PortText { kOk, kEmpty, kMalformed };

// "2000\n": one to five digits, one line feed, a value from 1 to 65535; nothing else.
PortText ParsePortText(std::string_view text, int& port);
// "4242\n": one to ten digits and a line feed, a value above 0.
bool ParsePidText(std::string_view text, long& pid);
// text as it may be shown in a message: at most 40 bytes, control characters as "\xNN".
std::string Printable(std::string_view text);

}  // namespace tarvo::connect::detail
