// Paths and files. Paths join with the system's separator ("/"; "\" on Windows). Files that the
// system writes are created for their owner alone (0600; on Windows a DACL that grants the owner
// alone) and never through a symbolic link at the last component (on Windows: any reparse point,
// a symbolic link or a junction).
// Thread-safety: all functions may be called from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "QorResult.h"
#include "QorUnicodeString.h"

// dir and file joined with exactly one separator (file alone when dir is empty): the one rule by
// which the system joins paths.
QorUnicodeString QorJoinPath(const QorUnicodeString& dir, const QorUnicodeString& file);

// *out receives a new string (the caller deletes it): QorJoinPath(*dir, *file). E_INVALIDARG and
// *out null when an argument is null.
HRESULT QorMakePath(const QorUnicodeString* dir, const QorUnicodeString* file,
                    QorUnicodeString** out);

// The directory part (without the final separator; empty when there is none; the root, such as
// "/" or "C:\", for a file in it) and the file-name part. E_INVALIDARG and both parts empty when
// path is null.
HRESULT QorSplitPathEx(const QorUnicodeString* path, QorUnicodeString& dir, QorUnicodeString& file);

// A file open for writing: its descriptor, or on Windows its handle (whose value the system keeps
// within 32 bits, so that it fits).
using QorFileDescriptor = int;
constexpr QorFileDescriptor kQorInvalidFile = -1;

// Mode "w": creates the file (0600) or empties it, for writing, refusing a symbolic link at path.
// Mode "a": the same, appending. Other modes and paths holding a zero byte: E_INVALIDARG. On
// failure fd is kQorInvalidFile and the reason is the last error.
HRESULT QorFOpen(const QorUnicodeString& path, const char* mode, QorFileDescriptor& fd);
// Writes all length bytes (retrying short writes); written receives the count.
HRESULT QorFWrite(QorFileDescriptor fd, const void* buffer, std::size_t length,
                  std::size_t& written);
HRESULT QorFClose(QorFileDescriptor fd);

// QorReadFile's result for a file that holds more than the caller would read.
constexpr HRESULT QOR_E_FILE_TOO_LARGE = static_cast<HRESULT>(0x800700DFu);

// Whether QorReadFile goes through a symbolic link at the last component of its path.
enum class QorLinkAtPath { kFollow, kRefuse };

// Reads the regular file at path whole into content. Anything else (a directory, a FIFO, a
// device) is refused without waiting on it; with QorLinkAtPath::kRefuse a symbolic link at path
// is refused too. A file that holds more than maxBytes, from the start or grown while it is read,
// gives QOR_E_FILE_TOO_LARGE. On failure content is empty and the last error holds the reason
// ("cannot open the file: ...", "cannot read the file: ...", "not a regular file"), without the
// path, which the caller names.
HRESULT QorReadFile(const QorUnicodeString& path, std::size_t maxBytes, std::string& content,
                    QorLinkAtPath link = QorLinkAtPath::kFollow);

// QorReplaceFile's result when the new file cannot be made at all (nothing was written).
constexpr HRESULT QOR_E_FILE_NOT_CREATED = static_cast<HRESULT>(0x80070052u);

// Writes content as the whole file at path (0600), so that a reader sees the old file or the new
// one, never half of either: a new temporary file beside it (".<name>.XXXXXX", O_EXCL), written,
// then renamed over path; a symbolic link at path is replaced, never followed. Not flushed to the
// disk. On failure path is as it was, nothing is left behind, and the last error holds the reason
// ("cannot create a file beside PATH: ...", with QOR_E_FILE_NOT_CREATED; "cannot write PATH: ...").
HRESULT QorReplaceFile(const QorUnicodeString& path, std::string_view content);
