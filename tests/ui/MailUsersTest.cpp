// Mail stores written by the programs their users have, scanned and acted on through the window, and read back
// afterwards by Python's mailbox module, which shares no code with ours.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "core/zuqModes.h"
#include "platform/zuqIniFile.h"
#include "plugins/mail/ui/zuqOutlookExpressSelectFolder.h"
#include "plugins/mail/zuqMailStores.h"
#include "support/MailReaders.h"
#include "support/SmallDisk.h"
#include "ui/MainWindowFixture.h"
#include "ui/zuqDialogHooks.h"
#include "ui/zuqMainActions.h"

using namespace twinlark::test;

namespace {

QByteArray Read(const QString& Path) {
  QFile F(Path);
  return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray();
}

QString Python() {
  return QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3") : QStringLiteral("python3");
}

QJsonValue RunPython(const char* Script, const QStringList& Args) {
  QProcess P;
  P.start(Python(), QStringList{QStringLiteral("-c"), QString::fromLatin1(Script)} + Args);
  EXPECT_TRUE(P.waitForFinished(60000));
  EXPECT_EQ(P.exitCode(), 0) << P.readAllStandardError().toStdString();
  const QJsonDocument D = QJsonDocument::fromJson(P.readAllStandardOutput());
  return D.isArray() ? QJsonValue(D.array()) : QJsonValue(D.object());
}

// Each mbox's messages as Python's mailbox reads them: Message-ID -> the SHA-256 of its bytes (from line included).
QJsonObject MboxMessages(const QString& File) {
  static const char* Script = R"PY(
import sys, json, mailbox, os, hashlib
out = {}
f = sys.argv[1]
if os.path.exists(f):
    mb = mailbox.mbox(f, create=False)
    for k in mb.keys():
        m = mb.get_message(k)
        b = mb.get_bytes(k, from_=True)
        i = m['Message-ID'] or ''
        out[i] = out.get(i, []) + [hashlib.sha256(b).hexdigest()]
print(json.dumps(out))
)PY";
  return RunPython(Script, {File}).toObject();
}

class MailUsersTest : public MainWindowFixture<> {
 protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    InstallDialogHooks();
    fConfMessages = Settings.ShowConfMessages;
    Settings.GeSettingsIniFile().EraseSection(QStringLiteral("Sources"));
    Settings.OutlookOptions = TOutlookOptions{TOutlookOption::olFrom, TOutlookOption::olTo, TOutlookOption::olSubject,
                                              TOutlookOption::olContent, TOutlookOption::olSubfolders,
                                              TOutlookOption::olContactEmail, TOutlookOption::olContactName,
                                              TOutlookOption::olContactSubfolders};
    Settings.ShowConfMessages = false;
  }
  void TearDown() override {
    Settings.ShowConfMessages = fConfMessages;
    Main.reset();
    Settings.GeSettingsIniFile().EraseSection(QStringLiteral("Sources"));
    MainWindowFixture::TearDown();
  }
  void Open(std::uint8_t Mode) {
    Settings.SetComparisonMode(Mode);
    OpenWindow();
  }
  void Set(const char* Key, const QString& Value) {
    Settings.GeSettingsIniFile().WriteString(QStringLiteral("Sources"), QString::fromLatin1(Key), Value);
  }
  QStringList PickerTops() {
    QStringList Tops;
    Dlg.DialogHandlers[QStringLiteral("TfmSelectOutlookExMailFolder")] = [&Tops](QDialog& D) {
      auto& Picker = static_cast<TfmSelectOutlookExMailFolder&>(D);
      for (int I = 0; I < Picker.tvFolderList->topLevelItemCount(); ++I) Tops << Picker.tvFolderList->topLevelItem(I)->text(0);
      return int(mrCancel);
    };
    Main->lSelectFoldersDClick(1);
    return Tops;
  }
  void Scan(int Rows) {
    // A second click of Start within a second of the one before is taken for a double click and ignored.
    if (std::exchange(fScanned, Main.get()) == Main.get()) Pump(1100);
    Main->Scan()->crbStartClick(Control<QPushButton>(Main.get(), "crbStart"));
    ASSERT_TRUE(WaitFor([this, Rows] {
      return Main->Scan()->StartTag() == 0 && !IsScanRunning() && Model()->RowCount() == Rows;
    })) << Model()->RowCount() << " rows; " << MessageBoxTexts().join('\n').toStdString();
    Main->SetActiveStep(3, true);
  }
  TMainActions* Act() const { return Main->Actions(); }
  bool fConfMessages = true;
  const TfmMain* fScanned = nullptr;  // the window that scanned last
};

// An mbox written by Python's mailbox module (body lines "From ..." quoted), whose last mail lost its line end:
// the duplicates the window marks go to Trash, every other message stays byte for byte; a later second delete
// of the same mailbox, after new mail came in, does the same.
TEST_F(MailUsersTest, PythonWrittenMboxDeletedTwice) {
  static const char* Make = R"PY(
import sys, mailbox, email.message
mb = mailbox.mbox(sys.argv[1])
def add(i, subj, body, day):
    m = email.message.EmailMessage()
    m['From'] = 'Ann <a@example.org>'; m['To'] = 'b@example.org'; m['Subject'] = subj
    m['Message-ID'] = '<%s@example.org>' % i
    m['Date'] = 'Mon, %02d Nov 2023 10:00:00 +0000' % day
    m.set_content(body)
    mb.add(m)
for a in sys.argv[2:]:
    i, subj, day = a.split(':')
    add(i, subj, subj + ' at noon?\n\nFrom here we walk.\n' if subj != 'Last' else 'The last one', int(day))
mb.flush(); mb.close()
)PY";
  Tree.mkdir("box");
  const QString Inbox = Tree.path("box/Inbox");
  const QString Trash = Tree.path("box/Trash");
  RunPython(Make, {Inbox, "a1:Lunch:1", "b1:Other:2", "a2:Lunch:3", "c1:Last:4", "c2:Last:5"});
  QByteArray Bytes = Read(Inbox);
  while (Bytes.endsWith('\n')) Bytes.chop(1);  // the last mail without its line end
  Tree.write("box/Inbox", Bytes);
  Set("MboxFolder", Tree.path("box"));
  Open(cmEmails);
  PickTopFolder(QStringLiteral("Inbox"));
  Main->lSelectFoldersDClick(1);

  auto Round = [&](int Rows, const QStringList& Going) {
    const QJsonObject Before = MboxMessages(Inbox);
    const QJsonObject TrashBefore = MboxMessages(Trash);
    Dlg.Calls.clear();
    Scan(Rows);
    Act()->RunSelectionRule(MainActionsLogic::TSelectionRule::KeepOldest);
    Act()->DeleteSelected();
    EXPECT_TRUE(MessageBoxTexts().isEmpty()) << MessageBoxTexts().join('\n').toStdString();
    const QJsonObject After = MboxMessages(Inbox);
    const QJsonObject TrashAfter = MboxMessages(Trash);
    for (auto It = Before.begin(); It != Before.end(); ++It) {
      if (Going.contains(It.key())) {
        EXPECT_FALSE(After.contains(It.key())) << It.key().toStdString();
        EXPECT_EQ(TrashAfter.value(It.key()).toArray().size(), 1) << It.key().toStdString();
      } else {
        EXPECT_EQ(After.value(It.key()), It.value()) << It.key().toStdString() << " changed";
      }
    }
    for (auto It = TrashBefore.begin(); It != TrashBefore.end(); ++It)
      EXPECT_EQ(TrashAfter.value(It.key()), It.value()) << It.key().toStdString() << " changed in Trash";
    EXPECT_EQ(After.size() + TrashAfter.size(), Before.size() + TrashBefore.size());
  };
  Round(4, {"<a2@example.org>", "<c2@example.org>"});
  // New mail comes in: another copy of the lunch mail and one of its own.
  RunPython(Make, {Inbox, "a3:Lunch:6", "d1:New:7"});
  Round(2, {"<a3@example.org>"});
}

// Maildir counts of each folder as Python's mailbox reads them (folder "" is the root): name -> sorted subjects.
QJsonObject MaildirSubjects(const QString& Root) {
  static const char* Script = R"PY(
import sys, json, mailbox, os
root = sys.argv[1]
md = mailbox.Maildir(root, factory=None, create=False)
def subjects(box):
    r = []
    for k in box.keys():
        try:
            r.append(box.get_message(k)['Subject'] or '')
        except FileNotFoundError:
            r.append('(dangling)')
    return sorted(r)
out = {'': subjects(md)}
for f in md.list_folders():
    out[f] = subjects(md.get_folder(f))
print(json.dumps(out))
)PY";
  return RunPython(Script, {Root}).toObject();
}

// A Maildir++ store as an IMAP synchroniser writes it: a folder name in IMAP's modified UTF-7, a dangling link in
// new/, and a search folder made of links to mails of the other folders. The link is the mail it points to, never
// its duplicate; the real copy goes to .Trash and Python's mailbox counts every folder as the window says.
TEST_F(MailUsersTest, MaildirPlusPlusWithUtf7NamesLinksAndASearchFolder) {
  static const char* Make = R"PY(
import sys, mailbox, email.message, os
md = mailbox.Maildir(sys.argv[1])
def mail(subj, body):
    m = mailbox.MaildirMessage()
    m['From'] = 'Ann <a@example.org>'; m['To'] = 'b@example.org'; m['Subject'] = subj
    m.set_payload(body + '\n')
    m.set_subdir('cur'); m.add_flag('S')
    return m
k1 = md.add(mail('Lunch', 'Lunch at noon?'))
md.add(mail('Alone', 'Only here'))
drafts = md.add_folder('Entw&APw-rfe')
drafts.add(mail('Lunch', 'Lunch at noon?'))
drafts.add(mail('Draft', 'Not sent'))
search = md.add_folder('Search')
real = os.path.join(sys.argv[1], md._lookup(k1))
os.symlink(real, os.path.join(sys.argv[1], '.Search', 'cur', os.path.basename(real)))
os.symlink('/nonexistent/mail', os.path.join(sys.argv[1], 'new', '1700000009.M9P9.host'))
)PY";
  const QString Root = Tree.path("acct");
  RunPython(Make, {Root});
  const QJsonObject Before = MaildirSubjects(Root);
  Set("MaildirRoot0", Root);
  Open(cmEmails);
  EXPECT_EQ(PickerTops(), QStringList{"acct"});
  PickTopFolder(QStringLiteral("acct"));
  Main->lSelectFoldersDClick(1);
  Scan(2);
  const QStringList Paths{QString(EngineItem(0)->Path), QString(EngineItem(1)->Path)};
  EXPECT_TRUE(Paths.contains("acct\\Entwürfe\\") && Paths.contains("acct\\Inbox\\")) << Paths.join(' ').toStdString();
  EXPECT_EQ(Control<QLabel>(Main.get(), "edScanNote")->text(), "1 message unread (see the log).");
  Act()->RunSelectionRule(MainActionsLogic::TSelectionRule::KeepOldest);
  ASSERT_TRUE(GetItemSelected(EngineItem(1)) != GetItemSelected(EngineItem(0)));
  // The rule may sort the rows: the Inbox's row is looked up again.
  const bool InboxGoes = GetItemSelected(EngineItem(QString(EngineItem(0)->Path) == QStringLiteral("acct\\Inbox\\") ? 0 : 1));
  Act()->DeleteSelected();
  EXPECT_TRUE(MessageBoxTexts().isEmpty()) << MessageBoxTexts().join('\n').toStdString();
  QJsonObject Expected = Before;
  const QString From = InboxGoes ? QString() : QStringLiteral("Entw&APw-rfe");
  QStringList L;
  for (const QJsonValue& V : Expected.value(From).toArray()) L << V.toString();
  L.removeOne("Lunch");
  Expected[From] = QJsonArray::fromStringList(L);
  Expected["Trash"] = QJsonArray{"Lunch"};
  if (InboxGoes) Expected["Search"] = QJsonArray{"(dangling)"};
  EXPECT_EQ(QJsonDocument(MaildirSubjects(Root)).toJson().toStdString(), QJsonDocument(Expected).toJson().toStdString());
}

// One vCard file of several cards as address books write them: vCard 3.0 and 4.0, folded lines, a name in both
// Unicode forms, CR LF and LF lines mixed. The card deleted goes alone; every other byte of the file stays, and
// the vCard library the tests use still reads every other card.
TEST_F(MailUsersTest, AVCardFileOfMixedCardsLosesOnlyTheDeletedCard) {
  const QByteArray Nfc = QString::fromUtf8("Jos\u00e9 M\u00fcller").toUtf8();
  const QByteArray Nfd = QString::fromUtf8("Jos\u00e9 M\u00fcller").normalized(QString::NormalizationForm_D).toUtf8();
  ASSERT_NE(Nfc, Nfd);
  const QByteArray C1 = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:" + Nfc + "\r\nN:M\xc3\xbcller;Jos\xc3\xa9;;;\r\nEMAIL;TYPE=INTERNET:jose@exa\r\n mple.org\r\nEND:VCARD\r\n";
  const QByteArray C2 = "BEGIN:VCARD\nVERSION:4.0\nFN:" + Nfc + "\nEMAIL:jose@example.org\nNOTE:a long note that is\n  folded over two lines\nEND:VCARD\n";
  const QByteArray C3 = "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Bob Stone\r\nEMAIL:bob@example.org\r\nEND:VCARD\r\n";
  const QByteArray C4 = "BEGIN:VCARD\nVERSION:3.0\r\nFN:Ann Lee\r\nEMAIL:ann@example.org\nEND:VCARD\n";
  const QByteArray C5 = "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:" + Nfd + "\r\nEMAIL:jose@example.org\r\nEND:VCARD\r\n";
  const QByteArray File = C1 + C2 + C3 + C4 + C5;
  const QString Path = Tree.write("cards/all.vcf", File);
  std::vector<TReadCard> Before;
  QString Error;
  ASSERT_TRUE(ReadVCardsWithLibrary(Path, Before, Error)) << Error.toStdString();
  ASSERT_EQ(Before.size(), 5u);
  Set("ContactsFolder", Tree.path("cards"));
  Open(cmContacts);
  PickTopFolder(QStringLiteral("cards"));
  Main->lSelectFoldersDClick(1);
  // The three cards of one name and address are a group, the name in either Unicode form; one of them goes.
  Scan(3);
  EngineUnSelectAll(Model());
  SetItemSelected(EngineItem(1), true);
  Act()->DeleteSelected();
  EXPECT_TRUE(MessageBoxTexts().isEmpty()) << MessageBoxTexts().join('\n').toStdString();
  // The card that went is in the deleted items as it was; the file holds every other byte.
  const QString Deleted = Tree.path("cards/Deleted Items/all-1.vcf");
  const QByteArray Gone = Read(Deleted);
  ASSERT_TRUE(Gone == C1 || Gone == C2 || Gone == C5) << Gone.toStdString();
  QByteArray Expected = File;
  Expected.remove(Expected.indexOf(Gone), Gone.size());
  EXPECT_EQ(Read(Path), Expected);
  std::vector<TReadCard> After, Trash;
  ASSERT_TRUE(ReadVCardsWithLibrary(Path, After, Error)) << Error.toStdString();
  ASSERT_TRUE(ReadVCardsWithLibrary(Deleted, Trash, Error)) << Error.toStdString();
  EXPECT_EQ(After.size(), 4u);
  ASSERT_EQ(Trash.size(), 1u);
  EXPECT_EQ(Trash[0].Emails, QStringList{"jose@example.org"});
}

// One mailbox reached twice: a hard link beside it, and a subfolder tree "Inbox.sbd" that is a bind mount of the
// folder itself (where the test may mount). No mail is its own duplicate, so Delete Selected has nothing to do.
TEST_F(MailUsersTest, AnMboxReachedTwiceIsNoDuplicateOfItself) {
  QByteArray Box;
  for (const char* Id : {"a", "b"})
    Box += "From a@example.org Mon Nov  6 10:00:00 2023\nFrom: a@example.org\nMessage-ID: <" + QByteArray(Id) +
           "@example.org>\nSubject: " + Id + "\n\nText " + Id + "\n\n";
  const QString Inbox = Tree.write("box/Inbox", Box);
  ASSERT_EQ(::link(QFile::encodeName(Inbox).constData(), QFile::encodeName(Tree.path("box/Linked")).constData()), 0);
  Tree.mkdir("box/Inbox.sbd");
  // Where the test may not mount, the hard link alone shows the same place under a second name.
  const bool Mounted = QProcess::execute("mount", {"--bind", Tree.path("box"), Tree.path("box/Inbox.sbd")}) == 0;
  struct TUnmount {
    QString Dir;
    ~TUnmount() {
      if (!Dir.isEmpty()) QProcess::execute("umount", {Dir});
    }
  } Unmount{Mounted ? Tree.path("box/Inbox.sbd") : QString()};
  Set("MboxFolder", Tree.path("box"));
  Open(cmEmails);
  EXPECT_EQ(PickerTops(), QStringList{"Inbox"});
  PickTopFolder(QStringLiteral("Inbox"));
  Main->lSelectFoldersDClick(1);
  Main->Scan()->crbStartClick(Control<QPushButton>(Main.get(), "crbStart"));
  ASSERT_TRUE(WaitFor([this] { return Main->Scan()->StartTag() == 0 && !IsScanRunning(); }));
  EXPECT_EQ(Model()->RowCount(), 0);
  EXPECT_EQ(Read(Inbox), Box);
}

// A contact file on a full disk: the card can be written to the deleted items, the copy of the file's part from
// the card on (kept while the file is written again in place) cannot. The delete is told as failed, the file keeps every byte, and no copy of the card is left in the deleted items (a
// second try adds none either).
TEST_F(MailUsersTest, ACardDeletedOnAFullDiskIsNeitherLostNorDoubled) {
  SmallDisk Disk(1024);
  if (!Disk.Mounted()) GTEST_SKIP() << "no small file system to fill: " << Disk.Error().toStdString();
  QByteArray File;
  for (int n = 0; n < 40; ++n)
    File += "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Person " + QByteArray::number(n) + "\r\nEMAIL:p" + QByteArray::number(n) +
            "@example.org\r\nNOTE:" + QByteArray(8 * 1024, 'x') + "\r\nEND:VCARD\r\n";
  const QByteArray Dup = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Lee\r\nEMAIL:ann@example.org\r\nEND:VCARD\r\n";
  // The two equal cards come first: whichever goes, the part of the file after it is large.
  File = Dup + Dup + File;
  QDir().mkpath(Disk.Root() + "/cards/Deleted Items");
  const QString Path = Disk.Root() + "/cards/all.vcf";
  {
    QFile F(Path);
    ASSERT_TRUE(F.open(QIODevice::WriteOnly));
    ASSERT_EQ(F.write(File), File.size());
    QFile S(Disk.Root() + "/spare");
    ASSERT_TRUE(S.open(QIODevice::WriteOnly));
    S.write(QByteArray(64 * 1024, 's'));
  }
  Set("ContactsFolder", Disk.Root() + "/cards");
  Open(cmContacts);
  PickTopFolder(QStringLiteral("cards"));
  Main->lSelectFoldersDClick(1);
  Scan(2);
  Disk.Fill();
  QFile::remove(Disk.Root() + "/spare");  // room for the one card, not for the file written again
  for (int Try = 0; Try < 2; ++Try) {
    Dlg.Calls.clear();
    Act()->RunSelectionRule(MainActionsLogic::TSelectionRule::KeepOldest);
    Act()->DeleteSelected();
    const QStringList Texts = MessageBoxTexts();
    ASSERT_EQ(Texts.size(), 1) << Texts.join('\n').toStdString();
    EXPECT_TRUE(Texts[0].startsWith("1 file of 1 was not deleted.")) << Texts[0].toStdString();
    EXPECT_TRUE(Texts[0].contains(QString::fromLocal8Bit(std::strerror(ENOSPC)))) << Texts[0].toStdString();
    EXPECT_EQ(Read(Path), File);
    EXPECT_EQ(QDir(Disk.Root() + "/cards/Deleted Items").entryList(QDir::Files | QDir::Hidden), QStringList());
  }
  Disk.Free();
  Main.reset();

  // The address book: its backup and the deleted cards fit, the book written again does not. The deleted-cards
  // file is as before each try (here: not there).
  QFile::remove(Path);
  const QString Book = Disk.Root() + "/book.vcf";
  {
    QFile F(Book);
    ASSERT_TRUE(F.open(QIODevice::WriteOnly));
    ASSERT_EQ(F.write(File), File.size());
    QFile S(Disk.Root() + "/spare");
    ASSERT_TRUE(S.open(QIODevice::WriteOnly));
    S.write(QByteArray(File.size() + 64 * 1024, 's'));
  }
  Settings.GeSettingsIniFile().EraseSection(QStringLiteral("Sources"));
  Set("AddressBookFile", Book);
  Open(cmContacts);
  Main->lSelectFoldersDClick(1);
  Scan(2);
  Disk.Fill();
  QFile::remove(Disk.Root() + "/spare");
  for (int Try = 0; Try < 2; ++Try) {
    Dlg.Calls.clear();
    Act()->RunSelectionRule(MainActionsLogic::TSelectionRule::KeepOldest);
    Act()->DeleteSelected();
    const QStringList Texts = MessageBoxTexts();
    ASSERT_EQ(Texts.size(), 1) << Texts.join('\n').toStdString();
    EXPECT_TRUE(Texts[0].startsWith("1 file of 1 was not deleted.")) << Texts[0].toStdString();
    EXPECT_EQ(Read(Book), File);
    EXPECT_FALSE(QFile::exists(Disk.Root() + "/book-deleted.vcf")) << Read(Disk.Root() + "/book-deleted.vcf").size();
  }
  Disk.Free();
}

// The Trash of an mbox folder is a symbolic link to a mailbox elsewhere: mail is not written through it. The
// delete is refused with that reason, and Inbox and the linked mailbox stay as they were.
TEST_F(MailUsersTest, AnMboxTrashThatIsALinkIsNotWrittenThrough) {
  QByteArray Box;
  for (const char* Id : {"a", "b"})
    Box += "From a@example.org Mon Nov  6 10:00:00 2023\nFrom: a@example.org\nMessage-ID: <" + QByteArray(Id) +
           "@example.org>\nSubject: same\n\nText\n\n";
  const QString Inbox = Tree.write("box/Inbox", Box);
  const QString Shared = Tree.write("elsewhere/Trash", "");
  ASSERT_TRUE(QFile::link(Shared, Tree.path("box/Trash")));
  Set("MboxFolder", Tree.path("box"));
  Open(cmEmails);
  EXPECT_EQ(PickerTops(), QStringList{"Inbox"});
  PickTopFolder(QStringLiteral("Inbox"));
  Main->lSelectFoldersDClick(1);
  Scan(2);
  Act()->RunSelectionRule(MainActionsLogic::TSelectionRule::KeepOldest);
  Act()->DeleteSelected();
  const QStringList Texts = MessageBoxTexts();
  ASSERT_EQ(Texts.size(), 1);
  EXPECT_TRUE(Texts[0].startsWith("1 file of 1 was not deleted.")) << Texts[0].toStdString();
  EXPECT_TRUE(Texts[0].contains(Tree.path("box/Trash") + ": a symbolic link, mail is not written through it"))
      << Texts[0].toStdString();
  EXPECT_EQ(Read(Inbox), Box);
  EXPECT_EQ(Read(Shared), QByteArray());
  EXPECT_TRUE(QFileInfo(Tree.path("box/Trash")).isSymLink());
}

// Python's mailbox module delivers into an mbox (its dot-lock and an fcntl lock, waited for when taken) while the
// window scans and deletes the copies again and again: every delivered Message-ID is afterwards in Inbox or Trash
// exactly once, as Python's mailbox reads them.
TEST_F(MailUsersTest, MailDeliveredByPythonWhileTheWindowDeletesIsKeptExactlyOnce) {
  static const char* Writer = R"PY(
import sys, mailbox, email.message, time
for n in range(int(sys.argv[2])):
    while True:
        mb = mailbox.mbox(sys.argv[1])
        try:
            mb.lock()
            break
        except mailbox.ExternalClashError:
            mb.close(); time.sleep(0.01)
    m = email.message.EmailMessage()
    m['From'] = 'Ann <a@example.org>'; m['To'] = 'b@example.org'; m['Subject'] = 'Lunch'
    m['Message-ID'] = '<w%d@example.org>' % n
    m.set_content('Lunch?\n')
    time.sleep(0.005)
    mb.add(m)
    mb.flush(); mb.unlock(); mb.close()
    time.sleep(0.01)
)PY";
  Tree.mkdir("box");
  const QString Inbox = Tree.path("box/Inbox");
  Tree.write("box/Inbox", "");
  QProcess W;
  W.start(Python(), {"-c", QString::fromLatin1(Writer), Inbox, "100"});
  ASSERT_TRUE(W.waitForStarted());
  Pump(500);
  Set("MboxFolder", Tree.path("box"));
  Open(cmEmails);
  PickTopFolder(QStringLiteral("Inbox"));
  Main->lSelectFoldersDClick(1);
  int Rounds = 0;
  while (W.state() != QProcess::NotRunning && Rounds < 8) {
    ++Rounds;
    Pump(1100);
    Main->Scan()->crbStartClick(Control<QPushButton>(Main.get(), "crbStart"));
    ASSERT_TRUE(WaitFor([this] { return Main->Scan()->StartTag() == 0 && !IsScanRunning(); }));
    Main->SetActiveStep(3, true);
    if (Model()->RowCount() == 0) continue;
    Dlg.Calls.clear();
    Act()->RunSelectionRule(MainActionsLogic::TSelectionRule::KeepOldest);
    Act()->DeleteSelected();
  }
  ASSERT_TRUE(W.state() == QProcess::NotRunning || W.waitForFinished(60000));
  EXPECT_EQ(W.exitCode(), 0) << W.readAllStandardError().toStdString();
  const QJsonObject In = MboxMessages(Inbox), Out = MboxMessages(Tree.path("box/Trash"));
  int Missing = 0, Twice = 0;
  for (int n = 0; n < 100; ++n) {
    const QString Id = QStringLiteral("<w%1@example.org>").arg(n);
    const int Count = In.value(Id).toArray().size() + Out.value(Id).toArray().size();
    Missing += Count == 0;
    Twice += Count > 1;
  }
  EXPECT_EQ(Missing, 0);
  EXPECT_EQ(Twice, 0);
  EXPECT_EQ(In.size() + Out.size(), 100);
  EXPECT_GE(Out.size(), 1) << "no delete ran while the mail came in";
}

// A Maildir++ store whose .Trash is a file system of its own and whose .Work folder is mounted read-only: the
// mail deleted from .Work is copied across to .Trash, and .Work cannot let it go. The delete is told as failed,
// the mail stays in .Work and no copy of it is left in .Trash (Python's mailbox counts each folder).
TEST_F(MailUsersTest, AMailThatCannotLeaveAReadOnlyFolderIsNotCopiedToTrash) {
  static const char* Make = R"PY(
import sys, mailbox
md = mailbox.Maildir(sys.argv[1])
def mail():
    m = mailbox.MaildirMessage()
    m['From'] = 'Ann <a@example.org>'; m['To'] = 'b@example.org'; m['Subject'] = 'Lunch'
    m.set_payload('Lunch at noon?\n')
    m.set_subdir('cur'); m.add_flag('S')
    return m
md.add(mail())
md.add_folder('Work').add(mail())
md.add_folder('Trash')
)PY";
  const QString Root = Tree.path("acct");
  RunPython(Make, {Root});
  const QString Work = Root + "/.Work", Trash = Root + "/.Trash";
  QStringList Mounts;
  struct TUnmount {
    QStringList& Dirs;
    ~TUnmount() {
      for (auto It = Dirs.rbegin(); It != Dirs.rend(); ++It) QProcess::execute("umount", {*It});
    }
  } Unmount{Mounts};
  auto Run = [](const QStringList& Args) { return QProcess::execute("mount", Args) == 0; };
  if (!Run({"-t", "tmpfs", "-o", "size=1m", "tmpfs", Trash}))
    GTEST_SKIP() << "this system does not let the test mount a file system";
  Mounts << Trash;
  for (const char* Sub : {"cur", "new", "tmp"}) QDir().mkpath(Trash + "/" + Sub);
  ASSERT_TRUE(Run({"--bind", Work, Work}));
  Mounts << Work;
  ASSERT_TRUE(Run({"-o", "remount,ro,bind", Work}));
  const QJsonObject Before = MaildirSubjects(Root);
  Set("MaildirRoot0", Root);
  Open(cmEmails);
  PickTopFolder(QStringLiteral("acct"));
  Main->lSelectFoldersDClick(1);
  Scan(2);
  EngineUnSelectAll(Model());
  for (int R = 0; R < 2; ++R) SetItemSelected(EngineItem(R), QString(EngineItem(R)->Path) == QStringLiteral("acct\\Work\\"));
  Act()->DeleteSelected();
  const QStringList Texts = MessageBoxTexts();
  ASSERT_EQ(Texts.size(), 1);
  EXPECT_TRUE(Texts[0].startsWith("1 file of 1 was not deleted.")) << Texts[0].toStdString();
  EXPECT_TRUE(Texts[0].contains(QString::fromLocal8Bit(std::strerror(EROFS)))) << Texts[0].toStdString();
  EXPECT_EQ(MaildirSubjects(Root), Before) << QJsonDocument(MaildirSubjects(Root)).toJson().toStdString();
}

}  // namespace
