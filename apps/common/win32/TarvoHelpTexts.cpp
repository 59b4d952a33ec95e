// Windows texts of TarvoHelpTexts.h.
#include "TarvoHelpTexts.h"

const TarvoHelpTexts& TarvoSystemHelpTexts() {
  static const TarvoHelpTexts texts{
      "Runs the Tarvo agent's listener in the foreground until Ctrl+C, Ctrl+Break, its\n"
      "console is closed, or the user logs off or the system shuts down (or a connector's\n"
      "logout).\n",
      "                             (default: %LOCALAPPDATA%\\Tarvo\\run; made for this\n"
      "                             user alone when missing; refused when it is a\n"
      "                             reparse point (a symbolic link or a junction),\n"
      "                             belongs to another user, or others may write to\n"
      "                             it; one agent per directory)\n",
      "  --temp-dir DIR             the temporary directory \"QorTemp\" (default: %QorTemp%,\n"
      "                             else %LOCALAPPDATA%\\Tarvo\\tmp; made and refused like\n",
      "                             where trace lines go (default: %TARVO_TRACE%, else off)\n",
      "                             %TARVO_DO_SERVICE_PORT_FILE%, else\n"
      "                             QorTemp\\DOService\\vutengine.port)\n",
      "  --port-file-dir DIR     where the agent's port file is (default: the agent's\n"
      "                          default, %LOCALAPPDATA%\\Tarvo\\run)\n",
      "                          (made for this user alone when missing; not a reparse\n"
      "                          point, and no one else may write to it) and print the\n",
      "fresh request directory under %QorTemp% (else %LOCALAPPDATA%\\Tarvo\\tmp). A reply\n"
      "whose document says stage=\"accepted\" (an asynchronous command) is followed by its\n"
      "final document.\n"};
  return texts;
}
