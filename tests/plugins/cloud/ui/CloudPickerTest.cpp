// The Dropbox plug-in's folder picker with the real window: live listing as folders open, the type icons on the
// nodes, and the chosen folder handed back.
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

TEST(CloudPickerTest, DropboxPickerListsFoldersAsTheyOpenAndShowsTheirTypeIcons) {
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
  // The tree lists one level ahead of what is open, each folder once: the account's deepest folder never.
  const QStringList Lines = Box.ListedFolders();
  EXPECT_EQ(Lines.size(), QSet<QString>(Lines.begin(), Lines.end()).size());
  EXPECT_FALSE(Lines.join(QLatin1Char('\n')).contains(QLatin1String("Rome")));

  Settings.SetComparisonMode(SavedMode);
  ClearScannerPlugins();
  twinlark::cloud::SetCloudFolderPicker(nullptr);
}

}  // namespace
