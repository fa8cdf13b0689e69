// The iTunes playlist picker over the fixture library: the tree, the pictures of the kinds, the answer, and the
// warning window when the library file is missing.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

#include "plugins/media/ui/zuqSelectFolderBase.h"
#include "plugins/media/ui/zuqiTunesFolderBrowse.h"
#include "plugins/media/zuqScanITunes.h"
#include "support/ITunesFixture.h"
#include "support/ScriptedDialogs.h"

using namespace twinlark::test;

namespace {

QStringList Texts(QTreeWidgetItem* Item) {
  QStringList L;
  for (int I = 0; I < Item->childCount(); ++I) L << Item->child(I)->text(0);
  return L;
}

TEST(ITunesPickerTest, PicksAPlaylistFromTheLibraryTree) {
  InstallMediaPickers();
  TempTree Tree;
  ITunesLibraryFixture Fixture(Tree);
  auto Plugin = std::make_shared<TiTunesXMLfs>();
  Plugin->LibraryFileOverride = Fixture.Xml();
  TScriptedDialogs D;
  TScriptedDialogsScope Scope(D);
  QStringList Library, Music;
  bool IconsOk = false;
  D.DialogHandlers[QStringLiteral("TfrITFolderBrowse")] = [&](QDialog& Dlg) {
    auto& F = static_cast<TfrITFolderBrowse&>(Dlg);
    QTreeWidgetItem* Top = F.FoldersTree->topLevelItem(0);
    EXPECT_TRUE(Top->isExpanded());
    Library = Texts(Top);
    QTreeWidgetItem* M = Top->child(1)->childCount() ? Top->child(1) : Top->child(2);  // the music playlist
    Music = Texts(M);
    auto Icon = [](QTreeWidgetItem* I) { return static_cast<TTreeViewItemZuq*>(I)->Icon().toImage(); };
    EXPECT_FALSE(F.imMaster->pixmap().isNull());
    EXPECT_EQ(Icon(Top), F.imMaster->pixmap().toImage());
    EXPECT_EQ(Icon(M), F.imMusic->pixmap().toImage());
    EXPECT_EQ(Icon(M->child(0)), F.imFolder->pixmap().toImage());  // Mixes, a folder
    EXPECT_EQ(Icon(M->child(1)), F.imFolderColor->pixmap().toImage());
    IconsOk = true;
    F.FoldersTree->setCurrentItem(M->child(1));
    return int(mrOk);
  };
  IVirtualFolderPtr Dir;
  ASSERT_TRUE(Plugin->SelectFolder(QStringLiteral("Playlists"), QString(), false, nullptr, Dir));
  ASSERT_TRUE(Dir);
  EXPECT_EQ(Dir->DisplayPath(), QStringLiteral("\\Library\\Music\\Q\\"));
  // Children sorted by name; the library's own children too.
  EXPECT_EQ(Library, (QStringList{QStringLiteral("Movies"), QStringLiteral("Music"), QStringLiteral("Music")}));
  EXPECT_EQ(Music, (QStringList{QStringLiteral("Mixes"), QStringLiteral("Q")}));
  EXPECT_TRUE(IconsOk);

  // Cancel: no playlist.
  D.DialogHandlers[QStringLiteral("TfrITFolderBrowse")] = [](QDialog&) { return int(mrCancel); };
  EXPECT_FALSE(Plugin->SelectFolder(QString(), QString(), false, nullptr, Dir));
  EXPECT_FALSE(Dir);
}

TEST(ITunesPickerTest, MissingLibraryWarnsAndShowsNoPicker) {
  InstallMediaPickers();
  TempTree Tree;
  auto Plugin = std::make_shared<TiTunesXMLfs>();
  Plugin->LibraryFileOverride = Tree.path(QStringLiteral("missing.xml"));
  TScriptedDialogs D;
  TScriptedDialogsScope Scope(D);
  QString Text2;
  D.DialogHandlers[QStringLiteral("TfmiTunes")] = [&](QDialog& Dlg) {
    Text2 = static_cast<TfmiTunes&>(Dlg).Text2->text();
    EXPECT_EQ(Dlg.size(), QSize(560, 268));
    return int(mrOk);
  };
  IVirtualFolderPtr Dir;
  EXPECT_FALSE(Plugin->SelectFolder(QString(), QString(), false, nullptr, Dir));
  EXPECT_FALSE(Plugin->SelectFolder(QString(), QString(), false, nullptr, Dir));
  ASSERT_EQ(D.Calls.size(), 2u);  // the warning each time the picker is asked for; never the picker itself
  EXPECT_EQ(D.Calls[0].Text, QStringLiteral("TfmiTunes"));
  EXPECT_TRUE(Text2.contains(QStringLiteral("Share iTunes Library XML")));
}

}  // namespace
