// The floor of one request's exchange: the least code that does what a request needs, to measure
// the agent against (figure L). The thin request's "dirname" and "filename" are found by string
// search, the command document is read whole and its root checked (a "command" element with a
// non-empty "cname"), the response document is written with one write to a temporary file that is
// renamed into place, and the thin response is made with snprintf. No parser, no tree, no
// allocation beyond the kept strings' first growth.
// It serves the benchmarks' own requests only: a value holding a character reference (an "&") is
// refused rather than decoded.
// One object per server thread.
// Thread-safety: one thread per object; objects on different threads are independent.
#pragma once

#include <string>

namespace tarvo_bench {

class FloorWork {
 public:
  // All of it; reply receives the thin response. False (reply empty) when any step fails.
  bool Handle(const std::string& thin_request, std::string& reply);

 private:
  std::string document_;  // holds the command document; grows, never shrinks
};

}  // namespace tarvo_bench
