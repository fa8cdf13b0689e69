// Screenshots of the library windows in a private home: the folder selection window over Photos libraries
// found below ~/Pictures and the iTunes playlist picker over the test library. Run it under a display
// (take-media-screenshots.sh uses xvfb-run).
//
//   twinlark-media-screenshots --out DIR [--lang CODE]
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <QPushButton>
#include <QTreeWidget>
#include <QUrl>

#include "../WindowControls.h"
#include "ShotHome.h"
#include "ShotStart.h"
#include "core/zuqSettings.h"
#include "engine/zuqScanEngine.h"
#include "engine/zuqScanEngineIntf.h"
#include "engine/zuqUnits.h"
#include "plugins/media/ui/zuqCleaner.h"
#include "plugins/media/ui/zuqSelectFolderBase.h"
#include "plugins/media/zuqCleanerCore.h"
#include "plugins/media/ui/zuqiTunesFolderBrowse.h"
#include "plugins/media/zuqScanITunes.h"
#include "plugins/media/zuqScannerPicturePhotos.h"
#include "ui/zuqCustomFonts.h"
#include "ui/zuqDialogHooks.h"
#include "ui/zuqDialogs.h"
#include "ui/zuqLanguageController.h"
#include "ui/zuqMain.h"

#include <cstdio>
#include <cstdlib>

namespace {

QString gOut, gLang;
int gFailed = 0;

void Shot(QWidget* W, const QString& Name) {
  W->show();
  Wait(600);
  const QString File = gOut + u'/' + Name + u'-' + gLang + QStringLiteral(".png");
  const bool Ok = W->grab().save(File, "PNG");
  QTextStream(stdout) << (Ok ? "wrote " : "FAILED ") << File << "\n";
  if (!Ok) ++gFailed;
}

}  // namespace

int main(int argc, char** argv) {
  ReadShotOptions(argc, argv, gOut, gLang);
  TPrivateHome Home(QDir::tempPath() + QStringLiteral("/media-shots-XXXXXX"));
  if (!Home.isValid()) return 2;
  const QString H = Home.path();
  UsePrivateHome(H, {"Music"});

  QApplication App(argc, argv);
  StartShotApplication(gOut, gLang);

  // Photos libraries as the scanner finds them: two below Pictures, one deeper down with a long name.
  for (const char* Lib : {"Pictures/Photos Library.photoslibrary", "Pictures/Family.photoslibrary",
                          "Pictures/Archive/2019 Holidays in the Mountains.photoslibrary"})
    QDir(H).mkpath(QString::fromLatin1(Lib) + QStringLiteral("/database"));
  Settings.FComparisonMode = cmPhotos;
  {
    auto Scanner = TScannerBase::Create<TScannerPicturePhotos>();
    TfmSelectFolderBase Form;
    Form.FillScannerTree(Scanner.get());
    Form.tvFolderList->setCurrentItem(Form.tvFolderList->topLevelItem(0));
    Shot(&Form, QStringLiteral("photos-select-folder"));
  }
  Settings.FComparisonMode = 0;

  // The iTunes playlist picker over the test library.
  QFile In(QStringLiteral(TWINLARK_TEST_DATA_DIR "/itunes/Library.xml.in"));
  if (!In.open(QIODevice::ReadOnly)) return 3;
  QByteArray Xml = In.readAll();
  Xml.replace("@MUSIC@", (H + QStringLiteral("/Music")).toUtf8());
  const QString XmlFile = H + QStringLiteral("/Music/iTunes Music Library.xml");
  QFile Out(XmlFile);
  if (!Out.open(QIODevice::WriteOnly)) return 3;
  Out.write(Xml);
  Out.close();
  {
    TiTunesXMLfs Plugin;
    Plugin.LibraryFileOverride = XmlFile;
    TfrITFolderBrowse Form;
    Form.VirtualFSEnumerator = &Plugin;
    Form.FillTree(nullptr, nullptr);
    Form.FoldersTree->expandAll();
    Form.FoldersTree->setCurrentItem(Form.FoldersTree->topLevelItem(0)->child(0));
    Shot(&Form, QStringLiteral("itunes-playlists"));
  }
  // The reading's wait window, and the warning when no library file is found (the product's name, where the
  // file goes, the settings key).
  {
    TfmReadLibrary Wait;
    Shot(&Wait, QStringLiteral("itunes-reading"));
    TfmiTunes Warning;
    Shot(&Warning, QStringLiteral("itunes-missing-library"));
  }

  // The dead-track cleaner after a run over the test library (its file where the music folder keeps it).
  QDir(H).mkpath(QStringLiteral("Music/iTunes"));
  QFile::copy(XmlFile, H + QStringLiteral("/Music/iTunes/iTunes Music Library.xml"));
  InstallITunesPlugin();
  {
    TfmCleaner Cleaner;
    Cleaner.show();
    Cleaner.StartCleanup();
    QElapsedTimer T;
    T.start();
    while ((Cleaner.Running() || Cleaner.Timer1->isActive()) && T.elapsed() < 20000) Wait(20);
    Shot(&Cleaner, QStringLiteral("itunes-dead-tracks"));
  }

  // A library whose tracks are partly on a drive that is not mounted (its mount folder gone) and partly on one
  // whose mount folder is empty, with two copies of one song that are here: steps 2 and 3 of its scan, and the
  // cleaner over it.
  {
    const QString Songs = H + QStringLiteral("/Music/Songs");
    QDir().mkpath(Songs);
    QDir().mkpath(H + QStringLiteral("/mnt/backup"));
    QDir().mkpath(H + QStringLiteral("/media/cdrom"));  // the mount folder of another drive
    for (const char* Name : {"/Song.mp3", "/Song copy.mp3"}) {
      QFile F(Songs + QString::fromLatin1(Name));
      if (F.open(QIODevice::WriteOnly)) F.write(QByteArray(200000, 'x'));
    }
    QStringList Locations{Songs + QStringLiteral("/Song.mp3"), Songs + QStringLiteral("/Song copy.mp3")};
    for (int I = 1; I <= 7; ++I) Locations << H + QStringLiteral("/media/usb/Music/Track %1.mp3").arg(I);
    for (int I = 1; I <= 2; ++I) Locations << H + QStringLiteral("/mnt/backup/Live/Take %1.mp3").arg(I);
    QByteArray Lib = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n<key>Tracks</key><dict>\n";
    QByteArray Items;
    for (int I = 0; I < Locations.size(); ++I) {
      const QByteArray Id = QByteArray::number(I + 1);
      Lib += "<key>" + Id + "</key><dict><key>Track ID</key><integer>" + Id + "</integer><key>Name</key><string>T" +
             Id + "</string><key>Track Type</key><string>File</string><key>Location</key><string>file://" +
             QUrl::toPercentEncoding(Locations[I], "/") + "</string></dict>\n";
      Items += "<dict><key>Track ID</key><integer>" + Id + "</integer></dict>";
    }
    Lib += "</dict><key>Playlists</key><array><dict><key>Name</key><string>Library</string><key>Master</key><true/>"
           "<key>Playlist Persistent ID</key><string>M</string><key>Playlist Items</key><array>" + Items +
           "</array></dict></array></dict>\n</plist>\n";
    QFile Library(H + QStringLiteral("/Music/iTunes/iTunes Music Library.xml"));
    if (Library.open(QIODevice::WriteOnly | QIODevice::Truncate)) Library.write(Lib);
    Library.close();
    QElapsedTimer T;
    T.start();
    {
      TfmCleaner Cleaner;
      Cleaner.show();
      Cleaner.StartCleanup();
      while ((Cleaner.Running() || Cleaner.Timer1->isActive()) && T.elapsed() < 20000) Wait(20);
      Shot(&Cleaner, QStringLiteral("itunes-missing-drive-cleaner"));
      Cleaner.hide();
    }
    ClearScannerPlugins();
    RegisterScannerPlugin(CreateITunesLibraryPlugin());
    Settings.SetComparisonMode(cmITunes);
    Settings.ShowPreview = false;
    TfmMain Main;
    Main.resize(1280, 800);
    Main.show();
    Wait(300);
    Main.AddIncludeFolder(QStringLiteral("\\Library\\"));
    if (auto* Start = Main.findChild<QPushButton*>(QStringLiteral("crbStart"))) Start->click();
    T.restart();
    Wait(500);
    while (IsScanRunning() && T.elapsed() < 30000) Wait(50);
    Wait(1500);
    Shot(&Main, QStringLiteral("itunes-missing-drive-step2"));
    Main.SetActiveStep(3, true);
    Wait(800);
    Shot(&Main, QStringLiteral("itunes-missing-drive-step3"));
    // The pictures are taken: the main window's own way out (its questions, its saving) is not wanted here.
    std::fflush(stdout);
    std::_Exit(gFailed == 0 ? 0 : 1);

  }
  return gFailed == 0 ? 0 : 1;
}
