// QorUuid: version 4 UUIDs from the system's random source. Portable code.
#include "QorUuid.h"

#include <atomic>
#include <chrono>
#include <random>

#include "QorCheck.h"
#include "common/QorOs.h"

namespace {

// Only when the system's source fails: distinct values from the clock, a counter and a seed.
void FillFallback(std::array<std::uint8_t, 16>& bytes) {
  static std::atomic<std::uint64_t> counter{0};
  std::seed_seq seed{
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()),
      static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()),
      counter.fetch_add(1), reinterpret_cast<std::uintptr_t>(&bytes)};
  std::mt19937_64 engine(seed);
  for (size_t i = 0; i < bytes.size(); i += 8) {
    std::uint64_t word = engine();
    for (size_t j = 0; j < 8; ++j) bytes[i + j] = static_cast<std::uint8_t>(word >> (8 * j));
  }
}

}  // namespace

QorUuid::QorUuid() {
  if (!qor_os::RandomBytes(bytes_.data(), bytes_.size())) {
    QorSysCheckFailure("system random source unavailable for a UUID", "", "", "", __FILE__,
                       __LINE__);
    FillFallback(bytes_);
  }
  bytes_[6] = static_cast<std::uint8_t>((bytes_[6] & 0x0Fu) | 0x40u);  // version 4
  bytes_[8] = static_cast<std::uint8_t>((bytes_[8] & 0x3Fu) | 0x80u);  // RFC 4122 variant
}

void QorUuid::UUID_to_chaine(char* buffer, int) const {
  if (buffer == nullptr) return;
  static const char kHex[] = "0123456789abcdef";
  char* out = buffer;
  for (size_t i = 0; i < bytes_.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) *out++ = '-';
    *out++ = kHex[bytes_[i] >> 4];
    *out++ = kHex[bytes_[i] & 0x0Fu];
  }
  *out = '\0';
}
