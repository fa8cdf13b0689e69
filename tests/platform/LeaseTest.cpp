// File leases as the actions use them: what another process's open of the file does to a read and a write lease,
// and that a later open for writing is told to the holder and waits until the lease is given up. The other process
// is a child (tests/support/OtherWriter), as an editor or a logger would be.
#include <gtest/gtest.h>

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

#include "platform/zuqFd.h"
#include "platform/zuqFileSystem.h"
#include "platform/zuqLease.h"
#include "support/OtherWriter.h"
#include "support/TestEnv.h"

using namespace twinlark::platform;
using twinlark::test::OtherWriter;
using twinlark::test::TempTree;

namespace {

// Skips where the folder's file system gives no leases at all (the test's own file, nobody else opening it).
bool LeasesHere(const QString& File) {
  TWatchedFile W;
  return W.Open(QFile::encodeName(File)) && W.Lease.Held();
}

}  // namespace

TEST(FileLease, AnotherProgramsOpenFileDecidesWhichLeaseIsGranted) {
  TempTree T;
  const QString File = T.write("a.log", "0123456789");
  if (!LeasesHere(File)) GTEST_SKIP() << "no leases on this file system";
  struct TCase {
    const char* Other;
    int Flags;  // -1: nobody else has the file open
    bool Read, Write;
  } Cases[] = {
      {"nobody", -1, true, true},
      {"a reader", O_RDONLY, true, false},
      {"a writer", O_WRONLY | O_APPEND, false, false},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Other);
    OtherWriter Other(File, C.Flags < 0 ? O_RDONLY : C.Flags);
    if (C.Flags >= 0) {
      ASSERT_TRUE(Other.Start());
    }
    {
      TWatchedFile R;
      ASSERT_TRUE(R.Open(QFile::encodeName(File)));
      EXPECT_EQ(R.Lease.Held(), C.Read);
      EXPECT_EQ(RefusedForOpenFile(R.Lease), !C.Read);
    }
    const TUniqueFd Rw(::open(QFile::encodeName(File).constData(), O_RDWR | O_CLOEXEC));
    const TFileLease W(Rw.Get(), TLeaseKind::Write);
    EXPECT_EQ(W.Held(), C.Write);
    if (!C.Write) {
      EXPECT_EQ(W.Error(), EAGAIN);
    }
    if (C.Flags >= 0) {
      EXPECT_TRUE(Other.Finish());
    }
  }
}

// A lease held: another process that opens the file for writing breaks it, the holder sees the break, and the
// writer's open waits until the holder gives the lease up; its write then lands in the file.
TEST(FileLease, ALaterWriterBreaksTheLeaseAndWaitsForItsRelease) {
  TempTree T;
  const QString File = T.write("b.log", "start\n");
  const QString Log = T.path("writer.log");
  if (!LeasesHere(File)) GTEST_SKIP() << "no leases on this file system";
  TWatchedFile W;
  ASSERT_TRUE(W.Open(QFile::encodeName(File)));
  ASSERT_TRUE(W.Lease.Held());
  EXPECT_FALSE(W.Lease.Broken());
  OtherWriter Writer(File, O_WRONLY | O_APPEND, "marker-1\n", Log);
  ASSERT_TRUE(Writer.Start(true));
  EXPECT_TRUE(Writer.FoundLease());
  EXPECT_TRUE(W.Lease.Broken());
  W.Lease.Release();
  ASSERT_TRUE(Writer.Finish());
  EXPECT_EQ(twinlark::test::MarkersLost(File, Log), 0);
  QFile F(File);
  ASSERT_TRUE(F.open(QIODevice::ReadOnly));
  EXPECT_EQ(F.readAll(), QByteArray("start\nmarker-1\n"));
}
