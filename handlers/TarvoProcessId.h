// The id of this process, as the built-in answers and the host's lines and files give it. One body
// per operating system, in the leaf (posix/, win32/).
// Thread-safety: any thread.
#pragma once

long TarvoProcessId();
