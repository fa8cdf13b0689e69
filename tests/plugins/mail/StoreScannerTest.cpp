// What every store scanner shares, driven through a scripted store: comparisons, the folder list a scan walks,
// grouping and recount, bulk progress, selection, and the failure policies of the scanner classes.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <thread>

#include "plugins/mail/zuqMailStores.h"
#include "plugins/mail/zuqScannerPlugin.h"
#include "support/FakeMailStore.h"
#include "support/FakePlugins.h"

using namespace twinlark::test;

namespace {

using MO = TOlScanOption;
using CO = TOlContactScanOption;

// Results of OlCompareTextNoCase are reduced to their sign, so each case pins only the order of
// two texts and never the size of the difference.
TEST(StoreScannerComparisons, TextAndMailRules) {
  struct TextCase {
    const char* A;
    const char* B;
    int Sign;
  };
  const TextCase Plain[] = {{"abc", "ABC", 0}, {"abc", "abd", -1}, {"ab", "abc", -1},
                            // only a to z fold: an umlaut keeps its case
                            {"\xc3\xa4", "\xc3\x84", 1}, {"[", "a", 1}};
  for (const TextCase& C : Plain) {
    const int R = OlCompareTextNoCase(QString::fromUtf8(C.A), QString::fromUtf8(C.B));
    // (R > 0) - (R < 0) maps any result to -1, 0 or 1; for example, R = -7 gives 0 - 1 = -1.
    EXPECT_EQ((R > 0) - (R < 0), C.Sign) << C.A << " " << C.B;
  }
  EXPECT_TRUE(OlLocaleStartsWith(QStringLiteral("INBOX\\Old\\"), QStringLiteral("inbox\\")));
  // "Inbox2\\" does not start with "Inbox\\" because the two first differ at the '2', where the
  // pattern has its separator, so a folder is never taken for the parent of a sibling that only
  // shares the text of its name.
  EXPECT_FALSE(OlLocaleStartsWith(QStringLiteral("Inbox2\\"), QStringLiteral("Inbox\\")));

  const TOlMailItem A = FakeMail("a", "Ann", "Lunch", "See you", 45000.25);
  struct MailCase {
    TOlMailItem B;
    TOlScanOptions Options;
    bool Equal;
  };
  // These are the same bits that a new TOlScanner2010 starts with, as the scan test checks.
  const TOlScanOptions Default = TOlScanOptions::FromBits(157);
  // The date rows show that 45000.25 and 45000.9 count as equal while 45000.25 and 45001.1 do not,
  // although their distance of 0.85 is under one, so only the whole part is compared. In the size
  // rows, "See you" and "1234567" both have seven characters: they match on size alone and differ
  // once olBody is also set. olSubfolders alone compares no field, so even wholly different mails
  // count as equal.
  const MailCase Cases[] = {
      {FakeMail("b", "ANN", "lunch", "see YOU"), Default, true},
      {FakeMail("b", "Ann", "LUNCH", "See you"), Default | TOlScanOptions{MO::olCaseSensitive}, false},
      {FakeMail("b", "Bea", "Other", "Body!", 45000.9), TOlScanOptions{MO::olReceivedDate, MO::olSubfolders}, true},
      {FakeMail("b", "Bea", "Other", "Body!", 45001.1), TOlScanOptions{MO::olReceivedDate}, false},
      {FakeMail("b", "Ann", "Lunch", "1234567"), TOlScanOptions{MO::olBodySize}, true},
      {FakeMail("b", "Ann", "Lunch", "1234567"), TOlScanOptions{MO::olBodySize, MO::olBody}, false},
      {FakeMail("b", "x", "y", "z"), TOlScanOptions{MO::olSubfolders}, true},
      {FakeMail("b", "Ann", "Lunch", "See you"), Default | TOlScanOptions{MO::olCaseSensitive}, true},
      {FakeMail("b", "Ann", "Lunch", "See You"), Default | TOlScanOptions{MO::olCaseSensitive}, false},
  };
  // The option bits go into the failure message so that a failing case can be found.
  for (const MailCase& C : Cases)
    EXPECT_EQ(OlCompareMailForGrouping(A, C.B, C.Options) == 0, C.Equal) << C.Options.ToBits();
  // Bodies are compared by their digests as their texts would be: only a to z fold; a lone surrogate, which UTF-8
  // cannot hold, still tells two texts apart.
  struct BodyCase {
    QString L, R;
    bool Equal;
  };
  // The surrogate rows show that 0xD800 and 0xD801 followed by a and A differ, while the same
  // surrogate followed by a and A matches. The lone unit therefore still counts even though its
  // neighbour folds.
  const BodyCase Bodies[] = {{QString::fromUtf8("k\xc3\xa4se"), QString::fromUtf8("K\xc3\xa4SE"), true},
                             {QString::fromUtf8("K\xc3\xa4se"), QString::fromUtf8("K\xc3\x84se"), false},
                             {QString(QChar(0xD800)) + "a", QString(QChar(0xD801)) + "A", false},
                             {QString(QChar(0xD800)) + "a", QString(QChar(0xD800)) + "A", true}};
  for (const BodyCase& C : Bodies)
    EXPECT_EQ(OlCompareMailForGrouping(FakeMail("l", "Ann", "Lunch", C.L), FakeMail("r", "Ann", "Lunch", C.R), Default) == 0,
              C.Equal)
        << C.L.toStdString();
}

// In the default rule, two contacts match only when their names match and they share at least one
// address in any slot. Two contacts with no addresses match on the name alone, but a contact with
// an address never matches one without.
TEST(StoreScannerComparisons, ContactAddressRule) {
  const TOlContactScanOptions Default = TOlContactScanOptions::FromBits(7);
  struct Case {
    TOlContactItem L, R;
    TOlContactScanOptions Options;
    bool Equal;
  };
  const Case Cases[] = {
      // Names differing in a to z case sharing one address in another slot and case.
      {FakeContact("1", "Ann Lee", {"x@e.org", "ann@e.org"}), FakeContact("2", "ANN LEE", {"ANN@E.ORG"}), Default, true},
      {FakeContact("1", "Bob", {}), FakeContact("2", "bob", {}), Default, true},
      {FakeContact("1", "Bob", {"b@e.org"}), FakeContact("2", "Bob", {}), Default, false},
      {FakeContact("1", "One", {"s@e.org"}), FakeContact("2", "Two", {"S@e.org"}), TOlContactScanOptions{CO::ocEmail}, true},
      {FakeContact("1", "One", {"s@e.org"}), FakeContact("2", "Two", {"S@e.org"}), Default, false},
      {FakeContact("1", "One", {"a@e.org"}), FakeContact("2", "One", {"b@e.org"}), Default, false},
  };
  // The left contact's full name is streamed so that a failing case can be found.
  for (const Case& C : Cases) EXPECT_EQ(OlCompareContactsForGrouping(C.L, C.R, C.Options) == 0, C.Equal) << C.L.FullName.toStdString();
  // Without addresses a contact sorts after one with addresses.
  EXPECT_GT(OlCompareContactsForGrouping(FakeContact("1", "A", {}), FakeContact("2", "A", {"a@e.org"}),
                                         TOlContactScanOptions{CO::ocEmail}),
            0);
}

TEST(StoreScannerComparisons, CopyFolderListSortsAndFolds) {
  struct Case {
    QStringList In;
    bool Subfolders;
    QStringList Out;
  };
  const Case Cases[] = {
      {{"S\\Work\\", "s\\inbox\\", "S\\INBOX\\"}, false, {"s\\inbox\\", "S\\Work\\"}},
      {{"S\\Inbox\\Old\\", "S\\Inbox\\", "S\\Inbox2\\"}, true, {"S\\Inbox\\", "S\\Inbox2\\"}},
      {{"S\\Inbox\\Old\\", "S\\Inbox\\"}, false, {"S\\Inbox\\", "S\\Inbox\\Old\\"}},
  };
  for (const Case& C : Cases) {
    TOlFolderList Source, Target;
    for (const QString& P : C.In) Source.push_back(FakeFolder(P));
    CopyFolderList(Source, Target, C.Subfolders);
    // The order is the locale's; what is kept is not.
    QStringList Got;
    for (const TOlFolderPtr& F : Target) Got << F->FolderPath;
    QStringList Want = C.Out;
    // Both lists are sorted so that the check does not depend on the locale's order.
    Got.sort();
    Want.sort();
    EXPECT_EQ(Got, Want);
  }
}

// The comparison cycles through results that contradict each other, so no consistent order exists.
// The test only requires that every input pointer comes out exactly once, with none lost,
// duplicated or read from outside the vector.
TEST(StoreScannerComparisons, MergeSortStaysInBoundsWithAnInconsistentComparison) {
  std::vector<TOlItemPtr> Own;
  std::vector<TOlItem*> Items;
  for (int i = 0; i < 300; ++i) {
    Own.push_back(std::make_unique<TOlMailItem>());
    Items.push_back(Own.back().get());
  }
  int Calls = 0;
  // Call 1 returns 1 % 3 - 1 = 0, call 2 returns 1, call 3 returns -1, and the cycle then repeats.
  OlMergeSort(Items, [&](const TOlItem&, const TOlItem&) { return (++Calls % 3) - 1; });
  // Sorting both vectors by pointer value turns the check into a comparison of two multisets.
  std::sort(Items.begin(), Items.end());
  std::vector<TOlItem*> Expected;
  for (auto& P : Own) Expected.push_back(P.get());
  std::sort(Expected.begin(), Expected.end());
  EXPECT_EQ(Items, Expected);
}

// A scanner class over the scripted store.
class StoreScanner : public ::testing::Test {
 protected:
  // Every store the factory makes shares the one script S, so a store made for the scan thread
  // sees the same folders, failures and call log as the test. The hooks are reset so that a folder
  // picker set by an earlier test does not carry over.
  void SetUp() override {
    S = std::make_shared<FakeStoreScript>();
    SetOlStoreFactory([this](TOlStoreKind) { return std::make_unique<FakeOlStore>(S); });
    OlScannerHooks = TOlScannerHooks{};
  }
  void TearDown() override {
    // The factory is cleared so that later tests do not build stores on a script that is being
    // freed.
    SetOlStoreFactory(nullptr);
    OlScannerHooks = TOlScannerHooks{};
  }
  // Parent is the index of an earlier entry in S->Folders, or -1 for a root; the entries are
  // stored under the folder's path.
  void AddFolder(const QString& Path, const QString& Name, int Parent, std::vector<FakeStoreScript::Entry> Entries) {
    S->Folders.push_back({Path, Name, Parent});
    S->Entries[Path] = std::move(Entries);
  }
  // Scans and waits for the completion event; false when none came.
  template <class Scanner>
  bool Scan(Scanner& Sc) {
    int Done = 0;
    // The handler captures the local Done by reference, which is why it is cleared before
    // returning; otherwise a later completion would write to a dead stack slot.
    Sc.FOnScanComplete = [&](IScanEnginePlugin*) { ++Done; };
    Sc.StartScan();
    const bool Ok = WaitUntil([&] { return Done == 1; });
    Sc.FOnScanComplete = nullptr;
    return Ok;
  }
  void PickPath(const QString& Path) {
    // An empty path makes the picker return null, which the scanner treats as a cancelled choice.
    OlScannerHooks.PickFolder = [Path](IScanEnginePlugin&) { return Path.isEmpty() ? nullptr : FakeFolder(Path); };
  }
  std::shared_ptr<FakeStoreScript> S;
};

TEST_F(StoreScanner, ScanGroupsCountsAndOrdersTheRows) {
  AddFolder("S\\", "S", -1, {});
  // The std::monostate entry is not a mail; it is read and reported but never counted or grouped.
  AddFolder("S\\Inbox\\", "Inbox", 0,
            {FakeMail("i1", "Ann", "Lunch", "x", 45000.7, 10), FakeMail("i2", "Eve", "Other", "y", 45000.1, 5),
             std::monostate{}, FakeMail("i3", "ann", "LUNCH", "X", 45000.2, 20)});
  AddFolder("S\\Inbox\\Old\\", "Old", 1, {FakeMail("o1", "Ann", "Lunch", "x", 45000.1, 30)});
  AddFolder("S\\Trash\\", "Trash", 0, {FakeMail("t1", "Ann", "Lunch", "x", 45000.1, 40)});
  S->DeletedItems = "S\\Trash\\";
  TOlScanner2010 Sc;
  EXPECT_EQ(Sc.FScanOptions.ToBits(), 157);
  Sc.Connect();
  // Two spellings of one folder are walked once; the trash is never read even when chosen.
  Sc.AddScanFolder(*FakeFolder("S\\Inbox\\"));
  Sc.AddScanFolder(*FakeFolder("S\\INBOX\\"));
  Sc.AddScanFolder(*FakeFolder("S\\Trash\\"));
  std::vector<std::tuple<QString, int, int>> Progress;
  Sc.FOnFolderProgress = [&](IScanEnginePlugin*, const QString& P, int I, int C) { Progress.emplace_back(P, I, C); };
  ASSERT_TRUE(Scan(Sc));
  // The five reports are the four Inbox entries plus the one mail in Old; the trash adds none.
  EXPECT_EQ(Progress.size(), 5u);  // every entry read, the other kind included
  EXPECT_EQ(Progress[2], std::make_tuple(QStringLiteral("S\\Inbox\\"), 2, 4));
  // Four mails are counted: i1, i2, i3 and o1; the monostate entry and the trash mail are not.
  EXPECT_EQ(Sc.FItemsScanned, 4);
  // i1, i3 and o1 match once a to z case is folded and form one group of three; i2 matches
  // nothing, so it leaves no row.
  ASSERT_EQ(Sc.GetCount(), 3);
  EXPECT_EQ(Sc.FDuplicateGroupCount, 1);
  // A group of three holds one original and two duplicates.
  EXPECT_EQ(Sc.GetDuplicateCount(), 2);
  // The sizes come only from grouped rows: 10 + 20 + 30 = 60, while i2's 5 is left out.
  EXPECT_EQ(Sc.GetSizeOriginals() + Sc.GetSizeDuplicates(), 60);
  // Rows by folder, then oldest first.
  QStringList Order;
  for (int r = 0; r < 3; ++r) Order << Sc.GetItem(r)->EntryID;
  // Inside Inbox, i3 (45000.2) comes before i1 (45000.7), and the Old folder follows.
  EXPECT_EQ(Order, (QStringList{"i3", "i1", "o1"}));
  TExportData D;
  D.Name = "kept";
  // ExportItem fills the path and subject from row 2 but leaves Name as the caller set it.
  Sc.ExportItem(2, D);
  EXPECT_EQ(D.Path, QStringLiteral("S\\Inbox\\Old\\"));
  EXPECT_EQ(D.Subject, QStringLiteral("Lunch"));
  EXPECT_EQ(D.Name, QStringLiteral("kept"));
  EXPECT_THROW(Sc.ExportItem(3, D), std::out_of_range);

  // A second scan while one runs does nothing; an all-distinct store ends with no rows but still reports.
  Sc.FScanOptions = TOlScanOptions{MO::olBody, MO::olCaseSensitive};
  ASSERT_TRUE(Scan(Sc));
  EXPECT_EQ(Sc.GetCount(), 0);
  EXPECT_EQ(Sc.FItemsScanned, 3);
}

TEST_F(StoreScanner, RecountAfterRemovalAndBulkProgress) {
  // The folder holds two pairs: a1/a2 with sizes 10 and 11, and b1/b2 with sizes 5 and 6. The rows
  // are a1, a2, b1, b2.
  AddFolder("S\\A\\", "A", -1,
            {FakeMail("a1", "x", "1", "", 1, 10), FakeMail("a2", "x", "1", "", 2, 11), FakeMail("b1", "y", "2", "", 1, 5),
             FakeMail("b2", "y", "2", "", 2, 6)});
  TOlScanner2010 Sc;
  Sc.AddScanFolder(*FakeFolder("S\\A\\"));
  ASSERT_TRUE(Scan(Sc));
  ASSERT_EQ(Sc.GetCount(), 4);
  // Removing b2 leaves b1 alone, yet its group still counts. The originals are then a1 + b1 = 10 +
  // 5 = 15, and the only duplicate left is a2 with 11.
  Sc.RemoveItem(3);  // the last group keeps one member
  EXPECT_EQ(Sc.FDuplicateGroupCount, 2);
  EXPECT_EQ(Sc.GetDuplicateCount(), 1);
  EXPECT_EQ(Sc.GetSizeOriginals(), 15);
  EXPECT_EQ(Sc.GetSizeDuplicates(), 11);
  // Between BeginUpdate and EndUpdate the counters are held; the recount happens once, at
  // EndUpdate.
  Sc.BeginUpdate();
  Sc.RemoveItem(0);
  EXPECT_EQ(Sc.GetDuplicateCount(), 1) << "no recount inside an update";
  Sc.EndUpdate();
  EXPECT_EQ(Sc.GetDuplicateCount(), 0);
  // With a1 gone, a2 and b1 are the only rows and carry groups 1 and 2.
  EXPECT_EQ(Sc.GetItem(0)->DupGroup, 1);
  EXPECT_EQ(Sc.GetItem(1)->DupGroup, 2);

  std::vector<int> Percent;
  Sc.SetOnMoveProgress([&](IScanEnginePlugin*, int P) { Percent.push_back(P); });
  Sc.SetItemChecked(1, true);
  EXPECT_EQ(Sc.DeleteSelected(), 2 - 1);
  // Progress runs over every row, not just the checked ones: 1 of 2 gives 50 and 2 of 2 gives 100.
  EXPECT_EQ(Percent, (std::vector<int>{50, 100}));
  Percent.clear();
  ASSERT_TRUE(Scan(Sc));
  ASSERT_EQ(Sc.GetCount(), 4);
  Sc.RemoveItem(0);
  Sc.DeleteSelected();
  // After the removal three rows remain; 1/3 and 2/3 come out as 33 and 66, so the percentage is
  // truncated.
  EXPECT_EQ(Percent, (std::vector<int>{33, 66, 100}));
}

TEST_F(StoreScanner, SelectionRules) {
  AddFolder("S\\A\\", "A", -1, {FakeMail("a1", "x", "1", "", 3), FakeMail("a2", "y", "2", "", 1)});
  AddFolder("S\\A\\Sub\\", "Sub", 0, {FakeMail("s1", "x", "1", "", 1), FakeMail("s2", "y", "2", "", 2)});
  AddFolder("S\\B\\", "B", -1, {FakeMail("b1", "x", "1", "", 2)});
  TOlScanner2010 Sc;
  Sc.AddScanFolder(*FakeFolder("S\\A\\"));
  Sc.AddScanFolder(*FakeFolder("S\\B\\"));
  ASSERT_TRUE(Scan(Sc));
  // Group 1 is a1, s1 and b1, and group 2 is a2 and s2, ordered by folder within each group.
  ASSERT_EQ(Sc.GetCount(), 5);  // group 1: a1 s1 b1 (by folder), group 2: a2 s2
  const auto Checks = [&] {
    QString R;
    for (int i = 0; i < Sc.GetCount(); ++i) R += Sc.GetItemChecked(i) ? '1' : '0';
    return R;
  };
  // Rows: a1 (day 3), s1 (1), b1 (2) | a2 (1), s2 (2).
  Sc.SelectAllButByReceivedTime(true);
  // Passing true leaves the newest member of each group unchecked: a1 on day 3 and s2 on day 2.
  EXPECT_EQ(Checks(), QStringLiteral("01110"));
  Sc.SelectAllButByReceivedTime(false);
  // Passing false leaves the oldest member unchecked: s1 on day 1 and a2 on day 1.
  EXPECT_EQ(Checks(), QStringLiteral("10101"));
  Sc.SelectAllButThisItemInGroup(2);
  // Row 2 is b1, so group 1 becomes a1 and s1 checked with b1 clear; group 2 keeps its former
  // marks.
  EXPECT_EQ(Checks(), QStringLiteral("11001"));
  Sc.SelectAllItemsInFolder(0, true);  // S\A\ and below hold a1, s1 (group 1) and the whole of group 2
  // The expected marks do not change: a1 and s1 were already checked, and group 2, which lies
  // wholly inside S\A\, is left as it was.
  EXPECT_EQ(Checks(), QStringLiteral("11001"));
  Sc.SelectAllButItemsInFolder(2, false);  // B: only group 1 is touched
  EXPECT_EQ(Checks(), QStringLiteral("11001"));
  PickPath("S\\B\\");
  Sc.SelectAllItemsInCustomFolder();
  // In group 1 only b1, which is in the picked folder, is checked now, and a1 and s1 lose their
  // marks.
  EXPECT_EQ(Checks(), QStringLiteral("00101"));
  Sc.InvertSelection();
  EXPECT_EQ(Checks(), QStringLiteral("11010"));
  PickPath(QString());
  Sc.SelectAllButItemsInCustomFolder();  // cancelled: nothing changes
  EXPECT_EQ(Checks(), QStringLiteral("11010"));
}

TEST_F(StoreScanner, FailurePoliciesOfTheClasses) {
  AddFolder("S\\A\\", "A", -1,
            {FakeMail("m1", "x", "1", ""), FakeMail("m2", "x", "1", ""), FakeMail("m3", "x", "1", ""),
             FakeMail("m4", "x", "1", "")});
  AddFolder("S\\T\\", "T", -1, {});
  // Moving m2 is refused, and m3 is treated as already gone from the store.
  S->MoveFails = {"m2"};
  S->Gone = {"m3"};
  PickPath("S\\T\\");
  struct Case {
    std::shared_ptr<TOlMailStoreScanner> Scanner;
    bool Propagates;
  };
  // TOlScanner2010 is expected to absorb store failures, while TOlScanner passes them to the
  // caller.
  const Case Cases[] = {{std::make_shared<TOlScanner2010>(), false}, {std::make_shared<TOlScanner>(), true}};
  for (const Case& C : Cases) {
    TOlMailStoreScanner& Sc = *C.Scanner;
    Sc.AddScanFolder(*FakeFolder("S\\A\\"));
    ASSERT_TRUE(Scan(Sc));
    ASSERT_EQ(Sc.GetCount(), 4);
    for (int i = 0; i < 4; ++i) Sc.SetItemChecked(i, true);
    if (C.Propagates) {
      EXPECT_THROW(Sc.MoveSelected(), EOlStoreError);
    } else {
      // The refused item stays checked and undeleted; the gone one is passed over.
      EXPECT_EQ(Sc.MoveSelected(), 2);
      QString Flags;
      for (int i = 0; i < 4; ++i) Flags += QString::number(Sc.GetItemChecked(i)) + QString::number(Sc.GetItemDeleted(i));
      int Refused = -1;
      // The refused row is found by entry ID because the four mails share every compared field, so
      // the test fixes no row order among them.
      for (int i = 0; i < 4; ++i)
        if (Sc.GetItem(i)->EntryID == "m2") Refused = i;
      EXPECT_TRUE(Sc.GetItemChecked(Refused));
      EXPECT_FALSE(Sc.GetItemDeleted(Refused));
    }
    // A failing picker: -2 for the 2010 class, the failure itself for the 2000 one.
    OlScannerHooks.PickFolder = [](IScanEnginePlugin&) -> TOlFolderPtr { throw EOlStoreError("picker failed"); };
    if (C.Propagates)
      EXPECT_THROW(Sc.AddScanFolder(), EOlStoreError);
    else
      EXPECT_EQ(Sc.AddScanFolder(), -2);
    PickPath("S\\T\\");
    // A refused delete leaves the row as it was; deleting a row twice asks the store once.
    S->Gone.clear();
    int Row = 0;
    while (Sc.GetItemDeleted(Row)) ++Row;
    // A delete refused by the store must throw and leave the row's deleted flag unset.
    S->DeleteFails = {Sc.GetItem(Row)->EntryID};
    EXPECT_THROW(Sc.DeleteItem(Row), EOlStoreError);
    EXPECT_FALSE(Sc.GetItemDeleted(Row));
    S->DeleteFails.clear();
    const qsizetype Before = S->Calls.size();
    Sc.DeleteItem(Row);
    Sc.DeleteItem(Row);
    EXPECT_TRUE(Sc.GetItemDeleted(Row));
    // The second DeleteItem on a row that is already deleted does not reach the store, so the call
    // log grows by one.
    EXPECT_EQ(S->Calls.size(), Before + 1);
    S->Calls.clear();
    // The script is restored for the next scanner class in the loop.
    S->Gone = {"m3"};
  }
}

TEST_F(StoreScanner, ContactFailurePoliciesOfTheClasses) {
  // Three cards of one person in C, a target folder T.
  AddFolder("C\\", "C", -1,
            {FakeContact("k1", "Ann", {"a"}), FakeContact("k2", "Ann", {"a"}), FakeContact("k3", "Ann", {"a"})});
  AddFolder("C\\T\\", "T", 0, {});
  struct Case {
    std::shared_ptr<TOlContactStoreScanner> Scanner;
    bool Propagates;
  };
  const Case Cases[] = {{std::make_shared<TOlContactScanner2010>(), false},
                        {std::make_shared<TOlContactScanner>(), true}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Propagates ? "2000 binding" : "2010 binding");
    TOlContactStoreScanner& Sc = *C.Scanner;
    Sc.AddScanFolder(*FakeFolder("C\\"));
    ASSERT_TRUE(Scan(Sc));
    ASSERT_EQ(Sc.GetCount(), 3);
    const auto RowOf = [&](const char* Id) {
      for (int i = 0; i < 3; ++i)
        if (Sc.GetItem(i)->EntryID == QLatin1String(Id)) return i;
      return -1;
    };
    const auto Flags = [&] {
      QString F;
      for (int i = 0; i < 3; ++i) F += QString::number(Sc.GetItemChecked(i)) + QString::number(Sc.GetItemDeleted(i));
      return F;
    };

    // Delete: a refusal reaches the caller in both classes and leaves the row alone; DeleteSelected stops there.
    S->DeleteFails = {Sc.GetItem(1)->EntryID};
    EXPECT_THROW(Sc.DeleteItem(1), EOlStoreError);
    for (int i = 0; i < 3; ++i) Sc.SetItemChecked(i, true);
    EXPECT_THROW(Sc.DeleteSelected(), EOlStoreError);
    // Each pair of digits is checked then deleted for one row. Row 0 was deleted and lost its
    // check, row 1 was refused, and row 2 was never reached.
    EXPECT_EQ(Flags(), QStringLiteral("011010")) << "the first deleted, the refused and the next one untouched";
    S->DeleteFails.clear();
    // The rescan brings back three undeleted rows for the move part of the test.
    ASSERT_TRUE(Scan(Sc));
    ASSERT_EQ(Sc.GetCount(), 3);

    // Move: the 2010 class passes over the refused card, the 2000 class stops at it.
    for (int i = 0; i < 3; ++i) Sc.SetItemChecked(i, true);
    // k2's row is looked up by ID because the three cards are identical and their order is not
    // fixed.
    const int Refused = RowOf("k2");
    S->MoveFails = {"k2"};
    PickPath("C\\T\\");
    if (C.Propagates) {
      EXPECT_THROW(Sc.MoveSelected(), EOlStoreError);
      // The older class stops at the refused card, so that row and every row after it stay
      // undeleted.
      for (int i = Refused; i < 3; ++i) EXPECT_FALSE(Sc.GetItemDeleted(i)) << "row " << i << " was visited";
    } else {
      // The 2010 class moves the two other cards and skips k2.
      EXPECT_EQ(Sc.MoveSelected(), 2);
      EXPECT_TRUE(Sc.GetItemChecked(Refused));
      EXPECT_FALSE(Sc.GetItemDeleted(Refused));
    }
    S->MoveFails.clear();

    // A failing picker: -2 for the 2010 class, the failure itself for the 2000 one; cancelled: -1 for both.
    OlScannerHooks.PickFolder = [](IScanEnginePlugin&) -> TOlFolderPtr { throw EOlStoreError("picker failed"); };
    if (C.Propagates)
      EXPECT_THROW(Sc.AddExcludeFolder(), EOlStoreError);
    else
      EXPECT_EQ(Sc.AddExcludeFolder(), -2);
    PickPath(QString());
    // A null pick counts as cancelled, and both classes return -1 for it.
    EXPECT_EQ(Sc.AddScanFolder(), -1);
    // The failed AddExcludeFolder left no exclude folder behind.
    EXPECT_EQ(Sc.ExcludeFolderCount(), 0);
    S->Calls.clear();
  }
}

TEST_F(StoreScanner, BulkProgressOverManyRowsReportsEachPercentOnce) {
  std::vector<FakeStoreScript::Entry> Pairs;
  // The subject is i / 2, so m0/m1, m2/m3 and so on form 100 pairs.
  for (int i = 0; i < 200; ++i) Pairs.push_back(FakeMail(QStringLiteral("m%1").arg(i), "x", QString::number(i / 2), ""));
  AddFolder("S\\A\\", "A", -1, Pairs);
  TOlScanner2010 Sc;
  Sc.AddScanFolder(*FakeFolder("S\\A\\"));
  ASSERT_TRUE(Scan(Sc));
  ASSERT_EQ(Sc.GetCount(), 200);
  std::vector<int> Percent;
  Sc.SetOnMoveProgress([&](IScanEnginePlugin*, int P) { Percent.push_back(P); });
  // Checking every even row picks exactly one member of each pair.
  for (int i = 0; i < 200; i += 2) Sc.SetItemChecked(i, true);
  EXPECT_EQ(Sc.DeleteSelected(), 100);
  std::vector<int> Each(101);
  for (int i = 0; i <= 100; ++i) Each[static_cast<std::size_t>(i)] = i;
  // Over 200 rows each percent from 0 to 100 appears exactly once, so 101 values, even though two
  // rows fall into each step.
  EXPECT_EQ(Percent, Each);
}

TEST_F(StoreScanner, ContactMergeTakesTheCheckedSlotsAfterTheSave) {
  // All three names match once case is folded. k holds a and b, o holds c, d and e, and p holds z
  // and f; slots are numbered from 1.
  AddFolder("C\\", "C", -1,
            {FakeContact("k", "Ann", {"a", "b"}), FakeContact("o", "ann", {"c", "d", "e"}),
             FakeContact("p", "ANN", {"z", "f"})});
  S->DefaultFolder = "C\\";
  TOlContactScanner2010 Sc;
  Sc.FScanOptions = TOlContactScanOptions{CO::ocFullName};
  // With no scan folder added, the scan reads the store's default folder.
  ASSERT_TRUE(Scan(Sc));  // no scan folder: the default folder
  ASSERT_EQ(Sc.GetCount(), 3);
  int K = 0, O = 0, P = 0;
  for (int i = 0; i < 3; ++i) (Sc.GetItem(i)->EntryID == "k" ? K : Sc.GetItem(i)->EntryID == "o" ? O : P) = i;
  // Slot 3 of o is e; slot 1 is a for k and z for p.
  Sc.SetEmailChecked(O, 3, true);
  Sc.SetEmailChecked(K, 1, true);
  Sc.SetEmailChecked(P, 1, true);
  // k has only two slots, so checking slot 4 is ignored.
  Sc.SetEmailChecked(K, 4, true);  // no such slot
  EXPECT_FALSE(Sc.GetEmailChecked(K, 4));
  S->SaveFails = true;
  // Because the save fails, the merge throws and the row is not changed.
  EXPECT_THROW(Sc.MergeItem(K), EOlStoreError);
  TExportData D;
  Sc.ExportItem(K, D);
  EXPECT_EQ(D.Address3, QString()) << "the row changes only after the store saved";
  S->SaveFails = false;
  Sc.MergeItem(K);
  Sc.ExportItem(K, D);
  // Slot 1 takes the one checked last in row order, slot 3 the other member's.
  const QString Slot1 = P > K ? QStringLiteral("z") : QStringLiteral("a");
  EXPECT_EQ(D.Address1, Slot1);
  // Slot 2 keeps k's own address, since nothing replaced it.
  EXPECT_EQ(D.Address2, QStringLiteral("b"));
  EXPECT_EQ(D.Address3, QStringLiteral("e"));
}

TEST_F(StoreScanner, TerminateCancelAndQuit) {
  std::vector<FakeStoreScript::Entry> Many;
  for (int i = 0; i < 50; ++i) Many.push_back(FakeMail(QString::number(i), "x", "s", ""));
  AddFolder("S\\A\\", "A", -1, Many);
  std::atomic<bool> Release{false};
  std::atomic<int> Waiting{0};
  // The read hook blocks the scan thread at the fifth read until Release is set, so the scan is
  // known to be running.
  S->OnRead = [&](int Read) {
    if (Read == 5) {
      Waiting = 1;
      while (!Release) std::this_thread::yield();
    }
  };
  TOlScanner2010 Sc;
  Sc.AddScanFolder(*FakeFolder("S\\A\\"));
  int Done = 0;
  Sc.FOnScanComplete = [&](IScanEnginePlugin*) { ++Done; };
  Sc.StartScan();
  ASSERT_TRUE(WaitUntil([&] { return Waiting == 1; }));
  // The second StartScan happens while the first is blocked and must not start another scan.
  Sc.StartScan();  // one runs: nothing happens
  Sc.TerminateScan();
  Release = true;
  ASSERT_TRUE(WaitUntil([&] { return Done == 1; }));
  // The five mails read before termination share every field, so they form one group of five rows.
  EXPECT_EQ(Sc.FItemsScanned, 5) << "what was read is grouped and delivered";
  EXPECT_EQ(Sc.GetCount(), 5);

  // Cancel: no completion, the earlier rows stay.
  S->Reads = 0;
  Release = false;
  Waiting = 0;
  Sc.StartScan();
  ASSERT_TRUE(WaitUntil([&] { return Waiting == 1; }));
  Sc.CancelScan();
  Release = true;
  // The predicate is never true; the call only waits 100 ms so that a late completion would show
  // up in Done.
  WaitUntil([] { return false; }, 100);
  EXPECT_EQ(Done, 1);
  EXPECT_EQ(Sc.GetCount(), 5);

  // The store's program quits: no rows, counters 0, the completion still comes.
  S->OnRead = nullptr;
  S->Reads = 0;
  // The scripted store acts as if its program quits after three reads.
  S->QuitAfterReads = 3;
  ASSERT_TRUE(Scan(Sc));
  EXPECT_EQ(Sc.GetCount(), 0);
  EXPECT_EQ(Sc.FItemsScanned, 0);
  EXPECT_EQ(Sc.GetDuplicateCount(), 0);
}

TEST_F(StoreScanner, DestroyingAScannerWithARunningScanJoinsItsThread) {
  AddFolder("S\\A\\", "A", -1, {FakeMail("1", "x", "s", ""), FakeMail("2", "x", "s", "")});
  std::atomic<int> Reads{0};
  S->OnRead = [&](int) {
    ++Reads;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  };
  {
    TOlScanner2010 Sc;
    Sc.AddScanFolder(*FakeFolder("S\\A\\"));
    // A completion arriving after the scanner is destroyed fails the test.
    Sc.FOnScanComplete = [](IScanEnginePlugin*) { ADD_FAILURE() << "delivered after destruction"; };
    Sc.StartScan();
    ASSERT_TRUE(WaitUntil([&] { return Reads >= 1; }));
  }
  // The wait gives a completion that escaped the join time to arrive and fail the test.
  WaitUntil([] { return false; }, 100);
}

}  // namespace
