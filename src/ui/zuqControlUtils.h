#pragma once
// The form base of the program's windows and small helpers over Qt's controls, the program's picture
// resources, JSON objects and zip archives. User-interface thread only (the JSON and zip helpers excepted).
//
// How windows use it:
//  - Derive every window from TZuqForm (a QDialog): give it its objectName (the class name, "TfmSettings"),
//    build its controls with their given object names and English texts, then call RegisterForTranslation()
//    when the window is to follow language changes. Show it modally with Dialogs().ExecModal(*form) (see
//    zuqDialogs.h) so tests can answer it, or with show() for a window that is not modal.
//  - A window that is not the main window is centred over the main window (SetZuqMainWindow) when it is first
//    shown; set CenterOnMainWindow(false) to keep the position you gave it.
//  - Hover help: SetHoverHelp(control, "English text") shows the text as a tooltip while the mouse rests on the
//    control; the main window overrides HoverHelpShown/HoverHelpHidden to mirror it in its status line.
//  - Named looks: SetZuqStyle(widget, "crbStartGreenStyle") sets the QSS property and re-polishes.
#include <QByteArray>
#include <QDialog>
#include <QFont>
#include <QHash>
#include <QJsonObject>
#include <QPixmap>
#include <QPointer>
#include <QScrollArea>
#include <QString>
#include <QStringList>
#include <QTreeWidgetItem>

#include <memory>
#include <vector>

class QAbstractButton;
class QLabel;
class QLayout;
class QListWidget;
class QListWidgetItem;
class QTableView;
class QTimer;

// ---- form base ----

class TZuqForm : public QDialog {
  Q_OBJECT
 public:
  explicit TZuqForm(QWidget* Parent = nullptr, Qt::WindowFlags Flags = Qt::WindowFlags());
  ~TZuqForm() override;

  // The full-screen icon and full-screen state do not exist on this platform: writes are ignored and reads are
  // always false.
  bool ShowFullScreenIcon() const { return fSetShowFullScreenIcon; }
  void SetShowFullScreenIcon(bool) {}
  bool FullScreen() const { return false; }
  void SetFullScreen(bool) {}

  // Whether the window is centred over the main window when first shown (default: yes, except for the main
  // window itself).
  bool CenterOnMainWindow() const { return fCenterOnMainWindow; }
  void SetCenterOnMainWindow(bool Value) { fCenterOnMainWindow = Value; }

  // Registers the window with the language controller (translates it now and on every language change).
  void RegisterForTranslation();

  // Shows Text (translated) as hover help while the mouse rests on Control; an empty text removes it.
  void SetHoverHelp(QWidget* Control, const QString& Text);
  QString HoverHelp(QWidget* Control) const { return fHoverTexts.value(Control); }

 protected:
  // Called when the mouse enters or leaves a control with hover help; the default shows or frees the tooltip.
  virtual void HoverHelpShown(QWidget* Control, const QString& TranslatedText);
  virtual void HoverHelpHidden(QWidget* Control);

  bool event(QEvent* E) override;
  bool eventFilter(QObject* Watched, QEvent* E) override;
  void showEvent(QShowEvent* E) override;

 private:
  bool fSetShowFullScreenIcon = false;
  bool fCenterOnMainWindow = true;
  bool fCreated = false;
  QHash<QWidget*, QString> fHoverTexts;
};

// Shows the window when hidden, restores it when minimised, raises and activates it.
void BringWindowToFront(QWidget* Window);
// Nothing to do on this system: composition is the window system's.
inline void SetCompositedWindowStyle(QWidget*) {}
// The main window (centring target and front window of the message boxes); nullptr until set.
void SetZuqMainWindow(QWidget* Window);
QWidget* ZuqMainWindow();
// The window of the TZuqForm created last (its native handle was made last); nullptr when none exists.
QWidget* LastCreatedFormWindow();
// Places Form centred over the main window (half the differences of the sizes, rounded down) within the
// screen the main window is on (the whole virtual screen when the main window reaches beyond it); a negative
// left or top becomes 0; a form that still does not fit is centred on that screen.
void AlignCenter(QWidget* Form, QWidget* MainWindow = nullptr);

// Font correction of modal windows for screens that are not at 96 dpi. Qt scales whole windows by the screen's
// device-pixel ratio, so fonts given in logical pixels already come out right: this is a no-op kept for the
// callers.
class TDPIController {
 public:
  static void CorrectFontSize(QObject* ARoot);
};

// ---- label view and tree item ----

// A read-only text made of one label per line, in a scroll area filling its parent.
class TLabelMemo : public QScrollArea {
  Q_OBJECT
 public:
  explicit TLabelMemo(QWidget* AParent);
  ~TLabelMemo() override;
  // Appends one line (plain text). Labels lie at X = 4, Y = 3 + n * (label height - 3).
  void Add(const QString& AText);
  void AddStrings(const QStringList& Strings);
  void Clear();
  // The font of labels added later (11 pixels by default); labels already added keep theirs.
  const QFont& Font() const { return fFont; }
  void SetFont(const QFont& Value) { fFont = Value; }
  const std::vector<QLabel*>& Labels() const { return fLabelList; }

 private:
  QWidget* fContent = nullptr;
  std::vector<QLabel*> fLabelList;
  QFont fFont;
};

// A tree item with an icon picture that it keeps for its whole life.
class TTreeViewItemZuq : public QTreeWidgetItem {
 public:
  using QTreeWidgetItem::QTreeWidgetItem;
  const QPixmap& Icon() const { return fBitmap; }
  void SetIcon(const QPixmap& Value);

 private:
  QPixmap fBitmap;
};

// ---- control helpers ----

// Loads the picture resource AResName (":/images/<name>" with ".png" or ".svg", or a full ":/" path) into
// ABitmap; throws std::runtime_error when there is none.
void LoadBitmapFromResource(QPixmap& ABitmap, const QString& AResName);
// Drop highlighting is not drawn by Qt's controls: kept as a no-op for the callers.
void DisableDragHighlight(QWidget* AControl);
// Sends the control a resize event of its current size (its resize handling runs again).
void TriggerControlResize(QWidget* Control);
// The control (and its children) are drawn undimmed while disabled.
void SetFullDisabledOpacity(QWidget* Control);
// Lays the widget's layout out again at once.
void RealignLayout(QWidget* Layout);
// The hover look of a button, set or cleared by code (the look a mouse gives when it enters or leaves).
void PlayButtonHover(QAbstractButton* Button);
void ClearButtonHover(QAbstractButton* Button);
// Sets the named QSS look (property "zuqStyle") and re-polishes.
void SetZuqStyle(QWidget* Control, const QString& StyleName);
void SetButtonStyle(QAbstractButton* Button, const QString& StyleLookup);
// The button's text with a one-pixel text shadow of ShadowColor (0xAARRGGBB).
void SetButtonShadowText(QAbstractButton* Button, const QString& Text, QRgb ShadowColor);
void ReapplyStyle(QWidget* AControl);
void ReapplyFormStyle(QWidget* AForm);
void ScrollListBoxItemIntoView(QListWidget* AListBox, int AIndex);
bool IsListBoxItemTextTruncated(QListWidget* AListBox, QListWidgetItem* Item);
// The list shows its items shortened in the middle ("/home/.../file.txt") when they do not fit.
void SetListBoxItemEllipsis(QListWidget* AListBox);
// Makes the (logical) column the last one shown.
void MoveColumnToEnd(QTableView* Grid, int Column);

// A picture animation: the resource holds FrameCount frames side by side, shown in a loop of one second.
class TBitmapListAnimation : public QObject {
  Q_OBJECT
 public:
  TBitmapListAnimation(QLabel* Image, const QPixmap& Strip, int FrameCount);
  int FrameCount() const { return fFrames.size(); }
  int CurrentFrame() const { return fCurrent; }

 private:
  void NextFrame();
  QPointer<QLabel> fImage;
  QList<QPixmap> fFrames;
  int fCurrent = 0;
  QTimer* fTimer = nullptr;
};
// nullptr for a null Image or when the resource cannot be read.
TBitmapListAnimation* CreateBitmapAnimation(const QString& ResName, QLabel* Image, int FrameCount);
void FreeBitmapAnimation(TBitmapListAnimation* Animation);

// ---- JSON getters (any thread): the value text of the pair, or the default when missing or not convertible ----

// The value text: a string without quotes, a number as written, true or false; empty for null, arrays and
// objects.
QString JSONValueText(const QJsonValue& Value);
QString GetJSONString(const QJsonObject& AObject, const QString& AName, const QString& ADefault);
int GetJSONInteger(const QJsonObject& AObject, const QString& AName, int ADefault);
qint64 GetJSONInt64(const QJsonObject& AObject, const QString& AName, qint64 ADefault);
bool GetJSONBoolean(const QJsonObject& AObject, const QString& AName, bool ADefault);

// ---- zip entries (any thread) ----

// A zip archive open for reading (libzip), from a file or from bytes in memory.
class TZipFile {
 public:
  TZipFile();
  ~TZipFile();
  TZipFile(const TZipFile&) = delete;
  TZipFile& operator=(const TZipFile&) = delete;

  bool Open(const QString& FileName);
  bool OpenBytes(const QByteArray& Data);
  void Close();
  bool IsOpen() const { return fZip != nullptr; }
  int Count() const;
  // The entry's name as stored (UTF-8 or the archive's code page).
  QString Name(int AIndex) const;
  // The uncompressed size the central directory records, -1 when unknown.
  qint64 UncompressedSize(int AIndex) const;
  QString ErrorText() const { return fError; }
  struct zip* Handle() const { return fZip; }

 private:
  struct zip* fZip = nullptr;
  QByteArray fData;  // the bytes an archive in memory is read from
  QString fError;
};

// The largest entry ExtractZipEntry reads unless told otherwise (64 MiB).
inline constexpr qint64 ZipEntryDefaultCap = 64LL * 1024 * 1024;
// Reads entry AIndex decompressed into AStream (the central directory's uncompressed size, so an entry written
// with a data descriptor is read whole). False, with AStream empty, when the entry cannot be read, is larger
// than MaxSize, or its data is shorter than recorded. Nothing is written to disk.
bool ExtractZipEntry(TZipFile& AZipFile, int AIndex, QByteArray& AStream, qint64 MaxSize = ZipEntryDefaultCap);
