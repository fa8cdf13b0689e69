// TScannerPlugin's answers to the engine, through each capability a plug-in has or lacks, and the per-file
// cache record.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <sys/stat.h>

#include "engine/zuqScanEngineIntf.h"
#include "support/FakePlugins.h"
#include "support/TestEnv.h"

using namespace twinlark::test;

namespace {

// A plug-in with no capability at all.
class BarePlugin : public TScannerPlugin {};

// Only file operations, with a chosen set of supported operations.
class OperationsOnlyPlugin : public TScannerPlugin, public IVirtualFileOperation {
 public:
  // Ops decides which Supports* answers are true and which operations the base class may pass on
  // to PerformOperation.
  explicit OperationsOnlyPlugin(TVirtualFileOperations aOps) : Ops(aOps) {}
  TVirtualFileOperations Ops;
  // Counts calls to both PerformOperation overloads, so a test can show that an operation outside
  // Ops never reached the plug-in.
  int Performed = 0;
  TVirtualFileOperations GetSupportedOperations() override { return Ops; }
  // Both overloads always succeed, so any false result in these tests comes from the base class
  // refusing the call before it gets here.
  bool PerformOperation(TVirtualFileOperation, const IVirtualFilePtr&, const IVirtualFilePtr&, QString&) override {
    ++Performed;
    return true;
  }
  bool PerformOperation(TVirtualFileOperation, const IVirtualFilePtr&, const IVirtualFolderPtr&, const QString&,
                        QString&) override {
    ++Performed;
    return true;
  }
};

// Real files only: a bridge, no file operations (the files are acted on as real files).
class BridgeOnlyPlugin : public TScannerPlugin, public IVirtual2RealFSBridge {
 public:
  // Both overloads ignore their argument: every folder maps to FolderPath and every file to
  // FilePath, both empty until a test sets them.
  QString GetRealPath(const IVirtualFolderPtr&) override { return FolderPath; }
  QString GetRealPath(const IVirtualFilePtr&) override { return FilePath; }
  QString FolderPath, FilePath;
};

// Days since 1899-12-30 plus the fraction of the day, taken from T's own date and time; for
// example, 1900-01-01 12:00 gives 2 + 43200000 / 86400000 = 2.5.
TDateTime ToDateTime(const QDateTime& T) {
  return QDate(1899, 12, 30).daysTo(T.date()) + T.time().msecsSinceStartOfDay() / 86400000.0;
}

// One second as a fraction of a day (about 1.157e-5); the tolerances below are multiples of it.
const double OneSecond = 1.0 / 86400.0;

// A plug-in with no capabilities gives a neutral answer to every query (false, zero, empty or
// null) instead of throwing, so the engine can query any plug-in without first checking what it
// implements.
TEST(ScannerPluginTest, PluginWithoutCapabilitiesAnswersNothing) {
  auto P = std::make_shared<BarePlugin>();
  auto Folder = std::make_shared<FakeVirtualFolder>();
  auto File = std::make_shared<FakeVirtualFile>();
  File->Name = QStringLiteral("a.mp3");

  EXPECT_EQ(P->ScannerType(), 0);
  EXPECT_FALSE(P->FolderExists(Folder));
  EXPECT_FALSE(P->FileExists(File));
  EXPECT_TRUE(P->GetFileName(File).isEmpty());
  EXPECT_TRUE(P->GetFilePath(File).isEmpty());
  EXPECT_TRUE(P->GetFilePathAndName(File).isEmpty());
  EXPECT_EQ(P->GetFileSize(File), 0);
  EXPECT_EQ(P->GetFileUID(File), 0u);
  EXPECT_FALSE(P->SupportsMusicTags());
  EXPECT_FALSE(P->SupportsVirtualFiles());
  EXPECT_FALSE(P->IsFolderInTrash(Folder));
  EXPECT_EQ(P->GetMediaInfo(File), 0);
  EXPECT_EQ(P->GetFolderPath(Folder), QString());  // no enumerator to deny it, no bridge to map it
  EXPECT_TRUE(P->GetSubFolders(Folder).empty());
  EXPECT_TRUE(P->GetFiles(Folder).empty());
  EXPECT_EQ(P->FolderFromPath(QStringLiteral("\\A\\")), nullptr);
  QStringList Log;
  EXPECT_FALSE(P->UndoAction(File, Log, 0.0));
  EXPECT_FALSE(P->MoveFileToTrash(File));
  EXPECT_FALSE(P->RestoreFileFromTrash(File));
  EXPECT_TRUE(P->GetIconOrThumbnail(Folder, true).isEmpty());
  EXPECT_TRUE(P->GetIconOrThumbnail(File, false).isEmpty());

  // No real file: the date is the current time.
  const TDateTime Now = ToDateTime(QDateTime::currentDateTime());
  // The five-second tolerance covers the time between reading the clock here and inside the
  // plug-in.
  EXPECT_NEAR(P->GetFileModifiedDateTime(File), Now, 5 * OneSecond);

  // SelectFolder without a picker: False, and the out folder is cleared.
  IVirtualFolderPtr UserDir = Folder;
  // UserDir starts as a real folder so that the check below can tell a cleared result from one
  // that was left unchanged.
  EXPECT_FALSE(P->SelectFolder(QStringLiteral("t"), QStringLiteral("p"), false, nullptr, UserDir));
  EXPECT_EQ(UserDir, nullptr);

  QString Error = QStringLiteral("untouched");
  // Delete, rename and move all fail when the plug-in has neither file operations nor a bridge.
  EXPECT_FALSE(P->DeleteFile(File, Error));
  EXPECT_FALSE(P->RenameFile(File, QStringLiteral("b"), Error));
  EXPECT_FALSE(P->MoveFile(File, Folder, QString(), Error));
}

TEST(ScannerPluginTest, SupportedActionsFollowBridgeOrOperationSet) {
  struct Case {
    const char* Name;
    std::shared_ptr<TScannerPlugin> Plugin;
    bool Delete, Move, Rename, Replace;
  };
  // A bridge alone claims all four actions. With an operation set, each action is claimed only if
  // its operation is in the set, and Replace is claimed in neither operation case.
  const Case Cases[] = {
      {"bridge", std::make_shared<BridgeOnlyPlugin>(), true, true, true, true},
      {"delete+move", std::make_shared<OperationsOnlyPlugin>(TVirtualFileOperations{vfoDelete, vfoMove}), true, true,
       false, false},
      {"rename", std::make_shared<OperationsOnlyPlugin>(TVirtualFileOperations{vfoRename}), false, false, true, false},
      {"none", std::make_shared<BarePlugin>(), false, false, false, false},
  };
  for (const Case& C : Cases) {
    // Labels any failure with the case name, because every case shares the same four checks.
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(C.Plugin->SupportsDeleteFiles(), C.Delete);
    EXPECT_EQ(C.Plugin->SupportsMoveFiles(), C.Move);
    EXPECT_EQ(C.Plugin->SupportsRenameFiles(), C.Rename);
    EXPECT_EQ(C.Plugin->SupportsReplaceFiles(), C.Replace);
  }
}

// With only vfoDelete allowed, rename and move are refused before PerformOperation is called, so
// Performed stays 0. Delete reaches it once, and on success the stale "old" text is cleared from
// Error.
TEST(ScannerPluginTest, UnsupportedOperationIsNeverPerformed) {
  auto P = std::make_shared<OperationsOnlyPlugin>(TVirtualFileOperations{vfoDelete});
  auto File = std::make_shared<FakeVirtualFile>();
  QString Error = QStringLiteral("old");
  EXPECT_FALSE(P->RenameFile(File, QStringLiteral("x"), Error));
  EXPECT_FALSE(P->MoveFile(File, nullptr, QStringLiteral("\\B\\"), Error));
  EXPECT_EQ(P->Performed, 0);
  EXPECT_TRUE(P->DeleteFile(File, Error));
  EXPECT_EQ(P->Performed, 1);
  EXPECT_TRUE(Error.isEmpty());
}

// A bridge makes the plug-in claim delete, move and rename, but with no operation interface those
// calls still fail. DeleteFile also fills Error, so the caller gets a reason.
TEST(ScannerPluginTest, BridgeWithoutOperationsDoesNotClaimSuccess) {
  auto P = std::make_shared<BridgeOnlyPlugin>();
  auto File = std::make_shared<FakeVirtualFile>();
  QString Error;
  EXPECT_FALSE(P->DeleteFile(File, Error));
  EXPECT_FALSE(Error.isEmpty());
  EXPECT_FALSE(P->RenameFile(File, QStringLiteral("x"), Error));
  EXPECT_FALSE(P->MoveFile(File, nullptr, QStringLiteral("/tmp"), Error));
}

TEST(ScannerPluginTest, RealPathSplitsIntoNameAndFolder) {
  // Linux names may hold "\" and ":"; only "/" separates, and no long-path prefix is added.
  struct Case {
    QString Real, Name, Path;
  };
  // The real path is split after its last "/": "/music/a.mp3" gives the name "a.mp3" and the path
  // "/music/" with the separator kept. A path with no "/" becomes the whole name with an empty
  // path, and an empty path gives all three empty.
  const Case Cases[] = {
      {QStringLiteral("/music/a.mp3"), QStringLiteral("a.mp3"), QStringLiteral("/music/")},
      {QStringLiteral("/music/x:y\\z.mp3"), QStringLiteral("x:y\\z.mp3"), QStringLiteral("/music/")},
      {QStringLiteral("/a.mp3"), QStringLiteral("a.mp3"), QStringLiteral("/")},
      {QStringLiteral("\\\\?\\C:\\Music\\a.mp3"), QStringLiteral("\\\\?\\C:\\Music\\a.mp3"), QString()},
      {QString(), QString(), QString()},
  };
  auto P = std::make_shared<BridgeOnlyPlugin>();
  auto File = std::make_shared<FakeVirtualFile>();
  // The same plug-in and file are reused while FilePath changes, so the test passes only if name
  // and path are worked out from the bridge on each call rather than kept between cases.
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Real.toStdString());
    P->FilePath = C.Real;
    EXPECT_EQ(P->GetFilePathAndName(File), C.Real);
    EXPECT_EQ(P->GetFileName(File), C.Name);
    EXPECT_EQ(P->GetFilePath(File), C.Path);
  }
}

TEST(ScannerPluginTest, FolderPathComesFromTheBridgeWithTrailingSeparator) {
  FakeBridgedFsPlugin P;
  FakeFolderPtr Tracks = P.AddFolder(QStringLiteral("Tracks"));
  Tracks->RealPath = QStringLiteral("/data/Tracks");
  FakeFolderPtr Done = P.AddFolder(QStringLiteral("Done"));
  Done->RealPath = QStringLiteral("/data/Done/");
  FakeFolderPtr NoReal = P.AddFolder(QStringLiteral("NoReal"));

  // The bridge's "/data/Tracks" gains a trailing "/", "/data/Done/" is left as it is, and a folder
  // with no real path gives an empty string.
  EXPECT_EQ(P.GetFolderPath(Tracks), QStringLiteral("/data/Tracks/"));
  EXPECT_EQ(P.GetFolderPath(Done), QStringLiteral("/data/Done/"));
  EXPECT_EQ(P.GetFolderPath(NoReal), QString());

  // A folder the enumerator does not know.
  auto Stranger = std::make_shared<FakeVirtualFolder>();
  // A folder the enumerator does not list makes GetFolderPath throw EScannerPluginError; FAIL
  // catches the case where it returns normally.
  try {
    P.GetFolderPath(Stranger);
    FAIL() << "no exception";
  } catch (const EScannerPluginError& E) {
    EXPECT_EQ(E.Message(), QStringLiteral("Folder not found"));
  }
  // Without a bridge the path is empty even for a known folder.
  FakeFsPlugin Cloud;
  // FakeFsPlugin has an enumerator but no bridge.
  EXPECT_EQ(Cloud.GetFolderPath(Cloud.AddFolder(QStringLiteral("A"))), QString());
}

TEST(ScannerPluginTest, RealFileSizeAndDateAreReadOnceAndCached) {
  TempTree Tree;
  // A 12345-byte file on disk, reached through the bridge.
  const QString Real = Tree.writeRandom(QStringLiteral("lib/song.mp3"), 12345, 7);
  FakeBridgedFsPlugin P;
  FakeFilePtr File = P.AddRealFile(QStringLiteral("Library"), Real);
  File->Exists = true;

  // Read before any plug-in call, so it is the time the file had when it was written.
  const QDateTime Modified = QFileInfo(Real).lastModified();
  EXPECT_EQ(P.GetFileSize(File), 12345);
  // The 0.01-second tolerance allows for the rounding of a day count held in a double.
  EXPECT_NEAR(P.GetFileModifiedDateTime(File), ToDateTime(Modified), 0.01 * OneSecond);
  EXPECT_EQ(P.GetFileName(File), QStringLiteral("song.mp3"));
  EXPECT_EQ(File->SetDataCalls, 1);  // one record for both values

  // The real file goes away: the answers stay those of the first reading.
  ASSERT_TRUE(QFile::remove(Real));
  EXPECT_EQ(P.GetFileSize(File), 12345);
  EXPECT_NEAR(P.GetFileModifiedDateTime(File), ToDateTime(Modified), 0.01 * OneSecond);
}

TEST(ScannerPluginTest, MissingOrSpecialRealFiles) {
  TempTree Tree;
  FakeBridgedFsPlugin P;
  FakeFilePtr Missing = P.AddRealFile(QStringLiteral("L"), Tree.path(QStringLiteral("gone.mp3")));
  // Size of a file that cannot be opened: 0 (and that answer is kept).
  EXPECT_EQ(P.GetFileSize(Missing), 0);
  EXPECT_EQ(P.GetFileSize(Missing), 0);
  // Date of a missing file: the error reaches the caller, and nothing is cached.
  EXPECT_THROW(P.GetFileModifiedDateTime(Missing), EScannerPluginError);
  EXPECT_FALSE(Missing->GetData()->DateValid());

  // A FIFO is never opened for reading (that would block): size 0.
  const QString Fifo = Tree.path(QStringLiteral("pipe"));
  // mkfifo returns 0 on success; ASSERT stops the test if the pipe cannot be made.
  ASSERT_EQ(::mkfifo(QFile::encodeName(Fifo).constData(), 0600), 0);
  FakeFilePtr Pipe = P.AddRealFile(QStringLiteral("L"), Fifo);
  EXPECT_EQ(P.GetFileSize(Pipe), 0);

  // A folder in place of the file: size 0.
  FakeFilePtr Dir = P.AddRealFile(QStringLiteral("L"), Tree.mkdir(QStringLiteral("dir")));
  EXPECT_EQ(P.GetFileSize(Dir), 0);
}

TEST(ScannerPluginTest, CacheRecordLayoutAndFlags) {
  // The record's size is fixed at 32 bytes, and each of its four fields starts at zero.
  EXPECT_EQ(sizeof(TVirtualFileCache), 32u);
  auto File = std::make_shared<FakeVirtualFile>();
  const TVirtualFileCachePtr Record = TScannerPlugin::FileCache(File);
  ASSERT_NE(Record, nullptr);
  EXPECT_EQ(Record->Flags, 0);
  EXPECT_EQ(Record->Size, 0);
  EXPECT_EQ(Record->ModifiedDateTime, 0.0);
  EXPECT_EQ(Record->Reserved, 0u);
  EXPECT_EQ(TScannerPlugin::FileCache(File), Record);  // attached once, then reused
  // Two FileCache calls attach data to the file only once.
  EXPECT_EQ(File->SetDataCalls, 1);

  // The base class and a plug-in's own override share the record and its flag bits.
  FakeFsPlugin Cloud;
  // A file whose source reports size 42 and date 45000.5, a day count with the time at noon.
  FakeFilePtr F = Cloud.AddFile(QStringLiteral("A"), QStringLiteral("x.bin"), 42, 45000.5);
  EXPECT_EQ(Cloud.GetFileSize(F), 42);
  // Reading the size sets only cfSizeValid. The date flag is added by the first date read below,
  // and the record is still the one attached at first use.
  EXPECT_EQ(F->GetData()->Flags, TVirtualFileCache::cfSizeValid);
  F->Size = 99;  // a changed source is not read again
  EXPECT_EQ(Cloud.GetFileSize(F), 42);
  EXPECT_EQ(Cloud.GetFileModifiedDateTime(F), 45000.5);
  EXPECT_EQ(F->GetData()->Flags, TVirtualFileCache::cfSizeValid | TVirtualFileCache::cfDateValid);
  EXPECT_EQ(F->SetDataCalls, 1);
}

TEST(ScannerPluginTest, FolderFromPathIsCachedUntilCleanup) {
  FakeFsPlugin P;
  FakeFolderPtr Music = P.AddFolder(QStringLiteral("Music"));
  const QString Path = QStringLiteral("\\Music\\");

  // The second lookup is answered from the cache, so the source's VirtualFolderFromPath is asked
  // only once.
  EXPECT_EQ(P.FolderFromPath(Path), Music);
  EXPECT_EQ(P.FolderFromPath(Path), Music);
  EXPECT_EQ(P.Log.Count(QStringLiteral("VirtualFolderFromPath")), 1);

  // Paths are matched exactly: another spelling goes to the source, which decides.
  EXPECT_EQ(P.FolderFromPath(QStringLiteral("\\music\\")), nullptr);
  EXPECT_EQ(P.Log.Count(QStringLiteral("VirtualFolderFromPath")), 2);
  // An unknown path is not remembered: the folder may appear later.
  EXPECT_EQ(P.FolderFromPath(QStringLiteral("\\New\\")), nullptr);
  FakeFolderPtr New = P.AddFolder(QStringLiteral("New"));
  EXPECT_EQ(P.FolderFromPath(QStringLiteral("\\New\\")), New);

  // Cleanup empties the path cache; after the log is cleared, the next lookup goes to the source
  // once more.
  P.Cleanup();
  P.Log.Clear();
  EXPECT_EQ(P.FolderFromPath(Path), Music);
  EXPECT_EQ(P.Log.Count(QStringLiteral("VirtualFolderFromPath")), 1);
}

TEST(ScannerPluginTest, CacheDoesNotKeepFoldersAlive) {
  FakeFsPlugin P;
  std::weak_ptr<FakeVirtualFolder> Weak;
  {
    FakeFolderPtr Gone = P.AddFolder(QStringLiteral("Gone"));
    Weak = Gone;
    EXPECT_EQ(P.FolderFromPath(QStringLiteral("\\Gone\\")), Gone);
    // Clearing SubFolders and leaving this scope drops the last strong reference. Because the
    // cache does not keep the folder alive, Weak expires and the same path then gives nullptr.
    P.Root()->SubFolders.clear();  // the source drops its folder
  }
  EXPECT_TRUE(Weak.expired());
  EXPECT_EQ(P.FolderFromPath(QStringLiteral("\\Gone\\")), nullptr);
}

TEST(ScannerPluginTest, VirtualPluginAnswersThroughItsCapabilities) {
  // The number passed to the constructor is returned by ScannerType.
  FakeFsPlugin P(11);
  FakeFolderPtr A = P.AddFolder(QStringLiteral("A"));
  // "A/B" nests B under A, while the display path uses backslashes, as "\\A\\" shows below.
  FakeFolderPtr B = P.AddFolder(QStringLiteral("A/B"));
  FakeFolderPtr Trash = P.AddFolder(QStringLiteral("Trash"));
  Trash->InTrash = true;
  FakeFilePtr X = P.AddFile(QStringLiteral("A"), QStringLiteral("x.jpg"), 10, 45000.0, 0xDEADBEEF);
  // Both files get the same UID from their source, so GetFileUID returns whatever the source holds
  // for each file.
  FakeFilePtr Y = P.AddFile(QStringLiteral("A"), QStringLiteral("y.jpg"), 10, 45000.0, 0xDEADBEEF);

  EXPECT_EQ(P.ScannerType(), 11);
  EXPECT_TRUE(P.SupportsVirtualFiles());
  EXPECT_TRUE(P.FolderExists(A));
  EXPECT_FALSE(P.FolderExists(std::make_shared<FakeVirtualFolder>()));
  EXPECT_TRUE(P.FileExists(X));
  EXPECT_EQ(P.GetSubFolders(A), TVirtualFolderList{B});
  EXPECT_EQ(P.GetFiles(A).size(), 2u);
  EXPECT_EQ(P.GetFileName(X), QStringLiteral("x.jpg"));
  EXPECT_EQ(P.GetFilePath(X), QString());  // no real path: the engine uses the folder's display path
  EXPECT_EQ(A->DisplayPath(), QStringLiteral("\\A\\"));
  EXPECT_EQ(P.GetFileUID(X), 0xDEADBEEFu);
  EXPECT_TRUE(P.IsFolderInTrash(Trash));
  EXPECT_FALSE(P.IsFolderInTrash(A));
  EXPECT_TRUE(P.SupportsDeleteFiles());
  EXPECT_TRUE(P.SupportsMoveFiles());
  EXPECT_TRUE(P.SupportsRenameFiles());
  // Even with file operations, Replace is not claimed.
  EXPECT_FALSE(P.SupportsReplaceFiles());

  QString Error = QStringLiteral("stale");
  // On success the "stale" text is cleared from Error, and the source's file takes the new name.
  EXPECT_TRUE(P.RenameFile(X, QStringLiteral("x2.jpg"), Error));
  EXPECT_TRUE(Error.isEmpty());
  EXPECT_EQ(X->Name, QStringLiteral("x2.jpg"));

  // Move by destination display path, as the engine asks (no folder object).
  EXPECT_TRUE(P.MoveFile(X, nullptr, QStringLiteral("\\A\\B\\"), Error));
  EXPECT_EQ(X->Folder.lock(), B);
  // A display path the source cannot resolve fails and puts "Folder not found" in Error.
  EXPECT_FALSE(P.MoveFile(X, nullptr, QStringLiteral("\\Nowhere\\"), Error));
  EXPECT_EQ(Error, QStringLiteral("Folder not found"));

  // A file in the trash does not exist for the engine, and it exists again after
  // RestoreFileFromTrash.
  EXPECT_TRUE(P.MoveFileToTrash(Y));
  EXPECT_FALSE(P.FileExists(Y));
  EXPECT_TRUE(P.RestoreFileFromTrash(Y));
  EXPECT_TRUE(P.FileExists(Y));

  EXPECT_TRUE(P.DeleteFile(Y, Error));
  EXPECT_FALSE(P.FileExists(Y));
  EXPECT_EQ(P.GetFiles(A).size(), 0u);

  // The source's error text reaches the caller.
  P.FailMessage = QStringLiteral("quota exceeded");
  EXPECT_FALSE(P.DeleteFile(X, Error));
  EXPECT_EQ(Error, QStringLiteral("quota exceeded"));
  // With FailMessage set, moving to the trash fails as well, reporting only false.
  EXPECT_FALSE(P.MoveFileToTrash(X));

  // Each logged call gives the operation and the old name, then "->", "nil" where no folder object
  // was passed, and then the new name or the destination path; a delete has neither.
  const QStringList Calls = P.Calls();
  EXPECT_TRUE(Calls.contains(QStringLiteral("PerformOperation Rename x.jpg -> nil x2.jpg")));
  EXPECT_TRUE(Calls.contains(QStringLiteral("PerformOperation Move x2.jpg -> nil \\A\\B\\")));
  EXPECT_TRUE(Calls.contains(QStringLiteral("PerformOperation Delete y.jpg -> nil")));
}

TEST(ScannerPluginTest, SelectFolderGoesToThePicker) {
  FakeFsPlugin P;
  FakeFolderPtr A = P.AddFolder(QStringLiteral("A"));
  IVirtualFolderPtr UserDir = A;
  // If the picker refuses, UserDir is cleared to null. If it accepts, UserDir takes the picker's
  // folder, and the log shows the picker was asked both times.
  P.PickerResult = false;
  EXPECT_FALSE(P.SelectFolder(QStringLiteral("Pick"), QString(), true, nullptr, UserDir));
  EXPECT_EQ(UserDir, nullptr);
  P.PickerResult = true;
  P.PickerAnswer = A;
  EXPECT_TRUE(P.SelectFolder(QStringLiteral("Pick"), QString(), true, nullptr, UserDir));
  EXPECT_EQ(UserDir, A);
  EXPECT_EQ(P.Log.Count(QStringLiteral("SelectVirtualFolder Pick")), 2);
}

TEST(ScannerPluginTest, MediaInfoOfARealFileComesFromTheLibraryLookUp) {
  // The lookup is global, so it is saved here and restored at the end of the test for the tests
  // that follow.
  const TMediaInfoLookup Saved = ScannerPluginMediaInfoLookup();
  SetScannerPluginMediaInfoLookup([](const QString& Name) -> std::uint8_t {
    // ".mp3" names get bits 1 | 4 = 5, which GetMediaInfo must return unchanged for a real .mp3
    // path.
    return Name.endsWith(QStringLiteral(".mp3")) ? 1 | 4 : 0;
  });
  FakeBridgedFsPlugin P;
  EXPECT_EQ(P.GetMediaInfo(P.AddRealFile(QStringLiteral("L"), QStringLiteral("/m/a.mp3"))), 5);
  EXPECT_EQ(P.GetMediaInfo(P.AddRealFile(QStringLiteral("L"), QStringLiteral("/m/a.txt"))), 0);
  FakeFsPlugin Cloud;  // no real path: nothing to look up
  EXPECT_EQ(Cloud.GetMediaInfo(Cloud.AddFile(QStringLiteral("L"), QStringLiteral("a.mp3"))), 0);
  SetScannerPluginMediaInfoLookup(Saved);
}

TEST(ScannerPluginTest, DateConversionUsesLocalTimeFromTheEpoch) {
  // 1970-01-01 00:00 UTC in local time, as days since 1899-12-30.
  const QDateTime Epoch = QDateTime::fromSecsSinceEpoch(0, Qt::LocalTime);
  // UnixTimeToDateTime(0) is the Unix epoch in local time. The second argument is nanoseconds:
  // 500000000 adds half a second, or about 5.787e-6 days.
  EXPECT_NEAR(TScannerPlugin::UnixTimeToDateTime(0), ToDateTime(Epoch), 1e-9);
  EXPECT_NEAR(TScannerPlugin::UnixTimeToDateTime(86400, 500000000) - TScannerPlugin::UnixTimeToDateTime(86400),
              0.5 * OneSecond, 1e-9);
}

}  // namespace
