// POSIX texts of TarvoHelpTexts.h.
#include "TarvoHelpTexts.h"

const TarvoHelpTexts& TarvoSystemHelpTexts() {
  static const TarvoHelpTexts texts{
      "Runs the Tarvo agent's listener in the foreground until SIGINT, SIGTERM, SIGHUP or\n"
      "SIGQUIT (or a connector's logout); SIGUSR1, SIGUSR2 and SIGALRM are ignored.\n",
      "                             (default: $XDG_RUNTIME_DIR/tarvo, else ~/.tarvo/run;\n"
      "                             made 0700 when missing; refused when it is a\n"
      "                             symbolic link, belongs to another user, or the\n"
      "                             group or others may write to it, and when the\n"
      "                             directory above is another user's or others may\n"
      "                             write there without its sticky bit; one agent\n"
      "                             per directory)\n",
      "  --temp-dir DIR             the temporary directory \"QorTemp\" (default: $QorTemp,\n"
      "                             else ~/.tarvo/tmp; made and refused like\n",
      "                             where trace lines go (default: $TARVO_TRACE, else off)\n",
      "                             $TARVO_DO_SERVICE_PORT_FILE, else\n"
      "                             QorTemp/DOService/vutengine.port)\n",
      "  --port-file-dir DIR     where the agent's port file is (default: the agent's\n"
      "                          default, $XDG_RUNTIME_DIR/tarvo, else ~/.tarvo/run)\n",
      "                          (made 0700 when missing; not a link, and neither the\n"
      "                          group nor others may write to it) and print the\n",
      "fresh request directory under $QorTemp (else ~/.tarvo/tmp). A reply whose document\n"
      "says stage=\"accepted\" (an asynchronous command) is followed by its final document.\n"};
  return texts;
}
