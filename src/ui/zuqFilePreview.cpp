#include "ui/zuqFilePreview.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QIcon>
#include <QImageReader>
#include <QLabel>
#include <QMimeDatabase>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QStandardPaths>
#include <QtEndian>

#include <algorithm>
#include <cmath>

#include "platform/zuqIniFile.h"
#include "core/zuqUtilsFormat.h"
#include "ui/zuqCustomFonts.h"
#include "ui/zuqUtilsGui.h"

namespace {

// Margins of the picture inside the pane, and the gap between an icon or thumbnail and the file name.
constexpr int ImageMarginLeft = 15, ImageMarginTop = 10, ImageMarginRight = 15, ImageMarginBottom = 2;
constexpr int FileInfoFontPx = 14, SizeFontPx = 20;
const QColor TextColour = QColor::fromRgba(0xFF575757);

// Reads a file byte by byte through a buffer, for the JPEG structure walk.
class TByteReader {
 public:
  explicit TByteReader(QFile& F) : fFile(F) {}
  // The next byte, or -1 at the end of the file or on a read error.
  int Next() {
    if (fPos == fLen) {
      fLen = fFile.read(fBuf, sizeof fBuf);
      fPos = 0;
      if (fLen <= 0) {
        fLen = 0;
        return -1;
      }
    }
    return static_cast<unsigned char>(fBuf[fPos++]);
  }
  bool Skip(qint64 Count) {
    const qint64 InBuf = std::min<qint64>(Count, fLen - fPos);
    fPos += InBuf;
    Count -= InBuf;
    if (Count == 0) return true;
    const qint64 Target = fFile.pos() + Count;
    if (Target > fFile.size()) return false;
    return fFile.seek(Target);
  }

 private:
  QFile& fFile;
  char fBuf[64 * 1024];
  qint64 fLen = 0, fPos = 0;
};

bool IsTextMime(const QMimeType& Mime) { return Mime.isValid() && Mime.inherits(QStringLiteral("text/plain")); }

QStringList IconNamesOf(const QMimeType& Mime) {
  QStringList Names;
  const auto Add = [&Names](const QString& N) {
    if (!N.isEmpty() && !Names.contains(N)) Names << N;
  };
  if (Mime.isValid()) {
    Add(Mime.iconName());
    Add(Mime.genericIconName());
    QMimeDatabase Db;
    for (const QString& Parent : Mime.allAncestors()) {
      const QMimeType P = Db.mimeTypeForName(Parent);
      if (P.isValid() && P.name() != QStringLiteral("application/octet-stream")) {
        Add(P.iconName());
        Add(P.genericIconName());
      }
    }
  }
  if (IsTextMime(Mime)) Add(QStringLiteral("text-x-generic"));
  Add(QStringLiteral("application-x-generic"));
  Add(QStringLiteral("unknown"));
  return Names;
}

// Area shrunk by the orientation a reader applies: a picture turned by 90 degrees is decoded before it turns.
QSize ScaledTarget(const QSize& Natural, const QSize& Area, QImageIOHandler::Transformations T) {
  if (!Natural.isValid() || !Area.isValid() || Area.isEmpty()) return QSize();
  const QSize Box = (T & QImageIOHandler::TransformationRotate90) ? Area.transposed() : Area;
  if (Natural.width() <= Box.width() && Natural.height() <= Box.height()) return QSize();
  return Natural.scaled(Box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

// What a walk through a JPEG file's segments found.
struct TJpegFacts {
  bool Complete = false;      // every segment lies within the file, and the data runs to the end-of-image marker
  qint64 KeptBytes = 0;       // APPn and comment segments, which the decoder keeps in memory
  qint64 CoefficientBytes = 0;  // the decoder's whole-picture coefficient buffer; 0 when it decodes row by row
  bool DecodeBounded(qint64 LimitBytes) const {
    return Complete && KeptBytes <= PictureMetadataLimit && CoefficientBytes <= LimitBytes;
  }
};

// The coefficient buffer libjpeg allocates for a frame of Width x Height with the components' sampling factors:
// every component's 8 x 8 blocks, rounded up to whole units of its sampling, at 64 two-byte coefficients each.
qint64 JpegCoefficientBytes(int Width, int Height, const QList<QPair<int, int>>& Sampling) {
  int HMax = 1, VMax = 1;
  for (const auto& [H, V] : Sampling) {
    HMax = std::max(HMax, H);
    VMax = std::max(VMax, V);
  }
  const auto DivUp = [](qint64 A, qint64 B) { return (A + B - 1) / B; };
  qint64 Bytes = 0;
  for (const auto& [H, V] : Sampling) {
    const qint64 W = DivUp(DivUp(qint64(Width) * H, HMax * 8), H) * H;
    const qint64 Hgt = DivUp(DivUp(qint64(Height) * V, VMax * 8), V) * V;
    Bytes += W * Hgt * 64 * 2;
  }
  return Bytes;
}

TJpegFacts WalkJpeg(const QString& FileName) {
  TJpegFacts Facts;
  QFile F(FileName);
  if (!F.open(QIODevice::ReadOnly)) return Facts;
  TByteReader In(F);
  if (In.Next() != 0xFF || In.Next() != 0xD8) return Facts;
  bool FrameSeen = false, ScanSeen = false, Progressive = false;
  int Width = 0, Height = 0;
  QList<QPair<int, int>> Sampling;
  int Marker = -1;
  for (;;) {
    if (Marker < 0) {
      int B = In.Next();
      while (B >= 0 && B != 0xFF) B = In.Next();  // bytes between segments are tolerated, as decoders do
      while (B == 0xFF) B = In.Next();
      if (B < 0) return Facts;
      Marker = B;
    }
    const int M = Marker;
    Marker = -1;
    if (M == 0xD9) {
      Facts.Complete = true;
      return Facts;
    }
    if ((M >= 0xD0 && M <= 0xD7) || M == 0x01) continue;
    const int Hi = In.Next(), Lo = In.Next();
    if (Hi < 0 || Lo < 0) return Facts;
    const int Len = (Hi << 8) | Lo;
    if (Len < 2) return Facts;
    int Read = 0;  // bytes of the segment's body read here; the rest is skipped
    const auto Body = [&]() { return Read < Len - 2 ? (++Read, In.Next()) : -1; };
    const bool Frame = M >= 0xC0 && M <= 0xCF && M != 0xC4 && M != 0xC8 && M != 0xCC;
    if (Frame && !FrameSeen) {
      // Precision, height, width, component count, then per component its id, sampling factors and table.
      int Head[6];
      for (int& B : Head) B = Body();
      if (Head[5] < 0) return Facts;
      FrameSeen = true;
      Progressive = M == 0xC2 || M == 0xC6 || M == 0xCA || M == 0xCE;
      Height = (Head[1] << 8) | Head[2];
      Width = (Head[3] << 8) | Head[4];
      for (int C = 0; C < Head[5]; ++C) {
        const int Id = Body(), HV = Body(), Table = Body();
        if (Id < 0 || HV < 0 || Table < 0) return Facts;
        Sampling.append({std::max(1, HV >> 4), std::max(1, HV & 0x0F)});
      }
    } else if (M == 0xDA && !ScanSeen) {
      // A first scan with fewer components than the frame means more scans follow: like a progressive picture,
      // it is decoded through a buffer of all its coefficients.
      ScanSeen = true;
      const int ScanComponents = Body();
      if (FrameSeen && (Progressive || ScanComponents < Sampling.size()))
        Facts.CoefficientBytes = JpegCoefficientBytes(Width, Height, Sampling);
    } else if ((M >= 0xE0 && M <= 0xEF) || M == 0xFE) {
      Facts.KeptBytes += Len;
    }
    if (!In.Skip(Len - 2 - Read)) return Facts;
    if (M != 0xDA) continue;
    // Entropy-coded data after a start of scan runs up to the next marker that is neither a stuffed 0xFF00 nor
    // a restart marker.
    for (;;) {
      int B = In.Next();
      if (B < 0) return Facts;
      if (B != 0xFF) continue;
      do B = In.Next();
      while (B == 0xFF);
      if (B < 0) return Facts;
      if (B == 0x00 || (B >= 0xD0 && B <= 0xD7)) continue;
      Marker = B;
      break;
    }
  }
}

// The PNG stream in the bytes Begin..End of F: every chunk lies within them, and the chunks libpng reads into
// memory in full (all but the image data) stay under PictureMetadataLimit together. That is libpng's own limit
// for one chunk, which Qt's reader turns into a warning: a text chunk claiming 2 GB in a file of a few hundred
// bytes would be allocated and filled.
bool PngStreamBounded(QFile& F, qint64 Begin, qint64 End) {
  if (!F.seek(Begin) || F.read(8) != QByteArray("\x89PNG\r\n\x1a\n", 8)) return false;
  qint64 Pos = Begin + 8, Kept = 0;
  while (Pos + 8 <= End) {
    const QByteArray Head = F.read(8);
    if (Head.size() != 8) return false;
    const qint64 Len = qFromBigEndian<quint32>(Head.constData());
    const QByteArray Type = Head.mid(4);
    if (Len > 0x7FFFFFFF || Pos + 12 + Len > End) return false;
    if (Type == "IEND") return true;
    if (Type != "IDAT" && Type != "fdAT") {
      Kept += Len;
      if (Kept > PictureMetadataLimit) return false;
    }
    Pos += 12 + Len;
    if (!F.seek(Pos)) return false;
  }
  return true;  // a stream without its end chunk: the decoder reads no more than there is
}

bool StartsWithPng(QFile& F, qint64 Pos) { return F.seek(Pos) && F.peek(8) == QByteArray("\x89PNG\r\n\x1a\n", 8); }

// Icons (ICO, CUR) and Apple icons (ICNS) may hold PNG pictures, which go through the same decoder.
bool IcoDecodeBounded(QFile& F) {
  const QByteArray Head = F.read(6);
  if (Head.size() != 6) return false;
  const int Count = qFromLittleEndian<quint16>(Head.constData() + 4);
  const qint64 Size = F.size();
  for (int I = 0; I < Count; ++I) {
    if (!F.seek(6 + qint64(I) * 16)) return false;
    const QByteArray Entry = F.read(16);
    if (Entry.size() != 16) return true;  // the decoder reads no entry that is not there
    const qint64 Bytes = qFromLittleEndian<quint32>(Entry.constData() + 8);
    const qint64 Offset = qFromLittleEndian<quint32>(Entry.constData() + 12);
    if (StartsWithPng(F, Offset) && !PngStreamBounded(F, Offset, std::min(Size, Offset + Bytes))) return false;
  }
  return true;
}

bool IcnsDecodeBounded(QFile& F) {
  const qint64 Size = F.size();
  qint64 Pos = 8;
  while (Pos + 8 <= Size) {
    if (!F.seek(Pos)) return false;
    const QByteArray Head = F.read(8);
    if (Head.size() != 8) return false;
    const qint64 Len = qFromBigEndian<quint32>(Head.constData() + 4);
    if (Len < 8) return true;  // the decoder stops at a broken element
    if (StartsWithPng(F, Pos + 8) && !PngStreamBounded(F, Pos + 8, std::min(Size, Pos + Len))) return false;
    Pos += Len;
  }
  return true;
}

bool ReadPicture(const QString& FileName, const QSize& Size, TFilePreviewResult& R) {
  const QByteArray Suffix = QFileInfo(FileName).suffix().toLower().toLatin1();
  if (Suffix.isEmpty() || !QImageReader::supportedImageFormats().contains(Suffix)) return false;
  QImageReader Reader(FileName);
  Reader.setAutoTransform(true);
  if (!Reader.canRead()) return false;
  // The structure is checked before the reader reads any header: reading the size already runs the decoder.
  const QByteArray Format = Reader.format();
  if (!PictureDecodeBounded(FileName, Format)) return false;
  const QSize Target = ScaledTarget(Reader.size(), Size, Reader.transformation());
  if (Target.isValid()) Reader.setScaledSize(Target);
  const QImage Img = Reader.read();
  if (Img.isNull()) return false;
  R.Kind = pkPicture;
  R.Image = Img;
  return true;
}

// The uncompressed text chunks (tEXt, iTXt) of a PNG file. QImageReader::text cannot be used here: it splits
// "key: value" pairs at the first colon, which cuts the "Thumb::" keys apart.
QHash<QString, QString> PngTexts(const QString& FileName) {
  QHash<QString, QString> Texts;
  QFile F(FileName);
  if (!F.open(QIODevice::ReadOnly) || F.read(8) != QByteArray("\x89PNG\r\n\x1a\n", 8)) return Texts;
  for (;;) {
    const QByteArray Head = F.read(8);
    if (Head.size() != 8) break;
    const quint32 Len = qFromBigEndian<quint32>(Head.constData());
    const QByteArray Type = Head.mid(4);
    if (Type == "IEND" || (Len > (1u << 20) && (Type == "tEXt" || Type == "iTXt"))) break;
    if (Type != "tEXt" && Type != "iTXt") {
      if (!F.seek(F.pos() + qint64(Len) + 4)) break;
      continue;
    }
    const QByteArray Body = F.read(Len);
    if (Body.size() != qsizetype(Len) || !F.seek(F.pos() + 4)) break;
    const qsizetype Nul = Body.indexOf('\0');
    if (Nul <= 0) continue;
    const QString Key = QString::fromLatin1(Body.left(Nul));
    if (Type == "tEXt") {
      Texts.insert(Key, QString::fromLatin1(Body.mid(Nul + 1)));
      continue;
    }
    // iTXt: compression flag and method, language tag, translated keyword, then the UTF-8 text.
    if (Body.size() < Nul + 3 || Body[Nul + 1] != 0) continue;
    const qsizetype Lang = Body.indexOf('\0', Nul + 3);
    const qsizetype Trans = Lang < 0 ? -1 : Body.indexOf('\0', Lang + 1);
    if (Trans >= 0) Texts.insert(Key, QString::fromUtf8(Body.mid(Trans + 1)));
  }
  return Texts;
}

bool ReadThumbnail(const QString& FileName, const QSize& Size, TFilePreviewResult& R) {
  const QFileInfo Info(FileName);
  const QString Uri = ThumbnailUri(FileName);
  for (const QString& Cached : ThumbnailCacheFiles(FileName)) {
    if (!QFileInfo(Cached).isFile()) continue;
    // An entry made for another modification time or another file is stale.
    const QHash<QString, QString> Texts = PngTexts(Cached);
    const QString MTime = Texts.value(QStringLiteral("Thumb::MTime"));
    if (!MTime.isEmpty() && MTime.toLongLong() != Info.lastModified().toSecsSinceEpoch()) continue;
    const QString ThumbUri = Texts.value(QStringLiteral("Thumb::URI"));
    if (!ThumbUri.isEmpty() && ThumbUri != Uri) continue;
    if (!PictureDecodeBounded(Cached, "png")) continue;
    QImageReader Reader(Cached, "png");
    const QSize Target = ScaledTarget(Reader.size(), Size, QImageIOHandler::TransformationNone);
    if (Target.isValid()) Reader.setScaledSize(Target);
    const QImage Img = Reader.read();
    if (Img.isNull()) continue;
    R.Kind = pkThumbnail;
    R.Image = Img;
    return true;
  }
  return false;
}

bool ReadText(const QString& FileName, const QMimeType& Mime, const TFilePreviewLimits& Limits,
              TFilePreviewResult& R) {
  if (!IsTextMime(Mime)) return false;
  QFile F(FileName);
  if (!F.open(QIODevice::ReadOnly)) return false;
  QByteArray Data = F.read(Limits.TextBytes);
  if (Data.contains('\0')) return false;
  // A cut-off last line could end inside a character; only whole lines are shown.
  if (!F.atEnd()) {
    const qsizetype Nl = Data.lastIndexOf('\n');
    if (Nl >= 0) Data.truncate(Nl + 1);
  }
  QStringList Lines = ZuqDecodeText(Data).split(QLatin1Char('\n'));
  if (Lines.size() > Limits.TextLines) Lines.resize(Limits.TextLines);
  for (QString& L : Lines)
    if (L.endsWith(QLatin1Char('\r'))) L.chop(1);
  R.Kind = pkText;
  R.Text = Lines.join(QLatin1Char('\n'));
  return true;
}

// A theme is needed for the MIME icons: without a desktop platform theme (offscreen, a bare window manager) Qt
// searches none, so the XDG data folders are added and Adwaita (else hicolor) taken.
void EnsureIconTheme() {
  static bool Done = false;
  if (Done) return;
  Done = true;
  if (!QIcon::themeName().isEmpty() && QIcon::themeName() != QStringLiteral("hicolor")) return;
  QStringList Paths = QIcon::themeSearchPaths();
  QStringList Candidates = QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, QStringLiteral("icons"),
                                                     QStandardPaths::LocateDirectory);
  Candidates << QDir::homePath() + QStringLiteral("/.icons") << QStringLiteral("/usr/share/icons");
  QString Theme = QStringLiteral("hicolor");
  for (const QString& P : Candidates) {
    if (!QFileInfo(P).isDir()) continue;
    if (!Paths.contains(P)) Paths << P;
    if (QFileInfo::exists(P + QStringLiteral("/Adwaita/index.theme"))) Theme = QStringLiteral("Adwaita");
  }
  QIcon::setThemeSearchPaths(Paths);
  QIcon::setFallbackThemeName(QStringLiteral("hicolor"));
  if (QIcon::themeName().isEmpty() || QIcon::themeName() == QStringLiteral("hicolor")) QIcon::setThemeName(Theme);
}

// Long paths wrap after their folder separators rather than widening the pane.
QString Wrappable(const QString& Path) {
  QString S = Path;
  S.replace(QLatin1Char('/'), QStringLiteral("/\u200B"));
  return S;
}

// Paints the picture in its rectangle by the fit rule: shrunk to fit, never enlarged, centred.
class TPreviewImageView : public QWidget {
 public:
  explicit TPreviewImageView(QWidget* Parent) : QWidget(Parent) {
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  }
  void SetImage(const QImage& Img) {
    fImage = Img;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (fImage.isNull()) return;
    QPainter P(this);
    P.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSize Natural = (QSizeF(fImage.size()) / fImage.devicePixelRatio()).toSize();
    P.drawImage(FitPreviewRect(Natural, size()), fImage);
  }

 private:
  QImage fImage;
};

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Decisions

QRect FitPreviewRect(const QSize& Natural, const QSize& Area) {
  if (Natural.isEmpty() || Area.isEmpty()) return QRect();
  double W = Natural.width(), H = Natural.height();
  if (W > Area.width() || H > Area.height()) {
    const double Scale = std::min(Area.width() / W, Area.height() / H);
    W *= Scale;
    H *= Scale;
  }
  const double X = (Area.width() - W) / 2, Y = (Area.height() - H) / 2;
  const int L = static_cast<int>(std::lround(X)), T = static_cast<int>(std::lround(Y));
  const int R = static_cast<int>(std::lround(X + W)), B = static_cast<int>(std::lround(Y + H));
  return QRect(QPoint(L, T), QPoint(R - 1, B - 1));
}

int IconContentSize(const QImage& Icon) {
  if (Icon.isNull()) return 0;
  const QRgb Ref = Icon.pixel(Icon.width() - 1, Icon.height() - 1);
  int S = Icon.width();
  for (int X = Icon.width() - 1; X >= 0; --X) {
    for (int Y = Icon.height() - 1; Y >= 0; --Y) {
      if (Icon.pixel(X, Y) != Ref) return S;
      S = X;
    }
  }
  return S;
}

int StandardIconSize(int S) {
  for (int Std : {16, 24, 32, 48, 64, 96, 128, 256})
    if (S <= Std) return Std;
  return S;
}

QImage TrimIcon(const QImage& Icon) {
  if (Icon.isNull()) return Icon;
  const int S = StandardIconSize(IconContentSize(Icon));
  return Icon.copy(0, 0, S, S);
}

TPreviewPaneGeometry PreviewPaneGeometry(const QSize& Pane, int FileInfoHeight, int SizeHeight, TPreviewKind Kind,
                                         const QSize& Natural) {
  const int W = Pane.width(), H = Pane.height();
  const int Inner = std::max(0, W - ImageMarginLeft - ImageMarginRight);
  TPreviewPaneGeometry G;
  G.Image = QRect(ImageMarginLeft, ImageMarginTop, Inner,
                  std::max(0, H - ImageMarginTop - ImageMarginBottom - FileInfoHeight - SizeHeight));
  G.FileInfo = QRect(ImageMarginLeft, H - SizeHeight - FileInfoHeight, Inner, FileInfoHeight);
  G.Size = QRect(ImageMarginLeft, H - SizeHeight, Inner, SizeHeight);
  const int Room = H - FileInfoHeight - SizeHeight - PreviewBlockGap - ImageMarginTop;
  if (Room <= 0 || (Kind != pkIcon && Kind != pkThumbnail) || Natural.isEmpty()) return G;
  const int ImageHeight = FitPreviewRect(Natural, QSize(W, Room)).height();
  const int Y = (H - (ImageHeight + FileInfoHeight + SizeHeight + PreviewBlockGap)) / 2;
  G.Image = QRect(ImageMarginLeft, Y, Inner, ImageHeight);
  G.FileInfo.moveTop(Y + ImageHeight + PreviewBlockGap);
  G.Size.moveTop(G.FileInfo.top() + FileInfoHeight);
  return G;
}

// ---------------------------------------------------------------------------------------------------------
// The chain

QString ThumbnailUri(const QString& FileName) {
  const QByteArray Path = QFile::encodeName(QFileInfo(FileName).absoluteFilePath());
  static const QByteArray Allowed = QByteArrayLiteral("-._~!$&'()*+,;=:@/");
  QByteArray Out = "file://";
  for (const char C : Path) {
    const auto U = static_cast<unsigned char>(C);
    if ((U >= 'a' && U <= 'z') || (U >= 'A' && U <= 'Z') || (U >= '0' && U <= '9') || Allowed.contains(C)) {
      Out += C;
    } else {
      Out += '%';
      Out += QByteArray::number(U, 16).toUpper().rightJustified(2, '0');
    }
  }
  return QString::fromLatin1(Out);
}

QStringList ThumbnailCacheFiles(const QString& FileName) {
  const QString Base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
                       QStringLiteral("/thumbnails/");
  const QByteArray Md5 = QCryptographicHash::hash(ThumbnailUri(FileName).toLatin1(), QCryptographicHash::Md5);
  const QString Name = QString::fromLatin1(Md5.toHex()) + QStringLiteral(".png");
  QStringList Files;
  for (const char* Dir : {"large", "x-large", "xx-large", "normal"})
    Files << Base + QString::fromLatin1(Dir) + QLatin1Char('/') + Name;
  return Files;
}

bool JpegDataComplete(const QString& FileName) { return WalkJpeg(FileName).Complete; }

bool PictureDecodeBounded(const QString& FileName, const QByteArray& Format, qint64 LimitBytes) {
  if (Format == "jpeg" || Format == "jpg") return WalkJpeg(FileName).DecodeBounded(LimitBytes);
  if (Format != "png" && Format != "ico" && Format != "cur" && Format != "icns") return true;
  QFile F(FileName);
  if (!F.open(QIODevice::ReadOnly)) return false;
  if (Format == "png") return PngStreamBounded(F, 0, F.size());
  return Format == "icns" ? IcnsDecodeBounded(F) : IcoDecodeBounded(F);
}

TFilePreviewResult BuildFilePreview(const QString& FileName, const QSize& Size, const TFilePreviewLimits& Limits) {
  TFilePreviewResult R;
  R.FileName = FileName;
  const QFileInfo Info(FileName);
  if (FileName.isEmpty() || !Info.exists()) return R;
  R.Exists = true;
  GetFileSizeText(FileName, R.SizeText);
  if (Info.isFile()) {
    if (ReadPicture(FileName, Size, R)) return R;
    if (ReadThumbnail(FileName, Size, R)) return R;
  }
  QMimeDatabase Db;
  const QMimeType Mime = Db.mimeTypeForFile(Info);
  if (Info.isFile() && ReadText(FileName, Mime, Limits, R)) return R;
  R.Kind = pkIcon;
  R.IconNames = IconNamesOf(Mime);
  return R;
}

QImage ThemeIconImage(const QStringList& Names, int Size) {
  EnsureIconTheme();
  for (const QString& Name : Names) {
    const QIcon Icon = QIcon::fromTheme(Name);
    if (Icon.isNull()) continue;
    const QPixmap P = Icon.pixmap(QSize(Size, Size));
    if (!P.isNull()) return TrimIcon(P.toImage());
  }
  return QImage();
}

// ---------------------------------------------------------------------------------------------------------
// Loader

TFilePreviewLoader::TFilePreviewLoader(QObject* Parent) : QObject(Parent) {
  // Two threads: a new request starts while an older decode that nobody waits for still runs out.
  fPool.setMaxThreadCount(2);
  QImageReader::setAllocationLimit(PreviewAllocationLimitMB);
}

TFilePreviewLoader::~TFilePreviewLoader() {
  fCurrent = 0;
  fPool.clear();
  fPool.waitForDone();
}

quint64 TFilePreviewLoader::Request(const QString& FileName, const QSize& Size) {
  static std::atomic<quint64> Counter{0};
  const quint64 Id = ++Counter;
  fCurrent = Id;
  fPool.clear();
  const TFilePreviewLimits Limits = fLimits;
  fPool.start([this, FileName, Size, Limits, Id] {
    if (fCurrent.load() != Id) return;
    TFilePreviewResult R = BuildFilePreview(FileName, Size, Limits);
    R.Request = Id;
    if (fCurrent.load() != Id) return;
    QMetaObject::invokeMethod(this, [this, R = std::move(R)]() mutable { Deliver(std::move(R)); },
                              Qt::QueuedConnection);
  });
  return Id;
}

void TFilePreviewLoader::Cancel() {
  fCurrent = 0;
  fPool.clear();
}

void TFilePreviewLoader::Deliver(TFilePreviewResult Result) {
  if (Result.Request != fCurrent.load()) return;
  if (Result.Kind == pkIcon) Result.Image = ThemeIconImage(Result.IconNames);
  emit finished(Result);
}

// ---------------------------------------------------------------------------------------------------------
// The pane

TFilePreview::TFilePreview(QWidget* Parent) : QWidget(Parent) {
  setObjectName(QStringLiteral("PreviewBackground"));
  fPreviewTimer.setObjectName(QStringLiteral("PreviewTimer"));
  fPreviewTimer.setSingleShot(true);
  fPreviewTimer.setInterval(PreviewDelayMs);
  connect(&fPreviewTimer, &QTimer::timeout, this, &TFilePreview::PreviewTimerTimer);
  connect(&fLoader, &TFilePreviewLoader::finished, this, &TFilePreview::OnLoaded);

  fImageView = new TPreviewImageView(this);
  fImageView->setObjectName(QStringLiteral("PreviewImage"));
  fTextView = new QPlainTextEdit(this);
  fTextView->setObjectName(QStringLiteral("txtPreviewText"));
  fTextView->setReadOnly(true);
  fTextView->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  fTextView->hide();

  const auto MakeText = [this](const char* Name, int Px, bool Bold) {
    auto* L = new QLabel(this);
    L->setObjectName(QString::fromLatin1(Name));
    L->setTextFormat(Qt::PlainText);
    L->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    L->setWordWrap(true);
    L->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Minimum);
    L->setFont(ZuqFont(QStringLiteral("Myriad Pro"), Px, Bold));
    QPalette P = L->palette();
    P.setColor(QPalette::WindowText, TextColour);
    L->setPalette(P);
    return L;
  };
  fFileInfo = MakeText("txtFileInfo", FileInfoFontPx, false);
  fSize = MakeText("txtSize", SizeFontPx, true);

  ApplyLayout();
}

void TFilePreview::UpdatePreview() { fPreviewTimer.start(); }

void TFilePreview::PreviewTimerTimer() {
  if (fHeldBack) {
    fPreviewTimer.start();
    return;
  }
  TReadyPreview Ready;
  if (fReadySource && fReadySource(Ready)) {
    ShowReadyPreview(Ready);
    return;
  }
  const QString Name = fSource ? fSource() : QString();
  if (Name.isEmpty()) ResetFilePreview();
  else ShowFilePreview(Name);
}

QSize TFilePreview::PictureArea() const {
  const int W = width() - ImageMarginLeft - ImageMarginRight;
  const int H = height() - ImageMarginTop - ImageMarginBottom - fFileInfo->sizeHint().height() -
                fSize->sizeHint().height();
  const qreal Dpr = devicePixelRatioF();
  return QSize(std::max(64, static_cast<int>(W * Dpr)), std::max(64, static_cast<int>(H * Dpr)));
}

void TFilePreview::ShowFilePreview(const QString& FileName) {
  if (FileName == fShownFileName) return;
  ResetFilePreview();
  fShownFileName = FileName;
  if (!QFileInfo::exists(FileName)) {
    emit previewShown();
    return;
  }
  fFileInfo->setText(Wrappable(FileName));
  fBuilding = true;
  fLoader.Request(FileName, PictureArea());
}

void TFilePreview::OnLoaded(const TFilePreviewResult& Result) {
  if (Result.FileName != fShownFileName) return;
  fBuilding = false;
  if (!Result.Exists) {
    fFileInfo->clear();
    fSize->clear();
    emit previewShown();
    return;
  }
  fSize->setText(Result.SizeText);
  fKind = Result.Kind;
  if (fKind == pkText) {
    fTextView->setPlainText(Result.Text);
  } else {
    fImage = Result.Image;
    static_cast<TPreviewImageView*>(fImageView)->SetImage(fImage);
  }
  ApplyLayout();
  emit previewShown();
}

void TFilePreview::SetPreviewBitmap(const QImage& Image) {
  fLoader.Cancel();
  fBuilding = false;
  fImage = Image;
  fTextView->clear();
  static_cast<TPreviewImageView*>(fImageView)->SetImage(fImage);
  fKind = pkPicture;
  ApplyLayout();
}

void TFilePreview::ShowReadyPreview(const TReadyPreview& Ready) {
  ResetFilePreview();
  // A cloud place separates its parts with a backslash: the name may wrap there too.
  QString Info = Wrappable(Ready.FileInfo);
  Info.replace(QLatin1Char('\\'), QStringLiteral("\\\u200B"));
  fFileInfo->setText(Info);
  fSize->setText(Ready.Size);
  SetPreviewBitmap(Ready.Image);
  emit previewShown();
}

void TFilePreview::ResetFilePreview() {
  fLoader.Cancel();
  fBuilding = false;
  fShownFileName.clear();
  fKind = pkNone;
  fImage = QImage();
  static_cast<TPreviewImageView*>(fImageView)->SetImage(fImage);
  fTextView->clear();
  fFileInfo->clear();
  fSize->clear();
  ApplyLayout();
}

QString TFilePreview::GetPreviewFileName() const {
  return !fShownFileName.isEmpty() && QFileInfo::exists(fShownFileName) ? fShownFileName : QString();
}

void TFilePreview::ApplyLayout() {
  const bool Text = fKind == pkText;
  fTextView->setVisible(Text);
  fImageView->setVisible(!Text);
  const int TextWidth = std::max(1, width() - ImageMarginLeft - ImageMarginRight);
  const auto Height = [TextWidth](QLabel* L) {
    return L->text().isEmpty() ? 0 : std::max(L->heightForWidth(TextWidth), L->sizeHint().height());
  };
  const QSize Natural =
      fImage.isNull() ? QSize() : (QSizeF(fImage.size()) / fImage.devicePixelRatio()).toSize();
  const TPreviewPaneGeometry G = PreviewPaneGeometry(size(), Height(fFileInfo), Height(fSize), fKind, Natural);
  fImageView->setGeometry(G.Image);
  fTextView->setGeometry(G.Image);
  fFileInfo->setGeometry(G.FileInfo);
  fSize->setGeometry(G.Size);
}

void TFilePreview::resizeEvent(QResizeEvent* Event) {
  QWidget::resizeEvent(Event);
  ApplyLayout();
}

void TFilePreview::mouseDoubleClickEvent(QMouseEvent* Event) {
  QWidget::mouseDoubleClickEvent(Event);
  const QString Name = GetPreviewFileName();
  if (Name.isEmpty()) return;
  if (fOpener) fOpener(Name);
  else OpenFileDefault(Name, false);
}
