// Request directories, command documents and response documents, as a connector handles them.
#include "request_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace tarvo_bench {
namespace {

// Builds the files and messages of a benchmark request and reads back what a reply names. Prepare
// takes the next sequence number, makes a directory named after it under the private base, writes
// the command document there and composes the thin request pointing to it. The atomic counter is
// the state that concurrent Prepare calls change, and it keeps their directories apart. The free
// functions below hold the text building, the attribute parsing and the file access, and can be
// used without a RequestFiles object.
const char kDocumentName[] = "TarvoCommand.xml";

// A stable, uuid-shaped text for a sequence number (connectors name request folders this way).
std::string UuidLike(unsigned long sequence) {
  // The masks fix the length at 36 characters plus the terminator. Sequence 1 gives
  // "9e3779b1-0001-4000-a000-000000009e37". The first multiplier is odd, so numbers below 2^32 get
  // different first groups.
  char text[40];
  std::snprintf(text, sizeof text, "%08lx-%04lx-4%03lx-a%03lx-%012lx",
                sequence * 2654435761ul & 0xffffffff, sequence & 0xffff, sequence >> 4 & 0xfff,
                sequence >> 8 & 0xfff, sequence * 40503ul & 0xffffffffffff);
  return text;
}

// Works in one pass and does not look at its output again, so "&amp;lt;" becomes "&lt;" and not
// "<".
std::string Unescape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out += text[i];
      continue;
    }
    static const struct {
      const char* entity;
      char value;
    } kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    bool replaced = false;
    for (const auto& e : kEntities) {
      if (text.compare(i, std::char_traits<char>::length(e.entity), e.entity) == 0) {
        out += e.value;
        // The loop's own ++i takes the last character: for "&lt;" this adds 3, and the loop adds
        // 1.
        i += std::char_traits<char>::length(e.entity) - 1;
        replaced = true;
        break;
      }
    }
    // An ampersand that starts none of the five entities stays as it is, so "&#65;" passes through
    // unchanged.
    if (!replaced) out += text[i];
  }
  return out;
}

// Finds the first match in the text without parsing the XML. On false, value keeps what it held
// before.
bool AttributeOf(const std::string& text, const char* name, std::string& value) {
  // The leading space stops a longer name that ends in this one from matching. It also means the
  // attribute must follow a space, not a line break or tab.
  const std::string key = std::string(" ") + name + "=";
  const std::size_t at = text.find(key);
  if (at == std::string::npos || at + key.size() >= text.size()) return false;
  const char quote = text[at + key.size()];
  if (quote != '"' && quote != '\'') return false;
  const std::size_t begin = at + key.size() + 1;
  // Only the same kind of quote ends the value, so a value in double quotes may contain an
  // apostrophe.
  const std::size_t end = text.find(quote, begin);
  if (end == std::string::npos) return false;
  value = Unescape(text.substr(begin, end - begin));
  return true;
}

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  ::remove(path);
  // Zero tells nftw to go on, so an entry that cannot be removed does not stop the walk.
  return 0;
}

}  // namespace

// If the directory cannot be made, base_ stays empty, and ok() reports that.
RequestFiles::RequestFiles(std::string command_name) : command_name_(std::move(command_name)) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tarvo-bench-XXXXXX";
  // mkdtemp writes the chosen name over the six X characters, so it needs a writable, terminated
  // copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data())) base_ = buffer.data();
}

RequestFiles::~RequestFiles() {
  if (!base_.empty()) RemoveTree(base_);
}

bool RequestFiles::Prepare(PreparedRequest& request) {
  return Prepare(request, std::string());
}

// An empty document_text selects the object's own document, which is how the overload above asks
// for it.
bool RequestFiles::Prepare(PreparedRequest& request, const std::string& document_text) {
  // Relaxed order is enough, because only the uniqueness of the number matters and no other data
  // is published through it.
  const unsigned long sequence = next_.fetch_add(1, std::memory_order_relaxed);
  request.directory = base_ + "/request_" + UuidLike(sequence);
  if (::mkdir(request.directory.c_str(), 0700) != 0) return false;
  request.document_path = request.directory + "/" + kDocumentName;
  if (!WriteNewFile(request.document_path, document_text.empty()
                                               ? CommandDocumentText(command_name_, sequence)
                                               : document_text)) {
    // The new directory stays behind here; the destructor removes it along with the base.
    return false;
  }
  request.thin_request = ThinRequestText(request.directory, kDocumentName, sequence);
  return true;
}

// Handles a flat directory only: unlink does not remove subdirectories, and rmdir needs the
// directory to be empty.
void RequestFiles::Remove(const PreparedRequest& request) {
  if (DIR* dir = ::opendir(request.directory.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") ::unlink((request.directory + "/" + name).c_str());
    }
    ::closedir(dir);
  }
  ::rmdir(request.directory.c_str());
}

std::string RequestFiles::MakeDirectory(const std::string& name) {
  const std::string path = base_ + "/" + name;
  ::mkdir(path.c_str(), 0700);
  return path;
}

// command_name goes into the XML unescaped, so it must not contain quotes, "&" or "<".
std::string CommandDocumentText(const std::string& command_name, unsigned long sequence) {
  // Prepare passes the same sequence to ThinRequestText, so the requestid in this document matches
  // the one in the thin request.
  const std::string id = UuidLike(sequence);
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<command cname=\"" +
      command_name + "\" maincname=\"" + command_name +
      "\" cse=\"BenchConnector\" iid=\"BenchConnector-4.2.1\"\n"
      "         supportsecuritycontext=\"true\" encrypted=\"false\" ssologin=\"false\"\n"
      "         securitycontext=\"Engineering\" synchronous=\"true\" canceloperation=\"false\">\n"
      "  <info requestid=\"" +
      id +
      "\" locale=\"en_US\" timezone=\"Europe/Helsinki\">\n"
      "    <session user=\"bench.user\" host=\"workstation-17\" process=\"cad-session\"/>\n"
      "    <client name=\"BenchConnector\" version=\"4.2.1\" build=\"20240611.3\"/>\n"
      "    <properties>\n";
  static const char* const kProperties[][2] = {
      {"workspace", "/home/bench.user/cad/workspace/assembly_main"},
      {"part_number", "PN-000123-A"},
      {"revision", "B.04"},
      {"configuration", "As Designed"},
      {"units", "millimeter"},
      {"material", "AlMg3"},
      {"owner_group", "Mechanical Design"},
      {"checkout_comment", "benchmark request"},
      {"release_status", "In Work"},
      {"project", "Bench Project Alpha"},
  };
  for (const auto& property : kProperties) {
    text += "      <property name=\"";
    text += property[0];
    text += "\" value=\"";
    text += property[1];
    text += "\"/>\n";
  }
  text += "    </properties>\n  </info>\n</command>\n";
  return text;
}

std::string FileListDocumentText(std::size_t bytes) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<command cname=\"ping\" maincname=\"ping\" cse=\"BenchConnector\" "
      "iid=\"BenchConnector-4.2.1\" synchronous=\"true\">\n"
      "  <info requestid=\"" +
      UuidLike(1) + "\" locale=\"en_US\">\n    <filelist count=\"many\">\n";
  char entry[320];
  // The size is tested before each entry and includes the header text, so the list stops with the
  // first entry that reaches bytes. With bytes at 0 the list is empty. Entry 1234 gets sub_234,
  // part_001234.prt, revision B.34 and size 45658 (1234 * 37).
  for (unsigned long i = 0; text.size() < bytes; ++i) {
    std::snprintf(entry, sizeof entry,
                  "      <file name=\"part_%06lu.prt\" path=\"/home/bench.user/cad/workspace/"
                  "assembly_main/sub_%03lu/part_%06lu.prt\" revision=\"B.%02lu\" size=\"%lu\" "
                  "checksum=\"%08lx\"/>\n",
                  i, i % 1000, i, i % 100, i * 37 % 100000, i * 2654435761ul & 0xfffffffful);
    text += entry;
  }
  text += "    </filelist>\n  </info>\n</command>\n";
  return text;
}

std::string ThinRequestText(const std::string& directory, const std::string& filename,
                            unsigned long sequence) {
  // The directory and file name are inserted unescaped too, so a base path taken from TMPDIR must
  // not hold XML special characters.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><request filename=\"" + filename +
         "\" dirname=\"" + directory + "\" cse=\"BenchConnector\" requestid=\"" +
         UuidLike(sequence) +
         "\" origin=\"bench\" client=\"workstation-17/cad-session/BenchConnector-4.2.1\"/>";
}

// Trailing slashes are dropped from dirname: "/tmp/a//" becomes "/tmp/a", while "/" alone stays.
// dirname may already be changed when a missing filename makes this return false.
bool ParseThinResponse(const std::string& text, std::string& dirname, std::string& filename) {
  if (!AttributeOf(text, "dirname", dirname) || !AttributeOf(text, "filename", filename)) {
    return false;
  }
  while (dirname.size() > 1 && dirname.back() == '/') dirname.pop_back();
  return !dirname.empty() && !filename.empty();
}

bool ReadWholeFile(const std::string& path, std::string& content) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // Cleared only once the file is open, so a failed open leaves the old content. After a read
  // error, content holds the part read so far.
  content.clear();
  char buffer[8192];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // Zero is the end of the file and counts as success, also for an empty file; a negative result
    // is an error.
    if (got <= 0) {
      ::close(fd);
      return got == 0;
    }
    content.append(buffer, static_cast<std::size_t>(got));
  }
}

bool WriteNewFile(const std::string& path, const std::string& content) {
  // O_EXCL makes the open fail on an existing name, even a symbolic link, so no existing file is
  // overwritten.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::size_t done = 0;
  // write may take only part of the data, so the loop continues from done until everything is
  // written.
  while (done < content.size()) {
    const ssize_t wrote = ::write(fd, content.data() + done, content.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) break;
    done += static_cast<std::size_t>(wrote);
  }
  // close stands first so that it runs even after a short write; its result counts because some
  // file systems report write errors only then.
  return ::close(fd) == 0 && done == content.size();
}

// FTW_DEPTH visits the contents before their directory, which must be empty to be removed.
// FTW_PHYS keeps the walk from following symbolic links, so a link is removed and its target is
// left alone.
void RemoveTree(const std::string& path) {
  ::nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace tarvo_bench
