// How the kit builds a Result beyond its plain fields: the reason of a failure, a failure that
// came without a document, and the request directory the result holds on to. Users read these;
// only the kit sets them.
// Thread-safety: as Result (a value).
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "tarvo/connect/Result.h"

namespace tarvo::connect::detail {

class ResultBuilder {
 public:
  static void SetReason(Result& result, std::string reason) { result.reason_ = std::move(reason); }
  static void MarkFailure(Result& result) { result.failure_ = true; }
  static void HoldDirectory(Result& result, std::shared_ptr<RequestDirectory> directory) {
    result.directory_ = std::move(directory);
  }
  static const std::shared_ptr<RequestDirectory>& HeldDirectory(const Result& result) {
    return result.directory_;
  }
};

}  // namespace tarvo::connect::detail
