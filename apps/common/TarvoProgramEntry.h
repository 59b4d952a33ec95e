// The programs' entry: each program's main.cpp defines TarvoProgramMain, and the entry of the
// system (posix/TarvoEntry.cpp: main; win32/TarvoEntry.cpp: wmain, whose arguments it gives as
// UTF-8, with the console's output in UTF-8) calls it. The entry is compiled into each program
// itself, never into a library that a test program links beside its own main.
#pragma once

// The program's body, with its arguments in UTF-8; returns the exit status.
int TarvoProgramMain(int argc, char** argv);
