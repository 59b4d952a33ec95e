// Parsing, building and writing on several threads at once (run under ThreadSanitizer too).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "framework/xml_test_base.h"

namespace {

class XmlThreadsTest : public XmlTestBase {};

TEST_F(XmlThreadsTest, ConcurrentParsesAndWritesGiveEachThreadItsOwnResult) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 60;
  QorIXMLInputSource_var shared;
  ASSERT_EQ(
      factory_->CreateInputSourceFromString("<shared k=\"v\"><x/><x/></shared>", "Shared", shared),
      S_OK);
  const std::string file = WriteFile("shared.xml", "<file k=\"f\"/>");

  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto check = [&failures](bool ok) {
        if (!ok) failures.fetch_add(1);
      };
      // Each thread makes its own builder, as callers do.
      QorIXMLDOMDocumentBuilder_var builder;
      check(CreateQorIXMLDOMDocumentBuilder(builder, CLSID_XML4C_DOM) == S_OK);
      for (int round = 0; round < kRounds; ++round) {
        const std::string mine = "<t id=\"" + std::to_string(t) + "\" r=\"" +
                                 std::to_string(round) + "\">\xE2\x9C\x93</t>";
        QorIDOMDocument_var own, common, fromFile, broken;
        check(ParseText(mine, own) == S_OK);
        check(ParseSource(shared, common) == S_OK);
        check(ParseFile(file, fromFile) == S_OK);
        check(ParseText("<t>", broken) == E_FAIL);
        QorUnicodeString text;
        check(builder->Write(own, text, List({}), List({})) == S_OK && text.str() == mine);

        QorIDOMDocument_var built;
        QorIDOMElement_var root;
        check(builder->CreateDocument(built) == S_OK);
        check(built->CreateElement("b", root) == S_OK);
        check(root->SetAttribute("thread", std::to_string(t)) == S_OK);
        check(built->AppendChild(root) == S_OK);
        check(builder->Write(built, text, List({}), List({})) == S_OK &&
              text.str() == "<b thread=\"" + std::to_string(t) + "\"/>");
        QorIDOMNodeList_var xs;
        check(Root(common)->GetElementsByTagName("x", xs) == S_OK);
        int length = 0;
        check(xs->GetLength(length) == S_OK && length == 2);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

// A parsed element read from several threads at once, as a component kept in the process-wide
// cache is read by every request thread: its attributes, still the text of its start tag, are
// decoded by whichever reader comes first, and every reader sees them all (many, so that an index
// is made too), and the document written back whole.
TEST_F(XmlThreadsTest, AParsedElementIsReadFromSeveralThreadsAtOnce) {
  constexpr int kThreads = 8;
  constexpr int kAttributes = 40;
  std::string text = "<download mode=\"genericdownload\"";
  for (int i = 0; i < kAttributes; ++i)
    text += " a" + std::to_string(i) + "=\"&lt;" + std::to_string(i) + "\"";
  text += "><x k=\"1\"/></download>";
  for (int round = 0; round < 20; ++round) {
    QorIDOMDocument_var document;
    ASSERT_EQ(ParseText(text, document), S_OK) << QorGetLastErrorText();
    QorIDOMElement_var root = Root(document);
    std::atomic<bool> go{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        while (!go.load()) {
        }
        QorUnicodeString value, name;
        if (t % 2 == 0) {
          if (FAILED(root->GetAttribute("mode", value)) || value.str() != "genericdownload") {
            failures.fetch_add(1);
          }
          const std::string last = "a" + std::to_string(kAttributes - 1);
          if (FAILED(root->GetAttribute(last, value)) ||
              value.str() != "<" + std::to_string(kAttributes - 1)) {
            failures.fetch_add(1);
          }
        } else if (t % 4 == 1) {
          if (FAILED(root->GetAttributeAt(kAttributes, name, value)) ||
              name.str() != "a" + std::to_string(kAttributes - 1)) {
            failures.fetch_add(1);
          }
        } else {
          if (WriteText(document, false) != text) failures.fetch_add(1);
        }
      });
    }
    go = true;
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0) << "round " << round;
  }
}

}  // namespace
