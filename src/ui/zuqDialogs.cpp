#include "ui/zuqDialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>

#include <memory>

#include "core/zuqSettings.h"
#include "ui/zuqControlUtils.h"
#include "ui/zuqLanguageController.h"
#include "ui/zuqMessageDlg.h"

int RunMessageForm(TMessageForm* Form);
void BringMainWindowForMessage();

namespace {

// "Text files (*.txt)|*.txt|All (*)|*" -> "Text files (*.txt);;All (*)": the descriptions already name their
// patterns, as the program writes its filters.
QString QtFilter(const QString& Filter) {
  const QStringList Parts = Filter.split(QLatin1Char('|'));
  QStringList Out;
  for (int I = 0; I + 1 < Parts.size(); I += 2) {
    QString Desc = Parts[I];
    const QString Pattern = QString(Parts[I + 1]).replace(QLatin1Char(';'), QLatin1Char(' '));
    if (!Desc.contains(QLatin1Char('('))) Desc += QStringLiteral(" (") + Pattern + QLatin1Char(')');
    Out << Desc;
  }
  if (Out.isEmpty() && !Filter.isEmpty()) Out << Filter;
  return Out.join(QStringLiteral(";;"));
}

class TRealDialogs final : public IZuqDialogs {
 public:
  int MessageDlg(const QString& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons) override {
    // Owned by the window in front (the open modal window, else the main window), so the box stays over it even
    // when that window is brought forward later, as at the end of a scan whose reading failed.
    QWidget* Owner = QApplication::activeModalWidget();
    if (QWidget* Main = ZuqMainWindow(); !Owner && Main && Main->isVisible() && !Main->isMinimized()) Owner = Main;
    return RunMessageForm(CreateMessageDialog(Msg, DlgType, Buttons, DefaultMsgDlgButton(Buttons), Owner));
  }

  int MessageDlgCheck(const QString& Msg, const QString& CheckText, bool& AChecked, TMsgDlgType DlgType,
                      TMsgDlgButtons Buttons) override {
    BringMainWindowForMessage();
    std::unique_ptr<TMessageForm> Form(CreateMessageDialogCheck(Msg, CheckText, AChecked, DlgType, Buttons));
    const int R = Form->exec();
    AChecked = Form->CheckBox->isChecked();
    return R;
  }

  int MessageDlgNote(const QString& Msg, const QString& Note, TMsgDlgType DlgType, TMsgDlgButtons Buttons,
                     QRgb NoteColor) override {
    BringMainWindowForMessage();
    return RunMessageForm(CreateMessageDialogNote(Msg, Note, DlgType, Buttons, NoteColor));
  }

  bool PickFolder(const QString& Caption, const QString& Start, QWidget* Parent, bool AllowNewFolder,
                  QString& Chosen) override {
    QFileDialog::Options Opts = QFileDialog::ShowDirsOnly;
    if (!AllowNewFolder) Opts |= QFileDialog::ReadOnly;
    const QString R = QFileDialog::getExistingDirectory(Parent, Caption, Start, Opts);
    if (R.isEmpty()) return false;
    Chosen = R;
    return true;
  }

  bool PickOpenFile(const QString& Caption, const QString& Filter, QWidget* Parent, QString& FileName) override {
    const QString R = QFileDialog::getOpenFileName(Parent, Caption, FileName, QtFilter(Filter));
    if (R.isEmpty()) return false;
    FileName = R;
    return true;
  }

  bool PickOpenFiles(const QString& Caption, const QString& Filter, QWidget* Parent,
                     QStringList& FileNames) override {
    const QStringList R =
        QFileDialog::getOpenFileNames(Parent, Caption, FileNames.value(0), QtFilter(Filter));
    if (R.isEmpty()) return false;
    FileNames = R;
    return true;
  }

  bool PickSaveFile(const QString& Caption, const QString& Filter, const QString& DefaultExt, QWidget* Parent,
                    QString& FileName) override {
    QString R = QFileDialog::getSaveFileName(Parent, Caption, FileName, QtFilter(Filter));
    if (R.isEmpty()) return false;
    if (!DefaultExt.isEmpty() && QFileInfo(R).suffix().isEmpty()) {
      R += DefaultExt.startsWith(QLatin1Char('.')) ? DefaultExt : QLatin1Char('.') + DefaultExt;
    }
    FileName = R;
    return true;
  }

  int ExecModal(QDialog& Dialog) override { return Dialog.exec(); }
};

TRealDialogs gReal;
IZuqDialogs* gCurrent = nullptr;

}  // namespace

IZuqDialogs& Dialogs() { return gCurrent ? *gCurrent : gReal; }
void SetDialogs(IZuqDialogs* Impl) { gCurrent = Impl; }
IZuqDialogs& RealDialogs() { return gReal; }
