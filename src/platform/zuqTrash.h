#pragma once
// The desktop trash (freedesktop Trash specification): a file moves into the trash of its own file system, with a
// ".trashinfo" record naming where it came from; the path in the trash is handed back so that the move can be
// undone. Paths are native byte strings (QFile::encodeName) and must be absolute.
#include <QByteArray>
#include <QString>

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
TTrashResult MoveToTrash(const QByteArray& Path);

// Moves a trashed file back: TrashedPath must lie in a valid trash folder and its .trashinfo must name
// OriginalPath. The file never replaces an existing one; missing parent folders are created again. The
// .trashinfo is removed on success.
TTrashResult RestoreFromTrash(const QByteArray& TrashedPath, const QByteArray& OriginalPath);

// True when Path is a trash folder or lies inside one (home trash, $topdir/.Trash or $topdir/.Trash-<uid>).
bool IsInTrash(const QByteArray& Path);

// Renames From to To without ever replacing To: renameat2(RENAME_NOREPLACE), falling back to link + unlink where
// the file system lacks it. Returns 0, or an errno value (EEXIST when To exists, EXDEV across file systems).
int RenameNoReplace(const QByteArray& From, const QByteArray& To);

}  // namespace twinlark::platform
