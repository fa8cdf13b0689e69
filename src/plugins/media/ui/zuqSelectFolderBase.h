#pragma once
// The folder selection window "Please Select Folder": the user picks one folder from a tree that is not the
// disk's: a library scanner's folders, or the folders of a virtual file system (a media library, a cloud
// account). The tree's content comes from the node model of plugins/media/zuqSelectFolderModel.h; this window
// only draws it.
//
//   TFolderBase* F = TfmSelectFolderBase::SelectFolder(Scanner);               // null: cancelled
//   IVirtualFolderPtr Dir;
//   if (TfmSelectFolderBase::SelectVirtualFolderLive(Title, Prompt, false, Plugin, nullptr, Dir) == mrOk) Use(Dir);
//
// The window runs through Dialogs().ExecModal, so tests answer it by its object name "TfmSelectFolderBase".
#include <QHash>
#include <QPixmap>
#include <QString>

#include "plugins/media/ui/zuqMediaResources.h"
#include "plugins/media/zuqSelectFolderModel.h"
#include "ui/zuqControlUtils.h"

class QLabel;
class QPushButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class TAniIndicator;
class TScannerBase;

// InitMediaResources, and makes the library scanners pick their folders with this window.
void InstallMediaPickers();

class TfmSelectFolderBase : public TZuqForm {
  Q_OBJECT
 public:
  explicit TfmSelectFolderBase(QWidget* Parent = nullptr);
  ~TfmSelectFolderBase() override;

  // The chosen folder of the scanner's tree; null when cancelled. A tree without folders gives a warning and
  // null without showing the window.
  static TFolderBase* SelectFolder(TScannerBase* AScanner);
  // The whole tree below aInitialDir is listed, then shown. mrOk with aUserDir set, or mrCancel with it null
  // (also, without a window, when the source lists no folder). aAllowCreate has no effect.
  static int SelectVirtualFolder(const QString& aTitle, const QString& aPrompt, bool aAllowCreate,
                                 IVirtualFSEnumerator* FSEnumerator, const IVirtualFolderPtr& aInitialDir,
                                 IVirtualFolderPtr& aUserDir);
  // As SelectVirtualFolder, but lists one level ahead and the deeper levels while the user opens folders.
  static int SelectVirtualFolderLive(const QString& aTitle, const QString& aPrompt, bool aAllowCreate,
                                     IVirtualFSEnumerator* FSEnumerator, const IVirtualFolderPtr& aInitialDir,
                                     IVirtualFolderPtr& aUserDir);

  // Fills the tree from the scanner's root; in the Photos mode the window widens to the longest name. True when
  // at least one folder was added.
  bool FillScannerTree(TScannerBase* AScanner);
  // The whole virtual tree, or its first levels for live listing, below AFolder.
  bool FillVirtualTree(const IVirtualFolderPtr& AFolder);
  bool FillVirtualTreeLive(const IVirtualFolderPtr& AFolder);

  // The node shown by an item and the item of a node (null when none).
  TSelectFolderNode* NodeOf(QTreeWidgetItem* AItem) const;
  QTreeWidgetItem* ItemOf(const TSelectFolderNode* ANode) const;
  TSelectFolderNode& RootNode() { return fRoot; }
  // The selected item's node, null when none is selected.
  TSelectFolderNode* SelectedNode() const;
  // Expands the first top-level item (what the expand timer does once the window is shown).
  void ExpandFirstItem();
  // The modal result the window is closing with (0 while open).
  int ClosingResult() const { return fClosingResult; }

  QTreeWidget* tvFolderList = nullptr;
  QWidget* layBtn = nullptr;
  QPushButton* bOk = nullptr;     // 1
  QPushButton* Cancel = nullptr;  // 2
  QLabel* imgFolderDef = nullptr;
  QWidget* layProgress = nullptr;
  TAniIndicator* AIProgress = nullptr;
  QTimer* TimerExpand = nullptr;
  QString Hint;  // the prompt shown over the tree
  IVirtualFSEnumerator* VirtualFSEnumerator = nullptr;
  // Live listing lists a folder when it is opened, not one level ahead (set before the tree is filled).
  bool ListOnOpen = false;

 public slots:
  void done(int r) override;

 protected:
  bool eventFilter(QObject* Watched, QEvent* E) override;
  void showEvent(QShowEvent* E) override;
  void resizeEvent(QResizeEvent* E) override;

 private:
  // Makes the items below AItem (the tree itself for null) match ANode's children.
  void SyncItems(QTreeWidgetItem* AItem, const TSelectFolderNode& ANode);
  QTreeWidgetItem* NewItem(const TSelectFolderNode& ANode);
  void TreeItemExpanded(QTreeWidgetItem* AItem);
  void ShowProgress();
  void HideProgress();
  TSelectFolderFiller Filler();
  static int VirtualResult(TfmSelectFolderBase& AForm, int AModal, IVirtualFolderPtr& aUserDir);

  TSelectFolderNode fRoot;
  QHash<const TSelectFolderNode*, QTreeWidgetItem*> fItems;
  bool fLive = false;
  bool fExpanding = false;
  int fClosingResult = 0;
};
