// The iTunes playlist picker over the fixture library: the tree, the pictures of the kinds, the answer, and the
// warning window when the library file is missing.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QThread>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTreeWidget>

#include "plugins/media/ui/zuqSelectFolderBase.h"
#include "plugins/media/ui/zuqiTunesFolderBrowse.h"
#include "plugins/media/zuqScanITunes.h"
#include "LibraryReadingWait.h"
#include "support/ITunesFixture.h"
#include "support/ScriptedDialogs.h"

using namespace twinlark::test;

namespace {

// Gathers the first-column texts of an item's direct children in the order the tree shows them, so
// the tests can check both which playlists appear and how they are sorted.
QStringList Texts(QTreeWidgetItem* Item) {
  QStringList L;
  for (int I = 0; I < Item->childCount(); ++I) L << Item->child(I)->text(0);
  return L;
}

// SelectFolder is driven with both dialogs scripted. The picker handler records what the tree
// shows, checks each kind's picture and picks a playlist. The test then checks the folder handed
// back, a second reading after the file changes, and a cancel.
TEST(ITunesPickerTest, PicksAPlaylistFromTheLibraryTree) {
  InstallMediaPickers();
  TempTree Tree;
  ITunesLibraryFixture Fixture(Tree);
  auto Plugin = std::make_shared<TiTunesXMLfs>();
  Plugin->LibraryFileOverride = Fixture.Xml();
  TScriptedDialogs D;
  TScriptedDialogsScope Scope(D);
  D.DialogHandlers[QStringLiteral("TfmReadLibrary")] = &WaitForLibraryReading;
  QStringList Library, Music;
  bool IconsOk = false;
  // The handler runs while the picker is shown and its return value becomes the dialog's result.
  // mrOk together with a current item is what makes SelectFolder return that item's folder.
  D.DialogHandlers[QStringLiteral("TfrITFolderBrowse")] = [&](QDialog& Dlg) {
    auto& F = static_cast<TfrITFolderBrowse&>(Dlg);
    QTreeWidgetItem* Top = F.FoldersTree->topLevelItem(0);
    EXPECT_TRUE(Top->isExpanded());
    Library = Texts(Top);
    // The library's children sort as Movies, Music, Music, so the music playlist sits at index 1
    // or 2. The one of the two that has children is taken as the music playlist.
    QTreeWidgetItem* M = Top->child(1)->childCount() ? Top->child(1) : Top->child(2);  // the music playlist
    Music = Texts(M);
    // The tree items' pictures and the dialog's image labels are separate pixmaps, so they are
    // compared as images. Equal images mean the item was given that kind's picture.
    auto Icon = [](QTreeWidgetItem* I) { return static_cast<TTreeViewItemZuq*>(I)->Icon().toImage(); };
    EXPECT_FALSE(F.imMaster->pixmap().isNull());
    EXPECT_EQ(Icon(Top), F.imMaster->pixmap().toImage());
    EXPECT_EQ(Icon(M), F.imMusic->pixmap().toImage());
    EXPECT_EQ(Icon(M->child(0)), F.imFolder->pixmap().toImage());  // Mixes, a folder
    // The second child, Q, gets the coloured folder picture, unlike the folder Mixes.
    EXPECT_EQ(Icon(M->child(1)), F.imFolderColor->pixmap().toImage());
    IconsOk = true;
    // Picking Q here is what yields the display path checked after SelectFolder returns.
    F.FoldersTree->setCurrentItem(M->child(1));
    return int(mrOk);
  };
  IVirtualFolderPtr Dir;
  ASSERT_TRUE(Plugin->SelectFolder(QStringLiteral("Playlists"), QString(), false, nullptr, Dir));
  ASSERT_TRUE(Dir);
  // The display path joins the names from the library down to the playlist with backslashes,
  // opening and closing with one.
  EXPECT_EQ(Dir->DisplayPath(), QStringLiteral("\\Library\\Music\\Q\\"));
  // Children sorted by name; the library's own children too.
  EXPECT_EQ(Library, (QStringList{QStringLiteral("Movies"), QStringLiteral("Music"), QStringLiteral("Music")}));
  EXPECT_EQ(Music, (QStringList{QStringLiteral("Mixes"), QStringLiteral("Q")}));
  EXPECT_TRUE(IconsOk);

  // The library file changed since it was read: the picker reads it again.
  {
    // The fixture's file is read, one playlist is renamed, and the result is written back under
    // the same name. The next call must show the new name, so the tree from the first reading is
    // not reused.
    QFile F(Fixture.Xml());
    ASSERT_TRUE(F.open(QIODevice::ReadOnly));
    QByteArray Xml = F.readAll();
    F.close();
    Xml.replace("<string>Q</string>", "<string>Q renamed</string>");
    Tree.write(QStringLiteral("iTunes Music Library.xml"), Xml);
  }
  D.DialogHandlers[QStringLiteral("TfrITFolderBrowse")] = [&](QDialog& Dlg) {
    QTreeWidgetItem* Top = static_cast<TfrITFolderBrowse&>(Dlg).FoldersTree->topLevelItem(0);
    QTreeWidgetItem* M = Top->child(1)->childCount() ? Top->child(1) : Top->child(2);
    Music = Texts(M);
    return int(mrCancel);
  };
  // The handler cancels after recording the tree, so SelectFolder reports false even though the
  // library was read.
  EXPECT_FALSE(Plugin->SelectFolder(QString(), QString(), false, nullptr, Dir));
  EXPECT_EQ(Music, (QStringList{QStringLiteral("Mixes"), QStringLiteral("Q renamed")}));

  // Cancel: no playlist.
  D.DialogHandlers[QStringLiteral("TfrITFolderBrowse")] = [](QDialog&) { return int(mrCancel); };
  EXPECT_FALSE(Plugin->SelectFolder(QString(), QString(), false, nullptr, Dir));
  // After a cancel, Dir is empty again, although the first call had set it.
  EXPECT_FALSE(Dir);
}

TEST(ITunesPickerTest, MissingLibraryWarnsAndShowsNoPicker) {
  InstallMediaPickers();
  TempTree Tree;
  auto Plugin = std::make_shared<TiTunesXMLfs>();
  Plugin->LibraryFileOverride = Tree.path(QStringLiteral("missing.xml"));
  TScriptedDialogs D;
  TScriptedDialogsScope Scope(D);
  QString Text1, Text2;
  // Only the warning window is scripted. Had the picker been opened, it would appear in D.Calls
  // and fail the count below.
  D.DialogHandlers[QStringLiteral("TfmiTunes")] = [&](QDialog& Dlg) {
    Text2 = static_cast<TfmiTunes&>(Dlg).Text2->text();
    // The warning window is expected at its fixed size of 560 by 268.
    EXPECT_EQ(Dlg.size(), QSize(560, 268));
    Text1 = static_cast<TfmiTunes&>(Dlg).Text1->text();
    return int(mrOk);
  };
  IVirtualFolderPtr Dir;
  EXPECT_FALSE(Plugin->SelectFolder(QString(), QString(), false, nullptr, Dir));
  EXPECT_FALSE(Plugin->SelectFolder(QString(), QString(), false, nullptr, Dir));
  // Each call shows the warning again, so the missing file is looked for on every call rather than
  // remembered.
  ASSERT_EQ(D.Calls.size(), 2u);  // the warning each time the picker is asked for; never the picker itself
  EXPECT_EQ(D.Calls[0].Text, QStringLiteral("TfmiTunes"));
  // The product's name, where the file goes on this system and the settings key that names it; no word of
  // a media player's preferences.
  EXPECT_EQ(Text1, QStringLiteral("Twinlark cannot find a music library file."));
  EXPECT_TRUE(Text2.contains(QStringLiteral("iTunes Music Library.xml")));
  // The text must name the folder where the file is looked for on this system, with the quote that
  // closes that path.
  EXPECT_TRUE(Text2.contains(QStringLiteral("/iTunes\"")));
  EXPECT_TRUE(Text2.contains(QStringLiteral("ITunesLibraryXml")));
  EXPECT_TRUE(Text2.contains(QStringLiteral("[Sources]")));
  EXPECT_FALSE(Text2.contains(QStringLiteral("Preferences")));
}

TEST(ITunesPickerTest, ReadingCanBeCancelledAndAFailureIsTold) {
  InstallMediaPickers();
  TempTree Tree;
  ITunesLibraryFixture Fixture(Tree);
  TScriptedDialogs D;
  TScriptedDialogsScope Scope(D);
  // Cancel in the wait window: no picker, no message, and the next try reads the library.
  auto Plugin = std::make_shared<TiTunesXMLfs>();
  Plugin->LibraryFileOverride = Fixture.Xml();
  // A reading that only the window's Cancel ends (as a large file's reading does while the user waits).
  TiTunesXMLfs* P = Plugin.get();
  // This hook blocks until CancelRead is set, for at most ten seconds, and then reports true. As a
  // result, the reading ends only through the wait window's Cancel or the time limit.
  Plugin->IsCancelled = [P] {
    QDeadlineTimer Limit(10000);
    while (!P->CancelRead && !Limit.hasExpired()) QThread::msleep(1);
    return true;
  };
  D.DialogHandlers[QStringLiteral("TfmReadLibrary")] = [](QDialog& Dlg) {
    // The test relies on Cancel setting CancelRead. Without it, the hook above waits out its full
    // ten seconds.
    static_cast<TfmReadLibrary&>(Dlg).bCancel->click();
    return Dlg.result();
  };
  IVirtualFolderPtr Dir;
  EXPECT_FALSE(Plugin->SelectFolder(QString(), QString(), false, nullptr, Dir));
  // Pending events are handled first, so a message posted by the failed reading would be in
  // D.Calls before the checks run.
  QCoreApplication::processEvents();
  for (const auto& C : D.Calls) EXPECT_NE(C.Text, QStringLiteral("TfrITFolderBrowse"));
  for (const auto& C : D.Calls) EXPECT_NE(C.Kind, QStringLiteral("MessageDlg"));
  // A cancelled reading leaves the plugin unread, which is why the next attempt reads the library
  // again.
  EXPECT_FALSE(Plugin->Initialized());

  // A truncated library file: the message names the file and the cause.
  const QString Broken = Tree.write(QStringLiteral("broken.xml"), "<plist><dict><key>Tracks</key><dict>");
  auto Bad = std::make_shared<TiTunesXMLfs>();
  Bad->LibraryFileOverride = Broken;
  D.Calls.clear();
  D.DialogHandlers[QStringLiteral("TfmReadLibrary")] = &WaitForLibraryReading;
  EXPECT_FALSE(Bad->SelectFolder(QString(), QString(), false, nullptr, Dir));
  QCoreApplication::processEvents();
  QStringList Messages;
  for (const auto& C : D.Calls)
    if (C.Kind == QStringLiteral("MessageDlg")) Messages << C.Text;
  ASSERT_EQ(Messages.size(), 1);
  EXPECT_TRUE(Messages[0].contains(Broken));
  EXPECT_TRUE(Messages[0].contains(QStringLiteral("ends early")));
}

// A library whose playlists share a persistent id, the second naming it as its parent, opens with a tree that
// ends; playlists nested 30,000 deep are refused with a message and no picker.
TEST(ITunesPickerTest, ATreeThatLoopsOrNestsTooDeeplyNeverHangsThePicker) {
  InstallMediaPickers();
  TempTree Tree;
  ITunesLibraryFixture Fixture(Tree);
  auto Plugin = std::make_shared<TiTunesXMLfs>();
  // In this library, playlists share a persistent id and the second names it as its parent. The
  // tree built from it must still end.
  Plugin->LibraryFileOverride =
      Fixture.WriteLibrary(QStringLiteral("itunes/repeated-id.xml"), QStringLiteral("repeated.xml"));
  TScriptedDialogs D;
  TScriptedDialogsScope Scope(D);
  D.DialogHandlers[QStringLiteral("TfmReadLibrary")] = &WaitForLibraryReading;
  QStringList Music, First, Second;
  D.DialogHandlers[QStringLiteral("TfrITFolderBrowse")] = [&](QDialog& Dlg) {
    QTreeWidgetItem* M = static_cast<TfrITFolderBrowse&>(Dlg).FoldersTree->topLevelItem(0)->child(0);
    Music = Texts(M);
    First = Texts(M->child(0));
    Second = Texts(M->child(0)->child(0));
    static_cast<TfrITFolderBrowse&>(Dlg).FoldersTree->setCurrentItem(M->child(0)->child(0));
    return int(mrOk);
  };
  IVirtualFolderPtr Dir;
  ASSERT_TRUE(Plugin->SelectFolder(QString(), QString(), false, nullptr, Dir));
  // The chain stops after Second, which is shown with no children instead of repeating itself.
  EXPECT_EQ(Music, (QStringList{QStringLiteral("First"), QStringLiteral("Self")}));
  EXPECT_EQ(First, QStringList{QStringLiteral("Second")});
  EXPECT_TRUE(Second.isEmpty());
  EXPECT_EQ(Dir->DisplayPath(), QStringLiteral("\\Library\\Music\\First\\Second\\"));

  // 30,000 playlists, each after the first naming its predecessor as parent, make a chain 30,000
  // levels deep. That is far past the 256-level limit the message states.
  QByteArray Xml = "<plist><dict><key>Tracks</key><dict/><key>Playlists</key><array>"
                   "<dict><key>Name</key><string>####!####</string><key>Master</key><true/></dict>";
  for (int I = 0; I < 30000; ++I)
    Xml += "<dict><key>Name</key><string>L</string><key>Playlist Persistent ID</key><string>P" +
           QByteArray::number(I) + "</string>" +
           (I ? "<key>Parent Persistent ID</key><string>P" + QByteArray::number(I - 1) + "</string>" : QByteArray()) +
           "</dict>";
  Xml += "</array></dict></plist>";
  auto Deep = std::make_shared<TiTunesXMLfs>();
  Deep->LibraryFileOverride = Tree.write(QStringLiteral("deep.xml"), Xml);
  D.Calls.clear();
  EXPECT_FALSE(Deep->SelectFolder(QString(), QString(), false, nullptr, Dir));
  QCoreApplication::processEvents();
  QStringList Messages;
  for (const auto& C : D.Calls) {
    EXPECT_NE(C.Text, QStringLiteral("TfrITFolderBrowse"));
    if (C.Kind == QStringLiteral("MessageDlg")) Messages << C.Text;
  }
  ASSERT_EQ(Messages.size(), 1);
  EXPECT_TRUE(Messages[0].contains(QStringLiteral("nest more than 256 levels deep")));
}

TEST(ITunesPickerTest, PlaylistsSortAsTheLanguageDoesIgnoringCase) {
  InstallMediaPickers();
  TempTree Tree;
  // The six extra playlists have no persistent or parent id. As the handler below reads them, they
  // appear as the children of Music.
  QByteArray Xml = "<plist><dict><key>Tracks</key><dict/><key>Playlists</key><array>"
                   "<dict><key>Name</key><string>####!####</string><key>Master</key><true/>"
                   "<key>Playlist Persistent ID</key><string>M</string></dict>"
                   "<dict><key>Name</key><string>Music</string><key>Music</key><true/>"
                   "<key>Playlist Persistent ID</key><string>U</string></dict>";
  for (const char* Name : {"beta", "Zeta", "alpha", "Ärger", "Beta 10", "Beta 9"})
    Xml += QByteArray("<dict><key>Name</key><string>") + Name + "</string></dict>";
  Xml += "</array></dict></plist>";
  auto Plugin = std::make_shared<TiTunesXMLfs>();
  Plugin->LibraryFileOverride = Tree.write(QStringLiteral("lib.xml"), Xml);
  TScriptedDialogs D;
  TScriptedDialogsScope Scope(D);
  D.DialogHandlers[QStringLiteral("TfmReadLibrary")] = &WaitForLibraryReading;
  QStringList Music;
  D.DialogHandlers[QStringLiteral("TfrITFolderBrowse")] = [&](QDialog& Dlg) {
    Music = Texts(static_cast<TfrITFolderBrowse&>(Dlg).FoldersTree->topLevelItem(0)->child(0));
    return int(mrCancel);
  };
  IVirtualFolderPtr Dir;
  // The German locale is set only around the call and the previous default is restored right
  // after. This keeps the sort order from leaking into other tests.
  const QLocale Saved;
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  Plugin->SelectFolder(QString(), QString(), false, nullptr, Dir);
  QLocale::setDefault(Saved);
  // Case is ignored, "Ärger" sorts with the a's under German rules, and "Beta 9" comes before
  // "Beta 10". The numbers are therefore compared by value, not character by character.
  EXPECT_EQ(Music, (QStringList{QStringLiteral("alpha"), QStringLiteral("Ärger"), QStringLiteral("beta"),
                                QStringLiteral("Beta 9"), QStringLiteral("Beta 10"), QStringLiteral("Zeta")}));
}

}  // namespace
