#pragma once
// The mount table of this process (/proc/self/mountinfo) and what it tells about mirrors: a mounted view whose
// files are the files of folders that may be reached directly too. A FUSE mount whose source is a folder (bindfs
// and its kind) shows that folder; a union (mergerfs) shows its branches, which it tells on its control file; an
// overlay shows its upper folder over its lower folders. A file reached
// through such a view and the same file reached in its source folder are one file, though the view gives it a
// device of its own. Paths are native byte strings.
#include <QByteArray>

#include <cstdint>
#include <utility>
#include <vector>

namespace twinlark::platform {

struct TMountEntry {
  std::uint64_t Device = 0;  // as st_dev reports it for the mount's files
  QByteArray Root;           // the folder of its file system the mount shows
  QByteArray MountPoint;
  QByteArray Type;           // "fuse", "fuse.sshfs", "overlay", ...
  QByteArray Source;
  QByteArray SuperOptions;
};

// The lines of a mountinfo text, octal escapes (\040 for a space) undone.
std::vector<TMountEntry> ParseMountInfo(const QByteArray& Text);
// /proc/self/mountinfo; empty when it cannot be read.
std::vector<TMountEntry> ReadMountTable();

// The mirrors of a mount table, by device.
class TMirrors {
 public:
  TMirrors() = default;
  explicit TMirrors(const std::vector<TMountEntry>& Table);
  // The mirrors of this process's mount table as it is now.
  static TMirrors Current();

  bool Empty() const { return fViews.empty() && fFileBinds.empty(); }
  // True when Device is the device of a mirror's files.
  bool IsMirror(std::uint64_t Device) const;
  // True when some single file is mounted onto another name (mount --bind FILE NAME).
  bool HasFileBinds() const { return !fFileBinds.empty(); }
  // Path (as the kernel names it) is the name a single file is mounted onto: that file under a name of its own
  // (the mount keeps its device and inode, so only the mount table tells it from a second hard link). Empty else.
  QByteArray BoundFileSource(const QByteArray& Path) const;
  // Path (absolute, resolved: no link on the way, as the kernel names it) lies in a mirror on Device: the same
  // entry in the mirror's source (for an overlay, in the upper folder when it is there, else in the first lower
  // folder that holds it; for a union, its first branch that holds it), followed through a mirror of a mirror. Empty when Path is not in a mirror or its source
  // holds no such entry, or another file there (not of the size, modification and change time the view shows).
  QByteArray SourceOf(std::uint64_t Device, const QByteArray& Path) const;

 private:
  struct TView {
    std::uint64_t Device = 0;
    QByteArray MountPoint;
    std::vector<QByteArray> Sources;  // in the order they are looked in
  };
  void AddFileBinds(const std::vector<TMountEntry>& Table);
  std::vector<TView> fViews;
  std::vector<std::pair<QByteArray, QByteArray>> fFileBinds;  // mount point, the file's own name
};

}  // namespace twinlark::platform
