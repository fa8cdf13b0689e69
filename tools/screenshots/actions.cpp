// Screenshots of acting on duplicates in a private home: step 3 with its action buttons, the Modify Selection and
// MANAGE DUPLICATES menus, the delete dialog and the failure report of a real delete, the undo question, the undo
// report, the safety lock, the rename, move, media-library and custom-folder dialogs, the three steps of the
// resolve assistant, and the next start's offer to put back what an interrupted run left. The real windows are
// shown and answered by a timer. Run it under a display (take-action-screenshots.sh uses xvfb-run).
//
//   twinlark-action-screenshots --out DIR [--lang CODE]
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QTimer>

#include <functional>
#include <vector>
#include <map>

#include "../WindowControls.h"
#include "ShotHome.h"
#include "ShotStart.h"
#include "core/zuqSettings.h"
#include "engine/zuqScanEngine.h"
#include "engine/zuqUnits.h"
#include "ui/zuqDialogHooks.h"
#include "ui/dialogs/zuqCheckSelection.h"
#include "ui/dialogs/zuqDeleteDlg.h"
#include "ui/dialogs/zuqDuplicatesResolveWizard.h"
#include "ui/dialogs/zuqMediaDlg.h"
#include "ui/dialogs/zuqMoveDlg.h"
#include "ui/dialogs/zuqRenameDlg.h"
#include "ui/dialogs/zuqSelectCustomFolder.h"
#include "ui/zuqCustomFonts.h"
#include "ui/zuqGridUtils.h"
#include "ui/zuqLanguageController.h"
#include "ui/zuqMain.h"
#include "plugins/mail/zuqMbox.h"
#include "ui/zuqMainActions.h"
#include "ui/zuqDialogs.h"
#include "ui/zuqMainActionsLogic.h"
#include "ui/zuqMainScan.h"
#include "ui/zuqMessageDlg.h"
#include "ui/zuqUndoForm.h"
#include "engine/zuqUndo.h"
#include "engine/zuqUndoJournal.h"
#include "platform/zuqSystemError.h"

#include <cerrno>
#include <cstring>

namespace {

QString gOut, gLang;
int gFailed = 0;

void Save(const QImage& Image, const QString& Name) {
  const QString File = gOut + u'/' + Name + u'-' + gLang + QStringLiteral(".png");
  const bool Ok = !Image.isNull() && Image.save(File, "PNG");
  QTextStream(stdout) << (Ok ? "wrote " : "FAILED ") << File << "\n";
  if (!Ok) ++gFailed;
}

void Shot(QWidget* W, const QString& Name) {
  Wait(400);
  Save(W->grab().toImage(), Name);
}

// A window with its open pop-up menus drawn where they stand: the picture is the window, widened only as far as a
// menu reaches beyond it, on the window's background, never an empty stretch of the screen.
void ScreenShot(QWidget* W, const QString& Name) {
  Wait(400);
  const QRect Window(W->mapToGlobal(QPoint(0, 0)), W->size());
  QRect All = Window;
  std::vector<QMenu*> Menus;
  for (QWidget* T : QApplication::topLevelWidgets()) {
    if (auto* M = qobject_cast<QMenu*>(T); M && M->isVisible()) {
      Menus.push_back(M);
      All |= M->geometry();
    }
  }
  QImage Image(All.size(), QImage::Format_RGB32);
  Image.fill(W->palette().window().color());
  QPainter P(&Image);
  P.drawPixmap(Window.topLeft() - All.topLeft(), W->grab());
  for (QMenu* M : Menus) P.drawPixmap(M->geometry().topLeft() - All.topLeft(), M->grab());
  P.end();
  Save(Image, Name);
}

// Answers the modal windows that come up: each is handled once, by its object name.
class TAutoAnswer : public QObject {
 public:
  std::map<QString, std::function<void(QDialog&)>> Handlers;
  TAutoAnswer() {
    fTimer.setInterval(250);
    QObject::connect(&fTimer, &QTimer::timeout, [this] { Poll(); });
    fTimer.start();
  }

 private:
  void Poll() {
    auto* D = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!D || D == fBusy) return;
    const auto It = Handlers.find(D->objectName());
    if (It == Handlers.end()) return;
    fBusy = D;
    Wait(300);
    It->second(*D);
    fBusy = nullptr;
  }
  QTimer fTimer;
  QDialog* fBusy = nullptr;
};

QString Write(const QString& Root, const QString& Rel, const QByteArray& Data) {
  const QString P = Root + u'/' + Rel;
  QDir().mkpath(QFileInfo(P).path());
  QFile F(P);
  if (F.open(QIODevice::WriteOnly)) F.write(Data);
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

}  // namespace

int main(int argc, char** argv) {
  ReadShotOptions(argc, argv, gOut, gLang);
  TPrivateHome Home(QDir::tempPath() + QStringLiteral("/action-shots-XXXXXX"));
  if (!Home.isValid()) return 2;
  const QString H = Home.path();
  UsePrivateHome(H, {"Documents"});

  QApplication App(argc, argv);
  StartShotApplication(gOut, gLang);
  Settings.ShowWLCM = false;
  Settings.CheckForUpdates = false;
  Settings.ShowConfMessages = true;
  Settings.TurnOnTipMode = false;
  Settings.ShowPreview = true;
  Settings.AutoSaveDuplicateList = false;
  Settings.ScanOptions.Exclude(soSkipTemp);  // the files live in the temporary folder

  // A small home with copies of documents and pictures.
  const QString Lib = H + QStringLiteral("/Library");
  const QByteArray Report = Bytes(180000, 1), Photo = Bytes(420000, 2), Song = Bytes(350000, 3);
  Write(Lib, QStringLiteral("Documents/Reports/report-2023.pdf"), Report);
  Write(Lib, QStringLiteral("Backup/Reports/report-2023.pdf"), Report);
  Write(Lib, QStringLiteral("Downloads/report-2023 (1).pdf"), Report);
  Write(Lib, QStringLiteral("Pictures/Holidays/beach.jpg"), Photo);
  const QString PhotoCopy = Write(Lib, QStringLiteral("Backup/Pictures/beach.jpg"), Photo);
  Write(Lib, QStringLiteral("Music/Album/01 Overture.mp3"), Song);
  Write(Lib, QStringLiteral("Downloads/01 Overture.mp3"), Song);

  TAutoAnswer Auto;
  {
    TfmMain Main;
    ScanFolderInWindow(Main, Lib, 60000);
    TMainActions* A = Main.Actions();
    A->MenuItem(QStringLiteral("miLeaveOldest"))->trigger();
    Shot(&Main, QStringLiteral("actions-step3"));

    A->bDuplicatesClick();
    ScreenShot(&Main, QStringLiteral("actions-modify-selection"));
    Control<QMenu>(&Main, "pmDuplicates")->hide();
    A->bProcessSelectionClick();
    ScreenShot(&Main, QStringLiteral("actions-manage-duplicates"));
    Control<QMenu>(&Main, "pmProcessing")->hide();

    // A real delete: one checked file changes on disk first, so the report names it.
    Auto.Handlers[QStringLiteral("TfmDelete")] = [](QDialog& D) {
      Shot(&D, QStringLiteral("dialog-delete"));
      static_cast<TfmDelete&>(D).bYes->click();
    };
    Auto.Handlers[QStringLiteral("TMessageForm")] = [](QDialog& D) {
      Shot(&D, QStringLiteral("dialog-failure-report"));
      D.done(mrCancel);
    };
    Write(Lib, QStringLiteral("Backup/Pictures/beach.jpg"), Bytes(420000, 9));
    SetItemSelected(EngineItem(0), false);
    for (int R = 0; R < Main.Scan()->Model()->RowCount(); ++R) {
      QString S;
      GetItemFullName(EngineItem(R), S);
      if (S == PhotoCopy) SetItemSelected(EngineItem(R), true);
    }
    A->DeleteSelected();
    Wait(500);
    Shot(&Main, QStringLiteral("actions-after-delete"));

    Auto.Handlers[QStringLiteral("TMessageForm")] = [](QDialog& D) {
      Shot(&D, QStringLiteral("dialog-undo-question"));
      D.done(mrNo);
    };
    A->UndoLastAction();

    // The undo running: its progress, and the close question it brings (answered No). Each file put back waits a
    // moment, so the run is seen halfway.
    {
      UndoJournalHooks.Written = [](const TJournalEntry&, bool Undone) {
        if (Undone) QThread::msleep(1500);
      };
      int Question = 0;
      Auto.Handlers[QStringLiteral("TMessageForm")] = [&Question](QDialog& D) {
        // The undo's question first, then the close question, then the undo's report.
        if (Question == 1) Shot(&D, QStringLiteral("dialog-close-during-undo"));
        D.done(Question++ == 1 ? mrNo : mrYes);
      };
      QTimer::singleShot(2600, &Main, [&Main] {
        Shot(&Main, QStringLiteral("actions-undo-progress"));
        Main.close();
      });
      A->UndoLastAction();
      UndoJournalHooks.Written = nullptr;
    }

    // The undo report of a move in which one file could not go back and one was edited where it had gone.
    {
      TfmUndo Log(&Main);
      Log.SetStatusText(UndoStatusText(faMove, 1, 3, 1));
      const QString Moved = Lib + QStringLiteral("/Backup/Reports/report-2023.pdf");
      Log.AddLogLines({Lib + QStringLiteral("/Downloads/report-2023 (1).pdf -> ") +
                           twinlark::platform::SystemErrorMessage(EEXIST),
                       Moved + QStringLiteral(" -> ") + ZuqTranslate("changed after the action; its contents were kept")});
      Log.show();
      Shot(&Log, QStringLiteral("dialog-undo-log"));
    }

    // The report of a mail delete refused because an earlier change of the mailbox was cut off, in the words
    // Delete Selected puts together.
    Auto.Handlers[QStringLiteral("TMessageForm")] = [](QDialog& D) {
      Shot(&D, QStringLiteral("dialog-mbox-cut-off"));
      D.done(mrOk);
    };
    {
      const QString Box = QDir::homePath() + QStringLiteral("/Mail/Inbox");
      const QString Why = mbox::RecoveryCopiesText(Box, {QDir::homePath() + QStringLiteral("/Mail/.Inbox.twinlark-recovery-Q1w2E3")});
      MessageDlg(MainActionsLogic::FailureCountText("%n file of %1 was not deleted.|%n files of %1 were not deleted.", 2, 2) + QStringLiteral("   ") +
                     MainActionsLogic::FailureReasonsText({QStringLiteral("Inbox\\Quarterly report: ") + Why,
                                         QStringLiteral("Inbox\\Re: Quarterly report: ") + Why}),
                 mtWarning, mbOK);
    }

    // The next start's word of a copy a cut-off mailbox change left beside the mailbox in the mail program's local
    // folders.
    Auto.Handlers[QStringLiteral("TMessageForm")] = [](QDialog& D) {
      Shot(&D, QStringLiteral("dialog-mbox-recovery-copy-at-start"));
      D.done(mrOk);
    };
    {
      const QString Base = QDir::homePath() + QStringLiteral("/.thunderbird");
      const QString Local = Base + QStringLiteral("/k3j9.default/Mail/Local Folders");
      QDir().mkpath(Local);
      const auto Put = [](const QString& Path, const QByteArray& Bytes) {
        QFile F(Path);
        if (F.open(QIODevice::WriteOnly)) F.write(Bytes);
      };
      Put(Base + QStringLiteral("/profiles.ini"), "[Profile0]\nName=default\nIsRelative=1\nPath=k3j9.default\nDefault=1\n");
      const QByteArray Box = "From - Mon Nov 06 10:00:00 2023\nSubject: Quarterly report\n\nText\n\n";
      Put(Local + QStringLiteral("/Inbox"), Box);
      Put(Local + QStringLiteral("/.Inbox.twinlark-recovery-Q1w2E3"), Box);
      Main.TellCutOffMailboxChanges();
      QDir(Base).removeRecursively();
    }

    // The safety lock: every copy of one group checked.
    Auto.Handlers[QStringLiteral("TfmCheckSelection")] = [](QDialog& D) {
      static_cast<TfmCheckSelection&>(D).chkOverride->setChecked(true);
      Shot(&D, QStringLiteral("dialog-safety-lock"));
      D.done(mrCancel);
    };
    EngineUnSelectAll(Main.Scan()->Model());
    for (int R = 0; R < Main.Scan()->Model()->RowCount(); ++R)
      if (GetItemDupGroup(EngineItem(R)) == GetItemDupGroup(EngineItem(0)) && !GetItemProcessed(EngineItem(R)))
        SetItemSelected(EngineItem(R), true);
    A->DeleteSelected();

    A->MenuItem(QStringLiteral("miLeaveOldest"))->trigger();
    Auto.Handlers[QStringLiteral("TfmRename")] = [](QDialog& D) {
      Shot(&D, QStringLiteral("dialog-rename"));
      D.done(mrNo);
    };
    A->RenameSelected();
    Auto.Handlers[QStringLiteral("TfmMove")] = [](QDialog& D) {
      Shot(&D, QStringLiteral("dialog-move"));
      D.done(mrNo);
    };
    A->MoveSelected();
    Auto.Handlers[QStringLiteral("TfmSelectCustomFolder")] = [](QDialog& D) {
      Shot(&D, QStringLiteral("dialog-custom-folder"));
      D.done(mrCancel);
    };
    Control<TZuqGrid>(&Main, "sgFileList")->SetSelected(0);
    A->MenuItem(QStringLiteral("miAllButCustomFolder"))->trigger();

    Auto.Handlers[QStringLiteral("TfmMediaDialog")] = [](QDialog& D) {
      Shot(&D, QStringLiteral("dialog-media-library"));
      D.done(103);
    };
    {
      TfmMediaDialog Media(&Main);
      Media.SetInfo(QStringLiteral("01 Overture.mp3"), 1 | 4, false);
      Media.Execute();
    }

    Auto.Handlers[QStringLiteral("TfmDuplicatesResolveWizard")] = [](QDialog& D) {
      auto& W = static_cast<TfmDuplicatesResolveWizard&>(D);
      Shot(&W, QStringLiteral("assistant-step1"));
      W.imgOldestClick();
      Shot(&W, QStringLiteral("assistant-step2"));
      W.imgRemoveClick();
      Shot(&W, QStringLiteral("assistant-step3-remove"));
      W.imgBackClick();
      W.imgMoveClick();
      Shot(&W, QStringLiteral("assistant-step3-move"));
      W.imgBackClick();
      W.imgRenameClick();
      Shot(&W, QStringLiteral("assistant-step3-rename"));
      W.imgCloseClick();
    };
    A->LaunchResolveWizard();
    Settings.ShowConfMessages = false;  // no closing question
    Main.close();
  }

  // The next start after a run that ended in the middle of its actions: twelve moved files, one deleted for good
  // and one replaced by a link are in the journal. The offer to put them back is answered Yes; the report names
  // the two that cannot go back.
  {
    std::vector<TJournalEntry> Entries;
    const QString Moved = Lib + QStringLiteral("/Moved");
    for (int I = 1; I <= 12; ++I) {
      TJournalEntry E;
      E.Action = faMove;
      E.Place = (Lib + QStringLiteral("/Photos/2019/IMG_%1.jpg").arg(4100 + I)).toLocal8Bit();
      E.Target = Write(Moved, QStringLiteral("Photos/2019/IMG_%1.jpg").arg(4100 + I), Bytes(1000, I)).toLocal8Bit();
      Entries.push_back(E);
    }
    TJournalEntry Deleted;
    Deleted.Action = faDelete;
    Deleted.Place = (Lib + QStringLiteral("/Backup/Reports/report-2022.pdf")).toLocal8Bit();
    Deleted.Target = Write(Lib, QStringLiteral("Documents/Reports/report-2022.pdf"), Bytes(1000, 40)).toLocal8Bit();
    Entries.push_back(Deleted);
    TJournalEntry Linked;
    Linked.Action = faCreateLink;
    Linked.Place = (Lib + QStringLiteral("/Downloads/01 Overture (1).mp3")).toLocal8Bit();
    Linked.Target = (Lib + QStringLiteral("/Music/Album/01 Overture.mp3")).toLocal8Bit();
    Entries.push_back(Linked);
    SetUndoJournalFile(DefaultUndoJournalFile());
    for (const TJournalEntry& E : Entries) JournalActionDone(E);
    SetUndoJournalFile(QString());
    QFile::remove(QString::fromLocal8Bit(Entries[2].Target));  // taken away since: the report names it

    // Three boxes: what cannot be undone, the offer (answered Yes), the report of the put-back.
    int Asked = 0;
    Auto.Handlers[QStringLiteral("TMessageForm")] = [&Asked](QDialog& D) {
      const int Now = Asked++;
      Shot(&D, Now == 0   ? QStringLiteral("dialog-interrupted-told")
               : Now == 1 ? QStringLiteral("dialog-interrupted-offer")
                          : QStringLiteral("dialog-interrupted-report"));
      D.done(Now == 1 ? mrYes : mrOk);
    };
    TfmMain Main;
    Main.OfferInterruptedActions();
    Main.close();
  }
  TLanguageController::Finalize();
  FinalizeTwinlarkUnits();
  return gFailed == 0 ? 0 : 1;
}
