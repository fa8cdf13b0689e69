/*
 * Connects the file actions, the scan and the settings to the media-player libraries. Per-library
 * look-up lists are built in rounds: a reader thread from TMediaLibReaderThread::Start, or the
 * first LookUp, claims the current round, reads the whole library, sorts the names and publishes
 * them. FreeMediaLibFileLists opens a new round, so late builds are dropped. Synchronisers are
 * created by InitMediaLibSync and used by the Sync routines until FinalizeMediaLibSync releases
 * them. The iTunes availability and version answers are kept under gKeptLock until
 * FinalizeMediaLibUnit forgets them.
 */
#include "engine/zuqMediaLib.h"

#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "core/zuqSettings.h"
#include "platform/zuqIniFile.h"
#include "platform/zuqSpecialPaths.h"
#include "engine/zuqScanEngineIntf.h"
#include "engine/zuqScanEngineX.h"

namespace {

// ---------------------------------------------------------------------------------------------------------
// Look-up lists

using TLookupList = std::vector<QString>;  // lower-cased, sorted

// Marks BuildingRound as "no build running"; rounds count up from 0, so no real round reaches it.
constexpr std::uint64_t NoRound = std::numeric_limits<std::uint64_t>::max();

// One library's look-up list. A list is published only once it is complete and sorted; FreeMediaLibFileLists
// starts a new round, and a build of an older round is dropped when it ends.
struct TLookupSlot {
  std::mutex Lock;
  // Bumped by FreeMediaLibFileLists; a build belongs to the round it claimed, and Publish keeps
  // its list only while this is unchanged.
  std::uint64_t Round = 0;
  // Example: a build claims round 0, the lists are freed (Round becomes 1), and a new build claims
  // round 1. The old build's Publish then neither clears BuildingRound (it is 1) nor stores its
  // list (Round is 1).
  std::uint64_t BuildingRound = NoRound;
  std::shared_ptr<const TLookupList> List;
};

// Never destroyed: a reader thread that outlives its wait may still hold its slot at program end.
std::shared_ptr<TLookupSlot>& Slot(TMediaLibReaderThread::TLibrary Library) {
  static std::shared_ptr<TLookupSlot>* const lookupSlots = [] {
    auto* s = new std::shared_ptr<TLookupSlot>[2];
    s[0] = std::make_shared<TLookupSlot>();
    s[1] = std::make_shared<TLookupSlot>();
    return s;
  }();
  // Library is the TLibrary value (lrITunes 0, lrWMP 1), used directly as the index into the two
  // slots.
  return lookupSlots[Library];
}

// One pass over the library. Errors end the pass early and keep what was read; the player is released
// whatever happened.
TLookupList BuildLookupList(TMediaLibReaderThread::TLibrary Library, const TMediaAutomation& A) {
  TLookupList list;
  if (Library == TMediaLibReaderThread::lrITunes) {
    IiTunesPtr app;
    try {
      if (A.CreateITunes) app = A.CreateITunes();
      IITLibraryPlaylistPtr lib = app ? app->LibraryPlaylist() : nullptr;
      IITTrackCollectionPtr tracks = lib ? lib->Tracks() : nullptr;
      // The iTunes collection is indexed from 1 to Count. Only file tracks have a location worth
      // matching, so other kinds are skipped.
      if (tracks) {
        const int count = tracks->Count();
        // A negative Count reserves nothing and the loop below does not run.
        list.reserve(static_cast<std::size_t>(std::max(count, 0)));
        for (int i = 1; i <= count; ++i) {
          IITTrackPtr t = tracks->Item(i);
          if (t && t->Kind() == ITTrackKindFile) list.push_back(t->Location().toLower());
        }
      }
    } catch (...) {
    }
    // Quit is attempted even after a failed read, so a player started for the pass is not left
    // running.
    try {
      if (app) app->Quit();
    } catch (...) {
    }
  } else {
    IWMPPlayer4Ptr player;
    try {
      if (A.CreateWMPlayer) player = A.CreateWMPlayer();
      IWMPMediaCollectionPtr coll = player ? player->mediaCollection() : nullptr;
      if (coll) {
        std::vector<IWMPMediaPtr> all = coll->getAll();
        list.reserve(all.size());
        for (const IWMPMediaPtr& m : all)
          if (m) list.push_back(m->sourceURL().toLower());
      }
    } catch (...) {
    }
    try {
      if (player) player->close();
    } catch (...) {
    }
  }
  // Sorted so that LookUp can binary-search. The names were lower-cased as they were read,
  // matching the lower-cased query.
  std::sort(list.begin(), list.end());
  return list;
}

// Claims the build of the current round; false when a list exists or a build of this round runs.
bool ClaimBuild(TLookupSlot& S, std::uint64_t& Round) {
  std::lock_guard<std::mutex> lock(S.Lock);
  // Refuses also when a build of an older round is still running but this round has none:
  // BuildingRound then differs from Round, so a new build is allowed.
  if (S.List || S.BuildingRound == S.Round) return false;
  S.BuildingRound = S.Round;
  Round = S.Round;
  return true;
}

void Publish(TLookupSlot& S, std::uint64_t Round, std::shared_ptr<const TLookupList> List) {
  std::lock_guard<std::mutex> lock(S.Lock);
  // Only the build that holds the claim clears it; a stale build leaves a newer round's claim in
  // place.
  if (S.BuildingRound == Round) S.BuildingRound = NoRound;
  // A null List (a thread that could not start) leaves the slot empty with no claim, so the next
  // LookUp builds the list itself.
  if (S.Round == Round) S.List = std::move(List);
}

bool LookUp(TMediaLibReaderThread::TLibrary Library, const QString& FileName) {
  // The slot is copied into a local shared_ptr, so it stays alive for the whole look-up.
  std::shared_ptr<TLookupSlot> slot = Slot(Library);
  std::shared_ptr<const TLookupList> list;
  {
    std::lock_guard<std::mutex> lock(slot->Lock);
    list = slot->List;
    // A reader thread is still filling this round's list: the list is not read, the answer is no.
    if (!list && slot->BuildingRound == slot->Round) return false;
  }
  if (!list) {
    std::uint64_t round = 0;
    // Losing the claim means another build of this round started between the two locks. The list
    // is read once more, and without it the answer is no rather than a wait.
    if (!ClaimBuild(*slot, round)) {
      std::lock_guard<std::mutex> lock(slot->Lock);
      list = slot->List;
      if (!list) return false;
    } else {
      // The winning caller reads the library on its own thread, so this first look-up can take as
      // long as a full pass.
      list = std::make_shared<const TLookupList>(BuildLookupList(Library, *GetMediaAutomation()));
      Publish(*slot, round, list);
    }
  }
  // A file is in the library only when its lower-cased name equals a stored lower-cased location
  // or URL exactly.
  return std::binary_search(list->begin(), list->end(), FileName.toLower());
}

// ---------------------------------------------------------------------------------------------------------
// Synchronisers and kept answers

std::unique_ptr<TiTunes_MediaLibPlugin> gITunesSync;
std::unique_ptr<TWMP_MediaLibPlugin> gWMPSync;

std::mutex gKeptLock;
// Kept under gKeptLock and asked only once per unit life, until FinalizeMediaLibUnit resets it.
int gITunesInstalled = -1;  // -1 not yet known, 0 no, 1 yes
// "Null" marks a version not yet read. A failed read stores an empty string, which is then
// returned without asking again.
QString gITunesVersion = QStringLiteral("Null");

// The unit's own copy of the long-path prefix removal: names handed to a library never carry it.
QString StripLongPathPrefix(const QString& Name) {
  // "\\?\UNC\srv\share\a.mp3" loses its 8-character prefix and becomes "\\srv\share\a.mp3";
  // "\\?\C:\a.mp3" loses 4 characters and becomes "C:\a.mp3".
  if (Name.startsWith(QLatin1String("\\\\?\\UNC\\"))) return QStringLiteral("\\\\") + Name.mid(8);
  if (Name.startsWith(QLatin1String("\\\\?\\"))) return Name.mid(4);
  return Name;
}

void SetStatus(const QString& Text) {
  if (MediaLibUiHooks.SetStatusText) MediaLibUiHooks.SetStatusText(Text);
}

void SetWaitAndStatus(const QString& Text) {
  if (MediaLibUiHooks.SetWaitText) MediaLibUiHooks.SetWaitText(Text);
  SetStatus(Text);
  // Lets the window show the text before a synchroniser's Init blocks the thread.
  if (MediaLibUiHooks.ProcessMessages) MediaLibUiHooks.ProcessMessages();
}

void ShowSyncing(const QString& Name) { SetStatus(ZuqTranslate(QStringLiteral("Synchronizing:")) + " " + Name); }

void PauseMs(int Ms) {
  if (MediaLibUiHooks.Sleep)
    MediaLibUiHooks.Sleep(Ms);
  else
    QThread::msleep(static_cast<unsigned long>(Ms));
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------

bool ItemNeedsSyncWithLibrary(PFileItem Item, std::uint8_t Library) {
  if (!Item || !Settings.ShowDuplicatesInMediaLib()) return false;
  // Library must be a single bit. A combination such as 3, or MediaInfoPhotos, takes the default
  // and returns false.
  switch (Library) {
    case MediaInfoITunes: return Settings.fSync_iTunes && (Item->MediaInfo & MediaInfoITunes);
    case MediaInfoIPhoto: return Settings.IsIPhotoSyncActive() && (Item->MediaInfo & MediaInfoIPhoto);
    case MediaInfoWMP: return Settings.fSync_WMP && (Item->MediaInfo & MediaInfoWMP);
    default: return false;
  }
}

bool ItemNeedsMediaLibSync(PFileItem Item) {
  return Item && Settings.ShowDuplicatesInMediaLib() && Item->MediaInfo != 0 &&
         (Settings.fSync_iTunes || Settings.IsIPhotoSyncActive() || Settings.fSync_WMP);
}

bool InitMediaLibSync() {
  // A media player this system has no backend for is never started, and nothing is said of it.
  const auto Automation = GetMediaAutomation();
  const bool WMPBackend = Automation && Automation->CreateWMPlayer;
  // Example: iTunes sync off and WMP sync on with no WMP backend returns true at once, with no
  // wait text shown.
  if (!Settings.fSync_iTunes && !(Settings.fSync_WMP && WMPBackend)) return true;
  SetWaitAndStatus(ZuqTranslate(QStringLiteral("Initializing synchronization...")));
  bool result = true;
  // Each library starts on its own: a failure of one never keeps the other from starting.
  if (Settings.fSync_iTunes && !gITunesSync) {
    auto sync = std::make_unique<TiTunes_MediaLibPlugin>();
    // A failed synchroniser is dropped rather than kept, so gITunesSync stays empty and the next
    // call tries Init again.
    if (sync->Init())
      gITunesSync = std::move(sync);
    else
      result = false;
  }
  if (Settings.fSync_WMP && WMPBackend && !gWMPSync) {
    auto sync = std::make_unique<TWMP_MediaLibPlugin>();
    if (sync->Init())
      gWMPSync = std::move(sync);
    else
      result = false;
  }
  SetStatus(QString());
  return result;
}

void FinalizeMediaLibSync() {
  SetWaitAndStatus(ZuqTranslate(QStringLiteral("Finalizing synchronization...")));
  // A synchroniser is released even when its setting was switched off meanwhile.
  if (gITunesSync) {
    gITunesSync->Done();
    gITunesSync.reset();
  }
  if (gWMPSync) {
    gWMPSync->Done();
    gWMPSync.reset();
  }
  SetStatus(QString());
}

void SyncDeleteFromWMP(const QString& FileName, PFileItem Item) {
  const QString name = StripLongPathPrefix(FileName);
  // The item's PlayLists is passed by reference, so Delete can create the list when it is nil and
  // later adds can put the file back into those playlists.
  if (!gWMPSync || !Item) return;
  ShowSyncing(name);
  gWMPSync->Delete(name, Item->PlayLists);
}

void SyncDeleteFromITunes(const QString& FileName, PFileItem Item) {
  const QString name = StripLongPathPrefix(FileName);
  if (!gITunesSync || !Item) return;
  ShowSyncing(name);
  gITunesSync->Delete(name, Item->PlayLists);
}

void SyncAddToWMP(const QString& FileName, PFileItem Item) {
  const QString name = StripLongPathPrefix(FileName);
  if (!gWMPSync || !Item) return;
  ShowSyncing(name);
  gWMPSync->AddNew(name, Item->PlayLists);
}

void SyncAddToMediaLibs(const QString& FileName, PFileItem Item) {
  const QString name = StripLongPathPrefix(FileName);
  if (!Item) return;
  // Each library is added to only while its synchroniser runs, its setting is still on and the
  // item was in it; WMP is served before iTunes.
  const bool ToWMP = gWMPSync && Settings.fSync_WMP && (Item->MediaInfo & MediaInfoWMP);
  const bool ToITunes = gITunesSync && Settings.fSync_iTunes && (Item->MediaInfo & MediaInfoITunes);
  if (ToWMP || ToITunes) ShowSyncing(name);
  if (ToWMP) gWMPSync->AddNew(name, Item->PlayLists);
  if (ToITunes) gITunesSync->AddNew(name, Item->PlayLists);
}

void SyncRenameInITunes(const QString& OldFileName, const QString& NewFileName) {
  const QString oldName = StripLongPathPrefix(OldFileName);
  const QString newName = StripLongPathPrefix(NewFileName);
  // No item is needed: a rename carries no playlist information.
  if (!gITunesSync) return;
  ShowSyncing(oldName);
  gITunesSync->Rename(oldName, newName);
}

IMediaLibraryPlugin* RunningITunesSync() { return gITunesSync.get(); }
IMediaLibraryPlugin* RunningWMPSync() { return gWMPSync.get(); }

// ---------------------------------------------------------------------------------------------------------

bool IsFileInITunesLibrary(const QString& FileName) { return LookUp(TMediaLibReaderThread::lrITunes, FileName); }

bool IsFileInWMPLibrary(const QString& FileName) { return LookUp(TMediaLibReaderThread::lrWMP, FileName); }

bool IsFileInIPhotoLibrary(const QString&) { return false; }

bool FindIPhotoLibraryItem(const QString&, int& Index) {
  Index = -1;
  return false;
}

void FreeMediaLibFileLists() {
  for (auto lib : {TMediaLibReaderThread::lrITunes, TMediaLibReaderThread::lrWMP}) {
    std::shared_ptr<TLookupSlot> slot = Slot(lib);
    std::lock_guard<std::mutex> lock(slot->Lock);
    slot->List.reset();
    // Any build still running keeps its old round number, so its Publish can no longer store a
    // list into this new round.
    ++slot->Round;
  }
}

std::shared_ptr<TMediaLibReaderThread> TMediaLibReaderThread::Start(TLibrary Library) {
  std::shared_ptr<TMediaLibReaderThread> reader(new TMediaLibReaderThread());
  std::shared_ptr<TLookupSlot> slot = Slot(Library);
  std::uint64_t round = 0;
  if (!ClaimBuild(*slot, round)) {
    // The reader reports finished at once, so a caller's WaitFor returns true without waiting.
    reader->fFinished->store(true);  // the list exists already, or this round's build runs elsewhere
    return reader;
  }
  std::shared_ptr<const TMediaAutomation> automation = GetMediaAutomation();
  std::shared_ptr<std::atomic<bool>> finished = reader->fFinished;
  try {
    // The thread holds everything it touches; nobody needs to wait for it, so it is detached.
    std::thread([Library, slot, round, automation, finished] {
      auto list = std::make_shared<const TLookupList>(BuildLookupList(Library, *automation));
      Publish(*slot, round, std::move(list));
      finished->store(true);
    }).detach();
  } catch (...) {
    // Clears this round's claim without storing a list.
    Publish(*slot, round, nullptr);  // no thread: the next look-up builds the list itself
    finished->store(true);
  }
  return reader;
}

// Example: Rounds 3 and RoundMs 50 poll every 10 ms for at most about 150 ms. Cancelled is checked
// before each round but not after the last, whose result comes from Finished alone.
bool TMediaLibReaderThread::WaitFor(int Rounds, int RoundMs, const std::function<bool()>& Cancelled) {
  for (int r = 0; r < Rounds; ++r) {
    if (Finished()) return true;
    if (Cancelled && Cancelled()) return false;
    for (int waited = 0; waited < RoundMs && !Finished(); waited += 10)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return Finished();
}

// ---------------------------------------------------------------------------------------------------------

bool IsITunesAvailable() {
  // The library file is all a scan needs.
  if (QFileInfo(ITunesLibraryXmlPath()).isFile()) return true;
  // The file test above runs on every call. Only the registration answer is kept, since asking the
  // automation layer can be slow.
  std::lock_guard<std::mutex> lock(gKeptLock);
  if (gITunesInstalled < 0) {
    bool yes = false;
    try {
      auto a = GetMediaAutomation();
      yes = a->ITunesRegistered && a->ITunesRegistered();
    } catch (...) {
    }
    gITunesInstalled = yes ? 1 : 0;
  }
  return gITunesInstalled == 1;
}

void GetITunesVersion(QString& Version) {
  std::lock_guard<std::mutex> lock(gKeptLock);
  if (gITunesVersion != QLatin1String("Null")) {
    Version = gITunesVersion;
    return;
  }
  auto a = GetMediaAutomation();
  Version = QStringLiteral("Null");
  try {
    QString v;
    if (a->ReadITunesRegistryVersion && a->ReadITunesRegistryVersion(v)) Version = v;
  } catch (...) {
  }
  // The registry is tried first. Starting the player and asking it is used only when the registry
  // gave no version.
  if (Version == QLatin1String("Null")) {
    try {
      IiTunesPtr app = a->CreateITunes ? a->CreateITunes() : nullptr;
      if (!app) throw EMediaLibUnavailable("no iTunes");
      app->MinimizeBrowserWindow();
      Version = app->Version();
    } catch (...) {
      Version.clear();
    }
  }
  gITunesVersion = Version;
}

QString GetITunesVersion() {
  QString v;
  GetITunesVersion(v);
  return v;
}

void QuitITunes() {
  if (!IsITunesAvailable()) return;
  try {
    auto a = GetMediaAutomation();
    IiTunesPtr app;
    try {
      // When asking for the running instance throws, a new instance is created only if a player
      // window exists. A player that is not running is never started just to quit it.
      if (a->GetRunningITunes) app = a->GetRunningITunes();
    } catch (...) {
      if (a->ITunesWindowExists && a->ITunesWindowExists() && a->CreateITunes) app = a->CreateITunes();
    }
    if (app) {
      app->Quit();
      // Gives the player a moment to close before the caller goes on.
      PauseMs(100);
    }
  } catch (...) {
  }
}

void LaunchAndQuitITunes() {
  try {
    auto a = GetMediaAutomation();
    if (a->CreateITunes) {
      if (IiTunesPtr app = a->CreateITunes()) app->MinimizeBrowserWindow();
    }
  } catch (...) {
  }
  QuitITunes();
}

void QuitMediaLibraryApps() { QuitITunes(); }

void QuitIPhoto() {}

bool IsIPhotoAvailable() { return false; }

bool IsPhotosAvailable() { return false; }

bool IsOutlookScanAvailable() { return false; }

void InitMediaLibUnit() {
  SettingsHooks.IsITunesAvailable = [] { return IsITunesAvailable(); };
  SettingsHooks.IsIPhotoAvailable = [] { return IsIPhotoAvailable(); };
  SettingsHooks.IsPhotosAvailable = [] { return IsPhotosAvailable(); };
  SettingsHooks.IsOutlookScanAvailable = [] { return IsOutlookScanAvailable(); };
  // The scanner gets one bit per library holding the file; the iPhoto bit is never set here, since
  // that look-up always answers false.
  SetScannerPluginMediaInfoLookup([](const QString& RealFileName) -> std::uint8_t {
    std::uint8_t bits = 0;
    if (IsFileInITunesLibrary(RealFileName)) bits |= MediaInfoITunes;
    if (IsFileInIPhotoLibrary(RealFileName)) bits |= MediaInfoIPhoto;
    if (IsFileInWMPLibrary(RealFileName)) bits |= MediaInfoWMP;
    return bits;
  });
  TScanEngine::Hooks.DetectMediaInfo = [](TScanEngine& Engine) { Engine.DetectAllMediaInfo(); };
}

void FinalizeMediaLibUnit() {
  FreeMediaLibFileLists();
  std::lock_guard<std::mutex> lock(gKeptLock);
  // Resetting both kept answers makes the next unit life ask the system again.
  gITunesVersion = QStringLiteral("Null");
  gITunesInstalled = -1;
}
