// The connector's side of a request, as the benchmarks play it: a fresh request directory with a
// connector-like command document (about 1.2 KB) in it, the thin request (about 300 bytes) that
// names it, and reading back the response document that a thin response names.
// A RequestFiles object owns a private base directory and removes it, with everything in it,
// when destroyed.
// Thread-safety: Prepare and Remove may be called from several threads at once.
#pragma once

#include <atomic>
#include <string>

namespace tarvo_bench {

struct PreparedRequest {
  std::string directory;      // the request directory
  std::string document_path;  // the command document inside it
  std::string thin_request;   // the message that names it
};

class RequestFiles {
 public:
  explicit RequestFiles(std::string command_name = "ping");
  ~RequestFiles();
  RequestFiles(const RequestFiles&) = delete;
  RequestFiles& operator=(const RequestFiles&) = delete;

  bool ok() const { return !base_.empty(); }
  const std::string& base() const { return base_; }

  // Creates a new request directory and writes the command document into it (the object's own,
  // or the text given).
  bool Prepare(PreparedRequest& request);
  bool Prepare(PreparedRequest& request, const std::string& document_text);
  // Removes the request directory and every file in it.
  void Remove(const PreparedRequest& request);
  // A new empty directory under the base (for port files and the agent's own folders).
  std::string MakeDirectory(const std::string& name);

 private:
  std::string command_name_;
  std::string base_;
  std::atomic<unsigned long> next_{0};
};

// The command document a connector would write for command_name (about 1.2 KB).
std::string CommandDocumentText(const std::string& command_name, unsigned long sequence);
// A "ping" command document holding a file list, as a connector sends for a large assembly: at
// least `bytes` bytes of <file> entries (about 150 bytes each, six attributes) in an info element.
std::string FileListDocumentText(std::size_t bytes);
// The thin request naming directory/filename.
std::string ThinRequestText(const std::string& directory, const std::string& filename,
                            unsigned long sequence);

// Reads "dirname" and "filename" from a thin response; false when either is missing.
bool ParseThinResponse(const std::string& text, std::string& dirname, std::string& filename);
// The whole file; false when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string& content);
// Writes a new file (0600), failing when it exists.
bool WriteNewFile(const std::string& path, const std::string& content);
// Removes path and everything below it.
void RemoveTree(const std::string& path);

}  // namespace tarvo_bench
