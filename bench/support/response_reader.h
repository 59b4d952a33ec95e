// Reads a response document the way a connector does: the whole file, parsed with Xerces-C (a
// parser kept per thread), and the root element's "result" attribute taken from it.
// Used by every connector side of the benchmarks, so each figure pays the same for it.
// Thread-safety: any thread; each thread keeps its own parser.
#pragma once

#include <string>

namespace tarvo_bench {

// False when the file cannot be read or is not a well-formed document with a root element.
// bytes receives the file; result the root's "result" attribute (empty when absent).
bool ReadResponseDocument(const std::string& path, std::string& bytes, std::string& result);

}  // namespace tarvo_bench
