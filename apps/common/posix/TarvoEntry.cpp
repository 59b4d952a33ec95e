// POSIX entry of a program (TarvoProgramEntry.h): the arguments as they come.
#include "TarvoProgramEntry.h"

int main(int argc, char** argv) {
  return TarvoProgramMain(argc, argv);
}
