// Local copies of mail accounts as synchronising programs and mail programs keep them: the account's own trash
// takes deleted mail, its trash, spam and all-mail folders are never scanned, a mail program's copy of a server's
// mailbox is read but never changed, and every store found is offered. The stores on disk are read back with
// Python's mailbox module, which shares no code with ours.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include "core/zuqSettings.h"
#include "engine/zuqScanEngineBridge.h"
#include "engine/zuqScanEngineX.h"
#include "plugins/mail/zuqMailStores.h"
#include "plugins/mail/zuqMbox.h"
#include "plugins/mail/zuqScannerPlugin.h"
#include "support/FakePlugins.h"
#include "support/MailFolders.h"
#include "support/TestEnv.h"

void CreateScanEngine();
void FreeScanEngine();

using namespace twinlark::test;

namespace {

QByteArray Read(const QString& Path) {
  QFile F(Path);
  return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray();
}

// The subjects of the messages in each folder, as Python's mailbox reads them. A folder is "md:<dir>" (a Maildir),
// "md++:<root>:<name>" (a Maildir++ folder of the store at root) or "mbox:<file>"; a folder that is not there
// reads as null.
QJsonArray SubjectsIndependently(const QStringList& Folders) {
  const QString Script = QStringLiteral(R"PY(
import sys, json, mailbox, os
out = []
for spec in sys.argv[1:]:
    kind, _, rest = spec.partition(':')
    try:
        if kind == 'md':
            box = mailbox.Maildir(rest, factory=None, create=False)
        elif kind == 'md++':
            root, _, name = rest.partition(':')
            box = mailbox.Maildir(root, factory=None, create=False)
            if name not in box.list_folders():
                raise mailbox.NoSuchMailboxError(name)
            box = box.get_folder(name)
        else:
            if not os.path.isfile(rest):
                raise mailbox.NoSuchMailboxError(rest)
            box = mailbox.mbox(rest, create=False)
        out.append(sorted(str(m['Subject']) for m in box))
    except mailbox.NoSuchMailboxError:
        out.append(None)
print(json.dumps(out))
)PY");
  QProcess P;
  P.start(QStringLiteral("python3"), QStringList{QStringLiteral("-c"), Script} + Folders);
  EXPECT_TRUE(P.waitForFinished(60000));
  EXPECT_EQ(P.exitCode(), 0) << P.readAllStandardError().toStdString();
  return QJsonDocument::fromJson(P.readAllStandardOutput()).array();
}

QJsonArray Subjects(std::initializer_list<const char*> S) {
  QJsonArray A;
  for (const char* s : S) A.append(QString::fromUtf8(s));
  return A;
}

const QByteArray Same = "From: Ann <a@example.org>\nTo: b@example.org\nSubject: Same\n\nThe same body.\n";

class MailAccounts : public ::testing::Test {
 protected:
  void SetUp() override {
    Ini().EraseSection(QStringLiteral("Sources"));
    OlScannerHooks = TOlScannerHooks{};
  }
  void TearDown() override {
    FreeScanEngine();
    Ini().EraseSection(QStringLiteral("Sources"));
    OlScannerHooks = TOlScannerHooks{};
    Settings.SetComparisonMode(0);
  }
  static TZuqIniFile& Ini() { return Settings.GeSettingsIniFile(); }
  void Set(const QString& Key, const QString& Value) { Ini().WriteString(QStringLiteral("Sources"), Key, Value); }

  // Scans the folders of S whose path is in Paths; false when the scan hung.
  static bool Scan(TOlMailStoreScanner& S, const QStringList& Paths) {
    return ScanMailFolders(S, [&](const QString& Path) { return Paths.contains(Path); });
  }
  static QStringList RowFolders(TOlMailStoreScanner& S) {
    QStringList R;
    for (int r = 0; r < S.GetCount(); ++r) R << S.GetItem(r)->Folder->FolderPath;
    R.sort();
    return R;
  }

  // The scan engine of the mail mode, comparing sender, recipients, subject and content through every subfolder.
  static TScanEngine& MailEngine() {
    Settings.OutlookOptions = TOutlookOptions{TOutlookOption::olFrom, TOutlookOption::olTo, TOutlookOption::olSubject,
                                              TOutlookOption::olContent, TOutlookOption::olSubfolders};
    InitScanEngineBridge();
    Settings.SetComparisonMode(4);
    CreateScanEngine();
    return *GetScanEngine();
  }
  // Scans every store P offers, as a user adding each store's top entry; false when the scan hung.
  static bool ScanEveryStore(TScanEngine& E, TOlMailStoreScanner& P) {
    for (const TOlFolderPtr& F : MailFolders(P))
      if (F->EntryID.isEmpty()) P.AddScanFolder(*F);
    E.BuildFileList(Settings.ScanOptions);
    return E.WaitForScan(20000);
  }

  TempTree tree;
};

// A Maildir with the mail of that subject (and the three folders mail programs expect).
void Maildir(TempTree& T, const QString& Dir, const char* Subject, const char* Unique) {
  QByteArray Mail = Same;
  Mail.replace("Subject: Same", QByteArray("Subject: ") + Subject);
  T.write(Dir + "/cur/" + Unique + ".M1P1.host,U=7:2,S", Mail);
  T.mkdir(Dir + "/new");
  T.mkdir(Dir + "/tmp");
}

TEST_F(MailAccounts, DeletedMailGoesToTheAccountsTrashAndItsSpecialFoldersAreNotScanned) {
  // Each layout holds the same mail in its inbox, in "Work" and in its trash, spam and all-mail folders; only
  // the inbox and Work are scanned. The inbox's copy is deleted into the trash named last.
  struct Layout {
    const char* Name;
    QStringList Inbox, Work, Special;  // folders relative to the account ("" the root's own mail)
    QString Trash;                     // where deleted mail must go, as Python opens it ("md++:" or "md:" prefix)
    QStringList NotMade;               // folders that must not appear
  };
  const Layout Layouts[] = {
      {"mbsync, SubFolders Maildir++ (Gmail)", {""}, {".Work"},
       {".[Gmail].All Mail", ".[Gmail].Spam", ".[Gmail].Trash"}, "md++:[Gmail].Trash", {".Trash"}},
      {"mbsync, SubFolders Maildir++, with a Trash an earlier run made", {""}, {".Work"},
       {".[Gmail].All Mail", ".[Gmail].Trash", ".Trash"}, "md++:[Gmail].Trash", {}},
      {"mbsync, SubFolders Verbatim (Gmail)", {"INBOX"}, {"Work"},
       {"[Gmail]/All Mail", "[Gmail]/Spam", "[Gmail]/Trash"}, "md:[Gmail]/Trash", {"Trash"}},
      {"offlineimap, sep . (Gmail)", {"INBOX"}, {"Work"},
       {"[Gmail].All Mail", "[Gmail].Spam", "[Gmail].Trash"}, "md:[Gmail].Trash", {"Trash"}},
      {"offlineimap, sep / (Google Mail)", {"INBOX"}, {"Work"},
       {"[Google Mail]/All Mail", "[Google Mail]/Trash"}, "md:[Google Mail]/Trash", {"Trash"}},
      {"mbsync Maildir++, a server with every folder under INBOX", {""}, {".INBOX.Work"},
       {".INBOX.Junk", ".INBOX.Trash"}, "md++:INBOX.Trash", {".Trash"}},
      {"offlineimap, a server with every folder under INBOX", {"INBOX"}, {"INBOX.Work"},
       {"INBOX.Junk", "INBOX.Trash"}, "md:INBOX.Trash", {"Trash"}},
      {"mbsync verbatim, Deleted Messages", {"INBOX"}, {"Work"}, {"Junk", "Deleted Messages"},
       "md:Deleted Messages", {"Trash"}},
      {"offlineimap, Deleted Items", {"INBOX"}, {"Work"}, {"Deleted Items"}, "md:Deleted Items", {"Trash"}},
  };
  int n = 0;
  QStringList Specs;
  QJsonArray Expected;
  for (const Layout& L : Layouts) {
    SCOPED_TRACE(L.Name);
    const QString Acct = QStringLiteral("acct%1").arg(n++);
    const QString Root = tree.mkdir(Acct);
    const auto Rel = [&](const QString& F) { return F.isEmpty() ? Acct : Acct + "/" + F; };
    for (const QString& F : L.Inbox) Maildir(tree, Rel(F), "Same", "1700000000");
    for (const QString& F : L.Work) Maildir(tree, Rel(F), "Same", "1700000001");
    for (const QString& F : L.Special) Maildir(tree, Rel(F), "Same", "1700000002");
    Set("MaildirRoot0", Root);
    TOlScanner2010 S;
    S.Connect();
    ASSERT_TRUE(Scan(S, {Acct + "\\"}));
    ASSERT_EQ(S.GetCount(), 2) << RowFolders(S).join(", ").toStdString();
    // Delete the inbox's copy.
    for (int r = 0; r < 2; ++r) S.SetItemChecked(r, !S.GetItem(r)->Folder->FolderPath.contains("Work"));
    EXPECT_EQ(S.DeleteSelected(), 1);
    EXPECT_TRUE(S.TakeActionFailures().isEmpty());

    const QString Trash = L.Trash.startsWith("md++:") ? "md++:" + Root + ":" + L.Trash.mid(5) : "md:" + Root + "/" + L.Trash.mid(3);
    const QString Inbox = L.Inbox[0].isEmpty() ? "md:" + Root : "md:" + Root + "/" + L.Inbox[0];
    Specs << Trash << Inbox;
    Expected << Subjects({"Same", "Same"}) << QJsonArray();  // the trash's own copy and the deleted one
    for (const QString& F : L.NotMade) {
      Specs << "md:" + Root + "/" + F;
      Expected << QJsonValue();
    }
  }
  // One reading of every layout afterwards.
  const QJsonArray Got = SubjectsIndependently(Specs);
  ASSERT_EQ(Got.size(), Specs.size());
  for (qsizetype k = 0; k < Specs.size(); ++k) EXPECT_EQ(Got[k], Expected[k]) << Specs[k].toStdString();
}

TEST_F(MailAccounts, ATreeOfSeveralAccountsDeletesEachAccountsMailIntoItsOwnTrash) {
  // One root holds the mbsync copies of a Gmail account and of another server's account ("Path ~/Mail/<name>/"
  // each); the same mail twice in each account's inbox and Work. Mail of the second account handed to Gmail's
  // trash would be uploaded to Gmail and expunged at its own server; an account without a trash gets none of
  // another's.
  const QString Root = tree.mkdir("Mail");
  Maildir(tree, "Mail/gmail/INBOX", "Gmail", "1700000000");
  Maildir(tree, "Mail/gmail/Work", "Gmail", "1700000001");
  Maildir(tree, "Mail/gmail/[Gmail]/Trash", "Old", "1700000002");
  Maildir(tree, "Mail/work/INBOX", "Work", "1700000003");
  Maildir(tree, "Mail/work/Work", "Work", "1700000004");
  Maildir(tree, "Mail/work/Deleted Items", "Old", "1700000005");
  Maildir(tree, "Mail/home/INBOX", "Home", "1700000006");
  Maildir(tree, "Mail/home/Work", "Home", "1700000007");
  Set("MaildirRoot0", Root);
  TOlScanner2010 S;
  S.Connect();
  ASSERT_TRUE(Scan(S, {"Mail\\"}));
  ASSERT_EQ(S.GetCount(), 6) << RowFolders(S).join(", ").toStdString();
  for (int r = 0; r < 6; ++r) S.SetItemChecked(r, S.GetItem(r)->Folder->FolderPath.endsWith("INBOX\\"));
  EXPECT_EQ(S.DeleteSelected(), 3);
  EXPECT_TRUE(S.TakeActionFailures().isEmpty());
  const QJsonArray Got = SubjectsIndependently({"md:" + Root + "/gmail/[Gmail]/Trash", "md:" + Root + "/work/Deleted Items",
                                                "md:" + Root + "/gmail/INBOX", "md:" + Root + "/work/INBOX",
                                                "md:" + Root + "/home/INBOX", "md:" + Root + "/Trash"});
  EXPECT_EQ(Got, (QJsonArray{Subjects({"Gmail", "Old"}), Subjects({"Old", "Work"}), QJsonArray(), QJsonArray(),
                             QJsonArray(), Subjects({"Home"})}))
      << QJsonDocument(Got).toJson().toStdString();
}

TEST_F(MailAccounts, MboxAccountsDeleteIntoTheirTrashAndSkipTheirSpecialFolders) {
  for (const char* F : {"Inbox", "Work", "Deleted Messages", "Junk", "Archives.sbd/All Mail"})
    tree.write(QStringLiteral("box/") + F, "From - Mon Nov 06 10:00:00 2023\n" + Same + "\n");
  Set("MboxFolder", tree.path("box"));
  TOlExScanner S;
  S.Connect();
  ASSERT_TRUE(Scan(S, {"Inbox\\", "Work\\", "Deleted Messages\\", "Junk\\", "Archives\\"}));
  EXPECT_EQ(RowFolders(S), (QStringList{"Inbox\\", "Work\\"}));
  for (int r = 0; r < S.GetCount(); ++r) S.SetItemChecked(r, S.GetItem(r)->Folder->FolderPath == "Inbox\\");
  EXPECT_EQ(S.DeleteSelected(), 1);
  const QJsonArray Got = SubjectsIndependently({"mbox:" + tree.path("box/Deleted Messages"), "mbox:" + tree.path("box/Inbox"),
                                                "mbox:" + tree.path("box/Trash")});
  ASSERT_EQ(Got.size(), 3);
  EXPECT_EQ(Got[0].toArray(), Subjects({"Same", "Same"}));
  EXPECT_EQ(Got[1].toArray(), QJsonArray());
  EXPECT_TRUE(Got[2].isNull()) << "no Trash beside the account's own";
}

TEST_F(MailAccounts, AMailProgramsCopyOfAServerIsReadButNeverChanged) {
  // A Thunderbird profile whose IMAP account is kept as Maildirs, and a mailbox of its local folders.
  const QString Account = "profile/ImapMail/imap.example.org";
  Maildir(tree, Account + "/INBOX", "Same", "1700000000");
  Maildir(tree, Account + "/Work", "Same", "1700000001");
  const QByteArray Box = "From - Mon Nov 06 10:00:00 2023\n" + Same + "\n";
  tree.write("profile/ImapMail/imap.example.org.sbd/Inbox", Box);
  tree.write("profile/Mail/Local Folders/Inbox", Box);
  tree.write("profile/Mail/Local Folders/Inbox2", Box);
  tree.write("profile/ImapMail/mboxserver/INBOX", Box);

  Set("MaildirRoot0", tree.path(Account));
  TOlScanner2010 Md;
  Md.Connect();
  ASSERT_TRUE(Scan(Md, {"imap.example.org\\"}));
  ASSERT_EQ(Md.GetCount(), 2) << "scanning stays";
  Md.SetItemChecked(0, true);
  // As every refusal of this store: the row is listed with its reason, and the caller hears of it.
  EXPECT_THROW(Md.DeleteSelected(), EOlStoreError);
  QStringList Why = Md.TakeActionFailures();
  ASSERT_EQ(Why.size(), 1);
  EXPECT_TRUE(Why[0].contains("copy of a server's mailbox (ImapMail)")) << Why[0].toStdString();
  OlScannerHooks.PickFolder = [](IScanEnginePlugin& P) -> TOlFolderPtr {
    for (TOlFolderPtr& F : MailFolders(P))
      if (F->FolderPath.endsWith("Work\\")) return std::move(F);
    return nullptr;
  };
  for (int r = 0; r < 2; ++r) Md.SetItemChecked(r, !Md.GetItem(r)->Folder->FolderPath.endsWith("Work\\"));
  EXPECT_EQ(Md.MoveSelected(), 0);
  EXPECT_EQ(Md.TakeActionFailures().size(), 1);

  // Local mail is not moved into the copy of a server's mailbox either (the mail program's default profile).
  const QString Home = QDir::homePath();
  struct Cleanup {
    QString H;
    ~Cleanup() { QDir(H + "/.thunderbird").removeRecursively(); }
  } Clean{Home};
  tree.write("profile/profiles.ini", "[Profile0]\nName=default\nIsRelative=0\nPath=" + tree.path("profile").toUtf8() +
                                         "\nDefault=1\n");
  QDir().mkpath(Home + "/.thunderbird");
  QFile::copy(tree.path("profile/profiles.ini"), Home + "/.thunderbird/profiles.ini");
  Ini().EraseSection(QStringLiteral("Sources"));
  TOlExScanner Mb;
  Mb.Connect();
  ASSERT_TRUE(Scan(Mb, {"Local Folders\\Inbox\\", "Local Folders\\Inbox2\\"}));
  ASSERT_EQ(Mb.GetCount(), 2);
  Mb.SetItemChecked(0, true);
  OlScannerHooks.PickFolder = [](IScanEnginePlugin& P) -> TOlFolderPtr {
    for (TOlFolderPtr& F : MailFolders(P))
      if (F->FolderPath == "mboxserver\\INBOX\\") return std::move(F);
    return nullptr;
  };
  EXPECT_EQ(Mb.MoveSelected(), 0);
  Why = Mb.TakeActionFailures();
  ASSERT_EQ(Why.size(), 1);
  EXPECT_TRUE(Why[0].contains("(ImapMail)")) << Why[0].toStdString();
  EXPECT_EQ(Read(tree.path("profile/ImapMail/mboxserver/INBOX")), Box);
  EXPECT_EQ(Read(tree.path("profile/Mail/Local Folders/Inbox")), Box);
  EXPECT_EQ(Read(tree.path("profile/Mail/Local Folders/Inbox2")), Box);
  EXPECT_EQ(SubjectsIndependently({"md:" + tree.path(Account + "/INBOX"), "md:" + tree.path(Account + "/Work")}),
            (QJsonArray{Subjects({"Same"}), Subjects({"Same"})}));
}

TEST_F(MailAccounts, ASetMboxFolderIsOfferedAndScannedBesideTheMaildirStores) {
  Maildir(tree, "Maildir", "Same", "1700000000");
  tree.write("mbox/Inbox", "From - Mon Nov 06 10:00:00 2023\n" + Same);
  tree.write("mbox/Sent", "");
  Set("MaildirRoot0", tree.path("Maildir"));
  Set("MboxFolder", tree.path("mbox"));
  TScanEngine& E = MailEngine();
  auto P = std::dynamic_pointer_cast<TOlMailStoreScanner>(E.ScannerPlugin());
  ASSERT_NE(P, nullptr);
  EXPECT_EQ(MailFolderPaths(*P), (QStringList{"Maildir\\", "Maildir\\Inbox\\", "mbox\\", "mbox\\Inbox\\", "mbox\\Sent\\"}));
  ASSERT_TRUE(ScanEveryStore(E, *P));
  ASSERT_EQ(E.ItemCount(), 2) << "the same mail in both stores; read: " << E.SummaryInfo().TotalFiles;
  const int Mbox = E.Item(0)->Path == "mbox\\Inbox\\" ? 0 : 1;
  EXPECT_EQ(E.Item(1 - Mbox)->Path, QStringLiteral("Maildir\\Inbox\\"));
  PluginDeleteItem(E.Item(Mbox));
  EXPECT_TRUE(PluginDeleteFile(E.Item(Mbox)));
  const QJsonArray Got = SubjectsIndependently({"mbox:" + tree.path("mbox/Inbox"), "mbox:" + tree.path("mbox/Trash"),
                                                "md:" + tree.path("Maildir")});
  EXPECT_EQ(Got, (QJsonArray{QJsonArray(), Subjects({"Same"}), Subjects({"Same"})}));
}

// One mail wherever it stands in a mailbox: followed by another message (the empty line before the next envelope
// line parts them), last with a closing empty line as the mutt family writes it, last with one line end as
// Python's mailbox writes it, last without a line end, and in a Maildir. Every copy is found in one group, and the
// other mail of the mailboxes in none.
TEST_F(MailAccounts, AMailIsTheSameWhereverItStandsInItsMailbox) {
  const QByteArray Envelope = "From - Mon Nov 06 10:00:00 2023\n";
  const auto Other = [&](const QByteArray& Name) {
    return Envelope + "From: Bo <b@example.org>\nTo: a@example.org\nSubject: " + Name + "\n\nElse.\n\n";
  };
  Maildir(tree, "Maildir", "Same", "1700000000");
  tree.write("mbox/Middle", Envelope + Same + "\n" + Other("1"));
  tree.write("mbox/LastMutt", Other("2") + Envelope + Same + "\n");
  tree.write("mbox/LastPython", Other("3") + Envelope + Same);
  tree.write("mbox/LastUnended", Other("4") + Envelope + Same.chopped(1));
  Set("MaildirRoot0", tree.path("Maildir"));
  Set("MboxFolder", tree.path("mbox"));
  TScanEngine& E = MailEngine();
  auto P = std::dynamic_pointer_cast<TOlMailStoreScanner>(E.ScannerPlugin());
  ASSERT_NE(P, nullptr);
  ASSERT_TRUE(ScanEveryStore(E, *P));
  ASSERT_EQ(E.ItemCount(), 5) << "read: " << E.SummaryInfo().TotalFiles;
  QStringList Paths;
  for (int i = 0; i < E.ItemCount(); ++i) {
    EXPECT_EQ(E.Item(i)->DupGroup, E.Item(0)->DupGroup);
    Paths << E.Item(i)->Path;
  }
  Paths.sort();
  EXPECT_EQ(Paths, (QStringList{"Maildir\\Inbox\\", "mbox\\LastMutt\\", "mbox\\LastPython\\",
                                "mbox\\LastUnended\\", "mbox\\Middle\\"}));
}

TEST_F(MailAccounts, ASetRootThatIsNoStoreIsNamedWhenNoStoreIsFound) {
  tree.mkdir("empty");
  Set("MaildirRoot0", tree.path("missing"));
  Set("MaildirRoot1", tree.path("empty"));
  TOlScanner2010 S;
  try {
    S.Connect();
    FAIL() << "a store was found";
  } catch (const EScannerNotAvailable& E) {
    EXPECT_TRUE(E.Message().contains(tree.path("missing") + " (MaildirRoot0: does not exist)")) << E.what();
    EXPECT_TRUE(E.Message().contains(tree.path("empty") + " (MaildirRoot1: no Maildir in it)")) << E.what();
  }
}

}  // namespace
