#pragma once
// The mail-folder picker TfmSelectOutlookExMailFolder over a mail or contact scanner's folder tree, and the
// read-only viewer of an e-mail or contact. InstallMailDialogHooks points the scanners' picker and viewer at
// them, run through Dialogs() so tests answer them.
//
//   TfmSelectOutlookExMailFolder Dlg;
//   TOlFolderList Folders;
//   Scanner.PopulateFolderTree(Dlg.Sink(), Folders);
//   if (Dialogs().ExecModal(Dlg) == mrOk) Use(Dlg.SelectedFolder());
#include <QDialog>

#include <memory>

#include "plugins/mail/zuqScannerPlugin.h"

class QTreeWidget;
class QPushButton;
class QWidget;

class TfmSelectOutlookExMailFolder : public QDialog {
  Q_OBJECT
 public:
  explicit TfmSelectOutlookExMailFolder(QWidget* Parent = nullptr);
  ~TfmSelectOutlookExMailFolder() override;

  // Fills tvFolderList.
  IOlFolderTreeSink& Sink();
  // The folder of the selected tree item; nullptr when none is selected.
  TOlFolder* SelectedFolder() const;

  QTreeWidget* tvFolderList = nullptr;
  QWidget* Layout1 = nullptr;
  QPushButton* bOk = nullptr;     // 1
  QPushButton* Cancel = nullptr;  // 2

 private:
  std::unique_ptr<IOlFolderTreeSink> fSink;
};

// The picker over Scanner's folders: a copy of the chosen folder, null when cancelled or nothing was chosen.
TOlFolderPtr PickOutlookExMailFolder(IScanEnginePlugin& Scanner);
// Shows Text read-only under Title.
void ShowMailItem(const QString& Title, const QString& Text);
// Sets OlScannerHooks.PickFolder and ShowItem to the two above.
void InstallMailDialogHooks();
