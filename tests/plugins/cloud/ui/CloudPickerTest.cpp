// The Dropbox plug-in's folder picker with the real window: each folder listed when it is opened, the type icons
// on the nodes, and the chosen folder handed back.
#include <gtest/gtest.h>

#include <QSet>
#include <QTreeWidget>

#include "core/zuqSettings.h"
#include "plugins/cloud/ui/zuqCloudUi.h"
#include "plugins/cloud/zuqCloudPlugins.h"
#include "plugins/media/ui/zuqSelectFolderBase.h"
#include "support/ScriptedDialogs.h"
#include "support/cloud/MockCloudServer.h"

using namespace twinlark::test;

namespace {

TEST(CloudPickerTest, DropboxPickerListsAFolderWhenItIsOpenedAndShowsTheTypeIcons) {
  MockDropboxServer Box(QStringLiteral(TWINLARK_CLOUD_DATA_DIR "/dropbox-account.json"));
  const QUrl Base = Box.Start();
  QUrl Api = Base;
  Api.setPath(QStringLiteral("/2"));
  InstallTestBrowser();
  InstallCloudFolderPicker();
  auto Plugin = twinlark::cloud::MakeDropboxPlugin({Base, Api, Api, Base}, Base, QStringLiteral("appkey"));
  ASSERT_TRUE(RegisterScannerPlugin(Plugin));
  const std::uint8_t SavedMode = Settings.ComparisonMode();
  Settings.SetComparisonMode(11);

  TScriptedDialogs D;
  TScriptedDialogsScope Scope(D);
  QByteArray PhotosIcon;
  QStringList ListedBeforeOpening;
  bool DocsOffersToOpen = false;
  D.DialogHandlers[QStringLiteral("TfmSelectFolderBase")] = [&](QDialog& Dlg) {
    auto& F = static_cast<TfmSelectFolderBase&>(Dlg);
    QTreeWidgetItem* Root = F.tvFolderList->topLevelItem(0);
    EXPECT_EQ(Root->text(0), QStringLiteral("dropbox"));
    F.tvFolderList->expandItem(Root);
    QTreeWidgetItem* Photos = nullptr;
    for (int K = 0; K < Root->childCount(); ++K)
      if (Root->child(K)->text(0) == QLatin1String("Photos")) Photos = Root->child(K);
    if (!Photos) return int(mrCancel);
    PhotosIcon = F.NodeOf(Photos)->Icon;
    for (int K = 0; K < Root->childCount(); ++K)
      if (Root->child(K)->text(0) == QLatin1String("Docs"))
        DocsOffersToOpen = Root->child(K)->childIndicatorPolicy() == QTreeWidgetItem::ShowIndicator;
    ListedBeforeOpening = Box.ListedFolders();
    F.tvFolderList->expandItem(Photos);
    if (Photos->childCount() != 1) return int(mrCancel);
    F.tvFolderList->setCurrentItem(Photos->child(0));
    return int(mrOk);
  };
  IVirtualFolderPtr Chosen;
  EXPECT_TRUE(Plugin->SelectFolder(QStringLiteral("Pick"), QStringLiteral("Prompt"), false, nullptr, Chosen));
  ASSERT_TRUE(Chosen);
  EXPECT_EQ(Chosen->DisplayPath(), QStringLiteral("\\dropbox\\Photos\\Trips\\"));
  EXPECT_EQ(PhotosIcon, TinyPng(0x3d7cc9));  // folder48 from the service's archive
  // A folder is listed when it is opened, and only then: the account's root shown open, then Photos. A folder
  // not opened yet offers to open without having been read.
  EXPECT_EQ(ListedBeforeOpening, QStringList{QStringLiteral("/")});
  EXPECT_EQ(Box.ListedFolders(), (QStringList{QStringLiteral("/"), QStringLiteral("/Photos")}));
  EXPECT_TRUE(DocsOffersToOpen);

  Settings.SetComparisonMode(SavedMode);
  ClearScannerPlugins();
  twinlark::cloud::SetCloudFolderPicker(nullptr);
}

}  // namespace
