/*
 * Builds and runs the file-mask selector: a checkable list on the left, edit buttons on the right
 * and OK below. The window keeps no list state of its own. Each button handler changes the
 * TFileMaskList fList and then calls Redraw, which copies the entries, ticks, current row and OK's
 * enabled state back into the widgets. Tick and row changes made by the user flow the other way,
 * and fRedrawing keeps Redraw's own widget updates from being fed back. SelectFileMasks opens one
 * selector on the settings list of the current comparison mode and writes back the result and,
 * outside music mode, the edited list.
 */
#include "ui/dialogs/zuqFileMask.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScopeGuard>
#include <QVBoxLayout>

#include "core/zuqSettings.h"
#include "ui/dialogs/zuqFileMaskEditor.h"
#include "ui/zuqDialogs.h"
#include "ui/zuqLanguageController.h"
#include "ui/zuqMainDialogs.h"

namespace {

QString T(const char* Text) { return TranslateText(QString::fromLatin1(Text)); }

QPushButton* MakeButton(QWidget* Parent, const char* Name, const char* Caption) {
  auto* B = new QPushButton(QString::fromLatin1(Caption), Parent);
  B->setObjectName(QString::fromLatin1(Name));
  // Off, so Enter is meant for btnOK, which is made the default button below, rather than for
  // whichever button last had focus.
  B->setAutoDefault(false);
  B->setMinimumHeight(26);
  return B;
}

// The one open selector.
TfmFileMask* fmFileMask = nullptr;

}  // namespace

TfmFileMask::TfmFileMask(bool Include, bool Music, QWidget* Parent) : TZuqForm(Parent), fList(Include, Music) {
  setObjectName(QStringLiteral("TfmFileMask"));
  setWindowTitle(QStringLiteral("File mask selector"));
  setMinimumSize(600, 340);
  resize(749, 380);
  setStyleSheet(QStringLiteral(
      "TfmFileMask { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #FFFFFF, stop:1 #E6EEF5); }"
      "QListWidget#lbFileMask { background: #FFFFFF; border: 1px solid #B9C6D2; }"
      "QListWidget#lbFileMask::item { padding: 3px 2px; border-bottom: 1px solid #EEF2F6; }"
      "QListWidget#lbFileMask::item:selected { background: #D8EAF9; color: #1B1B1B; }"));

  auto* H = new QHBoxLayout();
  lbFileMask = new QListWidget(this);
  lbFileMask->setObjectName(QStringLiteral("lbFileMask"));
  lbFileMask->setProperty("zuqNoTranslate", true);  // the user's entries
  lbFileMask->setTextElideMode(Qt::ElideRight);
  lbFileMask->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);  // long entries end in "...", the tooltip has it all
  H->addWidget(lbFileMask, 1);
  auto* Col = new QVBoxLayout();
  bAddMask = MakeButton(this, "bAddMask", "Add mask");
  bEditMask = MakeButton(this, "bEditMask", "Edit");
  bDelete = MakeButton(this, "bDelete", "Delete");
  bSelectAll = MakeButton(this, "bSelectAll", " Select all ");
  bReverse = MakeButton(this, "bReverse", " Reverse selection ");
  bUnselectAll = MakeButton(this, "bUnselectAll", " Unselect all ");
  bRestoreDefaults = MakeButton(this, "bRestoreDefaults", "Restore Defaults");
  for (QPushButton* B : {bAddMask, bEditMask, bDelete, bSelectAll, bReverse, bUnselectAll}) Col->addWidget(B);
  Col->addStretch(1);
  Col->addWidget(bRestoreDefaults);
  auto* ColWidget = new QWidget(this);
  ColWidget->setLayout(Col);
  ColWidget->setMinimumWidth(150);
  ColWidget->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  Col->setContentsMargins(0, 0, 0, 0);
  H->addWidget(ColWidget);

  auto* V = new QVBoxLayout(this);
  V->setContentsMargins(12, 12, 12, 10);
  V->addLayout(H, 1);
  auto* Bottom = new QHBoxLayout();
  Bottom->addStretch(1);
  btnOK = MakeButton(this, "btnOK", "OK");
  btnOK->setDefault(true);
  btnOK->setMinimumWidth(100);
  Bottom->addWidget(btnOK);
  V->addLayout(Bottom);

  // The music lists are fixed; only there can every tick be switched at once.
  bSelectAll->setVisible(Music);
  bReverse->setVisible(Music);
  bUnselectAll->setVisible(Music);
  // Editing stays off for the fixed music lists; the double-click handler below checks bEditMask
  // for the same reason.
  bAddMask->setEnabled(!Music);
  bEditMask->setEnabled(!Music);
  bDelete->setEnabled(!Music);

  connect(bAddMask, &QPushButton::clicked, this, [this] { bAddMaskClick(); });
  connect(bEditMask, &QPushButton::clicked, this, [this] { bEditMaskClick(); });
  connect(bDelete, &QPushButton::clicked, this, [this] { bDeleteClick(); });
  connect(bSelectAll, &QPushButton::clicked, this, [this] { bSelectAllClick(); });
  connect(bReverse, &QPushButton::clicked, this, [this] { bReverseClick(); });
  connect(bUnselectAll, &QPushButton::clicked, this, [this] { bUnselectAllClick(); });
  connect(bRestoreDefaults, &QPushButton::clicked, this, [this] { bRestoreDefaultsClick(); });
  connect(btnOK, &QPushButton::clicked, this, [this] { done(mrOk); });
  // itemChanged also fires when Redraw sets a text or tick, and without the guard that would call
  // ItemTickChanged, which redraws again.
  connect(lbFileMask, &QListWidget::itemChanged, this, [this](QListWidgetItem* Item) {
    if (!fRedrawing) ItemTickChanged(lbFileMask->row(Item));
  });
  // Removing items or calling setCurrentRow during Redraw moves the current row, and those steps
  // must not overwrite fList's own current entry.
  connect(lbFileMask, &QListWidget::currentRowChanged, this, [this](int Row) {
    if (!fRedrawing) fList.SetCurrent(Row);
  });
  connect(lbFileMask, &QListWidget::itemDoubleClicked, this, [this] {
    if (bEditMask->isEnabled()) bEditMaskClick();
  });
  RegisterForTranslation();
}

void TfmFileMask::Fill(const QString& CommaText, const QString& Current) {
  fList.Fill(CommaText, Current);
  Redraw();
}

void TfmFileMask::Redraw() {
  fRedrawing = true;
  const auto& E = fList.Entries();
  while (lbFileMask->count() > static_cast<int>(E.size())) delete lbFileMask->takeItem(lbFileMask->count() - 1);
  for (int I = 0; I < static_cast<int>(E.size()); ++I) {
    QListWidgetItem* It = lbFileMask->item(I);
    if (!It) {
      It = new QListWidgetItem(lbFileMask);
      It->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    }
    if (It->text() != E[I].Text) It->setText(E[I].Text);
    It->setToolTip(E[I].Text);
    It->setCheckState(E[I].Ticked ? Qt::Checked : Qt::Unchecked);
  }
  // The current row and OK are set last, once the item count matches the entries.
  lbFileMask->setCurrentRow(fList.Current());
  btnOK->setEnabled(fList.OkEnabled());
  fRedrawing = false;
}

void TfmFileMask::ItemTickChanged(int Row) {
  // row() gives -1 for an item that is not in the list.
  if (Row < 0) return;
  // Redraw then shows fList's state, so the widget never keeps a tick that fList did not take.
  fList.SetTicked(Row, lbFileMask->item(Row)->checkState() == Qt::Checked);
  Redraw();
}

void TfmFileMask::bAddMaskClick() {
  TfmFileMaskEditor Ed(this);
  Ed.setWindowTitle(T("Add File Mask"));
  Ed.bOK->setText(T("Add"));
  Ed.MaskType = mtFileMask;
  // Cancel or the close box leaves the list as it was.
  if (Dialogs().ExecModal(Ed) != mrOk) return;
  fList.Add(Ed.edDescription->text(), Ed.edMask->text());
  Redraw();
}

void TfmFileMask::bEditMaskClick() {
  const int I = fList.Current();
  // With no current entry there is nothing to edit.
  if (I < 0) return;
  TfmFileMaskEditor Ed(this);
  Ed.setWindowTitle(T("Edit File Mask"));
  Ed.bOK->setText(T("Save"));
  Ed.MaskType = mtFileMask;
  // The stored entry text holds both parts. DescriptionPartOf and MaskPartOf split it for the two
  // fields, and fList.Edit receives them separately.
  const QString Entry = fList.Entries()[static_cast<std::size_t>(I)].Text;
  Ed.edDescription->setText(DescriptionPartOf(Entry));
  Ed.edMask->setText(MaskPartOf(Entry));
  if (Dialogs().ExecModal(Ed) != mrOk) return;
  fList.Edit(I, Ed.edDescription->text(), Ed.edMask->text());
  Redraw();
}

void TfmFileMask::bDeleteClick() {
  fList.Delete(fList.Current());
  Redraw();
}

void TfmFileMask::bSelectAllClick() {
  fList.SelectAll();
  Redraw();
}

void TfmFileMask::bReverseClick() {
  fList.ReverseSelection();
  Redraw();
}

void TfmFileMask::bUnselectAllClick() {
  fList.UnselectAll();
  Redraw();
}

void TfmFileMask::bRestoreDefaultsClick() {
  fList.RestoreDefaults();
  Redraw();
}

namespace {

void SelectFileMasks(bool Include, const QString& ACurrent, QString& AResult) {
  // While an include selector is open, a second request returns at once and leaves AResult as it
  // was. Exclude selectors may nest, so the outer pointer is saved and put back.
  if (Include && fmFileMask) return;
  const bool Music = IsMusicTagsMode(Settings.ComparisonMode());
  // A reference into Settings, so the assignment on OK changes the stored setting itself.
  QString& Stored = Music ? (Include ? Settings.IncludeMusicFileMasks : Settings.ExcludeMusicFileMasks)
                          : (Include ? Settings.IncludeFileMasks : Settings.ExcludeFileMasks);
  TfmFileMask Dlg(Include, Music, ZuqMainWindow());
  TfmFileMask* const Outer = fmFileMask;
  fmFileMask = &Dlg;
  // The guard restores the outer selector on every return, the cancel path included.
  const auto Clear = qScopeGuard([Outer] { fmFileMask = Outer; });
  Dlg.setWindowTitle(T(Include ? "INCLUDE File Masks" : "EXCLUDE File Masks"));
  Dlg.Fill(Stored, ACurrent);
  // Without OK, the caller gets its current mask text back unchanged.
  if (Dialogs().ExecModal(Dlg) != mrOk) {
    AResult = ACurrent;
    return;
  }
  AResult = Dlg.List().Result();
  // The music lists are fixed, so only the result is returned and nothing is stored.
  if (!Music) {
    Stored = Dlg.List().CommaText();
    Settings.SaveSettings(false);
  }
}

}  // namespace

void SelectIncludeFileMasks(const QString& ACurrent, QString& AResult) { SelectFileMasks(true, ACurrent, AResult); }
void SelectExcludeFileMasks(const QString& ACurrent, QString& AResult) { SelectFileMasks(false, ACurrent, AResult); }

void InstallFileMaskDialogs() {
  MainWindowDialogs.SelectIncludeFileMasks = [](const QString& Current, QString& Result) {
    SelectIncludeFileMasks(Current, Result);
  };
  MainWindowDialogs.SelectExcludeFileMasks = [](const QString& Current, QString& Result) {
    SelectExcludeFileMasks(Current, Result);
  };
}
