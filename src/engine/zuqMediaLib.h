#pragma once
// Keeping media-player libraries in step with the file actions, membership look-ups for the scan, and the
// small iTunes services other parts use.
//
// The synchronisation routines run on the user-interface thread, between file actions. The look-up lists are
// built once per scan (by the scan's reader threads or by the first look-up) and are immutable once
// published, so any thread may search them.
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>

#include "core/zuqSourcePaths.h"
#include "engine/zuqMLIntf.h"

struct TFileItem;
using PFileItem = TFileItem*;

// Media-library bits of TFileItem::MediaInfo.
constexpr std::uint8_t MediaInfoITunes = 1;
constexpr std::uint8_t MediaInfoIPhoto = 2;
constexpr std::uint8_t MediaInfoWMP = 4;
constexpr std::uint8_t MediaInfoPhotos = 8;

// --- per-item tests (what the file actions ask before they touch a library)
// Library 1 iTunes, 2 iPhoto, 4 Windows Media Player: the library's synchronisation is on and the item is in it.
bool ItemNeedsSyncWithLibrary(PFileItem Item, std::uint8_t Library);
// The item is in a library and at least one synchronisation is on.
bool ItemNeedsMediaLibSync(PFileItem Item);

// --- synchronisation (user-interface thread)
// Starts the synchronisers whose settings are on and that do not run yet. True when every library whose
// synchronisation is on has a running synchroniser (a library that failed is still retried next time, the
// other one keeps running).
bool InitMediaLibSync();
// Ends and frees the running synchronisers.
void FinalizeMediaLibSync();
// Takes the file out of that library; the playlists it was in go to Item->PlayLists.
void SyncDeleteFromWMP(const QString& FileName, PFileItem Item);
void SyncDeleteFromITunes(const QString& FileName, PFileItem Item);
// Puts the file into Windows Media Player with the playlists of Item->PlayLists.
void SyncAddToWMP(const QString& FileName, PFileItem Item);
// Puts the file back into Windows Media Player and iTunes (those whose sync is on and that held the item).
void SyncAddToMediaLibs(const QString& FileName, PFileItem Item);
// Makes the iTunes track follow its file to the new name.
void SyncRenameInITunes(const QString& OldFileName, const QString& NewFileName);
// The running synchronisers (tests and diagnostics); nullptr when not running.
IMediaLibraryPlugin* RunningITunesSync();
IMediaLibraryPlugin* RunningWMPSync();

// --- membership look-ups (any thread)
// Case-insensitive; the list is built on the first call after FreeMediaLibFileLists. While a reader thread
// is still building the list, the answer is false (the list being filled is never read).
bool IsFileInITunesLibrary(const QString& FileName);
bool IsFileInWMPLibrary(const QString& FileName);
// The iPhoto library is not reachable on this platform: always false (Index -1).
bool IsFileInIPhotoLibrary(const QString& FileName);
bool FindIPhotoLibraryItem(const QString& FileName, int& Index);
// Drops both look-up lists; the next look-up builds them again. Lists already handed out stay valid for their
// holders, and a reader thread that is still running can no longer publish into the new round.
void FreeMediaLibFileLists();

// A library reader thread of a scan: builds one look-up list beside the grouping. The thread owns what it
// uses, so it may outlive its wait (and the engine) safely; its result is dropped when the lists were freed
// meanwhile.
class TMediaLibReaderThread {
 public:
  enum TLibrary : std::uint8_t { lrITunes, lrWMP };
  // Starts the reader at once.
  static std::shared_ptr<TMediaLibReaderThread> Start(TLibrary Library);
  bool Finished() const { return fFinished->load(); }
  // Waits at most Rounds x RoundMs, checking Cancelled between rounds; true when the reader finished.
  bool WaitFor(int Rounds, int RoundMs, const std::function<bool()>& Cancelled);

 private:
  TMediaLibReaderThread() = default;
  std::shared_ptr<std::atomic<bool>> fFinished = std::make_shared<std::atomic<bool>>(false);
};

// --- iTunes and other source services
// True when the library file exists (or the automation server is registered).
bool IsITunesAvailable();
void GetITunesVersion(QString& Version);
QString GetITunesVersion();
void QuitITunes();
void LaunchAndQuitITunes();
void QuitMediaLibraryApps();
void QuitIPhoto();
bool IsIPhotoAvailable();
bool IsPhotosAvailable();
bool IsOutlookScanAvailable();

// Unit start: hands the availability tests to the settings and the look-up to the plug-in base class.
void InitMediaLibUnit();
// Unit end: frees the look-up lists and forgets the kept iTunes version and availability answer.
void FinalizeMediaLibUnit();
