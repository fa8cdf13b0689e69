// The mail and contact scans end to end through the engine, on copies of the store fixtures: which scanner the
// factory keeps, the groups and counters, an action, and the store on disk after it.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include "core/zuqSettings.h"
#include "engine/zuqScanEngineBridge.h"
#include "engine/zuqProcessing.h"
#include "engine/zuqScanEngineX.h"
#include "plugins/mail/zuqMailMessage.h"
#include "plugins/mail/zuqMailStores.h"
#include "plugins/mail/zuqMbox.h"
#include "plugins/mail/zuqVCard.h"
#include "support/FakePlugins.h"
#include "support/TestEnv.h"

void CreateScanEngine();
void FreeScanEngine();

using namespace twinlark::test;

namespace {

const QString Fixtures = QStringLiteral(TWINLARK_TEST_DATA_DIR "/mail");

QByteArray Read(const QString& Path) {
  QFile F(Path);
  return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray();
}

int FilesIn(const QString& Dir) { return static_cast<int>(QDir(Dir).entryList(QDir::Files).size()); }

// A tree sink that keeps the item texts with their depth.
struct ListSink : IOlFolderTreeSink {
  QStringList Lines;
  void Clear() override { Lines.clear(); }
  void* AddItem(void* Parent, const QString& Text, TOlFolder*) override {
    const int Depth = Parent ? *static_cast<int*>(Parent) + 1 : 0;
    Lines << QString(Depth * 2, QLatin1Char(' ')) + Text;
    Depths.push_back(std::make_unique<int>(Depth));
    return Depths.back().get();
  }
  std::vector<std::unique_ptr<int>> Depths;
};

class MailStores : public ::testing::Test {
 protected:
  void SetUp() override {
    // A copy of the fixtures to change.
    QDirIterator It(Fixtures, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (It.hasNext()) {
      const QString F = It.next();
      tree.write(QDir(Fixtures).relativeFilePath(F), Read(F));
    }
    InitScanEngineBridge();
    BridgeHooks = TBridgeHooks{};
    BridgeHooks.ShowInformation = [this](const QString& T) { infos << T; };
    OlScannerHooks = TOlScannerHooks{};
    Ini().EraseSection(QStringLiteral("Sources"));
    Settings.OutlookOptions = TOutlookOptions{TOutlookOption::olFrom, TOutlookOption::olTo, TOutlookOption::olSubject,
                                              TOutlookOption::olContent, TOutlookOption::olSubfolders,
                                              TOutlookOption::olContactEmail, TOutlookOption::olContactName,
                                              TOutlookOption::olContactSubfolders};
  }
  void TearDown() override {
    FreeScanEngine();
    OlScannerHooks = TOlScannerHooks{};
    BridgeHooks = TBridgeHooks{};
    Ini().EraseSection(QStringLiteral("Sources"));
    SetOlScannerFactory(nullptr);
    Settings.SetComparisonMode(0);
  }
  static TZuqIniFile& Ini() { return Settings.GeSettingsIniFile(); }
  void Set(const QString& Key, const QString& Rel) { Ini().WriteString(QStringLiteral("Sources"), Key, tree.path(Rel)); }

  TScanEngine& Engine(std::uint8_t Mode) {
    Settings.SetComparisonMode(Mode);
    CreateScanEngine();
    return *GetScanEngine();
  }
  // Adds the scanner's folders whose path is one of Paths as scan folders.
  static void AddFolders(IScanEnginePlugin& P, const QStringList& Paths) {
    ListSink Sink;
    TOlFolderList All;
    P.PopulateFolderTree(Sink, All);
    for (const TOlFolderPtr& F : All)
      if (Paths.contains(F->FolderPath)) P.AddScanFolder(*F);
  }
  static void Scan(TScanEngine& E) {
    E.BuildFileList(Settings.ScanOptions);
    ASSERT_TRUE(E.WaitForScan(20000));
  }
  // The picker answers with the scanner's folder of that path.
  void PickPath(const QString& Path) {
    OlScannerHooks.PickFolder = [Path](IScanEnginePlugin& P) -> TOlFolderPtr {
      ListSink Sink;
      TOlFolderList All;
      P.PopulateFolderTree(Sink, All);
      for (TOlFolderPtr& F : All)
        if (F->FolderPath == Path) return std::move(F);
      return nullptr;
    };
  }
  static int RowOf(TScanEngine& E, const std::function<bool(PFileItem)>& Match) {
    for (int r = 0; r < E.ItemCount(); ++r)
      if (Match(E.Item(r))) return r;
    return -1;
  }

  TempTree tree;
  QStringList infos;
};

TEST(MailMessageTest, FieldsOfTheFixtureMessages) {
  struct Case {
    const char* File;
    const char* From;
    const char* To;
    const char* Subject;
    const char* Body;
    bool Other;
  };
  const Case Cases[] = {
      {"Personal/cur/1700000000.M1P1.host:2,S", "Ann Lee", "Bob Roe; carl@example.org", "Lunch", "See you at noon.\n", false},
      {"Personal/new/1700000300.M5P1.host", "J\xc3\xbcrgen", "Bob Roe", "Gr\xc3\xbc\xc3\x9f" "e", "Hello & welcome", false},
      {"Personal/.Archive/cur/1700003600.M4P1.host:2,S", "Ann Lee", "Bob Roe", "Lunch", "See you at noon.", true},
      {"Work/.Projects/cur/1700000500.M8P1.host:2,S", "Dee", "A One; B Two; c3@example.org; D Four", "Four",
       "Body four.\n", false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.File);
    TParsedMail M;
    ASSERT_TRUE(ParseMail(Read(Fixtures + "/" + C.File), M));
    EXPECT_EQ(M.FromName, QString::fromUtf8(C.From));
    EXPECT_EQ(M.ToNames, QString::fromUtf8(C.To));
    EXPECT_EQ(M.Subject, QString::fromUtf8(C.Subject));
    EXPECT_EQ(M.Body, QString::fromUtf8(C.Body));
    EXPECT_EQ(M.OtherKind, C.Other);
    EXPECT_TRUE(M.Date.isValid());
  }
}

TEST_F(MailStores, MaildirScanDeleteAndMove) {
  Set("MaildirRoot1", "Personal");
  Set("MaildirRoot2", "Work");
  Set("MboxFolder", "mbox");  // offered beside the Maildir stores, under its folder's name
  TScanEngine& E = Engine(4);
  auto P = E.ScannerPlugin();
  ASSERT_NE(dynamic_cast<TOlScanner2010*>(P.get()), nullptr);

  ListSink Sink;
  TOlFolderList All;
  P->PopulateFolderTree(Sink, All);
  EXPECT_EQ(Sink.Lines, (QStringList{"Personal", "  Inbox", "  Archive", "    2023", "  Trash", "Work", "  Inbox",
                                     "  Projects", "mbox", "  Inbox", "    Old", "  Sent", "  Trash"}));
  ASSERT_EQ(All.size(), 13u);
  EXPECT_EQ(All[3]->FolderPath, QStringLiteral("Personal\\Archive\\2023\\"));

  AddFolders(*P, {"Personal\\", "Work\\"});
  Scan(E);
  // The lunch mail in four folders (case variants included); the trash, the meeting request and the distinct
  // mails are no rows.
  ASSERT_EQ(E.ItemCount(), 4);
  // Every mail looked at; the meeting request is no mail, told as not scanned.
  EXPECT_EQ(E.SummaryInfo().TotalFiles, 6);
  ASSERT_EQ(E.SkipInfo().SourceKinds.size(), 1u);
  EXPECT_EQ(E.SkipInfo().SourceKinds[0].Count, 1);
  EXPECT_EQ(E.SkipInfo().SourceKinds[0].One, QStringLiteral("%1 meeting request or report"));
  EXPECT_EQ(E.SummaryInfo().DuplicateFiles, 3);
  QStringList Paths;
  for (int r = 0; r < 4; ++r) Paths << E.Item(r)->Path;
  EXPECT_EQ(Paths, (QStringList{"Personal\\Archive\\", "Personal\\Archive\\2023\\", "Personal\\Inbox\\", "Work\\Inbox\\"}));
  EXPECT_EQ(E.Item(2)->Emails->To_, QStringLiteral("Bob Roe; carl@example.org"));

  // Delete: into the store's own trash, beside the same-named mail already there.
  PluginDeleteItem(E.Item(2));
  EXPECT_TRUE(PluginDeleteFile(E.Item(2)));
  EXPECT_FALSE(QFile::exists(tree.path("Personal/cur/1700000000.M1P1.host:2,S")));
  EXPECT_EQ(FilesIn(tree.path("Personal/.Trash/cur")), 2);

  // Move: the checked mails not yet in the target go to its cur folder, never over another file.
  PickPath("Work\\Projects\\");
  PluginSetItemChecked(E.Item(0), true);
  PluginSetItemChecked(E.Item(3), true);
  std::vector<int> Percent;
  PluginSetOnMoveProgress([&](int Pc) { Percent.push_back(Pc); });
  EXPECT_EQ(PluginMoveSelected(), 2);
  EXPECT_EQ(Percent, (std::vector<int>{25, 50, 75, 100}));
  EXPECT_EQ(FilesIn(tree.path("Work/.Projects/cur")), 3);
  EXPECT_EQ(FilesIn(tree.path("Work/cur")), 0);
  EXPECT_EQ(FilesIn(tree.path("Personal/.Archive/cur")), 1);
}

TEST_F(MailStores, ChangedOrHostileItemsAreRefusedAndTouchNothing) {
  Set("MaildirRoot1", "Personal");
  Set("MaildirRoot2", "Work");
  TScanEngine& E = Engine(4);
  auto P = std::dynamic_pointer_cast<TOlScanner2010>(E.ScannerPlugin());
  ASSERT_NE(P, nullptr);
  AddFolders(*P, {"Personal\\", "Work\\"});
  Scan(E);
  ASSERT_EQ(P->GetCount(), 4);
  // Changed since the scan.
  const QString Work = tree.path("Work/cur/1700000400.M6P1.host:2,S");
  tree.write("Work/cur/1700000400.M6P1.host:2,S", Read(Work) + "changed");
  EXPECT_THROW(P->DeleteItem(3), EOlStoreError);
  EXPECT_FALSE(P->GetItemDeleted(3));
  EXPECT_TRUE(QFile::exists(Work));
  // Ids that leave the store.
  const QString Outside = tree.write("outside/victim", "keep me");
  for (const QString& Id : {QStringLiteral("../outside/victim"), QStringLiteral("cur/../../outside/victim"),
                            QStringLiteral("/etc/passwd"), QStringLiteral("cur/a") + QChar(0) + QStringLiteral("b")}) {
    P->GetItem(0)->EntryID = Id;
    EXPECT_THROW(P->DeleteItem(0), EOlStoreError) << Id.toStdString();
  }
  EXPECT_EQ(Read(Outside), QByteArray("keep me"));
  EXPECT_EQ(FilesIn(tree.path("Personal/.Trash/cur")), 1);
}

TEST_F(MailStores, MboxScanDeleteToTrashAndMove) {
  Set("MboxFolder", "mbox");
  TScanEngine& E = Engine(4);
  auto P = E.ScannerPlugin();
  ASSERT_NE(dynamic_cast<TOlExScanner*>(P.get()), nullptr);
  EXPECT_TRUE(EngineIsOutlookExpressMode());
  ListSink Sink;
  TOlFolderList All;
  P->PopulateFolderTree(Sink, All);
  EXPECT_EQ(Sink.Lines, (QStringList{"Inbox", "  Old", "Sent", "Trash"}));
  EXPECT_NE(All[0]->FolderID, 0u);
  EXPECT_NE(All[0]->FolderID, All[1]->FolderID);

  AddFolders(*P, {"Inbox\\", "Trash\\"});
  Scan(E);
  ASSERT_EQ(E.ItemCount(), 3);
  EXPECT_EQ(E.SummaryInfo().TotalFiles, 5);
  const int Old = RowOf(E, [](PFileItem I) { return I->Path == QStringLiteral("Inbox\\Old\\"); });
  ASSERT_GE(Old, 0);

  PluginDeleteItem(E.Item(Old));
  EXPECT_TRUE(PluginDeleteFile(E.Item(Old)));
  QByteArray Data = Read(tree.path("mbox/Inbox.sbd/Old"));
  ASSERT_EQ(mbox::SplitMbox(Data).size(), 1u);
  TParsedMail Left;
  ASSERT_TRUE(ParseMail(mbox::MessageText(Data), Left));
  EXPECT_EQ(Left.Subject, QStringLiteral("Long"));
  EXPECT_EQ(mbox::SplitMbox(Read(tree.path("mbox/Trash"))).size(), 2u);

  // Move both Inbox rows to Sent: the Inbox keeps only the other mail, its index is gone.
  PickPath("Sent\\");
  for (int r = 0; r < E.ItemCount(); ++r) PluginSetItemChecked(E.Item(r), true);
  EXPECT_EQ(PluginMoveSelected(), 2);
  const auto Inbox = mbox::SplitMbox(Read(tree.path("mbox/Inbox")));
  ASSERT_EQ(Inbox.size(), 1u);
  ASSERT_TRUE(ParseMail(mbox::MessageText(Read(tree.path("mbox/Inbox"))), Left));
  EXPECT_EQ(Left.Subject, QStringLiteral("Other"));
  EXPECT_FALSE(QFile::exists(tree.path("mbox/Inbox.msf")));
  EXPECT_EQ(mbox::SplitMbox(Read(tree.path("mbox/Sent"))).size(), 2u);
  EXPECT_FALSE(QFile::exists(tree.path("mbox/Inbox.lock")));
}

TEST_F(MailStores, MboxBodyIsComparedWholePastAZeroCharacter) {
  Set("MboxFolder", "mbox");
  TOlExScanner S;
  S.Connect();
  S.FScanOptions = TOlScanOptions{TOlScanOption::olSubfolders};  // no comparison: everything is one group
  AddFolders(S, {"Inbox\\"});
  int Done = 0;
  S.FOnScanComplete = [&](IScanEnginePlugin*) { ++Done; };
  S.StartScan();
  ASSERT_TRUE(WaitUntil([&] { return Done == 1; }));
  ASSERT_EQ(S.GetCount(), 5);
  for (int r = 0; r < 5; ++r) {
    auto* M = static_cast<TOlMailItem*>(S.GetItem(r));
    if (M->Subject != QStringLiteral("Long")) continue;
    // 5,000 "x", a zero character and "after zero": the text after the zero counts too (the empty line that
    // parts it from the next message is the mailbox's, not the mail's).
    TOlMailItem Whole;
    Whole.SetBody(QString(5000, QLatin1Char('x')) + QChar(0) + QStringLiteral("after zero\n"));
    EXPECT_EQ(M->BodyLength, Whole.BodyLength);
    EXPECT_EQ(M->BodyDigest, Whole.BodyDigest);
  }
}

TEST_F(MailStores, VCardFolderScanMergeAndDelete) {
  Set("ContactsFolder", "contacts");
  Set("AddressBookFile", "addressbook.vcf");
  TScanEngine& E = Engine(5);
  auto P = E.ScannerPlugin();
  ASSERT_NE(dynamic_cast<TOlContactScanner2010*>(P.get()), nullptr);
  Scan(E);  // no scan folder: the whole contacts folder
  ASSERT_EQ(E.ItemCount(), 4);
  // The group card is no contact: told as not scanned.
  EXPECT_EQ(E.SummaryInfo().TotalFiles, 5);
  ASSERT_EQ(E.SkipInfo().SourceKinds.size(), 1u);
  EXPECT_EQ(E.SkipInfo().SourceKinds[0].Count, 1);
  EXPECT_EQ(E.SkipInfo().SourceKinds[0].One, QStringLiteral("%1 group card"));
  const int Ann = RowOf(E, [](PFileItem I) { return I->Name == QStringLiteral("Ann Lee"); });
  const int Ann2 = RowOf(E, [](PFileItem I) { return I->Name == QStringLiteral("ann lee"); });
  const int Bob = RowOf(E, [](PFileItem I) { return I->Name == QStringLiteral("Roe, Bob") && I->Path == "contacts\\"; });
  ASSERT_GE(Ann, 0);
  ASSERT_GE(Ann2, 0);
  ASSERT_GE(Bob, 0);
  EXPECT_EQ(E.Item(Ann)->DupGroup, E.Item(Ann2)->DupGroup);

  const QByteArray Before = Read(tree.path("contacts/ann.vcf"));
  PluginSetEmailChecked(E.Item(Ann2), 2, true);
  PluginMergeItem(E.Item(Ann));
  EngineUpdateItem(Ann);
  EXPECT_EQ(E.Item(Ann)->Emails->Address2, QStringLiteral("ANN@example.org"));
  QByteArray Expected = Before;
  Expected.replace("EMAIL;TYPE=INTERNET:ann@example.org\r\n",
                   "EMAIL;TYPE=INTERNET:ann@example.org\r\nEMAIL;TYPE=INTERNET:ANN@example.org\r\n");
  EXPECT_EQ(Read(tree.path("contacts/ann.vcf")), Expected);

  PluginDeleteItem(E.Item(Bob));
  EXPECT_TRUE(PluginDeleteFile(E.Item(Bob)));
  EXPECT_FALSE(QFile::exists(tree.path("contacts/bob.vcf")));
  EXPECT_TRUE(QFile::exists(tree.path("contacts/Deleted Items/bob.vcf")));
}

TEST_F(MailStores, AddressBookFileScanMergeKeepsABackupAndDelete) {
  Set("AddressBookFile", "addressbook.vcf");
  TScanEngine& E = Engine(5);
  auto P = E.ScannerPlugin();
  ASSERT_NE(dynamic_cast<TOlExContactScanner*>(P.get()), nullptr);
  // Add Folder offers the one pseudo folder, once.
  EXPECT_EQ(PluginAddScanFolder(), 0);
  EXPECT_EQ(PluginAddScanFolder(), 0);
  QStringList Names;
  PluginGetScanFolderNames(Names);
  EXPECT_EQ(Names, QStringList{"All Contacts"});
  EXPECT_EQ(P->AddExcludeFolder(), -1);
  EXPECT_EQ(P->MoveSelected(), 0);
  Scan(E);
  ASSERT_EQ(E.ItemCount(), 2);
  EXPECT_EQ(E.Item(0)->Path, QStringLiteral("All Contacts"));
  EXPECT_EQ(E.Item(0)->Size, 1024);
  const int Kept = RowOf(E, [](PFileItem I) { return I->Name == QStringLiteral("Ann Lee"); });
  const int Other = 1 - Kept;
  const QByteArray Before = Read(tree.path("addressbook.vcf"));
  PluginSetEmailChecked(E.Item(Other), 1, true);  // A2@: differs from a2@ only in case, so it is added
  PluginSetEmailChecked(E.Item(Other), 2, true);
  PluginMergeItem(E.Item(Kept));
  EXPECT_EQ(Read(tree.path("addressbook.vcf.bak")), Before);
  const vcard::TVCardFile After = vcard::ParseVCardFile(Read(tree.path("addressbook.vcf")));
  ASSERT_EQ(After.Cards.size(), 4u);
  EXPECT_EQ(After.Cards[0].Emails(), (QStringList{"ann@example.org", "a2@example.org", "A2@example.org", "new@example.org"}));

  PluginDeleteItem(E.Item(Other));
  EXPECT_TRUE(PluginDeleteFile(E.Item(Other)));
  const vcard::TVCardFile Gone = vcard::ParseVCardFile(Read(tree.path("addressbook.vcf")));
  ASSERT_EQ(Gone.Cards.size(), 3u);
  EXPECT_EQ(Gone.Cards[1].FullName(), QStringLiteral("Group"));
}

TEST_F(MailStores, MboxRowsAreDeletedAsOneBatchAndRefusalsGiveTheirReason) {
  QByteArray Box;
  for (int i = 0; i < 4; ++i)
    Box += "From - Mon Nov 06 10:00:0" + QByteArray::number(i) +
           " 2023\nFrom: Ann <a@example.org>\nTo: b@example.org\nSubject: Same\n\nThe same body.\n\n";
  Box += "From - Mon Nov 06 11:00:00 2023\nFrom: Ann <a@example.org>\nSubject: Other\n\nOther.\n";
  tree.write("box/Inbox", Box);
  tree.write("box/Inbox.msf", "index");
  Set("MboxFolder", "box");
  TScanEngine& E = Engine(4);
  auto P = E.ScannerPlugin();
  ASSERT_TRUE(P->BatchesActions());
  AddFolders(*P, {"Inbox\\"});
  Scan(E);
  ASSERT_EQ(E.ItemCount(), 4);
  // A mail program changes the third copy after the scan.
  QByteArray Changed = Box;
  const qsizetype Third = Changed.indexOf("From - Mon Nov 06 10:00:02");
  Changed.replace(Changed.indexOf("The same body.", Third), 3, "THE");
  tree.write("box/Inbox", Changed);
  std::vector<PFileItem> Items;
  for (int r = 1; r < 4; ++r) Items.push_back(E.Item(r));
  PluginTakeActionFailures();
  int Tried = 0, Failed = 0;
  DeleteSourceItems(&E, Items, Tried, Failed);
  EXPECT_EQ(Tried, 3);
  EXPECT_EQ(Failed, 1);
  const QStringList Why = PluginTakeActionFailures();
  ASSERT_EQ(Why.size(), 1);
  EXPECT_TRUE(Why[0].startsWith("Inbox\\Same: ")) << Why[0].toStdString();
  EXPECT_TRUE(Why[0].contains("no longer in the mailbox")) << Why[0].toStdString();
  const auto Left = mbox::SplitMbox(Read(tree.path("box/Inbox")));
  EXPECT_EQ(Left.size(), 3u) << "the first copy, the changed one and the other mail stay";
  EXPECT_EQ(mbox::SplitMbox(Read(tree.path("box/Trash"))).size(), 2u);
  EXPECT_FALSE(QFile::exists(tree.path("box/Inbox.msf")));
}

TEST_F(MailStores, TheSecondBindingServesWhenTheFirstFails) {
  Set("MaildirRoot1", "Personal");
  Set("ContactsFolder", "contacts");
  SetOlScannerFactory([](TOlScannerClass C) -> std::shared_ptr<TOlScannerBase> {
    switch (C) {
      case TOlScannerClass::OlScanner2010:
      case TOlScannerClass::OlContactScanner2010: {
        auto F = std::make_shared<FakeMailScanner>();
        F->ConnectError = "first binding missing";
        return F;
      }
      case TOlScannerClass::OlScanner: return std::make_shared<TOlScanner>();
      case TOlScannerClass::OlContactScanner: return std::make_shared<TOlContactScanner>();
      default: return nullptr;
    }
  });
  TScanEngine& E = Engine(4);
  EXPECT_NE(dynamic_cast<TOlScanner*>(E.ScannerPlugin().get()), nullptr);
  FreeScanEngine();
  TScanEngine& C = Engine(5);
  EXPECT_NE(dynamic_cast<TOlContactScanner*>(C.ScannerPlugin().get()), nullptr);
  Scan(C);
  EXPECT_EQ(C.ItemCount(), 4);
}

TEST_F(MailStores, OptionsWithoutAComparisonCountAsNone) {
  Set("MaildirRoot1", "Personal");
  Settings.OutlookOptions = TOutlookOptions{TOutlookOption::olSubfolders, TOutlookOption::olCaseSensitive};
  TScanEngine& E = Engine(4);
  auto P = std::dynamic_pointer_cast<TOlScanner2010>(E.ScannerPlugin());
  ASSERT_NE(P, nullptr);
  AddFolders(*P, {"Personal\\"});
  Scan(E);
  ASSERT_EQ(infos.size(), 1);
  EXPECT_TRUE(infos[0].contains("No options specified for emails scan"));
  EXPECT_EQ(P->FScanOptions.ToBits(), 221);
  EXPECT_EQ(E.ItemCount(), 3) << "not every mail in one group";
}

}  // namespace
