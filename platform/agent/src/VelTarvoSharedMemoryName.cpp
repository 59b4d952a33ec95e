// VelTarvoSharedMemory::PosixNameFor and IsAgentAreaName: the portable naming rules of
// shared-memory areas.
#include <string>
#include <string_view>

#include "VelTarvoSharedMemory.h"

namespace {

constexpr char kFcsSuffix[] = "_FCS";
constexpr char kMcsSuffix[] = "_MCS";
constexpr std::size_t kUuidLength = 36;
constexpr std::size_t kSuffixLength = sizeof kFcsSuffix - 1;

bool IsLowerHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// 8-4-4-4-12 lowercase hexadecimal digits, version 4, of the RFC 4122 variant: what QorUuid
// writes.
bool IsLowercaseUuidV4(std::string_view text) {
  if (text.size() != kUuidLength) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !IsLowerHex(text[i])) return false;
  }
  const char variant = text[19];
  return text[14] == '4' && (variant == '8' || variant == '9' || variant == 'a' || variant == 'b');
}

}  // namespace

std::string VelTarvoSharedMemory::PosixNameFor(const QorUnicodeString& key) {
  std::string name = "/";
  name += key.str();
  for (std::size_t i = 1; i < name.size(); ++i) {
    if (name[i] == '\\' || name[i] == '/') name[i] = '_';
  }
  return name;
}

bool VelTarvoSharedMemory::IsAgentAreaName(const std::string& posixName) {
  if (posixName == PosixNameFor(kVelTarvoHarnessKeyForFCS) ||
      posixName == PosixNameFor(kVelTarvoHarnessKeyForMCS)) {
    return true;
  }
  const std::string_view name(posixName);
  if (name.size() != 1 + kUuidLength + kSuffixLength || name[0] != '/') return false;
  const std::string_view suffix = name.substr(1 + kUuidLength);
  return (suffix == kFcsSuffix || suffix == kMcsSuffix) &&
         IsLowercaseUuidV4(name.substr(1, kUuidLength));
}
