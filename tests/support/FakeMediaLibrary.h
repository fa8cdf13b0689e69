#pragma once
// Scriptable stand-ins for the Windows Media Player and iTunes libraries. Creating a FakeMediaLibrary
// installs its automation (SetMediaAutomation); destroying it puts the Linux backend back. The library state
// is shared with the automation objects, so a reader thread that outlives a test stays safe.
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/zuqMLIntf.h"

namespace twinlark::test {

struct FakeTrack {
  int Kind = ITTrackKindFile;
  QString Location;
  bool Deleted = false;
};
using FakeTrackPtr = std::shared_ptr<FakeTrack>;

struct FakeMediaState {
  std::mutex Lock;

  // Windows Media Player: media by source address, playlists in order (name, source addresses).
  bool WmpAvailable = true;
  bool WmpWindowOpen = false;
  bool WmpWindowClosesOnRequest = true;
  int WmpAddFailures = 0;  // the next N adds raise
  QStringList WmpMedia;
  std::vector<std::pair<QString, QStringList>> WmpPlaylists;
  int WmpCreated = 0;
  int WmpClosed = 0;

  // iTunes: library tracks and user playlists (name, tracks).
  bool ITunesAvailable = true;
  bool ITunesRunning = false;
  bool ITunesWindowExists = false;
  QString ITunesVersion = "12.0";
  bool RegistryHasVersion = false;
  QString RegistryVersion;
  std::vector<FakeTrackPtr> Tracks;
  std::vector<std::pair<QString, std::vector<FakeTrackPtr>>> ITunesPlaylists;
  int ITunesCreated = 0;
  int ITunesQuit = 0;
  int RegistryReads = 0;
  bool FailTrackDelete = false;

  // While Gate is closed, listing the libraries (reader threads, look-ups) waits.
  bool GateClosed = false;
  std::condition_variable GateCv;
};

class FakeMediaLibrary {
 public:
  FakeMediaLibrary();
  ~FakeMediaLibrary();
  FakeMediaLibrary(const FakeMediaLibrary&) = delete;
  FakeMediaLibrary& operator=(const FakeMediaLibrary&) = delete;

  FakeMediaState& state() { return *fState; }

  // Script helpers (take the lock themselves).
  void addWmpMedia(const QString& Url, const QStringList& Playlists = {});
  QStringList wmpPlaylist(const QString& Name);
  bool wmpHas(const QString& Url);
  FakeTrackPtr addTrack(const QString& Location, const QStringList& Playlists = {}, int Kind = ITTrackKindFile);
  // Locations of the live tracks of a playlist ("" names the library itself).
  QStringList iTunesLocations(const QString& Playlist = {});
  void closeGate();
  void openGate();

 private:
  std::shared_ptr<FakeMediaState> fState;
};

}  // namespace twinlark::test
