// The floor of the exchange: string search, one read, one write and a rename, snprintf.
#include "floor_work.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "essential_work.h"

namespace tarvo_bench {
namespace {

// Answers a thin request with plain string searches and fixed buffers. Handle takes the directory
// and file name from the message, reads the command document into document_, picks cname and cse
// out of its root tag, writes the response document and last builds the reply. The values found
// are views into thin_request and document_, so neither may change until the texts made from them
// are complete. The reply is emptied first and filled last, so every failure leaves it empty.
constexpr std::size_t kPathMax = 4096;

// The value of ` name="..."` in text; empty when absent or when it holds a reference.
std::string_view QuotedValue(std::string_view text, std::string_view name) {
  // Room for a name of up to 28 characters besides the blank, the equals sign, the quote and the
  // final null. The leading blank keeps a search for "name" from matching inside "cname".
  char key[32];
  const int length =
      std::snprintf(key, sizeof key, " %.*s=\"", static_cast<int>(name.size()), name.data());
  const std::size_t at = text.find(std::string_view(key, static_cast<std::size_t>(length)));
  if (at == std::string_view::npos) return {};
  // For ` cname="ping"` the key is 8 characters long, so the value begins 8 past the match and
  // runs to the next quote.
  const std::size_t begin = at + static_cast<std::size_t>(length);
  const std::size_t end = text.find('"', begin);
  if (end == std::string_view::npos) return {};
  const std::string_view value = text.substr(begin, end - begin);
  return value.find('&') == std::string_view::npos ? value : std::string_view();
}

// Reads the whole file into buffer's first `size` bytes; the buffer only grows, so after the
// first requests a read writes nothing but the file's bytes into it.
bool ReadWhole(const char* path, std::string& buffer, std::size_t& size) {
  const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  // The string's size is the room for reading, not the file's length. Bytes of an earlier, longer
  // document may follow the first size bytes.
  if (buffer.size() < 16384) buffer.resize(16384);
  size = 0;
  for (;;) {
    // Without room the read would ask for 0 bytes and get 0, which looks like the end of the file.
    // A file of exactly 16384 bytes therefore grows the buffer once before its end is seen.
    if (size == buffer.size()) buffer.resize(buffer.size() * 2);
    const ssize_t got = ::read(fd, buffer.data() + size, buffer.size() - size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ::close(fd);
      return got == 0;
    }
    size += static_cast<std::size_t>(got);
  }
}

// The root element's start tag: after an XML declaration and blanks, "<command" and its
// attributes up to the first '>'; empty when the document does not start so.
std::string_view RootTag(std::string_view document) {
  std::size_t at = 0;
  if (document.substr(0, 5) == "<?xml") {
    at = document.find("?>");
    if (at == std::string_view::npos) return {};
    at += 2;
  }
  at = document.find_first_not_of(" \t\r\n", at);
  // npos is tested first because substr throws when given it as a start. The blank in the pattern
  // keeps out longer names such as "<commands".
  if (at == std::string_view::npos || document.substr(at, 9) != "<command ") return {};
  const std::size_t end = document.find('>', at);
  return end == std::string_view::npos ? std::string_view() : document.substr(at, end - at);
}

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t wrote = ::write(fd, data, size);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    data += wrote;
    size -= static_cast<std::size_t>(wrote);
  }
  return true;
}

}  // namespace

bool FloorWork::Handle(const std::string& thin_request, std::string& reply) {
  reply.clear();
  const std::string_view dirname = QuotedValue(thin_request, "dirname");
  const std::string_view filename = QuotedValue(thin_request, "filename");
  if (dirname.empty() || filename.empty()) return false;
  // The views are not null-terminated, so each is printed with its length as the precision, which
  // printf takes as an int.
  const int d = static_cast<int>(dirname.size());

  char path[kPathMax];
  int n = std::snprintf(path, sizeof path, "%.*s/%.*s", d, dirname.data(),
                        static_cast<int>(filename.size()), filename.data());
  std::size_t size = 0;
  // snprintf returns the length it wanted to write, so a result of the buffer's size or more means
  // the path was cut.
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof path || !ReadWhole(path, document_, size)) {
    return false;
  }
  const std::string_view root = RootTag(std::string_view(document_.data(), size));
  const std::string_view cname = QuotedValue(root, "cname");
  const std::string_view cse = QuotedValue(root, "cse");
  // Only cname is required; a missing cse is written as an empty attribute.
  if (cname.empty()) return false;

  char response[1024];
  const int length = std::snprintf(
      response, sizeof response,
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n<response cname=\"%.*s\" "
      "cse=\"%.*s\" result=\"success\" statecode=\"StateSuccessful\"><info><reason>pong: the "
      "agent is alive</reason><server name=\"bench-server\" version=\"0.1.0\"/></info>"
      "</response>\n",
      static_cast<int>(cname.size()), cname.data(), static_cast<int>(cse.size()), cse.data());
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof response) return false;
  char temporary[kPathMax];
  // The temporary file lies in the same directory as its target, so the rename stays within one
  // file system and a reader never sees a half-written response.
  n = std::snprintf(temporary, sizeof temporary, "%.*s/.response.tmp", d, dirname.data());
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof temporary) return false;
  n = std::snprintf(path, sizeof path, "%.*s/%s", d, dirname.data(), kResponseDocumentName);
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof path) return false;
  // O_EXCL makes the open fail if a file of that name is already there; a successful rename frees
  // the name again.
  const int fd = ::open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool wrote = WriteAll(fd, response, static_cast<std::size_t>(length));
  // close comes first in the condition so that the descriptor is released even when the write
  // failed.
  if (::close(fd) != 0 || !wrote || ::rename(temporary, path) != 0) {
    ::unlink(temporary);
    return false;
  }

  char thin[kPathMax + 256];
  n = std::snprintf(thin, sizeof thin,
                    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?><response "
                    "dirname=\"%.*s\" filename=\"%s\">SomeThing</response>",
                    d, dirname.data(), kResponseDocumentName);
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof thin) return false;
  // Reached only after the rename, so the reply names a document already in place.
  reply.assign(thin, static_cast<std::size_t>(n));
  return true;
}

}  // namespace tarvo_bench
