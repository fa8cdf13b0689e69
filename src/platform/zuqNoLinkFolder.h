#pragma once
// Folders reached without following a symbolic link: a file put back at its old place goes into the very folder
// it came from, never through a link someone put on the way since (a folder removed and a link to another folder,
// or onto another volume, made under its name). The folder is opened from the root down, each step refusing a
// link, and the file is then named relative to that open folder, so a link swapped in after the check changes
// nothing either.
#include <QByteArray>

#include "platform/zuqFd.h"

namespace twinlark::platform {

// Opens the folder Folder (an absolute path) without following a symbolic link on any step of it: the kernel's
// openat2 with RESOLVE_NO_SYMLINKS where it has one, else one openat(O_NOFOLLOW | O_DIRECTORY) per folder down from
// the root. With Make, a folder that is missing is made (as `mkdir -p` does, relative to the folder above it).
// Returns 0 or an errno value: ELOOP when a folder on the way is a symbolic link (LinkAt gets its path), ENOTDIR
// when it is some other file.
int OpenFolderWithoutLinks(const QByteArray& Folder, TUniqueFd& Out, bool Make, QByteArray* LinkAt = nullptr);

// A path that names Name in the open folder DirFd through the descriptor ("/proc/self/fd/<n>/<name>"): whatever
// happens to the folder's path meanwhile, a call given this path acts in that folder. Empty where /proc is not
// mounted.
QByteArray PathThroughFolder(int DirFd, const QByteArray& Name);

// For a path made by PathThroughFolder, the path the folder has now followed by the rest ("/home/u/x/<name>"), as
// notes meant for a later start write it; any other path as it is.
QByteArray PathThroughFolderAsNamed(const QByteArray& Path);

// The folder as the system resolves it now (every link on the way followed, "realpath"); empty when it cannot be
// resolved.
QByteArray ResolvedFolder(const QByteArray& Folder);

}  // namespace twinlark::platform
