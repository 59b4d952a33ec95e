// Message catalogues: "<catalog>.msg" files of "key = text" lines on the QOR_MSG_PATH
// directories, then the installed data directory. Each file is read once per process and kept
// in a cache under a lock. Portable code.
#include "QorMsgCatalog.h"

#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "QorEnvironment.h"

#ifndef QOR_DEFAULT_MSG_DIR
#define QOR_DEFAULT_MSG_DIR "/usr/local/share/tarvo"
#endif

namespace {

using Messages = std::map<std::string, std::string>;

struct Cache {
  std::mutex mutex;
  // By file path; null when the file could not be read. Guarded by mutex.
  std::map<std::string, std::shared_ptr<const Messages>> files;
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
// The first line of a key counts.
std::shared_ptr<const Messages> ReadCatalogFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) return nullptr;
  auto messages = std::make_shared<Messages>();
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
    std::lock_guard<std::mutex> lock(cache.mutex);
    auto it = cache.files.find(path);
    if (it != cache.files.end()) return it->second;
  }
  // Read outside the lock; when two threads race, the first stored copy wins.
  std::shared_ptr<const Messages> messages = ReadCatalogFile(path);
  std::lock_guard<std::mutex> lock(cache.mutex);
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

}  // namespace

std::vector<std::string> QorMsgCatalog::SearchDirectories() {
  std::vector<std::string> dirs;
  if (const char* path = QorGetEnv("QOR_MSG_PATH")) {
    std::istringstream entries(path);
    std::string dir;
    while (std::getline(entries, dir, ':')) {
      if (!dir.empty()) dirs.push_back(dir);
    }
  }
  dirs.emplace_back(QOR_DEFAULT_MSG_DIR);
  return dirs;
}

QorUnicodeString QorMsgCatalog::BuildMessage(const QorString& catalog, const QorString& key,
                                             const QorUnicodeString* parameters, int parameterCount,
                                             const QorUnicodeString& defaultText) {
  // A catalogue is a file name in each directory, never a path of its own.
  const std::string& name = catalog.str();
  bool usable = !name.empty() && name.find('/') == std::string::npos && !key.IsEmpty();
  if (usable) {
    for (const std::string& dir : SearchDirectories()) {
      std::shared_ptr<const Messages> messages = CatalogFile(dir + "/" + name + ".msg");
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
  std::lock_guard<std::mutex> lock(cache.mutex);
  cache.files.clear();
}
