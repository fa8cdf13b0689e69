/*
 * Shows the welcome card at start-up, with a link to the tips, a Get Started button and a check
 * box that decides whether the card appears again. Every way out goes through done, which stores
 * the check box in Settings.ShowWLCM and saves the settings before closing. ShowWelcomeScreen then
 * reduces the result to two outcomes: 4 when the link was used and mrCancel otherwise.
 */
#include "ui/dialogs/zuqWLCM.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

#include "core/zuqSettings.h"
#include "ui/dialogs/zuqDuplicatesResolveWizard.h"
#include "ui/dialogs/zuqHelpResources.h"
#include "ui/zuqDialogs.h"
#include "ui/zuqLanguageController.h"

namespace {
constexpr int FormWidth = 560;
constexpr int FormHeight = 268;
constexpr int TextLeft = 150;
// 560 - 150 - 30 = 380 pixels, the same column as the quick tips card.
constexpr int TextWidth = FormWidth - TextLeft - 30;
}  // namespace

TfmWLCM::TfmWLCM(QWidget* Parent) : TZuqForm(Parent, Qt::FramelessWindowHint) {
  setObjectName(QStringLiteral("TfmWLCM"));
  setWindowTitle(QStringLiteral("Welcome"));
  BuildHelpCard(this, FormWidth, FormHeight, "WLCM", &imgBackground, &imgClose);

  Label2 = NewHelpLabel(this, "Label2", QStringLiteral("Welcome to $APP_NAME$!"));
  Label2->setStyleSheet(QStringLiteral("color: #2E7FC7; font-weight: bold;"));
  SetHelpPixelSize(Label2, 22);
  Label2->setGeometry(TextLeft, 18, TextWidth, 34);

  lblText = NewHelpLabel(this, "lblText");
  lblText->setWordWrap(true);
  lblText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  lblText->setStyleSheet(QStringLiteral("color: #363636;"));
  // The text is translated explicitly below, so this label is kept out of the translation pass.
  lblText->setProperty("zuqNoTranslate", true);
  SetHelpPixelSize(lblText, 14);
  lblText->setGeometry(TextLeft, 60, TextWidth, 96);

  lbSeeTips = new TClickLabel(QStringLiteral("See Tips on Using $APP_NAME$"), this);
  lbSeeTips->setObjectName(QStringLiteral("lbSeeTips"));
  lbSeeTips->setCursor(Qt::PointingHandCursor);
  lbSeeTips->setStyleSheet(QStringLiteral("color: #0087FF;"));
  lbSeeTips->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  SetHelpPixelSize(lbSeeTips, 14);
  // The link is right-aligned across the full text column, just above the bottom row.
  lbSeeTips->setGeometry(TextLeft, 156, TextWidth, 22);
  // The link is underlined under its text only.
  SetHelpUnderline(lbSeeTips, true);
  // 4 is the result that ShowWelcomeScreen passes on as "show the tips".
  connect(lbSeeTips, &TClickLabel::clicked, this, [this] { done(4); });

  chkShowWLCM = new QCheckBox(this);
  chkShowWLCM->setObjectName(QStringLiteral("chkShowWLCM"));
  chkShowWLCM->setGeometry(TextLeft, FormHeight - 32, 20, 22);
  txtShowWLCM = new TClickLabel(QStringLiteral("Show Welcome Screen on Startup"), this);
  txtShowWLCM->setObjectName(QStringLiteral("txtShowWLCM"));
  txtShowWLCM->setStyleSheet(QStringLiteral("color: #575757;"));
  SetHelpPixelSize(txtShowWLCM, 13);
  txtShowWLCM->setGeometry(TextLeft + 22, FormHeight - 32, 200, 22);
  // A click on the caption toggles the box, just as a click on the box itself does.
  connect(txtShowWLCM, &TClickLabel::clicked, this, [this] { chkShowWLCM->toggle(); });

  imgGetStarted = NewGetStartedButton(this, "imgGetStarted", "txtGetStarted", 170, 38, &txtGetStarted);
  // Bottom right: x = 560 - 170 - 26 = 364, y = 268 - 80 = 188.
  imgGetStarted->move(FormWidth - 170 - 26, FormHeight - 38 - 42);
  // Get Started closes with mrCancel, just as Enter and Escape do.
  connect(imgGetStarted, &QPushButton::clicked, this, [this] { done(mrCancel); });

  chkShowWLCM->setChecked(Settings.ShowWLCM);
  RegisterForTranslation();
  txtGetStarted->setText(TranslateText(QStringLiteral("Get Started")));
  Label2->setText(TranslateText(QStringLiteral("Welcome to $APP_NAME$!")));
  // The link and the title are set again through the translator after registration, so they show
  // translated text with the placeholder intact.
  lbSeeTips->setText(TranslateText(QStringLiteral("See Tips on Using $APP_NAME$")));
  lblText->setText(TranslateText(
      QStringLiteral("Welcome to $APP_NAME$! You're just a few steps away from deleting annoying duplicates and "
                     "recovering disk space. Find and delete duplicate documents, songs, photos, videos, emails "
                     "and more!")));
  txtShowWLCM->adjustSize();
  // The width fits the translated caption, while the height stays at the row's 22 pixels.
  txtShowWLCM->setFixedHeight(22);
}

void TfmWLCM::done(int R) {
  // The choice is saved on every close, including when the tips link is used.
  Settings.ShowWLCM = chkShowWLCM->isChecked();
  Settings.SaveSettings(false);
  TZuqForm::done(R);
}

void TfmWLCM::keyPressEvent(QKeyEvent* E) {
  const int K = E->key();
  // Return, Enter and Escape all act as Get Started; any other key goes to the base form.
  if (K == Qt::Key_Return || K == Qt::Key_Enter || K == Qt::Key_Escape) {
    done(mrCancel);
    return;
  }
  TZuqForm::keyPressEvent(E);
}

int ShowWelcomeScreen() {
  TfmWLCM Form(ZuqMainWindow());
  // Any result other than 4 is reported as mrCancel.
  return Dialogs().ExecModal(Form) == 4 ? 4 : mrCancel;
}
