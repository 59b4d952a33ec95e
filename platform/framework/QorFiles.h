// Paths and files. Paths join with "/". Files that the system writes are created 0600 and never
// through a symbolic link at the last component.
// Thread-safety: all functions may be called from any thread.
#pragma once

#include <cstddef>

#include "QorResult.h"
#include "QorUnicodeString.h"

// dir and file joined with exactly one "/" (file alone when dir is empty): the one rule by which
// the system joins paths.
QorUnicodeString QorJoinPath(const QorUnicodeString& dir, const QorUnicodeString& file);

// *out receives a new string (the caller deletes it): QorJoinPath(*dir, *file). E_INVALIDARG and
// *out null when an argument is null.
HRESULT QorMakePath(const QorUnicodeString* dir, const QorUnicodeString* file,
                    QorUnicodeString** out);

// The directory part (without the final "/"; empty when there is none; "/" for a file in the
// root) and the file-name part. E_INVALIDARG and both parts empty when path is null.
HRESULT QorSplitPathEx(const QorUnicodeString* path, QorUnicodeString& dir, QorUnicodeString& file);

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
