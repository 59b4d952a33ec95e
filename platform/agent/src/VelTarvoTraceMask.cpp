// The one place where secrets are taken out of text bound for a trace, the console or a dump:
// registered secret values, the value of a "CAS Transient URL ... =" line, and the values of
// attribute-like pairs whose name says it holds a secret. Portable code.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "VelTarvoClientTrace.h"

namespace {

constexpr const char* kMask = "***";
// Registered values kept; the oldest goes first when more arrive (each login brings a new one).
constexpr std::size_t kMaxSecrets = 256;

const char* const kSecretNameParts[] = {"password", "passwd", "pwd",        "secret",
                                        "token",    "ticket", "credential", "cas_transient"};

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

// Position of needle (lower case) in text, ignoring ASCII letter case; npos when absent.
std::size_t FindNoCase(const std::string& text, const std::string& needle, std::size_t from) {
  if (needle.size() > text.size()) return std::string::npos;
  for (std::size_t at = from; at + needle.size() <= text.size(); ++at) {
    std::size_t i = 0;
    while (i < needle.size() &&
           std::tolower(static_cast<unsigned char>(text[at + i])) == needle[i]) {
      ++i;
    }
    if (i == needle.size()) return at;
  }
  return std::string::npos;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool IsNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' ||
         c == ':';
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

bool NameHoldsSecret(const std::string& name) {
  const std::string lower = Lower(name);
  for (const char* part : kSecretNameParts) {
    if (lower.find(part) != std::string::npos) return true;
  }
  return false;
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

// " CAS Transient URL    = value": everything after the "=" up to the end of its line.
void MaskTransientUrlLines(std::string& text) {
  static const std::string kLabel = "cas transient url";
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
    std::size_t nameEnd = equals;
    while (nameEnd > 0 && IsBlank(text[nameEnd - 1])) --nameEnd;
    std::size_t nameBegin = nameEnd;
    while (nameBegin > 0 && IsNameChar(text[nameBegin - 1])) --nameBegin;
    std::size_t next = equals + 1;
    if (nameBegin < nameEnd && NameHoldsSecret(text.substr(nameBegin, nameEnd - nameBegin))) {
      std::size_t begin = equals + 1;
      while (begin < text.size() && IsBlank(text[begin])) ++begin;
      std::size_t end = begin;
      ValueBounds(text, begin, end);
      next = MaskRange(text, begin, end);
    }
    equals = text.find('=', next);
  }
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

std::string VelTarvoTraceMask(const std::string& line) {
  std::string text = line;
  MaskRegisteredSecrets(text);
  MaskTransientUrlLines(text);
  MaskSecretAttributes(text);
  return text;
}
