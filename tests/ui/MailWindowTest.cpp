// The main window in the e-mail and contact modes over copies of the store fixtures, with the real store
// scanners: the first step's folder lists and picker, a scan from the start button, the result grid's columns and
// an action whose outcome is checked on disk.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <map>

#include <fcntl.h>
#include <unistd.h>

#include "core/zuqModes.h"
#include "core/zuqUtilsFormat.h"
#include "platform/zuqIniFile.h"
#include "plugins/mail/ui/zuqOutlookExpressSelectFolder.h"
#include "plugins/mail/zuqMailStores.h"
#include "plugins/mail/zuqMbox.h"
#include "ui/MainWindowFixture.h"
#include "ui/zuqDialogHooks.h"
#include "ui/zuqMainActions.h"

using namespace twinlark::test;

namespace {

// An mbox of three copies of one mail, a second apart.
QByteArray ThreeSameMails() {
  QByteArray Box;
  for (int I = 0; I < 3; ++I)
    Box += "From - Mon Nov 06 10:00:0" + QByteArray::number(I) +
           " 2023\nFrom: Ann <a@example.org>\nTo: b@example.org\nSubject: Same\n\nThe same body.\n\n";
  return Box;
}

QByteArray Read(const QString& Path) {
  QFile F(Path);
  return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray();
}

int FilesIn(const QString& Dir) { return static_cast<int>(QDir(Dir).entryList(QDir::Files).size()); }

class MailWindowTest : public MainWindowFixture<> {
 protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    InstallDialogHooks();
    fConfMessages = Settings.ShowConfMessages;
    const QString Fixtures = QStringLiteral(TWINLARK_TEST_DATA_DIR "/mail");
    QDirIterator It(Fixtures, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (It.hasNext()) {
      const QString F = It.next();
      Tree.write(QDir(Fixtures).relativeFilePath(F), Read(F));
    }
    TZuqIniFile& Ini = Settings.GeSettingsIniFile();
    Ini.EraseSection(QStringLiteral("Sources"));
    Ini.WriteString(QStringLiteral("Sources"), QStringLiteral("MaildirRoot1"), Tree.path("Personal"));
    Ini.WriteString(QStringLiteral("Sources"), QStringLiteral("MaildirRoot2"), Tree.path("Work"));
    Ini.WriteString(QStringLiteral("Sources"), QStringLiteral("ContactsFolder"), Tree.path("contacts"));
    Settings.OutlookOptions = TOutlookOptions{TOutlookOption::olFrom, TOutlookOption::olTo, TOutlookOption::olSubject,
                                              TOutlookOption::olContent, TOutlookOption::olSubfolders,
                                              TOutlookOption::olContactEmail, TOutlookOption::olContactName,
                                              TOutlookOption::olContactSubfolders};
  }
  void TearDown() override {
    Settings.ShowConfMessages = fConfMessages;
    Main.reset();
    Settings.GeSettingsIniFile().EraseSection(QStringLiteral("Sources"));
    OlScannerHooks = TOlScannerHooks{};
    MainWindowFixture::TearDown();
  }
  void Open(std::uint8_t Mode) {
    Settings.SetComparisonMode(Mode);
    OpenWindow();
  }
  // Starts a scan with the start button and waits for Rows rows, then shows step 3.
  void ScanToRows(int Rows) {
    Main->Scan()->crbStartClick(Control<QPushButton>(Main.get(), "crbStart"));
    ASSERT_TRUE(WaitFor([this] {
      return Main->Scan()->StartTag() == 0 && !IsScanRunning() && Model()->RowCount() > 0;
    })) << MessageBoxTexts().join('\n').toStdString();
    ASSERT_EQ(Model()->RowCount(), Rows);
    Main->SetActiveStep(3, true);
  }
  QStringList Headers() const {
    QStringList H;
    for (int C = 0; C < Model()->columnCount(); ++C) H << Model()->headerData(C, Qt::Horizontal).toString();
    return H;
  }
  int RowWhere(const std::function<bool(PFileItem)>& Match) const {
    for (int R = 0; R < Model()->RowCount(); ++R)
      if (Match(EngineItem(R))) return R;
    return -1;
  }
  TMainActions* Act() const { return Main->Actions(); }
  bool fConfMessages = true;
};

TEST_F(MailWindowTest, MailStoresScannedAndAMailDeletedToTheStoresTrash) {
  Open(cmEmails);
  // Step 1: the store's folders instead of file folders; no masks, no size limits.
  EXPECT_TRUE(Control<QWidget>(Main.get(), "layExclude")->isVisibleTo(Main.get()));
  EXPECT_FALSE(Control<QLineEdit>(Main.get(), "edIncFileTypes")->isEnabled());
  EXPECT_FALSE(Control<QCheckBox>(Main.get(), "chkMinSize")->isEnabled());
  for (const char* Store : {"Personal", "Work"}) {
    PickTopFolder(QString::fromLatin1(Store));
    Main->lSelectFoldersDClick(1);
  }
  EXPECT_EQ(Main->FolderListItems(1), (QStringList{"Personal\\", "Work\\"}));
  EXPECT_TRUE(MessageBoxTexts().isEmpty());

  ScanToRows(4);
  EXPECT_EQ(Headers().mid(1), (QStringList{"Subject", "Path", "Size", "Group", "From", "To", "Received Date"}));
  const int Inbox = RowWhere([](PFileItem I) { return I->Path == QStringLiteral("Personal\\Inbox\\"); });
  ASSERT_GE(Inbox, 0);
  EXPECT_EQ(Model()->data(Model()->index(Inbox, 1)).toString(), EngineItem(Inbox)->Emails->Subject);

  Grid()->SetSelected(Inbox);
  Act()->DeleteCurrentItem();
  EXPECT_TRUE(GetItemProcessed(EngineItem(Inbox)));
  EXPECT_FALSE(QFile::exists(Tree.path("Personal/cur/1700000000.M1P1.host:2,S")));
  EXPECT_EQ(FilesIn(Tree.path("Personal/.Trash/cur")), 2);
}

TEST_F(MailWindowTest, ASetMboxFolderIsOfferedBesideTheMaildirStoresAndScanned) {
  Settings.GeSettingsIniFile().WriteString(QStringLiteral("Sources"), QStringLiteral("MboxFolder"), Tree.path("mbox"));
  Open(cmEmails);
  for (const char* Store : {"Personal", "mbox"}) {
    PickTopFolder(QString::fromLatin1(Store));
    Main->lSelectFoldersDClick(1);
  }
  EXPECT_EQ(Main->FolderListItems(1), (QStringList{"Personal\\", "mbox\\"}));
  EXPECT_TRUE(MessageBoxTexts().isEmpty());
  ScanToRows(6);  // the lunch mail three times in each store
  const int Mbox = RowWhere([](PFileItem I) { return I->Path == QStringLiteral("mbox\\Inbox\\Old\\"); });
  ASSERT_GE(Mbox, 0);
  Grid()->SetSelected(Mbox);
  Act()->DeleteCurrentItem();
  EXPECT_TRUE(GetItemProcessed(EngineItem(Mbox)));
  EXPECT_EQ(mbox::SplitMbox(Read(Tree.path("mbox/Trash"))).size(), 2u);
}

TEST_F(MailWindowTest, ContactFolderScannedAndAGroupMergedIntoTheKeptCard) {
  Open(cmContacts);
  EXPECT_FALSE(Control<QWidget>(Main.get(), "layExclude")->isVisibleTo(Main.get()));
  EXPECT_FALSE(Control<QLineEdit>(Main.get(), "edIncFileTypes")->isEnabled());
  EXPECT_TRUE(Main->FolderListItems(1).isEmpty());
  PickTopFolder(QStringLiteral("contacts"));
  Main->lSelectFoldersDClick(1);
  EXPECT_EQ(Main->FolderListItems(1), QStringList{"contacts\\"});

  ScanToRows(4);
  EXPECT_EQ(Headers().size(), 9);
  const int Ann = RowWhere([](PFileItem I) { return I->Name == QStringLiteral("Ann Lee"); });
  const int Ann2 = RowWhere([](PFileItem I) { return I->Name == QStringLiteral("ann lee"); });
  ASSERT_GE(Ann, 0);
  ASSERT_GE(Ann2, 0);
  ASSERT_EQ(GetItemDupGroup(EngineItem(Ann)), GetItemDupGroup(EngineItem(Ann2)));

  // The second address of the other card goes into the kept one.
  const QByteArray Before = Read(Tree.path("contacts/ann.vcf"));
  Main->Scan()->EmailSelectionChanged(2, Ann2);
  EngineUnSelectAll(Model());
  SetItemSelected(EngineItem(Ann), true);
  Act()->MergeContacts();
  EXPECT_TRUE(MessageBoxTexts().isEmpty()) << MessageBoxTexts().join('\n').toStdString();
  QByteArray Expected = Before;
  Expected.replace("EMAIL;TYPE=INTERNET:ann@example.org\r\n",
                   "EMAIL;TYPE=INTERNET:ann@example.org\r\nEMAIL;TYPE=INTERNET:ANN@example.org\r\n");
  EXPECT_EQ(Read(Tree.path("contacts/ann.vcf")), Expected);
  EXPECT_EQ(EngineItem(Ann)->Emails->Address2, QStringLiteral("ANN@example.org"));
}

TEST_F(MailWindowTest, AddressBookAddedWithAddFolderScannedAndACardDeleted) {
  TZuqIniFile& Ini = Settings.GeSettingsIniFile();
  Ini.EraseSection(QStringLiteral("Sources"));
  Ini.WriteString(QStringLiteral("Sources"), QStringLiteral("AddressBookFile"), Tree.path("addressbook.vcf"));
  Settings.ShowConfMessages = false;
  Open(cmContacts);
  Main->lSelectFoldersDClick(1);
  EXPECT_EQ(Main->FolderListItems(1), QStringList{"All Contacts"});
  ScanToRows(2);
  const int Other = RowWhere([](PFileItem I) { return I->Name == QStringLiteral("ANN LEE"); });
  ASSERT_GE(Other, 0);
  EngineUnSelectAll(Model());
  SetItemSelected(EngineItem(Other), true);
  Act()->DeleteSelected();
  EXPECT_TRUE(MessageBoxTexts().isEmpty()) << MessageBoxTexts().join('\n').toStdString();
  EXPECT_TRUE(GetItemProcessed(EngineItem(Other)));
  const QByteArray After = Read(Tree.path("addressbook.vcf"));
  EXPECT_FALSE(After.contains("ANN LEE"));
  EXPECT_TRUE(After.contains("FN:Ann Lee") && After.contains("FN:Group") && After.contains("FN:Many"));
  EXPECT_TRUE(Read(Tree.path("addressbook-deleted.vcf")).contains("FN:ANN LEE"));
}

TEST_F(MailWindowTest, MboxRowsDeletedTogetherAndARefusedOneNamedWithItsReason) {
  TZuqIniFile& Ini = Settings.GeSettingsIniFile();
  Ini.EraseSection(QStringLiteral("Sources"));
  const QByteArray Box = ThreeSameMails();
  Tree.write("box/Inbox", Box);
  Ini.WriteString(QStringLiteral("Sources"), QStringLiteral("MboxFolder"), Tree.path("box"));
  Settings.ShowConfMessages = false;
  Open(cmEmails);
  PickTopFolder(QStringLiteral("Inbox"));
  Main->lSelectFoldersDClick(1);
  EXPECT_EQ(Main->FolderListItems(1), QStringList{"Inbox\\"});
  ScanToRows(3);
  // Another program changes the last copy after the scan.
  QByteArray Changed = Box;
  Changed.replace(Changed.lastIndexOf("The same"), 3, "THE");
  Tree.write("box/Inbox", Changed);
  EngineUnSelectAll(Model());
  for (int R = 1; R < 3; ++R) SetItemSelected(EngineItem(R), true);
  Act()->DeleteSelected();
  const QStringList Texts = MessageBoxTexts();
  ASSERT_EQ(Texts.size(), 1);
  EXPECT_TRUE(Texts[0].startsWith("1 file of 2 was not deleted.")) << Texts[0].toStdString();
  EXPECT_TRUE(Texts[0].contains("Inbox\\Same: ") && Texts[0].contains("no longer in the mailbox")) << Texts[0].toStdString();
  EXPECT_EQ(mbox::SplitMbox(Read(Tree.path("box/Inbox"))).size(), 2u);
  EXPECT_EQ(mbox::SplitMbox(Read(Tree.path("box/Trash"))).size(), 1u);
}

// A mailbox whose name is not UTF-8 (a Latin-1 byte) is scanned with the others: its row names it with the byte as
// "\xE9", and Delete Selected takes its mail from that very file, the kept copy in the other mailbox left alone.
TEST_F(MailWindowTest, AMailboxOfALatin1NameIsShownEscapedAndActedOn) {
  TZuqIniFile& Ini = Settings.GeSettingsIniFile();
  Ini.EraseSection(QStringLiteral("Sources"));
  const QByteArray Mail = "From - Mon Nov 06 10:00:00 2023\nFrom: Ann <a@example.org>\nSubject: Same\n\nThe body.\n\n";
  const QByteArray Other = "From - Mon Nov 06 11:00:00 2023\nFrom: Ann <a@example.org>\nSubject: Own\n\nIts own.\n\n";
  Tree.write("latin/Inbox", Mail);
  const QByteArray Latin = QFile::encodeName(Tree.path("latin")) + "/Arch\xE9v";
  {
    QFile F;
    const int Fd = ::open(Latin.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(Fd, 0);
    ASSERT_TRUE(F.open(Fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle));
    F.write(Mail + Other);
  }
  Ini.WriteString(QStringLiteral("Sources"), QStringLiteral("MboxFolder"), Tree.path("latin"));
  Settings.ShowConfMessages = false;
  Open(cmEmails);
  for (const char* Box : {"Inbox", "Arch\\xE9v"}) {
    PickTopFolder(QString::fromLatin1(Box));
    Main->lSelectFoldersDClick(1);
  }
  EXPECT_EQ(Main->FolderListItems(1), (QStringList{"Inbox\\", "Arch\\xE9v\\"}));
  ScanToRows(2);
  const int Row = RowWhere([](PFileItem I) { return QString(I->Path).contains(QStringLiteral("Arch\\xE9v")); });
  ASSERT_GE(Row, 0);
  const QString Shown = Model()->data(Model()->index(Row, Model()->ColumnIndex(TResultColumn::rcPath))).toString();
  EXPECT_TRUE(Shown.contains(QStringLiteral("Arch\\xE9v"))) << Shown.toStdString();
  EngineUnSelectAll(Model());
  SetItemSelected(EngineItem(Row), true);
  Act()->DeleteSelected();
  EXPECT_TRUE(MessageBoxTexts().isEmpty()) << MessageBoxTexts().join('\n').toStdString();
  QFile Left;
  const int Fd = ::open(Latin.constData(), O_RDONLY);
  ASSERT_GE(Fd, 0);
  ASSERT_TRUE(Left.open(Fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
  EXPECT_EQ(Left.readAll(), Other);
  EXPECT_EQ(Read(Tree.path("latin/Inbox")), Mail);
  EXPECT_EQ(mbox::SplitMbox(Read(Tree.path("latin/Trash"))).size(), 1u);
}

// A change of an mbox cut off earlier (the program killed while it rewrote it) left the copy that may hold the only
// copy of some of its mail: Delete Selected tells the user where it is and leaves the mailbox alone until the
// user has removed it; then the same rows go.
TEST_F(MailWindowTest, AMailboxWhoseRewriteWasCutOffIsLeftAloneAndItsCopyNamed) {
  TZuqIniFile& Ini = Settings.GeSettingsIniFile();
  Ini.EraseSection(QStringLiteral("Sources"));
  const QByteArray Box = ThreeSameMails();
  Tree.write("cut/Inbox", Box);
  const QString Kept = Tree.write("cut/.Inbox.twinlark-recovery-Q1w2E3", Box);
  Ini.WriteString(QStringLiteral("Sources"), QStringLiteral("MboxFolder"), Tree.path("cut"));
  Settings.ShowConfMessages = false;
  Open(cmEmails);
  // The start tells of the copy once.
  ASSERT_TRUE(WaitFor([&] { return Control<QTimer>(Main.get(), "CheckTimer")->property("Tag").toInt() == 1; }));
  ASSERT_EQ(MessageBoxTexts().size(), 1);
  EXPECT_TRUE(MessageBoxTexts()[0].contains(Tree.path("cut/Inbox") + " -> " + Kept)) << MessageBoxTexts()[0].toStdString();
  Dlg.Calls.clear();
  PickTopFolder(QStringLiteral("Inbox"));
  Main->lSelectFoldersDClick(1);
  ScanToRows(3);
  EngineUnSelectAll(Model());
  for (int R = 1; R < 3; ++R) SetItemSelected(EngineItem(R), true);
  Act()->DeleteSelected();
  const QStringList Texts = MessageBoxTexts();
  ASSERT_EQ(Texts.size(), 1);
  EXPECT_TRUE(Texts[0].startsWith("2 files of 2 were not deleted.")) << Texts[0].toStdString();
  EXPECT_TRUE(Texts[0].contains(Kept) && Texts[0].contains("then remove it")) << Texts[0].toStdString();
  EXPECT_EQ(Read(Tree.path("cut/Inbox")), Box);
  EXPECT_EQ(Read(Kept), Box);
  ASSERT_TRUE(QFile::remove(Kept));
  Act()->DeleteSelected();
  EXPECT_EQ(MessageBoxTexts().size(), 1) << "the second delete told of a failure";
  EXPECT_EQ(mbox::SplitMbox(Read(Tree.path("cut/Inbox"))).size(), 1u);
  EXPECT_EQ(mbox::SplitMbox(Read(Tree.path("cut/Trash"))).size(), 2u);
}

// A change of an mbox mailbox cut off in an earlier run left its recovery copy beside the mailbox, in the mail
// program's local folders the stores find by themselves: the next start names the mailbox and the copy once and
// says what to do with it, and leaves both alone. A start without such a copy says nothing.
TEST_F(MailWindowTest, ARecoveryCopyLeftByACutOffChangeIsToldAtTheNextStart) {
  Settings.GeSettingsIniFile().EraseSection(QStringLiteral("Sources"));
  const QString Base = QDir::homePath() + "/.thunderbird";
  ASSERT_FALSE(QFileInfo::exists(Base)) << "the private home holds no mail program profile";
  struct TRemove {
    QString Dir;
    ~TRemove() { QDir(Dir).removeRecursively(); }
  } Remove{Base};
  const QString Local = Base + "/x1y2.default/Mail/Local Folders";
  ASSERT_TRUE(QDir().mkpath(Local + "/Inbox.sbd"));
  auto Put = [](const QString& Path, const QByteArray& Bytes) {
    QFile F(Path);
    ASSERT_TRUE(F.open(QIODevice::WriteOnly));
    F.write(Bytes);
  };
  Put(Base + "/profiles.ini", "[Profile0]\nName=default\nIsRelative=1\nPath=x1y2.default\nDefault=1\n");
  const QByteArray Box = "From - Mon Nov 06 10:00:00 2023\nFrom: Ann <a@example.org>\nSubject: Kept\n\nBody\n\n";
  Put(Local + "/Inbox", Box);
  Put(Local + "/Inbox.sbd/Old", Box);
  auto Start = [&] {
    Main.reset();
    Dlg.Calls.clear();
    Open(cmCrcAndSize);
    return WaitFor([&] { return Control<QTimer>(Main.get(), "CheckTimer")->property("Tag").toInt() == 1; });
  };
  ASSERT_TRUE(Start());
  EXPECT_TRUE(MessageBoxTexts().isEmpty()) << MessageBoxTexts().join('\n').toStdString();

  // The program was killed while it rewrote Old in place: the copy of its mail is left beside it.
  const QString Copy = Local + "/Inbox.sbd/.Old.twinlark-recovery-A1b2C3";
  Put(Copy, Box);
  ASSERT_TRUE(Start());
  ASSERT_EQ(Dlg.Calls.size(), 1u);
  EXPECT_EQ(Dlg.Calls[0].DlgType, mtWarning);
  const QString Text = Dlg.Calls[0].Text;
  EXPECT_TRUE(Text.contains(Local + "/Inbox.sbd/Old -> " + Copy)) << Text.toStdString();
  EXPECT_FALSE(Text.contains(Local + "/Inbox ")) << "only the mailbox whose change was cut off is named";
  EXPECT_TRUE(Text.contains("Open it with a mail program") && Text.contains("then remove the copy"))
      << Text.toStdString();
  EXPECT_EQ(Read(Copy), Box);
  EXPECT_EQ(Read(Local + "/Inbox.sbd/Old"), Box);
}

// The same for a contacts file: a change of a vCard file of several cards cut off in an earlier run left its
// recovery copy (a vCard file) beside it; the next start names the file and the copy and leaves both alone.
TEST_F(MailWindowTest, ARecoveryCopyOfAContactsFileIsToldAtTheNextStart) {
  Settings.GeSettingsIniFile().EraseSection(QStringLiteral("Sources"));
  const QByteArray Cards = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Lee\r\nEND:VCARD\r\n";
  const QString File = Tree.write("cards/friends/people.vcf", Cards);
  Settings.GeSettingsIniFile().WriteString(QStringLiteral("Sources"), QStringLiteral("ContactsFolder"),
                                           Tree.path("cards"));
  const QString Copy = Tree.write("cards/friends/.people.vcf.twinlark-recovery-A1b2C3", Cards + Cards);
  Main.reset();
  Dlg.Calls.clear();
  Open(cmCrcAndSize);
  ASSERT_TRUE(WaitFor([&] { return Control<QTimer>(Main.get(), "CheckTimer")->property("Tag").toInt() == 1; }));
  ASSERT_EQ(Dlg.Calls.size(), 1u);
  EXPECT_EQ(Dlg.Calls[0].DlgType, mtWarning);
  const QString Text = Dlg.Calls[0].Text;
  EXPECT_TRUE(Text.contains(File + " -> " + Copy)) << Text.toStdString();
  EXPECT_TRUE(Text.contains("Open it with an address book") && Text.contains("then remove the copy"))
      << Text.toStdString();
  EXPECT_EQ(Read(Copy), Cards + Cards);
  EXPECT_EQ(Read(File), Cards);
}

// The kept copy is checked before its duplicates go, through the window: after the scan another program changes
// the kept mail of one group (a Maildir store, deleted row by row) and edits the kept card of another (a vCard
// folder). Those groups are refused with the reason and keep their duplicates byte for byte; the unchanged groups
// act.
TEST_F(MailWindowTest, AGroupWhoseKeptCopyChangedAfterTheScanIsRefusedWithItsReason) {
  TZuqIniFile& Ini = Settings.GeSettingsIniFile();
  Ini.EraseSection(QStringLiteral("Sources"));
  for (const char* F : {"kept/cur", "kept/new", "kept/tmp", "kept/.Dup/cur", "kept/.Dup/new", "kept/.Dup/tmp"})
    Tree.mkdir(QString::fromLatin1(F));
  const auto Mail = [](const char* Subject) {
    return "From: Ann <a@example.org>\nTo: b@example.org\nSubject: " + QByteArray(Subject) + "\n\nBody " + Subject + "\n";
  };
  const QString KeptA = Tree.write("kept/cur/1700000001.M1P1.host:2,S", Mail("A"));
  Tree.write("kept/cur/1700000002.M1P1.host:2,S", Mail("B"));
  // Group A has two duplicates: each is checked against the copy that stays, not against the other one chosen.
  const QString DupA = Tree.write("kept/.Dup/cur/1700000003.M1P1.host:2,S", Mail("A"));
  const QString DupA2 = Tree.write("kept/.Dup/cur/1700000005.M1P1.host:2,S", Mail("A"));
  const QString DupB = Tree.write("kept/.Dup/cur/1700000004.M1P1.host:2,S", Mail("B"));
  Ini.WriteString(QStringLiteral("Sources"), QStringLiteral("MaildirRoot0"), Tree.path("kept"));
  Settings.ShowConfMessages = false;
  Open(cmEmails);
  PickTopFolder(QStringLiteral("kept"));
  Main->lSelectFoldersDClick(1);
  ScanToRows(5);
  Tree.write("kept/cur/1700000001.M1P1.host:2,S", Mail("A") + "Edited by another mail program.\n");
  EngineUnSelectAll(Model());
  for (int R = 0; R < Model()->RowCount(); ++R)
    SetItemSelected(EngineItem(R), EngineItem(R)->Path == QStringLiteral("kept\\Dup\\"));
  Act()->DeleteSelected();
  QStringList Texts = MessageBoxTexts();
  ASSERT_EQ(Texts.size(), 1);
  EXPECT_TRUE(Texts[0].startsWith("2 files of 3 were not deleted.")) << Texts[0].toStdString();
  EXPECT_TRUE(Texts[0].contains("The original of this group was changed or removed after the scan")) << Texts[0].toStdString();
  EXPECT_EQ(Read(DupA), Mail("A"));
  EXPECT_EQ(Read(DupA2), Mail("A"));
  EXPECT_FALSE(QFile::exists(DupB));
  EXPECT_TRUE(QFile::exists(KeptA));
  Main.reset();

  // Contacts: the kept card of Ann edited by another address book (a phone number added).
  const auto Card = [](const char* Name) {
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:" + QByteArray(Name) + "\r\nEMAIL:" + QByteArray(Name).toLower() +
           "@example.org\r\nEND:VCARD\r\n";
  };
  Tree.write("cards/ann.vcf", Card("Ann"));
  Tree.write("cards/bob.vcf", Card("Bob"));
  const QString DupAnn = Tree.write("cards/Dup/ann.vcf", Card("Ann"));
  const QString DupBob = Tree.write("cards/Dup/bob.vcf", Card("Bob"));
  Ini.EraseSection(QStringLiteral("Sources"));
  Ini.WriteString(QStringLiteral("Sources"), QStringLiteral("ContactsFolder"), Tree.path("cards"));
  Open(cmContacts);
  PickTopFolder(QStringLiteral("cards"));
  Main->lSelectFoldersDClick(1);
  ScanToRows(4);
  Tree.write("cards/ann.vcf", QByteArray(Card("Ann")).replace("END:VCARD", "TEL:+49 30 123\r\nEND:VCARD"));
  EngineUnSelectAll(Model());
  for (int R = 0; R < Model()->RowCount(); ++R)
    SetItemSelected(EngineItem(R), EngineItem(R)->Path == QStringLiteral("cards\\Dup\\"));
  Act()->DeleteSelected();
  Texts = MessageBoxTexts();
  ASSERT_FALSE(Texts.isEmpty());
  EXPECT_TRUE(Texts.back().contains("The original of this group was changed or removed after the scan"))
      << Texts.back().toStdString();
  EXPECT_EQ(Read(DupAnn), Card("Ann"));
  EXPECT_FALSE(QFile::exists(DupBob));
}

// The cards of every .vcf under Dir as Python's vobject reads them: by file (relative to Dir), its e-mail
// addresses and telephone numbers in order, each as "EMAIL:<value>" or "TEL:<value>".
std::map<QString, QStringList> CardsUnder(const QString& Dir) {
  static const char* Script = R"PY(
import sys, os, json, vobject
out = {}
for root, dirs, files in os.walk(sys.argv[1]):
    for n in files:
        if not n.endswith('.vcf'):
            continue
        f = os.path.join(root, n)
        vals = []
        for c in vobject.readComponents(open(f, encoding='utf-8').read()):
            for l in c.lines():
                if l.name in ('EMAIL', 'TEL'):
                    vals.append('%s:%s' % (l.name, l.value))
        out[os.path.relpath(f, sys.argv[1])] = vals
print(json.dumps(out))
)PY";
  QProcess P;
  P.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromLatin1(Script), Dir});
  EXPECT_TRUE(P.waitForFinished(60000));
  EXPECT_EQ(P.exitCode(), 0) << P.readAllStandardError().toStdString();
  std::map<QString, QStringList> R;
  const QJsonObject O = QJsonDocument::fromJson(P.readAllStandardOutput()).object();
  for (auto It = O.begin(); It != O.end(); ++It) R[It.key()] = It.value().toVariant().toStringList();
  return R;
}

// "Merge contacts" and "Merge into original and delete" when the card merged into (Ann's card in the folder,
// the row chosen) or the duplicate whose second address is merged into it was edited or removed by another
// program after the scan: the merge is refused with its reason and nothing is written or deleted. When the
// duplicate holding the merged addresses goes after the merge, the merged card is not deleted either.
TEST_F(MailWindowTest, AMergeWhoseCardsChangedAfterTheScanIsRefusedAndLosesNothing) {
  enum TChange {
    None,
    OriginalEdited,
    OriginalRemoved,
    DuplicateEdited,
    DuplicateRemovedBeforeDelete,
    BothChosen,
    MergedSavedAnewAsItMoves
  };
  const QByteArray Kept = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Lee\r\nEMAIL:ann@example.org\r\nEND:VCARD\r\n";
  const QByteArray Dup =
      "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Lee\r\nEMAIL:ann@example.org\r\nEMAIL:ann@work.org\r\nEND:VCARD\r\n";
  const QByteArray KeptEdited = QByteArray(Kept).replace("END:VCARD", "TEL:+49 30 123\r\nEND:VCARD");
  const QByteArray DupEdited = QByteArray(Dup).replace("ann@work.org", "ann@home.org");
  const QStringList Both{"EMAIL:ann@example.org", "EMAIL:ann@work.org"};
  struct TCase {
    TChange Change;
    bool AndDelete;
    const char* Why;  // the reason the merge is refused with; null when it goes
  };
  const TCase Cases[] = {
      {None, false, nullptr},
      {None, true, nullptr},
      {OriginalEdited, false, "refused, the contact changed since the scan"},
      {OriginalEdited, true, "refused, the contact changed since the scan"},
      {OriginalRemoved, false, "it is no longer where the scan found it"},
      {OriginalRemoved, true, "it is no longer where the scan found it"},
      {DuplicateEdited, false, "A contact merged into this one was changed or removed after the scan"},
      {DuplicateEdited, true, "A contact merged into this one was changed or removed after the scan"},
      {DuplicateRemovedBeforeDelete, true, nullptr},
      // Both cards chosen: both are merged, the duplicate is the one that goes, and Ann's card, which holds its
      // addresses, is removed by another program just before.
      {BothChosen, true, nullptr},
      // The merged card, on its way into Deleted Items, is saved anew by another program with a telephone number
      // added (a new file renamed over it): it stays under its name as that program saved it.
      {MergedSavedAnewAsItMoves, true, nullptr},
  };
  TZuqIniFile& Ini = Settings.GeSettingsIniFile();
  Settings.ShowConfMessages = false;
  int N = 0;
  for (const TCase& C : Cases) {
    SCOPED_TRACE("case " + std::to_string(N) + (C.AndDelete ? ", merge and delete" : ", merge"));
    const QString Dir = QStringLiteral("merge%1").arg(N++);
    const QString KeptFile = Tree.write(Dir + "/ann.vcf", Kept);
    const QString DupFile = Tree.write(Dir + "/Dup/ann.vcf", Dup);
    Ini.EraseSection(QStringLiteral("Sources"));
    Ini.WriteString(QStringLiteral("Sources"), QStringLiteral("ContactsFolder"), Tree.path(Dir));
    Main.reset();
    Dlg.Calls.clear();
    Open(cmContacts);
    PickTopFolder(Dir);
    Main->lSelectFoldersDClick(1);
    ScanToRows(2);
    const int K = RowWhere([&](PFileItem I) { return I->Path == Dir + "\\"; });
    const int D = RowWhere([&](PFileItem I) { return I->Path == Dir + "\\Dup\\"; });
    ASSERT_GE(K, 0);
    ASSERT_GE(D, 0);
    Main->Scan()->EmailSelectionChanged(2, D);
    EngineUnSelectAll(Model());
    SetItemSelected(EngineItem(K), true);
    if (C.Change == BothChosen) SetItemSelected(EngineItem(D), true);
    switch (C.Change) {
      case OriginalEdited: Tree.write(Dir + "/ann.vcf", KeptEdited); break;
      case OriginalRemoved: ASSERT_TRUE(QFile::remove(KeptFile)); break;
      case DuplicateEdited: Tree.write(Dir + "/Dup/ann.vcf", DupEdited); break;
      default: break;
    }
    // The second lock taken is the delete's, after the merge: the duplicate holding the addresses goes then.
    int Locks = 0;
    ContactLockHookForTests = [&](const QString&) {
      ++Locks;
      if (Locks == 2 && C.Change == DuplicateRemovedBeforeDelete) QFile::remove(DupFile);
      if (Locks == 3 && C.Change == BothChosen) QFile::remove(KeptFile);
    };
    OlStoreStepHookForTests = [&](const char* Step) {
      if (C.Change != MergedSavedAnewAsItMoves || QByteArray(Step) != "moving") return;
      const QString New = Tree.write(Dir + "/.ann.vcf.new", Read(KeptFile).replace("END:VCARD", "TEL:+49 30 9\r\nEND:VCARD"));
      ASSERT_EQ(::rename(QFile::encodeName(New).constData(), QFile::encodeName(KeptFile).constData()), 0);
    };
    if (C.AndDelete)
      Act()->MergeContactsAndDelete();
    else
      Act()->MergeContacts();
    ContactLockHookForTests = nullptr;
    OlStoreStepHookForTests = nullptr;

    const QStringList Texts = MessageBoxTexts();
    const std::map<QString, QStringList> Cards = CardsUnder(Tree.path(Dir));
    const auto At = [&Cards](const QString& Rel) {
      const auto It = Cards.find(Rel);
      return It == Cards.end() ? QStringList{"(none)"} : It->second;
    };
    int InDeletedItems = 0;
    for (const auto& [Rel, Values] : Cards) InDeletedItems += Rel.startsWith("Deleted Items/");
    if (C.Why) {
      ASSERT_EQ(Texts.size(), 1) << Texts.join('\n').toStdString();
      EXPECT_TRUE(Texts[0].startsWith("1 contact of 1 was not merged.")) << Texts[0].toStdString();
      EXPECT_TRUE(Texts[0].contains(QString::fromLatin1(C.Why))) << Texts[0].toStdString();
      EXPECT_EQ(InDeletedItems, 0);
      EXPECT_FALSE(GetItemProcessed(EngineItem(K)));
      EXPECT_FALSE(GetItemProcessed(EngineItem(D)));
    } else if (C.Change != MergedSavedAnewAsItMoves) {
      EXPECT_TRUE(Texts.isEmpty()) << Texts.join('\n').toStdString();
    }
    switch (C.Change) {
      case None:
        // Merged; with the delete the merged card goes into Deleted Items, its addresses all in the duplicate.
        EXPECT_EQ(At("Dup/ann.vcf"), Both);
        if (C.AndDelete) {
          EXPECT_EQ(At("ann.vcf"), QStringList{"(none)"});
          EXPECT_EQ(InDeletedItems, 1);
          EXPECT_TRUE(GetItemProcessed(EngineItem(K)));
        } else {
          EXPECT_EQ(At("ann.vcf"), Both);
        }
        break;
      case OriginalEdited:
        EXPECT_EQ(At("ann.vcf"), (QStringList{"EMAIL:ann@example.org", "TEL:+49 30 123"}));
        EXPECT_EQ(At("Dup/ann.vcf"), Both);
        break;
      case OriginalRemoved:
        EXPECT_EQ(At("ann.vcf"), QStringList{"(none)"});
        EXPECT_EQ(At("Dup/ann.vcf"), Both);
        break;
      case DuplicateEdited:
        EXPECT_EQ(At("ann.vcf"), QStringList{"EMAIL:ann@example.org"});
        EXPECT_EQ(At("Dup/ann.vcf"), (QStringList{"EMAIL:ann@example.org", "EMAIL:ann@home.org"}));
        break;
      case DuplicateRemovedBeforeDelete:
        // Merged, but the card holding its addresses is gone: the merged card stays, the only one with them.
        EXPECT_EQ(At("ann.vcf"), Both);
        EXPECT_EQ(InDeletedItems, 0);
        EXPECT_FALSE(GetItemProcessed(EngineItem(K)));
        break;
      case BothChosen:
        EXPECT_EQ(Locks, 3);
        EXPECT_EQ(At("Dup/ann.vcf"), Both);
        EXPECT_EQ(InDeletedItems, 0);
        EXPECT_FALSE(GetItemProcessed(EngineItem(D)));
        EXPECT_TRUE(GetItemSelected(EngineItem(K)) && GetItemSelected(EngineItem(D)));
        break;
      case MergedSavedAnewAsItMoves:
        EXPECT_EQ(At("ann.vcf"), (QStringList{"EMAIL:ann@example.org", "EMAIL:ann@work.org", "TEL:+49 30 9"}));
        EXPECT_EQ(At("Dup/ann.vcf"), Both);
        EXPECT_EQ(InDeletedItems, 0);
        EXPECT_FALSE(GetItemProcessed(EngineItem(K)));
        break;
    }
  }
}

// A mail the scan could not read (a file cut off to nothing) is told in steps 2 and 3 with its reason: the scan
// is incomplete, never "Scan complete".
TEST_F(MailWindowTest, AMailTheScanCouldNotReadIsToldInStepsTwoAndThree) {
  TZuqIniFile& Ini = Settings.GeSettingsIniFile();
  Ini.EraseSection(QStringLiteral("Sources"));
  for (const char* F : {"cut/cur", "cut/new", "cut/tmp"}) Tree.mkdir(QString::fromLatin1(F));
  const QByteArray Same = "From: Ann <a@example.org>\nTo: b@example.org\nSubject: Same\n\nThe same body.\n";
  Tree.write("cut/cur/1700000001.M1P1.host:2,S", Same);
  Tree.write("cut/cur/1700000002.M1P1.host:2,S", Same);
  const QString Empty = Tree.write("cut/new/1700000003.M1P1.host", "");
  Ini.WriteString(QStringLiteral("Sources"), QStringLiteral("MaildirRoot0"), Tree.path("cut"));
  Open(cmEmails);
  PickTopFolder(QStringLiteral("cut"));
  Main->lSelectFoldersDClick(1);
  Main->Scan()->crbStartClick(Control<QPushButton>(Main.get(), "crbStart"));
  ASSERT_TRUE(WaitFor([this] { return Main->Scan()->StartTag() == 0 && !IsScanRunning() && Model()->RowCount() == 2; }));
  EXPECT_EQ(Control<QLabel>(Main.get(), "txtProgressStatus")->text(), "SCAN INCOMPLETE");
  EXPECT_EQ(Control<QPushButton>(Main.get(), "cbStep2")->findChild<QLabel*>("lbStep2ProgressStat")->text(),
            "Scan incomplete, messages unread ");
  EXPECT_EQ(Control<QLabel>(Main.get(), "lbScanNote")->text(),
            "1 message could not be read and was not compared: " + Empty + ": not readable as a mail");
  Main->SetActiveStep(3, true);
  EXPECT_EQ(Control<QLabel>(Main.get(), "edScanNote")->text(), "1 message unread (see the log).");
  EXPECT_TRUE(Control<QLabel>(Main.get(), "edScanNote")->isVisibleTo(Main.get()));
}

// The Message-IDs of each mbox file as Python's mailbox module reads them, counted.
std::map<QString, std::map<QString, int>> MboxMessageIds(const QStringList& Files) {
  static const char* Script = R"PY(
import sys, json, mailbox, os
out = {}
for f in sys.argv[1:]:
    ids = {}
    if os.path.exists(f):
        for m in mailbox.mbox(f, create=False):
            k = (m['Message-ID'] or '').strip()
            ids[k] = ids.get(k, 0) + 1
    out[f] = ids
print(json.dumps(out))
)PY";
  QProcess P;
  P.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-c"), QString::fromLatin1(Script)} + Files);
  EXPECT_TRUE(P.waitForFinished(60000));
  EXPECT_EQ(P.exitCode(), 0) << P.readAllStandardError().toStdString();
  std::map<QString, std::map<QString, int>> R;
  const QJsonObject O = QJsonDocument::fromJson(P.readAllStandardOutput()).object();
  for (auto F = O.begin(); F != O.end(); ++F) {
    const QJsonObject Ids = F.value().toObject();
    for (auto It = Ids.begin(); It != Ids.end(); ++It) R[F.key()][It.key()] = It.value().toInt();
  }
  return R;
}

// Envelope lines as delivery programs write them, with something after the year or no sender, each after a
// multipart mail that has its copy in another mailbox: each starts a mail of its own. Remove All Now takes the
// Inbox's copies (the Old ones are kept) and only those go to Trash; the mails after them stay where they were.
// Step 2 shows what the removal frees, and a file beside the mailboxes that is none is named as not scanned.
TEST_F(MailWindowTest, EveryEnvelopeFormStartsAMailAndOnlyTheDuplicateGoesToTrash) {
  TZuqIniFile& Ini = Settings.GeSettingsIniFile();
  Ini.EraseSection(QStringLiteral("Sources"));
  const char* Forms[] = {
      "From a@x.example Tue Dec 15 10:00:00 2026 +0000",
      "From a@x.example Tue Dec 15 10:00:00 2026 UTC",
      "From a@x.example Tue Dec 15 10:00:00 2026 remote from host",
      "From a@x.example Tue Dec 15 10:00:00 2026 ",
      "From Tue Dec 15 10:00:00 2026",
  };
  const auto Report = [](int K, bool Filtered) {
    const QByteArray N = QByteArray::number(K);
    return "From ann@x.example Mon Dec 14 09:00:00 2026\nFrom: Ann <ann@x.example>\nTo: Bob <bob@x.example>\n"
           "Subject: Report " + N + "\nMessage-ID: <m-" + N + "@x.example>\n" +
           (Filtered ? "X-Filtered: checked by the delivery program of the mail server, no threat found\n" : "") +
           "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b-" + N + "\"\n\n--b-" + N +
           "\nContent-Type: text/plain\n\nThe report " + N + ".\n--b-" + N + "--\n\n";
  };
  QByteArray Inbox, Old;
  for (int K = 0; K < 5; ++K) {
    const QByteArray N = QByteArray::number(K);
    Inbox += Report(K, true) + Forms[K] + "\nFrom: Carl <carl@x.example>\nTo: Bob <bob@x.example>\nSubject: Other " + N +
             "\nMessage-ID: <j-" + N + "@x.example>\n\nOther text " + N + ".\n\n";
    Old += Report(K, false);
  }
  const QString InboxFile = Tree.write("box/Inbox", Inbox), OldFile = Tree.write("box/Old", Old);
  // Text with a mail further on is no mailbox either: mail readers open a mailbox by its first line.
  const QString Notes = Tree.write("box/Notes", "\n  Shopping list\nmilk\n\n" + Report(9, false));
  const QString TrashFile = Tree.path("box/Trash");
  const auto Before = MboxMessageIds({InboxFile, OldFile});
  ASSERT_EQ(Before.at(InboxFile).size(), 10u);
  Ini.WriteString(QStringLiteral("Sources"), QStringLiteral("MboxFolder"), Tree.path("box"));
  Settings.ShowConfMessages = false;
  Open(cmEmails);
  for (const char* F : {"Old", "Inbox", "Notes"}) {
    PickTopFolder(QString::fromLatin1(F));
    Main->lSelectFoldersDClick(1);
  }
  ScanToRows(10);
  Main->SetActiveStep(2, true);
  EXPECT_EQ(Control<QLabel>(Main.get(), "txtCountFilesScaned")->text(), "15");
  const QString Note = Control<QLabel>(Main.get(), "lbScanNote")->text();
  EXPECT_TRUE(Note.contains("Not scanned: 1 file that is no mailbox")) << Note.toStdString();
  EXPECT_TRUE(Note.contains("\"" + Notes + "\" was not scanned: it is no mailbox, its first line starts no mail: "
                            "\"Shopping list\"."))
      << Note.toStdString();
  const QString Shown = Control<QLabel>(Main.get(), "txtCountSpaceUsed")->text() + " " +
                        Control<QLabel>(Main.get(), "txtCountSpaceUsedMetr")->text();

  Main->SetActiveStep(3, true);
  Act()->crbRemoveAllClick();
  const auto After = MboxMessageIds({InboxFile, OldFile, TrashFile});
  for (int K = 0; K < 5; ++K) {
    SCOPED_TRACE(Forms[K]);
    const QString M = QStringLiteral("<m-%1@x.example>").arg(K), J = QStringLiteral("<j-%1@x.example>").arg(K);
    EXPECT_EQ(After.at(TrashFile).count(M) ? After.at(TrashFile).at(M) : 0, 1);
    EXPECT_EQ(After.at(OldFile).count(M) ? After.at(OldFile).at(M) : 0, 1);
    EXPECT_EQ(After.at(InboxFile).count(J) ? After.at(InboxFile).at(J) : 0, 1) << "the mail after it left the Inbox";
    EXPECT_EQ(After.at(InboxFile).count(M), 0u);
  }
  EXPECT_EQ(After.at(TrashFile).size(), 5u);
  EXPECT_EQ(After.at(InboxFile).size(), 5u);
  // What Remove All Now freed is what step 2 showed.
  const std::int64_t Freed = Inbox.size() + Old.size() - QFileInfo(InboxFile).size() - QFileInfo(OldFile).size();
  QString Unit, Number;
  SplitFileSize(Unit, Number, Freed);
  EXPECT_EQ(Shown, Number + " " + Unit.trimmed());
  EXPECT_EQ(Read(OldFile), Old);
}

// Two copies of each of two mails in one Maildir folder, the copies of different sizes (one came with more header
// lines): step 2's Space Used is what Remove All Now moves out of the folder, by the files' sizes on disk, whichever
// copy of a group stands first.
TEST_F(MailWindowTest, SpaceUsedIsWhatRemoveAllNowFrees) {
  TZuqIniFile& Ini = Settings.GeSettingsIniFile();
  Ini.EraseSection(QStringLiteral("Sources"));
  for (const char* F : {"box/new", "box/tmp"}) Tree.mkdir(QString::fromLatin1(F));
  QByteArray Relayed;
  for (int K = 0; K < 30; ++K)
    Relayed += "Received: from relay" + QByteArray::number(K) + ".example.org by mx.example.org; Mon, 6 Nov 2023\n";
  const auto Mail = [](const QByteArray& Subject) {
    return "From: Ann <a@example.org>\nTo: b@example.org\nSubject: " + Subject + "\n\nThe text of " + Subject + ".\n";
  };
  // The small copy first in the folder for one mail, the large one first for the other.
  const QStringList Files{Tree.write("box/cur/1700000001.M1P1.host:2,S", Mail("One")),
                          Tree.write("box/cur/1700000002.M1P1.host:2,S", Relayed + Mail("One")),
                          Tree.write("box/cur/1700000003.M1P1.host:2,S", Relayed + Mail("Two")),
                          Tree.write("box/cur/1700000004.M1P1.host:2,S", Mail("Two"))};
  const auto SizeOnDisk = [&Files] {
    std::int64_t Sum = 0;
    for (const QString& F : Files) Sum += QFileInfo(F).exists() ? QFileInfo(F).size() : 0;
    return Sum;
  };
  const std::int64_t Before = SizeOnDisk();
  Ini.WriteString(QStringLiteral("Sources"), QStringLiteral("MaildirRoot0"), Tree.path("box"));
  Settings.ShowConfMessages = false;
  Open(cmEmails);
  PickTopFolder(QStringLiteral("box"));
  Main->lSelectFoldersDClick(1);
  ScanToRows(4);
  Main->SetActiveStep(2, true);
  const QString Shown = Control<QLabel>(Main.get(), "txtCountSpaceUsed")->text() + " " +
                        Control<QLabel>(Main.get(), "txtCountSpaceUsedMetr")->text();
  Main->SetActiveStep(3, true);
  Act()->crbRemoveAllClick();
  EXPECT_EQ(FilesIn(Tree.path("box/cur")), 2);
  QString Unit, Number;
  SplitFileSize(Unit, Number, Before - SizeOnDisk());
  EXPECT_EQ(Shown, Number + " " + Unit.trimmed());
}

// A group card beside the contacts is no contact: not counted among the contacts scanned, and named as not scanned.
TEST_F(MailWindowTest, AGroupCardIsToldAsNotScanned) {
  Open(cmContacts);
  PickTopFolder(QStringLiteral("contacts"));
  Main->lSelectFoldersDClick(1);
  ScanToRows(4);
  Main->SetActiveStep(2, true);
  // ann, ann2, bob, cat and Friends/bob; team.vcf is a group card.
  EXPECT_EQ(Control<QLabel>(Main.get(), "txtCountFilesScaned")->text(), "5");
  const QString Note = Control<QLabel>(Main.get(), "lbScanNote")->text();
  EXPECT_TRUE(Note.contains("Not scanned: 1 group card")) << Note.toStdString();
}

// A mailbox another mail program keeps in the MMDF form (each mail between lines of four ^A) is no mbox: it is
// named as not scanned with its first line written out, not as an empty pair of quotes.
TEST_F(MailWindowTest, AnMmdfMailboxIsNamedWithItsSeparatorLineWrittenOut) {
  TZuqIniFile& Ini = Settings.GeSettingsIniFile();
  Ini.EraseSection(QStringLiteral("Sources"));
  const QByteArray Mail = "From: Ann <ann@x.example>\nTo: Bob <bob@x.example>\nSubject: Notes\n\nText.\n";
  Tree.write("box/Inbox", "From ann@x.example Mon Dec 14 09:00:00 2026\n" + Mail + "\n");
  Tree.write("box/Old", "From ann@x.example Mon Dec 14 09:00:00 2026\n" + Mail);
  const QString Mmdf = Tree.write("box/Saved", "\x01\x01\x01\x01\n" + Mail + "\x01\x01\x01\x01\n");
  Ini.WriteString(QStringLiteral("Sources"), QStringLiteral("MboxFolder"), Tree.path("box"));
  Settings.ShowConfMessages = false;
  Open(cmEmails);
  for (const char* F : {"Inbox", "Old", "Saved"}) {
    PickTopFolder(QString::fromLatin1(F));
    Main->lSelectFoldersDClick(1);
  }
  ScanToRows(2);
  Main->SetActiveStep(2, true);
  const QString Note = Control<QLabel>(Main.get(), "lbScanNote")->text();
  EXPECT_TRUE(Note.contains("\"" + Mmdf + "\" was not scanned: it is no mailbox, its first line starts no mail: "
                            "\"\\x01\\x01\\x01\\x01\"."))
      << Note.toStdString();
}

// A delete cut off after it copied mails into Trash, before it took them out of Inbox, left its note beside Inbox:
// the next start names the mails in Trash by the byte they start at, and leaves Inbox, Trash and the note alone.
TEST_F(MailWindowTest, MailCopiedIntoTrashByACutOffDeleteIsToldAtTheNextStart) {
  Settings.GeSettingsIniFile().EraseSection(QStringLiteral("Sources"));
  const QString Base = QDir::homePath() + "/.thunderbird";
  ASSERT_FALSE(QFileInfo::exists(Base)) << "the private home holds no mail program profile";
  struct TRemove {
    QString Dir;
    ~TRemove() { QDir(Dir).removeRecursively(); }
  } Remove{Base};
  const QString Local = Base + "/x1y2.default/Mail/Local Folders";
  ASSERT_TRUE(QDir().mkpath(Local));
  auto Put = [](const QString& Path, const QByteArray& Bytes) {
    QFile F(Path);
    ASSERT_TRUE(F.open(QIODevice::WriteOnly));
    F.write(Bytes);
  };
  Put(Base + "/profiles.ini", "[Profile0]\nName=default\nIsRelative=1\nPath=x1y2.default\nDefault=1\n");
  const QByteArray Box = "From - Mon Nov 06 10:00:00 2023\nFrom: Ann <a@example.org>\nSubject: Kept\n\nBody\n\n";
  Put(Local + "/Inbox", Box + Box);
  Put(Local + "/Trash", Box + Box);
  const QString Note = Local + "/.Inbox.twinlark-appended-Z9y8X7";
  const QByteArray NoteBytes = QByteArray::number(Box.size()) + "\n1\n" + QFile::encodeName(Local + "/Trash") + "\n";
  Put(Note, NoteBytes);
  Main.reset();
  Dlg.Calls.clear();
  Open(cmCrcAndSize);
  ASSERT_TRUE(WaitFor([&] { return Control<QTimer>(Main.get(), "CheckTimer")->property("Tag").toInt() == 1; }));
  ASSERT_EQ(Dlg.Calls.size(), 1u);
  EXPECT_EQ(Dlg.Calls[0].DlgType, mtWarning);
  const QString Text = Dlg.Calls[0].Text;
  EXPECT_TRUE(Text.contains(QStringLiteral("the message it moved was copied into %1 from byte %2 on: it may be in both")
                                .arg(Local + "/Trash")
                                .arg(Box.size())))
      << Text.toStdString();
  EXPECT_TRUE(Text.contains(Note)) << Text.toStdString();
  EXPECT_EQ(Read(Local + "/Inbox"), Box + Box);
  EXPECT_EQ(Read(Local + "/Trash"), Box + Box);
  EXPECT_EQ(Read(Note), NoteBytes);
}

// Three cards of one name and no address are one group by their name alone. The copy equal to the kept card is
// checked by the automatic selection; the card with another phone may be another person of that name: it stays
// unchecked and its row tells what it holds beyond the kept card. Delete Selected then leaves it, read back by
// vobject.
TEST_F(MailWindowTest, ACardOfOneNameHoldingMoreIsNotCheckedAndSaysWhat) {
  const QByteArray Jo111 = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Jo Park\r\nN:Park;Jo;;;\r\nTEL;TYPE=CELL:111\r\nEND:VCARD\r\n";
  const QByteArray Jo222 = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Jo Park\r\nN:Park;Jo;;;\r\nTEL;TYPE=CELL:222\r\nEND:VCARD\r\n";
  Tree.write("people/a.vcf", Jo111);
  Tree.write("people/b.vcf", Jo111);
  Tree.write("people/Other/c.vcf", Jo222);
  Settings.GeSettingsIniFile().WriteString(QStringLiteral("Sources"), QStringLiteral("ContactsFolder"), Tree.path("people"));
  Settings.ShowConfMessages = false;
  Open(cmContacts);
  PickTopFolder(QStringLiteral("people"));
  Main->lSelectFoldersDClick(1);
  ScanToRows(3);
  Main->Scan()->crbNextResolveClick();
  const int Other = RowWhere([](PFileItem I) { return QString(I->Path).contains(QStringLiteral("Other")); });
  ASSERT_GE(Other, 0);
  EXPECT_FALSE(GetItemSelected(EngineItem(Other)));
  const int NameColumn = Model()->ColumnIndex(TResultColumn::rcName);
  const QString Shown = Model()->data(Model()->index(Other, NameColumn)).toString();
  EXPECT_TRUE(Shown.startsWith(QStringLiteral("Jo Park"))) << Shown.toStdString();
  EXPECT_TRUE(Shown.contains(QStringLiteral("also holds: TEL (type=cell): 222"))) << Shown.toStdString();
  int Checked = 0;
  for (int R = 0; R < Model()->RowCount(); ++R) Checked += GetItemSelected(EngineItem(R)) ? 1 : 0;
  EXPECT_EQ(Checked, 1) << "one of the two equal cards goes";
  Act()->DeleteSelected();
  EXPECT_TRUE(MessageBoxTexts().isEmpty()) << MessageBoxTexts().join('\n').toStdString();
  EXPECT_EQ(Read(Tree.path("people/Other/c.vcf")), Jo222);
  EXPECT_EQ(int(QFile::exists(Tree.path("people/a.vcf"))) + int(QFile::exists(Tree.path("people/b.vcf"))), 1);
}

}  // namespace
