// The scan wizard: its refusals, the three steps and the folder page, the mode switch and the masks.
#include <gtest/gtest.h>

#include <utility>

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>

#include "core/zuqModes.h"
#include "core/zuqSettings.h"
#include "core/zuqUtilsFs.h"
#include "support/ScriptedDialogs.h"
#include "support/TestEnv.h"
#include "ui/dialogs/zuqDuplicatesResolveWizard.h"
#include "ui/dialogs/zuqWizard.h"
#include "ui/zuqLanguageController.h"

using twinlark::test::TempTree;
using twinlark::test::TScriptedDialogs;
using twinlark::test::TScriptedDialogsScope;

namespace {

// Returns the object names of the wizard's picture links that are not hidden, in this fixed order,
// so each step's choices can be compared as one list.
QStringList Visible(TfmWizard& W) {
  QStringList Names;
  for (TClickLabel* P : {W.imgOffice, W.imgVideo, W.imgMusic, W.imgPhoto, W.imgMyDoc, W.imgMyVideo, W.imgMyMusic,
                         W.imgMyPictures, W.imgSpecifyFolders})
    if (!P->isHidden()) Names << P->objectName();
  return Names;
}

// Saves the global comparison mode when created and puts it back when destroyed, because
// ExecuteWizard and the tests change it.
struct TModeScope {
  std::uint8_t Saved = Settings.ComparisonMode();
  ~TModeScope() { Settings.SetComparisonMode(Saved); }
};

}  // namespace

TEST(ScanWizard, MasksEndEachExtensionWithSemicolon) {
  const struct {
    TFileType Type;
    const char* First;
    const char* Last;
    int Count;
  } Cases[] = {{ftOffice, "*.MDB", "*.RTF", 29}, {ftVideo, "*.3GP", "*.DIVX", 16},
               {ftMusic, "*.M4A", "*.RA", 16},   {ftPhoto, "*.BMP", "*.DNG", 26}};
  // Each mask is a list of upper-case "*.EXT" entries, each ended by ';'. chopped(1) drops the
  // final ';' so split gives no empty last part. For example, office has 29 entries from *.MDB to
  // *.RTF.
  for (const auto& C : Cases) {
    const QString M = WizardMask(C.Type);
    ASSERT_TRUE(M.endsWith(u';')) << C.First;
    const QStringList Parts = M.chopped(1).split(u';');
    EXPECT_EQ(Parts.size(), C.Count) << C.First;
    EXPECT_EQ(Parts.first(), QLatin1String(C.First));
    EXPECT_EQ(Parts.last(), QLatin1String(C.Last));
    for (const QString& P : Parts) EXPECT_TRUE(P.startsWith(QStringLiteral("*.")) && P == P.toUpper()) << P.toStdString();
  }
}

TEST(ScanWizard, RefusedInMailContactAndPhotoLibraryModes) {
  TModeScope Mode;
  const std::pair<int, const char*> Cases[] = {
      {4, "Emails or Contacts"}, {5, "Emails or Contacts"}, {12, "Emails or Contacts"},
      {13, "Emails or Contacts"}, {6, "iPhoto mode"}, {8, "Photos mode"}};
  // For each listed mode, the wizard refuses to run. It shows exactly one MessageDlg containing
  // the paired text and ending in four spaces, and it leaves the mode as it was.
  for (const auto& [M, Text] : Cases) {
    // A fresh Dlg per case, so Calls holds only this case's message.
    TScriptedDialogs Dlg;
    TScriptedDialogsScope Scope(Dlg);
    Settings.SetComparisonMode(static_cast<std::uint8_t>(M));
    QString Mask, Folders;
    EXPECT_FALSE(ExecuteWizard(Mask, Folders)) << M;
    ASSERT_EQ(Dlg.Calls.size(), 1u) << M;
    EXPECT_EQ(Dlg.Calls[0].Kind, QStringLiteral("MessageDlg"));
    EXPECT_TRUE(Dlg.Calls[0].Text.contains(QLatin1String(Text))) << M;
    EXPECT_TRUE(Dlg.Calls[0].Text.endsWith(QStringLiteral("    ")));
    EXPECT_EQ(Settings.ComparisonMode(), M);
  }
}

TEST(ScanWizard, ThreeStepsToAMusicScan) {
  TModeScope Mode;
  const QString Music = QDir::homePath() + QStringLiteral("/Music");
  // The home Music folder is made beforehand, because the expected folder list is that path with a
  // trailing '/'.
  QDir().mkpath(Music);
  // Mode 1: "Get Started" switches to mode 0 with the notice; mode 0: no notice.
  for (const int Start : {1, 0}) {
    TScriptedDialogs Dlg;
    TScriptedDialogsScope Scope(Dlg);
    Settings.SetComparisonMode(static_cast<std::uint8_t>(Start));
    Dlg.DialogHandlers["TfmWizard"] = [&](QDialog& D) {
      auto& W = static_cast<TfmWizard&>(D);
      EXPECT_EQ(W.ActiveStep(), 1);
      // Step 1 shows only the four file-type links, with no Back link. After Music is chosen, step
      // 2 offers documents, music and the folder page, but not the video or picture places.
      EXPECT_EQ(Visible(W), (QStringList{"imgOffice", "imgVideo", "imgMusic", "imgPhoto"}));
      EXPECT_TRUE(W.imgBack->isHidden());
      emit W.imgMusic->clicked();
      EXPECT_EQ(W.ActiveStep(), 2);
      EXPECT_EQ(Visible(W), (QStringList{"imgMyDoc", "imgMyMusic", "imgSpecifyFolders"}));
      EXPECT_FALSE(W.imgBack->isHidden());
      EXPECT_TRUE(W.chkDontShowWizard->isHidden());
      EXPECT_TRUE(W.ltGetStarted->isHidden());
      emit W.imgMyMusic->clicked();
      EXPECT_EQ(W.ActiveStep(), 3);
      EXPECT_TRUE(Visible(W).isEmpty());
      EXPECT_FALSE(W.ltGetStarted->isHidden());
      EXPECT_EQ(W.lbSearchFor->text(), QStringLiteral("Music Files"));
      EXPECT_EQ(W.lbSearchIn->text(), QStringLiteral("My Music"));
      EXPECT_TRUE(W.lbStepCaption->text().contains(QStringLiteral("Ready to go!")));
      emit W.imgGetStarted->clicked();
      return W.result();
    };
    QString Mask, Folders;
    ASSERT_TRUE(ExecuteWizard(Mask, Folders)) << Start;
    EXPECT_EQ(Mask, WizardMask(ftMusic));
    EXPECT_EQ(Folders, Music + u'/');
    // Both starting modes end at 0. Only the start from 1 brings the CRC32+FileSize notice, as the
    // check on Noticed shows.
    EXPECT_EQ(Settings.ComparisonMode(), 0);
    const bool Noticed = std::any_of(Dlg.Calls.begin(), Dlg.Calls.end(), [](const auto& C) {
      return C.Text.contains(QStringLiteral("set to CRC32+FileSize."));
    });
    EXPECT_EQ(Noticed, Start != 0) << Start;
  }
}

// Photos may be looked for as similar pictures: the choice shows for photos only, starts as the current mode has it
// and switches to that mode with its own notice, over the formats the mode reads.
TEST(ScanWizard, PhotosCanBeScannedAsSimilarPictures) {
  TModeScope Mode;
  const QString Pictures = QDir::homePath() + QStringLiteral("/Pictures");
  QDir().mkpath(Pictures);
  const struct {
    int Start;
    bool Check;
    int Mode;
    const char* Notice;  // nullptr: none
  } Cases[] = {{0, true, cmSimilarPictures, "set to Similar Pictures."},
               {cmSimilarPictures, true, cmSimilarPictures, nullptr},
               {cmSimilarPictures, false, cmCrcAndSize, "set to CRC32+FileSize."}};
  for (const auto& C : Cases) {
    TScriptedDialogs Dlg;
    TScriptedDialogsScope Scope(Dlg);
    Settings.SetComparisonMode(static_cast<std::uint8_t>(C.Start));
    Dlg.DialogHandlers["TfmWizard"] = [&](QDialog& D) {
      auto& W = static_cast<TfmWizard&>(D);
      // The similar-pictures box starts checked only when the current mode is already similar
      // pictures.
      EXPECT_EQ(W.ChkSimilarPictures->isChecked(), C.Start == cmSimilarPictures);
      emit W.imgMusic->clicked();
      emit W.imgMyDoc->clicked();
      EXPECT_TRUE(W.ChkSimilarPictures->isHidden());  // not for music
      // Start Over returns to step 1, and the photo route is then taken so the box becomes
      // visible.
      emit W.lbStartOver->clicked();
      emit W.imgPhoto->clicked();
      emit W.imgMyPictures->clicked();
      EXPECT_FALSE(W.ChkSimilarPictures->isHidden());
      W.ChkSimilarPictures->setChecked(C.Check);
      emit W.imgGetStarted->clicked();
      return W.result();
    };
    QString Mask, Folders;
    ASSERT_TRUE(ExecuteWizard(Mask, Folders)) << C.Start;
    EXPECT_EQ(Settings.ComparisonMode(), C.Mode) << C.Start;
    // A checked box gives the similar-pictures mask; an unchecked one gives the plain photo mask.
    EXPECT_EQ(Mask, C.Check ? SimilarPicturesMask() : WizardMask(ftPhoto));
    EXPECT_EQ(Folders, Pictures + u'/');
    QStringList Notices;
    // Mode notices are picked out by their "automatically adjusted" text. A case with no mode
    // change expects none.
    for (const auto& Call : Dlg.Calls)
      if (Call.Text.contains(QStringLiteral("automatically adjusted"))) Notices << Call.Text;
    ASSERT_EQ(Notices.size(), C.Notice ? 1 : 0) << C.Start;
    if (C.Notice) EXPECT_TRUE(Notices[0].contains(QLatin1String(C.Notice))) << C.Start;
  }
  EXPECT_TRUE(SimilarPicturesMask().contains(QStringLiteral("*.JPG;")));
  EXPECT_TRUE(SimilarPicturesMask().contains(QStringLiteral("*.PNG;")));
}

// Step 3 for photos, in English and in the German of the language file: the two check boxes start where the
// "Searching for" line starts, each shows its whole text inside the window, and "Get Started" stands below them.
TEST(ScanWizard, StepThreeCheckBoxesLineUpWithTheSummary) {
  QDir().mkpath(QDir::homePath() + QStringLiteral("/Pictures"));
  for (const bool InGerman : {false, true}) {
    SCOPED_TRACE(InGerman ? "de" : "en");
    if (InGerman) {
      // Loads the language files from beside the test data and switches to German. The assert on
      // the check box text below shows the translation really applied.
      TLanguageController::Initialize(QStringLiteral(TWINLARK_TEST_DATA_DIR "/../../Languages"));
      LanguageController()->SetLanguage(QStringLiteral("de"));
    }
    {
      // The wizard lives in its own block, so it is destroyed before the language controller is
      // finalized.
      TfmWizard W;
      W.show();
      emit W.imgPhoto->clicked();
      emit W.imgMyPictures->clicked();
      ASSERT_EQ(W.ActiveStep(), 3);
      if (InGerman) ASSERT_NE(W.ChkSimilarPictures->text(), QStringLiteral("Find similar pictures too (resized, re-saved, turned or cropped)"));
      // The "Searching for" label's x is the left edge that both check boxes must share. Each box
      // must also be at least as wide as its size hint and end inside ltGetStarted.
      const int Left = W.Label3->x();
      for (QCheckBox* C : {W.ChkShowDupInMediaLib, W.ChkSimilarPictures}) {
        SCOPED_TRACE(C->objectName().toStdString());
        EXPECT_FALSE(C->isHidden());
        EXPECT_EQ(C->x(), Left);
        EXPECT_GE(C->width(), C->sizeHint().width());
        EXPECT_GE(C->x(), 0);
        EXPECT_LE(C->geometry().right(), W.ltGetStarted->width() - 1);
      }
      EXPECT_LT(W.ChkShowDupInMediaLib->geometry().bottom(), W.ChkSimilarPictures->y());
      EXPECT_LT(W.ChkSimilarPictures->geometry().bottom(), W.imgGetStarted->y());
    }
    // Finalizing returns the wizard to English for the later tests.
    if (InGerman) TLanguageController::Finalize();
  }
}

TEST(ScanWizard, CloseKeepsModeButSavesTheStartupChoice) {
  TModeScope Mode;
  TScriptedDialogs Dlg;
  TScriptedDialogsScope Scope(Dlg);
  // Mode 2 and LaunchWizard are set first, so closing can be shown to keep the one and save the
  // other.
  Settings.SetComparisonMode(2);
  Settings.LaunchWizard = true;
  Dlg.DialogHandlers["TfmWizard"] = [](QDialog& D) {
    auto& W = static_cast<TfmWizard&>(D);
    EXPECT_FALSE(W.chkDontShowWizard->isChecked());
    W.chkDontShowWizard->setChecked(true);
    emit W.imgOffice->clicked();
    emit W.imgClose->clicked();
    return W.result();
  };
  QString Mask, Folders;
  EXPECT_FALSE(ExecuteWizard(Mask, Folders));
  EXPECT_EQ(Settings.ComparisonMode(), 2);
  // Reloading from storage shows that the "don't show" choice was written out, even though the
  // wizard was closed.
  Settings.LoadSettings(true);
  EXPECT_FALSE(Settings.LaunchWizard);
}

TEST(ScanWizard, FolderPage) {
  TempTree Tree;
  const QString A = Tree.mkdir(QStringLiteral("a")), B = Tree.mkdir(QStringLiteral("b"));
  const QString Hidden = Tree.mkdir(QStringLiteral(".hidden"));
  const QString Excluded = Tree.mkdir(QStringLiteral("excluded"));
  // Swaps in a single permanent exclusion and keeps the old list. The last line of the test puts
  // it back.
  const QStringList Exclusions = std::exchange(Settings.PermanentExclusions, QStringList{Excluded});
  TScriptedDialogs Dlg;
  TScriptedDialogsScope Scope(Dlg);
  TfmWizard W;
  emit W.imgPhoto->clicked();
  emit W.imgSpecifyFolders->clicked();
  EXPECT_EQ(W.tcWizard->currentWidget(), W.tiSelectFolder);
  // The same folder twice, a hidden and an excluded one (both refused), then another; nothing selected to remove
  // is said so.
  for (const QString& P : {A, A, Hidden, Excluded, B}) {
    // Each add answers the folder picker with one path. The duplicate, the hidden folder and the
    // excluded folder are rejected, so only a and b remain, each with a trailing '/'.
    Dlg.AnswerPaths({P});
    W.bAddClick();
  }
  ASSERT_EQ(W.listSpecifyFolder->count(), 2);
  EXPECT_EQ(W.listSpecifyFolder->item(0)->text(), A + u'/');
  EXPECT_EQ(W.listSpecifyFolder->item(1)->text(), B + u'/');
  // With no selection and no current item, Remove only shows the "No items selected." message.
  W.listSpecifyFolder->clearSelection();
  W.listSpecifyFolder->setCurrentItem(nullptr);
  W.bRemoveClick();
  EXPECT_TRUE(Dlg.Calls.back().Text.startsWith(QStringLiteral("No items selected.")));
  W.listSpecifyFolder->setCurrentRow(0);
  W.bRemoveClick();
  ASSERT_EQ(W.listSpecifyFolder->count(), 1);

  // Cancel stays at step 2; OK goes on to step 3 with the list; the location link edits it again.
  W.bCancelClick();
  EXPECT_EQ(W.ActiveStep(), 2);
  emit W.imgSpecifyFolders->clicked();
  // The folder page starts with an empty list each time, because Cancel kept nothing.
  EXPECT_EQ(W.listSpecifyFolder->count(), 0);  // a fresh list each time
  Dlg.AnswerPaths({B});
  W.bAddClick();
  W.bOKClick();
  EXPECT_EQ(W.ActiveStep(), 3);
  EXPECT_EQ(W.lbSearchIn->text(), QStringLiteral("Selected Folders"));
  EXPECT_EQ(W.FolderListText(), B + u'/');
  emit W.lbSearchIn->clicked();
  Dlg.AnswerPaths({A});
  W.bAddClick();
  W.bOKClick();
  // Editing again through the location link adds to the list. FolderListText joins the folders
  // with newlines in the order they were added.
  EXPECT_EQ(W.FolderListText(), B + QStringLiteral("/\n") + A + u'/');

  // Back to step 1 drops the folders; OK on an empty list reaches step 3 with none.
  emit W.lbStartOver->clicked();
  EXPECT_EQ(W.ActiveStep(), 1);
  EXPECT_TRUE(W.FolderListText().isEmpty());
  emit W.imgOffice->clicked();
  emit W.imgSpecifyFolders->clicked();
  W.bOKClick();
  EXPECT_EQ(W.ActiveStep(), 3);
  EXPECT_TRUE(W.FolderListText().isEmpty());
  Settings.PermanentExclusions = Exclusions;
}

TEST(ScanWizard, MediaLibraryChoiceIsSavedAtOnce) {
  // The option is cleared and saved first, so the stored state starts off.
  Settings.ScanOptions.Exclude(soShowDupInMediaLib);
  Settings.SaveSettings(false);
  {
    TfmWizard W;
    emit W.imgVideo->clicked();
    emit W.imgMyDoc->clicked();
    EXPECT_FALSE(W.ChkShowDupInMediaLib->isChecked());
    W.ChkShowDupInMediaLib->setChecked(true);
    // The reload from storage shows that ticking the box saved the option at once, before the
    // wizard closed.
    Settings.LoadSettings(true);
    EXPECT_TRUE(Settings.ScanOptions.Contains(soShowDupInMediaLib));
  }
  // Clears the option again and saves it, so later tests start with it off.
  Settings.ScanOptions.Exclude(soShowDupInMediaLib);
  Settings.SaveSettings(false);
}
