// The documents a connector writes and reads: command documents with every value escaped, the
// thin requests, the thin responses and response documents read back.
#include <gtest/gtest.h>

#include "ThinMessages.h"
#include "XmlReader.h"
#include "XmlText.h"
#include "framework/scoped_temp_dir.h"
#include "support/os.h"
#include "tarvo/connect/Command.h"
#include "tarvo/connect/Errors.h"
#include "tarvo/connect/Result.h"

namespace kit = tarvo::connect;
namespace detail = tarvo::connect::detail;

namespace {

// A parse failure is recorded without ending the test, and the error and the text go into the
// failure message. The caller then goes on with whatever the document holds.
detail::XmlDocument Parsed(const std::string& text) {
  detail::XmlDocument document;
  std::string error;
  EXPECT_TRUE(detail::ParseXmlDocument(text, document, error)) << error << " in " << text;
  return document;
}

// The values go out as attributes and come back through the parser. An XML parser turns a raw tab,
// line feed or carriage return in an attribute into a blank, so this holds only if the writer puts
// them out as character references.
TEST(CommandDocumentTest, EveryValueComesBackAsItWasSet) {
  const std::string values[] = {
      "plain",
      "",
      "\"<&>'",
      "&amp; stays as typed",
      "tab\there",
      "line\nfeed and\r\ncarriage return",
      "  blanks around  ",
      "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",  // two, three and four UTF-8 bytes
      "]]> and <![CDATA[",
  };
  kit::Command command("echo");
  int n = 0;
  // The names run from v0 to v8 in the order of values. The letter in front is needed because a
  // name may not start with a digit.
  for (const std::string& value : values) command.Set("v" + std::to_string(n++), value);
  detail::XmlDocument document = Parsed(kit::CommandDocumentText(command));
  EXPECT_EQ(document.root, "command");
  // This has to be an ASSERT, since the loop below indexes as many attributes as there are values.
  // The one extra is cname, which stands first, so values[i] is found at attributes[i + 1].
  ASSERT_EQ(document.attributes.size(), std::size(values) + 1);
  EXPECT_EQ(document.attributes[0], (std::pair<std::string, std::string>{"cname", "echo"}));
  for (std::size_t i = 0; i < std::size(values); ++i) {
    EXPECT_EQ(document.attributes[i + 1].second, values[i]) << i;
  }
}

TEST(CommandDocumentTest, AttributesKeepTheirOrderAndChildrenNest) {
  kit::Command command("checkoutEx", "cmd");
  // Setting mode again replaces its value but keeps its place: the text below has mode="m2"
  // between cse and action, with no second mode.
  command.Set("cse", "CAD").Set("mode", "m1").Set("action", "x").Set("mode", "m2");
  kit::Element info("info");
  info.AddChild(kit::Element("filelist").Set("name", "a&b.prt"));
  // A parser reads a raw carriage return and line feed as one line feed. The carriage return
  // therefore has to go out as &#13;, while the line feed can stay as it is.
  info.AddChild(kit::Element("note").SetText("1 < 2 & 3 > 2\r\n"));
  command.AddChild(std::move(info));
  EXPECT_EQ(kit::CommandDocumentText(command),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<cmd cname=\"checkoutEx\" cse=\"CAD\" mode=\"m2\" action=\"x\"><info>"
            "<filelist name=\"a&amp;b.prt\"/><note>1 &lt; 2 &amp; 3 &gt; 2&#13;\n</note>"
            "</info></cmd>\n");
  EXPECT_EQ(command.Cname(), "checkoutEx");
  EXPECT_EQ(command.Get("mode"), "m2");
  EXPECT_EQ(command.Get("missing", "none"), "none");
}

TEST(CommandDocumentTest, WhatXmlCannotCarryIsRefusedWhenSet) {
  struct Case {
    const char* label;
    std::string value;
    const char* told;
  };
  // Each told is a piece of the expected message. Offsets count bytes from 0: in "a\x01z" the
  // control character is at byte 1, in "caf\xe9" the stray byte is at 3. The nul case gives its
  // length, 3, because a string made from the bare literal would end at the NUL.
  const Case cases[] = {
      {"control character", "a\x01z", "the control character 0x01 at byte 1"},
      {"escape", "\x1b[1m", "0x1b at byte 0"},
      {"nul", std::string("a\0b", 3), "0x00"},
      {"lone continuation byte", "a\x80", "not UTF-8 at byte 1"},
      {"cut sequence", "\xe2\x82", "not UTF-8"},
      {"overlong slash", "\xc0\xaf", "not UTF-8"},
      {"surrogate", "\xed\xa0\x80", "not UTF-8"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", "not UTF-8"},
      {"non-character", "\xef\xbf\xbe", "U+FFFE"},
      {"latin-1", "caf\xe9", "not UTF-8 at byte 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    kit::Command command("echo");
    try {
      command.Set("value", c.value);
      ADD_FAILURE() << "accepted";
    } catch (const kit::Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.told), std::string::npos) << e.what();
    }
    // Element text is held to the same rule as attribute values.
    EXPECT_THROW(kit::Element("x").SetText(c.value), kit::Error);
    // A refused value must leave no trace: the attribute is not there afterwards, not even empty.
    EXPECT_FALSE(command.Has("value"));
  }
}

TEST(CommandDocumentTest, NamesAreXmlNames) {
  for (const char* good : {"a", "ms", "_x", "a-b.c", "A9", "cname"}) {
    EXPECT_TRUE(kit::IsXmlName(good)) << good;
    EXPECT_NO_THROW(kit::Command("echo").Set(good, "v")) << good;
  }
  // The kit accepts less than XML does: a colon and letters outside ASCII are legal in XML names
  // but refused here.
  for (const char* bad : {"", "9a", "-a", ".a", "a b", "a=b", "a:b", "\xc3\xa9", "a\"", "a>"}) {
    EXPECT_FALSE(kit::IsXmlName(bad)) << bad;
    EXPECT_THROW(kit::Command("echo").Set(bad, "v"), kit::Error) << bad;
    // The braces matter. With parentheses this statement would declare a variable called bad
    // instead of building an element from the string.
    EXPECT_THROW(kit::Element{bad}, kit::Error) << bad;
  }
  EXPECT_THROW(kit::Command(""), kit::Error);
  // An empty command name is refused on both ways in, through the constructor and through Set. The
  // line below does the same for the root name, the second argument, which may hold no blank.
  EXPECT_THROW(kit::Command("echo").Set("cname", ""), kit::Error);
  EXPECT_THROW(kit::Command("echo", "no root"), kit::Error);
}

TEST(CommandDocumentTest, WrittenPrivatelyAndNeverThroughALink) {
  ScopedTempDir dir;
  const std::string path = dir.File("Request.xml");
  kit::WriteCommandDocument(path, kit::Command("ping").Set("cse", "X"));
  std::string why;
  EXPECT_TRUE(test_support::IsOwnersAlone(path, why)) << why;
  // The two attributes are cname, which the constructor sets, and cse.
  EXPECT_EQ(Parsed(ScopedTempDir::ReadAll(path)).attributes.size(), 2u);

  const std::string target = dir.File("target");
  ScopedTempDir::WriteAll(target, "keep");
  const std::string link = dir.File("link.xml");
  // The link part comes last because GTEST_SKIP leaves the test at once; the checks above have run
  // by then.
  if (!test_support::MakeSymbolicLink(target, link)) {
    GTEST_SKIP() << "no symbolic link can be made here";
  }
  EXPECT_THROW(kit::WriteCommandDocument(link, kit::Command("ping")), kit::Error);
  // The exception alone would not prove enough, as the target could have been cut to nothing
  // before the throw.
  EXPECT_EQ(ScopedTempDir::ReadAll(target), "keep");
}

TEST(ThinMessagesTest, RequestsEscapeTheirValues) {
  EXPECT_EQ(detail::ThinRequestText("/tmp/a&b", "R.xml"),
            "<?xml version=\"1.0\"?><request filename=\"R.xml\" dirname=\"/tmp/a&amp;b\"/>");
  EXPECT_EQ(detail::LaunchRequestText("/p\"q", "/d", "f"),
            "<?xml version=\"1.0\"?><request LaunchSeparateProcess=\"true\" "
            "portfilepath=\"/p&quot;q\" dirname=\"/d\" filename=\"f\"/>");
  // A tab and a line feed in a path must survive the parser too. The indexes below rely on
  // ThinRequestText writing filename before dirname.
  detail::XmlDocument back = Parsed(detail::ThinRequestText("/a\tb/<c>", "x\ny"));
  EXPECT_EQ(back.attributes[0].second, "x\ny");
  EXPECT_EQ(back.attributes[1].second, "/a\tb/<c>");
  EXPECT_THROW(detail::ThinRequestText("/bad\x01", "R.xml"), kit::Error);
}

// Two kinds of reply are told apart here: one names a response document by dirname and filename,
// the other answers a launch request and carries its outcome in attributes.
TEST(ThinMessagesTest, ResponsesOfEveryKind) {
  detail::ThinReply processor = detail::ParseThinReply(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><response dirname=\"/r/d\" "
      "filename=\"Response.xml\">SomeThing</response>");
  EXPECT_TRUE(processor.wellFormed);
  EXPECT_FALSE(processor.launch);
  EXPECT_EQ(processor.DocumentPath(), test_support::JoinPath("/r/d", "Response.xml"));
  EXPECT_EQ(processor.body, "SomeThing");

  detail::ThinReply launch = detail::ParseThinReply(
      "<response portfilepath=\"/p\" LaunchSeparateProcess=\"true\" result=\"failure\"> Failed "
      "to launch separate process.</response>");
  EXPECT_TRUE(launch.launch);
  EXPECT_EQ(launch.result, "failure");
  EXPECT_EQ(launch.portfilepath, "/p");
  // The body is kept as sent, with its leading blank.
  EXPECT_EQ(launch.body, " Failed to launch separate process.");
  // A reply without dirname and filename names no document, so the path is empty.
  EXPECT_EQ(launch.DocumentPath(), "");

  // Bad input gives wellFormed false instead of an exception, and the raw text is kept for the
  // caller. The last text is proper XML, but its document type declaration is enough to have it
  // refused.
  for (const char* bad : {"", "not xml", "<response", "<a/><b/>",
                          "<!DOCTYPE r [<!ENTITY e \"x\">]><r dirname=\"&e;\"/>"}) {
    detail::ThinReply reply = detail::ParseThinReply(bad);
    EXPECT_FALSE(reply.wellFormed) << bad;
    EXPECT_EQ(reply.text, bad);
  }
  // Trailing slashes are dropped so that spellings of one directory give one key, except that the
  // root keeps its only slash.
  EXPECT_EQ(detail::DirectoryKey("/a/b//"), "/a/b");
  EXPECT_EQ(detail::DirectoryKey("/"), "/");
}

class ResultTest : public ::testing::Test {
 protected:
  // Each call overwrites the same Response.xml, so a test can read many texts in turn.
  kit::Result Read(const std::string& text) {
    ScopedTempDir::WriteAll(dir_.File("Response.xml"), text);
    return kit::ReadResult(dir_.File("Response.xml"));
  }
  // The message of the ProtocolError that reading text gives.
  std::string Refusal(const std::string& text) {
    // Only ProtocolError is caught. Any other exception leaves the helper and fails the test,
    // which pins the type as well as the message.
    try {
      Read(text);
      ADD_FAILURE() << "read";
    } catch (const kit::ProtocolError& e) {
      return e.what();
    }
    return "";
  }
  ScopedTempDir dir_;
};

TEST_F(ResultTest, ASuccessAndAFailureDocument) {
  kit::Result ok = Read(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<response result=\"success\" cname=\"status\" "
      "port=\"2001\"/>");
  EXPECT_EQ(ok.root, "response");
  EXPECT_FALSE(ok.IsFailure());
  EXPECT_EQ(ok.Get("port"), "2001");
  EXPECT_EQ(ok.Get("absent", "x"), "x");
  EXPECT_EQ(ok.path, dir_.File("Response.xml"));
  EXPECT_EQ(ok.dir, dir_.path());
  // A document without a reason or an errorcode gives empty strings, not an error.
  EXPECT_EQ(ok.Reason(), "");
  EXPECT_EQ(ok.ErrorCode(), "");

  // Reason() is expected to give the first reason inside info, with the entity decoded and the
  // text of the nested b element joined in. The second reason and the one outside info are there
  // to show that they are not taken.
  kit::Result failed = Read(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><response result=\"failure\" cname=\"\" "
      "cse=\"c\" errorcode=\"RUV0391010657\"><info><reason>Invalid &amp; <b>bold</b> "
      "text.</reason><reason>second</reason></info><reason>outside</reason></response>");
  EXPECT_TRUE(failed.IsFailure());
  EXPECT_EQ(failed.Reason(), "Invalid & bold text.");
  EXPECT_EQ(failed.ErrorCode(), "RUV0391010657");

  // The exception keeps the result it was made from, so a catcher can still reach the reason, the
  // code and the path of the document.
  kit::FailureError error(failed);
  EXPECT_EQ(error.Reason(), "Invalid & bold text.");
  EXPECT_EQ(error.Code(), "RUV0391010657");
  EXPECT_EQ(error.GetResult().path, failed.path);
  EXPECT_NE(std::string(error.what()).find("Invalid & bold text. (errorcode RUV0391010657)"),
            std::string::npos)
      << error.what();
}

TEST_F(ResultTest, WhatCannotBeReadIsAClearError) {
  struct Case {
    const char* label;
    std::string text;
    const char* told;
  };
  const Case cases[] = {
      {"empty", "", "not a well-formed XML document"},
      {"not xml", "hello", "not a well-formed XML document"},
      {"cut", "<response result=\"success\"", "not a well-formed XML document"},
      {"doctype", "<!DOCTYPE response><response/>", "document type declaration"},
      {"entity bomb",
       "<!DOCTYPE r [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]><r v=\"&b;\"/>",
       "document type declaration"},
      {"undeclared entity", "<r v=\"&nope;\"/>", "not a well-formed XML document"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string refusal = Refusal(c.text);
    EXPECT_NE(refusal.find(c.told), std::string::npos) << refusal;
  }
  // A file that is not there is checked as the base type Error, so Refusal, which catches
  // ProtocolError, is not used.
  EXPECT_THROW(kit::ReadResult(dir_.File("missing.xml")), kit::Error);
  if (test_support::MakeFifo(dir_.File("fifo.xml"))) {
    EXPECT_THROW(kit::ReadResult(dir_.File("fifo.xml")), kit::Error);  // refused, never waited on
  }
}

// The agent reads names by the rules of XML 1.0 since its fifth edition, which allow characters
// that expat refuses in names; a response document that carries such a name (a command may write
// the names of its command document back) is refused with that character named as the cause.
// Other refusals of a character get no such cause.
TEST_F(ResultTest, ANameCharacterOnlyNewerXmlAllowsIsNamedAsTheCause) {
  struct Case {
    const char* label;
    std::string text;
    const char* cause;  // null: none
  };
  // The first four put the character inside a name: the bytes C8 B7, for example, are 0x08 * 64 +
  // 0x37 = U+0237. The last three must get no cause: U+FFFE is no XML character at all, the
  // combining mark U+0300 may not start a name in any edition, and the last U+FFFD stands outside
  // a name.
  const Case cases[] = {
      {"U+10000 as an attribute name", "<response \xF0\x90\x80\x80=\"1\"/>", "U+10000"},
      {"U+FFFD inside an attribute name", "<response a\xEF\xBF\xBD=\"1\"/>", "U+FFFD"},
      {"U+0237 in the root's name", "<r\xC8\xB7 result=\"success\"/>", "U+0237"},
      {"U+10000 in an instruction after the root", "<r/>\n<?p\xF0\x90\x80\x80 x?>", "U+10000"},
      {"U+FFFE in text", "<r>\xEF\xBF\xBE</r>", nullptr},
      {"a combining mark starting a name", "<r \xCC\x80=\"1\"/>", nullptr},
      {"U+FFFD where no name goes", "<r/>\xEF\xBF\xBD", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string refusal = Refusal(c.text);
    // The general message is expected in both groups; the cause is an addition to it, not a
    // replacement.
    EXPECT_NE(refusal.find("not a well-formed XML document"), std::string::npos) << refusal;
    if (c.cause != nullptr) {
      EXPECT_NE(refusal.find(std::string("a name there holds ") + c.cause +
                             ", which XML 1.0 allows in names since its fifth edition"),
                std::string::npos)
          << refusal;
    } else {
      EXPECT_EQ(refusal.find("a name there holds"), std::string::npos) << refusal;
    }
  }
}

}  // namespace
