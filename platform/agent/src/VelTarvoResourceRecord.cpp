// The record of a process's shared-memory areas and secondary port files, and the clearing of a
// dead process's record. The file holds one entry a line, "<kind> <value>", after a line
// "pid <id>"; control characters and "%" in values are written as "%XX", so that a value (a path a
// connector chose) cannot make a line of its own. Portable code; files are reached through
// VelTarvoDirectoryHandle, shared memory through VelTarvoSharedMemory.
#include "VelTarvoResourceRecord.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "QorCheck.h"
#include "QorMutex.h"
#include "VelTarvoFileSystem.h"
#include "VelTarvoPortFileProbe.h"
#include "VelTarvoSharedMemory.h"
#include "src/VelTarvoPortFile.h"

namespace {

constexpr std::size_t kMaxRecordBytes = 4u << 20;
// Far more than a port file holds: anything longer is no port file.
constexpr std::size_t kMaxPortFileBytes = 64;

// One entry; a port file of this process also keeps the directory it was written in.
struct Entry {
  std::string kind;
  std::string value;
  VelTarvoDirectoryHandle dir;
  std::string name;
};

struct Record {
  QorMutex mutex;
  // None open: kept in memory only.
  VelTarvoDirectoryHandle dir QOR_GUARDED_BY(mutex);
  std::string name QOR_GUARDED_BY(mutex);
  // The stamp of the file last written, so that only that file is removed, never one another
  // process has put there since.
  QorUnicodeString stamp QOR_GUARDED_BY(mutex);
  long pid QOR_GUARDED_BY(mutex) = 0;
  std::vector<Entry> entries QOR_GUARDED_BY(mutex);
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
void WriteLocked(Record& record) QOR_REQUIRES(record.mutex) {
  if (!record.dir.IsOpen()) return;
  std::string text = "pid " + std::to_string(record.pid) + "\n";
  for (const Entry& entry : record.entries) {
    text += entry.kind + " " + Escape(entry.value) + "\n";
  }
  QorKeepLastError keep;
  if (SUCCEEDED(record.dir.ReplaceFile(record.name.c_str(), text))) {
    record.stamp = record.dir.FileStamp(record.name.c_str());
  }
}

// Removes the record's file, if it is still the one last written, and stops writing it.
void RemoveOwnFileLocked(Record& record) QOR_REQUIRES(record.mutex) {
  if (record.dir.IsOpen()) {
    QorKeepLastError keep;
    record.dir.RemoveFileIfStamped(record.name.c_str(), record.stamp);
  }
  record.dir = VelTarvoDirectoryHandle();
  record.name.clear();
  record.stamp = QorUnicodeString();
}

struct ReadRecord {
  long pid = 0;
  std::vector<std::pair<std::string, std::string>> entries;
};

bool Read(const VelTarvoDirectoryHandle& dir, const std::string& name, ReadRecord& out) {
  std::string text;
  if (FAILED(dir.ReadFile(name.c_str(), kMaxRecordBytes, text))) return false;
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

// A secondary's port file as a dead process left it: named as a listener names its port file, in
// a directory that the agent may use, still the very file recorded, holding exactly what a
// listener writes there, and served by no listener. A record is only a claim; each of these is
// checked on the file itself, the checks and the removal in the one directory opened for them.
bool RemoveStalePortFile(const std::string& path, const std::string& stamp) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos ||
      path.compare(slash + 1, std::string::npos, kVelTarvoPortFileName) != 0) {
    return false;
  }
  VelTarvoDirectoryHandle dir;
  const QorUnicodeString dirPath(slash == 0 ? std::string("/") : path.substr(0, slash));
  if (FAILED(VelTarvoDirectoryHandle::Open(dirPath, VelTarvoDirectoryHandle::Kind::kGiven, dir)) ||
      dir.FileStamp(kVelTarvoPortFileName) != stamp.c_str()) {
    return false;
  }
  std::string text;
  int port = 0;
  if (FAILED(dir.ReadFile(kVelTarvoPortFileName, kMaxPortFileBytes, text)) ||
      !VelTarvoIsWrittenPortText(text, port) || VelTarvoIsPortServed(port)) {
    return false;
  }
  return dir.RemoveFileIfStamped(kVelTarvoPortFileName, stamp.c_str()) == S_OK;
}

void AddLocked(Record& record, Entry entry) QOR_REQUIRES(record.mutex) {
  record.entries.push_back(std::move(entry));
  WriteLocked(record);
}

void RemoveLocked(Record& record, const std::string& kind, const std::string& value)
    QOR_REQUIRES(record.mutex) {
  auto found = std::find_if(record.entries.begin(), record.entries.end(), [&](const Entry& entry) {
    return entry.kind == kind && entry.value == value;
  });
  if (found == record.entries.end()) return;
  record.entries.erase(found);
  WriteLocked(record);
}

std::string PortFileValue(const VelTarvoDirectoryHandle& dir, const std::string& name,
                          const std::string& stamp) {
  return stamp + " " + dir.PathOf(name.c_str()).str();
}

}  // namespace

void VelTarvoResourceRecordStart(const VelTarvoDirectoryHandle& dir, const std::string& name,
                                 long pid) {
  Record& record = TheRecord();
  QorMutexLock lock(record.mutex);
  record.dir = dir;
  record.name = name;
  record.pid = pid;
  record.stamp = QorUnicodeString();
  WriteLocked(record);
}

void VelTarvoResourceRecordStop() {
  Record& record = TheRecord();
  QorMutexLock lock(record.mutex);
  RemoveOwnFileLocked(record);
}

void VelTarvoResourceRecordAddArea(const std::string& posixName) {
  Record& record = TheRecord();
  QorMutexLock lock(record.mutex);
  AddLocked(record, {kVelTarvoSharedMemoryResource, posixName, {}, {}});
}

void VelTarvoResourceRecordRemoveArea(const std::string& posixName) {
  Record& record = TheRecord();
  QorMutexLock lock(record.mutex);
  RemoveLocked(record, kVelTarvoSharedMemoryResource, posixName);
}

void VelTarvoResourceRecordAddPortFile(const VelTarvoDirectoryHandle& dir, const std::string& name,
                                       const std::string& stamp) {
  Record& record = TheRecord();
  QorMutexLock lock(record.mutex);
  AddLocked(record, {kVelTarvoPortFileResource, PortFileValue(dir, name, stamp), dir, name});
}

void VelTarvoResourceRecordRemovePortFile(const VelTarvoDirectoryHandle& dir,
                                          const std::string& name, const std::string& stamp) {
  Record& record = TheRecord();
  QorMutexLock lock(record.mutex);
  RemoveLocked(record, kVelTarvoPortFileResource, PortFileValue(dir, name, stamp));
}

void VelTarvoResourceRecordClearOwn() {
  Record& record = TheRecord();
  QorMutexLock lock(record.mutex);
  for (const Entry& entry : record.entries) {
    std::string stamp;
    std::string path;
    if (entry.kind == kVelTarvoSharedMemoryResource) {
      VelTarvoSharedMemory::RemoveOwnName(entry.value);
    } else if (entry.kind == kVelTarvoPortFileResource && SplitPortFile(entry.value, stamp, path)) {
      entry.dir.RemoveFileIfStamped(entry.name.c_str(), stamp.c_str());
    }
  }
  record.entries.clear();
  RemoveOwnFileLocked(record);
}

long VelTarvoResourceRecordOwner(const VelTarvoDirectoryHandle& dir, const std::string& name) {
  ReadRecord read;
  return Read(dir, name, read) ? read.pid : 0;
}

std::vector<std::string> VelTarvoClearDeadProcessResources(const VelTarvoDirectoryHandle& dir,
                                                           const std::string& name) {
  std::vector<std::string> cleared;
  ReadRecord read;
  if (!Read(dir, name, read)) return cleared;
  std::vector<std::string> mapped;
  bool mappedKnown = false;
  for (const auto& entry : read.entries) {
    std::string stamp;
    std::string file;
    if (entry.first == kVelTarvoSharedMemoryResource) {
      // Only a name the agent gives its areas: a record names anything its writer chose.
      if (!VelTarvoSharedMemory::IsAgentAreaName(entry.second)) continue;
      if (!mappedKnown) {
        mapped = veltarvo_fs::MappedSharedMemoryNames();
        mappedKnown = true;
      }
      if (VelTarvoSharedMemory::RemoveLeftover(entry.second, mapped)) {
        cleared.push_back("shared memory " + entry.second);
      }
    } else if (entry.first == kVelTarvoPortFileResource &&
               SplitPortFile(entry.second, stamp, file) && RemoveStalePortFile(file, stamp)) {
      cleared.push_back("port file " + Escape(file));
    }
  }
  dir.RemoveFile(name.c_str());
  return cleared;
}
