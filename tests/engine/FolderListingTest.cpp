// Listings of large folders: entries spread over several blocks, and blocks handed back as the walk goes.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <map>
#include <string>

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

}  // namespace
