/*
 * Builds the search and filter window over the global SearchFilter and moves values between the
 * two: LoadSettingsFromFilter fills the controls when the window is built, and
 * SaveSettingsToFilter writes them back on Search and on closing with 1 or 6, resetting
 * FLastSearchPosition when any criterion changed. Search hands the position and the filter to
 * FOnSearchButtonClick and can restart from the first row. The duplicate-group edit accepts only
 * digits, commas and hyphens, kept so both by a key filter and by cleaning the text after each
 * change. ShowSearchFilterDialog supplies the callback and start row, runs the window modally and
 * maps its result.
 */
#include "ui/dialogs/zuqSearchFilterDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

#include "core/zuqSettings.h"
#include "core/zuqShownText.h"
#include "core/zuqUtilsFormat.h"
#include "ui/zuqDialogs.h"
#include "ui/zuqLanguageController.h"

namespace {

const QDate DayZero(1899, 12, 30);
QDate ToQDate(TDate D) { return DayZero.addDays(static_cast<qint64>(std::floor(D))); }
TDate FromQDate(const QDate& D) { return static_cast<TDate>(DayZero.daysTo(D)); }

// Only ASCII digits, comma and hyphen; the key filter and the text cleanup both use this test.
bool IsGroupChar(QChar C) { return (C >= u'0' && C <= u'9') || C == u',' || C == u'-'; }

}  // namespace

TfmSearchFilterDlg::TfmSearchFilterDlg(QWidget* Parent) : TZuqForm(Parent) {
  setObjectName(QStringLiteral("TfmSearchFilterDlg"));
  setWindowTitle(QStringLiteral("Search / Filter Duplicates"));
  setWindowFlag(Qt::WindowMinMaxButtonsHint, false);
  setWindowFlag(Qt::WindowCloseButtonHint, false);
  auto* V = new QVBoxLayout(this);
  // The window takes the size its texts need in the language shown (the dates of the locale's format too),
  // never less than its designed 410 pixels.
  V->setSizeConstraint(QLayout::SetFixedSize);
  setMinimumWidth(410);
  V->setContentsMargins(14, 10, 14, 10);
  V->setSpacing(4);
  auto* G = new QGridLayout();
  G->setHorizontalSpacing(8);
  G->setVerticalSpacing(4);
  // Labels get object names so they can be looked up by name; Hint turns one into a smaller, grey,
  // wrapping note.
  auto Label = [this](const char* Name, const QString& Text) {
    auto* L = new QLabel(Text, this);
    L->setObjectName(QString::fromLatin1(Name));
    return L;
  };
  auto Hint = [&](QLabel* L) {
    QFont F = L->font();
    F.setPixelSize(11);
    L->setFont(F);
    L->setStyleSheet(QStringLiteral("color: #707070;"));
    L->setWordWrap(true);
  };

  txtFileName = Label("txtFileName", QStringLiteral("File name:"));
  edtFileNamePattern = new QLineEdit(QStringLiteral("*"), this);
  edtFileNamePattern->setObjectName(QStringLiteral("edtFileNamePattern"));
  tFileNameHint =
      Label("tFileNameHint", QStringLiteral("Use symbol \"*\" for any string and symbol \"?\" for any single character."));
  Hint(tFileNameHint);
  G->addWidget(txtFileName, 0, 0);
  // The pattern spans columns 1 to 3 and its hint sits in the row below, under it.
  G->addWidget(edtFileNamePattern, 0, 1, 1, 3);
  G->addWidget(tFileNameHint, 1, 1, 1, 3);

  cbFileDate = new QCheckBox(QStringLiteral("Date between:"), this);
  cbFileDate->setObjectName(QStringLiteral("cbFileDate"));
  ceStartDate = new QDateEdit(this);
  ceStartDate->setObjectName(QStringLiteral("ceStartDate"));
  txtAnd = Label("txtAnd", QStringLiteral("and"));
  txtAnd->setAlignment(Qt::AlignCenter);
  ceEndDate = new QDateEdit(this);
  ceEndDate->setObjectName(QStringLiteral("ceEndDate"));
  // Both date edits use the program's shown locale and date format, so dates read as they do
  // elsewhere in the program.
  for (QDateEdit* D : {ceStartDate, ceEndDate}) {
    D->setCalendarPopup(true);
    D->setLocale(ShownNumberLocale());
    D->setDisplayFormat(ShownDateFormat(false));
  }
  G->addWidget(cbFileDate, 2, 0);
  G->addWidget(ceStartDate, 2, 1);
  G->addWidget(txtAnd, 2, 2);
  G->addWidget(ceEndDate, 2, 3);

  cbFileSize = new QCheckBox(QStringLiteral("File size:"), this);
  cbFileSize->setObjectName(QStringLiteral("cbFileSize"));
  cbSizeCompare = new QComboBox(this);
  cbSizeCompare->setObjectName(QStringLiteral("cbSizeCompare"));
  cbSizeCompare->addItems({QStringLiteral("equal"), QStringLiteral("larger than"), QStringLiteral("less than")});
  nbFileSize = new QDoubleSpinBox(this);
  nbFileSize->setObjectName(QStringLiteral("nbFileSize"));
  // No decimals, so the box holds whole numbers; SaveSettingsToFilter still truncates the value it
  // reads.
  nbFileSize->setDecimals(0);
  nbFileSize->setRange(0, 999999986991104.0);
  nbFileSize->setButtonSymbols(QAbstractSpinBox::NoButtons);
  cbSizeMeasure = new QComboBox(this);
  cbSizeMeasure->setObjectName(QStringLiteral("cbSizeMeasure"));
  cbSizeMeasure->addItems({QStringLiteral("B"), QStringLiteral("KiB"), QStringLiteral("MiB"), QStringLiteral("GiB")});
  // KiB until LoadSettingsFromFilter sets the stored measure.
  cbSizeMeasure->setCurrentIndex(1);
  G->addWidget(cbFileSize, 3, 0);
  G->addWidget(cbSizeCompare, 3, 1);
  G->addWidget(nbFileSize, 3, 2);
  G->addWidget(cbSizeMeasure, 3, 3);

  cbDupGroup = new QCheckBox(QStringLiteral("Duplicate Group:"), this);
  cbDupGroup->setObjectName(QStringLiteral("cbDupGroup"));
  edtDupGroupPattern = new QLineEdit(this);
  edtDupGroupPattern->setObjectName(QStringLiteral("edtDupGroupPattern"));
  tDupGroupHint =
      Label("tDupGroupHint", QStringLiteral("Use symbol \",\" to separate groups and \"-\" to set a group range."));
  Hint(tDupGroupHint);
  G->addWidget(cbDupGroup, 4, 0);
  G->addWidget(edtDupGroupPattern, 4, 1, 1, 3);
  G->addWidget(tDupGroupHint, 5, 1, 1, 3);
  // Columns 1 to 3 share the spare width 3:2:2.
  G->setColumnStretch(1, 3);
  G->setColumnStretch(2, 2);
  G->setColumnStretch(3, 2);
  V->addLayout(G);
  V->addStretch(1);

  auto* B = new QHBoxLayout();
  btnSearch = new QPushButton(QStringLiteral("Search"), this);
  btnSearch->setObjectName(QStringLiteral("btnSearch"));
  btnFilter = new QPushButton(QStringLiteral("Filter Duplicate List"), this);
  btnFilter->setObjectName(QStringLiteral("btnFilter"));
  btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  // Auto-default is off for every button and Search is the default, so Enter runs Search whichever
  // button has focus.
  for (QPushButton* Btn : {btnSearch, btnFilter, btnCancel}) Btn->setAutoDefault(false);
  btnSearch->setDefault(true);
  B->addWidget(btnSearch);
  B->addStretch(1);
  B->addWidget(btnFilter);
  B->addWidget(btnCancel);
  V->addLayout(B);

  connect(cbFileDate, &QCheckBox::toggled, this, [this] { UpdateEnabled(); });
  connect(cbFileSize, &QCheckBox::toggled, this, [this] { UpdateEnabled(); });
  connect(cbDupGroup, &QCheckBox::toggled, this, [this] { UpdateEnabled(); });
  connect(edtDupGroupPattern, &QLineEdit::textChanged, this, [this] { edtDupGroupPatternChangeTracking(); });
  // Key presses on the group edit reach eventFilter before the edit sees them.
  edtDupGroupPattern->installEventFilter(this);
  connect(btnSearch, &QPushButton::clicked, this, [this] { btnSearchClick(); });
  // Filter closes with 6 and Cancel with 2; done saves the controls for 6.
  connect(btnFilter, &QPushButton::clicked, this, [this] { done(6); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { done(2); });

  RegisterForTranslation();
  // Zero here; ShowSearchFilterDialog sets the real start row after construction.
  FLastSearchPosition = 0;
  LoadSettingsFromFilter();
}

// Each check box enables its own row; the group hint is hidden, not just disabled, so the
// fixed-size layout drops its row from the window's height.
void TfmSearchFilterDlg::UpdateEnabled() {
  for (QWidget* W : std::initializer_list<QWidget*>{ceStartDate, txtAnd, ceEndDate})
    W->setEnabled(cbFileDate->isChecked());
  for (QWidget* W : std::initializer_list<QWidget*>{cbSizeCompare, nbFileSize, cbSizeMeasure})
    W->setEnabled(cbFileSize->isChecked());
  edtDupGroupPattern->setEnabled(cbDupGroup->isChecked());
  tDupGroupHint->setVisible(cbDupGroup->isChecked());
}

// Combo indexes follow the enum order: a size condition past sscLessThan shows as index 0 and a
// measure past ssmGBytes as index 1, so a stored condition of 7 shows the first item.
void TfmSearchFilterDlg::LoadSettingsFromFilter() {
  const TSearchFilterFiles& F = SearchFilter;
  edtFileNamePattern->setText(F.FileNamePattern());
  cbFileDate->setChecked(F.SearchByDate());
  ceStartDate->setDate(ToQDate(F.StartDate()));
  ceEndDate->setDate(ToQDate(F.EndDate()));
  cbFileSize->setChecked(F.SearchBySize());
  cbSizeCompare->setCurrentIndex(F.SizeCondition() <= sscLessThan ? F.SizeCondition() : 0);
  nbFileSize->setValue(static_cast<double>(F.FileSize()));
  cbSizeMeasure->setCurrentIndex(F.SizeMeasure() <= ssmGBytes ? F.SizeMeasure() : 1);
  cbDupGroup->setChecked(F.SearchByDupGroup());
  edtDupGroupPattern->setText(F.DupGroupPattern());
  // setChecked emits toggled only when the state changes, so the enabling is applied explicitly.
  UpdateEnabled();
}

// Every value is read before any setter runs, so the comparison below sees the filter as it was; a
// combo index of -1 becomes 0, and the size is truncated toward zero.
void TfmSearchFilterDlg::SaveSettingsToFilter() {
  TSearchFilterFiles& F = SearchFilter;
  const QString Name = edtFileNamePattern->text().trimmed();
  const TDate Start = FromQDate(ceStartDate->date());
  const TDate End = FromQDate(ceEndDate->date());
  const auto Condition = static_cast<TSizeSearchCondition>(std::max(0, cbSizeCompare->currentIndex()));
  const auto Size = static_cast<std::int64_t>(std::trunc(nbFileSize->value()));
  const auto Measure = static_cast<TSizeSearchMeathure>(std::max(0, cbSizeMeasure->currentIndex()));
  const QString Group = edtDupGroupPattern->text().trimmed();
  // A changed search starts again from the first row.
  if (Name != F.FileNamePattern() || cbFileDate->isChecked() != F.SearchByDate() || Start != F.StartDate() ||
      End != F.EndDate() || cbFileSize->isChecked() != F.SearchBySize() || Condition != F.SizeCondition() ||
      Size != F.FileSize() || Measure != F.SizeMeasure() || cbDupGroup->isChecked() != F.SearchByDupGroup() ||
      Group != F.DupGroupPattern())
    FLastSearchPosition = 0;
  F.SetFileNamePattern(Name);
  // The edit is refilled from the filter after its setter, so it shows the value as the filter
  // keeps it; the trimmed name and group pattern appear without their outer spaces.
  edtFileNamePattern->setText(F.FileNamePattern());
  F.SetSearchByDate(cbFileDate->isChecked());
  F.SetStartDate(Start);
  F.SetEndDate(End);
  F.SetSearchBySize(cbFileSize->isChecked());
  F.SetSizeCondition(Condition);
  F.SetFileSize(Size);
  F.SetSizeMeasure(Measure);
  F.SetSearchByDupGroup(cbDupGroup->isChecked());
  F.SetDupGroupPattern(Group);
  edtDupGroupPattern->setText(F.DupGroupPattern());
}

// Without a callback nothing happens, not even saving. The controls are saved first so the
// callback searches with what is shown, from FLastSearchPosition, or from row 0 when a criterion
// changed.
void TfmSearchFilterDlg::btnSearchClick() {
  if (!FOnSearchButtonClick) return;
  SaveSettingsToFilter();
  // A true result ends the click; only a miss leads to the question.
  if (FOnSearchButtonClick(FLastSearchPosition, SearchFilter)) return;
  const QString Msg =
      TranslateText(QStringLiteral("Search Match Not Found.\nRestart the search from the beginning of the Duplicate List?"));
  // On Yes the search runs once more from row 0; its result is not checked, so a second miss shows
  // nothing.
  if (Dialogs().MessageDlg(Msg, mtConfirmation, mbYes | mbNo) != mrYes) return;
  FLastSearchPosition = 0;
  FOnSearchButtonClick(FLastSearchPosition, SearchFilter);
}

// Strips every other character, which catches text that gets past the key filter, such as a paste:
// "1-3, 5a" becomes "1-3,5". setText fires this handler again, but the second pass finds nothing
// to remove, so it stops.
void TfmSearchFilterDlg::edtDupGroupPatternChangeTracking() {
  const QString Text = edtDupGroupPattern->text();
  QString Kept;
  for (QChar C : Text)
    if (IsGroupChar(C)) Kept += C;
  if (Kept != Text) edtDupGroupPattern->setText(Kept);  // only when something was removed
}

// The group edit takes digits, "," and "-" only; shortcuts with Alt or Ctrl and the editing and moving keys pass.
bool TfmSearchFilterDlg::eventFilter(QObject* Watched, QEvent* E) {
  if (Watched == edtDupGroupPattern && E->type() == QEvent::KeyPress) {
    auto* K = static_cast<QKeyEvent*>(E);
    // Alt and Ctrl shortcuts such as Ctrl+V pass; whatever they insert is cleaned by
    // edtDupGroupPatternChangeTracking.
    if (K->modifiers() & (Qt::AltModifier | Qt::ControlModifier)) return false;
    if (K->key() == Qt::Key_Backspace) return false;
    if (K->key() == Qt::Key_Period && (K->modifiers() & Qt::KeypadModifier)) return false;
    const QString Text = K->text();
    if (Text.isEmpty() || !Text.at(0).isPrint()) return false;  // moving keys, Tab, Delete
    // Text of several characters, as from an input method, is swallowed whole when any one of them
    // is not allowed.
    for (QChar C : Text)
      if (!IsGroupChar(C)) return true;  // swallowed
    return false;
  }
  return TZuqForm::eventFilter(Watched, E);
}

// Saves once for 1 or 6; fSaved tells ShowSearchFilterDialog not to save again, and Cancel (2)
// leaves the filter untouched.
void TfmSearchFilterDlg::done(int R) {
  if ((R == 6 || R == 1) && !fSaved) {
    SaveSettingsToFilter();
    fSaved = true;
  }
  TZuqForm::done(R);
}

// The callback is moved in and the start row set after construction, replacing the constructor's
// 0, so the first Search starts from AStartFrom unless a criterion is changed.
int ShowSearchFilterDialog(int AStartFrom, TZuqFilterCallBack OnSearch) {
  auto Dlg = std::make_unique<TfmSearchFilterDlg>(ZuqMainWindow());
  Dlg->FOnSearchButtonClick = std::move(OnSearch);
  Dlg->FLastSearchPosition = AStartFrom;
  const int R = Dialogs().ExecModal(*Dlg);
  // A scripted answer may close without the buttons: the filter still takes the controls.
  if ((R == 6 || R == 1) && !Dlg->Saved()) Dlg->SaveSettingsToFilter();
  Dlg.reset();
  Settings.SaveSettings(false);
  return R == 1 ? 0 : R == 6 ? 1 : 2;
}
