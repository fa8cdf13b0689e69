#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStringDecoder>

#include "core/zuqScanLog.h"
#include "core/zuqSettings.h"
#include "engine/zuqMLIntf.h"
#include "engine/zuqMediaLib.h"
#include "engine/zuqScanEngineX.h"
#include "support/FakeMediaLibrary.h"
#include "support/TestEnv.h"

using twinlark::test::FakeMediaLibrary;
using twinlark::test::TempTree;

namespace {

class MediaLibSync : public ::testing::Test {
 protected:
  void SetUp() override {
    Settings.fSync_iTunes = true;
    Settings.fSync_WMP = true;
    Settings.fSync_iPhoto = false;
    Settings.ScanOptions.Include(soShowDupInMediaLib);
    Settings.LogEvents = TZuqLogEvents{};
    MediaLibUiHooks = TMediaLibUiHooks{};
    MediaLibUiHooks.ShowInformation = [this](const QString& T) { infos << T; };
    MediaLibUiHooks.ShowWarning = [this](const QString& T) { warnings << T; };
    MediaLibUiHooks.ConfirmWarning = [this](const QString& T) {
      questions << T;
      return confirmAnswer;
    };
    MediaLibUiHooks.Sleep = [](int) {};
    FinalizeMediaLibUnit();
  }
  void TearDown() override {
    FinalizeMediaLibSync();
    FinalizeMediaLibUnit();
    MediaLibUiHooks = TMediaLibUiHooks{};
    GetLogger().StopLogging();
    Settings.EnableLogging = false;
  }
  // An item as the scan leaves it: in the libraries named by MediaInfo.
  static std::unique_ptr<TFileItem> Item(const QString& Path, const QString& Name, std::uint8_t MediaInfo) {
    auto item = std::make_unique<TFileItem>();
    item->Path = Path;
    item->Name = Name;
    item->Category = fcMusic;
    item->MediaInfo = MediaInfo;
    return item;
  }
  QStringList infos, warnings, questions;
  bool confirmAnswer = true;
};

QString ReadLog(const QString& Folder) {
  QString all;
  for (const QString& f : QDir(Folder).entryList({"*.log"}, QDir::Files)) {
    QFile file(Folder + "/" + f);
    if (!file.open(QIODevice::ReadOnly)) continue;
    QStringDecoder dec(QStringDecoder::Utf16);
    all += dec.decode(file.readAll());
  }
  return all;
}

}  // namespace

TEST_F(MediaLibSync, BothSettingsOffStartsNothing) {
  FakeMediaLibrary fake;
  Settings.fSync_iTunes = false;
  Settings.fSync_WMP = false;
  EXPECT_TRUE(InitMediaLibSync());
  EXPECT_EQ(fake.state().WmpCreated, 0);
  EXPECT_EQ(fake.state().ITunesCreated, 0);
  EXPECT_EQ(RunningITunesSync(), nullptr);
  EXPECT_EQ(RunningWMPSync(), nullptr);
}

TEST_F(MediaLibSync, LinuxBackendReportsNotAvailableAndSwitchesSyncOff) {
  TempTree Logs;
  Settings.EnableLogging = true;
  GetLogger().StartLogging(Logs.root(), TZuqLogEvents{leInfo});
  QStringList Status;
  MediaLibUiHooks.SetStatusText = [&](const QString& T) { Status << T; };
  // No fake installed: the players do not exist here.
  EXPECT_FALSE(IsITunesAvailable());
  EXPECT_FALSE(IsFileInITunesLibrary("/music/a.mp3"));
  EXPECT_FALSE(IsFileInWMPLibrary("/music/a.mp3"));
  EXPECT_FALSE(InitMediaLibSync());
  EXPECT_FALSE(Settings.fSync_iTunes);
  // A player this system has no backend for is not started, and the log says nothing of it.
  EXPECT_EQ(RunningWMPSync(), nullptr);
  EXPECT_FALSE(ReadLog(Logs.root()).contains("Windows Media Player")) << ReadLog(Logs.root()).toStdString();
  // No message about players that do not exist here.
  EXPECT_TRUE(infos.empty());
  // Nothing is synchronised afterwards, and the status never says so.
  auto item = Item("/music", "a.mp3", MediaInfoITunes | MediaInfoWMP);
  SyncDeleteFromWMP("/music/a.mp3", item.get());
  SyncDeleteFromITunes("/music/a.mp3", item.get());
  SyncAddToMediaLibs("/music/a.mp3", item.get());
  SyncRenameInITunes("/music/a.mp3", "/music/b.mp3");
  EXPECT_EQ(item->PlayLists, nullptr);
  for (const QString& S : Status) EXPECT_FALSE(S.contains("Synchronizing")) << S.toStdString();
  MediaLibUiHooks.SetStatusText = nullptr;
}

TEST_F(MediaLibSync, FailedStartOfOneLibraryDoesNotSkipTheOther) {
  FakeMediaLibrary fake;
  fake.state().ITunesAvailable = false;
  EXPECT_FALSE(InitMediaLibSync());
  EXPECT_FALSE(Settings.fSync_iTunes);
  EXPECT_TRUE(Settings.fSync_WMP);
  EXPECT_EQ(RunningITunesSync(), nullptr);
  ASSERT_NE(RunningWMPSync(), nullptr);
  // The next item's start finds everything that is on running and starts nothing twice.
  EXPECT_TRUE(InitMediaLibSync());
  EXPECT_EQ(fake.state().WmpCreated, 1);
  EXPECT_TRUE(infos.empty());
}

TEST_F(MediaLibSync, WmpWindowRefusedKeepsSettingOnAndAsksAgain) {
  FakeMediaLibrary fake;
  Settings.fSync_iTunes = false;
  fake.state().WmpWindowOpen = true;
  confirmAnswer = false;
  EXPECT_FALSE(InitMediaLibSync());
  EXPECT_TRUE(Settings.fSync_WMP);
  EXPECT_EQ(fake.state().WmpCreated, 0);
  ASSERT_EQ(questions.size(), 1);
  EXPECT_EQ(questions[0],
            "Twinlark needs to close Windows Media Player to perform synchronization. Proceed?    ");
  // Agreed the next time, a window that will not close ends in the warning.
  confirmAnswer = true;
  fake.state().WmpWindowClosesOnRequest = false;
  EXPECT_FALSE(InitMediaLibSync());
  ASSERT_EQ(warnings.size(), 1);
  EXPECT_EQ(warnings[0], "Twinlark can not close Media Player. Please close it yourself.    ");
  // And a window that closes lets the start go on.
  fake.state().WmpWindowClosesOnRequest = true;
  EXPECT_TRUE(InitMediaLibSync());
  EXPECT_FALSE(fake.state().WmpWindowOpen);
}

TEST_F(MediaLibSync, DeleteThenUndoPutsFileBackIntoLibrariesAndPlaylists) {
  FakeMediaLibrary fake;
  const QString file = "/music/a.mp3";
  fake.addWmpMedia(file, {"Morning", "Gym"});
  fake.addWmpMedia("/music/other.mp3", {"Gym"});
  fake.addTrack(file, {"Road"});
  ASSERT_TRUE(InitMediaLibSync());
  auto item = Item("/music", "a.mp3", MediaInfoITunes | MediaInfoWMP);

  // What the delete action does for a music file that was removed.
  item->PlayLists.reset();
  SyncDeleteFromWMP(file, item.get());
  SyncDeleteFromITunes(file, item.get());
  EXPECT_FALSE(fake.wmpHas(file));
  EXPECT_EQ(fake.wmpPlaylist("Morning"), QStringList{});
  EXPECT_EQ(fake.wmpPlaylist("Gym"), QStringList{"/music/other.mp3"});
  EXPECT_EQ(fake.iTunesLocations(), QStringList{});
  ASSERT_NE(item->PlayLists, nullptr);
  EXPECT_EQ(*item->PlayLists, (TPlaylistInfoList{{"Morning", ploWMP}, {"Gym", ploWMP}, {"Road", ploITunes}}));

  // Undo: the file comes back into both libraries and every playlist.
  SyncAddToMediaLibs(file, item.get());
  EXPECT_TRUE(fake.wmpHas(file));
  EXPECT_EQ(fake.wmpPlaylist("Morning"), QStringList{file});
  EXPECT_EQ(fake.wmpPlaylist("Gym"), (QStringList{"/music/other.mp3", file}));
  EXPECT_EQ(fake.iTunesLocations("Road"), QStringList{file});
  FinalizeMediaLibSync();
  EXPECT_EQ(RunningWMPSync(), nullptr);
  EXPECT_EQ(fake.state().WmpClosed, 1);
}

TEST_F(MediaLibSync, MoveAndRenameKeepPlaylistsInStep) {
  FakeMediaLibrary fake;
  fake.addWmpMedia("/music/a.mp3", {"Morning"});
  fake.addTrack("/music/a.mp3", {"Road"});
  fake.addTrack("/music/a.mp3");  // iTunes lists the file twice
  fake.addTrack("/music/b.mp3", {"Road"});
  ASSERT_TRUE(InitMediaLibSync());

  // Each step as the move and rename actions call it: out of the player, the file action, in again under the
  // new name, and the iTunes track follows.
  auto step = [&](PFileItem Item, const QString& From, const QString& To) {
    Item->PlayLists.reset();
    SyncDeleteFromWMP(From, Item);
    SyncAddToWMP(To, Item);
    SyncRenameInITunes(From, To);
    Item->PlayLists.reset();
  };
  auto item = Item("/music", "a.mp3", MediaInfoITunes | MediaInfoWMP);
  step(item.get(), "/music/a.mp3", "/music/a (renamed).mp3");
  step(item.get(), "/music/a (renamed).mp3", "/moved/a (renamed).mp3");

  EXPECT_FALSE(fake.wmpHas("/music/a.mp3"));
  EXPECT_TRUE(fake.wmpHas("/moved/a (renamed).mp3"));
  EXPECT_EQ(fake.wmpPlaylist("Morning"), QStringList{"/moved/a (renamed).mp3"});
  EXPECT_EQ(fake.iTunesLocations(),
            (QStringList{"/moved/a (renamed).mp3", "/moved/a (renamed).mp3", "/music/b.mp3"}));
  EXPECT_EQ(fake.iTunesLocations("Road"), (QStringList{"/moved/a (renamed).mp3", "/music/b.mp3"}));
}

TEST_F(MediaLibSync, OkIsLoggedOnlyWhenAnEntryMatchedAndFailuresAreLogged) {
  FakeMediaLibrary fake;
  TempTree logs;
  Settings.EnableLogging = true;
  Settings.LogEvents = TZuqLogEvents{leMediaLibSyncOk, leMediaLibSyncFail};
  GetLogger().StartLogging(logs.root(), Settings.LogEvents);
  fake.addTrack("/music/a.mp3");
  fake.addWmpMedia("/music/w.mp3");
  ASSERT_TRUE(InitMediaLibSync());
  auto item = Item("/music", "x.mp3", MediaInfoITunes | MediaInfoWMP);
  SyncRenameInITunes("/music/none.mp3", "/music/none2.mp3");  // no such track
  SyncDeleteFromITunes("/music/none.mp3", item.get());
  SyncDeleteFromWMP("/music/none.mp3", item.get());
  QString log = ReadLog(logs.root());
  EXPECT_FALSE(log.contains("OK")) << log.toStdString();

  SyncRenameInITunes("/music/a.mp3", "/music/b.mp3");
  SyncDeleteFromWMP("/music/w.mp3", item.get());
  fake.state().FailTrackDelete = true;
  SyncDeleteFromITunes("/music/b.mp3", item.get());
  GetLogger().StopLogging();
  log = ReadLog(logs.root());
  EXPECT_TRUE(log.contains("/music/a.mp3 -> /music/b.mp3")) << log.toStdString();
  EXPECT_TRUE(log.contains("WMP track delete")) << log.toStdString();
  EXPECT_TRUE(log.contains("track is locked")) << log.toStdString();
}

TEST_F(MediaLibSync, WmpAddRetriesOnceAfterAFailure) {
  FakeMediaLibrary fake;
  Settings.fSync_iTunes = false;
  ASSERT_TRUE(InitMediaLibSync());
  auto item = Item("/music", "a.mp3", MediaInfoWMP);
  fake.state().WmpAddFailures = 1;
  SyncAddToWMP("/music/a.mp3", item.get());
  EXPECT_TRUE(fake.wmpHas("/music/a.mp3"));
  fake.state().WmpAddFailures = 2;
  SyncAddToWMP("/music/b.mp3", item.get());
  EXPECT_FALSE(fake.wmpHas("/music/b.mp3"));
}

TEST_F(MediaLibSync, LookUpsIgnoreCaseAndAreBuiltOncePerRound) {
  FakeMediaLibrary fake;
  fake.addTrack("/Music/A.MP3");
  fake.addTrack("http://stream", {}, 2);  // not a file track
  fake.addWmpMedia("/music/w.wma");
  EXPECT_TRUE(IsFileInITunesLibrary("/music/a.mp3"));
  EXPECT_FALSE(IsFileInITunesLibrary("http://stream"));
  EXPECT_TRUE(IsFileInWMPLibrary("/MUSIC/W.WMA"));
  EXPECT_EQ(fake.state().ITunesCreated, 1);
  EXPECT_EQ(fake.state().ITunesQuit, 1);  // the reader lets iTunes go again
  fake.addTrack("/music/new.mp3");
  EXPECT_FALSE(IsFileInITunesLibrary("/music/new.mp3"));  // the list of this round stands
  FreeMediaLibFileLists();
  EXPECT_TRUE(IsFileInITunesLibrary("/music/new.mp3"));
  EXPECT_EQ(fake.state().ITunesCreated, 2);
  int index = 0;
  EXPECT_FALSE(FindIPhotoLibraryItem("/music/new.mp3", index));
  EXPECT_EQ(index, -1);
}

TEST_F(MediaLibSync, ReaderThatOverrunsItsWaitNeverTouchesALaterRound) {
  FakeMediaLibrary fake;
  fake.addWmpMedia("/music/old.mp3");
  fake.closeGate();
  auto reader = TMediaLibReaderThread::Start(TMediaLibReaderThread::lrWMP);
  EXPECT_FALSE(reader->WaitFor(3, 10, nullptr));
  // The list being filled is not read: the answer is no, at once.
  EXPECT_FALSE(IsFileInWMPLibrary("/music/old.mp3"));
  // The next scan drops the lists; the old reader's list, when it ends, is thrown away.
  FreeMediaLibFileLists();
  {
    std::lock_guard<std::mutex> l(fake.state().Lock);
    fake.state().WmpMedia = QStringList{"/music/new.mp3"};
  }
  fake.openGate();
  EXPECT_TRUE(reader->WaitFor(200, 10, nullptr));
  EXPECT_TRUE(IsFileInWMPLibrary("/music/new.mp3"));
  EXPECT_FALSE(IsFileInWMPLibrary("/music/old.mp3"));
}

TEST_F(MediaLibSync, ITunesServices) {
  FakeMediaLibrary fake;
  fake.state().RegistryHasVersion = true;
  fake.state().RegistryVersion = "12.9.5";
  EXPECT_TRUE(IsITunesAvailable());
  EXPECT_EQ(GetITunesVersion(), "12.9.5");
  EXPECT_EQ(GetITunesVersion(), "12.9.5");
  EXPECT_EQ(fake.state().RegistryReads, 1);
  // Without the key, iTunes itself is asked.
  FinalizeMediaLibUnit();
  fake.state().RegistryHasVersion = false;
  EXPECT_EQ(GetITunesVersion(), "12.0");
  // Quit: a running iTunes is attached to; none running and no window: nothing is started.
  fake.state().ITunesRunning = false;
  const int created = fake.state().ITunesCreated;
  QuitITunes();
  EXPECT_EQ(fake.state().ITunesCreated, created);
  LaunchAndQuitITunes();
  EXPECT_FALSE(fake.state().ITunesRunning);
  EXPECT_FALSE(IsIPhotoAvailable());
  EXPECT_FALSE(IsPhotosAvailable());
  EXPECT_FALSE(IsOutlookScanAvailable());
}

TEST_F(MediaLibSync, PerItemTests) {
  struct Case {
    bool showDup, iTunes, wmp;
    std::uint8_t mediaInfo, library;
    bool expect;
  } cases[] = {
      {true, true, true, MediaInfoITunes, MediaInfoITunes, true},
      {true, false, true, MediaInfoITunes, MediaInfoITunes, false},
      {true, true, true, MediaInfoWMP, MediaInfoITunes, false},
      {true, true, true, MediaInfoWMP, MediaInfoWMP, true},
      {false, true, true, MediaInfoWMP, MediaInfoWMP, false},
      {true, true, true, MediaInfoIPhoto, MediaInfoIPhoto, false},  // iPhoto sync is off
      {true, true, true, MediaInfoWMP, 3, false},
  };
  for (const Case& c : cases) {
    Settings.ScanOptions.Set(soShowDupInMediaLib, c.showDup);
    Settings.fSync_iTunes = c.iTunes;
    Settings.fSync_WMP = c.wmp;
    auto item = Item("/m", "a.mp3", c.mediaInfo);
    EXPECT_EQ(ItemNeedsSyncWithLibrary(item.get(), c.library), c.expect)
        << int(c.mediaInfo) << " " << int(c.library) << " " << c.showDup;
  }
  Settings.ScanOptions.Include(soShowDupInMediaLib);
  auto none = Item("/m", "a.mp3", 0);
  auto in = Item("/m", "a.mp3", MediaInfoWMP);
  EXPECT_FALSE(ItemNeedsMediaLibSync(none.get()));
  EXPECT_TRUE(ItemNeedsMediaLibSync(in.get()));
  Settings.fSync_iTunes = Settings.fSync_WMP = false;
  EXPECT_FALSE(ItemNeedsMediaLibSync(in.get()));
}

TEST_F(MediaLibSync, EngineMarksItemsOfTheLibraries) {
  FakeMediaLibrary fake;
  fake.addTrack("/music/a.mp3");
  fake.addWmpMedia("/MUSIC/A.mp3");
  fake.addWmpMedia("/docs/x.doc");
  TScanEngine e(0, TZuqCompareOptions{});
  e.ResetProgress();  // as at the start of a scan run: no cancel pending
  auto add = [&](const QString& Path, const QString& Name, TFilterCategory C) {
    auto* item = new TFileItem();
    item->Path = Path;
    item->Name = Name;
    item->Category = C;
    e.fFiles.Add(item);
    return item;
  };
  PFileItem song = add("/Music", "A.MP3", fcMusic);
  PFileItem doc = add("/docs", "x.doc", fcDocuments);  // not a media category: never looked up
  PFileItem other = add("/music", "b.mp3", fcMusic);

  Settings.ScanOptions.Exclude(soShowDupInMediaLib);
  e.DetectAllMediaInfo();  // duplicates are not shown with the libraries: nothing is read
  EXPECT_EQ(fake.state().ITunesCreated + fake.state().WmpCreated, 0);
  EXPECT_EQ(song->MediaInfo, 0);

  Settings.ScanOptions.Include(soShowDupInMediaLib);
  e.DetectAllMediaInfo();
  EXPECT_EQ(song->MediaInfo, MediaInfoITunes | MediaInfoWMP);
  EXPECT_EQ(doc->MediaInfo, 0);
  EXPECT_EQ(other->MediaInfo, 0);

  // In the iTunes-library mode every media item is a track: no iTunes look-up at all.
  const int created = fake.state().ITunesCreated;
  e.fCompareMode = 7;
  e.DetectAllMediaInfo();
  EXPECT_EQ(other->MediaInfo, MediaInfoITunes);
  EXPECT_EQ(doc->MediaInfo, 0);
  EXPECT_EQ(fake.state().ITunesCreated, created);
}
