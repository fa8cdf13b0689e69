// Listings of large folders: entries spread over several blocks, and blocks handed back as the walk goes.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "engine/zuqFolderLister.h"

using namespace twinlark::engine_detail;

namespace {

TEST(FolderListing, ManyEntriesReadBackWhileEarlierBlocksAreDropped) {
  QTemporaryDir Dir;
  ASSERT_TRUE(Dir.isValid());
  // Enough entries for several blocks, with long names so a block's names outgrow their first room.
  std::map<std::string, std::int64_t> Expected;
  for (int K = 0; K < 2600; ++K) {
    std::string Name = "f" + std::to_string(K) + "_" + std::string(static_cast<std::size_t>(40 + K % 180), 'x');
    QFile F(Dir.path() + "/" + QString::fromStdString(Name));
    ASSERT_TRUE(F.open(QIODevice::WriteOnly));
    F.write(QByteArray(K % 37, 'a'));
    Expected[Name] = K % 37;
  }
  ASSERT_TRUE(QDir(Dir.path()).mkdir(QStringLiteral("sub")));

  TListing Entries;
  int Err = 0;
  ASSERT_TRUE(ListFolder(QFile::encodeName(Dir.path()), Entries, Err));
  ASSERT_EQ(Entries.size(), Expected.size() + 1);
  int Folders = 0;
  for (std::size_t K = 0; K < Entries.size(); ++K) {
    Entries.DropBefore(K);
    const TListedEntry& E = Entries[K];
    const QByteArray Name = Entries.Name(K);
    if (E.IsDir) {
      EXPECT_EQ(Name, "sub");
      ++Folders;
      continue;
    }
    const auto It = Expected.find(Name.toStdString());
    ASSERT_NE(It, Expected.end()) << Name.constData();
    EXPECT_EQ(E.Size, It->second);
    EXPECT_EQ(E.Identity.Size, It->second);
    Expected.erase(It);
  }
  EXPECT_EQ(Folders, 1);
  EXPECT_TRUE(Expected.empty());

  // A copy (the lister's table may copy) holds the same entries.
  TListing Again;
  ASSERT_TRUE(ListFolder(QFile::encodeName(Dir.path()), Again, Err));
  const TListing Copy = Again;
  ASSERT_EQ(Copy.size(), Again.size());
  for (std::size_t K = 0; K < Copy.size(); K += 97) EXPECT_EQ(Copy.Name(K), Again.Name(K));
}

// Folders listed ahead keep their descriptor for the walk: the walk takes it with the listing, and what the walk
// never comes to (a skipped subtree, the rest of a stopped walk) is closed by the lister.
TEST(FolderLister, DescriptorsOfListedFoldersAreHandedOverOrClosed) {
  QTemporaryDir Dir;
  ASSERT_TRUE(Dir.isValid());
  for (const char* Top : {"in", "ex"})
    for (int K = 0; K < 20; ++K)
      ASSERT_TRUE(QDir().mkpath(Dir.path() + QStringLiteral("/%1/s%2/t").arg(QLatin1String(Top)).arg(K)));
  const auto OpenDescriptors = [] {
    return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size();
  };
  const QByteArray Root = QFile::encodeName(Dir.path());
  struct stat St {};
  ASSERT_EQ(::stat(Root.constData(), &St), 0);
  const qsizetype Before = OpenDescriptors();
  std::atomic<bool> Cancel{false};
  {
    TFolderLister Lister(3, true, Cancel);
    TListing Top;
    int Err = 0;
    ASSERT_TRUE(ListFolder(Root, Top, Err));
    Lister.Offer(Root, static_cast<std::uint64_t>(St.st_dev), Top, TOrderKey{0});
    // The whole tree (2 + 2 * 20 * 2 folders) is listed ahead, each folder held open.
    // A lister thread may hold a descriptor of its own for a moment while it lists: the count is read once it has
    // stayed at the whole tree for a few looks in a row (a busy machine may take seconds to get there).
    const qsizetype All = Before + 82;
    for (int Wait = 0, Steady = 0; Wait < 3000 && Steady < 5; ++Wait) {
      Steady = OpenDescriptors() == All ? Steady + 1 : 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(OpenDescriptors(), All);

    TListing In;
    int Fd = -1;
    ASSERT_TRUE(Lister.Take(Root + "/in", In, Fd));
    ASSERT_GE(Fd, 0);
    EXPECT_EQ(In.size(), 20u);
    struct stat Taken {}, Named {};
    ASSERT_EQ(::fstat(Fd, &Taken), 0);
    ASSERT_EQ(::stat((Root + "/in").constData(), &Named), 0);
    EXPECT_EQ(Taken.st_ino, Named.st_ino);
    ::close(Fd);
    EXPECT_EQ(OpenDescriptors(), All - 1);

    Lister.Forget(Root + "/ex");
    EXPECT_EQ(OpenDescriptors(), All - 1 - 41);
  }
  EXPECT_EQ(OpenDescriptors(), Before);
}

}  // namespace
