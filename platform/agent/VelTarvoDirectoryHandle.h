// VelTarvoDirectoryHandle: a directory opened once and used through what was opened, so that
// nobody can swap another in between its check and its use. Opening never goes through a symbolic
// link at the path's last component, and holds the open directory itself (not the path) to the
// agent's one rule for directories: this user's, and neither the group nor others may write to
// it. Every file operation names one file of the directory (a single name, no "/") and acts
// relative to the open directory; the path is kept only to name it in messages and trace lines.
//
// The agent's own directories (its port-file directory, "QorTemp", its working directories) are
// opened once per process: while any holder keeps one open, opening the same path as its own gives
// that very handle (unless the directory has been removed since), so that the host, the listeners
// and the request processors all work in the directory the host checked at start-up.
//
// Ownership: a value; copies share the open directory, which is closed when the last copy goes.
// Thread-safety: every operation may be called from any thread, on one handle or on copies.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "QorFiles.h"
#include "QorUnicodeString.h"

// Open: nothing stands at the path, or something that is not a directory.
inline constexpr HRESULT VEL_E_NO_DIRECTORY = static_cast<HRESULT>(0x80070003u);

class VelTarvoDirectoryHandle {
 public:
  // Whose directory it is, and so which rule holds beyond the one rule.
  enum class Kind {
    // The agent's own: also refused when its parent directory belongs to another user (root
    // excepted), or when the group or others may write to its parent and that parent is not
    // sticky (as /tmp is). Such a user could rename it away and put one of his own in its place.
    kOwn,
    // One a connector names (a request directory, a secondary listener's port-file directory):
    // the one rule only; connectors keep them in folders they share with a group.
    kGiven,
  };

  VelTarvoDirectoryHandle();  // none open
  ~VelTarvoDirectoryHandle();
  VelTarvoDirectoryHandle(const VelTarvoDirectoryHandle&);
  VelTarvoDirectoryHandle& operator=(const VelTarvoDirectoryHandle&);
  VelTarvoDirectoryHandle(VelTarvoDirectoryHandle&&) noexcept;
  VelTarvoDirectoryHandle& operator=(VelTarvoDirectoryHandle&&) noexcept;

  // Opens the directory at path into out (for kGiven, an own directory already open at that path
  // is taken as it is). S_OK; E_ACCESSDENIED with the reason as the last error when the rule
  // refuses it ("it is a symbolic link", "it belongs to another user", "the group or others may
  // write to it", "its parent directory belongs to another user", "the group or others may write
  // to its parent directory"); VEL_E_NO_DIRECTORY when nothing, or no directory, stands there
  // ("it does not exist", "it is not a directory"); another failure with the system's reason. On
  // failure out is left empty.
  static HRESULT Open(const QorUnicodeString& path, Kind kind, VelTarvoDirectoryHandle& out);
  // Open, after making the directory (0700; its parent is not made) when nothing is there; a
  // file or anything else that is no directory standing there is refused (E_ACCESSDENIED, "it is
  // not a directory"), a missing parent gives VEL_E_NO_DIRECTORY.
  static HRESULT Make(const QorUnicodeString& path, Kind kind, VelTarvoDirectoryHandle& out);
  // The sub-directory name of this directory, opened relative to it (made 0700 first when make
  // and nothing is there) and held to the one rule; it has this directory's kind and its path is
  // Path() joined with name. Results as Open; E_INVALIDARG for a name that is not a single one.
  HRESULT OpenSubdirectory(const QorUnicodeString& name, bool make,
                           VelTarvoDirectoryHandle& out) const;

  bool IsOpen() const { return opened_ != nullptr; }
  // The path it was opened by (empty when none is open).
  const QorUnicodeString& Path() const { return path_; }
  // Path() joined with name, to name a file of the directory in messages.
  QorUnicodeString PathOf(const QorUnicodeString& name) const;
  // Whether both are open on the same directory.
  bool IsSameDirectory(const VelTarvoDirectoryHandle& other) const;

  // The operations below fail with E_INVALIDARG when no directory is open or name is not a single
  // name, and otherwise as their framework counterparts (QorFiles.h) do, naming the file by
  // PathOf(name) in the reason.
  //
  // Reads the regular file name whole (never through a symbolic link, never waiting on a FIFO).
  // A file of more than maxBytes gives QOR_E_FILE_TOO_LARGE.
  HRESULT ReadFile(const QorUnicodeString& name, std::size_t maxBytes, std::string& content) const;
  // How ReplaceFile leaves the file: as the system writes it back when it will, or on the disk,
  // with the name's change, before the call returns.
  enum class Durability { kCached, kOnDisk };
  // Writes content as the whole file name (0600) so that a reader sees the old file or the new
  // one: a new temporary file beside it (O_EXCL), written, renamed over name. A symbolic link at
  // name is replaced, never followed. On failure name is as it was and nothing is left behind.
  HRESULT ReplaceFile(const QorUnicodeString& name, std::string_view content,
                      Durability durability = Durability::kCached) const;
  // QorFOpen of the file name: mode "w" creates it (0600) or empties it, "a" appends; never
  // through a symbolic link. Written and closed with QorFWrite and QorFClose.
  HRESULT OpenFile(const QorUnicodeString& name, const char* mode, QorFileDescriptor& fd) const;
  // Deletes the file name (never a directory); S_FALSE when nothing is there.
  HRESULT RemoveFile(const QorUnicodeString& name) const;
  // The stamp of the regular file of this user now at name, as VelTarvoSystemUtils::FileStamp
  // gives it ("<device>:<inode>"; empty when there is none; a link is not followed).
  QorUnicodeString FileStamp(const QorUnicodeString& name) const;
  // Deletes the file name only while it still bears stamp; S_FALSE, nothing deleted, otherwise.
  HRESULT RemoveFileIfStamped(const QorUnicodeString& name, const QorUnicodeString& stamp) const;
  // Removes the sub-directory name and everything in it, never following a link and never leaving
  // the tree. S_FALSE when nothing is there.
  HRESULT RemoveTree(const QorUnicodeString& name) const;

 private:
  struct Opened;  // the open directory, defined by the platform's leaf
  friend struct VelTarvoDirectoryLeaf;

  VelTarvoDirectoryHandle(std::shared_ptr<const Opened> opened, QorUnicodeString path, Kind kind);

  // Open, Make and OpenSubdirectory: an own directory open at path, else the leaf's open of name
  // (relative to parent when it is set; path itself otherwise), kept as an own one for kOwn.
  static HRESULT OpenFrom(const Opened* parent, const QorUnicodeString& name,
                          const QorUnicodeString& path, Kind kind, bool make,
                          VelTarvoDirectoryHandle& out);
  // The leaf's open: path (relative to parent when parent is set), made first when make, checked
  // by the one rule, and by the parent rule for kOwn without a parent.
  static HRESULT OpenChecked(const Opened* parent, const QorUnicodeString& path, Kind kind,
                             bool make, std::shared_ptr<const Opened>& out);
  // Whether the directory still has a name (has not been removed since it was opened).
  static bool StillLinked(const Opened& opened);

  std::shared_ptr<const Opened> opened_;
  QorUnicodeString path_;
  Kind kind_ = Kind::kGiven;
};
