/*
 * Lets the user pick one folder from a list and whether its subfolders count too. The combo box
 * shows each path through RemoveLongPathPrefix, while FOriginalFolderList keeps the paths as given
 * at the same indexes, so SelectedFolder and SetSelectedFolder work on the original paths.
 */
#include "ui/dialogs/zuqSelectCustomFolder.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "core/zuqUtilsFs.h"
#include "ui/zuqDialogs.h"

TfmSelectCustomFolder::TfmSelectCustomFolder(QWidget* Parent) : TZuqForm(Parent) {
  setObjectName(QStringLiteral("TfmSelectCustomFolder"));
  setWindowTitle(QStringLiteral("Please Select Folder"));
  resize(420, 120);

  auto* V = new QVBoxLayout(this);
  V->setContentsMargins(15, 14, 15, 12);
  V->setSpacing(8);
  cbFolderList = new QComboBox(this);
  cbFolderList->setObjectName(QStringLiteral("cbFolderList"));
  cbFolderList->setProperty("zuqNoTranslate", true);  // folder paths
  V->addWidget(cbFolderList);
  chkSubfoldes = new QCheckBox(QStringLiteral("Include Subfolders"), this);
  chkSubfoldes->setObjectName(QStringLiteral("chkSubfoldes"));
  V->addWidget(chkSubfoldes);
  V->addStretch(1);
  auto* B = new QHBoxLayout();
  B->addStretch(1);
  bOk = new QPushButton(QStringLiteral("OK"), this);
  bOk->setObjectName(QStringLiteral("bOk"));
  bOk->setDefault(true);
  Cancel = new QPushButton(QStringLiteral("Cancel"), this);
  Cancel->setObjectName(QStringLiteral("Cancel"));
  B->addWidget(bOk);
  B->addWidget(Cancel);
  V->addLayout(B);
  connect(bOk, &QPushButton::clicked, this, [this] { done(mrOk); });
  connect(Cancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
  RegisterForTranslation();
}

// Both lists are cleared and filled together so their indexes stay aligned. The width starts at
// the window's current width, so only a longer path widens it: a path measuring 612.4 pixels gives
// 612 + 40 = 652, then 682 with the window's 30-pixel allowance, cut to the main window's width
// when that is narrower.
void TfmSelectCustomFolder::InitFolderList(const QStringList& AFolderList) {
  FOriginalFolderList.clear();
  cbFolderList->clear();
  const QFontMetricsF M(cbFolderList->font());
  double Width = width();
  for (const QString& F : AFolderList) {
    FOriginalFolderList << F;
    const QString Shown = RemoveLongPathPrefix(F);
    cbFolderList->addItem(Shown);
    // Room for the drop-down's arrow and frame beside the text.
    Width = std::max(Width, std::floor(M.horizontalAdvance(Shown)) + 40);
  }
  // An empty list leaves no selection, and SelectedFolder then returns an empty string.
  if (cbFolderList->count() > 0) cbFolderList->setCurrentIndex(0);
  int W = static_cast<int>(Width) + 30;
  if (QWidget* Main = ZuqMainWindow()) W = std::min(W, Main->width());
  resize(W, height());
}

QString TfmSelectCustomFolder::SelectedFolder() const {
  const int I = cbFolderList->currentIndex();
  return I >= 0 && I < FOriginalFolderList.size() ? FOriginalFolderList[I] : QString();
}

void TfmSelectCustomFolder::SetSelectedFolder(const QString& Value) {
  const int I = FOriginalFolderList.indexOf(Value);
  if (I >= 0) cbFolderList->setCurrentIndex(I);
}

bool TfmSelectCustomFolder::IncludeSubfolder() const { return chkSubfoldes->isChecked(); }
