#include "tarvo/connect/Result.h"

#include "Files.h"
#include "XmlReader.h"
#include "tarvo/connect/Errors.h"
#include "tarvo/connect/RequestDirectory.h"

namespace tarvo::connect {
namespace {

constexpr std::size_t kMostDocumentBytes = 64 * 1024 * 1024;

std::string DirectoryOf(const std::string& path) {
  std::string dir, name;
  detail::SplitPath(path, dir, name);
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
  return failure_ || Get("result") == "failure";
}

void Result::KeepDirectory() {
  if (directory_) directory_->Keep();
}

void Result::HoldDirectory(std::shared_ptr<RequestDirectory> directory) {
  directory_ = std::move(directory);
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
  result.text = std::move(text);
  result.SetReason(document.reason);
  return result;
}

}  // namespace tarvo::connect
