// Serialisation of a Xerces-C document by hand: Xerces-C's own serialiser writes attributes in the
// DOM's sorted order, while callers rely on the order in which they were set or parsed.
#include "XmlWriter.h"

#include <xercesc/dom/DOM.hpp>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "QorCheck.h"
#include "QorFiles.h"
#include "XmlRuntime.h"
#include "XmlTreeWalk.h"

XERCES_CPP_NAMESPACE_USE

namespace qor_xml {
namespace {

void AppendAscii(std::u16string& out, const char* text) {
  for (; *text != '\0'; ++text) out.push_back(static_cast<char16_t>(*text));
}

void AppendCharRef(std::u16string& out, char16_t c) {
  static const char kHex[] = "0123456789ABCDEF";
  AppendAscii(out, "&#x");
  bool started = false;
  for (int shift = 12; shift >= 0; shift -= 4) {
    const int digit = (c >> shift) & 0xF;
    if (digit != 0 || started || shift == 0) {
      out.push_back(static_cast<char16_t>(kHex[digit]));
      started = true;
    }
  }
  out.push_back(u';');
}

// Characters that a parser would not give back as they are: line ends that it normalises (CR,
// NEL, LS) and control characters that only a character reference can carry.
bool NeedsCharRef(char16_t c) {
  return c == 0xD || c == 0x85 || c == 0x2028 || (c < 0x20 && c != 0x9 && c != 0xA) ||
         (c >= 0x7F && c < 0x85) || (c > 0x85 && c <= 0x9F);
}

// Text content, or (attribute = true) a double-quoted attribute value, where tabs and line feeds
// are also escaped since attribute normalisation would turn them into blanks.
void AppendEscaped(std::u16string& out, const XMLCh* text, bool attribute) {
  if (text == nullptr) return;
  for (; *text != 0; ++text) {
    const char16_t c = *text;
    switch (c) {
      case u'&':
        AppendAscii(out, "&amp;");
        break;
      case u'<':
        AppendAscii(out, "&lt;");
        break;
      case u'>':
        AppendAscii(out, "&gt;");
        break;
      case u'"':
        if (attribute) {
          AppendAscii(out, "&quot;");
        } else {
          out.push_back(c);
        }
        break;
      case u'\t':
      case u'\n':
        if (attribute) {
          AppendCharRef(out, c);
        } else {
          out.push_back(c);
        }
        break;
      default:
        if (NeedsCharRef(c)) {
          AppendCharRef(out, c);
        } else {
          out.push_back(c);
        }
        break;
    }
  }
}

// A CDATA section; an "]]>" inside is split across two sections.
void AppendCData(std::u16string& out, const XMLCh* text) {
  AppendAscii(out, "<![CDATA[");
  const std::u16string_view data(text ? text : u"");
  std::size_t from = 0;
  for (std::size_t end; (end = data.find(u"]]>", from)) != std::u16string_view::npos;
       from = end + 2) {
    out.append(data.substr(from, end + 2 - from));
    AppendAscii(out, "]]><![CDATA[");
  }
  out.append(data.substr(from));
  AppendAscii(out, "]]>");
}

class Serializer {
 public:
  explicit Serializer(XmlDocState& state) : state_(state) {}

  // Writes node's start (or all of it) and tells whether its children follow.
  bool Enter(DOMNode* node) {
    switch (node->getNodeType()) {
      case DOMNode::ELEMENT_NODE: {
        auto* element = static_cast<DOMElement*>(node);
        out_.push_back(u'<');
        out_ += element->getTagName();
        for (const DOMAttr* attr : OrderedAttributes(state_, element)) {
          out_.push_back(u' ');
          out_ += attr->getName();
          AppendAscii(out_, "=\"");
          AppendEscaped(out_, attr->getValue(), true);
          out_.push_back(u'"');
        }
        if (element->hasChildNodes()) {
          out_.push_back(u'>');
          return true;
        }
        AppendAscii(out_, "/>");
        return false;
      }
      case DOMNode::TEXT_NODE:
        AppendEscaped(out_, node->getNodeValue(), false);
        return false;
      case DOMNode::CDATA_SECTION_NODE:
        AppendCData(out_, node->getNodeValue());
        return false;
      case DOMNode::COMMENT_NODE:
        AppendAscii(out_, "<!--");
        out_ += node->getNodeValue();
        AppendAscii(out_, "-->");
        return false;
      case DOMNode::PROCESSING_INSTRUCTION_NODE: {
        AppendAscii(out_, "<?");
        out_ += node->getNodeName();
        const XMLCh* data = node->getNodeValue();
        if (data != nullptr && *data != 0) {
          out_.push_back(u' ');
          out_ += data;
        }
        AppendAscii(out_, "?>");
        return false;
      }
      case DOMNode::ENTITY_REFERENCE_NODE:
      case DOMNode::DOCUMENT_FRAGMENT_NODE:
        return true;  // their content stands in their place
      default:
        return false;  // nothing else can be in a document without a DTD
    }
  }

  void Leave(DOMNode* node) {
    if (node->getNodeType() == DOMNode::ELEMENT_NODE && node->hasChildNodes()) {
      AppendAscii(out_, "</");
      out_ += static_cast<DOMElement*>(node)->getTagName();
      out_.push_back(u'>');
    }
  }

  std::u16string& out() { return out_; }

 private:
  XmlDocState& state_;
  std::u16string out_;
};

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

std::string SerializeDocument(XmlDocState& state, bool declaration) {
  Serializer serializer(state);
  if (declaration) {
    const XMLCh* version = state.doc->getXmlVersion();
    AppendAscii(serializer.out(), "<?xml version=\"");
    if (version != nullptr && *version != 0) {
      serializer.out() += version;
    } else {
      AppendAscii(serializer.out(), "1.0");
    }
    AppendAscii(serializer.out(), "\" encoding=\"UTF-8\"?>\n");
  }
  WalkDescendants(
      state.doc, [&serializer](DOMNode* n) { return serializer.Enter(n); },
      [&serializer](DOMNode* n) { serializer.Leave(n); });
  return ToUtf8(serializer.out().data(), serializer.out().size());
}

HRESULT WriteNewFile(const std::string& path, std::string_view content, std::string& error) {
  std::string temporary = DirectoryOf(path) + "/.qorxml.XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);  // 0600, never through a link
  if (fd < 0) {
    error = "cannot create a file beside " + path + ": " + std::strerror(errno);
    return E_FAIL;
  }
  std::size_t written = 0;
  HRESULT hr = QorFWrite(fd, content.data(), content.size(), written);
  const HRESULT closed = QorFClose(fd);
  if (FAILED(hr) || written != content.size() || FAILED(closed)) {
    error = "cannot write " + path + ": " + QorGetLastErrorText();
    ::unlink(temporary.c_str());
    return E_FAIL;
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    ::unlink(temporary.c_str());
    return E_FAIL;
  }
  return S_OK;
}

}  // namespace qor_xml
