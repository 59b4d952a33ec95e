// Input sources and the SAX2 factory that makes them.
#include "XmlInputSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "QorCheck.h"
#include "XmlParser.h"

namespace qor_xml {
namespace {

// Reads a whole regular file. Opened without blocking, so that a FIFO or device at the path is
// refused instead of waited on, and without following a symbolic link at the last component, so
// that a document is never read from somewhere else than where it stands.
bool ReadRegularFile(const std::string& path, std::string& out, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
  if (fd < 0) {
    error = std::string("cannot open the file: ") + std::strerror(errno);
    return false;
  }
  struct stat info {};
  bool ok = ::fstat(fd, &info) == 0;
  if (!ok) {
    error = std::string("cannot read the file: ") + std::strerror(errno);
  } else if (!S_ISREG(info.st_mode)) {
    error = "not a regular file";
    ok = false;
  } else if (static_cast<std::size_t>(info.st_size) > kMaxDocumentBytes) {
    error = "the document is larger than " + std::to_string(kMaxDocumentBytes >> 20) + " MiB";
    ok = false;
  }
  if (ok) {
    // Straight into the text, asking for a byte more than the file holds: one read normally gives
    // the whole file, and one that stops at the size the file was found to have has met its end,
    // so no further read is needed to find it. A read that stops sooner is followed by another (a
    // file system may hand a file out in parts); a file that grows meanwhile is read on, in
    // steps, until its end or the size limit.
    const std::size_t expected = static_cast<std::size_t>(info.st_size);
    std::size_t size = 0;
    std::size_t room = expected + 1;
    out.resize(room);
    while (true) {
      const ssize_t got = ::read(fd, &out[size], room - size);
      if (got > 0) {
        size += static_cast<std::size_t>(got);
        if (size > kMaxDocumentBytes) break;  // grew while read: the parse refuses it
        if (size == expected) break;
        if (size < room) continue;
        room += 64 * 1024;
        out.resize(room);
      } else if (got == 0) {
        break;
      } else if (errno != EINTR) {
        error = std::string("cannot read the file: ") + std::strerror(errno);
        ok = false;
        break;
      }
    }
    out.resize(size);
  }
  ::close(fd);
  return ok;
}

// Makes input sources without touching the file system: a file source keeps only its path, and
// Read opens it at parse time, so a missing file shows up there and not at creation. A text source
// hands out a view of the text it holds, while a file source fills the caller's storage. The
// builder puts Describe in front of a failed read's last error.
class XmlSax2Factory final : public QorBaseUnknown, public QorIXMLSAX2Factory {
 public:
  HRESULT QueryInterface(const QorIID& iid, void** out) override {
    return QorQueryInterface<XmlSax2Factory, QorIXMLSAX2Factory>(this, iid, out);
  }

  // QorIXMLSAX2Factory
  HRESULT CreateInputSource(const QorUnicodeString& path, const QorUnicodeString& name,
                            QorIXMLInputSource_var& source) override {
    source.Clear();
    // C file functions end a path at the first NUL, so "a.xml\0b" would name "a.xml".
    if (path.IsEmpty() || path.view().find('\0') != std::string_view::npos) {
      QorSetLastError(E_INVALIDARG, "CreateInputSource: the path is empty or holds a NUL");
      return E_INVALIDARG;
    }
    source.Attach(new XmlInputSource(XmlInputSource::Kind::kFile, path, name));
    return S_OK;
  }
  HRESULT CreateInputSourceFromString(const QorUnicodeString& text, const QorUnicodeString& name,
                                      QorIXMLInputSource_var& source) override {
    source.Attach(new XmlInputSource(XmlInputSource::Kind::kText, text, name));
    return S_OK;
  }
};

}  // namespace

bool XmlInputSource::Read(std::string& storage, std::string_view& bytes, std::string& error) const {
  if (kind_ == Kind::kText) {
    bytes = content_.view();
    return true;
  }
  if (!ReadRegularFile(content_.str(), storage, error)) return false;
  bytes = storage;
  return true;
}

std::string XmlInputSource::Describe() const {
  if (kind_ == Kind::kText) return name_.str();
  return name_.str() + " (" + content_.str() + ")";
}

}  // namespace qor_xml

const QorCLSID CLSID_XML4C_SAX{"CLSID_XML4C_SAX"};

HRESULT CreateQorIXMLSAX2Factory(QorIXMLSAX2Factory_var& factory, const QorCLSID& clsid) {
  factory.Clear();
  // The null test must precede strcmp, which cannot take null. Names are compared by content, not
  // by address.
  if (clsid.name == nullptr || std::strcmp(clsid.name, CLSID_XML4C_SAX.name) != 0) {
    return E_INVALIDARG;
  }
  factory.Attach(new qor_xml::XmlSax2Factory());
  return S_OK;
}
