// Each action run is a batch of its own in the undo journal: the entries read back carry the batch they were written
// in, an entry written again (kept for a later start) keeps its batch, and lines written before batches were named
// read as one unnamed batch.
#include <gtest/gtest.h>

#include <QFile>

#include "engine/zuqProcessing.h"
#include "engine/zuqUndoJournal.h"
#include "support/TestEnv.h"

using namespace twinlark::test;

namespace {

TJournalEntry Moved(TempTree& T, const char* Name) {
  // The file is at its new place, as after the move.
  T.write(QStringLiteral("moved/") + QLatin1String(Name), Name);
  TJournalEntry E;
  E.Action = faMove;
  E.Place = QFile::encodeName(T.path(QStringLiteral("src/") + QLatin1String(Name)));
  E.Target = QFile::encodeName(T.path(QStringLiteral("moved/") + QLatin1String(Name)));
  return E;
}

TEST(UndoBatch, EntriesCarryTheirRunsBatchAlsoWhenWrittenAgain) {
  TempTree T;
  const QString Journal = T.path("undo.journal");
  // A line of a journal written before batches were named.
  T.write("moved/old.bin", "old");
  T.write("undo.journal", "A\t2\t" + QFile::encodeName(T.path("src/old.bin")) + "\t" +
                              QFile::encodeName(T.path("moved/old.bin")) + "\t\t\n");
  SetUndoJournalFile(Journal);
  QByteArray First, Second;
  {
    const TActionBatch Run;  // one run of an action
    First = Run.JournalBatch;
    ASSERT_TRUE(JournalActionDone(Moved(T, "a.bin")));
    ASSERT_TRUE(JournalActionDone(Moved(T, "b.bin")));
  }
  {
    const TActionBatch Run;
    Second = Run.JournalBatch;
    ASSERT_TRUE(JournalActionDone(Moved(T, "c.bin")));
  }
  ASSERT_FALSE(First.isEmpty());
  ASSERT_NE(First, Second);
  std::vector<TJournalEntry> Read = ReadUndoJournal(Journal);
  ASSERT_EQ(Read.size(), 4u);
  EXPECT_EQ(Read[0].Batch, QByteArray());
  EXPECT_EQ(Read[1].Batch, First);
  EXPECT_EQ(Read[2].Batch, First);
  EXPECT_EQ(Read[3].Batch, Second);

  // A later start keeps the first run's entries for later: written again, they stay the first run's, and what that
  // start's own runs write is a batch of its own.
  SetUndoJournalFile(QString());
  SetUndoJournalFile(Journal, true);
  JournalEntriesKept({Read[1], Read[2]});
  JournalEntriesDealtWith({Read[0], Read[3]});
  DropEarlierRuns();
  QByteArray Third;
  {
    const TActionBatch Run;
    Third = Run.JournalBatch;
    ASSERT_TRUE(JournalActionDone(Moved(T, "d.bin")));
  }
  SetUndoJournalFile(QString());
  Read = ReadUndoJournal(Journal);
  ASSERT_EQ(Read.size(), 3u);
  EXPECT_EQ(Read[0].Batch, First);
  EXPECT_EQ(Read[1].Batch, First);
  EXPECT_EQ(Read[2].Batch, Third);
  EXPECT_EQ(Read[2].Place, QFile::encodeName(T.path("src/d.bin")));
}

}  // namespace
