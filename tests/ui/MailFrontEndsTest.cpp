// The window and the command line act on mail through one store runner: on two copies of the same Maildir and mbox
// stores, the window's Delete Selected and twinlark-cli act delete the same chosen mails, and both stores read back
// by Python's mailbox module hold the same messages afterwards, in the same mailboxes.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>

#include "core/zuqModes.h"
#include "platform/zuqIniFile.h"
#include "plugins/mail/zuqScannerPlugin.h"
#include "ui/MainWindowFixture.h"
#include "ui/zuqDialogHooks.h"
#include "ui/zuqMainActions.h"

using namespace twinlark::test;

namespace {

// Gives empty bytes when the file cannot be opened, so an unreadable fixture is copied as an empty
// file instead of stopping SetUp.
QByteArray Read(const QString& Path) {
  QFile F(Path);
  return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray();
}

// Every message under Root as Python's mailbox module reads it: "<mailbox>\t<subject>\t<sha256 of its body>".
QStringList MessagesByPython(const QString& Root) {
  // A directory with both cur and new below it is read as a Maildir; in every directory but cur,
  // new and tmp, each file whose first five bytes are "From " is read as an mbox. Sorting the
  // lines makes two trees comparable whatever order os.walk visits them in, and a message without
  // a payload hashes as empty bytes.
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
            out.append('%s\t%s\t%s' % (rel, m['subject'], hashlib.sha256(m.get_payload(decode=True) or b'').hexdigest()))
    if os.path.basename(d) in ('cur', 'new', 'tmp'):
        continue
    for f in files:
        p = os.path.join(d, f)
        with open(p, 'rb') as h:
            if not h.read(5) == b'From ':
                continue
        for m in mailbox.mbox(p, create=False):
            out.append('%s\t%s\t%s' % (os.path.relpath(p, root), m['subject'],
                                       hashlib.sha256(m.get_payload(decode=True) or b'').hexdigest()))
print('\n'.join(sorted(out)))
)PY";
  QProcess P;
  P.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromLatin1(Script), Root});
  // A timeout or a non-zero exit comes back as one line holding Python's error output, so a failed
  // comparison prints the error.
  if (!P.waitForFinished(30000) || P.exitCode() != 0) return {QStringLiteral("python failed: ") + P.readAllStandardError()};
  // SkipEmptyParts drops the empty part after the final newline, so an empty tree gives an empty
  // list.
  return QString::fromUtf8(P.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// A mail stays when it is in the first Maildir's inbox; every other row of a group is chosen.
bool Chosen(const QString& Folder) { return Folder != QStringLiteral("Personal\\Inbox\\"); }

class MailFrontEnds : public MainWindowFixture<> {
 protected:
  // Every fixture file, hidden ones included, is copied twice under the same relative paths: "w/"
  // for the window and "c/" for the command line, so both sides start from identical stores.
  void SetUp() override {
    MainWindowFixture::SetUp();
    InstallDialogHooks();
    fConfMessages = Settings.ShowConfMessages;
    const QString Fixtures = QStringLiteral(TWINLARK_TEST_DATA_DIR "/mail");
    for (const char* Copy : {"w", "c"}) {
      QDirIterator It(Fixtures, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
      while (It.hasNext()) {
        const QString F = It.next();
        Tree.write(QString::fromLatin1(Copy) + QLatin1Char('/') + QDir(Fixtures).relativeFilePath(F), Read(F));
      }
    }
    // These options are what the window compares by; their bits are also written into the command
    // line's report further down.
    Settings.OutlookOptions = TOutlookOptions{TOutlookOption::olFrom, TOutlookOption::olTo, TOutlookOption::olSubject,
                                              TOutlookOption::olContent, TOutlookOption::olSubfolders};
  }
  // The window is destroyed and the Sources section erased before the base fixture tears down, and
  // the scanner hooks are reset so no later test inherits them.
  void TearDown() override {
    Settings.ShowConfMessages = fConfMessages;
    Main.reset();
    Settings.GeSettingsIniFile().EraseSection(QStringLiteral("Sources"));
    OlScannerHooks = TOlScannerHooks{};
    MainWindowFixture::TearDown();
  }
  bool fConfMessages = true;
};

TEST_F(MailFrontEnds, TheWindowAndTheCommandLineDeleteTheSameMails) {
  const QString Cli = QStringLiteral(TWINLARK_TOOLS_DIR "/twinlark-cli/twinlark-cli");
  // Fails with a hint when the command-line tool has not been built.
  ASSERT_TRUE(QFileInfo(Cli).isExecutable()) << "build the twinlark-cli target first";
  // The window, on the first copy.
  TZuqIniFile& Ini = Settings.GeSettingsIniFile();
  // The section is cleared first so only the three sources of the "w" copy are set.
  Ini.EraseSection(QStringLiteral("Sources"));
  Ini.WriteString(QStringLiteral("Sources"), QStringLiteral("MaildirRoot1"), Tree.path("w/Personal"));
  Ini.WriteString(QStringLiteral("Sources"), QStringLiteral("MaildirRoot2"), Tree.path("w/Work"));
  Ini.WriteString(QStringLiteral("Sources"), QStringLiteral("MboxFolder"), Tree.path("w/mbox"));
  Settings.ShowConfMessages = false;
  Settings.SetComparisonMode(cmEmails);
  OpenWindow();
  for (const char* Store : {"Personal", "Work", "mbox"}) {
    PickTopFolder(QString::fromLatin1(Store));
    Main->lSelectFoldersDClick(1);
  }
  Main->Scan()->crbStartClick(Control<QPushButton>(Main.get(), "crbStart"));
  // Waits until the Start tag is back to 0, no scan is running and the scan has found at least one
  // row.
  ASSERT_TRUE(WaitFor([this] { return Main->Scan()->StartTag() == 0 && !IsScanRunning() && Model()->RowCount() > 0; }));
  Main->SetActiveStep(3, true);
  const int Rows = Model()->RowCount();
  EngineUnSelectAll(Model());
  int ChosenRows = 0;
  for (int R = 0; R < Rows; ++R)
    if (Chosen(EngineItem(R)->Path)) {
      SetItemSelected(EngineItem(R), true);
      ++ChosenRows;
    }
  // At least one row must be chosen, or both sides would trivially match.
  ASSERT_GT(ChosenRows, 0);
  Main->Actions()->DeleteSelected();
  // A delete that shows any message box fails here, and the texts are printed.
  EXPECT_TRUE(MessageBoxTexts().isEmpty()) << MessageBoxTexts().join('\n').toStdString();
  int Done = 0;
  // Counts processed rows over all rows, so a processed row that was not chosen also breaks the
  // equality.
  for (int R = 0; R < Rows; ++R) Done += GetItemProcessed(EngineItem(R)) ? 1 : 0;
  EXPECT_EQ(Done, ChosenRows);

  // The command line, on the second copy, with the window's comparison options.
  QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
  // The command line runs with HOME set to a fresh directory inside the tree, not the user's own.
  Env.insert(QStringLiteral("HOME"), Tree.mkdir("home"));
  QProcess Scan;
  Scan.setProcessEnvironment(Env);
  Scan.start(Cli, {"scan", "--mode", "4", "--maildir", Tree.path("c/Personal"), "--maildir", Tree.path("c/Work"),
                   "--mbox", Tree.path("c/mbox"), "--progress", "none"});
  // Scans the "c" copy's same three stores and writes the report as JSON on standard output.
  ASSERT_TRUE(Scan.waitForFinished(60000));
  ASSERT_EQ(Scan.exitCode(), 0) << Scan.readAllStandardError().toStdString();
  QJsonObject Report = QJsonDocument::fromJson(Scan.readAllStandardOutput()).object();
  // Puts the window's option bits into the report that act reads.
  Report.insert(QStringLiteral("options"), static_cast<int>(Settings.OutlookOptions.ToBits()));
  QJsonArray Groups = Report.value(QStringLiteral("groups")).toArray();
  // toArray and toObject return copies, so each changed item is written back into its array, each
  // array into its group and each group into the groups array. Without these write-backs the saved
  // report would carry no "selected" flags.
  for (int G = 0; G < Groups.size(); ++G) {
    QJsonObject Group = Groups[G].toObject();
    QJsonArray Items = Group.value(QStringLiteral("items")).toArray();
    for (int I = 0; I < Items.size(); ++I) {
      QJsonObject Item = Items[I].toObject();
      Item.insert(QStringLiteral("selected"), Chosen(Item.value(QStringLiteral("folder")).toString()));
      Items[I] = Item;
    }
    Group.insert(QStringLiteral("items"), Items);
    Groups[G] = Group;
  }
  Report.insert(QStringLiteral("groups"), Groups);
  Tree.write("report.json", QJsonDocument(Report).toJson());
  QProcess Act;
  Act.setProcessEnvironment(Env);
  Act.start(Cli, {"act", "--report", Tree.path("report.json"), "--action", "delete", "--progress", "none"});
  ASSERT_TRUE(Act.waitForFinished(60000));
  const QByteArray Out = Act.readAllStandardOutput();
  EXPECT_EQ(Act.exitCode(), 0) << Out.toStdString() << Act.readAllStandardError().toStdString();
  // Act must report one "done\tdelete\t" line for each row the window chose.
  EXPECT_EQ(QString::fromUtf8(Out).count("done\tdelete\t"), ChosenRows) << Out.toStdString();

  // Both stores hold the same messages in the same mailboxes.
  const QStringList Window = MessagesByPython(Tree.path("w")), Command = MessagesByPython(Tree.path("c"));
  // Both sorted listings must match line for line: the same mailbox, subject and body hash for
  // every message.
  EXPECT_EQ(Window, Command) << Window.join('\n').toStdString() << "\n--\n" << Command.join('\n').toStdString();
  // Each chosen mail went into a trash, beside what the trash folders held before.
  const qsizetype TrashBefore =
      MessagesByPython(QStringLiteral(TWINLARK_TEST_DATA_DIR "/mail")).filter(QStringLiteral("Trash")).size();
  // Lines containing "Trash" are counted in the untouched fixtures and in the window's tree. For
  // example, with 2 such messages before and 3 chosen rows, 5 are expected.
  EXPECT_EQ(Window.filter(QStringLiteral("Trash")).size(), TrashBefore + ChosenRows) << Window.join('\n').toStdString();
}

}  // namespace
