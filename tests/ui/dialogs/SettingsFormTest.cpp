// The settings dialog against a real settings file: the mode rules and the boxes that depend on each other, what
// filling a new dialog writes back, OK's folder checks, every way of closing without OK, Restore Defaults, and
// the exclusion list.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>

#include "core/zuqSettings.h"
#include "support/ScriptedDialogs.h"
#include "support/TestEnv.h"
#include "ui/dialogs/zuqCRC32Calc.h"
#include "ui/dialogs/zuqFileMaskEditor.h"
#include "ui/dialogs/zuqSettingsForm.h"
#include "ui/dialogs/zuqSettingsRules.h"
#include "ui/zuqUtilsGui.h"

using twinlark::test::TempTree;
using twinlark::test::TScriptedDialogs;
using twinlark::test::TScriptedDialogsScope;

namespace {

QByteArray FileBytes() {
  QFile F(Settings.fSettingsFile);
  return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray();
}

void WriteFileBytes(const QByteArray& B) {
  QFile F(Settings.fSettingsFile);
  ASSERT_TRUE(F.open(QIODevice::WriteOnly | QIODevice::Truncate));
  F.write(B);
  F.close();
  Settings.Init();  // the record's file object reads the file anew
}

QStringList Messages(const TScriptedDialogs& D) {
  QStringList R;
  for (const auto& C : D.Calls)
    if (C.Kind.startsWith(QStringLiteral("MessageDlg"))) R << C.Text;
  return R;
}

class SettingsFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SettingsHooks = TZuqSettingsHooks{};
    InitSettingsUnit();
    Settings.ResetToDefaults();
    Settings.LogDirectory = Tree.mkdir(QStringLiteral("logs"));
    Settings.AutoSaveDupsDirectory = Tree.mkdir(QStringLiteral("autosave"));
    Settings.DupMovePathToMove = Tree.mkdir(QStringLiteral("moved"));
    Settings.EnableLogging = true;
    Settings.AutoSaveDuplicateList = true;
    Settings.PermanentExclusions = {QStringLiteral("/data")};
    Settings.SaveSettings(false);
    Scope = std::make_unique<TScriptedDialogsScope>(D);
  }
  void TearDown() override {
    Scope.reset();
    FinalizeSettingsUnit();
  }
  // A dialog opened as the main window opens it.
  std::unique_ptr<TfmSettings> Open(bool OldShowMedia = false, bool OldAutoResolve = false) {
    Settings.LoadSettings(true);
    auto F = std::make_unique<TfmSettings>();
    F->OldShowMediaValue = OldShowMedia;
    F->OldAutoResolveValue = OldAutoResolve;
    F->UpdateFromSettings();
    return F;
  }

  TempTree Tree;
  TScriptedDialogs D;
  std::unique_ptr<TScriptedDialogsScope> Scope;
};

}  // namespace

TEST(SettingsRules, EachModeSetsTheOtherBoxes) {
  // Start: every compare box checked and enabled, the folder comparison flag on.
  struct TCase {
    std::uint8_t Mode;
    const char* Enabled;  // file name, extension, size, EXIF
    TZuqCompareOptions Left;
    bool Master;
    bool MediaShown, OptionsOn;
  };
  const TZuqCompareOptions All{coFileName, coExtension, coFileSize, coEXIF};
  const TCase Cases[] = {
      {cmCrcAndSize, "1100", {coFileName, coExtension}, false, true, true},
      {cmFileName, "0111", {coExtension, coFileSize, coEXIF}, false, true, true},
      {cmMusicTags, "1110", {coFileName, coExtension, coFileSize}, false, true, true},
      {cmEmails, "0000", {coFileName, coExtension, coFileSize}, true, false, false},
      {cmIPhoto, "0000", {coFileName, coExtension, coFileSize}, true, false, false},
      {cmGoogleDrive, "1110", {coFileName, coExtension, coFileSize}, false, false, true},
      {cmFolderComparison, "1100", {coFileName, coExtension}, true, true, true},
  };
  for (const TCase& C : Cases) {
    TZuqSettings& S = Settings;
    S.CompareOptions = All;
    S.fMasterSelectMode = true;
    TSettingsView V;
    for (TBoxView* B : {&V.IncludeFilename, &V.IncludeExtension, &V.IncludeFileSize, &V.IncludeEXIF}) *B = {true, true, true};
    V.MasterSelect.Checked = true;
    ApplyModeRule(V, S, C.Mode, true);
    EXPECT_EQ(S.ComparisonMode(), C.Mode);
    const std::string En{V.IncludeFilename.Enabled ? '1' : '0', V.IncludeExtension.Enabled ? '1' : '0',
                         V.IncludeFileSize.Enabled ? '1' : '0', V.IncludeEXIF.Enabled ? '1' : '0'};
    EXPECT_EQ(En, C.Enabled) << int(C.Mode);
    EXPECT_EQ(S.CompareOptions, C.Left) << int(C.Mode);
    EXPECT_EQ(S.fMasterSelectMode, C.Master) << int(C.Mode);
    EXPECT_EQ(V.ShowDupInMediaLib.Visible, C.MediaShown) << int(C.Mode);
    EXPECT_EQ(V.OptionsEnabled, C.OptionsOn) << int(C.Mode);
  }

  // A box that is already unchecked clears nothing; the folder comparison's box, once set, is cleared by mode 0.
  TSettingsView V;
  Settings.CompareOptions = {coFileSize};
  ApplyModeRule(V, Settings, cmFolderComparison, true);
  EXPECT_TRUE(Settings.fMasterSelectMode);
  EXPECT_EQ(Settings.CompareOptions, TZuqCompareOptions{coFileSize});
  ApplyModeRule(V, Settings, cmCrcAndSize, true);
  EXPECT_FALSE(Settings.fMasterSelectMode);

  // iTunes without iTunes: its button goes off and mode 0's rule runs.
  ApplyModeRule(V, Settings, cmITunes, false);
  EXPECT_EQ(Settings.ComparisonMode(), cmCrcAndSize);
  EXPECT_FALSE(V.ITunesEnabled);

  // The option tabs follow the checked mode.
  for (auto [Mode, Music, Combined, Mail, Contacts] :
       {std::tuple{cmMusicTags, true, true, false, false}, std::tuple{cmITunes, true, false, false, false},
        std::tuple{cmOutlookMail, false, false, true, false}, std::tuple{cmContacts, false, false, false, true},
        std::tuple{cmCrcAndSize, false, false, false, false}}) {
    V.Mode = Mode;
    ApplyTabRules(V);
    EXPECT_EQ(std::tuple(V.MusicTagsEnabled, V.MusicCombinedEnabled, V.EmailsEnabled, V.ContactsEnabled),
              std::tuple(Music, Combined, Mail, Contacts))
        << int(Mode);
  }
}

TEST_F(SettingsFormTest, NormalisationEqualsWhatARealDialogFillWritesBack) {
  struct TCase {
    const char* Name;
    std::function<void(TZuqSettings&)> Set;
    std::function<void(const TZuqSettings&)> Check;
  };
  const TCase Cases[] = {
      {"unchanged", [](TZuqSettings&) {}, [](const TZuqSettings&) {}},
      {"exclude container without subfolders",
       [](TZuqSettings& S) {
         S.ScanOptions.Exclude(soScanSubdirs);
         S.ScanOptions.Include(soExcludeContainer);
       },
       [](const TZuqSettings& S) { EXPECT_FALSE(S.ScanOptions.Contains(soExcludeContainer)); }},
      {"exclude container with subfolders",
       [](TZuqSettings& S) { S.ScanOptions.Include(soScanSubdirs), S.ScanOptions.Include(soExcludeContainer); },
       [](const TZuqSettings& S) { EXPECT_TRUE(S.ScanOptions.Contains(soExcludeContainer)); }},
      {"a log period of 400 days", [](TZuqSettings& S) { S.AutoDeleteLogPeriod = 400; },
       [](const TZuqSettings& S) { EXPECT_EQ(S.AutoDeleteLogPeriod, 365); }},
      {"no log period", [](TZuqSettings& S) { S.AutoDeleteLogPeriod = 0; },
       [](const TZuqSettings& S) { EXPECT_EQ(S.AutoDeleteLogPeriod, 0); }},
      {"a language without a file", [](TZuqSettings& S) { S.TranslationLanguageCode = QStringLiteral("xx"); },
       [](const TZuqSettings& S) { EXPECT_EQ(S.TranslationLanguageCode, QStringLiteral("en")); }},
      {"folder comparison", [](TZuqSettings& S) { S.SetComparisonMode(cmFolderComparison), S.fMasterSelectMode = false; },
       [](const TZuqSettings& S) { EXPECT_TRUE(S.fMasterSelectMode); }},
      {"mail mode keeps the compare options",
       [](TZuqSettings& S) {
         S.SetComparisonMode(cmEmails);
         S.CompareOptions = {coFileName, coFileSize, coEXIF};
       },
       [](const TZuqSettings& S) {
         EXPECT_EQ(S.CompareOptions, (TZuqCompareOptions{coFileName, coFileSize, coEXIF}));
       }},
      {"a name-only scan keeps the file name option stored",
       [](TZuqSettings& S) { S.SetComparisonMode(cmFileName), S.CompareOptions = {coFileName}; },
       [](const TZuqSettings& S) { EXPECT_EQ(S.CompareOptions, TZuqCompareOptions{coFileName}); }},
  };
  for (const TCase& C : Cases) {
    Settings.LoadSettings(true);
    C.Set(Settings);
    Settings.SaveSettings(false);
    const QByteArray Stored = FileBytes();

    Settings.LoadSettings(true);
    {
      TfmSettings Dlg;
      Dlg.UpdateFromSettings();
    }
    C.Check(Settings);
    Settings.SaveSettings(false);
    const QByteArray ByDialog = FileBytes();

    WriteFileBytes(Stored);
    Settings.LoadSettings(true);
    NormaliseForDialog(Settings, {}, false);
    C.Check(Settings);
    Settings.SaveSettings(false);
    EXPECT_EQ(FileBytes(), ByDialog) << C.Name;
  }
}

TEST_F(SettingsFormTest, OkChecksTheThreeFoldersInTurn) {
  const QByteArray Before = FileBytes();
  struct TCase {
    QLineEdit* TfmSettings::*Edit;
    QCheckBox* TfmSettings::*Switch;  // nullptr: always checked
    const char* Message;
  };
  const TCase Cases[] = {
      {&TfmSettings::edLogDirectory, &TfmSettings::chkEnableLogging, "Please specify log directory or disable logging    "},
      {&TfmSettings::edAutoSaveDir, &TfmSettings::chkAutoSaveDupList,
       "Please specify a directory or disable duplicate list AutoSave    "},
      {&TfmSettings::edFolderToMove, nullptr, "Please specify a directory to move duplicates    "},
  };
  for (const TCase& C : Cases) {
    D.Calls.clear();
    auto F = Open();
    F->chkSkipZero->setChecked(!F->chkSkipZero->isChecked());  // a live edit that a refused OK must not save
    (F.get()->*C.Edit)->setText(QString());
    // The user looks at another tab: the refusal brings the field's tab forward with the field focused.
    F->show();
    F->activateWindow();
    F->tcSettings->setCurrentIndex(F->tcSettings->count() - 1);
    F->bSaveSettings->click();
    EXPECT_EQ(Messages(D), QStringList{QString::fromLatin1(C.Message)});
    EXPECT_EQ(F->result(), 0);  // still open
    EXPECT_EQ(FileBytes(), Before);
    EXPECT_TRUE(F->tcSettings->currentWidget()->isAncestorOf(F.get()->*C.Edit)) << C.Message;
    EXPECT_EQ(F->focusWidget(), F.get()->*C.Edit) << C.Message;
    if (C.Switch) {
      // Switched off, the same empty text goes through and is stored.
      (F.get()->*C.Switch)->setChecked(false);
      D.Calls.clear();
      for (const TCase& O : Cases)
        if (O.Edit != C.Edit && (F.get()->*O.Edit)->text().isEmpty()) (F.get()->*O.Edit)->setText(Tree.root());
      F->bSaveSettings->click();
      EXPECT_EQ(Messages(D), QStringList());
      EXPECT_EQ(F->result(), mrOk);
      Settings.LoadSettings(true);
      EXPECT_EQ(C.Edit == &TfmSettings::edLogDirectory ? Settings.LogDirectory : Settings.AutoSaveDupsDirectory,
                QString());
      WriteFileBytes(Before);
    }
  }

  // Missing folders that can be made are made, with their parents, and stored.
  auto F = Open();
  const QString Log = Tree.path(QStringLiteral("new/a/logs"));
  const QString Auto = Tree.path(QStringLiteral("new/b/auto"));
  const QString Move = Tree.path(QStringLiteral("new/c/move"));
  F->edLogDirectory->setText(Log);
  F->edAutoSaveDir->setText(Auto);
  F->edFolderToMove->setText(Move);
  D.Calls.clear();
  F->bSaveSettings->click();
  EXPECT_EQ(Messages(D), QStringList());
  EXPECT_EQ(F->result(), mrOk);
  for (const QString& P : {Log, Auto, Move}) EXPECT_TRUE(QFileInfo(P).isDir()) << P.toStdString();
  Settings.LoadSettings(true);
  EXPECT_EQ(Settings.LogDirectory, Log);
  EXPECT_EQ(Settings.AutoSaveDupsDirectory, Auto);
  EXPECT_EQ(Settings.DupMovePathToMove, Move);

  // A relative folder is never made below the current folder.
  F = Open();
  F->edFolderToMove->setText(QStringLiteral("relative/folder"));
  F->bSaveSettings->click();
  EXPECT_EQ(F->result(), 0);
  EXPECT_FALSE(QFileInfo(QStringLiteral("relative")).exists());
}

TEST_F(SettingsFormTest, OpenLogsSaysWhenNothingCanShowTheFolder) {
  ShellGuiHooks.RunProcess = [](const QString&, const QStringList&, int) { return 1; };  // no file manager
  ShellGuiHooks.OpenerProgram = QStringLiteral("false");                                 // no program either
  auto F = Open();
  D.Calls.clear();
  F->bOpenLogs->click();
  twinlark::test::WaitFor([&] { return !Messages(D).isEmpty(); });  // told when the opener has ended
  ShellGuiHooks = TShellGuiHooks{};
  EXPECT_EQ(Messages(D), QStringList{QStringLiteral("No file manager or program could open the folder:\n") +
                                     Settings.LogDirectory + QStringLiteral("    ")});
}

TEST_F(SettingsFormTest, EveryCloseButOkReadsTheFileBack) {
  const QByteArray Before = FileBytes();
  const std::function<void(TfmSettings&)> Closes[] = {
      [](TfmSettings& F) { F.bCancel->click(); },
      [](TfmSettings& F) {
        F.show();
        F.close();  // the close box
      },
      [](TfmSettings& F) { F.bCRCCalc->click(); },
      [](TfmSettings& F) {
        F.bRestoreDefaultsClick();
        F.bCancel->click();
      },
  };
  for (const auto& Close : Closes) {
    auto F = Open();
    F->rbFilenameOnly->click();
    F->chkSkipZero->setChecked(!F->chkSkipZero->isChecked());
    F->chkEnableLogging->setChecked(false);
    D.AnswerPaths({Tree.mkdir(QStringLiteral("excluded"))});
    D.Answer(mrYes);
    F->bAddClick();
    EXPECT_EQ(F->lbPermanentExclusions->count(), 2);
    Close(*F);
    EXPECT_EQ(F->result(), mrCancel);
    EXPECT_EQ(Settings.ComparisonMode(), cmCrcAndSize);
    EXPECT_TRUE(Settings.EnableLogging);
    EXPECT_EQ(Settings.PermanentExclusions, QStringList{QStringLiteral("/data")});
    EXPECT_EQ(FileBytes(), Before);
  }
  if (CRC32CalcWindow()) delete CRC32CalcWindow();
}

TEST_F(SettingsFormTest, TrackCleanerOpensOnlyOnceTheDialogHasClosed) {
  const auto CleanerRuns = [this] {
    int N = 0;
    for (const auto& C : D.Calls) N += C.Kind == QStringLiteral("ExecModal") && C.Text == QStringLiteral("TfmCleaner");
    return N;
  };
  auto F = Open();
  F->bCleanerClick();  // the button itself is disabled while no iTunes library is found
  EXPECT_EQ(F->result(), mrCancel);
  EXPECT_EQ(CleanerRuns(), 0);
  for (int I = 0; I < 5; ++I) QCoreApplication::processEvents();
  EXPECT_EQ(CleanerRuns(), 1);
}

TEST_F(SettingsFormTest, RestoreDefaultsThenOkStoresTheDefaults) {
  Settings.ScanOptions = TZuqScanOptions{soSkipZero};
  Settings.CompareOptions = {coEXIF};
  Settings.SetComparisonMode(cmMusicTags);
  Settings.SaveSettings(false);
  auto F = Open();
  F->bRestoreDefaultsClick();
  EXPECT_TRUE(F->rbCRC->isChecked());
  F->edLogDirectory->setText(Tree.root());
  F->edAutoSaveDir->setText(Tree.root());
  F->edFolderToMove->setText(Tree.root());
  F->bSaveSettings->click();
  ASSERT_EQ(F->result(), mrOk);

  TZuqSettings& S = Settings;
  const TZuqScanOptions Scan = S.ScanOptions;
  S.ResetToDefaults();
  EXPECT_EQ(ScanOptionsToStoredBits(Scan), ScanOptionsToStoredBits(S.ScanOptions));
  S.LoadSettings(true);
  EXPECT_EQ(S.ComparisonMode(), cmCrcAndSize);
  EXPECT_EQ(ScanOptionsToStoredBits(S.ScanOptions), ScanOptionsToStoredBits(Scan));
  EXPECT_TRUE(FileBytes().contains("ScanOptions42=" + QByteArray::number(ScanOptionsToStoredBits(Scan))));
}

TEST_F(SettingsFormTest, BoxesThatDependOnOthers) {
  auto F = Open(/*OldShowMedia=*/false, /*OldAutoResolve=*/false);
  // Sub-folders off: the container box goes off and unchecked.
  F->chkScanSubdirs->setChecked(true);
  F->chkExcludeContainer->setChecked(true);
  F->chkScanSubdirs->setChecked(false);
  EXPECT_FALSE(F->chkExcludeContainer->isEnabled());
  EXPECT_FALSE(F->chkExcludeContainer->isChecked());
  EXPECT_FALSE(Settings.ScanOptions.Contains(soExcludeContainer));

  // The media-library note shows only while the option is being switched on.
  F->ChkShowDupInMediaLib->setChecked(true);
  EXPECT_FALSE(F->txtChangeNote->isHidden());
  F->ChkShowDupInMediaLib->setChecked(false);
  EXPECT_TRUE(F->txtChangeNote->isHidden());

  // The undo warning comes every time auto-remove is switched on while it was off at opening.
  D.Calls.clear();
  F->chkAutoRemove->setChecked(true);
  F->chkAutoRemove->setChecked(false);
  F->chkAutoRemove->setChecked(true);
  EXPECT_EQ(Messages(D).size(), 2);

  // Asking for confirmations again brings back the new-scan notice too.
  F->chkShowConfMessag->setChecked(false);
  Settings.ShowMsgGoToStep = false;
  F->chkShowConfMessag->setChecked(true);
  EXPECT_TRUE(Settings.ShowMsgGoToStep);

  // A box written live: the record follows at once; the logging groups follow their switch.
  F->chkEnableLogging->setChecked(false);
  EXPECT_FALSE(F->gbLogEvents->isEnabled());
  EXPECT_FALSE(Settings.EnableLogging);
  F->chkAutoDelete->setChecked(true);
  F->DaysSpin->setValue(30);
  EXPECT_EQ(Settings.AutoDeleteLogPeriod, 30);
  F->chkAutoDelete->setChecked(false);
  EXPECT_EQ(Settings.AutoDeleteLogPeriod, 0);
  EXPECT_FALSE(F->DaysSpin->isEnabled());

  // The music tab, shown in the music mode, has all nine boxes on; in mail mode the mail group only.
  F->rbMusic->click();
  F->tcSettings->setCurrentWidget(F->tcSettings->findChild<QWidget*>(QStringLiteral("tabMusicTags")));
  EXPECT_TRUE(F->chkCombined->isEnabled());
  EXPECT_TRUE(F->chkTitle->isEnabled());
  F->rbOutlook->click();
  EXPECT_FALSE(F->rSettings->isEnabled());
  EXPECT_TRUE(F->ChkShowDupInMediaLib->isHidden());
  F->tcSettings->setCurrentWidget(F->tcSettings->findChild<QWidget*>(QStringLiteral("tabOutlook")));
  EXPECT_TRUE(F->rctEmails->isEnabled());
  EXPECT_FALSE(F->rctContacts->isEnabled());
  F->bCancel->click();
}

TEST_F(SettingsFormTest, OpeningShowsTheStoredState) {
  Settings.SetComparisonMode(cmFolderComparison);
  Settings.AutoDeleteLogPeriod = 0;
  Settings.CompareOptions = {coFileSize};
  Settings.SaveSettings(false);
  auto F = Open();
  EXPECT_TRUE(F->rnMasterMode->isChecked());
  EXPECT_FALSE(F->chkIncludeFileSize->isEnabled());
  EXPECT_TRUE(F->chkIncludeFileSize->isChecked());  // disabled, but it shows the stored member
  EXPECT_FALSE(F->chkAutoDelete->isChecked());
  EXPECT_FALSE(F->DaysSpin->isEnabled());
  EXPECT_EQ(F->DaysSpin->value(), 1);
  EXPECT_EQ(F->chkShellContext->text(), QStringLiteral("Add file manager context menu"));
  EXPECT_FALSE(F->rbIphoto->isVisibleTo(F.get()));
  EXPECT_FALSE(F->bCleaner->isEnabled());  // no iTunes here
  EXPECT_FALSE(F->rbItunes->isEnabled());   // nor its mode, whichever mode is stored
  F->bCancel->click();
}

TEST_F(SettingsFormTest, ExclusionListEdits) {
  auto F = Open();
  const QString Data = QStringLiteral("/data");
  // A folder already listed: no question, no change. Another letter case is another folder.
  D.AnswerPaths({Data});
  F->bAddClick();
  EXPECT_EQ(Messages(D), QStringList());
  D.AnswerPaths({QStringLiteral("/Data")});
  D.Answer(mrYes);
  F->bAddClick();
  ASSERT_EQ(Messages(D).size(), 1);
  EXPECT_EQ(Messages(D)[0], QStringLiteral("Are you sure you want to add the selected folder to the exclusion list?\r\n"
                                           "WARNING: Do NOT modify this list until you exactly know what are you "
                                           "doing.     "));
  EXPECT_EQ(F->lbPermanentExclusions->count(), 2);

  // ADD MASK keeps the typed text; only blanks add nothing; "<" is refused by the editor.
  QString Typed;
  D.DialogHandlers[QStringLiteral("TfmFileMaskEditor")] = [&](QDialog& Dlg) {
    auto& Ed = static_cast<TfmFileMaskEditor&>(Dlg);
    EXPECT_TRUE(Ed.edDescription->isHidden());
    Ed.edMask->setText(Typed);
    Ed.bOK->click();
    return Ed.result();
  };
  D.Calls.clear();
  for (const char* T : {" /home/*/cache ", "   ", "/tmp/<x>"}) {
    Typed = QString::fromLatin1(T);
    F->bAddMaskClick();
  }
  EXPECT_EQ(F->lbPermanentExclusions->count(), 3);
  EXPECT_EQ(F->lbPermanentExclusions->item(2)->text(), QStringLiteral("/home/*/cache"));
  EXPECT_EQ(Messages(D).size(), 1);  // the editor's warning about "<"

  // REMOVE without a selection tells so and changes nothing; with one it asks first.
  D.Calls.clear();
  F->bRemoveClick();
  EXPECT_EQ(Messages(D), QStringList{QStringLiteral("No items selected. Please select the folder you want to remove.    ")});
  F->lbPermanentExclusions->setCurrentRow(0);
  D.Answer(mrYes);
  F->bRemoveClick();
  EXPECT_EQ(F->lbPermanentExclusions->count(), 2);
  EXPECT_EQ(F->lbPermanentExclusions->currentRow(), -1);

  // OK stores the list in order.
  F->bSaveSettings->click();
  ASSERT_EQ(F->result(), mrOk);
  Settings.LoadSettings(true);
  EXPECT_EQ(Settings.PermanentExclusions, (QStringList{QStringLiteral("/Data"), QStringLiteral("/home/*/cache")}));

  // CLEAR asks; on an empty list it asks nothing.
  F = Open();
  D.Calls.clear();
  D.Answer(mrYes);
  F->bClearClick();
  EXPECT_EQ(F->lbPermanentExclusions->count(), 0);
  F->bClearClick();
  EXPECT_EQ(Messages(D).size(), 1);
  F->bCancel->click();
}
