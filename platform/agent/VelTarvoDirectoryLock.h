// VelTarvoDirectoryLock: one port-file directory, one listener. A claim is an exclusive advisory
// lock on the file "vutengine.lock" in the directory, held for as long as the object holds it;
// the system lets go of it when the process ends however it ends, so an agent that was killed
// never keeps the next one out, and a file left behind means nothing. Whether a directory is
// served is judged by this lock alone: never by the program a recorded process runs, and never by
// the lock file's content, which names the holder's process id for messages only.
// The claim is taken in a directory already open (VelTarvoDirectoryHandle): the lock file is
// reached relative to it, and the claim keeps it open for its life, so that whoever holds the
// claim works in the very directory it claimed (Directory).
// Ownership: the object owns its claim; moving it hands the claim on; destroying it lets go
// (Release). Two objects exclude each other, also within one process.
// Thread-safety: one object belongs to one thread at a time; different objects may be used from
// any threads.
#pragma once

#include <memory>

#include "QorUnicodeString.h"
#include "VelTarvoDirectoryHandle.h"

// The name of the lock file in a claimed directory.
inline constexpr char kVelTarvoDirectoryLockName[] = "vutengine.lock";
// Claim: someone else holds the directory.
inline constexpr HRESULT VEL_E_DIRECTORY_CLAIMED = static_cast<HRESULT>(0x80070021u);

class VelTarvoDirectoryLock {
 public:
  VelTarvoDirectoryLock();
  ~VelTarvoDirectoryLock();
  VelTarvoDirectoryLock(VelTarvoDirectoryLock&& other) noexcept;
  VelTarvoDirectoryLock& operator=(VelTarvoDirectoryLock&& other) noexcept;
  VelTarvoDirectoryLock(const VelTarvoDirectoryLock&) = delete;
  VelTarvoDirectoryLock& operator=(const VelTarvoDirectoryLock&) = delete;

  // Claims dir (a claim held before is let go first) and writes this process's id into the lock
  // file. Does not block: VEL_E_DIRECTORY_CLAIMED when another holds it (Holder() then names its
  // process when the lock file does); another failure with the system's reason as the last error
  // when no directory is open or the lock file cannot be made.
  HRESULT Claim(const VelTarvoDirectoryHandle& dir);
  bool IsHeld() const;
  // The claimed directory; none open when nothing is held.
  const VelTarvoDirectoryHandle& Directory() const;
  // After a Claim that found the directory held: the holder's process id, 0 when unknown.
  long Holder() const;
  // Removes the lock file while the lock is still held, then lets go; nothing when nothing is
  // held. Never changes the last error.
  void Release();

 private:
  struct Claimed;  // the directory and the open lock file (the platform's leaf)
  std::unique_ptr<Claimed> claimed_;
  long holder_ = 0;
};
