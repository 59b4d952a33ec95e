// The framework's document tree: nodes with UTF-8 names and texts, attributes in document or
// setting order, linked to parent and siblings. The readers (XmlScanner.h, XmlParser.h) fill it;
// the tree is our own, since building a Xerces-C DOM cost more than reading the text and kept
// attributes sorted by name, while callers rely on their order.
// A parsed document keeps the text it was read from (its source): names and texts that the reading
// did not change point into it, and the attributes of a parsed element stay as the text of its
// start tag until they are first asked for, so a document takes little more memory than its text.
// Everything else (changed or built texts, decoded attribute lists) is kept in storage of the
// document's own. Nodes, texts and storage are freed with the document.
// Owned by a shared XmlDocState (std::shared_ptr): every node of a document lives as long as the
// document, held by the document wrapper and every node wrapper.
// Thread-safety: a document belongs to one thread at a time while it changes; reading it from
// several threads at once is safe (an element kept in a process-wide cache is read by every request
// thread): the first reader of an element's attributes decodes them under the document's lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "QorMutex.h"

namespace qor_xml {

enum class XmlKind : unsigned char { kDocument, kElement, kText, kCData, kComment, kInstruction };

struct XmlAttribute {
  const char* nameData;
  const char* valueData;
  std::uint32_t nameSize;
  std::uint32_t valueSize;

  std::string_view name() const { return {nameData, nameSize}; }
  std::string_view value() const { return {valueData, valueSize}; }
};

// Trivially destructible: nodes are made in blocks and freed with their document. Names and texts
// are set through the document (they point into its source or its storage).
struct XmlNode {
  XmlKind kind = XmlKind::kText;
  bool rawAttributes = false;  // attributes still as start-tag text: attributeData, attributeSpace
  std::uint32_t attributeCount = 0;
  std::uint32_t attributeSpace = 0;  // bytes of the start-tag text while rawAttributes
  std::uint32_t nameSize = 0;
  std::uint32_t valueSize = 0;
  const char* nameData = "";   // element: tag name; instruction: target
  const char* valueData = "";  // text, CDATA, comment, instruction data
  // The start-tag text (rawAttributes), or the decoded list (std::vector<XmlAttribute>), or null.
  const void* attributeData = nullptr;
  XmlNode* parent = nullptr;
  XmlNode* first = nullptr;  // first child
  XmlNode* last = nullptr;   // last child
  XmlNode* previous = nullptr;
  XmlNode* next = nullptr;

  std::string_view name() const { return {nameData, nameSize}; }
  std::string_view value() const { return {valueData, valueSize}; }
  // The first element child, or null.
  XmlNode* FirstElementChild() const;
};

// Takes node out of its parent's children (nothing when it has no parent).
void DetachNode(XmlNode* node);
// Makes child the last child of parent, taking it out of where it was first.
void AppendNode(XmlNode* parent, XmlNode* child);

class XmlDocState {
 public:
  XmlDocState();
  XmlDocState(const XmlDocState&) = delete;
  XmlDocState& operator=(const XmlDocState&) = delete;
  ~XmlDocState();

  XmlNode* document() { return document_; }
  // A node of this document, not yet in the tree.
  XmlNode* NewNode(XmlKind kind);

  // The text the document is read from, kept for the document's life (its nodes may point into
  // it); set once, before reading.
  void AdoptSource(std::string text);
  const std::string& source() const { return source_; }
  // Replaces the source by another text (a conversion of it) before any node points into it;
  // gives back the text it replaced.
  std::string ReplaceSource(std::string text) {
    source_.swap(text);
    return text;
  }

  // A copy of text in the document's storage (a view of the source is kept as it is).
  std::string_view Keep(std::string_view text);
  void SetName(XmlNode* node, std::string_view text);   // text is kept (see Keep)
  void SetValue(XmlNode* node, std::string_view text);  // text is kept (see Keep)

  // The attributes of element, in order; a parsed element's are decoded on first use.
  std::vector<XmlAttribute>& Attributes(XmlNode* element);
  // The attribute of that name, or null (many attributes are looked up through an index).
  XmlAttribute* FindAttribute(XmlNode* element, std::string_view name);
  // Adds an attribute after the others, or sets the value of the one of that name.
  void SetAttribute(XmlNode* element, std::string_view name, std::string_view value);
  // For readers: element's attributes are the start-tag text raw (well-formed, count of them,
  // inside the source), decoded only when asked for.
  void SetRawAttributes(XmlNode* element, std::string_view raw, std::uint32_t count);
  // A parsed element's start-tag text while its attributes are still undecoded (the text never
  // changes once read); empty otherwise.
  std::string_view RawAttributeText(const XmlNode* element);
  // Calls visit(name, value) for each attribute of element in order, without decoding a parsed
  // element's attributes for good (the writer).
  template <class Visit>
  void VisitAttributes(const XmlNode* element, Visit visit);

  std::string xmlVersion;  // of the XML declaration; empty without one (read as "1.0")

 private:
  static constexpr std::uint32_t kIndexFrom = 16;  // attributes looked up without an index

  bool InSource(std::string_view text) const;
  // Decodes a parsed element's attributes for good, and looks one up.
  std::vector<XmlAttribute>& DecodedAttributes(XmlNode* element) QOR_REQUIRES(attributesMutex_);
  XmlAttribute* FindDecodedAttribute(XmlNode* element, std::string_view name)
      QOR_REQUIRES(attributesMutex_);
  char* Allocate(std::size_t bytes);
  void DecodeRaw(std::string_view raw, std::string& scratch,
                 void (*add)(void*, std::string_view, std::string_view, bool), void* context);

  std::string source_;
  // Storage: blocks that grow with the document; large texts get blocks of their own.
  std::vector<std::unique_ptr<char[]>> storage_;
  std::size_t storageLeft_ = 0;
  char* storageNext_ = nullptr;
  std::size_t storageBlock_ = 0;
  // Nodes are made in blocks that grow with the document.
  std::vector<std::unique_ptr<XmlNode[]>> blocks_;
  std::size_t blockSize_ = 0;
  std::size_t usedInBlock_ = 0;
  XmlNode* document_ = nullptr;
  // Protects the decoding of attributes (attributeLists_, indexes_, and the attribute fields of a
  // node that change when it is decoded, which the analysis cannot name) against readers on other
  // threads.
  QorMutex attributesMutex_;
  // Decoded or built; never move.
  std::deque<std::vector<XmlAttribute>> attributeLists_ QOR_GUARDED_BY(attributesMutex_);
  std::unordered_map<const XmlNode*, std::unordered_map<std::string_view, std::uint32_t>> indexes_
      QOR_GUARDED_BY(attributesMutex_);
};
using XmlDocRef = std::shared_ptr<XmlDocState>;

template <class Visit>
void XmlDocState::VisitAttributes(const XmlNode* element, Visit visit) {
  bool raw;
  const void* data;
  std::uint32_t space;
  {
    QorMutexLock lock(attributesMutex_);  // a reader may be decoding them
    raw = element->rawAttributes;
    data = element->attributeData;
    space = element->attributeSpace;
  }
  if (raw) {  // the start-tag text never changes
    std::string scratch;
    DecodeRaw(
        std::string_view(static_cast<const char*>(data), space), scratch,
        [](void* context, std::string_view name, std::string_view value, bool) {
          (*static_cast<Visit*>(context))(name, value);
        },
        &visit);
    return;
  }
  if (data == nullptr) return;
  for (const XmlAttribute& attribute : *static_cast<const std::vector<XmlAttribute>*>(data)) {
    visit(attribute.name(), attribute.value());
  }
}

}  // namespace qor_xml
