// The copy that stays is checked where it counts: under the mailbox's locks, just before a duplicate goes. Two
// processes meet at a barrier the test holds (the delete waits at its first step until the other one is done):
// a second run deleting the same duplicate, or a mail program (Python's mailbox module, with its locks) deleting
// it; afterwards the kept mail is in its folder exactly once, as Python's mailbox module reads the folder.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "core/zuqSettings.h"
#include "platform/zuqIniFile.h"
#include "plugins/mail/zuqMailStores.h"
#include "plugins/mail/zuqMbox.h"
#include "plugins/mail/zuqScannerPlugin.h"
#include "support/MailFolders.h"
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

QString Python() {
  return QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3") : QStringLiteral("python3");
}

// A mail with its own Message-ID; Envelope: as an mbox holds it.
QByteArray Mail(const char* Id, bool Envelope) {
  const QByteArray Text = "From: Ann <a@example.org>\nTo: b@example.org\nMessage-ID: <" + QByteArray(Id) +
                          "@example.org>\nSubject: " + QByteArray(Id) + "\n\nBody of " + QByteArray(Id) + "\n";
  return Envelope ? "From a@example.org Tue Nov  7 10:00:00 2023\n" + Text + "\n" : Text;
}

// How often each Message-ID is in the folder Path (an mbox file or a Maildir), as Python's mailbox module reads it.
std::map<QString, int> MessageIds(const QString& Path) {
  static const char* Script = R"PY(
import sys, json, mailbox, os
p = sys.argv[1]
out = {}
if os.path.exists(p):
    box = mailbox.Maildir(p, factory=None, create=False) if os.path.isdir(p) else mailbox.mbox(p, create=False)
    for m in box:
        k = m['Message-ID'] or ''
        out[k] = out.get(k, 0) + 1
print(json.dumps(out))
)PY";
  QProcess P;
  P.start(Python(), {QStringLiteral("-c"), QString::fromLatin1(Script), Path});
  EXPECT_TRUE(P.waitForFinished(30000));
  EXPECT_EQ(P.exitCode(), 0) << P.readAllStandardError().toStdString();
  std::map<QString, int> R;
  const QJsonObject O = QJsonDocument::fromJson(P.readAllStandardOutput()).object();
  for (auto It = O.begin(); It != O.end(); ++It) R[It.key()] = It.value().toInt();
  return R;
}

int Count(const std::map<QString, int>& Ids, const char* Id) {
  const auto It = Ids.find(QStringLiteral("<%1@example.org>").arg(QLatin1String(Id)));
  return It == Ids.end() ? 0 : It->second;
}

// A mail program deleting one mail under the locks Python's mailbox module takes (for an mbox: its dot-lock and an
// fcntl lock; the mailbox written again as a new file): the last mail with the Message-ID of an mbox, or the mail
// of the Maildir with the unique name Key.
bool DeleteWithMailProgram(const QString& Box, const QString& IdOrKey, QString& Error) {
  static const char* Script = R"PY(
import sys, mailbox, os
box, what = sys.argv[1], sys.argv[2]
if os.path.isdir(box):
    md = mailbox.Maildir(box, factory=None, create=False)
    md.lock()
    md.remove(what)
    md.unlock()
else:
    mb = mailbox.mbox(box, create=False)
    mb.lock()
    keys = [k for k, m in mb.iteritems() if m['Message-ID'] == what]
    mb.remove(keys[-1])
    mb.flush()
    mb.unlock()
    mb.close()
)PY";
  QProcess P;
  P.start(Python(), {QStringLiteral("-c"), QString::fromLatin1(Script), Box, IdOrKey});
  if (!P.waitForFinished(30000) || P.exitCode() != 0) {
    Error = QString::fromLocal8Bit(P.readAllStandardError());
    return false;
  }
  return true;
}

// The barrier: the delete in the child process waits at its first step (before the mailbox's locks are taken, or
// before a Maildir file is looked at) until the test lets it go.
struct TBarrier {
  int Ready[2] = {-1, -1};
  int Go[2] = {-1, -1};
  bool Open() { return ::pipe(Ready) == 0 && ::pipe(Go) == 0; }
  // In the child: tells the test it is there and waits for its word.
  void Wait() const {
    char C = 'r';
    (void)!::write(Ready[1], &C, 1);
    (void)!::read(Go[0], &C, 1);
  }
  // In the test: waits until the child is there (false when it ended first).
  bool Reached() const {
    char C = 0;
    return ::read(Ready[0], &C, 1) == 1;
  }
  void Release() const {
    char C = 'g';
    (void)!::write(Go[1], &C, 1);
  }
  void Close() {
    for (int* P : {Ready, Go})
      for (int k = 0; k < 2; ++k)
        if (P[k] >= 0) ::close(std::exchange(P[k], -1));
  }
};

enum class TStore { Mbox, Maildir };
enum class TOther { SecondRun, MailProgram };

class KeptUnderLock : public ::testing::Test {
 protected:
  void SetUp() override {
    Ini().EraseSection(QStringLiteral("Sources"));
    mbox::SetDotLockTiming({200, 10, 300});
  }
  void TearDown() override {
    Ini().EraseSection(QStringLiteral("Sources"));
    mbox::SetDotLockTiming({});
    mbox::RewriteStepHookForTests = nullptr;
    OlStoreStepHookForTests = nullptr;
  }
  static TZuqIniFile& Ini() { return Settings.GeSettingsIniFile(); }
  void Set(const QString& Key, const QString& Value) { Ini().WriteString(QStringLiteral("Sources"), Key, Value); }
  // Checks the rows of S that are the mail A but not its kept copy Kept (a path or mbox offset test).
  static int CheckDuplicates(TOlMailStoreScanner& S, const std::function<bool(const TOlItem&)>& IsDuplicate) {
    int Checked = 0;
    for (int r = 0; r < S.GetCount(); ++r) {
      const bool Dup = IsDuplicate(*S.GetItem(r));
      S.SetItemChecked(r, Dup);
      Checked += Dup;
    }
    return Checked;
  }

  TempTree tree;
};

// One table: (mbox, Maildir) x (a second run, a mail program) deleting the same duplicate while the delete waits
// at the barrier; then the delete goes on and must leave the kept copy alone.
TEST_F(KeptUnderLock, TheKeptMailStaysWhenItsDuplicateGoesAtTheSameMoment) {
  int n = 0;
  for (const TStore Store : {TStore::Mbox, TStore::Maildir}) {
    for (const TOther Other : {TOther::SecondRun, TOther::MailProgram}) {
      const bool Mbox = Store == TStore::Mbox;
      SCOPED_TRACE(std::string(Mbox ? "mbox" : "Maildir") + (Other == TOther::SecondRun ? ", second run" : ", mail program"));
      const QString Dir = QStringLiteral("t%1").arg(n++);
      QString Inbox, Trash, DupKey;
      std::unique_ptr<TOlMailStoreScanner> Runs[2];
      std::function<bool(const TOlItem&)> IsDuplicate;
      if (Mbox) {
        // A mailbox imported twice: one mail there twice byte for byte, among others.
        Inbox = tree.write(Dir + "/Inbox", Mail("a", true) + Mail("a", true) + Mail("b", true) + Mail("c", true));
        Trash = tree.path(Dir + "/Trash");
        Set("MboxFolder", tree.path(Dir));
        for (auto& R : Runs) R = std::make_unique<TOlExScanner>();
        IsDuplicate = [](const TOlItem& I) { return I.Offset > 0 && static_cast<const TOlMailItem&>(I).Subject == "a"; };
      } else {
        Inbox = tree.mkdir(Dir);
        for (const char* Sub : {"/cur", "/new", "/tmp"}) tree.mkdir(Dir + Sub);
        tree.write(Dir + "/cur/1700000001.M1P1.host:2,S", Mail("a", false));
        tree.write(Dir + "/cur/1700000002.M1P1.host:2,S", Mail("a", false));
        tree.write(Dir + "/cur/1700000003.M1P1.host:2,S", Mail("b", false));
        Trash = tree.path(Dir + "/.Trash");
        DupKey = "1700000002.M1P1.host";
        Set("MaildirRoot0", Inbox);
        for (auto& R : Runs) R = std::make_unique<TOlScanner2010>();
        IsDuplicate = [DupKey](const TOlItem& I) { return I.EntryID.contains(DupKey); };
      }
      // Both runs scan and choose the same duplicate, as two windows pre-check it.
      for (auto& R : Runs) {
        R->Connect();
        ASSERT_TRUE(ScanMailFolders(*R, [Mbox](const QString& P) { return !Mbox || P == "Inbox\\"; }));
        ASSERT_EQ(CheckDuplicates(*R, IsDuplicate), 1);
      }
      TBarrier Barrier;
      ASSERT_TRUE(Barrier.Open());
      const QString Told = tree.path(Dir + ".told");
      const pid_t Child = ::fork();
      ASSERT_GE(Child, 0);
      if (Child == 0) {
        ::alarm(60);
        mbox::RewriteStepHookForTests = [&Barrier](const char* S) {
          if (std::strcmp(S, "locking") == 0) Barrier.Wait();
          return 0;
        };
        OlStoreStepHookForTests = [&Barrier](const char* S) {
          if (std::strcmp(S, "checking") == 0) Barrier.Wait();
        };
        const int Deleted = Runs[0]->DeleteSelected();
        Write(Told, Runs[0]->TakeActionFailures().join(QLatin1Char('\n')).toUtf8());
        ::_exit(Deleted);
      }
      ASSERT_TRUE(Barrier.Reached()) << "the first run's delete did not start";
      // The other one deletes the same duplicate while the first run's delete waits.
      if (Other == TOther::SecondRun) {
        EXPECT_EQ(Runs[1]->DeleteSelected(), 1) << Runs[1]->TakeActionFailures().join("; ").toStdString();
      } else {
        QString Error;
        EXPECT_TRUE(DeleteWithMailProgram(Inbox, Mbox ? QStringLiteral("<a@example.org>") : DupKey, Error))
            << Error.toStdString();
      }
      Barrier.Release();
      int Status = 0;
      ASSERT_EQ(::waitpid(Child, &Status, 0), Child);
      Barrier.Close();
      ASSERT_TRUE(WIFEXITED(Status)) << "status " << Status;
      EXPECT_EQ(WEXITSTATUS(Status), 0) << "the first run deleted nothing more";
      const QString Why = QString::fromUtf8(Read(Told));
      EXPECT_TRUE(Why.contains(Mbox ? "no longer in the mailbox" : "no longer where the scan found it")) << Why.toStdString();

      const auto Kept = MessageIds(Inbox);
      EXPECT_EQ(Count(Kept, "a"), 1) << "the kept mail is in its folder exactly once";
      EXPECT_EQ(Count(Kept, "b"), 1);
      EXPECT_EQ(Count(MessageIds(Trash), "a"), Other == TOther::SecondRun ? 1 : 0);
      EXPECT_FALSE(QFile::exists(Inbox + ".lock"));
    }
  }
}

// Two runs with opposite choices, started together: one deletes Dup's copy keeping Inbox's, the other Inbox's
// keeping Dup's. However their steps interleave (each may wait for the mailbox the other holds), one copy at
// least stays, and the mail is in Inbox, Dup and Trash twice in all.
TEST_F(KeptUnderLock, TwoRunsEachDeletingTheCopyTheOtherKeepsLeaveOne) {
  const QString Inbox = tree.write("opp/Inbox", Mail("a", true) + Mail("b", true));
  const QString Dup = tree.write("opp/Dup", Mail("a", true));
  Set("MboxFolder", tree.path("opp"));
  mbox::SetDotLockTiming({20, 10, 300});
  TOlExScanner Runs[2];
  for (int k = 0; k < 2; ++k) {
    Runs[k].Connect();
    ASSERT_TRUE(ScanMailFolders(Runs[k]));
    const QString Goes = k == 0 ? "Dup\\" : "Inbox\\";
    ASSERT_EQ(CheckDuplicates(Runs[k], [&](const TOlItem& I) { return I.Folder->FolderPath == Goes; }), 1);
  }
  TBarrier Barriers[2];
  pid_t Children[2] = {-1, -1};
  for (int k = 0; k < 2; ++k) {
    ASSERT_TRUE(Barriers[k].Open());
    Children[k] = ::fork();
    ASSERT_GE(Children[k], 0);
    if (Children[k] == 0) {
      ::alarm(60);
      const TBarrier& B = Barriers[k];
      mbox::RewriteStepHookForTests = [&B](const char* S) {
        if (std::strcmp(S, "locking") == 0) B.Wait();
        return 0;
      };
      ::_exit(Runs[k].DeleteSelected());
    }
  }
  for (const TBarrier& B : Barriers) ASSERT_TRUE(B.Reached());
  for (const TBarrier& B : Barriers) B.Release();
  int Deleted = 0;
  for (int k = 0; k < 2; ++k) {
    int Status = 0;
    ASSERT_EQ(::waitpid(Children[k], &Status, 0), Children[k]);
    ASSERT_TRUE(WIFEXITED(Status));
    Deleted += WEXITSTATUS(Status);
    Barriers[k].Close();
  }
  const int Left = Count(MessageIds(Inbox), "a") + Count(MessageIds(Dup), "a");
  EXPECT_GE(Left, 1) << "one copy stays";
  EXPECT_EQ(Left + Count(MessageIds(tree.path("opp/Trash")), "a"), 2) << "nothing lost, nothing doubled";
  EXPECT_EQ(Left, 2 - Deleted);
  EXPECT_EQ(Count(MessageIds(Inbox), "b"), 1);
  for (const QString& F : {Inbox, Dup}) EXPECT_FALSE(QFile::exists(F + ".lock"));
}

// The same two runs one after the other: the second finds its duplicate gone before it takes the locks, and
// tells so; the kept mail stays.
TEST_F(KeptUnderLock, ADuplicateAnotherRunDeletedIsToldAsNoLongerInTheMailbox) {
  const QString Inbox = tree.write("seq/Inbox", Mail("a", true) + Mail("b", true) + Mail("a", true));
  Set("MboxFolder", tree.path("seq"));
  TOlExScanner Runs[2];
  for (TOlExScanner& R : Runs) {
    R.Connect();
    ASSERT_TRUE(ScanMailFolders(R));
    ASSERT_EQ(CheckDuplicates(R, [](const TOlItem& I) { return I.Offset > 0 && static_cast<const TOlMailItem&>(I).Subject == "a"; }), 1);
  }
  EXPECT_EQ(Runs[1].DeleteSelected(), 1);
  EXPECT_EQ(Runs[0].DeleteSelected(), 0);
  const QStringList Why = Runs[0].TakeActionFailures();
  ASSERT_EQ(Why.size(), 1);
  EXPECT_TRUE(Why[0].contains("no longer in the mailbox")) << Why[0].toStdString();
  EXPECT_EQ(Count(MessageIds(Inbox), "a"), 1);
  EXPECT_EQ(Count(MessageIds(tree.path("seq/Trash")), "a"), 1);
}

// The kept copy itself taken by another program while the delete runs: in an mbox, before the batch takes the
// locks (the kept mail in another mailbox, read under its locks then); in a Maildir, which has no lock, before the
// duplicate is moved and between the look at it and the move (the duplicate is then put back). The duplicate stays
// every time, and the row is refused for its original.
TEST_F(KeptUnderLock, ADuplicateStaysWhenItsKeptCopyGoesDuringTheDelete) {
  const QString Reason = OlKeptGoneText();
  const struct {
    TStore Store;
    const char* Step;
  } Rows[] = {{TStore::Mbox, "locking"}, {TStore::Maildir, "checking"}, {TStore::Maildir, "moving"}};
  int n = 0;
  for (const auto& Row : Rows) {
    const bool Mbox = Row.Store == TStore::Mbox;
    SCOPED_TRACE(std::string(Mbox ? "mbox, " : "Maildir, ") + Row.Step);
    const QString Dir = QStringLiteral("k%1").arg(n++);
    QString KeptBox, DupPlace, Trash;
    std::unique_ptr<TOlMailStoreScanner> S;
    std::function<void()> TakeKept;
    if (Mbox) {
      KeptBox = tree.write(Dir + "/Inbox", Mail("a", true) + Mail("b", true));
      DupPlace = tree.write(Dir + "/Dup", Mail("a", true));
      Trash = tree.path(Dir + "/Trash");
      Set("MboxFolder", tree.path(Dir));
      S = std::make_unique<TOlExScanner>();
      TakeKept = [KeptBox] {
        QString Error;
        EXPECT_TRUE(DeleteWithMailProgram(KeptBox, QStringLiteral("<a@example.org>"), Error)) << Error.toStdString();
      };
    } else {
      const QString Root = tree.mkdir(Dir);
      for (const char* F : {"", "/.Dup"})
        for (const char* Sub : {"/cur", "/new", "/tmp"}) tree.mkdir(Dir + F + Sub);
      KeptBox = Root;
      tree.write(Dir + "/cur/1700000001.M1P1.host:2,S", Mail("a", false));
      DupPlace = tree.write(Dir + "/.Dup/cur/1700000002.M1P1.host:2,S", Mail("a", false));
      Trash = Root + "/.Trash";
      Set("MaildirRoot0", Root);
      S = std::make_unique<TOlScanner2010>();
      TakeKept = [KeptBox] {
        QString Error;
        EXPECT_TRUE(DeleteWithMailProgram(KeptBox, QStringLiteral("1700000001.M1P1.host"), Error)) << Error.toStdString();
      };
    }
    S->Connect();
    ASSERT_TRUE(ScanMailFolders(*S, [Mbox, Dir](const QString& P) {
      return Mbox ? P == "Inbox\\" || P == "Dup\\" : P == Dir + "\\Inbox\\" || P == Dir + "\\Dup\\";
    }));
    ASSERT_EQ(S->GetCount(), 2);
    ASSERT_EQ(CheckDuplicates(*S, [](const TOlItem& I) { return I.Folder->FolderPath.endsWith("Dup\\"); }), 1);
    const QByteArray DupBytes = Read(DupPlace);
    const std::string At = Row.Step;
    // The other program, in a process of its own, at that step of the delete.
    mbox::RewriteStepHookForTests = [At, TakeKept](const char* Step) {
      if (At == Step) TakeKept();
      return 0;
    };
    OlStoreStepHookForTests = [At, TakeKept](const char* Step) {
      if (At == Step) TakeKept();
    };
    const int Deleted = S->DeleteSelected();
    mbox::RewriteStepHookForTests = nullptr;
    OlStoreStepHookForTests = nullptr;
    EXPECT_EQ(Deleted, 0);
    const QStringList Why = S->TakeActionFailures();
    ASSERT_EQ(Why.size(), 1);
    EXPECT_TRUE(Why[0].contains(Reason)) << Why[0].toStdString();
    EXPECT_EQ(Count(MessageIds(KeptBox), "a"), 0) << "the other program took the kept copy";
    EXPECT_EQ(Read(DupPlace), DupBytes) << "the duplicate is where it was, as it was";
    if (!Mbox) EXPECT_EQ(Count(MessageIds(KeptBox + "/.Dup"), "a"), 1);
    EXPECT_EQ(Count(MessageIds(Trash), "a"), 0);
  }
}

// A mail program that only renames the kept mail while the delete runs (moves it from new/ to cur/, changes its
// flags) leaves a copy that stays: the duplicate goes.
TEST_F(KeptUnderLock, AKeptMailRenamedDuringTheDeleteStillStays) {
  int n = 0;
  for (const char* Step : {"checking", "moving"}) {
    for (const char* NewName : {"cur/1700000001.M1P1.host:2,RS", "new/1700000001.M1P1.host"}) {
      SCOPED_TRACE(std::string(Step) + ", " + NewName);
      const QString Dir = QStringLiteral("r%1").arg(n++);
      const QString Root = tree.mkdir(Dir);
      for (const char* F : {"", "/.Dup"})
        for (const char* Sub : {"/cur", "/new", "/tmp"}) tree.mkdir(Dir + F + Sub);
      const QString Kept = tree.write(Dir + "/cur/1700000001.M1P1.host:2,S", Mail("a", false));
      const QString Dup = tree.write(Dir + "/.Dup/cur/1700000002.M1P1.host:2,S", Mail("a", false));
      Set("MaildirRoot0", Root);
      TOlScanner2010 S;
      S.Connect();
      ASSERT_TRUE(ScanMailFolders(S, [Dir](const QString& P) { return P == Dir + "\\Inbox\\" || P == Dir + "\\Dup\\"; }));
      ASSERT_EQ(CheckDuplicates(S, [](const TOlItem& I) { return I.Folder->FolderPath.endsWith("Dup\\"); }), 1);
      const std::string At = Step;
      const QString Renamed = Root + "/" + NewName;
      OlStoreStepHookForTests = [At, Kept, Renamed](const char* S) {
        if (At == S) EXPECT_TRUE(QFile::rename(Kept, Renamed));
      };
      EXPECT_EQ(S.DeleteSelected(), 1) << S.TakeActionFailures().join("; ").toStdString();
      OlStoreStepHookForTests = nullptr;
      EXPECT_FALSE(QFile::exists(Dup));
      EXPECT_EQ(Read(Renamed), Mail("a", false));
      EXPECT_EQ(Count(MessageIds(Root), "a"), 1);
      EXPECT_EQ(Count(MessageIds(Root + "/.Trash"), "a"), 1);
    }
  }
}

}  // namespace

namespace {

// The copy that stays in a Maildir and its duplicate in an mbox of the same scan, and the reverse: left alone,
// the duplicate goes and the kept copy stays; when a mail program deletes the kept copy while the delete runs,
// the duplicate stays and the row is refused for its original. A Maildir has no lock the batch could hold: a
// kept mail taken from it while the mbox is rewritten is seen afterwards, and the duplicate is put back, also
// when it was the mailbox's last mail without a line end (Trash got it with one).
TEST_F(KeptUnderLock, AKeptCopyInTheOtherKindOfMailboxIsCheckedToo) {
  int n = 0;
  for (const bool KeptInMaildir : {true, false}) {
    for (const int When : {0, 1, 2, 3}) {  // the kept copy left alone, taken at the delete's start, during the
                                           // rewrite; 3: as 2, the duplicate without its last line end
      if (When >= 2 && !KeptInMaildir) continue;  // an mbox kept copy is locked until the batch is through
      const bool KeptTaken = When > 0;
      const bool NoEnd = When == 3;
      SCOPED_TRACE(std::string(KeptInMaildir ? "kept in a Maildir" : "kept in an mbox") +
                   (When == 1 ? ", taken meanwhile" : When >= 2 ? ", taken while the mbox is rewritten" : "") +
                   (NoEnd ? ", no line end" : ""));
      const QString Dir = QStringLiteral("x%1").arg(n++);
      const QString Root = tree.mkdir(Dir + "/md");
      for (const char* Sub : {"/cur", "/new", "/tmp"}) tree.mkdir(Dir + "/md" + Sub);
      const QString MdMail = tree.write(Dir + "/md/cur/1700000001.M1P1.host:2,S", Mail("a", false));
      const QString Inbox =
          tree.write(Dir + "/mb/Inbox", Mail("b", true) + (NoEnd ? Mail("a", true).chopped(2) : Mail("a", true)));
      Set("MaildirRoot0", Root);
      Set("MboxFolder", tree.path(Dir + "/mb"));
      TOlScanner2010 S;
      S.Connect();
      ASSERT_TRUE(ScanMailFolders(S));
      ASSERT_EQ(S.GetCount(), 2);
      // The mbox row is the one whose entry is not the Maildir file's.
      ASSERT_EQ(CheckDuplicates(S, [KeptInMaildir](const TOlItem& I) {
                  return I.EntryID.contains("1700000001") != KeptInMaildir;
                }), 1);
      const QString KeptBox = KeptInMaildir ? Root : Inbox;
      const QString DupBox = KeptInMaildir ? Inbox : Root;
      const QByteArray DupBefore = Read(KeptInMaildir ? Inbox : MdMail);
      auto TakeKept = [&] {
        QString Error;
        EXPECT_TRUE(DeleteWithMailProgram(KeptBox, KeptInMaildir ? QStringLiteral("1700000001.M1P1.host")
                                                                 : QStringLiteral("<a@example.org>"),
                                          Error))
            << Error.toStdString();
      };
      bool Taken = false;
      // The delete's first step in either kind of mailbox: before the mbox's locks, before the Maildir file.
      mbox::RewriteStepHookForTests = [&](const char* Step) {
        if (KeptTaken && !Taken && std::strcmp(Step, When >= 2 ? "synced" : "locking") == 0) Taken = true, TakeKept();
        return 0;
      };
      OlStoreStepHookForTests = [&](const char* Step) {
        if (When == 1 && !Taken && std::strcmp(Step, "checking") == 0) Taken = true, TakeKept();
      };
      const int Deleted = S.DeleteSelected();
      mbox::RewriteStepHookForTests = nullptr;
      OlStoreStepHookForTests = nullptr;
      const QStringList Why = S.TakeActionFailures();
      EXPECT_EQ(Taken, KeptTaken);
      EXPECT_EQ(Deleted, KeptTaken ? 0 : 1) << Why.join("; ").toStdString();
      EXPECT_EQ(Count(MessageIds(KeptBox), "a"), KeptTaken ? 0 : 1);
      EXPECT_EQ(Count(MessageIds(DupBox), "a"), KeptTaken ? 1 : 0);
      EXPECT_EQ(Count(MessageIds(Inbox), "b"), 1);
      if (KeptTaken) {
        ASSERT_EQ(Why.size(), 1);
        EXPECT_TRUE(Why[0].contains(OlKeptGoneText())) << Why[0].toStdString();
        if (!KeptInMaildir) EXPECT_EQ(Read(MdMail), DupBefore);
      }
      if (When >= 2) {
        EXPECT_TRUE(Why.value(0).contains("the message was put back")) << Why.value(0).toStdString();
        EXPECT_EQ(Count(MessageIds(tree.path(Dir + "/mb/Trash")), "a"), 0);
      }
      EXPECT_FALSE(QFile::exists(Inbox + ".lock"));
    }
  }
}

}  // namespace
