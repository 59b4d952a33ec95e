/*
 * Turns a response document on disk into a Result and gives typed access to its attributes.
 * ReadResult reads the file whole, parses it, then copies root, attributes and reason into the
 * Result and moves the text in. The typed getters share one template that looks up the attribute,
 * parses it and words the errors. File trouble throws Error, while a document that is too large or
 * not well-formed throws ProtocolError.
 */
#include "tarvo/connect/Result.h"

#include "Files.h"
#include "PortFileText.h"
#include "ResultBuilder.h"
#include "ValueText.h"
#include "XmlReader.h"
#include "tarvo/connect/Errors.h"
#include "tarvo/connect/RequestDirectory.h"

namespace tarvo::connect {
namespace {

// 67,108,864 bytes. The message for kTooLarge in ReadResult states this limit in words, so the two
// must change together.
constexpr std::size_t kMostDocumentBytes = 64 * 1024 * 1024;

std::string DirectoryOf(const std::string& path) {
  std::string dir, name;
  detail::SplitPath(path, dir, name);
  // A bare "reply.xml" has no directory part and gives ".", so the result is never empty.
  return dir.empty() ? "." : dir;
}

}  // namespace

std::string Result::Get(const std::string& name, const std::string& fallback) const {
  auto it = attributes.find(name);
  return it == attributes.end() ? fallback : it->second;
}

bool Result::Has(const std::string& name) const {
  return attributes.count(name) != 0;
}

bool Result::IsFailure() const {
  // Either sign is enough: the flag, or an attribute "result" that is exactly "failure", in lower
  // case.
  return failure_ || Get("result") == "failure";
}

namespace {

// The attribute's text, read by parse; Error when it is missing or holds no such value.
template <typename T>
T Typed(const Result& result, const std::string& name, const T* fallback,
        bool (*parse)(const std::string&, T&), const char* what) {
  auto it = result.attributes.find(name);
  const std::string where =
      result.path.empty() ? std::string("the reply") : "the response document " + result.path;
  if (it == result.attributes.end()) {
    // The fallback stands in for a missing attribute only. With the text "abc", GetInt(name, 5)
    // still throws instead of returning 5.
    if (fallback) return *fallback;
    throw Error(where + " has no attribute " + detail::Printable(name));
  }
  T value{};
  if (!parse(it->second, value)) {
    // Name and value come from the document, so Printable shortens them and escapes control
    // characters before they enter the message.
    throw Error("the attribute " + detail::Printable(name) + " of " + where + " is \"" +
                detail::Printable(it->second) + "\", which is no " + what);
  }
  return value;
}

// These texts end the sentence "... which is no " in Typed's error, so they carry no article.
constexpr const char* kWholeNumber = "whole number (a sign and decimal digits that fit 64 bits)";
constexpr const char* kNumber = "finite decimal number";
constexpr const char* kFlag = "flag (\"true\" or \"false\")";

}  // namespace

long long Result::GetInt(const std::string& name) const {
  return Typed<long long>(*this, name, nullptr, detail::ParseInteger, kWholeNumber);
}
long long Result::GetInt(const std::string& name, long long fallback) const {
  // The address of the by-value parameter is enough, since Typed copies the fallback before this
  // call returns.
  return Typed<long long>(*this, name, &fallback, detail::ParseInteger, kWholeNumber);
}
double Result::GetDouble(const std::string& name) const {
  return Typed<double>(*this, name, nullptr, detail::ParseNumber, kNumber);
}
double Result::GetDouble(const std::string& name, double fallback) const {
  return Typed<double>(*this, name, &fallback, detail::ParseNumber, kNumber);
}
bool Result::GetBool(const std::string& name) const {
  return Typed<bool>(*this, name, nullptr, detail::ParseFlag, kFlag);
}
bool Result::GetBool(const std::string& name, bool fallback) const {
  return Typed<bool>(*this, name, &fallback, detail::ParseFlag, kFlag);
}

void Result::KeepDirectory() {
  // Does nothing when the result holds no request directory.
  if (directory_) directory_->Keep();
}

Result ReadResult(const std::string& path) {
  std::string text;
  std::string error;
  const std::string what = "the response document " + path;
  switch (detail::ReadSmallFile(path, kMostDocumentBytes, text, error)) {
    case detail::ReadOutcome::kOk:
      break;
    case detail::ReadOutcome::kMissing:
      throw Error("cannot read " + what + ": it does not exist");
    case detail::ReadOutcome::kNotRegular:
      throw Error("cannot read " + what + ": it is not a regular file");
    case detail::ReadOutcome::kTooLarge:
      throw ProtocolError(what + " is larger than 64 MiB");
    case detail::ReadOutcome::kError:
      throw Error("cannot read " + what + ": " + error);
  }
  detail::XmlDocument document;
  if (!detail::ParseXmlDocument(text, document, error)) {
    throw ProtocolError(what + " is not a well-formed XML document: " + error);
  }
  Result result;
  result.root = document.root;
  for (auto& [name, value] : document.attributes) result.attributes.emplace(name, value);
  result.path = path;
  result.dir = DirectoryOf(path);
  // The text is moved only after parsing, which needs it.
  result.text = std::move(text);
  detail::ResultBuilder::SetReason(result, document.reason);
  return result;
}

}  // namespace tarvo::connect
