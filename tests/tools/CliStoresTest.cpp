// twinlark-cli as a script runs it on mail and contact stores and on its undo journal: a scan of a Maildir and mbox
// fixture and of an address book into the JSON report, act --dry-run (nothing changes), act (the stores read back
// by Python's mailbox module and by libvformat: the rows removed are gone, everything else is whole), a report whose
// mail changed after the scan (the row refused, the mail left), and undo of the last batch after two batches.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>

#include "support/MailReaders.h"
#include "support/TestEnv.h"

using namespace twinlark::test;

namespace {

const QString CliPath = QStringLiteral(TWINLARK_TOOLS_DIR "/twinlark-cli/twinlark-cli");

QByteArray Read(const QString& Path) {
  QFile F(Path);
  return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray();
}

struct TRun {
  int Code = -1;
  QByteArray Out, Err;
};

// The command line with a home of its own (no mail store of the user's is found there).
TRun Cli(const TempTree& T, const QStringList& Args) {
  QProcess P;
  QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
  QDir().mkpath(T.path("home"));
  Env.insert(QStringLiteral("HOME"), T.path("home"));
  P.setProcessEnvironment(Env);
  P.start(CliPath, Args);
  TRun R;
  if (!P.waitForFinished(60000)) return R;
  R.Code = P.exitStatus() == QProcess::NormalExit ? P.exitCode() : -1;
  R.Out = P.readAllStandardOutput();
  R.Err = P.readAllStandardError();
  return R;
}

// Every file under Root with the SHA-256 of its bytes.
QMap<QString, QByteArray> Manifest(const QString& Root) {
  QMap<QString, QByteArray> M;
  QDirIterator It(Root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (It.hasNext()) {
    const QString F = It.next();
    M.insert(QDir(Root).relativeFilePath(F), QCryptographicHash::hash(Read(F), QCryptographicHash::Sha256));
  }
  return M;
}

// Every message of the Maildir folders and mbox files under Root as Python's mailbox module reads them, one
// "<mailbox>\t<subject>\t<sha256 of the message>" entry each.
QStringList MessagesByPython(const QString& Root) {
  static const char* Script = R"PY(
import hashlib, mailbox, os, sys
root = sys.argv[1]
out = []
for d, subdirs, files in os.walk(root):
    rel = os.path.relpath(d, root)
    if 'cur' in subdirs and 'new' in subdirs:
        box = mailbox.Maildir(d, factory=None, create=False)
        for key in box.keys():
            m = box.get_message(key)
            out.append('%s\t%s\t%s' % (rel, m['subject'], hashlib.sha256(box.get_bytes(key)).hexdigest()))
    if os.path.basename(d) in ('cur', 'new', 'tmp'):
        continue
    for f in files:
        p = os.path.join(d, f)
        with open(p, 'rb') as h:
            if not h.read(5) == b'From ':
                continue
        box = mailbox.mbox(p, create=False)
        for key in box.keys():
            m = box.get_message(key)
            out.append('%s\t%s\t%s' % (os.path.relpath(p, root), m['subject'],
                                       hashlib.sha256(m.get_payload(decode=True) or b'').hexdigest()))
print('\n'.join(sorted(out)))
)PY";
  QProcess P;
  P.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromLatin1(Script), Root});
  if (!P.waitForFinished(30000) || P.exitCode() != 0) return {QStringLiteral("python failed: ") + P.readAllStandardError()};
  return QString::fromUtf8(P.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList Minus(QStringList A, const QStringList& B) {
  for (const QString& S : B) A.removeOne(S);
  return A;
}

QJsonObject ReadJson(const QString& Path) { return QJsonDocument::fromJson(Read(Path)).object(); }

void WriteJson(const QString& Path, const QJsonObject& O) {
  QFile F(Path);
  ASSERT_TRUE(F.open(QIODevice::WriteOnly));
  F.write(QJsonDocument(O).toJson());
}

// The report with its rows chosen by Choose(group index, item index, item).
QJsonObject Choose(QJsonObject Report, const std::function<bool(int, int, const QJsonObject&)>& Pick) {
  QJsonArray Groups = Report.value(QStringLiteral("groups")).toArray();
  for (int G = 0; G < Groups.size(); ++G) {
    QJsonObject Group = Groups[G].toObject();
    QJsonArray Items = Group.value(QStringLiteral("items")).toArray();
    for (int I = 0; I < Items.size(); ++I) {
      QJsonObject Item = Items[I].toObject();
      Item.insert(QStringLiteral("selected"), Pick(G, I, Item));
      Items[I] = Item;
    }
    Group.insert(QStringLiteral("items"), Items);
    Groups[G] = Group;
  }
  Report.insert(QStringLiteral("groups"), Groups);
  return Report;
}

// The mailbox a report row lives in, as MessagesByPython names it: a Maildir folder, or an mbox file.
QString BoxOf(const TempTree& T, const QJsonObject& Item) {
  const QString File = Item.value(QStringLiteral("file")).toString();
  const QFileInfo I(File);
  const QString Dir = I.absolutePath();
  if (Dir.endsWith(QStringLiteral("/cur")) || Dir.endsWith(QStringLiteral("/new")))
    return QDir(T.path("s")).relativeFilePath(QFileInfo(Dir).absolutePath());
  return QDir(T.path("s")).relativeFilePath(File);
}

class CliStores : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(QFileInfo(CliPath).isExecutable()) << "build the twinlark-cli target first";
    const QString Fixtures = QStringLiteral(TWINLARK_TEST_DATA_DIR "/mail");
    QDirIterator It(Fixtures, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (It.hasNext()) {
      const QString F = It.next();
      T.write(QStringLiteral("s/") + QDir(Fixtures).relativeFilePath(F), Read(F));
    }
  }
  TempTree T;
};

TEST_F(CliStores, MailScannedToJsonThenDryRunThenDeleteLeavesEverythingElseWhole) {
  const TRun Scan = Cli(T, {"scan", "--mode", "4", "--maildir", T.path("s/Personal"), "--maildir", T.path("s/Work"),
                            "--mbox", T.path("s/mbox"), "--output", T.path("r.json"), "--progress", "none"});
  ASSERT_EQ(Scan.Code, 0) << Scan.Err.toStdString();
  const QJsonObject Report = ReadJson(T.path("r.json"));
  EXPECT_EQ(Report.value("schema").toString(), "twinlark-report");
  EXPECT_EQ(Report.value("version").toInt(), 2);
  EXPECT_EQ(Report.value("kind").toString(), "mail");
  const QJsonArray Groups = Report.value("groups").toArray();
  ASSERT_GE(Groups.size(), 1);
  int Rows = 0;
  bool SawMbox = false;
  for (const QJsonValue G : Groups)
    for (const QJsonValue V : G.toObject().value("items").toArray()) {
      const QJsonObject I = V.toObject();
      ++Rows;
      // Each row names its store, folder and entry, and the file it lives in (an mbox row: the mailbox file and its
      // place in it).
      EXPECT_TRUE(QFileInfo(I.value("file").toString()).isFile()) << I.value("file").toString().toStdString();
      EXPECT_FALSE(I.value("store").toString().isEmpty());
      EXPECT_FALSE(I.value("folder").toString().isEmpty());
      if (I.value("place").toInteger() >= 0) {
        SawMbox = true;
        EXPECT_EQ(I.value("path").toString(),
                  I.value("file").toString() + "@" + QString::number(I.value("place").toInteger()));
      }
    }
  EXPECT_TRUE(SawMbox);

  // Every row of each group but its first is chosen.
  QStringList Gone;
  const QJsonObject Chosen = Choose(Report, [&](int, int I, const QJsonObject& Item) {
    if (I > 0) Gone << BoxOf(T, Item) + "\t" + Item.value("subject").toString();
    return I > 0;
  });
  WriteJson(T.path("chosen.json"), Chosen);
  const QMap<QString, QByteArray> Before = Manifest(T.path("s"));
  const QStringList MessagesBefore = MessagesByPython(T.path("s"));

  const TRun Dry = Cli(T, {"act", "--report", T.path("chosen.json"), "--action", "delete", "--dry-run"});
  EXPECT_EQ(Dry.Code, 0) << Dry.Err.toStdString();
  EXPECT_EQ(QString::fromUtf8(Dry.Out).count("would delete\t"), Rows - Groups.size()) << Dry.Out.toStdString();
  EXPECT_EQ(Manifest(T.path("s")), Before);

  const TRun Act = Cli(T, {"act", "--report", T.path("chosen.json"), "--action", "delete", "--progress", "json"});
  EXPECT_EQ(Act.Code, 0) << Act.Out.toStdString() << Act.Err.toStdString();
  EXPECT_EQ(QString::fromUtf8(Act.Out).count("done\tdelete\t"), Rows - Groups.size()) << Act.Out.toStdString();
  EXPECT_TRUE(Act.Err.contains("{\"event\": \"end\"")) << Act.Err.toStdString();

  // Read back: exactly the chosen mails left their mailboxes, into a trash, and every other mail is as it was.
  const QStringList After = MessagesByPython(T.path("s"));
  QStringList Left;
  for (const QString& M : Minus(MessagesBefore, After)) Left << M.section('\t', 0, 1);
  Left.sort();
  Gone.sort();
  EXPECT_EQ(Left, Gone);
  for (const QString& M : Minus(After, MessagesBefore))
    EXPECT_TRUE(M.section('\t', 0, 0).contains("Trash")) << M.toStdString();
}

TEST_F(CliStores, MailMovedToAStoreFolderIsThereWholeAndGoneFromWhereItWas) {
  const TRun Scan = Cli(T, {"scan", "--mode", "4", "--maildir", T.path("s/Personal"), "--maildir", T.path("s/Work"),
                            "--output", T.path("r.json"), "--progress", "none"});
  ASSERT_EQ(Scan.Code, 0) << Scan.Err.toStdString();
  QStringList Moving;
  const QJsonObject Chosen = Choose(ReadJson(T.path("r.json")), [&](int, int, const QJsonObject& Item) {
    const bool Go = Item.value("folder").toString() != "Personal\\Inbox\\";
    if (Go) Moving << BoxOf(T, Item) + "\t" + Item.value("subject").toString();
    return Go;
  });
  ASSERT_FALSE(Moving.isEmpty());
  WriteJson(T.path("chosen.json"), Chosen);
  const QStringList Before = MessagesByPython(T.path("s"));
  const TRun Act = Cli(T, {"act", "--report", T.path("chosen.json"), "--action", "move", "--to", "Work\\Projects\\"});
  EXPECT_EQ(Act.Code, 0) << Act.Out.toStdString() << Act.Err.toStdString();
  const QStringList After = MessagesByPython(T.path("s"));
  // The moved mails left their folders and are in the target with the same bytes; nothing else changed.
  QStringList Left;
  for (const QString& M : Minus(Before, After)) Left << M.section('\t', 0, 1);
  Left.sort();
  Moving.sort();
  EXPECT_EQ(Left, Moving);
  const QStringList Arrived = Minus(After, Before);
  EXPECT_EQ(Arrived.size(), Moving.size());
  for (const QString& M : Arrived) EXPECT_EQ(M.section('\t', 0, 0), "Work/.Projects") << M.toStdString();
}

TEST_F(CliStores, AMailChangedAfterTheScanIsRefusedAndLeftAsItIs) {
  const TRun Scan = Cli(T, {"scan", "--mode", "4", "--maildir", T.path("s/Personal"), "--maildir", T.path("s/Work"),
                            "--output", T.path("r.json"), "--progress", "none"});
  ASSERT_EQ(Scan.Code, 0) << Scan.Err.toStdString();
  QString Changed;
  const QJsonObject Chosen = Choose(ReadJson(T.path("r.json")), [&](int G, int I, const QJsonObject& Item) {
    if (G == 0 && I == 1) Changed = Item.value("file").toString();
    return G == 0 && I == 1;
  });
  ASSERT_FALSE(Changed.isEmpty());
  WriteJson(T.path("chosen.json"), Chosen);
  // Another program edits the chosen mail after the scan.
  QByteArray Edited = Read(Changed);
  Edited.replace("noon", "NOON");
  T.write(QDir(T.root()).relativeFilePath(Changed), Edited);
  const TRun Act = Cli(T, {"act", "--report", T.path("chosen.json"), "--action", "delete"});
  EXPECT_EQ(Act.Code, 1) << Act.Out.toStdString() << Act.Err.toStdString();
  EXPECT_TRUE(Act.Out.startsWith("refused\t")) << Act.Out.toStdString();
  EXPECT_FALSE(Act.Out.contains("done\t"));
  EXPECT_EQ(Read(Changed), Edited);
}

TEST_F(CliStores, ACardOfTheAddressBookDeletedTheOthersReadBackWhole) {
  const QString Book = T.path("s/addressbook.vcf");
  const TRun Scan = Cli(T, {"scan", "--mode", "5", "--address-book", Book, "--output", T.path("r.json"),
                            "--progress", "none"});
  ASSERT_EQ(Scan.Code, 0) << Scan.Err.toStdString();
  const QJsonObject Report = ReadJson(T.path("r.json"));
  EXPECT_EQ(Report.value("kind").toString(), "contacts");
  ASSERT_EQ(Report.value("groups").toArray().size(), 1);
  QString GoneName;
  const QJsonObject Chosen = Choose(Report, [&](int, int I, const QJsonObject& Item) {
    if (I == 1) GoneName = Item.value("name").toString();
    return I == 1;
  });
  ASSERT_FALSE(GoneName.isEmpty());
  WriteJson(T.path("chosen.json"), Chosen);
  std::vector<TReadCard> Before, After;
  QString Error;
  ASSERT_TRUE(ReadVCardsWithLibrary(Book, Before, Error)) << Error.toStdString();
  const TRun Act = Cli(T, {"act", "--report", T.path("chosen.json"), "--action", "delete"});
  EXPECT_EQ(Act.Code, 0) << Act.Out.toStdString() << Act.Err.toStdString();
  ASSERT_TRUE(ReadVCardsWithLibrary(Book, After, Error)) << Error.toStdString();
  ASSERT_EQ(After.size() + 1, Before.size());
  // The cards that stay are the others, in order, whole.
  std::size_t K = 0;
  for (const TReadCard& C : Before) {
    if (C.Name == GoneName) continue;
    ASSERT_LT(K, After.size());
    EXPECT_EQ(After[K].Name, C.Name);
    EXPECT_EQ(After[K].Emails, C.Emails);
    EXPECT_EQ(After[K].Phones, C.Phones);
    ++K;
  }
}

TEST_F(CliStores, UndoTakesBackTheLastBatchAndLeavesTheFirstDone) {
  const QByteArray One = RandomBytes(3000, 1), Two = RandomBytes(2000, 2);
  T.write("f/a/one.bin", One);
  const QString OneCopy = T.write("f/b/one.bin", One);
  T.write("f/c/two.bin", Two);
  const QString TwoCopy = T.write("f/d/two.bin", Two);
  const QString Cfg = T.mkdir("cfg");
  const QString Dest = T.mkdir("moved");
  const TRun Scan = Cli(T, {"scan", "--mode", "0", "--all-files", "--output", T.path("r.json"), "--progress", "none",
                            T.path("f")});
  ASSERT_EQ(Scan.Code, 0) << Scan.Err.toStdString();
  const QJsonObject Report = ReadJson(T.path("r.json"));
  // Two runs, one copy each.
  for (const QString& Copy : {OneCopy, TwoCopy}) {
    WriteJson(T.path("one.json"), Choose(Report, [&](int, int, const QJsonObject& Item) {
                return Item.value("path").toString() == Copy;
              }));
    const TRun Act = Cli(T, {"act", "--report", T.path("one.json"), "--action", "move", "--to", Dest, "--keep-structure",
                             "--settings-dir", Cfg});
    ASSERT_EQ(Act.Code, 0) << Act.Out.toStdString() << Act.Err.toStdString();
    ASSERT_FALSE(QFile::exists(Copy));
  }
  const TRun Shown = Cli(T, {"show", "--batches", "--settings-dir", Cfg});
  EXPECT_EQ(Shown.Code, 0);
  EXPECT_EQ(QString::fromUtf8(Shown.Out).count("batch\t"), 2) << Shown.Out.toStdString();

  const TRun Undo = Cli(T, {"undo", "--settings-dir", Cfg});
  EXPECT_EQ(Undo.Code, 0) << Undo.Out.toStdString() << Undo.Err.toStdString();
  // The second run's file is back; the first run's stays moved and stays open for a later undo.
  EXPECT_EQ(Read(TwoCopy), Two);
  EXPECT_FALSE(QFile::exists(OneCopy));
  const TRun Left = Cli(T, {"show", "--batches", "--settings-dir", Cfg});
  EXPECT_EQ(QString::fromUtf8(Left.Out).count("batch\t"), 1) << Left.Out.toStdString();
  EXPECT_TRUE(Left.Out.contains("\t1\tmove")) << Left.Out.toStdString();

  const TRun Again = Cli(T, {"undo", "--settings-dir", Cfg});
  EXPECT_EQ(Again.Code, 0) << Again.Err.toStdString();
  EXPECT_EQ(Read(OneCopy), One);
}

}  // namespace
