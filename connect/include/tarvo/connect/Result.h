// A response document read into a small value: its root element's name and attributes, where it
// lies, the reason of a failure document. A Result from Connection::Call or Wait also keeps its
// request directory alive: the directory is removed when the last Result (and Ticket) that refers
// to it is gone, unless KeepDirectory() was called.
// Thread-safety: a value; distinct copies may be used on different threads at once.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "tarvo/connect/Export.h"

namespace tarvo::connect {

class RequestDirectory;
namespace detail {
class ResultBuilder;
}  // namespace detail

class TARVO_CONNECT_API Result {
 public:
  std::string root;                               // the root element's name, e.g. "response"
  std::map<std::string, std::string> attributes;  // the root element's attributes
  std::string path;                               // the document's path (empty for a launch reply)
  std::string dir;                                // the directory it lies in
  std::string text;                               // the document as read
  std::string reply;  // the thin response that named it (empty for a document read by itself)

  // The attribute's value, or fallback when the root has no such attribute.
  std::string Get(const std::string& name, const std::string& fallback = "") const;
  bool Has(const std::string& name) const;
  // The root says result="failure" (or the agent answered with an empty reply).
  bool IsFailure() const;
  // A failure document's reason (the text of <info><reason>), empty when there is none.
  const std::string& Reason() const { return reason_; }
  // The "errorcode" attribute, empty when there is none.
  std::string ErrorCode() const { return Get("errorcode"); }

  // An attribute read as the agent reads numbers and flags. A whole number: an optional sign and
  // decimal digits, nothing else; a number: decimal, with an optional fraction and exponent
  // ("2.5", "-1e-3"), finite; a flag: "true" or "false", in any letter case. Each throws Error,
  // naming the attribute, the document and the text, when the attribute is missing (the forms
  // with a fallback return it instead) or holds no such value (also with a fallback).
  long long GetInt(const std::string& name) const;
  long long GetInt(const std::string& name, long long fallback) const;
  double GetDouble(const std::string& name) const;
  double GetDouble(const std::string& name, double fallback) const;
  bool GetBool(const std::string& name) const;
  bool GetBool(const std::string& name, bool fallback) const;

  // Leaves the request directory in place when the last holder lets go of it.
  void KeepDirectory();

 private:
  // The kit builds its results (the reason, a failure without a document, the request directory
  // held) through it.
  friend class detail::ResultBuilder;
  std::string reason_;
  bool failure_ = false;
  std::shared_ptr<RequestDirectory> directory_;
};

// Reads the response document at path. Throws Error when it cannot be read and ProtocolError
// when it is not a well-formed XML document (a document type declaration is refused too).
TARVO_CONNECT_API Result ReadResult(const std::string& path);

}  // namespace tarvo::connect
