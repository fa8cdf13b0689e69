// The main window's settings command with the real settings dialog: a forced scan mode opens no window but
// stores what the dialog would have written back, and the file-manager entry follows the dialog's box.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QEnterEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QAction>
#include <QFile>
#include <QRegularExpression>

#include <functional>

#include "MainWindowFixture.h"
#include "core/zuqUtilsQueue.h"
#include "ui/dialogs/zuqSettingsForm.h"
#include "ui/zuqMainDialogs.h"
#include "ui/zuqMainLogic.h"
#include "ui/zuqLanguageController.h"

namespace twinlark::test {

namespace {
// Path of the shipped Languages folder, two levels above the test data folder;
// TWINLARK_TEST_DATA_DIR must expand to a string literal so the two literals join at compile time.
QString LanguagesShipped() { return QStringLiteral(TWINLARK_TEST_DATA_DIR "/../../Languages"); }
}  // namespace

// Each test gets a main window from MainWindowFixture with the real settings dialog installed in
// place of a scripted one; the dialog table is restored afterwards so later tests see the original
// hooks.
class SettingsCommandTest : public MainWindowFixture<> {
 protected:
  // The dialog table is copied before InstallSettingsDialogs changes it; tests that replace a hook
  // themselves, such as SelectIncludeFileMasks, rely on TearDown putting the copy back.
  void SetUp() override {
    MainWindowFixture<>::SetUp();
    Saved = MainWindowDialogs;
    InstallSettingsDialogs();
  }
  void TearDown() override {
    // Restores the dialog table and removes any file-manager entries a test installed, both before
    // the base TearDown runs.
    MainWindowDialogs = Saved;
    DisableShellContextMenu();
    MainWindowFixture<>::TearDown();
  }
  // Scans the scan-mode menu from position 0 and returns the first position whose mode matches, or
  // -1 if none does; the forced-mode test hands that position to the menu click handler.
  static int PositionOfMode(std::uint8_t Mode) {
    for (int P = 0; P < MainLogic::ScanModeMenuItemCount; ++P)
      if (MainLogic::ScanModeForMenuPosition(P) == Mode) return P;
    return -1;
  }
  int SettingsWindowsShown() const {
    int N = 0;
    // Counts only the recorded modal runs of TfmSettings; the bool comparison adds 0 or 1 per
    // call.
    for (const TDialogCall& C : Dlg.Calls) N += C.Kind == "ExecModal" && C.Text == "TfmSettings";
    return N;
  }
  TMainWindowDialogs Saved;
};

// Values are planted that the dialog would change on write-back: 400 comes back as 365, the code
// "xx" as "en", and soExcludeContainer is dropped, while the mode is stored without any dialog
// being shown.
TEST_F(SettingsCommandTest, ForcedModeOpensNoWindowAndStoresWhatTheDialogWouldWriteBack) {
  Settings.AutoDeleteLogPeriod = 400;
  Settings.TranslationLanguageCode = QStringLiteral("xx");
  Settings.ScanOptions.Exclude(soScanSubdirs);
  Settings.ScanOptions.Include(soExcludeContainer);
  // Saved to the file before the window opens so the window starts from these planted values.
  Settings.SaveSettings(false);
  OpenWindow();
  Main->miScanModeCommonClick(PositionOfMode(cmFolderComparison));
  EXPECT_EQ(SettingsWindowsShown(), 0);
  EXPECT_EQ(Settings.ComparisonMode(), cmFolderComparison);
  // Resetting and reloading from the file makes the checks below test what was written to disk,
  // not the in-memory record.
  Settings.Init();
  Settings.LoadSettings(true);
  EXPECT_EQ(Settings.ComparisonMode(), cmFolderComparison);
  EXPECT_EQ(Settings.AutoDeleteLogPeriod, 365);
  EXPECT_EQ(Settings.TranslationLanguageCode, QStringLiteral("en"));
  EXPECT_FALSE(Settings.ScanOptions.Contains(soExcludeContainer));
}

TEST_F(SettingsCommandTest, FileManagerEntryFollowsTheBox) {
  OpenWindow();
  const TShellMenuFiles Files = ShellContextMenuFiles();
  // Stops the test before anything is written unless the desktop entry lies under XDG_DATA_HOME.
  ASSERT_TRUE(Files.DesktopEntry.startsWith(qEnvironmentVariable("XDG_DATA_HOME") + "/"));
  bool Wanted = true;
  // The handler captures Wanted by reference, so setting it to false further down changes what the
  // second dialog run ticks; it also checks that the box opens matching the current install state.
  Dlg.DialogHandlers["TfmSettings"] = [&](QDialog& D) {
    auto& F = static_cast<TfmSettings&>(D);
    EXPECT_EQ(F.chkShellContext->isChecked(), IsShellContextMenuInstalled());
    F.chkShellContext->setChecked(Wanted);
    // After the save click the handler returns the dialog's result as the value of the modal run.
    F.bSaveSettings->click();
    return F.result();
  };
  Main->btnSettingsClick();
  EXPECT_EQ(SettingsWindowsShown(), 1);
  // All four file-manager files must exist once the box was saved ticked, and all four must be
  // gone after it was saved unticked.
  for (const QString& P : {Files.DesktopEntry, Files.DolphinMenu, Files.NemoAction, Files.NautilusScript})
    EXPECT_TRUE(QFile::exists(P)) << P.toStdString();
  EXPECT_TRUE(Settings.ShellContextMenu);

  Wanted = false;
  Main->btnSettingsClick();
  for (const QString& P : {Files.DesktopEntry, Files.DolphinMenu, Files.NemoAction, Files.NautilusScript})
    EXPECT_FALSE(QFile::exists(P)) << P.toStdString();
  EXPECT_FALSE(Settings.ShellContextMenu);
}

// A whitespace-only include mask counts as blank and is replaced by "*.*" by the time the dialog
// shows; a non-empty exclude mask is left exactly as typed.
TEST_F(SettingsCommandTest, OpeningFillsOnlyABlankIncludeMask) {
  OpenWindow();
  auto* Inc = Control<QLineEdit>(Main.get(), "edIncFileTypes");
  auto* Exc = Control<QLineEdit>(Main.get(), "edExcFileTypes");
  Inc->setText(QStringLiteral("   "));
  Exc->setText(QStringLiteral("*.TMP;"));
  QString IncShown, ExcShown;
  Dlg.DialogHandlers["TfmSettings"] = [&](QDialog& D) {
    // Read inside the handler, that is while the dialog is open, not after it closes.
    IncShown = Inc->text();
    ExcShown = Exc->text();
    static_cast<TfmSettings&>(D).bCancel->click();
    return D.result();
  };
  Main->btnSettingsClick();
  EXPECT_EQ(IncShown, QStringLiteral("*.*"));
  EXPECT_EQ(ExcShown, QStringLiteral("*.TMP;"));
}

TEST_F(SettingsCommandTest, EmptyIncludeMaskAfterTheSelectorGetsTheModesMasks) {
  // The selector handed back nothing: an empty edit gets every mask of the mode.
  MainWindowDialogs.SelectIncludeFileMasks = [](const QString&, QString& Result) { Result.clear(); };
  // Each pair is a mode and the full include mask that an empty edit should receive in that mode.
  for (const auto& [Mode, Expected] :
       {std::pair{cmCrcAndSize, "*.*"},
        std::pair{cmMusicTags,
                  "*.M4A;*.M4P;*.MP2;*.AAC;*.AIFF;*.APE;*.AU;*.FLAC;*.MID;*.MP3;*.OGG;*.WAV;*.WMA;*.MP3PRO;*.RM;*.RA"}}) {
    Settings.SetComparisonMode(Mode);
    Settings.SaveSettings(false);
    // The window is reopened on each pass so it starts from the mode just saved.
    OpenWindow();
    auto* Inc = Control<QLineEdit>(Main.get(), "edIncFileTypes");
    Inc->clear();
    // The button runs the selector hook, which clears its result, leaving the edit empty so the
    // mode's masks fill it.
    Control<QPushButton>(Main.get(), "bIncFileTypes")->click();
    EXPECT_EQ(Inc->text(), QString::fromLatin1(Expected)) << int(Mode);
  }
}

TEST_F(SettingsCommandTest, HoverTextShowsInTheStatusLineWhileThePointerIsOverTheBox) {
  OpenWindow();
  Main->SetStatusInfo(QStringLiteral("12 files"));
  QString Over, Left;
  Dlg.DialogHandlers["TfmSettings"] = [&](QDialog& D) {
    auto& F = static_cast<TfmSettings&>(D);
    // A synthetic enter event at local, window and screen point (2, 2) stands in for the pointer
    // moving onto the box.
    QEnterEvent Enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QCoreApplication::sendEvent(F.chkSkipZero, &Enter);
    Over = Main->StatusInfo();
    QEvent Leave(QEvent::Leave);
    QCoreApplication::sendEvent(F.chkSkipZero, &Leave);
    Left = Main->StatusInfo();
    F.bCancel->click();
    return F.result();
  };
  Main->btnSettingsClick();
  EXPECT_EQ(Over, QStringLiteral(" Excludes files that have 0 size"));
  // On leave the status line becomes empty rather than going back to "12 files".
  EXPECT_EQ(Left, QString());
}

TEST_F(SettingsCommandTest, LanguageChosenAppliesOnOkToEveryOpenWindowAndCancelKeepsTheOldOne) {
  Settings.TranslationLanguageCode = QStringLiteral("en");
  Settings.SaveSettings(false);
  TLanguageController::Initialize(LanguagesShipped());
  OpenWindow();
  // Another window open beside the main window.
  QWidget Other;
  auto* Caption = new QLabel(QStringLiteral("Select Folders"), &Other);
  // Registering the extra window is what lets a language switch reach its caption as well as the
  // main window.
  LanguageController()->AddToTranslateList(&Other);
  Other.show();
  auto* Start = Control<QPushButton>(Main.get(), "crbStart");
  ASSERT_EQ(Start->text(), QStringLiteral("START  SCAN"));
  // Installs a handler that picks the language by its code stored as item data, then presses OK or
  // Cancel; Code and Ok are captured by value because the handler runs later, inside
  // btnSettingsClick.
  auto Choose = [&](const char* Code, bool Ok) {
    Dlg.DialogHandlers["TfmSettings"] = [=](QDialog& D) {
      auto& F = static_cast<TfmSettings&>(D);
      const int I = F.cbLanguages->findData(QString::fromLatin1(Code));
      EXPECT_GE(I, 0) << Code;
      F.cbLanguages->setCurrentIndex(I);
      (Ok ? F.bSaveSettings : F.bCancel)->click();
      return F.result();
    };
    Main->btnSettingsClick();
  };

  // Choosing German and cancelling must leave both windows and the stored code in English.
  Choose("de", false);
  EXPECT_EQ(Start->text(), QStringLiteral("START  SCAN"));
  EXPECT_EQ(Caption->text(), QStringLiteral("Select Folders"));
  EXPECT_EQ(Settings.TranslationLanguageCode, QStringLiteral("en"));

  Choose("de", true);
  EXPECT_EQ(Start->text(), QStringLiteral("SUCHE  STARTEN"));
  EXPECT_EQ(Caption->text(), QStringLiteral("Ordner auswählen"));
  // Reloading from the file shows the German choice was persisted, not just applied to the
  // widgets.
  Settings.Init();
  Settings.LoadSettings(true);
  EXPECT_EQ(Settings.TranslationLanguageCode, QStringLiteral("de"));

  Choose("en", true);
  EXPECT_EQ(Start->text(), QStringLiteral("START  SCAN"));
  EXPECT_EQ(Caption->text(), QStringLiteral("Select Folders"));
  // The window is destroyed while the language controller still exists, before Finalize tears it
  // down.
  Main.reset();
  TLanguageController::Finalize();
}


namespace {
// The language the settings file holds, read from its text (not through the settings record).
QString LanguageInFile() {
  QFile F(SettingsFile());
  if (!F.open(QIODevice::ReadOnly)) return QString();
  // Multiline mode anchors on each line and the optional \r lets CRLF files match; \S* allows an
  // empty value.
  const QRegularExpressionMatch M =
      QRegularExpression(QStringLiteral("^TranslationLanguageCode=(\\S*)\\r?$"), QRegularExpression::MultilineOption)
          .match(QString::fromUtf8(F.readAll()));
  // "(none)" tells a missing key apart from an empty value, and an unreadable file gives an empty
  // string.
  return M.hasMatch() ? M.captured(1) : QStringLiteral("(none)");
}
}  // namespace

// German chosen with OK stays German through the later ordinary saves (the preview's eye, Tips on/off, a step
// tab), in the window and in the file; Cancel from German keeps German the same way.
TEST_F(SettingsCommandTest, ChosenLanguageStaysThroughLaterSavesAfterOkAndAfterCancel) {
  Settings.TranslationLanguageCode = QStringLiteral("en");
  Settings.SaveSettings(false);
  TLanguageController::Initialize(LanguagesShipped());
  OpenWindow();
  auto* Start = Control<QPushButton>(Main.get(), "crbStart");
  // A null Code leaves the language box untouched, so Settle(false, nullptr) is a plain Cancel.
  auto Settle = [&](bool Ok, const char* Code) {
    Dlg.DialogHandlers["TfmSettings"] = [=](QDialog& D) {
      auto& F = static_cast<TfmSettings&>(D);
      if (Code) F.cbLanguages->setCurrentIndex(F.cbLanguages->findData(QString::fromLatin1(Code)));
      (Ok ? F.bSaveSettings : F.bCancel)->click();
      return F.result();
    };
    Main->btnSettingsClick();
  };
  const struct {
    const char* Name;
    std::function<void()> Click;
  } Later[] = {
      {"eye", [&] { Control<QPushButton>(Main.get(), "btnPreview")->click(); }},
      {"tips", [&] { Control<QAction>(Main.get(), "miTipsOnOff")->trigger(); }},
      {"step tab", [&] { Control<QPushButton>(Main.get(), "cbStep2")->click(); }},
  };
  // Each pass starts on step 1 in German and ends by switching back to English, so every later
  // action is tried from the same starting state.
  for (const auto& L : Later) {
    SCOPED_TRACE(L.Name);
    Control<QPushButton>(Main.get(), "cbStep1")->click();
    Settle(true, "de");
    EXPECT_EQ(Start->text(), QStringLiteral("SUCHE  STARTEN"));
    EXPECT_EQ(LanguageInFile(), QStringLiteral("de"));
    L.Click();
    // Lets queued events and timers run so any save triggered by the click has finished before the
    // checks.
    Pump(50);
    // The step 3 label shows the window itself is still translated, not only the stored setting.
    EXPECT_EQ(Control<QLabel>(Main.get(), "lbcbStep3")->text(), QStringLiteral("Schritt 3"));
    EXPECT_EQ(Settings.TranslationLanguageCode, QStringLiteral("de"));
    EXPECT_EQ(LanguageInFile(), QStringLiteral("de"));
    EXPECT_EQ(LanguageController()->CurrentLanguageCode(), QStringLiteral("de"));

    Settle(false, nullptr);
    L.Click();
    Pump(50);
    EXPECT_EQ(Control<QLabel>(Main.get(), "lbcbStep3")->text(), QStringLiteral("Schritt 3"));
    EXPECT_EQ(LanguageInFile(), QStringLiteral("de"));
    EXPECT_EQ(LanguageController()->CurrentLanguageCode(), QStringLiteral("de"));

    // Switching back with OK must rewrite the file to "en".
    Settle(true, "en");
    EXPECT_EQ(Start->text(), QStringLiteral("START  SCAN"));
    EXPECT_EQ(LanguageInFile(), QStringLiteral("en"));
  }
  Main.reset();
  TLanguageController::Finalize();
}

// A language switch on step 2 after a scan leaves step 2 as it was: the counts, "Rescan" and no progress ring;
// nothing starts; the note of what was not scanned comes in the new language.
TEST_F(SettingsCommandTest, LanguageSwitchOnStepTwoKeepsTheFinishedScan) {
  Settings.TranslationLanguageCode = QStringLiteral("en");
  // soSkipTemp is what produces the "Not scanned" note checked below.
  Settings.ScanOptions.Include(soSkipTemp);
  Settings.SaveSettings(false);
  TLanguageController::Initialize(LanguagesShipped());
  Tree.write("a/one.txt", RandomBytes(3000, 1));
  Tree.write("b/one.txt", RandomBytes(3000, 1));
  OpenWindow();
  Main->AddIncludeFolder(Tree.root());
  Control<QPushButton>(Main.get(), "crbStart")->click();
  // Waits until the scan has finished and no start is pending before the results are read.
  ASSERT_TRUE(WaitFor([this] { return Main->Scan()->StartTag() == 0 && !IsScanRunning(); }));
  auto* Progress = Control<QWidget>(Main.get(), "layProgress");
  ASSERT_TRUE(WaitFor([&] { return Progress->isHidden(); }, 5000));
  auto* Note = Control<QLabel>(Main.get(), "lbScanNote");
  ASSERT_TRUE(Note->text().startsWith(QStringLiteral("Not scanned: 1 temporary folder.")));
  // The file count is taken before the switch so it can be compared with the count shown
  // afterwards.
  const QString Count = Control<QLabel>(Main.get(), "txtCountFilesScaned")->text();

  Dlg.DialogHandlers["TfmSettings"] = [](QDialog& D) {
    auto& F = static_cast<TfmSettings&>(D);
    F.cbLanguages->setCurrentIndex(F.cbLanguages->findData(QStringLiteral("de")));
    F.bSaveSettings->click();
    return F.result();
  };
  Main->btnSettingsClick();
  Pump(1500);  // longer than the fade of the progress block
  EXPECT_EQ(Main->ActiveStep(), 2);
  EXPECT_TRUE(Progress->isHidden());
  EXPECT_TRUE(Control<QWidget>(Main.get(), "layInfoResScan")->isVisible());
  EXPECT_EQ(Control<QLabel>(Main.get(), "txtCountFilesScaned")->text(), Count);
  EXPECT_EQ(Control<QLabel>(Main.get(), "txtStop")->text(), QStringLiteral("Erneut suchen"));
  EXPECT_EQ(Control<QPushButton>(Main.get(), "crbRescan")->text(), QStringLiteral("Erneut suchen"));
  EXPECT_TRUE(Note->text().startsWith(QStringLiteral("Nicht durchsucht: 1 temporärer Ordner.")))
      << Note->text().toStdString();
  EXPECT_TRUE(Control<QLabel>(Main.get(), "edScanNote")->text().startsWith(QStringLiteral("Nicht durchsucht:")));
  // StartTag still 0 and no scan running means the language switch started no new scan.
  EXPECT_EQ(Main->Scan()->StartTag(), 0);
  EXPECT_FALSE(IsScanRunning());
  Main.reset();
  TLanguageController::Finalize();
}

}  // namespace twinlark::test
