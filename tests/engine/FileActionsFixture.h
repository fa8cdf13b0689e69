#pragma once
// Fixture of the file-action and undo tests: the program's engine in mode 0 whose visible list holds items made
// from the files of a real temporary tree, the action state of one run, and the day's log.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/zuqScanLog.h"
#include "core/zuqSettings.h"
#include "engine/zuqProcessing.h"
#include "engine/zuqScanEngine.h"
#include "engine/zuqUndo.h"
#include "support/TestEnv.h"

class FileActionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Settings.SetComparisonMode(0);
    Settings.ScanOptions.Exclude(soShowDupInMediaLib);
    Settings.ShowConfMessages = false;
    Settings.EnableLogging = true;
    Settings.LogEvents = TZuqLogEvents{leFileDeleted, leFileMoved, leFileRenamed, leSymLink};
    ProcessingHooks = TProcessingHooks();
    UndoHooks = TUndoHooks();
    SetReadOnlyAnswer(0);
    CreateScanEngine();
    E = GetScanEngine();
    fLogDir = T.mkdir(".log");
    GetLogger().StartLogging(fLogDir, Settings.LogEvents);
    Batch.BatchTime = NowDateTime();
  }
  void TearDown() override {
    GetLogger().StopLogging();
    FreeScanEngine();
    ProcessingHooks = TProcessingHooks();
    UndoHooks = TUndoHooks();
    Settings.LogEvents = TZuqLogEvents();
    Settings.SetComparisonMode(0);
  }

  // An item for the file at Path (as the walk makes it: size and modification time from the file).
  PFileItem AddFile(const QString& Path, std::uint32_t Group = 1, bool Selected = false) {
    struct stat st {};
    EXPECT_EQ(::lstat(QFile::encodeName(Path).constData(), &st), 0) << Path.toStdString();
    auto* it = new TFileItem;
    const QFileInfo fi(Path);
    it->Name = fi.fileName();
    it->Path = fi.absolutePath();
    it->Size = st.st_size;
    it->Modified = TimespecToDateTime(st.st_mtim);
    it->DupGroup = it->SortGroup = Group;
    it->fSelected = Selected;
    it->Category = TScanEngine::DetectCategory(it->Name);
    E->fFiles.Add(it);
    return it;
  }

  // The original (unselected) and its duplicate (selected) of group Group with the same contents.
  std::pair<PFileItem, PFileItem> AddPair(const QString& Orig, const QString& Dup, const QByteArray& Data,
                                          std::uint32_t Group = 1) {
    T.write(Orig, Data);
    T.write(Dup, Data);
    PFileItem o = AddFile(T.path(Orig), Group, false);
    PFileItem d = AddFile(T.path(Dup), Group, true);
    return {o, d};
  }

  // Scans the folders Rel of the tree with the program's engine, as the user does, and selects every member of
  // each group but its oldest file ("leave oldest").
  void ScanAndLeaveOldest(const QStringList& Rel) {
    E->ClearResults();
    E->IncludeFilePaths().clear();
    for (const QString& R : Rel) E->IncludeFilePaths().append(T.path(R));
    E->SetIncludeFileMasks(QStringLiteral("*.*"));
    Settings.ScanOptions.Include(soScanSubdirs);
    Settings.AutoSaveDuplicateList = false;
    E->BuildFileList(Settings.ScanOptions);
    ASSERT_TRUE(E->WaitForScan(60000));
    E->AutoSelect(TScanEngine::smSelectAllLeaveOldest);
  }

  // Saves the visible list to a result file and reads it back: the items as a later run of the program has them.
  void SaveAndReload() {
    const QString file = T.path(".log/list.dup");
    E->SaveToFile(file, E->CompareMode());
    QString error;
    ASSERT_TRUE(E->LoadFromFile(file, E->CompareMode(), &error)) << error.toStdString();
  }

  // The visible item of the file Rel of the tree; null when there is none.
  PFileItem Find(const QString& Rel) const {
    for (int i = 0; i < E->ItemCount(); ++i)
      if (E->Item(i)->FullName() == T.path(Rel)) return E->Item(i);
    return nullptr;
  }

  // Two files of one content, Orig older than Dup (so "leave oldest" keeps Orig).
  void WritePair(const QString& Orig, const QString& Dup, const QByteArray& Data) {
    T.write(Orig, Data);
    T.write(Dup, Data);
    SetMTime(T.path(Orig), 1000000000);
    SetMTime(T.path(Dup), 1100000000);
  }

  static timespec MTimeNs(const QString& Path) {
    struct stat st {};
    ::lstat(QFile::encodeName(Path).constData(), &st);
    return st.st_mtim;
  }
  // Another file of the same size with the old modification time put in Path's place (a new inode, as a copy
  // with preserved times renamed over it makes).
  static void ReplaceKeepingTimes(const QString& Path, const QByteArray& Data) {
    const timespec old = MTimeNs(Path);
    const QString tmp = Path + ".new";
    QFile f(tmp);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(Data);
    f.close();
    const timespec times[2] = {old, old};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(tmp).constData(), times, 0), 0);
    ASSERT_EQ(::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(Path).constData()), 0);
  }
  // New bytes of the same size written into the file itself, its modification time then set back.
  static void RewriteInPlaceKeepingTimes(const QString& Path, const QByteArray& Data) {
    const timespec old = MTimeNs(Path);
    const int fd = ::open(QFile::encodeName(Path).constData(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, Data.constData(), static_cast<size_t>(Data.size())), Data.size());
    ::close(fd);
    const timespec times[2] = {old, old};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(Path).constData(), times, 0), 0);
  }

  // A new run: the next batch begins.
  void NewRun() {
    Batch = TActionBatch();
    Batch.BatchTime = NowDateTime();
  }

  QString LogText() const {
    QFile f(GetLogger().LogFileName());
    if (!f.open(QIODevice::ReadOnly)) return {};
    auto toUtf16 = QStringDecoder(QStringDecoder::Utf16);
    return toUtf16(f.readAll());
  }

  static QByteArray Read(const QString& Path) {
    QFile f(Path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
  }
  static bool Exists(const QString& Path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(Path).constData(), &st) == 0;
  }
  static bool IsLink(const QString& Path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(Path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
  }
  static void SetMTime(const QString& Path, time_t Seconds) {
    const timespec times[2] = {{Seconds, 0}, {Seconds, 0}};
    ::utimensat(AT_FDCWD, QFile::encodeName(Path).constData(), times, AT_SYMLINK_NOFOLLOW);
  }
  static mode_t Mode(const QString& Path) {
    struct stat st {};
    ::lstat(QFile::encodeName(Path).constData(), &st);
    return st.st_mode & 07777;
  }
  static time_t MTime(const QString& Path) {
    struct stat st {};
    ::lstat(QFile::encodeName(Path).constData(), &st);
    return st.st_mtim.tv_sec;
  }

  twinlark::test::TempTree T;
  TScanEngine* E = nullptr;
  TActionBatch Batch;
  TActionHistory History;
  QString fLogDir;
};
