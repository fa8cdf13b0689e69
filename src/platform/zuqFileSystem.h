#pragma once
// File attributes and times read with statx, in the terms the rest of the program uses: hidden = the name begins
// with "."; read-only = the owner's write bit is clear; reparse point = symbolic link; junction = symbolic link to a
// folder; several hard links = st_nlink > 1. The system and temporary attributes do not exist here. Paths are the
// native byte strings (QFile::encodeName), so names that are not valid UTF-8 keep their bytes.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <ctime>

struct statx;

namespace twinlark::platform {

struct TFileAttributes {
  bool Exists = false;
  bool IsDirectory = false;     // of the path itself (a link to a folder is not a folder here)
  bool IsRegular = false;
  bool IsSymlink = false;
  bool IsSymlinkToDirectory = false;
  bool Hidden = false;
  bool ReadOnly = false;
  std::uint64_t HardLinks = 0;
  std::int64_t Size = 0;
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  std::uint32_t Mode = 0;
  std::uint32_t Uid = 0;
};

// Reads the attributes of the path itself (a symbolic link is not followed). Returns 0 or an errno value.
int ReadAttributes(const QByteArray& Path, TFileAttributes& Attr);

bool IsHiddenName(const QByteArray& Path);  // the last name of Path begins with "." (never "/", "." or "..")
bool IsHidden(const QByteArray& Path);      // IsHiddenName and the path exists
bool IsReadOnly(const QByteArray& Path);
bool IsSymbolicLink(const QByteArray& Path);
bool IsSymbolicLinkToDirectory(const QByteArray& Path);
bool HasSeveralHardLinks(const QByteArray& Path);  // a regular file with st_nlink > 1

struct TFileTimes {
  bool HasBirth = false;  // the file system reports a creation time
  timespec Birth{};
  timespec Access{};
  timespec Modify{};
};

// Reads the times of Path (following a link when FollowLinks). Returns 0 or an errno value.
int ReadFileTimes(const QByteArray& Path, TFileTimes& Times, bool FollowLinks = true);
// Sets access and modification time; the creation time cannot be set and is left alone (not an error).
int WriteFileTimes(const QByteArray& Path, const TFileTimes& Times, bool FollowLinks = true);

// What the scan saw of a file, so that an action can tell later that the name still holds that very file: its
// device and inode, its size, and its modification and change times in nanoseconds. A copy put in its place
// (a new inode, even with the old times carried over) or a rewrite in place (the change time moves on, whatever
// the modification time is set back to) no longer matches. Inode 0: nothing was recorded (an item read from a
// result file).
struct TFileIdentity {
  std::uint64_t Device = 0;  // st_dev
  std::uint64_t Inode = 0;
  std::int64_t Size = 0;
  std::int64_t ModifyNs = 0;
  std::int64_t ChangeNs = 0;
  bool Known() const { return Inode != 0; }
  bool SameFile(const TFileIdentity& Other) const { return Device == Other.Device && Inode == Other.Inode; }
  bool operator==(const TFileIdentity& Other) const = default;
};

// The statx fields an identity needs.
unsigned FileIdentityStatxMask();
// Fills Id from a statx result asked with FileIdentityStatxMask(); an unrecorded identity when a field is missing.
void SetFileIdentity(TFileIdentity& Id, const struct statx& Sx);
// The identity of the file at Path itself (a symbolic link is not followed), whether it is a regular file, and
// how many names it has; MountId, when given, gets the number of the mount it lies on where the system gives one
// that is never used again while it runs (0 otherwise). Returns 0 or an errno value.
int ReadFileIdentity(const QByteArray& Path, TFileIdentity& Id, bool* IsRegular = nullptr,
                     std::uint32_t* Links = nullptr, std::uint64_t* MountId = nullptr);

// The open folder DirFd lies on a file system that holds no user files (proc, sys, device nodes, ...).
bool IsPseudoFileSystem(int DirFd);

// The marks that keep anyone, root included, from removing, renaming or replacing a file: immutable (chattr +i) and
// append-only (chattr +a), read of the open file Fd. None where neither is set or the file system keeps no such flags.
enum class TFileMark { None, Immutable, AppendOnly };
TFileMark UnchangeableMark(int Fd);

// "[code] sentence - message": the errno value with its system text.
QString ErrnoText(int Error, const QString& Sentence = QString());

}  // namespace twinlark::platform
