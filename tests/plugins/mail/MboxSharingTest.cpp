// An mbox shared with the programs that deliver into it: deletes run while a delivery program writes, a rewrite
// is killed at each of its steps, a rewrite fails. Judged by readers that share no code with ours: Python's
// mailbox module (every Message-ID, counted) and neomutt (the mailbox still reads).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <set>

#include "core/zuqSettings.h"
#include "platform/zuqIniFile.h"
#include "plugins/mail/zuqMailStores.h"
#include "plugins/mail/zuqMbox.h"
#include "support/MailReaders.h"
#include "support/SmallDisk.h"
#include "support/TestEnv.h"

using namespace twinlark::test;

namespace {

QByteArray Read(const QString& Path) {
  QFile F(Path);
  return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray();
}

ino_t InodeOf(const QString& Path) {
  struct stat St {};
  return ::stat(QFile::encodeName(Path).constData(), &St) == 0 ? St.st_ino : 0;
}

QByteArray Mail(const QByteArray& Id, const QByteArray& Body = "Text\n") {
  return "From sender@example.org Mon Nov  6 10:00:00 2023\nFrom: sender@example.org\nMessage-ID: <" + Id +
         "@example.org>\nSubject: " + Id + "\n\n" + Body + "\n";
}

// The system's interpreter when there is one: it starts at once, where a version manager's shim takes seconds.
QString Python() {
  return QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3") : QStringLiteral("python3");
}

// The Message-IDs of the mbox files as Python's mailbox module reads them, each with how often it is there.
std::map<QString, int> MessageIds(const QStringList& Files) {
  static const char* Script = R"PY(
import sys, json, mailbox, os
out = {}
for f in sys.argv[1:]:
    if not os.path.exists(f):
        continue
    for m in mailbox.mbox(f, create=False):
        k = m['Message-ID'] or ''
        out[k] = out.get(k, 0) + 1
print(json.dumps(out))
)PY";
  QProcess P;
  P.start(Python(), QStringList{QStringLiteral("-c"), QString::fromLatin1(Script)} + Files);
  EXPECT_TRUE(P.waitForFinished(60000));
  EXPECT_EQ(P.exitCode(), 0) << P.readAllStandardError().toStdString();
  std::map<QString, int> R;
  const QJsonObject O = QJsonDocument::fromJson(P.readAllStandardOutput()).object();
  for (auto It = O.begin(); It != O.end(); ++It) R[It.key()] = It.value().toInt();
  return R;
}

QString IdText(int n, const char* Kind) { return QStringLiteral("<%1-%2@example.org>").arg(QLatin1String(Kind)).arg(n); }

// A delivery program: opens the mailbox, then takes its lock (Lock "fcntl": a record lock only, as the mutt
// family locks when it saves; "dotlock": the lock file only), waits a few milliseconds, appends one mail and
// lets go; Count times.
const char* Writer = R"PY(
import sys, os, time, fcntl
kind, box, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
for n in range(count):
    f = open(box, 'ab')
    if kind == 'fcntl':
        fcntl.lockf(f, fcntl.LOCK_EX)
    else:
        while True:
            try:
                fd = os.open(box + '.lock', os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
                os.write(fd, b'%d\n' % os.getpid())
                os.close(fd)
                break
            except FileExistsError:
                time.sleep(0.001)
    time.sleep(0.005)
    f.write(b'From writer@example.org Tue Nov  7 08:00:00 2023\nFrom: writer@example.org\n'
            b'Message-ID: <new-%d@example.org>\nSubject: delivery %d\n\nDelivered\n\n' % (n, n))
    f.flush()
    os.fsync(f.fileno())
    if kind == 'fcntl':
        fcntl.lockf(f, fcntl.LOCK_UN)
    else:
        os.unlink(box + '.lock')
    f.close()
    time.sleep(0.002)
)PY";

class MboxSharing : public ::testing::Test {
 protected:
  void SetUp() override { mbox::SetDotLockTiming({400, 5, 300}); }
  void TearDown() override {
    mbox::SetDotLockTiming({});
    mbox::RewriteStepHookForTests = nullptr;
    mbox::PwriteForTests = nullptr;
  }
  // An Inbox of Count mails "<old-n>", each with a body of BodySize bytes.
  QString MakeInbox(int Count, int BodySize = 64) {
    QByteArray Box;
    for (int n = 0; n < Count; ++n)
      Box += Mail("old-" + QByteArray::number(n), QByteArray(BodySize, 'a' + n % 26) + "\n");
    return tree.write("mail/Inbox", Box);
  }
  // Moves the mails at Picks (indexes into the mailbox as it is now) to Trash.
  static bool MoveSome(const QString& Inbox, const QString& Trash, const std::vector<int>& Picks, QString& Error) {
    std::vector<mbox::TMboxMessage> M;
    if (!mbox::SplitMboxFile(Inbox, M, Error)) return false;
    std::vector<mbox::TMboxRef> Refs;
    for (int i : Picks)
      if (i < static_cast<int>(M.size())) Refs.push_back({M[static_cast<std::size_t>(i)].Offset, M[static_cast<std::size_t>(i)].Digest});
    std::vector<bool> Done;
    return Refs.empty() || mbox::TransferMessages(Inbox, Refs, Trash, Done, Error);
  }
  TempTree tree;
};

// Deliveries while deletes run, by a program that locks with fcntl only and by one that takes the dot-lock only:
// every mail is afterwards in Inbox or Trash exactly once, and neomutt reads both.
TEST_F(MboxSharing, DeliveriesDuringDeletesAreKeptExactlyOnce) {
  for (const char* Kind : {"fcntl", "dotlock"}) {
    SCOPED_TRACE(Kind);
    const int Old = 40, Delivered = 110;
    const QString Inbox = MakeInbox(Old);
    const QString Trash = tree.path("mail/Trash");
    QFile::remove(Trash);
    const ino_t Inode = InodeOf(Inbox);
    QProcess W;
    W.start(Python(), {QStringLiteral("-c"), QString::fromLatin1(Writer), QString::fromLatin1(Kind),
                                        Inbox, QString::number(Delivered)});
    ASSERT_TRUE(W.waitForStarted());
    int Batches = 0, During = 0;
    while (W.state() != QProcess::NotRunning || Batches < 5) {
      const bool Delivering = W.state() != QProcess::NotRunning;
      QString Error;
      if (MoveSome(Inbox, Trash, {0, 3, 7}, Error)) {
        ++Batches;
        During += Delivering;
      } else {
        ADD_FAILURE() << Error.toStdString();
      }
      W.waitForFinished(10);
    }
    ASSERT_EQ(W.exitCode(), 0) << W.readAllStandardError().toStdString();
    EXPECT_GE(During, 5) << "the deletes ran while the mail was delivered";
    EXPECT_EQ(InodeOf(Inbox), Inode) << "the mailbox was replaced";
    const std::map<QString, int> Ids = MessageIds({Inbox, Trash});
    std::set<QString> Expected;
    for (int n = 0; n < Old; ++n) Expected.insert(IdText(n, "old"));
    for (int n = 0; n < Delivered; ++n) Expected.insert(IdText(n, "new"));
    for (const QString& Id : Expected) {
      const auto It = Ids.find(Id);
      EXPECT_EQ(It == Ids.end() ? 0 : It->second, 1) << Id.toStdString();
    }
    EXPECT_EQ(Ids.size(), Expected.size());
    // neomutt takes the same mails out of each file.
    std::size_t Total = 0;
    for (const QString& F : {Inbox, Trash}) {
      std::vector<QByteArray> Messages;
      QString Error;
      ASSERT_TRUE(ReadMboxWithNeomutt(F, Messages, Error)) << Error.toStdString();
      Total += Messages.size();
      EXPECT_EQ(Messages.size(), MessageIds({F}).size()) << F.toStdString();
    }
    EXPECT_EQ(Total, Expected.size());
    EXPECT_FALSE(QFile::exists(Inbox + ".lock"));
    EXPECT_TRUE(mbox::RecoveryCopies(Inbox).isEmpty());
  }
}

// A rewrite killed at each of its steps (in a child process, SIGKILL): no mail is missing from Inbox, Trash and
// the recovery copy together; a copy that may hold the only copy of some mail is named at the next action, which
// is refused until it is gone, and an unfinished one made before Inbox was touched is removed then. The mails
// copied into Trash are named by the byte they start at, at the next scan, the next start and the next action,
// which is refused (it would copy them again) until the note that tells of them is removed.
TEST_F(MboxSharing, ARewriteKilledAtAnyStepLosesNoMail) {
  const char* Steps[] = {"appended", "copying", "copied", "overwriting", "overwritten", "truncated", "synced"};
  Settings.GeSettingsIniFile().WriteString(QStringLiteral("Sources"), QStringLiteral("MboxFolder"), tree.path("mail"));
  for (const char* Step : Steps) {
    SCOPED_TRACE(Step);
    // Mails of 300 KB each: the part rewritten spans several blocks, so "overwriting" stops half-way.
    const QString Inbox = MakeInbox(12, 300 * 1024);
    const QString Trash = tree.write("mail/Trash", Mail("trashed-0"));
    const qint64 TrashBefore = QFileInfo(Trash).size();
    for (const QString& Left : QDir(tree.path("mail")).entryList({".Inbox.*"}, QDir::Files | QDir::Hidden))
      QFile::remove(tree.path("mail/" + Left));
    std::vector<mbox::TMboxMessage> M;
    QString Error;
    ASSERT_TRUE(mbox::SplitMboxFile(Inbox, M, Error));
    std::vector<mbox::TMboxRef> Refs{{M[1].Offset, M[1].Digest}, {M[6].Offset, M[6].Digest}};
    const pid_t Child = ::fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
      ::alarm(20);
      const std::string At = Step;
      mbox::RewriteStepHookForTests = [At](const char* S) {
        if (At == S) ::raise(SIGKILL);
        return 0;
      };
      std::vector<bool> Done;
      QString E;
      mbox::TransferMessages(Inbox, Refs, Trash, Done, E);
      ::_exit(3);
    }
    int Status = 0;
    ASSERT_EQ(::waitpid(Child, &Status, 0), Child);
    ASSERT_TRUE(WIFSIGNALED(Status) && WTERMSIG(Status) == SIGKILL) << "status " << Status;

    const QStringList Kept = mbox::RecoveryCopies(Inbox);
    const std::map<QString, int> Ids = MessageIds(QStringList{Inbox, Trash} + Kept);
    for (int n = 0; n < 12; ++n) EXPECT_GE(Ids.count(IdText(n, "old")) ? Ids.at(IdText(n, "old")) : 0, 1) << n;
    const bool Touched = std::string(Step) != "appended" && std::string(Step) != "copying";
    EXPECT_EQ(Kept.size(), Touched ? 1 : 0);
    const QStringList Notes = mbox::AppendNotes(Inbox);
    ASSERT_EQ(Notes.size(), 1u);
    const QString Told = QStringLiteral("the 2 messages it moved were copied into %1 from byte %2 on").arg(Trash).arg(TrashBefore);
    // Told at the next start, as the mail copied into Trash may be there twice.
    bool AtStart = false;
    for (const TMboxRecovery& R : FindMboxRecoveryCopies(5000))
      if (R.Mailbox == Inbox) AtStart = R.Notes.size() == 1 && R.Notes[0].contains(Told) && R.Copies == Kept;
    EXPECT_TRUE(AtStart);

    // The next action: the killed process's dot-lock is stale and taken over.
    std::vector<mbox::TMboxMessage> Now;
    ASSERT_TRUE(mbox::SplitMboxFile(Inbox, Now, Error));
    std::vector<bool> Done;
    Error.clear();
    const QByteArray TrashNow = Read(Trash);
    EXPECT_FALSE(mbox::TransferMessages(Inbox, {{Now[0].Offset, Now[0].Digest}}, Trash, Done, Error));
    EXPECT_TRUE(Error.contains(Told)) << Error.toStdString();
    EXPECT_TRUE(Error.contains(Notes[0])) << Error.toStdString();
    EXPECT_EQ(Read(Trash), TrashNow) << "nothing copied into Trash again";
    if (Touched) {
      EXPECT_TRUE(Error.contains(Kept.value(0))) << Error.toStdString();
      EXPECT_TRUE(QFile::exists(Kept.value(0))) << "a copy that may be the only one is never removed";
    }
    // Once the user removed the note (and the copy), the next action acts.
    ASSERT_TRUE(QFile::remove(Notes[0]));
    if (Touched) ASSERT_TRUE(QFile::remove(Kept.value(0)));
    EXPECT_TRUE(mbox::TransferMessages(Inbox, {{Now[0].Offset, Now[0].Digest}}, Trash, Done, Error)) << Error.toStdString();
    EXPECT_TRUE(QDir(tree.path("mail")).entryList({".Inbox.*"}, QDir::Files | QDir::Hidden).isEmpty())
        << "the unfinished copy stays";
    EXPECT_FALSE(QFile::exists(Inbox + ".lock"));
  }
  Settings.GeSettingsIniFile().EraseSection(QStringLiteral("Sources"));
}

// A rewrite that fails at any of its steps takes back what it added to Trash: Inbox and Trash (an existing one,
// or none) byte for byte as before, no copy left beside Inbox, and the reason told.
TEST_F(MboxSharing, AFailedRewriteLeavesInboxAndTrashAsTheyWere) {
  const QByteArray OldTrash = Mail("trashed-0");
  for (const char* Step : {"appended", "copying", "copied", "overwriting", "overwritten", "truncated"}) {
    for (const bool HadTrash : {true, false}) {
      SCOPED_TRACE(std::string(Step) + (HadTrash ? " with Trash" : " without Trash"));
      const QString Inbox = MakeInbox(8, 200 * 1024);
      const QString Trash = tree.path("mail/Trash");
      QFile::remove(Trash);
      if (HadTrash) tree.write("mail/Trash", OldTrash);
      const QByteArray Before = Read(Inbox);
      const ino_t Inode = InodeOf(Inbox);
      const std::string At = Step;
      mbox::RewriteStepHookForTests = [At](const char* S) { return At == S ? ENOSPC : 0; };
      QString Error;
      EXPECT_FALSE(MoveSome(Inbox, Trash, {2, 5}, Error));
      mbox::RewriteStepHookForTests = nullptr;
      EXPECT_TRUE(Error.contains(QString::fromLocal8Bit(std::strerror(ENOSPC)))) << Error.toStdString();
      EXPECT_TRUE(Read(Inbox) == Before) << "Inbox changed";
      EXPECT_EQ(InodeOf(Inbox), Inode);
      // A Trash the batch made stays, empty: another program may have opened it meanwhile.
      EXPECT_EQ(Read(Trash), HadTrash ? OldTrash : QByteArray());
      EXPECT_TRUE(QFile::exists(Trash));
      EXPECT_TRUE(QDir(tree.path("mail")).entryList({".Inbox.*"}, QDir::Files | QDir::Hidden).isEmpty());
      EXPECT_FALSE(QFile::exists(Inbox + ".lock"));
    }
  }
  // And the same mails go when nothing fails.
  QString Error;
  ASSERT_TRUE(MoveSome(tree.path("mail/Inbox"), tree.path("mail/Trash"), {2, 5}, Error)) << Error.toStdString();
  const auto Ids = MessageIds({tree.path("mail/Trash")});
  EXPECT_EQ(Ids.size(), 2u);
  EXPECT_EQ(Ids.count(IdText(2, "old")), 1u);
}

// The same on a disk that is really full: Trash takes the mails, the copy Inbox needs before it is rewritten does
// not fit.
TEST_F(MboxSharing, AFullDiskLeavesInboxAndTrashAsTheyWere) {
  SmallDisk Disk(1024);
  if (!Disk.Mounted()) GTEST_SKIP() << "no small file system to fill: " << Disk.Error().toStdString();
  QByteArray Box;
  for (int n = 0; n < 40; ++n) Box += Mail("old-" + QByteArray::number(n), QByteArray(8 * 1024, 'x') + "\n");
  const QString Inbox = Disk.Root() + "/Inbox", Trash = Disk.Root() + "/Trash", Spare = Disk.Root() + "/spare";
  const QByteArray OldTrash = Mail("trashed-0");
  for (const auto& [Path, Data] : {std::pair{Inbox, Box}, std::pair{Trash, OldTrash}, std::pair{Spare, QByteArray(64 * 1024, 's')}}) {
    QFile F(Path);
    ASSERT_TRUE(F.open(QIODevice::WriteOnly));
    ASSERT_EQ(F.write(Data), Data.size());
  }
  Disk.Fill();
  QFile::remove(Spare);  // room for the two mails in Trash, not for the copy of Inbox's 300 KB from the first on
  QString Error;
  EXPECT_FALSE(MoveSome(Inbox, Trash, {1, 30}, Error));
  EXPECT_TRUE(Error.contains(QString::fromLocal8Bit(std::strerror(ENOSPC)))) << Error.toStdString();
  EXPECT_TRUE(Read(Inbox) == Box);
  EXPECT_EQ(Read(Trash), OldTrash);
  EXPECT_TRUE(QDir(Disk.Root()).entryList({".Inbox.*"}, QDir::Files | QDir::Hidden).isEmpty());
  // A second try adds nothing either.
  EXPECT_FALSE(MoveSome(Inbox, Trash, {1, 30}, Error));
  EXPECT_EQ(Read(Trash), OldTrash);
  Disk.Free();
}

// A write of the rewrite that goes only in part is followed by another, and the error of that call is told, not
// what errno held before: Inbox and Trash stay as they were.
TEST_F(MboxSharing, AShortWriteIsToldWithTheErrorOfTheCallThatFailed) {
  const QString Inbox = MakeInbox(6, 4096);
  const QByteArray Before = Read(Inbox);
  int Calls = 0;
  mbox::PwriteForTests = [&Calls](int Fd, const void* Data, std::size_t Size, std::int64_t Offset) -> std::int64_t {
    if (++Calls == 1) return ::pwrite(Fd, Data, Size / 2, Offset);  // a short write, errno untouched
    errno = ENOSPC;
    return -1;
  };
  errno = ENOENT;
  QString Error;
  EXPECT_FALSE(MoveSome(Inbox, tree.path("mail/Trash"), {1, 4}, Error));
  mbox::PwriteForTests = nullptr;
  EXPECT_GE(Calls, 2);
  EXPECT_TRUE(Error.contains(QString::fromLocal8Bit(std::strerror(ENOSPC)))) << Error.toStdString();
  EXPECT_FALSE(Error.contains(QString::fromLocal8Bit(std::strerror(ENOENT)))) << Error.toStdString();
  EXPECT_TRUE(Read(Inbox) == Before);
  EXPECT_EQ(QFileInfo(tree.path("mail/Trash")).size(), 0);
  EXPECT_TRUE(QDir(tree.path("mail")).entryList({".Inbox.*"}, QDir::Files | QDir::Hidden).isEmpty());
}

// Mail readers take a mailbox modified after it was last read for one with new mail: a delete keeps that sign as
// it was, set or not.
TEST_F(MboxSharing, TheNewMailSignOfTheMailboxStaysAsItWas) {
  for (const bool NewMail : {true, false}) {
    SCOPED_TRACE(NewMail ? "new mail" : "read");
    const QString Inbox = MakeInbox(4);
    const QByteArray Name = QFile::encodeName(Inbox);
    std::vector<mbox::TMboxMessage> M;
    QString Error;
    ASSERT_TRUE(mbox::SplitMboxFile(Inbox, M, Error));
    struct timespec Times[2] {};
    Times[0].tv_sec = NewMail ? 1600000000 : 1800000000;  // accessed before, or after, the last change
    Times[1].tv_sec = 1700000000;
    ASSERT_EQ(::utimensat(AT_FDCWD, Name.constData(), Times, 0), 0);
    std::vector<bool> Done;
    ASSERT_TRUE(mbox::TransferMessages(Inbox, {{M[1].Offset, M[1].Digest}}, tree.path("mail/Trash"), Done, Error))
        << Error.toStdString();
    struct stat St {};
    ASSERT_EQ(::stat(Name.constData(), &St), 0);
    EXPECT_EQ(St.st_mtim.tv_sec > St.st_atim.tv_sec, NewMail);
  }
}

// A program that appends a mail without taking any lock ("cat late >> Inbox") while the mailbox is overwritten:
// the rewrite stops before the mailbox is cut to its new length, the mailbox is written back as it was with that
// mail after it, the mails copied into Trash go again, and the delete is refused as changed by another program.
// That program appends a second mail while the old bytes go back (a digest split into the mailbox mail by mail):
// it stays too. Every mail is afterwards in one file, once; the next delete goes through.
TEST_F(MboxSharing, AMailAppendedWithoutALockWhileTheMailboxIsOverwrittenIsKept) {
  for (const char* Step : {"overwriting", "overwritten"}) {
    SCOPED_TRACE(Step);
    const QString Inbox = MakeInbox(8, 200 * 1024);
    const QString Trash = tree.path("mail/Trash");
    QFile::remove(Trash);
    const QByteArray Before = Read(Inbox), Late = Mail("late-0"), Later = Mail("late-1");
    const std::string At = Step;
    int Appended = 0;
    const auto Append = [&](const QByteArray& M) {
      const int Fd = ::open(QFile::encodeName(Inbox).constData(), O_WRONLY | O_APPEND);
      EXPECT_GE(Fd, 0);
      EXPECT_EQ(::write(Fd, M.constData(), static_cast<size_t>(M.size())), M.size());
      ::close(Fd);
    };
    mbox::RewriteStepHookForTests = [&](const char* S) {
      if (At == S && Appended++ == 0) Append(Late);
      if (std::string(S) == "writing back") Append(Later);
      return 0;
    };
    QString Error;
    EXPECT_FALSE(MoveSome(Inbox, Trash, {2, 5}, Error));
    mbox::RewriteStepHookForTests = nullptr;
    EXPECT_EQ(Appended, 1);
    EXPECT_TRUE(Error.contains("changed by another program during the action")) << Error.toStdString();
    EXPECT_TRUE(Read(Inbox) == Before + Late + Later) << "Inbox is not as it was with the late mails after it";
    EXPECT_EQ(QFileInfo(Trash).size(), 0);
    const std::map<QString, int> Ids = MessageIds({Inbox, Trash});
    for (int n = 0; n < 8; ++n) EXPECT_EQ(Ids.count(IdText(n, "old")) ? Ids.at(IdText(n, "old")) : 0, 1) << n;
    for (int n = 0; n < 2; ++n) EXPECT_EQ(Ids.count(IdText(n, "late")) ? Ids.at(IdText(n, "late")) : 0, 1) << n;
    EXPECT_EQ(Ids.size(), 10u);
    EXPECT_TRUE(mbox::RecoveryCopies(Inbox).isEmpty());
    EXPECT_TRUE(mbox::AppendNotes(Inbox).isEmpty());
    // Nothing is in the way of the next delete.
    EXPECT_TRUE(MoveSome(Inbox, Trash, {2, 5}, Error)) << Error.toStdString();
    EXPECT_EQ(MessageIds({Trash}).size(), 2u);
    EXPECT_EQ(MessageIds({Inbox, Trash}).size(), 10u);
  }
}

// After the scan, another program writes the mail after a duplicate anew with an envelope line that neomutt starts
// a mail at and older readers of its family do not (a day of 32): to those readers the duplicate and that mail are
// one now. The duplicate's bytes are still there, but it is not moved: Inbox stays byte for byte, Trash empty.
TEST_F(MboxSharing, ADuplicateThatMailReadersNoLongerAgreeOnIsNotMoved) {
  const QString Inbox = MakeInbox(3);
  const QString Trash = tree.path("mail/Trash");
  std::vector<mbox::TMboxMessage> M;
  QString Error;
  ASSERT_TRUE(mbox::SplitMboxFile(Inbox, M, Error));
  ASSERT_EQ(M.size(), 3u);
  ASSERT_FALSE(M[1].Doubtful);
  QByteArray Now = Read(Inbox);
  const QByteArray Line = "From sender@example.org Mon Nov  6 10:00:00 2023", Disputed = "From sender@example.org Mon Nov 32 10:00:00 2023";
  ASSERT_EQ(Now.mid(M[2].Offset, Line.size()), Line);
  Now.replace(M[2].Offset, Line.size(), Disputed);
  tree.write("mail/Inbox", Now);
  std::vector<bool> Done;
  mbox::TMboxKeep Keep;
  EXPECT_TRUE(mbox::TransferMessages(Inbox, {{M[1].Offset, M[1].Digest}}, Trash, Done, Error, Keep)) << Error.toStdString();
  ASSERT_EQ(Done.size(), 1u);
  EXPECT_FALSE(Done[0]);
  ASSERT_EQ(Keep.Why.size(), 1u);
  EXPECT_EQ(Keep.Why[0], mbox::TMboxRefusal::Doubtful);
  EXPECT_TRUE(Read(Inbox) == Now);
  EXPECT_EQ(QFileInfo(Trash).size(), 0);
}

// No Trash yet: the batch makes it and copies its mails into it, then fails (no room for the copy of Inbox). A
// delivery program opened the new Trash meanwhile and waits for its fcntl lock: the Trash is cut back to empty and
// stays, so the mail that program writes once the lock is free is in it.
TEST_F(MboxSharing, AFailedFirstDeleteKeepsTheTrashAProgramWaitsToWriteInto) {
  const QString Inbox = MakeInbox(6, 4096);
  const QString Trash = tree.path("mail/Trash");
  QFile::remove(Trash);
  const QByteArray Before = Read(Inbox);
  QProcess W;
  mbox::RewriteStepHookForTests = [&](const char* S) -> int {
    if (std::string(S) == "appended") {
      W.start(Python(), {QStringLiteral("-c"),
                         QStringLiteral("import sys, fcntl\nf = open(sys.argv[1], 'ab')\nprint('opened', flush=True)\n"
                                        "fcntl.lockf(f, fcntl.LOCK_EX)\n"
                                        "f.write(b'From writer@example.org Tue Nov  7 08:00:00 2023\\nFrom: "
                                        "writer@example.org\\nMessage-ID: <waited-0@example.org>\\n\\nDelivered\\n\\n')\n"
                                        "f.flush()\nfcntl.lockf(f, fcntl.LOCK_UN)\n"),
                         Trash});
      EXPECT_TRUE(W.waitForReadyRead(10000)) << "the writer did not open the Trash";
      return 0;
    }
    return std::string(S) == "copying" ? ENOSPC : 0;
  };
  QString Error;
  EXPECT_FALSE(MoveSome(Inbox, Trash, {1, 4}, Error));
  mbox::RewriteStepHookForTests = nullptr;
  ASSERT_TRUE(W.waitForFinished(20000));
  EXPECT_EQ(W.exitCode(), 0) << W.readAllStandardError().toStdString();
  EXPECT_TRUE(Error.contains(QString::fromLocal8Bit(std::strerror(ENOSPC)))) << Error.toStdString();
  EXPECT_TRUE(Read(Inbox) == Before);
  const std::map<QString, int> Ids = MessageIds({Inbox, Trash});
  EXPECT_EQ(Ids.count(IdText(0, "waited")) ? Ids.at(IdText(0, "waited")) : 0, 1) << "the waiting program's mail is lost";
  for (int n = 0; n < 6; ++n) EXPECT_EQ(Ids.count(IdText(n, "old")) ? Ids.at(IdText(n, "old")) : 0, 1) << n;
  EXPECT_EQ(MessageIds({Trash}).size(), 1u);
}

// A lock another program holds is waited for, then refused with its reason: the fcntl lock of a running program
// (named by its process), as well as its dot-lock.
TEST_F(MboxSharing, ALockHeldByAnotherProgramIsRefusedWithItsReason) {
  mbox::SetDotLockTiming({3, 5, 300});
  const QString Inbox = MakeInbox(3);
  const QByteArray Before = Read(Inbox);
  QProcess Holder;
  Holder.start(Python(),
               {QStringLiteral("-c"),
                QStringLiteral("import sys, fcntl, time\nf = open(sys.argv[1], 'ab')\nfcntl.lockf(f, fcntl.LOCK_EX)\n"
                               "print('locked', flush=True)\ntime.sleep(30)\n"),
                Inbox});
  ASSERT_TRUE(Holder.waitForReadyRead(10000));
  QString Error;
  EXPECT_FALSE(MoveSome(Inbox, tree.path("mail/Trash"), {1}, Error));
  EXPECT_EQ(Error, Inbox + QStringLiteral(": locked by another program (process %1)").arg(Holder.processId()));
  EXPECT_FALSE(QFile::exists(tree.path("mail/Trash")));
  EXPECT_FALSE(QFile::exists(Inbox + ".lock")) << "our dot-lock is let go when the fcntl lock is refused";
  // The target's lock too: Trash locked, nothing moved.
  Holder.kill();
  Holder.waitForFinished();
  const QString Trash = tree.write("mail/Trash", Mail("trashed-0"));
  Holder.start(Python(),
               {QStringLiteral("-c"),
                QStringLiteral("import sys, fcntl, time\nf = open(sys.argv[1], 'ab')\nfcntl.lockf(f, fcntl.LOCK_EX)\n"
                               "print('locked', flush=True)\ntime.sleep(30)\n"),
                Trash});
  ASSERT_TRUE(Holder.waitForReadyRead(10000));
  EXPECT_FALSE(MoveSome(Inbox, Trash, {1}, Error));
  EXPECT_TRUE(Error.startsWith(Trash + ": locked by another program")) << Error.toStdString();
  Holder.kill();
  Holder.waitForFinished();
  EXPECT_EQ(Read(Inbox), Before);
  EXPECT_EQ(Read(Trash), Mail("trashed-0"));
  EXPECT_FALSE(QFile::exists(Inbox + ".lock"));
  EXPECT_FALSE(QFile::exists(Trash + ".lock"));
}

}  // namespace
