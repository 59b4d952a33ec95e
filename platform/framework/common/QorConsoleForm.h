// The pieces of the console's journal form, apart so that tests can check them: the syslog
// prefix before each line, and the reading of $JOURNAL_STREAM. Internal to the framework.
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <string>

#include "QorConsole.h"

// text with "<N>" (the priority) before each line that begins in it. atLineStart says whether the
// stream stands at the start of a line before text (its last byte was a line feed, or it has none
// yet); it is updated to say the same after text.
std::string QorJournalForm(const std::string& text, QorConsolePriority priority, bool& atLineStart);

// The device and inode that a $JOURNAL_STREAM value names: two decimal numbers and a colon
// between, nothing else. False for anything else.
bool QorParseJournalStream(const char* value, std::uint64_t& device, std::uint64_t& inode);
