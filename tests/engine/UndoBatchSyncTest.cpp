// Undo of Delete permanently makes each file again without a sync of its own and puts the files on the disk in
// batches: the journal strikes a file off only once it stands whole at its place with its own metadata, and an undo
// stopped halfway leaves exactly the files it did not make again open in the journal, for the next Undo.
#include "FileActionsFixture.h"

#include <sys/xattr.h>

#include "engine/zuqUndo.h"
#include "engine/zuqUndoJournal.h"

namespace {

struct TSeenAtLine {
  bool Whole = false;
  bool Metadata = false;
};

}  // namespace

class UndoBatchSyncTest : public FileActionsTest {
 protected:
  void SetUp() override {
    FileActionsTest::SetUp();
    Journal = T.path("undo.journal");
    SetUndoJournalFile(Journal);
    UndoHooks.ShowInformation = [](const QString&) {};
    UndoHooks.ShowUndoErrorLog = [this](const QString& Status, const QStringList&) {
      Errors << Status;
      return 1;
    };
    for (int K = 0; K < Files; ++K) {
      const QString Name = QStringLiteral("b/%1.bin").arg(K);
      const QByteArray Data = QByteArray::number(K).repeated(100 + K);
      auto [o, d] = AddPair(QStringLiteral("a/%1.bin").arg(K), Name, Data, static_cast<std::uint32_t>(K + 1));
      const QByteArray Path = QFile::encodeName(T.path(Name));
      // The duplicate's own metadata, which the original does not share.
      ASSERT_EQ(::chmod(Path.constData(), 0604), 0);
      ASSERT_EQ(::setxattr(Path.constData(), "user.twin", "k", 1, 0), 0) << "no user attributes here";
      if (::geteuid() == 0) ASSERT_EQ(::chown(Path.constData(), 1234, 5678), 0);
      SetMTime(T.path(Name), 1100000000 + K);
      d->Modified = TimespecToDateTime({1100000000 + K, 0});
      Dups.push_back(d);
      Bytes.push_back(Data);
    }
    for (PFileItem d : Dups) ASSERT_TRUE(DeleteDuplicate(E, d, true, Batch, History));
    ASSERT_EQ(static_cast<int>(ReadUndoJournal(Journal).size()), Files);
    // What stands at the file's place when the journal strikes it off.
    UndoJournalHooks.Written = [this](const TJournalEntry& Entry, bool Undone) {
      if (!Undone) return;
      const QString Place = QFile::decodeName(Entry.Place);
      const int K = QFileInfo(Place).baseName().toInt();
      struct stat St {};
      char Attr[4] = {};
      TSeenAtLine S;
      S.Whole = Read(Place) == Bytes[static_cast<std::size_t>(K)];
      S.Metadata = ::lstat(Entry.Place.constData(), &St) == 0 && (St.st_mode & 07777) == 0604 &&
                   St.st_mtim.tv_sec == 1100000000 + K &&
                   ::getxattr(Entry.Place.constData(), "user.twin", Attr, sizeof Attr) == 1 &&
                   (::geteuid() != 0 || (St.st_uid == 1234 && St.st_gid == 5678));
      Seen.push_back(S);
    };
  }
  void TearDown() override {
    UndoJournalHooks.Written = nullptr;
    SetUndoJournalFile(QString());
    FileActionsTest::TearDown();
  }
  int BackInPlace() const {
    int N = 0;
    for (int K = 0; K < Files; ++K) N += Exists(T.path(QStringLiteral("b/%1.bin").arg(K)));
    return N;
  }

  static constexpr int Files = 40;
  QString Journal;
  std::vector<PFileItem> Dups;
  std::vector<QByteArray> Bytes;
  std::vector<TSeenAtLine> Seen;
  QStringList Errors;
};

TEST_F(UndoBatchSyncTest, AStoppedUndoLeavesOpenExactlyTheFilesItDidNotMakeAgain) {
  {
    TUndoRun Run(*E, History.ActionNo, Files, 0);
    int Looked = 0;
    Run.ShouldStop = [&] { return ++Looked == 25; };
    Run.Begin();
    Run.Run();
    EXPECT_TRUE(Run.Stopped());
    EXPECT_EQ(Run.Reversed(), 25);
    EXPECT_TRUE(Run.End());
  }
  EXPECT_EQ(BackInPlace(), 25);
  // Each of the 25 is struck off (no line waits for a batch that never came), the other 15 stay open.
  EXPECT_EQ(static_cast<int>(Seen.size()), 25);
  EXPECT_EQ(static_cast<int>(ReadUndoJournal(Journal).size()), Files - 25);
  int Left = 0;
  TFileItemAction Type = faNone;
  E->GetActionInfo(History.ActionNo, Left, Type);
  EXPECT_EQ(Type, faDelete);
  EXPECT_EQ(Left, Files - 25);

  // The next Undo takes back the rest.
  UndoLastBatch(E, History);
  EXPECT_EQ(BackInPlace(), Files);
  EXPECT_TRUE(ReadUndoJournal(Journal).empty());
  ASSERT_EQ(static_cast<int>(Seen.size()), Files);
  for (std::size_t I = 0; I < Seen.size(); ++I) {
    EXPECT_TRUE(Seen[I].Whole) << "line " << I << ": the file was not whole at its place when struck off";
    EXPECT_TRUE(Seen[I].Metadata) << "line " << I << ": the file's own metadata was not back when struck off";
  }
  EXPECT_TRUE(Errors.isEmpty()) << Errors.join('\n').toStdString();
  EXPECT_EQ(History.ActionNo, 0);
}
