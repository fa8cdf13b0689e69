// Screenshots of what a person reads along a first hour, in the language asked for, in a private home: step 3
// after a scan of a home-like tree at the window's default size and 1024 pixels wide (dates and counts in the
// language's form, the last column clear of the scroll bar, the header's labels whole), the status bar while the
// pointer rests on a category button, the delete question for the trash and for a permanent delete (and with the
// content modes' hard link and shared storage choices, each chosen in turn), the move
// question for several files, a failure report with the system's reason, the undo report, the start-up offer
// with long "source -> target" lines, and the word of a saved list that left a name out. The real windows are
// shown and answered by a timer. Run it under a display (take-text-screenshots.sh uses xvfb-run).
//
//   twinlark-text-screenshots --out DIR [--lang CODE]
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <utility>

#include "../WindowControls.h"
#include "ShotHome.h"
#include "ShotStart.h"
#include "core/zuqSettings.h"
#include "engine/zuqScanEngine.h"
#include "engine/zuqScanEngineXResultFile.h"
#include "engine/zuqUndo.h"
#include "engine/zuqUndoJournal.h"
#include "engine/zuqUnits.h"
#include "platform/zuqSystemError.h"
#include "ui/dialogs/zuqDeleteDlg.h"
#include "ui/dialogs/zuqMoveDlg.h"
#include "ui/zuqDialogs.h"
#include "ui/zuqLanguageController.h"
#include "ui/zuqMain.h"
#include "ui/zuqMainActionsLogic.h"
#include "ui/zuqMainLists.h"
#include "ui/zuqMainLogic.h"
#include "ui/zuqMainScan.h"
#include "ui/zuqMessageDlg.h"
#include "ui/zuqUndoForm.h"

namespace {

QString gOut, gLang;
int gFailed = 0;

void Shot(QWidget* W, const QString& Name) {
  Wait(500);
  const QString File = gOut + u'/' + Name + u'-' + gLang + QStringLiteral(".png");
  const bool Ok = W->grab().save(File, "PNG");
  QTextStream(stdout) << (Ok ? "wrote " : "FAILED ") << File << "\n";
  if (!Ok) ++gFailed;
}

// Shoots and answers the next message box.
void AnswerNextBox(const QString& Name, int Answer) {
  QTimer::singleShot(300, [Name, Answer] {
    QElapsedTimer T;
    T.start();
    while (T.elapsed() < 5000) {
      if (auto* D = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
        Shot(D, Name);
        D->done(Answer);
        return;
      }
      Wait(50);
    }
  });
}

QString Write(const QString& Root, const QString& Rel, const QByteArray& Data, const QDateTime& Time) {
  const QString P = Root + u'/' + Rel;
  QDir().mkpath(QFileInfo(P).path());
  QFile F(P);
  if (F.open(QIODevice::WriteOnly)) {
    F.write(Data);
    F.flush();
    F.setFileTime(Time, QFileDevice::FileModificationTime);
  }
  return P;
}

QByteArray Bytes(int Size, int Seed) {
  QByteArray B(Size, Qt::Uninitialized);
  quint32 X = 2463534242u + static_cast<quint32>(Seed) * 7919u;
  for (int I = 0; I < Size; ++I) {
    X ^= X << 13;
    X ^= X >> 17;
    X ^= X << 5;
    B[I] = static_cast<char>(X & 0xFF);
  }
  return B;
}

// The real windows, but the save picker answers with a path of its own.
class TSaveTo final : public IZuqDialogs {
 public:
  explicit TSaveTo(QString Path) : fPath(std::move(Path)) {}
  int MessageDlg(const QString& Msg, TMsgDlgType T, TMsgDlgButtons B) override {
    return RealDialogs().MessageDlg(Msg, T, B);
  }
  int MessageDlgCheck(const QString& Msg, const QString& C, bool& A, TMsgDlgType T, TMsgDlgButtons B) override {
    return RealDialogs().MessageDlgCheck(Msg, C, A, T, B);
  }
  int MessageDlgNote(const QString& Msg, const QString& N, TMsgDlgType T, TMsgDlgButtons B, QRgb C) override {
    return RealDialogs().MessageDlgNote(Msg, N, T, B, C);
  }
  bool PickFolder(const QString&, const QString&, QWidget*, bool, QString&) override { return false; }
  bool PickOpenFile(const QString&, const QString&, QWidget*, QString& FileName) override {
    FileName = fPath;
    return true;
  }
  bool PickOpenFiles(const QString&, const QString&, QWidget*, QStringList&) override { return false; }
  bool PickSaveFile(const QString&, const QString&, const QString&, QWidget*, QString& FileName) override {
    FileName = fPath;
    return true;
  }
  int ExecModal(QDialog& D) override { return RealDialogs().ExecModal(D); }

 private:
  QString fPath;
};

void Hover(QWidget* W) {
  QEnterEvent E(QPointF(3, 3), QPointF(3, 3), W->mapToGlobal(QPointF(3, 3)));
  QCoreApplication::sendEvent(W, &E);
}

}  // namespace

int main(int argc, char** argv) {
  ReadShotOptions(argc, argv, gOut, gLang);
  TPrivateHome Home(QDir::tempPath() + QStringLiteral("/text-shots-XXXXXX"));
  if (!Home.isValid()) return 2;
  const QString H = Home.path();
  UsePrivateHome(H, {"Documents"});

  QApplication App(argc, argv);
  StartShotApplication(gOut, gLang);
  Settings.ShowWLCM = false;
  Settings.CheckForUpdates = false;
  Settings.ShowConfMessages = true;
  Settings.TurnOnTipMode = false;
  Settings.ShowPreview = false;
  Settings.AutoSaveDuplicateList = false;
  Settings.ScanOptions.Exclude(soSkipTemp);  // the files live in the temporary folder

  // A home-like tree: enough groups for the grid to scroll, long and odd names, and a late-evening date.
  const QString Lib = H + QStringLiteral("/Home");
  const QDateTime Evening(QDate(2026, 12, 15), QTime(22, 16, 37));
  for (int I = 0; I < 30; ++I) {
    const QByteArray Data = Bytes(20000 + I * 3000, I + 1);
    const QDateTime When = Evening.addDays(-I * 37);
    Write(Lib, QStringLiteral("Documents/Projects/Quarterly report %1.pdf").arg(I + 1), Data, When);
    Write(Lib, QStringLiteral("Backup/Documents/Projects/Quarterly report %1.pdf").arg(I + 1), Data, When.addSecs(60));
  }
  Write(Lib, QStringLiteral("Downloads/-minus first.txt"), Bytes(4000, 90), Evening);
  Write(Lib, QStringLiteral("Downloads/'-minus first.txt"), Bytes(4000, 90), Evening);

  {
    TfmMain Main;
    ScanFolderInWindow(Main, Lib, 60000);
    Main.resize(MainLogic::MainDefaultWidth, MainLogic::MainDefaultHeight);
    Shot(&Main, QStringLiteral("texts-step3"));
    Main.resize(1024, MainLogic::MainDefaultHeight);
    Shot(&Main, QStringLiteral("texts-step3-1024"));

    // The pointer on a category button: the status bar says what it does.
    for (QPushButton* W : Main.findChildren<QPushButton*>()) {
      if (W->property("Tag").toInt() == 3 && W->parentWidget() &&
          W->parentWidget()->objectName() == QLatin1String("Category")) {
        Hover(W);
        break;
      }
    }
    Shot(&Main, QStringLiteral("texts-category-hover-1024"));
    Settings.ShowConfMessages = false;
    Main.close();
    Settings.ShowConfMessages = true;
  }

  // The questions of the delete and move commands, for several files and the trash, then for a delete for good.
  {
    TfmDelete D;
    D.SetFileCount(1151);
    D.show();
    Shot(&D, QStringLiteral("texts-delete-trash"));
    D.rbDeletePermanently->click();
    Shot(&D, QStringLiteral("texts-delete-permanent"));
  }
  // In the content modes the dialog offers two more choices that keep every name: each choice as it reads.
  {
    TfmDelete D;
    D.SetFileCount(1151);
    D.OfferSpaceActions(true);
    D.show();
    const std::pair<QRadioButton*, const char*> Choices[] = {
        {D.rbMoveToRecycleBin, "trash"},
        {D.rbDeletePermanently, "permanent"},
        {D.rbReplaceWithHardLink, "hardlink"},
        {D.rbShareStorage, "share"}};
    for (const auto& [Choice, Name] : Choices) {
      Choice->click();
      Shot(&D, QStringLiteral("texts-delete-space-") + QLatin1String(Name));
    }
  }
  {
    TfmMove M;
    M.SetFileCount(3);
    M.show();
    Shot(&M, QStringLiteral("texts-move"));
  }

  // A failure report: one file of four, the system's reason in the program's language.
  {
    std::vector<MainActionsLogic::TSkippedFile> Skipped;
    MainActionsLogic::TSkippedFile F;
    F.Path = Lib + QStringLiteral("/Backup/Documents/Projects/Quarterly report 7.pdf");
    F.Reason = twinlark::platform::SystemErrorMessage(EACCES);
    F.SystemError = EACCES;
    Skipped.push_back(F);
    AnswerNextBox(QStringLiteral("texts-failure-report"), mrOk);
    MessageDlg(MainActionsLogic::FailureReportText(
                   MainActionsLogic::FailureCountText(
                       "%n file of %1 was not moved to the Recycle Bin.|%n files of %1 were not moved to the Recycle Bin.",
                       1, 4),
                   Skipped, true),
               mtWarning, mbOK);
  }

  // The undo report: one item of three not moved back, one changed after the action.
  {
    TfmUndo Log;
    Log.SetStatusText(UndoStatusText(faMove, 1, 3, 1));
    Log.AddLogLines({Lib + QStringLiteral("/Downloads/report-2023 (1).pdf -> ") +
                     twinlark::platform::SystemErrorMessage(EEXIST)});
    Log.show();
    Shot(&Log, QStringLiteral("texts-undo-report"));
  }

  // The next start after a run that ended while moved files could still be put back: long folders on both sides.
  {
    std::vector<TJournalEntry> Entries;
    const QString Deep = QStringLiteral("/Pictures/Family and friends/Summer holidays by the sea 2019/Day trips");
    for (int I = 1; I <= 3; ++I) {
      TJournalEntry E;
      E.Action = faMove;
      E.Place = (Lib + Deep + QStringLiteral("/IMG_20190714_%1 (edited copy).jpg").arg(4100 + I)).toLocal8Bit();
      E.Target = Write(Lib, QStringLiteral("Duplicates moved on 2026-12-15") + Deep +
                                QStringLiteral("/IMG_20190714_%1 (edited copy).jpg").arg(4100 + I),
                       Bytes(1000, I), Evening)
                     .toLocal8Bit();
      Entries.push_back(E);
    }
    SetUndoJournalFile(DefaultUndoJournalFile());
    for (const TJournalEntry& E : Entries) JournalActionDone(E);
    SetUndoJournalFile(QString());
    TfmMain Main;
    AnswerNextBox(QStringLiteral("texts-startup-offer"), mrNo);
    Main.OfferInterruptedActions();
    Settings.ShowConfMessages = false;
    Main.close();
  }

  // A saved list that had to leave two names out: one with "[,]", one that is not UTF-8.
  {
    const QByteArray Data = Bytes(9000, 78);
    const QString Odd = Lib + QStringLiteral("/Odd");
    Write(Odd, QStringLiteral("a[,]b.dat"), Data, Evening);
    Write(Odd, QStringLiteral("ab.dat"), Data, Evening);
    const QByteArray Folder = QFile::encodeName(Odd);
    Write(Odd, QStringLiteral("x.dat"), Data, Evening);
    std::rename((Folder + "/x.dat").constData(), (Folder + "/caf\xe9.dat").constData());
    TfmMain Main;
    ScanFolderInWindow(Main, Odd, 60000);
    TSaveTo SaveTo(H + QStringLiteral("/Documents/odd.dup"));
    SetDialogs(&SaveTo);
    AnswerNextBox(QStringLiteral("texts-dup-left-out"), mrOk);
    Main.Lists()->SaveDuplicateList();
    SetDialogs(nullptr);
    Settings.ShowConfMessages = false;
    Main.close();
  }
  // A list refused for a damaged line over the results of a scan: the cause in the window's language, and the
  // results behind the box as they were. Then an export into a folder that is not there: the box names it and why.
  {
    TfmMain Main;
    ScanFolderInWindow(Main, Lib, 60000);
    QByteArray Fields;
    for (int I = 0; I < 28; ++I) Fields += "x[,]";
    const QString Bad = H + QStringLiteral("/Documents/damaged.dup");
    QFile F(Bad);
    if (F.open(QIODevice::WriteOnly)) F.write(DupFile::Pack(QByteArray(DupFile::VersionLine) + "\r\n" + Fields + "\r\n"));
    F.close();
    TSaveTo Open(Bad);
    SetDialogs(&Open);
    AnswerNextBox(QStringLiteral("texts-dup-refused"), mrOk);
    Main.Lists()->ImportListFromFile();
    Shot(&Main, QStringLiteral("texts-dup-refused-after"));
    TSaveTo SaveTo(H + QStringLiteral("/Reports/gone/duplicates.html"));
    SetDialogs(&SaveTo);
    AnswerNextBox(QStringLiteral("texts-export-failed"), mrOk);
    Main.Lists()->ExportList(H + QStringLiteral("/Reports/gone/duplicates.html"), ekHTML);
    SetDialogs(nullptr);
    Settings.ShowConfMessages = false;
    Main.close();
  }

  // Qt's own file dialog in the program's language.
  {
    QFileDialog D(nullptr, QString(), Lib);
    D.setOption(QFileDialog::DontUseNativeDialog);
    D.setAcceptMode(QFileDialog::AcceptSave);
    D.setViewMode(QFileDialog::Detail);
    ShowProgramDates(D);
    D.resize(760, 460);
    D.show();
    Shot(&D, QStringLiteral("texts-file-dialog"));
  }
  TLanguageController::Finalize();
  FinalizeTwinlarkUnits();
  return gFailed == 0 ? 0 : 1;
}
