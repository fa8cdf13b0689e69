// Names that are not UTF-8, scanned and acted on through the main window: the scan log and the action's failure
// report and log name each file by its bytes ("\xHH" for each byte outside UTF-8), so two names that differ only
// there never read the same, and no U+FFFD stands in for a byte.
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "MainWindowFixture.h"
#include "core/zuqScanLog.h"
#include "core/zuqUtilsFormat.h"
#include "platform/zuqIniFile.h"
#include "ui/dialogs/zuqDeleteDlg.h"
#include "ui/zuqDialogHooks.h"
#include "ui/zuqMainActions.h"

using namespace twinlark::test;

namespace {

class ForeignNamesWindowTest : public MainWindowFixture<> {};

void WriteNative(const QByteArray& Path, const QByteArray& Data, time_t MTime) {
  const int Fd = ::open(Path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(Fd, 0) << Path.toStdString();
  ASSERT_EQ(::write(Fd, Data.constData(), static_cast<size_t>(Data.size())), Data.size());
  ::close(Fd);
  timespec T[2];
  T[0].tv_sec = T[1].tv_sec = MTime;
  T[0].tv_nsec = T[1].tv_nsec = 0;
  ::utimensat(AT_FDCWD, Path.constData(), T, 0);
}

}  // namespace

// Two duplicates named "a\xFF.bin" and "a\xFE.bin" change after the scan, so the trash refuses both: the report
// and the log tell them apart.
TEST_F(ForeignNamesWindowTest, TheLogAndTheFailureReportNameEachFileByItsBytes) {
  Settings.EnableLogging = true;
  Settings.LogDirectory = Tree.mkdir("logs");
  Settings.LogEvents.Include(leFileFound);
  const QString Dir = Tree.mkdir("n");
  const QByteArray Native = QFile::encodeName(Dir);
  const QByteArray Data = RandomBytes(3000, 4);
  WriteNative(Native + "/keep.bin", Data, 1000000000);
  WriteNative(Native + "/a\xff.bin", Data, 1100000000);
  WriteNative(Native + "/a\xfe.bin", Data, 1100000000);
  InstallDialogHooks();
  OpenWindow();
  ScanFolder(Dir, 3);
  // Both duplicates change after the scan: the action refuses them.
  WriteNative(Native + "/a\xff.bin", Data + "x", 1100000000);
  WriteNative(Native + "/a\xfe.bin", Data + "y", 1100000000);
  Main->Actions()->ComposeSelectionMenu();
  QAction* Rule = Main->Actions()->MenuItem(QStringLiteral("miLeaveOldest"));
  ASSERT_NE(Rule, nullptr);
  Rule->trigger();
  Dlg.DialogHandlers["TfmDelete"] = [](QDialog& D) {
    auto& F = static_cast<TfmDelete&>(D);
    F.rbMoveToRecycleBin->setChecked(true);
    F.bYes->click();
    return F.result();
  };
  Dlg.Answer(mrCancel);  // the failure report: no retry
  Main->Actions()->DeleteSelected();
  const QStringList Messages = MessageBoxTexts();
  ASSERT_FALSE(Messages.isEmpty());
  const QString Report = Messages.last();
  EXPECT_TRUE(Report.contains(Dir + "/a\\xFF.bin")) << Report.toStdString();
  EXPECT_TRUE(Report.contains(Dir + "/a\\xFE.bin")) << Report.toStdString();
  EXPECT_FALSE(Report.contains(QChar(0xFFFD))) << Report.toStdString();
  // Both stay where they are, with the bytes they had.
  for (const char* N : {"/a\xff.bin", "/a\xfe.bin"}) {
    const int Fd = ::open((Native + N).constData(), O_RDONLY);
    ASSERT_GE(Fd, 0) << N;
    QByteArray Got(Data.size() + 1, '\0');
    EXPECT_EQ(::read(Fd, Got.data(), static_cast<size_t>(Got.size())), Got.size());
    ::close(Fd);
    EXPECT_EQ(Got.left(Data.size()), Data);
  }

  const QString LogName = GetLogger().LogFileName();
  Main.reset();
  QFile Log(LogName);
  ASSERT_TRUE(Log.open(QIODevice::ReadOnly)) << LogName.toStdString();
  const QString Text = ZuqDecodeText(Log.readAll());
  EXPECT_FALSE(Text.contains(QChar(0xFFFD))) << Text.toStdString();
  // Found by the scan, and refused by the action.
  EXPECT_GE(Text.count("a\\xFF.bin"), 2) << Text.toStdString();
  EXPECT_GE(Text.count("a\\xFE.bin"), 2) << Text.toStdString();
}
