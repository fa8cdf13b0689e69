// Gmail's own folders in every language and on-disk form, and the trash folders other servers name in the user's
// language: none is scanned, deleted mail goes to the account's own trash, and a real mbsync run afterwards
// leaves the server's All Mail whole. The stores are read back by Python's mailbox module and by mbsync, which
// share no code with ours.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>

#include "core/zuqSettings.h"
#include "plugins/mail/zuqScannerPlugin.h"
#include "support/MailFolders.h"
#include "support/TestEnv.h"

using namespace twinlark::test;

namespace {

QByteArray Read(const QString& Path) {
  QFile F(Path);
  return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray();
}

// The subjects in each Maildir folder ("md:<dir>", or "md++:<root>:<name>" for a Maildir++ folder), as Python's
// mailbox reads them; a folder that is not there reads as null.
QJsonArray SubjectsIndependently(const QStringList& Folders) {
  const QString Script = QStringLiteral(R"PY(
import sys, json, mailbox
out = []
for spec in sys.argv[1:]:
    kind, _, rest = spec.partition(':')
    try:
        if kind == 'md':
            box = mailbox.Maildir(rest, factory=None, create=False)
        else:
            root, _, name = rest.partition(':')
            box = mailbox.Maildir(root, factory=None, create=False)
            if name not in box.list_folders():
                raise mailbox.NoSuchMailboxError(name)
            box = box.get_folder(name)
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

const QByteArray Same = "From: Ann <a@example.org>\nTo: b@example.org\nSubject: Same\n\nThe same body.\n";

// IMAP's modified UTF-7, as mbsync and offlineimap keep non-ASCII folder names on disk.
QString ModifiedUtf7(const QString& Name) {
  QString Out, Run;
  const auto Flush = [&] {
    if (Run.isEmpty()) return;
    QByteArray Utf16;
    for (QChar c : Run) Utf16 += QByteArray(1, static_cast<char>(c.unicode() >> 8)) + QByteArray(1, static_cast<char>(c.unicode() & 0xFF));
    Out += "&" + QString::fromLatin1(Utf16.toBase64(QByteArray::OmitTrailingEquals)).replace('/', ',') + "-";
    Run.clear();
  };
  for (QChar c : Name) {
    if (c.unicode() >= 0x20 && c.unicode() <= 0x7E) {
      Flush();
      Out += c == '&' ? QStringLiteral("&-") : QString(c);
    } else {
      Run += c;
    }
  }
  Flush();
  return Out;
}

class GmailFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    Settings.GeSettingsIniFile().EraseSection(QStringLiteral("Sources"));
    OlScannerHooks = TOlScannerHooks{};
  }
  void TearDown() override {
    Settings.GeSettingsIniFile().EraseSection(QStringLiteral("Sources"));
    OlScannerHooks = TOlScannerHooks{};
  }
  // A Maildir at Dir (relative to the tree) holding the mail Same as the file Unique.
  QString Maildir(const QString& Dir, const QString& Unique) {
    const QString File = tree.write(Dir + "/cur/" + Unique + ",U=7:2,S", Same);
    tree.mkdir(Dir + "/new");
    tree.mkdir(Dir + "/tmp");
    return File;
  }
  // Scans the account Root and deletes the copy in its inbox; the rows the scan found.
  QStringList ScanAndDeleteInboxCopy(const QString& Root) {
    Settings.GeSettingsIniFile().WriteString(QStringLiteral("Sources"), QStringLiteral("MaildirRoot0"), Root);
    TOlScanner2010 S;
    S.Connect();
    EXPECT_TRUE(ScanMailFolders(S, [&](const QString& Path) { return Path == QDir(Root).dirName() + "\\"; }));
    QStringList Rows;
    for (int r = 0; r < S.GetCount(); ++r) {
      Rows << S.GetItem(r)->Folder->FolderPath;
      S.SetItemChecked(r, S.GetItem(r)->Folder->FolderPath.endsWith("\\Inbox\\") ||
                              S.GetItem(r)->Folder->FolderPath.endsWith("\\INBOX\\"));
    }
    Rows.sort();
    if (S.GetCount() == 2) {
      EXPECT_EQ(S.DeleteSelected(), 1);
      EXPECT_TRUE(S.TakeActionFailures().isEmpty());
    }
    return Rows;
  }

  TempTree tree;
};

struct TGmailLanguage {
  const char* Language;
  const char* Parent;  // "[Gmail]" or "[Google Mail]"
  const char* Trash;
  QStringList Views;   // its other folders: All Mail first
};

const TGmailLanguage Languages[] = {
    {"English", "[Gmail]", "Trash", {"All Mail", "Spam", "Sent Mail", "Starred"}},
    {"English (UK)", "[Google Mail]", "Bin", {"All Mail", "Spam", "Sent Mail"}},
    {"German", "[Gmail]", "Papierkorb", {"Alle Nachrichten", "Spam", "Gesendet", "Markiert"}},
    {"French", "[Gmail]", "Corbeille", {"Tous les messages", "Spam", "Messages envoyés"}},
    {"Spanish", "[Gmail]", "Papelera", {"Todos", "Spam", "Enviados"}},
    {"Italian", "[Gmail]", "Cestino", {"Tutti i messaggi", "Spam", "Posta inviata"}},
    {"Portuguese", "[Gmail]", "Lixeira", {"Todos os e-mails", "Spam", "E-mails enviados"}},
    {"Dutch", "[Gmail]", "Prullenbak", {"Alle berichten", "Spam", "Verzonden berichten"}},
    {"Polish", "[Gmail]", "Kosz", {"Wszystkie", "Spam", "Wysłane"}},
    {"Russian", "[Gmail]", "Корзина", {"Вся почта", "Спам", "Отправленные"}},
    {"Japanese", "[Gmail]", "ゴミ箱", {"すべてのメール", "迷惑メール", "送信済みメール"}},
    {"Swedish", "[Gmail]", "Papperskorgen", {"Alla mail", "Skräppost", "Skickat"}},
};

// How a synchronising program keeps one Gmail folder ("[Gmail]/X") on disk, relative to the account's root, and
// how Python opens it.
struct TForm {
  const char* Name;
  bool MaildirPlusPlus;  // the root is the inbox; folders ".A.B"
  QString (*Dir)(const QString& Parent, const QString& Leaf);
};
const TForm Forms[] = {
    {"mbsync SubFolders Verbatim", false, [](const QString& P, const QString& L) { return P + "/" + L; }},
    {"mbsync SubFolders Legacy", false,
     [](const QString& P, const QString& L) { return P + "/." + ModifiedUtf7(L); }},
    {"mbsync SubFolders Maildir++", true,
     [](const QString& P, const QString& L) { return "." + P + "." + ModifiedUtf7(L); }},
    {"offlineimap", false, [](const QString& P, const QString& L) { return P + "." + ModifiedUtf7(L); }},
};

// Every language in every form: the inbox and Work hold the same mail, and so does each of Gmail's folders. Only
// the inbox's and Work's copies are rows; the inbox's copy goes into that language's trash, every Gmail folder
// else stays byte for byte, and no trash of the program's own is made.
TEST_F(GmailFolders, GmailsOwnFoldersAreLeftOutAndItsTrashTakesDeletedMailInEveryLanguage) {
  QStringList Specs;
  QJsonArray Expected;
  std::vector<std::pair<QString, QByteArray>> Kept;  // Gmail's other folders' files and their bytes
  int n = 0;
  for (const TForm& F : Forms) {
    for (const TGmailLanguage& L : Languages) {
      SCOPED_TRACE(std::string(F.Name) + ", " + L.Language);
      const QString Acct = QStringLiteral("acct%1").arg(n++);
      const QString Root = tree.mkdir(Acct);
      const QString Parent = QString::fromUtf8(L.Parent);
      Maildir(F.MaildirPlusPlus ? Acct : Acct + "/INBOX", "1700000000.M1P1.host");
      Maildir(F.MaildirPlusPlus ? Acct + "/.Work" : Acct + "/Work", "1700000001.M1P1.host");
      const QString TrashDir = F.Dir(Parent, QString::fromUtf8(L.Trash));
      Maildir(Acct + "/" + TrashDir, "1700000002.M1P1.host");
      int v = 3;
      for (const QString& View : L.Views) {
        const QString File = Maildir(Acct + "/" + F.Dir(Parent, View), QStringLiteral("170000000%1.M1P1.host").arg(v++));
        Kept.push_back({File, Read(File)});
      }
      const QStringList Rows = ScanAndDeleteInboxCopy(Root);
      EXPECT_EQ(Rows.size(), 2) << Rows.join(", ").toStdString();
      Specs << (F.MaildirPlusPlus ? "md++:" + Root + ":" + TrashDir.mid(1) : "md:" + Root + "/" + TrashDir)
            << (F.MaildirPlusPlus ? "md:" + Root : "md:" + Root + "/INBOX") << "md:" + Root + "/Trash"
            << "md:" + Root + "/.Trash";
      Expected << QJsonArray{"Same", "Same"} << QJsonArray() << QJsonValue() << QJsonValue();
    }
  }
  const QJsonArray Got = SubjectsIndependently(Specs);
  ASSERT_EQ(Got.size(), Specs.size());
  for (qsizetype k = 0; k < Specs.size(); ++k) EXPECT_EQ(Got[k], Expected[k]) << Specs[k].toStdString();
  for (const auto& [File, Bytes] : Kept) EXPECT_EQ(Read(File), Bytes) << File.toStdString();
}

// Other servers name their trash in the user's language too ("INBOX.Papierkorb", Exchange's "Gelöschte
// Elemente"): it is not scanned and takes the deleted mail, whatever the form it is kept in on disk.
TEST_F(GmailFolders, OtherServersTrashInTheirLanguageTakesDeletedMail) {
  struct Row {
    const char* Name;
    bool MaildirPlusPlus;
    QString Trash;  // relative to the account's root, as on disk
  };
  const Row Rows[] = {
      {"German Dovecot under INBOX", true, ".INBOX.Papierkorb"},
      {"German Exchange, Maildir++", true, "." + ModifiedUtf7("Gelöschte Elemente")},
      {"German Exchange, verbatim", false, "Gelöschte Elemente"},
      {"French Exchange", false, ModifiedUtf7("Éléments supprimés")},
      {"Spanish Exchange", false, "Elementos eliminados"},
      {"Italian Exchange", true, ".Posta eliminata"},
      {"Portuguese Exchange", false, "Itens Excluídos"},
      {"Dutch Exchange", false, "Verwijderde items"},
      {"Polish Exchange", true, "." + ModifiedUtf7("Elementy usunięte")},
      {"Russian Exchange", false, "Удаленные"},
      {"Japanese Exchange", false, ModifiedUtf7("削除済みアイテム")},
      {"Swedish Exchange", false, "Borttagna objekt"},
      // A composed and a decomposed "ö" name the same folder.
      {"German, decomposed umlaut", false, QString::fromUtf8("Geloschte Elemente").replace(3, 1, QString::fromUtf8("o\xCC\x88"))},
  };
  QStringList Specs;
  QJsonArray Expected;
  int n = 0;
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Name);
    const QString Acct = QStringLiteral("other%1").arg(n++);
    const QString Root = tree.mkdir(Acct);
    Maildir(R.MaildirPlusPlus ? Acct : Acct + "/INBOX", "1700000000.M1P1.host");
    Maildir(R.MaildirPlusPlus ? Acct + "/.Work" : Acct + "/Work", "1700000001.M1P1.host");
    Maildir(Acct + "/" + R.Trash, "1700000002.M1P1.host");
    EXPECT_EQ(ScanAndDeleteInboxCopy(Root).size(), 2);
    Specs << "md:" + Root + "/" + R.Trash << (R.MaildirPlusPlus ? "md:" + Root : "md:" + Root + "/INBOX")
          << "md:" + Root + "/Trash" << "md:" + Root + "/.Trash";
    Expected << QJsonArray{"Same", "Same"} << QJsonArray() << QJsonValue() << QJsonValue();
  }
  const QJsonArray Got = SubjectsIndependently(Specs);
  ASSERT_EQ(Got.size(), Specs.size());
  for (qsizetype k = 0; k < Specs.size(); ++k) EXPECT_EQ(Got[k], Expected[k]) << Specs[k].toStdString();
}

// A real mbsync run: a "server" (a far Maildir store, Gmail's folders in the account's language) is synchronised
// to the near store, the duplicates are deleted there, and mbsync takes the change back. The server's All Mail
// keeps every mail byte for byte; the deleted mail is in the server's own trash; nothing else changed.
TEST_F(GmailFolders, AfterARealMbsyncRunTheServersAllMailIsWhole) {
  if (QStandardPaths::findExecutable(QStringLiteral("mbsync")).isEmpty())
    GTEST_FAIL() << "mbsync is not installed (package isync; scripts/install-deps.sh installs it)";
  struct Row {
    const char* Name;
    const char* SubFolders;
    int Language;  // into Languages
  };
  const Row Rows[] = {
      {"German, Verbatim", "Verbatim", 2},
      {"UK English, Legacy", "Legacy", 1},
      {"French, Maildir++", "Maildir++", 3},
      {"Japanese, Verbatim", "Verbatim", 10},
  };
  int n = 0;
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Name);
    const TGmailLanguage& L = Languages[R.Language];
    const QString Base = tree.mkdir(QStringLiteral("sync%1").arg(n++));
    const QString Far = Base + "/far", Near = Base + "/near/gmail";
    const QString Parent = QString::fromUtf8(L.Parent), AllMail = L.Views[0], Trash = QString::fromUtf8(L.Trash);
    const QString Rel = QDir(tree.root()).relativeFilePath(Far);
    // The server: four mails in the inbox and Work, each also in All Mail, one in the trash.
    for (int i = 0; i < 4; ++i) {
      QByteArray Mail = Same;
      Mail.replace("Subject: Same", "Subject: Mail " + QByteArray::number(i));
      const QString Folder = i < 2 ? Rel + "/INBOX" : Rel + "/Work";
      tree.write(QStringLiteral("%1/cur/17000000%2.M1P1.far:2,S").arg(Folder).arg(10 + i), Mail);
      tree.write(QStringLiteral("%1/%2/%3/cur/17000000%4.M1P2.far:2,S").arg(Rel, Parent, AllMail).arg(10 + i), Mail);
      // The second inbox mail is in Work too.
      if (i == 1) tree.write(QStringLiteral("%1/Work/cur/1700000020.M1P1.far:2,S").arg(Rel), Mail);
    }
    tree.write(QStringLiteral("%1/%2/%3/cur/1700000030.M1P1.far:2,S").arg(Rel, Parent, Trash), "Subject: Old\n\nOld\n");
    for (const QString& F : {QStringLiteral("INBOX"), QStringLiteral("Work"), Parent + "/" + AllMail, Parent + "/" + Trash})
      for (const char* Sub : {"cur", "new", "tmp"}) QDir().mkpath(Far + "/" + F + "/" + Sub);
    const QStringList AllMailFiles = QDir(Far + "/" + Parent + "/" + AllMail + "/cur").entryList(QDir::Files, QDir::Name);
    std::vector<QByteArray> AllMailBytes;
    for (const QString& F : AllMailFiles) AllMailBytes.push_back(Read(Far + "/" + Parent + "/" + AllMail + "/cur/" + F));
    ASSERT_EQ(AllMailFiles.size(), 4);

    const bool PlusPlus = QByteArray(R.SubFolders) == "Maildir++";
    const QString Config = tree.write(QDir(tree.root()).relativeFilePath(Base + "/mbsyncrc"),
                                      QStringLiteral("MaildirStore far\nPath %1/\nInbox %1/INBOX\nSubFolders Verbatim\n\n"
                                                     "MaildirStore near\n%2Inbox %3\nSubFolders %4\n\n"
                                                     "Channel gmail\nFar :far:\nNear :near:\nPatterns *\nCreate Both\n"
                                                     "Expunge Both\nRemove None\nSyncState *\n")
                                          .arg(Far, PlusPlus ? QString() : "Path " + Near + "/\n", PlusPlus ? Near : Near + "/INBOX",
                                               QString::fromUtf8(R.SubFolders))
                                          .toUtf8());
    const auto Mbsync = [&] {
      QProcess P;
      P.setProcessChannelMode(QProcess::MergedChannels);
      P.start(QStringLiteral("mbsync"), {QStringLiteral("-c"), Config, QStringLiteral("-a")});
      EXPECT_TRUE(P.waitForFinished(60000));
      EXPECT_EQ(P.exitCode(), 0) << P.readAll().toStdString();
    };
    QDir().mkpath(Near);
    Mbsync();
    // The scan finds the inbox's copy of mail 1 and Work's; the inbox's goes.
    const QStringList Found = ScanAndDeleteInboxCopy(Near);
    ASSERT_EQ(Found.size(), 2) << Found.join(", ").toStdString();
    Mbsync();

    const QStringList After = QDir(Far + "/" + Parent + "/" + AllMail + "/cur").entryList(QDir::Files, QDir::Name);
    ASSERT_EQ(After.size(), AllMailFiles.size()) << "the server's All Mail lost mail";
    for (qsizetype i = 0; i < After.size(); ++i)
      EXPECT_EQ(Read(Far + "/" + Parent + "/" + AllMail + "/cur/" + After[i]), AllMailBytes[static_cast<std::size_t>(i)]);
    const QJsonArray Got = SubjectsIndependently({"md:" + Far + "/INBOX", "md:" + Far + "/Work",
                                                  "md:" + Far + "/" + Parent + "/" + Trash, "md:" + Far + "/Trash"});
    EXPECT_EQ(Got, (QJsonArray{QJsonArray{"Mail 0"}, QJsonArray{"Mail 1", "Mail 2", "Mail 3"},
                               QJsonArray{"Mail 1", "Old"}, QJsonValue()}));
  }
}

// One step beyond: the same account kept as mbox folders (a mail program's local copy, "[Gmail].sbd/X"), in German:
// Gmail's folders are not scanned and its Papierkorb takes the deleted mail, read back by Python's mailbox.
TEST_F(GmailFolders, AnMboxCopyOfAGermanAccountLeavesGmailsFoldersOutToo) {
  const QByteArray Message = "From a@example.org Tue Nov  7 10:00:00 2023\n" + Same + "\n";
  for (const char* F : {"Inbox", "Work", "[Gmail]/Alle Nachrichten", "[Gmail]/Papierkorb", "[Gmail]/Spam"})
    tree.write(QString::fromUtf8("gm/%1").arg(QString::fromUtf8(F).replace("[Gmail]/", "[Gmail].sbd/")), Message);
  tree.write("gm/[Gmail]", "");
  const QByteArray AllMail = Read(tree.path("gm/[Gmail].sbd/Alle Nachrichten"));
  Settings.GeSettingsIniFile().WriteString(QStringLiteral("Sources"), QStringLiteral("MboxFolder"), tree.path("gm"));
  TOlExScanner S;
  S.Connect();
  ASSERT_TRUE(ScanMailFolders(S));
  ASSERT_EQ(S.GetCount(), 2);
  for (int r = 0; r < 2; ++r) S.SetItemChecked(r, S.GetItem(r)->Folder->FolderPath == "Inbox\\");
  EXPECT_EQ(S.DeleteSelected(), 1);
  EXPECT_TRUE(S.TakeActionFailures().isEmpty());
  QProcess P;
  P.start(QStringLiteral("python3"),
          {QStringLiteral("-c"),
           QStringLiteral("import mailbox, sys, os, json\n"
                          "print(json.dumps([len(mailbox.mbox(f, create=False)) if os.path.exists(f) else None "
                          "for f in sys.argv[1:]]))\n"),
           tree.path("gm/Inbox"), tree.path("gm/[Gmail].sbd/Papierkorb"), tree.path("gm/Trash")});
  ASSERT_TRUE(P.waitForFinished(60000));
  EXPECT_EQ(P.readAllStandardOutput().trimmed(), "[0, 2, null]");
  EXPECT_EQ(Read(tree.path("gm/[Gmail].sbd/Alle Nachrichten")), AllMail);
}

}  // namespace
