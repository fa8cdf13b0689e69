// The file actions never take the last copy of a group's contents: on real trees scanned as the user scans them,
// a file changed after the scan (a copy renamed over it with the old times, a rewrite in place with the times set
// back) is left alone, a delete needs a member that stays to still hold the contents, and a loaded list that names
// a file twice (through a folder link, or a link and its target) never deletes the file behind both names.
#include "FileActionsFixture.h"

#include <QDir>
#include <QDirIterator>

#include <map>

#include <unistd.h>

#include "platform/zuqTrash.h"

namespace {

enum class TChange { Removed, OtherSize, CopyWithOldTimes, RewrittenWithOldTimes };
enum class TAct { Delete, Trash, Link, Move, Rename };

const char* ActName(TAct A) {
  switch (A) {
    case TAct::Delete: return "delete";
    case TAct::Trash: return "trash";
    case TAct::Link: return "link";
    case TAct::Move: return "move";
    case TAct::Rename: return "rename";
  }
  return "";
}

}  // namespace

class LastCopyTest : public FileActionsTest {
 protected:
  void Act(TAct A, PFileItem Item) {
    switch (A) {
      case TAct::Delete: DeleteDuplicate(E, Item, true, Batch, History); break;
      case TAct::Trash: DeleteDuplicate(E, Item, false, Batch, History); break;
      case TAct::Link: ReplaceDuplicateWithLink(E, Item, Batch, History); break;
      case TAct::Move: MoveDuplicate(E, Item, T.mkdir("dest"), true, Batch, History); break;
      case TAct::Rename: RenameDuplicate(E, Item, "_dup", false, false, Batch, History); break;
    }
  }

  static void Change(TChange C, const QString& Path, const QByteArray& SameSizeData) {
    switch (C) {
      case TChange::Removed: ASSERT_TRUE(QFile::remove(Path)); break;
      case TChange::OtherSize: {
        QFile f(Path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(SameSizeData + "more");
        break;
      }
      case TChange::CopyWithOldTimes: ReplaceKeepingTimes(Path, SameSizeData); break;
      case TChange::RewrittenWithOldTimes: RewriteInPlaceKeepingTimes(Path, SameSizeData); break;
    }
  }
};

// The kept original or the duplicate itself changed after the scan, in every way that leaves no trace in the size
// or the modification time: no action that takes the duplicate away goes on (a rename leaves it in its place), and
// every byte that existed stays somewhere.
TEST_F(LastCopyTest, NothingIsActedOnOnceTheScannedFilesChanged) {
  struct TCase {
    const char* Name;
    bool OnOriginal;
    TChange Change;
    std::vector<TAct> Acts;
  };
  // Every action that takes the duplicate from its place leaves the group to the original.
  const std::vector<TAct> keepers{TAct::Delete, TAct::Trash, TAct::Link, TAct::Move};
  const std::vector<TAct> all{TAct::Delete, TAct::Trash, TAct::Link, TAct::Move, TAct::Rename};
  const TCase cases[] = {
      {"original removed", true, TChange::Removed, keepers},
      {"original rewritten, other size", true, TChange::OtherSize, keepers},
      {"original replaced by a copy with its times", true, TChange::CopyWithOldTimes, keepers},
      {"original rewritten in place, times set back", true, TChange::RewrittenWithOldTimes, keepers},
      {"duplicate replaced by a copy with its times", false, TChange::CopyWithOldTimes, all},
      {"duplicate rewritten in place, times set back", false, TChange::RewrittenWithOldTimes, all},
  };
  struct TRow {
    const TCase* Case;
    TAct Act;
    QString Dir;
    QByteArray Data, Other;
  };
  std::vector<TRow> rows;
  for (const TCase& c : cases)
    for (TAct a : c.Acts) {
      const auto n = static_cast<std::uint32_t>(rows.size());
      TRow r{&c, a, QStringLiteral("s/g%1").arg(n), twinlark::test::RandomBytes(5000, n + 1),
             twinlark::test::RandomBytes(5000, n + 1001)};
      WritePair(r.Dir + "/o.dat", r.Dir + "/d.dat", r.Data);
      rows.push_back(r);
    }
  ScanAndLeaveOldest({"s"});

  for (const TRow& r : rows) {
    SCOPED_TRACE(std::string(r.Case->Name) + ", " + ActName(r.Act));
    PFileItem d = Find(r.Dir + "/d.dat");
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(d->fSelected);
    const QString changed = T.path(r.Dir + (r.Case->OnOriginal ? "/o.dat" : "/d.dat"));
    Change(r.Case->Change, changed, r.Other);
    Act(r.Act, d);
    EXPECT_FALSE(d->fProcessed);
    EXPECT_FALSE(IsLink(T.path(r.Dir + "/d.dat")));
    // What the duplicate held is still at its place: the scanned bytes, or the bytes that replaced them.
    EXPECT_EQ(Read(T.path(r.Dir + "/d.dat")), r.Case->OnOriginal ? r.Data : r.Other);
    EXPECT_EQ(QDir(T.path(r.Dir)).entryList(QDir::Files).size(), r.Case->Change == TChange::Removed ? 1 : 2);
  }
  EXPECT_EQ(History.ActionNo, 0);
  EXPECT_FALSE(QDirIterator(T.path("dest"), QDir::Files, QDirIterator::Subdirectories).hasNext());
  EXPECT_TRUE(LogText().contains("Failed to delete file. - The original of this group was changed or removed after "
                                 "the scan"))
      << LogText().toStdString();
  EXPECT_TRUE(LogText().contains("Failed to delete file. - The file was replaced after the scan"));
  EXPECT_TRUE(LogText().contains("Failed to delete file. - The file was changed after the scan"));
}

// A list read from a result file has no record of the scan: in the content modes, a permanent delete and a link
// first compare the duplicate with the copy that stays, byte by byte.
TEST_F(LastCopyTest, LoadedListComparesBytesBeforeDestroyingAFile) {
  const QByteArray a = twinlark::test::RandomBytes(3000, 1), b = twinlark::test::RandomBytes(3000, 2);
  const QByteArray c = twinlark::test::RandomBytes(3000, 3);
  WritePair("l/a/o.dat", "l/a/d.dat", a);  // the duplicate is rewritten
  WritePair("l/b/o.dat", "l/b/d.dat", b);  // the original is rewritten
  WritePair("l/c/o.dat", "l/c/d.dat", c);  // nothing changes
  ScanAndLeaveOldest({"l"});
  SaveAndReload();
  const QByteArray a2 = twinlark::test::RandomBytes(3000, 11), b2 = twinlark::test::RandomBytes(3000, 12);
  RewriteInPlaceKeepingTimes(T.path("l/a/d.dat"), a2);
  RewriteInPlaceKeepingTimes(T.path("l/b/o.dat"), b2);

  for (const char* g : {"l/a", "l/b"}) {
    SCOPED_TRACE(g);
    PFileItem d = Find(QString(g) + "/d.dat");
    ASSERT_NE(d, nullptr);
    EXPECT_FALSE(DeleteDuplicate(E, d, true, Batch, History));
    ReplaceDuplicateWithLink(E, d, Batch, History);
    EXPECT_FALSE(d->fProcessed);
  }
  EXPECT_EQ(Read(T.path("l/a/d.dat")), a2);
  EXPECT_EQ(Read(T.path("l/b/d.dat")), b);
  EXPECT_EQ(Read(T.path("l/b/o.dat")), b2);
  // An unchanged pair goes as before.
  PFileItem d = Find("l/c/d.dat");
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(DeleteDuplicate(E, d, true, Batch, History)) << GetLastActionErrorText().toStdString();
  EXPECT_EQ(Read(T.path("l/c/o.dat")), c);
}

// After a duplicate was replaced by a link to the original, a loaded list names the original through a folder
// link: the link made earlier is found by the file's device and inode, and the file behind it stays.
TEST_F(LastCopyTest, FileBehindAnEarlierLinkStaysUnderAnyName) {
  const QByteArray data = twinlark::test::RandomBytes(4000, 5);
  WritePair("inc/s/o.dat", "t/d.dat", data);
  T.write("x/copy.dat", data);
  ASSERT_EQ(::symlink(QFile::encodeName(T.path("inc/s")).constData(), QFile::encodeName(T.path("alias")).constData()),
            0);
  ScanAndLeaveOldest({"inc", "t"});
  PFileItem d = Find("t/d.dat");
  ASSERT_NE(d, nullptr);
  ReplaceDuplicateWithLink(E, d, Batch, History);
  ASSERT_TRUE(d->fProcessed) << GetLastActionErrorText().toStdString();

  // The alias next to another real copy, then next to the link itself.
  for (const char* kept : {"x/copy.dat", "t/d.dat"}) {
    SCOPED_TRACE(kept);
    E->ClearResults();
    PFileItem k = AddFile(T.path(kept), 1, false);
    k->Size = data.size();
    AddFile(T.path("alias/o.dat"), 1, true);
    SaveAndReload();
    PFileItem alias = Find("alias/o.dat");
    ASSERT_NE(alias, nullptr);
    for (bool permanent : {true, false}) {
      EXPECT_FALSE(DeleteDuplicate(E, alias, permanent, Batch, History));
      EXPECT_EQ(Read(T.path("inc/s/o.dat")), data);
    }
    RecycleItems(E, {alias});
    EXPECT_FALSE(alias->Recycled);
    EXPECT_EQ(Read(T.path("t/d.dat")), data);  // through the link
  }
}

// A list saved before a duplicate was replaced by a link, read in a new run: the record of the links made is gone
// with the old run, yet the link still counts as the target's own name, never as a copy that stays.
TEST_F(LastCopyTest, LinkAndItsTargetListedTogetherKeepTheTarget) {
  const QByteArray data = twinlark::test::RandomBytes(4000, 6);
  WritePair("n/o.dat", "n/d.dat", data);
  ScanAndLeaveOldest({"n"});
  PFileItem o = Find("n/o.dat"), d = Find("n/d.dat");
  ASSERT_TRUE(o && d);
  o->fSelected = true;  // the user keeps d.dat this time
  d->fSelected = false;
  SaveAndReload();
  // What the earlier run did: d.dat became a link to o.dat.
  ASSERT_TRUE(QFile::remove(T.path("n/d.dat")));
  ASSERT_EQ(::symlink(QFile::encodeName(T.path("n/o.dat")).constData(), QFile::encodeName(T.path("n/d.dat")).constData()),
            0);

  o = Find("n/o.dat");
  ASSERT_NE(o, nullptr);
  for (bool permanent : {true, false}) EXPECT_FALSE(DeleteDuplicate(E, o, permanent, Batch, History));
  RecycleItems(E, {o});
  EXPECT_FALSE(o->Recycled);
  ReplaceDuplicateWithLink(E, o, Batch, History);
  EXPECT_FALSE(o->fProcessed);
  EXPECT_FALSE(IsLink(T.path("n/o.dat")));
  EXPECT_EQ(Read(T.path("n/o.dat")), data);
  EXPECT_EQ(Read(T.path("n/d.dat")), data);
  EXPECT_EQ(History.ActionNo, 0);
}

// The kept original listed a second time as a duplicate (the same path twice, or through a folder link) is not
// moved or renamed away either.
TEST_F(LastCopyTest, OriginalListedTwiceIsNeitherMovedNorRenamed) {
  T.write("same/f.txt", "only copy");
  T.write("real/g.txt", "only copy too");
  ASSERT_EQ(::symlink(QFile::encodeName(T.path("real")).constData(), QFile::encodeName(T.path("alias")).constData()), 0);
  struct TCase {
    QString Orig, Dup, File;
  };
  const TCase cases[] = {{"same/f.txt", "same/f.txt", "same/f.txt"}, {"alias/g.txt", "real/g.txt", "real/g.txt"}};
  std::uint32_t group = 1;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Dup.toStdString());
    const QByteArray data = Read(T.path(c.File));
    AddFile(T.path(c.Orig), group, false);
    PFileItem d = AddFile(T.path(c.Dup), group++, true);
    MoveDuplicate(E, d, T.mkdir("dest"), false, Batch, History);
    EXPECT_FALSE(d->fProcessed);
    RenameDuplicate(E, d, "_dup", false, false, Batch, History);
    EXPECT_FALSE(d->fProcessed);
    EXPECT_EQ(Read(T.path(c.File)), data);
  }
  EXPECT_TRUE(QDir(T.path("dest")).entryList(QDir::Files).isEmpty());
  EXPECT_EQ(History.ActionNo, 0);
}

// Scanned files go through every action and its undo and come back byte for byte, with their mode and times; the
// items can then be acted on again. Hard links of one file stay actionable while the program itself removes their
// other names.
TEST_F(LastCopyTest, EveryActionAndItsUndoLeaveTheTreeAsItWas) {
  Settings.ScanOptions.Exclude(soSkipNtfsHardLinks);
  const char* dirs[] = {"w/del", "w/trash", "w/move", "w/ren", "w/link"};
  std::uint32_t seed = 20;
  for (const char* dir : dirs)
    WritePair(QString(dir) + "/o.dat", QString(dir) + "/d.dat", twinlark::test::RandomBytes(2000, seed++));
  ::chmod(QFile::encodeName(T.path("w/move/d.dat")).constData(), 0440);
  T.write("w/hard/a.dat", twinlark::test::RandomBytes(2000, 99));
  for (const char* name : {"w/hard/b.dat", "w/hard/c.dat"})
    ASSERT_EQ(::link(QFile::encodeName(T.path("w/hard/a.dat")).constData(), QFile::encodeName(T.path(name)).constData()),
              0);

  struct TState {
    QByteArray Data;
    mode_t Mode;
    timespec MTime;
  };
  const auto snapshot = [&] {
    std::map<QString, TState> s;
    QDir root(T.path("w"));
    for (const QString& dir : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
      for (const QString& f : QDir(root.filePath(dir)).entryList(QDir::Files))
        s[dir + "/" + f] = {Read(root.filePath(dir + "/" + f)), Mode(root.filePath(dir + "/" + f)),
                            MTimeNs(root.filePath(dir + "/" + f))};
    return s;
  };
  const auto same = [](const std::map<QString, TState>& A, const std::map<QString, TState>& B) {
    if (A.size() != B.size()) return false;
    for (const auto& [k, v] : A) {
      const auto it = B.find(k);
      if (it == B.end() || it->second.Data != v.Data || it->second.Mode != v.Mode ||
          it->second.MTime.tv_sec != v.MTime.tv_sec || it->second.MTime.tv_nsec != v.MTime.tv_nsec)
        return false;
    }
    return true;
  };
  const auto before = snapshot();
  ScanAndLeaveOldest({"w"});
  UndoHooks.ShowUndoErrorLog = [](const QString&, const QStringList& L) {
    ADD_FAILURE() << L.join('\n').toStdString();
    return 1;
  };

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    NewRun();
    E->AutoSelect(TScanEngine::smSelectAllLeaveOldest);  // undone items are unselected
    EXPECT_TRUE(DeleteDuplicate(E, Find("w/del/d.dat"), true, Batch, History)) << GetLastActionErrorText().toStdString();
    EXPECT_TRUE(DeleteDuplicate(E, Find("w/trash/d.dat"), false, Batch, History)) << GetLastActionErrorText().toStdString();
    EXPECT_TRUE(MoveDuplicate(E, Find("w/move/d.dat"), T.path("dest"), true, Batch, History));
    EXPECT_TRUE(Find("w/move/d.dat")->fProcessed) << GetLastActionErrorText().toStdString();
    RenameDuplicate(E, Find("w/ren/d.dat"), "_dup", false, false, Batch, History);
    EXPECT_TRUE(Find("w/ren/d.dat")->fProcessed) << GetLastActionErrorText().toStdString();
    ReplaceDuplicateWithLink(E, Find("w/link/d.dat"), Batch, History);
    EXPECT_TRUE(Find("w/link/d.dat")->fProcessed) << GetLastActionErrorText().toStdString();
    // Each removed name of the hard-linked file changes the file's change time for the names left.
    int hardDone = 0;
    for (const char* name : {"w/hard/a.dat", "w/hard/b.dat", "w/hard/c.dat"}) {
      PFileItem h = Find(name);
      if (h->fSelected) hardDone += DeleteDuplicate(E, h, true, Batch, History) ? 1 : 0;
    }
    EXPECT_EQ(hardDone, 2) << GetLastActionErrorText().toStdString();
    EXPECT_EQ(Batch.FailCount, 0);
    if (round == 1) break;
    ASSERT_TRUE(UndoLastBatch(E, History));
    EXPECT_FALSE(Exists(T.path("dest")));
    auto after = snapshot();
    // The deleted names of the hard-linked file are names of the kept one again, with their contents and dates.
    EXPECT_TRUE(same(before, after));
  }
}

// A group whose original has a second name, and a copy. Putting the second name away (any action) and undoing it
// moves the original's change time on twice; the program did both itself, so the original stays the file the scan
// saw and the copy can still be linked to it or deleted.
TEST_F(LastCopyTest, OriginalStaysActionableAfterItsOtherNameIsPutAwayAndBack) {
  Settings.ScanOptions.Exclude(soSkipNtfsHardLinks);
  UndoHooks.ShowUndoErrorLog = [](const QString&, const QStringList& L) {
    ADD_FAILURE() << L.join('\n').toStdString();
    return 1;
  };
  for (TAct away : {TAct::Trash, TAct::Move, TAct::Rename, TAct::Link, TAct::Delete}) {
    for (TAct then : {TAct::Link, TAct::Delete}) {
      SCOPED_TRACE(std::string(ActName(away)) + " then " + ActName(then));
      const QString dir = QString("h/%1-%2").arg(ActName(away), ActName(then));
      WritePair(dir + "/a.dat", dir + "/c.dat", twinlark::test::RandomBytes(3000, 7));
      ASSERT_EQ(::link(QFile::encodeName(T.path(dir + "/a.dat")).constData(),
                       QFile::encodeName(T.path(dir + "/b.dat")).constData()),
                0);
      ScanAndLeaveOldest({dir});
      PFileItem copy = Find(dir + "/c.dat");
      ASSERT_TRUE(copy);
      PFileItem orig = E->OriginalItem(copy);
      ASSERT_TRUE(orig);
      PFileItem other = Find(orig == Find(dir + "/a.dat") ? dir + "/b.dat" : dir + "/a.dat");
      ASSERT_TRUE(other);

      NewRun();
      Act(away, other);
      ASSERT_TRUE(other->fProcessed) << GetLastActionErrorText().toStdString();
      ASSERT_TRUE(UndoLastBatch(E, History));
      ASSERT_FALSE(other->fProcessed);

      NewRun();
      Act(then, copy);
      EXPECT_TRUE(copy->fProcessed) << GetLastActionErrorText().toStdString();
      if (Exists(T.path("dest"))) QDir(T.path("dest")).removeRecursively();
    }
  }
}

// A duplicate deleted or replaced by a link comes back by undo as a copy of the original with its own access and
// modification times, to the nanosecond, and its own permission bits (a read-only one too, which the action made
// writable before it went).
TEST_F(LastCopyTest, RemadeDuplicateKeepsItsTimesAndPermissions) {
  Settings.ShowConfMessages = false;  // read-only files go without a question
  UndoHooks.ShowUndoErrorLog = [](const QString&, const QStringList& L) {
    ADD_FAILURE() << L.join('\n').toStdString();
    return 1;
  };
  for (TAct act : {TAct::Delete, TAct::Link}) {
    SCOPED_TRACE(ActName(act));
    const QString dir = QString("ns/%1").arg(ActName(act));
    WritePair(dir + "/o.dat", dir + "/d.dat", twinlark::test::RandomBytes(1500, 11));
    const timespec times[2] = {{1200000000, 987654321}, {1100000000, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(T.path(dir + "/d.dat")).constData(), times, 0), 0);
    ::chmod(QFile::encodeName(T.path(dir + "/o.dat")).constData(), 0640);
    ::chmod(QFile::encodeName(T.path(dir + "/d.dat")).constData(), 0404);
    ScanAndLeaveOldest({dir});
    SetReadOnlyAnswer(0);
    NewRun();
    Act(act, Find(dir + "/d.dat"));
    ASSERT_TRUE(Find(dir + "/d.dat")->fProcessed) << GetLastActionErrorText().toStdString();
    ASSERT_TRUE(UndoLastBatch(E, History));
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(T.path(dir + "/d.dat")).constData(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mtim.tv_sec, times[1].tv_sec);
    EXPECT_EQ(st.st_mtim.tv_nsec, times[1].tv_nsec);
    EXPECT_EQ(st.st_atim.tv_sec, times[0].tv_sec);
    EXPECT_EQ(st.st_atim.tv_nsec, times[0].tv_nsec);
    EXPECT_EQ(st.st_mode & 07777, 0404u);
  }
}

// Names of one file deleted for good come back by undo as names of one file: a second name of the original as a
// name of the original, and two names of a duplicate as one new file with both names.
TEST_F(LastCopyTest, DeletedNamesOfOneFileComeBackAsOneFile) {
  Settings.ScanOptions.Exclude(soSkipNtfsHardLinks);
  UndoHooks.ShowUndoErrorLog = [](const QString&, const QStringList& L) {
    ADD_FAILURE() << L.join('\n').toStdString();
    return 1;
  };
  const auto link = [&](const QString& From, const QString& To) {
    ASSERT_EQ(::link(QFile::encodeName(T.path(From)).constData(), QFile::encodeName(T.path(To)).constData()), 0);
  };
  const auto inode = [&](const QString& Rel) {
    struct stat st {};
    EXPECT_EQ(::lstat(QFile::encodeName(T.path(Rel)).constData(), &st), 0) << Rel.toStdString();
    return st.st_ino;
  };
  WritePair("g/o.dat", "g/d1.dat", twinlark::test::RandomBytes(2500, 21));
  link("g/o.dat", "g/o2.dat");
  link("g/d1.dat", "g/d2.dat");
  ScanAndLeaveOldest({"g"});
  PFileItem orig = E->OriginalItem(Find("g/d1.dat"));
  ASSERT_TRUE(orig);
  const QString origName = orig == Find("g/o.dat") ? "g/o.dat" : "g/o2.dat";
  const QString otherName = origName == "g/o.dat" ? "g/o2.dat" : "g/o.dat";
  const auto origInode = inode(origName);
  NewRun();
  for (const QString& name : {otherName, QString("g/d1.dat"), QString("g/d2.dat")})
    EXPECT_TRUE(DeleteDuplicate(E, Find(name), true, Batch, History)) << name.toStdString();
  ASSERT_TRUE(UndoLastBatch(E, History));
  EXPECT_EQ(inode(otherName), origInode);
  EXPECT_EQ(inode("g/d1.dat"), inode("g/d2.dat"));
  EXPECT_NE(inode("g/d1.dat"), origInode);
  EXPECT_EQ(Read(T.path("g/d2.dat")), Read(T.path(origName)));
}
