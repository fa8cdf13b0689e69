// The last look before a duplicate is taken away (permanent delete, trash, move, link) asks no cache: on a FUSE view
// whose daemon keeps attributes of its own, a FAT or exFAT volume where a write in place leaves inode and times as
// they were, a list loaded after a file was rewritten with its date put back, a file saved anew while the read-only
// question is shown, and a kept copy that goes at the moment the duplicate is set aside, every content that existed
// is still readable afterwards outside the trash (judged by Python's hashlib, not by this program), and the row is
// refused with the reason. On ext4 and tmpfs unchanged duplicates go and their kept copies stay.
#include "FileActionsFixture.h"

#include <QDir>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>

#include <functional>
#include <memory>

#include <sys/mount.h>
#include <sys/stat.h>

#include <QUrl>

#include "engine/zuqScanEngineIntf.h"
#include "platform/zuqFileSystem.h"
#include "platform/zuqIniFile.h"
#include "plugins/media/zuqScanITunes.h"
#include "support/FatVolume.h"
#include "support/ITunesFixture.h"
#include "support/MirrorMounts.h"

using twinlark::test::FatVolume;
using twinlark::test::ITunesLibraryFixture;
using twinlark::test::MirrorMounts;
using twinlark::test::ScanITunesLibrary;
using twinlark::test::RandomBytes;

namespace {

enum class TAct { Delete, Trash, Move, Link };
const TAct AllActs[] = {TAct::Delete, TAct::Trash, TAct::Move, TAct::Link};

const char* ActName(TAct A) {
  switch (A) {
    case TAct::Delete: return "delete";
    case TAct::Trash: return "trash";
    case TAct::Move: return "move";
    case TAct::Link: return "link";
  }
  return "";
}

// The SHA-256 of every regular file below Roots (the trash folders of a volume left out), by Python's hashlib.
QSet<QByteArray> ContentsBelow(const QStringList& Roots) {
  const QString Script = QStringLiteral(
      "import hashlib, os, sys\n"
      "for r in sys.argv[1:]:\n"
      "    for d, ds, fs in os.walk(r):\n"
      "        ds[:] = [x for x in ds if not x.startswith('.Trash')]\n"
      "        for f in fs:\n"
      "            p = os.path.join(d, f)\n"
      "            if os.path.isfile(p) and not os.path.islink(p):\n"
      "                print(hashlib.sha256(open(p, 'rb').read()).hexdigest())\n");
  QProcess P;
  P.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-c"), Script} + Roots);
  EXPECT_TRUE(P.waitForFinished(60000));
  EXPECT_EQ(P.exitCode(), 0) << P.readAllStandardError().toStdString();
  QSet<QByteArray> Out;
  for (const QByteArray& L : P.readAllStandardOutput().split('\n'))
    if (!L.isEmpty()) Out.insert(L);
  return Out;
}

QByteArray Sha256Of(const QByteArray& Data) {
  return QCryptographicHash::hash(Data, QCryptographicHash::Sha256).toHex();
}

// The reasons the last guard and the checks after the question give.
bool IsGuardReason(const QString& Why) {
  return Why.contains(QLatin1String("The file was put back")) ||
         Why.contains(QLatin1String("changed or removed after the scan")) ||
         Why.contains(QLatin1String("was replaced after the scan")) ||
         Why.contains(QLatin1String("was changed after the scan"));
}

}  // namespace

class LastGuardTest : public FileActionsTest {
 protected:
  // An item as this run's scan makes it: size, date and the identity of the file as it is now.
  PFileItem AddScanned(const QString& Path, std::uint32_t Group, bool Selected) {
    PFileItem It = AddFile(Path, Group, Selected);
    twinlark::platform::TFileIdentity Id;
    EXPECT_EQ(twinlark::platform::ReadFileIdentity(QFile::encodeName(Path), Id), 0);
    It->Identity = Id;
    return It;
  }

  bool Act(TAct A, PFileItem Item) {
    NewRun();
    switch (A) {
      case TAct::Delete: DeleteDuplicate(E, Item, true, Batch, History); break;
      case TAct::Trash: DeleteDuplicate(E, Item, false, Batch, History); break;
      case TAct::Move: MoveDuplicate(E, Item, T.mkdir("dest"), true, Batch, History); break;
      case TAct::Link: ReplaceDuplicateWithLink(E, Item, Batch, History); break;
    }
    return Item->fProcessed;
  }

  static void WriteFile(const QString& Path, const QByteArray& Data) {
    QDir().mkpath(QFileInfo(Path).absolutePath());
    QFile F(Path);
    ASSERT_TRUE(F.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(F.write(Data), Data.size());
  }

  // Another program saves the file anew: new bytes of the same size written to a new file renamed over it.
  static void SaveAnew(const QString& Path, const QByteArray& Data) { ReplaceKeepingTimes(Path, Data); }

  // A music library naming the files at Tracks, scanned in the library mode.
  void ScanLibrary(const QStringList& Tracks) {
    ITunesLibraryFixture::WriteTrackList(T, Tracks);
    ASSERT_NO_FATAL_FAILURE(ScanITunesLibrary(E));
  }
  void EndLibrary() {
    E->ClearResults();
    ClearScannerPlugins();
    twinlark::test::ITunesLibraryFixture::ClearPathMap();
  }
};

// One kind of place with the change another program or the volume makes; each act runs on its own pair there.
struct TGuardCase {
  const char* Name;
  enum TKind {
    OwnCacheView,      // a passthrough FUSE view whose daemon keeps attributes 20 s; the view's rows are kept
    DefaultCacheView,  // the same with libfuse's default caches only
    ByInodeView,       // a view that opens files by the inodes it holds and passes their numbers through
    FuseFatEdit,       // fusefat: the duplicate, or the kept copy, rewritten in place, its time put back
    ExfatEdit,         // exfat-fuse on a loop image: the same
    LoadedList,        // a list saved, a file rewritten with its date put back, the list loaded
    SaveDuringQuestion,  // the read-only question is shown while another program saves the file or its kept copy
    KeptGoesAtSetAside,  // the kept copy is removed the moment the duplicate is set aside
    KernelCacheView,   // the kept copy seen through a view whose kernel keeps its pages, rewritten at the source
    WriteDuringCompare,  // the kept copy, seen through a view, written to between two chunks of the guard's compare
    WriteMiddleDuringCompare,  // the same through a view with its own attribute cache, written in a middle chunk
                               // already compared (neither the first nor the last)
    ControlHere,       // unchanged duplicates on the test's own folder (ext4 or tmpfs)
    ControlTmpfs,      // unchanged duplicates on a tmpfs
  } Kind;
  bool Guarded;  // the rows are to be refused (false: the control, they go)
};

class LastGuardCaseTest : public LastGuardTest, public ::testing::WithParamInterface<TGuardCase> {
 protected:
  // Mounts what the case needs; the folder holding the files (Storage) and the one the view shows (View). Empty
  // when it is mounted, else why not.
  QString Prepare() {
    const TGuardCase::TKind K = GetParam().Kind;
    Storage = T.mkdir("store");
    switch (K) {
      case TGuardCase::OwnCacheView:
      case TGuardCase::DefaultCacheView:
      case TGuardCase::ByInodeView:
      case TGuardCase::KernelCacheView:
      case TGuardCase::WriteDuringCompare:
      case TGuardCase::WriteMiddleDuringCompare:
        View = T.path("view");
        return fMounts.CachingView(Storage, View,
                                   K == TGuardCase::DefaultCacheView || K == TGuardCase::WriteDuringCompare ? 0 : 20,
                                   K == TGuardCase::ByInodeView, K == TGuardCase::KernelCacheView);
      case TGuardCase::FuseFatEdit:
        fFat = std::make_unique<FatVolume>(16);
        if (!fFat->Mounted()) return fFat->Error();
        Storage = fFat->Root();
        return QString();
      case TGuardCase::ExfatEdit:
        Storage = T.path("exfat");
        return fMounts.ExfatFuse(T.path("ex.img"), 16, Storage);
      case TGuardCase::ControlTmpfs:
        return fMounts.Tmpfs(Storage);
      default:
        return QString();
    }
  }

  MirrorMounts fMounts;
  std::unique_ptr<FatVolume> fFat;
  QString Storage, View;
};

TEST_P(LastGuardCaseTest, EveryContentOutlivesEveryActionThatTakesADuplicateAway) {
  const TGuardCase& C = GetParam();
  if (const QString Why = Prepare(); !Why.isEmpty())
    GTEST_SKIP() << C.Name << " cannot be set up here: " << Why.toStdString();
  const bool ViewCase = C.Kind == TGuardCase::OwnCacheView || C.Kind == TGuardCase::DefaultCacheView ||
                        C.Kind == TGuardCase::ByInodeView;
  const bool EditCase = C.Kind == TGuardCase::FuseFatEdit || C.Kind == TGuardCase::ExfatEdit ||
                        C.Kind == TGuardCase::LoadedList;
  // The duplicate on the test's own folder, its real kept copy seen through the view; the kept copy is changed.
  const bool DuringCompare =
      C.Kind == TGuardCase::WriteDuringCompare || C.Kind == TGuardCase::WriteMiddleDuringCompare;
  const bool KeptViewCase = C.Kind == TGuardCase::KernelCacheView || DuringCompare;
  struct TRow {
    TAct Act;
    bool EditKept;   // the kept copy is the one changed (else the duplicate)
    bool Unchanged;  // a pair the change leaves alone on the same volume: it goes as on any disk
    QString Dup, Kept;
    QByteArray Data, Other;
  };
  std::vector<TRow> Rows;
  std::uint32_t Group = 0;
  for (const TAct A : AllActs)
    for (const int Variant : {0, 1, 2}) {
      const bool EditKept = Variant == 1, Unchanged = Variant == 2;
      if (EditKept && !(EditCase || KeptViewCase || C.Kind == TGuardCase::SaveDuringQuestion)) continue;
      if (Unchanged && !EditCase && !ViewCase && !KeptViewCase) continue;
      if (KeptViewCase && !EditKept && !Unchanged) continue;
      ++Group;
      const QString Dir = QStringLiteral("%1%2").arg(ActName(A)).arg(EditKept ? "-kept" : Unchanged ? "-same" : "");
      // Compared in several chunks where a write comes between two of them.
      const int Size = (DuringCompare ? 5 << 19 : 3000) + int(Group);
      TRow R{A, EditKept, Unchanged, Storage + "/" + Dir + "/dup.bin", Storage + "/" + Dir + "/kept.bin",
             RandomBytes(Size, Group), RandomBytes(Size, Group + 100)};
      WriteFile(R.Dup, R.Data);
      if (ViewCase && !Unchanged) {
        // The view shows the duplicate itself under another path: its row is the one kept.
        R.Kept = View + "/" + Dir + "/dup.bin";
      } else {
        WriteFile(R.Kept, R.Data);
        SetMTime(R.Kept, 1000000000);
      }
      SetMTime(R.Dup, 1100000000);
      if (ViewCase && Unchanged) {
        // Two real copies, both seen through the view.
        R.Dup = View + "/" + Dir + "/dup.bin";
        R.Kept = View + "/" + Dir + "/kept.bin";
      }
      if (KeptViewCase) R.Kept = View + "/" + Dir + "/kept.bin";
      // A read-only duplicate: a permanent delete, a move and a link ask before they act on it.
      if (C.Kind == TGuardCase::SaveDuringQuestion) ASSERT_EQ(::chmod(QFile::encodeName(R.Dup).constData(), 0444), 0);
      AddScanned(R.Kept, Group, false);
      AddScanned(R.Dup, Group, true);
      Rows.push_back(R);
    }

  // The changes the case makes before the action.
  if (C.Kind == TGuardCase::FuseFatEdit || C.Kind == TGuardCase::ExfatEdit) {
    for (const TRow& R : Rows)
      if (!R.Unchanged) RewriteInPlaceKeepingTimes(R.EditKept ? R.Kept : R.Dup, R.Other);
  } else if (C.Kind == TGuardCase::LoadedList) {
    const QString File = T.path(".log/list.dup");
    E->SaveToFile(File, E->CompareMode());
    // As cp -p, rsync -t or tar x leave it: other bytes of the same size under the same date.
    for (const TRow& R : Rows)
      if (!R.Unchanged) ReplaceKeepingTimes(R.EditKept ? R.Kept : R.Dup, R.Other);
    QString Error;
    ASSERT_TRUE(E->LoadFromFile(File, E->CompareMode(), &Error)) << Error.toStdString();
  }
  if (C.Kind == TGuardCase::KernelCacheView) {
    // The scan read the kept copies through the view, whose kernel keeps their pages; another program then rewrites
    // them at the source with other bytes of the same size and puts their times back (rsync --inplace -t).
    for (const TRow& R : Rows) {
      EXPECT_EQ(Read(R.Kept), R.Data);
      if (R.EditKept) RewriteInPlaceKeepingTimes(QString(R.Kept).replace(View, Storage), R.Other);
    }
    for (const TRow& R : Rows)
      if (R.EditKept) ASSERT_EQ(Read(R.Kept), R.Data) << "the view's kernel does not keep the pages";
  }
  QStringList Roots{Storage, T.mkdir("dest")};
  QSet<QByteArray> Before = ContentsBelow(Roots);
  ASSERT_FALSE(Before.isEmpty());

  for (const TRow& R : Rows) {
    SCOPED_TRACE(std::string(C.Name) + ", " + ActName(R.Act) +
                 (R.EditKept ? ", kept copy changed" : R.Unchanged ? ", unchanged" : ""));
    PFileItem D = nullptr;
    for (int I = 0; I < E->ItemCount(); ++I)
      if (E->Item(I)->FullName() == R.Dup) D = E->Item(I);
    ASSERT_NE(D, nullptr);
    ASSERT_TRUE(D->fSelected);
    const QByteArray DupBefore = Read(R.Dup);
    const time_t DupTime = MTime(R.Dup);
    bool Asked = false;
    if (C.Kind == TGuardCase::SaveDuringQuestion) {
      Settings.ShowConfMessages = true;
      SetReadOnlyAnswer(0);
      ProcessingHooks.ConfirmReadOnly = [&](const QString&) {
        Asked = true;
        SaveAnew(R.EditKept ? R.Kept : R.Dup, R.Other);
        Before.insert(Sha256Of(R.Other));
        return mrYes;
      };
    }
    if (C.Kind == TGuardCase::KeptGoesAtSetAside)
      ProcessingHooks.AfterTakenAway = [&](const QByteArray& K) {
        EXPECT_EQ(QFile::decodeName(K), R.Kept);
        EXPECT_TRUE(QFile::remove(R.Kept));
      };
    bool Written = false;
    if (C.Kind == TGuardCase::WriteDuringCompare && R.EditKept)
      ProcessingHooks.BetweenChunks = [&](std::int64_t) {
        if (Written) return;
        // Another program overwrites the first 4 KiB of the copy that stays, in place, and puts its time back.
        Written = true;
        const QByteArray New = R.Other.left(4096);
        RewriteInPlaceKeepingTimes(QString(R.Kept).replace(View, Storage), New);
        Before.insert(Sha256Of(New + R.Data.mid(4096)));
      };
    if (C.Kind == TGuardCase::WriteMiddleDuringCompare && R.EditKept)
      ProcessingHooks.BetweenChunks = [&](std::int64_t At) {
        // Once the second of the three chunks was compared, 4 KiB of it that the last chunk (the file's last MiB)
        // does not hold are overwritten in place.
        constexpr int Mid = (1 << 20) + (1 << 18);
        if (Written || At <= Mid + 4096) return;
        Written = true;
        const QByteArray New = R.Data.left(Mid) + R.Other.mid(Mid, 4096) + R.Data.mid(Mid + 4096);
        RewriteInPlaceKeepingTimes(QString(R.Kept).replace(View, Storage), New);
        Before.insert(Sha256Of(New));
      };
    const bool Done = Act(R.Act, D);
    const QString Why = GetLastActionErrorText();
    ProcessingHooks.ConfirmReadOnly = nullptr;
    ProcessingHooks.AfterTakenAway = nullptr;
    ProcessingHooks.BetweenChunks = nullptr;
    Settings.ShowConfMessages = false;
    // The trash asks no read-only question: nothing was saved, and the unchanged duplicate goes.
    const bool Guarded = C.Guarded && !R.Unchanged && !(C.Kind == TGuardCase::SaveDuringQuestion && !Asked) &&
                         !(DuringCompare && !Written);
    if (!Guarded && !Done && R.Act == TAct::Link && (EditCase || ViewCase) && C.Kind != TGuardCase::LoadedList) {
      // FAT, exFAT and the test's view make no symbolic links: the file stays as it was.
      EXPECT_FALSE(IsLink(R.Dup));
      EXPECT_EQ(Read(R.Dup), R.Data);
      continue;
    }
    if (!Guarded) {
      EXPECT_TRUE(Done) << Why.toStdString();
      EXPECT_EQ(Read(R.Kept), R.Data);
      // Looked at in the folder the view shows: a daemon holding the file's inode may still answer for its name.
      const QString Place = ViewCase ? QString(R.Dup).replace(View, Storage) : R.Dup;
      if (R.Act == TAct::Link)
        EXPECT_TRUE(IsLink(Place));
      else
        EXPECT_FALSE(Exists(Place));
      continue;
    }
    EXPECT_FALSE(Done);
    EXPECT_TRUE(IsGuardReason(Why)) << Why.toStdString();
    // The duplicate is where it was, as a file, with the bytes it had then (or those saved over it meanwhile).
    EXPECT_FALSE(IsLink(R.Dup));
    if (C.Kind == TGuardCase::SaveDuringQuestion && !R.EditKept)
      EXPECT_EQ(Read(R.Dup), R.Other);
    else
      EXPECT_EQ(Read(R.Dup), DupBefore);
    // A volume that stamps a rename with its time (fusefat) does not leave the file put back with a new date.
    EXPECT_EQ(MTime(R.Dup), DupTime);
    // Nothing set aside is left in its folder.
    EXPECT_EQ(QDir(QFileInfo(R.Dup).absolutePath()).entryList({".twinlark-aside-*"}, QDir::Files | QDir::Hidden),
              QStringList());
  }
  const QSet<QByteArray> After = ContentsBelow(Roots);
  for (const QByteArray& H : Before) EXPECT_TRUE(After.contains(H)) << "a content was lost: " << H.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Places, LastGuardCaseTest,
    ::testing::Values(TGuardCase{"view_with_own_attribute_cache", TGuardCase::OwnCacheView, true},
                      TGuardCase{"view_with_default_caches", TGuardCase::DefaultCacheView, true},
                      TGuardCase{"view_opening_by_inode", TGuardCase::ByInodeView, true},
                      TGuardCase{"fusefat_edit_time_put_back", TGuardCase::FuseFatEdit, true},
                      TGuardCase{"exfat_edit_time_put_back", TGuardCase::ExfatEdit, true},
                      TGuardCase{"loaded_list_rewritten_file", TGuardCase::LoadedList, true},
                      TGuardCase{"save_during_read_only_question", TGuardCase::SaveDuringQuestion, true},
                      TGuardCase{"kept_copy_goes_at_set_aside", TGuardCase::KeptGoesAtSetAside, true},
                      TGuardCase{"view_keeping_pages_in_the_kernel", TGuardCase::KernelCacheView, true},
                      TGuardCase{"kept_copy_written_during_the_compare", TGuardCase::WriteDuringCompare, true},
                      TGuardCase{"kept_copy_written_in_a_middle_chunk_already_compared",
                                 TGuardCase::WriteMiddleDuringCompare, true},
                      TGuardCase{"control_here", TGuardCase::ControlHere, false},
                      TGuardCase{"control_tmpfs", TGuardCase::ControlTmpfs, false}),
    [](const ::testing::TestParamInfo<TGuardCase>& I) { return std::string(I.param.Name); });

// A kept copy seen through a FUSE mirror the mount table names (bindfs): the link leads to the copy's source path,
// so it does not dangle once the mirror is unmounted, and opening through it reaches the kept bytes. A duplicate
// whose kept row is its own name in the mirror is never replaced by a link to itself.
TEST_F(LastGuardTest, ALinkToAKeptCopyInAMirrorLeadsToItsSource) {
  MirrorMounts M;
  const QString Src = T.mkdir("src"), View = T.path("view");
  const QByteArray Data = RandomBytes(4000, 5), Own = RandomBytes(3500, 6);
  WriteFile(Src + "/kept.bin", Data);
  WriteFile(Src + "/own.bin", Own);
  if (const QString Why = M.Bindfs(Src, View); !Why.isEmpty()) GTEST_SKIP() << Why.toStdString();
  const QString Dup = T.write("elsewhere/dup.bin", Data);
  AddScanned(View + "/kept.bin", 1, false);
  PFileItem D = AddScanned(Dup, 1, true);
  AddScanned(View + "/own.bin", 2, false);
  PFileItem Self = AddScanned(Src + "/own.bin", 2, true);

  EXPECT_TRUE(Act(TAct::Link, D)) << GetLastActionErrorText().toStdString();
  EXPECT_EQ(QFileInfo(Dup).symLinkTarget(), Src + "/kept.bin");
  EXPECT_EQ(Read(Dup), Data);
  // Undo makes the file again from the copy the link leads to.
  EXPECT_TRUE(UndoLastBatch(E, History));
  EXPECT_FALSE(IsLink(Dup));
  EXPECT_EQ(Read(Dup), Data);

  EXPECT_FALSE(Act(TAct::Link, Self));
  EXPECT_FALSE(IsLink(Src + "/own.bin"));
  EXPECT_EQ(Read(Src + "/own.bin"), Own);
  EXPECT_EQ(ContentsBelow({Src}), QSet<QByteArray>({Sha256Of(Data), Sha256Of(Own)}));
}

// A kept copy that is a single file mounted onto another name: the link leads to that file's own name, so once the
// mount is gone the duplicate's path still gives the kept bytes, not the empty file mounted over. The file's own
// name, one of two hard links, is never replaced by a link to the name it is mounted onto.
TEST_F(LastGuardTest, ALinkToAFileMountedOntoAnotherNameLeadsToTheFileItself) {
  const QByteArray Data = RandomBytes(4000, 7), Own = RandomBytes(3500, 8);
  const QString Orig = T.write("src/orig.bin", Data), Point = T.write("mnt/bound.bin", "");
  const QString Real = T.write("src/real.bin", Own), OwnPoint = T.write("mnt/own.bin", "");
  ASSERT_TRUE(QDir().mkpath(T.path("other")));
  ASSERT_EQ(::link(QFile::encodeName(Real).constData(), QFile::encodeName(T.path("other/real.bin")).constData()), 0);
  const QString Dup = T.write("elsewhere/dup.bin", Data);
  {
    MirrorMounts M;
    if (const QString Why = M.BindFile(Orig, Point); !Why.isEmpty()) GTEST_SKIP() << Why.toStdString();
    if (const QString Why = M.BindFile(Real, OwnPoint); !Why.isEmpty()) GTEST_SKIP() << Why.toStdString();
    AddScanned(Point, 1, false);
    PFileItem D = AddScanned(Dup, 1, true);
    AddScanned(OwnPoint, 2, false);
    PFileItem Self = AddScanned(Real, 2, true);

    EXPECT_TRUE(Act(TAct::Link, D)) << GetLastActionErrorText().toStdString();
    EXPECT_EQ(QFileInfo(Dup).symLinkTarget().toStdString(), Orig.toStdString());
    EXPECT_FALSE(Act(TAct::Link, Self));
    EXPECT_FALSE(IsLink(Real));
  }
  // Unmounted: what the names give now.
  EXPECT_EQ(Read(Dup), Data);
  EXPECT_EQ(Read(Real), Own);
  EXPECT_EQ(ContentsBelow({T.path("src")}), QSet<QByteArray>({Sha256Of(Data), Sha256Of(Own)}));
}

// A kept copy that is a file mounted onto another name, whose own name an editor saved over by a rename before the
// scan: the mount still shows the old file, which has no name left and goes with the mount. No action takes the
// duplicate away on its word; once unmounted, the duplicate still holds the bytes.
TEST_F(LastGuardTest, AKeptCopyWithNoNameLeftKeepsNothing) {
  std::vector<std::pair<QString, QByteArray>> Dups;
  std::uint32_t Group = 0;
  MirrorMounts M;
  for (const TAct A : AllActs) {
    SCOPED_TRACE(ActName(A));
    const QByteArray Data = RandomBytes(4000 + Group, 60 + Group);
    const QString Orig = T.write(QStringLiteral("src/%1.conf").arg(ActName(A)), Data);
    const QString Point = T.write(QStringLiteral("mnt/%1.conf").arg(ActName(A)), "");
    const QString Dup = T.write(QStringLiteral("else/%1.conf").arg(ActName(A)), Data);
    if (const QString Why = M.BindFile(Orig, Point); !Why.isEmpty()) GTEST_SKIP() << Why.toStdString();
    // Saved over before the scan: the mount's file is as the scan saw it.
    SaveAnew(Orig, "saved anew");
    ++Group;
    AddScanned(Point, Group, false);
    PFileItem D = AddScanned(Dup, Group, true);
    EXPECT_FALSE(Act(A, D));
    EXPECT_TRUE(IsGuardReason(GetLastActionErrorText())) << GetLastActionErrorText().toStdString();
    Dups.emplace_back(Dup, Data);
  }
  for (const TAct A : AllActs)
    ASSERT_EQ(::umount(QFile::encodeName(T.path(QStringLiteral("mnt/%1.conf").arg(ActName(A)))).constData()), 0);
  for (const auto& [Dup, Data] : Dups) {
    EXPECT_FALSE(IsLink(Dup));
    EXPECT_EQ(Read(Dup), Data);
  }
}

// A kept copy that lies in a trash folder (a scan that looked into the trash) keeps nothing once the trash is emptied:
// a delete, a trash or a link of its duplicate is refused with the reason, and a move, which keeps the duplicate's
// bytes where the user asked, goes. With another copy that stays outside the trash, the duplicate goes, but for a
// link, which leads to the group's original, the one in the trash.
TEST_F(LastGuardTest, AKeptCopyInATrashFolderKeepsNothing) {
  const QString Trash = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Trash/files";
  ASSERT_TRUE(QDir().mkpath(Trash));
  std::uint32_t Group = 0;
  for (const bool OtherStays : {false, true})
    for (const TAct A : AllActs) {
      SCOPED_TRACE(std::string(ActName(A)) + (OtherStays ? ", another copy stays" : ""));
      const QByteArray Data = RandomBytes(3000 + Group, 40 + Group);
      const QString Name = QStringLiteral("%1-%2.bin").arg(ActName(A)).arg(Group);
      const QString Kept = Trash + "/" + Name, Dup = T.write("live/" + Name, Data);
      WriteFile(Kept, Data);
      ++Group;
      AddScanned(Kept, Group, false);
      if (OtherStays) AddScanned(T.write("other/" + Name, Data), Group, false);
      PFileItem D = AddScanned(Dup, Group, true);
      const bool Goes = (OtherStays && A != TAct::Link) || A == TAct::Move;
      EXPECT_EQ(Act(A, D), Goes) << GetLastActionErrorText().toStdString();
      if (!Goes) {
        EXPECT_TRUE(GetLastActionErrorText().contains("lies in a trash folder"))
            << GetLastActionErrorText().toStdString();
        EXPECT_FALSE(IsLink(Dup));
        EXPECT_EQ(Read(Dup), Data);
      }
      EXPECT_EQ(Read(Kept), Data);
    }
}

// Compared by name only, the copies of a group hold different bytes: a move to another volume (a copy) is no sign
// of a changed file, and goes; in a content mode the copy's bytes must equal the kept copy's.
TEST_F(LastGuardTest, AMoveToAnotherVolumeComparesBytesOnlyWhereTheGroupSharesThem) {
  MirrorMounts M;
  const QString Disk = T.mkdir("disk");
  if (const QString Why = M.Tmpfs(Disk); !Why.isEmpty()) GTEST_SKIP() << Why.toStdString();
  Settings.SetComparisonMode(2);
  const QString Kept = T.write("disk/a/song.txt", "the kept one"), Dup = T.write("disk/b/song.txt", "another text");
  AddScanned(Kept, 1, false);
  PFileItem D = AddScanned(Dup, 1, true);
  QString Error;
  E->SetCompareMode(2, Settings.CompareOptions, Error);
  ASSERT_EQ(E->CompareMode(), 2);
  EXPECT_TRUE(Act(TAct::Move, D)) << GetLastActionErrorText().toStdString();
  EXPECT_EQ(Read(Kept), "the kept one");
  EXPECT_FALSE(Exists(Dup));
}

// The library mode acts on the tracks' files through the same actions: a library naming one song both in its folder
// and through a FUSE view whose daemon keeps attributes of its own shows it twice, and whichever way the source's
// row is taken away, the song stays (judged by hashlib), the row refused.
TEST_F(LastGuardTest, ALibraryTrackSeenThroughACachingViewIsNeverTakenAway) {
  MirrorMounts M;
  const QString Src = T.mkdir("music"), View = T.path("musicview");
  for (const TAct A : AllActs)
    WriteFile(Src + QStringLiteral("/%1.mp3").arg(ActName(A)), RandomBytes(5000, 20 + int(A)));
  if (const QString Why = M.CachingView(Src, View, 20); !Why.isEmpty()) GTEST_SKIP() << Why.toStdString();
  const QSet<QByteArray> Before = ContentsBelow({Src});
  QStringList Tracks;
  for (const TAct A : AllActs)
    for (const QString& Folder : {Src, View}) Tracks << Folder + QStringLiteral("/%1.mp3").arg(ActName(A));
  ScanLibrary(Tracks);
  // The source's rows are chosen, the view's rows kept.
  for (int I = 0; I < E->ItemCount(); ++I) FileItemSetSelected(E->Item(I), E->Item(I)->Path.Text() == Src);
  for (const TAct A : AllActs) {
    SCOPED_TRACE(ActName(A));
    PFileItem D = nullptr;
    for (int I = 0; I < E->ItemCount(); ++I)
      if (E->Item(I)->FullName() == Src + QStringLiteral("/%1.mp3").arg(ActName(A))) D = E->Item(I);
    ASSERT_NE(D, nullptr);
    ASSERT_NE(D->DupGroup, 0u);
    EXPECT_FALSE(Act(A, D));
    // The checks before the action believe the view's cached answers: the last look caught each one.
    EXPECT_TRUE(GetLastActionErrorText().contains("The file was put back: the copy that stays was removed or changed"))
        << GetLastActionErrorText().toStdString();
    EXPECT_FALSE(IsLink(D->FullName()));
  }
  EXPECT_EQ(ContentsBelow({Src}), Before);
  EndLibrary();
}

// A library still naming a song the user moved to the trash: the track in the trash keeps nothing, so the song's
// other file is not deleted, trashed or replaced by a link on its word (a move goes).
TEST_F(LastGuardTest, ALibraryTrackInTheTrashKeepsNothing) {
  const QString Trash = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Trash/files";
  ASSERT_TRUE(QDir().mkpath(Trash));
  const QString Src = T.mkdir("music");
  QStringList Tracks;
  for (const TAct A : AllActs) {
    const QByteArray Data = RandomBytes(5000, 30 + int(A));
    const QString Name = QStringLiteral("/%1.mp3").arg(ActName(A));
    WriteFile(Trash + Name, Data);
    WriteFile(Src + Name, Data);
    SetMTime(Trash + Name, 1000000000);
    Tracks << Trash + Name << Src + Name;
  }
  ScanLibrary(Tracks);
  // "Keep the oldest version": the tracks in the trash are kept.
  for (int I = 0; I < E->ItemCount(); ++I) FileItemSetSelected(E->Item(I), E->Item(I)->Path.Text() == Src);
  for (const TAct A : AllActs) {
    SCOPED_TRACE(ActName(A));
    PFileItem D = nullptr;
    for (int I = 0; I < E->ItemCount(); ++I)
      if (E->Item(I)->FullName() == Src + QStringLiteral("/%1.mp3").arg(ActName(A))) D = E->Item(I);
    ASSERT_NE(D, nullptr);
    ASSERT_NE(D->DupGroup, 0u);
    const QByteArray Data = Read(D->FullName());
    EXPECT_EQ(Act(A, D), A == TAct::Move) << GetLastActionErrorText().toStdString();
    if (A != TAct::Move) {
      EXPECT_TRUE(GetLastActionErrorText().contains("lies in a trash folder"))
          << GetLastActionErrorText().toStdString();
      EXPECT_FALSE(IsLink(D->FullName()));
      EXPECT_EQ(Read(D->FullName()), Data);
    }
  }
  EndLibrary();
}

// A library mode groups tracks without tags by their bytes: such a group is guarded by its bytes as in the files mode.
// On a FAT stick (fusefat), another program writes 28 bytes into the chosen track after the scan and puts its time
// back: deleting it, trashing it or replacing it with a link is refused and every content stays (hashlib); an
// unchanged track beside it goes.
TEST_F(LastGuardTest, ALibraryGroupFormedByContentIsGuardedByItsBytes) {
  FatVolume Fat(16);
  if (!Fat.Mounted()) GTEST_SKIP() << Fat.Error().toStdString();
  const TAct Acts[] = {TAct::Delete, TAct::Trash, TAct::Link};
  QStringList Tracks;
  for (const TAct A : Acts)
    for (const char* Kind : {"edit", "same"}) {
      const QString Folder = Fat.Root() + QStringLiteral("/Music/%1-%2").arg(ActName(A), QLatin1String(Kind));
      const QByteArray Song = RandomBytes(6000, 40 + int(A) * 2 + (Kind[0] == 'e'));
      WriteFile(Folder + "/keep.mp3", Song);
      WriteFile(Folder + "/dup.mp3", Song);
      SetMTime(Folder + "/keep.mp3", 1000000000);
      SetMTime(Folder + "/dup.mp3", 1100000000);
      Tracks << Folder + "/keep.mp3" << Folder + "/dup.mp3";
    }
  ScanLibrary(Tracks);
  for (int I = 0; I < E->ItemCount(); ++I) FileItemSetSelected(E->Item(I), E->Item(I)->Name == QLatin1String("dup.mp3"));
  for (const TAct A : Acts) {
    const QString Dup = Fat.Root() + QStringLiteral("/Music/%1-edit/dup.mp3").arg(ActName(A));
    const timespec Old = MTimeNs(Dup);
    const int Fd = ::open(QFile::encodeName(Dup).constData(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(Fd, 0);
    ASSERT_EQ(::pwrite(Fd, QByteArray(28, 'x').constData(), 28, 100), 28);
    ::close(Fd);
    const timespec Times[2] = {Old, Old};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(Dup).constData(), Times, 0), 0);
  }
  const QSet<QByteArray> Before = ContentsBelow({Fat.Root()});
  for (const TAct A : Acts)
    for (const bool Edited : {true, false}) {
      SCOPED_TRACE(std::string(ActName(A)) + (Edited ? ", edited" : ", unchanged"));
      const QString Dup =
          Fat.Root() + QStringLiteral("/Music/%1-%2/dup.mp3").arg(ActName(A), Edited ? "edit" : "same");
      PFileItem D = nullptr;
      for (int I = 0; I < E->ItemCount(); ++I)
        if (E->Item(I)->FullName() == Dup) D = E->Item(I);
      ASSERT_NE(D, nullptr);
      ASSERT_NE(D->DupGroup, 0u);
      ASSERT_TRUE(D->AudioTagValues.isEmpty());
      const bool Done = Act(A, D);
      if (Edited) {
        EXPECT_FALSE(Done);
        EXPECT_TRUE(IsGuardReason(GetLastActionErrorText())) << GetLastActionErrorText().toStdString();
      } else if (A != TAct::Link) {  // FAT makes no symbolic links
        EXPECT_TRUE(Done) << GetLastActionErrorText().toStdString();
        EXPECT_FALSE(Exists(Dup));
      }
    }
  const QSet<QByteArray> After = ContentsBelow({Fat.Root()});
  for (const QByteArray& H : Before) EXPECT_TRUE(After.contains(H)) << "a content was lost: " << H.toStdString();
  EndLibrary();
}

// A file the last guard put back was only renamed by the program itself: trying it again tells why it was put back
// (the copy that stays changed), not that the file changed after the scan.
TEST_F(LastGuardTest, ARetryAfterAPutBackTellsTheTrueReason) {
  std::uint32_t Group = 0;
  for (const TAct A : {TAct::Delete, TAct::Trash, TAct::Move}) {
    SCOPED_TRACE(ActName(A));
    ++Group;
    const QByteArray Data = RandomBytes(4000, 60 + int(Group));
    const QString Dup = T.write(QStringLiteral("retry-%1/dup.bin").arg(ActName(A)), Data);
    const QString Kept = T.write(QStringLiteral("retry-%1/kept.bin").arg(ActName(A)), Data);
    AddScanned(Kept, Group, false);
    PFileItem D = AddScanned(Dup, Group, true);
    ProcessingHooks.AfterTakenAway = [&](const QByteArray&) { SaveAnew(Kept, RandomBytes(4000, 90)); };
    EXPECT_FALSE(Act(A, D));
    ProcessingHooks.AfterTakenAway = nullptr;
    EXPECT_TRUE(GetLastActionErrorText().contains("The file was put back")) << GetLastActionErrorText().toStdString();
    EXPECT_EQ(Read(Dup), Data);
    EXPECT_FALSE(Act(A, D));
    EXPECT_EQ(GetLastActionErrorText(), QStringLiteral("The original of this group was changed or removed after the scan"));
  }
}
