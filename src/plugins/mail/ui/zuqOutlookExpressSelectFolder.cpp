/*
 * Builds the dialog for picking a mail folder and a read-only text viewer, and points the mail
 * scanners' hooks at both. A scanner fills the picker's tree through the sink, which stores each
 * folder's pointer in its tree item. Once the dialog ends with OK, SelectedFolder reads that
 * pointer back from the current item. PickOutlookExMailFolder returns a copy of that folder, made
 * while its local Folders list still exists.
 */
#include "plugins/mail/ui/zuqOutlookExpressSelectFolder.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "ui/zuqControlUtils.h"
#include "ui/zuqDialogs.h"
#include "ui/zuqLanguageController.h"

namespace {

class TTreeSink : public IOlFolderTreeSink {
 public:
  explicit TTreeSink(QTreeWidget* Tree) : fTree(Tree) {}
  void Clear() override { fTree->clear(); }
  // Parent is either an item this sink returned earlier or null for a top-level item. The returned
  // pointer is what the scanner passes back as Parent for that folder's children. Every item is
  // expanded, so the whole tree shows at once.
  void* AddItem(void* Parent, const QString& Text, TOlFolder* Folder) override {
    auto* Item = Parent ? new QTreeWidgetItem(static_cast<QTreeWidgetItem*>(Parent))
                        : new QTreeWidgetItem(fTree);
    Item->setText(0, Text);
    Item->setIcon(0, QApplication::style()->standardIcon(QStyle::SP_DirIcon));
    // Only the raw pointer is stored. Neither the item nor the sink owns the folder, so it must
    // outlive any read made by SelectedFolder.
    Item->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void*>(Folder)));
    Item->setExpanded(true);
    return Item;
  }

 private:
  QTreeWidget* fTree;
};

}  // namespace

TfmSelectOutlookExMailFolder::TfmSelectOutlookExMailFolder(QWidget* Parent) : QDialog(Parent) {
  setObjectName(QStringLiteral("TfmSelectOutlookExMailFolder"));
  setWindowTitle(QStringLiteral("Please Select Mail Folder"));
  setMinimumSize(316, 226);
  resize(316, 226);
  auto* V = new QVBoxLayout(this);
  V->setContentsMargins(5, 5, 5, 5);
  V->setSpacing(5);
  tvFolderList = new QTreeWidget(this);
  tvFolderList->setObjectName(QStringLiteral("tvFolderList"));
  tvFolderList->setHeaderHidden(true);
  tvFolderList->setProperty("zuqNoTranslate", true);  // folder names
  tvFolderList->setDragEnabled(true);
  V->addWidget(tvFolderList, 1);
  Layout1 = new QWidget(this);
  Layout1->setObjectName(QStringLiteral("Layout1"));
  Layout1->setFixedHeight(22);
  auto* B = new QHBoxLayout(Layout1);
  B->setContentsMargins(0, 0, 0, 0);
  B->setSpacing(5);
  B->addStretch(1);
  bOk = new QPushButton(QStringLiteral("OK"), Layout1);
  bOk->setObjectName(QStringLiteral("bOk"));
  bOk->setDefault(true);
  Cancel = new QPushButton(QStringLiteral("Cancel"), Layout1);
  Cancel->setObjectName(QStringLiteral("Cancel"));
  for (QPushButton* Btn : {bOk, Cancel}) {
    Btn->setFixedSize(80, 22);
    B->addWidget(Btn);
  }
  V->addWidget(Layout1);
  // A double-click ends the dialog just as OK does, and SelectedFolder then reads the current
  // item.
  connect(bOk, &QPushButton::clicked, this, [this] { done(mrOk); });
  connect(Cancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
  connect(tvFolderList, &QTreeWidget::itemDoubleClicked, this, [this] { done(mrOk); });
  // The sink is created after tvFolderList because it keeps that tree's pointer for Clear and
  // AddItem.
  fSink = std::make_unique<TTreeSink>(tvFolderList);
  if (TLanguageController* L = LanguageController()) L->AddToTranslateList(this);
  if (QWidget* Main = ZuqMainWindow()) AlignCenter(this, Main);
}

TfmSelectOutlookExMailFolder::~TfmSelectOutlookExMailFolder() = default;

IOlFolderTreeSink& TfmSelectOutlookExMailFolder::Sink() { return *fSink; }

TOlFolder* TfmSelectOutlookExMailFolder::SelectedFolder() const {
  QTreeWidgetItem* Item = tvFolderList->currentItem();
  return Item ? static_cast<TOlFolder*>(Item->data(0, Qt::UserRole).value<void*>()) : nullptr;
}

TOlFolderPtr PickOutlookExMailFolder(IScanEnginePlugin& Scanner) {
  TfmSelectOutlookExMailFolder Dlg(ZuqMainWindow());
  TOlFolderList Folders;
  Scanner.PopulateFolderTree(Dlg.Sink(), Folders);
  // Any result other than mrOk gives null, whatever is selected. This includes Cancel and closing
  // the window.
  if (Dialogs().ExecModal(Dlg) != mrOk) return nullptr;
  TOlFolder* F = Dlg.SelectedFolder();
  // The folder is copied here, while Dlg and Folders are still in scope.
  return F ? std::make_unique<TOlFolder>(*F) : nullptr;
}

void ShowMailItem(const QString& Title, const QString& Text) {
  QDialog Dlg(ZuqMainWindow());
  Dlg.setObjectName(QStringLiteral("TfmMailItemViewer"));
  Dlg.setWindowTitle(Title);
  Dlg.setProperty("zuqNoTranslate", true);  // the item's own text
  Dlg.resize(560, 420);
  auto* V = new QVBoxLayout(&Dlg);
  auto* View = new QPlainTextEdit(&Dlg);
  View->setObjectName(QStringLiteral("meText"));
  View->setReadOnly(true);
  View->setPlainText(Text);
  V->addWidget(View);
  auto* Close = new QPushButton(TranslateText(QStringLiteral("Close")), &Dlg);
  Close->setObjectName(QStringLiteral("bClose"));
  // The dialog result is ignored by the caller; Close only ends the modal loop.
  QObject::connect(Close, &QPushButton::clicked, &Dlg, [&Dlg] { Dlg.done(mrClose); });
  auto* B = new QHBoxLayout();
  B->addStretch(1);
  B->addWidget(Close);
  V->addLayout(B);
  if (QWidget* Main = ZuqMainWindow()) AlignCenter(&Dlg, Main);
  Dialogs().ExecModal(Dlg);
}

void InstallMailDialogHooks() {
  // Each call overwrites the two hooks, so calling this again has the same effect.
  OlScannerHooks.PickFolder = PickOutlookExMailFolder;
  OlScannerHooks.ShowItem = ShowMailItem;
}
