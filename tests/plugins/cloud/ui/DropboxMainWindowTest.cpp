// The Dropbox mode in the main window: folders are picked with the plug-in's live picker behind the real Add
// Folder button, the scan groups only files of equal content, and the move dialog's picker sends a duplicate to
// the picked Dropbox folder at the service.
#include <QAction>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>

#include "plugins/cloud/ui/zuqCloudUi.h"
#include "plugins/cloud/zuqCloudPlugins.h"
#include "plugins/media/ui/zuqSelectFolderBase.h"
#include "support/cloud/MockCloudServer.h"
#include "ui/MainWindowFixture.h"
#include "ui/dialogs/zuqMoveDlg.h"
#include "ui/zuqMainActions.h"

namespace twinlark::test {
namespace {

class DropboxMainWindowTest : public MainWindowFixture<> {
 protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    Box = std::make_unique<MockDropboxServer>(QStringLiteral(TWINLARK_CLOUD_DATA_DIR "/dropbox-account.json"));
    const QUrl Base = Box->Start();
    QUrl Api = Base;
    Api.setPath(QStringLiteral("/2"));
    InstallTestBrowser();
    InstallCloudFolderPicker();
    Plugin = twinlark::cloud::MakeDropboxPlugin({Base, Api, Api, Base}, Base, QStringLiteral("appkey"));
    ASSERT_TRUE(RegisterScannerPlugin(Plugin));
  }
  void TearDown() override {
    MainWindowFixture::TearDown();
    ClearScannerPlugins();
    twinlark::cloud::SetCloudFolderPicker(nullptr);
    Settings.SetComparisonMode(0);
  }

  // The next picker opens the folders along Path (titles under the account's root) and picks the last.
  void PickNext(const QStringList& Path) {
    Dlg.DialogHandlers[QStringLiteral("TfmSelectFolderBase")] = [Path](QDialog& D) {
      auto& F = static_cast<TfmSelectFolderBase&>(D);
      QTreeWidgetItem* Node = nullptr;
      for (int K = 0; K < F.tvFolderList->topLevelItemCount(); ++K)
        if (F.tvFolderList->topLevelItem(K)->text(0) == QLatin1String("dropbox")) Node = F.tvFolderList->topLevelItem(K);
      for (const QString& Title : Path) {
        if (!Node) break;
        F.tvFolderList->expandItem(Node);
        QTreeWidgetItem* Next = nullptr;
        for (int K = 0; K < Node->childCount(); ++K)
          if (Node->child(K)->text(0) == Title) Next = Node->child(K);
        Node = Next;
      }
      if (!Node) return int(mrCancel);
      F.tvFolderList->setCurrentItem(Node);
      return int(mrOk);
    };
  }
  void Click(const char* Name) { Control<QAbstractButton>(Main.get(), Name)->click(); }
  QStringList ListTexts(const char* Name) {
    QStringList L;
    auto* Lb = Control<QListWidget>(Main.get(), Name);
    for (int K = 0; K < Lb->count(); ++K) L << Lb->item(K)->text();
    return L;
  }
  void StartScan(int Rows) {
    Control<QLineEdit>(Main.get(), "edExcFileTypes")->clear();
    Main->Scan()->crbStartClick(Control<QPushButton>(Main.get(), "crbStart"));
    ASSERT_TRUE(WaitFor([this] { return Main->Scan()->StartTag() == 0 && !IsScanRunning() && Model()->RowCount() > 0; }));
    ASSERT_EQ(Model()->RowCount(), Rows);
  }
  QStringList RowPaths() {
    QStringList L;
    for (int R = 0; R < Model()->RowCount(); ++R) {
      QString S;
      GetItemFullName(EngineItem(R), S);
      L << S;
    }
    L.sort();
    return L;
  }

  std::unique_ptr<MockDropboxServer> Box;
  std::shared_ptr<twinlark::cloud::TDrobBoxCloudsPlg> Plugin;
};

TEST_F(DropboxMainWindowTest, AFolderPickedInTheWindowIsScannedAndADuplicateMovesToThePickedFolder) {
  OpenWindow();
  Control<QAction>(Main.get(), "miDropBoxScan")->trigger();
  ASSERT_EQ(Settings.ComparisonMode(), 11);

  PickNext({QStringLiteral("Docs")});
  Click("btnAddFolder");
  EXPECT_EQ(ListTexts("lbInclude"), QStringList{QStringLiteral("\\dropbox\\Docs\\")});
  // The two reports share size and start but not content: only the two equal texts are duplicates.
  StartScan(2);
  EXPECT_EQ(RowPaths(), (QStringList{QStringLiteral("\\dropbox\\Docs/a b_c.txt"),
                                     QStringLiteral("\\dropbox\\Docs/copy of a b_c.txt")}));

  // The move dialog's live picker names the Dropbox folder, and the move lands there at the service.
  Main->SetActiveStep(3, true);
  EngineUnSelectAll(Model());
  for (int R = 0; R < Model()->RowCount(); ++R)
    if (EngineItem(R)->Name == QLatin1String("copy of a b_c.txt")) SetItemSelected(EngineItem(R), true);
  QString Shown;
  Dlg.DialogHandlers[QStringLiteral("TfmMove")] = [&](QDialog& D) {
    auto& F = static_cast<TfmMove&>(D);
    PickNext({QStringLiteral("Photos"), QStringLiteral("Trips")});
    F.sbSelect->click();
    Shown = F.edFolder->text();
    F.Button1->click();
    return F.result();
  };
  Main->Actions()->MoveSelected();
  EXPECT_EQ(Shown, QStringLiteral("\\dropbox\\Photos\\Trips\\"));
  EXPECT_FALSE(Box->Entry(QStringLiteral("/Photos/Trips/copy of a b_c.txt")).isEmpty());
  EXPECT_TRUE(Box->Entry(QStringLiteral("/Docs/copy of a b_c.txt")).isEmpty());
}

}  // namespace
}  // namespace twinlark::test
