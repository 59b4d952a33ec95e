// The name of the temporary file that replaces a file whole: ".<name>.XXXXXX" beside it, in the
// same directory, so that moving it over the file replaces it at once. Internal to the framework:
// not installed.
// Thread-safety: any thread; each thread draws from a generator of its own.
#pragma once

#include <string>

namespace qor_files {

// A new name beside target; six letters or digits stand for the Xs, drawn from a generator seeded
// once per thread from the system's random source (no system call per name).
std::string TemporaryNameBeside(const std::string& target);

}  // namespace qor_files
