// The window on the table of master setups (tests/support/MasterSetups.h): the master folder in the left list, the
// plain folders in the right, a scan through the start button. No master row is checked by the scan's selection or
// the check-all box, the question before a master row is checked answers No to Enter, step 2 and the status bar count
// the master files as the setup counts them, and an action run on a selection holding a master file (the user said
// Yes) leaves every master file's bytes and inode as they were. Each setup runs one of the five actions: trash,
// delete permanently, move, hard link, symbolic link.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <algorithm>
#include <map>
#include <vector>

#include "MainWindowFixture.h"
#include "support/MasterSetups.h"
#include "support/MirrorMounts.h"
#include "ui/dialogs/zuqDeleteDlg.h"
#include "ui/dialogs/zuqMoveDlg.h"
#include "ui/zuqDialogHooks.h"
#include "ui/zuqMainActions.h"

using namespace twinlark::test;

namespace {

class MasterFoldersWindowTest : public MainWindowFixture<TScriptedDialogs>,
                                public ::testing::WithParamInterface<TMasterSetup> {
 protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    InstallDialogHooks();
    Settings.KeepUserSettings = false;
    Settings.AutoRemoveResolved = false;
    // The safety lock is a question of its own; here the action's last check is what is tried.
    Settings.DisableSafetyLock = true;
    Settings.ScanOptions.Exclude(soRemoveEmpty);
    Settings.ScanOptions.Exclude(soSkipNtfsHardLinks);
  }
  void TearDown() override {
    MainWindowFixture::TearDown();
    Settings.fMasterSelectMode = false;
  }
  QString PathOf(int Row) const {
    QString S;
    GetItemFullName(EngineItem(Row), S);
    return S;
  }
  // The delete dialog answered Yes with the choice named.
  void AnswerDelete(const char* Choice) {
    Dlg.DialogHandlers["TfmDelete"] = [Choice](QDialog& D) {
      auto& F = static_cast<TfmDelete&>(D);
      D.findChild<QRadioButton*>(QLatin1String(Choice))->setChecked(true);
      F.bYes->click();
      return F.result();
    };
  }
};

}  // namespace

TEST_P(MasterFoldersWindowTest, NoMasterFileIsCheckedOrActedOn) {
  MirrorMounts Mounts;
  TMasterTree Setup;
  if (const QString Why = Setup.Make(GetParam(), Tree.mkdir("setup"), Mounts); !Why.isEmpty())
    GTEST_SKIP() << GetParam().Name << " cannot be made here: " << Why.toStdString();
  const QString Before = Setup.Manifest();
  Settings.SetComparisonMode(0);
  Settings.fMasterSelectMode = true;
  OpenWindow();
  Control<QLineEdit>(Main.get(), "edExcFileTypes")->clear();
  Main->AddIncludeFolder(Setup.Master);
  for (const QString& P : Setup.Plain) {
    Dlg.Answer(mrIgnore);  // a folder inside the master: added all the same
    Main->AddExcludeFolder(P);
    Dlg.Answers.clear();
  }
  Main->Scan()->crbStartClick(Control<QPushButton>(Main.get(), "crbStart"));
  ASSERT_TRUE(WaitFor([this] { return Main->Scan()->StartTag() == 0 && !IsScanRunning() && Model()->RowCount() > 0; }));

  // Each row's flag and check are what its real folder is; the counts are the setup's own.
  std::map<std::uint32_t, int> PerGroup;
  std::vector<bool> IsMaster;
  int Masters = 0, MasterRow = -1;
  for (int R = 0; R < Model()->RowCount(); ++R) {
    const bool Expected = Setup.IsMasterFile(PathOf(R));
    IsMaster.push_back(Expected);
    EXPECT_EQ(GetItemSelected(EngineItem(R)), !Expected) << PathOf(R).toStdString();
    if (Expected) {
      ++Masters;
      ++PerGroup[GetItemDupGroup(EngineItem(R))];
      if (MasterRow < 0) MasterRow = R;
    }
  }
  ASSERT_GE(MasterRow, 0);
  const auto [Fewest, Most] = std::minmax_element(PerGroup.begin(), PerGroup.end(),
                                                  [](const auto& L, const auto& R) { return L.second < R.second; });
  const QString Step2 = Control<QLabel>(Main.get(), "lbMasterFiles")->text();
  EXPECT_TRUE(Step2.startsWith(QStringLiteral("Master files: %1 in %2 groups, %3").arg(Masters).arg(PerGroup.size()).arg(Fewest->second)))
      << Step2.toStdString();
  EXPECT_TRUE(Step2.endsWith(Fewest->second == Most->second ? QStringLiteral(" in each group")
                                                            : QStringLiteral(" to %1 in each group").arg(Most->second)))
      << Step2.toStdString();
  Main->SetActiveStep(3, true);
  Grid()->SetSelected(MasterRow);
  EXPECT_EQ(Control<QLabel>(Main.get(), "edMasterFiles")->text(),
            QStringLiteral(" Master files: %1 in this group, %2 in all")
                .arg(PerGroup[GetItemDupGroup(EngineItem(MasterRow))])
                .arg(Masters));

  // The check-all box leaves the masters alone.
  auto* All = Control<QCheckBox>(Main.get(), "cbCheckAll");
  All->setChecked(false);
  All->setChecked(true);
  for (int R = 0; R < Model()->RowCount(); ++R)
    EXPECT_EQ(GetItemSelected(EngineItem(R)), !IsMaster[R]) << PathOf(R).toStdString();

  // Checking a master row asks; Enter (the default button) answers No. Yes checks it.
  Dlg.Calls.clear();
  Main->Scan()->GridCheckChanged(MasterRow, true);
  ASSERT_FALSE(Dlg.Calls.empty());
  EXPECT_EQ(Dlg.Calls.back().Text, QStringLiteral("Are you sure you want to select master file?"));
  EXPECT_EQ(DefaultMsgDlgButton(Dlg.Calls.back().Buttons), mbNo);
  EXPECT_FALSE(GetItemSelected(EngineItem(MasterRow)));
  Dlg.Answer(mrYes);
  Main->Scan()->GridCheckChanged(MasterRow, true);
  ASSERT_TRUE(GetItemSelected(EngineItem(MasterRow)));

  // The action: one of five, by the setup's place in the table.
  const auto& Setups = MasterSetups();
  const auto Index = std::find_if(Setups.begin(), Setups.end(),
                                  [](const TMasterSetup& S) { return QLatin1String(S.Name) == GetParam().Name; }) -
                     Setups.begin();
  const QString Dest = Tree.path("moved");
  // The report of the refused master file closes with Cancel (Retry, its default, would only refuse it again).
  for (int I = 0; I < 4; ++I) Dlg.Answer(mrCancel);
  switch (Index % 5) {
    case 0: AnswerDelete("rbMoveToRecycleBin"); Main->Actions()->DeleteSelected(); break;
    case 1: AnswerDelete("rbDeletePermanently"); Main->Actions()->DeleteSelected(); break;
    case 2:
      Dlg.DialogHandlers["TfmMove"] = [&](QDialog& D) {
        auto& F = static_cast<TfmMove&>(D);
        F.edFolder->setText(Dest);
        F.chkKFS->setChecked(false);
        F.Button1->click();
        return F.result();
      };
      Main->Actions()->MoveSelected();
      break;
    case 3: AnswerDelete("rbReplaceWithHardLink"); Main->Actions()->DeleteSelected(); break;
    default: Main->Actions()->ReplaceWithSymbolicLinks(); break;
  }
  EXPECT_EQ(Setup.Manifest(), Before) << "action " << Index % 5;
  int Processed = 0;
  for (int R = 0; R < Model()->RowCount(); ++R) {
    if (IsMaster[R]) EXPECT_FALSE(GetItemProcessed(EngineItem(R))) << PathOf(R).toStdString();
    Processed += GetItemProcessed(EngineItem(R));
  }
  // The removals and the move go on past the refused master file to the plain copies. (The two link runs here end
  // at the refusal's report, which the script closes with Cancel.)
  if (Index % 5 < 3) EXPECT_GT(Processed, 0) << "the plain copies were acted on";
}

INSTANTIATE_TEST_SUITE_P(Setups, MasterFoldersWindowTest, ::testing::ValuesIn(MasterSetups()),
                         [](const auto& I) { return std::string(I.param.Name); });
