#pragma once
// The set-up the main window's tests share: fresh settings with the start-up windows, questions and update
// check off and the test trees (in the temporary folder) scannable, scripted dialogs, the shell's open and run
// calls noted instead of made, a temporary tree, and helpers to open the window, scan a folder through its
// start button and find a file's row.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>

#include <memory>

#include "core/zuqSettings.h"
#include "engine/zuqScanEngine.h"
#include "engine/zuqUndoJournal.h"
#include "engine/zuqUnits.h"
#include "plugins/mail/ui/zuqOutlookExpressSelectFolder.h"
#include "plugins/mail/zuqScannerPlugin.h"
#include "support/ScriptedDialogs.h"
#include "support/TestEnv.h"
#include "ui/zuqGridUtils.h"
#include "ui/zuqMain.h"
#include "ui/zuqMainScan.h"
#include "ui/zuqUtilsGui.h"

namespace twinlark::test {

// Runs the event loop for Ms milliseconds (at least once).
inline void Pump(int Ms) {
  QElapsedTimer T;
  T.start();
  do {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  } while (T.elapsed() < Ms);
}

// A control the window keeps to itself, found by its object name; fails the test when there is none.
template <typename T>
T* Control(QObject* Window, const char* Name) {
  T* C = Window->findChild<T*>(QLatin1String(Name));
  EXPECT_NE(C, nullptr) << "no control " << Name;
  return C;
}

inline QString SettingsFile() {
  QString F;
  GetSettingsFileName(F);
  return F;
}

template <typename TDialogs = TScriptedDialogs>
class MainWindowFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    SetDialogs(&Dlg);
    QFile::remove(SettingsFile());
    InitTwinlarkUnits(QCoreApplication::applicationFilePath());
    // No test starts with the undo journal an earlier window of the same run left.
    QFile::remove(DefaultUndoJournalFile());
    Settings.ShowConfMessages = false;
    Settings.ShowWLCM = false;
    Settings.CheckForUpdates = false;
    Settings.LaunchWizard = false;
    Settings.ScanOptions.Exclude(soSkipSysAppFolders);
    Settings.ScanOptions.Exclude(soIncludeHidden);
    Settings.ScanOptions.Exclude(soSkipTemp);  // the test trees live in the temporary folder
    Settings.PermanentExclusions.clear();
  }
  void TearDown() override {
    Main.reset();
    SetOlScannerFactory(nullptr);
    ShellGuiHooks = TShellGuiHooks{};
    FinalizeTwinlarkUnits();
    SetDialogs(nullptr);
  }

  // The shell's open and run calls go to Opened: an opened address as UrlText gives it, a program with its
  // arguments joined by blanks.
  void RecordShellCalls(QString (*UrlText)(const QUrl&)) {
    ShellGuiHooks.OpenUrl = [this, UrlText](const QUrl& U) {
      Opened << UrlText(U);
      return true;
    };
    ShellGuiHooks.RunProcess = [this](const QString& Program, const QStringList& Args, int) {
      Opened << Program + ' ' + Args.join(' ');
      return 0;
    };
  }
  // The window, shown; its start-up checks are still to come.
  void ShowWindow(int Width = 1048, int Height = 766) {
    Main = std::make_unique<TfmMain>();
    Main->resize(Width, Height);
    Main->show();
  }
  void OpenWindow(int Width = 1048, int Height = 766) {
    ShowWindow(Width, Height);
    // The window's start-up checks (a damaged settings notice, the put-back offer of an earlier run's files, the
    // cut-off store warnings) run a moment after it shows: a test goes on after them, however slow the machine.
    if (auto* Check = Main->findChild<QTimer*>(QStringLiteral("CheckTimer")))
      EXPECT_TRUE(WaitFor([Check] { return !Check->isActive(); })) << "the start-up checks did not run";
  }
  // A scan of Folder through the window's start button that finds Rows rows, then step 3.
  void ScanFolder(const QString& Folder, int Rows) {
    Control<QLineEdit>(Main.get(), "edExcFileTypes")->clear();  // no mask stands between the test and its files
    Main->AddIncludeFolder(Folder);
    Main->Scan()->crbStartClick(Control<QPushButton>(Main.get(), "crbStart"));
    ASSERT_TRUE(WaitFor([this] {
      return Main->Scan()->StartTag() == 0 && !IsScanRunning() && Model()->RowCount() > 0;
    }));
    ASSERT_EQ(Model()->RowCount(), Rows);
    Main->SetActiveStep(3, true);
  }
  TResultGridModel* Model() const { return Main->Scan()->Model(); }
  TZuqGrid* Grid() const { return Control<TZuqGrid>(Main.get(), "sgFileList"); }
  int RowOf(const QString& Path) const {
    for (int R = 0; R < Model()->RowCount(); ++R) {
      QString S;
      GetItemFullName(EngineItem(R), S);
      if (S == Path) return R;
    }
    return -1;
  }
  // The mail store's folder picker answers with the top folder named Top (Cancel when it offers none).
  void PickTopFolder(const QString& Top) {
    Dlg.DialogHandlers[QStringLiteral("TfmSelectOutlookExMailFolder")] = [Top](QDialog& D) {
      auto& Picker = static_cast<TfmSelectOutlookExMailFolder&>(D);
      for (int I = 0; I < Picker.tvFolderList->topLevelItemCount(); ++I)
        if (Picker.tvFolderList->topLevelItem(I)->text(0) == Top) {
          Picker.tvFolderList->setCurrentItem(Picker.tvFolderList->topLevelItem(I));
          return int(mrOk);
        }
      return int(mrCancel);
    };
  }
  // The texts of the message boxes shown so far.
  QStringList MessageBoxTexts() const {
    QStringList R;
    for (const TDialogCall& C : Dlg.Calls)
      if (C.Kind.startsWith("MessageDlg")) R << C.Text;
    return R;
  }

  TDialogs Dlg;
  std::unique_ptr<TfmMain> Main;
  TempTree Tree;
  QStringList Opened;
};

}  // namespace twinlark::test
