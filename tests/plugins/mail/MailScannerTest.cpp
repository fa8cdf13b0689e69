// The mail and contact scanners on this system, the scanner factory seam, and the fake scanner the engine's
// tests drive.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <thread>

#include "plugins/mail/zuqScannerPlugin.h"
#include "support/FakePlugins.h"

using namespace twinlark::test;

namespace {

TEST(MailScannerTest, EveryScannerRefusesToConnectWithoutItsStore) {
  // The test's private home has no Maildir and no mail program profile, and no store is set.
  struct Case {
    TOlScannerClass Class;
    bool Contact;
    const char* Message;
    const char* Key;  // the [Sources] key the message tells the user to set
  };
  const Case Cases[] = {
      {TOlScannerClass::OlScanner2010, false, "No Maildir store found", "MaildirRoot0"},
      {TOlScannerClass::OlScanner, false, "No Maildir store found", "MaildirRoot0"},
      {TOlScannerClass::OlExScanner, false, "No mbox mail folders found", "MboxFolder"},
      {TOlScannerClass::OlContactScanner2010, true, "No contacts folder found", "ContactsFolder"},
      {TOlScannerClass::OlContactScanner, true, "No contacts folder found", "ContactsFolder"},
      {TOlScannerClass::OlExContactScanner, true, "Cannot connect to the address book", "AddressBookFile"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Message);
    std::shared_ptr<TOlScannerBase> S = CreateOlScanner(C.Class);
    ASSERT_NE(S, nullptr);
    EXPECT_EQ(S->IsContactScanner(), C.Contact);
    EXPECT_EQ(dynamic_cast<TOlContactScannerBase*>(S.get()) != nullptr, C.Contact);
    try {
      S->Connect();
      ADD_FAILURE() << "connected";
    } catch (const EScannerNotAvailable& E) {
      EXPECT_TRUE(E.Message().startsWith(QLatin1String(C.Message))) << E.Message().toStdString();
      EXPECT_TRUE(E.Message().contains(QLatin1String(C.Key) + QStringLiteral(" in the [Sources] section of ")))
          << E.Message().toStdString();
    }
    // An unconnected scanner has nothing to show or act on; a row outside the list is the list's index error.
    EXPECT_EQ(S->GetCount(), 0);
    EXPECT_EQ(S->GetDuplicateCount(), 0);
    EXPECT_EQ(S->MoveSelected(), 0);
    EXPECT_EQ(S->AddScanFolder(), -1);
    QStringList Names{QStringLiteral("stale")};
    S->GetScanFolderNames(Names);
    EXPECT_TRUE(Names.isEmpty());
    TExportData D;
    EXPECT_THROW(S->ExportItem(0, D), std::out_of_range);
  }
}

TEST(MailScannerTest, OptionSetsUseTheGivenBits) {
  TOlScanOptions Mail{TOlScanOption::olSubfolders, TOlScanOption::olEmailFrom, TOlScanOption::olEmailTo,
                      TOlScanOption::olSubject, TOlScanOption::olBodySize, TOlScanOption::olBody};
  EXPECT_EQ(Mail.ToBits(), 221);
  TOlContactScanOptions Contact{TOlContactScanOption::ocSubfolders, TOlContactScanOption::ocFullName,
                                TOlContactScanOption::ocEmail};
  EXPECT_EQ(Contact.ToBits(), 7);
}

TEST(MailScannerTest, FactoryCanBeReplacedAndRestored) {
  std::vector<TOlScannerClass> Asked;
  SetOlScannerFactory([&](TOlScannerClass C) -> std::shared_ptr<TOlScannerBase> {
    Asked.push_back(C);
    return std::make_shared<FakeContactScanner>();
  });
  auto S = CreateOlScanner(TOlScannerClass::OlContactScanner);
  EXPECT_NE(dynamic_cast<FakeContactScanner*>(S.get()), nullptr);
  ASSERT_EQ(Asked.size(), 1u);
  EXPECT_EQ(Asked[0], TOlScannerClass::OlContactScanner);
  SetOlScannerFactory(nullptr);
  EXPECT_NE(dynamic_cast<TOlContactScanner*>(CreateOlScanner(TOlScannerClass::OlContactScanner).get()), nullptr);
}

FakeScanRow Row(int Group, const QString& Subject, std::int64_t Size) {
  FakeScanRow R;
  R.Data.DupGroup = Group;
  R.Data.Path = QStringLiteral("Inbox\\");
  R.Data.Subject = Subject;
  R.Data.From = QStringLiteral("ann");
  R.Data.Name = QStringLiteral("contact name");
  R.Data.Size = Size;
  return R;
}

TEST(MailScannerTest, FakeMailScannerDeliversRowsAndRecordsActions) {
  FakeMailScanner S;
  S.Rows = {Row(1, QStringLiteral("a"), 10), Row(1, QStringLiteral("a"), 11), Row(2, QStringLiteral("b"), 5),
            Row(2, QStringLiteral("b"), 6), Row(2, QStringLiteral("b"), 7)};
  int Progress = 0, Completed = 0;
  S.FOnFolderProgress = [&](IScanEnginePlugin*, const QString& Path, int Index, int Count) {
    EXPECT_EQ(Path, QStringLiteral("Inbox\\"));
    EXPECT_EQ(Index, Progress);
    EXPECT_EQ(Count, 5);
    ++Progress;
  };
  S.FOnScanComplete = [&](IScanEnginePlugin* Sender) {
    EXPECT_EQ(Sender, &S);
    ++Completed;
  };
  EXPECT_EQ(S.GetCount(), 0);  // nothing before a scan
  S.StartScan();
  ASSERT_TRUE(WaitUntil([&] { return Completed == 1; }));
  EXPECT_EQ(Progress, 5);
  EXPECT_EQ(S.FItemsScanned, 5);
  EXPECT_EQ(S.GetCount(), 5);
  EXPECT_EQ(S.GetDuplicateCount(), 3);
  EXPECT_EQ(S.GetSizeOriginals(), 15);
  EXPECT_EQ(S.GetSizeDuplicates(), 24);

  TExportData D;
  S.ExportItem(2, D);
  EXPECT_EQ(D.Subject, QStringLiteral("b"));
  EXPECT_EQ(D.DupGroup, 2);
  EXPECT_TRUE(D.Name.isEmpty());  // the contact fields of a mail row are left as they were

  S.SetItemChecked(1, true);
  S.SetItemChecked(3, true);
  S.DeleteItem(1);
  EXPECT_TRUE(S.GetItemDeleted(1));
  S.MoveAnswer = 0;
  std::vector<int> Percent;
  S.SetOnMoveProgress([&](IScanEnginePlugin*, int P) { Percent.push_back(P); });
  EXPECT_EQ(S.MoveSelected(), 1);
  EXPECT_EQ(Percent, std::vector<int>{100});
  S.RemoveItem(0);
  EXPECT_EQ(S.GetCount(), 4);
  EXPECT_EQ(S.Calls(), (QStringList{QStringLiteral("StartScan"), QStringLiteral("SetItemChecked 1 1"),
                                    QStringLiteral("SetItemChecked 3 1"), QStringLiteral("DeleteItem 1"),
                                    QStringLiteral("MoveSelected"), QStringLiteral("RemoveItem 0")}));
}

TEST(MailScannerTest, FakeStartedFromAWorkerThreadDeliversOnTheUserInterfaceThread) {
  // As the engine does: its scan thread starts the scanner and waits while the user-interface thread runs.
  auto S = std::make_shared<FakeMailScanner>();
  S->Rows = {Row(1, QStringLiteral("a"), 1), Row(1, QStringLiteral("a"), 1)};
  std::atomic<QThread*> CompletedOn{nullptr};
  S->FOnScanComplete = [&](IScanEnginePlugin*) { CompletedOn = QThread::currentThread(); };
  std::thread Worker([&] { S->StartScan(); });
  Worker.join();
  ASSERT_TRUE(WaitUntil([&] { return CompletedOn != nullptr; }));
  EXPECT_EQ(CompletedOn, QCoreApplication::instance()->thread());
}

TEST(MailScannerTest, CancelledFakeScanDeliversNothing) {
  FakeContactScanner S;
  S.Rows = {Row(1, QString(), 1), Row(1, QString(), 1)};
  int Completed = 0;
  S.FOnScanComplete = [&](IScanEnginePlugin*) { ++Completed; };
  S.StartScan();
  S.CancelScan();
  WaitUntil([] { return false; }, 50);
  EXPECT_EQ(Completed, 0);
  EXPECT_EQ(S.GetCount(), 0);

  // Terminate: the end is still reported.
  S.StartScan();
  S.TerminateScan();
  ASSERT_TRUE(WaitUntil([&] { return Completed == 1; }));
  TExportData D;
  S.ExportItem(0, D);
  EXPECT_EQ(D.Name, QStringLiteral("contact name"));
  EXPECT_TRUE(D.Subject.isEmpty());
}

}  // namespace
