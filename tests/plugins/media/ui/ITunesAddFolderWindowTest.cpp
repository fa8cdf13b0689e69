// The iTunes mode in the main window: a playlist picked behind the real Add Folder button goes into the list as
// its display path, and the scan of that path finds its tracks.
#include <QAction>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>

#include "plugins/media/ui/zuqSelectFolderBase.h"
#include "plugins/media/ui/zuqiTunesFolderBrowse.h"
#include "plugins/media/zuqScanITunes.h"
#include "LibraryReadingWait.h"
#include "support/ITunesFixture.h"
#include "ui/MainWindowFixture.h"

namespace twinlark::test {
namespace {

class ITunesAddFolderWindowTest : public MainWindowFixture<> {
 protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    InstallMediaPickers();
    Fixture.WritePathMap();
    Fixture.WriteLibrarySetting();
    Plugin->LibraryFileOverride = Fixture.Xml();
    ASSERT_TRUE(RegisterScannerPlugin(Plugin));
  }
  void TearDown() override {
    MainWindowFixture::TearDown();
    ClearScannerPlugins();
    ITunesLibraryFixture::ClearPathMap();
    Settings.SetComparisonMode(0);
  }

  ITunesLibraryFixture Fixture{Tree};
  std::shared_ptr<TiTunesXMLfs> Plugin = std::make_shared<TiTunesXMLfs>();
};

TEST_F(ITunesAddFolderWindowTest, APlaylistPickedInTheWindowIsAddedAsItsDisplayPathAndScanned) {
  OpenWindow();
  QAction* ITunes = Control<QAction>(Main.get(), "miiTunesScan");
  ASSERT_TRUE(ITunes && ITunes->isEnabled());
  ITunes->trigger();
  ASSERT_EQ(Settings.ComparisonMode(), 7);
  Control<QListWidget>(Main.get(), "lbInclude")->clear();
  Dlg.DialogHandlers[QStringLiteral("TfmReadLibrary")] = &WaitForLibraryReading;
  Dlg.DialogHandlers[QStringLiteral("TfrITFolderBrowse")] = [](QDialog& D) {
    auto& F = static_cast<TfrITFolderBrowse&>(D);
    QTreeWidgetItem* Top = F.FoldersTree->topLevelItem(0);
    for (int K = 0; K < Top->childCount(); ++K) {
      QTreeWidgetItem* M = Top->child(K);
      for (int J = 0; J < M->childCount(); ++J)
        if (M->text(0) == QLatin1String("Music") && M->child(J)->text(0) == QLatin1String("Q")) {
          F.FoldersTree->setCurrentItem(M->child(J));
          return int(mrOk);
        }
    }
    return int(mrCancel);
  };
  Control<QAbstractButton>(Main.get(), "btnAddFolder")->click();
  auto* Include = Control<QListWidget>(Main.get(), "lbInclude");
  ASSERT_EQ(Include->count(), 1);
  EXPECT_EQ(Include->item(0)->text(), QStringLiteral("\\Library\\Music\\Q\\"));
  // The playlist's two tracks are copies of one file.
  Control<QLineEdit>(Main.get(), "edExcFileTypes")->clear();
  Main->Scan()->crbStartClick(Control<QPushButton>(Main.get(), "crbStart"));
  ASSERT_TRUE(WaitFor([this] { return Main->Scan()->StartTag() == 0 && !IsScanRunning() && Model()->RowCount() > 0; }));
  EXPECT_EQ(Model()->RowCount(), 2);
}

}  // namespace
}  // namespace twinlark::test
