#pragma once
// The file preview of the result list: the file's name and size as texts and, above them, the best picture of
// the file the desktop can give. In this order:
//   4 picture    - the file is an image Qt can decode (PNG, JPEG, GIF, BMP, SVG, and TIFF/WebP through the
//                  image-format plug-ins), read at the preview's size under an allocation limit;
//   2 thumbnail  - the freedesktop thumbnail cache ($XDG_CACHE_HOME/thumbnails/{large,x-large,xx-large,normal},
//                  the MD5 of the file's URI), when the entry was made for the file's current modification time;
//   3 text       - a text file (its MIME type is text/plain or derives from it) shows its first lines in a
//                  read-only view;
//   1 icon       - the MIME type's icon from the icon theme, cut to the part the artwork covers.
// Kind 0 means nothing is shown. Decoding and file reads run on a worker thread (TFilePreviewLoader), so a slow,
// broken or huge file never stalls the window: it falls back to the icon.
#include <QImage>
#include <QRect>
#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <functional>

class QLabel;
class QPlainTextEdit;

enum TPreviewKind : std::uint8_t { pkNone = 0, pkIcon = 1, pkThumbnail = 2, pkText = 3, pkPicture = 4 };

// ---- decisions without a display ----
// The rectangle a picture of natural size Natural takes in Area: a larger one shrinks to fit keeping its aspect
// ratio, a smaller one keeps its size; centred, corners rounded to whole pixels. Empty for an empty size.
QRect FitPreviewRect(const QSize& Natural, const QSize& Area);
// Where the pane's parts stand (margins 15, 10, 15, 2): by default the picture fills the pane above the file name
// and the size, which stand at the bottom. An icon or thumbnail (natural size Natural) stands with the texts as
// one block, 40 pixels above the name, centred vertically, its height fitted into the room left by the texts.
inline constexpr int PreviewBlockGap = 40;
struct TPreviewPaneGeometry {
  QRect Image, FileInfo, Size;
};
TPreviewPaneGeometry PreviewPaneGeometry(const QSize& Pane, int FileInfoHeight, int SizeHeight, TPreviewKind Kind,
                                         const QSize& Natural);
// The width of an icon's artwork: scanning columns from the right, and in each column the rows from the bottom,
// as long as pixels equal the bottom-right one; the column where the first other pixel stands ends the scan.
int IconContentSize(const QImage& Icon);
// S rounded up to the next standard icon size (16, 24, 32, 48, 64, 96, 128, 256); larger sizes stay.
int StandardIconSize(int S);
// The icon cut to its standard size square at the top left.
QImage TrimIcon(const QImage& Icon);

// ---- the chain, runnable on any thread ----
struct TFilePreviewLimits {
  // Largest text read for a text preview, and its number of lines.
  qint64 TextBytes = 32 * 1024;
  int TextLines = 200;
};
inline constexpr int PreviewAllocationLimitMB = 128;

// The URI of a local file as the freedesktop thumbnail cache names it ("file://" and the path's bytes, every
// byte but letters, digits and "-._~!$&'()*+,;=:@/" percent-encoded), and the cache files to look at in order.
QString ThumbnailUri(const QString& FileName);
QStringList ThumbnailCacheFiles(const QString& FileName);

struct TFilePreviewResult {
  quint64 Request = 0;
  QString FileName;
  bool Exists = false;
  TPreviewKind Kind = pkNone;
  QImage Image;           // pkPicture, pkThumbnail; pkIcon once resolved on the user-interface thread
  QString Text;           // pkText
  QStringList IconNames;  // pkIcon: theme icon names to try, best first
  QString SizeText;
};
// Builds everything of a preview that reads the file: the picture at most Size large, the thumbnail, the text,
// or the icon names. Safe on a worker thread (no pixmaps, no widgets).
TFilePreviewResult BuildFilePreview(const QString& FileName, const QSize& Size,
                                    const TFilePreviewLimits& Limits = TFilePreviewLimits());
// Whether a JPEG's data runs through to its end-of-image marker (libjpeg fills a cut-off picture with grey and
// reports success, so a truncated file has to be recognised before it is shown).
bool JpegDataComplete(const QString& FileName);
// Whether the picture in FileName, in the format Qt's reader detected (Format), decodes within LimitBytes of
// memory whatever its headers claim, judged from the file's structure before any decoder sees it. The decoders
// allocate what a chunk or segment declares before they read it, and keep some of them in full:
//   PNG  - every chunk lies within the file, and the chunks other than image data come to at most
//          PictureMetadataLimit bytes together;
//   JPEG - every segment lies within the file, the APPn and comment segments come to at most PictureMetadataLimit
//          bytes together, and a progressive or multi-scan picture, which is decoded through a buffer holding
//          all its coefficients, keeps that buffer within LimitBytes.
//   ICO, CUR, ICNS - every PNG picture they hold passes the PNG rule within the bytes its entry gives it.
// Other formats decode straight into the picture, which the reader's allocation limit bounds: true.
inline constexpr qint64 PictureMetadataLimit = 8000000;
bool PictureDecodeBounded(const QString& FileName, const QByteArray& Format,
                          qint64 LimitBytes = qint64(PreviewAllocationLimitMB) << 20);

// The first icon of Names the icon theme has, drawn at Size and trimmed (TrimIcon); on the user-interface
// thread only. Makes sure an icon theme is searched: the desktop's, else Adwaita or hicolor from the XDG data
// folders.
QImage ThemeIconImage(const QStringList& Names, int Size = 256);

// Runs BuildFilePreview on its own worker threads and hands the result to the user-interface thread. Only the
// newest request counts: older ones not yet started are dropped, and results of older ones are discarded.
class TFilePreviewLoader : public QObject {
  Q_OBJECT

 public:
  explicit TFilePreviewLoader(QObject* Parent = nullptr);
  ~TFilePreviewLoader() override;

  // Starts a preview of FileName at Size; returns the request's number.
  quint64 Request(const QString& FileName, const QSize& Size);
  // Forgets the current request; its result will not be delivered.
  void Cancel();
  quint64 CurrentRequest() const { return fCurrent.load(); }
  void SetLimits(const TFilePreviewLimits& Limits) { fLimits = Limits; }

 signals:
  // On the user-interface thread, for the current request only; a pkIcon result has its Image drawn already.
  void finished(const TFilePreviewResult& Result);

 private:
  void Deliver(TFilePreviewResult Result);

  QThreadPool fPool;
  std::atomic<quint64> fCurrent{0};
  TFilePreviewLimits fLimits;
};

// The preview panel's content: the picture (PreviewImage), or the text view (txtPreviewText) for text files,
// with the file's full name (txtFileInfo) and size (txtSize) below. Pictures and thumbnails larger than the room
// shrink keeping their aspect; icons and thumbnails stand with the texts as one block, centred, 40 pixels apart.
class TFilePreview : public QWidget {
  Q_OBJECT

 public:
  explicit TFilePreview(QWidget* Parent = nullptr);

  // Shows FileName (the same name as shown does nothing); a missing file empties the texts.
  void ShowFilePreview(const QString& FileName);
  // Shows a ready picture (a plug-in's thumbnail) as kind 4; the shown name stays.
  void SetPreviewBitmap(const QImage& Image);
  // A picture a source made ready (a cloud file's thumbnail) with the texts shown below it.
  struct TReadyPreview {
    QImage Image;
    QString FileInfo;
    QString Size;
  };
  // Shows a ready preview: its texts, and its picture as SetPreviewBitmap does (none when it has no picture).
  void ShowReadyPreview(const TReadyPreview& Ready);
  // Clears everything; a pending build is forgotten.
  void ResetFilePreview();
  TPreviewKind GetPreviewKind() const { return fKind; }
  // The shown file while it still exists, else empty.
  QString GetPreviewFileName() const;
  // True while a build requested by ShowFilePreview has not arrived yet.
  bool IsBuilding() const { return fBuilding; }

  // Asks for a preview of what PreviewSource names, PreviewDelayMs after the last request (moving through the
  // list builds one preview, for the last row). An empty name clears the pane.
  void UpdatePreview();
  void SetPreviewSource(std::function<QString()> Source) { fSource = std::move(Source); }
  // Asked before the file source: true when it filled in a ready preview of the row (items without a local file).
  void SetReadySource(std::function<bool(TReadyPreview&)> Source) { fReadySource = std::move(Source); }
  // While held back (a tip balloon stands over the pane) a due preview waits and is tried again every delay.
  void SetHeldBack(bool Held) { fHeldBack = Held; }
  static constexpr int PreviewDelayMs = 300;

  // Opens the file on a double click; unset: OpenFileDefault without the Open-With fallback.
  void SetOpener(std::function<void(const QString& FileName)> Opener) { fOpener = std::move(Opener); }

  QImage PreviewPicture() const { return fImage; }

 signals:
  // A preview was shown (or the pane cleared because the file is gone).
  void previewShown();

 protected:
  void mouseDoubleClickEvent(QMouseEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;

 private:
  void PreviewTimerTimer();
  void OnLoaded(const TFilePreviewResult& Result);
  void ApplyLayout();
  QSize PictureArea() const;

  TFilePreviewLoader fLoader;
  QTimer fPreviewTimer;
  std::function<QString()> fSource;
  std::function<bool(TReadyPreview&)> fReadySource;
  std::function<void(const QString&)> fOpener;
  bool fHeldBack = false;
  bool fBuilding = false;
  QString fShownFileName;
  TPreviewKind fKind = pkNone;
  QImage fImage;

  QWidget* fImageView = nullptr;  // PreviewImage
  QPlainTextEdit* fTextView = nullptr;
  QLabel* fFileInfo = nullptr;
  QLabel* fSize = nullptr;
};
