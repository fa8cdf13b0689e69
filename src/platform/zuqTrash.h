#pragma once
// The desktop trash (freedesktop Trash specification): a file moves into the trash of its own file system, with a
// ".trashinfo" record naming where it came from; the path in the trash is handed back so that the move can be
// undone. Paths are native byte strings (QFile::encodeName) and must be absolute.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>

namespace twinlark::platform {

struct TTrashEntry {
  QByteArray OriginalPath;  // where the file was
  QByteArray TrashedPath;   // <trash>/files/<name>
  QByteArray InfoPath;      // <trash>/info/<name>.trashinfo
};

struct TTrashResult {
  bool Ok = false;
  int Error = 0;      // errno value on failure
  QString Message;    // "[code] sentence - message" on failure
  TTrashEntry Entry;  // filled on success of MoveToTrash
};

// The home trash folder: $XDG_DATA_HOME/Trash (default ~/.local/share/Trash); empty when it cannot be made
// absolute.
QByteArray HomeTrashFolder();

// Moves the file (a symbolic link itself, never its target) to the trash of its file system: the home trash when
// the file is on the same file system as the user's data folder, else $topdir/.Trash/$uid (only when .Trash is a
// sticky folder, not a link) or $topdir/.Trash-$uid (owned by the user, not a link).
// BeforeMove is told the path in the trash just before the file goes there (the undo journal notes it first).
TTrashResult MoveToTrash(const QByteArray& Path,
                         const std::function<void(const QByteArray& TrashedPath)>& BeforeMove = {});

// The records of files moved to the trash reach the disk in batches, a few times a second, not one by one: a
// program ended in any way keeps every record it wrote (the system holds them), and a power cut loses at most
// those of the last moments, as it loses the undo journal's last lines. The journal syncs these with its own
// lines (SyncTrashRecords); MoveToTrash syncs them itself once they have waited longer than that.
void SyncTrashRecords();

// Moves a trashed file back: TrashedPath must lie in a valid trash folder and its .trashinfo must name
// OriginalPath, and, when DeletionDate is given, that deletion date: a record written since for another file of
// the same name (the trash emptied, another file trashed from the same place) is not ours. The file never
// replaces an existing one; missing parent folders are created again. The .trashinfo is removed on success.
// MoveTo: the name the file goes to instead of OriginalPath itself, a name of it through its folder opened without
// links (PathThroughFolder), made by the caller; the record must still name OriginalPath.
TTrashResult RestoreFromTrash(const QByteArray& TrashedPath, const QByteArray& OriginalPath,
                              const QByteArray& DeletionDate = QByteArray(), const QByteArray& MoveTo = QByteArray());
// Removes the trash record (.trashinfo) of TrashedPath while no file is in the trash under that name, the record
// names OriginalPath and, when DeletionDate is given, carries that deletion date: the record of a file that never
// reached the trash or has left it already, which a program ended between the two steps left behind. True when it
// was removed.
bool RemoveOrphanTrashRecord(const QByteArray& TrashedPath, const QByteArray& OriginalPath,
                             const QByteArray& DeletionDate);
// The DeletionDate of the trash record of the file at TrashedPath; empty when it cannot be read.
QByteArray TrashDeletionDate(const QByteArray& TrashedPath);

// True when Path is a trash folder or lies inside one (home trash, $topdir/.Trash or $topdir/.Trash-<uid>).
bool IsInTrash(const QByteArray& Path);

// Renames From to To without ever replacing To: renameat2(RENAME_NOREPLACE), falling back to link + unlink where
// the file system lacks it, and where it has no hard links either (FAT), to taking the name To exclusively first
// (an empty placeholder) and renaming From over that placeholder while it is still the one made. Returns 0, or an
// errno value (EEXIST when To exists, EXDEV across file systems, the volume's own refusal of the name To).
int RenameNoReplace(const QByteArray& From, const QByteArray& To);
// Renames From over the empty placeholder To made by TakeNameExclusively (Device, Inode), only while To is still
// that empty file; EEXIST when something else holds the name now. On failure the placeholder is removed.
int RenameOverPlaceholder(const QByteArray& From, const QByteArray& To, std::uint64_t Device, std::uint64_t Inode);
// Removes the placeholder To while it is still the empty file made as Device/Inode.
void RemovePlaceholder(const QByteArray& To, std::uint64_t Device, std::uint64_t Inode);
// Makes the empty placeholder To (O_CREAT|O_EXCL), noted as ours until it is struck off (zuqLeftovers); gives its
// device, inode and note. 0, EEXIST when To is taken, or the volume's refusal of the name.
int TakeNameExclusively(const QByteArray& To, std::uint64_t& Device, std::uint64_t& Inode, std::uint64_t& Note);

// The calls that give a file a name without replacing one. A test puts its own in to play a volume that has neither
// a no-replace rename, nor hard links, nor unnamed files, as FAT through a user-space driver; each returns -1 with
// errno set on failure, as the system call does.
struct TNamingCalls {
  int (*RenameNoReplace)(const char* From, const char* To);                     // renameat2(RENAME_NOREPLACE)
  int (*Link)(int FromDir, const char* From, int ToDir, const char* To, int Flags);  // linkat
  int (*OpenUnnamed)(int Dir, int Flags, unsigned Mode);                        // openat(Dir, ".", O_TMPFILE|Flags)
};
TNamingCalls& NamingCalls();
void ResetNamingCalls();

}  // namespace twinlark::platform
