// The one place where secrets are taken out of text bound for a trace, the console or a dump:
// registered secret values, the value of a "CAS Transient URL ... =" line, the values of
// attribute-like pairs whose name says it holds a secret (whatever blanks or line breaks stand
// around the "="), the text of elements so named (also in markup quoted inside a CDATA section or
// a comment), and the value of a name/value pair whose name is so named. A name is read whole,
// letters beyond ASCII included. Each pass marks the bytes to hide on the original text; the text
// is then written once, each run of marked bytes as "***". Every pass is linear in the text.
// Portable code.
#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "QorMutex.h"
#include "VelTarvoClientTrace.h"
#include "VelTarvoTraceInternal.h"

namespace {

constexpr const char* kMask = "***";
// Registered values kept; the oldest goes first when more arrive (each login brings a new one).
constexpr std::size_t kMaxSecrets = 256;

// A name holds a secret when one of these stands anywhere in it ("_" also stands for "-" or for
// nothing: "api-key", "apikey")...
constexpr std::string_view kSecretNameParts[] = {
    "password", "passwd",     "pwd",    "passphrase", "secret",       "token",
    "ticket",   "credential", "apikey", "api_key",    "cas_transient"};
// ... or one of these as a word of it: bounded by the name's ends, by characters that are not
// letters, or by a change from a small to a capital letter ("user_pin", "x-auth", "sessionId",
// not "spinning").
constexpr std::string_view kSecretNameWords[] = {"auth",   "authorization", "cookie",     "session",
                                                 "bearer", "pin",           "private_key"};

struct SecretRegistry {
  QorMutex mutex;
  std::deque<std::string> byAge QOR_GUARDED_BY(mutex);      // no duplicates, oldest first
  std::vector<std::string> byLength QOR_GUARDED_BY(mutex);  // the same values, longest first
  std::atomic<bool> any{false};
};

SecretRegistry& Secrets() {
  static SecretRegistry* registry = new SecretRegistry;  // never destroyed
  return *registry;
}

bool IsLower(char c) {
  return c >= 'a' && c <= 'z';
}
bool IsUpper(char c) {
  return c >= 'A' && c <= 'Z';
}
// A byte of a character beyond ASCII: in a name, part of a letter ("passwordé").
bool IsBeyondAscii(char c) {
  return (static_cast<unsigned char>(c) & 0x80) != 0;
}
bool IsLetter(char c) {
  return IsLower(c) || IsUpper(c) || IsBeyondAscii(c);
}

// The lower case of an ASCII letter; every other byte as it is (the secret names are ASCII).
char LowerAscii(char c) {
  return IsUpper(c) ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether needle (lower case) stands in text at position at, ignoring ASCII letter case.
bool MatchesNoCase(std::string_view text, std::size_t at, std::string_view needle) {
  if (at > text.size() || needle.size() > text.size() - at) return false;
  for (std::size_t i = 0; i < needle.size(); ++i) {
    if (LowerAscii(text[at + i]) != needle[i]) return false;
  }
  return true;
}

// The length of the match of part (lower case) at name[at], ignoring letter case, where a "_" of
// part matches "_", "-" or nothing; 0 when part does not stand there.
std::size_t MatchPart(std::string_view name, std::size_t at, std::string_view part) {
  std::size_t i = at;
  for (char wanted : part) {
    if (wanted == '_') {
      if (i < name.size() && (name[i] == '_' || name[i] == '-')) ++i;
      continue;
    }
    if (i >= name.size() || LowerAscii(name[i]) != wanted) return 0;
    ++i;
  }
  return i - at;
}

bool WordStartsAt(std::string_view name, std::size_t at) {
  if (at == 0 || !IsLetter(name[at - 1])) return true;
  return IsUpper(name[at]) &&
         (IsLower(name[at - 1]) || (at + 1 < name.size() && IsLower(name[at + 1])));
}

bool WordEndsAt(std::string_view name, std::size_t end) {
  if (end >= name.size() || !IsLetter(name[end])) return true;
  return IsUpper(name[end]) && IsLower(name[end - 1]);
}

char UpperAscii(char c) {
  return IsLower(c) ? static_cast<char>(c - 'a' + 'A') : c;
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

// Letters and digits of ASCII (as the C locale's isalnum), "_-.:" and every byte beyond ASCII
// (the letters of other scripts that names may hold, whole in UTF-8).
bool IsNameChar(char c) {
  static const std::array<bool, 256> kNameChars = [] {
    std::array<bool, 256> chars{};
    for (int b = 0; b < 256; ++b) {
      chars[static_cast<std::size_t>(b)] = (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') ||
                                           (b >= 'a' && b <= 'z') || b == '_' || b == '-' ||
                                           b == '.' || b == ':' || b >= 0x80;
    }
    return chars;
  }();
  return kNameChars[static_cast<unsigned char>(c)];
}

// Blanks that may stand around an "=" or inside a tag.
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Whether some part or word begins with the two (lower-case) characters: most pairs begin none,
// and cost one look-up. Bit n of kSecond[c] stands for the letter 'a' + n after c.
bool StartsSecretName(char first, char second) {
  static const std::array<std::uint32_t, 256> kSecond = [] {
    std::array<std::uint32_t, 256> pairs{};
    auto add = [&](std::string_view name) {
      pairs[static_cast<unsigned char>(name[0])] |= 1u << (name[1] - 'a');
    };
    for (std::string_view part : kSecretNameParts) add(part);
    for (std::string_view word : kSecretNameWords) add(word);
    return pairs;
  }();
  return IsLower(second) &&
         (kSecond[static_cast<unsigned char>(first)] & (1u << (second - 'a'))) != 0;
}

bool NameHoldsSecret(std::string_view name) {
  for (std::size_t at = 0; at + 1 < name.size(); ++at) {
    const char c = LowerAscii(name[at]);
    if (!StartsSecretName(c, LowerAscii(name[at + 1]))) continue;
    for (std::string_view part : kSecretNameParts) {
      if (part[0] == c && MatchPart(name, at, part) > 0) return true;
    }
    if (!WordStartsAt(name, at)) continue;
    for (std::string_view word : kSecretNameWords) {
      if (word[0] != c) continue;
      const std::size_t length = MatchPart(name, at, word);
      if (length > 0 && WordEndsAt(name, at + length)) return true;
    }
  }
  return false;
}

// The bytes of one text that are to be hidden. Nothing is allocated until the first mark.
class Marks {
 public:
  explicit Marks(std::size_t size) : size_(size) {}
  void Mark(std::size_t begin, std::size_t end) {
    end = std::min(end, size_);
    if (begin >= end) return;
    if (marked_.empty()) marked_.assign(size_, 0);
    std::fill(marked_.begin() + static_cast<std::ptrdiff_t>(begin),
              marked_.begin() + static_cast<std::ptrdiff_t>(end), 1);
  }
  bool Any() const { return !marked_.empty(); }
  // The text with each run of marked bytes written as the mask.
  std::string Apply(std::string_view text) const {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
      if (marked_[at] == 0) {
        const std::size_t from = at;
        while (at < text.size() && marked_[at] == 0) ++at;
        out.append(text, from, at - from);
      } else {
        while (at < text.size() && marked_[at] != 0) ++at;
        out += kMask;
      }
    }
    return out;
  }

 private:
  std::size_t size_;
  std::vector<char> marked_;
};

void MarkRegisteredSecrets(std::string_view text, Marks& marks) {
  SecretRegistry& registry = Secrets();
  if (!registry.any.load(std::memory_order_relaxed)) return;
  QorMutexLock lock(registry.mutex);
  for (const std::string& value : registry.byLength) {
    for (std::size_t at = text.find(value); at != std::string::npos;
         at = text.find(value, at + value.size())) {
      marks.Mark(at, at + value.size());
    }
  }
}

constexpr std::string_view kTransientUrlLabel = "cas transient url";

// The first of a or b in text from from on (npos: neither): one memchr pass for each, where
// find_first_of looks up every character of the text in its set.
std::size_t FindEither(std::string_view text, char a, char b, std::size_t from = 0) {
  if (from >= text.size()) return std::string_view::npos;
  const char* begin = text.data() + from;
  const std::size_t length = text.size() - from;
  const void* atA = std::memchr(begin, a, length);
  const std::size_t searched =
      atA ? static_cast<std::size_t>(static_cast<const char*>(atA) - begin) : length;
  const void* atB = std::memchr(begin, b, searched);
  if (atB) return from + static_cast<std::size_t>(static_cast<const char*>(atB) - begin);
  return atA ? from + searched : std::string_view::npos;
}

// " CAS Transient URL    = value": everything after the "=" up to the end of its line.
void MarkTransientUrlLines(std::string_view text, Marks& marks) {
  constexpr std::string_view kLabel = kTransientUrlLabel;
  std::size_t from = 0;
  while (true) {
    const std::size_t label = FindNoCase(text, kLabel, from);
    if (label == std::string::npos) return;
    const std::size_t lineEnd = std::min(FindEither(text, '\r', '\n', label), text.size());
    from = label + kLabel.size();
    const std::size_t equals = text.find('=', from);
    if (equals == std::string::npos || equals >= lineEnd) continue;
    std::size_t value = equals + 1;
    while (value < lineEnd && (text[value] == ' ' || text[value] == '\t')) ++value;
    marks.Mark(value, lineEnd);
    from = std::max(from, lineEnd);
  }
}

// Finds where the value that starts at begin ends; quoted values keep their quotes.
void ValueBounds(std::string_view text, std::size_t& begin, std::size_t& end) {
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

// The name that ends just before text[equals] (blanks allowed between): [begin, end).
std::string_view NameBefore(std::string_view text, std::size_t equals) {
  std::size_t nameEnd = equals;
  while (nameEnd > 0 && IsBlank(text[nameEnd - 1])) --nameEnd;
  std::size_t nameBegin = nameEnd;
  while (nameBegin > 0 && IsNameChar(text[nameBegin - 1])) --nameBegin;
  return text.substr(nameBegin, nameEnd - nameBegin);
}

// name="v", name = 'v', name=v, name\n="v" and name=&quot;v&quot; where the name marks a secret.
// Each "=" looks back over at most its own name and blanks, which no other "=" shares.
void MarkSecretAttributes(std::string_view text, Marks& marks) {
  for (std::size_t equals = text.find('='); equals != std::string::npos;
       equals = text.find('=', equals + 1)) {
    const std::string_view name = NameBefore(text, equals);
    if (name.empty() || !NameHoldsSecret(name)) continue;
    std::size_t begin = equals + 1;
    while (begin < text.size() && IsBlank(text[begin])) ++begin;
    std::size_t end = begin;
    ValueBounds(text, begin, end);
    marks.Mark(begin, end);
    if (end > equals) equals = end - 1;
  }
}

// One start tag read from text[at] == '<': its name, its end, and the name/value pair it may be.
struct StartTag {
  std::string_view name;
  std::size_t end = 0;  // just after its ">", or where reading stopped
  bool selfClosing = false;
  bool secretPair = false;     // a "name" or "key" attribute whose value names a secret
  std::size_t valueBegin = 0;  // the "value" attribute's value, when there is one
  std::size_t valueEnd = 0;
};

bool IsPairName(std::string_view name) {
  return (name.size() == 4 && (MatchesNoCase(name, 0, "name"))) ||
         (name.size() == 3 && MatchesNoCase(name, 0, "key"));
}

// Reads the tag's attributes up to its ">" (quotes respected); stops before a "<" that is not
// quoted, so that broken text is never read twice.
StartTag ReadStartTag(std::string_view text, std::size_t at) {
  StartTag tag;
  std::size_t i = at + 1;
  while (i < text.size() && IsNameChar(text[i])) ++i;
  tag.name = text.substr(at + 1, i - at - 1);
  while (i < text.size()) {
    const char c = text[i];
    if (IsBlank(c)) {
      ++i;
    } else if (c == '>') {
      tag.end = i + 1;
      return tag;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '>') {
      tag.selfClosing = true;
      tag.end = i + 2;
      return tag;
    } else if (c == '<') {
      break;
    } else if (IsNameChar(c)) {
      const std::size_t nameBegin = i;
      while (i < text.size() && IsNameChar(text[i])) ++i;
      const std::string_view attribute = text.substr(nameBegin, i - nameBegin);
      while (i < text.size() && IsBlank(text[i])) ++i;
      if (i >= text.size() || text[i] != '=') continue;
      ++i;
      while (i < text.size() && IsBlank(text[i])) ++i;
      std::size_t begin = i;
      std::size_t end = i;
      if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
        begin = i + 1;
        end = std::min(text.find(text[i], begin), text.size());
        i = std::min(end + 1, text.size());
      } else {
        while (end < text.size() && !IsBlank(text[end]) && text[end] != '>' && text[end] != '<') {
          ++end;
        }
        i = end;
      }
      if (IsPairName(attribute) && NameHoldsSecret(text.substr(begin, end - begin))) {
        tag.secretPair = true;
      } else if (attribute.size() == 5 && MatchesNoCase(attribute, 0, "value")) {
        tag.valueBegin = begin;
        tag.valueEnd = end;
      }
    } else {
      ++i;
    }
  }
  tag.end = i;
  return tag;
}

// How deep the markup written inside a CDATA section or a comment is read as markup in its turn
// (one section inside a comment, or the reverse): each level reads its text once more, so the
// cost stays linear.
constexpr int kMaxNestedMarkup = 2;

// The text, CDATA included, of every element whose name marks a secret, of every element inside
// one, and of a name/value pair element; and the value of such a pair. The content of a CDATA
// section or a comment that hides nothing is markup too (a document quoted in another's text):
// it is read the same way, on its own, from base on. Elements are followed with one flag per open
// element, so the walk is linear whatever the nesting or the damage.
void MarkSecretElements(std::string_view text, Marks& marks, std::size_t base = 0, int depth = 0) {
  std::vector<bool> open;  // per open element: whether it hides its content
  std::size_t hiding = 0;  // how many of them do
  auto markText = [&](std::size_t begin, std::size_t end) {
    if (hiding == 0) return;
    while (begin < end && IsBlank(text[begin])) ++begin;
    while (end > begin && IsBlank(text[end - 1])) --end;
    marks.Mark(base + begin, base + end);
  };
  // A section's or a comment's content [begin, end), read as markup when nothing hides it.
  auto readQuoted = [&](std::size_t begin, std::size_t end) {
    if (hiding == 0 && depth < kMaxNestedMarkup) {
      MarkSecretElements(text.substr(begin, end - begin), marks, base + begin, depth + 1);
    }
  };
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t lt = text.find('<', at);
    if (lt == std::string::npos) {
      markText(at, text.size());
      return;
    }
    markText(at, lt);
    const std::string_view rest = text.substr(lt);
    if (rest.compare(0, 9, "<![CDATA[") == 0) {
      const std::size_t close = std::min(text.find("]]>", lt + 9), text.size());
      markText(lt + 9, close);
      readQuoted(lt + 9, close);
      at = std::min(close + 3, text.size());
    } else if (rest.compare(0, 4, "<!--") == 0) {
      const std::size_t close = std::min(text.find("-->", lt + 4), text.size());
      readQuoted(lt + 4, close);
      at = std::min(close + 3, text.size());
    } else if (rest.compare(0, 2, "</") == 0 || rest.compare(0, 2, "<?") == 0 ||
               rest.compare(0, 2, "<!") == 0) {
      if (rest[1] == '/' && !open.empty()) {
        if (open.back()) --hiding;
        open.pop_back();
      }
      at = std::min(text.find('>', lt + 2), text.size());
      at = std::min(at + 1, text.size());
    } else if (lt + 1 < text.size() && IsNameChar(text[lt + 1])) {
      const StartTag tag = ReadStartTag(text, lt);
      if (tag.secretPair) marks.Mark(base + tag.valueBegin, base + tag.valueEnd);
      const bool hides = tag.secretPair || NameHoldsSecret(tag.name);
      if (!tag.selfClosing) {
        open.push_back(hides);
        if (hides) ++hiding;
      }
      at = std::max(tag.end, lt + 1);
    } else {
      markText(lt, lt + 1);
      at = lt + 1;
    }
  }
}

}  // namespace

void VelTarvoTraceRegisterSecret(const std::string& value) {
  if (value.empty()) return;
  SecretRegistry& registry = Secrets();
  QorMutexLock lock(registry.mutex);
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
  // Every pattern needs an "=" or a "<": most lines hold neither and cost this one search.
  const bool mayHoldPattern = FindEither(text, '=', '<') != std::string_view::npos;
  if (!mayHoldPattern && !Secrets().any.load(std::memory_order_relaxed)) return;
  const std::string_view view(text);
  Marks marks(text.size());
  MarkRegisteredSecrets(view, marks);
  if (mayHoldPattern) {
    MarkTransientUrlLines(view, marks);
    MarkSecretAttributes(view, marks);
    MarkSecretElements(view, marks);
  }
  if (marks.Any()) text = marks.Apply(view);
}

}  // namespace veltarvo_trace

std::string VelTarvoTraceMask(const std::string& line) {
  std::string text = line;
  veltarvo_trace::MaskInPlace(text);
  return text;
}
