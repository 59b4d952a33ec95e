// The real Windows table behind QorWin32, filled entry by entry by name.
#include "win32/QorWin32Calls.h"

#include <atomic>

namespace {

QorWin32Calls MakeRealCalls() {
  QorWin32Calls calls{};
  calls.CreateFileW = ::CreateFileW;
  calls.ReadFile = ::ReadFile;
  calls.WriteFile = ::WriteFile;
  calls.SetEndOfFile = ::SetEndOfFile;
  calls.CloseHandle = ::CloseHandle;
  calls.GetFileInformationByHandle = ::GetFileInformationByHandle;
  calls.GetFileType = ::GetFileType;
  calls.GetFileAttributesW = ::GetFileAttributesW;
  calls.SetFileAttributesW = ::SetFileAttributesW;
  calls.MoveFileExW = ::MoveFileExW;
  calls.DeleteFileW = ::DeleteFileW;
  calls.CreateDirectoryW = ::CreateDirectoryW;
  calls.RemoveDirectoryW = ::RemoveDirectoryW;
  calls.GetFileInformationByHandleEx = ::GetFileInformationByHandleEx;
  calls.LockFileEx = ::LockFileEx;
  calls.UnlockFileEx = ::UnlockFileEx;
  calls.FindFirstFileExW = ::FindFirstFileExW;
  calls.FindNextFileW = ::FindNextFileW;
  calls.FindClose = ::FindClose;
  calls.GetCurrentProcess = ::GetCurrentProcess;
  calls.OpenProcessToken = ::OpenProcessToken;
  calls.GetTokenInformation = ::GetTokenInformation;
  calls.CreateWellKnownSid = ::CreateWellKnownSid;
  calls.GetLengthSid = ::GetLengthSid;
  calls.EqualSid = ::EqualSid;
  calls.ConvertSidToStringSidW = ::ConvertSidToStringSidW;
  calls.InitializeAcl = ::InitializeAcl;
  calls.AddAccessAllowedAceEx = ::AddAccessAllowedAceEx;
  calls.GetAce = ::GetAce;
  calls.InitializeSecurityDescriptor = ::InitializeSecurityDescriptor;
  calls.SetSecurityDescriptorDacl = ::SetSecurityDescriptorDacl;
  calls.SetSecurityDescriptorControl = ::SetSecurityDescriptorControl;
  calls.GetSecurityInfo = ::GetSecurityInfo;
  calls.LocalFree = ::LocalFree;
  calls.MultiByteToWideChar = ::MultiByteToWideChar;
  calls.WideCharToMultiByte = ::WideCharToMultiByte;
  calls.FormatMessageW = ::FormatMessageW;
  calls.CreateThread = ::CreateThread;
  calls.GetCurrentThreadId = ::GetCurrentThreadId;
  calls.Sleep = ::Sleep;
  calls.WaitOnAddress = ::WaitOnAddress;
  calls.WakeByAddressSingle = ::WakeByAddressSingle;
  calls.BCryptGenRandom = ::BCryptGenRandom;
  calls.GetEnvironmentVariableW = ::GetEnvironmentVariableW;
  calls.TerminateProcess = ::TerminateProcess;
  calls.GetModuleHandleExW = ::GetModuleHandleExW;
  calls.GetModuleFileNameW = ::GetModuleFileNameW;
  calls.GetProcessHeap = ::GetProcessHeap;
  calls.HeapCompact = ::HeapCompact;
  calls.MessageBoxW = ::MessageBoxW;
  calls.WSAStartup = ::WSAStartup;
  calls.WSAGetLastError = ::WSAGetLastError;
  calls.WSASetLastError = ::WSASetLastError;
  calls.WSASocketW = ::WSASocketW;
  calls.closesocket = ::closesocket;
  calls.bind = ::bind;
  calls.listen = ::listen;
  calls.accept = ::accept;
  calls.connect = ::connect;
  calls.send = ::send;
  calls.recv = ::recv;
  calls.shutdown = ::shutdown;
  calls.ioctlsocket = ::ioctlsocket;
  calls.setsockopt = ::setsockopt;
  calls.getsockopt = ::getsockopt;
  calls.getsockname = ::getsockname;
  calls.getpeername = ::getpeername;
  calls.WSAPoll = ::WSAPoll;
  calls.SetHandleInformation = ::SetHandleInformation;
  calls.GetExtendedTcpTable = ::GetExtendedTcpTable;
  calls.OpenProcess = ::OpenProcess;
  calls.GetCurrentProcessId = ::GetCurrentProcessId;
  calls.CreateFileMappingW = ::CreateFileMappingW;
  calls.OpenFileMappingW = ::OpenFileMappingW;
  calls.MapViewOfFile = ::MapViewOfFile;
  calls.UnmapViewOfFile = ::UnmapViewOfFile;
  calls.VirtualQuery = ::VirtualQuery;
  return calls;
}

// Null: the real table. Constant-initialised, so that a call made while other files' statics are
// set up already finds the real table.
std::atomic<const QorWin32Calls*> gCalls{nullptr};

}  // namespace

const QorWin32Calls& QorRealWin32Calls() {
  static const QorWin32Calls calls = MakeRealCalls();
  return calls;
}

const QorWin32Calls& QorWin32() {
  const QorWin32Calls* installed = gCalls.load(std::memory_order_acquire);
  return installed != nullptr ? *installed : QorRealWin32Calls();
}

void QorInstallWin32Calls(const QorWin32Calls* table) {
  gCalls.store(table, std::memory_order_release);
}
