#pragma once
// The scan wizard TfmWizard: a file scan in three clicks. Step 1 picks a kind of file (office documents, videos,
// music, photos), step 2 where to look (the user's documents, videos, music or pictures folder, or folders of
// the user's own on the folder page), step 3 shows the choice with "Get Started". The result is a file mask and a
// folder list, one folder a line, each ending in "/".
//
//   QString Mask, Folders;
//   if (ExecuteWizard(Mask, Folders)) ...   // the main window scans them in the CRC-32 and size mode
#include <QString>
#include <QStringList>

#include <initializer_list>
#include <memory>

#include "ui/zuqControlUtils.h"

class QCheckBox;
class QLabel;
class QListWidget;
class QPushButton;
class QStackedWidget;
class TClickLabel;

enum TFileType { ftOffice, ftVideo, ftMusic, ftPhoto };
enum TSearchLocation { soMyDocuments, soMyVideos, soMyMusic, soMyPictures, soFolderList };

// The fixed mask of a kind of file: upper-case extensions, each followed by ";".
QString WizardMask(TFileType AType);
// The mask of the similar-pictures scan: the picture formats it reads, in the same form.
QString SimilarPicturesMask();
// The mask of the same-music scan: the music files' mask and the audio formats it adds.
QString SameMusicMask();

class TfmWizard : public TZuqForm {
  Q_OBJECT
 public:
  explicit TfmWizard(QWidget* Parent = nullptr);
  // FormDestroy: LaunchWizard follows "Do not show wizard on startup" and the settings are saved.
  ~TfmWizard() override;

  QString Mask() const {
    return SimilarPictures() ? SimilarPicturesMask() : SameMusic() ? SameMusicMask() : WizardMask(FFileType);
  }
  // Photos chosen with "find similar pictures": the scan runs in the similar-pictures mode.
  bool SimilarPictures() const;
  // Music chosen with "find the same music by sound": the scan runs in the same-music mode.
  bool SameMusic() const;
  // The folders, joined by "\n"; empty when no list was made.
  QString FolderListText() const;
  int ActiveStep() const { return fActiveStep; }
  TFileType FileType() const { return FFileType; }
  TSearchLocation SearchLocation() const { return FSearchLocation; }

  void imgOfficeClick() { SelectFileType(ftOffice); }
  void imgVideoClick() { SelectFileType(ftVideo); }
  void imgMusicClick() { SelectFileType(ftMusic); }
  void imgPhotoClick() { SelectFileType(ftPhoto); }
  void imgMyDocClick() { SelectLocation(soMyDocuments); }
  void imgMyVideoClick() { SelectLocation(soMyVideos); }
  void imgMyMusicClick() { SelectLocation(soMyMusic); }
  void imgMyPicturesClick() { SelectLocation(soMyPictures); }
  void imgSpecifyFoldersClick();
  void lbSearchInClick();
  // Step 1 again, the folders gathered so far dropped (also Back at step 2).
  void StartOver();
  void bAddClick();
  void bRemoveClick();
  void bClearClick();
  void bOKClick() { CloseFolderPanel(true); }
  void bCancelClick() { CloseFolderPanel(false); }

  QStackedWidget* tcWizard = nullptr;
  QWidget* tiWizard = nullptr;
  QWidget* tiSelectFolder = nullptr;
  QLabel* imgBackground = nullptr;
  QLabel* txtWizard = nullptr;
  TClickLabel* imgClose = nullptr;
  QWidget* layStepCaption = nullptr;
  QLabel* lbStep = nullptr;
  QLabel* lbStepCaption = nullptr;
  TClickLabel* imgOffice = nullptr;
  TClickLabel* imgVideo = nullptr;
  TClickLabel* imgMusic = nullptr;
  TClickLabel* imgPhoto = nullptr;
  TClickLabel* imgMyDoc = nullptr;
  TClickLabel* imgMyVideo = nullptr;
  TClickLabel* imgMyMusic = nullptr;
  TClickLabel* imgMyPictures = nullptr;
  TClickLabel* imgSpecifyFolders = nullptr;
  QCheckBox* chkDontShowWizard = nullptr;
  TClickLabel* imgBack = nullptr;
  QLabel* txtBackB = nullptr;
  QWidget* ltGetStarted = nullptr;
  QLabel* Label3 = nullptr;
  QLabel* lbSearchFor = nullptr;
  QLabel* Label4 = nullptr;
  TClickLabel* lbSearchIn = nullptr;
  QCheckBox* ChkShowDupInMediaLib = nullptr;
  QCheckBox* ChkSimilarPictures = nullptr;
  QCheckBox* ChkSameMusic = nullptr;
  QPushButton* imgGetStarted = nullptr;
  QLabel* txtGetStarted = nullptr;
  TClickLabel* lbStartOver = nullptr;
  QWidget* pnSelectFolder = nullptr;
  QLabel* Label1 = nullptr;
  QPushButton* bAdd = nullptr;
  QPushButton* bRemove = nullptr;
  QPushButton* bClear = nullptr;
  QListWidget* listSpecifyFolder = nullptr;
  QPushButton* bOK = nullptr;
  QPushButton* bCancel = nullptr;

 private:
  TClickLabel* NewChoice(const char* PictureName, const char* LabelName, const char* Resource, const char* Caption,
                         void (TfmWizard::*Click)());
  QStringList& GetFolderList();
  void SelectFileType(TFileType AType);
  void SelectLocation(TSearchLocation ALocation);
  void ShowChoicePage(bool AShow);
  void ShowChoices(std::initializer_list<TClickLabel*> Pictures, bool ShowBack);
  void SetActiveStep(int AStep);
  void LayoutStepCaption();
  void LayoutSummary();
  void CloseFolderPanel(bool AAccept);
  static QLabel* CaptionOf(TClickLabel* Picture);

  TFileType FFileType = ftOffice;
  TSearchLocation FSearchLocation = soMyDocuments;
  std::unique_ptr<QStringList> fFolderList;
  int fActiveStep = 1;
};

// Refuses the mail, contact and photo-library modes with a message; else shows the wizard modally. True with
// the mask and the folders after "Get Started" (the comparison mode is then 0, with a notice when it was not).
bool ExecuteWizard(QString& AMask, QString& AFolderListText);
