#pragma once
// The state of a walk, shared by the engine's walk, add-file and plug-in folder source files only.
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/zuqSourcePaths.h"
#include "engine/zuqFileFilter.h"
#include "engine/zuqFolderLister.h"
#include "engine/zuqMasterFolders.h"
#include "engine/zuqScanEngineX.h"

using twinlark::engine_detail::TDevIno;
using twinlark::engine_detail::TDevInoHash;
using twinlark::engine_detail::TFolderLister;
using twinlark::engine_detail::TOrderKey;

// What one walk keeps from start to end; the file filter rules are part of it.
struct TScanEngine::TWalkState : twinlark::engine_detail::TFileFilter {
  // The folders walked, each with the path it was first walked under: its parent's entry and its own name (an
  // include folder: its whole path), so a long path is never held once per folder.
  struct TVisitedFolder {
    TDevIno Parent{0, 0};
    QByteArray Name;
  };
  std::unordered_map<TDevIno, TVisitedFolder, TDevInoHash> Visited;
  // The path Folder was first walked under.
  QByteArray VisitedPath(TDevIno Folder) const;
  QStringList ExcludePlain;  // normalised folders
  QStringList ExcludeWild;   // upper-cased, with trailing "/" and "*"
  QStringList ExcludeVirtual;  // display paths of virtual folders, with trailing "\"
  QStringList Masters;       // normalised folders
  PMasterFolders MasterFolders;  // the master folders by identity (master mode with master folders only)
  bool InnerMasterRoot = false;  // the root being walked is a master folder inside an include folder
  std::unordered_set<TDevIno, TDevInoHash> QuietRepeats;  // such roots
  QStringList TempDirs;
  bool LogFileFound = false, LogFileSkipped = false, LogFolderScanned = false, LogFolderSkipped = false;
  bool MasterMode = false;
  bool MusicMode = false;
  std::unique_ptr<TFolderLister> Lister;  // started by the first recursive walk
  TOrderKey Place;                        // of the folder being walked, for the lister
  std::uint32_t Roots = 0;                // include folders walked so far
  int OpenFolders = 0;                    // folders held open along the way down
  QString RootDisplay, RootResolved;      // the include folder being walked, as named and as it really is
  // The real files a plug-in's tracks were taken from, as (folder device, folder inode) and name: one file
  // reached through a linked folder and through its own folder is listed once (hard links stay separate).
  QSet<QString> PluginFiles;
  // What the tracks of one real folder share: excluded or not, and the "device:inode/" of the folder (empty when
  // it cannot be read), worked out once per folder rather than once per track.
  struct TPluginFolder {
    bool Excluded = false;
    QString Key;
  };
  QHash<QString, TPluginFolder> PluginFolders;
  // A plug-in's files with no file on this system: a track listed in several playlists is counted once.
  QSet<const void*> PluginNoLocal;
  // Where those files went missing, each folder looked at once; the index of each folder in the skip info.
  TMissingFolders MissingFolders;
  QHash<QString, std::size_t> MissingFolderIndex;
  TItemFolder ItemFolder;                 // the folder text the items being added share
  // The same for a plug-in's items: one record per folder of the source rather than one per file (kept apart
  // from ItemFolder, whose record may hold a real folder's open descriptor).
  TItemFolder VirtualItemFolder;
};

namespace twinlark::engine_detail {

// A skip reason as logged: translated, in brackets.
QString Bracketed(const QString& Reason);

// The music-tag key through the test hook when one is set, else through the tag reader with the tags Options
// selects.
void MusicTagKey(const QString& FileName, QStringList& Tags, bool Strict, QString& Key, TMusicTagsOptions Options,
                 const std::atomic<bool>& Cancel);

// The item's tag record from the key builder's "Name=value" lines: the duration formatted (or "Unknown"), the
// bit rate with its unit unless it is blank.
TMusicTagsInfo* MusicTagsFromList(const QStringList& Tags);

// "[Error: <what>]", as the skip events log a failure.
QString ErrorBracket(const QString& What);

// What one look at a plug-in's real file (a library's track) tells: whether it is a regular file (a symbolic link is
// not followed), and then its identity for the file actions, its date and how many names it has.
struct TLibraryFileState {
  bool Regular = false;
  twinlark::platform::TFileIdentity Identity;
  TDateTime Modified = 0;
  std::uint32_t Links = 0;
};
TLibraryFileState LibraryFileState(const QByteArray& Path);

}  // namespace twinlark::engine_detail
