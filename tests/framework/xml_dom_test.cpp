// DOM building, navigation and writing of the XML services.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/xml_test_base.h"

namespace {

// Builds documents node by node or parses them from literals, then compares the written text byte
// for byte, so the writer exposes the shape of the tree and a second parse exposes what the writer
// lost. Most calls report through an HRESULT and fill a handle or value passed by reference, so
// the tests check both the code and what was left in the argument. A node has to be created by the
// document that will hold it, and shows in the output once it has been appended. The fixture's
// helpers build the common small document and flatten attribute names and element ids into vectors
// that can be compared in one step.
class XmlDomTest : public XmlTestBase {
 protected:
  QorIDOMDocument_var NewDocument() const {
    QorIDOMDocument_var document;
    // EXPECT is used because ASSERT returns without a value and so compiles in void functions
    // only. After a failure the helper still returns its handle, and the test goes on, already
    // marked as failed.
    EXPECT_EQ(builder_->CreateDocument(document), S_OK);
    return document;
  }
  // A document whose root element "r" has one attribute and one text child.
  QorIDOMDocument_var DocumentWith(const std::string& attribute, const std::string& text) const {
    QorIDOMDocument_var document = NewDocument();
    QorIDOMElement_var root;
    QorIDOMNode_var child;
    // The element and the text both come from the document they end up in; a node of another
    // document would be refused on append. The root is filled before it is attached here, but the
    // tree also accepts the other order, as the test with very many attributes shows.
    EXPECT_EQ(document->CreateElement("r", root), S_OK);
    EXPECT_EQ(root->SetAttribute("v", attribute), S_OK);
    EXPECT_EQ(document->CreateTextNode(text, child), S_OK);
    EXPECT_EQ(root->AppendChild(child), S_OK);
    EXPECT_EQ(document->AppendChild(root), S_OK);
    return document;
  }
  static std::vector<std::string> AttributeNames(QorIDOMElement_var element) {
    // Starting at -1 means that a call which reports success without setting the count gives an
    // empty list, and the comparison in the caller then fails.
    int count = -1;
    EXPECT_EQ(element->GetAttributeCount(count), S_OK);
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
      // Reading by index is what makes the order visible; a lookup by name would pass whatever the
      // order.
      QorUnicodeString name, value;
      EXPECT_EQ(element->GetAttributeAt(i, name, value), S_OK);
      names.push_back(name.str());
    }
    return names;
  }
  static std::vector<std::string> Ids(QorIDOMNodeList_var list) {
    int length = -1;
    EXPECT_EQ(list->GetLength(length), S_OK);
    std::vector<std::string> ids;
    for (int i = 0; i < length; ++i) {
      QorIDOMNode_var node;
      EXPECT_EQ(list->Item(i, node), S_OK);
      // Assigning a node handle to an element handle asks the node for that interface. A node that
      // is not an element leaves the handle empty, hence the check before its attribute is read.
      QorIDOMElement_var element = node;
      EXPECT_TRUE(element);
      ids.push_back(Attribute(element, "id"));
    }
    return ids;
  }
};

TEST_F(XmlDomTest, BuiltAttributesKeepSettingOrderThroughWriteAndParse) {
  QorIDOMDocument_var document = NewDocument();
  QorIDOMElement_var root;
  QorIDOMNode_var text;
  ASSERT_EQ(document->CreateElement("response", root), S_OK);
  // The names are deliberately out of alphabetical order: a store sorted by name would give a,
  // alpha, b, mid, zeta and fail the comparisons below.
  for (const char* name : {"zeta", "alpha", "mid", "b", "a"}) {
    ASSERT_EQ(root->SetAttribute(name, name), S_OK);
  }
  ASSERT_EQ(root->SetAttribute("alpha", "again"), S_OK);  // keeps its place
  ASSERT_EQ(document->CreateTextNode("SomeThing", text), S_OK);
  ASSERT_EQ(root->AppendChild(text), S_OK);
  ASSERT_EQ(document->AppendChild(root), S_OK);

  const std::string written = WriteText(document);
  // Without a second argument WriteText puts the declaration and one line feed before the root;
  // tests that pass false get neither.
  EXPECT_EQ(written,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<response zeta=\"zeta\" alpha=\"again\" mid=\"mid\" b=\"b\" a=\"a\">SomeThing"
            "</response>");
  EXPECT_EQ(AttributeNames(root), (std::vector<std::string>{"zeta", "alpha", "mid", "b", "a"}));

  QorIDOMDocument_var parsed;
  ASSERT_EQ(ParseText(written, parsed), S_OK);
  QorIDOMElement_var parsedRoot = Root(parsed);
  EXPECT_EQ(AttributeNames(parsedRoot),
            (std::vector<std::string>{"zeta", "alpha", "mid", "b", "a"}));
  EXPECT_EQ(Attribute(parsedRoot, "alpha"), "again");
  // Writing the parsed tree must give the same bytes again. The line feed after the declaration
  // lies outside the root and is dropped by the parse; kept as a node, it would come out twice.
  EXPECT_EQ(WriteText(parsed), written);
}

TEST_F(XmlDomTest, ParsedDocumentIsWrittenBackInDocumentOrder) {
  // The literal is already in the form the writer uses: double quotes, one blank between
  // attributes, a childless element closed in its own tag. That is why input and output can be
  // compared directly, with a comment, an instruction, a CDATA section and trailing text all in
  // place.
  const std::string text =
      "<r z=\"1\" a=\"2\" m=\"3\"><!-- note --><c y=\"1\" b=\"2\"/><?pi data?>"
      "<d><![CDATA[<raw> & ]]></d>tail</r>";
  QorIDOMDocument_var document;
  ASSERT_EQ(ParseText(text, document), S_OK);
  EXPECT_EQ(AttributeNames(Root(document)), (std::vector<std::string>{"z", "a", "m"}));
  QorUnicodeString name, value;
  // The root has three attributes, so the valid indexes are 0 to 2. Both 3, the first past the
  // end, and -1 must be refused rather than clamped.
  EXPECT_EQ(Root(document)->GetAttributeAt(3, name, value), E_INVALIDARG);
  EXPECT_EQ(Root(document)->GetAttributeAt(-1, name, value), E_INVALIDARG);
  EXPECT_EQ(WriteText(document, false), text);
}

TEST_F(XmlDomTest, NewAttributesOfAParsedElementGoLast) {
  QorIDOMDocument_var document;
  ASSERT_EQ(ParseText("<r m=\"1\" b=\"2\"/>", document), S_OK);
  QorIDOMElement_var root = Root(document);
  // The new name sorts before both parsed ones, yet must come out after them. The existing "m" is
  // changed afterwards to show that a new value does not move an attribute: the result is m, b, a.
  ASSERT_EQ(root->SetAttribute("a", "3"), S_OK);
  ASSERT_EQ(root->SetAttribute("m", "4"), S_OK);
  EXPECT_EQ(WriteText(document, false), "<r m=\"4\" b=\"2\" a=\"3\"/>");
}

// Setting an attribute looks up its name first; on an element with very many attributes (a
// response that echoes 300,000 of them, built or parsed) the lookup goes through an index, so
// building costs no more than the attributes set: compared one by one, this took minutes.
TEST_F(XmlDomTest, ElementsWithVeryManyAttributesAreBuiltAndChangedInLinearTime) {
  constexpr int kMany = 300000;
  std::string text = "<r";
  for (int i = 0; i < kMany; ++i)
    text += " p" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
  text += "/>";
  QorIDOMDocument_var parsed;
  ASSERT_EQ(ParseText(text, parsed), S_OK) << QorGetLastErrorText();
  QorIDOMDocument_var built = NewDocument();
  QorIDOMElement_var builtRoot;
  ASSERT_EQ(built->CreateElement("r", builtRoot), S_OK);
  ASSERT_EQ(built->AppendChild(builtRoot), S_OK);
  struct Case {
    const char* what;
    QorIDOMElement_var element;
    bool setFirst;  // the attributes are set here first (built), or were parsed
  };
  const Case cases[] = {{"built", builtRoot, true}, {"parsed", Root(parsed), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The condition tests setFirst before the counter, so for the parsed element the loop ends at
    // once: its attributes are already there.
    for (int i = 0; c.setFirst && i < kMany; ++i) {
      ASSERT_EQ(c.element->SetAttribute("p" + std::to_string(i), std::to_string(i)), S_OK);
    }
    // Every one changed in place, then one more added at the end.
    for (int i = 0; i < kMany; ++i) {
      // Each of these 300,000 names exists already, so every call has to find the old entry. A
      // lookup that missed one would append a second attribute of that name.
      ASSERT_EQ(c.element->SetAttribute("p" + std::to_string(i), "v" + std::to_string(i)), S_OK);
    }
    ASSERT_EQ(c.element->SetAttribute("last", "x"), S_OK);
    int count = 0;
    ASSERT_EQ(c.element->GetAttributeCount(count), S_OK);
    // 300,001 proves that the second pass replaced values and that just "last" was added; with
    // appended duplicates the count would approach 600,000.
    EXPECT_EQ(count, kMany + 1);
    QorUnicodeString name, value;
    // Index 299,999 is the last of the numbered attributes, and "last" follows it at 300,000. Name
    // and value together show that the entry kept its place and took the new value.
    ASSERT_EQ(c.element->GetAttributeAt(kMany - 1, name, value), S_OK);
    EXPECT_EQ(name.str(), "p" + std::to_string(kMany - 1));
    EXPECT_EQ(value.str(), "v" + std::to_string(kMany - 1));
    EXPECT_EQ(Attribute(c.element, "last"), "x");
  }
}

// One value has two written forms because the two places lose different characters. Inside double
// quotes a quote would end the value, and a parse turns a literal tab or line feed into a blank,
// so these need references there. In element content they can stand as they are, while a carriage
// return needs a reference in both places, since a parse would read it as a line feed.
struct EscapeCase {
  const char* value;
  const char* attributeForm;  // as written inside v="..."
  const char* textForm;       // as written as element content
};

TEST_F(XmlDomTest, MarkupInTextAndAttributesIsEscapedAndComesBackUnchanged) {
  const EscapeCase cases[] = {
      {"a<b>c", "a&lt;b&gt;c", "a&lt;b&gt;c"},
      {"x & y", "x &amp; y", "x &amp; y"},
      {"end ]]> here", "end ]]&gt; here", "end ]]&gt; here"},
      {"\"double\" 'single'", "&quot;double&quot; 'single'", "\"double\" 'single'"},
      {"tab\tline\nfeed\rreturn", "tab&#x9;line&#xA;feed&#xD;return", "tab\tline\nfeed&#xD;return"},
      {"&amp; is not re-read", "&amp;amp; is not re-read", "&amp;amp; is not re-read"},
      {"", "", ""},
  };
  for (const EscapeCase& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string written = WriteText(DocumentWith(c.value, c.value), false);
    // The empty value also covers a text node without characters: the element then has a child and
    // is written as <r v=""></r>, not as <r v=""/>.
    EXPECT_EQ(written, std::string("<r v=\"") + c.attributeForm + "\">" + c.textForm + "</r>");
    QorIDOMDocument_var parsed;
    ASSERT_EQ(ParseText(written, parsed), S_OK) << QorGetLastErrorText();
    // The parse has to undo the escaping exactly once. The value "&amp; is not re-read" is written
    // with &amp;amp; and must come back with &amp;, not with a bare ampersand.
    EXPECT_EQ(Attribute(Root(parsed), "v"), c.value);
    EXPECT_EQ(Text(Root(parsed)), c.value);
  }
}

TEST_F(XmlDomTest, ParsedDocumentsAreWrittenBackAsTheyRead) {
  struct RoundTrip {
    const char* text;
    const char* written;  // without a declaration
  };
  const RoundTrip cases[] = {
      // References are expanded and the text around them stays one text node.
      {"<r>a&amp;b&#x41;&lt;c</r>", "<r>a&amp;bA&lt;c</r>"},
      // Each CDATA section is a node of its own; "]]>" cannot stand in one.
      {"<r>x<![CDATA[<y>]]>z</r>", "<r>x<![CDATA[<y>]]>z</r>"},
      // Comments and instructions stay, also before and after the root; whitespace outside the
      // root does not.
      {"<?xml version=\"1.0\"?>\n<!--c--> <?pi d?>\n<r><!-- in --><?t?></r>\n<!--after-->",
       "<!--c--><?pi d?><r><!-- in --><?t?></r><!--after-->"},
      // Line ends are normalised by the parse; attribute whitespace becomes blanks.
      {"<r a=\"1\t2\n3\">l1\r\nl2\rl3</r>", "<r a=\"1 2 3\">l1\nl2\nl3</r>"},
      // Character references that only a reference can carry come out as references.
      {"<r a=\"&#xD;&#9;\">&#xD;&#x7F;&#x85;\xC2\x80&#x2028;</r>",
       "<r a=\"&#xD;&#x9;\">&#xD;&#x7F;&#x85;&#x80;&#x2028;</r>"},
      {"<r a='sq\"' b=\"&apos;\"/>", "<r a=\"sq&quot;\" b=\"'\"/>"},
      // Attributes already in the written form stand as they are; any other spacing, quoting or
      // byte that the reading or the writing changes is written in that form.
      {"<r a=\"1\" bc=\"x'y\"><e z=\"\"/></r>", "<r a=\"1\" bc=\"x'y\"><e z=\"\"/></r>"},
      {"<r a=\"1\" /><!--trailing blank-->", "<r a=\"1\"/><!--trailing blank-->"},
      {"<r  a=\"1\"\tb=\"2\"\nc=\"3\"\r\nd = \"4\"/>", "<r a=\"1\" b=\"2\" c=\"3\" d=\"4\"/>"},
      {"<r a=\"x>y\" b=\"&#38;\" c=\"&#x41;\"/>", "<r a=\"x&gt;y\" b=\"&amp;\" c=\"A\"/>"},
      {"<r a=\"\xC3\xA9\" b=\"\xE2\x82\xAC\" c=\"\xC2\xB0\"/>",
       "<r a=\"\xC3\xA9\" b=\"\xE2\x82\xAC\" c=\"\xC2\xB0\"/>"},
  };
  for (const RoundTrip& c : cases) {
    SCOPED_TRACE(c.text);
    QorIDOMDocument_var parsed, again;
    ASSERT_EQ(ParseText(c.text, parsed), S_OK) << QorGetLastErrorText();
    EXPECT_EQ(WriteText(parsed, false), c.written);
    // The writer's output is parsed and written a second time and must not change any more. So
    // whatever the first pass normalises, such as a='sq"' becoming a="sq&quot;", is settled after
    // one round.
    ASSERT_EQ(ParseText(WriteText(parsed, false), again), S_OK) << QorGetLastErrorText();
    EXPECT_EQ(WriteText(again, false), c.written);
  }
}

TEST_F(XmlDomTest, NodesReportTheirKindNameAndValue) {
  QorIDOMDocument_var document;
  // Each kind of child occurs once, with no whitespace between them that would add text nodes. The
  // text and the CDATA section are neighbours and must still be reported as two nodes.
  ASSERT_EQ(ParseText("<r>t<![CDATA[c]]><!--m--><?p d?><e/></r>", document), S_OK);
  struct Kind {
    int type;
    const char* name;
    const char* text;
  };
  // An instruction is reported as kOther, with its target "p" as the name and its data "d" as the
  // text. The empty element has a name but no text.
  const Kind expected[] = {
      {QorIDOMNode::kText, "#text", "t"},       {QorIDOMNode::kCData, "#cdata-section", "c"},
      {QorIDOMNode::kComment, "#comment", "m"}, {QorIDOMNode::kOther, "p", "d"},
      {QorIDOMNode::kElement, "e", ""},
  };
  QorIDOMNodeList_var children;
  ASSERT_EQ(Root(document)->GetChildNodes(children), S_OK);
  int length = 0;
  ASSERT_EQ(children->GetLength(length), S_OK);
  // This has to stop the test on a mismatch: the loop indexes expected by the child's position,
  // and a sixth child would read past the end of the array.
  ASSERT_EQ(length, 5);
  for (int i = 0; i < length; ++i) {
    SCOPED_TRACE(i);
    QorIDOMNode_var child;
    ASSERT_EQ(children->Item(i, child), S_OK);
    int type = -1;
    QorUnicodeString name;
    EXPECT_EQ(child->GetNodeType(type), S_OK);
    EXPECT_EQ(child->GetNodeName(name), S_OK);
    EXPECT_EQ(type, expected[i].type);
    EXPECT_EQ(name.str(), expected[i].name);
    EXPECT_EQ(Text(child), expected[i].text);
  }
  int type = -1;
  QorUnicodeString name;
  EXPECT_EQ(document->GetNodeType(type), S_OK);
  EXPECT_EQ(document->GetNodeName(name), S_OK);
  EXPECT_EQ(type, QorIDOMNode::kDocument);
  EXPECT_EQ(name.str(), "#document");
}

TEST_F(XmlDomTest, NonAsciiTextIsWrittenAsUtf8AndReadBack) {
  // The literal is split after \x9F because a hex escape takes in all hex digits that follow, and
  // the next letter, e, is one. The value holds UTF-8 sequences of two, three and four bytes; the
  // last character needs a pair of UTF-16 units, which a conversion unit by unit would break.
  const std::string value =
      "Gr\xC3\xB6\xC3\x9F"
      "e \xE2\x9C\x93 \xF0\x9F\x98\x80";  // "Größe ✓ 😀"
  const std::string written = WriteText(DocumentWith(value, value));
  EXPECT_EQ(written,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r v=\"" + value + "\">" + value + "</r>");

  QorIDOMDocument_var fromText, fromFile;
  ASSERT_EQ(ParseText(written, fromText), S_OK);
  ASSERT_EQ(ParseFile(WriteFile("utf8.xml", written), fromFile), S_OK);
  // The same bytes are read once from memory and once from a file, and both ways must give the
  // same tree and the same output.
  for (QorIDOMDocument_var parsed : {fromText, fromFile}) {
    EXPECT_EQ(Attribute(Root(parsed), "v"), value);
    EXPECT_EQ(Text(Root(parsed)), value);
    EXPECT_EQ(WriteText(parsed), written);
  }
}

TEST_F(XmlDomTest, GetElementsByTagNameListsDescendantsInDocumentOrder) {
  QorIDOMDocument_var document;
  ASSERT_EQ(ParseText("<a id=\"0\"><a id=\"1\"><a id=\"2\"/></a><b id=\"x\"><a id=\"3\"/></b>"
                      "text<a id=\"4\"><c id=\"y\"/></a></a>",
                      document),
            S_OK);
  QorIDOMElement_var root = Root(document);
  QorIDOMNodeList_var list;
  ASSERT_EQ(root->GetElementsByTagName("a", list), S_OK);
  // Document order means an element comes before its own descendants, and these before its next
  // sibling: 2 lies inside 1, and 3 is found under the b element although b itself does not match.
  EXPECT_EQ(Ids(list), (std::vector<std::string>{"1", "2", "3", "4"}));  // not the root itself
  // The star matches elements of every name but not the text between them. The same list handle is
  // filled again, so the earlier result must be replaced, not extended.
  ASSERT_EQ(root->GetElementsByTagName("*", list), S_OK);
  EXPECT_EQ(Ids(list), (std::vector<std::string>{"1", "2", "x", "3", "4", "y"}));
  ASSERT_EQ(root->GetElementsByTagName("none", list), S_OK);
  EXPECT_EQ(Ids(list), std::vector<std::string>{});

  QorIDOMNode_var item;
  // In an empty list even index 0 is out of range; the item handle stays empty.
  EXPECT_EQ(list->Item(0, item), E_INVALIDARG);
  EXPECT_FALSE(item);
}

TEST_F(XmlDomTest, AbsentAttributeReadsAsEmptyWithSuccess) {
  QorIDOMDocument_var document;
  ASSERT_EQ(ParseText("<command cname=\"logout\"/>", document), S_OK);
  QorIDOMElement_var root = Root(document);
  // The old content shows that the call clears the value itself. As a missing attribute and an
  // empty one both read as empty with S_OK, telling them apart takes HasAttribute.
  QorUnicodeString value = "stale";
  EXPECT_EQ(root->GetAttribute("mode", value), S_OK);
  EXPECT_TRUE(value.IsEmpty());
  // Starts as true so that the false below must have been written by the call; the next check
  // turns it back to true.
  bool present = true;
  EXPECT_EQ(root->HasAttribute("mode", present), S_OK);
  EXPECT_FALSE(present);
  EXPECT_EQ(root->HasAttribute("cname", present), S_OK);
  EXPECT_TRUE(present);
}

TEST_F(XmlDomTest, HandlesCastToTheInterfacesTheNodeHas) {
  QorIDOMDocument_var document;
  ASSERT_EQ(ParseText("<r><e/>text<!--c--></r>", document), S_OK);
  QorIDOMNodeList_var children;
  ASSERT_EQ(Root(document)->GetChildNodes(children), S_OK);
  int length = 0;
  ASSERT_EQ(children->GetLength(length), S_OK);
  ASSERT_EQ(length, 3);

  const int expectedTypes[] = {QorIDOMNode::kElement, QorIDOMNode::kText, QorIDOMNode::kComment};
  for (int i = 0; i < 3; ++i) {
    QorIDOMNode_var node;
    ASSERT_EQ(children->Item(i, node), S_OK);
    int type = -1;
    EXPECT_EQ(node->GetNodeType(type), S_OK);
    EXPECT_EQ(type, expectedTypes[i]);
    QorIDOMElement_var element = node;
    // Only item 0 is an element. For the text and the comment the cast gives an empty handle
    // instead of an error, so code that casts has to test the handle before using it.
    EXPECT_EQ(static_cast<bool>(element), i == 0) << "item " << i;
    QorIDOMDocument_var asDocument = node;
    EXPECT_FALSE(asDocument);
  }

  QorIDOMNode_var up;
  ASSERT_EQ(Root(document)->GetParentNode(up), S_OK);
  QorIDOMDocument_var parentDocument = up;
  ASSERT_TRUE(parentDocument);
  QorUnicodeString name;
  EXPECT_EQ(parentDocument->GetNodeName(name), S_OK);
  EXPECT_EQ(name.str(), "#document");
  // S_FALSE is a success code, so SUCCEEDED would not reveal that a document has no parent. The
  // handle held the document before the call and must be cleared by it.
  EXPECT_EQ(parentDocument->GetParentNode(up), S_FALSE);
  EXPECT_FALSE(up);

  // QueryInterface answers the same way as the handle casts.
  void* out = nullptr;
  // A successful QueryInterface hands out a raw pointer with a reference of its own, which no
  // handle releases; without the Release below the document would stay in memory. The refused call
  // after it gives nothing to release.
  EXPECT_EQ(Root(document)->QueryInterface(QorIDOMElement::IID(), &out), S_OK);
  static_cast<QorIDOMElement*>(out)->Release();
  EXPECT_EQ(Root(document)->QueryInterface(QorIDOMDocument::IID(), &out), E_NOINTERFACE);
}

TEST_F(XmlDomTest, NodesKeepTheirDocumentAlive) {
  QorIDOMElement_var child;
  {
    QorIDOMDocument_var document;
    ASSERT_EQ(ParseText("<r><c k=\"v\">inner</c></r>", document), S_OK);
    QorIDOMNodeList_var list;
    ASSERT_EQ(Root(document)->GetElementsByTagName("c", list), S_OK);
    QorIDOMNode_var node;
    ASSERT_EQ(list->Item(0, node), S_OK);
    child = node;
    // With the builder released here and the document, list and node handles ending with the
    // block, child is the one handle left. It alone must keep the tree usable.
    builder_.Clear();
  }
  ASSERT_TRUE(child);
  EXPECT_EQ(Attribute(child, "k"), "v");
  EXPECT_EQ(Text(child), "inner");
  QorIDOMNode_var parent;
  // The parent is reached through the child after its own handles are gone, which shows that the
  // whole document survived and not just the part below the child.
  ASSERT_EQ(child->GetParentNode(parent), S_OK);
  EXPECT_EQ(Text(parent), "inner");
}

TEST_F(XmlDomTest, TextContentCoversTextAndCDataOfAllDescendants) {
  QorIDOMDocument_var document;
  ASSERT_EQ(ParseText("<r>a<x>b<![CDATA[<c>]]><!--no--></x><?pi no?>d</r>", document), S_OK);
  // The pieces are joined in document order without separators: "a", "b", the CDATA content "<c>"
  // and "d". The comment and the instruction lie between them and add nothing.
  EXPECT_EQ(Text(Root(document)), "ab<c>d");
  EXPECT_EQ(Text(document), "ab<c>d");
}

TEST_F(XmlDomTest, InvalidNamesAndTextsAreRefused) {
  QorIDOMDocument_var document = NewDocument();
  QorIDOMElement_var element;
  QorIDOMNode_var node;
  // In order: no name at all, a leading digit, a blank, a markup character, and a byte that is not
  // valid UTF-8.
  for (const char* name : {"", "1st", "a b", "a<b", "\xFF"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(document->CreateElement(name, element), E_INVALIDARG);
    EXPECT_FALSE(element);
  }
  ASSERT_EQ(document->CreateElement("ok", element), S_OK);
  EXPECT_EQ(element->SetAttribute("a b", "v"), E_INVALIDARG);
  EXPECT_EQ(element->SetAttribute("a", "control \x01 char"), E_INVALIDARG);
  EXPECT_EQ(element->SetAttribute("a", "broken \xC3 utf-8"), E_INVALIDARG);
  // The length is given because a string made from the bare literal would stop at the NUL and hold
  // the acceptable value "nul". Ten counts the three letters, the NUL and the six letters after
  // it.
  EXPECT_EQ(element->SetAttribute("a", std::string("nul\0inside", 10)), E_INVALIDARG);
  EXPECT_EQ(document->CreateTextNode("bell \x07", node), E_INVALIDARG);
  EXPECT_FALSE(node);
  int count = -1;
  EXPECT_EQ(element->GetAttributeCount(count), S_OK);
  // The name "a" was valid in three of the refused calls, so a count of 0 shows that the value is
  // checked before the attribute is created.
  EXPECT_EQ(count, 0);
}

TEST_F(XmlDomTest, AppendChildRefusesWhatTheTreeCannotHold) {
  QorIDOMDocument_var document = NewDocument();
  QorIDOMDocument_var other = NewDocument();
  QorIDOMElement_var root, second, foreign;
  ASSERT_EQ(document->CreateElement("root", root), S_OK);
  ASSERT_EQ(document->CreateElement("second", second), S_OK);
  ASSERT_EQ(other->CreateElement("foreign", foreign), S_OK);

  QorIDOMElement_var none;
  // A document without a root is a state, not a bad argument, so the code is E_FAIL here and
  // E_INVALIDARG for the refusals below.
  EXPECT_EQ(document->GetDocumentElement(none), E_FAIL);
  EXPECT_FALSE(none);

  EXPECT_EQ(root->AppendChild(foreign), E_INVALIDARG);
  // An element inside itself, or inside one of its descendants as tried further down, would close
  // a cycle, and a walk over the tree would not end.
  EXPECT_EQ(root->AppendChild(root), E_INVALIDARG);
  EXPECT_EQ(root->AppendChild(nullptr), E_INVALIDARG);
  ASSERT_EQ(document->AppendChild(root), S_OK);
  EXPECT_EQ(document->AppendChild(second), E_INVALIDARG);  // one root only
  ASSERT_EQ(root->AppendChild(second), S_OK);
  EXPECT_EQ(second->AppendChild(root), E_INVALIDARG);  // an ancestor
  QorIDOMNode_var text, inner;
  ASSERT_EQ(document->CreateTextNode("t", text), S_OK);
  EXPECT_EQ(document->AppendChild(text), E_INVALIDARG);  // no text beside the root
  ASSERT_EQ(second->AppendChild(text), S_OK);
  ASSERT_EQ(document->CreateTextNode("u", inner), S_OK);
  EXPECT_EQ(text->AppendChild(inner), E_INVALIDARG);  // a text holds nothing
  EXPECT_EQ(root->AppendChild(document), E_INVALIDARG);
  // The output holds just the three accepted nodes, so none of the refused calls left anything
  // behind or detached a node from its place.
  EXPECT_EQ(WriteText(document, false), "<root><second>t</second></root>");
}

TEST_F(XmlDomTest, WriterOptionsAreChecked) {
  QorIDOMDocument_var document = DocumentWith("1", "t");
  QorUnicodeString text = "kept";
  // Option names and values travel in two lists matched by position. An encoding other than the
  // writer's, the indent option, and a name without a value are each refused.
  EXPECT_EQ(builder_->Write(document, text, List({"QorEncoding"}), List({"ISO-8859-1"})),
            E_INVALIDARG);
  EXPECT_EQ(builder_->Write(document, text, List({"QorIndent"}), List({"true"})), E_INVALIDARG);
  EXPECT_EQ(builder_->Write(document, text, List({"QorEncoding"}), List({})), E_INVALIDARG);
  QorIDOMDocument_var empty;
  EXPECT_EQ(builder_->Write(empty, text, List({}), List({})), E_INVALIDARG);
  // The target still has its first content after all four refusals, so a caller does not lose its
  // text to a wrong option.
  EXPECT_EQ(text.str(), "kept");
  EXPECT_EQ(WriteText(document, false), "<r v=\"1\">t</r>");
}

TEST_F(XmlDomTest, FactoriesRefuseOtherClassIdentifiers) {
  QorIXMLDOMDocumentBuilder_var builder;
  QorIXMLSAX2Factory_var factory;
  EXPECT_EQ(CreateQorIXMLDOMDocumentBuilder(builder, CLSID_XML4C_SAX), E_INVALIDARG);
  EXPECT_EQ(CreateQorIXMLSAX2Factory(factory, CLSID_XML4C_DOM), E_INVALIDARG);
  // An identifier may carry a null name; it must be refused like a wrong one, not read.
  EXPECT_EQ(CreateQorIXMLSAX2Factory(factory, QorCLSID{nullptr}), E_INVALIDARG);
  EXPECT_FALSE(builder);
  EXPECT_FALSE(factory);
  // An identifier made on the spot from the text is accepted too, so callers are not tied to the
  // predefined constant.
  EXPECT_EQ(CreateQorIXMLDOMDocumentBuilder(builder, QorCLSID{"CLSID_XML4C_DOM"}), S_OK);
}

TEST_F(XmlDomTest, DeeplyNestedDocumentIsHandledWithoutRecursion) {
  // At this depth a function that calls itself once per level could exhaust the stack. Parsing,
  // collecting the text, writing and searching by name each pass through all the levels here.
  constexpr int kDepth = 100000;
  std::string text;
  for (int i = 0; i < kDepth; ++i) text += "<e>";
  text += "x";
  for (int i = 0; i < kDepth; ++i) text += "</e>";
  QorIDOMDocument_var document;
  ASSERT_EQ(ParseText(text, document), S_OK) << QorGetLastErrorText();
  EXPECT_EQ(Text(document), "x");
  EXPECT_EQ(WriteText(document, false), text);
  QorIDOMNodeList_var all;
  ASSERT_EQ(Root(document)->GetElementsByTagName("e", all), S_OK);
  int length = 0;
  EXPECT_EQ(all->GetLength(length), S_OK);
  // The search starts at the root and leaves it out, so 100,000 nested elements give 99,999
  // matches.
  EXPECT_EQ(length, kDepth - 1);
}

}  // namespace
