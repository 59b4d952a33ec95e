// QorUuid: a random (version 4) UUID, made at construction.
// Thread-safety: a value; construction may run on any thread.
#pragma once

#include <array>
#include <cstdint>

class QorUuid {
 public:
  static constexpr int kTextSize = 37;  // 36 characters and the terminating zero

  QorUuid();
  // Writes the 36 lowercase characters (8-4-4-4-12) and a zero into buffer (kTextSize bytes).
  // option: 0 is the only form.
  void UUID_to_chaine(char* buffer, int option = 0) const;

 private:
  std::array<std::uint8_t, 16> bytes_{};
};
