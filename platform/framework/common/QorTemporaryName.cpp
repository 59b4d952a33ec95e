// Temporary names beside a file. Portable code; the seed comes from qor_os.
#include "common/QorTemporaryName.h"

#include <cstdint>
#include <ctime>

#include "common/QorOs.h"
#include "common/QorPathSyntax.h"

namespace qor_files {
namespace {

std::string RandomSuffix() {
  thread_local std::uint64_t state = [] {
    std::uint64_t seed = 0;
    if (!qor_os::RandomBytes(&seed, sizeof seed)) {
      // The clock alone would give threads seeded in the same second equal sequences; the thread
      // id sets them apart.
      seed = static_cast<std::uint64_t>(std::time(nullptr)) ^ qor_os::CurrentThreadId();
    }
    return seed;
  }();
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  state += 0x9E3779B97F4A7C15ull;  // splitmix64
  std::uint64_t bits = state;
  bits = (bits ^ (bits >> 30)) * 0xBF58476D1CE4E5B9ull;
  bits = (bits ^ (bits >> 27)) * 0x94D049BB133111EBull;
  bits ^= bits >> 31;
  std::string suffix(6, 'x');
  for (char& c : suffix) {
    // Takes the lowest base-62 digit, which the next line divides away; sizeof counts the
    // terminating null, hence the minus 1.
    c = kLetters[bits % (sizeof kLetters - 1)];
    bits /= sizeof kLetters - 1;
  }
  return suffix;
}

}  // namespace

// Builds the name without checking that it is free, so the caller must handle one already taken.
// Without a separator, "app.conf" becomes ".app.conf." plus the suffix.
std::string TemporaryNameBeside(const std::string& target) {
  const std::size_t separator = target.find_last_of(qor_os::PathSeparators());
  const std::size_t nameFrom = separator == std::string::npos ? 0 : separator + 1;
  return target.substr(0, nameFrom) + "." + target.substr(nameFrom) + "." + RandomSuffix();
}

}  // namespace qor_files
