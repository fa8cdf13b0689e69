#include "ui/dialogs/zuqMoveDlg.h"

#include <QCheckBox>
#include <QDate>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/zuqSettings.h"
#include "core/zuqShownText.h"
#include "core/zuqUtilsFormat.h"
#include "platform/zuqSpecialPaths.h"
#include "ui/zuqDialogs.h"
#include "ui/zuqLanguageController.h"
#include "ui/zuqMainActionsLogic.h"
#include "ui/zuqUtilsGui.h"

namespace {
QString T(const char* Text) { return TranslateText(QString::fromLatin1(Text)); }
}  // namespace

TfmMove::TfmMove(QWidget* Parent)
    : TYesNoForm(Parent, "TfmMove", QStringLiteral("Move Selected to Specified Folder"), QSize(520, 210)) {
  QVBoxLayout* V = Body();
  Label1 = new QLabel(QStringLiteral("Select folder:"), this);
  Label1->setObjectName(QStringLiteral("Label1"));
  V->addWidget(Label1);
  auto* Row = new QHBoxLayout();
  edFolder = new QLineEdit(this);
  edFolder->setObjectName(QStringLiteral("edFolder"));
  sbSelect = new QPushButton(QStringLiteral("Browse"), this);
  sbSelect->setObjectName(QStringLiteral("sbSelect"));
  Row->addWidget(edFolder, 1);
  Row->addWidget(sbSelect);
  V->addLayout(Row);
  chkKFS = new QCheckBox(QStringLiteral("Keep folder structure"), this);
  chkKFS->setObjectName(QStringLiteral("chkKFS"));
  V->addWidget(chkKFS);
  V->addStretch(1);
  Text1 = new QLabel(QStringLiteral("Do you really want to move the selected files?"), this);
  Text1->setObjectName(QStringLiteral("Text1"));
  QFont F = Text1->font();
  F.setBold(true);
  Text1->setFont(F);
  V->addWidget(Text1);
  Text2 = new QLabel(QStringLiteral("Your files will be saved to the folder you've selected above."), this);
  Text2->setObjectName(QStringLiteral("Text2"));
  Text2->setStyleSheet(QStringLiteral("color: #575757;"));
  V->addWidget(Text2);
  AddYesNoButtons();

  fSelectVFolder.reset();
  fVirtual = ActivePluginSupportsVirtualFiles();
  if (fVirtual) {
    edFolder->clear();
    edFolder->setReadOnly(true);
    chkKFS->setEnabled(false);
    chkKFS->setChecked(false);
  } else {
    edFolder->setText(!Settings.DupMovePathToMove.isEmpty()
                          ? Settings.DupMovePathToMove
                          : MainActionsLogic::DefaultMoveFolder(twinlark::platform::DocumentsFolder(),
                                                                QDate::currentDate()));
    chkKFS->setChecked(Settings.DupMoveKeepFolderStructure);
  }
  connect(sbSelect, &QPushButton::clicked, this, [this] { sbSelectClick(); });
  // Enter in the folder field answers Yes, with the checks a click on Yes makes (not Browse, the button after
  // the field).
  Button1->setDefault(true);
  RegisterForTranslation();
}

void TfmMove::SetFileCount(int Count) {
  Text1->setText(ZuqTranslatePlural(
      QStringLiteral("Do you really want to move the selected file?|Do you really want to move the %n selected files?"),
      Count));
}

void TfmMove::sbSelectClick() {
  if (fVirtual) {
    fSelectVFolder.reset();
    const IScannerPluginPtr Plugin = GetActiveScannerPlugin();
    IVirtualFolderPtr Folder;
    if (Plugin && Plugin->SelectFolder(T("Select folder"), T("Select folder"), true, nullptr, Folder) && Folder) {
      fSelectVFolder = Folder;
      // A cloud folder has no real path; the move finds it again by the path the scan knows it by.
      edFolder->setText(Folder->DisplayPath());
    }
    return;
  }
  QString Dir = edFolder->text();
  if (BrowseForFolder(T("Select Directory"), Dir, this, true, true)) edFolder->setText(Dir);
}

void TfmMove::done(int R) {
  if (R == mrYes) {
    // The choice is kept as the next proposal whatever the checks below say; a cloud folder is no proposal for
    // a folder on disk.
    if (!fVirtual) {
      Settings.DupMovePathToMove = edFolder->text();
      Settings.DupMoveKeepFolderStructure = chkKFS->isChecked();
      Settings.SaveSettings(false);
    }
    const QString Folder = edFolder->text();
    if (Folder.trimmed().isEmpty()) {
      MessageDlg(T("Folder must be specified"), mtWarning, mbOK);
      return;
    }
    // A relative folder would be made below the program's working folder, which nobody chose.
    if (!fVirtual && (!QDir::isAbsolutePath(Folder) || !QDir().mkpath(Folder))) {
      MessageDlg(T("Folder must exist"), mtWarning, mbOK);
      return;
    }
  }
  TYesNoForm::done(R);
}
