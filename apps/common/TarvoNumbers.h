// Reading the numbers of a command line: plain decimal digits within bounds, nothing else.
// Thread-safety: pure functions.
#pragma once

#include <chrono>
#include <string>

// True and value set when text is 1 to 9 decimal digits whose number lies in [low, high].
bool TarvoParseBoundedNumber(const std::string& text, int low, int high, int& value);

// True and value set when text is a positive number of seconds, at most maxSeconds, written as
// decimal digits with up to three after a point ("2", "0.5", "1.250").
bool TarvoParseSeconds(const std::string& text, int maxSeconds, std::chrono::milliseconds& value);
