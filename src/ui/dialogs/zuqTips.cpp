/*
 * Builds the quick-tip table from six English sources and shows it in a frameless card of fixed
 * width that pages through the tips with Previous and Next. BuildQuickTips turns each translated
 * source into a text and hint pair. TfrmQTips reads the pair that Settings.QuickTipIndex selects,
 * so that index is the state shared by the dialog, its paging handlers and ShowQuickTips. The
 * constructor lays out the labels, then sizes the card to its tallest tip, then shows the current
 * tip, and only then places the arrows, because the arrow row hangs from the height that sizing
 * sets.
 */
#include "ui/dialogs/zuqTips.h"

#include <QFontMetrics>

#include <algorithm>
#include <QLabel>
#include <QPushButton>
#include <QTransform>

#include "core/zuqSettings.h"
#include "ui/dialogs/zuqDuplicatesResolveWizard.h"
#include "ui/dialogs/zuqHelpResources.h"
#include "ui/zuqDialogs.h"
#include "ui/zuqLanguageController.h"

namespace {

constexpr int FormWidth = 560;
constexpr int FormHeight = 268;
constexpr int TextLeft = 150;
// 560 - 150 - 30 = 380 pixels: the text column keeps a 30-pixel margin on the right.
constexpr int TextWidth = FormWidth - TextLeft - 30;
constexpr int TextTop = 58;
// The row of Previous, Next and Get Started at the bottom, and the room kept between it and the tip's last line.
constexpr int BottomRowHeight = 38 + 20;
constexpr int TextToButtons = 14;

// The height of a label's text wrapped at Width, in the label's own font.
int WrappedHeight(const QLabel* L, int Width) {
  // The 1000-pixel box only bounds the measurement; the height comes from the wrapped lines, plus
  // 2 pixels of slack.
  return QFontMetrics(L->font()).boundingRect(QRect(0, 0, Width, 1000), Qt::TextWordWrap, L->text()).height() + 2;
}

}  // namespace

// Each source keeps the $APP_NAME$ placeholder and its CR LF breaks; BuildQuickTips passes every
// source through the translator.
QStringList QuickTipSources() {
  return {
      QStringLiteral("Do you have lots of duplicate photos on your computer? Don’t worry, $APP_NAME$ is here to "
                     "help. To scan for duplicate photos, select a drive or a folder where you want to search for "
                     "duplicates.\r\n\r\nThen click on the \"Select...\" button beside \"Include:\" and tick "
                     "\"Photo Images\". Click \"OK\", then click \"Start Scan\"."),
      QStringLiteral("Did you know that you can drag and drop a folder and a whole drive name from the file manager "
                     "directly into $APP_NAME$? Simply make your selection, and drag and drop the folders into "
                     "$APP_NAME$ \"Include to Scan\" or \"Exclude from Scan\" windows.\r\n\r\nHint: by holding down "
                     "the Shift key you can drag and drop multiple folders at once."),
      QStringLiteral("To find duplicates, choose the folders you wish to scan or scan the entire drive. Make your "
                     "selection and add items to the \"Include to Scan\" window. You can also drag Folders to "
                     "\"Exclude from Scan\" if you want to exclude folders.\r\n\r\nHint: Click \"Browse...\" beside "
                     "\"Folder path:\" or \"Add Folder\" to choose specific folders. Subfolder scanning can be "
                     "disabled in the program Settings."),
      QStringLiteral("When you decide to delete duplicate files, we recommend that you choose to move the files to "
                     "the Recycle Bin instead of deleting them permanently. If you move files to the Recycle Bin, "
                     "you’ll be able to restore them afterwards.\r\n\r\nHint: If you want to restore a file you've "
                     "just moved to the Recycle Bin, simply right-click on the file and choose \"Open Recycle "
                     "Bin\"."),
      QStringLiteral("Not sure if you should Rename, Move or Delete duplicate files? It's up to you, but the safest "
                     "option is to move the duplicates to another folder or to a backup drive.\r\n\r\nHint: if you "
                     "decide to move or rename duplicate files instead of deleting them, you can exclude the folder "
                     "that contains them from your automatic backups (if you perform backups)."),
      QStringLiteral("Not sure which files to select? Why not let $APP_NAME$ decide for you. After a scan, click the "
                     "menu button at the top right and choose \"Open Assistant\". Then choose the option that works "
                     "best. You can keep the newest, oldest or the original files."),
  };
}

QStringList BuildQuickTips(const std::function<QString(const QString&)>& Translate) {
  // An empty Translate, the default, falls back to the program's TranslateText.
  const auto Tr = [&](const QString& S) { return Translate ? Translate(S) : TranslateText(S); };
  // W is the translated word that separates a tip's text from its hint; if it is empty, no split
  // is made and the hint stays empty.
  const QString W = Tr(QStringLiteral("Hint"));
  QStringList Table;
  const QStringList Sources = QuickTipSources();
  for (int K = 0; K < Sources.size(); ++K) {
    // A translation gives its line breaks as LF; the English source has CR LF.
    QString S = Tr(Sources[K]);
    S.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // The first tip keeps its blank line, which is not followed by a hint. From the second tip on,
    // removing the first "\n\n" joins "...windows." and "Hint: by holding...", so the cut below
    // leaves the text without trailing blank lines.
    if (K >= 1) {
      const int P = S.indexOf(QStringLiteral("\n\n"));
      if (P >= 0) S.remove(P, 2);
    }
    // H is where the hint word starts, or -1 when it is missing.
    const int H = W.isEmpty() ? -1 : S.indexOf(W, 0, Qt::CaseSensitive);
    Table << (H < 0 ? S : S.left(H));
    // With "windows.Hint: by holding", mid skips "Hint" plus the two characters ": " and keeps "by
    // holding...". Each source adds exactly two entries, so the table has twice as many entries as
    // there are sources.
    Table << (H < 0 ? QString() : S.mid(H + W.size() + 2));
  }
  return Table;
}

// For Count 6: -1 and -3 both give 5, 6 gives 0 and 13 gives 1. A Count of zero or less returns
// Index unchanged.
int NormalizeQuickTipIndex(int Index, int Count) {
  if (Count <= 0) return Index;
  if (Index < 0) return Count - 1;
  if (Index >= Count) return Index % Count;
  return Index;
}

// =========================================================================================================

TfrmQTips::TfrmQTips(const QStringList& Tips, QWidget* Parent)
    : TZuqForm(Parent, Qt::FramelessWindowHint), fTips(Tips) {
  setObjectName(QStringLiteral("TfrmQTips"));
  setWindowTitle(QStringLiteral("Quick Tips"));
  // BuildHelpCard fills in imgBackground and imgClose, which FitHeightToTips resizes later.
  BuildHelpCard(this, FormWidth, FormHeight, "QTips", &imgBackground, &imgClose);

  auto* Title = NewHelpLabel(this, "txtQuickTips", QStringLiteral("Quick Tips"));
  Title->setGeometry(TextLeft, 18, TextWidth, 34);
  Title->setStyleSheet(QStringLiteral("color: #2E7FC7; font-weight: bold;"));
  SetHelpPixelSize(Title, 22);

  lblText = NewHelpLabel(this, "lblText");
  lblText->setWordWrap(true);
  lblText->setTextFormat(Qt::PlainText);
  lblText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  lblText->setStyleSheet(QStringLiteral("color: #363636;"));
  // The tip texts are already translated by BuildQuickTips, so this label is kept out of the
  // form's translation pass.
  lblText->setProperty("zuqNoTranslate", true);
  SetHelpPixelSize(lblText, 13);
  // Polishing first applies the style, so WrappedHeight measures with the font the label will
  // really draw in.
  lblText->ensurePolished();
  lblText->setGeometry(TextLeft, TextTop, TextWidth, 100);

  txtHint = NewHelpLabel(this, "txtHint", QStringLiteral("Hint:"));
  txtHint->setStyleSheet(QStringLiteral("color: #0D5AA8; font-weight: bold;"));
  SetHelpPixelSize(txtHint, 13);
  lblTextHint = NewHelpLabel(this, "lblTextHint");
  lblTextHint->setWordWrap(true);
  lblTextHint->setTextFormat(Qt::PlainText);
  lblTextHint->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  lblTextHint->setStyleSheet(QStringLiteral("color: #363636;"));
  lblTextHint->setProperty("zuqNoTranslate", true);
  SetHelpPixelSize(lblTextHint, 13);
  QFont HintFont = lblTextHint->font();
  HintFont.setBold(true);
  lblTextHint->setFont(HintFont);

  Image2 = NewPictureLabel(this, "Image2", "QTipsArrow");
  // The arrow is mirrored for Previous; Image3 keeps the picture's own direction.
  Image2->setPixmap(Image2->pixmap().transformed(QTransform().scale(-1, 1)));
  Image3 = NewPictureLabel(this, "Image3", "QTipsArrow");
  txtPrevious = new TClickLabel(QStringLiteral("Previous"), this);
  txtPrevious->setObjectName(QStringLiteral("txtPrevious"));
  txtNext = new TClickLabel(QStringLiteral("Next"), this);
  txtNext->setObjectName(QStringLiteral("txtNext"));
  for (TClickLabel* L : {txtPrevious, txtNext}) {
    L->setCursor(Qt::PointingHandCursor);
    L->setStyleSheet(QStringLiteral("color: #3F8FD2;"));
    SetHelpPixelSize(L, 14);
    connect(L, &TClickLabel::entered, this, [L] { SetHelpUnderline(L, true); });
    connect(L, &TClickLabel::left, this, [L] { SetHelpUnderline(L, false); });
  }
  // A click on either the word or its arrow pages the same way.
  for (TClickLabel* L : {txtPrevious, Image2})
    connect(L, &TClickLabel::clicked, this, &TfrmQTips::txtPreviousMouseDown);
  for (TClickLabel* L : {txtNext, Image3}) connect(L, &TClickLabel::clicked, this, &TfrmQTips::txtNextMouseDown);

  Image4 = NewGetStartedButton(this, "Image4", "txtGetStarted", 170, 38, &txtGetStarted);
  // Get Started is the only control here that closes with mrOk.
  connect(Image4, &QPushButton::clicked, this, [this] { done(mrOk); });

  RegisterForTranslation();
  // These two labels are translated explicitly, after the form is registered for translation.
  txtGetStarted->setText(TranslateText(QStringLiteral("Get Started")));
  txtHint->setText(TranslateText(QStringLiteral("Hint:")));
  // The order matters: the height has to be known before the tip is shown and before the arrows
  // are placed along the bottom row.
  FitHeightToTips();
  ShowTip();
  PlaceArrows();
}

// The card is as tall as its longest tip needs (a translation runs longer than the English text), so that no
// line is drawn over Previous and Next, and it keeps that height while the user pages through the tips.
void TfrmQTips::FitHeightToTips() {
  int Needed = 0;
  // Measuring shows every tip in turn through ShowTip, which overwrites the index in the settings,
  // so the index is saved here and restored afterwards.
  const int Saved = Settings.QuickTipIndex;
  for (int K = 0; K < fTips.size() / 2; ++K) {
    Settings.QuickTipIndex = K;
    ShowTip();
    // A tip without a hint leaves lblTextHint empty, so its last line belongs to lblText.
    const QLabel* Last = lblTextHint->text().isEmpty() ? lblText : lblTextHint;
    // If the last line ends at pixel 180, the tip needs 181 + 14 + 58 = 253 pixels, and FormHeight
    // 268 still applies.
    Needed = std::max(Needed, Last->geometry().bottom() + 1 + TextToButtons + BottomRowHeight);
  }
  Settings.QuickTipIndex = Saved;
  fHeight = std::max(FormHeight, Needed);
  setFixedSize(FormWidth, fHeight);
  imgBackground->setScaledContents(true);
  imgBackground->setGeometry(0, 0, FormWidth, fHeight);
  // Get Started sits 26 pixels from the right edge: x = 560 - 170 - 26 = 364.
  Image4->move(FormWidth - 170 - 26, fHeight - BottomRowHeight);
}

void TfrmQTips::PlaceArrows() {
  // The words sit 10 pixels into the bottom row, and the arrows sit 1 pixel lower. Each item is
  // sized to its translated text before the next item is placed after it.
  const int Y = fHeight - BottomRowHeight + 10;
  Image2->move(TextLeft, Y + 1);
  txtPrevious->adjustSize();
  txtPrevious->move(Image2->geometry().right() + 5, Y);
  txtNext->adjustSize();
  txtNext->move(txtPrevious->geometry().right() + 24, Y);
  Image3->move(txtNext->geometry().right() + 5, Y + 1);
}

void TfrmQTips::ShowTip() {
  // An empty table leaves the labels as they are.
  if (fTips.isEmpty()) return;
  const int N = static_cast<int>(fTips.size() / 2);
  // The index is normalised in the settings themselves, so paging past either end wraps around and
  // the stored value stays in range.
  Settings.QuickTipIndex = NormalizeQuickTipIndex(Settings.QuickTipIndex, N);
  const QString Text = fTips[2 * Settings.QuickTipIndex];
  const QString Hint = fTips[2 * Settings.QuickTipIndex + 1];
  lblText->setText(Text.trimmed());
  // The height is fixed at once, because the hint's top is read from this label's bottom.
  lblText->setFixedHeight(WrappedHeight(lblText, TextWidth));
  txtHint->setVisible(!Hint.isEmpty());
  lblTextHint->setVisible(!Hint.isEmpty());
  lblTextHint->setText(Hint);
  // The hint fills its line beside "Hint:", its own lines starting under its first word.
  txtHint->adjustSize();
  const int Top = lblText->geometry().bottom() + 10;
  txtHint->move(TextLeft, Top);
  // With a 35-pixel "Hint:", the hint starts at 150 + 35 + 4 = 189 and is 530 - 189 = 341 pixels
  // wide.
  const int HintLeft = TextLeft + txtHint->width() + 4;
  const int HintWidth = TextLeft + TextWidth - HintLeft;
  lblTextHint->setGeometry(HintLeft, Top, HintWidth, WrappedHeight(lblTextHint, HintWidth));
  // This keeps "Hint:" drawn above the hint label if the two overlap.
  txtHint->raise();
}

void TfrmQTips::txtNextMouseDown() {
  if (fTips.isEmpty()) return;
  // No bound is checked here; ShowTip wraps the index, for example 6 to 0.
  ++Settings.QuickTipIndex;
  ShowTip();
}

void TfrmQTips::txtPreviousMouseDown() {
  if (fTips.isEmpty()) return;
  // Going back from 0 gives -1, which ShowTip turns into the last tip.
  --Settings.QuickTipIndex;
  ShowTip();
}

int ShowQuickTips() {
  const QStringList Tips = BuildQuickTips();
  if (Tips.isEmpty()) return mrCancel;
  // The index is advanced before the dialog opens, so each opening starts one tip further on; the
  // initial -1 gives the first tip.
  ++Settings.QuickTipIndex;
  TfrmQTips Form(Tips, ZuqMainWindow());
  return Dialogs().ExecModal(Form);
}
