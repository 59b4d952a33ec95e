#include "XmlReader.h"

#include <expat.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "XmlText.h"

namespace tarvo::connect::detail {
namespace {

struct State {
  XML_Parser parser = nullptr;
  XmlDocument* document = nullptr;
  // Number of open elements: 1 inside the root, 2 inside a child of it.
  int depth = 0;
  bool inInfo = false;    // inside the first <info> child of the root
  bool inReason = false;  // inside the first <reason> child of that <info>
  bool infoSeen = false;
  bool reasonSeen = false;
  bool doctype = false;
};

void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char** attributes) {
  State& state = *static_cast<State*>(data);
  ++state.depth;
  const std::string element = name;
  if (state.depth == 1) {
    state.document->root = element;
    // expat passes names and values alternately in one array that ends with a null pointer.
    for (const XML_Char** a = attributes; a[0] != nullptr; a += 2) {
      state.document->attributes.emplace_back(a[0], a[1]);
    }
  } else if (state.depth == 2 && element == "info" && !state.infoSeen) {
    state.inInfo = true;
  } else if (state.depth == 3 && state.inInfo && element == "reason" && !state.reasonSeen) {
    state.inReason = true;
  }
}

void XMLCALL OnEnd(void* data, const XML_Char*) {
  State& state = *static_cast<State*>(data);
  // depth still counts the element being closed, because it is lowered last. The seen flags are
  // set here, at the end tag, so a second info or reason is ignored.
  if (state.depth == 3 && state.inReason) {
    state.inReason = false;
    state.reasonSeen = true;
  } else if (state.depth == 2 && state.inInfo) {
    state.inInfo = false;
    state.infoSeen = true;
  }
  --state.depth;
}

void XMLCALL OnText(void* data, const XML_Char* text, int length) {
  State& state = *static_cast<State*>(data);
  // expat may deliver one run of text in several calls and without a terminating null, hence
  // append with a length. For <r>a<b>c</b>d</r> rootText becomes "ad".
  if (state.depth == 1) state.document->rootText.append(text, static_cast<std::size_t>(length));
  // No depth test here: text of elements nested inside the reason is taken too.
  if (state.inReason) state.document->reason.append(text, static_cast<std::size_t>(length));
}

void XMLCALL OnDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  State& state = *static_cast<State*>(data);
  state.doctype = true;
  // XML_FALSE makes the stop final, so XML_Parse returns an error; the flag set before it tells
  // ParseXmlDocument the cause.
  XML_StopParser(state.parser, XML_FALSE);
}

// Whether c (beyond ASCII) may stand in a name by the rules of XML 1.0 since its fifth edition;
// first: as a name's first character. Expat judges names by the older rules, which leave out many
// of these (U+FFFD, everything from U+10000, letters that came to Unicode later).
bool IsNewerNameChar(std::uint32_t c, bool first) {
  static const std::uint32_t kStart[][2] = {{0xC0, 0xD6},     {0xD8, 0xF6},     {0xF8, 0x2FF},
                                            {0x370, 0x37D},   {0x37F, 0x1FFF},  {0x200C, 0x200D},
                                            {0x2070, 0x218F}, {0x2C00, 0x2FEF}, {0x3001, 0xD7FF},
                                            {0xF900, 0xFDCF}, {0xFDF0, 0xFFFD}, {0x10000, 0xEFFFF}};
  static const std::uint32_t kMore[][2] = {{0xB7, 0xB7}, {0x300, 0x36F}, {0x203F, 0x2040}};
  for (const auto& range : kStart) {
    if (c >= range[0] && c <= range[1]) return true;
  }
  if (first) return false;
  for (const auto& range : kMore) {
    if (c >= range[0] && c <= range[1]) return true;
  }
  return false;
}

bool IsAsciiNameChar(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == ':' || c == '.' || c == '-';
}

// What to add to expat's reason when the token it refused at byte at is a character beyond ASCII
// inside markup that XML 1.0 allows in a name since its fifth edition (the agent reads names so,
// and a command may write a name of its command document back); empty otherwise.
std::string NewerNameCause(std::string_view text, std::size_t at) {
  std::uint32_t c = 0;
  if (at >= text.size() || static_cast<unsigned char>(text[at]) < 0x80 ||
      Utf8Sequence(text, at, c) == 0) {
    return "";
  }
  const std::size_t open = text.find_last_of("<>", at);
  if (open == std::string_view::npos || text[open] != '<') return "";  // not in markup
  const auto before = static_cast<unsigned char>(text[at - 1]);
  if (!IsNewerNameChar(c, !IsAsciiNameChar(before) && before < 0x80)) return "";
  char code[16];
  std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
  return std::string(": a name there holds ") + code +
         ", which XML 1.0 allows in names since its fifth edition but the kit's XML reader "
         "(expat) does not";
}

struct ParserFree {
  void operator()(XML_ParserStruct* parser) const { XML_ParserFree(parser); }
};

}  // namespace

bool ParseXmlDocument(std::string_view text, XmlDocument& document, std::string& error) {
  if (text.size() > static_cast<std::size_t>(INT_MAX)) {
    error = "the document is too large";
    return false;
  }
  std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreate(nullptr));
  if (!parser) {
    error = "no memory for an XML parser";
    return false;
  }
  document = XmlDocument();
  State state;
  state.parser = parser.get();
  state.document = &document;
  XML_SetUserData(parser.get(), &state);
  XML_SetElementHandler(parser.get(), OnStart, OnEnd);
  XML_SetCharacterDataHandler(parser.get(), OnText);
  XML_SetStartDoctypeDeclHandler(parser.get(), OnDoctype);
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
  if (XML_Parse(parser.get(), text.data(), static_cast<int>(text.size()), XML_TRUE) !=
      XML_STATUS_OK) {
    if (state.doctype) {
      error = "it has a document type declaration (refused)";
    } else {
      const XML_Error code = XML_GetErrorCode(parser.get());
      error = std::string(XML_ErrorString(code)) + " at line " +
              std::to_string(XML_GetCurrentLineNumber(parser.get()));
      const XML_Index at = XML_GetCurrentByteIndex(parser.get());
      if (code == XML_ERROR_INVALID_TOKEN && at > 0) {
        error += NewerNameCause(text, static_cast<std::size_t>(at));
      }
    }
    return false;
  }
  return true;
}

}  // namespace tarvo::connect::detail
