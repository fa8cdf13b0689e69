// The main window's decisions without a window: command line, scan-mode menu and mode switches, how each mode
// shows, the per-mode storage of step 1, folder checks, drop-zone captions, centring and the close question.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include "platform/zuqIniFile.h"
#include "core/zuqSettings.h"
#include "core/zuqUtilsFs.h"
#include "engine/zuqScanEngine.h"
#include "support/TestEnv.h"
#include "ui/zuqMainLogic.h"

using namespace MainLogic;

TEST(MainLogicStartup, WaitRequest) {
  struct TCase {
    QStringList Args;
    bool Wait;
    int Seconds;
  };
  const TCase Cases[] = {
      {{"prog", "-WAIT", "3"}, true, 3},          // letters are lowered
      {{"prog", "-wait"}, false, 0},              // the keyword may not stand last
      {{"prog", "/home/a", "-wait", "2"}, true, 2},
      {{"prog", "/wait", "0"}, true, 0},
      {{"prog", "-wait", "-5"}, true, -5},        // flagged, no sleep
      {{"prog", "-wait", "2", "-wait", "9"}, true, 2},
      {{"prog", "-wait", "abc"}, false, 0},
      {{"prog", "-wait", ""}, false, 0},
      {{"prog"}, false, 0},
      {{"prog", "--wait", "4"}, false, 0},
  };
  for (const TCase& C : Cases) {
    int S = 0;
    EXPECT_EQ(ParseWaitRequest(C.Args, S), C.Wait) << C.Args.join(' ').toStdString();
    if (C.Wait) {
      EXPECT_EQ(S, C.Seconds) << C.Args.join(' ').toStdString();
    }
  }
}

TEST(MainLogicModes, MenuTable) {
  const std::uint8_t Modes[] = {0, 4, 5, 3, 0, 7, 0, 9, 10, 11, 12, 13, 14, 15};
  for (int P = 0; P < ScanModeMenuItemCount; ++P) EXPECT_EQ(ScanModeForMenuPosition(P), Modes[P]) << P;
  EXPECT_EQ(ScanModeForMenuPosition(14), 0);
  EXPECT_EQ(ScanModeForMenuPosition(-1), 0);
  // File Search is ticked for each of the modes 0, 1 and 2; the Outlook modes tick nothing.
  for (std::uint8_t M : {0, 1, 2}) EXPECT_EQ(ScanModeMenuPositionToTick(M), 0);
  EXPECT_EQ(ScanModeMenuPositionToTick(3), 3);
  EXPECT_EQ(ScanModeMenuPositionToTick(10), 8);
  EXPECT_EQ(ScanModeMenuPositionToTick(12), -1);
  EXPECT_EQ(ScanModeCaptionPosition(12), 10);
  EXPECT_EQ(ScanModeCaptionPosition(1), 0);
  EXPECT_FALSE(ScanModeMenuItemShown(4));
  EXPECT_FALSE(ScanModeMenuItemShown(10));
  EXPECT_TRUE(ScanModeMenuItemShown(9));
  EXPECT_TRUE(ScanModeMenuItemShown(12));
  EXPECT_EQ(ScanModeMenuPositionToTick(14), 12);
}

TEST(MainLogicModes, ForcedModeRemembersOnlyFileSearchModes) {
  // From byte by byte to e-mails: 1 is remembered; back with File Search: 1 again.
  TModeSwitch S = ForcedModeSwitch(4, 1, 0);
  EXPECT_EQ(S.NewMode, 4);
  EXPECT_EQ(S.NewLastFileSearchMode, 1);
  S = ForcedModeSwitch(0, 4, S.NewLastFileSearchMode);
  EXPECT_EQ(S.NewMode, 1);
  // File name with last 0: File Search gives 0 and remembers 2.
  S = ForcedModeSwitch(0, 2, 0);
  EXPECT_EQ(S.NewMode, 0);
  EXPECT_EQ(S.NewLastFileSearchMode, 2);
  // Music (3) is not remembered.
  S = ForcedModeSwitch(0, 3, 1);
  EXPECT_EQ(S.NewMode, 1);
  EXPECT_EQ(S.NewLastFileSearchMode, 1);
  EXPECT_TRUE(ForcedModeSwitch(10, 0, 0).NewMasterSelect);
  EXPECT_FALSE(ForcedModeSwitch(9, 10, 0).NewMasterSelect);
}

TEST(MainLogicModes, SwitchPlans) {
  struct TCase {
    std::uint8_t Old;
    bool OldMaster;
    std::uint8_t New;
    bool NewMaster;
    bool Clear, Reload, Cleanup;
  };
  const TCase Cases[] = {
      {0, false, 1, false, false, false, false},  // among file modes: lists and results stay
      {1, false, 3, false, true, false, false},   // entering music clears results only
      {3, false, 0, false, true, false, false},
      {0, false, 4, false, true, true, true},     // file to e-mail
      {4, false, 2, false, true, true, true},
      {4, false, 5, false, true, true, false},    // two modes from 4 up
      {0, false, 10, true, true, true, true},     // 10 is not below 4
      {0, false, 0, true, false, true, false},    // master option switched on in mode 0
      {9, false, 11, false, true, true, false},
  };
  for (const TCase& C : Cases) {
    const TModeSwitchPlan P = PlanModeSwitch(C.Old, C.OldMaster, C.New, C.NewMaster);
    EXPECT_EQ(P.ClearResults, C.Clear) << int(C.Old) << "->" << int(C.New);
    EXPECT_EQ(P.ReloadFolderLists, C.Reload) << int(C.Old) << "->" << int(C.New);
    EXPECT_EQ(P.CleanupScannerPlugin, C.Cleanup) << int(C.Old) << "->" << int(C.New);
  }
}

TEST(MainLogicModes, ViewPerMode) {
  for (int M = 0; M <= 13; ++M) {
    const TModeView V = ModeView(static_cast<std::uint8_t>(M), M == 10, false);
    const bool Mail = M == 4 || M == 5 || M == 12 || M == 13;
    EXPECT_EQ(V.MaskControlsEnabled, M <= 3 || (M >= 9 && M <= 11)) << M;
    EXPECT_EQ(V.SizeLimitsEnabled, !Mail) << M;
    EXPECT_EQ(V.UncheckSizeLimits, Mail) << M;
    EXPECT_EQ(V.MaskEditsReadOnly, M == 3) << M;
    EXPECT_EQ(V.UndoVisible, M <= 3 || M == 7 || M == 10) << M;
    EXPECT_EQ(V.CategoryButtonsVisible, !Mail && M != 6 && M != 8) << M;
    EXPECT_EQ(V.ArchiveDocumentOtherEnabled, M != 7) << M;
    EXPECT_EQ(V.StarVisible, M == 10) << M;
    EXPECT_EQ(V.IPhotoNoteVisible, M == 6 || M == 8) << M;
  }
  EXPECT_FALSE(ModeView(6, false, false).PreviewButtonVisible);
  EXPECT_TRUE(ModeView(6, false, true).PreviewButtonVisible);
  EXPECT_EQ(ModeView(8, false, false).IPhotoNoteText, "PHOTOS MODE ONLY DISPLAYS PHOTOS");

  const TModeView Mail = ModeView(12, false, false);
  EXPECT_EQ(Mail.Text3, "Emails Scanned:");
  EXPECT_EQ(Mail.Text4Visible, " Original Emails + Duplicates:");
  EXPECT_EQ(Mail.DeleteFile, "Delete this email");
  EXPECT_EQ(Mail.AllButCustomFolder, "Keep all emails in custom folder");
  const TModeView Contacts = ModeView(5, false, false);
  EXPECT_EQ(Contacts.OpenFileFolder, "Open the folder containing the contact");
  EXPECT_EQ(Contacts.SelectOriginal, "Keep contacts with original names in each Duplicate Group");
  const TModeView Files = ModeView(0, false, false);
  EXPECT_EQ(Files.Text4Visible, " Original Files + Duplicates:");
  EXPECT_EQ(Files.Text4Hidden, " Original + Duplicates:");
  EXPECT_EQ(Files.OpenFileWithAssocProg, "Open file with associated program");
  EXPECT_EQ(Files.AllButFolderSub, "Keep files from this folder and subfolders");
}

TEST(MainLogicModes, DirectoryControlsAndHints) {
  EXPECT_EQ(DirectoryControlsView(11).AddFolderCaption, "Add Dropbox Folder");
  EXPECT_TRUE(DirectoryControlsView(11).DropboxRefreshVisible);
  EXPECT_EQ(DirectoryControlsView(11).FolderAreaTopMargin, 22);
  EXPECT_TRUE(DirectoryControlsView(10).SelectFoldersBarVisible);
  EXPECT_EQ(DirectoryControlsView(3).FolderAreaTopMargin, 10);
  EXPECT_FALSE(DirectoryControlsView(7).SelectFoldersBarVisible);
  EXPECT_FALSE(ExcludeZoneVisible(5));
  EXPECT_TRUE(ExcludeZoneVisible(4));

  TDropHintsInput In;
  In.LanguageCode = "en";
  TDropHints H = DropHints(In);
  EXPECT_TRUE(H.IncludeVisible && H.ExcludeVisible && H.LeadingBlanks);
  EXPECT_TRUE(H.IncludeArrowsVisible);
  EXPECT_FALSE(H.ExcludeArrowsVisible);  // only the active side points
  EXPECT_EQ(H.IncludeText, "Drop folders here to\r\nINCLUDE in scan");
  In.MasterSelect = true;
  In.IncludeEmpty = false;
  In.LanguageCode = "de";
  H = DropHints(In);
  EXPECT_FALSE(H.IncludeVisible);
  EXPECT_FALSE(H.IncludeArrowsVisible);
  EXPECT_FALSE(H.LeadingBlanks);
  EXPECT_EQ(H.ExcludeText, "Drop Folders Here to\r\nCompare with the Master Folder");
  In = TDropHintsInput();
  In.Mode = 11;
  H = DropHints(In);
  EXPECT_TRUE(H.IncludeVisible);
  EXPECT_FALSE(H.IncludeArrowsVisible);  // Dropbox: the zone is clicked, not dropped on
  EXPECT_EQ(H.ExcludeText, "Click to add folders here\r\nto EXCLUDE from scan");
  for (std::uint8_t M : {4, 7, 9, 13}) {
    In.Mode = M;
    H = DropHints(In);
    EXPECT_FALSE(H.IncludeVisible || H.ExcludeVisible || H.IncludeArrowsVisible) << int(M);
  }
  In = TDropHintsInput();
  In.ListsTooSmall = true;
  EXPECT_FALSE(DropHints(In).IncludeVisible);
}

TEST(MainLogicColumns, PerMode) {
  bool None[MusicColumnCount] = {};
  using enum TResultColumn;
  auto Cols = [](std::initializer_list<TResultColumn> L) {
    std::vector<int> V;
    for (auto C : L) V.push_back(static_cast<int>(C));
    return V;
  };
  EXPECT_EQ(ResultColumns(0, false, false, 0, None).Columns,
            Cols({rcCheck, rcName, rcPath, rcGroup, rcSize, rcModified}));
  EXPECT_EQ(ResultColumns(1, true, false, 0, None).Columns,
            Cols({rcCheck, rcName, rcPath, rcGroup, rcSize, rcModified, rcITunes, rcWMP}));
  EXPECT_EQ(ResultColumns(4, true, false, 0, None).Columns,
            Cols({rcCheck, rcSubject, rcPath, rcSize, rcGroup, rcFrom, rcTo, rcReceived}));
  EXPECT_EQ(ResultColumns(13, false, false, 0, None).Columns,
            Cols({rcCheck, rcPath, rcSize, rcGroup, rcModified, rcName, rcAddress1, rcAddress2, rcAddress3}));
  EXPECT_EQ(ResultColumnHeader(static_cast<int>(rcName), 5), "Full Name");
  EXPECT_EQ(ResultColumnHeader(static_cast<int>(rcName), 0), "File Name");

  // Music: title and artist take part (bits 0, 1); the user asked for duration and bit rate.
  bool Wanted[MusicColumnCount] = {false, false, false, false, false, false, true, true};
  const TColumnSet S = ResultColumns(3, false, false, 0b11, Wanted);
  EXPECT_EQ(S.Columns, Cols({rcCheck, rcName, rcPath, rcGroup, rcSize, rcModified, rcTitle, rcArtist, rcDuration,
                             rcBitRate}));
  EXPECT_FALSE(S.MenuEnabled[0]);  // a compared tag cannot be hidden
  EXPECT_TRUE(S.MenuEnabled[2]);
  EXPECT_TRUE(S.MenuChecked[6]);
  EXPECT_FALSE(S.MenuChecked[2]);
  // Outside mode 3 without a plug-in with tags: no tag columns, nothing to choose.
  const TColumnSet F = ResultColumns(0, false, false, 0b11, Wanted);
  EXPECT_EQ(F.Columns.size(), 6u);
  EXPECT_FALSE(F.MenuEnabled[6] || F.MenuChecked[6]);
  EXPECT_EQ(ResultColumns(7, false, true, 0, Wanted).Columns.size(), 8u);
}

TEST(MainLogicStorage, KeysPerMode) {
  EXPECT_EQ(FolderListKeys(0, false).Left, "IncludePaths");
  EXPECT_EQ(FolderListKeys(2, true).Right, "SearchPaths");
  EXPECT_EQ(FolderListKeys(3, true).Left, "MasterPaths");
  EXPECT_EQ(FolderListKeys(10, true).Left, "MasterPathsMasterMode");
  EXPECT_EQ(FolderListKeys(11, false).Right, "ExcludePathsDropBoxClds");
  EXPECT_EQ(FolderListKeys(7, false).Left, "IncludePathsITunes");
  EXPECT_EQ(FolderListKeys(14, false).Left, "IncludePaths");
  for (std::uint8_t M : {4, 5, 12, 13}) EXPECT_TRUE(FolderListKeys(M, false).Left.isEmpty());
  EXPECT_EQ(MaskKeys(3).Include, "IncludeMusicMasks");
  EXPECT_EQ(MaskKeys(9).Exclude, "ExcludeMasks");
  // A mode's include mask when none is stored: masks, never the stored list of named entries.
  EXPECT_EQ(MaskKeys(3).IncludeDefault,
            "*.M4A;*.M4P;*.MP2;*.AAC;*.AIFF;*.APE;*.AU;*.FLAC;*.MID;*.MP3;*.OGG;*.WAV;*.WMA;*.MP3PRO;*.RM;*.RA");
  EXPECT_EQ(MaskKeys(0).IncludeDefault, "*.*");
}

TEST(MainLogicStorage, ListEncoding) {
  const QStringList L{"/home/ü/", "/data/x y/"};
  const QString Hex = EncodeFolderList(L);
  EXPECT_TRUE(Hex.startsWith("EFBBBF"));
  EXPECT_TRUE(Hex.endsWith("0D0A"));
  EXPECT_EQ(Hex, Hex.toUpper());
  bool Ok = false;
  EXPECT_EQ(DecodeFolderList(Hex, &Ok), L);
  EXPECT_TRUE(Ok);
  // Without the byte-order mark, lower-case digits, LF only.
  EXPECT_EQ(DecodeFolderList(QString::fromLatin1(QByteArray("/a/\n/b/").toHex())), QStringList({"/a/", "/b/"}));
  EXPECT_TRUE(DecodeFolderList("EFBBBF").isEmpty());
  EXPECT_TRUE(DecodeFolderList("").isEmpty());
  // Corrupt: not hexadecimal through and through.
  EXPECT_TRUE(DecodeFolderList("EFBBBF2F610D0AZZ", &Ok).isEmpty());
  EXPECT_FALSE(Ok);
  EXPECT_TRUE(DecodeFolderList("EFB").isEmpty());

  // Names holding line breaks stay whole entries; lists written before read as they always did.
  const QStringList Odd{"/t/a\nb/", "/t/c\rd/", "/t/e\r\n", QStringLiteral("/t/z") + QChar(0) + "r/"};
  EXPECT_EQ(DecodeFolderList(EncodeFolderList(Odd), &Ok), Odd);
  EXPECT_TRUE(Ok);
  EXPECT_EQ(EncodeFolderList({"/a/"}), QStringLiteral("EFBBBF2F612F0D0A"));
}

TEST(MainLogicStorage, RoundTripPerModeAndMailModesKeepMasks) {
  twinlark::test::TempTree T;
  TZuqIniFile Ini(T.path("s.ini"));
  TStep1Storage S;
  S.Include = {"/a/"};
  S.Exclude = {"/a/tmp/"};
  S.IncludeMasks = "*.jpg;";
  S.ExcludeMasks = "*.tmp;";
  S.CheckMin = true;
  S.MinValue = 12;
  S.MinSize = 2;
  S.MaxSize = 3;
  S.Bounds = QRect(40, 30, 1000, 700);
  WriteStep1Storage(Ini, 0, false, S);

  TStep1Storage Music = S;
  Music.Include = {"/music/"};
  Music.IncludeMasks = "*.MP3;";
  WriteStep1Storage(Ini, 3, false, Music);  // same lists as 0-2, music masks apart
  TStep1Storage Master = S;
  Master.Include = {"/master/"};
  WriteStep1Storage(Ini, 10, true, Master);

  // E-mail mode: its empty edits never overwrite the stored masks, and no lists are written.
  TStep1Storage Mail;
  Mail.Maximized = true;  // and the stored bounds stay
  WriteStep1Storage(Ini, 4, false, Mail);
  EXPECT_EQ(Ini.ReadString("User", "IncludeMasks", "?"), "*.jpg;");
  EXPECT_EQ(Ini.ReadString("User", "ExcludeMasks", "?"), "*.tmp;");
  EXPECT_EQ(Ini.ReadInteger("User", "MainFormWidth", 0), 1000);

  TStep1Storage R;
  ReadStep1Storage(Ini, 1, false, false, R);
  EXPECT_EQ(R.Include, QStringList{"/music/"});
  EXPECT_EQ(R.Exclude, QStringList{"/a/tmp/"});
  EXPECT_EQ(R.IncludeMasks, "*.jpg;");
  EXPECT_FALSE(R.CheckMin);  // the limits are shared: the e-mail save wrote its own
  EXPECT_TRUE(R.HasBounds);
  EXPECT_EQ(R.Bounds, QRect(40, 30, 1000, 700));
  ReadStep1Storage(Ini, 3, false, true, R);
  EXPECT_EQ(R.IncludeMasks, "*.MP3;");
  ReadStep1Storage(Ini, 10, true, false, R);
  EXPECT_EQ(R.Include, QStringList{"/master/"});
  ReadStep1Storage(Ini, 5, false, false, R);
  EXPECT_TRUE(R.Include.isEmpty());

  // Defaults of a fresh file.
  TZuqIniFile Empty(T.path("e.ini"));
  ReadStep1Storage(Empty, 3, false, false, R);
  EXPECT_EQ(R.IncludeMasks, MaskKeys(3).IncludeDefault);
  EXPECT_TRUE(R.IncludeMasks.startsWith("*.M4A;*.M4P;"));
  EXPECT_EQ(R.MinSize, 1);
  EXPECT_FALSE(R.HasBounds);
  ReadStep1Storage(Empty, 0, false, true, R);
  EXPECT_EQ(R.IncludeMasks, "*.*");
  EXPECT_EQ(R.ExcludeMasks, "");

  EXPECT_EQ(RestoredBounds(QRect(-5, 0, 500, 400)), QRect(0, 0, 885, 600));
}

// A first start's window fits the screen with its frame: on 1024 x 768 the design size 1048 x 766 gives way,
// and the frame's left edge is on the screen; a large screen keeps the design size, centred.
TEST(MainLogic, DefaultBoundsFitTheScreenWithTheFrame) {
  const QMargins Frame(4, 30, 4, 4);
  const struct {
    QRect Available;
    QRect Expected;
  } Cases[] = {
      {QRect(0, 0, 1024, 768), QRect(4, 30, 1016, 734)},
      {QRect(0, 0, 1920, 1080), QRect(436, 170, 1048, 766)},
      {QRect(0, 24, 1280, 776), QRect(116, 54, 1048, 742)},  // a panel at the top
      {QRect(0, 0, 800, 600), QRect(4, 30, 885, 600)},       // smaller than the minimum: the corner stays on screen
  };
  for (const auto& C : Cases) {
    const QRect B = DefaultBounds(C.Available, Frame);
    EXPECT_EQ(B, C.Expected) << C.Available.width() << "x" << C.Available.height();
    EXPECT_GE(B.left() - Frame.left(), C.Available.left());
    EXPECT_GE(B.top() - Frame.top(), C.Available.top());
  }
}

// Bounds saved on a large screen are fitted to the screen the window opens on: on 1024 x 768 the framed window
// lies on the screen whole (START SCAN at its bottom stays reachable); bounds that fit stay as they were.
TEST(MainLogic, RestoredBoundsFitTheScreenTheyOpenOn) {
  const QMargins Frame(4, 30, 4, 4);
  const struct {
    QRect Stored, Available, Expected;
  } Cases[] = {
      {QRect(300, 200, 1600, 1000), QRect(0, 0, 1024, 768), QRect(4, 30, 1016, 734)},
      {QRect(900, 500, 1048, 766), QRect(0, 0, 1024, 768), QRect(4, 30, 1016, 734)},
      {QRect(100, 80, 900, 620), QRect(0, 0, 1024, 768), QRect(100, 80, 900, 620)},    // fits: kept
      {QRect(2000, 100, 1000, 700), QRect(0, 0, 1920, 1080), QRect(916, 100, 1000, 700)},  // moved back on
      {QRect(50, 50, 1200, 900), QRect(0, 0, 800, 600), QRect(4, 30, 885, 600)},        // smaller than the minimum
      {QRect(1930, 40, 1000, 700), QRect(1920, 0, 1280, 1024), QRect(1930, 40, 1000, 700)},  // a second screen
  };
  for (const auto& C : Cases) {
    const QRect B = FitBoundsToScreen(C.Stored, C.Available, Frame);
    EXPECT_EQ(B, C.Expected) << C.Stored.x() << "," << C.Stored.y() << " on " << C.Available.width();
    EXPECT_GE(B.left() - Frame.left(), C.Available.left());
    EXPECT_GE(B.top() - Frame.top(), C.Available.top());
    if (C.Available.width() >= MainMinWidth + 8 && C.Available.height() >= MainMinHeight + 34) {
      EXPECT_LE(B.right() + Frame.right(), C.Available.right());
      EXPECT_LE(B.bottom() + Frame.bottom(), C.Available.bottom());
    }
  }
}

TEST(MainLogicFolders, TypedPathsAndOverlap) {
  EXPECT_EQ(NormaliseTypedPath("  /data//photos///2016 "), "/data/photos/2016/");
  EXPECT_EQ(NormaliseTypedPath("/"), "/");
  EXPECT_EQ(NormaliseTypedPath("   "), "");
  EXPECT_EQ(WithTrailingSlash("/a///"), "/a/");

  // Include /data while /data/old is excluded: fine. Exclude / while /data is included: conflict.
  EXPECT_TRUE(FolderOverlap("/data/", {"/data/old/"}, false).isEmpty());
  EXPECT_EQ(FolderOverlap("/", {"/data/"}, true), "/data/");
  EXPECT_EQ(FolderOverlap("/data/old", {"/data/"}, false), "/data/");  // inside an excluded folder
  EXPECT_EQ(FolderOverlap("/data", {"/data/"}, true), "/data/");
  // Whole components and case-sensitive.
  EXPECT_TRUE(FolderOverlap("/data2/", {"/data/"}, false).isEmpty());
  EXPECT_TRUE(FolderOverlap("/Data/", {"/data/"}, false).isEmpty());

  EXPECT_EQ(RefusedExcludeMaskChars("*.t|m<p"), "<|");
  EXPECT_EQ(RefusedMaskEditChars("*.tmp:"), ":");
  EXPECT_EQ(RefusedMaskEditChars("a\\b/c\"d"), "\"/\\");
  EXPECT_EQ(RemoveLastRefusedMaskChar("*.a:b|c"), "*.a:bc");
  EXPECT_EQ(RemoveLastRefusedMaskChar("*.txt"), "*.txt");
}

TEST(MainLogicFolders, HandedOverFoldersAndDrops) {
  twinlark::test::TempTree T;
  const QString A = T.mkdir("a"), Hidden = T.mkdir(".h"), Sys = T.mkdir("sys"), File = T.write("f.txt", "x");
  auto Exists = [](const QString& P) { return QFileInfo(P).isDir(); };
  auto Special = [&](const QString& P, int& Reason) {
    if (WithTrailingSlash(P) == WithTrailingSlash(Hidden)) {
      Reason = 7;
      return true;
    }
    if (WithTrailingSlash(P) == WithTrailingSlash(Sys)) {
      Reason = 2;
      return true;
    }
    return false;
  };
  TAddFoldersPlan P = PlanAddIncludeFolders({A, A + "/", File, T.path("gone"), "-wait", "3"}, {}, Exists, Special);
  EXPECT_EQ(P.ToAdd, QStringList{A + "/"});
  EXPECT_EQ(P.NotFolders, QStringList({File, T.path("gone")}));
  EXPECT_EQ(P.Warning, TDropWarning::None);
  P = PlanAddIncludeFolders({A, Hidden, Sys}, {A + "/"}, Exists, Special);
  EXPECT_TRUE(P.ToAdd.isEmpty());
  EXPECT_EQ(P.Warning, TDropWarning::Various);
  EXPECT_EQ(PlanAddIncludeFolders({Sys}, {}, Exists, Special).Warning, TDropWarning::SysApp);
  EXPECT_EQ(PlanAddIncludeFolders({Hidden}, {}, Exists, Special).Warning, TDropWarning::Hidden);
  // The root is never refused as a special folder by the real check.
  EXPECT_EQ(PlanAddIncludeFolders({"/"}, {}, Exists,
                                  [](const QString& Path, int& R) {
                                    qint16 Reason = 0;
                                    const bool Refused = TZuqSpecialFolders::CheckSpecialPathName(Path, Reason);
                                    R = Reason;
                                    return Refused;
                                  })
                .ToAdd,
            QStringList{"/"});

  EXPECT_EQ(DroppedFolders({A, File}, 0, Exists), QStringList{A + "/"});
  // A dropped desktop folder is that folder, not every disk of the computer.
  const QString Desk = T.mkdir("Desktop");
  EXPECT_EQ(DroppedFolders({Desk}, 10, Exists), QStringList{Desk + "/"});
  EXPECT_TRUE(DroppedFolders({A}, 4, Exists).isEmpty());
}

TEST(MainLogicCaptions, FitAndMeasure) {
  auto Lines = [](const QString& L) { return L.size() * 10.0; };
  EXPECT_EQ(MeasureMultilineWidth(Lines, "", 50), 0);
  EXPECT_EQ(MeasureMultilineWidth(Lines, "abc\r\nabcdef", 0), 60);
  EXPECT_EQ(MeasureMultilineWidth(Lines, "ab", 50), 50);

  // A caption measured as 10 px per point: 340 at 34. Two arrows of width 20 need 2 * 60 = 120.
  auto At = [](int Size) { return Size * 10.0; };
  TCaptionFit F = FitDropCaption(1000, 2, 20, At);
  EXPECT_EQ(F.FontSize, 34);
  EXPECT_EQ(F.Width, 345);
  // Room for half the text: the font shrinks in proportion (17 points).
  F = FitDropCaption(120 + 170 - 5, 2, 20, At);
  EXPECT_EQ(F.FontSize, 17);
  EXPECT_LE(F.Width, 285);
  // Dropbox reserves one arrow.
  EXPECT_EQ(FitDropCaption(60 + 345, 1, 20, At).FontSize, 34);
  // An empty caption divides by nothing; a zone too small hides the caption instead of overflowing.
  F = FitDropCaption(300, 2, 20, [](int) { return 0.0; });
  EXPECT_EQ(F.FontSize, 34);
  EXPECT_LE(F.Width, 300);
  F = FitDropCaption(60, 2, 20, At);
  EXPECT_FALSE(F.Visible);
  F = FitDropCaption(150, 2, 20, At);
  EXPECT_TRUE(F.FontSize >= DropCaptionMinFontSize && F.Width <= 150);
}

TEST(MainLogicWindow, AlignCenterAndCloseQuestion) {
  const QRect Primary(0, 0, 1920, 1080), Virtual(0, 0, 3840, 1080);
  EXPECT_EQ(AlignCenterPos(QRect(100, 100, 1000, 800), QSize(400, 300), Primary, Virtual), QPoint(400, 350));
  EXPECT_EQ(AlignCenterPos(QRect(0, 0, 300, 200), QSize(400, 300), Primary, Virtual), QPoint(0, 0));
  // Larger than the primary screen, on it: screen centre.
  EXPECT_EQ(AlignCenterPos(QRect(0, 0, 1000, 800), QSize(2000, 600), Primary, Virtual), QPoint(-40, 240));
  // On the monitor to the right, too large for what is left: centred in the area right of the primary screen.
  EXPECT_EQ(AlignCenterPos(QRect(3000, 100, 800, 600), QSize(1500, 1200), Primary, Virtual), QPoint(2130, -60));

  EXPECT_EQ(CloseQuestion(false, false, 0, 1, 5), TCloseQuestion::None);
  EXPECT_EQ(CloseQuestion(true, true, 0, 1, 5), TCloseQuestion::None);
  EXPECT_EQ(CloseQuestion(true, false, 0, 1, 5), TCloseQuestion::WithUndoNote);
  EXPECT_EQ(CloseQuestion(true, false, 5, 1, 5), TCloseQuestion::Plain);
  EXPECT_EQ(CloseQuestion(true, false, 7, 1, 0), TCloseQuestion::Plain);
  EXPECT_EQ(CloseQuestion(true, false, 10, 0, 5), TCloseQuestion::Plain);
}
