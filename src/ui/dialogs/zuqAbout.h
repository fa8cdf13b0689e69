#pragma once
// The about box TfmAbout: the program's version, links to the product's home page, its licence and the help
// guide, and "Copy Product Info to Clipboard" for help requests.
//
//   TfmAbout::Execute();   // modal; 1 after OK
#include <QString>

#include "ui/zuqControlUtils.h"

class QLabel;
class TClickLabel;

// The clipboard text: "Product: Twinlark", the build and the system line "Linux a.b.c (<pretty name>)", each
// ended by CR LF. a.b.c are the first three numbers of KernelVersion (0 for a missing one).
QString ProductInfoText(const QString& Version, const QString& KernelVersion, const QString& PrettyName);
// The home page's address without its scheme and trailing "/".
QString HostOfUrl(const QString& Url);

class TfmAbout : public TZuqForm {
  Q_OBJECT
 public:
  explicit TfmAbout(QWidget* Parent = nullptr);
  static int Execute();

  void lCopyToClipboardClick();

  QLabel* imBackground = nullptr;
  TClickLabel* imButton = nullptr;
  QLabel* txtVersion = nullptr;
  TClickLabel* lbURL = nullptr;
  TClickLabel* lCopyToClipboard = nullptr;
  TClickLabel* lbEula = nullptr;
  TClickLabel* lbHelp = nullptr;
};
