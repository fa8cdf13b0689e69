#include "ui/zuqDialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFileDialog>
#include <QHeaderView>
#include <QTreeView>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QIdentityProxyModel>

#include <memory>

#include "core/zuqSettings.h"
#include "core/zuqShownText.h"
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

// Qt's own file dialog writes a file's date in the system's form ("16 Dec 2026"), whatever the program's language:
// its date column shows the date as the result grid does, in the program's language.
class TShownDateProxy final : public QIdentityProxyModel {
 public:
  using QIdentityProxyModel::QIdentityProxyModel;
  QVariant data(const QModelIndex& Index, int Role) const override {
    if (Role == Qt::DisplayRole && Index.column() == 3) {
      if (const auto* Files = qobject_cast<const QFileSystemModel*>(sourceModel())) {
        const QDateTime Time = Files->lastModified(mapToSource(Index));
        if (Time.isValid()) return ShownDateText(Time);
      }
    }
    return QIdentityProxyModel::data(Index, Role);
  }
};

// Runs a file dialog with its dates in the program's language; the files it returns, none when cancelled.
QStringList RunFileDialog(QFileDialog& D) {
  ShowProgramDates(D);
  if (D.exec() != QDialog::Accepted) return {};
  return D.selectedFiles();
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
    QFileDialog D(Parent, Caption, Start);
    D.setFileMode(QFileDialog::Directory);
    D.setOptions(Opts);
    const QString R = RunFileDialog(D).value(0);
    if (R.isEmpty()) return false;
    Chosen = R;
    return true;
  }

  bool PickOpenFile(const QString& Caption, const QString& Filter, QWidget* Parent, QString& FileName) override {
    QFileDialog D(Parent, Caption, FileName, QtFilter(Filter));
    D.setFileMode(QFileDialog::ExistingFile);
    const QString R = RunFileDialog(D).value(0);
    if (R.isEmpty()) return false;
    FileName = R;
    return true;
  }

  bool PickOpenFiles(const QString& Caption, const QString& Filter, QWidget* Parent,
                     QStringList& FileNames) override {
    QFileDialog D(Parent, Caption, FileNames.value(0), QtFilter(Filter));
    D.setFileMode(QFileDialog::ExistingFiles);
    const QStringList R = RunFileDialog(D);
    if (R.isEmpty()) return false;
    FileNames = R;
    return true;
  }

  bool PickSaveFile(const QString& Caption, const QString& Filter, const QString& DefaultExt, QWidget* Parent,
                    QString& FileName) override {
    QFileDialog D(Parent, Caption, FileName, QtFilter(Filter));
    D.setAcceptMode(QFileDialog::AcceptSave);
    QString R = RunFileDialog(D).value(0);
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

void ShowProgramDates(QFileDialog& D) {
  D.setProxyModel(new TShownDateProxy(&D));
  // The date column as wide as the dates it shows.
  if (auto* View = D.findChild<QTreeView*>(QStringLiteral("treeView")))
    View->header()->setSectionResizeMode(3, QHeaderView::ResizeToContents);
}

IZuqDialogs& Dialogs() { return gCurrent ? *gCurrent : gReal; }
void SetDialogs(IZuqDialogs* Impl) { gCurrent = Impl; }
IZuqDialogs& RealDialogs() { return gReal; }
