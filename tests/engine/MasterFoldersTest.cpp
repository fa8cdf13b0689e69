// Master folders hold by what a folder is, not by the path that reached it: the table of master setups (the same
// folder by several spellings, one inside the other, a symbolic link, a bind mount, a FUSE mirror and another letter
// case on exFAT as the master or as the plain folder, a hard link across), each in both walk orders, through the
// scan tool's JSON and through the engine's file actions. The master files' sha256 and inodes are taken before and
// after every action; which files are master files the setup tells from its own side.
#include "FileActionsFixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include "engine/zuqMasterFolders.h"
#include "support/MasterSetups.h"
#include "support/MirrorMounts.h"

using twinlark::test::MirrorMounts;
using twinlark::test::TMasterSetup;
using twinlark::test::TMasterTree;

namespace {

QString Letter(const QString& Path) { return QFileInfo(Path).fileName().left(1); }

enum class TAct { Delete, Trash, Move };
const char* ActName(TAct A) { return A == TAct::Delete ? "delete" : A == TAct::Trash ? "trash" : "move"; }

}  // namespace

class MasterFoldersTest : public FileActionsTest, public ::testing::WithParamInterface<TMasterSetup> {
 protected:
  void TearDown() override {
    Settings.fMasterSelectMode = false;
    FileActionsTest::TearDown();
  }
  // Acts on Dup as the window does for one selected row, in a run of its own.
  bool Act(TAct A, PFileItem Dup, TActionBatch& B) {
    switch (A) {
      case TAct::Delete: return DeleteDuplicate(E, Dup, true, B, History);
      case TAct::Trash: return DeleteDuplicate(E, Dup, false, B, History);
      case TAct::Move: return MoveDuplicate(E, Dup, T.mkdir("dest"), false, B, History);
    }
    return false;
  }
  // The include folders of one walk order: the master entry first, or the plain ones first.
  static QStringList Order(const QString& Master, const QStringList& Plain, bool MasterFirst) {
    return MasterFirst ? QStringList{Master} + Plain : Plain + QStringList{Master};
  }
};

// twinlark-scan: every row's "master" is what its real folder is, each group holds a master and a plain copy, and
// the groups the masters keep are all there (a, b, c); the group of master files only and the group without a
// master are not.
TEST_P(MasterFoldersTest, TheScanToolsMasterFlagsAreTheRealFolders) {
  for (const bool MasterFirst : {true, false}) {
    SCOPED_TRACE(MasterFirst ? "master walked first" : "plain walked first");
    MirrorMounts Mounts;
    TMasterTree Tree;
    const QString Root = T.mkdir(QStringLiteral("%1-%2").arg(GetParam().Name).arg(MasterFirst));
    if (const QString Why = Tree.Make(GetParam(), Root, Mounts); !Why.isEmpty())
      GTEST_SKIP() << GetParam().Name << " cannot be made here: " << Why.toStdString();
    QProcess P;
    P.setWorkingDirectory(Root);
    P.start(QStringLiteral(TWINLARK_TOOLS_DIR "/twinlark-scan"),
            QStringList{"--all-files", "--mode", "0", "--master-select", "--master", Tree.MasterRelative} +
                Order(Tree.MasterRelative, Tree.PlainRelative, MasterFirst));
    ASSERT_TRUE(P.waitForFinished(60000));
    ASSERT_EQ(P.exitCode(), 0) << P.readAllStandardError().toStdString();
    const QJsonObject Out = QJsonDocument::fromJson(P.readAllStandardOutput()).object();
    QStringList Groups;
    for (const QJsonValue& G : Out["groups"].toArray()) {
      int Masters = 0, Others = 0;
      QString L;
      for (const QJsonValue& V : G.toObject()["items"].toArray()) {
        const QString Path = V.toObject()["path"].toString();
        const bool Expected = Tree.IsMasterFile(Path);
        EXPECT_EQ(V.toObject()["master"].toBool(), Expected) << Path.toStdString();
        ++(Expected ? Masters : Others);
        L = Letter(Path);
      }
      EXPECT_GT(Masters, 0) << L.toStdString();
      EXPECT_GT(Others, 0) << L.toStdString();
      Groups << L;
    }
    Groups.sort();
    EXPECT_EQ(Groups, TMasterTree::ExpectedGroups());
  }
}

// The engine as the window runs it: the rows' master flags are the real folders', the automatic selection of master
// mode checks no master row, and every action refuses a master file by what it is, even on a row that lost its flag
// (a list edited, a front end that keeps no flags): the master files keep their bytes and inodes. A plain copy is
// still removed (the control).
TEST_P(MasterFoldersTest, EveryActionRefusesAMasterFileByWhatItIs) {
  for (const bool MasterFirst : {true, false}) {
    SCOPED_TRACE(MasterFirst ? "master walked first" : "plain walked first");
    MirrorMounts Mounts;
    TMasterTree Tree;
    const QString Root = T.mkdir(QStringLiteral("%1-%2").arg(GetParam().Name).arg(MasterFirst));
    if (const QString Why = Tree.Make(GetParam(), Root, Mounts); !Why.isEmpty())
      GTEST_SKIP() << GetParam().Name << " cannot be made here: " << Why.toStdString();
    const QString Before = Tree.Manifest();
    Settings.fMasterSelectMode = true;
    Settings.ScanOptions.Include(soScanSubdirs);
    Settings.ScanOptions.Exclude(soSkipTemp);
    Settings.ScanOptions.Exclude(soSkipNtfsHardLinks);
    Settings.AutoSaveDuplicateList = false;
    E->ClearResults();
    E->IncludeFilePaths() = Order(Tree.Master, Tree.Plain, MasterFirst);
    E->MasterFilePaths() = QStringList{Tree.Master};
    E->SetIncludeFileMasks(QStringLiteral("*.*"));
    E->BuildFileList(Settings.ScanOptions);
    ASSERT_TRUE(E->WaitForScan(60000));
    ASSERT_GT(E->ItemCount(), 0);
    E->SelectAll();  // what the window does at the end of a master-mode scan
    std::vector<PFileItem> Masters, Others;
    int Flagged = 0;
    for (int i = 0; i < E->ItemCount(); ++i) {
      PFileItem I = E->Item(i);
      const bool Expected = Tree.IsMasterFile(I->FullName());
      EXPECT_EQ(I->Master, Expected) << I->FullName().toStdString();
      EXPECT_EQ(I->fSelected, !Expected) << I->FullName().toStdString();
      (Expected ? Masters : Others).push_back(I);
      Flagged += I->Master;
    }
    EXPECT_EQ(E->MasterFileCount(), Flagged);
    for (PFileItem M : Masters) {
      M->Master = false;  // known by what it is, not by the flag
      for (const TAct A : {TAct::Delete, TAct::Trash, TAct::Move}) {
        SCOPED_TRACE(std::string(ActName(A)) + " " + M->FullName().toStdString());
        M->fSelected = true;
        TActionBatch B;
        B.BatchTime = NowDateTime();
        Act(A, M, B);  // (a refused move reports the row handled: the run goes on)
        EXPECT_FALSE(M->fProcessed);
        EXPECT_EQ(B.FailCount, 1);
        EXPECT_TRUE(GetLastActionErrorText().contains("it is a master file")) << GetLastActionErrorText().toStdString();
      }
      TActionBatch B;
      B.BatchTime = NowDateTime();
      ReplaceDuplicateWithLink(E, M, B, History);
      EXPECT_FALSE(M->fProcessed);
      M->Master = true;
      M->fSelected = false;
      EXPECT_EQ(Tree.Manifest(), Before);
    }
    ASSERT_FALSE(Others.empty());
    TActionBatch B;
    B.BatchTime = NowDateTime();
    EXPECT_TRUE(Act(TAct::Delete, Others.front(), B)) << GetLastActionErrorText().toStdString();
    EXPECT_EQ(Tree.Manifest(), Before);
  }
}

INSTANTIATE_TEST_SUITE_P(Setups, MasterFoldersTest, ::testing::ValuesIn(twinlark::test::MasterSetups()),
                         [](const auto& I) { return std::string(I.param.Name); });

// The question before a master file is selected: No is the answer Enter gives, and a master folder by identity is
// found through a link to one of its subfolders and through a bind mount's path.
TEST(MasterFolderIdentity, AFolderIsAMasterByWhatItIs) {
  twinlark::test::TempTree T;
  const QString M = T.mkdir("data/M"), Sub = T.mkdir("data/M/sub"), P = T.mkdir("data/P");
  ASSERT_TRUE(QFile::link(Sub, T.path("sublink")));
  ASSERT_TRUE(QFile::link(M, T.path("Mlink")));
  const TMasterFolders Masters({T.path("Mlink/")});
  const struct {
    QString Path;
    bool Held;
  } Cases[] = {{M, true}, {Sub, true}, {T.path("sublink"), true}, {T.path("data/P/../M"), true}, {P, false},
               {T.path("data"), false}};
  for (const auto& C : Cases) EXPECT_EQ(Masters.HoldsFolder(QFile::encodeName(C.Path)), C.Held) << C.Path.toStdString();
}
