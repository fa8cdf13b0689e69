/*
 * Registers the compiled-in help pictures once and builds the controls that the picture-driven
 * help windows share. Every function that loads a picture calls InitHelpResources first, so
 * callers need not order the registration themselves. BuildHelpCard combines two NewPictureLabel
 * calls into a fixed-size card with a background and a close cross, and NewGetStartedButton lays a
 * mouse-transparent caption label over a styled button.
 */
#include "ui/dialogs/zuqHelpResources.h"

#include <QDialog>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QtGlobal>

#include "ui/dialogs/zuqDuplicatesResolveWizard.h"
#include "ui/zuqControlUtils.h"
#include "ui/zuqCustomFonts.h"

// Q_INIT_RESOURCE has to be expanded in a function at global scope, which this wrapper provides.
static void RegisterHelpResources() { Q_INIT_RESOURCE(zuqHelp); }

void InitHelpResources() {
  // A function-local static is initialised only once, even when several threads arrive at the same
  // time, so the resources are registered a single time however often this is called.
  static const bool Done = (RegisterHelpResources(), true);
  Q_UNUSED(Done);
}

QLabel* NewHelpLabel(QWidget* Parent, const char* Name, const QString& Text) {
  auto* L = new QLabel(Text, Parent);
  L->setObjectName(QLatin1String(Name));
  return L;
}

TClickLabel* NewPictureLabel(QWidget* Parent, const char* Name, const char* Resource) {
  InitHelpResources();
  auto* P = new TClickLabel(Parent);
  P->setObjectName(QLatin1String(Name));
  QPixmap Pix;
  LoadBitmapFromResource(Pix, QLatin1String(Resource));
  P->setPixmap(Pix);
  // The label takes the picture's own size; a picture that fails to load leaves a null pixmap and
  // a zero size.
  P->resize(Pix.size());
  P->setCursor(Qt::PointingHandCursor);
  return P;
}

QPushButton* NewGetStartedButton(QWidget* Parent, const char* Name, const char* CaptionName, int Width, int Height,
                                 QLabel** Caption) {
  auto* B = new QPushButton(Parent);
  B->setObjectName(QLatin1String(Name));
  B->resize(Width, Height);
  B->setCursor(Qt::PointingHandCursor);
  // The selector names the button's object name through %1, so the green style applies to this
  // button only and not to the caption label inside it.
  B->setStyleSheet(QStringLiteral("QPushButton#%1 { background: #27AE60; border: none; border-radius: 6px; }"
                                  "QPushButton#%1:hover { background: #2FC46D; }"
                                  "QPushButton#%1:pressed { background: #1F8F4E; }")
                       .arg(QLatin1String(Name)));
  auto* L = NewHelpLabel(B, CaptionName, QStringLiteral("Get Started"));
  L->setAlignment(Qt::AlignCenter);
  L->setGeometry(0, 0, Width, Height);
  // The caption covers the whole button, so it lets mouse events through; otherwise clicks and
  // hover would never reach the button.
  L->setAttribute(Qt::WA_TransparentForMouseEvents);
  // Buttons 40 or more high get size 18, lower ones 16.
  L->setFont(ZuqFont(QStringLiteral("HelveticaNeueLT Com 65 Md"), Height >= 40 ? 18 : 16));
  L->setStyleSheet(QStringLiteral("color: #FFFFFF;"));
  // Caption may be null when the caller does not need the label.
  if (Caption) *Caption = L;
  return B;
}

void SetHelpPixelSize(QWidget* W, int Size) {
  QFont F = W->font();
  F.setPixelSize(Size);
  W->setFont(F);
}

void SetHelpUnderline(QWidget* W, bool On) {
  if (!W) return;
  QFont F = W->font();
  F.setUnderline(On);
  W->setFont(F);
}

void BuildHelpCard(QDialog* Form, int Width, int Height, const char* Background, QLabel** BackgroundLabel,
                   TClickLabel** CloseLabel) {
  InitHelpResources();
  Form->setFixedSize(Width, Height);
  TClickLabel* B = NewPictureLabel(Form, "imgBackground", Background);
  // The background is not clickable in use, so it gets back the arrow cursor instead of the hand
  // cursor that NewPictureLabel sets.
  B->setCursor(Qt::ArrowCursor);
  B->setGeometry(0, 0, Width, Height);
  // Created after the background, the cross is stacked above it, because later siblings are drawn
  // on top.
  TClickLabel* C = NewPictureLabel(Form, "imgClose", "SmallClose");
  // The cross sits 28 pixels from the right edge and 8 from the top.
  C->move(Width - 28, 8);
  QObject::connect(C, &TClickLabel::clicked, Form, [Form] { Form->done(2); });
  *BackgroundLabel = B;
  *CloseLabel = C;
}
