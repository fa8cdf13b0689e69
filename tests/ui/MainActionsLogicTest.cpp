// The decisions of acting on duplicates without a window: which rules and actions the menus offer, the undo
// button, the safety lock's counting, the rows merge-and-delete removes, the failure report and the dialog
// texts.
#include <gtest/gtest.h>

#include <cerrno>

#include <QDate>
#include <QDir>
#include <QFile>

#include <sys/stat.h>

#include "support/TestEnv.h"
#include "ui/zuqMainActionsLogic.h"

using namespace MainActionsLogic;

TEST(MainActionsMenus, ModifySelectionFollowsTheMode) {
  const QStringList Common = {"miSelFolder", "miSelSub", "miAllInGroup", "-", "miLeaveNewest", "miLeaveOldest",
                              "miSelectOriginal", "miAllButFolder", "miAllButFolderSub", "miAllButCustomFolder"};
  const QStringList Tail = {"miLeaveNewestInEachFolder", "-", "miReverse", "miUnselect"};
  EXPECT_EQ(SelectionMenuItems(0, false), QStringList{"miSelDrive"} + Common + Tail);
  // Music tags with the libraries shown: bit-rate and size rules, then iTunes and WMP, before "newest in folder".
  const QStringList Music = QStringList{"miSelDrive"} + Common +
                            QStringList{"miLeaveMaxBitrate", "miLargest", "miMaxBitrate", "miSelectITunesDup",
                                        "miSelectWMPDup"} +
                            Tail;
  EXPECT_EQ(SelectionMenuItems(3, true), Music);
  // The iTunes library itself offers no iTunes rule; no drive outside modes 0 to 3.
  const QStringList Library =
      Common + QStringList{"miLeaveMaxBitrate", "miLargest", "miMaxBitrate", "miSelectWMPDup"} + Tail;
  EXPECT_EQ(SelectionMenuItems(7, true), Library);
  EXPECT_EQ(SelectionMenuItems(9, true), Common + Tail);
  EXPECT_EQ(MasterModeMenuItems(), QStringList{"miUnSelAll"});
  // Every offered name has a rule.
  for (std::uint8_t M : {0, 3, 7}) {
    for (const QString& N : SelectionMenuItems(M, true)) {
      if (N == "-") continue;
      bool Found = false;
      for (const TSelectionItem& I : SelectionItems()) Found = Found || N == QLatin1String(I.Name);
      EXPECT_TRUE(Found) << N.toStdString();
    }
  }
}

TEST(MainActionsMenus, ManageDuplicatesPerModeAndPlugin) {
  TProcessingMenuInput In;
  In.Mode = 0;
  EXPECT_EQ(ProcessingMenuItems(In), (QStringList{"miMove", "miReplace", "miRename", "miDelete"}));
  In.Mode = 5;
  EXPECT_EQ(ProcessingMenuItems(In), (QStringList{"miMove", "miMerge", "miMergeAndDelete", "miDelete"}));
  In.Mode = 8;
  EXPECT_EQ(ProcessingMenuItems(In), QStringList{"miDelete"});
  // A cloud plug-in that moves and renames but cannot make links.
  In.Mode = 9;
  In.PluginActive = true;
  In.PluginSupportsMove = In.PluginSupportsRename = true;
  EXPECT_EQ(ProcessingMenuItems(In), (QStringList{"miMove", "miRename", "miDelete"}));
  In.PluginSupportsMove = false;
  EXPECT_EQ(ProcessingMenuItems(In), (QStringList{"miRename", "miDelete"}));
}

TEST(MainActionsMenus, UndoButtonOnlyWhereBatchesExist) {
  for (int M = 0; M <= 13; ++M) {
    const bool Undoable = M <= 3 || M == 7 || M == 10;
    EXPECT_EQ(UndoButtonEnabled(static_cast<std::uint8_t>(M), 1, 5), Undoable) << M;
  }
  EXPECT_FALSE(UndoButtonEnabled(0, 0, 5));
  EXPECT_FALSE(UndoButtonEnabled(0, 2, 0));
}

TEST(MainActionsSafetyLock, GroupsThatWouldLoseEveryItem) {
  auto Row = [](std::uint32_t G, bool S, bool P) { return TLockRow{G, S, P}; };
  // Three rows: one processed and two checked leaves nothing untouched.
  EXPECT_EQ(FirstUnprotectedGroup({Row(1, false, true), Row(1, true, false), Row(1, true, false)}), 1u);
  // All processed: nothing is left to lose. One unchecked, unprocessed row keeps the group.
  EXPECT_EQ(FirstUnprotectedGroup({Row(1, false, true), Row(1, false, true)}), 0u);
  EXPECT_EQ(FirstUnprotectedGroup({Row(1, true, false), Row(1, false, false)}), 0u);
  // The first offending group by number, wherever its rows are; group 0 is not counted.
  EXPECT_EQ(FirstUnprotectedGroup({Row(7, true, false), Row(3, true, false), Row(0, true, false), Row(7, true, false),
                                   Row(3, true, false)}),
            3u);
  // One row: the only unprocessed one of its group.
  const std::vector<TLockRow> Rows = {Row(2, false, true), Row(2, false, false), Row(4, false, false),
                                      Row(4, false, false)};
  EXPECT_EQ(LastUntouchedGroup(Rows, 1), 2u);
  EXPECT_EQ(LastUntouchedGroup(Rows, 2), 0u);
  EXPECT_EQ(LastUntouchedGroup(Rows, 9), 0u);
}

TEST(MainActionsMerge, EveryCheckedGroupLosesItsMergedCopiesButKeepsOne) {
  // Addresses by row: group 1 rows 0..2 all "a"; group 2 rows 3..5: "b", "b", "c"; group 3 all checked "d".
  const QStringList Addr = {"a", "a", "a", "b", "b", "c", "d", "d"};
  std::vector<TMergeRow> Rows = {{1, false}, {1, true}, {1, true}, {2, false}, {2, true},
                                 {2, true},  {3, true}, {3, true}};
  const auto Same = [&](int A, int B) { return Addr[A] == Addr[B]; };
  // Group 1: both copies go; group 2: only the copy whose addresses equal another's; group 3: one stays.
  EXPECT_EQ(FindMergedDuplicates(Rows, Same), (std::vector<int>{1, 2, 4, 7}));
  Rows[4].Candidate = false;  // its merge failed
  EXPECT_EQ(FindMergedDuplicates(Rows, Same), (std::vector<int>{1, 2, 7}));
}

TEST(MainActionsReport, NamesTheSkippedFilesAndWhy) {
  std::vector<TSkippedFile> Skipped;
  for (int I = 0; I < 12; ++I)
    Skipped.push_back({QStringLiteral("/data/f%1;x.txt").arg(I), QStringLiteral("The file changed after the scan")});
  const QString Text = FailureReportText(FailureCountText("%n file of %1 was not moved.|%n files of %1 were not moved.", 12, 20), Skipped, true);
  EXPECT_TRUE(Text.startsWith("12 files of 20 were not moved."));
  EXPECT_TRUE(Text.contains(" - /data/f0;x.txt: The file changed after the scan"));
  EXPECT_TRUE(Text.contains(" - /data/f9;x.txt: "));
  EXPECT_FALSE(Text.contains("/data/f10;x.txt"));
  EXPECT_TRUE(Text.contains(" - and 2 more"));
  // The heading speaks of one file or of several.
  EXPECT_TRUE(Text.contains("These files were left as they are:"));
  const QString One = FailureReportText(QStringLiteral("x"), {Skipped[0]}, false);
  EXPECT_TRUE(One.contains("This file was left as it is:")) << One.toStdString();
  EXPECT_FALSE(One.contains("These files"));
  // A refusal the action explained itself has none of a disk's common reasons.
  EXPECT_FALSE(Text.contains("The most common reason"));
  EXPECT_TRUE(Text.contains("Please see program log for detailed information."));
  EXPECT_FALSE(FailureReportText("x", {}, false).contains("program log"));
}

// The common reasons shown are those that fit the system errors of the files named; with no file named (the
// reasons are not known) all of them; none for a service's files.
TEST(MainActionsReport, CommonReasonsFitTheErrorsGiven) {
  const QString Permissions = QStringLiteral("missing required permissions"), Locked = QStringLiteral("is locked"),
                Space = QStringLiteral("not enough disk space"), ReadOnly = QStringLiteral("target drive is read-only"),
                Timeout = QStringLiteral("operation timeout");
  const struct {
    std::vector<int> Errors;
    QStringList Shown;
  } Cases[] = {
      {{ENOSPC}, {Space}},
      {{EACCES, EROFS, 0}, {Permissions, ReadOnly}},
      {{EDQUOT, EPERM}, {Permissions, Space}},
      {{ETIMEDOUT}, {Timeout}},
      {{EBUSY}, {Locked}},
      {{0, ENOENT}, {}},
  };
  const QStringList All{Permissions, Locked, Space, ReadOnly, Timeout};
  for (const auto& C : Cases) {
    std::vector<TSkippedFile> Skipped;
    for (int E : C.Errors) Skipped.push_back({QStringLiteral("/data/f"), QStringLiteral("why"), E});
    const QString Text = FailureReportText(QStringLiteral("1 of 2 files were not moved."), Skipped, false);
    SCOPED_TRACE(Text.toStdString());
    // The heading speaks of one reason or of several.
    EXPECT_EQ(Text.contains("The most common reason is: "), C.Shown.size() == 1);
    EXPECT_EQ(Text.contains("The most common reasons are: "), C.Shown.size() > 1);
    for (const QString& R : All) EXPECT_EQ(Text.contains(R), C.Shown.contains(R)) << R.toStdString();
  }
  const QString Unknown = FailureReportText(QStringLiteral("x"), {}, false);
  for (const QString& R : All) EXPECT_TRUE(Unknown.contains(R)) << R.toStdString();
  EXPECT_FALSE(FailureReportText(QStringLiteral("x"), {{QStringLiteral("/f"), QStringLiteral("why"), ENOSPC}}, false,
                                 false)
                   .contains(Space));
}

// A name the target volume refuses (FAT through FUSE answers EPERM) is told as such, never as missing rights; a
// real permission error stays one. A 255-byte name breaks into lines the message box can wrap.
TEST(MainActionsReport, ANameTheVolumeRefusesIsToldAsSuch) {
  const struct {
    int Error;
    const char* Name;
    bool Writable, Refused;
  } Cases[] = {
      {EPERM, "a:b.bin", true, true},     {EACCES, "q?.bin", true, true},   {EINVAL, "plain.bin", true, true},
      {EILSEQ, "plain.bin", false, true}, {EPERM, "dot.", true, true},      {EPERM, "plain.bin", true, false},
      {EPERM, "a:b.bin", false, false},   {ENOSPC, "a:b.bin", true, false},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(std::string(C.Name) + " " + std::to_string(C.Error));
    EXPECT_EQ(NameRefusedByVolume(C.Error, QString::fromLatin1(C.Name), C.Writable), C.Refused);
  }
  std::vector<TSkippedFile> Skipped{{QStringLiteral("/fat/a:b.bin"), QStringLiteral("Operation not permitted"), EPERM, true}};
  QString Text = FailureReportText(QStringLiteral("1 of 1 files were not moved."), Skipped, false);
  EXPECT_TRUE(Text.contains(" - /fat/a:b.bin: the name is not allowed on that volume (Operation not permitted)"));
  EXPECT_TRUE(Text.contains("the file name is not allowed on the target volume"));
  EXPECT_FALSE(Text.contains("missing required permissions"));
  Skipped.push_back({QStringLiteral("/fat/b.bin"), QStringLiteral("Permission denied"), EACCES, false});
  Text = FailureReportText(QStringLiteral("2 of 2 files were not moved."), Skipped, false);
  EXPECT_TRUE(Text.contains("missing required permissions"));
  // With no file named, a refused name is no common reason.
  EXPECT_FALSE(FailureReportText(QStringLiteral("x"), {}, false).contains("not allowed"));

  const QString Long = QStringLiteral("/media/stick/") + QString(255, u'n');
  Text = FailureReportText(QStringLiteral("1 of 1 files were not moved."), {{Long, QStringLiteral("why"), 0, false}}, false);
  // No run of characters without a place to wrap is longer than 48.
  QString Words = Text;
  Words.replace(QChar(0x200B), u' ').replace(u'\n', u' ');
  for (const QString& Piece : Words.split(u' ')) EXPECT_LE(Piece.size(), 48) << Piece.toStdString();
  QString Shown = Text;
  EXPECT_TRUE(Shown.remove(QChar(0x200B)).contains(Long + QStringLiteral(": why")));
}

TEST(MainActionsLogic, MailFailureReasonsAreListedUpToTwenty) {
  EXPECT_TRUE(FailureReasonsText({}).isEmpty());
  QStringList Reasons;
  for (int I = 0; I < 25; ++I) Reasons << QStringLiteral("Inbox\\Mail %1: refused, the message changed since the scan").arg(I);
  const QString Text = FailureReasonsText(Reasons);
  EXPECT_TRUE(Text.startsWith("\n\nInbox\\Mail 0: refused"));
  EXPECT_TRUE(Text.contains("Inbox\\Mail 19: "));
  EXPECT_FALSE(Text.contains("Inbox\\Mail 20: "));
  EXPECT_TRUE(Text.endsWith("... and 5 more (see the log)"));
}

TEST(MainActionsDialogs, TextsAndAffixChecks) {
  EXPECT_EQ(RenameExample("_Dup_", true), "Example: _Dup_Filename.ext");
  EXPECT_EQ(RenameExample("_Dup_", false), "Example: Filename_Dup_.ext");
  EXPECT_EQ(RenameTitle(false), "Rename files with a Postfix:");
  EXPECT_EQ(AffixProblem("   "), "Prefix must be specified");
  EXPECT_TRUE(AffixProblem("a/b").contains("\"/\""));
  EXPECT_TRUE(AffixProblem(".").contains("\".\""));
  EXPECT_TRUE(AffixProblem("..").contains("\"..\""));
  EXPECT_TRUE(AffixProblem("old.").isEmpty());
  EXPECT_TRUE(AffixProblem(" _x; ").isEmpty());
  EXPECT_EQ(MediaLibraryNames(1 | 4), "ITunes, WMP");
  // A file name holding a placeholder is never filled again.
  EXPECT_EQ(MediaLibraryText("100%s.mp3", 4),
            "Attention! File \"100%s.mp3\" was found in the following media libraries: WMP.");
  EXPECT_EQ(DefaultMoveFolder("/home/u/Documents", QDate(2024, 1, 31)), "/home/u/Documents/ZUQ20240131");
}

TEST(MainActionsDrive, MountPointOfAFolder) {
  twinlark::test::TempTree Tree;
  const QString Folder = Tree.mkdir("a/b");
  const QString Drive = DriveOfFolder(Folder);
  ASSERT_TRUE(Drive.endsWith('/'));
  EXPECT_TRUE((Folder + '/').startsWith(Drive));
  struct stat F {}, D {}, P {};
  ASSERT_EQ(::stat(QFile::encodeName(Folder).constData(), &F), 0);
  ASSERT_EQ(::stat(QFile::encodeName(Drive).constData(), &D), 0);
  EXPECT_EQ(F.st_dev, D.st_dev);
  // The drive is where the file system starts: its parent lies on another one, or it is the root.
  if (Drive != "/") {
    ASSERT_EQ(::stat(QFile::encodeName(QDir::cleanPath(Drive + "..")).constData(), &P), 0);
    EXPECT_NE(P.st_dev, D.st_dev);
  }
  // A folder that is gone counts on its nearest existing parent's drive.
  EXPECT_EQ(DriveOfFolder(Folder + "/gone/deeper"), Drive);
}
