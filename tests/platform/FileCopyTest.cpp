// Copies and moves across file systems (/dev/shm, a tmpfs, against the temporary folder): holes stay holes, the
// names of one file moved in one run stay names of one file, owner, mode, times and attributes follow, and a full
// disk leaves the source whole and nothing under the new name.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "platform/zuqFileCopy.h"
#include "support/SmallDisk.h"
#include "support/TestEnv.h"

using namespace twinlark::platform;
using twinlark::test::TempTree;

namespace {

QByteArray N(const QString& P) { return QFile::encodeName(P); }

struct stat Stat(const QByteArray& P) {
  struct stat St {};
  ::lstat(P.constData(), &St);
  return St;
}

bool Exists(const QByteArray& P) {
  struct stat St {};
  return ::lstat(P.constData(), &St) == 0;
}

// A file of Size bytes holding Data at each of Offsets and holes everywhere else.
void WriteSparse(const QByteArray& Path, off_t Size, const QByteArray& Data, std::initializer_list<off_t> Offsets) {
  const int Fd = ::open(Path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
  ASSERT_GE(Fd, 0);
  for (const off_t O : Offsets) ASSERT_EQ(::pwrite(Fd, Data.constData(), Data.size(), O), Data.size());
  ASSERT_EQ(::ftruncate(Fd, Size), 0);
  ::close(Fd);
}

// The bytes at Offset, as a plain read sees them.
QByteArray ReadAt(const QByteArray& Path, off_t Offset, int Size) {
  QByteArray B(Size, '\x7f');
  const int Fd = ::open(Path.constData(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) return QByteArray();
  const ssize_t Got = ::pread(Fd, B.data(), Size, Offset);
  ::close(Fd);
  B.truncate(Got < 0 ? 0 : Got);
  return B;
}

// A folder on /dev/shm for one test, when /dev/shm is another file system than the temporary folder.
class OtherFileSystem {
 public:
  explicit OtherFileSystem(const QString& Beside) {
    struct stat A {}, B {};
    if (::stat("/dev/shm", &A) != 0 || ::access("/dev/shm", W_OK) != 0) {
      fWhy = "no writable /dev/shm";
      return;
    }
    ::stat(N(Beside).constData(), &B);
    if (A.st_dev == B.st_dev) {
      fWhy = "/dev/shm and the temporary folder are one file system";
      return;
    }
    char Template[] = "/dev/shm/twinlark-copy-XXXXXX";
    if (::mkdtemp(Template)) fRoot = QString::fromLocal8Bit(Template);
  }
  ~OtherFileSystem() {
    if (!fRoot.isEmpty()) QDir(fRoot).removeRecursively();
  }
  bool Usable() const { return !fRoot.isEmpty(); }
  std::string Why() const { return fWhy; }
  QByteArray Path(const char* Rel) const { return N(fRoot) + '/' + Rel; }

 private:
  QString fRoot;
  std::string fWhy = "cannot make a folder on /dev/shm";
};

}  // namespace

TEST(FileCopy, HolesStayHolesThereAndBack) {
  TempTree T;
  OtherFileSystem Shm(T.root());
  if (!Shm.Usable()) GTEST_SKIP() << Shm.Why();
  const QByteArray Data = twinlark::test::RandomBytes(8192, 5);
  constexpr off_t Big = off_t(1) << 30;
  const struct {
    const char* Name;
    off_t Size;
    std::vector<off_t> At;
  } Cases[] = {
      {"holes at start and end", Big, {Big / 2}},
      {"data at start and end", Big, {0, Big - 8192}},
      {"only a hole", Big, {}},
      {"no hole", 8192, {0}},
      {"empty", 0, {}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const QByteArray From = N(T.path("sparse")), There = Shm.Path("sparse"), Back = N(T.path("back"));
    const int Fd = ::open(From.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
    ASSERT_GE(Fd, 0);
    for (const off_t O : C.At) ASSERT_EQ(::pwrite(Fd, Data.constData(), Data.size(), O), Data.size());
    ASSERT_EQ(::ftruncate(Fd, C.Size), 0);
    ::close(Fd);
    const blkcnt_t Blocks = Stat(From).st_blocks;
    ASSERT_EQ(MoveFileNoReplace(From, There), 0);
    ASSERT_EQ(MoveFileNoReplace(There, Back), 0);
    EXPECT_FALSE(Exists(From));
    EXPECT_FALSE(Exists(There));
    const struct stat St = Stat(Back);
    EXPECT_EQ(St.st_size, C.Size);
    // Whole blocks of the data and nothing of the holes (the data's blocks may be counted a little differently by
    // each file system).
    EXPECT_LE(St.st_blocks, Blocks + 64) << St.st_blocks;
    for (const off_t O : C.At) EXPECT_EQ(ReadAt(Back, O, Data.size()), Data);
    if (C.Size > 8192 * 2) {
      EXPECT_EQ(ReadAt(Back, C.Size / 4, 4096), QByteArray(4096, '\0'));
      EXPECT_EQ(ReadAt(Back, C.Size - 1, 1).size(), 1);
    }
    ::unlink(Back.constData());
  }
}

TEST(FileCopy, NamesOfOneFileMovedInOneRunStayOneFile) {
  TempTree T;
  OtherFileSystem Shm(T.root());
  if (!Shm.Usable()) GTEST_SKIP() << Shm.Why();
  const QByteArray A = N(T.write("a", "shared")), B = N(T.path("b")), C = N(T.path("c"));
  ASSERT_EQ(::link(A.constData(), B.constData()), 0);
  ASSERT_EQ(::link(A.constData(), C.constData()), 0);  // a third name that stays
  TLinkedCopies Run;
  ASSERT_EQ(MoveFileNoReplace(A, Shm.Path("a"), &Run), 0);
  ASSERT_EQ(MoveFileNoReplace(B, Shm.Path("b"), &Run), 0);
  const struct stat MA = Stat(Shm.Path("a")), MB = Stat(Shm.Path("b"));
  EXPECT_EQ(MA.st_ino, MB.st_ino);
  EXPECT_EQ(MA.st_nlink, 2u);
  EXPECT_EQ(Stat(C).st_nlink, 1u);  // the name left behind keeps the old file
  EXPECT_EQ(ReadAt(C, 0, 6), "shared");

  // A name of the same file moved by another run, or after the copy changed, gets a copy of its own.
  const QByteArray D = N(T.write("d", "other")), E = N(T.path("e"));
  ASSERT_EQ(::link(D.constData(), E.constData()), 0);
  ASSERT_EQ(MoveFileNoReplace(D, Shm.Path("d"), &Run), 0);
  QFile Changed(QFile::decodeName(Shm.Path("d")));
  ASSERT_TRUE(Changed.open(QIODevice::Append));
  Changed.write("!");
  Changed.close();
  ASSERT_EQ(MoveFileNoReplace(E, Shm.Path("e"), &Run), 0);
  EXPECT_NE(Stat(Shm.Path("d")).st_ino, Stat(Shm.Path("e")).st_ino);
  EXPECT_EQ(ReadAt(Shm.Path("e"), 0, 10), "other");
  // A taken name is never replaced, by a link no more than by a copy.
  const QByteArray F = N(T.write("f", "f")), G = N(T.path("g"));
  ASSERT_EQ(::link(F.constData(), G.constData()), 0);
  ASSERT_EQ(MoveFileNoReplace(F, Shm.Path("f"), &Run), 0);
  QFile Taken(QFile::decodeName(Shm.Path("g")));
  ASSERT_TRUE(Taken.open(QIODevice::WriteOnly));
  Taken.write("theirs");
  Taken.close();
  EXPECT_EQ(MoveFileNoReplace(G, Shm.Path("g"), &Run), EEXIST);
  EXPECT_EQ(ReadAt(Shm.Path("g"), 0, 10), "theirs");
  EXPECT_EQ(ReadAt(G, 0, 10), "f");
}

TEST(FileCopy, ModeTimesAndAttributesFollow) {
  TempTree T;
  OtherFileSystem Shm(T.root());
  if (!Shm.Usable()) GTEST_SKIP() << Shm.Why();
  const QByteArray From = N(T.write("f", "data"));
  ASSERT_EQ(::chmod(From.constData(), 0751), 0);
  const timespec Times[2] = {{1000000000, 123456789}, {1100000000, 987654321}};
  ASSERT_EQ(::utimensat(AT_FDCWD, From.constData(), Times, 0), 0);
  const bool Attr = ::setxattr(From.constData(), "user.twinlark", "kept", 4, 0) == 0;
  ASSERT_EQ(MoveFileNoReplace(From, Shm.Path("f")), 0);
  const struct stat St = Stat(Shm.Path("f"));
  EXPECT_EQ(St.st_mode & 07777, 0751u);
  EXPECT_EQ(St.st_mtim.tv_sec, 1100000000);
  EXPECT_EQ(St.st_mtim.tv_nsec, 987654321);
  EXPECT_EQ(St.st_atim.tv_sec, 1000000000);
  // The attribute, where both file systems take user attributes.
  char Value[16] = {};
  const ssize_t Got = ::getxattr(Shm.Path("f").constData(), "user.twinlark", Value, sizeof Value);
  if (Attr && !(Got < 0 && errno == ENOTSUP)) {
    EXPECT_EQ(QByteArray(Value, int(std::max<ssize_t>(Got, 0))), "kept");
  }
  // No temporary name is left in the destination folder.
  EXPECT_EQ(QDir(QFile::decodeName(Shm.Path(""))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{"f"});
}

// A copy that runs out of room on a small disk fails with nothing left under the new name or beside it, and the
// source stays whole; a sparse file larger than the whole disk fits, as it takes only its data.
TEST(FileCopy, FullDiskLeavesTheSourceAndNoPartialFile) {
  twinlark::test::SmallDisk Disk(256);
  if (!Disk.Mounted()) GTEST_SKIP() << Disk.Error().toStdString();
  TempTree T;
  const QByteArray Data = twinlark::test::RandomBytes(1 << 20, 9);
  const QByteArray From = N(T.write("big", Data));
  const QByteArray To = N(Disk.Root()) + "/big";
  EXPECT_EQ(MoveFileNoReplace(From, To), ENOSPC);
  EXPECT_EQ(ReadAt(From, 0, Data.size()), Data);
  EXPECT_TRUE(QDir(Disk.Root()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());

  const QByteArray Sparse = N(T.path("sparse"));
  WriteSparse(Sparse, off_t(3) << 30, Data.left(8192), {off_t(1) << 30});
  ASSERT_EQ(MoveFileNoReplace(Sparse, N(Disk.Root()) + "/sparse"), 0);
  EXPECT_EQ(Stat(N(Disk.Root()) + "/sparse").st_size, off_t(3) << 30);
  EXPECT_EQ(ReadAt(N(Disk.Root()) + "/sparse", off_t(1) << 30, 8192), Data.left(8192));
}

// A move of a 512 MiB file (From, in T) to Shm run by a child process that is caught while it copies: Child is its
// process id (its exit code is the move's result), Copying whether it was caught before the copy ended.
struct TCopyInChild {
  QByteArray From, To;
  pid_t Child = -1;
  bool Copying = false;
};
void StartCopyInChild(const TempTree& T, const OtherFileSystem& Shm, TCopyInChild& C) {
  C.From = N(T.path("big"));
  C.To = Shm.Path("big");
  {
    QFile F(QFile::decodeName(C.From));
    ASSERT_TRUE(F.open(QIODevice::WriteOnly));
    const QByteArray Block = twinlark::test::RandomBytes(1 << 20, 3);
    for (int I = 0; I < 512; ++I) ASSERT_EQ(F.write(Block), Block.size());
  }
  C.Child = ::fork();
  ASSERT_GE(C.Child, 0);
  if (C.Child == 0) {
    ::raise(SIGSTOP);  // until the parent watches
    ::_exit(MoveFileNoReplace(C.From, C.To));
  }
  int Status = 0;
  ASSERT_EQ(::waitpid(C.Child, &Status, WUNTRACED), C.Child);
  // The child holds an open file on the other file system once it copies.
  const QByteArray Fds = "/proc/" + QByteArray::number(C.Child) + "/fd";
  const QByteArray Prefix = Shm.Path("");
  ::kill(C.Child, SIGCONT);
  for (int I = 0; I < 200000 && !C.Copying; ++I) {
    DIR* D = ::opendir(Fds.constData());
    if (!D) break;  // the child has ended
    while (dirent* E = ::readdir(D)) {
      char Target[4096];
      const ssize_t Len = ::readlinkat(::dirfd(D), E->d_name, Target, sizeof Target);
      if (Len > 0 && QByteArray(Target, int(Len)).startsWith(Prefix)) C.Copying = true;
    }
    ::closedir(D);
  }
}

bool NothingIn(const OtherFileSystem& Shm) {
  return QDir(QFile::decodeName(Shm.Path(""))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty();
}

// A copy ended from outside half-way (the program killed, the machine gone) leaves nothing under the new name nor
// any temporary name beside it: the copy is written to an unnamed file until it is complete.
TEST(FileCopy, KilledMidCopyLeavesNothingBehind) {
  TempTree T;
  OtherFileSystem Shm(T.root());
  if (!Shm.Usable()) GTEST_SKIP() << Shm.Why();
  TCopyInChild C;
  StartCopyInChild(T, Shm, C);
  ASSERT_GT(C.Child, 0);  // never a signal to every process
  ::kill(C.Child, SIGKILL);
  int Status = 0;
  ::waitpid(C.Child, &Status, 0);
  if (!C.Copying) GTEST_SKIP() << "the copy ended before it could be interrupted";
  ASSERT_TRUE(WIFSIGNALED(Status));
  EXPECT_TRUE(NothingIn(Shm));
  EXPECT_EQ(Stat(C.From).st_size, qint64(512) << 20);
}

// A source written to while it is copied is not the file that was checked: the move is refused with ESTALE, the
// source keeps its name and what was written, and no copy is made.
TEST(FileCopy, SourceWrittenDuringTheCopyStaysAndIsNotCopied) {
  TempTree T;
  OtherFileSystem Shm(T.root());
  if (!Shm.Usable()) GTEST_SKIP() << Shm.Why();
  TCopyInChild C;
  StartCopyInChild(T, Shm, C);
  ASSERT_GT(C.Child, 0);  // never a signal to every process
  QFile F(QFile::decodeName(C.From));
  ASSERT_TRUE(F.open(QIODevice::ReadWrite));
  F.write("changed");
  F.close();
  int Status = 0;
  ::waitpid(C.Child, &Status, 0);
  if (!C.Copying || (WIFEXITED(Status) && WEXITSTATUS(Status) == 0))
    GTEST_SKIP() << "the copy ended before the file could be changed";
  ASSERT_TRUE(WIFEXITED(Status));
  EXPECT_EQ(WEXITSTATUS(Status), ESTALE);
  EXPECT_TRUE(NothingIn(Shm));
  EXPECT_EQ(ReadAt(C.From, 0, 7), "changed");
}
