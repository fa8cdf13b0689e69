// Another program writing while the actions run: a child process (tests/support/OtherWriter) that holds a file open
// for writing, or opens it meanwhile, and appends a marker its own log names. On ext4, XFS and btrfs loop volumes
// (root only; skipped with the reason elsewhere), each action meets each writer: no marker the writer's log names is
// missing from the file afterwards, a row whose file another program writes is refused with that reason and its
// file stays where it was, and the time undo sets is never older than a write made meanwhile.
#include "FileActionsFixture.h"

#include <QDir>

#include <functional>
#include <memory>

#include <sys/stat.h>
#include <sys/xattr.h>

#include "engine/zuqSpaceActions.h"
#include "platform/zuqFileSystem.h"
#include "support/LoopVolume.h"
#include "support/OtherWriter.h"

using twinlark::test::LoopVolume;
using twinlark::test::MarkersLost;
using twinlark::test::OtherWriter;
using twinlark::test::RandomBytes;

namespace {

enum class TAction { Trash, Move, Delete, HardLink };
enum class TWriter { None, DuplicateOpenBefore, KeptOpenBefore, KeptOpensDuring, DuplicateOpensDuring };

const char* Name(TAction A) {
  switch (A) {
    case TAction::Trash: return "trash";
    case TAction::Move: return "move";
    case TAction::Delete: return "delete";
    case TAction::HardLink: return "hard link";
  }
  return "";
}
const char* Name(TWriter W) {
  switch (W) {
    case TWriter::None: return "no writer";
    case TWriter::DuplicateOpenBefore: return "duplicate open for writing before";
    case TWriter::KeptOpenBefore: return "kept copy open for writing before";
    case TWriter::KeptOpensDuring: return "kept copy opened for writing during";
    case TWriter::DuplicateOpensDuring: return "duplicate opened for writing during";
  }
  return "";
}

// The one file in Folder whose name begins with Prefix (the duplicate set aside, or swapped to a hidden name).
QString HiddenIn(const QString& Folder, const QString& Prefix) {
  const QStringList L = QDir(Folder).entryList({Prefix + "*"}, QDir::Files | QDir::Hidden | QDir::System);
  return L.size() == 1 ? Folder + "/" + L.first() : QString();
}

std::int64_t MTimeNsOf(const QString& Path) {
  struct stat st {};
  ::lstat(QFile::encodeName(Path).constData(), &st);
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

}  // namespace

class OtherWritersTest : public FileActionsTest, public ::testing::WithParamInterface<const char*> {
 protected:
  PFileItem AddScanned(const QString& Path, std::uint32_t Group, bool Selected) {
    PFileItem It = AddFile(Path, Group, Selected);
    twinlark::platform::TFileIdentity Id;
    EXPECT_EQ(twinlark::platform::ReadFileIdentity(QFile::encodeName(Path), Id), 0);
    It->Identity = Id;
    return It;
  }
  std::pair<PFileItem, PFileItem> Pair(const QString& Folder, const QString& Name, const QByteArray& Data,
                                       std::uint32_t Group) {
    QDir().mkpath(Folder);
    for (const QString& P : {Folder + "/kept-" + Name, Folder + "/dup-" + Name}) {
      QFile F(P);
      EXPECT_TRUE(F.open(QIODevice::WriteOnly));
      F.write(Data);
    }
    return {AddScanned(Folder + "/kept-" + Name, Group, false), AddScanned(Folder + "/dup-" + Name, Group, true)};
  }
  void Act(TAction A, PFileItem D, const QString& MoveTo) {
    switch (A) {
      case TAction::Trash: DeleteDuplicate(E, D, false, Batch, History); break;
      case TAction::Move:
        QDir().mkpath(MoveTo);
        MoveDuplicate(E, D, MoveTo, false, Batch, History);
        break;
      case TAction::Delete: DeleteDuplicate(E, D, true, Batch, History); break;
      case TAction::HardLink: ReplaceDuplicateWithHardLink(E, D, Batch, History); break;
    }
  }
};

// Each action against each writer. A writer that holds the duplicate or the kept copy open for writing refuses the
// row ("open for writing in another program") and its later write lands in the file, at its name; a writer that opens
// either while the action runs (its open waits for the action) fails the row, the duplicate is put back, and its
// write lands too. Without a writer every action goes through.
TEST_P(OtherWritersTest, NoWriteOfAnotherProgramIsLostToAnAction) {
  LoopVolume V(GetParam(), 300);
  if (!V.Mounted()) GTEST_SKIP() << V.Error().toStdString();
  const QString Root = V.Root();
  std::uint32_t Group = 0;
  for (const TAction A : {TAction::Trash, TAction::Move, TAction::Delete, TAction::HardLink})
    for (const TWriter W : {TWriter::None, TWriter::DuplicateOpenBefore, TWriter::KeptOpenBefore,
                            TWriter::KeptOpensDuring, TWriter::DuplicateOpensDuring}) {
      // A file set aside is found by its hidden name in its folder (a permanent delete, a hard link); a trashed or
      // moved duplicate is watched through the kept copy alone.
      if (W == TWriter::DuplicateOpensDuring && (A == TAction::Trash || A == TAction::Move)) continue;
      SCOPED_TRACE(std::string(Name(A)) + ", " + Name(W));
      ++Group;
      const QString Folder = Root + "/g" + QString::number(Group);
      const QByteArray Data = RandomBytes(200000, Group);
      auto [k, d] = Pair(Folder, "f.bin", Data, Group);
      const QString Kept = k->FullName(), Dup = d->FullName(), Log = Folder + "/../writer-" + QString::number(Group);
      const QString Watched = W == TWriter::DuplicateOpenBefore || W == TWriter::DuplicateOpensDuring ? Dup : Kept;
      std::unique_ptr<OtherWriter> Writer;
      if (W == TWriter::DuplicateOpenBefore || W == TWriter::KeptOpenBefore) {
        Writer = std::make_unique<OtherWriter>(Watched, O_WRONLY | O_APPEND, "marker\n", Log);
        ASSERT_TRUE(Writer->Start());
      }
      ProcessingHooks.AfterTakenAway = [&, W](const QByteArray&) {
        if (W == TWriter::KeptOpensDuring || W == TWriter::DuplicateOpensDuring) {
          const QString Path = W == TWriter::KeptOpensDuring ? Kept : HiddenIn(Folder, ".twinlark-");
          ASSERT_FALSE(Path.isEmpty());
          Writer = std::make_unique<OtherWriter>(Path, O_WRONLY | O_APPEND, "marker\n", Log);
          ASSERT_TRUE(Writer->Start(true));
          EXPECT_TRUE(Writer->FoundLease());
        }
      };
      const int FailedBefore = Batch.FailCount;
      Act(A, d, Root + "/moved" + QString::number(Group));
      ProcessingHooks.AfterTakenAway = nullptr;
      const QString Why = GetLastActionErrorText();
      if (W == TWriter::None) {
        EXPECT_TRUE(d->fProcessed) << Why.toStdString();
        continue;
      }
      EXPECT_FALSE(d->fProcessed);
      EXPECT_EQ(Batch.FailCount, FailedBefore + 1);
      EXPECT_TRUE(Why.contains(W == TWriter::KeptOpensDuring || W == TWriter::DuplicateOpensDuring
                                   ? "for writing while it was acted on"
                                   : "open for writing in another program"))
          << Why.toStdString();
      EXPECT_TRUE(Batch.StopReason.isEmpty()) << Batch.StopReason.toStdString();
      ASSERT_TRUE(Writer);
      ASSERT_TRUE(Writer->Finish());
      EXPECT_EQ(MarkersLost(Watched, Log), 0);
      // The duplicate is at its name with its bytes (and the marker when it was the one written to).
      QFile F(Dup);
      ASSERT_TRUE(F.open(QIODevice::ReadOnly));
      EXPECT_TRUE(F.readAll().startsWith(Data));
      EXPECT_TRUE(HiddenIn(Folder, ".twinlark-").isEmpty());
    }
}

// Undo of Share Storage (and the next start's separation) rewrites a copy-on-write file only while no other program
// has it open: a writer that holds it open refuses the row (Retry separates it once the writer is gone), one that
// opens it while it is rewritten stops the rewrite; the writer's marker is in the file, and the time the undo put back
// is not older than that write.
TEST_P(OtherWritersTest, SeparatingSharedStorageLosesNoWriteAndSetsNoOlderTime) {
  if (QString(GetParam()) == "ext4") GTEST_SKIP() << "ext4 shares no storage";
  LoopVolume V(GetParam(), 300);
  if (!V.Mounted()) GTEST_SKIP() << V.Error().toStdString();
  const QByteArray Data = RandomBytes(6 << 20, 7);
  auto [k, d] = Pair(V.Root() + "/s", "f.bin", Data, 1);
  const QString Dup = d->FullName(), Log = V.Root() + "/writer.log";
  TShareRun Run;
  ShareDuplicateStorage(E, d, Batch, History, Run);
  Run.Finish();
  ASSERT_TRUE(d->fProcessed) << GetLastActionErrorText().toStdString();

  // Open before: refused, nothing written, the write lands.
  {
    OtherWriter Before(Dup, O_WRONLY | O_APPEND, "before\n", Log);
    ASSERT_TRUE(Before.Start());
    const QString Why = SeparateStorage(QFile::encodeName(Dup));
    EXPECT_TRUE(Why.contains("open for writing in another program")) << Why.toStdString();
    ASSERT_TRUE(Before.Finish());
  }
  // Opening while the bytes are written back (btrfs: XFS unshares in one call of its own).
  std::unique_ptr<OtherWriter> During;
  std::int64_t WrittenAfter = 0;
  SpaceActionHooks.Rewriting = [&](std::int64_t At) {
    if (At < (2 << 20) || During) return;
    During = std::make_unique<OtherWriter>(Dup, O_WRONLY | O_APPEND, "during\n", Log);
    ASSERT_TRUE(During->Start(true));
  };
  int Code = 0;
  const QString Why = SeparateStorage(QFile::encodeName(Dup), &Code);
  SpaceActionHooks.Rewriting = nullptr;
  // btrfs writes the bytes back (XFS unshares them in one call of its own).
  if (QString(GetParam()) == "btrfs") EXPECT_TRUE(During);
  if (During) {
    EXPECT_EQ(Code, ETXTBSY) << Why.toStdString();
    EXPECT_TRUE(During->FoundLease());
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    WrittenAfter = static_cast<std::int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec - 1000000000LL;
    ASSERT_TRUE(During->Finish());
    EXPECT_GE(MTimeNsOf(Dup), WrittenAfter);
  } else {
    EXPECT_TRUE(Why.isEmpty()) << Why.toStdString();
  }
  EXPECT_EQ(MarkersLost(Dup, Log), 0);
  QFile F(Dup);
  ASSERT_TRUE(F.open(QIODevice::ReadOnly));
  EXPECT_TRUE(F.readAll().startsWith(Data));
}

INSTANTIATE_TEST_SUITE_P(Volumes, OtherWritersTest, ::testing::Values("ext4", "xfs", "btrfs"));
