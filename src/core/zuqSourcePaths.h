#pragma once
// Where the library sources lie on this system.
#include <QHash>
#include <QString>
#include <QStringList>

// The iTunes library file: "iTunes/iTunes Music Library.xml" in the music folder, else the file named by the
// settings' [Sources] ITunesLibraryXml when it exists, else the first (absent) one.
QString ITunesLibraryXmlPath();

// Where a file that is missing went missing: the top folder of its path that is not there (a drive not mounted,
// a library's folder from another computer), or the folder on its way that is there but empty (a mount folder
// whose drive is not mounted). Each folder is looked at once per finder, so a library's tracks cost a look-up of
// their folder each at most.
class TMissingFolders {
 public:
  // For the missing file AFile (absolute, "/"-separated): True with AFolder the folder and AEmpty whether it is
  // there but empty; False when the file's own folder is there and holds something (only the file is missing)
  // or AFile is no absolute path.
  bool Find(const QString& AFile, QString& AFolder, bool& AEmpty);

 private:
  struct TAnswer {
    QString Folder;  // empty: none
    bool Empty = false;
  };
  TAnswer ForFolder(const QString& AFolder);
  // The entry AName of the folder AParent as written, else the single one equal to it once letter case and
  // Unicode form are set aside; empty when there is none or more than one.
  QString Child(const QString& AParent, const QString& AName);
  QString FindChild(const QString& AParent, const QString& AName, const QString& Written);
  QHash<QString, QStringList> fListings;  // per folder listed for such a match
  QHash<QString, QString> fChildren;      // per path as written: the entry found, empty for none
  QHash<QString, TAnswer> fAnswers;  // per folder of a missing file
  QHash<QString, int> fState;        // per folder looked at: 0 missing, 1 there and empty, 2 there with entries
  int State(const QString& AFolder);
};

// Whether a folder that went missing (AEmpty: is there but empty) may be a drive that is not mounted, so the user is
// asked about one: an empty folder (an unmounted drive leaves its mount folder empty), or a folder where drives are
// mounted (/media, /mnt, /run/media or inside them). Any other missing folder was simply removed or is another
// computer's (a Mac's /Users).
bool MayBeUnmountedDrive(const QString& AFolder, bool AEmpty);
