/*
 * Finds the HTML help guide in the folder "Guide" beside the executable and opens it with the
 * desktop's handler, or tells the user in a message when it is missing.
 */
#include "ui/dialogs/zuqHelpGuide.h"

#include <QCoreApplication>
#include <QFileInfo>

#include "ui/zuqDialogs.h"
#include "ui/zuqLanguageController.h"
#include "ui/zuqUtilsGui.h"

QString HelpGuidePath() {
  const QString Dir = QCoreApplication::applicationDirPath();
  const QFileInfo Guide(Dir + QStringLiteral("/Guide/index.html"));
  // A folder or a missing file called index.html gives an empty path; a real file is returned with
  // its links resolved.
  return Guide.isFile() ? Guide.canonicalFilePath() : QString();
}

void ShowHelpGuide() {
  const QString Guide = HelpGuidePath();
  if (Guide.isEmpty()) {
    // Only an information box with OK is shown; nothing else happens when the guide is absent.
    MessageDlg(TranslateText(QStringLiteral("The help guide is not installed with this copy of the program.")) +
                   QStringLiteral("    "),
               mtInformation, mbOK);
    return;
  }
  ShellOpen(Guide);
}
