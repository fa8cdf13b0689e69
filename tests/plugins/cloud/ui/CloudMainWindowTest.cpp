// The main window over a cloud plug-in: the mode menu offers the mode once its plug-in is there, the Dropbox
// mode shows the service's logo over its drop zones, a scan of the loopback Dropbox service fills the grid, and the preview shows the service's thumbnail with the file's place
// and size.
#include <QAction>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "core/zuqUtilsFormat.h"
#include "plugins/cloud/zuqCloudPlugins.h"
#include "support/cloud/MockCloudServer.h"
#include "ui/MainWindowFixture.h"
#include "ui/zuqFilePreview.h"

namespace twinlark::test {
namespace {

class CloudMainWindowTest : public MainWindowFixture<> {
 protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    Settings.ShowPreview = true;
    Box = std::make_unique<MockDropboxServer>(QStringLiteral(TWINLARK_CLOUD_DATA_DIR "/dropbox-account.json"));
    const QUrl Base = Box->Start();
    QUrl Api = Base;
    Api.setPath(QStringLiteral("/2"));
    InstallTestBrowser();
    Plugin = twinlark::cloud::MakeDropboxPlugin({Base, Api, Api, Base}, Base, QStringLiteral("appkey"));
    ASSERT_TRUE(RegisterScannerPlugin(Plugin));
  }
  void TearDown() override {
    MainWindowFixture::TearDown();
    ClearScannerPlugins();
    Settings.SetComparisonMode(0);
  }

  std::unique_ptr<MockDropboxServer> Box;
  std::shared_ptr<twinlark::cloud::TDrobBoxCloudsPlg> Plugin;
};

TEST_F(CloudMainWindowTest, DropboxModeScansTheAccountAndPreviewsTheServicesThumbnail) {
  OpenWindow();
  QAction* Dropbox = Control<QAction>(Main.get(), "miDropBoxScan");
  ASSERT_TRUE(Dropbox);
  EXPECT_TRUE(Dropbox->isEnabled());
  EXPECT_FALSE(Control<QAction>(Main.get(), "miGoogleCldsScan")->isEnabled());  // no Drive plug-in here
  const auto Logos = [&] {
    QStringList Shown;
    for (const char* Name : {"imgDropBoxBlue", "imgDropBoxGray", "imgDropBoxBlue2", "imgDropBoxGray2"})
      if (Control<QLabel>(Main.get(), Name)->isVisible()) Shown << QLatin1String(Name);
    return Shown;
  };
  EXPECT_EQ(Logos(), QStringList());
  Dropbox->trigger();
  ASSERT_EQ(Settings.ComparisonMode(), 11);
  // The service's logo over each empty zone's hint: blue in the active zone, grey in the other.
  ASSERT_TRUE(WaitFor([&] { return Logos().size() == 2; }));
  EXPECT_EQ(Logos(), (QStringList{QStringLiteral("imgDropBoxBlue"), QStringLiteral("imgDropBoxGray2")}));
  auto* Hint = Control<QLabel>(Main.get(), "txtInfoInc");
  EXPECT_GT(Hint->y(), Control<QLabel>(Main.get(), "imgDropBoxBlue")->geometry().bottom());

  ScanFolder(QStringLiteral("\\dropbox\\"), 4);
  int Beach = -1;
  for (int R = 0; R < Model()->RowCount(); ++R)
    if (EngineItem(R)->Name == QLatin1String("beach.jpg")) Beach = R;
  ASSERT_GE(Beach, 0);
  Grid()->selectRow(Beach == 0 ? 1 : 0);
  Grid()->selectRow(Beach);

  auto* Preview = Control<TFilePreview>(Main.get(), "PreviewBackground");
  ASSERT_TRUE(Preview);
  ASSERT_TRUE(WaitFor([&] { return !Preview->PreviewPicture().isNull(); }));
  EXPECT_EQ(Preview->PreviewPicture().pixelColor(8, 8), QColor(0xc0, 0x40, 0x40));  // the thumbnail, not the icon
  EXPECT_EQ(Control<QLabel>(Preview, "txtFileInfo")->text().remove(QChar(0x200B)),
            QStringLiteral("\\dropbox\\Photos\\beach.jpg"));
  EXPECT_EQ(Control<QLabel>(Preview, "txtSize")->text(), FormatFileSize(EngineItem(Beach)->Size));
  EXPECT_EQ(Box->Lines(QStringLiteral("/2/files/get_thumbnail_v2")).size(), 1);
}

}  // namespace
}  // namespace twinlark::test
