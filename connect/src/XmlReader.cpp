/*
 * Feeds the complete text to expat in one call and picks out a few pieces through callbacks.
 * ParseXmlDocument keeps a State on its stack and gives expat its address; the start and end
 * handlers track the position there, and the text handler uses it to decide where characters
 * belong. A failed parse can leave the document partly filled, so its content counts just when the
 * result is true.
 */
#include "XmlReader.h"

#include <expat.h>

#include <climits>
#include <memory>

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

struct ParserFree {
  void operator()(XML_ParserStruct* parser) const { XML_ParserFree(parser); }
};

}  // namespace

bool ParseXmlDocument(std::string_view text, XmlDocument& document, std::string& error) {
  // XML_Parse takes the length as an int, so a larger size would not survive the cast below.
  if (text.size() > static_cast<std::size_t>(INT_MAX)) {
    error = "the document is too large";
    return false;
  }
  std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreate(nullptr));
  if (!parser) {
    error = "no memory for an XML parser";
    return false;
  }
  // The handlers append, so content from an earlier use of document must go first.
  document = XmlDocument();
  State state;
  state.parser = parser.get();
  state.document = &document;
  XML_SetUserData(parser.get(), &state);
  XML_SetElementHandler(parser.get(), OnStart, OnEnd);
  XML_SetCharacterDataHandler(parser.get(), OnText);
  XML_SetStartDoctypeDeclHandler(parser.get(), OnDoctype);
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
  // XML_TRUE marks this as the last piece, which makes empty text or an unclosed root an error.
  if (XML_Parse(parser.get(), text.data(), static_cast<int>(text.size()), XML_TRUE) !=
      XML_STATUS_OK) {
    if (state.doctype) {
      error = "it has a document type declaration (refused)";
    } else {
      error = std::string(XML_ErrorString(XML_GetErrorCode(parser.get()))) + " at line " +
              std::to_string(XML_GetCurrentLineNumber(parser.get()));
    }
    return false;
  }
  return true;
}

}  // namespace tarvo::connect::detail
