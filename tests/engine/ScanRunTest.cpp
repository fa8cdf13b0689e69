// Whole scan runs over small trees: the groups of every file mode, the walk's hard cases, the master filter,
// cancel and destruction during a run.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "support/CompressedNamesSeam.h"
#include "ScanEngineTestSupport.h"
#include "core/zuqScanLog.h"
#include "engine/zuqComparers.h"
#include "engine/zuqFolderLister.h"
#include "engine/zuqScanEngineXResultFile.h"
#include "support/FakePlugins.h"
#include "support/SmallDisk.h"

using namespace twinlark::test;

namespace {

// Holds the scan's worker inside a hook until the test lets it go, so a stop or a destruction meets the run
// at a known point. A worker left held gives up after a minute rather than hang the suite.
class WorkerGate {
 public:
  // On the worker.
  void Hold() {
    std::unique_lock<std::mutex> Lock(fMutex);
    fHeld = true;
    fChanged.notify_all();
    fChanged.wait_for(Lock, std::chrono::seconds(60), [this] { return fReleased; });
  }
  bool WaitHeld() {
    std::unique_lock<std::mutex> Lock(fMutex);
    return fChanged.wait_for(Lock, std::chrono::seconds(60), [this] { return fHeld; });
  }
  void Release() {
    std::lock_guard<std::mutex> Lock(fMutex);
    fReleased = true;
    fChanged.notify_all();
  }

 private:
  std::mutex fMutex;
  std::condition_variable fChanged;
  bool fHeld = false;
  bool fReleased = false;
};

class ScanRun : public ScanEngineFixture {
 protected:
  // Same size different content, same first 65,521 bytes different tail, differing only in the last byte,
  // three equal files, a file alone in its size, two small equal files.
  void BuildContentTree() {
    const QByteArray Big = Bytes(200000, 1);
    QByteArray Tail = Big;
    Tail[150000] = static_cast<char>(Tail[150000] ^ 0x55);
    QByteArray Last = Big;
    Last[Last.size() - 1] = static_cast<char>(Last[Last.size() - 1] ^ 1);
    Tree.write("same/a1", Bytes(100, 7));
    Tree.write("same/sub/a2", Bytes(100, 7));
    Tree.write("diff/b1", Bytes(300, 8));
    Tree.write("diff/b2", Bytes(300, 9));
    Tree.write("big/e1", Big);
    Tree.write("big/e2", Big);
    Tree.write("big/deep/e3", Big);
    Tree.write("tail/t1", Tail);
    Tree.write("last/l1", Last);
    Tree.write("alone/u", Bytes(12345, 3));
  }
  TGroups ContentGroups() const {
    return Sorted({{"same/a1", "same/sub/a2"}, {"big/e1", "big/e2", "big/deep/e3"}});
  }
};

TEST_F(ScanRun, ContentModesGroupOnlyEqualFiles) {
  BuildContentTree();
  for (std::uint8_t Mode : {0, 1}) {
    SCOPED_TRACE(Mode);
    auto E = Scan(Mode);
    EXPECT_EQ(Sorted(Groups(*E)), ContentGroups());
    EXPECT_EQ(Finished, 1);
    EXPECT_EQ(E->SummaryInfo().TotalFiles, 10);
    EXPECT_EQ(E->SummaryInfo().OriginalFiles, 2);
    EXPECT_EQ(E->SummaryInfo().DuplicateFiles, 3);
    EXPECT_EQ(E->SummaryInfo().OriginalSize, 200100);
    EXPECT_EQ(E->SummaryInfo().DuplicateSize, 400100);
    // Groups are numbered 1..k in list order; SortGroup follows.
    std::uint32_t Expected = 0, Last = 0;
    for (int K = 0; K < E->ItemCount(); ++K) {
      const TFileItem* I = E->Item(K);
      if (I->DupGroup != Last) ++Expected;
      Last = I->DupGroup;
      EXPECT_EQ(I->DupGroup, Expected);
      EXPECT_EQ(I->SortGroup, I->DupGroup);
    }
    if (Mode == 0) {
      for (int K = 0; K < E->ItemCount(); ++K) {
        const TFileItem* I = E->Item(K);
        ASSERT_TRUE(I->ShortCRC32Valid && I->CRC32Valid) << Rel(I).toStdString();
        if (I->Size == 100) {
          EXPECT_EQ(I->ShortCRC32, I->CRC32);
        }
        if (I->Size == 200000) {
          EXPECT_NE(I->ShortCRC32, I->CRC32);
        }
      }
    }
  }
}

// The reading before the sort is counted, so the processing has a figure while the files are read: the
// checksum modes read exactly the files that share a size (here whole, as none is above 256 KiB), and both
// modes count each file they have compared.
TEST_F(ScanRun, ContentModesCountTheirReading) {
  BuildContentTree();
  constexpr std::int64_t SharedSizes = 2 * 100 + 2 * 300 + 5 * 200000;
  for (std::uint8_t Mode : {0, 1}) {
    SCOPED_TRACE(Mode);
    // The reading itself is counted here: without the checksum cache, which would answer the second mode's
    // reading from the first's (its own figures: ChecksumCacheTest).
    qputenv("TWINLARK_CHECKSUM_CACHE", "off");
    auto E = Scan(Mode);
    qunsetenv("TWINLARK_CHECKSUM_CACHE");
    const TScanEngineProgressInfo& P = E->Progress();
    EXPECT_EQ(P.BytesToRead.load(), SharedSizes);
    if (Mode == 0)
      EXPECT_EQ(P.BytesRead.load(), SharedSizes);
    else
      EXPECT_GT(P.BytesRead.load(), 200000);
    EXPECT_EQ(P.FilesToCompare.load(), 9);
    EXPECT_EQ(P.FilesCompared.load(), 9);
  }
}

TEST_F(ScanRun, AutoSaveOnAFullDiskIsToldOnceAndStaysOn) {
  SmallDisk Disk;
  if (!Disk.Mounted()) GTEST_SKIP() << Disk.Error().toStdString();
  Tree.write("same/a1", Bytes(100, 7));
  Tree.write("same/a2", Bytes(100, 7));
  RegisterResultFileHooks();
  QStringList Warnings;
  const auto SavedHooks = SettingsHooks;
  SettingsHooks.ShowWarning = [&](const QString& Text) { Warnings << Text; };
  Settings.AutoSaveDuplicateList = true;
  Settings.AutoSaveDupsDirectory = Disk.Root() + QStringLiteral("/AutoSave");
  const QString Saved = Settings.AutoSaveDupsDirectory + QStringLiteral("/AutoSaveLastScanResults.dup");
  QDir().mkpath(Settings.AutoSaveDupsDirectory);
  Disk.Fill();

  for (int Run = 0; Run < 2; ++Run) Scan(0, {}, TZuqScanOptions{soScanSubdirs}, {"same"});
  QCoreApplication::processEvents();
  ASSERT_EQ(Warnings.size(), 1) << Warnings.join(" | ").toStdString();
  EXPECT_TRUE(Warnings[0].startsWith(QStringLiteral("Unable to save the duplicate list automatically to \"") + Saved +
                                     QStringLiteral("\": ")))
      << Warnings[0].toStdString();
  EXPECT_TRUE(Settings.AutoSaveDuplicateList);
  EXPECT_FALSE(QFileInfo::exists(Saved));

  // Space again: the next scan saves its results.
  Disk.Free();
  Scan(0, {}, TZuqScanOptions{soScanSubdirs}, {"same"});
  EXPECT_TRUE(QFileInfo(Saved).size() > 0);
  EXPECT_EQ(Warnings.size(), 1);
  Settings.AutoSaveDuplicateList = false;
  SettingsHooks = SavedHooks;
}

TEST_F(ScanRun, CrcModeOpensOnlyFilesThatShareASize) {
  BuildContentTree();
  TScanEngine E(0, {});
  Settings.ScanOptions = TZuqScanOptions{soScanSubdirs};
  E.SetIncludeFileMasks(QStringLiteral("*"));
  E.ScanDirectory(Tree.root(), true, false);
  ASSERT_EQ(E.ItemCount(), 10);
  TFileComparerCRC C;
  C.fFiles = &E.fFiles;
  C.Prepare();
  for (int K = 0; K < E.ItemCount(); ++K) {
    const TFileItem* I = E.Item(K);
    const QString R = Rel(I);
    if (R == "alone/u") {
      EXPECT_FALSE(I->ShortCRC32Valid);
    }
    // The tail and last-byte files share the short checksum with the big ones, so they get a full one; the
    // two 300-byte files differ in the short checksum and were read whole anyway.
    if (R.startsWith("diff/")) {
      EXPECT_TRUE(I->CRC32Valid);
    }
    if (R.startsWith("big/") || R.startsWith("tail/") || R.startsWith("last/")) {
      EXPECT_TRUE(I->CRC32Valid);
    }
  }
}

// The walk keeps the folders of the items open so that the comparison opens each file by its name in its
// folder; every one of them is closed by the end of the run, read to its end or stopped.
TEST_F(ScanRun, FoldersHeldForReadingAreClosedAtTheEnd) {
  BuildContentTree();
  const auto OpenDescriptors = [] {
    return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size();
  };
  const qsizetype Before = OpenDescriptors();
  for (std::uint8_t Mode : {0, 1}) {
    SCOPED_TRACE(Mode);
    qsizetype DuringComparison = -1;
    TScanEngine::Hooks.WalkDone = [&](TScanEngine&) { DuringComparison = OpenDescriptors(); };
    auto E = Scan(Mode);
    EXPECT_EQ(Sorted(Groups(*E)), ContentGroups());
    EXPECT_GT(DuringComparison, Before);  // the folders of the ten files
    EXPECT_EQ(OpenDescriptors(), Before);
  }
  TScanEngine::Hooks.WalkDone = [](TScanEngine& Engine) { Engine.Stop(); };
  auto Stopped = Scan(0);
  EXPECT_TRUE(Stopped->IsScanCancelled());
  EXPECT_EQ(OpenDescriptors(), Before);
}

TEST_F(ScanRun, ZeroSizeFilesGroupUnlessSkipped) {
  Tree.write("z1", QByteArray());
  Tree.write("d/z2", QByteArray());
  auto E = Scan(0);
  ASSERT_EQ(Sorted(Groups(*E)), Sorted({{"d/z2", "z1"}}));
  EXPECT_TRUE(E->Item(0)->CRC32Valid);
  EXPECT_EQ(E->Item(0)->CRC32, 0u);  // a zero checksum is a computed value
  auto Skip = Scan(0, {}, TZuqScanOptions{soScanSubdirs, soSkipZero});
  EXPECT_EQ(Skip->ItemCount(), 0);
  // Only the files taken into the comparison count as scanned; the empty ones are told apart.
  EXPECT_EQ(Skip->SummaryInfo().TotalFiles, 0);
  EXPECT_EQ(Skip->SkipInfo().EmptyFiles, 2);
}

TEST_F(ScanRun, FileNameModeOptions) {
  Tree.write("a/Report.txt", "1");
  Tree.write("b/REPORT.txt", "22");
  Tree.write("c/report.doc", "1");
  Tree.write("d/other.txt", "1");
  struct Case {
    TZuqCompareOptions Options;
    TGroups Expected;
  } Cases[] = {
      {{}, {{"a/Report.txt", "b/REPORT.txt", "c/report.doc"}}},
      {{coFileName}, {{"a/Report.txt", "b/REPORT.txt", "c/report.doc"}}},
      {{coExtension}, {{"a/Report.txt", "b/REPORT.txt"}}},
      {{coFileSize}, {{"a/Report.txt", "c/report.doc"}}},
      {{coExtension, coFileSize}, {}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Options.ToBits());
    auto E = Scan(2, C.Options);
    EXPECT_EQ(Sorted(Groups(*E)), Sorted(C.Expected));
  }
}

TEST_F(ScanRun, CrcNameOptionsSplitEqualContent) {
  Tree.write("a/x.txt", "same");
  Tree.write("b/X.TXT", "same");
  Tree.write("c/y.txt", "same");
  Tree.write("d/x.doc", "same");
  EXPECT_EQ(Sorted(Groups(*Scan(0, {coFileName}))), Sorted({{"a/x.txt", "b/X.TXT", "d/x.doc"}}));
  EXPECT_EQ(Sorted(Groups(*Scan(1, {coFileName, coExtension}))), Sorted({{"a/x.txt", "b/X.TXT"}}));
  EXPECT_EQ(Sorted(Groups(*Scan(0, {coExtension}))), Sorted({{"a/x.txt", "b/X.TXT", "c/y.txt"}}));
}

// A name written composed (NFC) and decomposed (NFD, as files copied from a Mac arrive) is one name wherever
// letter case is folded: in the file-name mode and in the name and extension options of the content modes.
TEST_F(ScanRun, NameOptionsFoldUnicodeFormAsTheyFoldCase) {
  const QString Nfc = QString::fromUtf8("Caf\xc3\xa9");                // "Café", é as one character
  const QString Nfd = QStringLiteral("CAFE") + QChar(0x0301);         // "CAFÉ", É as E and a combining acute
  ASSERT_NE(Nfc.normalized(QString::NormalizationForm_D), Nfc);
  Tree.write("a/" + Nfc + ".txt", "same");
  Tree.write("b/" + Nfd + ".txt", "same");
  Tree.write("c/cafe.txt", "same");
  Tree.write("d/x." + Nfc, "same");
  Tree.write("e/x.CAFE" + QString(QChar(0x0301)), "same");
  const QString Acute(QChar(0x0301));
  const TGroups Expected = {{"a/" + Nfc + ".txt", "b/" + Nfd + ".txt"}, {"d/x." + Nfc, "e/x.CAFE" + Acute}};
  for (const std::uint8_t Mode : {0, 1, 2})
    for (const TZuqCompareOptions Options : {TZuqCompareOptions{coFileName}, TZuqCompareOptions{coFileName, coExtension}}) {
      SCOPED_TRACE(std::to_string(Mode) + " " + std::to_string(Options.ToBits()));
      EXPECT_EQ(Sorted(Groups(*Scan(Mode, Options))), Sorted(Expected));
    }
}

QByteArray Jpeg(const QByteArray& Exif, const QByteArray& Image) {
  QByteArray J("\xFF\xD8", 2);
  if (!Exif.isNull()) {
    const int Len = static_cast<int>(Exif.size()) + 2;
    J += QByteArray("\xFF\xE1", 2);
    J += static_cast<char>(Len >> 8);
    J += static_cast<char>(Len & 0xFF);
    J += Exif;
  }
  J += QByteArray("\xFF\xDA\x00\x04\x01\x02", 6);
  J += Image;
  J += QByteArray("\xFF\xD9", 2);
  return J;
}

TEST_F(ScanRun, ExifSplitDoesNotDependOnOrder) {
  const QByteArray Img = Bytes(5000, 4);
  // The file without EXIF data sorts in different places depending on its folder name; the two with EXIF
  // data and the same picture must stay together wherever it lands.
  int Round = 0;
  for (const char* Plain : {"0/p.jpg", "5/p.jpg", "9/p.jpg"}) {
    SCOPED_TRACE(Plain);
    const QString R = QStringLiteral("r%1/").arg(Round++);
    Tree.write(R + "3/p.jpg", Jpeg(QByteArrayLiteral("Exif\0\0camera A"), Img));
    Tree.write(R + "7/p.jpg", Jpeg(QByteArrayLiteral("Exif\0\0camera B"), Img));
    Tree.write(R + Plain, Jpeg(QByteArray(), Img));
    Tree.write(R + "4/p.jpg", Jpeg(QByteArrayLiteral("Exif\0\0camera C"), Bytes(5000, 5)));
    EXPECT_EQ(Sorted(Groups(*Scan(2, {coEXIF}, TZuqScanOptions{soScanSubdirs}, {R.chopped(1)}))),
              Sorted({{R + "3/p.jpg", R + "7/p.jpg"}}));
  }
}

TEST_F(ScanRun, LinksLoopsAndHardLinks) {
  Tree.write("d/f", "content");
  Tree.write("d/g", "content");
  ASSERT_EQ(::symlink("f", QFile::encodeName(Tree.path("d/link-to-f")).constData()), 0);
  ASSERT_EQ(::symlink("..", QFile::encodeName(Tree.path("d/loop")).constData()), 0);
  ASSERT_EQ(::link(QFile::encodeName(Tree.path("d/f")).constData(), QFile::encodeName(Tree.path("h")).constData()), 0);
  // Following folder links: the loop and the tree reached twice list each file once; the file link is never
  // taken; the hard link is an item of its own.
  auto E = Scan(0, {}, TZuqScanOptions{soScanSubdirs});
  EXPECT_EQ(Sorted(Groups(*E)), Sorted({{"d/f", "d/g", "h"}}));
  // Overlapping include folders.
  auto O = Scan(0, {}, TZuqScanOptions{soScanSubdirs}, {QString(), "d"});
  EXPECT_EQ(Sorted(Groups(*O)), Sorted({{"d/f", "d/g", "h"}}));
  // Skipping files with several hard links.
  auto H = Scan(0, {}, TZuqScanOptions{soScanSubdirs, soSkipNtfsHardLinks});
  EXPECT_EQ(H->ItemCount(), 0);
}

TEST_F(ScanRun, FifoIsNeverOpened) {
  Tree.write("a", "x");
  Tree.write("b", "x");
  ASSERT_EQ(::mkfifo(QFile::encodeName(Tree.path("pipe")).constData(), 0600), 0);
  auto E = Scan(0);
  EXPECT_EQ(Sorted(Groups(*E)), Sorted({{"a", "b"}}));
}

TEST_F(ScanRun, UnreadableFileIsNeverGrouped) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  Tree.write("a", Bytes(1000, 1));
  Tree.write("b", Bytes(1000, 1));
  Tree.write("c", Bytes(1000, 1));
  ASSERT_EQ(::chmod(QFile::encodeName(Tree.path("c")).constData(), 0), 0);
  for (std::uint8_t Mode : {0, 1}) {
    auto E = Scan(Mode);
    EXPECT_EQ(Sorted(Groups(*E)), Sorted({{"a", "b"}}));
  }
  ::chmod(QFile::encodeName(Tree.path("c")).constData(), 0600);
}

// A file that cannot be read when its contents are compared (here: gone after the walk, as root reads every
// file) is counted with its cause, once, so the scan is not told as complete; the next run starts from nothing.
TEST_F(ScanRun, FilesUnreadWhenComparedAreCountedWithTheirCause) {
  for (std::uint8_t Mode : {0, 1}) {
    Tree.write("a", Bytes(1000, 1));
    Tree.write("b", Bytes(1000, 1));
    Tree.write("c", Bytes(1000, 1));
    Tree.write("d", Bytes(1000, 1));
    Tree.write("e", Bytes(7, 2));  // alone in its size: never read, never counted
    TScanEngine::Hooks.WalkDone = [&](TScanEngine&) {
      QFile::remove(Tree.path("c"));
      QFile::remove(Tree.path("d"));
    };
    auto E = Scan(Mode);
    TScanEngine::Hooks.WalkDone = nullptr;
    EXPECT_EQ(Sorted(Groups(*E)), Sorted({{"a", "b"}})) << int(Mode);
    EXPECT_EQ(E->SkipInfo().UnreadableFiles, 2) << int(Mode);
    EXPECT_TRUE(E->SkipInfo().UnreadableReason.contains(QString::fromLocal8Bit(::strerror(ENOENT))))
        << E->SkipInfo().UnreadableReason.toStdString();
    auto Again = Scan(Mode);
    EXPECT_EQ(Again->SkipInfo().UnreadableFiles, 0) << int(Mode);
  }
}

// What the walk leaves out for a reason the user can change is counted for the window: folders once each (not
// the files under them), files one by one; the next run starts from nothing.
TEST_F(ScanRun, WalkCountsWhatItLeavesOutForAReasonTheUserCanChange) {
  Tree.write("a/x", Bytes(100, 1));
  Tree.write("a/e1", QByteArray());
  Tree.write("a/sub/e2", QByteArray());
  Tree.write("b/y.tmp", Bytes(100, 2));
  {
    auto E = Scan(0, {}, TZuqScanOptions{soScanSubdirs, soSkipZero});
    EXPECT_EQ(E->SkipInfo().EmptyFiles, 2);
    EXPECT_EQ(E->SkipInfo().TempFolders, 0);
    EXPECT_EQ(E->SummaryInfo().TotalFiles, 2);
  }
  {
    // The tree lies in the temporary folder: the whole of it is one folder left out.
    auto E = Scan(0, {}, TZuqScanOptions{soScanSubdirs, soSkipZero, soSkipTemp});
    EXPECT_EQ(E->SkipInfo().TempFolders, 1);
    EXPECT_EQ(E->SkipInfo().EmptyFiles, 0);
    EXPECT_EQ(E->SummaryInfo().TotalFiles, 0);
  }
  if (::geteuid() != 0) {
    ASSERT_EQ(::chmod(QFile::encodeName(Tree.path("a/sub")).constData(), 0), 0);
    auto E = Scan(0);
    EXPECT_EQ(E->SkipInfo().UnreadableFolders, 1);
    EXPECT_EQ(E->SkipInfo().EmptyFiles, 0);
    ::chmod(QFile::encodeName(Tree.path("a/sub")).constData(), 0700);
  }
}

// The summary counts what is left to resolve, and each file once: a duplicate that is another name (hard link)
// of its original's file frees nothing, and an item an action has resolved is no longer a duplicate.
TEST_F(ScanRun, SummaryCountsAFileOnceAndLeavesResolvedItemsOut) {
  Tree.write("a/one", Bytes(3000, 1));
  Tree.write("b/one", Bytes(3000, 1));
  ASSERT_EQ(::link(QFile::encodeName(Tree.path("a/one")).constData(), QFile::encodeName(Tree.path("c")).constData()), 0);
  auto E = Scan(0);
  ASSERT_EQ(E->ItemCount(), 3);
  EXPECT_EQ(E->SummaryInfo().OriginalFiles, 1);
  EXPECT_EQ(E->SummaryInfo().DuplicateFiles, 2);
  EXPECT_EQ(E->SummaryInfo().OriginalSize, 3000);
  EXPECT_EQ(E->SummaryInfo().DuplicateSize, 3000);
  {
    // The same list saved and imported counts the hard link's bytes once too, as the scan did.
    const QString Dup = Tree.path("list.dup");
    EXPECT_EQ(E->SaveToFile(Dup, 0), 0);
    TScanEngine L(0, {});
    QString Error;
    ASSERT_TRUE(L.LoadFromFile(Dup, 0, &Error)) << Error.toStdString();
    L.RecalcSummary();
    EXPECT_EQ(L.SummaryInfo().DuplicateFiles, 2);
    EXPECT_EQ(L.SummaryInfo().OriginalSize + L.SummaryInfo().DuplicateSize, 6000);
  }
  // A renamed duplicate is still on disk: it still counts, with its bytes.
  for (int K = 0; K < E->ItemCount(); ++K)
    if (Rel(E->Item(K)) == QLatin1String("b/one")) {
      E->Item(K)->fProcessed = true;
      E->Item(K)->ActionType = faRename;
    }
  E->RecalcSummary();
  EXPECT_EQ(E->SummaryInfo().DuplicateFiles, 2);
  EXPECT_EQ(E->SummaryInfo().OriginalSize + E->SummaryInfo().DuplicateSize, 6000);
  for (int K = 0; K < E->ItemCount(); ++K)
    if (Rel(E->Item(K)) == QLatin1String("b/one")) E->Item(K)->ActionType = faDelete;
  E->RecalcSummary();
  EXPECT_EQ(E->SummaryInfo().OriginalFiles, 1);
  EXPECT_EQ(E->SummaryInfo().DuplicateFiles, 1);
  EXPECT_EQ(E->SummaryInfo().DuplicateSize, 0);
  EXPECT_EQ(E->SummaryInfo().TotalFiles, 3);
}

TEST_F(ScanRun, FileGoneBeforeReadingIsNeverGrouped) {
  // Works for root too: the file disappears between the walk and the comparison.
  for (std::uint8_t Mode : {0, 1}) {
    SCOPED_TRACE(Mode);
    const QString R = QStringLiteral("m%1/").arg(Mode);
    Tree.write(R + "a", Bytes(1000, 1));
    Tree.write(R + "b", Bytes(1000, 1));
    Tree.write(R + "c", Bytes(1000, 2));
    Tree.write(R + "d", Bytes(1000, 3));
    Settings.ScanOptions = TZuqScanOptions{soScanSubdirs};
    TScanEngine E(Mode, {});
    E.SetIncludeFileMasks(QStringLiteral("*.*"));
    E.ScanDirectory(Tree.path(R), true, false);
    ASSERT_EQ(E.ItemCount(), 4);
    // Two unreadable files of one size would look equal if a failed read counted as a checksum.
    ASSERT_TRUE(QFile::remove(Tree.path(R + "c")));
    ASSERT_TRUE(QFile::remove(Tree.path(R + "d")));
    TFileComparerClass& C = *E.FileComparer();
    C.Prepare();
    QuickSortFileItems(E.fFiles, C);
    C.FindDuplicates();
    ASSERT_EQ(E.ItemCount(), 2);
    for (int K = 0; K < E.ItemCount(); ++K) EXPECT_TRUE(E.Item(K)->Name == "a" || E.Item(K)->Name == "b");
  }
}

TEST_F(ScanRun, NamesThatAreNotUtf8RoundTrip) {
  const QByteArray Root = QFile::encodeName(Tree.root());
  const QByteArray Dir = Root + "/d\xff";
  ASSERT_EQ(::mkdir(Dir.constData(), 0700), 0);
  const auto Put = [](const QByteArray& Name, const QByteArray& Data) {
    const int Fd = ::open(Name.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(Fd, 0);
    ASSERT_EQ(::write(Fd, Data.constData(), static_cast<size_t>(Data.size())), Data.size());
    ::close(Fd);
  };
  // Two names that decode to the same display text are still two files.
  Put(Dir + "/\xff\xfe.bin", "payload");
  Put(Dir + "/\xfe\xff.bin", "payload");
  Put(Root + "/plain.bin", "payload");
  auto E = Scan(0);
  ASSERT_EQ(E->ItemCount(), 3);
  QList<QByteArray> Native;
  for (int K = 0; K < E->ItemCount(); ++K) {
    const TFileItem* I = E->Item(K);
    Native.append(I->NativeFullName());
    struct stat St {};
    EXPECT_EQ(::stat(I->NativeFullName().constData(), &St), 0);
  }
  std::sort(Native.begin(), Native.end());
  EXPECT_EQ(Native, (QList<QByteArray>{Dir + "/\xfe\xff.bin", Dir + "/\xff\xfe.bin", Root + "/plain.bin"}));
}

TEST_F(ScanRun, WideFolderKeepsEveryNameAcrossListingBlocks) {
  // More entries than a few listing blocks hold; each file's twin lies about half the folder away, so every
  // group joins names from different blocks, and a subfolder is walked before the folder's own files.
  constexpr int Half = 1300;
  for (int K = 0; K < 2 * Half; ++K)
    Tree.write(QStringLiteral("wide/f%1-%2.bin").arg(K).arg(QString(K % 7, QLatin1Char('x'))),
               QByteArray::number(K % Half) + "|payload");
  Tree.write("wide/sub/inner.bin", QByteArray::number(0) + "|payload");
  auto E = Scan(0);
  TGroups Want;
  for (int K = 0; K < Half; ++K) {
    QStringList G{QStringLiteral("wide/f%1-%2.bin").arg(K).arg(QString(K % 7, QLatin1Char('x'))),
                  QStringLiteral("wide/f%1-%2.bin").arg(K + Half).arg(QString((K + Half) % 7, QLatin1Char('x')))};
    if (K == 0) G.append(QStringLiteral("wide/sub/inner.bin"));
    Want.push_back(G);
  }
  EXPECT_EQ(Sorted(Groups(*E)), Sorted(Want));
  EXPECT_EQ(E->SummaryInfo().TotalFiles, 2 * Half + 1);
}

TEST_F(ScanRun, WalkFiltersAndExcludeFolders) {
  Tree.write("keep/a.txt", Bytes(100, 1));
  Tree.write("keep/b.txt", Bytes(100, 1));
  Tree.write("keep/c.log", Bytes(100, 1));
  Tree.write("ex/a.txt", Bytes(100, 1));
  Tree.write("ex/sub/a.txt", Bytes(100, 1));
  Tree.write("exa/a.txt", Bytes(100, 1));
  Tree.write("Wild1/deep/a.txt", Bytes(100, 1));
  Tree.write("keep/.hidden.txt", Bytes(100, 1));
  Tree.write("keep/PAGEFILE.SYS", Bytes(100, 1));
  Tree.write("sizes/min", Bytes(50, 2));
  Tree.write("sizes/min2", Bytes(50, 2));
  Tree.write("sizes/max", Bytes(200, 3));
  Tree.write("sizes/max2", Bytes(200, 3));
  Tree.write("sizes/over", Bytes(201, 4));
  Tree.write("sizes/over2", Bytes(201, 4));
  auto E = Scan(0, {}, TZuqScanOptions{soScanSubdirs}, {QString()}, [this](TScanEngine& E) {
    E.SetIncludeFileMasks(QStringLiteral("*.txt; *.log ;min*;max*;over*;*.SYS"));
    E.SetExcludeFileMasks(QStringLiteral("*.log"));
    E.ExcludeFilePaths().append(Tree.path("ex"));
    E.ExcludeFilePaths().append(Tree.path("wil?1"));  // a pattern: the folder and everything below it
    E.FileSizeMin = 50;
    E.FileSizeMax = 200;
  });
  EXPECT_EQ(Sorted(Groups(*E)),
            Sorted({{"exa/a.txt", "keep/a.txt", "keep/b.txt"}, {"sizes/max", "sizes/max2"}, {"sizes/min", "sizes/min2"}}));
  // The tree lies in the temporary folder: with soSkipTemp nothing of it is entered.
  auto T = Scan(0, {}, TZuqScanOptions{soScanSubdirs, soSkipTemp});
  EXPECT_EQ(T->SummaryInfo().TotalFiles, 0);
}

TEST_F(ScanRun, TemporaryFileNamesAreSkipped) {
  Tree.write("a.tmp", "x");
  Tree.write("b.tmp", "x");
  Tree.write("c.~doc", "x");
  Tree.write("d.~doc", "x");
  TScanEngine E(0, {});
  E.SetIncludeFileMasks(QStringLiteral("*.*"));
  Settings.ScanOptions = TZuqScanOptions{soSkipTemp};
  E.fScanOptions = TZuqScanOptions{soSkipTemp};
  // Straight to the file filter: the folder test would skip the whole temporary folder.
  for (const char* N : {"a.tmp", "c.~doc"}) {
    TWalkEntry W;
    W.Name = QString::fromLatin1(N);
    W.Size = 1;
    W.Mode = S_IFREG | 0600;
    EXPECT_FALSE(E.AddFile(Tree.root(), QByteArray(), W)) << N;
  }
  TWalkEntry W;
  W.Name = QStringLiteral("plain.txt");
  W.Mode = S_IFREG | 0600;
  EXPECT_TRUE(E.AddFile(Tree.root(), QByteArray(), W));
  // Left out by their names, the temporary files are told apart and not counted as scanned.
  EXPECT_EQ(E.SummaryInfo().TotalFiles, 1);
  EXPECT_EQ(E.SkipInfo().TempFiles, 2);
}

// "Protect System Files" keeps the kinds of file the system runs on (shared libraries, kernel modules) and the
// names a system needs to start out of the results; ".dat", ".dll" and the like are ordinary data here. Files
// left out by such a name rule or by the masks are counted with their reason and not as scanned, and logged.
TEST_F(ScanRun, NameRulesAreCountedAndNotScanned) {
  Tree.write("data/a.dat", "same data");
  Tree.write("data/b.dat", "same data");
  Tree.write("data/c.dll", "same dll");
  Tree.write("data/d.DLL", "same dll");
  Tree.write("lib/libz.so.1.2.13", "same lib");
  Tree.write("lib/libz.so", "same lib");
  Tree.write("lib/ext4.ko.xz", "module");
  Tree.write("lib/notes.so.txt", "other");
  Tree.write("lib/ld-linux-x86-64.so.2", "loader");
  Tree.write("lib/libpython3.11.so.1.0", "python");
  Tree.write("lib/README.if-you-look-for-libcblas.so.3", "a text that only ends like a library");
  Tree.write("lib/Pagefile.sys", "swap");
  Tree.write("lib/skip.log", "masked");
  Settings.EnableLogging = true;
  Settings.LogEvents = TZuqLogEvents{leFileSkipped};
  GetLogger().StartLogging(Tree.mkdir("log"), TZuqLogEvents{leInfo});
  const auto Masks = [](TScanEngine& E) { E.SetExcludeFileMasks(QStringLiteral("*.log")); };
  auto E = Scan(0, {}, TZuqScanOptions{soScanSubdirs, soProtectSystem}, {"data", "lib"}, Masks);
  const QString LogName = GetLogger().LogFileName();
  GetLogger().StopLogging();
  EXPECT_EQ(Sorted(Groups(*E)), Sorted({{"data/a.dat", "data/b.dat"}, {"data/c.dll", "data/d.DLL"}}));
  EXPECT_EQ(E->SkipInfo().SystemFiles, 6);  // four libraries, the module and the swap file
  EXPECT_EQ(E->SkipInfo().MaskFiles, 1);
  EXPECT_EQ(E->SummaryInfo().TotalFiles, 6);  // the four data files, notes.so.txt and the README
  QFile F(LogName);
  ASSERT_TRUE(F.open(QIODevice::ReadOnly)) << LogName.toStdString();
  const QByteArray Raw = F.readAll();
  const QString Text = QString::fromUtf16(reinterpret_cast<const char16_t*>(Raw.constData()), Raw.size() / 2);
  EXPECT_FALSE(Text.contains(QLatin1String("README.if-you-look-for-libcblas.so.3 [")));
  for (const char* Line : {"libz.so.1.2.13 [Protect system files check]", "ext4.ko.xz [Protect system files check]",
                           "ld-linux-x86-64.so.2 [Protect system files check]",
                           "libpython3.11.so.1.0 [Protect system files check]",
                           "Pagefile.sys [System Critical]", "skip.log [Exclude masks check]"})
    EXPECT_TRUE(Text.contains(QLatin1String(Line))) << Line << "\n" << Text.toStdString();

  // Without the option the libraries are files like any other; the critical name stays out.
  auto Off = Scan(0, {}, TZuqScanOptions{soScanSubdirs}, {"data", "lib"}, Masks);
  EXPECT_EQ(Sorted(Groups(*Off)), Sorted({{"data/a.dat", "data/b.dat"},
                                          {"data/c.dll", "data/d.DLL"},
                                          {"lib/libz.so", "lib/libz.so.1.2.13"}}));
  EXPECT_EQ(Off->SkipInfo().SystemFiles, 1);
  EXPECT_EQ(Off->SummaryInfo().TotalFiles, 11);
}

// The inode's compressed flag from the walk's statx. No file system here compresses, so the test gives the
// flag to the files named "packed*" where the walk reads the attributes.
TEST_F(ScanRun, CompressedFilesAreSkippedWhenAsked) {
  twinlark::test::TCompressedNamesSeam Seam;
  Tree.write("t/packed1", "content");
  Tree.write("t/sub/packed2", "content");
  Tree.write("t/plain1", "content");
  Tree.write("t/sub/plain2", "content");
  Settings.EnableLogging = true;
  Settings.LogEvents = TZuqLogEvents{leFileSkipped};
  GetLogger().StartLogging(Tree.mkdir("log"), TZuqLogEvents{leInfo});
  auto E = Scan(0, {}, TZuqScanOptions{soScanSubdirs, soSkipCompressed}, {"t"});
  const QString LogName = GetLogger().LogFileName();
  GetLogger().StopLogging();
  EXPECT_EQ(Sorted(Groups(*E)), Sorted({{"t/plain1", "t/sub/plain2"}}));
  EXPECT_EQ(E->SkipInfo().CompressedFiles, 2);
  EXPECT_EQ(E->SummaryInfo().TotalFiles, 2);  // the files compared; the packed ones are told apart
  QFile F(LogName);
  ASSERT_TRUE(F.open(QIODevice::ReadOnly));
  const QByteArray Raw = F.readAll();
  EXPECT_TRUE(QString::fromUtf16(reinterpret_cast<const char16_t*>(Raw.constData()), Raw.size() / 2)
                  .contains(QLatin1String("packed2 [Skip Compressed files check]")));

  auto Off = Scan(0, {}, TZuqScanOptions{soScanSubdirs}, {"t"});
  EXPECT_EQ(Sorted(Groups(*Off)), Sorted({{"t/packed1", "t/plain1", "t/sub/packed2", "t/sub/plain2"}}));
  EXPECT_EQ(Off->SkipInfo().CompressedFiles, 0);
  // The real files of a plug-in's folder are asked one by one, through the same attributes.
  EXPECT_TRUE(twinlark::engine_detail::FileIsCompressed(QFile::encodeName(Tree.path("t/sub/packed2"))));
  EXPECT_FALSE(twinlark::engine_detail::FileIsCompressed(QFile::encodeName(Tree.path("t/sub/plain2"))));
}

TEST_F(ScanRun, ExcludeContainerTakesOnlySubfolders) {
  Tree.write("top1", "x");
  Tree.write("top2", "x");
  Tree.write("s/a", "x");
  Tree.write("s/b", "x");
  auto E = Scan(0, {}, TZuqScanOptions{soScanSubdirs, soExcludeContainer});
  EXPECT_EQ(Sorted(Groups(*E)), Sorted({{"s/a", "s/b"}}));
  auto Flat = Scan(0, {}, TZuqScanOptions{});
  EXPECT_EQ(Sorted(Groups(*Flat)), Sorted({{"top1", "top2"}}));
}

TEST_F(ScanRun, MasterFolderFilter) {
  // g1: one master, two others -> kept, master first. g2: masters only -> removed. g3: no master -> removed.
  Tree.write("m/one", Bytes(100, 1));
  Tree.write("o/one", Bytes(100, 1));
  Tree.write("p/one", Bytes(100, 1));
  Tree.write("m/two", Bytes(200, 2));
  Tree.write("m/sub/two", Bytes(200, 2));
  Tree.write("o/three", Bytes(300, 3));
  Tree.write("p/three", Bytes(300, 3));
  auto E = Scan(10, {}, TZuqScanOptions{soScanSubdirs}, {QString()},
                [this](TScanEngine& E) { E.MasterFilePaths().append(Tree.path("m")); });
  ASSERT_EQ(Groups(*E), (TGroups{{"m/one", "o/one", "p/one"}}));
  EXPECT_TRUE(E->Item(0)->Master);
  EXPECT_FALSE(E->Item(1)->Master);
  EXPECT_EQ(E->Item(0)->DupGroup, 1u);
  // Outside master mode the master folders change nothing.
  auto Plain = Scan(0, {}, TZuqScanOptions{soScanSubdirs}, {QString()},
                    [this](TScanEngine& E) { E.MasterFilePaths().append(Tree.path("m")); });
  EXPECT_EQ(Groups(*Plain).size(), 3u);
}

TEST_F(ScanRun, MusicTagModeThroughTheKeyHook) {
  // Keys from the name's first letter; the size option splits a group whatever its order.
  TScanEngine::Hooks.BuildMusicTagKey = [](const QString& FileName, QStringList& Tags, bool, QString& Key) {
    const QString N = QFileInfo(FileName).fileName();
    Key = N.startsWith('q') ? QString() : N.left(1);
    Tags << QStringLiteral("Title=") + N << QStringLiteral("BitRate=128") << QStringLiteral("Duration=61");
  };
  Settings.MusicTagsOptions = TMusicTagsOptions{mtTitle};
  Tree.write("1/a1.mp3", "xx");
  Tree.write("2/a2.mp3", "yyy");
  Tree.write("3/a3.mp3", "zz");
  Tree.write("4/b1.mp3", "1");
  Tree.write("5/q.mp3", "1");
  auto E = Scan(3);
  EXPECT_EQ(Sorted(Groups(*E)), Sorted({{"1/a1.mp3", "2/a2.mp3", "3/a3.mp3"}}));
  ASSERT_GT(E->ItemCount(), 0);
  ASSERT_NE(E->Item(0)->MusicTags, nullptr);
  EXPECT_EQ(E->Item(0)->MusicTags->BitRate, QStringLiteral("128 kbps"));
  auto S = Scan(3, {coFileSize});
  EXPECT_EQ(Sorted(Groups(*S)), Sorted({{"1/a1.mp3", "3/a3.mp3"}}));
}

TEST_F(ScanRun, CloudModeGroupsByFingerprint) {
  auto Plugin = std::make_shared<FakeFsPlugin>(9);
  Plugin->AddFile("A", "x.jpg", 10, 0.0, 77);
  Plugin->AddFile("B", "y.jpg", 10, 0.0, 77);
  Plugin->AddFile("B", "z.jpg", 10, 0.0, 78);
  Plugin->AddFile("C", "n1.jpg", 10, 0.0, 0);  // no fingerprint: never a duplicate
  Plugin->AddFile("C", "n2.jpg", 10, 0.0, 0);
  ASSERT_TRUE(RegisterScannerPlugin(Plugin));
  Settings.SetComparisonMode(9);
  auto E = std::make_unique<TScanEngine>(9, TZuqCompareOptions{});
  E->SetIncludeFileMasks(QStringLiteral("*.*"));
  E->IncludeFilePaths().append(Plugin->Root()->DisplayPath());
  E->BuildFileList(TZuqScanOptions{soScanSubdirs});
  ASSERT_TRUE(E->WaitForScan(60000));
  ASSERT_EQ(E->ItemCount(), 2);
  QStringList Names{E->Item(0)->Name, E->Item(1)->Name};
  Names.sort();
  EXPECT_EQ(Names, (QStringList{"x.jpg", "y.jpg"}));
  EXPECT_EQ(E->SummaryInfo().TotalFiles, 5);
  EXPECT_TRUE(E->Item(0)->fVirtualFile != nullptr);
}

// Library mode 7 takes every name of the library whatever the include masks. The engine's own mode says so, not
// the settings' one, which may have moved on to the other of the two library-like modes (7 and 9) since.
TEST_F(ScanRun, VirtualFilesTakeTheIncludeMasksByTheEnginesMode) {
  std::shared_ptr<FakeFsPlugin> Plugins[2];
  for (int K = 0; K < 2; ++K) {
    Plugins[K] = std::make_shared<FakeFsPlugin>(K == 0 ? 7 : 9);
    Plugins[K]->AddFile("A", "x.txt", 10, 0.0, 77);
    Plugins[K]->AddFile("B", "y.txt", 10, 0.0, 77);
    ASSERT_TRUE(RegisterScannerPlugin(Plugins[K]));
  }
  for (const std::uint8_t Mode : {7, 9}) {
    SCOPED_TRACE(Mode);
    Settings.SetComparisonMode(Mode);
    TScanEngine E(Mode, TZuqCompareOptions{});
    Settings.SetComparisonMode(Mode == 7 ? 9 : 7);
    E.SetIncludeFileMasks(QStringLiteral("*.jpg"));
    E.IncludeFilePaths().append(Plugins[Mode == 7 ? 1 : 0]->Root()->DisplayPath());
    E.BuildFileList(TZuqScanOptions{soScanSubdirs});
    ASSERT_TRUE(E.WaitForScan(60000));
    // Names the masks turn away are told as such, not counted as scanned.
    EXPECT_EQ(E.SummaryInfo().TotalFiles, Mode == 7 ? 2 : 0);
    EXPECT_EQ(E.SkipInfo().MaskFiles, Mode == 7 ? 0 : 2);
    EXPECT_EQ(E.ItemCount(), Mode == 7 ? 2 : 0);
  }
}

TEST_F(ScanRun, StopDuringWalkStillGroupsWhatWasFound) {
  for (int K = 0; K < 300; ++K) Tree.write(QStringLiteral("d%1/f").arg(K), "same");
  Settings.ScanOptions = TZuqScanOptions{soScanSubdirs};
  TScanEngine E(0, {});
  E.SetIncludeFileMasks(QStringLiteral("*.*"));
  E.IncludeFilePaths().append(Tree.root());
  int Fired = 0;
  E.OnFinishedScan = [&](const TScanEngineSummaryInfo&) { ++Fired; };
  // The worker is held after the hundredth subfolder; the stop arrives while it waits.
  WorkerGate Gate;
  int SubFolders = 0;
  std::int64_t TakenAtStop = -1;
  TScanEngine::Hooks.FolderWalked = [&](TScanEngine& Engine, const QString& Folder) {
    if (Folder == Tree.root()) return;
    if (++SubFolders == 100) {
      TakenAtStop = Engine.SummaryInfo().TotalFiles;
      Gate.Hold();
    }
  };
  E.BuildFileList(TZuqScanOptions{soScanSubdirs});
  ASSERT_TRUE(Gate.WaitHeld());
  E.Stop();
  Gate.Release();
  ASSERT_TRUE(E.WaitForScan(60000));
  EXPECT_EQ(Fired, 1);
  EXPECT_FALSE(E.ScanThreadExecuting());
  // No folder is walked after the stop, and the files seen are those seen before it.
  EXPECT_EQ(SubFolders, 100);
  EXPECT_EQ(TakenAtStop, 100);
  EXPECT_EQ(E.SummaryInfo().TotalFiles, TakenAtStop);
  // Whatever was taken before the stop forms valid groups of at least two.
  EXPECT_LE(E.ItemCount(), 300);
  if (E.ItemCount() > 0) {
    EXPECT_GE(E.ItemCount(), 2);
    for (int K = 0; K < E.ItemCount(); ++K) EXPECT_EQ(E.Item(K)->DupGroup, 1u);
  }
}

TEST_F(ScanRun, StopDuringComparisonExcludesItemsWithoutKey) {
  // Stopped before the sort: items whose checksums are missing are dropped, none is grouped by accident.
  TFileItemList L;
  L.SetNotify([](PFileItem I, TListNotification A) {
    if (A == TListNotification::lnDeleted) delete I;
  });
  for (int K = 0; K < 4; ++K) {
    auto* I = new TFileItem;
    I->Path = Tree.root();
    I->Name = QStringLiteral("f%1").arg(K);
    I->Size = 10;
    Tree.write(I->Name, "0123456789");
    L.Add(I);
  }
  TFileComparerCRC C;
  C.fFiles = &L;
  C.fProgress->Cancel = true;  // the comparer's own record: it compares outside a run
  QuickSortFileItems(L, C);
  C.FindDuplicates();
  EXPECT_EQ(L.Count(), 0);
}

// Each engine has its own progress record and stop: one engine, stopped while its worker is held after the
// walk, neither stops a second engine's run nor shows in its record, and the second run leaves the first
// engine's record alone.
TEST_F(ScanRun, TwoEnginesKeepTheirOwnProgressAndStop) {
  BuildContentTree();
  Settings.ScanOptions = TZuqScanOptions{soScanSubdirs};
  TScanEngine Held(0, {});
  Held.SetIncludeFileMasks(QStringLiteral("*.*"));
  Held.IncludeFilePaths().append(Tree.root());
  WorkerGate Gate;
  TScanEngine::Hooks.WalkDone = [&](TScanEngine& Engine) {
    if (&Engine == &Held) Gate.Hold();
  };
  Held.BuildFileList(TZuqScanOptions{soScanSubdirs});
  ASSERT_TRUE(Gate.WaitHeld());
  Held.Stop();

  auto Other = Scan(0);
  EXPECT_EQ(Sorted(Groups(*Other)), ContentGroups());
  EXPECT_EQ(Finished, 1);
  TScanEngineStatusInfo Info;
  Other->GetCurrentProgress(Info);
  EXPECT_FALSE(Info.Cancel);
  EXPECT_EQ(Info.EngineStatus, esBuildingList);
  Held.GetCurrentProgress(Info);
  EXPECT_TRUE(Info.Cancel);
  EXPECT_EQ(Info.EngineStatus, esScanning);  // held before its comparison began

  Gate.Release();
  ASSERT_TRUE(Held.WaitForScan(60000));
  EXPECT_TRUE(Held.IsScanCancelled());
  EXPECT_FALSE(Other->IsScanCancelled());
}

TEST_F(ScanRun, DestroyingTheEngineDuringAScanJoinsTheWorker) {
  for (int K = 0; K < 200; ++K) Tree.write(QStringLiteral("d%1/f").arg(K), Bytes(70000, 3));
  for (int Round = 0; Round < 3; ++Round) {
    auto E = std::make_unique<TScanEngine>(0, TZuqCompareOptions{});
    E->IncludeFilePaths().append(Tree.root());
    E->SetIncludeFileMasks(QStringLiteral("*.*"));
    E->BuildFileList(TZuqScanOptions{soScanSubdirs});
    E.reset();  // must neither crash nor leave a thread behind
  }
  // A queued end-of-run call for a destroyed engine does nothing.
  QCoreApplication::processEvents();
}

// The engine is destroyed while its worker is held inside the run: the destruction cancels the run and waits
// for the worker, and the end-of-run call the worker queues on its way out reaches no engine.
TEST_F(ScanRun, DestroyingTheEngineDuringAScanSendsNoFinish) {
  Tree.write("a/f1", Bytes(100, 1));
  Tree.write("b/f2", Bytes(100, 1));
  WorkerGate Gate;
  TScanEngine::Hooks.WalkDone = [&](TScanEngine&) { Gate.Hold(); };
  int Fired = 0;
  auto E = std::make_unique<TScanEngine>(0, TZuqCompareOptions{});
  E->IncludeFilePaths().append(Tree.root());
  E->SetIncludeFileMasks(QStringLiteral("*.*"));
  E->OnFinishedScan = [&](const TScanEngineSummaryInfo&) { ++Fired; };
  E->BuildFileList(TZuqScanOptions{soScanSubdirs});
  ASSERT_TRUE(Gate.WaitHeld());
  // The destructor blocks until the worker ends, so the gate is opened from beside it once the cancel is seen.
  // The engine stays readable until its destructor has joined the worker, which waits for the gate.
  const TScanEngine* Engine = E.get();
  std::thread Opener([&Gate, Engine] {
    while (!Engine->IsScanCancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Gate.Release();
  });
  E.reset();
  Opener.join();
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(Fired, 0);
}

// Watched from another thread as the window and the command line watch it, a scan's steps come in their order
// and each step's share only grows; a run ends in the last step.
TEST_F(ScanRun, StepsComeInOrderWithAShareThatOnlyGrows) {
  BuildContentTree();
  for (const std::uint8_t Mode : {0, 1}) {
    SCOPED_TRACE(Mode);
    std::vector<std::pair<int, int>> Seen;  // (step, share)
    std::atomic<bool> Ended{false};
    std::thread Watcher;
    auto E = Scan(Mode, {}, TZuqScanOptions{soScanSubdirs}, {QString()}, [&](TScanEngine& Engine) {
      Watcher = std::thread([&Engine, &Seen, &Ended] {
        while (!Ended.load()) {
          TScanEngineStatusInfo Info;
          Engine.GetCurrentProgress(Info);
          if (Seen.empty() || Seen.back() != std::make_pair(int(Info.Phase), Info.PhasePercent))
            Seen.emplace_back(Info.Phase, Info.PhasePercent);
          std::this_thread::yield();
        }
      });
    });
    Ended = true;
    Watcher.join();
    TScanEngineStatusInfo Info;
    E->GetCurrentProgress(Info);
    EXPECT_EQ(Info.Phase, spDone);
    Seen.emplace_back(Info.Phase, Info.PhasePercent);
    for (std::size_t K = 1; K < Seen.size(); ++K) {
      EXPECT_LE(Seen[K - 1].first, Seen[K].first) << K;
      if (Seen[K - 1].first == Seen[K].first) EXPECT_LE(Seen[K - 1].second, Seen[K].second) << K;
    }
  }
}

TEST_F(ScanRun, ProgressRecordAfterARun) {
  BuildContentTree();
  auto E = Scan(0);
  TScanEngineStatusInfo Info;
  E->GetCurrentProgress(Info);
  EXPECT_EQ(Info.EngineStatus, esBuildingList);
  EXPECT_EQ(Info.FilesScanned, 10);
  EXPECT_TRUE(Info.Path.isEmpty());
  std::lock_guard<std::mutex> Lock(E->Progress().Lock);
  EXPECT_EQ(E->Progress().Total, 2 * static_cast<std::int64_t>(std::trunc(std::log(10.0) * 10)));
  EXPECT_GT(E->Progress().Current, 0);
}

}  // namespace

namespace {

TEST_F(ScanRun, SkippedFilesAreLoggedWithTheirReason) {
  Tree.write("data/pagefile.sys", "abcdef");
  Tree.write("data/small", "x");
  Tree.write("data/ok1", "12345");
  Tree.write("data/ok2", "12345");
  Settings.EnableLogging = true;
  Settings.LogEvents = TZuqLogEvents{leFileSkipped, leFolderSkipped};
  GetLogger().StartLogging(Tree.mkdir("log"), TZuqLogEvents{leInfo});
  auto E = Scan(0, {}, TZuqScanOptions{soScanSubdirs}, {"data"}, [](TScanEngine& E) { E.FileSizeMin = 2; });
  const QString LogName = GetLogger().LogFileName();
  GetLogger().StopLogging();
  EXPECT_EQ(Groups(*E), (TGroups{{"data/ok1", "data/ok2"}}));
  QFile F(LogName);
  ASSERT_TRUE(F.open(QIODevice::ReadOnly)) << LogName.toStdString();
  const QByteArray Raw = F.readAll();
  const QString Text = QString::fromUtf16(reinterpret_cast<const char16_t*>(Raw.constData()), Raw.size() / 2);
  EXPECT_TRUE(Text.contains(QStringLiteral("pagefile.sys [System Critical]"))) << Text.toStdString();
  EXPECT_TRUE(Text.contains(QStringLiteral("small [Min. file size check]"))) << Text.toStdString();
}

// Pairs of equal-size files whose difference lies beyond the first piece read, in the last byte, or nowhere;
// each pair is a size class of its own, so both content modes compare it as a pair.
TEST_F(ScanRun, PairsDifferingLateAreNotGrouped) {
  const QByteArray A = Bytes(300000, 11);
  QByteArray Late = A;
  Late[200000] = static_cast<char>(Late[200000] ^ 0x01);
  const QByteArray B = Bytes(262149, 12);
  QByteArray LastByte = B;
  LastByte[LastByte.size() - 1] = static_cast<char>(LastByte[LastByte.size() - 1] ^ 0x80);
  Tree.write("late/p1", A);
  Tree.write("late/p2", Late);
  Tree.write("last/q1", B);
  Tree.write("last/q2", LastByte);
  Tree.write("equal/r1", Bytes(300001, 13));
  Tree.write("equal/r2", Bytes(300001, 13));
  Tree.write("equal/r3", Bytes(1500000, 14));
  Tree.write("equal/sub/r4", Bytes(1500000, 14));
  for (std::uint8_t Mode : {0, 1}) {
    SCOPED_TRACE(Mode);
    auto E = Scan(Mode);
    EXPECT_EQ(Sorted(Groups(*E)), Sorted({{"equal/r1", "equal/r2"}, {"equal/r3", "equal/sub/r4"}}));
  }
}

// The walk reads folders ahead on other threads; what it takes and logs must still come in the order of a
// plain walk: subfolders first, in listing order, then the folder's own files in listing order.
TEST_F(ScanRun, WalkOrderOfAWideTreeIsThatOfAPlainWalk) {
  int N = 0;
  std::function<void(const QString&, int)> Build = [&](const QString& Rel, int Depth) {
    for (int F = 0; F < 2; ++F, ++N) Tree.write(Rel + QStringLiteral("/file%1.txt").arg(N), QByteArray::number(N));
    if (Depth == 0) return;
    for (int D = 0; D < 6; ++D) Build(Rel + QStringLiteral("/d%1").arg(D), Depth - 1);
  };
  Build(QStringLiteral("top"), 3);
  // The expected order, from the listings themselves.
  QStringList Expected;
  std::function<void(const QString&)> Walk = [&](const QString& Dir) {
    QStringList Files, Dirs;
    DIR* D = ::opendir(QFile::encodeName(Dir).constData());
    ASSERT_NE(D, nullptr);
    while (dirent* E = ::readdir(D)) {
      const QString Name = QFile::decodeName(E->d_name);
      if (Name == QLatin1String(".") || Name == QLatin1String("..")) continue;
      (QFileInfo(Dir + '/' + Name).isDir() ? Dirs : Files).append(Name);
    }
    ::closedir(D);
    for (const QString& Sub : Dirs) Walk(Dir + '/' + Sub);
    Expected += Files;
  };
  Walk(Tree.path("top"));
  ASSERT_EQ(Expected.size(), N);

  Settings.EnableLogging = true;
  Settings.LogEvents = TZuqLogEvents{leFileFound};
  GetLogger().StartLogging(Tree.mkdir("log"), TZuqLogEvents{leInfo});
  auto E = Scan(2, {}, TZuqScanOptions{soScanSubdirs}, {"top"});
  const QString LogName = GetLogger().LogFileName();
  GetLogger().StopLogging();
  QFile F(LogName);
  ASSERT_TRUE(F.open(QIODevice::ReadOnly)) << LogName.toStdString();
  const QByteArray Raw = F.readAll();
  const QString Text = QString::fromUtf16(reinterpret_cast<const char16_t*>(Raw.constData()), Raw.size() / 2);
  qsizetype At = 0;
  for (const QString& Name : Expected) {
    const qsizetype Next = Text.indexOf(Name, At);
    ASSERT_GE(Next, 0) << "missing or out of order: " << Name.toStdString();
    At = Next + 1;
  }
  EXPECT_EQ(E->SummaryInfo().TotalFiles, N);
}

// "Files scanned" is the files taken into the comparison; what the walk passed over is counted by kind, each
// count judged by find(1) over the same tree: symbolic links (to files, to nothing, to a folder not followed),
// hidden files and folders (hidden objects left out, the default), empty files, a pipe.
TEST_F(ScanRun, FilesScannedAreTheFilesComparedAndTheRestIsCountedByKind) {
  Tree.write("a/one", Bytes(500, 1));
  Tree.write("a/two", Bytes(500, 1));
  Tree.write("a/sub/three", Bytes(300, 2));
  Tree.write("a/.hid1", Bytes(400, 3));
  Tree.write("b/.hid2", Bytes(400, 3));
  Tree.write(".hdir/x", Bytes(500, 1));
  Tree.write(".hdir/y", Bytes(500, 1));
  Tree.write("a/empty", QByteArray());
  Tree.write("b/empty", QByteArray());
  const QByteArray Root = QFile::encodeName(Tree.root());
  ASSERT_EQ(::symlink("one", (Root + "/a/l1").constData()), 0);
  ASSERT_EQ(::symlink("sub/three", (Root + "/a/l2").constData()), 0);
  ASSERT_EQ(::symlink("nowhere", (Root + "/b/dead").constData()), 0);
  ASSERT_EQ(::symlink("a", (Root + "/linkdir").constData()), 0);
  ASSERT_EQ(::mkfifo((Root + "/b/pipe").constData(), 0600), 0);

  const auto Find = [&](const QStringList& Args) {
    QProcess P;
    P.start(QStringLiteral("find"), QStringList{Tree.root()} + Args);
    EXPECT_TRUE(P.waitForFinished(30000));
    EXPECT_EQ(P.exitCode(), 0);
    return static_cast<int>(P.readAllStandardOutput().count('\n'));
  };
  // Outside hidden folders, hidden names pruned.
  const QStringList Visible = {QStringLiteral("-mindepth"), QStringLiteral("1"), QStringLiteral("-name"),
                               QStringLiteral(".*"), QStringLiteral("-prune"), QStringLiteral("-o")};
  const int Compared = Find(Visible + QStringList{"-type", "f", "-size", "+0", "-print"});
  const int Empty = Find(Visible + QStringList{"-type", "f", "-empty", "-print"});
  const int Links = Find(Visible + QStringList{"-type", "l", "-print"});
  const int Pipes = Find(Visible + QStringList{"-type", "p", "-print"});
  const int HiddenFiles = Find({"-mindepth", "1", "-name", ".*", "-type", "f", "-print", "-o", "-name", ".*", "-prune"});
  const int HiddenFolders = Find({"-mindepth", "1", "-name", ".*", "-type", "d", "-print", "-prune"});
  ASSERT_EQ(Compared, 3);  // the tree is what this test means it to be
  ASSERT_EQ(HiddenFiles, 2);

  auto E = Scan(0, {}, TZuqScanOptions{soScanSubdirs, soSkipZero, soSkipNtfsJunction});
  const TScanSkipInfo& K = E->SkipInfo();
  EXPECT_EQ(E->SummaryInfo().TotalFiles, Compared);
  EXPECT_EQ(K.EmptyFiles, Empty);
  EXPECT_EQ(K.SymLinks, Links);
  EXPECT_EQ(K.SpecialFiles, Pipes);
  EXPECT_EQ(K.HiddenFiles, HiddenFiles);
  EXPECT_EQ(K.HiddenFolders, HiddenFolders);
  EXPECT_EQ(Sorted(Groups(*E)), Sorted({{"a/one", "a/two"}}));

  // With hidden objects taken, they are compared and counted too, and nothing hidden is told as left out.
  auto H = Scan(0, {}, TZuqScanOptions{soScanSubdirs, soSkipZero, soSkipNtfsJunction, soIncludeHidden});
  EXPECT_EQ(H->SummaryInfo().TotalFiles, Find({"-type", "f", "-size", "+0"}));
  EXPECT_EQ(H->SkipInfo().HiddenFiles + H->SkipInfo().HiddenFolders, 0);
  EXPECT_EQ(Sorted(Groups(*H)), Sorted({{".hdir/x", ".hdir/y", "a/one", "a/two"}, {"a/.hid1", "b/.hid2"}}));
}

// With size limits set, a symbolic link (whose own size is that of the path it holds) is counted as a link and
// only a file outside the limits as such: find(1) counts both.
TEST_F(ScanRun, SizeLimitsCountFilesAndLinksApart) {
  Tree.write("a/small", Bytes(10, 1));
  Tree.write("a/mid", Bytes(500, 2));
  Tree.write("a/big", Bytes(5000, 3));
  const QByteArray Root = QFile::encodeName(Tree.root());
  ASSERT_EQ(::symlink("mid", (Root + "/a/l1").constData()), 0);
  ASSERT_EQ(::symlink("nowhere", (Root + "/a/dead").constData()), 0);
  const auto Find = [&](const QStringList& Args) {
    QProcess P;
    P.start(QStringLiteral("find"), QStringList{Tree.root()} + Args);
    EXPECT_TRUE(P.waitForFinished(30000));
    return static_cast<int>(P.readAllStandardOutput().count('\n'));
  };
  const int Links = Find({"-type", "l"});
  const int Outside = Find({"-type", "f", "(", "-size", "-100c", "-o", "-size", "+1000c", ")"});
  ASSERT_EQ(Links, 2);
  ASSERT_EQ(Outside, 2);
  auto E = Scan(0, {}, TZuqScanOptions{soScanSubdirs, soSkipNtfsJunction}, {QString()}, [](TScanEngine& S) {
    S.FileSizeMin = 100;
    S.FileSizeMax = 1000;
  });
  EXPECT_EQ(E->SkipInfo().SymLinks, Links);
  EXPECT_EQ(E->SkipInfo().SizeLimitFiles, Outside);
  EXPECT_EQ(E->SummaryInfo().TotalFiles, 1);
}

}  // namespace
