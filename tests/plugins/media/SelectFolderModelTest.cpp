// The fill rules of the folder picker's tree: a scanner's folders, a whole virtual tree, and the live listing
// that stays one level ahead of what the user has opened.
#include <gtest/gtest.h>

#include "plugins/media/zuqScannerBase.h"
#include "plugins/media/zuqSelectFolderModel.h"
#include "support/FakeFolderSource.h"

using namespace twinlark::test;

namespace {

QStringList Texts(const TSelectFolderNode& N) {
  QStringList L;
  for (const auto& C : N.Children) L << C->Text;
  return L;
}

TEST(SelectFolderModelTest, ScannerTreeDepthFirstWithNamesAndIcons) {
  TFolderRoot Root;
  TFolderBase* Lib = Root.AddNew(QStringLiteral("/home/u/Pictures/A.photoslibrary"), QStringLiteral("1"));
  Lib->FIcon = QByteArray("icon");
  Lib->AddNew(QStringLiteral("z"));
  Lib->AddNew(QStringLiteral("b"));
  Root.AddNew(QStringLiteral("Other"));

  TSelectFolderNode Tree;
  ASSERT_TRUE(FillScannerTree(Tree, Root));
  // Scanner folders keep the tree's order; they are not sorted.
  EXPECT_EQ(Texts(Tree), (QStringList{QStringLiteral("/home/u/Pictures/A.photoslibrary"), QStringLiteral("Other")}));
  EXPECT_EQ(Texts(*Tree.Child(0)), (QStringList{QStringLiteral("z"), QStringLiteral("b")}));
  EXPECT_EQ(Tree.Child(0)->Folder, Lib);
  EXPECT_EQ(Tree.Child(0)->Icon, QByteArray("icon"));
  EXPECT_EQ(Tree.Child(0)->Child(0)->Parent, Tree.Child(0));

  TFolderRoot Empty;
  TSelectFolderNode None;
  EXPECT_FALSE(FillScannerTree(None, Empty));
}

TEST(SelectFolderModelTest, WholeTreeSortsBelowTheTopLevel) {
  FakeFolderSource Src({"Zed/b", "Zed/A", "Zed/c/x", "Alpha"});
  TSelectFolderFiller F(&Src);
  F.IconOf = [](const IVirtualFolderPtr& V) { return V->DisplayName().toUtf8(); };
  TSelectFolderNode Tree;
  ASSERT_TRUE(F.FillVirtualTree(Tree, nullptr));
  EXPECT_EQ(Texts(Tree), (QStringList{QStringLiteral("Zed"), QStringLiteral("Alpha")}));  // the source's order
  EXPECT_EQ(Texts(*Tree.Child(0)), (QStringList{QStringLiteral("A"), QStringLiteral("b"), QStringLiteral("c")}));
  EXPECT_EQ(Texts(*Tree.Child(0)->Child(2)), QStringList{QStringLiteral("x")});
  EXPECT_EQ(Tree.Child(1)->Icon, QByteArray("Alpha"));
  EXPECT_EQ(Tree.Child(0)->VFolder->DisplayPath(), QStringLiteral("\\Zed\\"));

  FakeFolderSource Nothing({});
  TSelectFolderFiller G(&Nothing);
  TSelectFolderNode Empty;
  EXPECT_FALSE(G.FillVirtualTree(Empty, nullptr));
  EXPECT_EQ(Empty.Count(), 0);
}

TEST(SelectFolderModelTest, LiveListingStaysOneLevelAheadAndListsEachFolderOnce) {
  FakeFolderSource Src({"A/A1/A11/A111", "A/A2", "B/B1"});
  TSelectFolderFiller F(&Src);
  F.IconOf = [](const IVirtualFolderPtr&) { return QByteArray(); };
  QStringList Status;
  F.SetStatus = [&](const QString& S) { Status << S; };
  TSelectFolderNode Tree;
  ASSERT_TRUE(F.FillVirtualTreeLive(Tree, nullptr, true));
  // The top level and its children are listed; the top level counts as filled, its children do not.
  EXPECT_EQ(Src.TotalListings(), 3);
  EXPECT_EQ(Status.first(), QStringLiteral("Processing ..."));
  EXPECT_EQ(Status.last(), QString());
  EXPECT_TRUE(Status.contains(QStringLiteral("Processing : \\A\\")));
  TSelectFolderNode* A = Tree.Child(0);
  ASSERT_EQ(Texts(*A), (QStringList{QStringLiteral("A1"), QStringLiteral("A2")}));
  EXPECT_TRUE(A->isLiveFilled);
  EXPECT_FALSE(A->Child(0)->isLiveFilled);
  EXPECT_EQ(A->Child(0)->Count(), 0);

  // Opening A lists what its children lack: their children and, one ahead, their grandchildren.
  F.TreeItemExpanded(*A);
  EXPECT_EQ(Src.Listings[QStringLiteral("\\A\\A1\\")], 1);
  EXPECT_EQ(Src.Listings[QStringLiteral("\\A\\A2\\")], 1);
  EXPECT_EQ(Src.Listings[QStringLiteral("\\A\\A1\\A11\\")], 1);
  EXPECT_TRUE(A->Child(0)->isLiveFilled);
  EXPECT_TRUE(A->Child(0)->Child(0)->isLiveFilled);
  EXPECT_EQ(Texts(*A->Child(0)->Child(0)), QStringList{QStringLiteral("A111")});
  EXPECT_FALSE(A->Child(0)->Child(0)->Child(0)->isLiveFilled);

  // Opening it again, or opening A1 whose children are filled, lists nothing new.
  const int Before = Src.TotalListings();
  F.TreeItemExpanded(*A);
  F.TreeItemExpanded(*A->Child(0));
  EXPECT_EQ(Src.TotalListings(), Before);
  // One level further down the next listing is due again.
  F.TreeItemExpanded(*A->Child(0)->Child(0));
  EXPECT_EQ(Src.Listings[QStringLiteral("\\A\\A1\\A11\\A111\\")], 1);
}

TEST(SelectFolderModelTest, LiveListingStopsWhenTheUserCancels) {
  FakeFolderSource Src({"A/x", "B/y", "C/z"});
  TSelectFolderFiller F(&Src);
  F.IconOf = [](const IVirtualFolderPtr&) { return QByteArray(); };
  bool Cancel = false;
  F.Cancelled = [&] { return Cancel; };
  QString LastStatus = QStringLiteral("unset");
  F.SetStatus = [&](const QString& S) { LastStatus = S; };
  // The user cancels while the first folder's children are listed.
  F.ProcessEvents = [&] {
    if (Src.TotalListings() >= 1) Cancel = true;
  };
  TSelectFolderNode Tree;
  F.FillVirtualTreeLive(Tree, nullptr, true);
  // The folder being added when the user cancelled is the last one; nothing further is asked for.
  EXPECT_EQ(Tree.Count(), 2);
  EXPECT_EQ(Src.TotalListings(), 1);
  EXPECT_EQ(LastStatus, QString());
}

}  // namespace
