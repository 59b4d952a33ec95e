// Security identifiers the Windows tests play with, as the bytes a recorded table or DACL holds.
#pragma once

#include <windows.h>

#include <vector>

namespace test_support {

// S-1-5-21-1-2-3-1001: a user of another machine's domain, never the one running the test.
std::vector<BYTE> AnotherUserSid();

}  // namespace test_support
