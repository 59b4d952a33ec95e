// The essential work of one request, done the plain way with Xerces-C: parse the thin request
// from memory, parse the command document it names, write a response document through the
// Xerces serializer into the request directory, and build the thin response that names it.
// This is the benchmarks' own lower bound for the agent's work, not the agent's code.
// One object per server thread; it keeps its parser, serializer and transcoder for its life.
// Thread-safety: one thread per object; objects on different threads are independent.
#pragma once

#include <memory>
#include <string>

namespace tarvo_bench {

// Initialises Xerces-C once for the process (never terminated: thread objects may outlive main).
void EnsureXercesInitialized();

// The response document's file name in each request directory.
extern const char kResponseDocumentName[];

class EssentialWork {
 public:
  struct Options {
    bool reuse_parser = true;        // one parser for every parse, or a new one each time
    bool document_in_memory = true;  // read the command document with one read(), or let Xerces
  };
  EssentialWork();
  explicit EssentialWork(Options options);
  ~EssentialWork();
  EssentialWork(const EssentialWork&) = delete;
  EssentialWork& operator=(const EssentialWork&) = delete;

  // All of it; reply receives the thin response. False (reply empty) when any step fails.
  bool Handle(const std::string& thin_request, std::string& reply);

  // The steps, for measuring them one by one.
  bool ParseThinRequest(const std::string& text, std::string& dirname, std::string& filename);
  bool ParseCommandDocument(const std::string& path, std::string& cname, std::string& cse);
  // Reads only the root element's "cname" and "cse": a progressive SAX2 scan that stops after the
  // root's start tag (what a listener needs to choose the command registry), no DOM built.
  bool ReadRootAttributes(const std::string& path, std::string& cname, std::string& cse);
  // The whole file read by Xerces-C's SAX2 reader in its default configuration, with no handler:
  // the speed of the scanner itself. False when it is not well-formed.
  static bool ScanFile(const std::string& path);
  // How the response file reaches the disk.
  enum class WriteMode {
    kNewFile,             // created with O_EXCL and written (the benchmarks' server)
    kOverwrite,           // an existing file truncated and written again
    kTemporaryAndRename,  // a temporary file beside it, renamed into place
    kTwoRenames,          // a temporary file renamed to a second temporary name, then into place
    kRenameOverExisting,  // a temporary file renamed over an existing file
  };
  // Writes directory/kResponseDocumentName.
  bool WriteResponseDocument(const std::string& directory, const std::string& cname,
                             const std::string& cse, std::string& path,
                             WriteMode mode = WriteMode::kNewFile);
  bool BuildThinResponse(const std::string& response_path, std::string& reply);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarvo_bench
