/*
 * Keeps the Windows Media Player and iTunes libraries in step with file deletes, adds and renames.
 * Init connects through the shared media automation, and Delete, AddNew and Rename do nothing
 * unless it succeeded; Done releases what Init took. Delete reports the playlists a file left, and
 * Rename hands that list to AddNew so the new name rejoins them. Prompts, pauses and message
 * pumping go through the optional MediaLibUiHooks.
 */
#include "engine/zuqMLIntf.h"

#include <QThread>

#include <exception>
#include <mutex>

#include "core/zuqScanLog.h"
#include "core/zuqSettings.h"

// Every hook is optional: without one, a pause falls back to QThread::msleep, a confirmation
// counts as no, and the rest do nothing.
TMediaLibUiHooks MediaLibUiHooks;

namespace {

[[noreturn]] void RaiseUnavailable(const char* What) { throw EMediaLibUnavailable(What); }

// Gives the text of the exception in flight: a std::exception's message in the local encoding,
// else a fixed text.
QString ExceptionText(const std::exception_ptr& E) {
  try {
    std::rethrow_exception(E);
  } catch (const std::exception& Ex) {
    return QString::fromLocal8Bit(Ex.what());
  } catch (...) {
    return QStringLiteral("Unknown error");
  }
}

void Pause(int Ms) {
  if (MediaLibUiHooks.Sleep)
    MediaLibUiHooks.Sleep(Ms);
  else
    QThread::msleep(static_cast<unsigned long>(Ms));
}

void PumpMessages() {
  if (MediaLibUiHooks.ProcessMessages) MediaLibUiHooks.ProcessMessages();
}

void ShowWarning(const QString& Text) {
  if (MediaLibUiHooks.ShowWarning) MediaLibUiHooks.ShowWarning(Text);
}

// With no confirm hook the answer is no, so Init gives up rather than close a running player
// unasked.
bool ConfirmWarning(const QString& Text) {
  return MediaLibUiHooks.ConfirmWarning ? MediaLibUiHooks.ConfirmWarning(Text) : false;
}

// Translates Text, puts in the application name and appends four spaces.
QString AppText(const QString& Text) {
  QString s = ZuqTranslate(Text);
  s.replace(QStringLiteral("$APP_NAME$"), QStringLiteral("Twinlark"));
  return s + QStringLiteral("    ");
}

// A success is logged only when it did something to a library entry.
void LogSyncOk(const char* Label, const QString& FileName) {
  // Each outcome is logged only when its event kind is enabled in the settings.
  if (!Settings.LogEvents.Contains(leMediaLibSyncOk)) return;
  GetLogger().LogEvent(leMediaLibSyncOk, ZuqTranslate(QString::fromLatin1(Label)), FileName, QStringLiteral("OK"));
}

void LogSyncFail(const char* Label, const QString& FileName, const QString& Message) {
  if (!Settings.LogEvents.Contains(leMediaLibSyncFail)) return;
  GetLogger().LogEvent(leMediaLibSyncFail, ZuqTranslate(QString::fromLatin1(Label)), FileName, Message);
}

// A failed start switches that library's synchronisation off for good and tells the user once.
void DisableSync(bool& Flag, const QString& Message) {
  // Flag is a Settings member, so the library stays off for this run and, if the save works, after
  // it; the warning goes only to the log.
  Flag = false;
  try {
    Settings.SaveSettings(false);
  } catch (...) {
    // the flag stays off for this run even when it cannot be saved
  }
  // Neither media player exists on this system: the user is not told about them, the log has the line.
  GetLogger().WriteLog(Message, lsvWarning);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Windows Media Player

TWMP_MediaLibPlugin::TWMP_MediaLibPlugin() = default;

// Exceptions from Done are swallowed so the destructor never throws.
TWMP_MediaLibPlugin::~TWMP_MediaLibPlugin() {
  try {
    Done();
  } catch (...) {
  }
}

// Two stages: a running player window is closed with the user's consent, then the player, its
// media collection and its playlists are created; only when all three exist is FInitSuccessful
// set.
bool TWMP_MediaLibPlugin::Init() {
  FInitSuccessful = false;
  fAutomation = GetMediaAutomation();
  const TMediaAutomation& a = *fAutomation;
  try {
    if (a.WMPWindowExists && a.WMPWindowExists()) {
      if (!ConfirmWarning(AppText(
              QStringLiteral("$APP_NAME$ needs to close Windows Media Player to perform synchronization. Proceed?"))))
        return false;
      if (a.CloseWMPWindow) a.CloseWMPWindow();
      if (MediaLibUiHooks.RepaintMainWindow) MediaLibUiHooks.RepaintMainWindow();
      // Pumping around a 300 ms pause gives the window time to close; processes are ended only if
      // it is still there, and a window that survives even that ends Init.
      PumpMessages();
      Pause(300);
      PumpMessages();
      if (a.WMPWindowExists() && a.CloseWMPProcesses) a.CloseWMPProcesses();
      if (a.WMPWindowExists()) {
        ShowWarning(AppText(QStringLiteral("$APP_NAME$ can not close Media Player. Please close it yourself.")));
        return false;
      }
    }
  } catch (...) {
    // Window handling failures count as a player that could not be reached.
  }
  try {
    // A missing piece throws into the catch below, which releases what was already created and
    // turns WMP sync off.
    if (!a.CreateWMPlayer) RaiseUnavailable("no Windows Media Player backend");
    fWMPApplication = a.CreateWMPlayer();
    if (!fWMPApplication) RaiseUnavailable("no Windows Media Player object");
    fWMPMediaCollection = fWMPApplication->mediaCollection();
    fWMPPlayLists = fWMPApplication->getAllPlaylists();
    if (!fWMPMediaCollection || !fWMPPlayLists) RaiseUnavailable("incomplete Windows Media Player object");
  } catch (...) {
    fWMPPlayLists.reset();
    fWMPMediaCollection.reset();
    fWMPApplication.reset();
    DisableSync(Settings.fSync_WMP, QStringLiteral(
        "Windows Media Player is unavailable. Windows Media Library synchronization is disabled."));
    return false;
  }
  FInitSuccessful = true;
  return true;
}

// Acts only when exactly one library entry has the file as SourceURL; playlists holding its URL
// lose it and are recorded in PlayListsAffected, then the entry leaves the collection.
void TWMP_MediaLibPlugin::Delete(const QString& AFileName, PPlaylistInfoList& PlayListsAffected) {
  if (!FInitSuccessful) return;
  try {
    std::vector<IWMPMediaPtr> found = fWMPMediaCollection->getByAttribute(QStringLiteral("SourceURL"), AFileName);
    if (found.size() != 1 || !found[0]) return;  // nothing that matches for sure: leave the library alone
    const IWMPMediaPtr media = found[0];
    const QString url = media->sourceURL();
    if (!PlayListsAffected) PlayListsAffected = std::make_shared<TPlaylistInfoList>();
    const int lists = fWMPPlayLists->count();
    for (int i = 0; i < lists; ++i) {
      IWMPPlaylistPtr pl = fWMPPlayLists->item(i);
      if (!pl) continue;
      // Walks each playlist from its end so a removal does not shift the indices still to visit; a
      // playlist holding the track twice is recorded twice.
      for (int j = pl->count() - 1; j >= 0; --j) {
        IWMPMediaPtr entry = pl->item(j);
        if (entry && entry->sourceURL() == url) {
          pl->removeItem(entry);
          PlayListsAffected->push_back(TPlaylistInfo{pl->name(), ploWMP});
        }
      }
    }
    fWMPMediaCollection->remove(media, true);
    LogSyncOk("WMP track delete", AFileName);
  } catch (...) {
    // A failure stops the delete where it was; removals already done stay.
    LogSyncFail("WMP track delete", AFileName, ExceptionText(std::current_exception()));
  }
}

// Reuses the single library entry already holding the file, or adds the file, then appends it to
// the WMP playlists named in AddToPlayLists.
void TWMP_MediaLibPlugin::AddNew(const QString& AFileName, PPlaylistInfoList& AddToPlayLists) {
  if (!FInitSuccessful) return;
  IWMPMediaPtr media;
  auto obtain = [&] {
    std::vector<IWMPMediaPtr> found = fWMPMediaCollection->getByAttribute(QStringLiteral("SourceURL"), AFileName);
    media = found.size() == 1 && found[0] ? found[0] : fWMPMediaCollection->add(AFileName);
  };
  try {
    obtain();
  } catch (...) {
    // The library may be busy right after a removal: one more try.
    Pause(100);
    try {
      obtain();
    } catch (...) {
      // A second failure gives up without a log line.
      return;
    }
  }
  try {
    if (AddToPlayLists && media) {
      const int lists = fWMPPlayLists->count();
      for (int i = 0; i < lists; ++i) {
        IWMPPlaylistPtr pl = fWMPPlayLists->item(i);
        if (!pl) continue;
        const QString name = pl->name();
        for (const TPlaylistInfo& info : *AddToPlayLists) {
          // A name recorded twice appends the track twice.
          if (info.Origin == ploWMP && info.Name == name) pl->appendItem(media);
        }
      }
    }
    LogSyncOk("WMP track add", AFileName);
  } catch (...) {
    LogSyncFail("WMP track add", AFileName, ExceptionText(std::current_exception()));
  }
}

// Delete creates lists only when it finds the track; with lists still null AddNew just adds the
// file under its new name.
void TWMP_MediaLibPlugin::Rename(const QString& AOldFileName, const QString& ANewFileName) {
  if (!FInitSuccessful) return;
  PPlaylistInfoList lists;
  Delete(AOldFileName, lists);
  AddNew(ANewFileName, lists);
}

void TWMP_MediaLibPlugin::Done() {
  FInitSuccessful = false;
  fWMPPlayLists.reset();
  fWMPMediaCollection.reset();
  // Collection and playlists go first; a failing close is ignored.
  IWMPPlayer4Ptr app = std::move(fWMPApplication);
  fWMPApplication.reset();
  if (app) {
    try {
      app->close();
    } catch (...) {
    }
  }
}

// ---------------------------------------------------------------------------------------------------------
// iTunes

TiTunes_MediaLibPlugin::TiTunes_MediaLibPlugin() = default;

TiTunes_MediaLibPlugin::~TiTunes_MediaLibPlugin() {
  try {
    Done();
  } catch (...) {
  }
}

namespace {
// The library file is only ever read on this system: once that is known, an action does not read the whole
// library again for every file it touches.
std::mutex gReadOnlyLock;
// Held weakly so the mark keeps no automation alive; once that automation is gone or replaced, the
// mark no longer matches.
std::weak_ptr<const TMediaAutomation> gITunesReadOnly;  // the automation whose iTunes is read-only
bool ITunesKnownReadOnly(const std::shared_ptr<const TMediaAutomation>& A) {
  std::lock_guard<std::mutex> Guard(gReadOnlyLock);
  // A null A must not match: an expired mark also locks to null, and null == null would read as
  // read-only.
  return A && gITunesReadOnly.lock() == A;
}
}  // namespace

bool TiTunes_MediaLibPlugin::Init() {
  FInitSuccessful = false;
  fAutomation = GetMediaAutomation();
  // A library already found read-only is not opened again, and its sync setting stays as it is.
  if (ITunesKnownReadOnly(fAutomation)) return false;
  try {
    if (!fAutomation->CreateITunes) RaiseUnavailable("no iTunes backend");
    fiTunesApplication = fAutomation->CreateITunes();
    if (!fiTunesApplication) RaiseUnavailable("no iTunes object");
    if (fiTunesApplication->ReadOnly()) {
      // The library file can be read but never changed here: nothing to keep in step.
      fiTunesApplication.reset();
      {
        std::lock_guard<std::mutex> Guard(gReadOnlyLock);
        gITunesReadOnly = fAutomation;
      }
      GetLogger().WriteLog(QStringLiteral("iTunes library synchronization is not available on this system."),
                           lsvInfo);
      return false;
    }
    fiTunesApplication->MinimizeBrowserWindow();
    fiTunesLibrary = fiTunesApplication->LibraryPlaylist();
    fiSourcePlayLists = fiTunesApplication->LibrarySourcePlaylists();
    if (!fiTunesLibrary) RaiseUnavailable("no iTunes library");
    // Snapshots each track's location and playlist names so Delete and Rename search this list,
    // not the library. Items count from 1; a non-file track keeps an empty location, which no
    // search matches.
    fiTunesTracks.clear();
    IITTrackCollectionPtr tracks = fiTunesLibrary->Tracks();
    const int count = tracks ? tracks->Count() : 0;
    fiTunesTracks.reserve(static_cast<std::size_t>(count > 0 ? count : 0));
    for (int i = 1; i <= count; ++i) {
      TTrackInfo info;
      info.Track = tracks->Item(i);
      if (info.Track && info.Track->Kind() == ITTrackKindFile) {
        info.Location = info.Track->Location();
        info.PlayListNames = info.Track->PlaylistNames();
      }
      fiTunesTracks.push_back(std::move(info));
    }
  } catch (...) {
    fiTunesTracks.clear();
    fiSourcePlayLists.reset();
    fiTunesLibrary.reset();
    fiTunesApplication.reset();
    // A player that cannot be created turns iTunes sync off.
    DisableSync(Settings.fSync_iTunes,
                QStringLiteral("iTunes is unavailable. iTunes library synchronization is disabled."));
    return false;
  }
  FInitSuccessful = true;
  return true;
}

// Every snapshot entry with the file's location is deleted, and its location cleared so it cannot
// match again; PlayListsAffected is created even when nothing matches.
void TiTunes_MediaLibPlugin::Delete(const QString& AFileName, PPlaylistInfoList& PlayListsAffected) {
  if (!FInitSuccessful) return;
  try {
    if (!PlayListsAffected) PlayListsAffected = std::make_shared<TPlaylistInfoList>();
    bool matched = false;
    for (TTrackInfo& info : fiTunesTracks) {
      if (info.Location.isEmpty() || info.Location != AFileName) continue;
      matched = true;
      for (const QString& name : info.PlayListNames) PlayListsAffected->push_back(TPlaylistInfo{name, ploITunes});
      info.Track->Delete();
      info.PlayListNames.clear();
      info.Location.clear();
    }
    if (matched) LogSyncOk("iTunes track delete", AFileName);
  } catch (...) {
    LogSyncFail("iTunes track delete", AFileName, ExceptionText(std::current_exception()));
  }
}

void TiTunes_MediaLibPlugin::AddNew(const QString& AFileName, PPlaylistInfoList& AddToPlayLists) {
  if (!FInitSuccessful) return;
  try {
    IITOperationStatusPtr status = fiTunesLibrary->AddFile(AFileName);
    // Polls at most 500 times 10 ms, about five seconds; a track is taken only when exactly one
    // came back.
    for (int i = 0; status && status->InProgress() && i < 500; ++i) Pause(10);
    IITTrackCollectionPtr added = status ? status->Tracks() : nullptr;
    IITTrackPtr track = added && added->Count() == 1 ? added->Item(1) : nullptr;
    QStringList names;
    if (AddToPlayLists && track && fiSourcePlayLists) {
      for (const TPlaylistInfo& info : *AddToPlayLists) {
        if (info.Origin != ploITunes) continue;
        try {
          // Playlists are found by name among the library source's playlists; names becomes the
          // snapshot's record of the track's playlists.
          if (IITUserPlaylistPtr pl = fiSourcePlayLists->ItemByName(info.Name)) {
            pl->AddTrack(track);
            names << info.Name;
          }
        } catch (...) {
          // one playlist that refuses the track does not stop the others
        }
      }
    }
    // The snapshot follows, so a later rename or delete in the same run finds the track again.
    if (track) fiTunesTracks.push_back(TTrackInfo{track, AFileName, names});
    LogSyncOk("iTunes track add", AFileName);
  } catch (...) {
    LogSyncFail("iTunes track add", AFileName, ExceptionText(std::current_exception()));
  }
}

// Moves every snapshot track at the old location to the new one, in iTunes and in the snapshot, so
// later calls find it.
void TiTunes_MediaLibPlugin::Rename(const QString& AOldFileName, const QString& ANewFileName) {
  if (!FInitSuccessful) return;
  const QString text = AOldFileName + QStringLiteral(" -> ") + ANewFileName;
  try {
    bool matched = false;
    for (TTrackInfo& info : fiTunesTracks) {
      if (info.Location.isEmpty() || info.Location != AOldFileName) continue;
      matched = true;
      info.Track->SetLocation(ANewFileName);
      info.Location = ANewFileName;
    }
    if (matched) LogSyncOk("iTunes track rename", text);
  } catch (...) {
    LogSyncFail("iTunes track rename", text, ExceptionText(std::current_exception()));
  }
}

void TiTunes_MediaLibPlugin::Done() {
  // Clearing FInitSuccessful first makes later calls do nothing until Init succeeds again.
  FInitSuccessful = false;
  fiTunesTracks.clear();
  fiSourcePlayLists.reset();
  fiTunesLibrary.reset();
  fiTunesApplication.reset();
}
