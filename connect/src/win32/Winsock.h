// Winsock started once for the process, as every socket call needs: the first caller starts it
// (version 2.2) and it is never stopped, since a library cannot know when its host is done with
// sockets. Windows leaf.
// Thread-safety: any thread; the start happens once.
#pragma once

#include <string>

namespace tarvo::connect::detail {

// True once Winsock is started; false with the reason in error when it cannot be.
bool StartWinsock(std::string& error);

}  // namespace tarvo::connect::detail
