// Reading the numbers of a command line: plain decimal digits within bounds, nothing else.
// Thread-safety: a pure function.
#pragma once

#include <string>

// True and value set when text is 1 to 9 decimal digits whose number lies in [low, high].
bool TarvoParseBoundedNumber(const std::string& text, int low, int high, int& value);
