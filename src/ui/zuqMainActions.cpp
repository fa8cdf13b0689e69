#include "ui/zuqMainActions.h"

#include <unordered_set>

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QShortcut>
#include <QThread>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <type_traits>
#include <cstring>
#include <exception>
#include <set>
#include <thread>

#include <unistd.h>

#include "core/zuqFolderMonitor.h"
#include "core/zuqModes.h"
#include "core/zuqSettings.h"
#include "core/zuqUtilsFormat.h"
#include "core/zuqUtilsFs.h"
#include "engine/zuqActionRunner.h"
#include "engine/zuqStoreActionRunner.h"
#include "engine/zuqMediaLib.h"
#include "engine/zuqMemoryTrim.h"
#include "engine/zuqProcessing.h"
#include "engine/zuqSpaceActions.h"
#include "engine/zuqUndo.h"
#include "engine/zuqUndoJournal.h"
#include "ui/dialogs/zuqActionResources.h"
#include "ui/dialogs/zuqCheckSelection.h"
#include "ui/dialogs/zuqDeleteDlg.h"
#include "ui/dialogs/zuqDuplicatesResolveWizard.h"
#include "ui/dialogs/zuqFilePropertiesDlg.h"
#include "ui/dialogs/zuqMediaDlg.h"
#include "ui/dialogs/zuqMoveDlg.h"
#include "ui/dialogs/zuqRenameDlg.h"
#include "ui/dialogs/zuqSelectCustomFolder.h"
#include "engine/zuqMLIntf.h"
#include "ui/zuqBalloonHint.h"
#include "ui/zuqCloseSignals.h"
#include "ui/zuqDialogs.h"
#include "ui/zuqGridUtils.h"
#include "ui/zuqLanguageController.h"
#include "ui/zuqMainScanLogic.h"
#include "ui/zuqSummaryChart.h"
#include "ui/zuqUtilsGui.h"

using namespace MainActionsLogic;

namespace {

// Tells the window that a file action runs, for as long as this object lives.
class TActionRun {
 public:
  explicit TActionRun(TMainWindowDoor* Main) : fMain(Main) { fMain->ActionStarts(); }
  ~TActionRun() { fMain->ActionEnds(); }
  TActionRun(const TActionRun&) = delete;
  TActionRun& operator=(const TActionRun&) = delete;

 private:
  TMainWindowDoor* fMain;
  // Each file's group is looked up in an index built once for the run, not by a walk of every row.
  TGroupIndexHold fGroups{GetScanEngine()};
};

const char* const DeleteFailText = "%n file of %1 was not deleted.|%n files of %1 were not deleted.";
// A trash run says what it left undone: the files were not moved to the trash (nothing was deleted).
const char* const TrashFailText =
    "%n file of %1 was not moved to the Recycle Bin.|%n files of %1 were not moved to the Recycle Bin.";

QString T(const char* Text) { return TranslateText(QString::fromLatin1(Text)); }

// Items deleted through their source (mail, contacts, photo libraries): no batch, no undo.
bool IsSourceMode(std::uint8_t Mode) { return IsMailOrContactMode(Mode) || IsPhotoLibraryMode(Mode); }

QString FullName(PFileItem Item) {
  QString S;
  GetItemFullName(Item, S);
  return RemoveLongPathPrefix(S);
}

// Runs Action when the scope ends, also when an exception passes.
template <typename F>
class TFinally {
 public:
  explicit TFinally(F Action) : fAction(std::move(Action)) {}
  ~TFinally() { fAction(); }
  TFinally(const TFinally&) = delete;
  TFinally& operator=(const TFinally&) = delete;

 private:
  F fAction;
};

void LogException(const char* Where, const std::exception& E) {
  GetLogger().WriteLog(QStringLiteral("[%1]: %2").arg(QLatin1String(Where), QString::fromUtf8(E.what())), lsvError);
}

// The program's own file actions rename files too (a link's temporary name, a move, the trash, undo): those are
// not renames the result list should follow, and following one would point a row at a name the action made for
// a moment. While an action runs the folder monitor does not watch; it watches the same folders again after.
class TMonitorPause {
 public:
  explicit TMonitorPause(twinlark::TFolderMonitor* Monitor) {
    if (!Monitor || !Monitor->Active()) return;
    Monitor->SetActive(false);
    fMonitor = Monitor;
  }
  ~TMonitorPause() {
    if (!fMonitor) return;
    try {
      fMonitor->SetActive(true);
    } catch (const std::exception& E) {
      LogException("FolderMonitor", E);
    }
  }
  TMonitorPause(const TMonitorPause&) = delete;
  TMonitorPause& operator=(const TMonitorPause&) = delete;

 private:
  QPointer<twinlark::TFolderMonitor> fMonitor;
};

}  // namespace

// =========================================================================================================
// Construction

TMainActions::TMainActions(TMainWindowDoor* Main, TScanPartDoor* AScan)
    : QObject(Main->MainForm), fMain(Main), fScan(AScan) {
  setObjectName(QStringLiteral("TMainActions"));
  InitActionResources();

  ClearTimer = new QTimer(this);
  ClearTimer->setObjectName(QStringLiteral("ClearTimer"));
  ClearTimer->setInterval(1500);
  ClearTimer->setSingleShot(true);
  connect(ClearTimer, &QTimer::timeout, this, &TMainActions::ClearTimerTimer);

  BuildMenus();
  BuildControls();
  RegisterGridCommands();

  // The engine's undo shows its progress in the window's progress bar and wait text.
  UndoHooks.GetMainProgressValue = [this] { return static_cast<float>(Scan()->pbProgress->value()); };
  UndoHooks.SetMainProgressValue = [this](float V) {
    Scan()->pbProgress->setValue(static_cast<int>(V));
    Scan()->SetProgressImage(static_cast<int>(V));
  };
  UndoHooks.SetMainWaitText = [this](const QString& Text) { Scan()->txtWait->setText(Text); };
  UndoHooks.ShowMainWaitText = [this](bool Visible) { Scan()->txtWait->setVisible(Visible); };
  UndoHooks.EnableUndoButton = [this](bool Enabled) { btnUndo->setEnabled(Enabled && !fMain->ModalWindowOpen()); };
  UndoHooks.ResultsChanged = [this] { Scan()->UpdateStatsInfo(); };

  if (LanguageController()) {
    for (QObject* O : std::initializer_list<QObject*>{fMain->pmDuplicates, pmMasterMode, pmProcessing,
                                                      layStep3ContrBtns, crbDeleteChecked, btnUndo, miCleanResolved2})
      LanguageController()->TranslateComponent(O);
  }
  ModeChanged();
  UpdateUndoButton();
}

TMainActions::~TMainActions() {
  UndoHooks.GetMainProgressValue = nullptr;
  UndoHooks.SetMainProgressValue = nullptr;
  UndoHooks.SetMainWaitText = nullptr;
  UndoHooks.ShowMainWaitText = nullptr;
  UndoHooks.EnableUndoButton = nullptr;
  UndoHooks.ResultsChanged = nullptr;
}

TResultGridModel* TMainActions::Model() const { return fMain->fGridModel; }
TZuqGrid* TMainActions::Grid() const { return Scan()->Grid(); }
std::uint8_t TMainActions::Mode() const { return Settings.ComparisonMode(); }

void TMainActions::SetRunTag(int Tag) {
  if (fMain->RunTimer) fMain->RunTimer->setProperty("Tag", Tag);
}

QAction* TMainActions::MenuItem(const QString& Name) const { return fItems.value(Name); }

void TMainActions::BuildMenus() {
  // Modify Selection: the main window made the items whose wording follows the mode; the rest are added here.
  for (const TSelectionItem& I : SelectionItems()) {
    const QString Name = QString::fromLatin1(I.Name);
    QAction* A = fMain->MainForm->findChild<QAction*>(Name);
    if (!A) {
      A = new QAction(QString::fromLatin1(I.Caption), fMain->pmDuplicates);
      A->setObjectName(Name);
    }
    fItems.insert(Name, A);
    const TSelectionRule Rule = I.Rule;
    connect(A, &QAction::triggered, this, [this, Rule] { RunSelectionRule(Rule); });
  }
  pmMasterMode = new QMenu(fMain->MainForm);
  pmMasterMode->setObjectName(QStringLiteral("pmMasterMode"));
  for (const QString& Name : MasterModeMenuItems()) pmMasterMode->addAction(fItems.value(Name));

  // MANAGE DUPLICATES: every command runs deferred.
  pmProcessing = new QMenu(fMain->MainForm);
  pmProcessing->setObjectName(QStringLiteral("pmProcessing"));
  auto Item = [this](const char* Name, const char* Text, void (TMainActions::*Command)()) {
    auto* A = new QAction(QString::fromLatin1(Text), pmProcessing);
    A->setObjectName(QLatin1String(Name));
    fItems.insert(QLatin1String(Name), A);
    connect(A, &QAction::triggered, this, [this, Command] { fMain->DeferCommand([this, Command] { (this->*Command)(); }); });
    return A;
  };
  miMove = Item("miMove", "Move to Folder...", &TMainActions::MoveSelected);
  miReplace = Item("miReplace", "Replace with Symbolic Link", &TMainActions::ReplaceWithSymbolicLinks);
  miMerge = Item("miMerge", "Merge contacts", &TMainActions::MergeContacts);
  miMergeAndDelete = Item("miMergeAndDelete", "Merge into original and delete", &TMainActions::MergeContactsAndDelete);
  miRename = Item("miRename", "Rename Selected", &TMainActions::RenameSelected);
  miDelete = Item("miDelete", "Delete Selected", &TMainActions::DeleteSelected);
  miLaunchRWizard = Item("miLaunchRWizard", "Assistant...", &TMainActions::LaunchResolveWizard);

  // "Clear resolved duplicates from the list" of the clear-results menu.
  miCleanResolved2 = new QAction(QStringLiteral("Clear resolved duplicates from the list"), Scan()->pmClearResults);
  miCleanResolved2->setObjectName(QStringLiteral("miCleanResolved2"));
  Scan()->pmClearResults->addAction(miCleanResolved2);
  connect(miCleanResolved2, &QAction::triggered, this, [this] {
    ClearTimer->stop();
    fMain->DeferCommand([this] { CleanResolved(); });
  });
}

void TMainActions::BuildControls() {
  // The header's step-3 group: Clear Results, then the delete button and Undo at the right end.
  if (auto* H = qobject_cast<QHBoxLayout*>(Scan()->layStep3Buttons->layout())) {
    crbDeleteChecked = new QPushButton(Scan()->layStep3Buttons);
    crbDeleteChecked->setObjectName(QStringLiteral("crbDeleteChecked"));
    QPixmap Bin;
    LoadBitmapFromResource(Bin, QStringLiteral("RecycleBin"));
    crbDeleteChecked->setIcon(QIcon(Bin));
    crbDeleteChecked->setIconSize(QSize(20, 20));
    crbDeleteChecked->setMinimumSize(42, 34);
    btnUndo = new QPushButton(QStringLiteral("Undo"), Scan()->layStep3Buttons);
    btnUndo->setObjectName(QStringLiteral("btnUndo"));
    btnUndo->setMinimumHeight(34);
    H->addWidget(crbDeleteChecked);
    H->addWidget(btnUndo);
  }
  fMain->SetHoverHelp(crbDeleteChecked, QStringLiteral("Delete all selected files"));
  fMain->SetHoverHelp(btnUndo, QStringLiteral("Undo last operation"));
  connect(crbDeleteChecked, &QPushButton::clicked, this, [this] { fMain->DeferCommand([this] { DeleteSelected(); }); });
  connect(btnUndo, &QPushButton::clicked, this, [this] { UndoLastAction(); });

  // The control block at the right end of the category bar.
  layStep3ContrBtns = new QWidget(Scan()->Category);
  layStep3ContrBtns->setObjectName(QStringLiteral("layStep3ContrBtns"));
  auto* B = new QHBoxLayout(layStep3ContrBtns);
  B->setContentsMargins(0, 0, 0, 0);
  B->setSpacing(8);
  bDuplicates = new QPushButton(QStringLiteral("Modify Selection"), layStep3ContrBtns);
  bDuplicates->setObjectName(QStringLiteral("bDuplicates"));
  bDuplicates->setMinimumHeight(36);
  SetZuqStyle(bDuplicates, QStringLiteral("bDuplicatesStyle1"));
  bProcessSelection = new QPushButton(QStringLiteral("MANAGE DUPLICATES"), layStep3ContrBtns);
  bProcessSelection->setObjectName(QStringLiteral("bProcessSelection"));
  bProcessSelection->setMinimumHeight(36);
  B->addWidget(bDuplicates);
  B->addWidget(bProcessSelection);
  if (auto* C = qobject_cast<QHBoxLayout*>(Scan()->Category->layout())) C->addWidget(layStep3ContrBtns);
  fMain->SetHoverHelp(bDuplicates, QStringLiteral("Quickly modify bulk duplicate selection"));
  // Both buttons keep their whole captions; when the category bar leaves too little room, "Modify Selection"
  // moves up into the header.
  for (QPushButton* Btn : {bDuplicates, bProcessSelection}) Btn->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  Scan()->Category->installEventFilter(this);
  connect(bDuplicates, &QPushButton::clicked, this, [this] { bDuplicatesClick(); });
  connect(bProcessSelection, &QPushButton::clicked, this, [this] { bProcessSelectionClick(); });
}

void TMainActions::RegisterGridCommands() {
  TScanPartDoor* S = Scan();
  auto Deferred = [this](void (TMainActions::*Command)()) {
    return [this, Command] { fMain->DeferCommand([this, Command] { (this->*Command)(); }); };
  };
  S->RegisterCommand(QStringLiteral("miDeleteFile"), Deferred(&TMainActions::DeleteCurrentItem));
  S->RegisterCommand(QStringLiteral("miRemoveByFolder"), Deferred(&TMainActions::RemoveFolderFromResults));
  S->RegisterCommand(QStringLiteral("miRemoveByFolderSub"), Deferred(&TMainActions::RemoveFolderSubFromResults));
  S->RegisterCommand(QStringLiteral("miRemoveByExtension"), Deferred(&TMainActions::RemoveExtensionFromResults));
  S->RegisterCommand(QStringLiteral("miCleanResolved"), [this] {
    ClearTimer->stop();
    fMain->DeferCommand([this] { CleanResolved(); });
  });
  S->RegisterCommand(QStringLiteral("miOpenFileWithAssocProg"), Deferred(&TMainActions::miOpenFileWithAssocProgClick));
  S->RegisterCommand(QStringLiteral("miOpenWith"), [this] { miOpenWithClick(); });
  S->RegisterCommand(QStringLiteral("miOpenFileFolder"), [this] { miOpenFileFolderClick(); });
  S->RegisterCommand(QStringLiteral("miOpenRecycleBin"), [this] { miOpenRecycleBinClick(); });
  S->RegisterCommand(QStringLiteral("miFileProperties"), [this] { miFilePropertiesClick(); });
  // The grid menu's copies of selection rules run at once, as the pop-up's.
  for (const char* Name : {"miSelectITunesDup2", "miSelectWMPDup2", "miLeaveMaxBitrateFL", "miLargestFL",
                           "miMaxBitRateFL"}) {
    const QString N = QString::fromLatin1(Name);
    for (const TSelectionItem& I : SelectionItems())
      if (N == QLatin1String(I.Name)) {
        const TSelectionRule Rule = I.Rule;
        S->RegisterCommand(N, [this, Rule] { RunSelectionRule(Rule); });
      }
  }
  S->RegisterCommand(QStringLiteral("lbRemoveAll"), [this] { crbRemoveAllClick(); });
}

// =========================================================================================================
// Hooks

void TMainActions::StepShown(int AStep) {
  if (AStep == 3) {
    ArrangeStep3Buttons();
    UpdateResultButtons();
    UpdateUndoButton();
  }
}

void TMainActions::InterfaceEnabled(bool AEnabled) {
  if (!AEnabled) {
    ClearTimer->stop();
    layStep3ContrBtns->setEnabled(false);
    return;
  }
  layStep3ContrBtns->setEnabled(true);
  UpdateResultButtons();
  UpdateUndoButton();
  ClearTimer->start();
}

void TMainActions::ResultsCleared() {
  UpdateResultButtons();
  UpdateUndoButton();
}

void TMainActions::ModeChanged() {
  btnUndo->setVisible(fMain->ModeView().UndoVisible);
  UpdateUndoButton();
}

bool TMainActions::eventFilter(QObject* Watched, QEvent* E) {
  // While a round runs on its own thread, the grid draws its rows holding the round's items (it waits at most for
  // the file in hand).
  if (fRunGate && E->type() == QEvent::Paint && Grid() && Watched == Grid()->viewport()) {
    const std::lock_guard<TItemsGate> Hold(*fRunGate);
    return static_cast<QObject*>(Watched)->event(E);
  }
  if (Watched == Scan()->Category && E->type() == QEvent::Resize) ArrangeStep3Buttons();
  return QObject::eventFilter(Watched, E);
}

void TMainActions::ArrangeStep3Buttons() {
  // The window's look places "Modify Selection" together with "Export List" once it exists.
  if (fStep3Arranger && fStep3Arranger()) return;
  if (fArranging) return;
  fArranging = true;
  auto* Block = qobject_cast<QHBoxLayout*>(layStep3ContrBtns->layout());
  auto* Header = qobject_cast<QHBoxLayout*>(Scan()->layStep3Buttons->layout());
  QLayout* Bar = Scan()->Category->layout();
  if (Block && Header && Bar) {
    const bool InBlock = bDuplicates->parentWidget() == layStep3ContrBtns;
    int Needed = Bar->minimumSize().width();
    if (!InBlock) Needed += bDuplicates->sizeHint().width() + Block->spacing();
    // The e-mail and contact modes have no category buttons: there is always room.
    const bool Wide = IsMailOrContactMode(Mode()) || Needed <= Scan()->Category->width();
    if (Wide && !InBlock) {
      Header->removeWidget(bDuplicates);
      bDuplicates->setParent(layStep3ContrBtns);
      Block->insertWidget(0, bDuplicates);
      bDuplicates->setFixedHeight(36);
      SetZuqStyle(bDuplicates, QStringLiteral("bDuplicatesStyle1"));
      bDuplicates->show();
    } else if (!Wide && InBlock) {
      Block->removeWidget(bDuplicates);
      bDuplicates->setParent(Scan()->layStep3Buttons);
      Header->insertWidget(0, bDuplicates);
      bDuplicates->setFixedHeight(34);
      SetZuqStyle(bDuplicates, QStringLiteral("btnIconStep3Style"));
      bDuplicates->show();
    }
    for (QPushButton* B : {bDuplicates, bProcessSelection}) {
      B->ensurePolished();
      B->setFixedWidth(B->sizeHint().width());
    }
    // With "Modify Selection" in the header, the step's description shows only while the header has room.
    QLabel* Descr = fMain->cbStep3->findChild<QLabel*>(QStringLiteral("lbcbStep3Descr"));
    QLayout* Top = fMain->layMainHeader->layout();
    if (Descr && Top && fMain->ActiveStep() >= 3) {
      Descr->setVisible(true);
      if (bDuplicates->parentWidget() != layStep3ContrBtns &&
          Top->minimumSize().width() > fMain->layMainHeader->width())
        Descr->setVisible(false);
    }
  }
  fArranging = false;
}

void TMainActions::UpdateResultButtons() {
  const bool Rows = Model() && Model()->RowCount() > 0;
  for (QPushButton* B : {bDuplicates, bProcessSelection, crbDeleteChecked}) B->setEnabled(Rows);
}

int TMainActions::CurrentRow() const { return Grid() ? Grid()->Selected() : -1; }

bool TMainActions::CurrentRowValid() {
  const int Row = CurrentRow();
  return Row >= 0 && EngineItemValid(Row) && EngineItem(Row) != nullptr;
}

void TMainActions::RefreshRow(int Row) {
  if (Model() && Row >= 0 && Row < Model()->RowCount()) Model()->RefreshRow(Row);
}

// =========================================================================================================
// Modify Selection

void TMainActions::ComposeSelectionMenu() {
  QMenu* M = fMain->pmDuplicates;
  for (QAction* A : M->actions()) M->removeAction(A);
  for (const QString& Name : SelectionMenuItems(Mode(), Settings.ShowDuplicatesInMediaLib())) {
    if (Name == QLatin1String("-"))
      M->addSeparator();
    else if (QAction* A = fItems.value(Name))
      M->addAction(A);
  }
}

void TMainActions::bDuplicatesClick() {
  ClearButtonHover(bDuplicates);
  HideBalloonHint();
  const QPoint At = bDuplicates->mapToGlobal(QPoint(0, bDuplicates->height()));
  if (Settings.IsMasterSelectMode()) {
    pmMasterMode->popup(At);
    return;
  }
  ComposeSelectionMenu();
  fMain->pmDuplicates->popup(At);
}

void TMainActions::RunSelectionRule(TSelectionRule Rule) {
  TResultGridModel* M = Model();
  if (!M) return;
  const int Row = CurrentRow();
  const bool Valid = CurrentRowValid();
  const TRulePrecondition Pre = RulePrecondition(Rule);
  if (Pre == TRulePrecondition::RowsValid && M->RowCount() == 0) return;
  if (Pre != TRulePrecondition::None && !Valid) {
    MessageDlg(T("No items selected in scan results list. Please select an item to proceed.") +
                   QStringLiteral("    "),
               mtInformation, mbOK);
    return;
  }
  const PFileItem Item = Valid ? EngineItem(Row) : nullptr;
  QString Folder;
  GetItemPath(Item, 0, Folder);
  switch (Rule) {
    case TSelectionRule::AllOnThisDrive:
      EngineSelectDuplicatesInSameFolder(M, DriveOfFolder(Folder), true);
      break;
    case TSelectionRule::AllInThisFolder:
    case TSelectionRule::AllInThisFolderAndSubfolders: {
      const bool Sub = Rule == TSelectionRule::AllInThisFolderAndSubfolders;
      if (ModeLibrary(Mode()) == TModeLibrary::mlIPhoto) {
        if (PhotoHasItem(Item)) EngineSelectDuplicatesInSameAlbum(M, Item, Sub);
      } else {
        EngineSelectDuplicatesInSameFolder(M, Folder, Sub);
      }
      break;
    }
    case TSelectionRule::AllInGroupExceptThisOne:
      EngineSelectAllInGroupButThisOne(M, Row);
      break;
    case TSelectionRule::KeepNewest:
    case TSelectionRule::KeepOldest:
    case TSelectionRule::KeepOriginalNames:
      if (Scan()->fHeaderClickController) Scan()->fHeaderClickController->ResetSorting();
      EngineAutoSelect(M, Rule == TSelectionRule::KeepNewest   ? smSelectAllLeaveNewest
                          : Rule == TSelectionRule::KeepOldest ? smSelectAllLeaveOldest
                                                               : smSelectAllLeaveOriginalName);
      break;
    case TSelectionRule::KeepFromThisFolder:
    case TSelectionRule::KeepFromThisFolderAndSubfolders:
      EngineSelectGroupsExceptItemFolder(M, Row, Rule == TSelectionRule::KeepFromThisFolderAndSubfolders);
      break;
    case TSelectionRule::KeepCustomFolder: {
      TfmSelectCustomFolder Dlg(fMain->MainForm);
      QStringList Folders;
      EngineFillPathList(Folders);
      Folders.sort();
      Folders.removeDuplicates();
      Dlg.InitFolderList(Folders);
      if (Valid) Dlg.SetSelectedFolder(Folder);
      if (Dialogs().ExecModal(Dlg) == mrOk) EngineSelectGroupsExceptFolder(M, Dlg.SelectedFolder(), Dlg.IncludeSubfolder());
      break;
    }
    case TSelectionRule::KeepNewestInEachFolder:
      EngineLeaveNewestOldestInEachFolder(M, true);
      break;
    case TSelectionRule::KeepHighestBitRate:
      EngineSelectHighestBitRateInGroup(M, true);
      break;
    case TSelectionRule::SelectMaximumBitRate:
      EngineSelectHighestBitRateInGroup(M, false);
      break;
    case TSelectionRule::SelectLargest:
      EngineSelectLargestSizeInGroup(M);
      break;
    case TSelectionRule::SelectITunesDuplicates:
    case TSelectionRule::SelectWMPDuplicates:
      EngineSelectMediaDuplicates(M, RuleMediaKind(Rule));
      break;
    case TSelectionRule::ReverseSelection:
      EngineReverseSelection(M);
      break;
    case TSelectionRule::UnselectAll:
      EngineUnSelectAll(M);
      break;
  }
  Scan()->SetCheckAll();
}

// =========================================================================================================
// MANAGE DUPLICATES

void TMainActions::EnableProcessingItems() {
  TProcessingMenuInput In;
  In.Mode = Mode();
  if (const IScannerPluginPtr P = GetActiveScannerPlugin()) {
    In.PluginActive = true;
    In.PluginSupportsMove = P->SupportsMoveFiles();
    In.PluginSupportsReplace = P->SupportsReplaceFiles();
    In.PluginSupportsRename = P->SupportsRenameFiles();
  }
  const QStringList Items = ProcessingMenuItems(In);
  for (QAction* A : pmProcessing->actions()) pmProcessing->removeAction(A);
  for (QAction* A : {miMove, miReplace, miMerge, miMergeAndDelete, miRename, miDelete, miLaunchRWizard}) {
    A->setEnabled(Items.contains(A->objectName()));
    if (A->isEnabled()) pmProcessing->addAction(A);
  }
}

void TMainActions::bProcessSelectionClick() {
  HideBalloonHint();
  EnableProcessingItems();
  ClearButtonHover(bProcessSelection);
  pmProcessing->popup(bProcessSelection->mapToGlobal(QPoint(0, bProcessSelection->height())));
}

bool TMainActions::HasItemsToProcess() {
  const int Rows = Model() ? Model()->RowCount() : 0;
  if (Rows == 0) {
    MessageDlg(T("Nothing to process. Duplicate files list is empty.") + QStringLiteral("     "), mtInformation, mbOK);
    return false;
  }
  for (int R = 0; R < Rows; ++R) {
    if (!EngineItemValid(R)) continue;
    const PFileItem Item = EngineItem(R);
    if (GetItemSelected(Item) && !GetItemProcessed(Item)) return true;
  }
  MessageDlg(T("Nothing to process. No items selected in duplicate files list.") + QStringLiteral("     "),
             mtInformation, mbOK);
  return false;
}

int TMainActions::CheckMediaLibraryItem(TfmMediaDialog& Dialog, PFileItem Item, int Row, bool ShowIPhotoBox) {
  if (!ItemNeedsMediaLibSync(Item)) return 1;
  // The dialog is asked whatever the confirmation setting says: a library entry would silently go stale.
  if (!(Dialog.chkNotAsk->isChecked() && Dialog.CheckButton >= 0)) {
    QString Name;
    GetItemName(Item, Name);
    Dialog.SetInfo(Name, GetItemMediaInfo(Item), ShowIPhotoBox);
    Dialog.Execute();
  }
  if (Dialog.CheckButton == 2) return 2;
  if (Dialog.CheckButton == 102) {
    SetItemSelected(Item, false);
    RefreshRow(Row);
    return 11;
  }
  return 1;
}

bool TMainActions::ShowFailureReport(const QString& Msg, const std::vector<TSkippedFile>& Skipped,
                                     TZuqLogEvent LogEvent) {
  const bool Logged = Settings.EnableLogging && Settings.LogEvents.Contains(LogEvent);
  const QString Text = FailureReportText(Msg, Skipped, Logged, !IsCloudMode(Mode()));
  bool Checked = false;
  const int R = Logged ? MessageDlg(Text, mtWarning, mbCancel | mbRetry)
                       : MessageDlgCheck(Text, T("Enable Logging"), Checked, mtWarning, mbCancel | mbRetry);
  const bool Retry = R == mrRetry;
  if (Retry && (Checked || Logged)) {
    if (!QDir(Settings.LogDirectory).exists()) {
      QString Dir = Settings.LogDirectory;
      if (BrowseForFolder(T("Select Log Directory"), Dir, fMain->MainForm, true, true)) Settings.LogDirectory = Dir;
    }
    Settings.LogEvents.Include(LogEvent);
    Settings.EnableLogging = true;
    Settings.SaveSettings(false);
  }
  return Retry;
}

void TMainActions::ShowWaitText(const QString& Text) {
  Scan()->txtWait->setText(Text);
  Scan()->txtWait->setVisible(true);
}

void TMainActions::HideWaitText() {
  Scan()->txtWait->clear();
  Scan()->txtWait->setVisible(false);
}

void TMainActions::ShowProgress(int Percent, const QString& WaitText) {
  // A per cent of a large run may take many seconds: the window still answers (a close, the bar drawn) about once
  // a second, however slowly the figure moves.
  if (Scan()->pbProgress->value() == Percent) {
    fMain->ProcessMessages();
    return;
  }
  Scan()->pbProgress->setValue(Percent);
  Scan()->SetProgressImage(Percent);
  ShowWaitText(WaitText + QStringLiteral(" (") + QString::number(Percent) + QStringLiteral("%)"));
  fMain->ProcessMessages();
}

void TMainActions::LockForAction() {
  LockInterface();
  Scan()->layChart->Clear();
}

void TMainActions::UnlockAfterAction(int FinishedTag) {
  SetRunTag(FinishedTag);
  FinishAction();
}

void TMainActions::FinishAction() {
  Scan()->pbProgress->setValue(0);
  Scan()->SetProgressImage(0);
  HideWaitText();
  RestoreAfterAction();
  fMain->SetActiveStep(3, true);
}

void TMainActions::RestoreAfterAction() {
  fMain->EnableInterface();
  Scan()->SetIdleScanButtons();
  if (Grid()) Grid()->setEnabled(true);
  if (Model()) Model()->RequestRepaint();
  // The counts and sizes follow what the action did.
  Scan()->UpdateStatsInfo();
  // With no row to preview the panel shows the summary chart again.
  Scan()->DrawPieChart(true);
}

void TMainActions::LockInterface() {
  fMain->DisableInterface();
  Scan()->SetBusyScanButtons();
  if (Grid()) Grid()->setEnabled(false);
}

void TMainActions::UnlockInterface() {
  fMain->EnableInterface();
  Scan()->SetIdleScanButtons();
  if (Grid()) Grid()->setEnabled(true);
  fMain->SetActiveStep(3, true);
}

QString TMainActions::BeginActionProgress(const char* WaitText) {
  fMain->SetActiveStep(4, false);
  Scan()->pbProgress->setValue(0);
  Scan()->SetProgressImage(0);
  const QString Wait = T(WaitText);
  ShowWaitText(Wait);
  QCoreApplication::processEvents();
  return Wait;
}

// =========================================================================================================
// Driving the action runner

void TMainActions::PumpDuringRun() {
  // The window answers input within a tenth of a second while a run goes on; the guard keeps a pump from starting
  // inside another.
  if (fPumping || (fPumpClock.isValid() && fPumpClock.elapsed() < 50)) return;
  fPumpClock.start();
  fPumping = true;
  QCoreApplication::processEvents();
  fPumping = false;
}

std::vector<TSkippedFile> TMainActions::SkippedOf(const TActionRunner& Runner) const {
  std::vector<TSkippedFile> Skipped;
  Skipped.reserve(Runner.RoundRefused().size());
  const TRunnerOptions& O = Runner.Options();
  for (const TRowOutcome& R : Runner.RoundRefused()) {
    TSkippedFile F{R.Name, R.Reason, R.SystemError};
    F.AnswerLost = R.AnswerLost;
    F.Gone = R.Gone;
    F.InTrash = R.InTrash;
    // A volume that refuses the name (FAT) is told as such, not as the user's missing rights.
    if (O.Action == TRunnerAction::Move && R.Item)
      F.NameRefused = NameRefusedByVolume(F.SystemError, R.Item->Name,
                                          ::access(QFile::encodeName(O.DestFolder).constData(), W_OK) == 0);
    Skipped.push_back(F);
  }
  return Skipped;
}

namespace {

// Calls Ask on Context's thread and waits for it there: a question of the round's thread is asked by the window.
template <typename F>
auto AskOnThreadOf(QObject* Context, F&& Ask) -> decltype(Ask()) {
  using R = decltype(Ask());
  if (QThread::currentThread() == Context->thread()) return Ask();
  if constexpr (std::is_void_v<R>) {
    QMetaObject::invokeMethod(Context, std::forward<F>(Ask), Qt::BlockingQueuedConnection);
  } else {
    R Answer{};
    QMetaObject::invokeMethod(Context, [&] { return Ask(); }, Qt::BlockingQueuedConnection, &Answer);
    return Answer;
  }
}

// Runs Ask with Gate given up when the calling thread holds it: a question whose answer waits for the thread that
// draws the rows.
template <typename F>
auto WithGateFree(TItemsGate& Gate, F&& Ask) -> decltype(Ask()) {
  if (!Gate.HeldHere()) return Ask();
  Gate.Leave();
  struct TBack {
    TItemsGate& G;
    ~TBack() { G.Enter(); }
  } Back{Gate};
  return Ask();
}

// A hook of the file actions asked on the round's thread is answered on the window's, the round's items given up
// meanwhile (the window draws the rows while the question waits).
template <typename R, typename... A>
std::function<R(A...)> OnWindowThread(QObject* Window, TItemsGate& Gate, const std::function<R(A...)>& Hook) {
  if (!Hook) return Hook;
  return [Window, &Gate, Hook](A... Args) -> R {
    if (QThread::currentThread() == Window->thread()) return Hook(Args...);
    return WithGateFree(Gate, [&]() -> R { return AskOnThreadOf(Window, [&]() -> R { return Hook(Args...); }); });
  };
}

// While a round runs on its own thread, every question and every touch of the window the file actions make goes to
// the window's thread; the hooks are as they were once the round has ended.
class TWindowHooksForRound {
 public:
  TWindowHooksForRound(QObject* Window, TItemsGate& Gate)
      : fProcessing(ProcessingHooks), fMediaLib(MediaLibUiHooks) {
    ProcessingHooks.ConfirmReadOnly = OnWindowThread(Window, Gate, ProcessingHooks.ConfirmReadOnly);
    MediaLibUiHooks.ShowInformation = OnWindowThread(Window, Gate, MediaLibUiHooks.ShowInformation);
    MediaLibUiHooks.ShowWarning = OnWindowThread(Window, Gate, MediaLibUiHooks.ShowWarning);
    MediaLibUiHooks.ConfirmWarning = OnWindowThread(Window, Gate, MediaLibUiHooks.ConfirmWarning);
    MediaLibUiHooks.SetWaitText = OnWindowThread(Window, Gate, MediaLibUiHooks.SetWaitText);
    MediaLibUiHooks.SetStatusText = OnWindowThread(Window, Gate, MediaLibUiHooks.SetStatusText);
    MediaLibUiHooks.RepaintMainWindow = OnWindowThread(Window, Gate, MediaLibUiHooks.RepaintMainWindow);
    // The window serves its own events while the round runs: the round's thread has none to serve.
    if (MediaLibUiHooks.ProcessMessages)
      MediaLibUiHooks.ProcessMessages = [Window, Saved = MediaLibUiHooks.ProcessMessages] {
        if (QThread::currentThread() == Window->thread()) Saved();
      };
    if (MediaLibUiHooks.Sleep)
      MediaLibUiHooks.Sleep = [Window, Saved = MediaLibUiHooks.Sleep](int Ms) {
        if (QThread::currentThread() == Window->thread())
          Saved(Ms);
        else
          QThread::msleep(static_cast<unsigned long>(std::max(0, Ms)));
      };
  }
  ~TWindowHooksForRound() {
    ProcessingHooks.ConfirmReadOnly = fProcessing.ConfirmReadOnly;
    MediaLibUiHooks = fMediaLib;
  }
  TWindowHooksForRound(const TWindowHooksForRound&) = delete;
  TWindowHooksForRound& operator=(const TWindowHooksForRound&) = delete;

 private:
  TProcessingHooks fProcessing;
  TMediaLibUiHooks fMediaLib;
};

}  // namespace

bool TMainActions::StopRunningAction() {
  if (!fRunner && !fUndoRun) return false;
  fStopForClose = true;
  if (fRunner) fRunner->RequestStop();
  if (fUndoRun) fUndoRun->RequestStop();
  return true;
}

void TMainActions::RunRoundOnWorker(TActionRunner& Runner, const QString& Wait) {
  // What the round reports from its thread: the rows it finished, handed over in batches, and its progress.
  std::mutex RowsLock;
  std::vector<int> Finished;
  std::atomic<int> Percent{-1};
  std::atomic<bool> Ended{false};
  const auto RowsConnection = connect(
      &Runner, &TActionRunner::RowFinished, this,
      [&](const TRowOutcome& O) {
        const std::lock_guard<std::mutex> G(RowsLock);
        Finished.push_back(O.Row);
      },
      Qt::DirectConnection);
  const auto ProgressConnection = connect(
      &Runner, &TActionRunner::ProgressChanged, this, [&](int P, qint64, qint64) { Percent.store(P); },
      Qt::DirectConnection);
  QEventLoop Loop;
  const auto EndConnection = connect(
      &Runner, &TActionRunner::RoundFinished, this,
      [&] {
        Ended.store(true);
        QMetaObject::invokeMethod(&Loop, &QEventLoop::quit, Qt::QueuedConnection);
      },
      Qt::DirectConnection);
  // The rows the round finished are drawn again a batch at a time (the grid reads their items when it draws).
  const auto ShowRows = [&] {
    std::vector<int> Rows;
    {
      const std::lock_guard<std::mutex> G(RowsLock);
      Rows.swap(Finished);
    }
    if (Rows.empty() || !Model()) return;
    if (Rows.size() > 256) {
      Model()->RequestRepaint();
      return;
    }
    for (const int R : Rows) RefreshRow(R);
  };
  int Shown = -1;
  QTimer Tick;
  Tick.setInterval(50);
  connect(&Tick, &QTimer::timeout, this, [&] {
    // A session that ends stops the round too (a signal is heard by the round itself, at once).
    if (fMain->StopRequested()) Runner.RequestStop();
    ShowRows();
    const int P = Percent.load();
    if (P >= 0 && P != Shown) {
      Shown = P;
      Scan()->pbProgress->setValue(P);
      Scan()->SetProgressImage(P);
      ShowWaitText((Runner.StopRequested() ? T("Stopping ...") : Wait) + QStringLiteral(" (") + QString::number(P) +
                   QStringLiteral("%)"));
    }
  });
  // The grid draws its rows from the items the round changes: only while the round has given them up.
  QWidget* Viewport = Grid() ? Grid()->viewport() : nullptr;
  if (Viewport) Viewport->installEventFilter(this);
  fRunner = &Runner;
  fRunGate = &Runner.Items();
  Runner.StartRound();
  Tick.start();
  if (!Ended.load()) Loop.exec();
  Tick.stop();
  Runner.JoinRound();
  fRunner = nullptr;
  fRunGate = nullptr;
  if (Viewport) Viewport->removeEventFilter(this);
  disconnect(RowsConnection);
  disconnect(ProgressConnection);
  disconnect(EndConnection);
  ShowRows();
  if (Percent.load() >= 0) ShowProgress(Percent.load(), Wait);
}

void TMainActions::DriveRunner(TActionRunner& Runner, TfmMediaDialog* Media, bool ShowIPhotoBox, const QString& Wait,
                               const char* FailText, TZuqLogEvent Event) {
  fStopForClose = false;
  // The rows as the list shows them now: the round reads these on its own thread, never the list.
  {
    TScanEngine* Engine = GetScanEngine();
    const int N = Model()->RowCount();
    std::vector<PFileItem> Rows;
    Rows.reserve(static_cast<std::size_t>(std::max(0, N)));
    for (int R = 0; R < N; ++R) Rows.push_back(Engine && Engine->ItemValid(R) ? Engine->Item(R) : nullptr);
    Runner.TakeRows(std::move(Rows));
  }
  // A signal that ends the session is heard by the round itself, so that it stops right after the file in hand.
  Runner.ShouldStop = [] { return CloseSignalReceived() != 0; };
  if (Media)
    Runner.AskMediaLibrary = [this, Media, ShowIPhotoBox](PFileItem Item, int Row) {
      return AskOnThreadOf(this, [&] { return CheckMediaLibraryItem(*Media, Item, Row, ShowIPhotoBox); });
    };
  // Stop is offered while the run goes on: the start button and Escape.
  QPushButton* Start = fMain->crbStart;
  SetZuqStyle(Start, QStringLiteral("crbStartBlueStyle"));
  SetButtonShadowText(Start, T("STOP  ACTION"), 0xFFFFFFFF);
  Start->setAttribute(Qt::WA_TransparentForMouseEvents, false);
  const QMetaObject::Connection StopClick = connect(Start, &QPushButton::clicked, &Runner, [&Runner] { Runner.RequestStop(); });
  auto* Escape = new QShortcut(QKeySequence(Qt::Key_Escape), fMain->MainForm);
  Escape->setObjectName(QStringLiteral("scStopAction"));
  Escape->setContext(Qt::WindowShortcut);
  connect(Escape, &QShortcut::activated, &Runner, [&Runner] { Runner.RequestStop(); });
  TFinally Withdraw([this, StopClick, Escape] {
    disconnect(StopClick);
    delete Escape;
    fMain->crbStart->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    SetZuqStyle(fMain->crbStart, QStringLiteral("crbStartDisableBlueGray"));
    SetButtonShadowText(fMain->crbStart, T(" GO FIX THEM! "), 0xFFFFFFFF);
  });
  bool Retry = false;
  do {
    {
      const TWindowHooksForRound Hooks(this, Runner.Items());
      RunRoundOnWorker(Runner, Wait);
    }
    // A run the user stopped names the files it never came to, and offers to go on with them.
    if (Runner.StoppedByUser() && Runner.Batch().StopReason.isEmpty()) Runner.Batch().StopReason = T("Stopped");
    Retry = EndBatchRound(Runner.Batch(), SkippedOf(Runner), FailText, Event, true);
  } while (Retry);
  Runner.Finish();
}

bool TMainActions::EndBatchRound(TActionBatch& Batch, const std::vector<TSkippedFile>& Skipped, const char* FailText,
                                 TZuqLogEvent Event, bool ResetProgress, bool OverSelection) {
  if (Batch.SyncStarted) {
    FinalizeMediaLibSync();
    Batch.SyncStarted = false;
  }
  // The session ends: no report waits for an answer, and nothing is tried again.
  if (SessionEnding()) return false;
  // A run stopped by a file that was done all the same (a cloud move whose kept copy went meanwhile) says why.
  if (!Batch.StopReason.isEmpty() && Batch.StopItem && GetItemProcessed(Batch.StopItem))
    MessageDlg(FullName(Batch.StopItem) + QStringLiteral(":\n") + Batch.StopReason + QStringLiteral("     "), mtWarning,
               mbOK);
  // A run stopped by a file it did act on has no failure of its own, but may have left chosen files untried.
  if (Batch.FailCount == 0 && (!OverSelection || Batch.StopReason.isEmpty())) return false;
  int Failed = Batch.FailCount, Total = Batch.TriedCount;
  std::vector<TSkippedFile> Told = Skipped;
  if (OverSelection && !Batch.StopReason.isEmpty()) {
    // A stopped run counts every file chosen for it: those it never came to were not acted on either, and are named.
    // Counted by name, as often as each name was tried: one cloud folder may hold several files of one name.
    QHash<QString, int> Tried;
    for (const TSkippedFile& F : Skipped) ++Tried[F.Path];
    const int Rows = Model()->RowCount();
    for (int R = 0; R < Rows; ++R) {
      if (!EngineItemValid(R)) continue;
      const PFileItem Item = EngineItem(R);
      if (!GetItemSelected(Item) || GetItemProcessed(Item)) continue;
      // Named as the rows that were tried are (a name that is not UTF-8 by its bytes).
      const QString Name = RunnerShownName(Item);
      const auto Seen = Tried.find(Name);
      if (Seen != Tried.end() && Seen.value() > 0) {
        --Seen.value();
        continue;
      }
      Told.push_back(TSkippedFile{Name, Batch.StopItem ? T("not tried: the run stopped at an earlier file")
                                                       : T("not tried: the run was stopped")});
      ++Failed;
      ++Total;
    }
  }
  if (Failed == 0) return false;
  if (ResetProgress) {
    Scan()->pbProgress->setValue(0);
    Scan()->SetProgressImage(0);
    HideWaitText();
  }
  // The headline counts the files known to be left as they were; lost answers and files gone at the service have
  // sections of their own.
  const int Left = FilesLeftAsTheyWere(Failed, Told);
  const QString Headline = Left > 0 ? FailureCountText(FailText, Left, Total)
                                    : T("Not every file is as the list showed it.");
  return ShowFailureReport(Headline, Told, Event);
}

int TMainActions::CountRowsToProcess() const {
  int N = 0;
  const int Rows = Model()->RowCount();
  for (int R = 0; R < Rows; ++R)
    if (EngineItemValid(R) && GetItemSelected(EngineItem(R)) && !GetItemProcessed(EngineItem(R))) ++N;
  return N;
}

void TMainActions::DeleteSelected() {
  if (!HasItemsToProcess()) return;
  SetReadOnlyAnswer(0);
  if (IsSourceMode(Mode())) {
    DeleteSourceItems();
    return;
  }
  if (!CheckSelection(Model(), true)) return;
  SetRunTag(9);
  TfmMediaDialog Media(fMain->MainForm);
  TfmDelete Dlg(fMain->MainForm);
  const TMonitorPause Pause(fFolderMonitor);
  const TActionRun Run(fMain);
  LockForAction();
  TFinally End([this] { UnlockAfterAction(10); });
  try {
    bool Permanent = false;
    if (!fLRW_Mode) {
      Dlg.SetFileCount(CountRowsToProcess());
      // Hard links and shared storage need groups of equal bytes on disk.
      Dlg.OfferSpaceActions(IsFileMode(Mode()) && IsContentMode(Mode()));
      if (Dialogs().ExecModal(Dlg) != mrYes) return;
      if (Dlg.SpaceActionChosen()) {
        RunSpaceActions(Dlg.rbShareStorage->isChecked());
        return;
      }
      Permanent = Dlg.rbDeletePermanently->isChecked();
    } else {
      Permanent = !Settings.DupDeleteMoveToTrash;
    }
    TRunnerOptions Options;
    Options.Action = Permanent ? TRunnerAction::DeletePermanently : TRunnerAction::Trash;
    Options.Mode = Mode();
    TActionRunner Runner(GetScanEngine(), fMain->ActionHistory(), Options);
    Runner.RowCount = [this] { return Model()->RowCount(); };
    // Files on disk go to the trash; a cloud service's files are deleted there as the service does it.
    const bool TrashRun = Runner.CombinedTrash();
    const QString Wait = BeginActionProgress(TrashRun ? RunnerActionWaitText(TRunnerAction::Trash) : "Deleting files ...");
    // The step says what runs: a trash is no delete.
    if (TrashRun)
      fMain->SetStepButtonStyle(fMain->cbStep3, true, QStringLiteral("Step 3:"),
                                QStringLiteral("Moving files to the Trash    "));
    DriveRunner(Runner, &Media, true, Wait, TrashRun ? TrashFailText : DeleteFailText, leFileDeleted);
    if (SessionEnding()) Runner.LogStoppedRun(Permanent ? QStringLiteral("Delete") : QStringLiteral("Trash"));
  } catch (const std::exception& E) {
    LogException("DeleteSelected", E);
  }
}

// ---- Replace with Hard Link and Share Storage (chosen in the delete dialog) ----

void TMainActions::RunSpaceActions(bool Share) {
  TRunnerOptions Options;
  Options.Action = Share ? TRunnerAction::ShareStorage : TRunnerAction::HardLink;
  Options.Mode = Mode();
  TActionRunner Runner(GetScanEngine(), fMain->ActionHistory(), Options);
  Runner.RowCount = [this] { return Model()->RowCount(); };
  const QString Wait = BeginActionProgress(RunnerActionWaitText(Options.Action));
  DriveRunner(Runner, nullptr, false, Wait,
              Share ? "%n file of %1 does not share its storage.|%n files of %1 do not share their storage."
                    : "%n file of %1 was not replaced with a hard link.|"
                      "%n files of %1 were not replaced with hard links.",
              leSymLink);
  if (SessionEnding()) {
    Runner.LogStoppedRun(Share ? QStringLiteral("Share storage") : QStringLiteral("Replace with hard links"));
    return;
  }
  const TShareRun& ShareRun = Runner.ShareRun();
  const THardLinkRun& LinkRun = Runner.LinkRun();
  const std::size_t Acted = Runner.Acted().size();
  if (Acted == 0 && ShareRun.AlreadyShared == 0 && LinkRun.AlreadyOneFile.isEmpty()) return;
  QString Text = (Share ? T("Files that share their storage now: %d") : T("Files replaced with hard links: %d"))
                     .replace(QStringLiteral("%d"), FormatThousands(static_cast<int>(Acted)));
  Text += QLatin1Char('\n') + T("Space given back: %s").replace(QStringLiteral("%s"), FormatFileSize(Runner.SpaceGivenBack()));
  if (Share)
    Text += QLatin1Char('\n') + T("(the free space of the volumes before and after)");
  if (ShareRun.AlreadyShared > 0)
    Text += QStringLiteral("\n\n") + T("Files that already shared their storage (no space to give back): %d")
                                           .replace(QStringLiteral("%d"), FormatThousands(ShareRun.AlreadyShared));
  if (!LinkRun.AlreadyOneFile.isEmpty())
    Text += QStringLiteral("\n\n") +
            T("Files that were already names of their original's file (no space to give back): %d")
                .replace(QStringLiteral("%d"), FormatThousands(static_cast<int>(LinkRun.AlreadyOneFile.size())));
  if (!Share && Acted > 0)
    Text += QStringLiteral("\n\n") + T("Each replaced name now shows the kept file's owner, permissions and times.");
  GetLogger().WriteLog(Text, lsvInfo);
  MessageDlg(Text + QStringLiteral("    "), mtInformation, mbOK);
}


void TMainActions::DeleteSourceItems() {
  // E-mails, contacts and pictures of a photo library go through their source; nothing of them can be undone.
  if (!CheckSelection(Model(), false)) return;
  SetRunTag(9);
  const TActionRun Run(fMain);
  LockForAction();
  TFinally End([this] { UnlockInterface(); });
  const std::uint8_t M = Mode();
  if (Settings.ShowConfMessages) {
    const char* Question = IsMailMode(M)   ? "Do you really want to delete all selected mails?"
                           : IsContactMode(M) ? "Do you really want to delete all selected contacts?"
                                                 : "Do you really want to delete all selected files?";
    if (MessageDlg(T(Question) + QStringLiteral("     "), mtConfirmation, mbYes | mbNo) != mrYes) return;
  }
  fMain->SetActiveStep(4, false);
  Scan()->pbProgress->setValue(0);
  Scan()->SetProgressImage(0);
  const QString Wait = T("Deleting files ...");
  ShowWaitText(Wait);
  QCoreApplication::processEvents();
  // The engine's store runner acts; the window shows its progress and each row as it is told.
  TStoreRunnerOptions Options;
  Options.Action = TStoreAction::Delete;
  TStoreActionRunner Runner(GetScanEngine(), Options);
  Runner.RowCount = [this] { return Model()->RowCount(); };
  Runner.ShouldStop = [this] { return fMain->Exiting(); };
  QObject::connect(&Runner, &TStoreActionRunner::RowFinished, [this](const TStoreRowOutcome& O) { RefreshRow(O.Row); });
  QObject::connect(&Runner, &TStoreActionRunner::ProgressChanged, [this, &Wait](int Percent, qint64 Done, qint64) {
    if (Done % 100 == 0) fMain->ProcessMessages();
    ShowProgress(Percent, Wait);
  });
  Runner.Run();
  const int Total = Runner.Tried(), Failed = Runner.Failed();
  // In the iPhoto mode a run in which nothing went says nothing: its trash notice shows nothing.
  if (Failed > 0 && !(ModeLibrary(M) == TModeLibrary::mlIPhoto && Failed == Total))
    MessageDlg(FailureCountText(DeleteFailText, Failed, Total) + QStringLiteral("   ") +
                   FailureReasonsText(Runner.Failures()),
               mtWarning, mbOK);
  Scan()->pbProgress->setValue(0);
  SetRunTag(10);
  Scan()->SetProgressImage(0);
  HideWaitText();
  Model()->RequestRepaint();
  Scan()->SetCheckAll();
}

void TMainActions::MoveSelected() {
  if (IsMailOrContactMode(Mode())) {
    MoveSourceItems();
    return;
  }
  RunFileBatch(TBatchKind::Move);
}

void TMainActions::RenameSelected() { RunFileBatch(TBatchKind::Rename); }

void TMainActions::ReplaceWithSymbolicLinks() { RunFileBatch(TBatchKind::Replace); }

void TMainActions::RunFileBatch(TBatchKind Kind) {
  if (!HasItemsToProcess()) return;
  if (Kind == TBatchKind::Move) SetReadOnlyAnswer(0);
  if (!CheckSelection(Model(), Kind != TBatchKind::Replace)) return;
  const int Running = Kind == TBatchKind::Move ? 1 : Kind == TBatchKind::Replace ? 3 : 7;
  SetRunTag(Running);
  const TMonitorPause Pause(fFolderMonitor);
  const TActionRun Run(fMain);
  LockForAction();
  TFinally End([this, Running] { UnlockAfterAction(Running + 1); });
  TfmMediaDialog Media(fMain->MainForm);
  std::unique_ptr<TfmMove> MoveDlg;
  std::unique_ptr<TfmRename> RenameDlg;
  if (Kind == TBatchKind::Move) MoveDlg = std::make_unique<TfmMove>(fMain->MainForm);
  if (Kind == TBatchKind::Rename) RenameDlg = std::make_unique<TfmRename>(fMain->MainForm);
  try {
    if (fLRW_Mode) {
      // The assistant's stored options stand in for the dialog.
      if (RenameDlg) {
        RenameDlg->edPrefix->setText(Settings.DupRenamePrefixStr);
        RenameDlg->rbPrefix->setChecked(Settings.DupRenameSetAsPrefix);
        RenameDlg->rbPostfix->setChecked(!Settings.DupRenameSetAsPrefix);
        RenameDlg->chkRenameAsOriginal->setChecked(Settings.DupRenameAsOriginal);
      }
    } else if (MoveDlg) {
      MoveDlg->SetFileCount(CountRowsToProcess());
      if (Dialogs().ExecModal(*MoveDlg) != mrYes) return;
    } else if (RenameDlg) {
      if (Dialogs().ExecModal(*RenameDlg) != mrYes) return;
    } else if (Settings.ShowConfMessages) {
      // Where a group's files need not hold the same bytes, the question says so: each replaced file is kept in the
      // Trash for Undo.
      const QString Differ = IsContentMode(Mode()) ? QString()
                             : QStringLiteral("\n\n") + T("In this scan mode the contents of the files of a group may "
                                                           "differ from their original's. Each replaced file goes to "
                                                           "the Trash, from where Undo brings it back.");
      if (MessageDlg(T("Do you really want to replace selected files with symbolic links to original files?") + Differ +
                         QStringLiteral("       "),
                     mtConfirmation, mbYes | mbNo) != mrYes)
        return;
    }
    const QString DestFolder = MoveDlg ? MoveDlg->edFolder->text() : QString();
    const bool KeepStructure = MoveDlg && MoveDlg->chkKFS->isChecked();
    const QString Affix = RenameDlg ? RenameDlg->edPrefix->text() : QString();
    const bool AsOriginal = RenameDlg && RenameDlg->chkRenameAsOriginal->isChecked();
    const bool AsPrefix = RenameDlg && RenameDlg->rbPrefix->isChecked();
    const char* WaitText = Kind == TBatchKind::Move     ? "Moving files ..."
                           : Kind == TBatchKind::Rename ? "Renaming files ..."
                                                        : "Replacing files ...";
    const char* FailText =
        Kind == TBatchKind::Move     ? "%n file of %1 was not moved.|%n files of %1 were not moved."
        : Kind == TBatchKind::Rename ? "%n file of %1 was not renamed.|%n files of %1 were not renamed."
                                     : "%n file of %1 was not replaced with a symbolic link.|"
                                       "%n files of %1 were not replaced with symbolic links.";
    const TZuqLogEvent Event = Kind == TBatchKind::Move     ? leFileMoved
                               : Kind == TBatchKind::Rename ? leFileRenamed
                                                            : leSymLink;
    TRunnerOptions Options;
    Options.Action = Kind == TBatchKind::Move     ? TRunnerAction::Move
                     : Kind == TBatchKind::Rename ? TRunnerAction::Rename
                                                  : TRunnerAction::SymbolicLink;
    Options.Mode = Mode();
    Options.DestFolder = DestFolder;
    Options.KeepStructure = KeepStructure;
    Options.Affix = Affix;
    Options.AsOriginal = AsOriginal;
    Options.AsPrefix = AsPrefix;
    TActionRunner Runner(GetScanEngine(), fMain->ActionHistory(), Options);
    Runner.RowCount = [this] { return Model()->RowCount(); };
    const QString Wait = BeginActionProgress(WaitText);
    DriveRunner(Runner, &Media, false, Wait, FailText, Event);
    if (SessionEnding())
      Runner.LogStoppedRun(Kind == TBatchKind::Move     ? QStringLiteral("Move")
                           : Kind == TBatchKind::Rename ? QStringLiteral("Rename")
                                                        : QStringLiteral("Replace with symbolic links"));
  } catch (const std::exception& E) {
    LogException("FileBatch", E);
  }
}

void TMainActions::OnMoveEmailsProgress(int Percent) {
  if (fMain->ActiveStep() != 4) fMain->SetActiveStep(4, false);
  Scan()->pbProgress->setValue(Percent);
  Scan()->SetProgressImage(Percent);
  ShowWaitText(T("Moving emails ...") + QStringLiteral(" (") + QString::number(Percent) + QStringLiteral("%)"));
}

void TMainActions::MoveSourceItems() {
  if (!HasItemsToProcess()) return;
  SetReadOnlyAnswer(0);
  if (!CheckSelection(Model(), false)) return;
  SetRunTag(1);
  const TActionRun Run(fMain);
  LockInterface();
  Scan()->pbProgress->setValue(0);
  ShowWaitText(T("Moving files ..."));
  TFinally End([this] {
    Scan()->pbProgress->setValue(0);
    HideWaitText();
    if (Model()) Model()->RequestRepaint();
    Scan()->SetCheckAll();
    SetRunTag(2);
    UnlockInterface();
  });
  TStoreRunnerOptions Options;
  Options.Action = TStoreAction::Move;
  TStoreActionRunner Runner(GetScanEngine(), Options);
  Runner.RowCount = [this] { return Model()->RowCount(); };
  QObject::connect(&Runner, &TStoreActionRunner::ProgressChanged,
                   [this](int Percent, qint64, qint64) { OnMoveEmailsProgress(Percent); });
  QObject::connect(&Runner, &TStoreActionRunner::RowFinished, [this](const TStoreRowOutcome& O) { RefreshRow(O.Row); });
  Runner.Run();
  if (Runner.Failed() > 0)
    MessageDlg(FailureCountText("%n file of %1 was not moved.|%n files of %1 were not moved.", Runner.Failed(),
                                Runner.Tried()) +
                   QStringLiteral("   ") + FailureReasonsText(Runner.Failures()),
               mtWarning, mbOK);
}

void TMainActions::MergeContacts() { RunMerge(false); }
void TMainActions::MergeContactsAndDelete() { RunMerge(true); }

void TMainActions::RunMerge(bool AndDelete) {
  if (!HasItemsToProcess()) return;
  SetRunTag(5);
  const TActionRun Run(fMain);
  LockInterface();
  TFinally End([this] { UnlockInterface(); });
  const std::uint8_t M = Mode();
  if (!IsContactMode(M)) return;
  if (Settings.ShowConfMessages) {
    const int R =
        AndDelete ? MessageDlg(T("Warning: only basic information will be merged (E-mail 1, E-mail 2, E-mail 3). Any "
                                 "additional contact information will be lost.") +
                                   QStringLiteral("     "),
                               mtWarning, mbYes | mbNo)
                  : MessageDlg(T("Do you really want to merge selected items?") + QStringLiteral("     "),
                               mtConfirmation, mbYes | mbNo);
    if (R != mrYes) return;
  }
  const QString Wait = BeginActionProgress("Merging contacts ...");
  TStoreRunnerOptions Options;
  Options.Action = AndDelete ? TStoreAction::MergeAndDelete : TStoreAction::Merge;
  TStoreActionRunner Runner(GetScanEngine(), Options);
  Runner.RowCount = [this] { return Model()->RowCount(); };
  Runner.ShouldStop = [this] { return fMain->Exiting(); };
  QObject::connect(&Runner, &TStoreActionRunner::RowFinished, [this](const TStoreRowOutcome& O) {
    if (O.Done) UpdateGrid(Model(), O.Row, true);
    RefreshRow(O.Row);
  });
  QObject::connect(&Runner, &TStoreActionRunner::ProgressChanged,
                   [this, &Wait](int Percent, qint64, qint64) { ShowProgress(Percent, Wait); });
  Runner.Run();
  if (Runner.Failed() > 0)
    MessageDlg(FailureCountText("%n contact of %1 was not merged.|%n contacts of %1 were not merged.", Runner.Failed(),
                                Runner.Tried()) +
                   QStringLiteral("   ") + FailureReasonsText(Runner.Failures()),
               mtWarning, mbOK);
  Scan()->pbProgress->setValue(0);
  SetRunTag(6);
  HideWaitText();
  Model()->RequestRepaint();
  Scan()->SetCheckAll();
}

void TMainActions::LaunchResolveWizard() {
  if (EngineItemCount() == 0 || !IsPlainFileMode(Mode())) return;
  ClearTimer->stop();
  TSelectMethod Keep = smSelectAllLeaveOldest;
  TResolveMethod Action = rmDeleteDuplicates;
  if (!ExecuteResolveWizard(Model(), Keep, Action)) return;
  if (Keep == smSelectAllLeaveOldest) {
    RunSelectionRule(TSelectionRule::UnselectAll);
    RunSelectionRule(TSelectionRule::KeepOldest);
  } else if (Keep == smSelectAllLeaveNewest) {
    EngineUnSelectAll(Model());
    RunSelectionRule(TSelectionRule::KeepNewest);
  }
  fLRW_Mode = true;
  TFinally Clear([this] { fLRW_Mode = false; });
  switch (Action) {
    case rmDeleteDuplicates: DeleteSelected(); break;
    case rmMoveDuplicates: MoveSelected(); break;
    case rmRenameDuplicates: RenameSelected(); break;
    case rmCreateSymbolicLinks: ReplaceWithSymbolicLinks(); break;
  }
}

void TMainActions::crbRemoveAllClick() {
  if (!Settings.IsMasterSelectMode()) {
    EngineAutoSelect(Model(), smSelectAllLeaveOriginalName);
    Scan()->SetCheckAll();
  }
  DeleteSelected();
}

// =========================================================================================================
// Undo

void TMainActions::UpdateUndoButton() {
  btnUndo->setEnabled(!fMain->ModalWindowOpen() &&
                      UndoButtonEnabled(Mode(), fMain->ActionHistory().ActionNo, EngineRealItemCount()));
}

void TMainActions::UndoLastAction() {
  TActionHistory& H = fMain->ActionHistory();
  if (H.ActionNo <= 0) return;
  int Count = 0;
  TFileItemAction Type = faNone;
  EngineGetActionInfo(H.ActionNo, Count, Type);
  if (Count == 0 || Type > faShareStorage) return;
  TScanEngine* Engine = GetScanEngine();
  if (!Engine) return;
  // The question comes first: the window is locked only for an undo that runs.
  if (Settings.ShowConfMessages &&
      MessageDlg(UndoConfirmationText(UndoActionSentence(Type, Count)), mtConfirmation, mbYes | mbNo) != mrYes)
    return;
  const TMonitorPause Pause(fFolderMonitor);
  const TActionRun Run(fMain);
  fStopForClose = false;
  LockForAction();
  btnUndo->setEnabled(false);
  // The ring says the files are being processed, not what the last action finished as.
  SetRunTag(9);
  const QString Wait = BeginActionProgress(UndoWaitText(Type));
  // The lock put the summary chart in the preview's place; the current row, restored or not, is previewed
  // again from its file as the undo left it.
  TFinally End([this] {
    SetRunTag(0);
    FinishAction();
    fMain->UpdatePreview();
  });
  const auto Index = static_cast<std::size_t>(H.ActionNo - 1);
  const TDateTime Started = Index < H.ActionTimes.size() ? H.ActionTimes[Index] : 0;
  bool Done = false, StoppedByUser = false;
  do {
    TUndoRun Undo(*Engine, H.ActionNo, Count, Started);
    Undo.SessionEnds = [this] { return SessionEnding(); };
    RunUndoOnWorker(Undo, Wait);
    Done = Undo.End();
    StoppedByUser = Undo.Stopped() && !SessionEnding();
    EngineGetActionInfo(H.ActionNo, Count, Type);
    // Rows of files changed since the scan left the results.
    if (Model()->RowCount() != EngineItemCount()) UpdateGrid(Model(), -1, false);
    Model()->RequestRepaint();
  } while (!Done && Count > 0);
  // Stopped by the user: the files not yet put back stay the last action's, and Undo offers them again.
  if (!(StoppedByUser && Count > 0)) {
    --H.ActionNo;
    if (H.ActionNo > 0) H.ActionTimes.resize(static_cast<std::size_t>(H.ActionNo));
  }
  UpdateUndoButton();
  // The records of the files put back are gone: their tables shrink and the heap's free pages go back to the
  // system, so the program's memory falls back near where it was before the action.
  ShrinkActionRecords(Engine);
  TrimFreedMemory();
}

void TMainActions::RunUndoOnWorker(TUndoRun& Undo, const QString& Wait) {
  // Stop is offered while the files go back: the start button and Escape.
  QPushButton* Start = fMain->crbStart;
  SetZuqStyle(Start, QStringLiteral("crbStartBlueStyle"));
  SetButtonShadowText(Start, T("STOP  UNDO"), 0xFFFFFFFF);
  Start->setAttribute(Qt::WA_TransparentForMouseEvents, false);
  const QMetaObject::Connection StopClick = connect(Start, &QPushButton::clicked, this, [&Undo] { Undo.RequestStop(); });
  auto* Escape = new QShortcut(QKeySequence(Qt::Key_Escape), fMain->MainForm);
  Escape->setObjectName(QStringLiteral("scStopAction"));
  Escape->setContext(Qt::WindowShortcut);
  connect(Escape, &QShortcut::activated, this, [&Undo] { Undo.RequestStop(); });
  TFinally Withdraw([this, StopClick, Escape] {
    disconnect(StopClick);
    delete Escape;
    fMain->crbStart->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    SetZuqStyle(fMain->crbStart, QStringLiteral("crbStartDisableBlueGray"));
    SetButtonShadowText(fMain->crbStart, T(" GO FIX THEM! "), 0xFFFFFFFF);
  });

  TItemsGate Gate;
  std::atomic<int> Percent{0};
  Undo.Gate = &Gate;
  Undo.Progress = [&Percent](int P, int, int) { Percent.store(P); };
  // A signal that ends the session is heard by the run itself, so that it stops right after the file in hand.
  Undo.ShouldStop = [] { return CloseSignalReceived() != 0; };
  Undo.Begin();
  QEventLoop Loop;
  std::atomic<bool> Ended{false};
  int Shown = -1;
  QTimer Tick;
  Tick.setInterval(50);
  connect(&Tick, &QTimer::timeout, this, [&] {
    if (fMain->StopRequested()) Undo.RequestStop();
    const int P = Percent.load();
    if (P != Shown) {
      Shown = P;
      Scan()->pbProgress->setValue(P);
      Scan()->SetProgressImage(P);
      ShowWaitText((Undo.StopRequested() ? T("Stopping ...") : Wait) + QStringLiteral(" (") + QString::number(P) +
                   QStringLiteral("%)"));
      // The rows the undo changed are drawn again (the grid takes the items between two files).
      if (Model()) Model()->RequestRepaint();
    } else if (Undo.StopRequested() && !Scan()->txtWait->text().startsWith(T("Stopping ..."))) {
      ShowWaitText(T("Stopping ...") + QStringLiteral(" (") + QString::number(P) + QStringLiteral("%)"));
    }
  });
  QWidget* Viewport = Grid() ? Grid()->viewport() : nullptr;
  if (Viewport) Viewport->installEventFilter(this);
  fUndoRun = &Undo;
  fRunGate = &Gate;
  {
    // Every question and every touch of the window the undo makes (the media libraries) goes to the window's thread.
    const TWindowHooksForRound Hooks(this, Gate);
    std::thread Worker([&] {
      Gate.Enter();
      Undo.Run();
      Gate.Leave();
      Ended.store(true);
      QMetaObject::invokeMethod(&Loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    Tick.start();
    if (!Ended.load()) Loop.exec();
    Tick.stop();
    Worker.join();
  }
  fUndoRun = nullptr;
  fRunGate = nullptr;
  if (Viewport) Viewport->removeEventFilter(this);
  Undo.Gate = nullptr;
  Undo.Progress = nullptr;
  Undo.ShouldStop = nullptr;
  // The report that follows is over the step-3 list, as an undo's report always was.
  Scan()->pbProgress->setValue(Percent.load());
  Scan()->SetProgressImage(Percent.load());
}

// =========================================================================================================
// Single-item and list commands

void TMainActions::DeleteCurrentItem() {
  const int Row = CurrentRow();
  if (!CurrentRowValid()) return;
  const PFileItem Item = EngineItem(Row);
  SetRunTag(9);
  SetItemSelected(Item, true);
  RefreshRow(Row);
  const TActionRun Run(fMain);
  fMain->DisableInterface();
  TFinally End([this] {
    SetRunTag(10);
    fMain->EnableInterface();
  });
  if (!GetItemSelected(Item)) return;
  if (!CheckItemSelection(Model(), Row)) {
    SetItemSelected(Item, false);
    RefreshRow(Row);
    return;
  }
  const std::uint8_t M = Mode();
  if (!IsSourceMode(M)) {
    DeleteFileAtRow(Row);
    return;
  }
  try {
    if (Settings.ShowConfMessages) {
      const char* Question = IsMailMode(M)   ? "Do you really want to delete the selected mail?"
                             : IsContactMode(M) ? "Do you really want to delete the selected contact?"
                                                   : "Do you really want to delete the selected file?";
      if (MessageDlg(T(Question) + QStringLiteral("     "), mtConfirmation, mbYes | mbNo) != mrYes) return;
    }
    // Mail and contact rows go to their scanner, pictures to the photo library, as the Delete command does.
    TStoreActionRunner Runner(GetScanEngine(), TStoreRunnerOptions{});
    Runner.RunRow(Row);
    RefreshRow(Row);
    Model()->RequestRepaint();
    Scan()->SetCheckAll();
  } catch (const std::exception& E) {
    LogException("DeleteCurrentItem", E);
  }
}

void TMainActions::DeleteFileAtRow(int ARow) {
  if (ARow < 0 || !EngineItemValid(ARow)) return;
  const PFileItem Item = EngineItem(ARow);
  if (!Item) return;
  TfmMediaDialog Media(fMain->MainForm);
  TfmDelete Dlg(fMain->MainForm);
  const TMonitorPause Pause(fFolderMonitor);
  const TActionRun Run(fMain);
  LockForAction();
  SetReadOnlyAnswer(0);
  TFinally End([this] { FinishAction(); });
  try {
    Dlg.SetFileCount(1);
    if (Dialogs().ExecModal(Dlg) != mrYes) return;
    const bool Permanent = Dlg.rbDeletePermanently->isChecked();
    BeginActionProgress("Deleting files ...");
    TRunnerOptions Options;
    Options.Action = Permanent ? TRunnerAction::DeletePermanently : TRunnerAction::Trash;
    Options.Mode = Mode();
    TActionRunner Runner(GetScanEngine(), fMain->ActionHistory(), Options);
    Runner.RowCount = [this] { return Model()->RowCount(); };
    bool Retry = false;
    do {
      const int A = CheckMediaLibraryItem(Media, Item, ARow, true);
      if (A == 2 || A == 11) return;
      Runner.RunRow(ARow);
      RefreshRow(ARow);
      Retry = EndBatchRound(Runner.Batch(), SkippedOf(Runner), Runner.CombinedTrash() ? TrashFailText : DeleteFailText,
                            leFileDeleted, false, false);
    } while (Retry);
    Runner.Finish();
  } catch (const std::exception& E) {
    LogException("DeleteFileAtRow", E);
  }
}

void TMainActions::RemoveFromResults(void (*Remove)(TResultGridModel*, int)) {
  const int Row = CurrentRow();
  if (!Model() || Model()->RowCount() == 0 || !CurrentRowValid()) return;
  // The files stay where they are; only their rows leave the list.
  Remove(Model(), Row);
  Scan()->UpdateStatsInfo();
  Scan()->SetCheckAll();
  Scan()->DrawPieChart(true);
  Scan()->UpdateResultButtons();
}

void TMainActions::RemoveFolderFromResults() { RemoveFromResults(&EngineRemoveByFolder); }
void TMainActions::RemoveFolderSubFromResults() { RemoveFromResults(&EngineRemoveByFolderSub); }
void TMainActions::RemoveExtensionFromResults() { RemoveFromResults(&EngineRemoveByExtension); }

void TMainActions::CleanResolved() {
  ClearTimer->stop();
  if (!Model() || Model()->RowCount() == 0) return;
  EngineCleanResolved(Model());
  TSummaryInfo Info;
  if (IsPhotoLibraryMode(Mode())) {
    PhotoGetSummaryInfo(Info);
  } else {
    TScanEngineSummaryInfo E;
    EngineGetSummaryInfo(E);
    Info = MainScanLogic::ToSummaryInfo(E);
  }
  Scan()->SetLastSummaryInfo(Info);
  Scan()->UpdateStatsInfo();
  Scan()->SetCheckAll();
  // The removed rows can no longer be restored.
  fMain->ActionHistory() = TActionHistory();
  DiscardUndoJournal();
  UpdateUndoButton();
  Scan()->DrawPieChart(true);
  UpdateResultButtons();
}

void TMainActions::ClearTimerTimer() {
  ClearTimer->stop();
  if (Settings.AutoRemoveResolved) CleanResolved();
}

void TMainActions::miOpenFileWithAssocProgClick() {
  if (!CurrentRowValid()) return;
  const PFileItem Item = EngineItem(CurrentRow());
  const std::uint8_t M = Mode();
  if (IsMailOrContactMode(M))
    PluginDisplayItem(Item);
  else if (IsPhotoLibraryMode(M))
    PhotoDisplayItem(Item);
  else if (!IsCloudMode(M))
    OpenFileDefault(FullName(Item), false);
}

void TMainActions::miOpenWithClick() {
  if (!CurrentRowValid() || IsSourceMode(Mode())) return;
  OpenFileWith(FullName(EngineItem(CurrentRow())));
}

void TMainActions::miOpenFileFolderClick() {
  if (!CurrentRowValid()) return;
  const PFileItem Item = EngineItem(CurrentRow());
  const std::uint8_t M = Mode();
  if (IsMailOrContactMode(M)) {
    PluginDisplayFolder(Item);
  } else if (IsPhotoLibraryMode(M)) {
    PhotoDisplayFolder(Item);
  } else {
    QString Folder;
    GetItemPath(Item, 0, Folder);
    OpenInExplorer(RemoveLongPathPrefix(Folder));
  }
}

void TMainActions::miOpenRecycleBinClick() {
  const std::uint8_t M = Mode();
  if (IsMailOrContactMode(M))
    PluginDisplayDeletedItemsFolder();
  else if (IsPhotoLibraryMode(M))
    PhotoDisplayTrash();
  else
    OpenRecycleBin(fMain->MainForm);
}

void TMainActions::miFilePropertiesClick() {
  if (!CurrentRowValid() || IsSourceMode(Mode())) return;
  const PFileItem Item = EngineItem(CurrentRow());
  QString Folder, Name;
  GetItemPath(Item, 1, Folder);
  GetItemName(Item, Name);
  Folder = RemoveLongPathPrefix(Folder);
  ShowFileProperties(Folder + Name);
  // A rename made in the properties sheet (or later, in a watched folder) follows into the list.
  if (!fFolderMonitor) {
    fFolderMonitor = new twinlark::TFolderMonitor(fMain->MainForm);
    fFolderMonitor->setObjectName(QStringLiteral("fFolderMonitor"));
    fFolderMonitor->SetOnFileChange([this](const QString& Change) { OnFolderMonitorRename(Change); });
    fFolderMonitor->SetFilter(twinlark::FileChangeFilterBit(twinlark::fnFileName));
    fFolderMonitor->SetMonitorSubtree(true);
  }
  QStringList Folders;
  if (IsMediaLibraryMode(Mode()) && GetActiveScannerPlugin()) {
    for (QString F : fFolderMonitor->FoldersList()) {
      if (!F.endsWith(u'/')) F += u'/';
      Folders << F;
    }
    if (!Folders.contains(Folder)) Folders << Folder;
  } else {
    Folders = fMain->FolderListItems(1);
  }
  try {
    fFolderMonitor->SetActive(false);
    fFolderMonitor->SetFoldersList(Folders);
    fFolderMonitor->SetActive(true);
  } catch (const std::exception& E) {
    LogException("FolderMonitor", E);
  }
}

void TMainActions::OnFolderMonitorRename(const QString& Change) {
  const qsizetype Arrow = Change.indexOf(QLatin1String("->"));
  if (Arrow < 0 || !Model()) return;
  const QFileInfo Old(Change.left(Arrow)), New(Change.mid(Arrow + 2));
  const QString OldFolder = Old.path() + u'/';
  const QString NewFolder = New.path() + u'/';
  for (int R = 0; R < Model()->RowCount(); ++R) {
    if (!EngineItemValid(R)) continue;
    const PFileItem Item = EngineItem(R);
    QString Name, Folder;
    GetItemName(Item, Name);
    GetItemPath(Item, 1, Folder);
    if (Name != Old.fileName() || Folder != OldFolder) continue;
    SetItemName(Item, New.fileName());
    QString Stored;
    GetItemPath(Item, 0, Stored);
    if (Stored == OldFolder || Stored + u'/' == OldFolder) SetItemPath(Item, Stored.endsWith(u'/') ? NewFolder : New.path());
    RefreshRow(R);
  }
}
