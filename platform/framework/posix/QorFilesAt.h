// The POSIX bodies of QorFOpen, QorReadFile and QorReplaceFile, relative to an open directory: for
// the operating-system leaves that keep a directory open and work in it through its descriptor
// (AT_FDCWD: the working directory, which is what the path forms use).
// Thread-safety: as QorFiles.h.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "QorFiles.h"

// QorFOpen of the file name (relative to dirFd, or an absolute one); shown names it in the reason.
HRESULT QorFOpenAt(int dirFd, const std::string& name, const char* mode, const std::string& shown,
                   QorFileDescriptor& fd);

// QorReadFile of the file name (a path relative to dirFd, or an absolute one).
HRESULT QorReadFileAt(int dirFd, const std::string& name, std::size_t maxBytes,
                      std::string& content, QorLinkAtPath link);

// QorReplaceFile of the file name relative to dirFd; shown names the file in the reason of a
// failure. With flush the file's bytes and then the directory's new entry are on the disk before
// the call returns (a failure to flush the file is a failure; the directory's is not).
HRESULT QorReplaceFileAt(int dirFd, const std::string& name, std::string_view content,
                         const std::string& shown, bool flush);
