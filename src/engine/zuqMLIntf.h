#pragma once
// Media-player libraries kept in step with the file actions: the synchroniser contract IMediaLibraryPlugin
// and its two synchronisers, for the Windows Media Player library and the iTunes library.
//
// Both players are reached through their automation object models (platform/zuqMediaAutomation.h).
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "platform/zuqMediaAutomation.h"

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
