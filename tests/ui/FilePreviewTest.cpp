// The file preview: fit and icon-trim rules, the preview chain on real files (pictures, a cut-off JPEG, a
// picture too large to decode, text, the thumbnail cache, an unknown type), and the pane itself with its
// 300 ms wait, the same-file rule and the double click.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QPlainTextEdit>
#include <QLabel>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QtEndian>

#include <sys/resource.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>

#include "support/TestEnv.h"
#include "ui/zuqFilePreview.h"

using twinlark::test::TempTree;

namespace {

QImage Gradient(int W, int H) {
  QImage Img(W, H, QImage::Format_RGB32);
  for (int Y = 0; Y < H; ++Y)
    for (int X = 0; X < W; ++X) Img.setPixel(X, Y, qRgb(X % 256, Y % 256, (X * Y) % 256));
  return Img;
}

QByteArray Encoded(const QImage& Img, const char* Format) {
  QByteArray Data;
  QBuffer B(&Data);
  B.open(QIODevice::WriteOnly);
  EXPECT_TRUE(Img.save(&B, Format));
  return Data;
}

QByteArray PngChunk(const char* Type, const QByteArray& Body) {
  QByteArray C(4, '\0');
  qToBigEndian<quint32>(static_cast<quint32>(Body.size()), C.data());
  const QByteArray TypeAndBody = QByteArray(Type, 4) + Body;
  QByteArray Crc(4, '\0');
  qToBigEndian<quint32>(crc32(0, reinterpret_cast<const Bytef*>(TypeAndBody.constData()), TypeAndBody.size()),
                        Crc.data());
  return C + TypeAndBody + Crc;
}

// A PNG header claiming Width x Height RGBA pixels, with a first bit of image data.
QByteArray HugePng(quint32 Width, quint32 Height) {
  QByteArray Ihdr(13, '\0');
  qToBigEndian<quint32>(Width, Ihdr.data());
  qToBigEndian<quint32>(Height, Ihdr.data() + 4);
  Ihdr[8] = 8;  // bit depth
  Ihdr[9] = 6;  // RGBA
  QByteArray Raw(Width * 4 + 1, '\0');
  const QByteArray Z = qCompress(Raw).mid(4);  // zlib stream without Qt's length prefix
  return QByteArray("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", Ihdr) + PngChunk("IDAT", Z) +
         PngChunk("IEND", QByteArray());
}

QByteArray Fixture(const char* Name) {
  QFile F(QStringLiteral(TWINLARK_TEST_DATA_DIR "/pictures/") + QLatin1String(Name));
  EXPECT_TRUE(F.open(QIODevice::ReadOnly)) << Name;
  return F.readAll();
}

// Data with the JPEG frame's height and width set to Height x Width, and the first scan's component count to
// ScanComponents when given.
QByteArray WithJpegFrame(QByteArray Data, quint16 Height, quint16 Width, int ScanComponents = -1) {
  qsizetype Sof = Data.indexOf("\xFF\xC0");
  if (Sof < 0) Sof = Data.indexOf("\xFF\xC2");
  EXPECT_GE(Sof, 0);
  qToBigEndian<quint16>(Height, Data.data() + Sof + 5);
  qToBigEndian<quint16>(Width, Data.data() + Sof + 7);
  if (ScanComponents >= 0) Data[Data.indexOf("\xFF\xDA") + 4] = static_cast<char>(ScanComponents);
  return Data;
}

// An icon file (ICO) and an Apple icon file (ICNS) holding the one picture Png.
QByteArray IcoOf(const QByteArray& Png) {
  QByteArray Ico("\0\0\1\0\1\0\4\4\0\0\1\0\x20\0", 14);
  Ico += QByteArray(8, '\0');
  qToLittleEndian<quint32>(static_cast<quint32>(Png.size()), Ico.data() + 14);
  qToLittleEndian<quint32>(22, Ico.data() + 18);
  return Ico + Png;
}
QByteArray IcnsOf(const QByteArray& Png) {
  QByteArray Icns = QByteArray("icns\0\0\0\0ic07\0\0\0\0", 16) + Png;
  qToBigEndian<quint32>(static_cast<quint32>(Icns.size()), Icns.data() + 4);
  qToBigEndian<quint32>(static_cast<quint32>(Png.size() + 8), Icns.data() + 12);
  return Icns;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool Sanitized = true;
#else
constexpr bool Sanitized = false;
#endif

}  // namespace

// Each case fits Natural into Area. A 64x64 picture in 400x300 is not enlarged and is centred at
// ((400-64)/2, (300-64)/2) = (168, 118). A 1000x500 picture in 200x300 scales by 0.2 to 200x100
// and is centred vertically at (300-100)/2 = 100. A zero size gives a null rect.
TEST(FilePreviewRules, FitShrinksLargePicturesAndCentresSmallOnes) {
  struct TCase {
    QSize Natural, Area;
    QRect Want;
  } Cases[] = {
      {{64, 64}, {400, 300}, QRect(168, 118, 64, 64)},
      {{1000, 500}, {200, 300}, QRect(0, 100, 200, 100)},
      {{300, 900}, {300, 300}, QRect(100, 0, 100, 300)},
      {{200, 300}, {200, 300}, QRect(0, 0, 200, 300)},
      {{0, 0}, {200, 300}, QRect()},
  };
  // The natural width is streamed so that a failure shows which case it was.
  for (const TCase& C : Cases) EXPECT_EQ(FitPreviewRect(C.Natural, C.Area), C.Want) << C.Natural.width();
}

TEST(FilePreviewRules, PaneGeometryPerKind) {
  // An icon stands at its size, centred with the texts as one block, the name 40 px below it.
  TPreviewPaneGeometry G = PreviewPaneGeometry({300, 600}, 20, 28, pkIcon, {64, 64});
  // The block is 64 + 20 + 28 + 40 = 152 px high, so its top is (600-152)/2 = 224. The 15 px left
  // edge and 270 px width leave 15 px on each side of the 300 px pane.
  EXPECT_EQ(G.Image, QRect(15, (600 - (64 + 20 + 28 + 40)) / 2, 270, 64));
  EXPECT_EQ(G.FileInfo.top(), G.Image.bottom() + 1 + 40);
  EXPECT_EQ(G.Size.top(), G.FileInfo.bottom() + 1);
  // A wide thumbnail shrinks to the room; its height follows.
  G = PreviewPaneGeometry({200, 600}, 20, 28, pkThumbnail, {1000, 500});
  EXPECT_EQ(G.Image.height(), 100);
  EXPECT_EQ(G.Image.width(), 170);
  // Pictures, texts, and a pane too low for a block: the image fills the pane above the texts at the bottom.
  for (const auto& [Kind, Pane] : std::initializer_list<std::pair<TPreviewKind, QSize>>{
           {pkPicture, {300, 600}}, {pkText, {300, 600}}, {pkIcon, {300, 90}}}) {
    G = PreviewPaneGeometry(Pane, 20, 28, Kind, {64, 64});
    EXPECT_EQ(G.Image.top(), 10) << int(Kind);
    // The image height is the pane height less the 10 px top, a 2 px gap and the two text rows (20
    // + 28 = 48): 540 for a 600 px pane and 30 for a 90 px one. The 90 px pane is lower than the
    // 152 px icon block, so it takes this layout too.
    EXPECT_EQ(G.Image.height(), Pane.height() - 10 - 2 - 48) << int(Kind);
    EXPECT_EQ(G.Size.bottom() + 1, Pane.height()) << int(Kind);
  }
}

TEST(FilePreviewRules, IconsAreCutToTheirArtworkAndAStandardSize) {
  // From these cases, sizes round up to the next size in a fixed set (17 to 24, 40 to 48, 65 to
  // 96, 200 to 256). Zero becomes 16, and sizes past 256 are kept as they are.
  for (auto [In, Want] : std::initializer_list<std::pair<int, int>>{
           {0, 16}, {16, 16}, {17, 24}, {40, 48}, {64, 64}, {65, 96}, {200, 256}, {256, 256}, {300, 300}}) {
    EXPECT_EQ(StandardIconSize(In), Want) << In;
  }
  QImage Icon(256, 256, QImage::Format_ARGB32);
  Icon.fill(Qt::transparent);
  // Opaque artwork fills X and Y from 4 to 43 on a transparent 256x256 canvas, leaving 212 px of
  // empty columns to the right.
  for (int Y = 4; Y < 44; ++Y)
    for (int X = 4; X < 44; ++X) Icon.setPixel(X, Y, qRgba(200, 10, 10, 255));
  // The scan stops in the artwork's last column, one short of its width.
  EXPECT_EQ(IconContentSize(Icon), 43);
  // The content size of 43 rounds up to the standard size 48.
  EXPECT_EQ(TrimIcon(Icon).size(), QSize(48, 48));
  // Artwork that reaches the right edge keeps the full square.
  const QImage Full = Gradient(256, 256);
  // The gradient is opaque in every pixel up to the last column, so nothing is trimmed.
  EXPECT_EQ(TrimIcon(Full).size(), QSize(256, 256));
}

TEST(FilePreviewRules, ThumbnailNamesFollowTheFreedesktopCache) {
  // The path mixes a space, a two-byte UTF-8 character, brackets and an ampersand. In the URI, the
  // space, each UTF-8 byte and each bracket is percent-encoded, while the ampersand stays as it
  // is.
  const QString File = QString::fromUtf8("/tmp/a b/\xC3\xBC[1]&x.png");
  EXPECT_EQ(ThumbnailUri(File), QStringLiteral("file:///tmp/a%20b/%C3%BC%5B1%5D&x.png"));
  const QStringList Files = ThumbnailCacheFiles(File);
  ASSERT_EQ(Files.size(), 4);
  // The cache file name is the MD5 of the URI in hex, computed here on its own so the test does
  // not depend on ThumbnailUri.
  const QString Md5 = QString::fromLatin1(
      QCryptographicHash::hash("file:///tmp/a%20b/%C3%BC%5B1%5D&x.png", QCryptographicHash::Md5).toHex());
  EXPECT_TRUE(Files[0].endsWith(QStringLiteral("/thumbnails/large/") + Md5 + QStringLiteral(".png")));
  EXPECT_TRUE(Files[3].contains(QStringLiteral("/thumbnails/normal/")));
}

// Each test gets a fresh TempTree, and every build in the chain uses the same 200x150 area.
class FilePreviewChain : public ::testing::Test {
 protected:
  TempTree Tree;
  const QSize Area{200, 150};
};

TEST_F(FilePreviewChain, PicturesAreReadAtThePreviewSize) {
  const QString Png = Tree.write(QStringLiteral("photo.png"), Encoded(Gradient(1000, 500), "PNG"));
  TFilePreviewResult R = BuildFilePreview(Png, Area);
  EXPECT_TRUE(R.Exists);
  EXPECT_EQ(R.Kind, pkPicture);
  // 1000x500 into 200x150: width limits, scale 0.2, giving 200x100.
  EXPECT_EQ(R.Image.size(), QSize(200, 100));
  EXPECT_FALSE(R.SizeText.isEmpty());

  const QString Small = Tree.write(QStringLiteral("small.png"), Encoded(Gradient(20, 10), "PNG"));
  // A picture smaller than the area keeps its natural size and is never enlarged.
  EXPECT_EQ(BuildFilePreview(Small, Area).Image.size(), QSize(20, 10));

  // A JPEG reached through the image plug-ins of the system, and a WebP when the plug-in is installed.
  const QString Jpg = Tree.write(QStringLiteral("photo.jpg"), Encoded(Gradient(400, 300), "JPG"));
  R = BuildFilePreview(Jpg, Area);
  EXPECT_EQ(R.Kind, pkPicture);
  // 400x300 at scale 0.5 fills the 200x150 area exactly.
  EXPECT_EQ(R.Image.size(), QSize(200, 150));
  // WebP is only tried when Qt's image writers list the format, since Encoded needs the writer.
  if (QImageWriter::supportedImageFormats().contains("webp")) {
    const QString Webp = Tree.write(QStringLiteral("photo.webp"), Encoded(Gradient(40, 30), "WEBP"));
    EXPECT_EQ(BuildFilePreview(Webp, Area).Kind, pkPicture);
  }
}

TEST_F(FilePreviewChain, BrokenAndHugePicturesFallBackToTheIcon) {
  const QByteArray Jpeg = Encoded(Gradient(400, 300), "JPG");
  // Bytes after the end of the encoded data still count as a complete JPEG.
  const QString Whole = Tree.write(QStringLiteral("whole.jpg"), Jpeg + QByteArray("trailing bytes"));
  EXPECT_TRUE(JpegDataComplete(Whole));
  for (double Part : {0.9, 0.5, 0.05}) {
    // The same name is overwritten on each pass, with 90%, 50% and then 5% of the bytes kept.
    const QString Cut = Tree.write(QStringLiteral("cut.jpg"), Jpeg.left(static_cast<int>(Jpeg.size() * Part)));
    EXPECT_FALSE(JpegDataComplete(Cut)) << Part;
    const TFilePreviewResult R = BuildFilePreview(Cut, Area);
    EXPECT_EQ(R.Kind, pkIcon) << Part;
    EXPECT_TRUE(R.IconNames.contains(QStringLiteral("image-x-generic"))) << R.IconNames.join(' ').toStdString();
  }
  // 30,000 x 30,000 RGBA would take 3.6 GB: refused before any pixel is decoded.
  const QString Huge = Tree.write(QStringLiteral("huge.png"), HugePng(30000, 30000));
  EXPECT_EQ(BuildFilePreview(Huge, Area).Kind, pkIcon);
  // Data that is no picture at all behind a picture's name.
  const QString Fake = Tree.write(QStringLiteral("fake.png"), "this is not a picture");
  // Only "not a picture" is required; the chain may show it as text or as an icon.
  EXPECT_NE(BuildFilePreview(Fake, Area).Kind, pkPicture);
}

TEST_F(FilePreviewChain, DecodeCostIsJudgedFromTheStructure) {
  const QByteArray Png = Fixture("photo.png");
  // PngHead ends just before the 4-byte length field of the first IDAT chunk, and PngTail starts
  // there. Chunks placed between them therefore land right before the image data.
  const QByteArray PngHead = Png.left(Png.indexOf("IDAT") - 4);
  const QByteArray PngTail = Png.mid(Png.indexOf("IDAT") - 4);
  const QByteArray Jpeg = Fixture("photo.jpg");
  QByteArray ManyApp2;
  // Each segment is a marker plus the largest length field, which counts its own 2 bytes: 65533
  // body bytes, 65537 bytes in all. Over 123 segments that is 8,061,051 bytes, the "8 MB" case
  // below.
  for (int I = 0; I < 123; ++I) ManyApp2 += QByteArray("\xFF\xE2\xFF\xFF", 4) + QByteArray(65533, 'i');
  // Bounded is the expected verdict of PictureDecodeBounded for Data read as Format. Chopping 12
  // bytes removes just the empty IEND chunk (4 length + 4 type + 4 CRC) and is still bounded,
  // while chopping 20 cuts into the image data.
  struct TCase {
    const char* Title;
    QByteArray Format, Data;
    bool Bounded;
  } Cases[] = {
      {"small PNG", "png", Png, true},
      {"text chunk declaring 2 GB", "png", Fixture("text-length-past-end.png"), false},
      {"unknown chunk past the end", "png", PngHead + QByteArray("\x00\x01\x00\x00" "abCd", 8) + PngTail, false},
      {"cut inside the image data", "png", Png.chopped(20), false},
      {"no end chunk", "png", Png.chopped(12), true},
      {"5 MB of text", "png", PngHead + PngChunk("tEXt", QByteArray("k\0", 2) + QByteArray(5000000, 't')) + PngTail, true},
      {"8.1 MB of text in two chunks", "png",
       PngHead + PngChunk("tEXt", QByteArray("k\0", 2) + QByteArray(5000000, 't')) +
           PngChunk("zTXt", QByteArray("k\0\0", 3) + QByteArray(3100000, 'z')) + PngTail,
       false},
      {"small JPEG", "jpeg", Jpeg, true},
      {"small progressive JPEG", "jpeg", Fixture("photo-progressive.jpg"), true},
      {"progressive 8000 x 8000", "jpeg", Fixture("progressive-8000x8000.jpg"), false},
      {"baseline 8000 x 8000, decoded row by row", "jpeg", WithJpegFrame(Jpeg, 8000, 8000), true},
      {"baseline 8000 x 8000 in one scan per component", "jpeg", WithJpegFrame(Jpeg, 8000, 8000, 1), false},
      {"baseline 2000 x 2000 in one scan per component", "jpeg", WithJpegFrame(Jpeg, 2000, 2000, 1), true},
      {"8 MB of APP2 segments", "jpeg", Jpeg.left(2) + ManyApp2 + Jpeg.mid(2), false},
      {"segment length 1", "jpeg", Jpeg.left(2) + QByteArray("\xFF\xFE\x00\x01", 4) + Jpeg.mid(2), false},
      {"icon holding a small PNG", "ico", IcoOf(Png), true},
      {"icon holding the PNG declaring 2 GB", "ico", IcoOf(Fixture("text-length-past-end.png")), false},
      {"Apple icon holding a small PNG", "icns", IcnsOf(Png), true},
      {"Apple icon holding the PNG declaring 2 GB", "icns", IcnsOf(Fixture("text-length-past-end.png")), false},
      {"other formats are bounded by the reader's allocation limit", "gif", "GIF89a", true},
  };
  // Every case is written to the same file "p", which replaces the previous case's bytes.
  for (const TCase& C : Cases)
    EXPECT_EQ(PictureDecodeBounded(Tree.write(QStringLiteral("p"), C.Data), C.Format), C.Bounded) << C.Title;
}

// A picture whose headers claim more than the preview may use shows its icon, whether it is the file itself or the
// thumbnail the cache holds for it, and the preview stays within its limit. Built in a child process under a limit
// of address space that still lets the faults show (the declared 2 GB would be allocated and filled).
TEST_F(FilePreviewChain, HostileHeadersShowTheIconWithinTheMemoryLimit) {
  // The hostile text PNG is also copied to the first cache path of an unknown .xyz file, so the
  // thumbnail route meets the same headers.
  const QString Text = Tree.write(QStringLiteral("text.png"), Fixture("text-length-past-end.png"));
  const QString Progressive = Tree.write(QStringLiteral("progressive.jpg"), Fixture("progressive-8000x8000.jpg"));
  const QString Icon = Tree.write(QStringLiteral("icon.ico"), IcoOf(Fixture("text-length-past-end.png")));
  const QString Model = Tree.write(QStringLiteral("model.xyz"), twinlark::test::RandomBytes(1000, 3));
  const QString Cached = ThumbnailCacheFiles(Model).first();
  ASSERT_TRUE(QDir().mkpath(QFileInfo(Cached).path()));
  ASSERT_TRUE(QFile::copy(Text, Cached));
  // The threadsafe style runs the child by re-executing the test binary rather than forking a
  // process that already has threads running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (!Sanitized) {
          rlimit Limit{};
          ::getrlimit(RLIMIT_AS, &Limit);
          QFile Status(QStringLiteral("/proc/self/status"));
          Status.open(QIODevice::ReadOnly);
          const QByteArray S = Status.readAll();
          const qsizetype At = S.indexOf("VmSize:");
          // VmSize is read in kB from the text after "VmSize:", up to the first space once
          // trimmed.
          const rlim_t Now = S.mid(At + 7, S.indexOf('\n', At) - At - 7).trimmed().split(' ').first().toULongLong();
          // The soft limit is the current size in bytes (kB shifted left by 10) plus 3 GiB. For
          // example, 800,000 kB now gives 819,200,000 + 3,221,225,472 bytes.
          Limit.rlim_cur = (Now << 10) + (3ull << 30);
          ::setrlimit(RLIMIT_AS, &Limit);
        }
        const auto PeakKiB = [] {
          rusage U{};
          ::getrusage(RUSAGE_SELF, &U);
          // On Linux, ru_maxrss is the peak resident size in KiB. Since the peak never falls,
          // After - Before is how far the builds raised it.
          return U.ru_maxrss;
        };
        const long Before = PeakKiB();
        bool Icons = true;
        for (const QString& F : {Text, Progressive, Icon, Model}) {
          const TPreviewKind Kind = BuildFilePreview(F, Area).Kind;
          // Each kind goes to stderr, so a failing exit shows which file did not fall back to an
          // icon.
          std::fprintf(stderr, "%s: kind %d\n", qPrintable(F), Kind);
          Icons = Icons && Kind == pkIcon;
        }
        const long Grown = PeakKiB() - Before;
        std::fprintf(stderr, "peak grew by %ld KiB\n", Grown);
        std::_Exit(Icons && Grown < PreviewAllocationLimitMB * 1024L ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(FilePreviewChain, TextFilesShowTheirFirstLines) {
  QByteArray Text;
  for (int I = 1; I <= 500; ++I) Text += "line " + QByteArray::number(I) + " \xC3\xA4\r\n";
  const QString File = Tree.write(QStringLiteral("notes.txt"), Text);
  TFilePreviewLimits Limits;
  Limits.TextLines = 3;
  TFilePreviewResult R = BuildFilePreview(File, Area, Limits);
  EXPECT_EQ(R.Kind, pkText);
  EXPECT_EQ(R.Text, QString::fromUtf8("line 1 \xC3\xA4\nline 2 \xC3\xA4\nline 3 \xC3\xA4"));
  // A byte limit inside a character keeps only whole lines.
  Limits.TextLines = 1000;
  Limits.TextBytes = 20;
  R = BuildFilePreview(File, Area, Limits);
  EXPECT_EQ(R.Text, QString::fromUtf8("line 1 \xC3\xA4\n"));
  // Source code is text too; a file with NUL bytes is not.
  EXPECT_EQ(BuildFilePreview(Tree.write(QStringLiteral("main.cpp"), "int main() {}\n"), Area).Kind, pkText);
  // A single NUL byte is enough to turn a .txt name into an icon.
  EXPECT_EQ(BuildFilePreview(Tree.write(QStringLiteral("bin.txt"), QByteArray("ab\0cd", 5)), Area).Kind, pkIcon);
}

TEST_F(FilePreviewChain, ThumbnailCacheIsUsedWhileItMatchesTheFile) {
  const QString File = Tree.write(QStringLiteral("model.xyz"), twinlark::test::RandomBytes(1000, 3));
  const QString Cached = ThumbnailCacheFiles(File).first();
  ASSERT_TRUE(QDir().mkpath(QFileInfo(Cached).path()));
  QImage Thumb = Gradient(256, 128);
  // Thumb::URI and Thumb::MTime are the keys the thumbnail cache checks. The MTime is the file's
  // modification time in whole seconds.
  Thumb.setText(QStringLiteral("Thumb::URI"), ThumbnailUri(File));
  Thumb.setText(QStringLiteral("Thumb::MTime"), QString::number(QFileInfo(File).lastModified().toSecsSinceEpoch()));
  ASSERT_TRUE(Thumb.save(Cached, "PNG"));
  TFilePreviewResult R = BuildFilePreview(File, Area);
  EXPECT_EQ(R.Kind, pkThumbnail);
  // The 256x128 thumbnail is fitted to the 200 px width at scale 200/256, giving 200x100.
  EXPECT_EQ(R.Image.size(), QSize(200, 100));

  // Made for an older version of the file: not used.
  Thumb.setText(QStringLiteral("Thumb::MTime"), QStringLiteral("12345"));
  ASSERT_TRUE(Thumb.save(Cached, "PNG"));
  R = BuildFilePreview(File, Area);
  // With the cache refused and the .xyz extension unknown, the chain ends at a generic icon.
  EXPECT_EQ(R.Kind, pkIcon);
  EXPECT_TRUE(R.IconNames.contains(QStringLiteral("application-x-generic")));
}

TEST_F(FilePreviewChain, UnknownAndMissingFiles) {
  const QString File = Tree.write(QStringLiteral("data.unknownext"), twinlark::test::RandomBytes(4096, 9));
  TFilePreviewResult R = BuildFilePreview(File, Area);
  EXPECT_EQ(R.Kind, pkIcon);
  EXPECT_FALSE(R.IconNames.isEmpty());
  const QImage Icon = ThemeIconImage(R.IconNames);
  ASSERT_FALSE(Icon.isNull()) << R.IconNames.join(' ').toStdString();
  // The theme image comes out square and no larger than 256 px.
  EXPECT_EQ(Icon.width(), Icon.height());
  EXPECT_LE(Icon.width(), 256);

  // The path is only built here and never written, so the file does not exist.
  R = BuildFilePreview(Tree.path(QStringLiteral("gone.png")), Area);
  EXPECT_FALSE(R.Exists);
  EXPECT_EQ(R.Kind, pkNone);
}

class FilePreviewPane : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pane is shown so that layout and isVisible checks reflect the real widget geometry.
    Pane.resize(400, 500);
    Pane.show();
  }
  // Shows File and waits for the worker's result.
  void ShowAndWait(const QString& File) {
    QSignalSpy Shown(&Pane, &TFilePreview::previewShown);
    Pane.ShowFilePreview(File);
    // Checking the count first covers a signal already emitted inside ShowFilePreview, before wait
    // starts listening.
    ASSERT_TRUE(Shown.count() > 0 || Shown.wait(5000));
  }
  QLabel* Label(const char* Name) { return Pane.findChild<QLabel*>(QString::fromLatin1(Name)); }

  TempTree Tree;
  TFilePreview Pane;
};

TEST_F(FilePreviewPane, ShowsEachKindWithNameAndSize) {
  const QString Png = Tree.write(QStringLiteral("photo.png"), Encoded(Gradient(1000, 500), "PNG"));
  ShowAndWait(Png);
  EXPECT_EQ(Pane.GetPreviewKind(), pkPicture);
  EXPECT_EQ(Pane.GetPreviewFileName(), Png);
  // Zero-width spaces (U+200B) in the label text are stripped before it is compared with the path.
  EXPECT_EQ(Label("txtFileInfo")->text().remove(QChar(0x200B)), Png);
  EXPECT_FALSE(Label("txtSize")->text().isEmpty());
  // 370 is the 400 px pane less 15 px on each side.
  EXPECT_LE(Pane.PreviewPicture().width(), 370);

  // The same file again builds nothing.
  QSignalSpy Shown(&Pane, &TFilePreview::previewShown);
  Pane.ShowFilePreview(Png);
  EXPECT_FALSE(Pane.IsBuilding());
  // Waiting 400 ms, past the 300 ms delay, shows that no build was started for the file already
  // shown.
  EXPECT_FALSE(Shown.wait(400));

  ShowAndWait(Tree.write(QStringLiteral("readme.txt"), "first line\nsecond line\n"));
  EXPECT_EQ(Pane.GetPreviewKind(), pkText);
  auto* TextView = Pane.findChild<QPlainTextEdit*>(QStringLiteral("txtPreviewText"));
  ASSERT_NE(TextView, nullptr);
  EXPECT_TRUE(TextView->isVisible());
  EXPECT_TRUE(TextView->toPlainText().startsWith(QStringLiteral("first line")));

  ShowAndWait(Tree.write(QStringLiteral("data.unknownext"), twinlark::test::RandomBytes(100, 1)));
  EXPECT_EQ(Pane.GetPreviewKind(), pkIcon);
  EXPECT_FALSE(TextView->isVisible());
  // An icon stands at its own size with the texts in one centred block.
  auto* Image = Pane.findChild<QWidget*>(QStringLiteral("PreviewImage"));
  EXPECT_EQ(Image->height(), Pane.PreviewPicture().height());
  EXPECT_GT(Image->y(), 10);
  EXPECT_EQ(Label("txtFileInfo")->y(), Image->geometry().bottom() + 1 + 40);

  // A file that is gone: both texts empty, nothing shown.
  Pane.ShowFilePreview(Tree.path(QStringLiteral("gone.png")));
  EXPECT_EQ(Pane.GetPreviewKind(), pkNone);
  EXPECT_TRUE(Label("txtFileInfo")->text().isEmpty());
  EXPECT_TRUE(Label("txtSize")->text().isEmpty());
}

TEST_F(FilePreviewPane, MovingThroughRowsBuildsOnePreviewForTheLast) {
  QStringList Files;
  for (int I = 0; I < 10; ++I)
    Files << Tree.write(QStringLiteral("f%1.txt").arg(I), QByteArray("file ") + QByteArray::number(I));
  int Current = 0, Asked = 0;
  // The source is captured by reference and counts its calls, so the test can see when the pane
  // actually asks for a file.
  Pane.SetPreviewSource([&] {
    ++Asked;
    return Files[Current];
  });
  // Updates come 20 ms apart, well within the 300 ms wait, so each one restarts the wait and the
  // source is not asked during the loop.
  for (Current = 0; Current < 10; ++Current) {
    Pane.UpdatePreview();
    QTest::qWait(20);
  }
  // The loop leaves Current at 10, past the end of Files. It is put back to 9 before the delayed
  // call reads Files[Current].
  Current = 9;
  EXPECT_EQ(Asked, 0);
  QSignalSpy Shown(&Pane, &TFilePreview::previewShown);
  ASSERT_TRUE(Shown.wait(3000));
  EXPECT_EQ(Asked, 1);
  EXPECT_EQ(Pane.GetPreviewFileName(), Files[9]);

  // Held back by a balloon: the due preview waits and comes once released.
  Pane.SetHeldBack(true);
  Current = 3;
  Pane.UpdatePreview();
  // 800 ms is well past the 300 ms wait, yet the source stays unasked while the pane is held back.
  QTest::qWait(800);
  EXPECT_EQ(Asked, 1);
  Pane.SetHeldBack(false);
  ASSERT_TRUE(Shown.wait(3000));
  EXPECT_EQ(Asked, 2);
  EXPECT_EQ(Pane.GetPreviewFileName(), Files[3]);

  // An empty name clears the pane.
  Pane.SetPreviewSource([] { return QString(); });
  // Half a second covers the 300 ms wait before the empty name clears the pane.
  Pane.UpdatePreview();
  QTest::qWait(500);
  EXPECT_EQ(Pane.GetPreviewKind(), pkNone);
  EXPECT_TRUE(Pane.GetPreviewFileName().isEmpty());
}

TEST_F(FilePreviewPane, DoubleClickOpensTheShownFileWhileItExists) {
  QStringList Opened;
  // The opener records each path instead of opening it.
  Pane.SetOpener([&](const QString& F) { Opened << F; });
  const QString File = Tree.write(QStringLiteral("a.txt"), "a\n");
  // A different file is shown first so that the second ShowAndWait really builds File.
  ShowAndWait(Tree.write(QStringLiteral("b.unknownext"), "\x01\x02"));
  ShowAndWait(File);
  QTest::mouseDClick(Label("txtSize"), Qt::LeftButton);
  // A double click on a child label and one on the pane's own area both reach the opener.
  QTest::mouseDClick(&Pane, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(Opened, (QStringList{File, File}));
  QFile::remove(File);
  // Once the file is deleted, a double click no longer calls the opener.
  QTest::mouseDClick(&Pane, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(Opened.size(), 2);
}

TEST_F(FilePreviewPane, ResetForgetsAPendingBuildAndABitmapShowsAsPicture) {
  const QString Png = Tree.write(QStringLiteral("photo.png"), Encoded(Gradient(100, 100), "PNG"));
  QSignalSpy Shown(&Pane, &TFilePreview::previewShown);
  Pane.ShowFilePreview(Png);
  // The reset comes straight after the show, while the build is still pending, and it drops that
  // build.
  Pane.ResetFilePreview();
  EXPECT_FALSE(Shown.wait(500));
  EXPECT_EQ(Pane.GetPreviewKind(), pkNone);

  // A bitmap set directly needs no build and keeps its 50x40 size, which fits in the pane.
  Pane.SetPreviewBitmap(Gradient(50, 40));
  EXPECT_EQ(Pane.GetPreviewKind(), pkPicture);
  EXPECT_EQ(Pane.PreviewPicture().size(), QSize(50, 40));
}
