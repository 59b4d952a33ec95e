// File checks for the tests.
// Thread-safety: any thread.
#pragma once

#include <string>

namespace test_support {

// Whether anything is at path, a symbolic link (even a dangling one) included.
bool FileExists(const std::string& path);

}  // namespace test_support
