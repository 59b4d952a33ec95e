// QorWin32Calls: the one table through which the framework's Windows leaf, and the agent
// components' (platform/agent/win32), call the system: files and directories, their locks,
// security descriptors and tokens, text conversion, threads (their ids, sleeping on an address),
// random bytes, the environment, the process and its module, the warning box, Winsock sockets,
// the TCP table with owning processes, other processes, named file mappings. The
// real table calls the system; a test installs a table of its own (usually a copy of the real one
// with a few entries replaced) to inject faults or to record what was asked. Every entry keeps its
// call's contract, including the calling thread's last error (GetLastError) on failure, and has
// the type of the system's own function, so that an entry cannot be filled with the wrong call.
// Windows leaf; the POSIX build has posix/QorSysCalls.h.
// Thread-safety: QorWin32() may be called from any thread. Code fetches the table for each call and
// never keeps it across a wait, so a newly installed table applies from the next call on; an
// installed table must outlive every call through it, and since idle workers of the thread pool
// go to sleep through it whenever they go idle, a table once installed lives for the process.
#pragma once

#include "win32/QorWindows.h"
// Before the socket headers would include windows.h themselves; after it, what they need.
#include <winsock2.h>
#include <ws2tcpip.h>
// After windows.h and the socket headers, which they need.
#include <aclapi.h>
#include <bcrypt.h>
#include <iphlpapi.h>
#include <sddl.h>

struct QorWin32Calls {
  // Files and directories.
  decltype(&::CreateFileW) CreateFileW;
  decltype(&::ReadFile) ReadFile;
  decltype(&::WriteFile) WriteFile;
  decltype(&::SetEndOfFile) SetEndOfFile;
  decltype(&::CloseHandle) CloseHandle;
  decltype(&::GetFileInformationByHandle) GetFileInformationByHandle;
  decltype(&::GetFileType) GetFileType;
  decltype(&::GetFileAttributesW) GetFileAttributesW;
  decltype(&::SetFileAttributesW) SetFileAttributesW;
  decltype(&::MoveFileExW) MoveFileExW;
  decltype(&::DeleteFileW) DeleteFileW;
  decltype(&::CreateDirectoryW) CreateDirectoryW;
  decltype(&::RemoveDirectoryW) RemoveDirectoryW;
  decltype(&::GetFileInformationByHandleEx) GetFileInformationByHandleEx;
  decltype(&::LockFileEx) LockFileEx;
  decltype(&::UnlockFileEx) UnlockFileEx;
  decltype(&::FindFirstFileExW) FindFirstFileExW;
  decltype(&::FindNextFileW) FindNextFileW;
  decltype(&::FindClose) FindClose;
  // Security: the process's token, SIDs, access-control lists and descriptors.
  decltype(&::GetCurrentProcess) GetCurrentProcess;
  decltype(&::OpenProcessToken) OpenProcessToken;
  decltype(&::GetTokenInformation) GetTokenInformation;
  decltype(&::CreateWellKnownSid) CreateWellKnownSid;
  decltype(&::GetLengthSid) GetLengthSid;
  decltype(&::EqualSid) EqualSid;
  decltype(&::ConvertSidToStringSidW) ConvertSidToStringSidW;
  decltype(&::InitializeAcl) InitializeAcl;
  decltype(&::AddAccessAllowedAceEx) AddAccessAllowedAceEx;
  decltype(&::GetAce) GetAce;
  decltype(&::InitializeSecurityDescriptor) InitializeSecurityDescriptor;
  decltype(&::SetSecurityDescriptorDacl) SetSecurityDescriptorDacl;
  decltype(&::SetSecurityDescriptorControl) SetSecurityDescriptorControl;
  decltype(&::GetSecurityInfo) GetSecurityInfo;
  decltype(&::LocalFree) LocalFree;
  // Text: UTF-8 and UTF-16, and the system's words for an error.
  decltype(&::MultiByteToWideChar) MultiByteToWideChar;
  decltype(&::WideCharToMultiByte) WideCharToMultiByte;
  decltype(&::FormatMessageW) FormatMessageW;
  // Threads: starting one, its id, sleeping for a while or on an address.
  decltype(&::CreateThread) CreateThread;
  decltype(&::GetCurrentThreadId) GetCurrentThreadId;
  decltype(&::Sleep) Sleep;
  decltype(&::WaitOnAddress) WaitOnAddress;
  decltype(&::WakeByAddressSingle) WakeByAddressSingle;
  // Random bytes from the system's preferred generator.
  decltype(&::BCryptGenRandom) BCryptGenRandom;
  // The environment.
  decltype(&::GetEnvironmentVariableW) GetEnvironmentVariableW;
  // The process: ending it, the module that holds the framework, its heap.
  decltype(&::TerminateProcess) TerminateProcess;
  decltype(&::GetModuleHandleExW) GetModuleHandleExW;
  decltype(&::GetModuleFileNameW) GetModuleFileNameW;
  decltype(&::GetProcessHeap) GetProcessHeap;
  decltype(&::HeapCompact) HeapCompact;
  // The warning box.
  decltype(&::MessageBoxW) MessageBoxW;
  // Sockets (Winsock 2).
  decltype(&::WSAStartup) WSAStartup;
  decltype(&::WSAGetLastError) WSAGetLastError;
  decltype(&::WSASetLastError) WSASetLastError;
  decltype(&::WSASocketW) WSASocketW;
  decltype(&::closesocket) closesocket;
  decltype(&::bind) bind;
  decltype(&::listen) listen;
  decltype(&::accept) accept;
  decltype(&::connect) connect;
  decltype(&::send) send;
  decltype(&::recv) recv;
  decltype(&::shutdown) shutdown;
  decltype(&::ioctlsocket) ioctlsocket;
  decltype(&::setsockopt) setsockopt;
  decltype(&::getsockopt) getsockopt;
  decltype(&::getsockname) getsockname;
  decltype(&::getpeername) getpeername;
  decltype(&::WSAPoll) WSAPoll;
  decltype(&::SetHandleInformation) SetHandleInformation;
  // The TCP table with owning processes, and other processes.
  decltype(&::GetExtendedTcpTable) GetExtendedTcpTable;
  decltype(&::OpenProcess) OpenProcess;
  decltype(&::GetCurrentProcessId) GetCurrentProcessId;
  // Named file mappings backed by the paging file.
  decltype(&::CreateFileMappingW) CreateFileMappingW;
  decltype(&::OpenFileMappingW) OpenFileMappingW;
  decltype(&::MapViewOfFile) MapViewOfFile;
  decltype(&::UnmapViewOfFile) UnmapViewOfFile;
  decltype(&::VirtualQuery) VirtualQuery;
};

// The table that calls the system.
const QorWin32Calls& QorRealWin32Calls();
// The table in use.
const QorWin32Calls& QorWin32();
// Puts table in use; null puts the real table back.
void QorInstallWin32Calls(const QorWin32Calls* table);
