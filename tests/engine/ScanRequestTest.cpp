// The scan request: a run groups by the request it was given, not by what the global settings say, and engines
// with different requests in one process keep their own groups.
#include "ScanEngineTestSupport.h"
#include "engine/zuqScanRequest.h"

using namespace twinlark::test;

namespace {

class ScanRequestTest : public ScanEngineFixture {
 protected:
  // Two pairs that only the content finds (different names) and one pair that only the name finds (different
  // content), so the two modes give disjoint groups.
  void SetUp() override {
    ScanEngineFixture::SetUp();
    Tree.write("a/one.dat", Bytes(500, 1));
    Tree.write("b/copy-of-one.bin", Bytes(500, 1));
    Tree.write("a/two.dat", Bytes(700, 2));
    Tree.write("b/copy-of-two.bin", Bytes(700, 2));
    Tree.write("a/same-name.txt", Bytes(300, 3));
    Tree.write("b/same-name.txt", Bytes(400, 4));
  }

  TScanRequest Request(std::uint8_t Mode) const {
    TScanRequest R = ScanRequestFromSettings(Settings, Mode, TZuqCompareOptions{}, TZuqScanOptions{soScanSubdirs});
    R.IncludeMasks = QStringList{QStringLiteral("*.*")};
    R.IncludeFolders = QStringList{Tree.root()};
    return R;
  }

  static TGroups ContentGroups() {
    return Sorted({{"a/one.dat", "b/copy-of-one.bin"}, {"a/two.dat", "b/copy-of-two.bin"}});
  }
  static TGroups NameGroups() { return Sorted({{"a/same-name.txt", "b/same-name.txt"}}); }
};

TEST_F(ScanRequestTest, RunGroupsByTheRequestNotByTheSettings) {
  Settings.SetComparisonMode(cmFileName);
  TScanEngine E(cmFileName, TZuqCompareOptions{});
  E.BuildFileList(Request(cmCrcAndSize));
  // Settings changed while the run goes on do not reach it.
  Settings.SetComparisonMode(cmFileName);
  Settings.MusicTagsOptions = TMusicTagsOptions{mtTitle};
  ASSERT_TRUE(E.WaitForScan(60000));
  EXPECT_EQ(Sorted(Groups(E)), ContentGroups());
  EXPECT_EQ(E.CompareMode(), cmCrcAndSize);
  EXPECT_EQ(E.Request().Mode, cmCrcAndSize);
  // The request is the scan's own: the settings keep their mode.
  EXPECT_EQ(Settings.ComparisonMode(), cmFileName);
}

TEST_F(ScanRequestTest, TwoEnginesWithDifferentRequestsKeepTheirOwnGroups) {
  Settings.SetComparisonMode(cmByteByByte);
  TScanEngine Content(cmCrcAndSize, TZuqCompareOptions{});
  TScanEngine Names(cmCrcAndSize, TZuqCompareOptions{});
  Content.BuildFileList(Request(cmCrcAndSize));
  Names.BuildFileList(Request(cmFileName));
  ASSERT_TRUE(Content.WaitForScan(60000));
  ASSERT_TRUE(Names.WaitForScan(60000));
  EXPECT_EQ(Sorted(Groups(Content)), ContentGroups());
  EXPECT_EQ(Sorted(Groups(Names)), NameGroups());
}

// The request's own folders, masks, limits and exclusions decide what the walk takes, whatever the engine was
// given through its setters.
TEST_F(ScanRequestTest, WalkTakesTheRequestsFoldersMasksAndLimits) {
  TScanEngine E(cmCrcAndSize, TZuqCompareOptions{});
  E.IncludeFilePaths().append(Tree.path(QStringLiteral("b")));
  E.SetIncludeFileMasks(QStringLiteral("*.txt"));
  TScanRequest R = Request(cmCrcAndSize);
  R.ExcludeMasks = QStringList{QStringLiteral("two.*")};
  R.SizeMin = 450;
  E.BuildFileList(R);
  ASSERT_TRUE(E.WaitForScan(60000));
  EXPECT_EQ(Sorted(Groups(E)), Sorted({{"a/one.dat", "b/copy-of-one.bin"}}));

  // A folder of the exclusion list is not walked.
  R = Request(cmCrcAndSize);
  R.PermanentExclusions = QStringList{Tree.path(QStringLiteral("b"))};
  Settings.PermanentExclusions.clear();
  E.BuildFileList(R);
  ASSERT_TRUE(E.WaitForScan(60000));
  EXPECT_TRUE(Groups(E).empty());
}

}  // namespace
