// The iTunes mode in the main window: a playlist picked behind the real Add Folder button goes into the list as
// its display path, and the scan of that path finds its tracks.
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QLineEdit>
#include <QUrl>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>

#include "plugins/media/ui/zuqSelectFolderBase.h"
#include "plugins/media/ui/zuqiTunesFolderBrowse.h"
#include "plugins/media/zuqScanITunes.h"
#include "LibraryReadingWait.h"
#include "support/ITunesFixture.h"
#include "ui/MainWindowFixture.h"
#include "ui/zuqControlUtils.h"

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

// "Library" chosen in the picker and OK: added to the list as the scan knows it; chosen again, the user is told
// it is already there rather than nothing happening.
TEST_F(ITunesAddFolderWindowTest, TheLibraryChosenInThePickerIsAddedOrToldWhyNot) {
  OpenWindow();
  Control<QAction>(Main.get(), "miiTunesScan")->trigger();
  ASSERT_EQ(Settings.ComparisonMode(), 7);
  auto* Include = Control<QListWidget>(Main.get(), "lbInclude");
  Include->clear();
  Dlg.DialogHandlers[QStringLiteral("TfmReadLibrary")] = &WaitForLibraryReading;
  Dlg.DialogHandlers[QStringLiteral("TfrITFolderBrowse")] = [](QDialog& D) {
    auto& F = static_cast<TfrITFolderBrowse&>(D);
    QTreeWidgetItem* Top = F.FoldersTree->topLevelItem(0);
    if (!Top || Top->text(0) != QLatin1String("Library")) return int(mrCancel);
    F.FoldersTree->setCurrentItem(Top);
    F.bOk->click();
    return F.result();
  };
  Control<QAbstractButton>(Main.get(), "btnAddFolder")->click();
  ASSERT_EQ(Include->count(), 1);
  EXPECT_EQ(Include->item(0)->text(), QStringLiteral("\\Library\\"));
  EXPECT_TRUE(MessageBoxTexts().isEmpty()) << MessageBoxTexts().join(QLatin1Char('\n')).toStdString();
  Control<QAbstractButton>(Main.get(), "btnAddFolder")->click();
  EXPECT_EQ(Include->count(), 1);
  ASSERT_EQ(MessageBoxTexts().size(), 1);
  EXPECT_TRUE(MessageBoxTexts()[0].contains(QStringLiteral("\"\\Library\\\" is already in the list")))
      << MessageBoxTexts()[0].toStdString();
}

// A library written on a Mac names its files decomposed (NFD); here the files have composed names (NFC). Picked and
// scanned through the window, the two copies are found and grouped, and the one track whose file is missing,
// listed in two playlists, is told once.
TEST_F(ITunesAddFolderWindowTest, ALibraryWrittenOnAMacFindsItsFilesWhateverFormTheirNamesHave) {
  const QByteArray Song = "the same song in both copies";
  Tree.write(QStringLiteral("mac/Caf\u00E9/Bj\u00F6rk.mp3"), Song);
  Tree.write(QStringLiteral("mac/Caf\u00E9/Bj\u00F6rk copy.mp3"), Song);
  auto Url = [this](const QString& Rel) {
    return QStringLiteral("file://") +
           QString::fromLatin1(QUrl::toPercentEncoding(Tree.path(Rel).normalized(QString::NormalizationForm_D), "/"));
  };
  QByteArray Tracks, Items;
  const QStringList Files{QStringLiteral("mac/Caf\u00E9/Bj\u00F6rk.mp3"), QStringLiteral("mac/Caf\u00E9/Bj\u00F6rk copy.mp3"),
                          QStringLiteral("mac/Caf\u00E9/gone.mp3")};
  // A fourth track climbs with "..": not used, and told apart from the missing one.
  const QString Climbing = Url(QStringLiteral("mac")) + QStringLiteral("/x/../y.mp3");
  for (int I = 0; I < Files.size() + 1; ++I) {
    const QByteArray Id = QByteArray::number(I + 1);
    Tracks += "<key>" + Id + "</key><dict><key>Track ID</key><integer>" + Id +
              "</integer><key>Track Type</key><string>File</string><key>Location</key><string>" +
              (I < Files.size() ? Url(Files[I]) : Climbing).toUtf8() + "</string></dict>";
  }
  auto Item = [](int Id) { return "<dict><key>Track ID</key><integer>" + QByteArray::number(Id) + "</integer></dict>"; };
  const QByteArray Xml =
      "<plist><dict><key>Tracks</key><dict>" + Tracks + "</dict><key>Playlists</key><array>"
      "<dict><key>Name</key><string>####!####</string><key>Master</key><true/><key>Playlist Persistent ID</key>"
      "<string>M</string><key>Playlist Items</key><array>" + Item(1) + Item(2) + Item(3) + "</array></dict>"
      "<dict><key>Name</key><string>P</string><key>Playlist Persistent ID</key><string>P</string>"
      "<key>Playlist Items</key><array>" + Item(1) + Item(3) + Item(4) + "</array></dict>"
      "<dict><key>Name</key><string>Q</string><key>Playlist Persistent ID</key><string>Q</string>"
      "<key>Playlist Items</key><array>" + Item(2) + Item(3) + Item(4) + "</array></dict></array></dict></plist>";
  const QString Library = Tree.write(QStringLiteral("mac.xml"), Xml);
  ITunesLibraryFixture::SetLibraryFile(Library);
  Plugin->LibraryFileOverride = Library;

  OpenWindow();
  Control<QAction>(Main.get(), "miiTunesScan")->trigger();
  ASSERT_EQ(Settings.ComparisonMode(), 7);
  Control<QListWidget>(Main.get(), "lbInclude")->clear();
  Dlg.DialogHandlers[QStringLiteral("TfmReadLibrary")] = &WaitForLibraryReading;
  Dlg.DialogHandlers[QStringLiteral("TfrITFolderBrowse")] = [](QDialog& D) {
    auto& F = static_cast<TfrITFolderBrowse&>(D);
    F.FoldersTree->setCurrentItem(F.FoldersTree->topLevelItem(0));
    return int(mrOk);
  };
  Control<QAbstractButton>(Main.get(), "btnAddFolder")->click();
  ASSERT_EQ(Control<QListWidget>(Main.get(), "lbInclude")->count(), 1);
  Control<QLineEdit>(Main.get(), "edExcFileTypes")->clear();
  Main->Scan()->crbStartClick(Control<QPushButton>(Main.get(), "crbStart"));
  ASSERT_TRUE(WaitFor([this] { return Main->Scan()->StartTag() == 0 && !IsScanRunning() && Model()->RowCount() > 0; }));
  ASSERT_EQ(Model()->RowCount(), 2);
  EXPECT_GE(RowOf(Tree.path(Files[0])), 0);
  EXPECT_GE(RowOf(Tree.path(Files[1])), 0);
  const QString Note = Control<QLabel>(Main.get(), "lbScanNote")->text();
  EXPECT_TRUE(Note.startsWith(QStringLiteral("1 track of the library has no file on this system, at \"") +
                              Tree.path(Files[2]).normalized(QString::NormalizationForm_D) + QLatin1Char('"')))
      << Note.toStdString();
  EXPECT_TRUE(Note.contains(QStringLiteral("1 track of the library is not used: its location \"") + Climbing +
                            QStringLiteral("\" names no single file")))
      << Note.toStdString();
}

// The box telling that the library cannot be read comes up over the main window, placed there by the program:
// the offscreen platform has no window manager to place it. The scan's end brings the main window forward while
// the box is up: the box stays the window in front, which takes the clicks.
TEST_F(ITunesAddFolderWindowTest, TheLibrarysErrorBoxComesUpOverTheMainWindow) {
  OpenWindow();
  Main->move(0, 0);
  SetDialogs(nullptr);  // the real message box
  QRect Box;
  QWidget* Front = nullptr;
  QTimer::singleShot(200, [this, &Box, &Front] {
    if (auto* W = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
      Box = W->frameGeometry();
      BringWindowToFront(Main.get());  // what the main window's activation does as a scan ends
      QApplication::processEvents();
      Front = QApplication::activeWindow();
      EXPECT_EQ(Front, W) << (Front ? Front->objectName().toStdString() : std::string("none"));
      W->done(1);
    }
  });
  TiTunesXMLfs::ErrorHook(QStringLiteral("The music library file \"x.xml\" cannot be read: it holds no property list"));
  SetDialogs(&Dlg);
  ASSERT_FALSE(Box.isEmpty());
  const QPoint Over = Main->frameGeometry().center();
  EXPECT_LE(std::abs(Box.center().x() - Over.x()), 2) << Box.center().x() << " " << Over.x();
  EXPECT_LE(std::abs(Box.center().y() - Over.y()), 2) << Box.center().y() << " " << Over.y();
}

}  // namespace
}  // namespace twinlark::test
