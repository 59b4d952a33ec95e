// Shared set-up of the XML service tests: a builder, a SAX2 factory, a private temporary
// directory, and short helpers to parse and write.
// Thread-safety: one fixture per test; the helpers may be called from several threads.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "QorCheck.h"
#include "QorXMLFactory.h"
#include "support/os.h"

class XmlTestBase : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CreateQorIXMLDOMDocumentBuilder(builder_, CLSID_XML4C_DOM), S_OK);
    ASSERT_EQ(CreateQorIXMLSAX2Factory(factory_, CLSID_XML4C_SAX), S_OK);
    const std::filesystem::path inside = std::filesystem::temp_directory_path();
    dir_ = test_support::MakeTemporaryDirectory(test_support::JoinPath(inside.u8string(), ""),
                                                "qorxml.");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(std::filesystem::u8path(dir_), ignored);
  }

  static QorListValQorUnicodeString List(std::initializer_list<const char*> items) {
    QorListValQorUnicodeString list;
    for (const char* item : items) list.Append(item);
    return list;
  }

  HRESULT ParseSource(QorIXMLInputSource_var source, QorIDOMDocument_var& document) const {
    // Option names and values are paired by position, so the two lists must stay in step.
    return builder_->Parse(source, document, List({"QorDoValidation"}), List({"false"}), nullptr,
                           nullptr);
  }
  HRESULT ParseText(const std::string& text, QorIDOMDocument_var& document) const {
    QorIXMLInputSource_var source;
    EXPECT_EQ(factory_->CreateInputSourceFromString(text, "TestText", source), S_OK);
    return ParseSource(source, document);
  }
  HRESULT ParseFile(const std::string& path, QorIDOMDocument_var& document) const {
    QorIXMLInputSource_var source;
    EXPECT_EQ(factory_->CreateInputSource(path.c_str(), "TestFile", source), S_OK);
    return ParseSource(source, document);
  }
  // The document as text: with the UTF-8 declaration, or with no option at all.
  std::string WriteText(QorIDOMDocument_var document, bool utf8 = true) const {
    QorUnicodeString text;
    const HRESULT hr = utf8
                           ? builder_->Write(document, text, List({"QorEncoding"}), List({"UTF-8"}))
                           : builder_->Write(document, text, List({}), List({}));
    EXPECT_EQ(hr, S_OK);
    return text.str();
  }
  std::string WriteFile(const std::string& name, const std::string& content) const {
    const std::string path = dir_ + "/" + name;
    // The unnamed stream closes at the end of this statement, so the content is in the file before
    // the path is returned.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static std::string Attribute(QorIDOMElement_var element, const char* name) {
    QorUnicodeString value;
    EXPECT_EQ(element->GetAttribute(name, value), S_OK);
    return value.str();
  }
  static std::string Text(QorIDOMNode_var node) {
    QorUnicodeString text;
    EXPECT_EQ(node->GetTextContent(text), S_OK);
    return text.str();
  }
  static QorIDOMElement_var Root(QorIDOMDocument_var document) {
    QorIDOMElement_var root;
    EXPECT_EQ(document->GetDocumentElement(root), S_OK);
    return root;
  }

  QorIXMLDOMDocumentBuilder_var builder_;
  QorIXMLSAX2Factory_var factory_;
  std::string dir_;
};
