#pragma once
// Special folders of the machine and small tests and operations on paths: which folders a scan leaves out,
// hidden names, symbolic links standing for reparse points and junctions, hard links, local drives (mounted
// file systems), putting a trashed file back and removing a folder that holds nothing of value.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

#include "platform/zuqPaths.h"

// The program file's path; its name (without folder and extension) names the settings folder and file. Set
// by the settings unit at start.
extern QString ProgramFileName;

// Every operation is a class function; the lists are filled on first use and kept for the life of the program
// (a list that came out empty is built again on the next call). Paths have no trailing "/".
class TZuqSpecialFolders {
 public:
  TZuqSpecialFolders() = delete;

  // Reason codes of CheckSpecialPathName.
  static constexpr qint16 ReasonSystemOrAppFolder = 2;
  static constexpr qint16 ReasonHiddenFolder = 7;

  // /bin /boot /dev /etc /lib* /proc /run /sbin /sys /usr /var (/lib always, other /lib* folders where they exist).
  static QStringList GetSystemDirectories();
  // The program's own folder, /opt, the user's data folder ($XDG_DATA_HOME) and config folder ($XDG_CONFIG_HOME).
  static QStringList GetAppDirectories();
  // The temporary folder, /var/tmp and the user's cache folder ($XDG_CACHE_HOME).
  static QStringList GetTempDirectories();
  static QStringList GetDocumentsDirectory();
  static QStringList GetVideosDirectory();
  static QStringList GetMusicDirectory();
  static QStringList GetPicturesDirectory();
  // A fresh list on each call: the system folders followed by the program's own folder (when not inside one of
  // them). This is the initial list of permanently excluded folders.
  static QStringList GetDefaultExclusions();
  static void GetDefaultExclusions(QStringList& Out) { Out = GetDefaultExclusions(); }
  // "/usr/share": the data shared by all users; empty when it does not exist.
  static QString GetCommonAppDataDirectory();
  // The user's config folder ($XDG_CONFIG_HOME, by default ~/.config).
  static QString GetUserHomeDirectory();
  // The operating system's folders: "/usr" and "/usr/bin".
  static QString GetWinDir();
  static QString GetWinSystemDir();
  // The folder of a QStandardPaths::StandardLocation value; empty when there is none.
  static QString GetSpecialDir(int aID);
  // The name of the trash folder at the top of a file system other than the home one: ".Trash-<uid>".
  // Use IsPathInTrash to test a path against every trash folder.
  static QString GetRecyclerName();

  // Which folder tests CheckSpecialPathName makes. The settings install their scan options as the source
  // (so that this unit needs nothing of them); unset: system folders are not tested, hidden ones are.
  struct TSpecialPathChecks {
    bool SkipSysAppFolders = false;
    bool IncludeHidden = false;
  };
  static void SetSpecialPathChecks(std::function<TSpecialPathChecks()> Source);

  // True when the folder is to be left out of a scan; ReasonCode is written only when the result is true.
  static bool CheckSpecialPathName(const QString& APath, qint16& ReasonCode);
  static bool CheckSpecialPathName(const QString& APath, int& ReasonCode);
};

// Path without a long-path prefix (zuqPaths.h).
using twinlark::platform::RemoveLongPathPrefix;

// A name that may be given to a file in its folder: not empty, no "/" or NUL, not "." or "..".
bool IsValidFileName(const QByteArray& Name);

// Hidden: the name begins with "." (never the root); false when the path cannot be read.
bool IsPathHidden(const QString& Path);
bool IsPathHidden(const QByteArray& NativePath);
// A symbolic link to a folder.
bool IsDirectoryJunction(const QString& Path);
bool IsDirectoryJunction(const QByteArray& NativePath);
// A regular file (the path itself, not a link target) with more than one hard link.
bool HasMultipleHardLinks(const QString& FileName);
bool HasMultipleHardLinks(const QByteArray& NativeFileName);
// A symbolic link.
bool IsReparsePoint(const QString& FileName);
bool IsReparsePoint(const QByteArray& NativeFileName);
// Whether the process may create symbolic links (always so on this system).
bool HasSymbolicLinkPrivilege();
// "/" followed by the mount points of the other local (fixed or removable) disk file systems with a non-zero
// size; network, optical, pseudo and loop-mounted file systems are left out.
void GetLocalDrives(QStringList& Drives);
QStringList GetLocalDrives();
// True when Path is, or lies inside, a trash folder (the home trash, a ".Trash" or ".Trash-<uid>" folder).
bool IsPathInTrash(const QString& Path);

// Puts a file back that the program moved to the trash: TrashedPath is the path in the trash recorded when the
// file was trashed; the file goes back to FileName only when that entry's record names FileName, and never
// over an existing file. False on any failure.
bool RestoreFromRecycleBin(const QString& FileName, const QString& TrashedPath);
bool RestoreFromRecycleBin(const QByteArray& NativeFileName, const QByteArray& NativeTrashedPath);

// Removes a folder that holds no file of value: an empty folder, or one whose files (directly in it) are all of
// size 0, "*.tmp", "desktop.ini" or "Thumbs.db"; those files are deleted first. True when the folder does not
// exist or was cleaned (also when a subfolder kept it from being removed); false when a file of value is in it
// (nothing deleted), when the path is a symbolic link (never followed), or on failure.
bool zuqDeleteEmptyFolder(const QString& Path);
bool zuqDeleteEmptyFolder(const QByteArray& NativePath);
