#pragma once
// The automation object models of the media players (Windows Media Player and iTunes), written from the few
// calls the program makes of them, and the factories the objects come from. On Linux neither player exists:
// the default factories raise EMediaLibUnavailable, but for iTunes's read-only library-file model. Tests
// install scriptable fakes.
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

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
  // Why the track's location names no single file (a ".." part, say); empty when it does.
  virtual QString LocationRefused() { return {}; }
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
  // The entries of the library its model could not read and left out (each told in the log).
  virtual int UnreadEntries() { return 0; }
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
// (when there is one, and when the model is installed); the iTunes version key is read from the machine-wide
// store.
TMediaAutomation LinuxMediaAutomation();
// The read-only iTunes model the Linux backend hands out. The iTunes plug-in owns it and the engine installs it
// at start-up; without it the backend's iTunes is not available.
void SetITunesLibraryModel(std::function<IiTunesPtr()> Create);
// The automation in use (a copy, safe to keep on another thread).
std::shared_ptr<const TMediaAutomation> GetMediaAutomation();
// Installs another automation (tests); nullptr puts the Linux backend back.
void SetMediaAutomation(std::shared_ptr<const TMediaAutomation> Automation);
