// Contacts files shared with other runs of the program and with the programs that write them, as mailboxes are:
// the same duplicate deleted by two runs at once or by another program while a delete runs, cards appended during
// deletes under either lock or none, a rewrite killed half-way, and files stored with a byte order mark or in
// UTF-16. Judged by Python's vobject, which shares no code with ours.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QStringEncoder>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include "core/zuqSettings.h"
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

ino_t InodeOf(const QString& Path) {
  struct stat St {};
  return ::stat(QFile::encodeName(Path).constData(), &St) == 0 ? St.st_ino : 0;
}

QByteArray Card(const QString& Name) {
  const QByteArray N = Name.toUtf8();
  return "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:" + N + "\r\nN:;" + N + ";;;\r\nEMAIL:" + N.toLower().replace(' ', '-') +
         "@example.org\r\nEND:VCARD\r\n";
}

QString Python() {
  return QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3") : QStringLiteral("python3");
}

// The cards of Files as vobject reads them, each full name with how often it is there. The bytes are decoded as
// a reader of vCard files does before vobject parses the text: by the byte order mark, else UTF-16 where every
// other byte is a NUL, else UTF-8.
std::map<QString, int> CardNames(const QStringList& Files) {
  static const char* Script = R"PY(
import sys, json, os, vobject
out = {}
for f in sys.argv[1:]:
    if not os.path.exists(f):
        continue
    raw = open(f, 'rb').read()
    if raw.startswith(b'\xef\xbb\xbf'):
        text = raw.decode('utf-8-sig')
    elif raw.startswith(b'\xff\xfe') or raw.startswith(b'\xfe\xff'):
        text = raw.decode('utf-16')
    elif b'\x00' in raw[1::2] and b'\x00' not in raw[0::2]:
        text = raw.decode('utf-16-le')
    elif b'\x00' in raw[0::2]:
        text = raw.decode('utf-16-be')
    else:
        text = raw.decode('utf-8')
    for c in vobject.readComponents(text):
        k = c.fn.value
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

int Count(const std::map<QString, int>& Names, const QString& Name) {
  const auto It = Names.find(Name);
  return It == Names.end() ? 0 : It->second;
}

QStringList FilesIn(const QString& Dir) {
  QStringList R;
  for (const QString& N : QDir(Dir).entryList({"*.vcf"}, QDir::Files, QDir::Name)) R << Dir + "/" + N;
  return R;
}

// Another program that changes the file under both of the locks mail programs take: the dot-lock and an fcntl
// lock. It removes the second of every two equal cards, as an address book that deletes a duplicate does.
const char* DuplicateRemover = R"PY(
import sys, os, fcntl
path = sys.argv[1]
fd = os.open(path + '.lock', os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
os.write(fd, b'%d\n' % os.getpid())
os.close(fd)
f = open(path, 'r+b')
fcntl.lockf(f, fcntl.LOCK_EX)
cards = [c + b'END:VCARD\r\n' for c in f.read().split(b'END:VCARD\r\n') if c.strip()]
seen, kept = set(), []
for c in cards:
    if c not in seen:
        kept.append(c)
    seen.add(c)
f.seek(0)
f.truncate()
f.write(b''.join(kept))
f.flush()
os.fsync(f.fileno())
fcntl.lockf(f, fcntl.LOCK_UN)
f.close()
os.unlink(path + '.lock')
)PY";

// A program appending a card to the file now and then until the file Stop exists, under the fcntl lock only, the
// dot-lock only, or none; it tells when the first card is in, and at the end how many it added.
const char* Appender = R"PY(
import sys, os, time, fcntl
kind, path, stop = sys.argv[1], sys.argv[2], sys.argv[3]
n = 0
while not os.path.exists(stop):
    f = open(path, 'ab')
    if kind == 'fcntl':
        fcntl.lockf(f, fcntl.LOCK_EX)
    elif kind == 'dotlock':
        while True:
            try:
                fd = os.open(path + '.lock', os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
                os.write(fd, b'%d\n' % os.getpid())
                os.close(fd)
                break
            except FileExistsError:
                time.sleep(0.001)
    f.write(b'BEGIN:VCARD\r\nVERSION:3.0\r\nFN:New %d\r\nN:;New %d;;;\r\nEMAIL:new-%d@example.org\r\nEND:VCARD\r\n'
            % (n, n, n))
    f.flush()
    os.fsync(f.fileno())
    if kind == 'fcntl':
        fcntl.lockf(f, fcntl.LOCK_UN)
    elif kind == 'dotlock':
        os.unlink(path + '.lock')
    f.close()
    n += 1
    if n == 1:
        print('started', flush=True)
    time.sleep(0.002)
print(n, flush=True)
)PY";

enum class TStore { Folder, Book };
const char* StoreName(TStore S) { return S == TStore::Folder ? "vCard folder" : "address-book file"; }

class ContactSharing : public ::testing::Test {
 protected:
  void SetUp() override {
    Ini().EraseSection(QStringLiteral("Sources"));
    OlScannerHooks = TOlScannerHooks{};
    mbox::SetDotLockTiming({400, 5, 300});
  }
  void TearDown() override {
    Ini().EraseSection(QStringLiteral("Sources"));
    OlScannerHooks = TOlScannerHooks{};
    mbox::SetDotLockTiming({});
    ContactLockHookForTests = nullptr;
    mbox::RewriteHookForTests = nullptr;
    mbox::RewriteStepHookForTests = nullptr;
  }
  static TZuqIniFile& Ini() { return Settings.GeSettingsIniFile(); }
  void Set(const QString& Key, const QString& Value) { Ini().WriteString(QStringLiteral("Sources"), Key, Value); }

  // The cards of one file: Pairs names twice (the second copies after the others), Solos once.
  static QByteArray Book(int Pairs, int Solos) {
    QByteArray B;
    for (int k = 0; k < std::max(Pairs, Solos); ++k) {
      if (k < Pairs) B += Card(QStringLiteral("Pair %1").arg(k));
      if (k < Solos) B += Card(QStringLiteral("Solo %1").arg(k));
    }
    for (int k = 0; k < Pairs; ++k) B += Card(QStringLiteral("Pair %1").arg(k));
    return B;
  }
  // Writes the file of Store holding Data, points the settings at it and returns its path.
  QString Place(TStore Store, const QString& Dir, const QByteArray& Data) {
    if (Store == TStore::Folder) {
      const QString F = tree.write(Dir + "/people.vcf", Data);
      Set("ContactsFolder", tree.path(Dir));
      return F;
    }
    const QString F = tree.write(Dir + "/contacts.vcf", Data);
    Set("AddressBookFile", F);
    return F;
  }
  // Where the deleted cards of Store go.
  QStringList DeletedFiles(TStore Store, const QString& Dir) {
    return Store == TStore::Folder ? FilesIn(tree.path(Dir + "/Deleted Items"))
                                   : QStringList{tree.path(Dir + "/contacts-deleted.vcf")};
  }
  static std::unique_ptr<TOlContactStoreScanner> Scanner(TStore Store) {
    if (Store == TStore::Folder) return std::make_unique<TOlContactScanner2010>();
    return std::make_unique<TOlExContactScanner>();
  }
  // Checks the later copies of every group (each group's first card in its file stays); their count.
  static int CheckLaterCopies(TOlContactStoreScanner& S) {
    std::map<std::int32_t, std::int64_t> First;
    for (int r = 0; r < S.GetCount(); ++r) {
      const TOlItem* I = S.GetItem(r);
      auto It = First.find(I->DupGroup);
      if (It == First.end() || I->Place.At < It->second) First[I->DupGroup] = I->Place.At;
    }
    int N = 0;
    for (int r = 0; r < S.GetCount(); ++r) {
      const bool Later = S.GetItem(r)->Place.At != First[S.GetItem(r)->DupGroup];
      S.SetItemChecked(r, Later);
      N += Later;
    }
    return N;
  }
  // Deletes the checked rows as the window does: in one batch where the store batches, else row by row, a
  // refused row not ending the action.
  static int Delete(TOlContactStoreScanner& S) {
    if (S.BatchesActions()) return S.DeleteSelected();
    int Deleted = 0;
    for (int r = 0; r < S.GetCount(); ++r) {
      if (!S.GetItemChecked(r)) continue;
      try {
        S.DeleteItem(r);
      } catch (const std::exception&) {
      }
      Deleted += S.GetItemDeleted(r);
    }
    return Deleted;
  }

  TempTree tree;
};

// Two runs delete the same duplicates at once (both scanned and pre-checked before either acts), and a program
// deletes them under the file's locks while a delete runs: every kept card is still in the file exactly once, and
// the run that came second is told for each card.
TEST_F(ContactSharing, TheKeptCardStaysWhenItsDuplicateIsDeletedElsewhereAtOnce) {
  constexpr int Pairs = 8, Solos = 16;
  int n = 0;
  for (const TStore Store : {TStore::Folder, TStore::Book}) {
    for (const bool SecondRun : {true, false}) {
      SCOPED_TRACE(std::string(StoreName(Store)) + (SecondRun ? ", a second run" : ", a program under the locks"));
      const QString Dir = QStringLiteral("kept%1").arg(n++);
      const QString File = Place(Store, Dir, Book(Pairs, Solos));
      auto S = Scanner(Store);
      S->Connect();
      ASSERT_TRUE(ScanMailFolders(*S));
      ASSERT_EQ(CheckLaterCopies(*S), Pairs);
      if (SecondRun) {
        // The other run stops before its first lock, after its pre-check; this one acts in full meanwhile.
        int ToParent[2], ToChild[2];
        ASSERT_EQ(::pipe(ToParent), 0);
        ASSERT_EQ(::pipe(ToChild), 0);
        const pid_t Child = ::fork();
        ASSERT_GE(Child, 0);
        if (Child == 0) {
          ::alarm(30);
          bool Held = false;
          ContactLockHookForTests = [&](const QString&) {
            if (std::exchange(Held, true)) return;
            char C = 'r';
            if (::write(ToParent[1], &C, 1) != 1 || ::read(ToChild[0], &C, 1) != 1) ::_exit(99);
          };
          const int Deleted = Delete(*S);
          ::_exit(Held ? std::min(Deleted, 90) : 98);
        }
        struct pollfd P {ToParent[0], POLLIN, 0};
        ASSERT_EQ(::poll(&P, 1, 20000), 1) << "the other run did not reach its lock";
        char C = 0;
        ASSERT_EQ(::read(ToParent[0], &C, 1), 1);
        EXPECT_EQ(Delete(*S), Pairs);
        EXPECT_TRUE(S->TakeActionFailures().isEmpty());
        C = 'g';
        ASSERT_EQ(::write(ToChild[1], &C, 1), 1);
        int Status = 0;
        ASSERT_EQ(::waitpid(Child, &Status, 0), Child);
        for (int Fd : {ToParent[0], ToParent[1], ToChild[0], ToChild[1]}) ::close(Fd);
        ASSERT_TRUE(WIFEXITED(Status)) << Status;
        EXPECT_EQ(WEXITSTATUS(Status), 0) << "cards the second run deleted";
      } else {
        bool Ran = false;
        ContactLockHookForTests = [&](const QString& Path) {
          if (std::exchange(Ran, true)) return;
          EXPECT_EQ(QProcess::execute(Python(), {"-c", QString::fromLatin1(DuplicateRemover), Path}), 0);
        };
        EXPECT_EQ(Delete(*S), 0);
        ContactLockHookForTests = nullptr;
        EXPECT_TRUE(Ran);
        const QStringList Why = S->TakeActionFailures();
        EXPECT_EQ(Why.size(), Pairs) << Why.join("\n").toStdString();
        for (const QString& W : Why) EXPECT_TRUE(W.contains("no longer in the file")) << W.toStdString();
      }
      const std::map<QString, int> Names = CardNames({File});
      for (int k = 0; k < Pairs; ++k) EXPECT_EQ(Count(Names, QStringLiteral("Pair %1").arg(k)), 1) << k;
      for (int k = 0; k < Solos; ++k) EXPECT_EQ(Count(Names, QStringLiteral("Solo %1").arg(k)), 1) << k;
      EXPECT_EQ(Names.size(), std::size_t(Pairs + Solos));
      const std::map<QString, int> Deleted = CardNames(DeletedFiles(Store, Dir));
      for (int k = 0; k < Pairs; ++k)
        EXPECT_EQ(Count(Deleted, QStringLiteral("Pair %1").arg(k)), SecondRun ? 1 : 0) << k;
      EXPECT_FALSE(QFile::exists(File + ".lock"));
    }
  }
}

// Cards appended while the duplicates are deleted, by a program taking the fcntl lock only or the dot-lock only:
// each is afterwards in the file exactly once, and each pair keeps one card; the file keeps its inode.
TEST_F(ContactSharing, CardsAppendedUnderEitherLockDuringDeletesAreKept) {
  constexpr int Pairs = 12, Solos = 12;
  int n = 0;
  for (const TStore Store : {TStore::Folder, TStore::Book}) {
    for (const char* Kind : {"fcntl", "dotlock"}) {
      SCOPED_TRACE(std::string(StoreName(Store)) + ", " + Kind);
      const QString Dir = QStringLiteral("append%1").arg(n++);
      const QString File = Place(Store, Dir, Book(Pairs, Solos));
      const ino_t Inode = InodeOf(File);
      auto S = Scanner(Store);
      S->Connect();
      ASSERT_TRUE(ScanMailFolders(*S));
      ASSERT_EQ(CheckLaterCopies(*S), Pairs);
      const QString Stop = tree.path(Dir + "-stop");
      QProcess W;
      W.start(Python(), {"-c", QString::fromLatin1(Appender), QString::fromLatin1(Kind), File, Stop});
      ASSERT_TRUE(W.waitForReadyRead(10000)) << "the writer did not start";
      ASSERT_EQ(W.readLine().trimmed(), "started");
      // A few cards at a time: each batch is one change of the file while the writer goes on.
      std::vector<int> Checked;
      for (int r = 0; r < S->GetCount(); ++r)
        if (S->GetItemChecked(r)) Checked.push_back(r);
      int Deleted = 0;
      for (std::size_t From = 0; From < Checked.size(); From += 3) {
        for (std::size_t k = 0; k < Checked.size(); ++k) S->SetItemChecked(Checked[k], k >= From && k < From + 3);
        Deleted += Delete(*S);
      }
      EXPECT_EQ(W.state(), QProcess::Running) << "the deletes ran while the writer wrote";
      tree.write(Dir + "-stop", "");
      ASSERT_TRUE(W.waitForFinished(20000));
      const int Added = W.readAll().trimmed().toInt();
      EXPECT_GE(Added, 1);
      EXPECT_EQ(Deleted, Pairs);
      const QStringList Why = S->TakeActionFailures();
      EXPECT_TRUE(Why.isEmpty()) << Why.join("\n").toStdString();
      const std::map<QString, int> Names = CardNames({File});
      for (int k = 0; k < Added; ++k) EXPECT_EQ(Count(Names, QStringLiteral("New %1").arg(k)), 1) << k;
      for (int k = 0; k < Pairs; ++k) EXPECT_EQ(Count(Names, QStringLiteral("Pair %1").arg(k)), 1) << k;
      EXPECT_EQ(Names.size(), std::size_t(Added + Pairs + Solos));
      EXPECT_EQ(InodeOf(File), Inode) << "the file was replaced";
      EXPECT_TRUE(mbox::RecoveryCopies(File).isEmpty());
      EXPECT_FALSE(QFile::exists(File + ".lock"));
    }
  }
}

// A program that takes no lock: what it appended before the file was locked stays, and a card it appends while
// the file is being changed makes that change stop and leave the file as it was with the card; a later delete
// takes the duplicates left. Every card appended is afterwards in the file exactly once.
TEST_F(ContactSharing, CardsAppendedWithoutALockAreKeptOrTheChangeIsRefused) {
  constexpr int Pairs = 6, Solos = 4;
  int n = 0;
  for (const TStore Store : {TStore::Folder, TStore::Book}) {
    SCOPED_TRACE(StoreName(Store));
    const QString Dir = QStringLiteral("nolock%1").arg(n++);
    const QString File = Place(Store, Dir, Book(Pairs, Solos));
    int Added = 0;
    const auto Append = [&] {
      const QByteArray C = Card(QStringLiteral("New %1").arg(Added++));
      const int Fd = ::open(QFile::encodeName(File).constData(), O_WRONLY | O_APPEND);
      ASSERT_GE(Fd, 0);
      ASSERT_EQ(::write(Fd, C.constData(), static_cast<size_t>(C.size())), C.size());
      ::close(Fd);
    };
    int Rewrites = 0, Overwrites = 0, Refused = 0;
    for (int Pass = 0; Pass < 2; ++Pass) {
      auto S = Scanner(Store);
      S->Connect();
      ASSERT_TRUE(ScanMailFolders(*S));
      const int Left = CheckLaterCopies(*S);
      ASSERT_EQ(Left, Pass == 0 ? Pairs : Refused);
      if (Pass == 0) {
        // Before each lock is taken, and during every other change after the file was read under its locks.
        ContactLockHookForTests = [&](const QString&) { Append(); };
        mbox::RewriteHookForTests = [&] {
          if (Rewrites++ % 2 == 0) Append();
        };
        // And while the new bytes are written over the file, before it is cut to its new length.
        mbox::RewriteStepHookForTests = [&](const char* Step) {
          if (std::string(Step) == "overwritten" && Overwrites++ % 2 == 0) Append();
          return 0;
        };
      } else {
        ContactLockHookForTests = nullptr;
        mbox::RewriteHookForTests = nullptr;
        mbox::RewriteStepHookForTests = nullptr;
      }
      std::vector<int> Checked;
      for (int r = 0; r < S->GetCount(); ++r)
        if (S->GetItemChecked(r)) Checked.push_back(r);
      int Deleted = 0;
      for (std::size_t From = 0; From < Checked.size(); From += 2) {
        for (std::size_t k = 0; k < Checked.size(); ++k) S->SetItemChecked(Checked[k], k >= From && k < From + 2);
        Deleted += Delete(*S);
      }
      const QStringList Why = S->TakeActionFailures();
      for (const QString& W : Why) EXPECT_TRUE(W.contains("changed by another program")) << W.toStdString();
      if (Pass == 0) {
        Refused = Left - Deleted;
        EXPECT_GT(Refused, 0);
        EXPECT_EQ(Why.size(), Refused);
      } else {
        EXPECT_EQ(Deleted, Refused);
        EXPECT_TRUE(Why.isEmpty());
      }
    }
    const std::map<QString, int> Names = CardNames({File});
    for (int k = 0; k < Added; ++k) EXPECT_EQ(Count(Names, QStringLiteral("New %1").arg(k)), 1) << k;
    for (int k = 0; k < Pairs; ++k) EXPECT_EQ(Count(Names, QStringLiteral("Pair %1").arg(k)), 1) << k;
    EXPECT_EQ(Names.size(), std::size_t(Added + Pairs + Solos));
    EXPECT_TRUE(mbox::RecoveryCopies(File).isEmpty());
    EXPECT_GT(Overwrites, 0) << "no change reached the overwrite step";
  }
}

// A change of a file of several cards killed at each of its steps: the file's bytes before the part rewritten and
// the recovery copy left beside it are the file as it was; the copy is told at the next start and refuses the
// next change of the file until it is gone.
TEST_F(ContactSharing, AChangeKilledAtAnyStepLosesNoCard) {
  int n = 0;
  for (const TStore Store : {TStore::Folder, TStore::Book}) {
    for (const char* Step : {"copying", "copied", "overwriting", "truncated", "synced"}) {
      SCOPED_TRACE(std::string(StoreName(Store)) + ", " + Step);
      const QString Dir = QStringLiteral("kill%1").arg(n++);
      const QByteArray Before = Book(3, 3);
      const QString File = Place(Store, Dir, Before);
      auto S = Scanner(Store);
      S->Connect();
      ASSERT_TRUE(ScanMailFolders(*S));
      ASSERT_EQ(CheckLaterCopies(*S), 3);
      const pid_t Child = ::fork();
      ASSERT_GE(Child, 0);
      if (Child == 0) {
        ::alarm(20);
        const std::string At = Step;
        mbox::RewriteStepHookForTests = [At](const char* St) {
          if (At == St) ::raise(SIGKILL);
          return 0;
        };
        Delete(*S);
        ::_exit(3);
      }
      int Status = 0;
      ASSERT_EQ(::waitpid(Child, &Status, 0), Child);
      ASSERT_TRUE(WIFSIGNALED(Status) && WTERMSIG(Status) == SIGKILL) << "status " << Status;
      const QStringList Kept = mbox::RecoveryCopies(File);
      const bool Touched = std::string(Step) != "copying";
      ASSERT_EQ(Kept.size(), Touched ? 1 : 0);
      if (!Touched) continue;
      const QByteArray Copy = Read(Kept[0]);
      EXPECT_TRUE(Before.endsWith(Copy));
      EXPECT_EQ(Read(File).left(Before.size() - Copy.size()), Before.left(Before.size() - Copy.size()));
      EXPECT_GE(CardNames({Kept[0]}).size(), 1u) << "the copy is a vCard file";
      bool Told = false;
      for (const TMboxRecovery& R : FindContactRecoveryCopies(5000))
        Told = Told || (R.Mailbox == File && R.Copies == Kept);
      EXPECT_TRUE(Told);
      // The next delete (the killed run's dot-lock is stale) is refused and names the copy.
      auto Next = Scanner(Store);
      Next->Connect();
      ASSERT_TRUE(ScanMailFolders(*Next));
      if (CheckLaterCopies(*Next) == 0) continue;
      const QByteArray Now = Read(File);
      EXPECT_EQ(Delete(*Next), 0);
      const QStringList Why = Next->TakeActionFailures();
      ASSERT_FALSE(Why.isEmpty());
      EXPECT_TRUE(Why[0].contains(Kept[0])) << Why[0].toStdString();
      EXPECT_EQ(Read(File), Now);
      EXPECT_TRUE(QFile::exists(Kept[0]));
    }
  }
}

QByteArray Utf16(const QByteArray& Utf8, bool Little, bool Bom) {
  QStringEncoder E(Little ? QStringConverter::Utf16LE : QStringConverter::Utf16BE);
  const QByteArray Body = E.encode(QString::fromUtf8(Utf8));
  return Bom ? (Little ? QByteArray("\xFF\xFE") : QByteArray("\xFE\xFF")) + Body : Body;
}

// Files saved with a UTF-8 byte order mark or in UTF-16 (either byte order, with or without a mark) are read as
// vobject reads them, so their duplicates are found; a file changed keeps its encoding; a UTF-16 file that would
// not come back the same is never written; a file that cannot be read is told.
TEST_F(ContactSharing, CardsStoredWithAByteOrderMarkOrInUtf16AreReadAndKeepTheirEncoding) {
  const QByteArray Bom = "\xEF\xBB\xBF";
  tree.write("enc/plain.vcf", Card("Ann Lee"));
  const QString WithBom = tree.write("enc/bom.vcf", Bom + Card("Ann Lee"));
  const QString Le = tree.write("enc/le.vcf", Utf16(Card("Bob Roe") + Card("Cat Sun") + Card("Bob Roe"), true, true));
  const QString Be = tree.write("enc/be.vcf", Utf16(Card("Dan Ode") + Card("Dan Ode"), false, false));
  const QString Nine = tree.write("enc/nine.vcf", Bom + Card("Eve Nine") + Card("Eve Nine"));
  // A lone surrogate in a note: the text read cannot give back the same bytes.
  QByteArray Lone = Utf16(Card("Fay Long"), true, true);
  Lone.insert(Lone.indexOf(Utf16("END:VCARD", true, false)), QByteArray("N\0O\0T\0E\0:\0\x00\xD8\r\0\n\0", 16));
  const QString LoneFile = tree.write("enc/lone.vcf", Lone + Lone.mid(2));
  const QString Odd = tree.write("enc/odd.vcf", QByteArray("\xFF\xFE" "B\0E\0G\0", 8) + "I");
  Set("ContactsFolder", tree.path("enc"));
  TOlContactScanner2010 S;
  S.Connect();
  ASSERT_TRUE(ScanMailFolders(S));
  std::map<QString, int> Rows;
  for (int r = 0; r < S.GetCount(); ++r) ++Rows[static_cast<TOlContactItem*>(S.GetItem(r))->FullName];
  for (const char* Name : {"Ann Lee", "Bob Roe", "Dan Ode", "Eve Nine", "Fay Long"}) EXPECT_EQ(Rows[Name], 2) << Name;
  ASSERT_EQ(S.FUnreadable.size(), 1) << S.FUnreadable.join("\n").toStdString();
  EXPECT_TRUE(S.FUnreadable[0].startsWith(Odd + ": ")) << S.FUnreadable[0].toStdString();

  const QByteArray LoneBefore = Read(LoneFile);
  for (int r = 0; r < S.GetCount(); ++r)
    S.SetItemChecked(r, S.GetItem(r)->EntryID == "bom.vcf" || S.GetItem(r)->Place.At == 2 ||
                            (S.GetItem(r)->Place.At == 1 && !S.GetItem(r)->Within.isEmpty() &&
                             static_cast<TOlContactItem*>(S.GetItem(r))->FullName != "Cat Sun"));
  EXPECT_EQ(Delete(S), 4);
  const QStringList Why = S.TakeActionFailures();
  ASSERT_EQ(Why.size(), 1) << Why.join("\n").toStdString();
  EXPECT_TRUE(Why[0].contains("UTF-16")) << Why[0].toStdString();
  EXPECT_EQ(Read(LoneFile), LoneBefore) << "never written in another encoding";

  EXPECT_FALSE(QFile::exists(WithBom));
  EXPECT_EQ(Read(Le), Utf16(Card("Bob Roe") + Card("Cat Sun"), true, true));
  EXPECT_EQ(Read(Be), Utf16(Card("Dan Ode"), false, false));
  EXPECT_EQ(Read(Nine), Bom + Card("Eve Nine"));
  const std::map<QString, int> Left = CardNames({tree.path("enc/plain.vcf"), Le, Be, Nine});
  const std::map<QString, int> Gone = CardNames(FilesIn(tree.path("enc/Deleted Items")));
  for (const char* Name : {"Ann Lee", "Bob Roe", "Dan Ode", "Eve Nine"}) {
    EXPECT_EQ(Count(Left, Name), 1) << Name;
    EXPECT_EQ(Count(Gone, Name), 1) << Name;
  }
  EXPECT_EQ(Count(Left, "Cat Sun"), 1);
}

// The last cards of a file of several go while a program that opened the file waits for its fcntl lock to append
// one: the file is emptied in place and stays, so the card the program then writes is in it, not in a file
// already gone from the folder.
TEST_F(ContactSharing, AFileWhoseLastCardsGoStaysForTheProgramWaitingToAppend) {
  tree.write("last/keep.vcf", Card("Ann Lee") + Card("Bob Roe"));
  const QString File = tree.write("last/people.vcf", Card("Ann Lee") + Card("Bob Roe"));
  const ino_t Inode = InodeOf(File);
  Set("ContactsFolder", tree.path("last"));
  TOlContactScanner2010 S;
  S.Connect();
  ASSERT_TRUE(ScanMailFolders(S));
  ASSERT_EQ(S.GetCount(), 4);
  for (int r = 0; r < S.GetCount(); ++r) S.SetItemChecked(r, S.GetItem(r)->EntryID == "people.vcf");
  QProcess W;
  const char* Waiter = R"PY(
import sys, fcntl
f = open(sys.argv[1], 'ab')
print('opened', flush=True)
fcntl.lockf(f, fcntl.LOCK_EX)
f.write(b'BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Cat Sun\r\nN:;Cat Sun;;;\r\nEND:VCARD\r\n')
f.flush()
fcntl.lockf(f, fcntl.LOCK_UN)
)PY";
  int Rewrites = 0;
  mbox::RewriteHookForTests = [&]() {
    if (++Rewrites != 2) return;
    W.start(Python(), {"-c", QString::fromLatin1(Waiter), File});
    ASSERT_TRUE(W.waitForReadyRead(10000));
    ASSERT_EQ(W.readLine().trimmed(), "opened");
  };
  EXPECT_EQ(Delete(S), 2) << S.TakeActionFailures().join("\n").toStdString();
  mbox::RewriteHookForTests = nullptr;
  EXPECT_EQ(Rewrites, 2);
  ASSERT_TRUE(W.waitForFinished(10000));
  EXPECT_EQ(W.exitCode(), 0) << W.readAllStandardError().toStdString();
  EXPECT_EQ(InodeOf(File), Inode);
  const std::map<QString, int> Names = CardNames({File});
  EXPECT_EQ(Count(Names, "Cat Sun"), 1);
  EXPECT_EQ(Names.size(), 1u);
  EXPECT_TRUE(mbox::RecoveryCopies(File).isEmpty());
  const std::map<QString, int> Gone = CardNames(FilesIn(tree.path("last/Deleted Items")));
  EXPECT_EQ(Count(Gone, "Ann Lee"), 1);
  EXPECT_EQ(Count(Gone, "Bob Roe"), 1);
}

// A card file of its own (the duplicate) deleted while another program appends a card to it, under the fcntl
// lock or under the dot-lock (dotlockfile): a card appended before the delete takes the locks makes it refuse
// and stay with both cards; at the moment the file moves into Deleted Items both locks are held, so a program
// trying either then finds it locked. The writer runs at the named steps of the delete, never after a sleep.
TEST_F(ContactSharing, ACardFileOfItsOwnMovesOnlyUnderItsLocksAndNotWhenACardWasAdded) {
  if (QStandardPaths::findExecutable("dotlockfile").isEmpty()) GTEST_SKIP() << "dotlockfile (liblockfile-bin) is not installed";
  // Kind ("fcntl", "dotlock"), the file, and "append" (a card, under that lock, waiting for it) or "try" (only
  // tells whether the lock is free now: "free" or "busy").
  const char* Writer = R"PY(
import sys, fcntl, subprocess
kind, path, what = sys.argv[1], sys.argv[2], sys.argv[3]
card = b'BEGIN:VCARD\r\nVERSION:3.0\r\nFN:New Card\r\nN:;New Card;;;\r\nEMAIL:new@example.org\r\nEND:VCARD\r\n'
if kind == 'fcntl':
    f = open(path, 'ab')
    if what == 'try':
        try:
            fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            print('busy'); sys.exit(0)
        print('free'); sys.exit(0)
    fcntl.lockf(f, fcntl.LOCK_EX)
    f.write(card); f.flush()
    fcntl.lockf(f, fcntl.LOCK_UN)
else:
    if what == 'try':
        if subprocess.call(['dotlockfile', '-r', '0', '-l', path + '.lock']) != 0:
            print('busy'); sys.exit(0)
        subprocess.check_call(['dotlockfile', '-u', path + '.lock'])
        print('free'); sys.exit(0)
    subprocess.check_call(['dotlockfile', '-l', path + '.lock'])
    with open(path, 'ab') as f:
        f.write(card)
    subprocess.check_call(['dotlockfile', '-u', path + '.lock'])
print('appended')
)PY";
  const auto Run = [&](const char* Kind, const QString& File, const char* What) {
    QProcess P;
    P.start(Python(), {"-c", QString::fromLatin1(Writer), QString::fromLatin1(Kind), File, QString::fromLatin1(What)});
    EXPECT_TRUE(P.waitForFinished(20000));
    EXPECT_EQ(P.exitCode(), 0) << P.readAllStandardError().toStdString();
    return P.readAllStandardOutput().trimmed();
  };
  int n = 0;
  for (const char* Kind : {"fcntl", "dotlock"}) {
    for (const bool Before : {true, false}) {
      SCOPED_TRACE(std::string(Kind) + (Before ? ", a card appended before the locks" : ", tried during the move"));
      const QString Dir = QStringLiteral("own%1").arg(n++);
      tree.write(Dir + "/ann.vcf", Card("Ann Lee"));
      const QString File = tree.write(Dir + "/Dup/ann.vcf", Card("Ann Lee"));
      Set("ContactsFolder", tree.path(Dir));
      TOlContactScanner2010 S;
      S.Connect();
      ASSERT_TRUE(ScanMailFolders(S));
      ASSERT_EQ(S.GetCount(), 2);
      for (int r = 0; r < S.GetCount(); ++r) S.SetItemChecked(r, S.GetItem(r)->EntryID == "Dup/ann.vcf");
      QByteArray Told;
      if (Before)
        ContactLockHookForTests = [&](const QString& Path) { Told = Run(Kind, Path, "append"); };
      else
        OlStoreStepHookForTests = [&](const char* Step) {
          if (QByteArray(Step) == "moving") Told = Run(Kind, File, "try");
        };
      const int Deleted = Delete(S);
      ContactLockHookForTests = nullptr;
      OlStoreStepHookForTests = nullptr;
      const QStringList Why = S.TakeActionFailures();
      const std::map<QString, int> Gone = CardNames(FilesIn(tree.path(Dir + "/Deleted Items")));
      if (Before) {
        EXPECT_EQ(Told, "appended");
        EXPECT_EQ(Deleted, 0);
        ASSERT_EQ(Why.size(), 1);
        EXPECT_TRUE(Why[0].contains("refused, the file changed since the scan")) << Why[0].toStdString();
        const std::map<QString, int> Names = CardNames({File});
        EXPECT_EQ(Count(Names, "Ann Lee"), 1);
        EXPECT_EQ(Count(Names, "New Card"), 1);
        EXPECT_TRUE(Gone.empty());
      } else {
        EXPECT_EQ(Told, "busy");
        EXPECT_EQ(Deleted, 1) << Why.join("\n").toStdString();
        EXPECT_FALSE(QFile::exists(File));
        EXPECT_EQ(Count(Gone, "Ann Lee"), 1);
      }
      EXPECT_EQ(Count(CardNames({tree.path(Dir + "/ann.vcf")}), "Ann Lee"), 1);
      EXPECT_FALSE(QFile::exists(File + ".lock"));
    }
  }
}

// Another program saves a card file of its own as many do, a new file renamed over it, just as the file is moved
// away: the same bytes under a new inode move as asked; a file holding a card more, or a card shrunk, goes back to
// its name and the move is refused.
TEST_F(ContactSharing, ACardFileOfItsOwnSavedAnewWhileItMovesMovesOnlyWithTheBytesScanned) {
  const struct {
    const char* Name;
    QByteArray Saved;
    bool Moves;
  } Cases[] = {
      {"the same bytes", Card("Ann Lee"), true},
      {"a card added", Card("Ann Lee") + Card("New Card"), false},
      {"shrunk", QByteArray(Card("Ann Lee")).replace("EMAIL:ann-lee@example.org\r\n", ""), false},
  };
  int n = 0;
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const QString Dir = QStringLiteral("saved%1").arg(n++);
    tree.write(Dir + "/ann.vcf", Card("Ann Lee"));
    const QString File = tree.write(Dir + "/Dup/ann.vcf", Card("Ann Lee"));
    Set("ContactsFolder", tree.path(Dir));
    TOlContactScanner2010 S;
    S.Connect();
    ASSERT_TRUE(ScanMailFolders(S));
    ASSERT_EQ(S.GetCount(), 2);
    for (int r = 0; r < S.GetCount(); ++r) S.SetItemChecked(r, S.GetItem(r)->EntryID == "Dup/ann.vcf");
    OlStoreStepHookForTests = [&](const char* Step) {
      if (QByteArray(Step) != "moving") return;
      tree.write(Dir + "/Dup/.ann.vcf.new", C.Saved);
      ASSERT_EQ(::rename(QFile::encodeName(tree.path(Dir + "/Dup/.ann.vcf.new")).constData(),
                         QFile::encodeName(File).constData()),
                0);
    };
    const int Deleted = Delete(S);
    OlStoreStepHookForTests = nullptr;
    const QStringList Why = S.TakeActionFailures();
    const QStringList Gone = FilesIn(tree.path(Dir + "/Deleted Items"));
    if (C.Moves) {
      EXPECT_EQ(Deleted, 1) << Why.join("\n").toStdString();
      EXPECT_FALSE(QFile::exists(File));
      EXPECT_EQ(Count(CardNames(Gone), "Ann Lee"), 1);
    } else {
      EXPECT_EQ(Deleted, 0);
      ASSERT_EQ(Why.size(), 1);
      EXPECT_TRUE(Why[0].contains("refused, the file changed since the scan")) << Why[0].toStdString();
      EXPECT_EQ(Read(File), C.Saved);
      EXPECT_TRUE(CardNames(Gone).empty());
    }
    EXPECT_EQ(Count(CardNames({tree.path(Dir + "/ann.vcf")}), "Ann Lee"), 1);
  }
}

// A merge into a card file of its own from a duplicate in another file, the card merged into written as other
// programs write them (vCard 2.1, 3.0 and 4.0, CRLF or LF, with a byte order mark, folded): vobject reads both
// addresses from it afterwards, its other lines and the file of the duplicate as they were.
TEST_F(ContactSharing, AMergeIntoACardOfEachFormKeepsItReadableWithBothAddresses) {
  const struct {
    const char* Name;
    QByteArray Kept;
  } Cases[] = {
      {"3.0, CRLF, byte order mark",
       "\xEF\xBB\xBF" "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Lee\r\nN:Lee;Ann;;;\r\nEMAIL;TYPE=INTERNET:ann@example.org\r\n"
       "NOTE:a long note folded\r\n  over two lines\r\nEND:VCARD\r\n"},
      {"2.1, LF, quoted-printable", "BEGIN:VCARD\nVERSION:2.1\nN:Lee;Ann\nFN;ENCODING=QUOTED-PRINTABLE:Ann=20Lee\n"
                                    "EMAIL;INTERNET:ann@example.org\nEND:VCARD\n"},
      {"4.0, a parameter", "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Ann Lee\r\nEMAIL;PREF=1:ann@example.org\r\nTEL:+49 30 1\r\n"
                         "END:VCARD\r\n"},
      {"3.0, UTF-16 with a byte order mark",
       Utf16("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Lee\r\nEMAIL:ann@example.org\r\nEND:VCARD\r\n", true, true)},
  };
  const QByteArray Dup =
      "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Lee\r\nN:Lee;Ann;;;\r\nEMAIL:ann@example.org\r\nEMAIL:ann@work.org\r\n"
      "END:VCARD\r\n" + Card("Bob Roe");
  static const char* Emails = R"PY(
import sys, vobject
raw = open(sys.argv[1], 'rb').read()
text = raw.decode('utf-16') if raw.startswith(b'\xff\xfe') else raw.decode('utf-8-sig')
cards = list(vobject.readComponents(text))
assert len(cards) == 1, len(cards)
print(' '.join(sorted(e.value for e in cards[0].contents.get('email', []))))
)PY";
  int n = 0;
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const QString Dir = QStringLiteral("form%1").arg(n++);
    const QString File = Place(TStore::Folder, Dir, C.Kept);
    const QString Other = tree.write(Dir + "/others.vcf", Dup);
    TOlContactScanner2010 S;
    S.Connect();
    ASSERT_TRUE(ScanMailFolders(S));
    int K = -1, D = -1;
    for (int r = 0; r < S.GetCount(); ++r) {
      const auto* I = static_cast<const TOlContactItem*>(S.GetItem(r));
      if (I->FullName == "Ann Lee") (I->EntryID == "people.vcf" ? K : D) = r;
    }
    ASSERT_GE(K, 0);
    ASSERT_GE(D, 0);
    for (int e = 1; e <= 3; ++e) S.SetEmailChecked(D, e, true);
    ASSERT_NO_THROW(S.MergeItem(K)) << S.TakeActionFailures().join("\n").toStdString();
    QProcess P;
    P.start(Python(), {"-c", QString::fromLatin1(Emails), File});
    ASSERT_TRUE(P.waitForFinished(20000));
    ASSERT_EQ(P.exitCode(), 0) << P.readAllStandardError().toStdString() << Read(File).toStdString();
    EXPECT_EQ(P.readAllStandardOutput().trimmed(), "ann@example.org ann@work.org") << Read(File).toStdString();
    const QByteArray After = Read(File);
    EXPECT_EQ(After.left(3), C.Kept.left(3)) << "the byte order mark and encoding stay";
    const auto Text = [](const QByteArray& B) {
      return B.startsWith("\xFF\xFE") ? QString::fromUtf16(reinterpret_cast<const char16_t*>(B.constData() + 2),
                                                            (B.size() - 2) / 2)
                                       : QString::fromUtf8(B);
    };
    EXPECT_EQ(Text(After).contains("\r\n"), Text(C.Kept).contains("\r\n"));
    for (const QString& Line : Text(C.Kept).split('\n'))
      if (!Line.trimmed().isEmpty() && !Line.startsWith("EMAIL"))
        EXPECT_TRUE(Text(After).contains(Line)) << Line.toStdString();
    EXPECT_EQ(Read(Other), Dup);
  }
}

// A merge makes the kept card longer, so the file grows past its old end while it is written; a program that
// takes no lock appends a card just then. The merge is refused, and the file holds its old cards and the new one
// once each: no rest of the longer card is left between them.
TEST_F(ContactSharing, AMergeThatGrowsTheFileKeepsACardAppendedWithoutALockAndLeavesNothingBetween) {
  const QString File = Place(TStore::Folder, QStringLiteral("grow"), Card("Ann Lee") + Card("Bob Roe") + Card("Cy Oak"));
  const QByteArray Before = Read(File), Late = Card("Late Comer");
  tree.write("grow/others.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Lee\r\nN:;Ann Lee;;;\r\n"
                                "EMAIL:ann-lee@example.org\r\nEMAIL:ann@work.example.org\r\n"
                                "EMAIL:ann@home.example.org\r\nTEL:+49 30 123456\r\nEND:VCARD\r\n");
  TOlContactScanner2010 S;
  S.Connect();
  ASSERT_TRUE(ScanMailFolders(S));
  int K = -1, D = -1;
  for (int r = 0; r < S.GetCount(); ++r) {
    const auto* I = static_cast<const TOlContactItem*>(S.GetItem(r));
    if (I->FullName == "Ann Lee") (I->EntryID == "people.vcf" ? K : D) = r;
  }
  ASSERT_GE(K, 0);
  ASSERT_GE(D, 0);
  for (int e = 1; e <= 3; ++e) S.SetEmailChecked(D, e, true);
  int Appended = 0;
  mbox::RewriteStepHookForTests = [&](const char* Step) {
    if (std::string(Step) == "overwritten" && Appended++ == 0) {
      const int Fd = ::open(QFile::encodeName(File).constData(), O_WRONLY | O_APPEND);
      EXPECT_GE(Fd, 0);
      EXPECT_EQ(::write(Fd, Late.constData(), static_cast<size_t>(Late.size())), Late.size());
      ::close(Fd);
    }
    return 0;
  };
  EXPECT_ANY_THROW(S.MergeItem(K));
  mbox::RewriteStepHookForTests = nullptr;
  EXPECT_EQ(Appended, 1);
  const QStringList Why = S.TakeActionFailures();
  ASSERT_EQ(Why.size(), 1);
  EXPECT_TRUE(Why[0].contains("changed by another program")) << Why[0].toStdString();
  EXPECT_TRUE(Read(File) == Before + Late) << Read(File).toStdString();
  const std::map<QString, int> Names = CardNames({File});
  for (const char* N : {"Ann Lee", "Bob Roe", "Cy Oak", "Late Comer"}) EXPECT_EQ(Count(Names, N), 1) << N;
  EXPECT_EQ(Names.size(), 4u);
  EXPECT_TRUE(mbox::RecoveryCopies(File).isEmpty());
}

// A program that takes no lock appends a card while a delete rewrites the file, and the step just after fails (a
// write error, the disk full as the file is synced after it was cut): the delete is refused, every card is back and
// the appended card is in the file once, whichever step it was.
TEST_F(ContactSharing, ACardAppendedWithoutALockBeforeAFailingStepIsKept) {
  int n = 0;
  for (const TStore Store : {TStore::Folder, TStore::Book}) {
    for (const char* Step : {"overwriting", "overwritten", "truncated"}) {
      SCOPED_TRACE(std::string(StoreName(Store)) + ", " + Step);
      // 60 cards, one of them a copy to delete.
      const QString File = Place(Store, QStringLiteral("fail%1").arg(n++), Book(1, 58));
      const QByteArray Late = Card("Late Comer");
      auto S = Scanner(Store);
      S->Connect();
      ASSERT_TRUE(ScanMailFolders(*S));
      ASSERT_EQ(CheckLaterCopies(*S), 1);
      int Failed = 0;
      const std::string At = Step;
      mbox::RewriteStepHookForTests = [&](const char* St) {
        if (At != St || Failed++ > 0) return 0;
        const int Fd = ::open(QFile::encodeName(File).constData(), O_WRONLY | O_APPEND);
        EXPECT_GE(Fd, 0);
        EXPECT_EQ(::write(Fd, Late.constData(), static_cast<size_t>(Late.size())), Late.size());
        ::close(Fd);
        return At == "truncated" ? ENOSPC : EIO;
      };
      Delete(*S);
      mbox::RewriteStepHookForTests = nullptr;
      EXPECT_EQ(Failed, 1) << "no change reached the step";
      EXPECT_FALSE(S->TakeActionFailures().isEmpty());
      const std::map<QString, int> Names = CardNames({File});
      EXPECT_EQ(Count(Names, "Late Comer"), 1);
      EXPECT_EQ(Count(Names, "Pair 0"), 2);
      for (int k = 0; k < 58; ++k) EXPECT_EQ(Count(Names, QStringLiteral("Solo %1").arg(k)), 1) << k;
      EXPECT_EQ(Names.size(), 60u);
      EXPECT_TRUE(mbox::RecoveryCopies(File).isEmpty());
    }
  }
}

// Another program saves the contacts file anew (a new file renamed over it, taking no lock) after the locks were
// taken, before the file is written: the delete of a card from it and a merge into a card of the address book are
// refused, the file as that program saved it, no copy of the card in the deleted cards.
TEST_F(ContactSharing, AFileSavedAnewUnderItsNameBeforeItIsWrittenIsNotChanged) {
  const QByteArray Ann = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Lee\r\nEMAIL:ann@example.org\r\nEND:VCARD\r\n";
  const QByteArray AnnAtWork =
      "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Lee\r\nEMAIL:ann@example.org\r\nEMAIL:ann@work.org\r\nEND:VCARD\r\n";
  int n = 0;
  for (const TStore Store : {TStore::Folder, TStore::Book}) {
    SCOPED_TRACE(StoreName(Store));
    const QString Dir = QStringLiteral("anew%1").arg(n++);
    const QByteArray Old = Store == TStore::Folder ? Book(2, 1) : Ann + Card("Bob Roe") + AnnAtWork;
    const QString File = Place(Store, Dir, Old);
    const QByteArray Saved = Old + Card("New Card");
    auto S = Scanner(Store);
    S->Connect();
    ASSERT_TRUE(ScanMailFolders(*S));
    bool Saving = false;
    OlStoreStepHookForTests = [&](const char* Step) {
      if (QByteArray(Step) != "writing") return;
      Saving = true;
      const QString New = tree.write(Dir + "/.saving", Saved);
      ASSERT_EQ(::rename(QFile::encodeName(New).constData(), QFile::encodeName(File).constData()), 0);
    };
    if (Store == TStore::Folder) {
      ASSERT_EQ(CheckLaterCopies(*S), 2);
      EXPECT_EQ(Delete(*S), 0);
    } else {
      int K = -1, D = -1;
      for (int r = 0; r < S->GetCount(); ++r) {
        const auto* I = static_cast<const TOlContactItem*>(S->GetItem(r));
        if (I->FullName == "Ann Lee") (I->Email2Address.isEmpty() ? K : D) = r;
      }
      ASSERT_GE(K, 0);
      ASSERT_GE(D, 0);
      S->SetEmailChecked(D, 2, true);
      EXPECT_ANY_THROW(S->MergeItem(K));
    }
    OlStoreStepHookForTests = nullptr;
    EXPECT_TRUE(Saving);
    EXPECT_FALSE(S->TakeActionFailures().isEmpty());
    EXPECT_EQ(Read(File), Saved);
    EXPECT_TRUE(CardNames(DeletedFiles(Store, Dir)).empty());
  }
}

// A merge into a card of the address book when that card or the duplicate merged into it was edited or removed
// by another program after the scan: refused with its reason, the book as that program left it.
TEST_F(ContactSharing, AMergeIntoTheAddressBookIsRefusedWhenItsCardsChangedAfterTheScan) {
  const QByteArray Kept = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Lee\r\nEMAIL:ann@example.org\r\nEND:VCARD\r\n";
  const QByteArray Dup =
      "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Lee\r\nEMAIL:ann@example.org\r\nEMAIL:ann@work.org\r\nEND:VCARD\r\n";
  const QByteArray Edited = QByteArray(Kept).replace("END:VCARD", "TEL:+49 30 123\r\nEND:VCARD");
  const struct {
    const char* Name;
    QByteArray After;  // the book as the other program leaves it; empty: left alone
    const char* Why;
  } Cases[] = {
      {"left alone", {}, nullptr},
      {"original edited", Edited + Dup + Card("Bob Roe"), "no longer where the scan found it"},
      {"original removed", Dup + Card("Bob Roe"), "no longer where the scan found it"},
      {"duplicate edited", Kept + QByteArray(Dup).replace("work", "home") + Card("Bob Roe"),
       "A contact merged into this one was changed or removed after the scan"},
  };
  int n = 0;
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const QString File = Place(TStore::Book, QStringLiteral("merge%1").arg(n++), Kept + Dup + Card("Bob Roe"));
    TOlExContactScanner S;
    S.Connect();
    ASSERT_TRUE(ScanMailFolders(S));
    int K = -1, D = -1;
    for (int r = 0; r < S.GetCount(); ++r) {
      const auto* I = static_cast<const TOlContactItem*>(S.GetItem(r));
      if (I->FullName == "Ann Lee") (I->Email2Address.isEmpty() ? K : D) = r;
    }
    ASSERT_GE(K, 0);
    ASSERT_GE(D, 0);
    S.SetEmailChecked(D, 2, true);
    if (!C.After.isEmpty()) tree.write(QFileInfo(File).dir().dirName() + "/contacts.vcf", C.After);
    QString Thrown;
    try {
      S.MergeItem(K);
    } catch (const std::exception& E) {
      Thrown = QString::fromUtf8(E.what());
    }
    const QStringList Why = S.TakeActionFailures();
    if (C.Why) {
      EXPECT_TRUE(Thrown.contains(QString::fromLatin1(C.Why))) << Thrown.toStdString();
      ASSERT_EQ(Why.size(), 1);
      EXPECT_TRUE(Why[0].contains(QString::fromLatin1(C.Why))) << Why[0].toStdString();
      EXPECT_EQ(Read(File), C.After);
    } else {
      EXPECT_TRUE(Thrown.isEmpty()) << Thrown.toStdString();
      // Both Ann cards now hold both addresses: the kept one at its own place, before the duplicate.
      const QByteArray After = Read(File);
      EXPECT_EQ(After.count("ann@work.org"), 2) << After.toStdString();
      EXPECT_LT(After.indexOf("ann@work.org"), After.indexOf("END:VCARD")) << After.toStdString();
    }
    EXPECT_EQ(CardNames({File}).size(), 2u);
  }
}

// An address-book delete killed after it added its cards to the deleted cards, before it wrote the book: the
// next delete takes those copies out again, so each deleted card is once in the deleted cards, and every card of
// the book is still there once.
TEST_F(ContactSharing, ADeleteKilledBeforeTheBookWasWrittenLeavesNoSecondCopyOfItsCards) {
  constexpr int Pairs = 4, Solos = 4;
  const QString File = Place(TStore::Book, "cut", Book(Pairs, Solos));
  const QString Deleted = tree.path("cut/contacts-deleted.vcf");
  tree.write("cut/contacts-deleted.vcf", Card("Old Card"));
  auto S = Scanner(TStore::Book);
  S->Connect();
  ASSERT_TRUE(ScanMailFolders(*S));
  ASSERT_EQ(CheckLaterCopies(*S), Pairs);
  const pid_t Child = ::fork();
  ASSERT_GE(Child, 0);
  if (Child == 0) {
    ::alarm(20);
    // The book's rewrite starts with its recovery copy: killed there, the cards are in both files.
    mbox::RewriteStepHookForTests = [](const char* Step) {
      if (std::strcmp(Step, "copying") == 0) ::raise(SIGKILL);
      return 0;
    };
    Delete(*S);
    ::_exit(3);
  }
  int Status = 0;
  ASSERT_EQ(::waitpid(Child, &Status, 0), Child);
  ASSERT_TRUE(WIFSIGNALED(Status)) << "status " << Status;
  ASSERT_EQ(Count(CardNames({Deleted}), "Pair 0"), 1) << "the killed delete had added its cards";
  ASSERT_EQ(Count(CardNames({File}), "Pair 0"), 2) << "and not yet written the book";
  EXPECT_EQ(Delete(*S), Pairs) << S->TakeActionFailures().join("\n").toStdString();
  const std::map<QString, int> InBook = CardNames({File});
  const std::map<QString, int> InDeleted = CardNames({Deleted});
  for (int k = 0; k < Pairs; ++k) {
    EXPECT_EQ(Count(InBook, QStringLiteral("Pair %1").arg(k)), 1) << k;
    EXPECT_EQ(Count(InDeleted, QStringLiteral("Pair %1").arg(k)), 1) << k;
  }
  for (int k = 0; k < Solos; ++k) EXPECT_EQ(Count(InBook, QStringLiteral("Solo %1").arg(k)), 1) << k;
  EXPECT_EQ(Count(InDeleted, "Old Card"), 1);
  EXPECT_EQ(InDeleted.size(), std::size_t(Pairs + 1));
  EXPECT_TRUE(QDir(tree.path("cut")).entryList({"*twinlark-deleting*"}, QDir::Files | QDir::Hidden).isEmpty());
}

// A delete killed with its cards in both files, then the files changed by the user before the next change of the
// book: the note of that delete takes out only the copies it added, and only while both files are as it left
// them; whatever the user did by hand stays, and every card is still in the book or the deleted cards.
TEST_F(ContactSharing, TheNoteOfACutOffDeleteRemovesOnlyItsOwnCopiesWhateverTheUserDidSince) {
  constexpr int Pairs = 3, Solos = 2;
  const QByteArray Original = Book(Pairs, Solos);
  const struct {
    const char* Name;
    std::function<void(const QString& Dir)> Change;  // what the user does after the killed delete
    bool CopiesGoAgain;                              // the note's delete added copies that go again
  } Cases[] = {
      {"nothing", [](const QString&) {}, true},
      {"the copies taken out of the deleted cards by hand",
       [this](const QString& Dir) { tree.write(Dir + "/contacts-deleted.vcf", Card("Old Card")); }, false},
      {"a copy put back into the book by hand",
       [this](const QString& Dir) { tree.write(Dir + "/contacts.vcf", Read(tree.path(Dir + "/contacts.vcf")) + Card("Pair 0")); }, false},
      {"the later copy of a pair deleted in another program",
       [this, &Original](const QString& Dir) {
         QByteArray B = Original;
         B.remove(B.lastIndexOf(Card("Pair 0")), Card("Pair 0").size());
         tree.write(Dir + "/contacts.vcf", B);
       },
       false},
      {"the book renamed and another put under its name",
       [this](const QString& Dir) {
         ASSERT_TRUE(QFile::rename(tree.path(Dir + "/contacts.vcf"), tree.path(Dir + "/old.vcf")));
         tree.write(Dir + "/contacts.vcf", Card("Pair 0") + Card("Pair 0") + Card("Other"));
       },
       false},
  };
  int n = 0;
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const QString Dir = QStringLiteral("note%1").arg(n++);
    const QString File = Place(TStore::Book, Dir, Original);
    const QString Deleted = tree.path(Dir + "/contacts-deleted.vcf");
    tree.write(Dir + "/contacts-deleted.vcf", Card("Old Card"));
    {
      auto S = Scanner(TStore::Book);
      S->Connect();
      ASSERT_TRUE(ScanMailFolders(*S));
      ASSERT_EQ(CheckLaterCopies(*S), Pairs);
      const pid_t Child = ::fork();
      ASSERT_GE(Child, 0);
      if (Child == 0) {
        ::alarm(20);
        mbox::RewriteStepHookForTests = [](const char* Step) {
          if (std::strcmp(Step, "copying") == 0) ::raise(SIGKILL);
          return 0;
        };
        Delete(*S);
        ::_exit(3);
      }
      int Status = 0;
      ASSERT_EQ(::waitpid(Child, &Status, 0), Child);
      ASSERT_TRUE(WIFSIGNALED(Status)) << "status " << Status;
    }
    ASSERT_EQ(Count(CardNames({Deleted}), "Pair 0"), 1) << "the killed delete had added its cards";
    C.Change(Dir);
    const QByteArray DeletedByUser = Read(Deleted);
    const std::map<QString, int> BookByUser = CardNames({File});
    // The next change of the book: the user scans again and deletes what is still doubled.
    auto S = Scanner(TStore::Book);
    S->Connect();
    ASSERT_TRUE(ScanMailFolders(*S));
    CheckLaterCopies(*S);
    Delete(*S);
    S->TakeActionFailures();
    const std::map<QString, int> InBook = CardNames({File});
    const std::map<QString, int> InDeleted = CardNames({Deleted});
    // Every contact the book held before this delete is still in it once.
    for (const auto& [Name, Times] : BookByUser) EXPECT_EQ(Count(InBook, Name), 1) << Name.toStdString();
    EXPECT_EQ(Count(InDeleted, "Old Card"), 1);
    if (C.CopiesGoAgain) {
      for (int k = 0; k < Pairs; ++k) EXPECT_EQ(Count(InDeleted, QStringLiteral("Pair %1").arg(k)), 1) << k;
    } else {
      // The deleted cards as the user left them are all still there, this delete's cards after them.
      EXPECT_TRUE(Read(Deleted).startsWith(DeletedByUser)) << Read(Deleted).toStdString();
    }
  }
}

// A merge killed at each step of its write, into a card of a file of several, a card file of its own, and the
// address book: every contact is afterwards in the file or in the copy the cut-off write left beside it, the card
// merged into holds its old addresses or the merged ones, and a file left half written is not changed again until
// the user looked at that copy.
TEST_F(ContactSharing, AMergeKilledAtAnyStepOfItsWriteLosesNoCard) {
  const QByteArray Kept = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Lee\r\nEMAIL:ann@example.org\r\nEND:VCARD\r\n";
  const QByteArray Dup =
      "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Lee\r\nEMAIL:ann@example.org\r\nEMAIL:ann@work.org\r\nEND:VCARD\r\n";
  enum class TKind { Several, OwnFile, Book };
  int n = 0;
  for (const TKind Kind : {TKind::Several, TKind::OwnFile, TKind::Book}) {
    for (const char* KillAt : {"copying", "copied", "overwriting", "overwritten", "truncated", "synced"}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(Kind)) + " " + KillAt);
      const QString Dir = QStringLiteral("mk%1").arg(n++);
      QString File;
      QStringList Files;
      if (Kind == TKind::OwnFile) {
        File = Place(TStore::Folder, Dir, Kept);
        Files << File << tree.write(Dir + "/dup.vcf", Dup + Card("Bob Roe"));
      } else {
        File = Place(Kind == TKind::Book ? TStore::Book : TStore::Folder, Dir, Kept + Card("Bob Roe") + Dup);
        Files << File;
      }
      auto S = Scanner(Kind == TKind::Book ? TStore::Book : TStore::Folder);
      S->Connect();
      ASSERT_TRUE(ScanMailFolders(*S));
      int K = -1, D = -1;
      for (int r = 0; r < S->GetCount(); ++r) {
        const auto* I = static_cast<const TOlContactItem*>(S->GetItem(r));
        if (I->FullName == "Ann Lee") (I->Email2Address.isEmpty() ? K : D) = r;
      }
      ASSERT_GE(K, 0);
      ASSERT_GE(D, 0);
      S->SetEmailChecked(D, 2, true);
      const pid_t Child = ::fork();
      ASSERT_GE(Child, 0);
      if (Child == 0) {
        ::alarm(20);
        mbox::RewriteStepHookForTests = [KillAt](const char* Step) {
          if (std::strcmp(Step, KillAt) == 0) ::raise(SIGKILL);
          return 0;
        };
        try {
          S->MergeItem(K);
        } catch (const std::exception&) {
        }
        ::_exit(3);
      }
      int Status = 0;
      ASSERT_EQ(::waitpid(Child, &Status, 0), Child);
      const QStringList Copies = mbox::RecoveryCopies(File);
      ASSERT_TRUE(WIFSIGNALED(Status)) << "status " << Status;
      const std::map<QString, int> InFiles = CardNames(Files);
      const std::map<QString, int> InCopies = CardNames(Copies);
      EXPECT_GE(Count(InFiles, "Ann Lee") + Count(InCopies, "Ann Lee"), 2);
      EXPECT_GE(Count(InFiles, "Bob Roe") + Count(InCopies, "Bob Roe"), 1);
      const QByteArray Now = Read(File);
      if (Copies.isEmpty()) {
        // Whole: the card merged into as it was, or holding both addresses.
        EXPECT_EQ(Count(InFiles, "Ann Lee"), 2) << Now.toStdString();
        EXPECT_TRUE(Now.startsWith(Kept) || Now.indexOf("ann@work.org") < Now.indexOf("END:VCARD")) << Now.toStdString();
        continue;
      }
      // Cut off half-way: the next change of the file is refused until the user removed the copy.
      auto Again = Scanner(Kind == TKind::Book ? TStore::Book : TStore::Folder);
      Again->Connect();
      ASSERT_TRUE(ScanMailFolders(*Again));
      for (int r = 0; r < Again->GetCount(); ++r) {
        const auto* I = static_cast<const TOlContactItem*>(Again->GetItem(r));
        if (I->FullName != "Ann Lee" || !I->Email2Address.isEmpty()) continue;
        Again->SetEmailChecked(r, 2, true);
      }
      for (int r = 0; r < Again->GetCount(); ++r) {
        try {
          Again->MergeItem(r);
        } catch (const std::exception&) {
        }
      }
      EXPECT_EQ(Read(File), Now);
    }
  }
}

// A card with a photo of 1 MB folded over many lines, a card folded in its name, and a duplicate, in a file of
// each encoding: deleting the duplicate leaves the other cards byte for byte in the file's own encoding, and
// vobject reads the photo whole afterwards.
TEST_F(ContactSharing, FoldedCardsWithALargePhotoStayByteForByteInEachEncoding) {
  QByteArray Photo(1024 * 1024, '\0');
  for (int k = 0; k < Photo.size(); ++k) Photo[k] = static_cast<char>((static_cast<unsigned>(k) * 7919u) >> 3);
  QByteArray Line = "PHOTO;ENCODING=b;TYPE=JPEG:" + Photo.toBase64();
  QByteArray Folded;
  for (qsizetype At = 0; At < Line.size(); At += 74) Folded += (At ? " " : "") + Line.mid(At, 74) + "\r\n";
  const QByteArray WithPhoto = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Pia Photo\r\nN:;Pia;;;\r\n" + Folded + "END:VCARD\r\n";
  const QByteArray Long = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Gus Long\r\n  Name\r\nN:;Gus;;;\r\nNOTE:ä ö ü\r\nEND:VCARD\r\n";
  const QByteArray Bom("\xEF\xBB\xBF");
  struct TCase {
    const char* Name;
    std::function<QByteArray(const QByteArray&)> Store;
  } Cases[] = {{"UTF-8", [](const QByteArray& B) { return B; }},
               {"UTF-8 with a mark", [&Bom](const QByteArray& B) { return Bom + B; }},
               {"UTF-16LE with a mark", [](const QByteArray& B) { return Utf16(B, true, true); }},
               {"UTF-16BE", [](const QByteArray& B) { return Utf16(B, false, false); }}};
  int n = 0;
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    const QString Dir = QStringLiteral("photo%1").arg(n++);
    const QString File = tree.write(Dir + "/people.vcf", C.Store(WithPhoto + Long + Card("Ann Lee") + Card("Ann Lee")));
    Set("ContactsFolder", tree.path(Dir));
    TOlContactScanner2010 S;
    S.Connect();
    ASSERT_TRUE(ScanMailFolders(S));
    ASSERT_EQ(S.GetCount(), 2) << "the two copies of Ann Lee";
    EXPECT_TRUE(S.FUnreadable.isEmpty()) << S.FUnreadable.join("\n").toStdString();
    ASSERT_EQ(CheckLaterCopies(S), 1);
    EXPECT_EQ(Delete(S), 1) << S.TakeActionFailures().join("\n").toStdString();
    EXPECT_EQ(Read(File), C.Store(WithPhoto + Long + Card("Ann Lee")));
    const std::map<QString, int> Names = CardNames({File});
    EXPECT_EQ(Count(Names, "Pia Photo"), 1);
    EXPECT_EQ(Count(Names, "Gus Long Name"), 1);
    EXPECT_EQ(Count(Names, "Ann Lee"), 1);
    EXPECT_EQ(Count(CardNames(FilesIn(tree.path(Dir + "/Deleted Items"))), "Ann Lee"), 1);
    QProcess P;
    P.start(Python(), {"-c",
                       "import sys, vobject\n"
                       "raw = open(sys.argv[1], 'rb').read()\n"
                       "t = raw.decode('utf-8-sig') if not (raw[:2] in (b'\\xff\\xfe', b'\\xfe\\xff') or raw[0] == 0) "
                       "else raw.decode('utf-16' if raw[0] != 0 else 'utf-16-be')\n"
                       "print(len(next(vobject.readComponents(t)).photo.value))\n",
                       File});
    ASSERT_TRUE(P.waitForFinished(60000));
    EXPECT_EQ(P.readAllStandardOutput().trimmed().toInt(), Photo.size()) << P.readAllStandardError().toStdString();
  }
}

// A contacts delete of many cards killed at steps spread over its whole run (after some cards went, in the middle
// of a later one): every card is afterwards in the file or in the recovery copy beside it, and a copy left is told
// at the next start.
TEST_F(ContactSharing, ADeleteKilledAnywhereInItsRunLeavesEveryCardInTheFileOrItsCopy) {
  constexpr int Pairs = 10, Solos = 10;
  int n = 0;
  for (const TStore Store : {TStore::Folder, TStore::Book}) {
    // The folder writes card after card (six steps each); the address book all of them at once.
    for (const int KillAt : Store == TStore::Folder ? std::vector<int>{2, 5, 16, 33, 58} : std::vector<int>{1, 3, 5}) {
      SCOPED_TRACE(std::string(StoreName(Store)) + ", step " + std::to_string(KillAt));
      const QString Dir = QStringLiteral("any%1").arg(n++);
      const QString File = Place(Store, Dir, Book(Pairs, Solos));
      auto S = Scanner(Store);
      S->Connect();
      ASSERT_TRUE(ScanMailFolders(*S));
      ASSERT_EQ(CheckLaterCopies(*S), Pairs);
      const pid_t Child = ::fork();
      ASSERT_GE(Child, 0);
      if (Child == 0) {
        ::alarm(20);
        int Steps = 0;
        mbox::RewriteStepHookForTests = [&Steps, KillAt](const char*) {
          if (++Steps == KillAt) ::raise(SIGKILL);
          return 0;
        };
        Delete(*S);
        ::_exit(3);
      }
      int Status = 0;
      ASSERT_EQ(::waitpid(Child, &Status, 0), Child);
      EXPECT_TRUE(WIFSIGNALED(Status)) << "status " << Status;
      const QStringList Copies = mbox::RecoveryCopies(File);
      const std::map<QString, int> InFile = CardNames({File});
      const std::map<QString, int> InCopy = CardNames(Copies);
      for (const char* Kind : {"Pair", "Solo"})
        for (int k = 0; k < 10; ++k) {
          const QString Name = QStringLiteral("%1 %2").arg(QLatin1String(Kind)).arg(k);
          EXPECT_GE(Count(InFile, Name) + Count(InCopy, Name), 1) << Name.toStdString();
        }
      if (Copies.isEmpty()) continue;
      bool Told = false;
      for (const TMboxRecovery& R : FindContactRecoveryCopies(5000)) Told = Told || (R.Mailbox == File && R.Copies == Copies);
      EXPECT_TRUE(Told);
    }
  }
}

}  // namespace
