#pragma once
// Media-player libraries kept in step with the file actions: the synchroniser contract IMediaLibraryPlugin
// and its two synchronisers, for the Windows Media Player library and the iTunes library.
//
// Both players are reached through their automation object models. Only the few calls used here are
// declared below (IWMP... and IIT... interfaces); the objects come from the factories of TMediaAutomation.
// On Linux neither player exists: the default factories raise EMediaLibUnavailable, so every synchroniser's
// Init fails and the look-ups answer "not in the library". Tests install scriptable fakes.
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

// ---------------------------------------------------------------------------------------------------------
// Playlists that held a file while it is out of a library, so that it can be put back into them.

enum TPlayListOrigin : std::uint8_t { ploWMP, ploITunes, ploIPhoto };

class TPlaylistInfo {
 public:
  QString Name;
  TPlayListOrigin Origin = ploWMP;
  bool operator==(const TPlaylistInfo&) const = default;
};
using TPlaylistInfoList = std::vector<TPlaylistInfo>;
// The item field's type: nil until needed.
using PPlaylistInfoList = std::shared_ptr<TPlaylistInfoList>;

// An automation server that cannot be reached (not installed, not answering).
class EMediaLibUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------------------------------------------------
// Windows Media Player object model (as used here).

class IWMPMedia {
 public:
  virtual ~IWMPMedia() = default;
  virtual QString sourceURL() = 0;
};
using IWMPMediaPtr = std::shared_ptr<IWMPMedia>;

class IWMPPlaylist {
 public:
  virtual ~IWMPPlaylist() = default;
  virtual QString name() = 0;
  virtual int count() = 0;
  virtual IWMPMediaPtr item(int Index) = 0;  // 0 .. count - 1
  virtual void removeItem(const IWMPMediaPtr& Item) = 0;
  virtual void appendItem(const IWMPMediaPtr& Item) = 0;
};
using IWMPPlaylistPtr = std::shared_ptr<IWMPPlaylist>;

class IWMPPlaylistArray {
 public:
  virtual ~IWMPPlaylistArray() = default;
  virtual int count() = 0;
  virtual IWMPPlaylistPtr item(int Index) = 0;  // 0 .. count - 1
};
using IWMPPlaylistArrayPtr = std::shared_ptr<IWMPPlaylistArray>;

class IWMPMediaCollection {
 public:
  virtual ~IWMPMediaCollection() = default;
  // Every media whose attribute Name equals Value.
  virtual std::vector<IWMPMediaPtr> getByAttribute(const QString& Name, const QString& Value) = 0;
  virtual std::vector<IWMPMediaPtr> getAll() = 0;
  virtual IWMPMediaPtr add(const QString& Url) = 0;
  virtual void remove(const IWMPMediaPtr& Item, bool DeleteFromLibrary) = 0;
};
using IWMPMediaCollectionPtr = std::shared_ptr<IWMPMediaCollection>;

class IWMPPlayer4 {
 public:
  virtual ~IWMPPlayer4() = default;
  virtual IWMPMediaCollectionPtr mediaCollection() = 0;
  // All playlists of the player.
  virtual IWMPPlaylistArrayPtr getAllPlaylists() = 0;
  virtual void close() = 0;
};
using IWMPPlayer4Ptr = std::shared_ptr<IWMPPlayer4>;

// ---------------------------------------------------------------------------------------------------------
// iTunes object model (as used here). Track collections count from 1.

constexpr int ITTrackKindFile = 1;

class IITTrack {
 public:
  virtual ~IITTrack() = default;
  virtual int Kind() = 0;
  // File tracks (IITFileOrCDTrack): the file's location and the names of the playlists holding the track.
  virtual QString Location() = 0;
  virtual void SetLocation(const QString& Value) = 0;
  virtual QStringList PlaylistNames() = 0;
  virtual void Delete() = 0;
};
using IITTrackPtr = std::shared_ptr<IITTrack>;

class IITTrackCollection {
 public:
  virtual ~IITTrackCollection() = default;
  virtual int Count() = 0;
  virtual IITTrackPtr Item(int Index) = 0;  // 1 .. Count
};
using IITTrackCollectionPtr = std::shared_ptr<IITTrackCollection>;

class IITOperationStatus {
 public:
  virtual ~IITOperationStatus() = default;
  virtual bool InProgress() = 0;
  virtual IITTrackCollectionPtr Tracks() = 0;
};
using IITOperationStatusPtr = std::shared_ptr<IITOperationStatus>;

class IITUserPlaylist {
 public:
  virtual ~IITUserPlaylist() = default;
  virtual void AddTrack(const IITTrackPtr& Track) = 0;
};
using IITUserPlaylistPtr = std::shared_ptr<IITUserPlaylist>;

class IITPlaylistCollection {
 public:
  virtual ~IITPlaylistCollection() = default;
  // The user playlist of that name, nullptr when there is none.
  virtual IITUserPlaylistPtr ItemByName(const QString& Name) = 0;
};
using IITPlaylistCollectionPtr = std::shared_ptr<IITPlaylistCollection>;

class IITLibraryPlaylist {
 public:
  virtual ~IITLibraryPlaylist() = default;
  virtual IITTrackCollectionPtr Tracks() = 0;
  virtual IITOperationStatusPtr AddFile(const QString& FileName) = 0;
};
using IITLibraryPlaylistPtr = std::shared_ptr<IITLibraryPlaylist>;

class IiTunes {
 public:
  virtual ~IiTunes() = default;
  virtual IITLibraryPlaylistPtr LibraryPlaylist() = 0;
  // The playlists of the library source.
  virtual IITPlaylistCollectionPtr LibrarySourcePlaylists() = 0;
  virtual void MinimizeBrowserWindow() = 0;
  virtual QString Version() = 0;
  virtual void Quit() = 0;
  // True for a model that can only be read (the library file on this system): nothing can be synchronised.
  virtual bool ReadOnly() { return false; }
};
using IiTunesPtr = std::shared_ptr<IiTunes>;

// ---------------------------------------------------------------------------------------------------------
// Where the automation objects come from. Every factory may raise (EMediaLibUnavailable or anything else).
struct TMediaAutomation {
  // Creates the player object ("WMPlayer.OCX.7").
  std::function<IWMPPlayer4Ptr()> CreateWMPlayer;
  // The player's main window ("WMPlayerApp") exists; ask it to close; end the player's processes.
  std::function<bool()> WMPWindowExists;
  std::function<void()> CloseWMPWindow;
  std::function<void()> CloseWMPProcesses;
  // The iTunes automation server is registered ("iTunes.Application" resolves).
  std::function<bool()> ITunesRegistered;
  // Starts (or reaches) iTunes.
  std::function<IiTunesPtr()> CreateITunes;
  // Attaches to a running iTunes; raises when none runs.
  std::function<IiTunesPtr()> GetRunningITunes;
  // A window titled "iTunes" exists.
  std::function<bool()> ITunesWindowExists;
  // The iTunes version recorded by its installer ("Version" of "SOFTWARE\Apple Computer, Inc.\iTunes" in the
  // machine-wide store); nullopt-like: false when the key cannot be opened.
  std::function<bool(QString& Version)> ReadITunesRegistryVersion;
};

// The Linux backend: Windows Media Player does not exist; iTunes is the read-only model over its library file
// (when there is one); the iTunes version key is read from the machine-wide store.
TMediaAutomation LinuxMediaAutomation();
// The automation in use (a copy, safe to keep on another thread).
std::shared_ptr<const TMediaAutomation> GetMediaAutomation();
// Installs another automation (tests); nullptr puts the Linux backend back.
void SetMediaAutomation(std::shared_ptr<const TMediaAutomation> Automation);

// ---------------------------------------------------------------------------------------------------------
// The synchroniser contract. Every operation but Init does nothing while the last Init has not succeeded.
class IMediaLibraryPlugin {
 public:
  virtual ~IMediaLibraryPlugin() = default;
  // Connects to the player; false when synchronisation with it is not possible.
  virtual bool Init() = 0;
  // Adds the file to the library and, when a list is given, to this player's playlists named in it.
  virtual void AddNew(const QString& AFileName, PPlaylistInfoList& AddToPlayLists) = 0;
  // Removes the file from the library; the playlists it was in are appended to the list (created when nil).
  virtual void Delete(const QString& AFileName, PPlaylistInfoList& PlayListsAffected) = 0;
  // Makes the library entry follow the file to its new name.
  virtual void Rename(const QString& AOldFileName, const QString& ANewFileName) = 0;
  // Releases the player.
  virtual void Done() = 0;
};

class TWMP_MediaLibPlugin : public IMediaLibraryPlugin {
 public:
  TWMP_MediaLibPlugin();
  ~TWMP_MediaLibPlugin() override;
  bool Init() override;
  void AddNew(const QString& AFileName, PPlaylistInfoList& AddToPlayLists) override;
  void Delete(const QString& AFileName, PPlaylistInfoList& PlayListsAffected) override;
  void Rename(const QString& AOldFileName, const QString& ANewFileName) override;
  void Done() override;
  bool InitSuccessful() const { return FInitSuccessful; }

 private:
  bool FInitSuccessful = false;
  std::shared_ptr<const TMediaAutomation> fAutomation;
  IWMPPlayer4Ptr fWMPApplication;
  IWMPMediaCollectionPtr fWMPMediaCollection;
  IWMPPlaylistArrayPtr fWMPPlayLists;
};

class TiTunes_MediaLibPlugin : public IMediaLibraryPlugin {
 public:
  // One library entry of the snapshot taken by Init.
  struct TTrackInfo {
    IITTrackPtr Track;
    QString Location;  // file tracks only; empty for other kinds
    QStringList PlayListNames;
  };

  TiTunes_MediaLibPlugin();
  ~TiTunes_MediaLibPlugin() override;
  bool Init() override;
  void AddNew(const QString& AFileName, PPlaylistInfoList& AddToPlayLists) override;
  void Delete(const QString& AFileName, PPlaylistInfoList& PlayListsAffected) override;
  void Rename(const QString& AOldFileName, const QString& ANewFileName) override;
  void Done() override;
  bool InitSuccessful() const { return FInitSuccessful; }

 private:
  bool FInitSuccessful = false;
  std::shared_ptr<const TMediaAutomation> fAutomation;
  IiTunesPtr fiTunesApplication;
  IITLibraryPlaylistPtr fiTunesLibrary;
  IITPlaylistCollectionPtr fiSourcePlayLists;
  std::vector<TTrackInfo> fiTunesTracks;
};

// ---------------------------------------------------------------------------------------------------------
// What the synchronisers need of the user interface. Each hook that is not set does nothing (questions
// answer Cancel, so nothing is closed without the user's consent).
struct TMediaLibUiHooks {
  std::function<void(const QString& Text)> ShowInformation;  // OK button
  std::function<void(const QString& Text)> ShowWarning;      // OK button
  std::function<bool(const QString& Text)> ConfirmWarning;   // OK / Cancel; true on OK
  std::function<void(const QString& Text)> SetWaitText;      // the main window's wait text
  std::function<void(const QString& Text)> SetStatusText;    // the main window's status line
  std::function<void()> RepaintMainWindow;
  std::function<void()> ProcessMessages;
  std::function<void(int Milliseconds)> Sleep;  // unset: a real pause
};
extern TMediaLibUiHooks MediaLibUiHooks;
