// The record of a process's shared-memory areas and secondary port files, and the clearing of a
// dead process's record. The file holds one entry a line, "<kind> <value>", after a line
// "pid <id>"; control characters and "%" in values are written as "%XX", so that a value (a path a
// connector chose) cannot make a line of its own. Portable code; files and shared memory are
// reached through VelTarvoFileSystem and VelTarvoSharedMemory.
#include "VelTarvoResourceRecord.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <utility>

#include "QorCheck.h"
#include "QorFiles.h"
#include "VelTarvoFileSystem.h"
#include "VelTarvoPortFileProbe.h"
#include "VelTarvoSharedMemory.h"
#include "VelTarvoSystemUtils.h"

namespace {

constexpr std::size_t kMaxRecordBytes = 4u << 20;

struct Record {
  std::mutex mutex;
  std::string path;  // guarded by mutex; empty: kept in memory only
  // Guarded by mutex: the stamp of the file last written at path, so that only that file is
  // removed, never one another process has put there since.
  QorUnicodeString stamp;
  long pid = 0;                                              // guarded by mutex
  std::vector<std::pair<std::string, std::string>> entries;  // guarded by mutex
};

Record& TheRecord() {
  static Record* record = new Record;  // never destroyed: holders may outlive main
  return *record;
}

std::string Escape(const std::string& value) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f || c == '%') {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0f];
    } else {
      out += c;
    }
  }
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string Unescape(const std::string& value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '%' && i + 2 < value.size() && HexValue(value[i + 1]) >= 0 &&
        HexValue(value[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(value[i + 1]) * 16 + HexValue(value[i + 2]));
      i += 2;
    } else {
      out += value[i];
    }
  }
  return out;
}

// Writes the record's file; the caller holds the record's mutex. A record that cannot be written
// (a full disk) costs only the clearing after a crash, and is no failure of the call that changed
// the record: the caller's last error stays as it was.
void WriteLocked(Record& record) {
  if (record.path.empty()) return;
  std::string text = "pid " + std::to_string(record.pid) + "\n";
  for (const auto& entry : record.entries) {
    text += entry.first + " " + Escape(entry.second) + "\n";
  }
  QorKeepLastError keep;
  const QorUnicodeString path(record.path);
  if (SUCCEEDED(QorReplaceFile(path, text))) record.stamp = VelTarvoSystemUtils::FileStamp(path);
}

// Removes the record's file, if it is still the one last written, and stops writing it.
void RemoveOwnFileLocked(Record& record) {
  if (!record.path.empty()) {
    QorKeepLastError keep;
    VelTarvoSystemUtils::RemoveFileIfStamped(QorUnicodeString(record.path), record.stamp);
  }
  record.path.clear();
  record.stamp = QorUnicodeString();
}

struct ReadRecord {
  long pid = 0;
  std::vector<std::pair<std::string, std::string>> entries;
};

bool Read(const std::string& path, ReadRecord& out) {
  std::string text;
  if (FAILED(QorReadFile(QorUnicodeString(path), kMaxRecordBytes, text))) return false;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    const std::size_t blank = line.find(' ');
    if (blank == std::string::npos) continue;
    const std::string kind = line.substr(0, blank);
    const std::string value = Unescape(line.substr(blank + 1));
    if (kind == "pid") {
      long pid = 0;
      if (std::sscanf(value.c_str(), "%ld", &pid) == 1 && pid > 0) out.pid = pid;
    } else {
      out.entries.emplace_back(kind, value);
    }
  }
  return true;
}

// "<stamp> <path>" of a port-file entry.
bool SplitPortFile(const std::string& value, std::string& stamp, std::string& path) {
  const std::size_t blank = value.find(' ');
  if (blank == std::string::npos || blank == 0 || blank + 1 >= value.size()) return false;
  stamp = value.substr(0, blank);
  path = value.substr(blank + 1);
  return true;
}

}  // namespace

void VelTarvoResourceRecordStart(const std::string& path, long pid) {
  Record& record = TheRecord();
  std::lock_guard<std::mutex> lock(record.mutex);
  record.path = path;
  record.pid = pid;
  record.stamp = QorUnicodeString();
  WriteLocked(record);
}

void VelTarvoResourceRecordStop() {
  Record& record = TheRecord();
  std::lock_guard<std::mutex> lock(record.mutex);
  RemoveOwnFileLocked(record);
}

void VelTarvoResourceRecordAdd(const std::string& kind, const std::string& value) {
  Record& record = TheRecord();
  std::lock_guard<std::mutex> lock(record.mutex);
  record.entries.emplace_back(kind, value);
  WriteLocked(record);
}

void VelTarvoResourceRecordRemove(const std::string& kind, const std::string& value) {
  Record& record = TheRecord();
  std::lock_guard<std::mutex> lock(record.mutex);
  auto found = std::find(record.entries.begin(), record.entries.end(), std::make_pair(kind, value));
  if (found == record.entries.end()) return;
  record.entries.erase(found);
  WriteLocked(record);
}

void VelTarvoResourceRecordClearOwn() {
  Record& record = TheRecord();
  std::lock_guard<std::mutex> lock(record.mutex);
  for (const auto& entry : record.entries) {
    std::string stamp;
    std::string path;
    if (entry.first == kVelTarvoSharedMemoryResource) {
      VelTarvoSharedMemory::RemoveOwnName(entry.second);
    } else if (entry.first == kVelTarvoPortFileResource &&
               SplitPortFile(entry.second, stamp, path)) {
      VelTarvoSystemUtils::RemoveFileIfStamped(path.c_str(), stamp.c_str());
    }
  }
  record.entries.clear();
  RemoveOwnFileLocked(record);
}

long VelTarvoResourceRecordOwner(const std::string& path) {
  ReadRecord read;
  return Read(path, read) ? read.pid : 0;
}

std::vector<std::string> VelTarvoClearDeadProcessResources(const std::string& path) {
  std::vector<std::string> cleared;
  ReadRecord read;
  if (!Read(path, read)) return cleared;
  std::vector<std::string> mapped;
  bool mappedKnown = false;
  for (const auto& entry : read.entries) {
    std::string stamp;
    std::string file;
    if (entry.first == kVelTarvoSharedMemoryResource) {
      if (!mappedKnown) {
        mapped = veltarvo_fs::MappedSharedMemoryNames();
        mappedKnown = true;
      }
      if (VelTarvoSharedMemory::RemoveLeftover(entry.second, mapped)) {
        cleared.push_back("shared memory " + entry.second);
      }
    } else if (entry.first == kVelTarvoPortFileResource &&
               SplitPortFile(entry.second, stamp, file)) {
      // Still the file that process wrote, and no listener behind it: a stale port file.
      if (VelTarvoSystemUtils::FileStamp(file.c_str()) == stamp.c_str() &&
          !VelTarvoIsPortFileServed(file.c_str()) &&
          VelTarvoSystemUtils::RemoveFileIfStamped(file.c_str(), stamp.c_str()) == S_OK) {
        cleared.push_back("port file " + Escape(file));
      }
    }
  }
  veltarvo_fs::RemoveFile(path);
  return cleared;
}
