// Undo gives back exactly what the action took, judged by the system's own tools (stat, getfattr, getcap, getfacl)
// before the action and after its undo: owner, group, mode, times, user and security attributes (a file capability
// among them, which a change of owner clears), the access ACL, and two names of one file coming back as one file.
// Root only (owners of other users, capabilities); a tool that is not installed leaves its column out.
#include "FileActionsFixture.h"

#include <QProcess>
#include <QStandardPaths>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "engine/zuqSpaceActions.h"
#include "platform/zuqFileSystem.h"

using twinlark::test::RandomBytes;

namespace {

// The tool's answer about Path, with Path itself taken out (the two names of one file answer alike).
QString Tool(const QString& Program, QStringList Args, const QString& Path) {
  if (QStandardPaths::findExecutable(Program, {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}).isEmpty()) return "-";
  Args << Path;
  QProcess P;
  P.start(QStandardPaths::findExecutable(Program, {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}), Args);
  EXPECT_TRUE(P.waitForFinished(20000));
  return QString::fromLocal8Bit(P.readAllStandardOutput()).replace(Path, "<file>").trimmed();
}

// Everything the undo must give back of the file at Path, one line per tool.
QString Judged(const QString& Path) {
  return QStringList{Tool("stat", {"-c", "%u:%g:%a:%x:%y:%h"}, Path),
                     Tool("getfattr", {"-d", "-m", "-", "--absolute-names", "-e", "hex"}, Path),
                     Tool("getcap", {}, Path), Tool("getfacl", {"-p", "--absolute-names"}, Path)}
      .join('\n');
}

QString InodeOf(const QString& Path) {
  struct stat st {};
  ::lstat(QFile::encodeName(Path).constData(), &st);
  return QString::number(st.st_ino);
}

}  // namespace

class UndoMetadataTest : public FileActionsTest {
 protected:
  PFileItem AddScanned(const QString& Path, std::uint32_t Group, bool Selected) {
    PFileItem It = AddFile(Path, Group, Selected);
    twinlark::platform::TFileIdentity Id;
    EXPECT_EQ(twinlark::platform::ReadFileIdentity(QFile::encodeName(Path), Id), 0);
    It->Identity = Id;
    return It;
  }
  // The duplicate: another user's file with its own group, mode, times, a user attribute, a file capability and an
  // ACL entry, under two names; the kept copy has none of them.
  void MakeGroup(const QString& Name) {
    const QByteArray Data = RandomBytes(70000, 5);
    T.write("kept-" + Name, Data);
    const QString Dup = T.write("dup-" + Name, Data);
    const QByteArray d = QFile::encodeName(Dup);
    ASSERT_EQ(::chown(d.constData(), 4321, 4322), 0);
    ASSERT_EQ(::chmod(d.constData(), 0754), 0);
    ASSERT_EQ(::lsetxattr(d.constData(), "user.origin", "dup", 3, 0), 0);
    QProcess::execute("setfacl", {"-m", "u:1234:rw", Dup});
    // After the owner and the ACL: both would clear it.
    QProcess::execute("setcap", {"cap_net_raw+ep", Dup});
    SetMTime(Dup, 1100000000);
    ASSERT_EQ(::link(d.constData(), QFile::encodeName(T.path("dup2-" + Name)).constData()), 0);
    SetMTime(T.path("kept-" + Name), 1000000000);
    AddScanned(T.path("kept-" + Name), 1, false);
    AddScanned(Dup, 1, true);
    AddScanned(T.path("dup2-" + Name), 1, true);
  }
};

TEST_F(UndoMetadataTest, UndoGivesBackOwnerModeTimesAttributesCapabilitiesAclsAndOneFileForTwoNames) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root (other users' files, file capabilities)";
  for (const bool Permanent : {true, false}) {
    SCOPED_TRACE(Permanent ? "delete permanently" : "hard link");
    FreeScanEngine();
    CreateScanEngine();
    E = GetScanEngine();
    History = TActionHistory();
    Batch = TActionBatch();
    Batch.BatchTime = NowDateTime();
    const QString Name = Permanent ? "d.bin" : "h.bin";
    MakeGroup(Name);
    const QString Dup = T.path("dup-" + Name), Dup2 = T.path("dup2-" + Name);
    const QString Before = Judged(Dup);
    ASSERT_TRUE(Before.contains("cap_net_raw")) << Before.toStdString();
    for (PFileItem It : E->GroupRows(1)) {
      if (!It->fSelected) continue;
      if (Permanent)
        DeleteDuplicate(E, It, true, Batch, History);
      else
        ReplaceDuplicateWithHardLink(E, It, Batch, History);
      ASSERT_TRUE(It->fProcessed) << GetLastActionErrorText().toStdString();
    }
    ASSERT_TRUE(UndoLastBatch(E, History));
    EXPECT_EQ(Judged(Dup).toStdString(), Before.toStdString());
    EXPECT_EQ(Judged(Dup2).toStdString(), Before.toStdString());
    EXPECT_EQ(InodeOf(Dup), InodeOf(Dup2));
    EXPECT_NE(InodeOf(Dup), InodeOf(T.path("kept-" + Name)));
  }
}

// Compared by name only, a duplicate's bytes are its own: Replace with Symbolic Link keeps the replaced file in the
// Trash, and Undo brings that very file back (not a copy of the original's other bytes).
TEST_F(UndoMetadataTest, ALinkInTheNameModeKeepsTheReplacedFileForUndo) {
  Settings.SetComparisonMode(2);
  QString Error;
  E->SetCompareMode(2, Settings.CompareOptions, Error);
  ASSERT_EQ(E->CompareMode(), 2);
  const QString Kept = T.write("a/notes.txt", "the kept one"), Dup = T.write("b/notes.txt", "other words");
  AddScanned(Kept, 1, false);
  PFileItem D = AddScanned(Dup, 1, true);
  const QString Inode = InodeOf(Dup);
  ReplaceDuplicateWithLink(E, D, Batch, History);
  ASSERT_TRUE(D->fProcessed) << GetLastActionErrorText().toStdString();
  EXPECT_TRUE(IsLink(Dup));
  ASSERT_TRUE(UndoLastBatch(E, History));
  EXPECT_FALSE(IsLink(Dup));
  EXPECT_EQ(Read(Dup), QByteArray("other words"));
  EXPECT_EQ(InodeOf(Dup), Inode);
  EXPECT_EQ(Read(Kept), QByteArray("the kept one"));
}

// Undo of a hard link whose name's folder was replaced by a symbolic link since: nothing is written through the link
// (the folder it leads to keeps what it holds), and the row fails with the reason.
TEST_F(UndoMetadataTest, UndoOfAHardLinkNeverWritesThroughAFolderReplacedByALink) {
  const QByteArray Data = RandomBytes(5000, 9);
  T.write("a/kept.bin", Data);
  T.write("b/dup.bin", Data);
  AddScanned(T.path("a/kept.bin"), 1, false);
  PFileItem D = AddScanned(T.path("b/dup.bin"), 1, true);
  ReplaceDuplicateWithHardLink(E, D, Batch, History);
  ASSERT_TRUE(D->fProcessed) << GetLastActionErrorText().toStdString();
  // The folder goes aside, and a link to another folder holding a name of the kept file takes its place.
  ASSERT_EQ(::rename(QFile::encodeName(T.path("b")).constData(), QFile::encodeName(T.path("b-was")).constData()), 0);
  T.mkdir("elsewhere");
  ASSERT_EQ(::link(QFile::encodeName(T.path("a/kept.bin")).constData(),
                   QFile::encodeName(T.path("elsewhere/dup.bin")).constData()),
            0);
  ASSERT_EQ(::symlink(QFile::encodeName(T.path("elsewhere")).constData(), QFile::encodeName(T.path("b")).constData()),
            0);
  const QString Before = InodeOf(T.path("elsewhere/dup.bin"));
  UndoLastBatch(E, History);
  EXPECT_TRUE(D->fProcessed);
  EXPECT_EQ(InodeOf(T.path("elsewhere/dup.bin")), Before);
  EXPECT_EQ(InodeOf(T.path("elsewhere/dup.bin")), InodeOf(T.path("a/kept.bin")));
  EXPECT_EQ(QDir(T.path("elsewhere")).entryList(QDir::Files | QDir::Hidden), QStringList{"dup.bin"});
}
