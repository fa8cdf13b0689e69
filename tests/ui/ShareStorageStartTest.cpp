// Share Storage through the window on XFS (reflink) and btrfs loop images, and a program that ended without its
// close: the next start tells which files share their storage with which, and Yes makes the copies separate again.
// Replace with Hard Link the same way: the next start gives each name a copy of its own again. Judged by sha256sum,
// stat(1), du and filefrag; skipped with the reason where the images cannot be mounted (no root).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "core/zuqSettings.h"
#include "core/zuqUtilsFormat.h"
#include "engine/zuqScanEngine.h"
#include "engine/zuqUndoJournal.h"
#include "support/LoopVolume.h"
#include "support/OtherWriter.h"
#include "support/TestEnv.h"
#include "ui/dialogs/zuqDeleteDlg.h"
#include "ui/zuqMainActions.h"
#include "MainWindowFixture.h"

using namespace twinlark::test;

namespace {

QString Tool(const QString& Program, const QStringList& Args) {
  QProcess P;
  P.start(Program, Args);
  P.waitForFinished(60000);
  return QString::fromUtf8(P.readAllStandardOutput());
}
QString Sha256(const QString& Path) { return Tool("sha256sum", {Path}).section(' ', 0, 0); }
QString StatOf(const QString& Path) { return Tool("stat", {"-c", "%i:%u:%g:%a:%y", Path}).trimmed(); }
bool ShownShared(const QString& Path) { return Tool("/usr/sbin/filefrag", {"-v", Path}).contains("shared"); }

class SpaceStartFixture : public MainWindowFixture<> {
 protected:
  // Opens the window, scans Root (Files rows), checks the rows under a "b" folder and takes Choice in the delete
  // dialog.
  void ActOnTheCopies(const QString& Root, int Files, QRadioButton* TfmDelete::*Choice) {
    OpenWindow();
    ScanFolder(Root, Files);
    EngineUnSelectAll(Model());
    for (int R = 0; R < Model()->RowCount(); ++R) {
      QString S;
      GetItemFullName(EngineItem(R), S);
      SetItemSelected(EngineItem(R), S.contains("/b/"));
    }
    Dlg.DialogHandlers["TfmDelete"] = [Choice](QDialog& D) {
      auto& F = static_cast<TfmDelete&>(D);
      (F.*Choice)->click();
      F.bYes->click();
      return F.result();
    };
    Main->Actions()->DeleteSelected();
  }
  // The program ends without its close (a kill, a logout); the next start's first message, answered Yes.
  QString NextStartSays() {
    Main.reset();
    Dlg.Calls.clear();
    Dlg.Answer(mrYes);
    OpenWindow();
    if (!WaitFor([&] { return !MessageBoxTexts().isEmpty(); }, 20000)) return QString();
    return MessageBoxTexts().first();
  }
};

class ShareStorageStartTest : public SpaceStartFixture, public ::testing::WithParamInterface<const char*> {};

}  // namespace

TEST_P(ShareStorageStartTest, TheNextStartTellsWhatSharesItsStorageAndSeparatesTheCopiesOnYes) {
  LoopVolume V(GetParam(), 400);
  if (!V.Mounted()) GTEST_SKIP() << V.Error().toStdString();
  constexpr int Pairs = 3;
  QStringList Dups;
  for (int I = 0; I < Pairs; ++I) {
    const QByteArray Bytes = RandomBytes(300000 + I * 4096, 40 + I);
    for (const char* Side : {"a", "b"}) {
      const QString Path = V.Root() + QStringLiteral("/src/%1/f%2.bin").arg(Side).arg(I);
      QDir().mkpath(QFileInfo(Path).path());
      QFile F(Path);
      ASSERT_TRUE(F.open(QIODevice::WriteOnly));
      ASSERT_EQ(F.write(Bytes), Bytes.size());
    }
    Dups << V.Root() + QStringLiteral("/src/b/f%1.bin").arg(I);
  }
  ::sync();
  QHash<QString, QString> Before;
  for (const QString& D : Dups) Before[D] = Sha256(D) + ' ' + StatOf(D);

  ActOnTheCopies(V.Root() + "/src", 2 * Pairs, &TfmDelete::rbShareStorage);
  ASSERT_FALSE(MessageBoxTexts().isEmpty());
  EXPECT_TRUE(MessageBoxTexts().last().contains(QStringLiteral("Files that share their storage now: %1").arg(Pairs)))
      << MessageBoxTexts().join('|').toStdString();
  for (const QString& D : Dups) EXPECT_TRUE(ShownShared(D)) << D.toStdString();
  // Step 3 tells what the volumes gave back.
  EXPECT_TRUE(Control<QLabel>(Main.get(), "edSizeStats")->text().contains("given back: "))
      << Control<QLabel>(Main.get(), "edSizeStats")->text().toStdString();

  // The program ends without its close (a kill, a logout): the journal stays for the next start.
  const QString Said = NextStartSays();
  ASSERT_FALSE(Said.isEmpty());
  EXPECT_TRUE(Said.contains("during Share Storage")) << Said.toStdString();
  EXPECT_TRUE(Said.contains("Make the copies separate again")) << Said.toStdString();
  for (const QString& D : Dups) {
    EXPECT_TRUE(Said.contains(D + " -> (shares storage with " + V.Root() + "/src/a/")) << Said.toStdString();
    EXPECT_FALSE(ShownShared(D)) << D.toStdString();
    EXPECT_EQ(Sha256(D) + ' ' + StatOf(D), Before.value(D)) << D.toStdString();
  }
  EXPECT_EQ(MessageBoxTexts().size(), 1) << MessageBoxTexts().join('|').toStdString();
  EXPECT_TRUE(ReadUndoJournal(DefaultUndoJournalFile()).empty());
  Main.reset();
}

// Another program holds one of the copies open for writing at the next start: that copy stays shared (its bytes
// could change between a read and its write back), the report counts it alone as not separated, and the journal keeps
// it for the start after, which separates it once the writer has closed it.
TEST_P(ShareStorageStartTest, ACopyOpenForWritingAtTheNextStartIsCountedAloneAndOfferedAgain) {
  LoopVolume V(GetParam(), 400);
  if (!V.Mounted()) GTEST_SKIP() << V.Error().toStdString();
  QStringList Dups;
  for (int I = 0; I < 3; ++I) {
    const QByteArray Bytes = RandomBytes(200000 + I * 4096, 60 + I);
    for (const char* Side : {"a", "b"}) {
      const QString Path = V.Root() + QStringLiteral("/src/%1/f%2.bin").arg(Side).arg(I);
      QDir().mkpath(QFileInfo(Path).path());
      QFile F(Path);
      ASSERT_TRUE(F.open(QIODevice::WriteOnly));
      ASSERT_EQ(F.write(Bytes), Bytes.size());
    }
    Dups << V.Root() + QStringLiteral("/src/b/f%1.bin").arg(I);
  }
  ActOnTheCopies(V.Root() + "/src", 6, &TfmDelete::rbShareStorage);
  for (const QString& D : Dups) ASSERT_TRUE(ShownShared(D)) << D.toStdString();

  // It writes nothing: a write would make the file another than the action left, which no start separates.
  OtherWriter Writer(Dups[1], O_WRONLY | O_APPEND);
  ASSERT_TRUE(Writer.Start());
  NextStartSays();
  const QStringList Said = MessageBoxTexts();
  ASSERT_EQ(Said.size(), 2) << Said.join('|').toStdString();
  EXPECT_TRUE(Said[1].contains("1 item of 3 was not separated.")) << Said[1].toStdString();
  EXPECT_TRUE(Said[1].contains(Dups[1] + " -> ")) << Said[1].toStdString();
  EXPECT_TRUE(Said[1].contains("open for writing in another program")) << Said[1].toStdString();
  EXPECT_FALSE(ShownShared(Dups[0]));
  EXPECT_TRUE(ShownShared(Dups[1]));
  EXPECT_FALSE(ShownShared(Dups[2]));
  ASSERT_TRUE(Writer.Finish());

  // The start after: offered again, and separated now that nobody writes to it.
  const QString Again = NextStartSays();
  EXPECT_TRUE(Again.contains(Dups[1] + " -> (shares storage with")) << Again.toStdString();
  EXPECT_EQ(MessageBoxTexts().size(), 1) << MessageBoxTexts().join('|').toStdString();
  EXPECT_FALSE(ShownShared(Dups[1]));
  EXPECT_TRUE(ReadUndoJournal(DefaultUndoJournalFile()).empty());
  Main.reset();
}

INSTANTIATE_TEST_SUITE_P(Volumes, ShareStorageStartTest, ::testing::Values("xfs", "btrfs"));

namespace {

class HardLinkStartTest : public SpaceStartFixture {};

QByteArray Attr(const QString& Path) {
  char Buf[64];
  const ssize_t N = ::lgetxattr(QFile::encodeName(Path).constData(), "user.who", Buf, sizeof Buf);
  return N < 0 ? QByteArray("<none>") : QByteArray(Buf, static_cast<int>(N));
}

// The name's own bytes, owner, group, permissions, time and attribute (not its inode, which the undo makes anew).
QString OwnOf(const QString& Path) {
  return Sha256(Path) + ' ' + Tool("stat", {"-c", "%u:%g:%a:%y", Path}).trimmed() + ' ' + Attr(Path);
}

}  // namespace

// Replace with Hard Link through the window: step 3 says what the duplicates' blocks took (du), and after a program
// that ended without its close the next start offers the names, and Yes gives each a copy of its own again with its
// bytes, owner, permissions, times and attributes.
TEST_F(HardLinkStartTest, TheNextStartGivesEachLinkedNameItsOwnCopyAgainOnYes) {
  QTemporaryDir Tmp;
  ASSERT_TRUE(Tmp.isValid());
  const QString Root = Tmp.path() + "/src";
  constexpr int Pairs = 3;
  QStringList Dups;
  qint64 Blocks = 0;
  for (int I = 0; I < Pairs; ++I) {
    // Sizes off the block size: the space given back is the blocks, not the bytes.
    const QByteArray Bytes = RandomBytes(1000 + I * 5000, 60 + I);
    for (const char* Side : {"a", "b"}) {
      const QString Path = Root + QStringLiteral("/%1/f%2.bin").arg(Side).arg(I);
      QDir().mkpath(QFileInfo(Path).path());
      QFile F(Path);
      ASSERT_TRUE(F.open(QIODevice::WriteOnly));
      ASSERT_EQ(F.write(Bytes), Bytes.size());
    }
    const QString D = Root + QStringLiteral("/b/f%1.bin").arg(I);
    const QByteArray N = QFile::encodeName(D);
    ::chmod(N.constData(), 0600 + I * 4);
    if (::geteuid() == 0) ::chown(N.constData(), 5000 + I, 6000 + I);
    ::lsetxattr(N.constData(), "user.who", "dup", 3, 0);
    Dups << D;
    Blocks += Tool("du", {"-B1", D}).section('\t', 0, 0).toLongLong();
  }
  QHash<QString, QString> Before;
  for (const QString& D : Dups) Before[D] = OwnOf(D);

  ActOnTheCopies(Root, 2 * Pairs, &TfmDelete::rbReplaceWithHardLink);
  ASSERT_FALSE(MessageBoxTexts().isEmpty());
  EXPECT_TRUE(MessageBoxTexts().last().contains(QStringLiteral("Files replaced with hard links: %1").arg(Pairs)))
      << MessageBoxTexts().join('|').toStdString();
  const QString Given = QStringLiteral("given back: ") + FormatFileSize(Blocks);
  EXPECT_TRUE(Control<QLabel>(Main.get(), "edSizeStats")->text().contains(Given))
      << Control<QLabel>(Main.get(), "edSizeStats")->text().toStdString() << " / " << Given.toStdString();
  for (const QString& D : Dups) EXPECT_EQ(StatOf(D).section(':', 0, 0), StatOf(QString(D).replace("/b/", "/a/")).section(':', 0, 0));

  // The program ends without its close (a kill, a logout): the journal stays for the next start.
  const QString Said = NextStartSays();
  ASSERT_FALSE(Said.isEmpty());
  EXPECT_TRUE(Said.contains("during Replace with Hard Link")) << Said.toStdString();
  for (const QString& D : Dups) {
    EXPECT_TRUE(Said.contains(D + " -> (hard link to " + Root + "/a/")) << Said.toStdString();
    EXPECT_EQ(OwnOf(D), Before.value(D)) << D.toStdString();
    EXPECT_EQ(Tool("stat", {"-c", "%h", D}).trimmed(), "1");
  }
  EXPECT_EQ(MessageBoxTexts().size(), 1) << MessageBoxTexts().join('|').toStdString();
  EXPECT_TRUE(ReadUndoJournal(DefaultUndoJournalFile()).empty());
  Main.reset();
}
