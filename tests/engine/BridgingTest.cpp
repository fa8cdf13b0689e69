/*
 * Drives the scan engine through mail, contact and photo scanners made by test factories, and
 * checks the items it builds, its totals, how actions reach a scanner by row number, and what it
 * logs. The fixture logs info and error events to a temporary folder and installs a mail-class
 * factory in which both Outlook classes fail and the Outlook Express classes connect, so a mail
 * engine gets its scanner on the third try. Settings, BridgeHooks, the logger and the factory are
 * global; TearDown frees the engine and resets them. Tests stop the logger before calling ReadLog.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringDecoder>

#include "core/zuqScanLog.h"
#include "core/zuqSettings.h"
#include "engine/zuqMediaLib.h"
#include "engine/zuqProcessing.h"
#include "engine/zuqScanEngineXSelect.h"
#include "engine/zuqScanEngineBridge.h"
#include "engine/zuqScanEngineX.h"
#include "support/FakeMediaLibrary.h"
#include "support/FakePlugins.h"
#include "support/TestEnv.h"

// The function layer's engine life cycle (zuqScanEngine.h).
void CreateScanEngine();
void FreeScanEngine();

using namespace twinlark::test;

namespace {

// Joins the text of every .log file in Folder, decoding each one as UTF-16; a file that cannot be
// opened is skipped.
QString ReadLog(const QString& Folder) {
  QString all;
  for (const QString& f : QDir(Folder).entryList({"*.log"}, QDir::Files)) {
    QFile file(Folder + "/" + f);
    if (file.open(QIODevice::ReadOnly)) all += QStringDecoder(QStringDecoder::Utf16).decode(file.readAll());
  }
  return all;
}

// Every row has the same sender, recipient and date, 45000.5, which the mail test later reads back
// as ReceivedDate.
FakeScanRow MailRow(int Group, const QString& Folder, std::int64_t Size, const QString& Subject) {
  FakeScanRow r;
  r.Data.DupGroup = Group;
  r.Data.Path = Folder;
  r.Data.Size = Size;
  r.Data.From = "Ann";
  r.Data.To_ = "Bob";
  r.Data.Subject = Subject;
  r.Data.DateTime = 45000.5;
  return r;
}

class Bridging : public ::testing::Test {
 protected:
  // InitScanEngineBridge runs first; BridgeHooks is reset before ShowInformation is set, so no
  // hook from an earlier test survives and messages meant for the user land in infos.
  void SetUp() override {
    InitScanEngineBridge();
    Settings.EnableLogging = true;
    Settings.LogEvents = TZuqLogEvents{leInfo, leError};
    GetLogger().StartLogging(logs.root(), Settings.LogEvents);
    Settings.ScanOptions = TZuqScanOptions{};
    BridgeHooks = TBridgeHooks{};
    BridgeHooks.ShowInformation = [this](const QString& T) { infos << T; };
    // Mail classes: the two Outlook bindings fail, Outlook Express connects (contacts: the same).
    SetOlScannerFactory([this](TOlScannerClass C) -> std::shared_ptr<TOlScannerBase> {
      created << int(C);
      switch (C) {
        case TOlScannerClass::OlScanner2010:
        case TOlScannerClass::OlContactScanner2010: {
          auto s = std::make_shared<FakeMailScanner>();
          s->ConnectError = "no Outlook 2010";
          return s;
        }
        case TOlScannerClass::OlScanner:
        case TOlScannerClass::OlContactScanner: {
          auto s = std::make_shared<FakeMailScanner>();
          s->ConnectError = "no Outlook 2000";
          return s;
        }
        case TOlScannerClass::OlExScanner:
          if (failAll) {
            auto s = std::make_shared<FakeMailScanner>();
            s->ConnectError = "no store";
            return s;
          }
          mail = std::make_shared<FakeMailScanner>();
          // The rows are taken from mailRows at the moment the engine asks for the scanner, so
          // tests fill mailRows before StartEngine.
          mail->Rows = mailRows;
          return mail;
        case TOlScannerClass::OlExContactScanner:
          contact = std::make_shared<FakeContactScanner>();
          return contact;
      }
      return nullptr;
    });
  }
  void TearDown() override {
    // The engine is freed first; then the factory, hooks, logger, comparison mode and media
    // library unit are reset, so no test sees another test's state.
    FreeScanEngine();
    SetOlScannerFactory(nullptr);
    BridgeHooks = TBridgeHooks{};
    GetLogger().StopLogging();
    Settings.EnableLogging = false;
    Settings.SetComparisonMode(0);
    FinalizeMediaLibUnit();
  }
  TScanEngine& StartEngine(std::uint8_t Mode) {
    // The mode is put into Settings before CreateScanEngine, and the check below shows that the
    // new engine takes it over.
    Settings.SetComparisonMode(Mode);
    CreateScanEngine();
    TScanEngine* e = GetScanEngine();
    EXPECT_NE(e, nullptr);
    EXPECT_EQ(e->CompareMode(), Mode);
    return *e;
  }
  static void Pump() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }
  // A photo scan through the engine; false when it did not end.
  static bool RunPhotoScan(TScanEngine& e, TSummaryInfo& info) {
    bool done = false;
    // The completion callback is installed before BuildFileList, so a scan that ends at once still
    // sets done; the summary is read only after that.
    PhotoSetOnScanComplete([&] { done = true; });
    e.BuildFileList(Settings.ScanOptions);
    if (!WaitUntil([&] { return done; })) return false;
    PhotoGetSummaryInfo(info);
    return true;
  }

  TempTree logs;
  QStringList infos;
  QList<int> created;
  bool failAll = false;
  std::vector<FakeScanRow> mailRows;
  std::shared_ptr<FakeMailScanner> mail;
  std::shared_ptr<FakeContactScanner> contact;
};

}  // namespace

TEST(BridgingOptions, MailAndContactOptionMapping) {
  using O = TOutlookOption;
  // Mail mapping keeps only mail options: From becomes EmailFrom and Content becomes Body, and a
  // contact-only option on its own gives an empty set; contact mapping likewise drops olFrom.
  EXPECT_EQ(MapMailScanOptions(TOutlookOptions{O::olFrom, O::olSubfolders}),
            (TOlScanOptions{TOlScanOption::olEmailFrom, TOlScanOption::olSubfolders}));
  EXPECT_EQ(MapMailScanOptions(TOutlookOptions{O::olContent, O::olCaseSensitive, O::olReceivedDate}),
            (TOlScanOptions{TOlScanOption::olBody, TOlScanOption::olCaseSensitive, TOlScanOption::olReceivedDate}));
  EXPECT_TRUE(MapMailScanOptions(TOutlookOptions{O::olContactEmail}).IsEmpty());
  EXPECT_EQ(MapContactScanOptions(TOutlookOptions{O::olContactName}),
            TOlContactScanOptions{TOlContactScanOption::ocFullName});
  EXPECT_EQ(MapContactScanOptions(TOutlookOptions{O::olContactEmail, O::olContactSubfolders, O::olFrom}),
            (TOlContactScanOptions{TOlContactScanOption::ocEmail, TOlContactScanOption::ocSubfolders}));
}

TEST_F(Bridging, MailScanWithFallbackProducesItemsAndRoutesActionsBack) {
  const std::int64_t big = 3'000'000'000LL;  // beyond 32 bits: totals must not wrap
  mailRows = {MailRow(1, "Inbox", big, "a"), MailRow(1, "Inbox\\Old", big, "a"), MailRow(2, "Inbox", 10, "b"),
              MailRow(2, "Sent", 10, "b"), MailRow(2, "Sent", 10, "b")};
  Settings.OutlookOptions = TOutlookOptions{TOutlookOption::olFrom, TOutlookOption::olSubfolders};
  TScanEngine& e = StartEngine(4);
  ASSERT_NE(mail, nullptr);
  // The engine tries OlScanner2010, then OlScanner, then OlExScanner, and the first two fail in
  // the factory.
  EXPECT_EQ(created, (QList<int>{int(TOlScannerClass::OlScanner2010), int(TOlScannerClass::OlScanner),
                                 int(TOlScannerClass::OlExScanner)}));

  e.BuildFileList(Settings.ScanOptions);
  ASSERT_TRUE(e.WaitForScan(10000));
  EXPECT_EQ(mail->FScanOptions, (TOlScanOptions{TOlScanOption::olEmailFrom, TOlScanOption::olSubfolders}));

  ASSERT_EQ(e.ItemCount(), 5);
  // Each of the five rows becomes one item in row order: OutlookIndex equals the row number,
  // SortGroup starts out equal to DupGroup, and there is no action and no selection.
  for (int r = 0; r < 5; ++r) {
    PFileItem item = e.Item(r);
    ASSERT_NE(item->Emails, nullptr);
    EXPECT_EQ(item->Emails->OutlookIndex, r);
    EXPECT_EQ(item->Path, mailRows[r].Data.Path);
    EXPECT_EQ(item->Size, mailRows[r].Data.Size);
    EXPECT_EQ(item->Emails->Subject, mailRows[r].Data.Subject);
    EXPECT_EQ(item->Emails->ReceivedDate, 45000.5);
    EXPECT_EQ(item->DupGroup, std::uint32_t(mailRows[r].Data.DupGroup));
    EXPECT_EQ(item->SortGroup, item->DupGroup);
    EXPECT_EQ(item->ActionType, faNone);
    EXPECT_FALSE(item->fSelected);
  }
  const TScanEngineSummaryInfo& s = e.SummaryInfo();
  // One row per group is the original: big from group 1 plus 10 from group 2 gives OriginalSize
  // big + 10, and the other three rows give big + 10 + 10 = big + 20.
  EXPECT_EQ(s.TotalFiles, 5);
  EXPECT_EQ(s.OriginalFiles, 2);
  EXPECT_EQ(s.DuplicateFiles, 3);
  EXPECT_EQ(s.OriginalSize, big + 10);
  EXPECT_EQ(s.DuplicateSize, big + 20);

  // Actions go back to the scanner by row number.
  PluginSetItemChecked(e.Item(1), true);
  PluginDeleteItem(e.Item(1));
  // Gives true only for the row deleted above; item 2 was never deleted and gives false.
  EXPECT_TRUE(PluginDeleteFile(e.Item(1)));
  EXPECT_FALSE(PluginDeleteFile(e.Item(2)));
  mail->DeleteFails = true;
  PluginDeleteItem(e.Item(3));  // the store refuses: logged, the row stays
  EXPECT_FALSE(PluginDeleteFile(e.Item(3)));
  PluginDisplayItem(e.Item(4));
  // Both deletes reach the scanner with their row numbers, the refused one included.
  EXPECT_TRUE(mail->Calls().contains("DeleteItem 1"));
  EXPECT_TRUE(mail->Calls().contains("DeleteItem 3"));
  EXPECT_FALSE(EngineIsOutlookExpressMode());  // the fake is none of the real store classes
  EXPECT_EQ(PluginAddScanFolder(), -1);        // the fake's picker has no answer

  // The row can be read again after a merge.
  mail->Rows[0].Data.Subject = "changed";
  // Row 0 is read again from the scanner; row 5 is one past the last and throws std::out_of_range.
  EngineUpdateItem(0);
  EXPECT_EQ(e.Item(0)->Emails->Subject, "changed");
  EXPECT_THROW(EngineUpdateItem(5), std::out_of_range);

  GetLogger().StopLogging();
  const QString log = ReadLog(logs.root());
  // The two failures are logged in the order they were tried; the labels come from the engine, the
  // texts from the factory.
  const qsizetype a = log.indexOf("Outlook 2010 check error: no Outlook 2010");
  const qsizetype b = log.indexOf("Outlook 2003 check error: no Outlook 2000");
  EXPECT_GE(a, 0) << log.toStdString();
  EXPECT_GT(b, a);
  EXPECT_TRUE(log.contains("The item could not be deleted"));
}

// The engine's last guard for mail rows, whatever the scanner: rows it gives for one place (one mail reached under
// two paths) are never one group, and a row whose kept copy is that very mail is never handed to the store.
TEST_F(Bridging, AMailReachedTwiceIsNeverItsOwnDuplicate) {
  // Rows count as one place when inode and part match: rows 0 and 1 share (11, m1), rows 2 and 3
  // share (11, m2), and row 4 lies at inode 12.
  const auto At = [](FakeScanRow R, std::uint64_t Inode, const char* Part) {
    R.Data.Place = {5, Inode, Part, -1};
    return R;
  };
  mailRows = {At(MailRow(1, "acct\\Inbox", 10, "a"), 11, "m1"), At(MailRow(1, "Mail\\acct\\Inbox", 10, "a"), 11, "m1"),
              At(MailRow(2, "Inbox", 20, "b"), 11, "m2"), At(MailRow(2, "Mail\\Inbox", 20, "b"), 11, "m2"),
              At(MailRow(2, "Sent", 20, "b"), 12, "m2")};
  Settings.OutlookOptions = TOutlookOptions{TOutlookOption::olFrom};
  TScanEngine& e = StartEngine(4);
  e.BuildFileList(Settings.ScanOptions);
  ASSERT_TRUE(e.WaitForScan(10000));
  ASSERT_NE(mail, nullptr);
  // Rows 0 and 1 are one mail, so group 1 has no duplicate and both go; row 3 repeats row 2 and
  // goes. Removal runs highest first, 3, 1, 0, so each lower row number still names its row.
  EXPECT_EQ(mail->Calls().filter("RemoveItem"), (QStringList{"RemoveItem 3", "RemoveItem 1", "RemoveItem 0"}));
  ASSERT_EQ(e.ItemCount(), 2);
  EXPECT_EQ(e.Item(0)->Path, "Inbox");
  EXPECT_EQ(e.Item(1)->Path, "Sent");
  // The remaining rows are renumbered: Sent, which was row 4, is now row 1.
  EXPECT_EQ(e.Item(1)->Emails->OutlookIndex, 1);
  EXPECT_EQ(e.SummaryInfo().DuplicateFiles, 1);

  // A source that slipped one through: the row that stays is the very mail chosen. It is left alone.
  e.Item(1)->Emails->PlaceInode = e.Item(0)->Emails->PlaceInode;
  e.Item(1)->Emails->PlacePart = e.Item(0)->Emails->PlacePart;
  FileItemSetSelected(e.Item(1), true);
  int Tried = 0, Failed = 0;
  // With item 1 given item 0's place, deleting it would delete the kept mail: the attempt counts
  // as tried and failed, the item stays unprocessed, and the store gets no DeleteItem call.
  DeleteSourceItems(&e, {e.Item(1)}, Tried, Failed);
  EXPECT_EQ(Tried, 1);
  EXPECT_EQ(Failed, 1);
  EXPECT_FALSE(e.Item(1)->fProcessed);
  EXPECT_TRUE(mail->Calls().filter("DeleteItem").isEmpty());
}

TEST_F(Bridging, SwitchingToContactsReleasesTheMailScanner) {
  TScanEngine& e = StartEngine(4);
  ASSERT_NE(mail, nullptr);
  std::shared_ptr<FakeMailScanner> oldMail = mail;
  QString err;
  Settings.SetComparisonMode(5);
  // Mode 5 gives the engine the contact scanner; the old mail scanner is told ClearScanFolders and
  // loses both of its callbacks.
  e.SetCompareMode(5, Settings.CompareOptions, err);
  EXPECT_EQ(e.CompareMode(), 5);
  ASSERT_NE(contact, nullptr);
  EXPECT_EQ(e.fCurrentPlugin, contact);
  EXPECT_TRUE(oldMail->Calls().contains("ClearScanFolders"));
  EXPECT_FALSE(oldMail->FOnScanComplete);
  EXPECT_FALSE(oldMail->FOnFolderProgress);

  // A contact scan with no contact option tells the user and uses all three.
  Settings.OutlookOptions = TOutlookOptions{TOutlookOption::olFrom};
  // The contact mapping drops olFrom, so no contact option is left; the scanner gets the default
  // bits 7 and the user is told once, with the message compared including its trailing spaces.
  e.ApplyScannerOptions();
  Pump();
  EXPECT_EQ(contact->FScanOptions.ToBits(), 7);
  ASSERT_EQ(infos.size(), 1);
  EXPECT_EQ(infos[0], "No options specified for contacts scan. The program will use default options.    ");

  // Contacts: the same addresses, compared exactly.
  TFileItem a, b;
  a.Emails = new TEmailInfo{};
  b.Emails = new TEmailInfo{};
  a.Emails->Address1 = b.Emails->Address1 = "x@y";
  // Address1 is compared case for case: "x@y" and "X@y" differ, and a null item never matches.
  EXPECT_TRUE(SameContactAddresses(&a, &b));
  b.Emails->Address1 = "X@y";
  EXPECT_FALSE(SameContactAddresses(&a, &b));
  EXPECT_FALSE(SameContactAddresses(&a, nullptr));
}

TEST_F(Bridging, NoStoreLeavesNoScannerAndNeutralAnswers) {
  failAll = true;
  // The engine is built directly rather than through CreateScanEngine, so GetScanEngine() stays
  // null below; the mode is written by hand instead of through SetCompareMode.
  TScanEngine e(0, TZuqCompareOptions{});
  e.fCompareMode = 4;
  std::shared_ptr<IScanEnginePlugin> p;
  // With failAll set, the Express class fails too, so all three mail classes are tried and logged
  // and no plugin is held.
  e.GetScannerPlugin(p);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(e.fCurrentPlugin, nullptr);
  // A mail scan with no scanner ends at once with no rows.
  e.RunScannerPluginScan();
  EXPECT_EQ(e.ItemCount(), 0);
  EXPECT_FALSE(e.fWaitingForOutlookThread);
  GetLogger().StopLogging();
  const QString log = ReadLog(logs.root());
  const qsizetype a = log.indexOf("Outlook 2010 check error: ");
  const qsizetype b = log.indexOf("Outlook 2003 check error: ");
  const qsizetype c = log.indexOf("Outlook Express check error: no store");
  EXPECT_TRUE(a >= 0 && b > a && c > b) << log.toStdString();
  // Without an engine every layer routine gives its neutral answer.
  EXPECT_EQ(GetScanEngine(), nullptr);
  EXPECT_EQ(PluginAddScanFolder(), -1);
  EXPECT_EQ(PluginMoveSelected(), 0);
  EXPECT_FALSE(PluginDeleteFile(nullptr));
  EXPECT_FALSE(EngineIsOutlookExpressMode());
  EXPECT_EQ(PhotoScanFolderCount(), 0);
  TSummaryInfo info;
  // TotalItemsCount is 5 beforehand, so the 0 after the call shows the routine overwrites it.
  info.TotalItemsCount = 5;
  PhotoGetSummaryInfo(info);
  EXPECT_EQ(info.TotalItemsCount, 0);
}

TEST_F(Bridging, ScanCompleteTakesTheLargerCountAndProgressCountsAcrossFolders) {
  mailRows.clear();
  // 60 groups, the first 40 of them with two rows: 100 rows, 60 originals and 40 duplicates.
  for (int g = 0; g < 60; ++g) {
    mailRows.push_back(MailRow(g + 1, "F", 1, "s"));
    if (g < 40) mailRows.push_back(MailRow(g + 1, "F", 1, "s"));
  }
  TScanEngine& e = StartEngine(4);
  ASSERT_NE(mail, nullptr);
  // Progress: two folders of 3 and 2 items.
  e.ScannerFolderProgress(mail.get(), "A", 0, 3);
  e.ScannerFolderProgress(mail.get(), "A", 2, 3);
  e.ScannerFolderProgress(mail.get(), "B", 0, 2);
  {
    std::lock_guard<std::mutex> l(e.Progress().Lock);
    EXPECT_EQ(e.Progress().Scanned, 4);
    EXPECT_EQ(e.Progress().Path, "B");
  }
  mail->StartScan();
  mail->Deliver();
  // The scanner claims 120 items, more than the 100 delivered; TotalFiles takes the larger, 120.
  mail->FItemsScanned = 120;
  e.ScannerScanComplete(mail.get());
  EXPECT_EQ(e.SummaryInfo().TotalFiles, 120);
  EXPECT_EQ(e.SummaryInfo().OriginalFiles, 60);
  EXPECT_EQ(e.SummaryInfo().DuplicateFiles, 40);
}

TEST_F(Bridging, PhotoScanCopiesRecordsAndRoutesActions) {
  FakeMediaLibrary media;  // no library holds the pictures
  std::shared_ptr<FakePhotoScanner> photo;
  // Keeps each photo scanner the engine makes, so the test can fill it and inspect its calls.
  BridgeHooks.CreatePhotoScanner = [&](std::uint8_t) {
    photo = std::make_shared<FakePhotoScanner>();
    return photo;
  };
  {
    // Outside the photo modes the photo routines raise.
    TScanEngine& e0 = StartEngine(0);
    (void)e0;
    // In mode 0 the photo routines throw, and the message text is compared exactly.
    try {
      PhotoScanFolderCount();
      FAIL();
    } catch (const std::exception& E) {
      EXPECT_EQ(std::string(E.what()), "Compare mode incrorect (0) GetPhotoScanner");
    }
    FreeScanEngine();
  }
  TScanEngine& e = StartEngine(8);
  ASSERT_NE(photo, nullptr);
  EXPECT_EQ(PhotoScanFolderCount(), 0);
  photo->AddFolder("Trips\\", "t");
  // a.jpg and b.jpg share the size 500 while c.jpg stands alone at 7, so one duplicate is expected
  // and only the pair becomes items.
  photo->Pictures = {{"Trips\\", "p1", "/pics/a.jpg", 500, 44000.0},
                     {"Trips\\", "p2", "/pics/old/b.jpg", 500, 44001.0},
                     {"Trips\\", "p3", "/pics/c.jpg", 7, 44002.0}};
  PhotoSetScanFolderPaths({"Trips\\"});
  EXPECT_EQ(PhotoScanFolderCount(), 1);
  TSummaryInfo info;
  ASSERT_TRUE(RunPhotoScan(e, info));
  EXPECT_EQ(info.DuplicateItemsCount, 1);

  EngineCopyPhotoRecords();
  ASSERT_EQ(e.ItemCount(), 2);
  // The scanner decides the order inside a group.
  PFileItem first = e.Item(0)->Name == "a.jpg" ? e.Item(0) : e.Item(1);
  PFileItem second = first == e.Item(0) ? e.Item(1) : e.Item(0);
  // The full file path is split into Path, the folder without a trailing slash, and Name.
  EXPECT_EQ(first->Path, "/pics");
  EXPECT_EQ(first->Name, "a.jpg");
  EXPECT_EQ(first->Size, 500);
  EXPECT_EQ(first->DupGroup, 1u);
  EXPECT_EQ(first->SortGroup, 1u);
  EXPECT_EQ(first->MediaInfo, MediaInfoPhotos);
  EXPECT_EQ(second->Path, "/pics/old");
  EXPECT_EQ(second->Name, "b.jpg");
  EXPECT_TRUE(PhotoHasItem(first));
  QString preview;
  PhotoGetPreviewFilePath(first, preview);
  EXPECT_EQ(preview, "/pics/a.jpg");
  QString folder;
  GetLibraryFolderPath(first->PhotoScannerItem->FFolder, folder);
  EXPECT_EQ(folder, "Trips\\");

  EXPECT_TRUE(PhotoDeleteItem(first));
  EXPECT_TRUE(GetItemPhotoDeleted(first));
  EXPECT_FALSE(GetItemPhotoDeleted(second));
  PhotoDisplayFolder(second);
  EXPECT_TRUE(photo->Calls().contains("DisplayFolder Trips\\"));
  PhotoRemoveScanFolder(0);
  EXPECT_EQ(PhotoScanFolderCount(), 0);
}

TEST_F(Bridging, IPhotoModeRunsItsOwnEmptyScanner) {
  FakeMediaLibrary media;
  TScanEngine& e = StartEngine(cmIPhoto);
  // cmIPhoto gets a TScannerPictureIphoto of its own, even though the CreatePhotoScanner hook is
  // left empty after SetUp's reset.
  ASSERT_NE(dynamic_cast<TScannerPictureIphoto*>(e.GetPhotoScanner()), nullptr);
  EXPECT_EQ(PhotoScanFolderCount(), 0);
  EXPECT_TRUE(PhotoCanPreviewFile());
  EXPECT_TRUE(PhotoCanDisplayItems());
  EXPECT_TRUE(PhotoCanDisplayFolders());
  EXPECT_TRUE(PhotoCanDisplayTrash());
  // No library here: the scan still ends, with nothing found.
  TSummaryInfo info;
  ASSERT_TRUE(RunPhotoScan(e, info));
  EXPECT_EQ(info.TotalItemsCount, 0);
  EXPECT_EQ(info.DuplicateItemsCount, 0);
  EngineCopyPhotoRecords();
  EXPECT_EQ(e.ItemCount(), 0);
  // A picture record of another mode's file: deleting only marks it.
  TFileItem file;
  file.PhotoScannerItem = std::make_shared<TItemPictureBase>();
  file.PhotoScannerItem->FIsChecked = true;
  // A bare picture record: the delete returns true, marks the record deleted and clears its check
  // mark.
  EXPECT_TRUE(PhotoDeleteItem(&file));
  EXPECT_TRUE(GetItemPhotoDeleted(&file));
  EXPECT_FALSE(file.PhotoScannerItem->FIsChecked);
}

namespace {
// A scanner whose release fails.
class FailingCleanupScanner : public FakeMailScanner {
 public:
  void ClearScanFolders() override { throw std::runtime_error("store went away"); }
};
}  // namespace

TEST_F(Bridging, CleanupFailureIsLoggedPassedOnButNeverEscapesTheEngineDestructor) {
  SetOlScannerFactory([](TOlScannerClass) -> std::shared_ptr<TOlScannerBase> {
    return std::make_shared<FailingCleanupScanner>();
  });
  StartEngine(4);
  ASSERT_NE(GetScanEngine()->fCurrentPlugin, nullptr);
  // The failure reaches the caller, yet the engine has already dropped the plugin.
  EXPECT_THROW(EngineCleanupScannerPlugin(), std::runtime_error);
  EXPECT_EQ(GetScanEngine()->fCurrentPlugin, nullptr);  // never reused after a failed release
  // Held again, then the engine goes: the failure stays inside.
  ASSERT_NE(GetScanEngine()->ScannerPlugin(), nullptr);
  EXPECT_NO_THROW(FreeScanEngine());
  GetLogger().StopLogging();
  EXPECT_TRUE(ReadLog(logs.root()).contains("Cleanup error: store went away"));
}
