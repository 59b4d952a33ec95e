// Parsing with the XML services: input sources, malformed input, and documents that try to make
// the parser read anything but themselves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "XercesReader.h"
#include "framework/xml_test_base.h"
#include "support/os.h"
#include "xml/XmlParser.h"
#include "xml/XmlPrologCheck.h"

namespace {

// Feeds documents to the parser from strings and files and checks that well-formed ones arrive
// complete, while refused ones leave an empty document handle and a last error that gives the
// reason. Document types are refused at two stages: a check of the raw prolog runs before the
// parse, and some tests call that check alone or the parse without it to show that each stage
// refuses by itself. The handler collects the messages passed to it, so that they can be compared
// with the last error. That error is shared state which later calls overwrite, so tests read it
// right after the call they check, and some reset it beforehand. Other tests use very large inputs
// to hold the parser to linear time and to its node limit.
class RecordingErrorHandler : public QorBaseUnknown, public QorIXMLErrorHandler {
 public:
  HRESULT QueryInterface(const QorIID& iid, void** out) override {
    return QorQueryInterface<RecordingErrorHandler, QorIXMLErrorHandler>(this, iid, out);
  }
  void OnError(const QorUnicodeString& message) override { messages.push_back(message.str()); }
  std::vector<std::string> messages;
};

// The ASCII text in UTF-16 or UCS-4 code units, with or without a byte order mark.
std::string Encode(const std::string& ascii, int width, bool bigEndian, bool bom) {
  std::string out;
  auto unit = [&](unsigned value) {
    for (int i = 0; i < width; ++i) {
      // The shift picks the byte for position i. For 0xFEFF in two bytes, big-endian order shifts
      // by 8 and then 0 and gives FE FF; little-endian order shifts by 0 and then 8 and gives FF
      // FE.
      const int shift = bigEndian ? (width - 1 - i) * 8 : i * 8;
      out.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
  };
  // The mark is written as an ordinary unit, so its bytes follow the chosen order, which is how a
  // reader recognises that order.
  if (bom) unit(0xFEFF);
  // char may be signed; going through unsigned char keeps the upper bytes of the wider unit at
  // zero.
  for (char c : ascii) unit(static_cast<unsigned char>(c));
  return out;
}

class XmlParseTest : public XmlTestBase {
 protected:
  // Parses text from a file; expects failure with an empty document and a last error.
  std::string ExpectRefused(const std::string& bytes) {
    QorIDOMDocument_var document;
    // Clears the error of any earlier call, so the E_FAIL found below must come from this parse.
    QorSetLastError(S_OK, nullptr);
    EXPECT_EQ(ParseFile(WriteFile("refused.xml", bytes), document), E_FAIL);
    EXPECT_FALSE(document);
    EXPECT_EQ(QorGetLastErrorCode(), E_FAIL);
    // The text is copied into the returned string, so callers can still search it after further
    // calls have changed the last error.
    return QorGetLastErrorText();
  }
};

TEST_F(XmlParseTest, FileAndTextSourcesGiveTheSameDocument) {
  const std::string text =
      "<?xml version=\"1.0\"?>\n<command cname=\"logout\" cse=\"x\">t</command>";
  QorIXMLInputSource_var fromFile, fromText;
  ASSERT_EQ(
      factory_->CreateInputSource(WriteFile("cmd.xml", text).c_str(), "TarvoRequest", fromFile),
      S_OK);
  ASSERT_EQ(factory_->CreateInputSourceFromString(text, "TarvoNewThreadThinRequest", fromText),
            S_OK);
  // The second argument is a label for the source and independent of the path; the parser puts it
  // in front of its error messages.
  EXPECT_EQ(fromFile->GetName().str(), "TarvoRequest");
  EXPECT_EQ(fromText->GetName().str(), "TarvoNewThreadThinRequest");

  QorIDOMDocument_var a, b;
  ASSERT_EQ(ParseSource(fromFile, a), S_OK);
  ASSERT_EQ(ParseSource(fromText, b), S_OK);
  // Two trees are compared by their written form, which covers names, attributes, order and text
  // in one step.
  EXPECT_EQ(WriteText(a), WriteText(b));
  EXPECT_EQ(Attribute(Root(a), "cname"), "logout");
}

// A source that owns its text gives it to its one parse: the same document as a copied text, and a
// second parse of it fails, naming the source, instead of parsing nothing.
TEST_F(XmlParseTest, TakenTextSourceParsesOnce) {
  const std::string text =
      "<?xml version=\"1.0\"?>\n<command cname=\"logout\" cse=\"x\">t</command>";
  QorIXMLInputSource_var taken, copied;
  ASSERT_EQ(QorCreateInputSourceTakingText(text, "TarvoRequest (cmd.xml)", taken), S_OK);
  ASSERT_EQ(factory_->CreateInputSourceFromString(text, "T", copied), S_OK);
  EXPECT_EQ(taken->GetName().str(), "TarvoRequest (cmd.xml)");

  QorIDOMDocument_var a, b;
  ASSERT_EQ(ParseSource(taken, a), S_OK);
  ASSERT_EQ(ParseSource(copied, b), S_OK);
  EXPECT_EQ(WriteText(a), WriteText(b));

  QorIDOMDocument_var again;
  EXPECT_EQ(ParseSource(taken, again), E_FAIL);
  EXPECT_FALSE(again);
  EXPECT_NE(std::string(QorGetLastErrorText()).find("TarvoRequest (cmd.xml)"), std::string::npos);
}

TEST_F(XmlParseTest, FileSourceIsReadWhenParsed) {
  const std::string path = dir_ + "/later.xml";
  QorIXMLInputSource_var source;
  // Creating the source succeeds although the file does not exist: nothing is opened until the
  // parse.
  ASSERT_EQ(factory_->CreateInputSource(path.c_str(), "TarvoRequest", source), S_OK);
  QorIDOMDocument_var document;
  EXPECT_EQ(ParseSource(source, document), E_FAIL);  // not there yet
  EXPECT_NE(std::string(QorGetLastErrorText()).find(path), std::string::npos);
  WriteFile("later.xml", "<r a=\"1\"/>");
  // The same source object is parsed again once the file is there. The failed attempt must not
  // have been remembered in it.
  ASSERT_EQ(ParseSource(source, document), S_OK);
  EXPECT_EQ(Attribute(Root(document), "a"), "1");
}

TEST_F(XmlParseTest, TextSourceKeepsItsOwnCopy) {
  QorIXMLInputSource_var source;
  {
    QorUnicodeString text = "<r a=\"copy\"/>";
    ASSERT_EQ(factory_->CreateInputSourceFromString(text, "T", source), S_OK);
    // The caller's string is changed and then destroyed before the parse, so a source that merely
    // pointed to it would read other text or freed memory.
    text = "<changed/>";
  }
  QorIDOMDocument_var document;
  ASSERT_EQ(ParseSource(source, document), S_OK);
  EXPECT_EQ(Attribute(Root(document), "a"), "copy");
}

TEST_F(XmlParseTest, MalformedTextGivesAFailureAndTheReason) {
  const char* const cases[] = {
      "",
      "<r>",
      "<r></x>",
      "not xml",
      "<r a='1' a='2'/>",
      "<r>&undefined;</r>",
      "<r/><r/>",
      "<r>\x01</r>",
      "<r>\xC3(</r>",
      "<?xml version='1.0'?>",
      "<?xml version='1.'?><r/>",
      "<?xml version='2.0'?><r/>",
      "<?xml version='1.0' encoding=''?><r/>",
      "<r>]]></r>",
      "<r a='<'/>",
      "<1r/>",
      "<r>&#0;</r>",
      "<r>&#xD800;</r>",
      "<r/>trailing",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    RecordingErrorHandler* handler = new RecordingErrorHandler();
    QorIXMLErrorHandler_var handlerVar;
    handlerVar.Attach(handler);
    QorIXMLInputSource_var source;
    ASSERT_EQ(factory_->CreateInputSourceFromString(text, "TarvoNewThreadThinRequest", source),
              S_OK);
    QorIDOMDocument_var document;
    QorSetLastError(S_OK, nullptr);
    EXPECT_EQ(builder_->Parse(source, document, List({"QorDoValidation"}), List({"false"}), nullptr,
                              handlerVar),
              E_FAIL);
    EXPECT_FALSE(document);
    const std::string reason = QorGetLastErrorText();
    EXPECT_EQ(reason.rfind("TarvoNewThreadThinRequest: ", 0), 0u) << reason;
    ASSERT_EQ(handler->messages.size(), 1u);
    EXPECT_EQ(handler->messages[0], reason);
  }
}

TEST_F(XmlParseTest, UnreadableFilesGiveAFailure) {
  std::vector<std::string> paths{dir_ + "/missing.xml", dir_};
  // Never opened for writing: reading would block. Only where the system has FIFOs.
  if (test_support::MakeFifo(dir_ + "/fifo")) paths.push_back(dir_ + "/fifo");
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    QorIDOMDocument_var document;
    EXPECT_EQ(ParseFile(path, document), E_FAIL);
    EXPECT_FALSE(document);
    EXPECT_NE(std::string(QorGetLastErrorText()).find(path), std::string::npos);
  }
  QorIXMLInputSource_var source;
  EXPECT_EQ(factory_->CreateInputSource("", "TarvoRequest", source), E_INVALIDARG);
  EXPECT_FALSE(source);
}

TEST_F(XmlParseTest, OptionsAreChecked) {
  QorIXMLInputSource_var source, empty;
  ASSERT_EQ(factory_->CreateInputSourceFromString("<r/>", "T", source), S_OK);
  QorIDOMDocument_var document;
  // Validation can be named but not switched on: "false" is accepted in other tests, "true" is
  // refused here. The calls below try an option that is not accepted, a name without a value, and
  // a known option with an unknown value.
  EXPECT_EQ(builder_->Parse(source, document, List({"QorDoValidation"}), List({"true"}), nullptr,
                            nullptr),
            E_INVALIDARG);
  EXPECT_EQ(
      builder_->Parse(source, document, List({"QorLoadDTD"}), List({"false"}), nullptr, nullptr),
      E_INVALIDARG);
  EXPECT_EQ(
      builder_->Parse(source, document, List({"QorDoValidation"}), List({}), nullptr, nullptr),
      E_INVALIDARG);
  EXPECT_EQ(
      builder_->Parse(source, document, List({"QorKeepNodes"}), List({"Some"}), nullptr, nullptr),
      E_INVALIDARG);
  // The option lists are empty, so the refusal can come from the empty source handle alone.
  EXPECT_EQ(builder_->Parse(empty, document, List({}), List({}), nullptr, nullptr), E_INVALIDARG);
  EXPECT_FALSE(document);
  // The same source parses once the options are in order, so the refused calls did not use it up,
  // and options may be left out altogether.
  EXPECT_EQ(builder_->Parse(source, document, List({}), List({}), nullptr, nullptr), S_OK);
}

// "QorKeepNodes" = "RootAndChildren": the tree holds the root element and its child elements with
// their attributes, nothing else; the whole document is still read, so what is malformed anywhere
// in it, or too large, is refused as by a full parse.
TEST_F(XmlParseTest, KeepingTheRootAndItsChildrenStillReadsTheWholeDocument) {
  struct Case {
    const char* what;
    std::string text;
    const char* kept;  // the document written back, or null when the parse must fail
  };
  std::string manyNodes = "<r>";
  // 1,000,001 children exceed the limit of 1,000,000 nodes even without counting the root. They
  // are direct children, so they belong to what this mode keeps.
  for (int i = 0; i < 1000001; ++i) manyNodes += "<a/>";
  manyNodes += "</r>";
  const Case cases[] = {
      {"texts, comments, instructions and grandchildren are left out",
       "<?xml version=\"1.0\"?><!--c--><r a=\"1\" b=\"&lt;2\">t<c x=\"y\"><d e=\"f\"/>u</c>"
       "<![CDATA[v]]><?p q?><e/></r><!--after-->",
       "<r a=\"1\" b=\"&lt;2\"><c x=\"y\"/><e/></r>"},
      {"an error deep inside", "<r a=\"1\"><c><d><e></d></c></r>", nullptr},
      {"an error after the root", "<r a=\"1\"/>text", nullptr},
      {"a duplicate attribute in a grandchild", "<r><c><d x=\"1\" x=\"2\"/></c></r>", nullptr},
      {"too many nodes", manyNodes, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QorIXMLInputSource_var source;
    ASSERT_EQ(factory_->CreateInputSourceFromString(c.text, "T", source), S_OK);
    QorIDOMDocument_var document;
    // Names and values are paired by position: "false" goes with QorDoValidation and
    // "RootAndChildren" with QorKeepNodes.
    const HRESULT hr = builder_->Parse(source, document, List({"QorDoValidation", "QorKeepNodes"}),
                                       List({"false", "RootAndChildren"}), nullptr, nullptr);
    if (c.kept == nullptr) {
      EXPECT_EQ(hr, E_FAIL);
      EXPECT_FALSE(document);
      // Parsing the same text in full shows that the reduced mode refuses nothing that a full
      // parse would accept.
      QorIDOMDocument_var full;
      EXPECT_EQ(ParseText(c.text, full), E_FAIL) << "a full parse refuses it too";
    } else {
      ASSERT_EQ(hr, S_OK) << QorGetLastErrorText();
      EXPECT_EQ(WriteText(document, false), c.kept);
    }
  }
}

// Start tags with very many attributes cost no more than their length: duplicates are found
// through a hash set beyond the first few, so an element with 160,000 attributes (which took a
// minute to read when each attribute was compared with all before it), followed by as many
// elements with attributes of their own, is read at once, and a duplicate among them is still
// found wherever it is.
TEST_F(XmlParseTest, ManyAttributesAreReadInLinearTime) {
  constexpr int kMany = 160000;
  // Every piece starts with a blank, so the string can be put directly after a tag name or after
  // other attributes.
  std::string attributes;
  for (int i = 0; i < kMany; ++i)
    attributes += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
  std::string children;
  for (int i = 0; i < kMany; ++i) children += "<c x=\"1\" y=\"2\"/>";
  struct Case {
    const char* what;
    std::string text;
    bool parses;
  };
  // The two duplicates test both ways of looking. "a0" is repeated after 160,000 attributes, where
  // the hash set must still know the first one; "a" is repeated at the third place, before the set
  // is needed, and the long tail must not hide it.
  const Case cases[] = {
      {"many attributes on the root", "<r" + attributes + "/>", true},
      {"then many elements with attributes", "<r" + attributes + ">" + children + "</r>", true},
      {"a duplicate of the first, last", "<r" + attributes + " a0=\"x\"/>", false},
      {"a duplicate among the first few", "<r a=\"1\" b=\"2\" a=\"3\"" + attributes + "/>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QorIDOMDocument_var document;
    ASSERT_EQ(SUCCEEDED(ParseText(c.text, document)), c.parses) << QorGetLastErrorText();
    if (!c.parses) {
      // Checking the wording makes sure that the parse failed because of the duplicate and not
      // because of the size of the input.
      EXPECT_NE(std::string(QorGetLastErrorText()).find("appears twice"), std::string::npos)
          << QorGetLastErrorText();
      continue;
    }
    QorIDOMElement_var root;
    ASSERT_EQ(document->GetDocumentElement(root), S_OK);
    int count = 0;
    ASSERT_EQ(root->GetAttributeCount(count), S_OK);
    EXPECT_EQ(count, kMany);
    QorUnicodeString value;
    // The last attribute, a159999, is read by name to show that the value at the far end still
    // belongs to its own name.
    ASSERT_EQ(root->GetAttribute("a" + std::to_string(kMany - 1), value), S_OK);
    EXPECT_EQ(value.str(), std::to_string(kMany - 1));
  }
}

// XML 1.1 reads NEL and LS as line feeds, so after its declaration they are blanks wherever
// markup takes one; in XML 1.0 they are plain characters that markup does not take.
TEST_F(XmlParseTest, WideLineEndsAreBlanksInMarkupOfXml11Only) {
  const std::string nel = "\xC2\x85", ls = "\xE2\x80\xA8";
  const std::string body = "<r" + nel + "a" + ls + "=" + nel + "\"1\"" + ls + "b='2'" + nel +
                           "\r>" + "<c" + ls + "/></r" + nel + ">" + ls;
  struct Case {
    const char* version;
    bool parses;
  };
  for (const Case& c : {Case{"1.1", true}, Case{"1.0", false}}) {
    SCOPED_TRACE(c.version);
    QorIDOMDocument_var document;
    const std::string text = std::string("<?xml version=\"") + c.version + "\"?>" + body;
    ASSERT_EQ(SUCCEEDED(ParseText(text, document)), c.parses) << QorGetLastErrorText();
    if (!c.parses) continue;
    QorIDOMElement_var root;
    ASSERT_EQ(document->GetDocumentElement(root), S_OK);
    QorUnicodeString a, b;
    ASSERT_EQ(root->GetAttribute("a", a), S_OK);
    ASSERT_EQ(root->GetAttribute("b", b), S_OK);
    EXPECT_EQ(a.str(), "1");
    EXPECT_EQ(b.str(), "2");
    int count = 0;
    ASSERT_EQ(root->GetAttributeCount(count), S_OK);
    EXPECT_EQ(count, 2);
  }
  // Written back, they are spaces, also after a space (where the start tag was copied as it stood,
  // wide line end and all, into a document that no longer says it is XML 1.1).
  QorIDOMDocument_var document;
  ASSERT_EQ(ParseText("<?xml version=\"1.1\"?><r " + ls + "a=\"1\" b" + nel + "=\"2\"/>", document),
            S_OK)
      << QorGetLastErrorText();
  EXPECT_EQ(WriteText(document, false), "<r a=\"1\" b=\"2\"/>");
}

// Without a byte order mark, what follows an XML declaration is read in the encoding it names. The
// names of UTF-16 and UCS-4 that leave the byte order open keep the code units a document opens in,
// so a document in bytes that names one is read as UTF-8, as Xerces-C reads it; a document whose
// bytes are not in the encoding it names is refused. Any blank may follow "<?xml".
TEST_F(XmlParseTest, DocumentsAreReadInTheEncodingTheirDeclarationNames) {
  auto declared = [](const char* encoding, const char* value, const char* blank = " ") {
    return std::string("<?xml") + blank + "version=\"1.0\" encoding=\"" + encoding + "\"?><r a=\"" +
           value + "\"/>";
  };
  const char* const utf8 = "\xC3\xA9";
  const char* const latin1 = "\xE9";  // also U+00E9 in the code units of Encode
  struct Case {
    const char* label;
    std::string bytes;
    bool parses;
  };
  const Case cases[] = {
      {"bytes naming UTF16", declared("UTF16", utf8), true},
      {"bytes naming utf-16", declared("utf-16", utf8), true},
      {"bytes naming IBM1200", declared("IBM1200", utf8), true},
      {"bytes naming ucs_4", declared("ucs_4", utf8), true},
      {"bytes naming ISO-10646-UCS-2", declared("ISO-10646-UCS-2", utf8), true},
      {"bytes naming UTF-32", declared("UTF-32", utf8), true},
      {"bytes naming UTF-16LE", declared("UTF-16LE", utf8), false},
      {"bytes naming UCS-4BE", declared("UCS-4BE", utf8), false},
      {"bytes naming UTF-32LE", declared("UTF-32LE", utf8), false},
      {"Latin-1 after a tab", declared("ISO-8859-1", latin1, "\t"), true},
      {"Latin-1 after a line end", declared("ISO-8859-1", latin1, "\r\n"), true},
      {"UTF-8 after a line feed", declared("UTF-8", utf8, "\n"), true},
      {"UTF-16LE naming utf-16le", Encode(declared("utf-16le", latin1), 2, false, false), true},
      {"UTF-16BE naming UTF-16", Encode(declared("UTF-16", latin1), 2, true, false), true},
      {"UCS-4BE naming UCS-4BE", Encode(declared("UCS-4BE", latin1), 4, true, false), true},
      {"UTF-16LE after a tab", Encode(declared("UTF-16LE", latin1, "\t"), 2, false, false), true},
      {"UTF-16LE naming ISO-8859-1", Encode(declared("ISO-8859-1", latin1), 2, false, false),
       false},
      {"UCS-4BE naming UTF-16BE", Encode(declared("UTF-16BE", latin1), 4, true, false), false},
      {"UTF-16LE naming UTF-8", Encode(declared("UTF-8", latin1), 2, false, false), false},
      {"UTF-16LE naming UTF-16BE", Encode(declared("UTF-16BE", latin1), 2, false, false), false},
      {"UCS-4LE naming an unknown encoding", Encode(declared("x-none", latin1), 4, false, false),
       false},
      // Without a byte order mark only an XML declaration announces wide code units.
      {"UTF-16LE opening with another instruction",
       Encode("<?xmlfoo?><r a=\"\xE9\"/>", 2, false, false), false},
      {"UCS-4BE opening with another instruction",
       Encode("<?xml-model?><r a=\"\xE9\"/>", 4, true, false), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    QorIDOMDocument_var document;
    const bool parsed = SUCCEEDED(ParseText(c.bytes, document));
    EXPECT_EQ(parsed, c.parses) << QorGetLastErrorText();
    if (parsed != c.parses) continue;
    if (c.parses) {
      EXPECT_EQ(Attribute(Root(document), "a"), utf8);
    } else {
      EXPECT_FALSE(document);
    }
  }
}

// A byte order mark decides the encoding, whatever the XML declaration names: the document is read
// in the encoding of its mark (and refused when its bytes are not in it), never in the declared
// one, which would read its characters as others. The mark of UTF-8 followed by a declaration of
// ISO-8859-1 was read as ISO-8859-1, so that "\xC3\xA9" came as "Ã©".
TEST_F(XmlParseTest, AByteOrderMarkDecidesTheEncodingWhateverTheDeclarationNames) {
  auto declared = [](const char* encoding, const char* value) {
    return std::string("<?xml version=\"1.0\" encoding=\"") + encoding + "\"?><r a=\"" + value +
           "\"/>";
  };
  const std::string utf8Mark = "\xEF\xBB\xBF";
  const char* const utf8 = "\xC3\xA9";
  const char* const latin1 = "\xE9";  // also U+00E9 in the code units of Encode
  struct Case {
    const char* label;
    std::string bytes;
    bool parses;  // with the attribute a = "é"
  };
  const Case cases[] = {
      {"UTF-8 mark naming iso-8859-1", utf8Mark + declared("iso-8859-1", utf8), true},
      {"UTF-8 mark naming windows-1252", utf8Mark + declared("windows-1252", utf8), true},
      {"UTF-8 mark naming UTF-16", utf8Mark + declared("UTF-16", utf8), true},
      {"UTF-8 mark naming UTF-16LE", utf8Mark + declared("UTF-16LE", utf8), true},
      {"UTF-8 mark naming an unknown encoding", utf8Mark + declared("x-none", utf8), true},
      {"UTF-8 mark, then ISO-8859-1 bytes", utf8Mark + declared("ISO-8859-1", latin1), false},
      {"UTF-8 mark naming an invalid name", utf8Mark + declared("8859", utf8), false},
      {"UTF-16BE mark naming utf-8", Encode(declared("utf-8", latin1), 2, true, true), true},
      {"UTF-16BE mark, then UTF-8 bytes", "\xFE\xFF" + declared("utf-8", utf8), false},
      {"UTF-16LE mark naming UTF-16LE", Encode(declared("UTF-16LE", latin1), 2, false, true), true},
      {"UTF-16LE mark naming UTF-16BE", Encode(declared("UTF-16BE", latin1), 2, false, true), true},
      {"UTF-16LE mark naming ISO-8859-1", Encode(declared("ISO-8859-1", latin1), 2, false, true),
       true},
      {"UTF-16BE mark naming UCS-4", Encode(declared("UCS-4", latin1), 2, true, true), true},
      {"UTF-16BE mark naming UCS-4BE", Encode(declared("UCS-4BE", latin1), 2, true, true), true},
      {"UCS-4LE mark naming UTF-16", Encode(declared("UTF-16", latin1), 4, false, true), true},
      {"UCS-4BE mark naming UTF-8", Encode(declared("UTF-8", latin1), 4, true, true), true},
      {"UCS-4LE mark naming an unknown encoding",
       Encode(declared("x-none", latin1), 4, false, true), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    QorIDOMDocument_var document;
    const bool parsed = SUCCEEDED(ParseText(c.bytes, document));
    EXPECT_EQ(parsed, c.parses) << QorGetLastErrorText();
    if (parsed) {
      EXPECT_EQ(Attribute(Root(document), "a"), utf8);
    }
  }
}

// Bytes that are not UTF-8 are named as the reason wherever they stand, also where they end a
// name or stand where markup expects another character (a four-byte form beyond U+10FFFF here),
// and after the root element, where a sequence that the end cut short was let through.
TEST_F(XmlParseTest, BytesThatAreNotUtf8AreTheReasonWhereverTheyStand) {
  const char* const cases[] = {
      "<?p\xF7\x9F\x98\x80?><r/>",
      "<?xml version=\"1.0\"?><?p\xF7\x9F\x98\x80 x?><r/>",
      "<r\xF7\x9F\x98\x80/>",
      "<r a\xF7\x9F\x98\x80=\"1\"/>",
      "<r a=\"\xF7\x9F\x98\x80\"/>",
      "<r>\xF7\x9F\x98\x80</r>",
      "<r></r\xF7\x9F\x98\x80>",
      "<r>&#x20\xF7\x9F\x98\x80;</r>",
      "<r a=\xF7\x9F\x98\x80\"1\"/>",
      "<r>&\xF7\x9F\x98\x80;</r>",
      "<?xml version=\"1.0\"\xF7\x9F\x98\x80?><r/>",
      "<r>\xC3</r>",
      // After the root element, also where the end of the bytes cuts a sequence short.
      "<r/>\xFF",
      "<r/>\xC3",
      "<r/>\xE2\x82",
      "<r/>\xF0\x9F\x98",
      "<r/>\n\xFE",
      "<r/><!--c-->\xF8\x88\x80\x80",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    const std::string reason = ExpectRefused(text);
    EXPECT_NE(reason.find("invalid UTF-8"), std::string::npos) << reason;
  }
}

// After the root element a NUL byte still ends the document, whatever follows it (a writer may end
// its buffer with one); a document in UTF-16 or UCS-4 that ends inside a code unit is refused.
TEST_F(XmlParseTest, WhatFollowsTheRootElementIsTextOrTheEndOfABuffer) {
  struct Case {
    const char* label;
    std::string bytes;
    bool parses;
  };
  const Case cases[] = {
      {"a NUL byte, then bytes that are not UTF-8", std::string("<r/>\0\xFF\xC3", 7), true},
      {"blanks and a comment", "<r/>\r\n<!--c-->\t", true},
      {"a UTF-16LE code unit cut short", Encode("<r/>", 2, false, true) + "\n", false},
      {"a UTF-16BE NUL cut short", Encode("<r/>", 2, true, true) + std::string(1, '\0'), false},
      {"a UCS-4BE code unit cut short", Encode("<r/>", 4, true, true) + std::string("\0\0\0", 3),
       false},
      {"UTF-16LE without a mark, cut short",
       Encode("<?xml version=\"1.0\"?><r/>", 2, false, false) + "\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    QorIDOMDocument_var document;
    EXPECT_EQ(SUCCEEDED(ParseText(c.bytes, document)), c.parses) << QorGetLastErrorText();
    if (!c.parses) {
      EXPECT_NE(std::string(QorGetLastErrorText()).find("ends inside a code unit"),
                std::string::npos)
          << QorGetLastErrorText();
    }
  }
}

// Any version "1." and digits other than "1.1" is read by the rules of XML 1.0 and written back as
// "1.0"; "1.1" keeps its own rules (a reference to a control character, NEL as a blank).
TEST_F(XmlParseTest, AnyXml1VersionIsReadAsXml10) {
  struct Case {
    const char* version;
    std::string body;
    const char* written;  // the document written back, or null when it is refused
  };
  const std::string nel = "\xC2\x85";
  const Case cases[] = {
      {"1.5", "<r a=\"1\">t</r>", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r a=\"1\">t</r>"},
      {"1.10", "<r/>", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r/>"},
      {"1.01", "<r/>", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r/>"},
      {"1.5", "<r>&#x1;</r>", nullptr},
      {"1.5", "<r" + nel + "/>", nullptr},
      {"1.1", "<r" + nel + "a=\"&#x1;\"/>",
       "<?xml version=\"1.1\" encoding=\"UTF-8\"?>\n<r a=\"&#x1;\"/>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.version) + ": " + c.body);
    QorIDOMDocument_var document;
    const std::string text = std::string("<?xml version=\"") + c.version + "\"?>" + c.body;
    ASSERT_EQ(SUCCEEDED(ParseText(text, document)), c.written != nullptr) << QorGetLastErrorText();
    if (c.written != nullptr) {
      EXPECT_EQ(WriteText(document), c.written);
    }
  }
}

// A document in an encoding that the transcoders convert is read whole, however many blocks of
// characters it takes (the converters of variable-width encodings keep per-character state that
// must never be overrun).
TEST_F(XmlParseTest, DocumentsInOtherEncodingsAreReadWholeAcrossBlocks) {
  std::string value;
  for (int i = 0; value.size() < 100000; ++i) value += "value" + std::to_string(i) + " ";
  for (const char* encoding : {"UTF-7", "Shift_JIS", "EUC-JP", "ISO-8859-1"}) {
    SCOPED_TRACE(encoding);
    QorIDOMDocument_var document;
    const std::string text = std::string("<?xml version=\"1.0\" encoding=\"") + encoding +
                             "\"?><r a=\"" + value + "\"/>";
    const HRESULT parsed = ParseFile(WriteFile("wide.xml", text), document);
    // Wine's code pages lack UTF-7 and convert EUC-JP wrongly for the Windows transcoder
    // (docs/windows.md).
    const bool wineLacksIt = std::string(encoding) == "UTF-7" || std::string(encoding) == "EUC-JP";
    if (FAILED(parsed) && test_support::UnderWine() && wineLacksIt) continue;
    ASSERT_EQ(parsed, S_OK) << QorGetLastErrorText();
    QorIDOMElement_var root;
    ASSERT_EQ(document->GetDocumentElement(root), S_OK);
    EXPECT_EQ(Attribute(root, "a"), value);
  }
}

TEST_F(XmlParseTest, PrologsWithoutDocumentTypeAreAccepted) {
  // The word DOCTYPE appears inside a comment and inside an instruction, where it declares
  // nothing. A check that simply searched the bytes for it would refuse this document.
  const std::string body =
      "<?xml version=\"1.0\"?>\n<!-- <!DOCTYPE in a comment -->"
      "<?pi <!DOCTYPE in an instruction?>\r\n\t <root a=\"1\">x</root>";
  // Two of the UTF-16 inputs have neither a byte order mark nor an encoding name, so the order
  // must be found from the first characters: "<?" is 3C 00 3F 00 in little-endian and 00 3C 00 3F
  // in big-endian order.
  const std::vector<std::string> inputs = {
      body,
      "\xEF\xBB\xBF" + body,
      Encode(body, 2, false, true),
      Encode(body, 2, true, true),
      Encode(body, 2, false, false),
      Encode(body, 2, true, false),
      "<root a=\"1\">x</root>",
  };
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    // The index is traced instead of the input because the UTF-16 texts contain zero bytes.
    SCOPED_TRACE(i);
    QorIDOMDocument_var document;
    ASSERT_EQ(ParseFile(WriteFile("ok.xml", inputs[i]), document), S_OK) << QorGetLastErrorText();
    EXPECT_EQ(Attribute(Root(document), "a"), "1");
    EXPECT_EQ(Text(Root(document)), "x");
  }
}

TEST_F(XmlParseTest, DocumentTypeDeclarationsAreRefusedInEveryEncoding) {
  const std::string doctype = "<!DOCTYPE r [<!ELEMENT r ANY>]><r/>";
  // The list varies the declaration (internal subset, SYSTEM, PUBLIC, bare), what precedes it, and
  // the encoding with and without a byte order mark. In the wide encodings zero bytes lie between
  // the letters, so comparing raw bytes with the ASCII word would miss it.
  const std::vector<std::string> inputs = {
      doctype,
      "<?xml version=\"1.0\"?>" + doctype,
      "<?xml version=\"1.0\"?>\n<!-- first -->\n<?pi x?>\n" + doctype,
      "<!DOCTYPE r SYSTEM \"r.dtd\"><r/>",
      "<!DOCTYPE r PUBLIC \"-//x//y//EN\" \"http://127.0.0.1:9/r.dtd\"><r/>",
      "<!DOCTYPE r><r/>",
      "\xEF\xBB\xBF" + doctype,
      Encode("<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + doctype, 2, false, true),
      Encode("<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + doctype, 2, true, true),
      Encode("<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + doctype, 2, false, false),
      Encode("<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + doctype, 2, true, false),
      Encode(doctype, 2, false, true),
      Encode("<?xml version=\"1.0\" encoding=\"UCS-4\"?>" + doctype, 4, true, false),
      Encode(doctype, 4, false, true),
  };
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string reason = ExpectRefused(inputs[i]);
    EXPECT_NE(reason.find("document type declaration (DOCTYPE) is not accepted"), std::string::npos)
        << reason;
    // Refused by the prolog check, before anything converts or reads any of it.
    EXPECT_TRUE(FAILED(qor_xml::CheckProlog(inputs[i])));
    // The last error is read again because it must now hold the reason given by the direct call to
    // the prolog check.
    const std::string why = QorGetLastErrorText();
    EXPECT_NE(why.find("document type declaration (DOCTYPE) is not accepted"), std::string::npos)
        << why;
  }
}

TEST_F(XmlParseTest, PrologsThatMayHideADeclarationAreRefusedBeforeParsing) {
  struct Case {
    std::string bytes;
    const char* reason;
  };
  // Each input needs its own reason, which shows that the intended rule refused it. In the last
  // one <r/> lies inside the comment that never closes, so it must not be taken for the root
  // element.
  const Case cases[] = {
      {"<!doctype r><r/>", "markup declarations are not accepted"},  // not XML either
      {"<!ENTITY x 'y'><r/>", "markup declarations are not accepted"},
      // An encoding switch after the declaration: the rest is UTF-16 with a DOCTYPE in it.
      {"<?xml version=\"1.0\" encoding=\"UTF-16LE\"?>" +
           Encode("<!DOCTYPE r [<!ENTITY x 'y'>]><r>&x;</r>", 2, false, false),
       "unexpected content before the root element"},
      {"<?xml version=\"1.0\" encoding=\"IBM037\"?>\x4C\x5A\xC4\xD6\xC3\xE3\xE8\xD7\xC5",
       "unexpected content before the root element"},
      {"\x4C\x6F\xA7\x94\x93\x40", "EBCDIC are not accepted"},
      {"<?xml version=\"1.0\"", "unterminated processing instruction"},
      {"<!-- unterminated <r/>", "unterminated comment"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    const std::string reason = ExpectRefused(c.bytes);
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
  }
}

// The prolog is walked in the code units the reader reads: wide units only after a byte order mark
// or a declaration ("<?xml" and a blank), otherwise bytes, where wide text has a NUL byte before
// its root element.
TEST_F(XmlParseTest, ThePrologIsWalkedInTheCodeUnitsTheDocumentIsReadIn) {
  struct Case {
    std::string bytes;
    bool accepted;
  };
  const Case cases[] = {
      {Encode("<?xml version=\"1.0\"?><r a=\"1\">x</r>", 2, false, false), true},
      {Encode("<?xml version=\"1.0\"?><r a=\"1\">x</r>", 4, true, false), true},
      {Encode("<?xml-stylesheet href=\"s\"?><r a=\"1\">x</r>", 2, true, true), true},
      // Without a byte order mark and a declaration these are bytes, not UTF-16 or UCS-4.
      {Encode("<?xml-stylesheet href=\"s\"?><r a=\"1\">x</r>", 2, false, false), false},
      {Encode("<?xml-stylesheet href=\"s\"?><r a=\"1\">x</r>", 2, true, false), false},
      {Encode("<?xml?><r a=\"1\">x</r>", 4, false, false), false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const Case& c = cases[i];
    EXPECT_EQ(SUCCEEDED(qor_xml::CheckProlog(c.bytes)), c.accepted) << QorGetLastErrorText();
    if (c.accepted) {
      QorIDOMDocument_var document;
      ASSERT_EQ(ParseFile(WriteFile("walked.xml", c.bytes), document), S_OK)
          << QorGetLastErrorText();
      EXPECT_EQ(Attribute(Root(document), "a"), "1");
    } else {
      const std::string reason = ExpectRefused(c.bytes);
      EXPECT_NE(reason.find("unexpected content before the root element"), std::string::npos)
          << reason;
    }
  }
}

TEST_F(XmlParseTest, ExternalEntitiesAreNeverRead) {
  const std::string secret = WriteFile("secret.txt", "TOPSECRET-4711");
  const std::string dtd = WriteFile("evil.dtd", "<!ENTITY leak SYSTEM \"file://" + secret + "\">");
  const std::vector<std::string> inputs = {
      "<!DOCTYPE r [<!ENTITY leak SYSTEM \"file://" + secret + "\">]><r>&leak;</r>",
      "<!DOCTYPE r [<!ENTITY leak SYSTEM \"" + secret + "\">]><r a=\"&leak;\">&leak;</r>",
      "<!DOCTYPE r SYSTEM \"file://" + dtd + "\"><r>&leak;</r>",
      "<!DOCTYPE r [<!ENTITY % p SYSTEM \"file://" + dtd + "\"> %p;]><r>&leak;</r>",
      "<r>&leak;</r>",
  };
  for (const std::string& text : inputs) {
    SCOPED_TRACE(text);
    QorIDOMDocument_var document;
    EXPECT_EQ(ParseText(text, document), E_FAIL);
    EXPECT_FALSE(document);
    EXPECT_EQ(std::string(QorGetLastErrorText()).find("TOPSECRET"), std::string::npos);

    // The scanner itself, without the prolog check in front of it, refuses them too.
    qor_xml::XmlDocState state;
    state.AdoptSource(text);
    EXPECT_EQ(qor_xml::ScanUtf8Document(qor_xml::XmlKeep::kAll, qor_xml::kMaxDocumentNodes, state,
                                        nullptr, nullptr),
              qor_xml::XmlScanResult::kFailed);
    const std::string error = QorGetLastErrorText();
    EXPECT_EQ(error.find("TOPSECRET"), std::string::npos) << error;
  }
}

TEST_F(XmlParseTest, EntityExpansionBombsFailQuickly) {
  std::string bomb = "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">";
  bomb += "<!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">";
  for (int i = 2; i <= 9; ++i) {
    const std::string prev = "&lol" + std::to_string(i - 1) + ";";
    std::string value;
    for (int k = 0; k < 10; ++k) value += prev;
    bomb += "<!ENTITY lol" + std::to_string(i) + " \"" + value + "\">";
  }
  bomb += "]><lolz>&lol9;</lolz>";

  QorIDOMDocument_var document;
  EXPECT_EQ(ParseText(bomb, document), E_FAIL);
  EXPECT_FALSE(document);
  // Below the document builder: the framework's reader refuses the declaration itself; Xerces-C's
  // never reads the declarations, so the first reference names nothing.
  qor_xml::XmlDocRef state;
  EXPECT_EQ(qor_xml::ParseDocument(bomb, state), E_FAIL);
  EXPECT_FALSE(state);
  std::string error = QorGetLastErrorText();
  EXPECT_NE(error.find("document type declaration (DOCTYPE) is not accepted"), std::string::npos)
      << error;
  EXPECT_EQ(test_support::ParseWithXerces(bomb, state), E_FAIL);
  EXPECT_FALSE(state);
  error = QorGetLastErrorText();
  EXPECT_NE(error.find("lol9"), std::string::npos) << error;
}

TEST_F(XmlParseTest, ManyPredefinedEntityReferencesAreFine) {
  std::string text = "<r a=\"";
  std::string expected;
  for (int i = 0; i < 30000; ++i) {
    // The three references stand for one character each, so 30,000 rounds give a value of 90,000
    // characters. A limit meant for nested entities must not count these.
    text += "&amp;&lt;&#x41;";
    expected += "&<A";
  }
  // The first six characters are <r a=" and are cut off, so the same references are used again as
  // element content. The right side is built completely before it is appended, so the copy does
  // not contain itself.
  text += "\">" + text.substr(6) + "</r>";
  QorIDOMDocument_var document;
  ASSERT_EQ(ParseText(text, document), S_OK) << QorGetLastErrorText();
  EXPECT_EQ(Attribute(Root(document), "a"), expected);
  EXPECT_EQ(Text(Root(document)), expected);
}

TEST_F(XmlParseTest, EarlierDocumentsOutliveLaterParses) {
  QorIDOMDocument_var first, second, failed;
  ASSERT_EQ(ParseText("<one k=\"1\"><x/></one>", first), S_OK);
  ASSERT_EQ(ParseText("<two k=\"2\"/>", second), S_OK);
  // The failing parse comes last on purpose: whatever it discards must not belong to the two
  // documents still held.
  EXPECT_EQ(ParseText("<broken>", failed), E_FAIL);
  EXPECT_EQ(Attribute(Root(first), "k"), "1");
  EXPECT_EQ(Attribute(Root(second), "k"), "2");
  EXPECT_EQ(WriteText(first, false), "<one k=\"1\"><x/></one>");
}

// Parsers are reused from parse to parse: the node limit (1,000,000) counts each document alone.
TEST_F(XmlParseTest, NodeLimitCountsEachDocumentAlone) {
  std::string text = "<list>";
  // With the root this makes 600,001 nodes, within the limit for one document. Two rounds add up
  // to 1,200,002, so a count carried over from the first round would make the second fail.
  for (int i = 0; i < 600000; ++i) text += "<a/>";
  text += "</list>";
  for (int round = 0; round < 2; ++round) {
    QorIDOMDocument_var document;
    EXPECT_EQ(ParseText(text, document), S_OK)
        << "round " << round << ": " << QorGetLastErrorText();
  }
}

}  // namespace
