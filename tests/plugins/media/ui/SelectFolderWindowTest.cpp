// The folder selection window: its three ways of opening, closing rules, live listing on expansion and the
// widening for long library paths.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include "core/zuqSettings.h"
#include "plugins/media/ui/zuqSelectFolderBase.h"
#include "plugins/media/zuqScannerPictureBase.h"
#include "support/FakeFolderSource.h"
#include "support/FakePlugins.h"
#include "support/ScriptedDialogs.h"

using namespace twinlark::test;

namespace {

struct ModeScope {
  std::uint8_t Saved = Settings.FComparisonMode;
  explicit ModeScope(std::uint8_t M) { Settings.FComparisonMode = M; }
  ~ModeScope() { Settings.FComparisonMode = Saved; }
};

TEST(SelectFolderWindowTest, OkNeedsASelectionAndCloseBoxMeansCancel) {
  FakeFolderSource Src({"A", "B"});
  TfmSelectFolderBase Form;
  Form.VirtualFSEnumerator = &Src;
  ASSERT_TRUE(Form.FillVirtualTree(nullptr));
  Form.show();
  Form.bOk->click();
  EXPECT_TRUE(Form.isVisible());  // no folder selected: stays open
  EXPECT_EQ(Form.ClosingResult(), 0);

  Form.tvFolderList->setCurrentItem(Form.tvFolderList->topLevelItem(1));
  Form.bOk->click();
  EXPECT_FALSE(Form.isVisible());
  EXPECT_EQ(Form.result(), mrOk);
  EXPECT_EQ(Form.SelectedNode()->Text, QStringLiteral("B"));

  TfmSelectFolderBase Other;
  Other.show();
  Other.reject();  // the close box
  EXPECT_EQ(Other.result(), mrCancel);
}

TEST(SelectFolderWindowTest, DoubleClickOnAnItemClosesWithOk) {
  FakeFolderSource Src({"A", "B"});
  TfmSelectFolderBase Form;
  Form.VirtualFSEnumerator = &Src;
  Form.FillVirtualTree(nullptr);
  Form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&Form));
  QWidget* Port = Form.tvFolderList->viewport();
  // Empty space below the items: nothing happens.
  QTest::mouseDClick(Port, Qt::LeftButton, {}, QPoint(20, Port->height() - 5));
  EXPECT_TRUE(Form.isVisible());
  const QRect R = Form.tvFolderList->visualItemRect(Form.tvFolderList->topLevelItem(0));
  QTest::mouseClick(Port, Qt::LeftButton, {}, R.center());
  QTest::mouseDClick(Port, Qt::LeftButton, {}, R.center());
  EXPECT_FALSE(Form.isVisible());
  EXPECT_EQ(Form.result(), mrOk);
  EXPECT_EQ(Form.SelectedNode()->Text, QStringLiteral("A"));
}

TEST(SelectFolderWindowTest, VirtualPickersAnswerTheChosenFolder) {
  TScriptedDialogs D;
  TScriptedDialogsScope Scope(D);
  FakeFolderSource Src({"Docs/Old", "Music"});
  QString Title;
  D.DialogHandlers[QStringLiteral("TfmSelectFolderBase")] = [&](QDialog& Dlg) {
    auto& F = static_cast<TfmSelectFolderBase&>(Dlg);
    Title = F.windowTitle();
    EXPECT_TRUE(F.tvFolderList->topLevelItem(0)->isExpanded());
    QTreeWidgetItem* Old = F.tvFolderList->topLevelItem(0)->child(0);
    F.tvFolderList->setCurrentItem(Old);
    return int(mrOk);
  };
  IVirtualFolderPtr Dir;
  EXPECT_EQ(TfmSelectFolderBase::SelectVirtualFolder(QStringLiteral("Pick"), QStringLiteral("Prompt"), false, &Src,
                                                     nullptr, Dir),
            mrOk);
  ASSERT_TRUE(Dir);
  EXPECT_EQ(Dir->DisplayPath(), QStringLiteral("\\Docs\\Old\\"));
  EXPECT_EQ(Title, QStringLiteral("Pick"));

  // Cancel gives 2 and no folder, whatever is selected.
  D.DialogHandlers[QStringLiteral("TfmSelectFolderBase")] = [](QDialog& Dlg) {
    auto& F = static_cast<TfmSelectFolderBase&>(Dlg);
    F.tvFolderList->setCurrentItem(F.tvFolderList->topLevelItem(0));
    return int(mrCancel);
  };
  EXPECT_EQ(TfmSelectFolderBase::SelectVirtualFolderLive(QString(), QString(), false, &Src, nullptr, Dir), mrCancel);
  EXPECT_FALSE(Dir);

  // A source with no folder at all: 2 without a window.
  FakeFolderSource Empty({});
  D.Calls.clear();
  Dir = std::make_shared<FakeSourceFolder>();
  EXPECT_EQ(TfmSelectFolderBase::SelectVirtualFolder(QString(), QString(), false, &Empty, nullptr, Dir), mrCancel);
  EXPECT_FALSE(Dir);
  EXPECT_EQ(TfmSelectFolderBase::SelectVirtualFolderLive(QString(), QString(), false, &Empty, nullptr, Dir),
            mrCancel);
  EXPECT_TRUE(D.Calls.empty());
}

TEST(SelectFolderWindowTest, LiveTreeListsDeeperLevelsWhenOpened) {
  FakeFolderSource Src({"A/A1/A11", "B"});
  TfmSelectFolderBase Form;
  Form.VirtualFSEnumerator = &Src;
  ASSERT_TRUE(Form.FillVirtualTreeLive(nullptr));
  QTreeWidgetItem* A = Form.tvFolderList->topLevelItem(0);
  ASSERT_EQ(A->childCount(), 1);
  EXPECT_EQ(A->child(0)->childCount(), 0);  // not listed yet
  A->setExpanded(true);
  ASSERT_EQ(A->child(0)->childCount(), 1);
  EXPECT_EQ(A->child(0)->child(0)->text(0), QStringLiteral("A11"));
  EXPECT_TRUE(Form.bOk->isEnabled());
  EXPECT_FALSE(Form.layProgress->isVisible());
  const int Listed = Src.TotalListings();
  A->setExpanded(false);
  A->setExpanded(true);
  EXPECT_EQ(Src.TotalListings(), Listed);
}

TEST(SelectFolderWindowTest, ScannerPickerWarnsOnAnEmptyTreeAndWidensForPhotos) {
  TScriptedDialogs D;
  TScriptedDialogsScope Scope(D);
  FakePhotoScanner Empty;
  EXPECT_EQ(TfmSelectFolderBase::SelectFolder(&Empty), nullptr);
  ASSERT_EQ(D.Calls.size(), 1u);
  EXPECT_EQ(D.Calls[0].Text, QStringLiteral("Cannot get any folders from iPhoto. Please ensure the application is "
                                            "installed properly.   "));
  EXPECT_EQ(D.Calls[0].DlgType, mtWarning);

  FakePhotoScanner S;
  const QString Long = QStringLiteral("/home/someone/Pictures/") + QString(60, QLatin1Char('x')) +
                       QStringLiteral(".photoslibrary");
  TFolderBase* Lib = S.AddFolder(Long + QStringLiteral("\\"));
  int Width = 0;
  D.DialogHandlers[QStringLiteral("TfmSelectFolderBase")] = [&](QDialog& Dlg) {
    auto& F = static_cast<TfmSelectFolderBase&>(Dlg);
    Width = F.width();
    F.tvFolderList->setCurrentItem(F.tvFolderList->topLevelItem(0));
    return int(mrOk);
  };
  {
    ModeScope M(cmPhotos);
    EXPECT_EQ(TfmSelectFolderBase::SelectFolder(&S), Lib);
    EXPECT_GT(Width, 316);
  }
  ModeScope M(cmIPhoto);
  EXPECT_EQ(TfmSelectFolderBase::SelectFolder(&S), Lib);
  EXPECT_EQ(Width, 316);
}

}  // namespace
