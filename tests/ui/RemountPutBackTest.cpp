// A removable disk unplugged and plugged in again while files a move put on it wait to go back: FAT through fusefat
// and exFAT through exfat-fuse (which number their files anew at every mount, under the same device number) and
// ext4 on a new loop device (a new device number). The real window moves the files onto the disk; the put-back at
// the next start, and an Undo retried after the disk is back, bring every untouched file back with the time the
// scan saw, call none of them changed, and name the one file edited in place, whose bytes are kept. Judged by
// sha256sum and stat.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <fcntl.h>
#include <sys/stat.h>

#include "core/zuqSettings.h"
#include "engine/zuqScanEngine.h"
#include "engine/zuqUndoJournal.h"
#include "support/RemovableVolume.h"
#include "support/TestEnv.h"
#include "ui/dialogs/zuqMoveDlg.h"
#include "ui/zuqMainActions.h"
#include "ui/zuqProgram.h"
#include "ui/zuqUndoForm.h"
#include "MainWindowFixture.h"

using namespace twinlark::test;

namespace {

constexpr int Files = 4;
constexpr int Edited = 2;  // the file edited in place on the disk

QString Sha256(const QString& Path) {
  QProcess P;
  P.start(QStringLiteral("sha256sum"), {QStringLiteral("-b"), Path});
  P.waitForFinished(30000);
  return QString::fromUtf8(P.readAllStandardOutput()).section(QLatin1Char(' '), 0, 0);
}

// The modification time as stat prints it, to the nanosecond.
QString MTime(const QString& Path) {
  QProcess P;
  P.start(QStringLiteral("stat"), {QStringLiteral("-c"), QStringLiteral("%y"), Path});
  P.waitForFinished(30000);
  return QString::fromUtf8(P.readAllStandardOutput()).trimmed();
}

QStringList FilesBelow(const QString& Folder) {
  QProcess P;
  P.start(QStringLiteral("find"), {Folder, QStringLiteral("-type"), QStringLiteral("f")});
  P.waitForFinished(30000);
  QStringList L = QString::fromUtf8(P.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  L.sort();
  return L;
}

const char* KindName(TRemovableKind K) {
  switch (K) {
    case TRemovableKind::FuseFat: return "fusefat";
    case TRemovableKind::ExfatFuse: return "exfat-fuse";
    case TRemovableKind::Ext4Loop: return "ext4 on a new loop device";
  }
  return "";
}

class RemountPutBackTest : public MainWindowFixture<> {
 protected:
  // Pairs keep/fN, dup/fN with a modification time of nanoseconds, as a scan of a real disk sees them.
  QString MakeTree(const QString& Base) {
    for (int I = 0; I < Files; ++I) {
      const QByteArray Bytes = RandomBytes(5000 + I, 700 + I);
      Tree.write(QStringLiteral("%1/src/keep/f%2.bin").arg(Base).arg(I), Bytes);
      const QString Dup = Tree.path(QStringLiteral("%1/src/dup/f%2.bin").arg(Base).arg(I));
      Tree.write(QStringLiteral("%1/src/dup/f%2.bin").arg(Base).arg(I), Bytes);
      const timespec Times[2] = {{1700000000 + I, 123456789}, {1600000000 + I, 987654321}};
      EXPECT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(Dup).constData(), Times, 0), 0);
    }
    return Tree.path(Base);
  }
  QString Dup(const QString& W, int I) const { return W + QStringLiteral("/src/dup/f%1.bin").arg(I); }

  // Scans W/src and moves the dup rows onto the disk through the window's move command.
  void MoveOnto(const QString& W, const QString& Folder) {
    ScanFolder(W + "/src", 2 * Files);
    EngineUnSelectAll(Model());
    for (int R = 0; R < Model()->RowCount(); ++R) {
      QString S;
      GetItemFullName(EngineItem(R), S);
      if (S.contains("/dup/")) SetItemSelected(EngineItem(R), true);
    }
    Dlg.DialogHandlers["TfmMove"] = [Folder](QDialog& D) {
      auto& F = static_cast<TfmMove&>(D);
      F.edFolder->setText(Folder);
      F.chkKFS->setChecked(false);  // the files straight into the folder
      F.Button1->click();
      return F.result();
    };
    Main->Actions()->MoveSelected();
    ASSERT_EQ(FilesBelow(Folder).size(), Files);
  }
  // Writes other bytes over the start of a file, keeping its size.
  static void EditInPlace(const QString& Path) {
    QFile F(Path);
    ASSERT_TRUE(F.open(QIODevice::ReadWrite));
    F.write("EDITED IN PLACE");
  }
};

}  // namespace

TEST_F(RemountPutBackTest, FilesOnADiskPluggedInAgainComeBackWithTheirScanTimesAndOnlyTheEditedOneIsNamed) {
  int Tried = 0;
  for (const TRemovableKind Kind : {TRemovableKind::FuseFat, TRemovableKind::ExfatFuse, TRemovableKind::Ext4Loop}) {
    for (const bool AtStart : {true, false}) {
      SCOPED_TRACE(std::string(KindName(Kind)) + (AtStart ? ", put back at the next start" : ", Undo retried"));
      RemovableVolume Disk(Kind);
      if (!Disk.Mounted()) {
        std::fprintf(stderr, "%s cannot be mounted here (%s): not tried\n", KindName(Kind),
                     Disk.Error().toLocal8Bit().constData());
        continue;
      }
      ++Tried;
      const QString W = MakeTree(QStringLiteral("%1-%2").arg(int(Kind)).arg(AtStart));
      QStringList Sums, Times;
      for (int I = 0; I < Files; ++I) {
        Sums << Sha256(Dup(W, I));
        Times << MTime(Dup(W, I));
      }
      OpenWindow();
      InstallMainWindowHooks(Main.get());  // the undo's report in its own window
      MoveOnto(W, Disk.Root() + "/moved");
      const QString EditedThere = Disk.Root() + QStringLiteral("/moved/f%1.bin").arg(Edited);
      EditInPlace(EditedThere);
      const QString EditedSum = Sha256(EditedThere);
      QStringList Said;
      if (AtStart) {
        // The program ends without its close (the journal stays); the disk is pulled out and plugged in again.
        RemoveMainWindowHooks();
        Main.reset();
        Dlg.Calls.clear();
        Disk.Unmount();
        ASSERT_TRUE(Disk.Mount()) << Disk.Error().toStdString();
        Dlg.Answer(mrYes);
        OpenWindow();
        ASSERT_TRUE(WaitFor([&] { return MessageBoxTexts().size() >= 2; }, 20000))
            << MessageBoxTexts().join("|").toStdString();
        Said = MessageBoxTexts();
        EXPECT_TRUE(Said[0].contains(QStringLiteral("while %1 files of its actions could still be undone").arg(Files)))
            << Said[0].toStdString();
        EXPECT_TRUE(Said[1].startsWith(QStringLiteral("1 item of %1 was not moved back.").arg(Files)))
            << Said[1].toStdString();
        EXPECT_TRUE(Said[1].contains(Dup(W, Edited) + " -> changed after the action; it was left where it is"))
            << Said[1].toStdString();
        // Told once: nothing is offered again.
        EXPECT_TRUE(ReadUndoJournal(DefaultUndoJournalFile()).empty());
      } else {
        // The disk is out while Undo runs: each file is not reachable now; Retry once it is back.
        Disk.Unmount();
        int Shown = 0;
        Dlg.DialogHandlers["TfmUndo"] = [&](QDialog& D) {
          auto& F = static_cast<TfmUndo&>(D);
          Said << F.LogText();
          if (++Shown == 1) {
            EXPECT_EQ(F.LogText().count(" -> not reachable now ("), Files) << F.LogText().toStdString();
            EXPECT_FALSE(F.LogText().contains("Source file does not exist")) << F.LogText().toStdString();
            EXPECT_TRUE(Disk.Mount()) << Disk.Error().toStdString();
            return 4;  // Retry
          }
          return 1;
        };
        Main->Actions()->UndoLastAction();
        ASSERT_EQ(Shown, 2) << Said.join("|").toStdString();
        const QString Log = Said[1];
        EXPECT_EQ(Log.count(" -> "), 1) << Log.toStdString();
        EXPECT_TRUE(Log.contains(Dup(W, Edited) + " -> changed after the action; its contents were kept"))
            << Log.toStdString();
        Dlg.DialogHandlers.erase("TfmUndo");
      }
      for (int I = 0; I < Files; ++I) {
        SCOPED_TRACE(I);
        if (I == Edited && AtStart) {
          // Left on the disk as it is.
          EXPECT_FALSE(QFileInfo::exists(Dup(W, I)));
          EXPECT_EQ(Sha256(EditedThere), EditedSum);
          continue;
        }
        ASSERT_TRUE(QFileInfo::exists(Dup(W, I)));
        if (I == Edited) {
          EXPECT_EQ(Sha256(Dup(W, I)), EditedSum);  // back with its new bytes
          continue;
        }
        EXPECT_EQ(Sha256(Dup(W, I)), Sums[I]);
        EXPECT_EQ(MTime(Dup(W, I)), Times[I]);
      }
      EXPECT_EQ(FilesBelow(Disk.Root()).size(), AtStart ? 1 : 0) << FilesBelow(Disk.Root()).join('\n').toStdString();
      RemoveMainWindowHooks();
      Main.reset();
      Dlg.Calls.clear();
      QFile::remove(DefaultUndoJournalFile());
    }
  }
  if (Tried == 0) GTEST_SKIP() << "no removable disk can be mounted here";
}
