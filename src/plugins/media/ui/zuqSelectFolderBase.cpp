/*
 * Installs the media windows' pickers and implements the folder-picking dialog they use.
 * TfmSelectFolderBase shows a tree of TSelectFolderNode held in fRoot. Each item stores its node's
 * address under NodeRole, and fItems maps nodes back to items, so the nodes must outlive the
 * items. The tree is filled from a scanner's root folder (SelectFolder), from a virtual file
 * system listed whole (SelectVirtualFolder) or listed folder by folder when the user opens one
 * (SelectVirtualFolderLive). After each filling, SyncItems makes the items match the nodes.
 * fClosingResult lets a live listing, which pumps events, notice that the window was cancelled.
 */
#include "plugins/media/ui/zuqSelectFolderBase.h"

#include <QCoreApplication>
#include <QThread>

#include <QApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "core/zuqSettings.h"
#include "plugins/media/ui/zuqiTunesFolderBrowse.h"
#include "plugins/media/zuqScannerBase.h"
#include "plugins/media/zuqScannerPicturePhotos.h"
#include "ui/dialogs/zuqWaitProgress.h"
#include "ui/zuqDialogs.h"
#include "ui/zuqLanguageController.h"
#include "ui/zuqMainDialogs.h"
#include "ui/zuqToolTips.h"

// The scanners reach these windows only through the picker and hooks set here.
void InstallMediaPickers() {
  InitMediaResources();
  InstallITunesWindows();
  TScannerBase::SetFolderPicker([](TScannerBase* AScanner) { return TfmSelectFolderBase::SelectFolder(AScanner); });
  PhotosScannerHooks.Confirm = [](const QString& Text) {
    return Dialogs().MessageDlg(Text, mtConfirmation, mbYes | mbCancel) == mrYes;
  };
  // Text is captured by value: the queued call may run after the hook has returned.
  PhotosScannerHooks.Error = [](const QString& Text) {
    // The scan thread reads the library: the message is shown on the window's thread.
    QCoreApplication* App = QCoreApplication::instance();
    // Without an application object the message is dropped.
    if (!App) return;
    auto Show = [Text] { Dialogs().MessageDlg(Text, mtError, mbOK); };
    if (QThread::currentThread() == App->thread())
      Show();
    else
      QMetaObject::invokeMethod(App, Show, Qt::QueuedConnection);
  };
  // Folder is both the starting folder and, on success, the chosen library; on false it is left
  // unchanged.
  PhotosScannerHooks.PickLibrary = [](QString& Folder) {
    QString Chosen;
    if (!Dialogs().PickFolder(TranslateText(QStringLiteral("Photos library")), Folder, ZuqMainWindow(), false, Chosen))
      return false;
    // A library is a folder named "*.photoslibrary"; any other folder is no choice.
    while (Chosen.size() > 1 && Chosen.endsWith(QLatin1Char('/'))) Chosen.chop(1);
    if (!Chosen.endsWith(QLatin1String(".photoslibrary"))) return false;
    Folder = Chosen;
    return true;
  };
}

namespace {
// The item's data holds its node's address as a quintptr; see NewItem and NodeOf.
constexpr int NodeRole = Qt::UserRole + 1;

QString T(const char* Text) { return TranslateText(QString::fromLatin1(Text)); }

void SetMainStatus(const QString& Text) { MainWindowSetStatusInfo(Text); }
}  // namespace

TfmSelectFolderBase::TfmSelectFolderBase(QWidget* Parent) : TZuqForm(Parent) {
  InitMediaResources();
  setObjectName(QStringLiteral("TfmSelectFolderBase"));
  setWindowTitle(QStringLiteral("Please Select Folder"));
  resize(316, 226);
  setMinimumSize(316, 226);

  auto* V = new QVBoxLayout(this);
  V->setContentsMargins(5, 5, 5, 5);
  V->setSpacing(5);
  tvFolderList = new QTreeWidget(this);
  tvFolderList->setObjectName(QStringLiteral("tvFolderList"));
  tvFolderList->setProperty("zuqNoTranslate", true);  // folder names are never translated
  tvFolderList->setHeaderHidden(true);
  tvFolderList->setColumnCount(1);
  tvFolderList->setIconSize(QSize(16, 16));
  tvFolderList->setWordWrap(false);
  tvFolderList->setTextElideMode(Qt::ElideRight);
  tvFolderList->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  tvFolderList->header()->setStretchLastSection(false);
  SetZuqStyle(tvFolderList, QStringLiteral("tvFolderListStyle1"));
  // For the Hint tooltip; see eventFilter.
  tvFolderList->installEventFilter(this);
  V->addWidget(tvFolderList, 1);

  layBtn = new QWidget(this);
  layBtn->setObjectName(QStringLiteral("layBtn"));
  auto* B = new QHBoxLayout(layBtn);
  B->setContentsMargins(0, 0, 0, 0);
  B->addStretch(1);
  bOk = new QPushButton(QStringLiteral("OK"), layBtn);
  bOk->setObjectName(QStringLiteral("bOk"));
  bOk->setDefault(true);
  Cancel = new QPushButton(QStringLiteral("Cancel"), layBtn);
  Cancel->setObjectName(QStringLiteral("Cancel"));
  B->addWidget(bOk);
  B->addWidget(Cancel);
  V->addWidget(layBtn);

  // Never shown: it only holds the default folder icon that NewItem gives virtual folders without
  // one of their own.
  imgFolderDef = new QLabel(this);
  imgFolderDef->setObjectName(QStringLiteral("imgFolderDef"));
  QPixmap Def;
  try {
    // A failed load leaves Def null, and folders are then shown without the default icon.
    LoadBitmapFromResource(Def, QStringLiteral("FolderDef"));
  } catch (...) {
  }
  if (!Def.isNull()) Def = Def.scaled(16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  imgFolderDef->setPixmap(Def);
  imgFolderDef->setFixedSize(16, 16);
  imgFolderDef->hide();

  // Blocks the tree while a listing runs.
  layProgress = new QWidget(this);
  layProgress->setObjectName(QStringLiteral("layProgress"));
  auto* P = new QVBoxLayout(layProgress);
  AIProgress = new TAniIndicator(layProgress);
  AIProgress->setObjectName(QStringLiteral("AIProgress"));
  SetZuqStyle(AIProgress, QStringLiteral("AIProgressStyle1"));
  P->addWidget(AIProgress, 0, Qt::AlignCenter);
  // Not in a layout: ShowProgress and resizeEvent place it over the tree by geometry.
  layProgress->hide();

  TimerExpand = new QTimer(this);
  TimerExpand->setObjectName(QStringLiteral("TimerExpand"));
  TimerExpand->setInterval(500);
  TimerExpand->setSingleShot(true);
  // Half a second after each show, the first top-level item is opened; in live mode that lists it
  // through TreeItemExpanded.
  connect(TimerExpand, &QTimer::timeout, this, [this] { ExpandFirstItem(); });

  connect(bOk, &QPushButton::clicked, this, [this] { done(mrOk); });
  connect(Cancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
  // done still refuses OK when nothing is selected.
  connect(tvFolderList, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* Item, int) {
    if (Item) done(mrOk);
  });
  connect(tvFolderList, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* Item) { TreeItemExpanded(Item); });
  RegisterForTranslation();
}

TfmSelectFolderBase::~TfmSelectFolderBase() { FreeToolTip(); }

void TfmSelectFolderBase::done(int r) {
  // Closing by the close box counts as Cancel; OK needs a selected folder.
  if (r == 0) r = mrCancel;
  // The window stays open.
  if (r == mrOk && !SelectedNode()) return;
  // Read by Filler's Cancelled, so a live listing that is pumping events stops once the window is
  // cancelled or closed.
  fClosingResult = r;
  // So ExpandFirstItem does not fire on a closing window.
  TimerExpand->stop();
  QDialog::done(r);
}

bool TfmSelectFolderBase::eventFilter(QObject* Watched, QEvent* E) {
  if (Watched == tvFolderList) {
    // The event still goes on to the base filter below.
    if (E->type() == QEvent::Enter && !Hint.isEmpty()) ShowToolTip(tvFolderList, Hint);
    if (E->type() == QEvent::Leave) FreeToolTip();
  }
  return TZuqForm::eventFilter(Watched, E);
}

void TfmSelectFolderBase::showEvent(QShowEvent* E) {
  TZuqForm::showEvent(E);
  // The captions are translated by now; a longer one ("Abbrechen") keeps some room to either side.
  for (QPushButton* B : {bOk, Cancel})
    B->setMinimumWidth(std::max(B->sizeHint().width(), B->fontMetrics().horizontalAdvance(B->text()) + 24));
  TimerExpand->start();
}

void TfmSelectFolderBase::resizeEvent(QResizeEvent* E) {
  TZuqForm::resizeEvent(E);
  // Keeps the overlay matching the tree while it may be shown.
  layProgress->setGeometry(tvFolderList->geometry());
}

TSelectFolderNode* TfmSelectFolderBase::NodeOf(QTreeWidgetItem* AItem) const {
  // Reverses NewItem's setData; a null item gives null.
  return AItem ? reinterpret_cast<TSelectFolderNode*>(AItem->data(0, NodeRole).value<quintptr>()) : nullptr;
}

// A node without an item gives a default-constructed (null) pointer.
QTreeWidgetItem* TfmSelectFolderBase::ItemOf(const TSelectFolderNode* ANode) const { return fItems.value(ANode); }

TSelectFolderNode* TfmSelectFolderBase::SelectedNode() const {
  const QList<QTreeWidgetItem*> Sel = tvFolderList->selectedItems();
  // The first selected item; null when none is selected.
  return Sel.isEmpty() ? nullptr : NodeOf(Sel.first());
}

void TfmSelectFolderBase::ExpandFirstItem() {
  TimerExpand->stop();
  if (QTreeWidgetItem* First = tvFolderList->topLevelItem(0)) First->setExpanded(true);
}

// The icon comes from the node's bytes when they load. Otherwise a virtual folder gets the default
// folder picture, and any other node goes without one. The item and fItems keep the node's
// address, not a copy.
QTreeWidgetItem* TfmSelectFolderBase::NewItem(const TSelectFolderNode& ANode) {
  auto* Item = new TTreeViewItemZuq();
  Item->setText(0, ANode.Text);
  Item->setToolTip(0, QString());
  QPixmap Icon;
  if (!ANode.Icon.isEmpty()) Icon.loadFromData(ANode.Icon);
  if (Icon.isNull() && ANode.VFolder) Icon = imgFolderDef->pixmap();
  if (!Icon.isNull()) Item->SetIcon(Icon);
  Item->setData(0, NodeRole, QVariant::fromValue(reinterpret_cast<quintptr>(&ANode)));
  fItems.insert(&ANode, Item);
  return Item;
}

// Walks the node tree and the item tree together; a null AItem stands for the top level, matched
// with fRoot. Example: a node that has just gained three children under an item with none gets
// three new items and their subtrees.
void TfmSelectFolderBase::SyncItems(QTreeWidgetItem* AItem, const TSelectFolderNode& ANode) {
  // A folder not listed yet may hold folders: it offers to open.
  if (AItem && ListOnOpen && ANode.VFolder)
    AItem->setChildIndicatorPolicy(ANode.isLiveFilled ? QTreeWidgetItem::DontShowIndicatorWhenChildless
                                                      : QTreeWidgetItem::ShowIndicator);
  const int Have = AItem ? AItem->childCount() : tvFolderList->topLevelItemCount();
  if (Have != ANode.Count()) {
    // Nodes only ever gain children (and are then sorted), so the items are made anew below this one.
    const QList<QTreeWidgetItem*> Old = AItem ? AItem->takeChildren() : QList<QTreeWidgetItem*>();
    for (QTreeWidgetItem* I : Old) delete I;
    // At top level, clear() deletes all the items.
    if (!AItem) tvFolderList->clear();
    for (const auto& Child : ANode.Children) {
      QTreeWidgetItem* Item = NewItem(*Child);
      if (AItem)
        AItem->addChild(Item);
      else
        tvFolderList->addTopLevelItem(Item);
      SyncItems(Item, *Child);
    }
    return;
  }
  // Counts match: the children are paired by index and checked further down.
  for (int I = 0; I < ANode.Count(); ++I)
    SyncItems(AItem ? AItem->child(I) : tvFolderList->topLevelItem(I), *ANode.Child(I));
}

bool TfmSelectFolderBase::FillScannerTree(TScannerBase* AScanner) {
  // False as well when the node builder adds nothing; SelectFolder then warns.
  if (!AScanner || !AScanner->FRootFolder) return false;
  const bool Added = ::FillScannerTree(fRoot, *AScanner->FRootFolder);
  fItems.clear();
  tvFolderList->clear();
  SyncItems(nullptr, fRoot);
  // Example: a longest text of 500 px gives 560 (60 for indent and icon), and the window becomes
  // 570 px wide when it is narrower.
  if (Settings.ComparisonMode() == cmPhotos) {
    // Library paths are long: widen the window to the longest one.
    double Widest = 0;
    const QFontMetricsF M(tvFolderList->font());
    for (auto It = fItems.cbegin(); It != fItems.cend(); ++It)
      Widest = std::max(Widest, M.horizontalAdvance(It.value()->text(0)) + 60);
    if (Widest > width()) resize(static_cast<int>(std::trunc(Widest)) + 10, height());
  }
  return Added;
}

TSelectFolderFiller TfmSelectFolderBase::Filler() {
  TSelectFolderFiller F(VirtualFSEnumerator);
  // processEvents below lets Cancel or the close box run done during a listing; this makes the
  // listing stop then.
  F.Cancelled = [this] { return fClosingResult == mrCancel || fClosingResult == mrClose; };
  F.SetStatus = [](const QString& Text) { SetMainStatus(Text); };
  F.ProcessEvents = [] { QApplication::processEvents(); };
  // With ListOnOpen, folders are not listed ahead of being opened.
  F.LookAhead = !ListOnOpen;
  return F;
}

bool TfmSelectFolderBase::FillVirtualTree(const IVirtualFolderPtr& AFolder) {
  fLive = false;
  // A plain filler, unlike Filler's: no cancel check, status or event pumping, as the listing runs
  // before the window is shown.
  TSelectFolderFiller F(VirtualFSEnumerator);
  // Paints once after all items are made, rather than once per item.
  tvFolderList->setUpdatesEnabled(false);
  const bool Added = F.FillVirtualTree(fRoot, AFolder);
  SyncItems(nullptr, fRoot);
  tvFolderList->setUpdatesEnabled(true);
  return Added;
}

bool TfmSelectFolderBase::FillVirtualTreeLive(const IVirtualFolderPtr& AFolder) {
  // Makes TreeItemExpanded list each folder as it is opened.
  fLive = true;
  const bool Added = Filler().FillVirtualTreeLive(fRoot, AFolder, true);
  SyncItems(nullptr, fRoot);
  return Added;
}

// Covers the tree and disables OK, so nothing can be picked or opened while a listing runs.
void TfmSelectFolderBase::ShowProgress() {
  layProgress->setGeometry(tvFolderList->geometry());
  layProgress->show();
  layProgress->raise();
  bOk->setEnabled(false);
}

void TfmSelectFolderBase::HideProgress() {
  layProgress->hide();
  bOk->setEnabled(true);
}

void TfmSelectFolderBase::TreeItemExpanded(QTreeWidgetItem* AItem) {
  TSelectFolderNode* Node = NodeOf(AItem);
  // The listing pumps events, so another expansion could arrive meanwhile; fExpanding keeps to one
  // listing at a time.
  if (!fLive || !Node || fExpanding) return;
  fExpanding = true;
  ShowProgress();
  try {
    Filler().TreeItemExpanded(*Node);
  } catch (...) {
    // A failing listing leaves what was listed; the window stays usable.
  }
  // The window may have been closed while the listing pumped events; its items are still there until it goes.
  SyncItems(AItem, *Node);
  HideProgress();
  fExpanding = false;
  raise();
  activateWindow();
}

// Returns the chosen node's scanner folder; null when the tree cannot be filled, on Cancel, or
// with no selection.
TFolderBase* TfmSelectFolderBase::SelectFolder(TScannerBase* AScanner) {
  TfmSelectFolderBase Form(ZuqMainWindow());
  if (!Form.FillScannerTree(AScanner)) {
    MessageDlg(T("Cannot get any folders from iPhoto. Please ensure the application is installed properly.") +
                   QStringLiteral("   "),
               mtWarning, mbOK);
    return nullptr;
  }
  const int R = Dialogs().ExecModal(Form);
  TSelectFolderNode* Node = Form.SelectedNode();
  return R == mrOk && Node ? Node->Folder : nullptr;
}

int TfmSelectFolderBase::VirtualResult(TfmSelectFolderBase& AForm, int AModal, IVirtualFolderPtr& aUserDir) {
  TSelectFolderNode* Node = AForm.SelectedNode();
  // A node without a virtual folder counts as no choice.
  if (AModal == mrOk && Node && Node->VFolder) {
    aUserDir = Node->VFolder;
    return mrOk;
  }
  aUserDir = nullptr;
  return mrCancel;
}

int TfmSelectFolderBase::SelectVirtualFolder(const QString& aTitle, const QString& aPrompt, bool,
                                             IVirtualFSEnumerator* FSEnumerator, const IVirtualFolderPtr& aInitialDir,
                                             IVirtualFolderPtr& aUserDir) {
  // Cleared first, so every early return leaves it null. The unnamed bool is not used.
  aUserDir = nullptr;
  TfmSelectFolderBase Form(ZuqMainWindow());
  Form.setWindowTitle(aTitle);
  Form.Hint = aPrompt;
  Form.VirtualFSEnumerator = FSEnumerator;
  Form.FillVirtualTree(aInitialDir);
  // Nothing to choose from: the window is never shown.
  if (Form.tvFolderList->topLevelItemCount() == 0) return mrCancel;
  Form.ExpandFirstItem();
  return VirtualResult(Form, Dialogs().ExecModal(Form), aUserDir);
}

int TfmSelectFolderBase::SelectVirtualFolderLive(const QString& aTitle, const QString& aPrompt, bool,
                                                 IVirtualFSEnumerator* FSEnumerator,
                                                 const IVirtualFolderPtr& aInitialDir, IVirtualFolderPtr& aUserDir) {
  aUserDir = nullptr;
  TfmSelectFolderBase Form(ZuqMainWindow());
  Form.setWindowTitle(aTitle);
  Form.Hint = aPrompt;
  Form.VirtualFSEnumerator = FSEnumerator;
  // Each folder's listing is a request to the service: one when the user opens it, not one per folder shown.
  Form.ListOnOpen = true;
  // The wait progress covers the first listing and is cleared on both paths; an exception is
  // passed on only after it is cleared.
  TfmWaitProgress::ExecuteWaitProgress(QString());
  try {
    Form.FillVirtualTreeLive(aInitialDir);
  } catch (...) {
    TfmWaitProgress::ClearProgress();
    throw;
  }
  TfmWaitProgress::ClearProgress();
  // Nothing listed: the window is never shown.
  if (Form.tvFolderList->topLevelItemCount() == 0) return mrCancel;
  return VirtualResult(Form, Dialogs().ExecModal(Form), aUserDir);
}
