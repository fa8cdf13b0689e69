// The similar-pictures benchmark: real photographs turned into the variants a photo collection holds, and hard
// negatives, then read and grouped as the mode does (the fingerprints, then the second look at the pairs they bring
// near); prints the recall per variant kind and the pair precision at each similarity level, the second looks taken,
// the reading and grouping times, the CPU time of one 12-megapixel JPEG, and the time to group 100,000 fingerprints.
//
// Usage: twinlark-bench-pictures WORKDIR [PICTURE...]
// Without pictures it takes the photographs of the desktop background packages installed (/usr/share/backgrounds,
// /usr/share/wallpapers), one per picture: the largest file where a package ships one picture in several sizes.
// The set made in WORKDIR is listed in WORKDIR/set.tsv; a later run over the same WORKDIR reads it again.
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThread>
#include <QTransform>

#include <atomic>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include <jpeglib.h>
#include <sys/resource.h>

#include "engine/zuqPictureDecode.h"
#include "engine/zuqPictureGroups.h"
#include "engine/zuqPictureLook.h"
#include "engine/zuqPicturePrint.h"
#include "engine/zuqReadPool.h"
#include "imaging/zuqPictureReader.h"

using namespace twinlark::pictures;

namespace {

// The longer side of an original in the set (the photographs are reduced to it, so the set stays small).
constexpr int SetSide = 1600;

QStringList DefaultSources() {
  // One picture per name: plasma's wallpapers ship one picture in several sizes in one folder, others add
  // "_WIDTHxHEIGHT" to the name.
  std::map<QString, QFileInfo> Largest;
  const QRegularExpression SizeTail(QStringLiteral("[_-]?\\d{3,5}x\\d{3,5}$"));
  for (const QString& Root : {QStringLiteral("/usr/share/backgrounds"), QStringLiteral("/usr/share/wallpapers")}) {
    QDirIterator It(Root, {QStringLiteral("*.jpg"), QStringLiteral("*.jpeg"), QStringLiteral("*.png"),
                           QStringLiteral("*.webp")},
                    QDir::Files, QDirIterator::Subdirectories);
    while (It.hasNext()) {
      const QFileInfo F(It.next());
      QString Key = F.completeBaseName();
      if (F.absolutePath().contains(QStringLiteral("/contents/images")))
        Key = F.absolutePath().section(QLatin1Char('/'), -3, -3);
      Key.remove(SizeTail);
      Key = Key.toLower();
      auto At = Largest.find(Key);
      if (At == Largest.end() || F.size() > At->second.size()) Largest[Key] = F;
    }
  }
  QStringList S;
  for (const auto& [Key, F] : Largest) S << F.absoluteFilePath();
  return S;
}

QImage Crop(const QImage& I, double L, double T, double R, double B) {
  const int x0 = qRound(I.width() * L), y0 = qRound(I.height() * T);
  return I.copy(x0, y0, qRound(I.width() * (1 - R)) - x0, qRound(I.height() * (1 - B)) - y0);
}

QImage Brighter(const QImage& I, double F) {
  QImage O = I.convertToFormat(QImage::Format_RGB32);
  for (int y = 0; y < O.height(); ++y) {
    QRgb* L = reinterpret_cast<QRgb*>(O.scanLine(y));
    for (int x = 0; x < O.width(); ++x)
      L[x] = qRgb(std::min(255, int(qRed(L[x]) * F)), std::min(255, int(qGreen(L[x]) * F)),
                  std::min(255, int(qBlue(L[x]) * F)));
  }
  return O;
}

QImage TextMark(const QImage& I) {
  QImage O = I.convertToFormat(QImage::Format_RGB32);
  QPainter P(&O);
  QFont F;
  F.setPixelSize(std::max(12, O.height() / 25));
  P.setFont(F);
  P.setPen(QColor(255, 255, 255, 220));
  P.drawText(O.rect().adjusted(0, 0, -O.width() / 40, -O.height() / 40), Qt::AlignRight | Qt::AlignBottom,
             QStringLiteral("\u00A9 2024 Holiday"));
  return O;
}

// A JPEG as a camera writes it: its EXIF data names the camera, the size it took the picture at and how to show it.
QByteArray CameraJpeg(const QImage& Stored, int Orientation, int TakenW, int TakenH, const QString& Path, int Q = 92) {
  Stored.save(Path, "JPEG", Q);
  QFile F(Path);
  F.open(QIODevice::ReadOnly);
  const QByteArray Jpeg = F.readAll();
  const auto Entry = [](quint16 Tag, quint16 Type, quint32 Count, quint32 Value) {
    QByteArray E(12, '\0');
    E[0] = char(Tag & 0xFF), E[1] = char(Tag >> 8), E[2] = char(Type), E[4] = char(Count);
    if (Type == 2)
      std::memcpy(E.data() + 8, "Cam", 4);
    else
      for (int b = 0; b < 4; ++b) E[8 + b] = char(Value >> (8 * b));
    return E;
  };
  QByteArray Tiff("II*\0\x08\0\0\0", 8);
  Tiff += QByteArray("\x03\0", 2) + Entry(0x010F, 2, 4, 0) + Entry(0x0112, 3, 1, quint32(Orientation)) +
          Entry(0x8769, 4, 1, 50) + QByteArray(4, '\0');
  Tiff += QByteArray("\x02\0", 2) + Entry(0xA002, 4, 1, quint32(TakenW)) + Entry(0xA003, 4, 1, quint32(TakenH)) +
          QByteArray(4, '\0');
  const QByteArray Payload = QByteArray("Exif\0\0", 6) + Tiff;
  QByteArray App1("\xFF\xE1", 2);
  App1 += char((Payload.size() + 2) >> 8);
  App1 += char((Payload.size() + 2) & 0xFF);
  return Jpeg.left(2) + App1 + Payload + Jpeg.mid(2);
}

// A picture of one colour or nearly (a plain background): no photograph. Two of them are the same picture whatever
// package they come from, so they are left out of the set.
bool IsPlain(const QImage& I) {
  const QImage G = I.scaled(200, 200, Qt::KeepAspectRatio).convertToFormat(QImage::Format_Grayscale8);
  double Sum = 0, Sum2 = 0, N = 0;
  for (int y = 0; y < G.height(); ++y)
    for (int x = 0; x < G.width(); ++x) {
      const double v = G.constScanLine(y)[x];
      Sum += v;
      Sum2 += v * v;
      ++N;
    }
  const double Mean = Sum / N;
  return std::sqrt(std::max(0.0, Sum2 / N - Mean * Mean)) < 12;
}

// How alike two pictures are, by the correlation of their 64x64 grey copies (1 for the same picture).
double Correlation(const QImage& A, const QImage& B) {
  const auto Grey = [](const QImage& I) {
    return I.convertToFormat(QImage::Format_Grayscale8).scaled(64, 64, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  };
  const QImage GA = Grey(A), GB = Grey(B);
  double Sa = 0, Sb = 0, Saa = 0, Sbb = 0, Sab = 0;
  const double N = 64.0 * 64.0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const double a = GA.constScanLine(y)[x], b = GB.constScanLine(y)[x];
      Sa += a, Sb += b, Saa += a * a, Sbb += b * b, Sab += a * b;
    }
  const double Va = Saa - Sa * Sa / N, Vb = Sbb - Sb * Sb / N;
  return Va > 0 && Vb > 0 ? (Sab - Sa * Sb / N) / std::sqrt(Va * Vb) : 0.0;
}

// The frame shifted right by 15 % of a photograph that is its own mirror image (a centred, symmetric subject) is the
// mirror image of the original frame: a mirrored copy, which the mode is meant to group, not a negative.
const QString MirrorShiftKind = QStringLiteral("frame shifted 15% of a symmetric photograph (= its mirror)");

struct TFile {
  QString Path;
  int Family;      // the source photograph
  QString Kind;    // "original", a variant kind, or a hard negative's kind
  bool Negative;   // a hard negative: the same photograph framed otherwise, similar to nothing
};

const char* const VariantKinds[] = {"resize 50%", "resize 25%", "JPEG q60", "PNG", "WebP", "EXIF-rotated",
                                    "rotate 90", "rotate 180", "rotate 270", "mirror", "crop 5%", "crop 10%",
                                    "crop 20% of area", "crop 25% of area", "brightness +10%", "brightness -10%", "text mark",
                                    "grey-scale", "turn 2 degrees", "turn 3 degrees", "turn 5 degrees", "framed", "enlarged 150%"};

// Turned by Degrees and cut to the largest frame of the same shape that holds no empty corner, as a straightening
// tool does.
QImage TurnedInside(const QImage& I, double Degrees) {
  const QImage T = I.transformed(QTransform().rotate(Degrees), Qt::SmoothTransformation);
  const double A = std::abs(Degrees) * M_PI / 180, W = I.width(), H = I.height();
  const double S = 1.0 / (std::cos(A) + std::sin(A) * std::max(W / H, H / W));
  const int w = int(W * S), h = int(H * S);
  return T.copy((T.width() - w) / 2, (T.height() - h) / 2, w, h);
}

QImage Framed(const QImage& I) {
  const int B = std::max(8, I.width() / 25);
  QImage O(I.width() + 2 * B, I.height() + 2 * B, QImage::Format_RGB32);
  O.fill(Qt::white);
  QPainter P(&O);
  P.drawImage(B, B, I);
  return O;
}

std::vector<TFile> BuildSet(const QStringList& Sources, const QString& Dir) {
  std::vector<TFile> Files;
  int Family = 0;
  for (const QString& Src : Sources) {
    QImageReader R(Src);
    R.setAutoTransform(true);
    QImage Photo = R.read();
    if (Photo.isNull() || Photo.width() < 400 || Photo.height() < 300 || IsPlain(Photo)) continue;
    if (std::max(Photo.width(), Photo.height()) > SetSide)
      Photo = Photo.scaled(SetSide, SetSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    Photo = Photo.convertToFormat(QImage::Format_RGB32);
    // The original is the photograph's frame without its right 15 %; the same frame moved right by 15 % of the
    // width is the hard negative of the set.
    const QImage O = Crop(Photo, 0, 0, 0.15, 0);
    const QString Base = Dir + QStringLiteral("/%1-").arg(Family, 3, 10, QLatin1Char('0'));
    auto Add = [&](const QString& Kind, const QString& Name, const QImage& I, const char* Format, int Q, bool Neg) {
      const QString P = Base + Name;
      I.save(P, Format, Q);
      Files.push_back({P, Family, Kind, Neg});
    };
    const auto AddBytes = [&](const QString& Kind, const QString& Name, const QByteArray& B) {
      const QString P = Base + Name;
      QFile F(P);
      F.open(QIODevice::WriteOnly | QIODevice::Truncate);
      F.write(B);
      Files.push_back({P, Family, Kind, false});
    };
    // The original as the camera wrote it; copies made with a program lose the camera's data.
    AddBytes(QStringLiteral("original"), QStringLiteral("original.jpg"),
             CameraJpeg(O, 1, O.width(), O.height(), Base + QStringLiteral("original.jpg")));
    Add(QStringLiteral("resize 50%"), QStringLiteral("r50.jpg"), O.scaled(O.size() / 2, Qt::KeepAspectRatio, Qt::SmoothTransformation), "JPEG", 90, false);
    Add(QStringLiteral("resize 25%"), QStringLiteral("r25.jpg"), O.scaled(O.size() / 4, Qt::KeepAspectRatio, Qt::SmoothTransformation), "JPEG", 90, false);
    Add(QStringLiteral("JPEG q60"), QStringLiteral("q60.jpg"), O, "JPEG", 60, false);
    Add(QStringLiteral("PNG"), QStringLiteral("png.png"), O, "PNG", -1, false);
    Add(QStringLiteral("WebP"), QStringLiteral("webp.webp"), O, "WEBP", 80, false);
    // The camera's own sideways picture with its turn in the EXIF data, a little finer than the original.
    AddBytes(QStringLiteral("EXIF-rotated"), QStringLiteral("exif.jpg"),
             CameraJpeg(O.transformed(QTransform().rotate(-90)), 6, O.height(), O.width(), Base + QStringLiteral("exif.jpg"), 95));
    AddBytes(QStringLiteral("enlarged 150%"), QStringLiteral("big.jpg"),
             CameraJpeg(O.scaled(O.size() * 3 / 2, Qt::KeepAspectRatio, Qt::SmoothTransformation), 1, O.width(),
                        O.height(), Base + QStringLiteral("big.jpg"), 92));
    Add(QStringLiteral("framed"), QStringLiteral("framed.jpg"), Framed(O), "JPEG", 95, false);
    Add(QStringLiteral("grey-scale"), QStringLiteral("grey.jpg"), O.convertToFormat(QImage::Format_Grayscale8), "JPEG", 90, false);
    Add(QStringLiteral("turn 2 degrees"), QStringLiteral("turn2.jpg"), TurnedInside(O, 2), "JPEG", 90, false);
    Add(QStringLiteral("turn 3 degrees"), QStringLiteral("turn3.jpg"), TurnedInside(O, 3), "JPEG", 90, false);
    Add(QStringLiteral("turn 5 degrees"), QStringLiteral("turn5.jpg"), TurnedInside(O, -5), "JPEG", 90, false);
    Add(QStringLiteral("crop 20% of area"), QStringLiteral("crop20.jpg"), Crop(O, 0.08, 0.03, 0.03, 0.08), "JPEG", 90, false);
    Add(QStringLiteral("crop 25% of area"), QStringLiteral("crop25.jpg"), Crop(O, 0.02, 0.10, 0.11, 0.04), "JPEG", 90, false);
    Add(QStringLiteral("brightness -10%"), QStringLiteral("dark.jpg"), Brighter(O, 0.9), "JPEG", 90, false);
    for (int D : {90, 180, 270})
      Add(QStringLiteral("rotate %1").arg(D), QStringLiteral("rot%1.jpg").arg(D), O.transformed(QTransform().rotate(D)), "JPEG", 90, false);
    Add(QStringLiteral("mirror"), QStringLiteral("mirror.jpg"), O.mirrored(true, false), "JPEG", 90, false);
    Add(QStringLiteral("crop 5%"), QStringLiteral("crop5.jpg"), Crop(O, 0.05, 0.05, 0.05, 0.05), "JPEG", 90, false);
    Add(QStringLiteral("crop 10%"), QStringLiteral("crop10.jpg"), Crop(O, 0.10, 0.10, 0.10, 0.10), "JPEG", 90, false);
    Add(QStringLiteral("brightness +10%"), QStringLiteral("bright.jpg"), Brighter(O, 1.1), "JPEG", 90, false);
    Add(QStringLiteral("text mark"), QStringLiteral("mark.jpg"), TextMark(O), "JPEG", 90, false);
    Add(QStringLiteral("negative: frame shifted 15%"), QStringLiteral("shift15.jpg"), Crop(Photo, 0.15, 0, 0, 0), "JPEG", 90, true);
    Add(QStringLiteral("negative: crop overlapping <50%"), QStringLiteral("negA.jpg"), Crop(Photo, 0.45, 0, 0, 0.4), "JPEG", 90, true);
    Add(QStringLiteral("negative: crop overlapping <50%"), QStringLiteral("negB.jpg"), Crop(Photo, 0, 0.45, 0.5, 0), "JPEG", 90, true);
    ++Family;
  }
  return Files;
}

double ThreadCpuMs() {
  timespec T{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &T);
  return T.tv_sec * 1e3 + T.tv_nsec / 1e6;
}

// One 12-megapixel JPEG made of Source in Dir: the CPU time of its fingerprint (the file opened, read, decoded
// reduced, its print taken: what a scan does per picture) against libjpeg's own 1/8-scale decode of the same file
// (read into memory, every row read, nothing else). The two take turns, Runs times each, so a slow spell of a shared
// machine falls on both; the lowest and the median of each are printed.
void JpegCpu(const QString& Source, const QString& Dir, int Runs) {
  QImageReader R(Source);
  R.setAutoTransform(true);
  const QImage Big = R.read().scaled(4000, 3000, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  const QString P = Dir + QStringLiteral("/12mp.jpg");
  Big.save(P, "JPEG", 92);
  const QByteArray Name = QFile::encodeName(P);
  TPictureFacts F;
  QString Why;
  ReadPictureFacts(Name, F, Why);  // warm the page cache and load the picture module
  const auto Lib = [&P] {
    QFile In(P);
    In.open(QIODevice::ReadOnly);
    const QByteArray B = In.readAll();
    jpeg_decompress_struct C;
    jpeg_error_mgr E;
    C.err = jpeg_std_error(&E);
    jpeg_create_decompress(&C);
    jpeg_mem_src(&C, reinterpret_cast<const unsigned char*>(B.constData()), static_cast<unsigned long>(B.size()));
    jpeg_read_header(&C, TRUE);
    C.scale_num = 1;
    C.scale_denom = 8;
    jpeg_start_decompress(&C);
    std::vector<unsigned char> Row(std::size_t(C.output_width) * C.output_components);
    while (C.output_scanline < C.output_height) {
      JSAMPROW Rows = Row.data();
      jpeg_read_scanlines(&C, &Rows, 1);
    }
    jpeg_finish_decompress(&C);
    jpeg_destroy_decompress(&C);
  };
  std::vector<double> Ours, Libs;
  for (int k = 0; k < Runs; ++k) {
    double Start = ThreadCpuMs();
    ReadPictureFacts(Name, F, Why);
    Ours.push_back(ThreadCpuMs() - Start);
    Start = ThreadCpuMs();
    Lib();
    Libs.push_back(ThreadCpuMs() - Start);
  }
  std::sort(Ours.begin(), Ours.end());
  std::sort(Libs.begin(), Libs.end());
  const double OursMedian = Ours[Ours.size() / 2], LibMedian = Libs[Libs.size() / 2];
  std::printf("\n12-megapixel JPEG (%d x %d): %.1f ms of CPU per fingerprint (lowest %.1f); libjpeg's 1/8-scale "
              "decode %.1f ms (lowest %.1f): %.2fx (lowest %.2fx), %d runs each\n",
              F.Width, F.Height, OursMedian, Ours.front(), LibMedian, Libs.front(),
              LibMedian > 0 ? OursMedian / LibMedian : 0.0, Libs.front() > 0 ? Ours.front() / Libs.front() : 0.0, Runs);
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication App(argc, argv);  // the text mark is drawn with a font
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const QStringList Args = App.arguments().mid(1);
  if (Args.isEmpty() || Args[0] == QLatin1String("--help") || Args[0] == QLatin1String("-h")) {
    std::fprintf(Args.isEmpty() ? stderr : stdout,
                 "usage: twinlark-bench-pictures WORKDIR [PICTURE...]\n"
                 "Turns each photograph into 23 variants and 3 hard negatives in WORKDIR (listed in WORKDIR/set.tsv,\n"
                 "which a later run over the same WORKDIR reads again), groups them at each similarity level and prints\n"
                 "the recall per variant kind, the pair precision, the times, the CPU time of one 12-megapixel JPEG's\n"
                 "fingerprint and the time to group 100,000 fingerprints. Without pictures it takes the photographs of\n"
                 "the desktop background packages installed (/usr/share/backgrounds, /usr/share/wallpapers).\n"
                 "TWINLARK_BENCH_VERBOSE=1 lists the groups that mix photographs.\n"
                 "twinlark-bench-pictures --jpeg-cpu WORKDIR [PICTURE [RUNS]] prints the 12-megapixel JPEG's figure only.\n");
    return Args.isEmpty() ? 2 : 0;
  }
  InstallFormatPictureDecoder();
  if (Args[0] == QLatin1String("--jpeg-cpu")) {
    // The 12-megapixel JPEG's figure alone: --jpeg-cpu WORKDIR [PICTURE [RUNS]].
    if (Args.size() < 2) return 2;
    const QString Dir = QDir(Args[1]).absolutePath();
    QDir().mkpath(Dir);
    const QStringList Sources = Args.size() > 2 ? QStringList{Args[2]} : DefaultSources();
    if (Sources.isEmpty()) return 2;
    JpegCpu(Sources.value(0), Dir, Args.size() > 3 ? std::max(1, Args[3].toInt()) : 30);
    return 0;
  }
  const QString Dir = QDir(Args[0]).absolutePath();
  QDir().mkpath(Dir);
  const QStringList Sources = Args.size() > 1 ? Args.mid(1) : DefaultSources();

  QElapsedTimer Timer;
  Timer.start();
  std::vector<TFile> Files;
  QFile List(Dir + QStringLiteral("/set.tsv"));
  if (List.open(QIODevice::ReadOnly)) {
    while (!List.atEnd()) {
      const QStringList F = QString::fromUtf8(List.readLine()).trimmed().split(QLatin1Char('\t'));
      if (F.size() == 4) Files.push_back({F[0], F[1].toInt(), F[2], F[3] == QLatin1String("1")});
    }
    // A set made before plain backgrounds were left out: they are dropped here.
    std::set<int> Plain;
    for (const TFile& F : Files)
      if (F.Kind == QLatin1String("original") && IsPlain(QImage(F.Path))) Plain.insert(F.Family);
    std::erase_if(Files, [&](const TFile& F) { return Plain.count(F.Family) > 0; });
  } else {
    Files = BuildSet(Sources, Dir);
    if (List.open(QIODevice::WriteOnly))
      for (const TFile& F : Files)
        List.write(QStringLiteral("%1\t%2\t%3\t%4\n").arg(F.Path).arg(F.Family).arg(F.Kind).arg(F.Negative ? 1 : 0).toUtf8());
  }
  // Two packages may ship the same photograph: its second family would count as another photograph's copies.
  {
    std::map<int, QImage> Originals;
    for (const TFile& F : Files)
      if (F.Kind == QLatin1String("original")) Originals[F.Family] = QImage(F.Path);
    std::set<int> Again;
    for (auto A = Originals.begin(); A != Originals.end(); ++A)
      for (auto B = std::next(A); B != Originals.end(); ++B)
        if (!Again.count(A->first) && Correlation(A->second, B->second) >= 0.995) Again.insert(B->first);
    std::erase_if(Files, [&](const TFile& F) { return Again.count(F.Family) > 0; });
    if (!Again.empty()) std::printf("%zu photographs are shipped twice: their second copy is left out\n", Again.size());
  }
  std::set<int> FamilySet;
  for (const TFile& F : Files) FamilySet.insert(F.Family);
  const int Families = static_cast<int>(FamilySet.size());
  {
    std::map<int, QString> OriginalOf;
    for (const TFile& F : Files)
      if (F.Kind == QLatin1String("original")) OriginalOf[F.Family] = F.Path;
    int Symmetric = 0;
    for (TFile& F : Files)
      if (F.Kind == QLatin1String("negative: frame shifted 15%") &&
          Correlation(QImage(F.Path).mirrored(true, false), QImage(OriginalOf[F.Family])) >= 0.97) {
        F.Kind = MirrorShiftKind;
        F.Negative = false;
        ++Symmetric;
      }
    std::printf("%d photographs are their own mirror image: their shifted frame counts as a mirrored copy\n", Symmetric);
  }
  std::printf("set: %d photographs, %zu files (23 variants and 3 hard negatives each), made in %.1f s\n", Families,
              Files.size(), Timer.nsecsElapsed() / 1e9);

  // Reading, on all cores.
  std::vector<TPictureFacts> Facts(Files.size());
  std::vector<TPictureLook> Looks(Files.size());
  std::vector<char> Ok(Files.size(), 0);
  Timer.restart();
  twinlark::engine_detail::ParallelFor(
      Files.size(),
      [&](std::size_t K) {
        QString Why;
        Ok[K] = ReadPictureFacts(QFile::encodeName(Files[K].Path), Facts[K], Why, nullptr, &Looks[K]);
        if (!Ok[K]) std::fprintf(stderr, "%s: %s\n", qPrintable(Files[K].Path), qPrintable(Why));
      },
      std::max(1, QThread::idealThreadCount()));
  const double ReadSeconds = Timer.nsecsElapsed() / 1e9;
  std::printf("read: %.2f s on %d threads (%.1f ms a file)\n", ReadSeconds, QThread::idealThreadCount(),
              ReadSeconds * 1e3 * QThread::idealThreadCount() / Files.size());

  std::vector<TPicturePrint> Prints;
  std::vector<std::size_t> Of;
  for (std::size_t K = 0; K < Files.size(); ++K)
    if (Ok[K]) {
      Prints.push_back(Facts[K].Print);
      Of.push_back(K);
    }
  // The mode's own rule for the kept picture: the pictures' order, then the larger file.
  std::vector<qint64> FileSize(Files.size());
  for (std::size_t K = 0; K < Files.size(); ++K) FileSize[K] = QFileInfo(Files[K].Path).size();
  const auto Preferred = [&](std::size_t A, std::size_t B) {
    if (const int O = KeepOrder(Facts[Of[A]], Facts[Of[B]], 0)) return O < 0;
    return FileSize[Of[A]] > FileSize[Of[B]];
  };
  const char* const LevelNames[] = {"Same picture", "Very similar", "Similar"};
  for (int Level = 0; Level < SimilarityLevels; ++Level) {
    Timer.restart();
    std::atomic<int> SecondLooks{0};
    std::atomic<long long> LookNs{0};
    const std::vector<TPictureGroup> Groups = GroupPictures(Prints, Level, Preferred, {}, [&](std::size_t A, std::size_t B) {
      ++SecondLooks;
      QElapsedTimer T;
      T.start();
      const TPictureFacts &FA = Facts[Of[A]], &FB = Facts[Of[B]];
      const bool Crop = LooksLikeCrop(Looks[Of[A]], FA.Width, FA.Height, Looks[Of[B]], FB.Width, FB.Height, Level);
      LookNs += T.nsecsElapsed();
      return Crop;
    });
    const double GroupMs = Timer.nsecsElapsed() / 1e6;
    // Which group each file is in.
    std::vector<int> GroupOf(Files.size(), -1);
    for (std::size_t g = 0; g < Groups.size(); ++g)
      for (const TPictureMember& M : Groups[g]) GroupOf[Of[M.Index]] = static_cast<int>(g);
    std::map<int, std::size_t> Original;
    for (std::size_t K = 0; K < Files.size(); ++K)
      if (Files[K].Kind == QLatin1String("original")) Original[Files[K].Family] = K;
    std::map<QString, std::pair<int, int>> Recall;  // kind -> found, all
    std::map<QString, std::pair<int, int>> Negatives;  // kind -> grouped with its family, all
    for (std::size_t K = 0; K < Files.size(); ++K) {
      const TFile& F = Files[K];
      if (F.Kind == QLatin1String("original")) continue;
      const std::size_t O = Original[F.Family];
      const bool Together = GroupOf[K] >= 0 && GroupOf[K] == GroupOf[O];
      if (!Together && !F.Negative && Ok[K] && Ok[O] && qEnvironmentVariableIsSet("TWINLARK_BENCH_VERBOSE")) {
        const TPrintMatch M = MatchPrints(Facts[O].Print, Facts[K].Print, Level);
        std::printf("   missed %s: whole %d, crop %d\n", qPrintable(QFileInfo(F.Path).fileName()), M.Whole, M.Crop);
      }
      auto& R = F.Negative ? Negatives[F.Kind] : Recall[F.Kind];
      R.first += Together ? 1 : 0;
      ++R.second;
    }
    // Pair precision: of all pairs in one group, those of one photograph with neither a hard negative.
    std::int64_t Pairs = 0, Right = 0;
    for (const TPictureGroup& G : Groups)
      for (std::size_t a = 0; a < G.size(); ++a)
        for (std::size_t b = a + 1; b < G.size(); ++b) {
          const TFile &A = Files[Of[G[a].Index]], &B = Files[Of[G[b].Index]];
          ++Pairs;
          Right += A.Family == B.Family && !A.Negative && !B.Negative ? 1 : 0;
        }
    std::printf("\nlevel %d \"%s\": %zu groups, grouped in %.1f ms (%d second looks, %.2f ms each)\n", Level,
                LevelNames[Level], Groups.size(), GroupMs, SecondLooks.load(),
                SecondLooks ? LookNs.load() / 1e6 / SecondLooks.load() : 0.0);
    for (const char* Kind : VariantKinds) {
      const auto& R = Recall[QString::fromLatin1(Kind)];
      std::printf("  recall %-18s %.3f (%d/%d)\n", Kind, R.second ? double(R.first) / R.second : 0.0, R.first, R.second);
    }
    if (const auto At = Recall.find(MirrorShiftKind); At != Recall.end())
      std::printf("  recall %s %d/%d\n", qPrintable(MirrorShiftKind), At->second.first, At->second.second);
    for (const auto& [Kind, R] : Negatives)
      std::printf("  %-40s grouped with its photograph %d/%d\n", qPrintable(Kind), R.first, R.second);
    std::printf("  pair precision %.4f (%lld of %lld pairs)\n", Pairs ? double(Right) / Pairs : 1.0,
                static_cast<long long>(Right), static_cast<long long>(Pairs));
    // The kept picture: of the groups that hold a photograph's original, those that keep it.
    int WithOriginal = 0, KeepOriginal = 0;
    for (const TPictureGroup& G : Groups) {
      bool Has = false;
      for (const TPictureMember& M : G) Has |= Files[Of[M.Index]].Kind == QLatin1String("original");
      if (!Has) continue;
      ++WithOriginal;
      KeepOriginal += Files[Of[G.front().Index]].Kind == QLatin1String("original") ? 1 : 0;
    }
    std::printf("  kept picture is the original in %.3f of groups (%d/%d)\n",
                WithOriginal ? double(KeepOriginal) / WithOriginal : 0.0, KeepOriginal, WithOriginal);
    if (qEnvironmentVariableIsSet("TWINLARK_BENCH_VERBOSE"))
      for (const TPictureGroup& G : Groups) {
        std::map<int, int> Fam;
        for (const TPictureMember& M : G) ++Fam[Files[Of[M.Index]].Family];
        if (Fam.size() < 2) continue;
        std::printf("   mixed group:");
        for (const TPictureMember& M : G)
          std::printf(" %s(%d%s)", qPrintable(QFileInfo(Files[Of[M.Index]].Path).fileName()), M.Similarity,
                      Prints[M.Index].Flat ? ",flat" : "");
        std::printf("\n");
      }
  }

  // One 12-megapixel JPEG: CPU time of its fingerprint (a reduced decode).
  JpegCpu(Sources.value(0), Dir, 10);

  // The reader budget: files of a few bytes claiming giant pictures, each beside an ordinary picture of about its
  // size; the peak memory of each read against 4x the file and 64 MiB, its time against the ordinary one's.
  {
    std::printf("\nreader budget (peak within 4x the file + 64 MiB; time within 5x an ordinary file of its size):\n");
    const auto PeakKiB = [] {
      QFile S(QStringLiteral("/proc/self/status"));
      S.open(QIODevice::ReadOnly);
      for (const QByteArray& L : S.readAll().split('\n'))
        if (L.startsWith("VmHWM:")) return L.mid(6).trimmed().split(' ').value(0).toLongLong();
      return 0LL;
    };
    const auto RssKiB = [] {
      QFile S(QStringLiteral("/proc/self/status"));
      S.open(QIODevice::ReadOnly);
      for (const QByteArray& L : S.readAll().split('\n'))
        if (L.startsWith("VmRSS:")) return L.mid(6).trimmed().split(' ').value(0).toLongLong();
      return 0LL;
    };
    const auto Measure = [&](const QString& Name, const QByteArray& Bytes, double& Ms, double& PeakMiB, QString& Why) {
      const QString P = Dir + QStringLiteral("/budget-") + Name;
      QFile F(P);
      F.open(QIODevice::WriteOnly | QIODevice::Truncate);
      F.write(Bytes);
      F.close();
      QFile Clear(QStringLiteral("/proc/self/clear_refs"));
      if (Clear.open(QIODevice::WriteOnly)) Clear.write("5");
      Clear.close();
      const long long Before = RssKiB();
      TPictureFacts Facts;
      const double T0 = ThreadCpuMs();
      Why.clear();
      ReadPictureFacts(QFile::encodeName(P), Facts, Why);
      Ms = ThreadCpuMs() - T0;
      PeakMiB = (PeakKiB() - Before) / 1024.0;
    };
    const QImage Small = QImage(Sources.value(0)).scaled(64, 64);
    const auto Encoded = [](const QImage& I, const char* Format, int Q = -1) {
      QByteArray B;
      QBuffer Buf(&B);
      Buf.open(QIODevice::WriteOnly);
      I.save(&Buf, Format, Q);
      return B;
    };
    const auto Be = [](QByteArray& B, int At, quint32 V, int N) {
      for (int k = 0; k < N; ++k) B[At + k] = char(V >> (8 * (N - 1 - k)));
    };
    const auto Le = [](QByteArray& B, int At, quint32 V, int N) {
      for (int k = 0; k < N; ++k) B[At + k] = char(V >> (8 * k));
    };
    struct TCase {
      QString Name;
      QByteArray Claims;
    };
    std::vector<TCase> Cases;
    {
      QByteArray B = Encoded(Small, "PNG");
      Be(B, 16, 30000, 4), Be(B, 20, 30000, 4);
      Cases.push_back({QStringLiteral("png"), B});
    }
    for (const bool Progressive : {false, true}) {
      QByteArray B;
      QBuffer Buf(&B);
      Buf.open(QIODevice::WriteOnly);
      QImageWriter W(&Buf, "JPEG");
      W.setProgressiveScanWrite(Progressive);
      W.write(Small);
      const int Sof = B.indexOf(Progressive ? QByteArray("\xFF\xC2", 2) : QByteArray("\xFF\xC0", 2));
      Be(B, Sof + 5, 8000, 2), Be(B, Sof + 7, 8000, 2);
      Cases.push_back({Progressive ? QStringLiteral("progressive.jpg") : QStringLiteral("jpg"), B});
    }
    {
      QByteArray B = Encoded(Small, "BMP");
      Le(B, 18, 20000, 4), Le(B, 22, 20000, 4);
      Cases.push_back({QStringLiteral("bmp"), B});
    }
    {
      QByteArray B("GIF89a", 6);
      B += QByteArray("\x60\xea\x60\xea\x80\0\0", 7) + QByteArray(6, '\0');  // 60000 x 60000, two colours
      B += QByteArray(",\0\0\0\0\x60\xea\x60\xea\0\x02\x02\x44\x01\0;", 17);
      Cases.push_back({QStringLiteral("gif"), B});
    }
    {
      QByteArray B("RIFF\0\0\0\0WEBPVP8L\0\0\0\0\x2f", 21);
      const quint32 Bits = 16382u | (16382u << 14);
      B += QByteArray(4, '\0');
      Le(B, 21, Bits, 4);
      B += QByteArray(20, '\0');
      Le(B, 16, quint32(B.size() - 20), 4);
      Le(B, 4, quint32(B.size() - 8), 4);
      Cases.push_back({QStringLiteral("webp"), B});
    }
    {
      QByteArray B = Encoded(Small, "TIFF");
      // The first directory's width and length.
      const int Ifd = int(quint8(B[4])) | int(quint8(B[5])) << 8 | int(quint8(B[6])) << 16 | int(quint8(B[7])) << 24;
      const int N = int(quint8(B[Ifd])) | int(quint8(B[Ifd + 1])) << 8;
      for (int k = 0; k < N; ++k) {
        const int E = Ifd + 2 + 12 * k, Tag = int(quint8(B[E])) | int(quint8(B[E + 1])) << 8;
        if (Tag == 256 || Tag == 257) {
          Le(B, E + 2, 4, 2), Le(B, E + 4, 1, 4), Le(B, E + 8, 30000, 4);
        }
      }
      Cases.push_back({QStringLiteral("tif"), B});
    }
    int Within = 0;
    for (const TCase& C : Cases) {
      // An ordinary picture of about the same size, of the same format where it can be written.
      QImage Plain = Small;
      QByteArray Ordinary;
      const QByteArray Format = C.Name.section(QLatin1Char('.'), -1).toUpper().toLatin1();
      for (int Side = 8; Side <= 1024; Side += 8) {
        Ordinary = Encoded(Small.scaled(Side, Side), Format == "JPG" ? "JPEG" : Format == "TIF" ? "TIFF" : Format.constData());
        if (Ordinary.size() >= C.Claims.size() || Ordinary.isEmpty()) break;
      }
      double Ms = 0, Peak = 0, OrdMs = 0, OrdPeak = 0;
      QString Why, OrdWhy;
      Measure(QStringLiteral("ordinary.") + C.Name, Ordinary, OrdMs, OrdPeak, OrdWhy);
      Measure(QStringLiteral("claims.") + C.Name, C.Claims, Ms, Peak, Why);
      const double BudgetMiB = (4.0 * C.Claims.size()) / (1 << 20) + 64;
      const bool Ok = Peak <= BudgetMiB && Ms <= 5 * std::max(OrdMs, 1.0);
      Within += Ok ? 1 : 0;
      std::printf("  %-16s %6lld bytes: peak %6.1f MiB (budget %.1f), %6.1f ms (ordinary %.1f ms)%s  %s\n",
                  qPrintable(C.Name), static_cast<long long>(C.Claims.size()), Peak, BudgetMiB, Ms, OrdMs,
                  Ok ? "" : "  OVER", qPrintable(Why.isEmpty() ? QStringLiteral("read") : Why));
    }
    std::printf("  within the budget: %d of %zu\n", Within, Cases.size());
  }

  // 100,000 fingerprints grouped: families of five near copies among unrelated pictures.
  {
    QRandomGenerator Rng(7);
    std::vector<TPicturePrint> Many;
    while (Many.size() < 100000) {
      TPicturePrint Base;
      for (auto& Region : Base.Region) Region = Rng.generate64() & ~1ull;
      const int Copies = Rng.bounded(10) == 0 ? 5 : 1;
      for (int c = 0; c < Copies; ++c) {
        TPicturePrint P = Base;
        for (int f = 0; f < c; ++f) P.Region[0] ^= std::uint64_t{1} << (1 + Rng.bounded(63));
        Many.push_back(P);
      }
    }
    for (int Level = 0; Level < SimilarityLevels; ++Level) {
      Timer.restart();
      const auto G = GroupPictures(Many, Level, [](std::size_t a, std::size_t b) { return a < b; });
      std::printf("100,000 fingerprints, level %d: %zu groups in %.2f s\n", Level, G.size(), Timer.nsecsElapsed() / 1e9);
    }
  }
  return 0;
}
