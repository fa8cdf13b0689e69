// A mail or card file whose name is not UTF-8 (a Latin-1 byte, as an old system wrote it) is read like any other:
// its duplicate beside UTF-8 names is found, its row names it with that byte as "\xE9", and Delete Selected takes
// exactly that file, judged by Python's mailbox and vobject, which read the names as the bytes they are.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/zuqSettings.h"
#include "plugins/mail/zuqScannerPlugin.h"
#include "support/MailFolders.h"
#include "support/TestEnv.h"

using namespace twinlark::test;

namespace {

QString Python() {
  return QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3") : QStringLiteral("python3");
}

// Writes Data to the byte path Path (its folder made first).
void WriteBytes(const QByteArray& Path, const QByteArray& Data) {
  QByteArray Dir = Path.left(Path.lastIndexOf('/'));
  ASSERT_EQ(std::system(("mkdir -p '" + Dir + "'").constData()), 0);
  const int Fd = ::open(Path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(Fd, 0) << Path.toStdString();
  ASSERT_EQ(::write(Fd, Data.constData(), static_cast<size_t>(Data.size())), Data.size());
  ::close(Fd);
}

bool Exists(const QByteArray& Path) {
  struct stat St {};
  return ::lstat(Path.constData(), &St) == 0;
}

QByteArray Mail(const QByteArray& Id, const QByteArray& Body) {
  return "Message-ID: <" + Id + "@example.org>\nDate: Mon, 06 Nov 2023 10:00:00 +0000\nFrom: Ann <ann@example.org>\n"
         "To: Bob <bob@example.org>\nSubject: Latin names\n\n" + Body + "\n";
}

QByteArray Card(const QByteArray& Name, const QByteArray& Mail) {
  return "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:" + Name + "\r\nN:" + Name + ";;;;\r\nEMAIL:" + Mail + "\r\nEND:VCARD\r\n";
}

// What Python makes of a store, as JSON: Script gets the paths as arguments (bytes, as the file system has them).
QJsonValue RunPython(const QString& Script, const QList<QByteArray>& Args) {
  QProcess P;
  QStringList A{QStringLiteral("-c"), QStringLiteral("import os, sys, json\nargs = [os.fsdecode(bytes.fromhex(a)) for a in sys.argv[1:]]\n") + Script};
  // Arguments hex-coded: QProcess hands over text, and these paths are bytes.
  for (const QByteArray& B : Args) A << QString::fromLatin1(B.toHex());
  P.start(Python(), A);
  EXPECT_TRUE(P.waitForFinished(60000));
  EXPECT_EQ(P.exitCode(), 0) << P.readAllStandardError().toStdString();
  return QJsonDocument::fromJson("{\"v\": " + P.readAllStandardOutput() + "}").object().value(QStringLiteral("v"));
}

class ByteNames : public ::testing::Test {
 protected:
  void SetUp() override { Ini().EraseSection(QStringLiteral("Sources")); }
  void TearDown() override { Ini().EraseSection(QStringLiteral("Sources")); }
  static TZuqIniFile& Ini() { return Settings.GeSettingsIniFile(); }
  QByteArray Root() const { return tree.root().toUtf8(); }

  // Scans, checks that the rows are the ones expected (Want: the text each row of a group of two is named by, the
  // one to delete first), deletes that row and returns how many items the scan read.
  template <class Scanner>
  static int ScanAndDelete(Scanner& S, const std::function<QString(const TOlItem&)>& Shown, const QString& Escaped,
                           const QString& Other) {
    S.Connect();
    EXPECT_TRUE(ScanMailFolders(S));
    int Target = -1, Kept = -1;
    for (int R = 0; R < S.GetCount(); ++R) {
      const QString Text = Shown(*S.GetItem(R));
      EXPECT_FALSE(Text.contains(QChar(0xFFFD))) << Text.toStdString();
      if (Text.contains(Escaped)) Target = R;
      if (Text.contains(Other)) Kept = R;
    }
    EXPECT_GE(Target, 0) << "no row names " << Escaped.toStdString();
    EXPECT_GE(Kept, 0) << "no row names " << Other.toStdString();
    if (Target < 0 || Kept < 0) return S.FItemsScanned;
    EXPECT_EQ(S.GetItem(Target)->DupGroup, S.GetItem(Kept)->DupGroup);
    EXPECT_GE(S.GetItem(Target)->DupGroup, 0);
    for (int R = 0; R < S.GetCount(); ++R) S.SetItemChecked(R, R == Target);
    EXPECT_EQ(S.DeleteSelected(), 1);
    EXPECT_TRUE(S.TakeActionFailures().isEmpty());
    return S.FItemsScanned;
  }

  TempTree tree;
};

TEST_F(ByteNames, MaildirFileOfALatin1NameIsGroupedShownAndDeleted) {
  const QByteArray Cur = Root() + "/Maildir/cur/";
  tree.mkdir("Maildir/new");
  tree.mkdir("Maildir/tmp");
  WriteBytes(Cur + "1700000001.M1P1.host:2,S", Mail("kept", "Same text"));
  WriteBytes(Cur + "1700000002.M2P1.h\xE9st:2,S", Mail("kept", "Same text"));
  WriteBytes(Cur + "1700000003.M3P1.caf\xC3\xA9:2,S", Mail("utf8", "Other text"));
  WriteBytes(Cur + "1700000004.M4P1.h\xE9st:2,S", Mail("alone", "Text of its own"));
  Ini().WriteString(QStringLiteral("Sources"), QStringLiteral("MaildirRoot0"), tree.path("Maildir"));
  TOlScanner2010 S;
  const int Rows = ScanAndDelete(
      S, [](const TOlItem& I) { return I.EntryID; }, QStringLiteral("M2P1.h\\xE9st"), QStringLiteral("M1P1.host"));
  EXPECT_EQ(Rows, 4) << "every file is read";
  EXPECT_FALSE(Exists(Cur + "1700000002.M2P1.h\xE9st:2,S"));
  for (const char* Stays : {"1700000001.M1P1.host:2,S", "1700000003.M3P1.caf\xC3\xA9:2,S", "1700000004.M4P1.h\xE9st:2,S"})
    EXPECT_TRUE(Exists(Cur + Stays)) << Stays;
  // Python's mailbox: the inbox holds the kept copy and the two others, the trash the one deleted.
  const QJsonArray Ids = RunPython(QStringLiteral(
      "box = __import__('mailbox').Maildir(args[0], factory=None, create=False)\n"
      "print(json.dumps([sorted(m['Message-ID'] for m in box), "
      "sorted(m['Message-ID'] for f in box.list_folders() for m in box.get_folder(f))]))\n"),
      {Root() + "/Maildir"}).toArray();
  ASSERT_EQ(Ids.size(), 2);
  EXPECT_EQ(Ids[0].toArray().toVariantList(),
            QVariantList({QStringLiteral("<alone@example.org>"), QStringLiteral("<kept@example.org>"),
                          QStringLiteral("<utf8@example.org>")}));
  EXPECT_EQ(Ids[1].toArray().toVariantList(), QVariantList({QStringLiteral("<kept@example.org>")}));
}

TEST_F(ByteNames, MboxOfALatin1NameIsGroupedShownAndDeletedFrom) {
  const QByteArray Env = "From - Mon Nov 06 10:00:00 2023\n";
  WriteBytes(Root() + "/mail/Inbox", Env + Mail("kept", "Same text") + "\n" + Env + Mail("b", "Inbox only") + "\n");
  WriteBytes(Root() + "/mail/Arch\xE9v", Env + Mail("kept", "Same text") + "\n" + Env + Mail("d", "Archive only") + "\n");
  Ini().WriteString(QStringLiteral("Sources"), QStringLiteral("MboxFolder"), tree.path("mail"));
  TOlExScanner S;
  const int Rows = ScanAndDelete(
      S, [](const TOlItem& I) { return I.Folder ? I.Folder->FolderPath : QString(); }, QStringLiteral("Arch\\xE9v"),
      QStringLiteral("Inbox"));
  EXPECT_EQ(Rows, 4);
  const QJsonArray Ids = RunPython(QStringLiteral(
      "import mailbox\n"
      "print(json.dumps([sorted(m['Message-ID'] for m in mailbox.mbox(a, create=False)) "
      "for a in args]))\n"),
      {Root() + "/mail/Inbox", Root() + "/mail/Arch\xE9v"}).toArray();
  ASSERT_EQ(Ids.size(), 2);
  EXPECT_EQ(Ids[0].toArray().toVariantList(),
            QVariantList({QStringLiteral("<b@example.org>"), QStringLiteral("<kept@example.org>")}));
  EXPECT_EQ(Ids[1].toArray().toVariantList(), QVariantList({QStringLiteral("<d@example.org>")}));
}

TEST_F(ByteNames, CardFileOfALatin1NameIsGroupedShownAndDeleted) {
  const QByteArray Dir = Root() + "/cards/";
  WriteBytes(Dir + "jo.vcf", Card("Jo Park", "jo@example.org"));
  WriteBytes(Dir + "jo-kopie-\xE9.vcf", Card("Jo Park", "jo@example.org"));
  WriteBytes(Dir + "ann-\xE9.vcf", Card("Ann Lee", "ann@example.org"));
  Ini().WriteString(QStringLiteral("Sources"), QStringLiteral("ContactsFolder"), tree.path("cards"));
  TOlContactScanner2010 S;
  const int Rows = ScanAndDelete(
      S, [](const TOlItem& I) { return I.EntryID; }, QStringLiteral("jo-kopie-\\xE9.vcf"), QStringLiteral("jo.vcf"));
  EXPECT_EQ(Rows, 3);
  EXPECT_FALSE(Exists(Dir + "jo-kopie-\xE9.vcf"));
  // vobject reads every card file left in the folder: Jo once, Ann in the file of the Latin-1 name.
  const QJsonArray Names = RunPython(QStringLiteral(
      "import vobject\nd = args[0]\n"
      "print(json.dumps(sorted(c.fn.value for n in os.listdir(d) if n.endswith('.vcf') "
      "for c in vobject.readComponents(open(os.path.join(d, n), encoding='utf-8').read()))))\n"),
      {Dir}).toArray();
  EXPECT_EQ(Names.toVariantList(), QVariantList({QStringLiteral("Ann Lee"), QStringLiteral("Jo Park")}));
}

// The developer tool names such a file escaped in its JSON and reads it (nothing left as not read).
TEST_F(ByteNames, MailScanToolNamesTheFileEscaped) {
  const QString Tool = QStringLiteral(TWINLARK_TOOLS_DIR "/twinlark-mail-scan");
  ASSERT_TRUE(QFileInfo(Tool).isExecutable()) << "build the twinlark-mail-scan target first";
  const QByteArray Env = "From - Mon Nov 06 10:00:00 2023\n";
  WriteBytes(Root() + "/mail/Inbox", Env + Mail("kept", "Same text") + "\n");
  WriteBytes(Root() + "/mail/Arch\xE9v", Env + Mail("kept", "Same text") + "\n");
  QProcess P;
  P.start(Tool, {QStringLiteral("--mbox"), tree.path("mail")});
  ASSERT_TRUE(P.waitForFinished(60000));
  ASSERT_EQ(P.exitCode(), 0);
  const QJsonObject Out = QJsonDocument::fromJson(P.readAllStandardOutput()).object();
  EXPECT_EQ(Out.value(QStringLiteral("not_read")).toInt(-1), 0);
  const QJsonArray Groups = Out.value(QStringLiteral("groups")).toArray();
  ASSERT_EQ(Groups.size(), 1);
  QStringList Files;
  for (const QJsonValue Row : Groups[0].toObject().value(QStringLiteral("items")).toArray())
    Files << Row.toObject().value(QStringLiteral("file")).toString();
  Files.sort();
  EXPECT_EQ(Files, QStringList({tree.path("mail/Arch\\xE9v"), tree.path("mail/Inbox")}));
}

}  // namespace
