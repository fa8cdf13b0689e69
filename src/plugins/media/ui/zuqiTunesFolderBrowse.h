#pragma once
// The iTunes playlist picker TfrITFolderBrowse: the library's playlists as a tree, each with the picture of its
// kind; the user picks one playlist to scan.
//
//   IVirtualFolderPtr Dir;
//   if (BrowseITunesPlaylist(Title, Prompt, false, Dir, nullptr, Plugin) == mrOk) Use(Dir);
//
// The window runs through Dialogs().ExecModal, so tests answer it by its object name "TfrITFolderBrowse".
#include <QPixmap>
#include <QString>

#include <atomic>

#include "engine/zuqScanEngineIntf.h"
#include "ui/zuqControlUtils.h"

class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class TiTunesXMLfs;

class TfrITFolderBrowse : public TZuqForm {
  Q_OBJECT
 public:
  explicit TfrITFolderBrowse(QWidget* Parent = nullptr);
  ~TfrITFolderBrowse() override;

  // One item per sub-playlist of AFolder (null: the top level) under AParent (null: the tree), with the
  // picture of its kind; each item's children sorted by text, the top level in the source's order.
  void FillTree(QTreeWidgetItem* AParent, const IVirtualFolderPtr& AFolder);
  // The playlist of the selected item; null when none is selected.
  IVirtualFolderPtr SelectedFolder() const;

  QTreeWidget* FoldersTree = nullptr;
  QWidget* Layout1 = nullptr;
  QPushButton* bOk = nullptr;     // 1
  QPushButton* Cancel = nullptr;  // 2
  QLabel* imFolder = nullptr;
  QLabel* imFolderColor = nullptr;
  QLabel* imFolderDark = nullptr;
  QLabel* imMaster = nullptr;
  QLabel* imMusic = nullptr;
  IVirtualFSEnumerator* VirtualFSEnumerator = nullptr;
  QString Hint;

 protected:
  bool eventFilter(QObject* Watched, QEvent* E) override;

 private:
  QPixmap IconOf(const IVirtualFolderPtr& AFolder) const;
};

// Fills, shows and frees the picker. mrOk with aUserDir set, else mrCancel (also, without a window, when the
// library has no playlist). aAllowCreate has no effect.
int BrowseITunesPlaylist(const QString& aTitle, const QString& aPrompt, bool aAllowCreate, IVirtualFolderPtr& aUserDir,
                         const IVirtualFolderPtr& aInitialDir, IVirtualFSEnumerator* aEnumerator);

// The warning that iTunes' library file cannot be found.
class TfmiTunes : public TZuqForm {
  Q_OBJECT
 public:
  explicit TfmiTunes(QWidget* Parent = nullptr);
  QLabel* imgBackground = nullptr;
  QLabel* imgWarning = nullptr;
  QLabel* Text1 = nullptr;
  QLabel* Text2 = nullptr;
  QPushButton* Image4 = nullptr;  // "Continue"
  QPushButton* imgClose = nullptr;
};

// The wait window while the library file is read for the picker: a busy indicator and Cancel.
class TAniIndicator;
class TfmReadLibrary : public TZuqForm {
  Q_OBJECT
 public:
  explicit TfmReadLibrary(QWidget* Parent = nullptr);
  QLabel* lbStatus = nullptr;
  TAniIndicator* AniIndicator = nullptr;
  QPushButton* bCancel = nullptr;  // 2
  std::atomic<bool> Finished{false};  // the reading has ended (the window then closes with OK)

 public slots:
  void reject() override;
};

// Reads APlugin's library on a worker thread while TfmReadLibrary waits; Cancel stops the reading. True when
// the library was read.
bool ReadITunesLibraryWithWait(TiTunesXMLfs& APlugin);

// Points the iTunes plug-in's picker, reading, error message and warning at these windows.
void InstallITunesWindows();
