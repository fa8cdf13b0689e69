#include "ui/zuqMainLists.h"

#include <QAction>
#include <QBoxLayout>
#include <QDateTime>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>

#include <memory>
#include <stdexcept>
#include <unordered_set>

#include "platform/zuqIniFile.h"
#include "core/zuqScanLog.h"
#include "core/zuqUtilsFormat.h"
#include "core/zuqSettings.h"
#include "engine/zuqLongWork.h"
#include "engine/zuqExportList.h"
#include "engine/zuqSavedScan.h"
#include "engine/zuqScanEngine.h"
#include "engine/zuqScanEngineBridge.h"
#include "engine/zuqUndoJournal.h"
#include "ui/zuqControlUtils.h"
#include "ui/zuqDialogs.h"
#include "ui/zuqGridUtils.h"
#include "ui/zuqLanguageController.h"
#include "ui/zuqMainLogic.h"
#include "ui/zuqMainScanLogic.h"
#include "ui/zuqUtilsGui.h"

namespace {

QString T(const char* Text) { return TranslateText(QString::fromLatin1(Text)); }

// The dialogs' filters: the translated name, the pattern, and the pattern again as the filter proper.
QString Filter(const char* Name, const char* Pattern) {
  QString P = QString::fromLatin1(Pattern).trimmed();
  P = P.mid(1, P.size() - 2);  // " (*.dup)" -> "*.dup"
  return T(Name) + QString::fromLatin1(Pattern) + QLatin1Char('|') + P;
}

QPushButton* NewButton(QWidget* Parent, const char* Name, const char* Text) {
  auto* B = new QPushButton(QString::fromLatin1(Text), Parent);
  B->setObjectName(QLatin1String(Name));
  B->setCursor(Qt::PointingHandCursor);
  B->setFocusPolicy(Qt::NoFocus);
  return B;
}

}  // namespace

TMainLists::TMainLists(TMainWindowDoor* Main, TScanPartDoor* AScan, TActionsPartDoor* AActions)
    : QObject(Main->MainForm), fMain(Main), fScan(AScan), fActions(AActions) {
  setObjectName(QStringLiteral("MainLists"));
  TScanPartDoor* S = Scan();

  // The import menu of the two import buttons; the grid's menu offers the same commands under its own items.
  auto LoadItem = [this](const char* Name, const char* Text, void (TMainLists::*Command)()) {
    auto* A = new QAction(QString::fromLatin1(Text), fMain->MainForm);
    A->setObjectName(QLatin1String(Name));
    connect(A, &QAction::triggered, this, [this, Command] { fMain->DeferCommand([this, Command] { (this->*Command)(); }); });
    return A;
  };
  miLoad = LoadItem("miLoad", "Import duplicate list from file", &TMainLists::ImportListFromFile);
  miLoadLast = LoadItem("miLoadLast", "Import last scan results", &TMainLists::ImportLastScan);
  miLoadSaveAllScan2 = LoadItem("miLoadSaveAllScan2", "Import Saved Scan", &TMainLists::ImportSavedScan);

  crbImportList = NewButton(fMain->layStep1Buttons, "crbImportList", "Import  List");
  crbImportList->setMinimumHeight(34);
  if (auto* L = qobject_cast<QHBoxLayout*>(fMain->layStep1Buttons->layout())) L->insertWidget(0, crbImportList);
  crbImportListStep2 = NewButton(S->layStep2Buttons, "crbImportListStep2", "Import  List");
  crbImportListStep2->setMinimumHeight(34);
  if (auto* L = qobject_cast<QHBoxLayout*>(S->layStep2Buttons->layout())) L->insertWidget(0, crbImportListStep2);
  for (QPushButton* B : {crbImportList, crbImportListStep2})
    connect(B, &QPushButton::clicked, this, [this, B] { crbImportListClick(B); });

  S->RegisterCommand(QStringLiteral("miLoadFromFile"), [this] { fMain->DeferCommand([this] { ImportListFromFile(); }); });
  S->RegisterCommand(QStringLiteral("miLastScan"), [this] { fMain->DeferCommand([this] { ImportLastScan(); }); });
  S->RegisterCommand(QStringLiteral("miLoadSaveAllScan"), [this] { fMain->DeferCommand([this] { ImportSavedScan(); }); });
  S->RegisterCommand(QStringLiteral("miSaveToFile"), [this] { fMain->DeferCommand([this] { SaveDuplicateList(); }); });
  S->RegisterCommand(QStringLiteral("miSaveAllScanToFile"), [this] { fMain->DeferCommand([this] { SaveScan(); }); });
  S->RegisterCommand(QStringLiteral("lbSaveScan"), [this] { fMain->DeferCommand([this] { SaveScan(); }); });

  // "Export List" stands first in the step-3 control block.
  pmExportList = new QMenu(fMain->MainForm);
  pmExportList->setObjectName(QStringLiteral("pmExportList"));
  auto ExportItem = [this](const char* Name, const char* Text, std::uint8_t Kind) {
    QAction* A = pmExportList->addAction(QString::fromLatin1(Text));
    A->setObjectName(QLatin1String(Name));
    connect(A, &QAction::triggered, this, [this, Kind] { ExportCommand(Kind); });
    return A;
  };
  miTXT = ExportItem("miTXT", "Export to TXT", ekTXT);
  miCSV = ExportItem("miCSV", "Export to CSV", ekCSV);
  miHTML = ExportItem("miHTML", "Export to HTML", ekHTML);
  QWidget* Block = fActions ? fActions->layStep3ContrBtns : nullptr;
  bExport = NewButton(Block ? Block : S->Category, "bExport", "Export List");
  bExport->setMinimumHeight(36);
  SetZuqStyle(bExport, QStringLiteral("bExportStyle1"));
  if (Block)
    if (auto* L = qobject_cast<QHBoxLayout*>(Block->layout())) L->insertWidget(0, bExport);
  connect(bExport, &QPushButton::clicked, this, [this] { bExportClick(); });
  bExport->setEnabled(fMain->fGridModel && fMain->fGridModel->RowCount() > 0);

  if (TLanguageController* L = LanguageController()) {
    for (QObject* O : std::initializer_list<QObject*>{crbImportList, crbImportListStep2, bExport, pmExportList})
      L->TranslateComponent(O);
    for (QAction* A : {miLoad, miLoadLast, miLoadSaveAllScan2}) L->TranslateComponent(A);
  }
}


void TMainLists::Message(const char* Text, bool Warning) {
  MessageDlg(T(Text) + QStringLiteral("    "), Warning ? mtWarning : mtInformation, mbOK);
}

// A file that could not be written: the box names it and the system's reason ("...: [28] No space left on
// device"), which before stood only in the log.
void TMainLists::TellSaveFailed(const char* Text, const QString& Error) {
  GetLogger().WriteLog(Error, lsvWarning);
  MessageDlg(T(Text) + (Error.isEmpty() ? QString() : QStringLiteral("\n\n") + Error) + QStringLiteral("    "),
             mtWarning, mbOK);
}

// A saved list that lacks rows is not "saved successfully": the user learns how many are missing and where
// their names are.
void TMainLists::TellRowsLeftOut(int LeftOut, const QStringList& Names) {
  QString Text = T(DupListSavedWithoutText).arg(FormatThousands(LeftOut), GetLogger().LogFileName());
  // The first names are said here, each on a line of its own; the log has them all.
  constexpr int Shown = 10;
  if (!Names.isEmpty()) {
    Text += QStringLiteral("\n\n") + T(DupListLeftOutNamesText);
    for (const QString& N : Names.mid(0, Shown)) Text += QLatin1Char('\n') + EscapeControlChars(N);
    if (Names.size() > Shown)
      Text += QLatin1Char('\n') + T("... and %d more (see the log)")
                                       .replace(QStringLiteral("%d"), FormatThousands(Names.size() - Shown));
  }
  MessageDlg(Text + QStringLiteral("    "), mtWarning, mbOK);
}

// =========================================================================================================
// Import

void TMainLists::crbImportListClick(QPushButton* Sender) {
  QMenu* M = Scan()->pmLoadList;
  for (QAction* A : M->actions()) M->removeAction(A);
  M->addActions({miLoad, miLoadLast, miLoadSaveAllScan2});
  miLoadLast->setEnabled(LastScanFileExists(Settings));
  if (Sender) M->popup(Sender->mapToGlobal(QPoint(0, Sender->height())));
}

void TMainLists::SetImportButtonsIdle(bool Idle) {
  crbImportListStep2->setVisible(Idle);
  if (Idle) {
    fMain->UpdateImportButtons();  // back as the mode has them
    return;
  }
  crbImportList->setEnabled(false);
  crbImportListStep2->setEnabled(false);
}

bool TMainLists::ImportAllowed() const { return Scan()->StartTag() == 0 && !IsScanRunning(); }

bool TMainLists::RefuseWhileScanning() {
  if (ImportAllowed()) return false;
  Message("Scan is already in progress. Please wait until the scan is finished and try again.", false);
  return true;
}

void TMainLists::ImportLastScan() {
  if (RefuseWhileScanning()) return;
  const QString Name = LastScanFileName(Settings);
  // The file may have gone since the menu was opened: then nothing happens.
  if (QFileInfo(Name).isFile()) LoadDuplicateList(Name);
}

void TMainLists::ImportListFromFile() {
  if (RefuseWhileScanning()) return;
  QString Name;
  if (!Dialogs().PickOpenFile(QString(), Filter(DupFilterName, DupFilterPattern), fMain->MainForm, Name)) return;
  LoadDuplicateList(Name);
}

// The folders of the list's rows, those inside another one left out. The rows of one folder share its text, so
// each folder is taken once by that text's address before any text is compared; a long list on a worker.
static QStringList ListFolders() {
  QStringList Outer;
  RunLongWork(TLongWorkKind::lwCount, EngineItemCount(), [&](TWorkProgress&) {
    std::unordered_set<const QChar*> Seen;
    QStringList Folders;
    const int Count = EngineItemCount();
    for (int I = 0; I < Count; ++I) {
      const QString& F = EngineItem(I)->Path.Text();
      if (Seen.insert(F.constData()).second) Folders.append(F);
    }
    Folders.removeDuplicates();
    Outer = MainScanLogic::ImportedListFolders(Folders);
  });
  return Outer;
}

void TMainLists::LoadDuplicateList(const QString& AFileName) {
  if (RefuseWhileScanning()) return;
  TScanPartDoor* S = Scan();
  TActionsPartDoor* Act = fActions;
  QTableView* Grid = fMain->sgFileList;
  bool Raised = false;
  bool Loaded = false;
  QString LoadError;
  // A list that is refused changes nothing: the results on screen, their step and its captions stay as they were.
  const int StepBefore = fMain->ActiveStep();
  const bool FirstScanBefore = fMain->FirstScan();
  auto* Step2Caption = fMain->cbStep2->findChild<QLabel*>(QStringLiteral("lbStep2ProgressStat"));
  const QString CaptionBefore = Step2Caption ? Step2Caption->text() : QString();
  const QString StatusBefore = S->txtProgressStatus->text();
  const int ProgressBefore = S->pbProgress->value();
  const bool StopBefore = S->layStopScan->isVisible();
  {
    // The window is locked while the list loads; the lock is undone whatever happens.
    fMain->DisableInterface();
    S->SetBusyScanButtons();
    Grid->setEnabled(false);
    Grid->setVisible(false);
    struct TUndo {
      TMainWindowDoor* M;
      TScanPartDoor* S;
      QTableView* G;
      ~TUndo() {
        S->txtWait->setVisible(false);
        M->EnableInterface();
        S->SetIdleScanButtons();
        G->setVisible(true);
        G->setEnabled(true);
      }
    } Undo{fMain, S, Grid};
    try {
      fMain->SetActiveStep(2, false);
      // A list loads in one go: there is no scan to stop.
      S->layStopScan->setVisible(false);
      S->pbProgress->setValue(100);
      S->txtProgressStatus->setText(T("Please Wait"));
      S->SetStep2Caption(T("Please Wait"));
      fMain->ProcessMessages();

      // The engine keeps its results until every line of the list was read. The cause of a refusal (the file
      // and the limit it passed) is in the log and in the message below.
      Loaded = EngineLoadFromFile(fMain->fGridModel, AFileName, &LoadError);
      if (Loaded) {
        fMain->ResultsReplaced();
        fMain->SetFirstScan(true);
        TSummaryInfo Info;
        const std::uint8_t Mode = Settings.ComparisonMode();
        if (IsPhotoLibraryMode(Mode)) {
          PhotoGetSummaryInfo(Info);
        } else {
          TScanEngineSummaryInfo E;
          EngineGetSummaryInfo(E);
          Info = MainScanLogic::ToSummaryInfo(E);
        }
        S->SetLastSummaryInfo(Info);
        S->UpdateStatsInfo();
        // Nothing was scanned: the list holds no count of the scan that made it, and its rows are no such count.
        S->edFilesScanned->setText(MainScanLogic::CountText(0));
        TriggerControlResize(S->edFilesScanned);
        // The reports name the folders of this list, not those of the scan that ran before it.
        S->SetExportDirs(ListFolders());
        S->UpdateResultButtons();
        if (Act) Act->UpdateResultButtons();
        S->SetCheckAll();
        fMain->ActionHistory() = TActionHistory();
        DiscardUndoJournal();
        if (Act) Act->UpdateUndoButton();
      }
    } catch (const std::exception& E) {
      GetLogger().WriteLog(QString::fromLocal8Bit(E.what()), lsvWarning);
      Raised = true;
    }
  }
  if (Raised) {
    fMain->ClearResults();
    MessageDlg(T(DupListNotSupportedText).replace(QStringLiteral("$APP_NAME$"), QStringLiteral("Twinlark")) +
                   QStringLiteral("    "),
               mtWarning, mbOK);
    return;
  }
  if (!Loaded) {
    S->layStopScan->setVisible(StopBefore);
    S->pbProgress->setValue(ProgressBefore);
    S->txtProgressStatus->setText(StatusBefore);
    S->SetStep2Caption(CaptionBefore);
    fMain->SetFirstScan(FirstScanBefore);
    fMain->SetActiveStep(StepBefore, true);
    Grid->viewport()->update();
    if (LoadError.isEmpty())
      Message(DupListLoadFailedText, true);
    else
      MessageDlg(T(DupListLoadFailedText) + QStringLiteral("\n\n") + LoadError + QStringLiteral("    "), mtWarning, mbOK);
    return;
  }
  // The message comes over the list it speaks of, never over the step-2 page of the load.
  Grid->viewport()->update();
  fMain->SetActiveStep(3, true);
  S->CategoryClick(0);
  if (EngineItemCount() < 1)
    Message(DupListLoadFailedText, true);
  else
    Message(DupListImportedText, false);
}

void TMainLists::ApplyComparisonMode(std::uint8_t Mode) {
  const std::uint8_t OldMode = Settings.ComparisonMode();
  const bool OldMaster = Settings.IsMasterSelectMode();
  // As a switch from the menu: the old mode keeps its folder lists in the settings file.
  if (!MainLogic::IsMailOrContactMode(OldMode)) fMain->SaveModeFolderLists(nullptr);
  QString Error;
  EngineSetCompareMode(Mode, Settings.CompareOptions, Error);
  if (!Error.isEmpty()) throw std::runtime_error(Error.toStdString());
  Settings.SetComparisonMode(Mode);
  const MainLogic::TModeSwitchPlan Plan = MainLogic::PlanModeSwitch(OldMode, OldMaster, Mode, Settings.IsMasterSelectMode());
  if (Plan.ClearResults) fMain->ClearResults();
  if (Plan.ReloadFolderLists) {
    fMain->lbInclude->clear();
    fMain->lbExclude->clear();
    if (Plan.CleanupScannerPlugin) EngineCleanupScannerPlugin();
  }
  fMain->ReinitDirectoryControlsView();
  fMain->CheckMode(false);
  fMain->CheckColumns();
  fMain->SetScanModeCaption();
}

void TMainLists::ImportSavedScan() {
  if (RefuseWhileScanning()) return;
  QString Name;
  if (!Dialogs().PickOpenFile(QString(), Filter(SscFilterName, SscFilterPattern), fMain->MainForm, Name)) return;
  // The "User" keys are read into a copy first: nothing reaches the window unless the whole file was read.
  auto UserKeys = std::make_shared<TZuqIniFile>(Name);
  TSavedScanImportHooks Hooks;
  Hooks.ReadUserKeys = [UserKeys](const TZuqIniFile& Ini, const TSavedScan&) {
    UserKeys->CopyContentOf(Ini);
    return true;
  };
  Hooks.ApplyMode = [this](std::uint8_t Mode) { ApplyComparisonMode(Mode); };
  Hooks.ApplyUserKeys = [this, UserKeys] {
    fMain->lbInclude->clear();
    fMain->lbExclude->clear();
    fMain->LoadModeFolderLists(false, UserKeys.get());
  };
  Hooks.LoadResults = [this](const QString& ResultFile) { LoadDuplicateList(ResultFile); };
  QString Error;
  const TSavedScanImport R = ::ImportSavedScan(Name, Settings, Hooks, &Error);
  if (R == TSavedScanImport::Imported) return;
  if (!Error.isEmpty()) GetLogger().WriteLog(Error, lsvWarning);
  if (R == TSavedScanImport::Failed) fMain->ClearResults();
  Message(ScanLoadFailedText, true);
}

// =========================================================================================================
// Save

void TMainLists::SaveDuplicateList() {
  QString Name = ProposedDupListFileName(QDateTime::currentDateTime());
  if (!Dialogs().PickSaveFile(QString(), Filter(DupFilterName, DupFilterPattern), QStringLiteral(".dup"), fMain->MainForm, Name))
    return;
  QString Error;
  int LeftOut = 0;
  QStringList LeftOutNames;
  if (::SaveDuplicateList(Name, &Error, &LeftOut, &LeftOutNames)) {
    if (LeftOut > 0)
      TellRowsLeftOut(LeftOut, LeftOutNames);
    else
      Message(DupListSavedText, false);
  } else {
    TellSaveFailed(DupListSaveFailedText, Error);
  }
}

void TMainLists::SaveScan() {
  QString Name = ProposedSavedScanFileName(QDateTime::currentDateTime());
  if (!Dialogs().PickSaveFile(QString(), Filter(SscFilterName, SscFilterPattern), QStringLiteral(".ssc"), fMain->MainForm, Name))
    return;
  QString Error;
  int LeftOut = 0;
  QStringList LeftOutNames;
  const bool Ok = SaveScanToFile(Name, SavedScanFromSettings(Settings),
                                 [this](TZuqIniFile& Ini) { fMain->SaveModeFolderLists(&Ini); }, &Error, &LeftOut,
                                 &LeftOutNames);
  if (Ok && LeftOut > 0) {
    TellRowsLeftOut(LeftOut, LeftOutNames);
  } else if (Ok) {
    Message(ScanSavedText, false);
  } else {
    TellSaveFailed(ScanSaveFailedText, Error);
  }
}

// =========================================================================================================
// Export

void TMainLists::bExportClick() {
  ClearButtonHover(bExport);
  pmExportList->popup(bExport->mapToGlobal(QPoint(0, bExport->height())));
}

void TMainLists::ExportCommand(std::uint8_t AKind) {
  if (!fMain->fGridModel || fMain->fGridModel->RowCount() == 0) return;
  const TExportDialogInfo D = ExportDialogInfo(static_cast<TExportKind>(AKind));
  QString Name = QString::fromLatin1(D.ProposedName);
  if (!Dialogs().PickSaveFile(QString(), Filter(D.FilterName, D.Pattern), QString::fromLatin1(D.DefaultExt), fMain->MainForm,
                              Name))
    return;
  ExportList(Name, AKind);
}

bool TMainLists::ExportList(const QString& AFileName, std::uint8_t AKind) {
  const TExportTable Table = ExportTableFromGrid(*fMain->fGridModel, Settings.ComparisonMode(), AKind == ekCSV);
  QString Error;
  if (!::ExportList(AFileName, AKind, Table, Scan()->ExportInfo(), &Error)) {
    TellSaveFailed(ExportFailedText, Error);
    return false;
  }
  // The report is written either way; without a program to show it the user is told where it is, when the
  // opener says so.
  OpenFileDefault(AFileName, false, [AFileName] {
    MessageDlg(T("The report was saved, but no program could open it:") + QStringLiteral("\n") + AFileName +
                   QStringLiteral("    "),
               mtWarning, mbOK);
  });
  return true;
}
