// The stores on disk after an action, checked with readers that share no code with ours (neomutt for mbox,
// Python's mailbox module for Maildir, libvformat for vCard files): no mail is cut in two or glued to another, a
// moved Maildir file stays a mail that synchronising programs take, different mails are never one group.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFileInfo>
#include <QProcess>

#include <sys/stat.h>

#include "core/zuqSettings.h"
#include "plugins/mail/zuqMailMessage.h"
#include "plugins/mail/zuqMailStores.h"
#include "plugins/mail/zuqMbox.h"
#include "plugins/mail/zuqScannerPlugin.h"
#include "support/FakePlugins.h"
#include "support/MailFolders.h"
#include "support/MailReaders.h"
#include "support/TestEnv.h"

using namespace twinlark::test;

namespace {

QByteArray Read(const QString& Path) {
  QFile F(Path);
  return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray();
}

unsigned ModeOf(const QString& Path) {
  struct stat St {};
  return ::stat(QFile::encodeName(Path).constData(), &St) == 0 ? (St.st_mode & 07777) : 0;
}

// Runs a Python 3 script with arguments; its standard output parsed as JSON.
QJsonValue RunPython(const QString& Script, const QStringList& Args) {
  QProcess P;
  P.start(QStringLiteral("python3"), QStringList{QStringLiteral("-c"), Script} + Args);
  EXPECT_TRUE(P.waitForFinished(60000));
  const QByteArray Err = P.readAllStandardError();
  EXPECT_EQ(P.exitCode(), 0) << Err.toStdString();
  return QJsonDocument::fromJson("{\"r\":" + P.readAllStandardOutput() + "}").object().value("r");
}

struct TMboxEntry {
  QString Sha, Subject, Text;
};
// The messages of an mbox as neomutt reads them. Per message: the SHA-256 of its bytes, its Subject, and the
// SHA-256 of its bytes without the line feeds at its end.
std::vector<TMboxEntry> ReadMboxIndependently(const QString& File) {
  std::vector<QByteArray> Messages;
  QString Error;
  EXPECT_TRUE(ReadMboxWithNeomutt(File, Messages, Error)) << Error.toStdString();
  std::vector<TMboxEntry> R;
  for (const QByteArray& M : Messages) {
    TMboxEntry E;
    E.Sha = QString::fromLatin1(QCryptographicHash::hash(M, QCryptographicHash::Sha256).toHex());
    QByteArray Trimmed = M;
    while (Trimmed.endsWith('\n')) Trimmed.chop(1);
    E.Text = QString::fromLatin1(QCryptographicHash::hash(Trimmed, QCryptographicHash::Sha256).toHex());
    for (const QByteArray& Line : M.split('\n')) {
      if (Line.trimmed().isEmpty()) break;
      if (Line.startsWith("Subject: ")) E.Subject = QString::fromUtf8(Line.mid(9).trimmed());
    }
    R.push_back(E);
  }
  return R;
}

// Every message of a Maildir folder as Python's mailbox reads it: file name, flags, subject.
const QString MaildirReader = QStringLiteral(R"PY(
import sys, json, mailbox, os
md = mailbox.Maildir(sys.argv[1], factory=None, create=False)
if len(sys.argv) > 2:
    md = md.get_folder(sys.argv[2])
out = []
for key in sorted(md.keys()):
    msg = md.get_message(key)
    out.append({'name': os.path.basename(md._lookup(key)), 'flags': msg.get_flags(), 'subject': msg['Subject'],
                'subdir': msg.get_subdir()})
print(json.dumps(out))
)PY");

// Body lines that look like envelope lines to a careless reader, each after an empty line.
const QByteArray TrickyMbox =
    "From - Mon Nov 06 10:00:00 2023\nFrom: a@example.org\nSubject: first\n\nHello,\n\n"
    "From here on the plan changes.\n\nFrom: x\n\n>From x\nbye\n\n"
    "From Mon, Nov 06 09:00 2023 the mail server is down.\n\n"
    "From - Mon Nov 06 10:00:00 2023\nFrom: b@example.org\nSubject: second\n\nText\n\nFrom now on, nothing.\n\n"
    "From Mon, Nov 06 09:00 2023 the mail server is down.\n\n"
    "From MAILER-DAEMON Tue Nov  7 08:15:02 2023\nFrom: c@example.org\nSubject: third\n\n"
    "From 12 to 14 we meet.\n\nFrom x Mon Jan 1 2023\n";

class StoreSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    Ini().EraseSection(QStringLiteral("Sources"));
    OlScannerHooks = TOlScannerHooks{};
    mbox::SetDotLockTiming({5, 1, 300});
  }
  void TearDown() override {
    Ini().EraseSection(QStringLiteral("Sources"));
    OlScannerHooks = TOlScannerHooks{};
    mbox::SetDotLockTiming({});
  }
  static TZuqIniFile& Ini() { return Settings.GeSettingsIniFile(); }
  void Set(const QString& Key, const QString& Value) { Ini().WriteString(QStringLiteral("Sources"), Key, Value); }

  // Connects, adds the folders whose path is in Paths (all when empty) and scans; false when the scan hung.
  static bool ScanFolders(TOlStoreScannerT<TOlMailScannerBase>& S, const QStringList& Paths) {
    S.Connect();
    return ScanMailFolders(S, [&](const QString& Path) { return Paths.contains(Path); });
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

// Each line below, in a mail's body (after an empty line, or straight after a line of text), either starts a
// second mail or stays in the first: we split exactly where neomutt splits, wherever the line stands. A line that
// older readers of that family split at and neomutt not (or that only a reader going byte by byte would take)
// marks the mails beside it as doubtful: never compared, so never acted on.
TEST_F(StoreSafety, MboxSplitsWhereNeomuttSplits) {
  struct Row {
    const char* Line;
    int Mails;     // as we split, and neomutt
    bool Doubtful;  // the mails beside it
  };
  const Row Rows[] = {
      {"From Mon, Nov 06 09:00:00 2023", 1, false},
      {"From x@ex.org Mon, Nov 06 09:00:00 2023", 1, false},
      {"From Mon, Nov 06 09:00 2023 the mail server is down.", 1, false},
      {"From \"john doe\"@ex.org Tue Nov  7 10:00:00 2023", 1, true},
      {"From x@ex.org Tue Nov  7 10:00:00 +0100 2023", 1, true},
      {"From x@ex.org Tue Nov  7 10:00:00 MET DST 2023", 2, false},
      {"From x@ex.org Tue Nov  7 10:00:00 23", 2, false},
      {"From x@ex.org Tue Nov  7 10:00:00 2023", 2, false},
      {"From - Mon Nov 06 10:00:00 2023", 2, false},
      {"From MAILER-DAEMON Tue Nov  7 08:15:02 2023", 2, false},
      {"From x@ex.org Tue Nov  7 10:00 2023", 2, false},
      {"From x@ex.org Tue Nov  7 10:00:00 CEST 2023", 2, false},
      {"From x@ex.org Tue Nov 7 10:00:00 2023", 1, true},
      {"From x@ex.org Tue Nov  7 1:00:00 2023", 1, true},
      {"From x@ex.org tue nov  7 10:00:00 2023", 1, true},
      {"From here on Mon Nov 06 10:00:00 2023", 1, false},
      {"From x Mon Jan 1 2023", 1, false},
      {"From here on the plan changes.", 1, false},
      {"From: x", 1, false},
      {">From x@ex.org Tue Nov  7 10:00:00 2023", 1, false},
      // Something after the year, no sender, three zone words, a day or time out of range: still an envelope line.
      {"From a@x.example Tue Dec 15 10:00:00 2026 +0000", 2, false},
      {"From a@x.example Tue Dec 15 10:00:00 2026 UTC", 2, false},
      {"From a@x.example Tue Dec 15 10:00:00 2026 remote from host", 2, false},
      {"From a@x.example Tue Dec 15 10:00:00 2026 ", 2, false},
      {"From Tue Dec 15 10:00:00 2026", 2, false},
      {"From x@ex.org Tue Nov  7 10:00:00 A B C 2023", 2, true},
      {"From x@ex.org Tue Nov 32 10:00:00 2023", 2, true},
      {"From x@ex.org Tue Nov  7 99:99:99 2023", 2, true},
      {"From x at ex.org Tue Nov  7 10:00:00 2023", 2, false},
      {"From \xe9@ex.org Tue Nov  7 10:00:00 2023", 1, true},
  };
  const auto Mail = [](const Row& R, const QByteArray& E, bool AfterEmpty) {
    return "From a@example.org Mon Nov  6 09:00:00 2023" + E + "Subject: one" + E + E + "Hi" + E +
           (AfterEmpty ? E : QByteArray()) + QByteArray(R.Line) + E + "Subject: two" + E + E + "Body" + E + E;
  };
  // Each line alone, with either line end, after an empty line or not.
  for (const Row& R : Rows)
    for (const char* Eol : {"\n", "\r\n"})
      for (const bool AfterEmpty : {true, false}) {
        SCOPED_TRACE(std::string(R.Line) + (Eol[0] == '\r' ? " (CRLF)" : "") + (AfterEmpty ? "" : " (no empty line)"));
        const auto M = mbox::SplitMbox(Mail(R, Eol, AfterEmpty));
        EXPECT_EQ(static_cast<int>(M.size()), R.Mails);
        for (const mbox::TMboxMessage& m : M) EXPECT_EQ(m.Doubtful, R.Doubtful);
      }
  // neomutt reads one mailbox of all the lines, after an empty line and not, as we do.
  QByteArray Box;
  for (const Row& R : Rows) Box += Mail(R, "\n", true) + Mail(R, "\n", false);
  const QString File = tree.write(QStringLiteral("rows/all"), Box);
  std::vector<QByteArray> Read;
  QString Error;
  ASSERT_TRUE(ReadMboxWithNeomutt(File, Read, Error)) << Error.toStdString();
  const auto Ours = mbox::SplitMbox(Box);
  ASSERT_EQ(Read.size(), Ours.size());
  for (std::size_t i = 0; i < Ours.size(); ++i) {
    QByteArray Mine = Box.mid(Ours[i].Offset, Ours[i].Length), Theirs = Read[i];
    // neomutt leaves out the empty line that ends a mail.
    while (Mine.endsWith('\n')) Mine.chop(1);
    while (Theirs.endsWith('\n')) Theirs.chop(1);
    EXPECT_EQ(Theirs, Mine) << "mail " << i << " differs: " << Mine.left(Mine.indexOf('\n')).toStdString();
  }
  // Fed a byte at a time, the splitter finds the same messages.
  const auto M = mbox::SplitMbox(TrickyMbox);
  ASSERT_EQ(M.size(), 3u);
  mbox::TMboxSplitter S;
  for (char c : TrickyMbox) S.Feed(&c, 1);
  const auto Bytewise = S.Finish();
  ASSERT_EQ(Bytewise.size(), M.size());
  for (std::size_t i = 0; i < M.size(); ++i) EXPECT_EQ(Bytewise[i].Digest, M[i].Digest);
}

// An envelope line in the header block of a mail (a delivery program wrote its own above the one the mail had, or
// a mail program kept it among the headers) starts no mail: neomutt reads the header up to its end with that line
// in it. A line that is no header line ends the header, and an envelope line after it starts the next mail. Each
// mail is the same for us and for neomutt, and the mail with the doubled line is one mail, whole.
TEST_F(StoreSafety, AnEnvelopeLineAmongTheHeadersStartsNoMail) {
  const QByteArray Env = "From a@example.org Mon Nov  6 09:00:00 2023";
  const struct {
    const char* Name;
    QByteArray Head;  // what follows the first envelope line, up to the empty line
    int Mails;
  } Rows[] = {
      {"doubled envelope line", Env + "\nFrom: a@example.org\nSubject: one\n", 2},
      {"below a header", "Return-Path: <a@example.org>\n" + Env + "\nSubject: one\n", 2},
      {"below a folded header and a quoted line", "Received: from x\n\tby y\n>From x\n" + Env + "\nSubject: one\n", 2},
      {"after a line that ends the header", "Subject: one\nno header here\n" + Env + "\nSubject: three\n", 3},
  };
  for (const auto& R : Rows) {
    SCOPED_TRACE(R.Name);
    for (const char* Eol : {"\n", "\r\n"}) {
      QByteArray Box = Env + "\n" + R.Head + "\nBody one\n\n" + Env + "\nSubject: two\n\nBody two\n\n";
      Box.replace("\n", Eol);
      const QString File = tree.write(QStringLiteral("head/box"), Box);
      const auto Ours = mbox::SplitMbox(Box);
      std::vector<QByteArray> Read;
      QString Error;
      ASSERT_TRUE(ReadMboxWithNeomutt(File, Read, Error)) << Error.toStdString();
      ASSERT_EQ(static_cast<int>(Ours.size()), R.Mails);
      ASSERT_EQ(Read.size(), Ours.size());
      // neomutt writes the header again when it hands a mail on: compared without line ends.
      const auto Text = [](QByteArray B) { return B.replace("\r", "").replace("\n", ""); };
      for (std::size_t i = 0; i < Ours.size(); ++i) {
        EXPECT_FALSE(Ours[i].Doubtful) << i;
        EXPECT_EQ(Text(Box.mid(Ours[i].Offset, Ours[i].Length)), Text(Read[i])) << i;
      }
      if (R.Mails == 2) EXPECT_TRUE(Box.mid(Ours[0].Offset, Ours[0].Length).contains("Body one"));
    }
  }
}

TEST_F(StoreSafety, DeletingOrMovingAnyMboxMessageKeepsEveryOtherByteForByte) {
  const std::vector<TMboxEntry> Original = ReadMboxIndependently(tree.write("orig", TrickyMbox));
  ASSERT_EQ(Original.size(), 3u);
  for (const bool Move : {false, true}) {
    for (int k = 0; k < 3; ++k) {
      SCOPED_TRACE((Move ? "move " : "delete ") + std::to_string(k));
      const QString Root = tree.mkdir(QStringLiteral("run%1%2").arg(Move).arg(k));
      tree.write(QDir(tree.root()).relativeFilePath(Root + "/Inbox"), TrickyMbox);
      tree.write(QDir(tree.root()).relativeFilePath(Root + "/Sent"), "");
      Set("MboxFolder", Root);
      TOlExScanner S;
      S.FScanOptions = TOlScanOptions{TOlScanOption::olSubfolders};  // no comparison: all in one group
      ASSERT_TRUE(ScanFolders(S, {"Inbox\\"}));
      ASSERT_EQ(S.GetCount(), 3);
      for (int r = 0; r < 3; ++r)
        S.SetItemChecked(r, static_cast<TOlMailItem*>(S.GetItem(r))->Subject == Original[k].Subject);
      if (Move) {
        PickPath("Sent\\");
        EXPECT_EQ(S.MoveSelected(), 1);
      } else {
        EXPECT_EQ(S.DeleteSelected(), 1);
      }
      const auto Left = ReadMboxIndependently(Root + "/Inbox");
      ASSERT_EQ(Left.size(), 2u);
      int j = 0;
      for (int i = 0; i < 3; ++i)
        if (i != k) EXPECT_EQ(Left[j++].Sha, Original[i].Sha) << "message " << i << " changed";
      const auto Target = ReadMboxIndependently(Root + (Move ? "/Sent" : "/Trash"));
      ASSERT_EQ(Target.size(), 1u);
      EXPECT_EQ(Target[0].Subject, Original[k].Subject);
      EXPECT_EQ(Target[0].Text, Original[k].Text) << "the whole message, not a part of it";
    }
  }
}

// A delivery program that appends without taking the dot-lock while a delete rewrites the mailbox: the delete is
// refused with its reason, and the new mail, like every other, is still there byte for byte.
TEST_F(StoreSafety, MailAppendedWhileTheMailboxIsRewrittenIsNeverDropped) {
  const QString Root = tree.mkdir(QStringLiteral("busy"));
  const QString Inbox = tree.write(QDir(tree.root()).relativeFilePath(Root + "/Inbox"), TrickyMbox);
  const QByteArray Delivered = "\nFrom - Tue Nov 07 09:00:00 2023\nFrom: c@example.org\nSubject: late\n\nNew\n";
  Set("MboxFolder", Root);
  TOlExScanner S;
  S.FScanOptions = TOlScanOptions{TOlScanOption::olSubfolders};
  ASSERT_TRUE(ScanFolders(S, {"Inbox\\"}));
  ASSERT_EQ(S.GetCount(), 3);
  for (int r = 0; r < 3; ++r) S.SetItemChecked(r, static_cast<TOlMailItem*>(S.GetItem(r))->Subject == "second");
  mbox::RewriteHookForTests = [&] {
    QFile F(Inbox);
    ASSERT_TRUE(F.open(QIODevice::Append));
    F.write(Delivered);
  };
  EXPECT_EQ(S.DeleteSelected(), 0);
  mbox::RewriteHookForTests = nullptr;
  const QStringList Failures = S.TakeActionFailures();
  ASSERT_EQ(Failures.size(), 1);
  EXPECT_TRUE(Failures[0].contains(QLatin1String("changed by another program"))) << Failures[0].toStdString();
  EXPECT_EQ(Read(Inbox), TrickyMbox + Delivered);
  EXPECT_EQ(ReadMboxIndependently(Inbox).size(), 4u);
  EXPECT_EQ(Read(Root + "/Trash"), QByteArray()) << "the copy the refused delete made in Trash stays there";
}

// A change of a mailbox cut off earlier (the program killed while it rewrote it) left its recovery copy beside
// it: the scan tells it in the log and removes an unfinished copy made before the mailbox was touched; a delete is
// refused with a reason that names the copy, until the user removed it.
TEST_F(StoreSafety, AMailboxWhoseRewriteWasCutOffIsNotChangedUntilItsCopyIsSeenTo) {
  const QString Root = tree.mkdir(QStringLiteral("cut"));
  const QString Inbox = tree.write("cut/Inbox", TrickyMbox);
  const QString Kept = tree.write("cut/.Inbox.twinlark-recovery-Ab12Cd", TrickyMbox);
  const QString Unfinished = tree.write("cut/.Inbox.twinlark-copying-Zz99Yy", TrickyMbox.left(40));
  const QString NotOurs = tree.write("cut/.Inbox.twinlark-copying-notours", "x");
  Set("MboxFolder", Root);
  TOlExScanner S;
  S.FScanOptions = TOlScanOptions{TOlScanOption::olSubfolders};
  ASSERT_TRUE(ScanFolders(S, {"Inbox\\"}));
  ASSERT_EQ(S.GetCount(), 3);
  EXPECT_FALSE(QFile::exists(Unfinished));
  EXPECT_TRUE(QFile::exists(NotOurs)) << "a name the program never makes is not its own";
  S.SetItemChecked(1, true);
  EXPECT_EQ(S.DeleteSelected(), 0);
  const QStringList Why = S.TakeActionFailures();
  ASSERT_EQ(Why.size(), 1);
  EXPECT_TRUE(Why[0].contains(Kept)) << Why[0].toStdString();
  EXPECT_EQ(Read(Inbox), TrickyMbox);
  EXPECT_EQ(Read(Kept), TrickyMbox);
  ASSERT_TRUE(QFile::remove(Kept));
  EXPECT_EQ(S.DeleteSelected(), 1);
  EXPECT_EQ(ReadMboxIndependently(Inbox).size(), 2u);
  EXPECT_EQ(ReadMboxIndependently(Root + "/Trash").size(), 1u);
}

TEST_F(StoreSafety, MailTheMailProgramDeletedIsNotMailAndItsRunningProfileIsNotRewritten) {
  // A profile of the mail program: its local folders two levels down.
  tree.write("profile/prefs.js", "");
  const QByteArray Box =
      "From - Mon Nov 06 10:00:00 2023\nX-Mozilla-Status: 0009\nSubject: Gone\n\nSame\n\n"
      "From - Mon Nov 06 10:00:00 2023\nX-Mozilla-Status: 0001\nSubject: Kept\n\nSame\n\n"
      "From - Mon Nov 06 10:00:00 2023\nx-mozilla-status:0000\nSubject: Kept\n\nSame\n";
  const QString Inbox = tree.write("profile/Mail/Local Folders/Inbox", Box);
  Set("MboxFolder", tree.path("profile/Mail/Local Folders"));
  TOlExScanner S;
  S.FScanOptions = TOlScanOptions{TOlScanOption::olSubfolders, TOlScanOption::olSubject};
  ASSERT_TRUE(ScanFolders(S, {"Inbox\\"}));
  ASSERT_EQ(S.GetCount(), 2);
  for (int r = 0; r < 2; ++r) EXPECT_EQ(static_cast<TOlMailItem*>(S.GetItem(r))->Subject, "Kept");
  EXPECT_TRUE(mbox::IsExpunged("X-Mozilla-Status: 0008\n\nbody"));
  EXPECT_FALSE(mbox::IsExpunged("Subject: x\n\nX-Mozilla-Status: 0008\n"));

  // While the program runs (its profile lock held by a live process) its mailbox is not touched.
  ASSERT_TRUE(QFile::link(QStringLiteral("127.0.0.1:+%1").arg(QCoreApplication::applicationPid()), tree.path("profile/lock")));
  S.SetItemChecked(1, true);
  EXPECT_EQ(S.DeleteSelected(), 0);
  const QStringList Why = S.TakeActionFailures();
  ASSERT_EQ(Why.size(), 1);
  EXPECT_TRUE(Why[0].contains("the mail program is running")) << Why[0].toStdString();
  EXPECT_TRUE(Why[0].contains(tree.path("profile/lock"))) << Why[0].toStdString();
  EXPECT_EQ(Read(Inbox), Box);
  // A lock naming a process that ended is no lock.
  QFile::remove(tree.path("profile/lock"));
  ASSERT_TRUE(QFile::link(QStringLiteral("127.0.0.1:+%1").arg(0x7FFFFFF0), tree.path("profile/lock")));
  EXPECT_EQ(S.DeleteSelected(), 1);
  EXPECT_EQ(mbox::SplitMbox(Read(Inbox)).size(), 2u);
}

TEST_F(StoreSafety, StaleDotLocksAreTakenOverAndLiveOnesNamed) {
  const QString Box = tree.write("box/Inbox", "From - Mon Nov 06 10:00:00 2023\nSubject: a\n\nx\n");
  const auto M = mbox::SplitMbox(Read(Box));
  ASSERT_EQ(M.size(), 1u);
  struct Case {
    QByteArray Content;  // of the lock file
    int AgeSeconds;
    bool Stale;
  };
  const Case Cases[] = {
      {QByteArray::number(QCoreApplication::applicationPid()) + "\n", 0, false},  // a live process
      {"", 0, false},                                                                // no process named, fresh
      {"2147483632\n", 0, true},                                                     // a process that ended
      {"", 3600, true},                                                              // older than the stale time
      {QByteArray::number(QCoreApplication::applicationPid()) + "\n", 3600, false},  // old, but its process runs
      {"2147483632:otherhost\n", 0, true},                                          // its first digits name the process
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Content.toStdString() + " " + std::to_string(C.AgeSeconds));
    const QString Lock = tree.write("box/Inbox.lock", C.Content);
    if (C.AgeSeconds > 0) {
      const QDateTime Old = QDateTime::currentDateTime().addSecs(-C.AgeSeconds);
      QFile F(Lock);
      ASSERT_TRUE(F.open(QIODevice::ReadWrite));
      ASSERT_TRUE(F.setFileTime(Old, QFileDevice::FileModificationTime));
    }
    mbox::TDotLock L(Box);
    EXPECT_EQ(L.Locked(), C.Stale);
    if (!C.Stale) EXPECT_EQ(L.Error(), Lock + ": locked by another program");
  }
  EXPECT_FALSE(QFile::exists(tree.path("box/Inbox.lock")));
}

TEST_F(StoreSafety, MaildirFoldersAsServersWriteThem) {
  const QByteArray Mail = "From: a@example.org\nTo: b@example.org\nSubject: Same\n\nBody\n";
  for (const char* Dir : {"Maildir/cur", "Maildir/new", "Maildir/.Work.Projects/cur", "Maildir/.Work.Projects/new",
                          "Maildir/.Entw&APw-rfe/cur", "Maildir/.Odd\\/cur", "Maildir/.Trash/cur", "Other/cur",
                          "Other/.Trash/cur"})
    tree.mkdir(Dir);
  tree.write("Maildir/.Work.Projects/cur/1.M1P1.host:2,S", Mail);
  tree.write("Maildir/.Entw&APw-rfe/cur/2.M2P1.host:2,S", Mail);
  tree.write("Maildir/.Trash/cur/3.M3P1.host:2,S", Mail);
  tree.write("Other/.Trash/cur/4.M4P1.host:2,S", Mail);
  tree.write("Other/cur/5.M5P1.host:2,S", Mail);
  Set("MaildirRoot0", tree.path("Maildir"));
  Set("MaildirRoot1", tree.path("Other"));
  TOlScanner2010 S;
  S.Connect();
  struct Sink : IOlFolderTreeSink {
    QStringList Lines;
    std::vector<std::unique_ptr<int>> Depths;
    void Clear() override {}
    void* AddItem(void* Parent, const QString& Text, TOlFolder* F) override {
      const int Depth = Parent ? *static_cast<int*>(Parent) + 1 : 0;
      Lines << QString(Depth * 2, QLatin1Char(' ')) + Text + QLatin1Char('=') + F->FolderPath;
      Depths.push_back(std::make_unique<int>(Depth));
      return Depths.back().get();
    }
  } Tree;
  TOlFolderList All;
  S.PopulateFolderTree(Tree, All);
  EXPECT_EQ(Tree.Lines, (QStringList{"Maildir=Maildir\\", "  Inbox=Maildir\\Inbox\\",
                                     QString::fromUtf8("  Entw\xc3\xbcrfe=Maildir\\Entw\xc3\xbcrfe\\"),
                                     "  Odd\\=Maildir\\Odd\\", "  Trash=Maildir\\Trash\\", "  Work=Maildir\\Work\\",
                                     "    Projects=Maildir\\Work\\Projects\\", "Other=Other\\", "  Inbox=Other\\Inbox\\",
                                     "  Trash=Other\\Trash\\"}));
  // Both stores whole: the trash of neither is read; the folder under a missing parent is.
  for (const TOlFolderPtr& F : All)
    if (F->EntryID.isEmpty()) S.AddScanFolder(*F);
  int Done = 0;
  S.FOnScanComplete = [&](IScanEnginePlugin*) { ++Done; };
  S.StartScan();
  ASSERT_TRUE(WaitUntil([&] { return Done == 1; }));
  QStringList Paths;
  for (int r = 0; r < S.GetCount(); ++r) Paths << S.GetItem(r)->Folder->FolderPath;
  Paths.sort();
  EXPECT_EQ(Paths, (QStringList{QString::fromUtf8("Maildir\\Entw\xc3\xbcrfe\\"), "Maildir\\Work\\Projects\\",
                                "Other\\Inbox\\"}));
  // A scan folder that exists only as the parent of another.
  TOlScanner2010 W;
  Set("MaildirRoot1", QString());
  ASSERT_TRUE(ScanFolders(W, {"Maildir\\Work\\"}));
  EXPECT_EQ(W.FItemsScanned, 1);
}

TEST_F(StoreSafety, StoresAreFoundWhereLinuxMailProgramsKeepThem) {
  const QString Home = QDir::homePath();
  ASSERT_TRUE(Home.startsWith(QFileInfo(QDir::tempPath()).absolutePath() + "/")) << "a private home for the test";
  // Nothing there: the message names the places looked in and the setting to make.
  try {
    TOlScanner2010 None;
    None.Connect();
    ADD_FAILURE() << "connected without a store";
  } catch (const EScannerNotAvailable& E) {
    EXPECT_TRUE(E.Message().contains(Home + "/Maildir")) << E.Message().toStdString();
    EXPECT_TRUE(E.Message().contains(Home + "/.mail/*")) << E.Message().toStdString();
    EXPECT_TRUE(E.Message().contains("MaildirRoot0 in the [Sources] section")) << E.Message().toStdString();
  }
  // An mbsync account ("verbatim" folders with their own Trash) and a Maildir reached through a link.
  const QByteArray Mail = "From: a@example.org\nTo: b@example.org\nSubject: Same\n\nBody\n";
  for (const char* D : {"INBOX", "Trash", "Work/Projects", "Archive"})
    for (const char* Sub : {"cur", "new", "tmp"}) QDir().mkpath(Home + "/Mail/work/" + D + "/" + Sub);
  QFile::link(tree.mkdir("elsewhere"), Home + "/Mail/work/Linked");
  tree.write("elsewhere/cur/9.M9P9.host:2,S", Mail);
  QDir().mkpath(tree.path("real/cur"));
  QFile::link(tree.path("real"), Home + "/Maildir");
  QFile F(Home + "/Mail/work/INBOX/cur/1.M1P1.host,U=5:2,S");
  ASSERT_TRUE(F.open(QIODevice::WriteOnly));
  F.write(Mail);
  F.close();
  QFile G(Home + "/Mail/work/Work/Projects/cur/2.M2P1.host:2,S");
  ASSERT_TRUE(G.open(QIODevice::WriteOnly));
  G.write(Mail);
  G.close();
  struct Cleanup {
    QString H;
    ~Cleanup() {
      QDir(H + "/Mail").removeRecursively();
      QFile::remove(H + "/Maildir");
    }
  } Clean{Home};
  EXPECT_EQ(MaildirRoots(), (QStringList{tree.path("real"), Home + "/Mail/work"}));

  TOlScanner2010 S;
  S.Connect();
  EXPECT_EQ(MailFolderPaths(S), (QStringList{"real\\", "real\\Inbox\\", "work\\", "work\\Archive\\", "work\\INBOX\\",
                                             "work\\Trash\\", "work\\Work\\", "work\\Work\\Projects\\"}))
      << "the link inside the account is not followed";
  ASSERT_TRUE(ScanMailFolders(S, [](const QString& Path) { return Path == "work\\"; }));
  ASSERT_EQ(S.GetCount(), 2);
  for (int r = 0; r < 2; ++r) S.SetItemChecked(r, S.GetItem(r)->Folder->FolderPath == "work\\INBOX\\");
  EXPECT_EQ(S.DeleteSelected(), 1);
  EXPECT_TRUE(QFile::exists(Home + "/Mail/work/Trash/cur/1.M1P1.host:2,S")) << "the account's own Trash";
}

TEST_F(StoreSafety, TheMailProgramsLocalAndImapFoldersAreFound) {
  const QString Home = QDir::homePath();
  struct Cleanup {
    QString H;
    ~Cleanup() { QDir(H + "/.thunderbird").removeRecursively(); }
  } Clean{Home};
  const auto Write = [](const QString& Path, const QByteArray& Data) {
    QDir().mkpath(QFileInfo(Path).absolutePath());
    QFile F(Path);
    ASSERT_TRUE(F.open(QIODevice::WriteOnly));
    F.write(Data);
  };
  const QByteArray Mail = "From - Mon Nov 06 10:00:00 2023\nFrom: a@example.org\nSubject: Same\n\nBody\n";
  const QString Profile = Home + "/.thunderbird/abc.default";
  Write(Home + "/.thunderbird/profiles.ini", "[Profile0]\nName=default\nIsRelative=1\nPath=abc.default\nDefault=1\n");
  Write(Profile + "/Mail/Local Folders/Inbox", Mail);
  Write(Profile + "/Mail/Local Folders/Trash", Mail);
  Write(Profile + "/ImapMail/imap.example.org/INBOX", Mail);
  Write(Profile + "/ImapMail/imap.example.org/Trash", Mail);
  TOlExScanner S;
  S.Connect();
  EXPECT_EQ(MailFolderPaths(S), (QStringList{"Local Folders\\", "Local Folders\\Inbox\\", "Local Folders\\Trash\\",
                                             "imap.example.org\\", "imap.example.org\\INBOX\\", "imap.example.org\\Trash\\"}));
  for (const TOlFolderPtr& F : MailFolders(S))
    if (F->EntryID.isEmpty()) S.AddScanFolder(*F);
  int Done = 0;
  S.FOnScanComplete = [&](IScanEnginePlugin*) { ++Done; };
  S.StartScan();
  ASSERT_TRUE(WaitUntil([&] { return Done == 1; }));
  ASSERT_EQ(S.GetCount(), 2) << "the two inboxes, no trash";
  // The IMAP account's folders are the program's copy of the server's mail: read, never changed.
  for (int r = 0; r < 2; ++r) S.SetItemChecked(r, true);
  S.TakeActionFailures();
  EXPECT_EQ(S.DeleteSelected(), 1);
  const QStringList Why = S.TakeActionFailures();
  ASSERT_EQ(Why.size(), 1);
  EXPECT_TRUE(Why[0].startsWith("imap.example.org\\INBOX\\")) << Why[0].toStdString();
  EXPECT_TRUE(Why[0].contains("copy of a server's mailbox (ImapMail)")) << Why[0].toStdString();
  EXPECT_EQ(Read(Profile + "/ImapMail/imap.example.org/INBOX"), Mail);
  EXPECT_EQ(Read(Profile + "/ImapMail/imap.example.org/Trash"), Mail);
  EXPECT_EQ(mbox::SplitMbox(Read(Profile + "/Mail/Local Folders/Trash")).size(), 2u) << "the local folders' own Trash";
}

TEST(MailCharsetTest, UndecodableBodiesStayDifferentAndReadable) {
  struct Case {
    const char* Charset;  // the Content-Type's charset parameter; null: none
    QByteArray A, B;      // bodies that differ in one 8-bit byte
    const char* ShownA;
  };
  const Case Cases[] = {
      {nullptr, "K\xe4se", "K\xf6se", "K\xc3\xa4se"},
      {"utf-8", "K\xe4se", "K\xf6se", "K\xc3\xa4se"},  // a wrong charset
      {"x-unknown-charset", "K\xe4se", "K\xf6se", "K\xc3\xa4se"},
      {"iso-8859-1", "K\xe4se", "K\xf6se", "K\xc3\xa4se"},
      {"us-ascii", "\x80uro", "\x9furo", "\xe2\x82\xacuro"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Charset ? C.Charset : "no charset");
    const auto Mail = [&](const QByteArray& Body) {
      QByteArray M = "From: a@example.org\nSubject: s\nMIME-Version: 1.0\nContent-Type: text/plain";
      if (C.Charset) M += QByteArray("; charset=") + C.Charset;
      return M + "\nContent-Transfer-Encoding: 8bit\n\n" + Body + "\n";
    };
    TParsedMail A, B;
    ASSERT_TRUE(ParseMail(Mail(C.A), A));
    ASSERT_TRUE(ParseMail(Mail(C.B), B));
    EXPECT_NE(A.Body, B.Body);
    EXPECT_FALSE(A.Body.contains(QChar(0xFFFD))) << A.Body.toStdString();
    EXPECT_EQ(A.Body.trimmed(), QString::fromUtf8(C.ShownA));
    TOlMailItem L, R;
    L.SetBody(A.Body);
    R.SetBody(B.Body);
    EXPECT_NE(OlCompareMailForGrouping(L, R, TOlScanOptions::FromBits(OlDefaultMailOptions)), 0);
  }
}

TEST_F(StoreSafety, MaildirMailsDifferingOnlyInUmlautsAreNotGrouped) {
  const QByteArray Head = "From: a@example.org\nTo: b@example.org\nSubject: Lunch\n\n";
  tree.write("Maildir/cur/1700000000.M1P1.host:2,S", Head + "K\xe4se\n");
  tree.write("Maildir/cur/1700000001.M2P1.host:2,S", Head + "K\xf6se\n");
  tree.write("Maildir/cur/1700000002.M3P1.host:2,S", Head + "K\xf6se\n");
  tree.mkdir("Maildir/new");
  Set("MaildirRoot0", tree.path("Maildir"));
  TOlScanner2010 S;
  ASSERT_TRUE(ScanFolders(S, {"Maildir\\Inbox\\"}));
  ASSERT_EQ(S.GetCount(), 2) << "only the two equal mails";
  TOlMailItem Koese;
  Koese.SetBody(QString::fromUtf8("K\xc3\xb6se\n"));
  for (int r = 0; r < 2; ++r) EXPECT_EQ(static_cast<TOlMailItem*>(S.GetItem(r))->BodyDigest, Koese.BodyDigest);
  // The viewer shows the text as it is.
  QString Title, Text;
  OlScannerHooks.ShowItem = [&](const QString& T, const QString& X) { Title = T, Text = X; };
  S.DisplayItem(0);
  EXPECT_TRUE(Text.endsWith(QString::fromUtf8("K\xc3\xb6se\n"))) << Text.toStdString();
}

TEST_F(StoreSafety, MovedMaildirFilesDropTheirSyncPartsAndKeepTheirFlags) {
  const QByteArray Mail = "From: a@example.org\nTo: b@example.org\nSubject: Same\n\nBody\n";
  tree.write("Maildir/cur/1700000000.M1P1.host,U=17,FMD5=0cc175b9c0f1b6a831c399e269772661:2,S", Mail);
  tree.write("Maildir/cur/1700000001.M2P1.host,U=18:2,RS", Mail);
  tree.write("Maildir/new/1700000002.M3P1.host,U=19", Mail);
  tree.mkdir("Maildir/.Work/cur");
  tree.mkdir("Maildir/.Work/new");
  tree.mkdir("Maildir/.Work/tmp");
  ASSERT_EQ(::chmod(QFile::encodeName(tree.path("Maildir")).constData(), 0700), 0);  // a private store
  Set("MaildirRoot0", tree.path("Maildir"));
  TOlScanner2010 S;
  ASSERT_TRUE(ScanFolders(S, {"Maildir\\Inbox\\"}));
  ASSERT_EQ(S.GetCount(), 3);
  const auto RowOf = [&](const char* Part) {
    for (int r = 0; r < S.GetCount(); ++r)
      if (S.GetItem(r)->EntryID.contains(QLatin1String(Part))) return r;
    return -1;
  };
  // A mail program marks the first one answered after the scan: it is still found by its unique name.
  ASSERT_TRUE(QFile::rename(tree.path("Maildir/cur/1700000000.M1P1.host,U=17,FMD5=0cc175b9c0f1b6a831c399e269772661:2,S"),
                            tree.path("Maildir/cur/1700000000.M1P1.host,U=17,FMD5=0cc175b9c0f1b6a831c399e269772661:2,RS")));
  S.SetItemChecked(RowOf("M1P1"), true);
  EXPECT_EQ(S.DeleteSelected(), 1);
  EXPECT_TRUE(S.TakeActionFailures().isEmpty());
  // The trash made for it is a Maildir++ folder as private as the store.
  for (const char* Made : {"Maildir/.Trash", "Maildir/.Trash/cur", "Maildir/.Trash/new", "Maildir/.Trash/tmp"})
    EXPECT_EQ(ModeOf(tree.path(Made)), 0700u) << Made;
  EXPECT_TRUE(QFileInfo::exists(tree.path("Maildir/.Trash/maildirfolder")));
  PickPath("Maildir\\Work\\");
  S.SetItemChecked(RowOf("M2P1"), true);
  S.SetItemChecked(RowOf("M3P1"), true);
  EXPECT_EQ(S.MoveSelected(), 2);

  const QJsonArray Trash = RunPython(MaildirReader, {tree.path("Maildir"), "Trash"}).toArray();
  ASSERT_EQ(Trash.size(), 1);
  EXPECT_EQ(Trash[0]["name"].toString(), "1700000000.M1P1.host:2,RS");
  EXPECT_EQ(Trash[0]["flags"].toString(), "RS");
  const QJsonArray Work = RunPython(MaildirReader, {tree.path("Maildir"), "Work"}).toArray();
  ASSERT_EQ(Work.size(), 2);
  EXPECT_EQ(Work[0]["name"].toString(), "1700000001.M2P1.host:2,RS");
  EXPECT_EQ(Work[0]["flags"].toString(), "RS");
  EXPECT_EQ(Work[1]["name"].toString(), "1700000002.M3P1.host");
  for (const QJsonValue V : Work) EXPECT_EQ(V["subject"].toString(), "Same");
  EXPECT_TRUE(RunPython(MaildirReader, {tree.path("Maildir")}).toArray().isEmpty());
}

// A folder an action moves mail into, or makes for it, is one every mail reader opens: cur, new and tmp (and a
// Maildir++ folder's marker), with the permissions of the folder the mail came from.
TEST_F(StoreSafety, MaildirFoldersAnActionMakesAreWhole) {
  const QByteArray Mail = "From: a@example.org\nTo: b@example.org\nSubject: S%1\n\nBody %1\n";
  for (const char* D : {"Maildir/cur", "Maildir/new", "Maildir/tmp", "Maildir/.Archive/cur", "Maildir/.Archive/new",
                        "Maildir/.Archive/tmp", "Maildir/.Work.Projects/cur", "Maildir/.Work.Projects/new",
                        "Maildir/.Work.Projects/tmp", "acct/INBOX/cur", "acct/INBOX/new", "acct/INBOX/tmp",
                        "acct/Work/Projects/cur", "acct/Work/Projects/new", "acct/Work/Projects/tmp"})
    tree.mkdir(D);
  for (int i = 1; i <= 3; ++i)
    tree.write(QStringLiteral("Maildir/cur/170000000%1.M%1P1.host:2,S").arg(i), QString::fromLatin1(Mail).arg(i).toLatin1());
  tree.write("acct/INBOX/cur/1700000009.M9P1.host:2,S", QString::fromLatin1(Mail).arg(9).toLatin1());
  ASSERT_EQ(::chmod(QFile::encodeName(tree.path("Maildir")).constData(), 0750), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(tree.path("acct/INBOX")).constData(), 0700), 0);
  Set("MaildirRoot0", tree.path("Maildir"));
  Set("MaildirRoot1", tree.path("acct"));
  TOlScanner2010 S;
  S.FScanOptions = TOlScanOptions{TOlScanOption::olSubfolders};  // no comparison: all in one group
  ASSERT_TRUE(ScanFolders(S, {"Maildir\\Inbox\\", "acct\\INBOX\\"}));
  ASSERT_EQ(S.GetCount(), 4);
  const auto Only = [&](const QString& Subject) {
    for (int r = 0; r < S.GetCount(); ++r) S.SetItemChecked(r, static_cast<TOlMailItem*>(S.GetItem(r))->Subject == Subject);
  };
  Only("S1");
  PickPath("Maildir\\Archive\\");  // a folder that is there
  EXPECT_EQ(S.MoveSelected(), 1);
  Only("S2");
  PickPath("Maildir\\Work\\");  // a parent known only from the name of ".Work.Projects"
  EXPECT_EQ(S.MoveSelected(), 1);
  Only("S3");
  EXPECT_EQ(S.DeleteSelected(), 1);  // into a trash that is not there yet
  Only("S9");
  PickPath("acct\\Work\\");  // the same in a tree of Maildirs: a folder holding only "Projects"
  EXPECT_EQ(S.MoveSelected(), 1);
  EXPECT_TRUE(S.TakeActionFailures().isEmpty());

  const struct {
    QStringList Args;
    const char* Subject;
  } Opened[] = {{{tree.path("Maildir"), "Archive"}, "S1"},
                {{tree.path("Maildir"), "Work"}, "S2"},
                {{tree.path("Maildir"), "Trash"}, "S3"},
                {{tree.path("acct/Work")}, "S9"}};
  for (const auto& O : Opened) {
    const QJsonArray Read = RunPython(MaildirReader, O.Args).toArray();
    ASSERT_EQ(Read.size(), 1) << O.Args.join(' ').toStdString();
    EXPECT_EQ(Read[0]["subject"].toString(), O.Subject);
  }
  for (const char* Made : {"Maildir/.Work", "Maildir/.Work/cur", "Maildir/.Work/new", "Maildir/.Work/tmp",
                           "Maildir/.Trash/cur", "Maildir/.Trash/new", "Maildir/.Trash/tmp"})
    EXPECT_EQ(ModeOf(tree.path(Made)), 0750u) << Made;
  for (const char* Made : {"acct/Work/cur", "acct/Work/new", "acct/Work/tmp"}) EXPECT_EQ(ModeOf(tree.path(Made)), 0700u) << Made;
  EXPECT_TRUE(QFileInfo::exists(tree.path("Maildir/.Work/maildirfolder")));
  EXPECT_TRUE(QFileInfo::exists(tree.path("Maildir/.Trash/maildirfolder")));
  EXPECT_FALSE(QFileInfo::exists(tree.path("Maildir/.Archive/maildirfolder"))) << "a folder that was there stays as it was";
  EXPECT_FALSE(QFileInfo::exists(tree.path("acct/Work/maildirfolder"))) << "no Maildir++ marker in a tree of Maildirs";
}

// The cards of a vCard file as libvformat reads them.
std::vector<TReadCard> ReadCards(const QString& File) {
  std::vector<TReadCard> Cards;
  QString Error;
  EXPECT_TRUE(ReadVCardsWithLibrary(File, Cards, Error)) << Error.toStdString();
  return Cards;
}
QStringList CardNames(const QString& File) {
  QStringList R;
  for (const TReadCard& C : ReadCards(File)) R << C.Name;
  return R;
}

const QByteArray Family =
    "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Lee\r\nEMAIL:ann@example.org\r\nEND:VCARD\r\n"
    "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Bob Roe\r\nEMAIL:bob@example.org\r\nEND:VCARD\r\n"
    "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:ann lee\r\nEMAIL:ANN@example.org\r\nEMAIL:a2@example.org\r\nEND:VCARD\r\n"
    "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Cat\r\nEND:VCARD\r\n";

TEST_F(StoreSafety, EveryCardOfAVCardFileIsAContactAndActsAlone) {
  tree.write("contacts/family.vcf", Family);
  tree.write("contacts/ann.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Lee\r\nEMAIL:ann@example.org\r\nEND:VCARD\r\n");
  Set("ContactsFolder", tree.path("contacts"));
  TOlContactScanner2010 S;
  S.Connect();
  int Done = 0;
  S.FOnScanComplete = [&](IScanEnginePlugin*) { ++Done; };
  S.StartScan();  // no scan folder: the whole contacts folder
  ASSERT_TRUE(WaitUntil([&] { return Done == 1; }));
  ASSERT_EQ(S.GetCount(), 3) << "the three cards of Ann, two of them in one file";
  int InFile = -1, Other = -1, Own = -1;
  for (int r = 0; r < 3; ++r) {
    TExportData D;
    S.ExportItem(r, D);
    if (D.Path == "contacts\\family.vcf\\" && D.Name == "Ann Lee") InFile = r;
    if (D.Path == "contacts\\family.vcf\\" && D.Name == "ann lee") Other = r;
    if (D.Path == "contacts\\") Own = r;
  }
  ASSERT_GE(InFile, 0);
  ASSERT_GE(Other, 0);
  ASSERT_GE(Own, 0);

  // Merge the second card's other address into the first: only that card of the file changes.
  S.SetEmailChecked(Other, 2, true);
  S.MergeItem(InFile);
  const std::vector<TReadCard> Cards = ReadCards(tree.path("contacts/family.vcf"));
  ASSERT_EQ(Cards.size(), 4u);
  EXPECT_EQ(Cards[0].Emails, (QStringList{"ann@example.org", "a2@example.org"}));

  // Delete the second card and the file of its own: the file keeps the other three cards, the card is recoverable.
  S.SetItemChecked(Other, true);
  S.SetItemChecked(Own, true);
  EXPECT_EQ(S.DeleteSelected(), 2);
  EXPECT_EQ(CardNames(tree.path("contacts/family.vcf")), (QStringList{"Ann Lee", "Bob Roe", "Cat"}));
  EXPECT_EQ(CardNames(tree.path("contacts/Deleted Items/family-1.vcf")), QStringList{"ann lee"});
  EXPECT_EQ(CardNames(tree.path("contacts/Deleted Items/ann.vcf")), QStringList{"Ann Lee"});
  EXPECT_FALSE(QFile::exists(tree.path("contacts/ann.vcf")));
  // A card changed in the file since the scan is refused.
  QByteArray Changed = Read(tree.path("contacts/family.vcf"));
  Changed.replace("Ann Lee", "Ann Lea");
  tree.write("contacts/family.vcf", Changed);
  EXPECT_THROW(S.DeleteItem(InFile), EOlStoreError);
  EXPECT_EQ(CardNames(tree.path("contacts/family.vcf")).size(), 3);
}

// A card holding another (vCard 2.1's AGENT) ends at its own END, and the text between cards is the file's:
// deleting or merging any card of such a file, in the contacts folder or in the address book, changes that card
// alone, every other byte stays, and a vCard library still reads the file.
TEST_F(StoreSafety, EveryOtherByteOfAFileWithANestedCardStays) {
  const auto Ann = [](bool SameLine) -> QByteArray {
    return QByteArray("BEGIN:VCARD\r\nVERSION:2.1\r\nN:Lee;Ann\r\nFN:Ann Lee\r\n") +
           (SameLine ? "AGENT:BEGIN:VCARD\r\n" : "AGENT:\r\nBEGIN:VCARD\r\n") +
           "VERSION:2.1\r\nN:Roe;Bob\r\nFN:Bob Roe\r\nEMAIL;INTERNET:bob.agent@example.org\r\nTEL:+1-555-0100\r\n"
           "END:VCARD\r\nEMAIL;INTERNET:ann@example.org\r\nTEL;WORK:+1-555-0199\r\nEND:VCARD\r\n";
  };
  const QByteArray Cat = "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Cat\r\nEMAIL;INTERNET:cat@example.org\r\nEND:VCARD\r\n";
  const QByteArray Dan = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Dan\r\nEMAIL:dan@example.org\r\nTEL:+1-555-0111\r\nEND:VCARD\r\n";
  const QByteArray Between = "Exported from the old phone\r\n", After = "\r\n";
  for (const bool SameLine : {true, false}) {
    const QByteArray Cards[] = {Ann(SameLine), Cat, Dan};
    const char* const Names[] = {"Ann Lee", "Cat", "Dan"};
    const QByteArray Original = Cards[0] + Between + Cards[1] + After + Cards[2];
    // The file with card k replaced by Card (removed when empty).
    const auto With = [&](int k, const QByteArray& Card) {
      QByteArray R;
      for (int i = 0; i < 3; ++i) R += (i == k ? Card : Cards[i]) + (i == 0 ? Between : i == 1 ? After : QByteArray());
      return R;
    };
    for (const bool Book : {false, true}) {
      for (int k = 0; k < 3; ++k) {
        for (const bool Merge : {false, true}) {
          SCOPED_TRACE(std::string(SameLine ? "AGENT:BEGIN:VCARD" : "AGENT: and BEGIN:VCARD") +
                       (Book ? ", address book, " : ", contacts folder, ") + (Merge ? "merge into " : "delete ") + Names[k]);
          const QString Dir = QStringLiteral("n%1%2%3%4").arg(SameLine).arg(Book).arg(k).arg(Merge);
          const QString File = tree.write(Dir + "/people.vcf", Original);
          Set(Book ? "AddressBookFile" : "ContactsFolder", Book ? File : tree.path(Dir));
          std::unique_ptr<TOlContactStoreScanner> S;
          if (Book)
            S = std::make_unique<TOlExContactScanner>();
          else
            S = std::make_unique<TOlContactScanner2010>();
          S->Connect();
          S->FScanOptions = TOlContactScanOptions{};  // every contact in one group
          int Done = 0;
          S->FOnScanComplete = [&](IScanEnginePlugin*) { ++Done; };
          S->StartScan();
          ASSERT_TRUE(WaitUntil([&] { return Done == 1; }));
          ASSERT_EQ(S->GetCount(), 3);
          int Row = -1, Donor = -1;
          for (int r = 0; r < 3; ++r) {
            auto* C = static_cast<TOlContactItem*>(S->GetItem(r));
            if (C->FullName == Names[k]) Row = r;
            else if (Donor < 0) Donor = r;
            // The inner card's address is not its holder's.
            if (C->FullName == "Ann Lee") EXPECT_EQ(C->StoredEmails, QStringList{"ann@example.org"});
          }
          ASSERT_GE(Row, 0);
          const QString Given = static_cast<TOlContactItem*>(S->GetItem(Donor))->Email1Address;
          if (Merge) {
            S->SetEmailChecked(Donor, 1, true);
            S->MergeItem(Row);
            TExportData D;
            S->ExportItem(Row, D);
            EXPECT_TRUE(QStringList({D.Address1, D.Address2, D.Address3}).contains(Given));
            // Before and after the merged card, the file is as it was; the card holds the address now.
            const QByteArray Now = Read(File), Before = With(k, "\x01").split('\x01')[0],
                             After = With(k, "\x01").split('\x01')[1];
            EXPECT_TRUE(Now.startsWith(Before) && Now.endsWith(After)) << Now.toStdString();
            EXPECT_TRUE(Now.mid(Before.size(), Now.size() - Before.size() - After.size()).contains(Given.toLatin1()));
          } else {
            S->SetItemChecked(Row, true);
            EXPECT_EQ(S->DeleteSelected(), 1);
            EXPECT_EQ(Read(File), With(k, QByteArray()));
          }
          EXPECT_TRUE(S->TakeActionFailures().isEmpty());
          if (SameLine) continue;  // libvformat reads an inner card only on the lines after "AGENT:"
          std::vector<TReadCard> ReadBack;
          QString Error;
          ASSERT_TRUE(ReadVCardsWithLibrary(File, ReadBack, Error)) << Error.toStdString();
          QStringList Left;
          for (const TReadCard& C : ReadBack) {
            Left << C.Name;
            if (C.Name == "Ann Lee") EXPECT_EQ(C.Phones, QStringList{"+1-555-0199"}) << "Ann's own lines are hers";
            if (Merge && C.Name == Names[k]) EXPECT_TRUE(C.Emails.contains(Given));
          }
          QStringList Want{"Ann Lee", "Cat", "Dan"};
          if (!Merge) Want.removeAt(k);
          EXPECT_EQ(Left, Want);
        }
      }
    }
  }
}

// A merged card's row shows its new size; a file whose last card was deleted stays, emptied (its cards are in
// files of their own in the deleted items); a failure of the address book names its row under
// "All Contacts\".
TEST_F(StoreSafety, ContactRowsAndFilesFollowTheirActions) {
  const QByteArray First = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Lee\r\nEMAIL:ann@example.org\r\nEND:VCARD\r\n";
  const QByteArray Second =
      "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:ann lee\r\nEMAIL:ANN@example.org\r\nEMAIL:a.lee@example.org\r\nEND:VCARD\r\n";
  const QString Pair = tree.write("contacts/pair.vcf", First + "\r\n" + Second);
  Set("ContactsFolder", tree.path("contacts"));
  TOlContactScanner2010 S;
  S.Connect();
  S.FScanOptions = TOlContactScanOptions{};
  int Done = 0;
  S.FOnScanComplete = [&](IScanEnginePlugin*) { ++Done; };
  S.StartScan();
  ASSERT_TRUE(WaitUntil([&] { return Done == 1; }));
  ASSERT_EQ(S.GetCount(), 2);
  const int Ann = static_cast<TOlContactItem*>(S.GetItem(0))->FullName == "Ann Lee" ? 0 : 1;
  S.SetEmailChecked(1 - Ann, 2, true);
  S.MergeItem(Ann);
  const QByteArray Merged = Read(Pair);
  ASSERT_TRUE(Merged.endsWith("\r\n" + Second));
  TExportData D;
  S.ExportItem(Ann, D);
  EXPECT_EQ(D.Address2, "a.lee@example.org");
  EXPECT_EQ(D.Size, Merged.size() - 2 - Second.size()) << "the size of the card as it is now";
  S.SetItemChecked(0, true);
  S.SetItemChecked(1, true);
  EXPECT_EQ(S.DeleteSelected(), 2);
  EXPECT_TRUE(S.TakeActionFailures().isEmpty());
  // Emptied in place, as an emptied mailbox stays: a program waiting for its lock to append writes into it.
  EXPECT_TRUE(QFileInfo::exists(Pair));
  EXPECT_EQ(Read(Pair), QByteArray());
  QStringList Kept;
  for (const QString& N : QDir(tree.path("contacts/Deleted Items")).entryList(QDir::Files, QDir::Name)) {
    std::vector<TReadCard> Cards;
    QString Error;
    ASSERT_TRUE(ReadVCardsWithLibrary(tree.path("contacts/Deleted Items/" + N), Cards, Error)) << Error.toStdString();
    for (const TReadCard& C : Cards) Kept << C.Name;
  }
  Kept.sort();
  EXPECT_EQ(Kept, (QStringList{"Ann Lee", "ann lee"}));

  // The address book: a card changed since the scan is refused, and the failure names its row.
  const QString Book = tree.write("book/addressbook.vcf", First + Second);
  Set("AddressBookFile", Book);
  TOlExContactScanner B;
  B.Connect();
  B.FScanOptions = TOlContactScanOptions{};
  Done = 0;
  B.FOnScanComplete = [&](IScanEnginePlugin*) { ++Done; };
  B.StartScan();
  ASSERT_TRUE(WaitUntil([&] { return Done == 1; }));
  ASSERT_EQ(B.GetCount(), 2);
  tree.write("book/addressbook.vcf", First + QByteArray(Second).replace("a.lee@", "lee@"));
  for (int r = 0; r < 2; ++r) B.SetItemChecked(r, static_cast<TOlContactItem*>(B.GetItem(r))->FullName == "ann lee");
  EXPECT_EQ(B.DeleteSelected(), 0);
  const QStringList Why = B.TakeActionFailures();
  ASSERT_EQ(Why.size(), 1);
  EXPECT_TRUE(Why[0].startsWith("All Contacts\\ann lee: ")) << Why[0].toStdString();
}

// Mail deleted from a mailbox with CR LF line ends reaches the Trash with the same line ends: the mail that was
// last in the Trash gets an empty CR LF line after it, never a bare line feed.
TEST_F(StoreSafety, ACrlfMailboxTrashKeepsItsLineEnds) {
  const QByteArray Box =
      "From - Mon Nov 06 10:00:00 2023\r\nFrom: a@example.org\r\nSubject: one\r\n\r\nFirst\r\n\r\n"
      "From - Mon Nov 06 10:00:01 2023\r\nFrom: b@example.org\r\nSubject: two\r\n\r\nSecond\r\n\r\n"
      "From - Mon Nov 06 10:00:02 2023\r\nFrom: c@example.org\r\nSubject: three\r\n\r\nThird\r\n";
  tree.write("crlf/Inbox", Box);
  Set("MboxFolder", tree.path("crlf"));
  TOlExScanner S;
  S.FScanOptions = TOlScanOptions{TOlScanOption::olSubfolders};
  ASSERT_TRUE(ScanFolders(S, {"Inbox\\"}));
  ASSERT_EQ(S.GetCount(), 3);
  // One at a time, the last of the mailbox first: each batch appends to the Trash the one before made.
  for (const char* Subject : {"three", "one"}) {
    for (int r = 0; r < 3; ++r) S.SetItemChecked(r, static_cast<TOlMailItem*>(S.GetItem(r))->Subject == Subject);
    EXPECT_EQ(S.DeleteSelected(), 1) << Subject;
  }
  const QByteArray Trash = Read(tree.path("crlf/Trash"));
  EXPECT_EQ(Trash, "From - Mon Nov 06 10:00:02 2023\r\nFrom: c@example.org\r\nSubject: three\r\n\r\nThird\r\n\r\n"
                   "From - Mon Nov 06 10:00:00 2023\r\nFrom: a@example.org\r\nSubject: one\r\n\r\nFirst\r\n\r\n");
  EXPECT_EQ(ReadMboxIndependently(tree.path("crlf/Trash")).size(), 2u);
  EXPECT_EQ(ReadMboxIndependently(tree.path("crlf/Inbox")).size(), 1u);
}

TEST_F(StoreSafety, AddressBookKeepsEveryDeletedCardAndItsPrivacy) {
  const QString Book = tree.write("book/addressbook.vcf", Family);
  ASSERT_TRUE(QFile::setPermissions(Book, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
  Set("AddressBookFile", Book);
  TOlExContactScanner S;
  S.Connect();
  S.FScanOptions = TOlContactScanOptions{};  // every contact in one group
  int Done = 0;
  S.FOnScanComplete = [&](IScanEnginePlugin*) { ++Done; };
  S.StartScan();
  ASSERT_TRUE(WaitUntil([&] { return Done == 1; }));
  ASSERT_EQ(S.GetCount(), 4);
  const auto RowOf = [&](const char* Name) {
    for (int r = 0; r < 4; ++r)
      if (static_cast<TOlContactItem*>(S.GetItem(r))->FullName == QLatin1String(Name)) return r;
    return -1;
  };
  S.SetItemChecked(RowOf("ann lee"), true);
  S.SetItemChecked(RowOf("Cat"), true);
  EXPECT_EQ(S.DeleteSelected(), 2);
  EXPECT_EQ(CardNames(Book), (QStringList{"Ann Lee", "Bob Roe"}));
  EXPECT_EQ(Read(Book + ".bak"), Family) << "one backup for the batch: the file as it was before";
  S.SetItemChecked(RowOf("Bob Roe"), true);
  EXPECT_EQ(S.DeleteSelected(), 1);
  const QString Deleted = tree.path("book/addressbook-deleted.vcf");
  EXPECT_EQ(CardNames(Deleted), (QStringList{"ann lee", "Cat", "Bob Roe"})) << "every deleted card stays recoverable";
  for (const QString& F : {Book, Book + ".bak", Deleted})
    EXPECT_EQ(ModeOf(F), 0600u) << F.toStdString();
  EXPECT_TRUE(QDir(tree.path("book")).entryList(QDir::Hidden | QDir::Files).filter(".lock").isEmpty());
}

}  // namespace
