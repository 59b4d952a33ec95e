// Message catalogues: "<catalog>.msg" files of "key = text" lines on the QOR_MSG_PATH
// directories, then the installed data directory. Each file is read once per process and kept
// in a cache under a lock. Portable code.
#include "QorMsgCatalog.h"

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "QorCheck.h"
#include "QorEnvironment.h"
#include "QorFiles.h"

#include "QorMutex.h"
#include "common/QorOs.h"
#include "common/QorPathSyntax.h"

#ifndef QOR_DEFAULT_MSG_DIR
#define QOR_DEFAULT_MSG_DIR "/usr/local/share/tarvo"
#endif
// The data directory as the installed tree places it, seen from the program's directory and from
// the library directory.
#ifndef QOR_MSG_DIR_FROM_BIN
#define QOR_MSG_DIR_FROM_BIN "../share/tarvo"
#endif
#ifndef QOR_MSG_DIR_FROM_LIB
#define QOR_MSG_DIR_FROM_LIB "../share/tarvo"
#endif
// A program of the build tree reads the catalogues of the source tree.
#ifndef QOR_BUILD_TREE
#define QOR_BUILD_TREE ""
#endif
#ifndef QOR_SOURCE_MSG_DIR
#define QOR_SOURCE_MSG_DIR ""
#endif

namespace {

using Messages = std::map<std::string, std::string>;

// Far more than any catalogue holds; a larger file is not one.
constexpr std::size_t kMaxCatalogBytes = 16u * 1024 * 1024;

struct Cache {
  QorMutex mutex;
  // By file path; null when the file could not be read.
  std::map<std::string, std::shared_ptr<const Messages>> files QOR_GUARDED_BY(mutex);
  // Replaces the installed directories when set.
  bool installedSet QOR_GUARDED_BY(mutex) = false;
  std::vector<std::string> installed QOR_GUARDED_BY(mutex);
};

Cache& TheCache() {
  static Cache* cache = new Cache;  // never destroyed: usable until the process ends
  return *cache;
}

std::string TrimBlanks(const std::string& text) {
  const char* blanks = " \t\r\n";
  size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return "";
  size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

// Lines "key = text"; blank lines, lines starting with "#" and lines without "=" are skipped.
// The first line of a key counts. Null when there is no such file: a catalogue missing from a
// directory of the path is no failure, and leaves the caller's last error as it was.
std::shared_ptr<const Messages> ReadCatalogFile(const std::string& path) {
  QorKeepLastError keep;
  std::string text;
  if (FAILED(QorReadFile(QorUnicodeString(path), kMaxCatalogBytes, text))) return nullptr;
  auto messages = std::make_shared<Messages>();
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::string trimmed = TrimBlanks(line);
    if (trimmed.empty() || trimmed[0] == '#') continue;
    size_t equals = trimmed.find('=');
    if (equals == std::string::npos) continue;
    std::string key = TrimBlanks(trimmed.substr(0, equals));
    if (key.empty()) continue;
    messages->emplace(key, TrimBlanks(trimmed.substr(equals + 1)));
  }
  return messages;
}

std::shared_ptr<const Messages> CatalogFile(const std::string& path) {
  Cache& cache = TheCache();
  {
    QorMutexLock lock(cache.mutex);
    auto it = cache.files.find(path);
    if (it != cache.files.end()) return it->second;
  }
  // Read outside the lock; when two threads race, the first stored copy wins.
  std::shared_ptr<const Messages> messages = ReadCatalogFile(path);
  QorMutexLock lock(cache.mutex);
  return cache.files.emplace(path, std::move(messages)).first->second;
}

// "%1".."%9" become the parameters, in one pass: a parameter's own text is not replaced again.
// A marker without its parameter stays as it is.
std::string ReplaceParameters(const std::string& text, const QorUnicodeString* parameters,
                              int count) {
  if (parameters == nullptr || count <= 0) return text;
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
      int index = text[i + 1] - '1';
      if (index < count) {
        out += parameters[index].str();
        ++i;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::string DirectoryOf(const std::string& path) {
  const QorUnicodeString whole(path);
  QorUnicodeString dir, file;
  QorSplitPathEx(&whole, dir, file);
  return dir.str();
}

std::string Joined(const std::string& dir, const std::string& name) {
  return QorJoinPath(QorUnicodeString(dir), QorUnicodeString(name)).str();
}

bool IsSeparator(char c) {
  return std::string_view(qor_os::PathSeparators()).find(c) != std::string_view::npos;
}

// Whether path lies below dir; where the system has two separators, either matches either.
bool IsBelow(const std::string& path, const std::string& dir) {
  if (dir.empty() || path.size() <= dir.size() || !IsSeparator(path[dir.size()])) return false;
  for (std::size_t i = 0; i < dir.size(); ++i) {
    if (path[i] != dir[i] && !(IsSeparator(path[i]) && IsSeparator(dir[i]))) return false;
  }
  return true;
}

void AddOnce(std::vector<std::string>& dirs, const std::string& dir) {
  for (const std::string& known : dirs) {
    if (known == dir) return;
  }
  dirs.push_back(dir);
}

// Worked out once: where this process's framework code lies does not change.
const std::vector<std::string>& FoundInstalledDirectories() {
  static const std::vector<std::string>* found = [] {
    auto* dirs = new std::vector<std::string>;  // never destroyed: usable until the process ends
    const std::string code = qor_os::FileOfThisCode();
    if (!code.empty()) {
      const std::string here = DirectoryOf(code);
      AddOnce(*dirs, Joined(here, QOR_MSG_DIR_FROM_BIN));
      AddOnce(*dirs, Joined(here, QOR_MSG_DIR_FROM_LIB));
      if (IsBelow(code, QOR_BUILD_TREE) && QOR_SOURCE_MSG_DIR[0] != '\0') {
        AddOnce(*dirs, QOR_SOURCE_MSG_DIR);
      }
    }
    AddOnce(*dirs, QOR_DEFAULT_MSG_DIR);
    return dirs;
  }();
  return *found;
}

}  // namespace

std::vector<std::string> QorMsgCatalog::InstalledDirectories() {
  Cache& cache = TheCache();
  QorMutexLock lock(cache.mutex);
  return cache.installedSet ? cache.installed : FoundInstalledDirectories();
}

void QorMsgCatalog::SetInstalledDirectories(std::vector<std::string> directories) {
  Cache& cache = TheCache();
  QorMutexLock lock(cache.mutex);
  cache.installedSet = true;
  cache.installed = std::move(directories);
}

void QorMsgCatalog::ResetInstalledDirectories() {
  Cache& cache = TheCache();
  QorMutexLock lock(cache.mutex);
  cache.installedSet = false;
  cache.installed.clear();
}

std::vector<std::string> QorMsgCatalog::SearchDirectories() {
  std::vector<std::string> dirs;
  if (const char* path = QorGetEnv("QOR_MSG_PATH")) {
    std::istringstream entries(path);
    std::string dir;
    while (std::getline(entries, dir, qor_os::PathListSeparator())) {
      if (!dir.empty()) dirs.push_back(dir);
    }
  }
  for (const std::string& dir : InstalledDirectories()) dirs.push_back(dir);
  return dirs;
}

QorUnicodeString QorMsgCatalog::BuildMessage(const QorString& catalog, const QorString& key,
                                             const QorUnicodeString* parameters, int parameterCount,
                                             const QorUnicodeString& defaultText) {
  // A catalogue is a file name in each directory, never a path of its own.
  const std::string& name = catalog.str();
  bool usable = !name.empty() &&
                name.find_first_of(qor_os::PathSeparators()) == std::string::npos && !key.IsEmpty();
  if (usable) {
    for (const std::string& dir : SearchDirectories()) {
      std::shared_ptr<const Messages> messages = CatalogFile(Joined(dir, name + ".msg"));
      if (!messages) continue;
      auto it = messages->find(key.str());
      if (it != messages->end()) {
        return QorUnicodeString(ReplaceParameters(it->second, parameters, parameterCount));
      }
    }
  }
  return QorUnicodeString(ReplaceParameters(defaultText.str(), parameters, parameterCount));
}

void QorMsgCatalog::ResetCache() {
  Cache& cache = TheCache();
  QorMutexLock lock(cache.mutex);
  cache.files.clear();
}
