// The found item's compact fields: names, shared folder texts and the fields kept in the rare record.
#include <gtest/gtest.h>

#include <QString>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "engine/zuqMLIntf.h"
#include "engine/zuqFileItem.h"

namespace {

int Sign(int V) { return V < 0 ? -1 : (V > 0 ? 1 : 0); }

TEST(FileItem, NamesReadBackAndOrderAsTheirText) {
  // Plain ASCII, Latin-1 letters, letters beyond Latin-1, a lone surrogate, a NUL, and a name longer than
  // what the shared blocks take.
  const std::vector<QString> Texts = {QString(),
                                      QStringLiteral(""),
                                      QStringLiteral("a.txt"),
                                      QStringLiteral("A.txt"),
                                      QString::fromUtf8("caf\xC3\xA9.mp3"),
                                      QString::fromUtf8("\xC3\xBF"),
                                      QString::fromUtf8("\xE6\x97\xA5\xE6\x9C\xAC.txt"),
                                      QString::fromUtf8("\xC4\x80"),
                                      QString(QChar(0xD800)) + QStringLiteral("x"),
                                      QString(QChar(0)) + QStringLiteral("z"),
                                      QString(3000, QLatin1Char('n')),
                                      QString(1500, QChar(0x65E5))};
  std::vector<std::unique_ptr<TItemName>> Names;
  for (const QString& T : Texts) {
    Names.push_back(std::make_unique<TItemName>());
    *Names.back() = T;
    EXPECT_EQ(Names.back()->ToString(), T);
    EXPECT_EQ(Names.back()->ToString().isNull(), T.isNull());
    EXPECT_EQ(Names.back()->size(), T.size());
  }
  for (std::size_t A = 0; A < Texts.size(); ++A)
    for (std::size_t B = 0; B < Texts.size(); ++B) {
      const int Want = Sign(QString::compare(Texts[A], Texts[B], Qt::CaseSensitive));
      EXPECT_EQ(Names[A]->Compare(*Names[B]), Want) << A << " " << B;
      EXPECT_EQ(Names[A]->Compare(Texts[B]), Want) << A << " " << B;
    }
  // Assigning a name from another (or from itself) copies the text.
  TItemName Copy;
  Copy = *Names[6];
  Copy = Copy;
  *Names[6] = QStringLiteral("changed");
  EXPECT_EQ(Copy.ToString(), Texts[6]);
}

TEST(FileItem, NamesOutliveTheThreadThatWroteThemAndGoFromAnyThread) {
  std::vector<std::unique_ptr<TFileItem>> Items;
  std::thread Writer([&] {
    for (int I = 0; I < 20000; ++I) {
      Items.push_back(std::make_unique<TFileItem>());
      Items.back()->Name = QStringLiteral("file-%1.dat").arg(I);
    }
  });
  Writer.join();
  // The writer is gone; every name still reads, and the items go on two other threads.
  for (int I = 0; I < 20000; I += 997) EXPECT_EQ(Items[I]->Name.ToString(), QStringLiteral("file-%1.dat").arg(I));
  std::vector<std::unique_ptr<TFileItem>> Half(std::make_move_iterator(Items.begin() + 10000),
                                               std::make_move_iterator(Items.end()));
  Items.resize(10000);
  std::thread A([&] { Items.clear(); });
  std::thread B([&] { Half.clear(); });
  A.join();
  B.join();
}

TEST(FileItem, FolderTextIsSharedByRecord) {
  TFileItem A, B, C;
  const QString Folder = QStringLiteral("/data/photos");
  TItemFolder Shared;
  Shared = Folder;
  A.Path = Shared;
  B.Path = Shared;
  EXPECT_EQ(A.Path.constData(), B.Path.constData());
  EXPECT_EQ(B.Path.Text(), Folder);
  // Assigning the same string keeps the record; a shorter view of the same characters is another text.
  Shared = Folder;
  EXPECT_EQ(Shared.constData(), A.Path.constData());
  QString Shorter = Folder;
  Shorter.chop(7);
  Shared = Shorter;
  EXPECT_EQ(Shared.Text(), QStringLiteral("/data"));
  EXPECT_EQ(A.Path.Text(), Folder);
  C.Path = A.Path;
  A.Path = QStringLiteral("/elsewhere");
  EXPECT_EQ(C.Path.Text(), Folder);
  EXPECT_EQ(A.FullName(), QStringLiteral("/elsewhere/"));
}

TEST(FileItem, RareFieldsTakeARecordOnlyWhenSet) {
  TFileItem I;
  I.Name = QStringLiteral("a.mp3");
  I.Path = QStringLiteral("/m");
  // Reading, clearing and writing empty values leave the item without a record.
  EXPECT_TRUE(I.TargetPath.isEmpty());
  EXPECT_TRUE(I.NativeName.isNull());
  EXPECT_EQ(I.MusicTags, nullptr);
  EXPECT_FALSE(I.fVirtualFile);
  I.TargetPath = QString();
  I.AudioTagValues = QStringLiteral("");
  I.PlayLists.reset();
  I.PFileTimes = nullptr;
  I.TargetPath.clear();
  EXPECT_EQ(I.fRare, nullptr);
  EXPECT_EQ(I.NativeFullName(), QByteArray("/m/a.mp3"));

  // Each field keeps its own value once set.
  I.TargetPath = QStringLiteral("/t/a.mp3");
  I.NativeName = QByteArray("a\xff.mp3");
  I.NativePath = QByteArray("");
  I.MusicTags = new TMusicTagsInfo;
  I.MusicTags->Title = QStringLiteral("Song");
  I.PlayLists = std::make_shared<TPlaylistInfoList>();
  ASSERT_NE(I.fRare, nullptr);
  EXPECT_EQ(I.TargetPath, QStringLiteral("/t/a.mp3"));
  EXPECT_TRUE(I.AudioTagValues.isEmpty());
  EXPECT_FALSE(I.NativePath.isNull());
  EXPECT_EQ(I.NativeFullName(), QByteArray("/a\xff.mp3"));
  EXPECT_EQ(I.MusicTags->Title, QStringLiteral("Song"));
  EXPECT_NE(I.PlayLists, nullptr);
  EXPECT_EQ(I.Emails, nullptr);

  // Copying a field from another item copies the value, not the place.
  TFileItem J;
  J.TargetPath = I.TargetPath;
  I.TargetPath.clear();
  EXPECT_EQ(J.TargetPath, QStringLiteral("/t/a.mp3"));
  EXPECT_TRUE(I.TargetPath.isEmpty());
  delete I.MusicTags;
  I.MusicTags = nullptr;
  EXPECT_EQ(I.MusicTags, nullptr);
}

TEST(FileItem, ItemsFreedAndMadeAgainKeepTheirOwnFields) {
  // More items than one slab holds; every other one is freed and made anew, so new items take freed places
  // among the live ones.
  std::vector<std::unique_ptr<TFileItem>> Items;
  const auto Fill = [](TFileItem& I, int K) {
    I.Name = QStringLiteral("item%1").arg(K);
    I.Size = K;
    twinlark::platform::TFileIdentity Id;
    Id.Device = 7;
    Id.Inode = static_cast<std::uint64_t>(K) + 1;
    Id.Size = K;
    Id.ModifyNs = K * 3;
    Id.ChangeNs = K * 5;
    I.Identity = Id;
    I.CRC32 = static_cast<std::uint32_t>(K * 11);
  };
  for (int K = 0; K < 10000; ++K) {
    Items.push_back(std::make_unique<TFileItem>());
    Fill(*Items.back(), K);
  }
  for (int K = 0; K < 10000; K += 2) Items[static_cast<std::size_t>(K)].reset();
  for (int K = 0; K < 10000; K += 2) {
    Items[static_cast<std::size_t>(K)] = std::make_unique<TFileItem>();
    Fill(*Items[static_cast<std::size_t>(K)], K);
  }
  for (int K = 0; K < 10000; ++K) {
    const TFileItem& I = *Items[static_cast<std::size_t>(K)];
    ASSERT_EQ(I.Name.ToString(), QStringLiteral("item%1").arg(K));
    ASSERT_EQ(I.CRC32, static_cast<std::uint32_t>(K * 11));
    const twinlark::platform::TFileIdentity Id = I.Identity;
    ASSERT_EQ(Id.Inode, static_cast<std::uint64_t>(K) + 1);
    ASSERT_EQ(Id.Size, K);
    ASSERT_EQ(Id.ChangeNs, K * 5);
  }
  // The identity reads its size from the item, and an item without one reads as unrecorded.
  TFileItem Plain;
  Plain.Size = 42;
  EXPECT_FALSE(Plain.Identity.Known());
  EXPECT_TRUE(twinlark::platform::TFileIdentity(Plain.Identity) == twinlark::platform::TFileIdentity{});
}

TEST(FileItem, RareRecordsStayWithTheirItemsAcrossThreads) {
  // Several threads make and free items with and without rare records at once, over more records than one
  // block of the shared table holds; freed records' places are taken again by new ones.
  constexpr int Threads = 4, PerThread = 12000;
  std::vector<std::vector<std::unique_ptr<TFileItem>>> Items(Threads);
  const auto Fill = [](TFileItem& I, int T, int K) {
    if (K % 3 == 0) I.TargetPath = QStringLiteral("/t%1/%2").arg(T).arg(K);
    I.Category = static_cast<TFilterCategory>(K % 7);
    I.MediaInfo = static_cast<std::uint8_t>(K % 16);
    I.fExcluded = K % 2 == 0;
    I.Master = K % 5 == 0;
  };
  std::vector<std::thread> Pool;
  for (int T = 0; T < Threads; ++T)
    Pool.emplace_back([&, T] {
      auto& Mine = Items[static_cast<std::size_t>(T)];
      for (int K = 0; K < PerThread; ++K) {
        Mine.push_back(std::make_unique<TFileItem>());
        Fill(*Mine.back(), T, K);
      }
      for (int K = 0; K < PerThread; K += 2) Mine[static_cast<std::size_t>(K)].reset();
      for (int K = 0; K < PerThread; K += 2) {
        Mine[static_cast<std::size_t>(K)] = std::make_unique<TFileItem>();
        Fill(*Mine[static_cast<std::size_t>(K)], T, K);
      }
    });
  for (auto& P : Pool) P.join();
  for (int T = 0; T < Threads; ++T)
    for (int K = 0; K < PerThread; ++K) {
      const TFileItem& I = *Items[static_cast<std::size_t>(T)][static_cast<std::size_t>(K)];
      ASSERT_EQ(I.TargetPath.Value(), K % 3 == 0 ? QStringLiteral("/t%1/%2").arg(T).arg(K) : QString());
      ASSERT_EQ(I.fRare != nullptr, K % 3 == 0);
      ASSERT_EQ(I.Category, static_cast<TFilterCategory>(K % 7));
      ASSERT_EQ(I.MediaInfo, K % 16);
      ASSERT_EQ(I.fExcluded, K % 2 == 0);
      ASSERT_EQ(I.Master, K % 5 == 0);
    }
}

}  // namespace
