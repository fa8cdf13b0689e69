// One place is one store: a Maildir store or folder reached under two paths (a Maildir++ account under ~/Mail, a
// root set inside a store found anyway, a link, a bind mount) is listed and read once, so no mail is ever its own
// duplicate and Delete Selected removes nothing. What is left on disk is counted by Python's mailbox module, which
// shares no code with ours.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <set>

#include "core/zuqSettings.h"
#include "plugins/mail/zuqMailStores.h"
#include "plugins/mail/zuqMbox.h"
#include "plugins/mail/zuqScannerPlugin.h"
#include "support/MailFolders.h"
#include "support/TestEnv.h"

using namespace twinlark::test;

namespace {

// The number of mails in each Maildir (cur and new) as Python's mailbox module counts them.
const QString CountReader = QStringLiteral(R"PY(
import sys, json, mailbox
print(json.dumps([len(mailbox.Maildir(p, factory=None, create=False)) for p in sys.argv[1:]]))
)PY");

QList<int> PythonCounts(const QStringList& Maildirs) {
  QProcess P;
  P.start(QStringLiteral("python3"), QStringList{QStringLiteral("-c"), CountReader} + Maildirs);
  EXPECT_TRUE(P.waitForFinished(60000));
  EXPECT_EQ(P.exitCode(), 0) << P.readAllStandardError().toStdString();
  QList<int> R;
  for (const QJsonValue& V : QJsonDocument::fromJson(P.readAllStandardOutput()).array()) R << V.toInt();
  return R;
}

bool RunTool(const QString& Program, const QStringList& Args) {
  QProcess P;
  P.start(Program, Args);
  return P.waitForFinished(10000) && P.exitStatus() == QProcess::NormalExit && P.exitCode() == 0;
}

QPair<quint64, quint64> IdOf(const QString& Path) {
  struct stat St {};
  if (::stat(QFile::encodeName(Path).constData(), &St) != 0) return {0, 0};
  return {quint64(St.st_dev), quint64(St.st_ino)};
}

class OnePlace : public ::testing::Test {
 public:
  void SetUp() override {
    Home = QDir::homePath();
    ASSERT_TRUE(Home.startsWith(QFileInfo(QDir::tempPath()).absolutePath() + "/")) << "a private home for the test";
    Clean();
  }
  void TearDown() override {
    for (auto It = Mounts.rbegin(); It != Mounts.rend(); ++It) RunTool("umount", {*It});
    Clean();
  }
  void Clean() {
    Ini().EraseSection(QStringLiteral("Sources"));
    // Links first: a folder removed through a link would be the folder it leads to (the home itself for "alias").
    for (const char* L : {"alias", "Maildir"})
      if (QFileInfo(Home + "/" + L).isSymLink()) QFile::remove(Home + "/" + L);
    for (const char* D : {"Maildir", "Mail", ".mail", "elsewhere", "bound", "Contacts"}) QDir(Home + "/" + D).removeRecursively();
  }
  static TZuqIniFile& Ini() { return Settings.GeSettingsIniFile(); }
  void Set(const QString& Key, const QString& Value) { Ini().WriteString(QStringLiteral("Sources"), Key, Value); }

  // A Maildir at Dir with Count mails, each unlike any other mail of the test.
  QString Maildir(const QString& Dir, int Count) {
    for (const char* Sub : {"cur", "new", "tmp"}) QDir().mkpath(Dir + "/" + Sub);
    for (int i = 0; i < Count; ++i) {
      const int n = ++Made;
      QFile F(Dir + QStringLiteral("/cur/%1.M%1P1.host:2,S").arg(1700000000 + n));
      EXPECT_TRUE(F.open(QIODevice::WriteOnly));
      F.write(QStringLiteral("From: a%1@example.org\nTo: b@example.org\nSubject: Mail %1\n\nBody %1\n").arg(n).toUtf8());
    }
    Maildirs << Dir;
    Counts << Count;
    return Dir;
  }
  // A Maildir++ store at Root: its own mail and the folders Names (".Work", ...).
  void MaildirPlusPlus(const QString& Root, const QStringList& Names) {
    Maildir(Root, 2);
    for (const QString& N : Names) {
      Maildir(Root + "/" + N, 2);
      QFile(Root + "/" + N + "/maildirfolder").open(QIODevice::WriteOnly);
    }
  }
  // mount --bind From To; false when this system does not let the test mount (no root, a container).
  bool Bind(const QString& From, const QString& To) {
    QDir().mkpath(To);
    if (!RunTool("mount", {"--bind", From, To})) return false;
    Mounts << To;
    return true;
  }

  // Scans every folder the picker offers, marks all but the first row of each group and deletes them.
  void ScanAndDeleteSelected(TOlStoreScannerT<TOlMailScannerBase>& S, int& Rows) {
    ASSERT_TRUE(ScanMailFolders(S));
    Rows = S.GetCount();
    for (int r = 0; r < S.GetCount(); ++r) S.SetItemChecked(r, r > 0 && S.GetItem(r)->DupGroup == S.GetItem(r - 1)->DupGroup);
    S.DeleteSelected();
  }

  QString Home;
  QStringList Maildirs;
  QList<int> Counts;  // the mails made in each of Maildirs
  QStringList Mounts;
  int Made = 0;
};

// Each row builds one arrangement of stores. Every folder on disk must stand once in the picker, the scan must
// find no duplicate, and Delete Selected must leave every Maildir as it was.
TEST_F(OnePlace, EachPlaceIsOneStoreAndNoMailIsItsOwnDuplicate) {
  struct TRow {
    const char* Name;
    std::function<bool(OnePlace&)> Make;  // false: the arrangement cannot be made here (skipped)
    QStringList Stores;                    // the stores' top folders the picker must offer
  };
  const std::vector<TRow> Rows = {
      {"a Maildir++ account under ~/Mail (the picker offered Mail > acct and acct)",
       [](OnePlace& T) {
         T.MaildirPlusPlus(T.Home + "/Mail/acct", {".Work"});
         return true;
       },
       {"acct\\"}},
      {"a Maildir++ account under ~/.mail",
       [](OnePlace& T) {
         T.MaildirPlusPlus(T.Home + "/.mail/acct", {".Work", ".Work.Projects"});
         return true;
       },
       {"acct\\"}},
      {"MaildirRoot0 set to a folder of ~/Maildir, which is found anyway",
       [](OnePlace& T) {
         T.MaildirPlusPlus(T.Home + "/Maildir", {".Work"});
         T.Set("MaildirRoot0", T.Home + "/Maildir/.Work");
         return true;
       },
       {"Maildir\\"}},
      {"two roots, one inside the other, spelt with .. and a trailing slash",
       [](OnePlace& T) {
         T.MaildirPlusPlus(T.Home + "/elsewhere/store", {".Work"});
         T.Set("MaildirRoot0", T.Home + "/elsewhere/store/.Work/../.Work/");
         T.Set("MaildirRoot1", T.Home + "/elsewhere/./store/");
         return true;
       },
       {"store\\"}},
      {"a symbolic link as the account (~/Maildir leads to the store set as MaildirRoot0)",
       [](OnePlace& T) {
         T.MaildirPlusPlus(T.Home + "/elsewhere/store", {".Work"});
         T.Set("MaildirRoot0", T.Home + "/elsewhere/store");
         return QFile::link(T.Home + "/elsewhere/store", T.Home + "/Maildir");
       },
       {"store\\"}},
      // The same folder under a second name without a bind mount: a symbolic link in the middle of the path, which
      // no spelling rule sees through; only the device and inode tell that it is ~/Maildir. This row stands for the
      // bind-mount rows wherever the test cannot mount.
      {"MaildirRoot0 another name of ~/Maildir through a linked folder above it",
       [](OnePlace& T) {
         T.MaildirPlusPlus(T.Home + "/Maildir", {".Work"});
         QDir().mkpath(T.Home + "/elsewhere");
         T.Set("MaildirRoot0", T.Home + "/alias/Maildir");
         T.Set("MaildirRoot1", T.Home + "/alias/Maildir/.Work");
         return QFile::link(T.Home, T.Home + "/alias");
       },
       {"Maildir\\"}},
      {"MaildirRoot0 a bind mount of ~/Maildir",
       [](OnePlace& T) {
         T.MaildirPlusPlus(T.Home + "/Maildir", {".Work"});
         T.Set("MaildirRoot0", T.Home + "/bound/Maildir");
         return T.Bind(T.Home + "/Maildir", T.Home + "/bound/Maildir");
       },
       {"Maildir\\"}},
      {"a folder .Copy inside the store that is a bind mount of .Work",
       [](OnePlace& T) {
         T.MaildirPlusPlus(T.Home + "/Maildir", {".Work"});
         for (const char* Sub : {"cur", "new", "tmp"}) QDir().mkpath(T.Home + "/Maildir/.Copy/" + Sub);
         return T.Bind(T.Home + "/Maildir/.Work", T.Home + "/Maildir/.Copy");
       },
       {"Maildir\\"}},
  };
  for (const TRow& Row : Rows) {
    SCOPED_TRACE(Row.Name);
    Clean();
    Maildirs.clear();
    Counts.clear();
    if (!Row.Make(*this)) {
      // GTEST_SKIP would end the whole table: this row alone is left out, and says why.
      std::printf("[ SKIPPED  ] %s: this system does not let the test mount (needs root outside a container)\n", Row.Name);
      continue;
    }
    TOlScanner2010 S;
    S.Connect();
    // Every folder of the picker is a different folder on disk, and the stores are the ones expected.
    std::set<QPair<quint64, quint64>> Seen;
    QStringList Tops;
    for (const TOlFolderPtr& F : MailFolders(S)) {
      if (F->EntryID.isEmpty()) {
        Tops << F->FolderPath;
        continue;
      }
      const QString Where = S.Store().FolderLocation(*F);
      if (!QFileInfo(Where).isDir()) continue;  // a parent known only from its subfolders' names
      EXPECT_TRUE(Seen.insert(IdOf(Where)).second) << F->FolderPath.toStdString() << " lists a folder listed before";
    }
    EXPECT_EQ(Tops, Row.Stores);
    int Found = -1;
    ScanAndDeleteSelected(S, Found);
    EXPECT_EQ(Found, 0) << "a mail was grouped with itself";
    EXPECT_EQ(PythonCounts(Maildirs), Counts);
    for (auto It = Mounts.rbegin(); It != Mounts.rend(); ++It) RunTool("umount", {*It});
    Mounts.clear();
  }
}

// Two Maildir stores with real duplicates between them stay two stores, and their duplicates are still found:
// knowing places by device and inode takes nothing away from what is a copy.
TEST_F(OnePlace, RealCopiesInTwoStoresAreStillDuplicates) {
  MaildirPlusPlus(Home + "/Maildir", {".Work"});
  MaildirPlusPlus(Home + "/Mail/acct", {".Work"});
  const QByteArray Mail = "From: same@example.org\nTo: b@example.org\nSubject: Same\n\nSame body\n";
  for (const QString& D : {Home + "/Maildir/.Work", Home + "/Mail/acct"}) {
    QFile F(D + "/cur/1800000000.M1P1.host:2,S");
    ASSERT_TRUE(F.open(QIODevice::WriteOnly));
    F.write(Mail);
  }
  EXPECT_EQ(MaildirRoots(), (QStringList{Home + "/Maildir", Home + "/Mail/acct"}));
  TOlScanner2010 S;
  S.Connect();
  ASSERT_TRUE(ScanMailFolders(S));
  EXPECT_EQ(S.GetCount(), 2);
}

// A contacts folder "copy/" that is a bind mount of "people/" is listed once and no card is its own duplicate.
// Without mounting, one contacts folder cannot be reached twice (the store has one root and takes no links); the
// device-and-inode rule it uses is the one the Maildir rows above test with a linked folder.
TEST_F(OnePlace, AContactsFolderBoundToAnotherIsListedOnce) {
  const QString Root = Home + "/Contacts";
  QDir().mkpath(Root + "/people");
  for (int i = 0; i < 3; ++i) {
    QFile F(Root + QStringLiteral("/people/c%1.vcf").arg(i));
    ASSERT_TRUE(F.open(QIODevice::WriteOnly));
    F.write(QStringLiteral("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Person %1\r\nEMAIL:p%1@example.org\r\nEND:VCARD\r\n").arg(i).toUtf8());
  }
  if (!Bind(Root + "/people", Root + "/copy")) GTEST_SKIP() << "this system does not let the test mount (needs root)";
  Set("ContactsFolder", Root);
  TOlContactScanner2010 S;
  S.Connect();
  EXPECT_EQ(MailFolderPaths(S).size(), 2) << MailFolderPaths(S).join(' ').toStdString();  // the root and one of the two
  ASSERT_TRUE(ScanMailFolders(S));
  EXPECT_EQ(S.GetCount(), 0) << "a card was grouped with itself";
  for (int r = 0; r < S.GetCount(); ++r) S.SetItemChecked(r, r > 0);
  S.DeleteSelected();
  EXPECT_EQ(QDir(Root + "/people").entryList({"*.vcf"}, QDir::Files).size(), 3);
}

// A store that offers each of its folders twice, the second time under "Again\": a source a later change might
// make, that the scan must still read once.
class TTwiceStore : public IOlStore {
 public:
  void Open() override { fReal->Open(); }
  std::unique_ptr<IOlStore> Clone() const override { return std::make_unique<TTwiceStore>(); }
  std::vector<TOlTreeNode> FolderTree() override {
    std::vector<TOlTreeNode> Nodes = fReal->FolderTree();
    const int Top = static_cast<int>(Nodes.size());
    for (int i = 0; i < Top; ++i) {
      TOlTreeNode N{std::make_unique<TOlFolder>(*Nodes[static_cast<std::size_t>(i)].Folder),
                    Nodes[static_cast<std::size_t>(i)].Name, Nodes[static_cast<std::size_t>(i)].Parent};
      N.Folder->FolderPath = "Again\\" + N.Folder->FolderPath;
      if (N.Parent >= 0) N.Parent += Top;
      Nodes.push_back(std::move(N));
    }
    return Nodes;
  }
  TOlFolderPtr DeletedItemsFolder() override { return fReal->DeletedItemsFolder(); }
  TOlFolderList ExcludedFolders() override { return fReal->ExcludedFolders(); }
  bool ResolveFolder(const TOlFolder& F) override { return fReal->ResolveFolder(F); }
  int ListItems(const TOlFolder& F) override { return fReal->ListItems(F); }
  TOlItemPtr ReadItem(int Index) override { return fReal->ReadItem(Index); }
  TOlFolderList SubFolders(const TOlFolder& F) override { return fReal->SubFolders(F); }
  QStringList TakeUnreadable() override { return fReal->TakeUnreadable(); }
  bool DeleteItem(TOlItem& Item) override { return fReal->DeleteItem(Item); }
  bool MoveItem(TOlItem& Item, const TOlFolder& Target) override { return fReal->MoveItem(Item, Target); }
  void ItemsUnchanged(const std::vector<const TOlItem*>& Items, std::vector<bool>& Out,
                      const std::vector<const TOlItem*>& Acting) override {
    fReal->ItemsUnchanged(Items, Out, Acting);
  }
  bool SaveEmails(TOlContactItem& Item, const QStringList& Emails) override { return fReal->SaveEmails(Item, Emails); }
  bool ItemText(const TOlItem& Item, QString& Title, QString& Text) override { return fReal->ItemText(Item, Title, Text); }
  QString FolderLocation(const TOlFolder& F) override { return fReal->FolderLocation(F); }

 private:
  std::unique_ptr<IOlStore> fReal = CreateBuiltInOlStore(TOlStoreKind::Maildir);
};

// Every folder chosen twice (as the picker once offered "Mail > acct" and "acct"): each mail is read once, a mail
// alone stays out of the results and two real copies are one group of two.
TEST_F(OnePlace, AFolderChosenTwiceIsReadOnce) {
  MaildirPlusPlus(Home + "/Maildir", {".Work"});
  const QByteArray Mail = "From: same@example.org\nTo: b@example.org\nSubject: Same\n\nSame body\n";
  for (const QString& D : {Home + "/Maildir", Home + "/Maildir/.Work"}) {
    QFile F(D + "/cur/1800000000.M1P1.host:2,S");
    ASSERT_TRUE(F.open(QIODevice::WriteOnly));
    F.write(Mail);
  }
  SetOlStoreFactory([](TOlStoreKind) -> std::unique_ptr<IOlStore> { return std::make_unique<TTwiceStore>(); });
  struct TRestore {
    ~TRestore() { SetOlStoreFactory(nullptr); }
  } Restore;
  TOlScanner2010 S;
  S.Connect();
  ASSERT_EQ(MailFolders(S).size(), 6u);  // Maildir, Inbox, Work, twice
  ASSERT_TRUE(ScanMailFolders(S));
  EXPECT_EQ(S.FItemsScanned, 6);
  ASSERT_EQ(S.GetCount(), 2);
  S.SetItemChecked(1, true);
  EXPECT_EQ(S.DeleteSelected(), 1);
  // Three mails in each folder before; the copy chosen went to the trash, the other stays.
  const QList<int> After = PythonCounts({Home + "/Maildir", Home + "/Maildir/.Work", Home + "/Maildir/.Trash"});
  ASSERT_EQ(After.size(), 3);
  EXPECT_EQ(After[0] + After[1], 5);
  EXPECT_EQ(After[2], 1);
}

// A symbolic link in cur/ whose mail is gone (a search folder's link to a deleted mail) is told as a mail that
// could not be read; a link to a mail that is there is that mail's other name and is left out without a word.
TEST_F(OnePlace, ADanglingLinkInAMaildirIsToldAsNotRead) {
  MaildirPlusPlus(Home + "/Maildir", {});
  ASSERT_TRUE(QFile::link(Home + "/Maildir/cur/gone:2,S", Home + "/Maildir/cur/1900000000.M1P1.host:2,S"));
  const QString Live = QDir(Home + "/Maildir/cur").entryList(QDir::Files | QDir::NoSymLinks).value(0);
  ASSERT_TRUE(QFile::link(Home + "/Maildir/cur/" + Live, Home + "/Maildir/cur/1900000001.M1P1.host:2,S"));
  QStringList Told;
  SetOlUnreadableSink([&Told](const QString& Why) { Told << Why; });
  TOlScanner2010 S;
  S.Connect();
  ASSERT_TRUE(ScanMailFolders(S));
  SetOlUnreadableSink(nullptr);
  EXPECT_EQ(S.FItemsScanned, 2);
  ASSERT_EQ(Told.size(), 1) << Told.join('\n').toStdString();
  EXPECT_TRUE(Told[0].startsWith(Home + "/Maildir/cur/1900000000.M1P1.host:2,S: ")) << Told[0].toStdString();
  EXPECT_EQ(S.FUnreadable, Told);
}

// A folder of mailboxes reached again under another name: a mailbox hard-linked beside itself, and a subfolder
// tree "Inbox.sbd" that is a bind mount of the folder above it (which would list the same mailboxes again at every
// depth). Each place is listed once. Where the test cannot mount, the hard link alone tests the same rule.
TEST_F(OnePlace, AnMboxTreeReachedTwiceIsListedOnce) {
  const QString Root = Home + "/Mail";
  ASSERT_TRUE(QDir().mkpath(Root + "/Inbox.sbd"));
  ASSERT_TRUE(QDir().mkpath(Root + "/Work.sbd"));
  for (const char* Name : {"Inbox", "Work", "Work.sbd/Old"}) {
    QFile F(Root + "/" + Name);
    ASSERT_TRUE(F.open(QIODevice::WriteOnly));
    F.write("From a@example.org Mon Nov  6 10:00:00 2023\nSubject: x\n\nText\n\n");
  }
  ASSERT_EQ(::link(QFile::encodeName(Root + "/Inbox").constData(), QFile::encodeName(Root + "/Linked").constData()), 0);
  const bool Mounted = Bind(Root, Root + "/Inbox.sbd");
  if (!Mounted) std::cerr << "mount --bind is not allowed here: only the hard link is tested\n";
  QStringList Names;
  for (const mbox::TMboxFolder& M : mbox::ListMboxTree(Root)) Names << M.Names.join('/');
  EXPECT_EQ(Names, (QStringList{"Inbox", "Work", "Work/Old"}));
}

}  // namespace
