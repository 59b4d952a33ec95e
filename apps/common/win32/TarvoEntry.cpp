// Windows entry of a program (TarvoProgramEntry.h): the arguments come in UTF-16 (wmain, linked
// with -municode) and go on in UTF-8, so that a path with non-ASCII letters works; the console
// shows the program's UTF-8 lines as they are.
#include <windows.h>

#include <string>
#include <vector>

#include "TarvoProgramEntry.h"
#include "win32/Text.h"

int wmain(int argc, wchar_t** argv) {
  ::SetConsoleOutputCP(CP_UTF8);
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) arguments.push_back(tarvo::connect::detail::ToUtf8(argv[i]));
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(&argument[0]);
  pointers.push_back(nullptr);
  return TarvoProgramMain(argc, pointers.data());
}
