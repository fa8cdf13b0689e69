/*
 * Builds message boxes by hand, placing each child at a computed position instead of in a layout:
 * the text label, the kind's drawn icon, and a centred row of equally wide buttons. Sizes come
 * from dialog units of the font set through SetMessageDialogFont. Button widths are measured once
 * per run into a shared table. The check and note variants build the plain box first and then rely
 * on the geometry it left. RunMessageForm owns the form while it runs modally.
 */
#include "ui/zuqMessageDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "ui/zuqControlUtils.h"
#include "ui/zuqLanguageController.h"

namespace {

struct TMessageFont {
  QString Family;
  QRgb Color = 0xFF000000;
  QFont::Weight Weight = QFont::Normal;
  bool Italic = false;
  qreal PixelSize = 11;
};
// Empty until SetMessageDialogFont runs, so every box built before that uses the built-in font and
// black text.
std::optional<TMessageFont> gMessageFont;

// One width per button kind, measured the first time a box shows that button.
std::array<int, 12> gButtonWidths{};

// Index of B in MsgDlgButtonOrder, which is also its slot in gButtonWidths. A value outside that
// order, such as mbDefaultNo, falls back to slot 0.
int ButtonSlot(TMsgDlgBtn B) {
  for (int I = 0; I < 12; ++I) {
    if (MsgDlgButtonOrder[I] == B) return I;
  }
  return 0;
}

QFont MessageFont() {
  QFont F;
  if (gMessageFont) {
    F.setFamily(gMessageFont->Family);
    F.setPixelSize(std::max(1, static_cast<int>(std::lround(gMessageFont->PixelSize))));
    F.setWeight(gMessageFont->Weight);
    F.setItalic(gMessageFont->Italic);
  } else {
    F.setFamily(QStringLiteral("Segoe UI"));
    F.setPixelSize(11);
  }
  return F;
}

QColor MessageColor() { return QColor::fromRgba(gMessageFont ? gMessageFont->Color : 0xFF000000); }

QLabel* MakeTextLabel(QWidget* Parent, const QString& Name, const QString& Text, const QColor& Color) {
  auto* L = new QLabel(Parent);
  L->setObjectName(Name);
  L->setProperty("zuqNoTranslate", true);  // translated once, when the box is built
  L->setTextFormat(Qt::PlainText);         // file names in messages are never markup
  L->setWordWrap(true);
  L->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  L->setFont(MessageFont());
  QPalette P = L->palette();
  P.setColor(QPalette::WindowText, Color);
  L->setPalette(P);
  L->setText(Text);
  return L;
}

// Removes only the first '&', the mnemonic marker of a caption; any later '&' stays in the text.
QString StripFirstAmpersand(QString S) {
  const int I = S.indexOf(QLatin1Char('&'));
  if (I >= 0) S.remove(I, 1);
  return S;
}

void BringMainWindowForward() {
  if (QWidget* Main = ZuqMainWindow()) {
    // A main window that is neither visible nor minimized is left alone; only a shown or minimized
    // one is raised.
    if (Main->isVisible() || Main->isMinimized()) BringWindowToFront(Main);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------

TMessageForm::TMessageForm(QWidget* Parent) : QDialog(Parent) {
  setObjectName(QStringLiteral("TMessageForm"));
  // CustomizeWindowHint with only the title and close hints leaves the box without minimize or
  // maximize buttons.
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                 Qt::CustomizeWindowHint);
  setLayoutDirection(QGuiApplication::layoutDirection());
}

QPushButton* TMessageForm::Button(TMsgDlgBtn Kind) const {
  return findChild<QPushButton*>(MsgDlgButtonName(Kind), Qt::FindDirectChildrenOnly);
}

// Closing the box without a button counts as Cancel, as it does for every window of the program.
void TMessageForm::reject() { done(mrCancel); }

void SetMessageDialogFont(const QString& Family, QRgb Color, QFont::Weight Weight, bool Italic, qreal PixelSize) {
  gMessageFont = TMessageFont{Family, Color, Weight, Italic, PixelSize};
}

void ResetMessageDialogFont() { gMessageFont.reset(); }

void ResetMessageDialogButtonWidths() { gButtonWidths.fill(0); }

QString MsgDlgCaption(TMsgDlgType DlgType) {
  switch (DlgType) {
    case mtWarning: return QStringLiteral("Warning");
    case mtError: return QStringLiteral("Error");
    case mtInformation: return QStringLiteral("Information");
    case mtConfirmation: return QStringLiteral("Confirm");
    case mtCustom: break;
  }
  // The custom kind takes the application's display name, or a fixed title when that name is
  // empty.
  const QString Title = QGuiApplication::applicationDisplayName();
  return Title.isEmpty() ? QStringLiteral("Twinlark") : Title;
}

QString MsgDlgIconName(TMsgDlgType DlgType) {
  switch (DlgType) {
    case mtWarning: return QStringLiteral("iconwarning");
    case mtError: return QStringLiteral("iconerror");
    case mtInformation: return QStringLiteral("iconinformation");
    case mtConfirmation: return QStringLiteral("iconconfirmation");
    case mtCustom: break;
  }
  return QString();
}

QPixmap MessageIcon(TMsgDlgType DlgType, int Size) {
  const qreal Dpr = qApp ? qApp->devicePixelRatio() : 1.0;
  // The pixmap holds Size times the device pixel ratio in real pixels but is painted in Size
  // logical units. For example, 64 at ratio 2 gives 128 x 128 pixels.
  QPixmap Pm(static_cast<int>(Size * Dpr), static_cast<int>(Size * Dpr));
  Pm.setDevicePixelRatio(Dpr);
  Pm.fill(Qt::transparent);
  if (DlgType == mtCustom) return Pm;
  QPainter P(&Pm);
  P.setRenderHint(QPainter::Antialiasing);
  const qreal S = Size;
  QFont Glyph(QStringLiteral("Open Sans"));
  Glyph.setBold(true);
  Glyph.setPixelSize(static_cast<int>(S * 0.58));
  P.setFont(Glyph);
  // The circle's box. The warning replaces it below with a lower band, so its mark sits in the
  // wide part of the triangle.
  QRectF Box(S * 0.06, S * 0.06, S * 0.88, S * 0.88);
  QString Mark;
  if (DlgType == mtWarning) {
    QPainterPath Tri;
    Tri.moveTo(S * 0.5, S * 0.07);
    Tri.lineTo(S * 0.95, S * 0.9);
    Tri.lineTo(S * 0.05, S * 0.9);
    Tri.closeSubpath();
    P.setPen(QPen(QColor(0xC2, 0x7C, 0x0E), S * 0.03, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    P.setBrush(QColor(0xFF, 0xB4, 0x35));
    P.drawPath(Tri);
    Box = QRectF(0, S * 0.2, S, S * 0.7);
    Mark = QStringLiteral("!");
    P.setPen(QColor(0x3A, 0x2A, 0x00));
  } else {
    QColor Fill = DlgType == mtError ? QColor(0xD9, 0x3B, 0x3B) : QColor(0x1F, 0x7A, 0xD1);
    P.setPen(Qt::NoPen);
    P.setBrush(Fill);
    P.drawEllipse(Box);
    Mark = DlgType == mtError ? QStringLiteral("\u00D7") : DlgType == mtInformation ? QStringLiteral("i")
                                                                                     : QStringLiteral("?");
    P.setPen(Qt::white);
  }
  P.drawText(Box, Qt::AlignCenter, Mark);
  return Pm;
}

TMessageForm* CreateMessageDialog(const QString& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons,
                                  TMsgDlgBtn DefaultButton, QWidget* Parent) {
  auto* Form = new TMessageForm(Parent);

  // Dialog units from the message font, as the standard message box measures them.
  const QFont Font = MessageFont();
  const QFontMetricsF Fm(Font);
  const QString Letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  // Average width over the 52 ASCII letters. Horizontal dialog units are quarters of it, and
  // vertical ones are eighths of the line height.
  const qreal AvgW = Fm.horizontalAdvance(Letters) / 52.0;
  const qreal AvgH = Fm.height();
  // With AvgW 6 and AvgH 14, the horizontal margin is 12, the vertical margin 14, each button 75 x
  // 24.5, and the gap between buttons 6.
  const qreal HorzMargin = 8 * AvgW / 4;
  const qreal VertMargin = 8 * AvgH / 8;
  const qreal HorzSpacing = 10 * AvgW / 4;
  const qreal VertSpacing = 10 * AvgH / 8;
  qreal ButtonWidth = 50 * AvgW / 4;
  const qreal ButtonHeight = 14 * AvgH / 8;
  const qreal ButtonSpacing = 4 * AvgW / 4;

  QFont ButtonFont = QApplication::font("QPushButton");
  const QFontMetrics Bfm(ButtonFont);
  int Count = 0;
  for (TMsgDlgBtn B : MsgDlgButtonOrder) {
    if (!Buttons.testFlag(B)) continue;
    ++Count;
    // A reference into the shared table, so the first measurement of a kind serves every later
    // box, even after the language changes.
    int& W = gButtonWidths[static_cast<std::size_t>(ButtonSlot(B))];
    // Caption measured in the button font without its mnemonic marker, plus 8 pixels of padding;
    // every button then takes the widest width.
    if (W == 0) W = Bfm.horizontalAdvance(StripFirstAmpersand(TranslateText(MsgDlgButtonCaption(B)))) + 8;
    ButtonWidth = std::max<qreal>(ButtonWidth, W);
  }

  QRect Avail(0, 0, 1024, 768);
  if (QScreen* Sc = QGuiApplication::primaryScreen()) Avail = Sc->availableGeometry();
  // The text is measured wrapped inside half the screen. A line of paths ("source -> target") wider than that
  // puts its target on a line of its own, indented, and widens the box up to the screen's width less the icon
  // and the margins; a path that still does not fit breaks after a "/", never inside a name (its blanks do not
  // break).
  qreal WrapWidth = Avail.width() / 2.0;
  QStringList Lines;
  for (const QString& Line : TranslateText(Msg).split(QLatin1Char('\n'))) {
    // Only a line that is too wide and holds both a '/' and " -> " is split; every other line is
    // kept as it is.
    if (Fm.horizontalAdvance(Line) <= WrapWidth || !Line.contains(QLatin1Char('/')) ||
        !Line.contains(QStringLiteral(" -> "))) {
      Lines << Line;
      continue;
    }
    const QStringList Parts = Line.split(QStringLiteral(" -> "));
    for (qsizetype I = 0; I < Parts.size(); ++I) {
      // Four no-break spaces indent each later part, and wrapping cannot drop them. For example,
      // "a/b -> c/d" becomes "a/b ->" and then an indented "c/d".
      const QString Indent = I > 0 ? QString(4, QChar(0x00A0)) : QString();
      Lines << Indent + Parts[I] + (I + 1 < Parts.size() ? QStringLiteral(" ->") : QString());
    }
  }
  // Screen width less both margins, the icon with its 8-pixel lead, the text spacing and 24 more
  // pixels, but never narrower than half the screen.
  const qreal WidestBox = std::max<qreal>(WrapWidth, Avail.width() - 2 * HorzMargin - 8 - 64 - HorzSpacing - 24);
  for (const QString& Line : Lines) {
    const qreal W = Fm.horizontalAdvance(Line);
    // The wrap width grows to the widest path line plus one pixel, up to WidestBox; lines without
    // a '/' never widen the box.
    if (W > WrapWidth && Line.contains(QLatin1Char('/'))) WrapWidth = std::min(WidestBox, std::ceil(W) + 1);
  }
  for (QString& Line : Lines) {
    if (Fm.horizontalAdvance(Line) <= WrapWidth || !Line.contains(QLatin1Char('/'))) continue;
    Line.replace(QLatin1Char(' '), QChar(0x00A0));             // no break inside a name
    Line.replace(QLatin1Char('/'), QStringLiteral("/\u200B"));  // a break after each folder
  }
  const QString Text = Lines.join(QLatin1Char('\n'));
  Form->Message = MakeTextLabel(Form, QStringLiteral("Message"), Text, MessageColor());

  QRectF TextRect;
  // An empty message leaves TextRect at zero size, so the icon's 64 pixels set the height of the
  // upper part.
  if (!Text.isEmpty()) {
    TextRect = Fm.boundingRect(QRectF(0, 0, WrapWidth, Avail.height() / 2.0),
                               Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, Text);
    TextRect.setWidth(std::ceil(TextRect.width()) + 1);
    TextRect.setHeight(std::ceil(TextRect.height()));
  }
  // The icon, its 8-pixel lead, the spacing and the text form the upper part, whose height is the
  // taller of text and icon.
  const qreal IconTextWidth = TextRect.width() + 8 + 64 + HorzSpacing;
  const qreal IconTextHeight = std::max<qreal>(TextRect.height(), 64);
  // The label's x works out to HorzMargin + 8 + 64 + HorzSpacing, just right of the icon, with 3
  // spare pixels of width.
  Form->Message->setGeometry(static_cast<int>(IconTextWidth - TextRect.width() + HorzMargin),
                             static_cast<int>(VertMargin), static_cast<int>(TextRect.width() + 3),
                             static_cast<int>(std::ceil(TextRect.height())));

  const qreal GroupWidth = Count > 0 ? ButtonWidth * Count + ButtonSpacing * (Count - 1) : 0;
  const int ClientW = static_cast<int>(std::lround(std::max(IconTextWidth, GroupWidth) + 2 * HorzMargin));
  // The upper part and one button row with the spacing between them, framed by the vertical margin
  // above and below.
  const int ClientH = static_cast<int>(std::lround(IconTextHeight + ButtonHeight + VertSpacing + 2 * VertMargin));
  Form->resize(ClientW, ClientH);
  Form->setWindowTitle(TranslateText(MsgDlgCaption(DlgType)));

  Form->Image = new QLabel(Form);
  Form->Image->setObjectName(QStringLiteral("Image"));
  Form->Image->setProperty("zuqStyle", MsgDlgIconName(DlgType));
  Form->Image->setGeometry(static_cast<int>(HorzMargin), static_cast<int>(VertMargin), 64, 64);
  Form->Image->setPixmap(MessageIcon(DlgType, 64));

  // The row is centred in the client width; each button then moves X on by one width and one gap.
  qreal X = (ClientW - GroupWidth) / 2;
  const int Y = static_cast<int>(IconTextHeight + VertMargin + VertSpacing);
  for (TMsgDlgBtn B : MsgDlgButtonOrder) {
    if (!Buttons.testFlag(B)) continue;
    auto* Btn = new QPushButton(StripFirstAmpersand(TranslateText(MsgDlgButtonCaption(B))), Form);
    Btn->setObjectName(MsgDlgButtonName(B));
    Btn->setProperty("zuqNoTranslate", true);
    // Not auto-default, so moving focus between buttons never makes another one the Enter button;
    // only DefaultButton is.
    Btn->setAutoDefault(false);
    Btn->setGeometry(static_cast<int>(std::lround(X)), Y, static_cast<int>(std::lround(ButtonWidth)),
                     static_cast<int>(std::lround(ButtonHeight)));
    const int Result = MsgDlgButtonResult(B);
    // Help gets no handler and so never closes the box; every other button ends exec with its
    // modal result.
    if (B != mbHelp) QObject::connect(Btn, &QPushButton::clicked, Form, [Form, Result] { Form->done(Result); });
    if (B == mbCancel) Form->HasCancel = true;
    // A DefaultButton that is not among Buttons matches nothing, so the box then has no default
    // button and no initial focus.
    if (B == DefaultButton) {
      Btn->setDefault(true);
      Form->DefaultButton = Btn;
    }
    Form->Buttons.push_back(Btn);
    X += ButtonWidth + ButtonSpacing;
  }
  if (Form->DefaultButton) Form->DefaultButton->setFocus();

  // Centred on the screen.
  Form->move(Avail.x() + (Avail.width() - ClientW) / 2, Avail.y() + (Avail.height() - ClientH) / 2);
  return Form;
}

TMessageForm* CreateMessageDialogCheck(const QString& Msg, const QString& CheckText, bool AChecked,
                                       TMsgDlgType DlgType, TMsgDlgButtons Buttons, QWidget* Parent) {
  // The default comes from DefaultMsgDlgButton; a caller of this variant cannot choose it.
  TMessageForm* Form = CreateMessageDialog(Msg, DlgType, Buttons, DefaultMsgDlgButton(Buttons), Parent);
  Form->CheckBox = new QCheckBox(TranslateText(CheckText), Form);
  Form->CheckBox->setObjectName(QStringLiteral("CheckBox"));
  Form->CheckBox->setProperty("zuqNoTranslate", true);
  Form->CheckBox->setFont(MessageFont());
  Form->CheckBox->setChecked(AChecked);
  const int H = Form->CheckBox->sizeHint().height();
  // Placed at the old bottom edge, 10 pixels in and 16 narrower than the box, which then grows by
  // its height plus 8 pixels.
  Form->CheckBox->setGeometry(10, Form->height(), Form->width() - 16, H);
  Form->resize(Form->width(), Form->height() + H + 8);
  return Form;
}

TMessageForm* CreateMessageDialogNote(const QString& Msg, const QString& Note, TMsgDlgType DlgType,
                                      TMsgDlgButtons Buttons, QRgb NoteColor, QWidget* Parent) {
  TMessageForm* Form = CreateMessageDialog(Msg, DlgType, Buttons, DefaultMsgDlgButton(Buttons), Parent);
  // The note fills the room between the message and the buttons; the box does not grow for it.
  Form->Message2 = MakeTextLabel(Form, QStringLiteral("Message2"), Note, QColor::fromRgba(NoteColor));
  const QRect M = Form->Message->geometry();
  const int NoteY = M.y() + M.height() + 10;
  const int OwnHeight = QFontMetrics(Form->Message2->font()).height();
  // Starts 10 pixels below the message and runs down to the first button's top. A box without
  // buttons gives it two lines of its own font, and a negative room becomes zero height.
  const int NoteH = Form->Buttons.empty() ? 2 * OwnHeight : Form->Buttons.front()->y() - NoteY;
  Form->Message2->setGeometry(M.x(), NoteY, M.width(), std::max(0, NoteH));
  return Form;
}

// ---------------------------------------------------------------------------------------------------------
// Shared by the real dialog implementation.

int RunMessageForm(TMessageForm* Form) {
  // Takes ownership: the form is deleted when this call returns, and only the modal result comes
  // out of it.
  std::unique_ptr<TMessageForm> Owner(Form);
  return Form->exec();
}

void BringMainWindowForMessage() { BringMainWindowForward(); }
