/*
 * Shows the about box: a background picture with the product name, version, home page address and
 * three links at fixed positions on a fixed-size form, plus a picture button that closes it with
 * mrOk. ProductInfoText and HostOfUrl are free functions that build the clipboard text and the
 * displayed address, so they work without the form. Execute creates the form on the stack over the
 * main window and runs it modally.
 */
#include "ui/dialogs/zuqAbout.h"

#include <QClipboard>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QLabel>
#include <QRegularExpression>
#include <QSysInfo>
#include <QUrl>

#include "core/zuqUtilsFormat.h"
#include "ui/dialogs/zuqDuplicatesResolveWizard.h"
#include "ui/dialogs/zuqHelpGuide.h"
#include "ui/dialogs/zuqHelpResources.h"
#include "ui/zuqCustomFonts.h"
#include "ui/zuqDialogs.h"
#include "ui/zuqLanguageController.h"
#include "ui/zuqUtilsGui.h"
#include "zuqProductInfo.h"

namespace {
// Every full-width label spans this width, so centred text sits in the middle of the form.
constexpr int FormWidth = 407;
constexpr int FormHeight = 379;
}  // namespace

QString ProductInfoText(const QString& Version, const QString& KernelVersion, const QString& PrettyName) {
  QStringList Parts;
  // Up to three dot-separated numbers at the start of the kernel version: 6.5.0-21-generic gives
  // 6, 5 and 0, while 5.15 gives 5, 15 and an empty third group.
  static const QRegularExpression Number(QStringLiteral("^(\\d+)(?:\\.(\\d+))?(?:\\.(\\d+))?"));
  const QRegularExpressionMatch M = Number.match(KernelVersion);
  // A missing group, or no match at all, becomes 0: an empty kernel version yields 0.0.0, and 5.15
  // yields 5.15.0.
  for (int I = 1; I <= 3; ++I) Parts << (M.hasMatch() && !M.captured(I).isEmpty() ? M.captured(I) : QStringLiteral("0"));
  return QStringLiteral("Product: Twinlark\r\nBuild: ") + Version + QStringLiteral("\r\n") +
         QStringLiteral("Linux %1 (%2)").arg(Parts.join(u'.'), PrettyName) + QStringLiteral("\r\n");
}

QString HostOfUrl(const QString& Url) {
  const QUrl U(Url);
  // Scheme, port, query and fragment are dropped; a URL whose host is h and whose path is /a/
  // gives h/a.
  QString S = U.host() + U.path();
  while (S.endsWith(u'/')) S.chop(1);
  return S;
}

TfmAbout::TfmAbout(QWidget* Parent) : TZuqForm(Parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                                           Qt::WindowCloseButtonHint) {
  InitHelpResources();
  setObjectName(QStringLiteral("TfmAbout"));
  setWindowTitle(QStringLiteral("About"));
  setFixedSize(FormWidth, FormHeight);

  imBackground = NewPictureLabel(this, "imBackground", "AboutBack");
  imBackground->setCursor(Qt::ArrowCursor);
  imBackground->setGeometry(0, 0, FormWidth, FormHeight);

  auto* Name = NewHelpLabel(this, "txtProduct", QStringLiteral("Twinlark"));
  // Marked so that the product name is left untranslated, like the version and address labels
  // below.
  Name->setProperty("zuqNoTranslate", true);
  Name->setFont(ZuqFont(QStringLiteral("Bebas Neue Cyrillic"), 44));
  Name->setStyleSheet(QStringLiteral("color: #2E7FC7;"));
  Name->setAlignment(Qt::AlignCenter);
  Name->setGeometry(0, 160, FormWidth, 48);

  txtVersion = NewHelpLabel(this, "txtVersion");
  txtVersion->setProperty("zuqNoTranslate", true);
  txtVersion->setFont(ZuqFont(QStringLiteral("Myriad Pro"), 14));
  txtVersion->setStyleSheet(QStringLiteral("color: #404040;"));
  txtVersion->setAlignment(Qt::AlignCenter);
  txtVersion->setGeometry(0, 206, FormWidth, 20);

  lbURL = new TClickLabel(this);
  lbURL->setObjectName(QStringLiteral("lbURL"));
  lbURL->setProperty("zuqNoTranslate", true);
  lbURL->setFont(ZuqFont(QStringLiteral("Myriad Pro"), 14, true));
  lbURL->setStyleSheet(QStringLiteral("color: #555555;"));
  lbURL->setAlignment(Qt::AlignCenter);
  lbURL->setCursor(Qt::PointingHandCursor);
  lbURL->setGeometry(0, 228, FormWidth, 22);
  connect(lbURL, &TClickLabel::clicked, this, [] { ShellOpen(QString::fromUtf8(ProductHomeUrl)); });

  // Each link lands 21 pixels below the previous one, starting at 258: the three links sit at 258,
  // 279 and 300.
  int Y = 258;
  auto Link = [this, &Y](const char* Name, const char* Text) {
    auto* L = new TClickLabel(QString::fromLatin1(Text), this);
    L->setObjectName(QLatin1String(Name));
    L->setFont(ZuqFont(QStringLiteral("Myriad Pro"), 13));
    L->setStyleSheet(QStringLiteral("color: #118FFF;"));
    L->setAlignment(Qt::AlignCenter);
    L->setCursor(Qt::PointingHandCursor);
    L->setGeometry(0, Y, FormWidth, 20);
    Y += 21;
    connect(L, &TClickLabel::entered, this, [L] { SetHelpUnderline(L, true); });
    connect(L, &TClickLabel::left, this, [L] { SetHelpUnderline(L, false); });
    return L;
  };
  lCopyToClipboard = Link("lCopyToClipboard", "Copy Product Info to Clipboard");
  lbEula = Link("lbEula", "End User Licensing Agreement");
  lbHelp = Link("lbHelp", "Need Help?");
  connect(lCopyToClipboard, &TClickLabel::clicked, this, &TfmAbout::lCopyToClipboardClick);
  connect(lbEula, &TClickLabel::clicked, this, [] { ShellOpen(QString::fromUtf8(ProductLicenseUrl)); });
  connect(lbHelp, &TClickLabel::clicked, this, [] { ShowHelpGuide(); });

  imButton = NewPictureLabel(this, "imButton", "AboutBtn");
  // Centred horizontally and 14 pixels above the bottom edge, using the picture's own size.
  imButton->move((FormWidth - imButton->width()) / 2, FormHeight - imButton->height() - 14);
  auto* Opacity = new QGraphicsOpacityEffect(imButton);
  Opacity->setOpacity(1);
  imButton->setGraphicsEffect(Opacity);
  // Hovering dims the button to 80 percent opacity; leaving restores it.
  connect(imButton, &TClickLabel::entered, this, [Opacity] { Opacity->setOpacity(0.8); });
  connect(imButton, &TClickLabel::left, this, [Opacity] { Opacity->setOpacity(1); });
  connect(imButton, &TClickLabel::clicked, this, [this] { done(mrOk); });

  RegisterForTranslation();
  setWindowTitle(TranslateText(QStringLiteral("About")));
  // The label shows the shortened address, while a click opens the full home page address.
  lbURL->setText(HostOfUrl(QString::fromUtf8(ProductHomeUrl)));
  txtVersion->setText(QStringLiteral("V ") + GetProgramFileVersion());
}

void TfmAbout::lCopyToClipboardClick() {
  QClipboard* C = QGuiApplication::clipboard();
  // With no clipboard available nothing is copied.
  if (!C) return;
  C->setText(ProductInfoText(GetProgramFileVersion(), QSysInfo::kernelVersion(), QSysInfo::prettyProductName()));
}

int TfmAbout::Execute() {
  // The form lives on the stack for the modal run only; ExecModal's result is returned unchanged.
  TfmAbout Form(ZuqMainWindow());
  return Dialogs().ExecModal(Form);
}
