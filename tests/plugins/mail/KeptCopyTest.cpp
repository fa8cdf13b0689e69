// The kept copy of a group is checked before its duplicates go: a kept mail changed, expunged or moved after the
// scan (by another mail program, a synchronising run) or a kept card edited by another address book refuses that
// group's action with the reason, nothing of it removed; a changed duplicate is refused too, and every unchanged
// group still acts. The stores are read back byte for byte (and the mailboxes by neomutt).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstring>
#include <functional>

#include "core/zuqSettings.h"
#include "plugins/mail/zuqMailStores.h"
#include "plugins/mail/zuqScannerPlugin.h"
#include "support/MailFolders.h"
#include "support/MailReaders.h"
#include "support/TestEnv.h"

using namespace twinlark::test;

namespace {

QByteArray Read(const QString& Path) {
  QFile F(Path);
  return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray();
}

bool Write(const QString& Path, const QByteArray& Data) {
  QFile F(Path);
  return F.open(QIODevice::WriteOnly | QIODevice::Truncate) && F.write(Data) == Data.size();
}

QByteArray Mail(const char* Subject) {
  return "From: Ann <a@example.org>\nTo: b@example.org\nSubject: " + QByteArray(Subject) + "\n\nBody of " + Subject + "\n";
}

QByteArray Card(const char* Name) {
  return "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:" + QByteArray(Name) + "\r\nEMAIL:" + QByteArray(Name).toLower() +
         "@example.org\r\nEND:VCARD\r\n";
}

const QString Reason = QStringLiteral("The original of this group was changed or removed after the scan");

// What happens to one group's kept copy or duplicate between the scan and the action.
enum class TChange { KeptChanged, KeptGone, KeptMoved, DuplicateChanged };
const struct {
  TChange Change;
  const char* Name;
  bool KeptRefusal;  // refused for its kept copy (else for the duplicate itself)
} Changes[] = {
    {TChange::KeptChanged, "kept copy changed", true},
    {TChange::KeptGone, "kept copy gone", true},
    {TChange::KeptMoved, "kept copy moved to another folder", true},
    {TChange::DuplicateChanged, "duplicate changed", false},
};

class KeptCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    Ini().EraseSection(QStringLiteral("Sources"));
    OlScannerHooks = TOlScannerHooks{};
  }
  void TearDown() override {
    Ini().EraseSection(QStringLiteral("Sources"));
    OlScannerHooks = TOlScannerHooks{};
  }
  static TZuqIniFile& Ini() { return Settings.GeSettingsIniFile(); }
  void Set(const QString& Key, const QString& Value) { Ini().WriteString(QStringLiteral("Sources"), Key, Value); }

  // Checks the rows of S in Dup's folder (the duplicates of both groups), runs the action and returns its
  // failures; Done receives how many rows were acted on.
  template <class S>
  QStringList Act(S& Scanner, const QString& DupFolder, bool Move, int& Done) {
    for (int r = 0; r < Scanner.GetCount(); ++r)
      Scanner.SetItemChecked(r, Scanner.GetItem(r)->Folder->FolderPath.startsWith(DupFolder));
    Done = Move ? Scanner.MoveSelected() : Scanner.BatchesActions() ? Scanner.DeleteSelected() : DeleteRowByRow(Scanner);
    return Scanner.TakeActionFailures();
  }
  // Deletes the checked rows one by one, as the window does for a store that does not batch: a refused row does
  // not end the action.
  template <class S>
  static int DeleteRowByRow(S& Scanner) {
    int Deleted = 0;
    for (int r = 0; r < Scanner.GetCount(); ++r) {
      if (!Scanner.GetItemChecked(r)) continue;
      try {
        Scanner.DeleteItem(r);
      } catch (const std::exception&) {
      }
      Deleted += Scanner.GetItemDeleted(r);
    }
    return Deleted;
  }
  void PickPath(const QString& Path) {
    OlScannerHooks.PickFolder = [Path](IScanEnginePlugin& P) -> TOlFolderPtr {
      for (TOlFolderPtr& F : MailFolders(P))
        if (F->FolderPath == Path) return std::move(F);
      return nullptr;
    };
  }

  TempTree tree;
};

// Maildir: groups A and B, the kept copies in Inbox, the duplicates in Dup. A's copy changes; B acts.
TEST_F(KeptCopy, MaildirGroupWhoseKeptMailChangedIsRefused) {
  int n = 0;
  for (const auto& C : Changes) {
    for (const bool Move : {false, true}) {
      SCOPED_TRACE(std::string(C.Name) + (Move ? ", move" : ", delete"));
      const QString Acct = QStringLiteral("md%1").arg(n++);
      const QString Root = tree.mkdir(Acct);
      for (const char* F : {"", "/.Dup", "/.Archive"})
        for (const char* Sub : {"/cur", "/new", "/tmp"}) tree.mkdir(Acct + F + Sub);
      const QString KeptA = tree.write(Acct + "/cur/1700000001.M1P1.host:2,S", Mail("A"));
      tree.write(Acct + "/cur/1700000002.M1P1.host:2,S", Mail("B"));
      const QString DupA = tree.write(Acct + "/.Dup/cur/1700000003.M1P1.host:2,S", Mail("A"));
      const QString DupB = tree.write(Acct + "/.Dup/cur/1700000004.M1P1.host:2,S", Mail("B"));
      Set("MaildirRoot0", Root);
      TOlScanner2010 S;
      S.Connect();
      ASSERT_TRUE(ScanMailFolders(S, [&](const QString& P) { return P == Acct + "\\Inbox\\" || P == Acct + "\\Dup\\"; }));
      ASSERT_EQ(S.GetCount(), 4);
      // A flag a mail program set meanwhile renames the kept file: that is no change of the mail.
      ASSERT_TRUE(QFile::rename(Root + "/cur/1700000002.M1P1.host:2,S", Root + "/cur/1700000002.M1P1.host:2,RS"));
      switch (C.Change) {
        case TChange::KeptChanged: ASSERT_TRUE(Write(KeptA, Mail("A") + "A line added by another program.\n")); break;
        case TChange::KeptGone: ASSERT_TRUE(QFile::remove(KeptA)); break;
        case TChange::KeptMoved: ASSERT_TRUE(QFile::rename(KeptA, Root + "/.Archive/cur/" + QFileInfo(KeptA).fileName())); break;
        case TChange::DuplicateChanged: ASSERT_TRUE(Write(DupA, Mail("A") + "changed\n")); break;
      }
      const QByteArray DupABytes = Read(DupA);
      if (Move) PickPath(Acct + "\\Archive\\");
      int Done = 0;
      const QStringList Why = Act(S, Acct + "\\Dup\\", Move, Done);
      EXPECT_EQ(Done, 1) << "group B still acts";
      ASSERT_EQ(Why.size(), 1) << Why.join("; ").toStdString();
      EXPECT_EQ(Why[0].contains(Reason), C.KeptRefusal) << Why[0].toStdString();
      EXPECT_EQ(Read(DupA), DupABytes) << "nothing of group A removed";
      EXPECT_FALSE(QFileInfo::exists(DupB));
    }
  }
}

// Maildir: a kept mail whose flags another mail program changed (its file renamed) still stays, and its group
// acts; one marked as trashed ("T": mutt's maildir_trash, expunged at the next sync) no longer does.
TEST_F(KeptCopy, MaildirKeptMailFlaggedStaysUnlessMarkedTrashed) {
  const struct {
    const char* NewName;  // the kept file's name after another program's flag change, in cur/ or new/
    bool Acts;
  } Rows[] = {
      {"cur/1700000001.M1P1.host:2,RS", true},  {"cur/1700000001.M1P1.host:2,FS", true},
      {"new/1700000001.M1P1.host", true},       {"cur/1700000001.M1P1.host,U=7:2,S", true},
      {"cur/1700000001.M1P1.host:2,ST", false}, {"cur/1700000001.M1P1.host:2,T", false},
  };
  int n = 0;
  for (const auto& R : Rows) {
    SCOPED_TRACE(R.NewName);
    const QString Acct = QStringLiteral("flag%1").arg(n++);
    const QString Root = tree.mkdir(Acct);
    for (const char* F : {"", "/.Dup"})
      for (const char* Sub : {"/cur", "/new", "/tmp"}) tree.mkdir(Acct + F + Sub);
    const QString Kept = tree.write(Acct + "/cur/1700000001.M1P1.host:2,S", Mail("A"));
    const QString Dup = tree.write(Acct + "/.Dup/cur/1700000003.M1P1.host:2,S", Mail("A"));
    Set("MaildirRoot0", Root);
    TOlScanner2010 S;
    S.Connect();
    ASSERT_TRUE(ScanMailFolders(S, [&](const QString& P) { return P == Acct + "\\Inbox\\" || P == Acct + "\\Dup\\"; }));
    ASSERT_EQ(S.GetCount(), 2);
    ASSERT_TRUE(QFile::rename(Kept, Root + "/" + R.NewName));
    int Done = 0;
    const QStringList Why = Act(S, Acct + "\\Dup\\", false, Done);
    EXPECT_EQ(Done, R.Acts ? 1 : 0) << Why.join("; ").toStdString();
    EXPECT_EQ(QFileInfo::exists(Dup), !R.Acts);
    EXPECT_EQ(Read(Root + "/" + R.NewName), Mail("A")) << "the kept mail is left as it is";
    if (!R.Acts) {
      ASSERT_EQ(Why.size(), 1);
      EXPECT_TRUE(Why[0].contains(Reason)) << Why[0].toStdString();
    }
  }
}

// Maildir: a mail program flags the duplicate (renames its file) at the very moment it is moved to the trash: the
// row is refused naming the mail and why, not a trash file that never existed, and the mail stays as flagged.
TEST_F(KeptCopy, MaildirMailFlaggedAsItMovesIsRefusedNamingTheMail) {
  const QString Root = tree.mkdir("race");
  for (const char* F : {"", "/.Dup"})
    for (const char* Sub : {"/cur", "/new", "/tmp"}) tree.mkdir(QStringLiteral("race") + F + Sub);
  tree.write("race/cur/1700000001.M1P1.host:2,S", Mail("A"));
  const QString Dup = tree.write("race/.Dup/cur/1700000003.M1P1.host:2,S", Mail("A"));
  const QString Flagged = Root + "/.Dup/cur/1700000003.M1P1.host:2,FS";
  Set("MaildirRoot0", Root);
  TOlScanner2010 S;
  S.Connect();
  ASSERT_TRUE(ScanMailFolders(S, [&](const QString& P) { return P == "race\\Inbox\\" || P == "race\\Dup\\"; }));
  ASSERT_EQ(S.GetCount(), 2);
  OlStoreStepHookForTests = [&](const char* Step) {
    if (std::string(Step) == "moving") EXPECT_TRUE(QFile::rename(Dup, Flagged));
  };
  int Done = 0;
  const QStringList Why = Act(S, "race\\Dup\\", false, Done);
  OlStoreStepHookForTests = nullptr;
  EXPECT_EQ(Done, 0);
  ASSERT_EQ(Why.size(), 1);
  EXPECT_TRUE(Why[0].contains(Dup)) << Why[0].toStdString();
  EXPECT_TRUE(Why[0].contains("another program renamed or took the mail as it was moved")) << Why[0].toStdString();
  EXPECT_FALSE(Why[0].contains(QString::fromLocal8Bit(std::strerror(ENOENT)))) << Why[0].toStdString();
  EXPECT_EQ(Read(Flagged), Mail("A"));
  EXPECT_TRUE(QDir(Root + "/.Trash/cur").isEmpty());
}

// mbox: the same with the kept copies in the mailbox Inbox, the duplicates in Dup, read back by neomutt.
TEST_F(KeptCopy, MboxGroupWhoseKeptMessageChangedIsRefused) {
  const auto Message = [](const char* Subject, const QByteArray& Extra = {}) {
    return "From a@example.org Tue Nov  7 10:00:00 2023\n" + Mail(Subject) + Extra + "\n";
  };
  int n = 0;
  for (const auto& C : Changes) {
    for (const bool Move : {false, true}) {
      SCOPED_TRACE(std::string(C.Name) + (Move ? ", move" : ", delete"));
      const QString Dir = QStringLiteral("mbox%1").arg(n++);
      const QString Inbox = tree.write(Dir + "/Inbox", Message("A") + Message("B"));
      const QString Dup = tree.write(Dir + "/Dup", Message("A") + Message("B"));
      const QString Archive = tree.write(Dir + "/Archive", "");
      Set("MboxFolder", tree.root() + "/" + Dir);
      TOlExScanner S;
      S.Connect();
      ASSERT_TRUE(ScanMailFolders(S, [](const QString& P) { return P == "Inbox\\" || P == "Dup\\"; }));
      ASSERT_EQ(S.GetCount(), 4);
      switch (C.Change) {
        case TChange::KeptChanged: ASSERT_TRUE(Write(Inbox, Message("A", "edited\n") + Message("B"))); break;
        case TChange::KeptGone: ASSERT_TRUE(Write(Inbox, Message("B"))); break;
        case TChange::KeptMoved:
          ASSERT_TRUE(Write(Inbox, Message("B")));
          ASSERT_TRUE(Write(Archive, Message("A")));
          break;
        case TChange::DuplicateChanged: ASSERT_TRUE(Write(Dup, Message("A", "edited\n") + Message("B"))); break;
      }
      const QByteArray DupA = Read(Dup).left(Read(Dup).indexOf("\nFrom a@example.org") + 1);
      if (Move) PickPath("Archive\\");
      int Done = 0;
      const QStringList Why = Act(S, "Dup\\", Move, Done);
      EXPECT_EQ(Done, 1) << "group B still acts";
      ASSERT_EQ(Why.size(), 1) << Why.join("; ").toStdString();
      EXPECT_EQ(Why[0].contains(Reason), C.KeptRefusal) << Why[0].toStdString();
      std::vector<QByteArray> Left;
      QString Error;
      ASSERT_TRUE(ReadMboxWithNeomutt(Dup, Left, Error)) << Error.toStdString();
      ASSERT_EQ(Left.size(), 1u) << "only group B's duplicate went";
      EXPECT_EQ(Left[0] + "\n", DupA);
    }
  }
}

// vCard files: a kept card another address book edited (a phone number added, its lines folded anew) refuses
// its group; a card the same program only wrote back unchanged does not.
TEST_F(KeptCopy, ContactGroupWhoseKeptCardWasEditedIsRefused) {
  int n = 0;
  for (const auto& C : Changes) {
    SCOPED_TRACE(C.Name);
    const QString Dir = QStringLiteral("cards%1").arg(n++);
    const QString KeptA = tree.write(Dir + "/ann.vcf", Card("Ann"));
    const QString KeptB = tree.write(Dir + "/bob.vcf", Card("Bob"));
    const QString DupA = tree.write(Dir + "/Dup/ann.vcf", Card("Ann"));
    const QString DupB = tree.write(Dir + "/Dup/bob.vcf", Card("Bob"));
    tree.mkdir(Dir + "/Other");
    Set("ContactsFolder", tree.root() + "/" + Dir);
    TOlContactScanner2010 S;
    S.Connect();
    ASSERT_TRUE(ScanMailFolders(S));
    ASSERT_EQ(S.GetCount(), 4);
    // Bob's kept card written again as it was (an address book saving without a change).
    ASSERT_TRUE(Write(KeptB, Read(KeptB)));
    switch (C.Change) {
      case TChange::KeptChanged:
        ASSERT_TRUE(Write(KeptA, QByteArray(Card("Ann")).replace("END:VCARD", "TEL:+49 30 123\r\nEND:VCARD")));
        break;
      case TChange::KeptGone: ASSERT_TRUE(QFile::remove(KeptA)); break;
      case TChange::KeptMoved: ASSERT_TRUE(QFile::rename(KeptA, tree.root() + "/" + Dir + "/Other/ann.vcf")); break;
      case TChange::DuplicateChanged:
        ASSERT_TRUE(Write(DupA, QByteArray(Card("Ann")).replace("END:VCARD", "NOTE:x\r\nEND:VCARD")));
        break;
    }
    const QByteArray DupABytes = Read(DupA);
    for (int r = 0; r < S.GetCount(); ++r) S.SetItemChecked(r, S.GetItem(r)->Folder->FolderPath.contains("\\Dup\\"));
    EXPECT_EQ(DeleteRowByRow(S), 1) << "Bob's group still acts";
    const QStringList Why = S.TakeActionFailures();
    ASSERT_EQ(Why.size(), 1) << Why.join("; ").toStdString();
    EXPECT_EQ(Why[0].contains(Reason), C.KeptRefusal) << Why[0].toStdString();
    EXPECT_EQ(Read(DupA), DupABytes);
    EXPECT_FALSE(QFileInfo::exists(DupB));
    std::vector<TReadCard> Cards;
    QString Error;
    ASSERT_TRUE(ReadVCardsWithLibrary(DupA, Cards, Error)) << Error.toStdString();
    ASSERT_EQ(Cards.size(), 1u);
    EXPECT_EQ(Cards[0].Name, "Ann");
  }
}

// A group whose every copy is chosen has no kept copy to check: it acts (the mail goes to the trash).
TEST_F(KeptCopy, AGroupAllOfWhoseCopiesAreChosenStillActs) {
  const QString Root = tree.mkdir("all");
  for (const char* F : {"", "/.Dup"}) {
    tree.mkdir(QStringLiteral("all%1/new").arg(F));
    tree.mkdir(QStringLiteral("all%1/tmp").arg(F));
  }
  tree.write("all/cur/1700000001.M1P1.host:2,S", Mail("A"));
  tree.write("all/.Dup/cur/1700000003.M1P1.host:2,S", Mail("A"));
  Set("MaildirRoot0", Root);
  TOlScanner2010 S;
  S.Connect();
  ASSERT_TRUE(ScanMailFolders(S, [](const QString& P) { return P == "all\\Inbox\\" || P == "all\\Dup\\"; }));
  ASSERT_EQ(S.GetCount(), 2);
  ASSERT_TRUE(QFile::remove(Root + "/cur/1700000001.M1P1.host:2,S"));
  S.SetItemChecked(0, true);
  S.SetItemChecked(1, true);
  EXPECT_EQ(S.DeleteSelected(), 1);
  const QStringList Why = S.TakeActionFailures();
  ASSERT_EQ(Why.size(), 1);
  EXPECT_FALSE(Why[0].contains(Reason)) << "the gone copy is only not found: " << Why[0].toStdString();
}

// Two copies with the same bytes in one mailbox (or one address book, or one vCard file): when another program
// removed the kept one, the copy left is never taken for it, and the last copy stays.
TEST_F(KeptCopy, TheLastOfTwoEqualCopiesInOneFileStays) {
  const QByteArray Message = "From a@example.org Tue Nov  7 10:00:00 2023\n" + Mail("A") + "\n";
  const QString Inbox = tree.write("equal/Inbox", Message + Message);
  Set("MboxFolder", tree.root() + "/equal");
  TOlExScanner S;
  S.Connect();
  ASSERT_TRUE(ScanMailFolders(S));
  ASSERT_EQ(S.GetCount(), 2);
  const int Kept = S.GetItem(0)->Offset == 0 ? 0 : 1;
  ASSERT_TRUE(Write(Inbox, Message));  // a mail program expunged the first copy
  S.SetItemChecked(1 - Kept, true);
  EXPECT_EQ(S.DeleteSelected(), 0);
  QStringList Why = S.TakeActionFailures();
  ASSERT_EQ(Why.size(), 1);
  // The copy left is the kept one: the chosen one is no longer in the mailbox.
  EXPECT_TRUE(Why[0].contains("no longer in the mailbox")) << Why[0].toStdString();
  EXPECT_EQ(Read(Inbox), Message);

  const QByteArray Ann = Card("Ann");
  const QString Book = tree.write("book/contacts.vcf", Ann + Ann);
  Set("AddressBookFile", Book);
  TOlExContactScanner B;
  B.Connect();
  ASSERT_TRUE(ScanMailFolders(B));
  ASSERT_EQ(B.GetCount(), 2);
  ASSERT_TRUE(Write(Book, Ann));  // another address book removed one of them
  B.SetItemChecked(1, true);
  EXPECT_EQ(B.DeleteSelected(), 0);
  Why = B.TakeActionFailures();
  ASSERT_EQ(Why.size(), 1);
  EXPECT_TRUE(Why[0].contains(Reason)) << Why[0].toStdString();
  EXPECT_EQ(Read(Book), Ann);

  // A vCard file of several cards in a contacts folder, deleted card by card.
  const QString Cards = tree.write("folder/people.vcf", Ann + Card("Bob") + Ann);
  Set("ContactsFolder", tree.path("folder"));
  TOlContactScanner2010 F;
  F.Connect();
  ASSERT_TRUE(ScanMailFolders(F));
  ASSERT_EQ(F.GetCount(), 2);
  ASSERT_TRUE(Write(Cards, Ann + Card("Bob")));  // another address book removed one of them
  for (int r = 0; r < 2; ++r) F.SetItemChecked(r, F.GetItem(r)->Place.At == 2);
  EXPECT_EQ(DeleteRowByRow(F), 0);
  Why = F.TakeActionFailures();
  ASSERT_EQ(Why.size(), 1);
  EXPECT_EQ(Read(Cards), Ann + Card("Bob"));
  EXPECT_FALSE(QFileInfo::exists(tree.path("folder/Deleted Items/people-1.vcf")));
}

}  // namespace
