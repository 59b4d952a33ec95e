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

}  // namespace
