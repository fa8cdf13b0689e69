#pragma once
// The iTunes library as a file-system plug-in (comparison mode 7): the library's XML export (an Apple property
// list, only ever read) becomes a tree of playlists holding file tracks. Every track stands for a real file, so
// the engine compares and acts on the files themselves.
//
// Track locations are file: URLs written on the machine that owns the library. They are decoded as the library
// writes them (DecodeITunesLocation) and then mapped to a local path (MapITunesLocation): a table of the
// settings maps foreign prefixes (a drive, a share, a volume) to local mount points, and a decoded local path that
// exists is taken as it is. A track with no local path is listed but never compared or acted on.
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <functional>
#include <memory>
#include <unordered_set>
#include <vector>

#include "platform/zuqMediaAutomation.h"
#include "engine/zuqScanEngineIntf.h"

enum ITunesMediaTypeList : std::uint8_t {
  itlNone,
  itlMusic,
  itlMovies,
  itlTVShows,
  itlPodcasts,
  itlITunesU,
  itlAudiobooks,  // never read from a library file
  itlBooks
};

struct TInfoPlaylists {
  QString Name;
  QString Path;
  ITunesMediaTypeList iTunesTypeList = itlNone;
  bool isMaster = false;
  bool isFolder = false;
  QString PersistentId;
  QString ParentPersistentId;
  qint64 PlaylistsID = -1;
  std::vector<qint64> arrTrackId;
};

// One playlist.
class TPlayList : public IVirtualFolder {
 public:
  QString fName, fPath;
  ITunesMediaTypeList fITunesTypeList = itlNone;
  bool fIsMaster = false;
  bool fIsFolder = false;
  QString fPersistentId, fParentPersistentId;
  TPlayList* fParentFolder = nullptr;  // not owned
  qint64 fPlaylistsID = -1;
  std::vector<qint64> fArrTrackId;  // the tracks this playlist shows (a library's numbers may pass 32 bits)

  void SetInfo(const TInfoPlaylists& aInfoPlaylists);
  // Raises for a null parent.
  void setParentFolder(TPlayList* pf);
  bool isTrackIdInPlayList(qint64 TrackId) const;
  // Removes every id of tracksID, keeping the order of the others.
  void DeleteTracksById(const std::vector<qint64>& tracksID);
  // The ids this playlist shows, as a set (built on first use; the ids do not change once the library is read).
  const std::unordered_set<qint64>& TrackIdSet() const;

  // "\Library\Music\Mix\": the parent's path and the name, with a trailing separator.
  QString DisplayPath() const override;
  QString DisplayName() const override { return fName; }

 private:
  mutable std::unordered_set<qint64> fIdSet;
  mutable bool fIdSetBuilt = false;
};
using TPlayListPtr = std::shared_ptr<TPlayList>;

struct TInfoTracks {
  qint64 TrackID = 0;
  qint64 PlayListID = -1;
  QString FileName, PathToFile, FullPath;
  TPlayList* PlayList = nullptr;
  QString TrackName, Artist, Album;
  qint64 TrackNumber = 0, Year = 0;
  QString Genre;
  qint64 TotalTime = 0, BitRate = 0, SampleRate = 0;
  qint64 Size = 0;
  TDateTime DateModified = 0, DateAdded = 0;
  QString RealPath;   // the mapped local file; empty when there is none
  QString LocalPath;  // where the file would be on this system, also when it is missing; empty when unknown
  QString Location;   // a refused location as the library writes it (empty for the others)
  QString Refused;    // why the location names no single file; empty when it does
  bool FullPathFromLocal = false;  // FullPath left empty: it is LocalPath in the library's form ("\\" for "/")
};

// One file track.
class TTrack : public IVirtualFile {
 public:
  qint64 fTrackID = 0, fPlayListID = -1;
  QString fFileName;    // the file's name as the library writes it
  QString fPathToFile;  // the folder part of the location, as written
  QString fFullPath;    // the location decoded, in the library's own form ("C:\Music\a.mp3")
  QString fRealPath;    // the local file it maps to; empty when none
  QString fLocalPath;   // where the file would be here, also when it is missing; empty when unknown
  QString fLocation;    // a refused location as the library writes it (empty for the others)
  QString fRefused;     // why the location names no single file; empty when it does
  QString fTrackName, fArtist, fAlbum;
  qint64 fTrackNumber = 0, fYear = 0;
  QString fGenre;
  qint64 fTotalTime = 0;   // milliseconds
  qint64 fBitRate = 0;     // kbit/s
  qint64 fSampleRate = 0;  // Hz
  qint64 fSize = 0;     // bytes
  TDateTime fDateModified = 0, fDateAdded = 0;
  std::weak_ptr<TPlayList> fPlayList;

  void SetInfo(const TInfoTracks& aInfoTrack, const TPlayListPtr& aPlayList);

  void SetData(TVirtualFileCachePtr aData) override { fScannerData = std::move(aData); }
  TVirtualFileCachePtr GetData() const override { return fScannerData; }
  IVirtualFolderPtr ParentFolder() const override { return fPlayList.lock(); }
  QString DisplayName() const override { return fFileName; }

 private:
  TVirtualFileCachePtr fScannerData;
};
using TTrackPtr = std::shared_ptr<TTrack>;

// A location text decoded as the library writes it: percent-decoded as UTF-8, "/" made "\", the "file:" prefixes
// removed. "file://localhost/C:/Music/A%20B.mp3" gives "C:\Music\A B.mp3".
QString DecodeITunesLocation(const QString& ALocation);

// One row of the location table: a foreign prefix and the local folder it stands for.
using TITunesPathMap = QList<QPair<QString, QString>>;
// The table of the settings file ([Sources] ITunesPathFrom1 / ITunesPathTo1, ... up to the first missing one).
TITunesPathMap ReadITunesPathMap();
// A location split into the names it is made of. Only a separator written as such ("/", or "\\" in old files)
// separates: an encoded one ("%5C", "%2F") is a character of a name, so "AC%5CDC.mp3" names the file "AC\\DC.mp3".
// "." parts are dropped; a ".." part, or a name that cannot be a file name here (holding "/" or NUL), makes
// the location name no single file: Refused says why.
struct TITunesLocationParts {
  enum TRoot { lrNone, lrRoot, lrDrive, lrShare } Root = lrNone;  // "/Users", "C:/Users", "//server/share"
  QStringList Names;  // for a drive, the first is the drive ("C:")
  QString Refused;    // empty when the location names one file
};
TITunesLocationParts ITunesLocationParts(const QString& ALocation);

// The local file for a location (as the library writes it); empty when there is none. Only file: URLs map. The
// longest matching prefix of the table wins (compared name by name, ignoring case). Without a match, a location
// that is already a local absolute path ("/home/...") is taken when the file exists. The result is absolute
// and holds no "." or ".." part. AMustExist False also gives a local path whose file is missing (where the
// file would be). ARefused, when given, gets why the location names no single file.
QString MapITunesLocation(const QString& ALocation, const TITunesPathMap& AMap, bool AMustExist = true,
                          QString* ARefused = nullptr);

// "2011-03-04T05:06:07Z" (UTC) as local time; 0 when the text has another form.
TDateTime ParseTrackDate(const QString& AText);

class TiTunesXMLfs : public TScannerPlugin,
                     public IVirtualFolderSelectDialog,
                     public IVirtualFileProperty,
                     public IVirtualFileUID,
                     public IVirtual2RealFSBridge,
                     public IVirtualFSEnumerator {
 public:
  TiTunesXMLfs();
  ~TiTunesXMLfs() override;

  // Reads the library file; False (and not initialised) when it could not be read. A failure other than a
  // cancel is logged with the file and its cause, kept in LastError and told through ErrorHook.
  bool Init();
  // Why the last Init failed, as the user is told; empty after a success or a cancel.
  const QString& LastError() const { return fLastError; }
  bool Initialized() const { return fInitialized; }
  // The entries of the library the last reading left out (tracks and playlists that cannot be read, a track
  // whose id another entry holds, a playlist whose parent is not there), each told in the log; the first as told.
  int UnreadEntries() const { return fUnreadEntries; }
  const QString& UnreadFirst() const { return fUnreadFirst; }
  // The library file's path (see ITunesLibraryXmlPath); warns once through WarningHook when there is none.
  void GetLibraryXmlPath(QString& APath);
  // The library file is never deleted or written here, so nothing is done for a new iTunes version.
  void CheckITunesVersion(const QString&) {}
  TPlayList* FindPlaylistByTrackId(qint64 TrackId) const;
  TPlayList* FindPlaylistByPersistentId(const QString& Id) const;

  const std::vector<TPlayListPtr>& Playlists() const { return fListPlaylists; }
  const std::vector<TTrackPtr>& Tracks() const { return fListTrack; }

  // The library file to read; empty: the one GetLibraryXmlPath finds (tests).
  QString LibraryFileOverride;
  // True while the engine's scan is being cancelled; unset: never.
  std::function<bool()> IsCancelled;
  // How deep playlist folders may nest; a library whose playlists nest deeper is refused with a message.
  static constexpr int MaxPlaylistDepth = 256;
  // Set (from any thread) to stop a reading in progress; the reading fails without a message.
  std::atomic<bool> CancelRead{false};
  // What is read of a library file at most: the file's size and the length of one text in it. A larger file
  // or text fails the reading with a message (tests lower them).
  static std::atomic<qint64> MaxLibraryFileBytes;  // 512 MiB
  static std::atomic<qint64> MaxStringBytes;       // 1 MiB
  // Tells the user that the library file cannot be read (any thread; the window shows it on its own thread);
  // unset: only the log has it.
  static std::function<void(const QString& AMessage)> ErrorHook;
  // Reads the library for the playlist picker away from the window's thread, with a wait window and a cancel
  // (the window installs it); unset: Init on the calling thread.
  static std::function<bool(TiTunesXMLfs& APlugin)> ReadHook;
  // Shows the warning that no library file can be found (the window); unset: nothing is shown.
  static std::function<void()> WarningHook;
  // The playlist picker (the window); unset: no folder is picked.
  using TPicker = std::function<int(const QString& aTitle, const QString& aPrompt, bool aAllowCreate,
                                    IVirtualFolderPtr& aUserDir, const IVirtualFolderPtr& aInitialDir,
                                    IVirtualFSEnumerator* aEnumerator)>;
  static TPicker PickerHook;
  bool fWarningShown = false;

  // TScannerPlugin
  std::uint8_t ScannerType() override { return 7; }
  bool SupportsMusicTags() override { return true; }
  std::uint8_t GetMediaInfo(const IVirtualFilePtr&) override { return 1; }
  void Cleanup() override;

  // IVirtualFSEnumerator
  bool VirtualFolderExists(const IVirtualFolderPtr& aVirtualFolder) override;
  bool VirtualFileExists(const IVirtualFilePtr& aVirtualFile) override;
  TVirtualFolderList GetVirtualSubFolders(const IVirtualFolderPtr& aVirtualFolder) override;
  TVirtualFileList GetVirtualFiles(const IVirtualFolderPtr& aVirtualFolder) override;
  IVirtualFolderPtr VirtualFolderFromPath(const QString& aPath) override;

  // IVirtual2RealFSBridge
  QString GetRealPath(const IVirtualFolderPtr&) override { return {}; }
  QString GetRealPath(const IVirtualFilePtr& aVirtualFile) override;
  // Where a track's file would be here: the mapped local path, else the location as the library writes it.
  QString GetExpectedFilePath(const IVirtualFilePtr& aVirtualFile) override;
  // Why a track's location names no single file; empty when it names one.
  QString GetLocationRefused(const IVirtualFilePtr& aVirtualFile) override;
  // The tracks of the library that could not be read (the whole library, as one, when its file failed).
  int UnreadItems(QString& AFirst) override;
  // The keys of the location table that no track's location matched ("ITunesPathFrom2=<its folder>"), and in
  // AKeys how many keys the table has, as the last reading found them.
  QStringList UnusedPathKeys(int& AKeys) override;

  // IVirtualFileUID: tracks have no fingerprint of their own; the engine compares their files.
  std::uint32_t GetVirtualFileUID(const IVirtualFilePtr&) override { return 0; }

  // IVirtualFileProperty: the twelve music columns.
  int GetColumnCount() override { return 12; }
  QString GetColumnName(int aColIndex) override;
  QString GetColumnValueAsString(const IVirtualFilePtr& aVirtualFile, int aColIndex) override;
  QVariant GetColumnValueAsVariant(const IVirtualFilePtr& aVirtualFile, int aColIndex) override;

  // IVirtualFolderSelectDialog
  bool SelectVirtualFolder(const QString& aTitle, const QString& aPrompt, bool aAllowCreate,
                           const IVirtualFolderPtr& aInitialDir, IVirtualFolderPtr& aUserDir) override;

 private:
  bool EnsureInit();
  bool Cancelled() const;

  QString fLastError;
  TITunesPathMap fPathMap;  // the location table of the last reading
  QList<int> fKeyUse;       // per key of it, the tracks whose location it matched
  int fUnreadEntries = 0;
  QString fUnreadFirst;
  int fUnreadTracks = 0;  // of the entries left out, the tracks that could not be read
  QString fUnreadTrackFirst;
  // The file as it was read (path, size, modification time): the picker reads it again when it changed.
  QString fReadPath;
  qint64 fReadSize = -1, fReadModified = -1;
  bool fWindowRead = false;  // the picker's reading runs: only CancelRead stops it
  bool fFailed = false;  // the last Init failed (not cancelled): not read again until Cleanup or the picker
  QHash<QString, TPlayList*> fPlaylistsById;  // upper-cased persistent id -> the first playlist with it
  // The playlists below each playlist, and those without a parent, in list order: built once per reading, so
  // the tree is listed by the playlists themselves, never by ids that two playlists may share.
  std::unordered_map<const IVirtualFolder*, TVirtualFolderList> fChildren;
  TVirtualFolderList fTopPlaylists;
  std::unordered_set<const IVirtualFile*> fOwnTracks;
  std::vector<TTrackPtr> fListTrack;
  std::vector<TPlayListPtr> fListPlaylists;
  bool fInitialized = false;
};

// The plug-in registered at start-up.
IScannerPluginPtr CreateITunesLibraryPlugin();
// Hands the engine the plug-in's creator and the media automation the model below; the start-up calls it before
// the built-in plug-ins are registered.
void InstallITunesPlugin();

// The iTunes object model over the library file, read-only: the library's file tracks with their local
// locations (the library's own text where no local path is known) and the playlists holding them. Every change
// (delete, add) raises EMediaLibUnavailable; quitting does nothing. Raises EMediaLibUnavailable, with the
// cause, when there is no library file or it cannot be read; ACancelled stops the reading.
IiTunesPtr CreateITunesXmlModel(const std::function<bool()>& ACancelled = {});

// While it lives, the model the automation makes on this thread (InstallITunesPlugin) stops its reading when
// ACancelled answers True; ACancelled must outlive the scope.
class TITunesReadCancelScope {
 public:
  explicit TITunesReadCancelScope(const std::function<bool()>& ACancelled);
  ~TITunesReadCancelScope();
  TITunesReadCancelScope(const TITunesReadCancelScope&) = delete;
  TITunesReadCancelScope& operator=(const TITunesReadCancelScope&) = delete;

 private:
  const std::function<bool()>* fSaved;
};
