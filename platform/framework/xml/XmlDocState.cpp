// The document tree of the XML services.
#include "XmlDocState.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "XmlScanner.h"
#include "common/QorMemoryRelease.h"

namespace qor_xml {
namespace {

constexpr std::size_t kFirstBlock = 16;  // a thin request or a small command document
constexpr std::size_t kLargestBlock = 4096;
constexpr std::size_t kFirstStorage = 1024;
constexpr std::size_t kLargestStorage = 256 * 1024;
// A document whose text or tree took this much gives its memory back to the system once freed.
constexpr std::size_t kLargeDocument = 1024 * 1024;

std::uint32_t SizeOf(std::string_view text) {
  if (text.size() > std::numeric_limits<std::uint32_t>::max()) {
    throw std::length_error("a text of a document is larger than 4 GiB");
  }
  return static_cast<std::uint32_t>(text.size());
}

}  // namespace

XmlNode* XmlNode::FirstElementChild() const {
  for (XmlNode* child = first; child != nullptr; child = child->next) {
    if (child->kind == XmlKind::kElement) return child;
  }
  return nullptr;
}

void DetachNode(XmlNode* node) {
  XmlNode* parent = node->parent;
  if (parent == nullptr) return;
  (node->previous ? node->previous->next : parent->first) = node->next;
  (node->next ? node->next->previous : parent->last) = node->previous;
  node->parent = node->previous = node->next = nullptr;
}

void AppendNode(XmlNode* parent, XmlNode* child) {
  DetachNode(child);
  child->parent = parent;
  child->previous = parent->last;
  (parent->last ? parent->last->next : parent->first) = child;
  parent->last = child;
}

XmlDocState::XmlDocState() : document_(NewNode(XmlKind::kDocument)) {}

XmlDocState::~XmlDocState() {
  const std::size_t nodes = blocks_.size() * kLargestBlock * sizeof(XmlNode);
  if (source_.size() >= kLargeDocument || nodes >= kLargeDocument) {
    qor_memory::NoteLargeRelease();
  }
}

XmlNode* XmlDocState::NewNode(XmlKind kind) {
  if (usedInBlock_ == blockSize_) {
    blockSize_ = blockSize_ == 0 ? kFirstBlock : std::min(blockSize_ * 2, kLargestBlock);
    blocks_.emplace_back(new XmlNode[blockSize_]);
    usedInBlock_ = 0;
  }
  XmlNode* node = &blocks_.back()[usedInBlock_++];
  node->kind = kind;
  return node;
}

void XmlDocState::AdoptSource(std::string text) {
  source_ = std::move(text);
}

bool XmlDocState::InSource(std::string_view text) const {
  return !source_.empty() && text.data() >= source_.data() &&
         text.data() + text.size() <= source_.data() + source_.size();
}

char* XmlDocState::Allocate(std::size_t bytes) {
  if (bytes > storageLeft_) {
    if (bytes > kLargestStorage / 4) {  // a large text: a block of its own
      storage_.emplace_back(new char[bytes]);
      return storage_.back().get();
    }
    storageBlock_ =
        storageBlock_ == 0 ? kFirstStorage : std::min(storageBlock_ * 2, kLargestStorage);
    const std::size_t size = std::max(storageBlock_, bytes);
    storage_.emplace_back(new char[size]);
    storageNext_ = storage_.back().get();
    storageLeft_ = size;
  }
  char* at = storageNext_;
  storageNext_ += bytes;
  storageLeft_ -= bytes;
  return at;
}

std::string_view XmlDocState::Keep(std::string_view text) {
  if (text.empty()) return std::string_view();
  if (InSource(text)) return text;
  char* copy = Allocate(text.size());
  std::memcpy(copy, text.data(), text.size());
  return std::string_view(copy, text.size());
}

void XmlDocState::SetName(XmlNode* node, std::string_view text) {
  const std::string_view kept = Keep(text);
  node->nameSize = SizeOf(kept);
  node->nameData = kept.empty() ? "" : kept.data();
}

void XmlDocState::SetValue(XmlNode* node, std::string_view text) {
  const std::string_view kept = Keep(text);
  node->valueSize = SizeOf(kept);
  node->valueData = kept.empty() ? "" : kept.data();
}

void XmlDocState::SetRawAttributes(XmlNode* element, std::string_view raw, std::uint32_t count) {
  element->rawAttributes = count > 0;
  element->attributeCount = count;
  element->attributeSpace = SizeOf(raw);
  element->attributeData = count > 0 ? raw.data() : nullptr;
}

std::string_view XmlDocState::RawAttributeText(const XmlNode* element) {
  QorMutexLock lock(attributesMutex_);  // a reader may be decoding them
  if (!element->rawAttributes) return {};
  return std::string_view(static_cast<const char*>(element->attributeData),
                          element->attributeSpace);
}

void XmlDocState::DecodeRaw(std::string_view raw, std::string& scratch,
                            void (*add)(void*, std::string_view, std::string_view, bool),
                            void* context) {
  DecodeStartTagAttributes(raw, xmlVersion == "1.1", scratch, add, context);
}

std::vector<XmlAttribute>& XmlDocState::Attributes(XmlNode* element) {
  QorMutexLock lock(attributesMutex_);
  return DecodedAttributes(element);
}

std::vector<XmlAttribute>& XmlDocState::DecodedAttributes(XmlNode* element) {
  if (element->attributeData == nullptr) {
    attributeLists_.emplace_back();
    element->attributeData = &attributeLists_.back();
    element->rawAttributes = false;
  } else if (element->rawAttributes) {
    attributeLists_.emplace_back();
    std::vector<XmlAttribute>& list = attributeLists_.back();
    list.reserve(element->attributeCount);
    struct Context {
      XmlDocState* state;
      std::vector<XmlAttribute>* list;
    } context{this, &list};
    std::string scratch;
    DecodeRaw(
        std::string_view(static_cast<const char*>(element->attributeData), element->attributeSpace),
        scratch,
        [](void* c, std::string_view name, std::string_view value, bool inSource) {
          auto* self = static_cast<Context*>(c);
          const std::string_view kept = inSource ? value : self->state->Keep(value);
          self->list->push_back(XmlAttribute{name.data(), kept.empty() ? "" : kept.data(),
                                             SizeOf(name), SizeOf(kept)});
        },
        &context);
    element->attributeData = &list;
    element->rawAttributes = false;
  }
  return *static_cast<std::vector<XmlAttribute>*>(const_cast<void*>(element->attributeData));
}

XmlAttribute* XmlDocState::FindAttribute(XmlNode* element, std::string_view name) {
  QorMutexLock lock(attributesMutex_);
  return FindDecodedAttribute(element, name);
}

XmlAttribute* XmlDocState::FindDecodedAttribute(XmlNode* element, std::string_view name) {
  if (element->attributeCount == 0) return nullptr;
  std::vector<XmlAttribute>& list = DecodedAttributes(element);
  if (list.size() < kIndexFrom) {
    for (XmlAttribute& attribute : list) {
      if (attribute.name() == name) return &attribute;
    }
    return nullptr;
  }
  auto found = indexes_.find(element);
  if (found == indexes_.end()) {
    found = indexes_.emplace(element, std::unordered_map<std::string_view, std::uint32_t>()).first;
    found->second.reserve(list.size());
    for (std::uint32_t i = 0; i < list.size(); ++i) found->second.emplace(list[i].name(), i);
  }
  const auto at = found->second.find(name);
  return at == found->second.end() ? nullptr : &list[at->second];
}

void XmlDocState::SetAttribute(XmlNode* element, std::string_view name, std::string_view value) {
  const std::string_view keptValue = Keep(value);
  QorMutexLock lock(attributesMutex_);
  if (XmlAttribute* existing = FindDecodedAttribute(element, name)) {
    existing->valueData = keptValue.empty() ? "" : keptValue.data();
    existing->valueSize = SizeOf(keptValue);
    return;
  }
  std::vector<XmlAttribute>& list = DecodedAttributes(element);
  const std::string_view keptName = Keep(name);
  list.push_back(XmlAttribute{keptName.data(), keptValue.empty() ? "" : keptValue.data(),
                              SizeOf(keptName), SizeOf(keptValue)});
  element->attributeCount = static_cast<std::uint32_t>(list.size());
  auto index = indexes_.find(element);
  if (index != indexes_.end())
    index->second.emplace(list.back().name(), element->attributeCount - 1);
}

}  // namespace qor_xml
