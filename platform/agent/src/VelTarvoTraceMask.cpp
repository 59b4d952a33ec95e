// The one place where secrets are taken out of text bound for a trace, the console or a dump:
// registered secret values, the value of a "CAS Transient URL ... =" line, and the values of
// attribute-like pairs whose name says it holds a secret. Portable code.
#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "VelTarvoClientTrace.h"
#include "VelTarvoTraceInternal.h"

namespace {

constexpr const char* kMask = "***";
// Registered values kept; the oldest goes first when more arrive (each login brings a new one).
constexpr std::size_t kMaxSecrets = 256;

constexpr std::string_view kSecretNameParts[] = {
    "password", "passwd", "pwd", "secret", "token", "ticket", "credential", "cas_transient"};

struct SecretRegistry {
  std::mutex mutex;
  std::deque<std::string> byAge;      // guarded by mutex; no duplicates, oldest first
  std::vector<std::string> byLength;  // guarded by mutex; the same values, longest first
  std::atomic<bool> any{false};
};

SecretRegistry& Secrets() {
  static SecretRegistry* registry = new SecretRegistry;  // never destroyed
  return *registry;
}

// The lower case of an ASCII letter; every other byte as it is (names and labels are ASCII).
char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether needle (lower case) stands in text at position at, ignoring ASCII letter case.
bool MatchesNoCase(std::string_view text, std::size_t at, std::string_view needle) {
  if (at > text.size() || needle.size() > text.size() - at) return false;
  for (std::size_t i = 0; i < needle.size(); ++i) {
    if (LowerAscii(text[at + i]) != needle[i]) return false;
  }
  return true;
}

char UpperAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Position of needle (lower case) in text, ignoring ASCII letter case; npos when absent. The
// candidates are found by a search for either case of the first letter, not byte by byte.
std::size_t FindNoCase(std::string_view text, std::string_view needle, std::size_t from) {
  if (needle.empty() || needle.size() > text.size()) return std::string::npos;
  const char lower = needle[0];
  const char upper = UpperAscii(lower);
  std::size_t nextLower = text.find(lower, from);
  std::size_t nextUpper = upper == lower ? std::string::npos : text.find(upper, from);
  while (true) {
    const std::size_t at = std::min(nextLower, nextUpper);
    if (at == std::string::npos || at + needle.size() > text.size()) return std::string::npos;
    if (MatchesNoCase(text, at, needle)) return at;
    if (at == nextLower) nextLower = text.find(lower, at + 1);
    if (at == nextUpper) nextUpper = text.find(upper, at + 1);
  }
}

// Letters and digits of ASCII (as the C locale's isalnum) and "_-.:".
bool IsNameChar(char c) {
  static const std::array<bool, 256> kNameChars = [] {
    std::array<bool, 256> chars{};
    for (int b = 0; b < 256; ++b) {
      chars[static_cast<std::size_t>(b)] = (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') ||
                                           (b >= 'a' && b <= 'z') || b == '_' || b == '-' ||
                                           b == '.' || b == ':';
    }
    return chars;
  }();
  return kNameChars[static_cast<unsigned char>(c)];
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// Whether some name part begins with the two (lower-case) characters: most pairs begin none,
// and cost one look-up. Bit n of kSecond[c] stands for the letter 'a' + n after c.
bool StartsSecretPart(char first, char second) {
  static const std::array<std::uint32_t, 256> kSecond = [] {
    std::array<std::uint32_t, 256> pairs{};
    for (std::string_view part : kSecretNameParts) {
      pairs[static_cast<unsigned char>(part[0])] |= 1u << (part[1] - 'a');
    }
    return pairs;
  }();
  return second >= 'a' && second <= 'z' &&
         (kSecond[static_cast<unsigned char>(first)] & (1u << (second - 'a'))) != 0;
}

bool NameHoldsSecret(std::string_view name) {
  for (std::size_t at = 0; at + 1 < name.size(); ++at) {
    const char c = LowerAscii(name[at]);
    if (!StartsSecretPart(c, LowerAscii(name[at + 1]))) continue;
    for (std::string_view part : kSecretNameParts) {
      if (part[0] == c && MatchesNoCase(name, at, part)) return true;
    }
  }
  return false;
}

// The start of the attribute-like name that ends just before text[equals] ("=", blanks allowed
// before it); nameEnd receives its end. Empty when no name characters stand there.
std::size_t NameBefore(const std::string& text, std::size_t equals, std::size_t& nameEnd) {
  nameEnd = equals;
  while (nameEnd > 0 && IsBlank(text[nameEnd - 1])) --nameEnd;
  std::size_t nameBegin = nameEnd;
  while (nameBegin > 0 && IsNameChar(text[nameBegin - 1])) --nameBegin;
  return nameBegin;
}

void ReplaceAll(std::string& text, const std::string& value) {
  for (std::size_t at = text.find(value); at != std::string::npos;
       at = text.find(value, at + std::strlen(kMask))) {
    text.replace(at, value.size(), kMask);
  }
}

void MaskRegisteredSecrets(std::string& text) {
  SecretRegistry& registry = Secrets();
  if (!registry.any.load(std::memory_order_relaxed)) return;
  std::lock_guard<std::mutex> lock(registry.mutex);
  for (const std::string& value : registry.byLength) ReplaceAll(text, value);
}

// Replaces [begin, end) with the mask unless it is empty; returns the position after the mask.
std::size_t MaskRange(std::string& text, std::size_t begin, std::size_t end) {
  if (end <= begin) return end;
  text.replace(begin, end - begin, kMask);
  return begin + std::strlen(kMask);
}

constexpr std::string_view kTransientUrlLabel = "cas transient url";

// " CAS Transient URL    = value": everything after the "=" up to the end of its line.
void MaskTransientUrlLines(std::string& text) {
  constexpr std::string_view kLabel = kTransientUrlLabel;
  std::size_t from = 0;
  while (true) {
    const std::size_t label = FindNoCase(text, kLabel, from);
    if (label == std::string::npos) return;
    const std::size_t lineEnd = std::min(text.find_first_of("\r\n", label), text.size());
    std::size_t equals = text.find('=', label + kLabel.size());
    if (equals == std::string::npos || equals >= lineEnd) {
      from = label + kLabel.size();
      continue;
    }
    std::size_t value = equals + 1;
    while (value < lineEnd && IsBlank(text[value])) ++value;
    from = MaskRange(text, value, lineEnd);
  }
}

// Finds where the value that starts at begin ends; quoted values keep their quotes.
void ValueBounds(const std::string& text, std::size_t& begin, std::size_t& end) {
  static const char* const kEntityQuotes[] = {"&quot;", "&apos;", "&#34;", "&#39;"};
  if (begin >= text.size()) {
    end = begin;
    return;
  }
  const char first = text[begin];
  if (first == '"' || first == '\'') {
    ++begin;
    end = std::min(text.find(first, begin), text.size());
    return;
  }
  for (const char* quote : kEntityQuotes) {
    const std::size_t length = std::strlen(quote);
    if (text.compare(begin, length, quote) == 0) {
      begin += length;
      end = std::min(text.find(quote, begin), text.size());
      return;
    }
  }
  end = begin;
  while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])) &&
         std::strchr("\"'<>&,;)", text[end]) == nullptr) {
    ++end;
  }
}

// name="v", name = 'v', name=v and name=&quot;v&quot; where the name marks a secret.
void MaskSecretAttributes(std::string& text) {
  std::size_t equals = text.find('=');
  while (equals != std::string::npos) {
    std::size_t nameEnd = 0;
    const std::size_t nameBegin = NameBefore(text, equals, nameEnd);
    std::size_t next = equals + 1;
    if (nameBegin < nameEnd &&
        NameHoldsSecret(std::string_view(text).substr(nameBegin, nameEnd - nameBegin))) {
      std::size_t begin = equals + 1;
      while (begin < text.size() && IsBlank(text[begin])) ++begin;
      std::size_t end = begin;
      ValueBounds(text, begin, end);
      next = MaskRange(text, begin, end);
    }
    equals = text.find('=', next);
  }
}

// Whether the transient URL label or an "=" after a secret-bearing name occurs. Both masks below
// need an "=", so a line without one is left as it is after a single search; most lines (no
// secret in them) cost these searches and nothing more.
bool MayHoldPatternSecret(const std::string& text) {
  std::size_t equals = text.find('=');
  if (equals == std::string::npos) return false;
  for (; equals != std::string::npos; equals = text.find('=', equals + 1)) {
    std::size_t nameEnd = 0;
    const std::size_t nameBegin = NameBefore(text, equals, nameEnd);
    if (nameBegin < nameEnd &&
        NameHoldsSecret(std::string_view(text).substr(nameBegin, nameEnd - nameBegin))) {
      return true;
    }
  }
  return FindNoCase(text, kTransientUrlLabel, 0) != std::string::npos;
}

}  // namespace

void VelTarvoTraceRegisterSecret(const std::string& value) {
  if (value.empty()) return;
  SecretRegistry& registry = Secrets();
  std::lock_guard<std::mutex> lock(registry.mutex);
  auto& byAge = registry.byAge;
  if (std::find(byAge.begin(), byAge.end(), value) != byAge.end()) return;
  if (byAge.size() >= kMaxSecrets) byAge.pop_front();
  byAge.push_back(value);
  // Longest first, so that a secret that contains another is masked whole.
  registry.byLength.assign(byAge.begin(), byAge.end());
  std::stable_sort(registry.byLength.begin(), registry.byLength.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  registry.any.store(true, std::memory_order_relaxed);
}

namespace veltarvo_trace {

void MaskInPlace(std::string& text) {
  MaskRegisteredSecrets(text);
  if (!MayHoldPatternSecret(text)) return;
  MaskTransientUrlLines(text);
  MaskSecretAttributes(text);
}

}  // namespace veltarvo_trace

std::string VelTarvoTraceMask(const std::string& line) {
  std::string text = line;
  veltarvo_trace::MaskInPlace(text);
  return text;
}
