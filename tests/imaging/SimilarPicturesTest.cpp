// The similar-pictures mode: fingerprints of drawn pictures and their variants, the grouping, the scan with its
// unreadable pictures and its cache, and the check before an action.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <map>

#include "engine/ScanEngineTestSupport.h"
#include "engine/zuqPictureCache.h"
#include "engine/zuqPictureDecode.h"
#include "engine/zuqPictureGroups.h"
#include "engine/zuqPictureLook.h"
#include "engine/zuqPicturePrint.h"
#include "imaging/PictureTestSupport.h"
#include "imaging/zuqPictureReader.h"

using namespace twinlark::pictures;

namespace twinlark::test {
namespace {

class PictureFiles : public ::testing::Test {
 protected:
  void SetUp() override { InstallFormatPictureDecoder(); }
  QString Write(const QString& Name, const QByteArray& Bytes) {
    const QString Path = fDir.path() + QLatin1Char('/') + Name;
    QFile F(Path);
    EXPECT_TRUE(F.open(QIODevice::WriteOnly));
    F.write(Bytes);
    return Path;
  }
  TPictureFacts Read(const QString& Path) {
    TPictureFacts F;
    QString Why;
    EXPECT_TRUE(ReadPictureFacts(QFile::encodeName(Path), F, Why)) << Path.toStdString() << ": " << Why.toStdString();
    return F;
  }
  QTemporaryDir fDir;
};

TEST_F(PictureFiles, EveryVariantKindMeetsItsOriginalAndNoOtherFrameDoes) {
  struct TCase {
    const char* Kind;
    std::function<QByteArray(const QImage&)> Make;
    bool Similar;
  };
  const std::vector<TCase> Cases = {
      {"resized 50 %", [](const QImage& I) { return Encode(I.scaled(I.size() / 2, Qt::KeepAspectRatio, Qt::SmoothTransformation), "JPEG"); }, true},
      {"resized 25 %", [](const QImage& I) { return Encode(I.scaled(I.size() / 4, Qt::KeepAspectRatio, Qt::SmoothTransformation), "JPEG"); }, true},
      {"JPEG quality 60", [](const QImage& I) { return Encode(I, "JPEG", 60); }, true},
      {"PNG", [](const QImage& I) { return Encode(I, "PNG"); }, true},
      {"WebP", [](const QImage& I) { return Encode(I, "WEBP", 80); }, true},
      {"EXIF-rotated", [](const QImage& I) { return JpegWithOrientation(Turned(I, -90), 6); }, true},
      {"turned 90", [](const QImage& I) { return Encode(Turned(I, 90), "JPEG"); }, true},
      {"turned 180", [](const QImage& I) { return Encode(Turned(I, 180), "JPEG"); }, true},
      {"turned 270", [](const QImage& I) { return Encode(Turned(I, 270), "JPEG"); }, true},
      {"mirrored", [](const QImage& I) { return Encode(I.mirrored(true, false), "JPEG"); }, true},
      {"cropped 5 %", [](const QImage& I) { return Encode(Crop(I, 0.05, 0.05, 0.05, 0.05), "JPEG"); }, true},
      {"cropped 10 %", [](const QImage& I) { return Encode(Crop(I, 0.10, 0.10, 0.10, 0.10), "JPEG"); }, true},
      {"brighter 10 %", [](const QImage& I) { return Encode(Brighter(I, 1.1), "JPEG"); }, true},
      {"marked", [](const QImage& I) { return Encode(Marked(I), "JPEG"); }, true},
      {"frame shifted 15 %", [](const QImage& I) { return Encode(Crop(I, 0.15, 0, 0, 0), "JPEG"); }, false},
      // Its signs are the original's: the light of its quarters tells it apart.
      {"a darker edition (-16 %)", [](const QImage& I) { return Encode(Brighter(I, 0.84), "JPEG"); }, false},
      {"crops overlapping under half", [](const QImage& I) { return Encode(Crop(I, 0.45, 0, 0, 0.3), "JPEG"); }, false},
      {"another picture", [](const QImage& I) { return Encode(DrawPicture(I.pixel(3, 3)), "JPEG"); }, false},
  };
  for (quint32 Seed : {11u, 22u, 33u}) {
    const QImage Original = DrawPicture(Seed);
    const TPictureFacts O = Read(Write(QStringLiteral("o%1.jpg").arg(Seed), Encode(Original, "JPEG", 95)));
    EXPECT_EQ(O.Width, 640);
    EXPECT_EQ(O.Height, 480);
    for (const TCase& C : Cases) {
      const TPictureFacts V = Read(Write(QStringLiteral("v%1.img").arg(Seed), C.Make(Original)));
      const TPrintMatch M = MatchPrints(O.Print, V.Print, DefaultSimilarityLevel);
      EXPECT_EQ(DistanceWithin(M, DefaultSimilarityLevel) >= 0, C.Similar)
          << C.Kind << ", picture " << Seed << ": whole " << M.Whole << ", crop " << M.Crop;
    }
  }
  // The EXIF orientation is applied: the size is the one shown.
  const TPictureFacts E = Read(Write(QStringLiteral("exif.jpg"), JpegWithOrientation(Turned(DrawPicture(5), -90), 6)));
  EXPECT_EQ(E.Width, 640);
  EXPECT_EQ(E.Height, 480);
}

// The copies a fingerprint alone cannot tell from a moved camera: a crop of a quarter of the area and a turn of 5
// degrees join their original (through the second look at the pair), while the same scene framed 15 % further on, or
// another view of it, stays apart. The scene is wider than the original's frame, so a moved frame shows what the
// original does not.
TEST_F(PictureFiles, CropsAndSmallTurnsJoinTheirOriginalAMovedFrameOrAnotherViewDoesNot) {
  struct TCase {
    const char* Kind;
    std::function<QImage(const QImage& Scene, const QImage& Original)> Make;
    bool Joins;
  };
  const std::vector<TCase> Cases = {
      {"crop of 25 % of the area", [](const QImage&, const QImage& O) { return Crop(O, 0.02, 0.10, 0.11, 0.04); }, true},
      {"crop of 20 % of the area", [](const QImage&, const QImage& O) { return Crop(O, 0.08, 0.03, 0.03, 0.08); }, true},
      {"turned 5 degrees", [](const QImage&, const QImage& O) { return TurnedInside(O, -5); }, true},
      {"turned 3 degrees", [](const QImage&, const QImage& O) { return TurnedInside(O, 3); }, true},
      {"grey-scale", [](const QImage&, const QImage& O) { return O.convertToFormat(QImage::Format_Grayscale8); }, true},
      {"frame moved 15 %", [](const QImage& S, const QImage&) { return Crop(S, 0.15, 0, 0, 0); }, false},
      {"another view", [](const QImage& S, const QImage&) { return Crop(S, 0.45, 0, 0, 0.4); }, false},
  };
  for (quint32 Seed : {11u, 22u, 33u}) {
    const QImage Scene = DrawPicture(Seed, 752, 480);
    const QImage Original = Crop(Scene, 0, 0, 0.15, 0);
    TPictureFacts O, V;
    TPictureLook LO, LV;
    QString Why;
    ASSERT_TRUE(ReadPictureFacts(QFile::encodeName(Write(QStringLiteral("o.jpg"), Encode(Original, "JPEG", 95))), O, Why,
                                 nullptr, &LO));
    for (const TCase& C : Cases) {
      ASSERT_TRUE(ReadPictureFacts(QFile::encodeName(Write(QStringLiteral("v.jpg"), Encode(C.Make(Scene, Original), "JPEG"))),
                                   V, Why, nullptr, &LV));
      const auto Groups = GroupPictures(
          {O.Print, V.Print}, DefaultSimilarityLevel, [](std::size_t a, std::size_t b) { return a < b; }, {},
          [&](std::size_t, std::size_t) { return LooksLikeCrop(LO, O.Width, O.Height, LV, V.Width, V.Height, DefaultSimilarityLevel); });
      EXPECT_EQ(Groups.size() == 1 && Groups.front().size() == 2, C.Joins) << C.Kind << ", picture " << Seed;
    }
  }
}

TEST(PicturePrint, OrientationsAreTheSignsOfTheTurnedPicture) {
  // A square picture turned or mirrored has exactly the thumbnail turned or mirrored.
  const QImage I = DrawPicture(7, 256, 256).convertToFormat(QImage::Format_Grayscale8);
  const auto Grey = [](const QImage& G) {
    TGreyPicture P{G.width(), G.height(), {}};
    for (int y = 0; y < G.height(); ++y) P.Pixels.insert(P.Pixels.end(), G.constScanLine(y), G.constScanLine(y) + G.width());
    return PrintOf(P).Region[0];
  };
  const std::uint64_t Base = Grey(I);
  EXPECT_EQ(Grey(I.mirrored(true, false)), Oriented(Base, 1));
  EXPECT_EQ(Grey(I.mirrored(false, true)), Oriented(Base, 2));
  EXPECT_EQ(Grey(I.mirrored(true, true)), Oriented(Base, 3));
  // Turned a quarter either way, or turned and mirrored: rows and columns swap.
  for (const QImage& T : {Turned(I, 90), Turned(I, 270), Turned(I, 90).mirrored(true, false), Turned(I, 90).mirrored(false, true)}) {
    int Found = 0;
    for (int O = 4; O < 8; ++O) Found += Grey(T) == Oriented(Base, O) ? 1 : 0;
    EXPECT_EQ(Found, 1);
  }
}

TEST(PictureGroups, OnePictureOneGroupKeptByPreferenceWithoutComparingEveryPair) {
  // Three families of near prints, one loner; the kept picture of each family is the preferred one.
  std::vector<TPicturePrint> Prints;
  std::vector<int> Family;
  QRandomGenerator R(3);
  for (int f = 0; f < 3; ++f) {
    TPicturePrint Base;
    for (auto& Region : Base.Region) Region = R.generate64() & ~1ull;
    for (int k = 0; k < 4; ++k) {
      TPicturePrint P = Base;
      P.Region[0] ^= std::uint64_t{1} << (1 + 5 * k);  // one sign off each
      if (k == 3) P.Region[0] = Oriented(P.Region[0], 5);  // turned
      Prints.push_back(P);
      Family.push_back(f);
    }
  }
  TPicturePrint Loner;
  for (auto& Region : Loner.Region) Region = R.generate64() & ~1ull;
  Prints.push_back(Loner);
  Family.push_back(-1);
  // Rather kept: the higher index.
  const auto Groups = GroupPictures(Prints, DefaultSimilarityLevel, [](std::size_t a, std::size_t b) { return a > b; });
  ASSERT_EQ(Groups.size(), 3u);
  std::vector<int> Seen(Prints.size(), 0);
  for (const TPictureGroup& G : Groups) {
    ASSERT_EQ(G.size(), 4u);
    EXPECT_EQ(G.front().Similarity, 100);
    for (const TPictureMember& M : G) {
      ++Seen[M.Index];
      EXPECT_EQ(Family[M.Index], Family[G.front().Index]);
      EXPECT_GE(G.front().Index, M.Index);  // the kept one is the preferred one
      EXPECT_GE(M.Similarity, 90);
    }
  }
  EXPECT_EQ(Seen.back(), 0);
  for (std::size_t i = 0; i + 1 < Seen.size(); ++i) EXPECT_EQ(Seen[i], 1);
}

// Plain pictures have no signs to compare: they meet by their grey and their colour, so a plain red and a plain
// green of one grey stay apart, and two plain reds of other sizes are one picture.
TEST(PictureGroups, PlainPicturesMeetByGreyAndColour) {
  const auto Plain = [](int R, int G, int B) {
    TPicturePrint P;
    P.Flat = true;
    P.Colour = {static_cast<std::uint8_t>(R), static_cast<std::uint8_t>(G), static_cast<std::uint8_t>(B)};
    P.Mean = static_cast<std::uint8_t>((299 * R + 587 * G + 114 * B) / 1000);
    return P;
  };
  // Red and green of one grey (76 and 75), a second red, a grey of that light.
  const std::vector<TPicturePrint> Prints = {Plain(255, 0, 0), Plain(0, 128, 0), Plain(250, 2, 2), Plain(76, 76, 76)};
  const auto Groups = GroupPictures(Prints, DefaultSimilarityLevel, [](std::size_t a, std::size_t b) { return a < b; });
  ASSERT_EQ(Groups.size(), 1u);
  ASSERT_EQ(Groups[0].size(), 2u);
  EXPECT_EQ(Groups[0][0].Index, 0u);
  EXPECT_EQ(Groups[0][1].Index, 2u);
}

class SimilarPicturesScan : public ScanEngineFixture {
 protected:
  void SetUp() override {
    ScanEngineFixture::SetUp();
    qputenv("XDG_CACHE_HOME", QFile::encodeName(fCache.path()));
    // The decoder, counting the pictures it decodes.
    TPictureDecoder Counting = FormatPictureDecoder();
    std::atomic<int>* Counter = &fDecodes;
    Counting.Decode = [this, Counter, Real = Counting.Decode](QIODevice& D, TDecodedPicture& Out, QString& Why) {
      // The user presses Stop while this picture is read.
      if (++*Counter == fStopAtDecode && fScanning) fScanning->Stop();
      return Real(D, Out, Why);
    };
    InstallPictureDecoder(Counting);
  }
  void TearDown() override {
    InstallFormatPictureDecoder();
    ScanEngineFixture::TearDown();
  }
  QTemporaryDir fCache;
  std::atomic<int> fDecodes{0};
  int fStopAtDecode = 0;
  TScanEngine* fScanning = nullptr;
};

// A PNG header that claims 30000 x 30000 pixels, and nothing after it.
QByteArray OversizedPng() {
  QByteArray B = Encode(DrawPicture(1, 16, 16), "PNG");
  const char Big[8] = {0, 0, 0x75, 0x30, 0, 0, 0x75, 0x30};
  B.replace(16, 8, QByteArray(Big, 8));
  return B.left(33);
}

TEST_F(SimilarPicturesScan, GroupsTheVariantsKeepsTheLargestListsWhatCannotBeReadAndReadsEachPictureOnce) {
  const QImage Original = DrawPicture(42, 800, 600);
  Tree.write(QStringLiteral("a/original.jpg"), Encode(Original, "JPEG", 95));
  Tree.write(QStringLiteral("b/small.png"), Encode(Original.scaled(400, 300, Qt::KeepAspectRatio, Qt::SmoothTransformation), "PNG"));
  Tree.write(QStringLiteral("b/turned.jpg"), Encode(Turned(Original, 90).scaled(300, 400), "JPEG", 70));
  Tree.write(QStringLiteral("b/other.jpg"), Encode(DrawPicture(43, 800, 600), "JPEG"));
  Tree.write(QStringLiteral("notes.txt"), "not a picture");
  Tree.writeRandom(QStringLiteral("c/corrupt.jpg"), 5000, 9);
  Tree.write(QStringLiteral("c/truncated.jpg"), Encode(DrawPicture(44), "JPEG").left(600));
  Tree.write(QStringLiteral("c/huge.png"), OversizedPng());

  auto E = Scan(cmSimilarPictures);
  ASSERT_EQ(Groups(*E), (TGroups{{QStringLiteral("a/original.jpg"), QStringLiteral("b/small.png"),
                                  QStringLiteral("b/turned.jpg")}}));
  std::map<QString, const TPictureInfo*> Info;
  for (int K = 0; K < E->ItemCount(); ++K) Info[Rel(E->Item(K))] = E->Item(K)->Picture.get();
  ASSERT_TRUE(Info[QStringLiteral("a/original.jpg")]);
  EXPECT_TRUE(Info[QStringLiteral("a/original.jpg")]->Kept);
  EXPECT_EQ(Info[QStringLiteral("a/original.jpg")]->Similarity, 100);
  EXPECT_EQ(Info[QStringLiteral("b/turned.jpg")]->Width, 300);
  EXPECT_EQ(Info[QStringLiteral("b/turned.jpg")]->Height, 400);
  EXPECT_GE(Info[QStringLiteral("b/small.png")]->Similarity, 80);
  EXPECT_LT(Info[QStringLiteral("b/small.png")]->Similarity, 101);
  // The default selection keeps the largest picture.
  E->AutoSelect(TScanResults::smSelectAllLeaveOriginalName);
  for (int K = 0; K < E->ItemCount(); ++K)
    EXPECT_EQ(E->Item(K)->fSelected, Rel(E->Item(K)) != QStringLiteral("a/original.jpg")) << Rel(E->Item(K)).toStdString();
  // The three bad pictures are not scanned, with a reason.
  EXPECT_EQ(E->SkipInfo().UnreadableFiles, 3);
  EXPECT_FALSE(E->SkipInfo().UnreadableReason.isEmpty());
  // Each named with its own reason: no picture, cut off (the PNG is its header alone).
  std::map<QString, QString> Why;
  for (const auto& F : E->SkipInfo().UnreadableFileList) Why[QFileInfo(F.Folder).fileName()] = F.Reason;
  ASSERT_EQ(Why.size(), 3u);
  EXPECT_EQ(Why[QStringLiteral("corrupt.jpg")], QStringLiteral("Not a picture this program can read"));
  EXPECT_EQ(Why[QStringLiteral("truncated.jpg")], QStringLiteral("The picture is cut off"));
  EXPECT_EQ(Why[QStringLiteral("huge.png")], QStringLiteral("The picture is cut off"));
  EXPECT_EQ(E->SkipInfo().PicturesRead, 7);
  EXPECT_EQ(E->SkipInfo().PicturesFound, 7);
  const int FirstDecodes = fDecodes;
  EXPECT_EQ(FirstDecodes, 7);

  // A second scan of the unchanged folder decodes no picture that was read; a changed picture is read again.
  E = Scan(cmSimilarPictures);
  EXPECT_EQ(Groups(*E).size(), 1u);
  EXPECT_EQ(fDecodes - FirstDecodes, 3);  // the three that could not be read are tried again
  Tree.write(QStringLiteral("b/other.jpg"), Encode(Original.mirrored(true, false), "JPEG"));
  E = Scan(cmSimilarPictures);
  EXPECT_EQ(fDecodes - FirstDecodes, 3 + 4);
  ASSERT_EQ(Groups(*E).size(), 1u);
  EXPECT_EQ(Groups(*E)[0].size(), 4);

  // Stopped while reading new pictures: those taken from the cache count as read, with each one decoded (read or
  // refused with its reason), and no other.
  for (int K = 0; K < 12; ++K)
    Tree.write(QStringLiteral("d/new%1.jpg").arg(K), Encode(DrawPicture(60 + K, 200, 150), "JPEG"));
  const int Before = fDecodes;
  fStopAtDecode = Before + 2;
  E = Scan(cmSimilarPictures, {}, TZuqScanOptions{soScanSubdirs}, {QString()}, [this](TScanEngine& S) { fScanning = &S; });
  fScanning = nullptr;
  fStopAtDecode = 0;
  const int Decoded = fDecodes - Before;
  EXPECT_LT(Decoded, 3 + 12);
  EXPECT_EQ(E->SkipInfo().PicturesFound, 7 + 12);
  EXPECT_EQ(E->SkipInfo().PicturesRead, 4 + Decoded);
}

TEST_F(PictureFiles, TheCheckBeforeAnActionReadsBothPicturesAgain) {
  const QImage Original = DrawPicture(8);
  const QString Kept = Write(QStringLiteral("kept.jpg"), Encode(Original, "JPEG"));
  const QString Copy = Write(QStringLiteral("copy.png"), Encode(Original.scaled(320, 240), "PNG"));
  const QString Other = Write(QStringLiteral("other.jpg"), Encode(DrawPicture(9), "JPEG"));
  const TPictureFacts K = Read(Kept), C = Read(Copy), O = Read(Other);
  TPictureInfo KI, CI;
  KI.Print = K.Print;
  CI.Print = C.Print;
  QString Why;
  EXPECT_EQ(PicturesStillGrouped(QFile::encodeName(Copy), C.Identity, &CI, QFile::encodeName(Kept), K.Identity, &KI, 1, Why), 0);
  // Without the scan's fingerprints (a loaded list) the two must still be alike.
  EXPECT_EQ(PicturesStillGrouped(QFile::encodeName(Copy), C.Identity, nullptr, QFile::encodeName(Kept), K.Identity, nullptr, 1, Why), 0);
  EXPECT_EQ(PicturesStillGrouped(QFile::encodeName(Other), O.Identity, nullptr, QFile::encodeName(Kept), K.Identity, nullptr, 1, Why), ESTALE);
  // A fingerprint that is not the one grouped, or a file that is not the one of the identity, is refused.
  TPictureInfo Wrong = CI;
  Wrong.Print.Region[0] ^= 0xF0;
  EXPECT_EQ(PicturesStillGrouped(QFile::encodeName(Copy), C.Identity, &Wrong, QFile::encodeName(Kept), K.Identity, &KI, 1, Why), ESTALE);
  EXPECT_EQ(PicturesStillGrouped(QFile::encodeName(Copy), O.Identity, &CI, QFile::encodeName(Kept), K.Identity, &KI, 1, Why), ESTALE);
  EXPECT_FALSE(Why.isEmpty());
}

}  // namespace
}  // namespace twinlark::test
