#pragma once
// Copies and moves of user files that never replace a name and keep what `mv` keeps. A copy is written into a new
// unnamed file beside the destination, only its data is copied so holes stay holes, owner, extended attributes,
// mode and times follow, the file is flushed and then gets its name without replacing one: a full disk, a crash or
// a kill mid-copy leaves no partial file under the name. Where the file system has no unnamed files, the copy is
// written under an exclusive hidden temporary name while an empty placeholder holds the new name; both are noted
// in the journal of leftovers (zuqLeftovers), so what a kill leaves there goes at the next start. A move across
// file systems unlinks the source only once the copy is complete on the disk; a later name of a file the same run
// already copied becomes a name of that copy, as `mv` keeps the hard links among the files it moves.
#include <QByteArray>
#include <QHash>
#include <QPair>

#include <cstdint>

namespace twinlark::platform {

// The files one run (a move action, an undo) copied across file systems while they had further names, by the
// device and inode of the source.
struct TLinkedCopies {
  struct TCopy {
    QByteArray Path;            // the copy's name
    std::uint64_t Device = 0;   // the copy's device and inode
    std::uint64_t Inode = 0;
    std::int64_t Size = 0;      // the source's size and modification time when it was copied
    std::int64_t ModifyNs = 0;
  };
  QHash<QPair<quint64, quint64>, TCopy> Copies;
  void Clear() { Copies.clear(); }
};

// Copies the regular file From to the new name To (never replacing one). 0 or an errno value: EEXIST when To is
// taken, EINVAL when From is no regular file, ESTALE when From changed while it was read. SyncEach: the copy and its
// name are on the disk when it returns (a commit of the file system each); without it the copy's bytes are written
// out before it gets its name (a crash leaves no partial file under the name), and the caller syncs the volume once
// for many copies (syncfs) before it counts on them.
int CopyFileNoReplace(const QByteArray& From, const QByteArray& To, bool SyncEach = true);

// Moves From to To without ever replacing To: a rename, or across file systems a copy (above) and then the source
// unlinked. With Links, a further name of a file copied earlier in the run is linked to that copy instead.
int MoveFileNoReplace(const QByteArray& From, const QByteArray& To, TLinkedCopies* Links = nullptr);

}  // namespace twinlark::platform
