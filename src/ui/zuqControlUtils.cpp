/*
 * Gives the program's windows a common dialog base and collects small helpers over Qt controls,
 * picture resources, JSON values and libzip archives. TZuqForm keeps a map from each control to
 * its untranslated hover text and watches those controls through its event filter. Enter becomes a
 * translated tooltip, while Leave or Hide frees it. The form records itself as the last created
 * form on its first show and on each handle change, and it centres itself over the main window
 * once. TZipFile owns the libzip handle, plus the bytes an in-memory archive reads from, and
 * ExtractZipEntry reads one entry through it into memory.
 */
#include "ui/zuqControlUtils.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QVBoxLayout>
#include <QVariant>
#include <QEvent>
#include <QFile>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QHeaderView>
#include <QJsonValue>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QResizeEvent>
#include <QScreen>
#include <QStyle>
#include <QTableView>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <stdexcept>

#include <zip.h>

#include "ui/zuqLanguageController.h"
#include "ui/zuqToolTips.h"

namespace {

// Guarded pointers read as null once their widget is destroyed, so the getters never hand out a
// dangling window.
QPointer<QWidget> gMainWindow;
QPointer<QWidget> gLastCreatedForm;

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Form base

TZuqForm::TZuqForm(QWidget* Parent, Qt::WindowFlags Flags) : QDialog(Parent, Flags) {
  fSetShowFullScreenIcon = false;
  // A dialog's title bar carries no help button here.
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
}

// SetHoverHelp gave each control a filter and a destroyed connection; both are undone here while
// the controls still exist, so a control that lives on keeps no link to this form.
TZuqForm::~TZuqForm() {
  // The controls still exist here (they go with the widget base); their links to this form must go now.
  for (auto It = fHoverTexts.cbegin(); It != fHoverTexts.cend(); ++It) {
    It.key()->removeEventFilter(this);
    disconnect(It.key(), nullptr, this, nullptr);
  }
  fHoverTexts.clear();
}

// Without a language controller nothing happens, and the window keeps the texts it was built with.
void TZuqForm::RegisterForTranslation() {
  if (TLanguageController* C = LanguageController()) C->AddToTranslateList(this);
}

void TZuqForm::SetHoverHelp(QWidget* Control, const QString& Text) {
  if (!Control) return;
  if (Text.isEmpty()) {
    // The control may outlive its hover text: its link to this form goes with the text.
    if (fHoverTexts.remove(Control)) disconnect(Control, &QObject::destroyed, this, nullptr);
    Control->removeEventFilter(this);
    return;
  }
  // Only the first text for a control installs the filter and the destroyed connection; a later
  // text just replaces the entry, so each control gets one filter and one connection however often
  // this runs.
  if (!fHoverTexts.contains(Control)) {
    Control->installEventFilter(this);
    // Control is captured only as a key; when destroyed fires, the map entry is dropped without
    // touching the widget.
    connect(Control, &QObject::destroyed, this, [this, Control] { fHoverTexts.remove(Control); });
  }
  fHoverTexts.insert(Control, Text);
}

void TZuqForm::HoverHelpShown(QWidget* Control, const QString& TranslatedText) {
  ShowToolTip(Control, TranslatedText);
}

void TZuqForm::HoverHelpHidden(QWidget*) { FreeToolTip(); }

bool TZuqForm::eventFilter(QObject* Watched, QEvent* E) {
  if (auto* W = qobject_cast<QWidget*>(Watched); W && fHoverTexts.contains(W)) {
    // The stored English text is translated at each Enter, so a language change after SetHoverHelp
    // shows in the next tooltip; Hide is handled like Leave, so a control that disappears while
    // hovered frees its tooltip.
    if (E->type() == QEvent::Enter) HoverHelpShown(W, TranslateText(fHoverTexts.value(W)));
    else if (E->type() == QEvent::Leave || E->type() == QEvent::Hide) HoverHelpHidden(W);
  }
  // Events are always passed on, so the watched control still handles them itself.
  return QDialog::eventFilter(Watched, E);
}

bool TZuqForm::event(QEvent* E) {
  // The window's native handle exists from its first show on: it becomes the last created form window.
  if (E->type() == QEvent::WinIdChange || (E->type() == QEvent::Show && !fCreated)) {
    // fCreated makes the style and font steps run once, on the first Show; every later
    // native-handle change only updates the last-created pointer.
    if (!fCreated) {
      fCreated = true;
      // Anything thrown by these steps is swallowed, so they can never stop the window from
      // showing.
      try {
        SetCompositedWindowStyle(this);
        if (isModal()) TDPIController::CorrectFontSize(this);
      } catch (...) {
      }
    }
    gLastCreatedForm = this;
  }
  return QDialog::event(E);
}

void TZuqForm::showEvent(QShowEvent* E) {
  QWidget* Main = ZuqMainWindow();
  // The zuqCentred property marks the form as centred once, so later shows keep wherever it was
  // moved; the main window itself is never centred on itself.
  if (fCenterOnMainWindow && Main && Main != this && !property("zuqCentred").toBool()) {
    setProperty("zuqCentred", true);
    AlignCenter(this, Main);
  }
  QDialog::showEvent(E);
}

void BringWindowToFront(QWidget* Window) {
  if (!Window) return;
  if (Window->isMinimized()) Window->showNormal();
  else if (!Window->isVisible()) Window->show();
  Window->raise();
  Window->activateWindow();
  // A box the window waits on stays over it: without a window manager nothing else puts it back on top, and the
  // window under it would take no click.
  if (QWidget* Modal = QApplication::activeModalWidget(); Modal && Modal != Window && Modal->isVisible()) {
    Modal->raise();
    Modal->activateWindow();
  }
}

void SetZuqMainWindow(QWidget* Window) { gMainWindow = Window; }
QWidget* ZuqMainWindow() { return gMainWindow; }
QWidget* LastCreatedFormWindow() { return gLastCreatedForm; }

void AlignCenter(QWidget* Form, QWidget* MainWindow) {
  if (!Form) return;
  if (!MainWindow) MainWindow = ZuqMainWindow();
  // The frame size includes the window decoration once the window system has framed the form; when
  // it is not valid yet, the client size stands in.
  const QSize Size = Form->frameGeometry().size().isValid() ? Form->frameGeometry().size() : Form->size();
  QScreen* Screen = MainWindow ? MainWindow->screen() : QGuiApplication::primaryScreen();
  if (!Screen) return;
  QRect Bounds = Screen->availableGeometry();
  if (!MainWindow) {
    Form->move(Bounds.x() + (Bounds.width() - Size.width()) / 2, Bounds.y() + (Bounds.height() - Size.height()) / 2);
    return;
  }
  const QRect M = MainWindow->frameGeometry();
  // When the main window reaches past its screen's right edge, the fit test below uses the whole
  // virtual desktop instead of that one screen.
  if (M.right() > Bounds.right()) Bounds = Screen->availableVirtualGeometry();
  // Example: a main window framed at (100, 50) and sized 800 x 600 with a 400 x 300 form gives X =
  // 100 + 200 = 300 and Y = 50 + 150 = 200.
  int X = M.x() + (M.width() - Size.width()) / 2;
  int Y = M.y() + (M.height() - Size.height()) / 2;
  if (X < 0) X = 0;
  if (Y < 0) Y = 0;
  // right() and bottom() are the last pixels inside, hence the + 1: a 400-wide form at X = 1520
  // still fits a screen starting at 0 whose right() is 1919.
  if (X + Size.width() > Bounds.right() + 1 || Y + Size.height() > Bounds.bottom() + 1 || X < Bounds.x() ||
      Y < Bounds.y()) {
    // The fallback centres the form on the bounds themselves, ignoring the main window.
    X = Bounds.x() + (Bounds.width() - Size.width()) / 2;
    Y = Bounds.y() + (Bounds.height() - Size.height()) / 2;
  }
  Form->move(X, Y);
}

void TDPIController::CorrectFontSize(QObject*) {}

// ---------------------------------------------------------------------------------------------------------
// Label view and tree item

TLabelMemo::TLabelMemo(QWidget* AParent) : QScrollArea(AParent) {
  setObjectName(QStringLiteral("TLabelMemo"));
  setFrameShape(QFrame::NoFrame);
  // The content widget is sized by hand in Add rather than by the scroll area, so the area scrolls
  // once lines are wider or more numerous than fit.
  setWidgetResizable(false);
  fContent = new QWidget(this);
  fContent->setObjectName(QStringLiteral("LabelMemoContent"));
  fContent->setAttribute(Qt::WA_TransparentForMouseEvents);
  setWidget(fContent);
  fFont = font();
  fFont.setPixelSize(11);
  // The memo puts itself into its parent's layout, creating a margin-free vertical one when the
  // parent has none, so that it fills the parent.
  if (AParent) {
    auto* L = AParent->layout();
    if (!L) {
      L = new QVBoxLayout(AParent);
      L->setContentsMargins(0, 0, 0, 0);
    }
    L->addWidget(this);
  }
}

TLabelMemo::~TLabelMemo() = default;

void TLabelMemo::Add(const QString& AText) {
  auto* L = new QLabel(fContent);
  L->setProperty("zuqNoTranslate", true);
  L->setTextFormat(Qt::PlainText);
  L->setWordWrap(false);
  L->setFont(fFont);
  L->setText(AText);
  L->setAttribute(Qt::WA_TransparentForMouseEvents);
  L->adjustSize();
  const int N = static_cast<int>(fLabelList.size());
  // Each line overlaps the one above by 3 pixels: with 16-pixel labels, the third line (N = 2)
  // goes to Y = 3 + 2 * 13 = 29.
  L->move(4, 3 + N * (L->height() - 3));
  L->show();
  fLabelList.push_back(L);
  const QRect Last = L->geometry();
  // The content only ever grows wider; its height follows the last label plus 4 pixels, so a label
  // whose bottom() is 44 gives a height of 48.
  fContent->resize(std::max(fContent->width(), Last.right() + 5), Last.bottom() + 4);
}

void TLabelMemo::AddStrings(const QStringList& Strings) {
  for (const QString& S : Strings) Add(S);
}

void TLabelMemo::Clear() {
  // Only the labels are deleted; the content widget stays, shrunk to 0 x 0 so nothing is left to
  // scroll.
  for (QLabel* L : fLabelList) delete L;
  fLabelList.clear();
  fContent->resize(0, 0);
}

void TTreeViewItemZuq::SetIcon(const QPixmap& Value) {
  fBitmap = Value;
  // A picture keeps its colours on the selection's highlight.
  QIcon Icon(fBitmap);
  // The same pixmap is given for the Selected mode, so the view does not tint it with the
  // highlight.
  Icon.addPixmap(fBitmap, QIcon::Selected);
  setIcon(0, Icon);
}

// ---------------------------------------------------------------------------------------------------------
// Control helpers

void LoadBitmapFromResource(QPixmap& ABitmap, const QString& AResName) {
  ABitmap = QPixmap();
  QStringList Candidates;
  // A full ":/" path is tried as given; a bare name tries ".png", then ".svg", then the bare path,
  // and the first one that loads wins.
  if (AResName.startsWith(QLatin1String(":/"))) {
    Candidates << AResName;
  } else {
    Candidates << QStringLiteral(":/images/") + AResName + QStringLiteral(".png")
               << QStringLiteral(":/images/") + AResName + QStringLiteral(".svg")
               << QStringLiteral(":/images/") + AResName;
  }
  for (const QString& C : Candidates) {
    // A candidate that exists but fails to load moves on to the next; when none loads, ABitmap is
    // left null and the exception follows.
    if (QFile::exists(C) && ABitmap.load(C)) return;
  }
  throw std::runtime_error("Resource " + AResName.toStdString() + " not found");
}

void DisableDragHighlight(QWidget*) {}

void TriggerControlResize(QWidget* Control) {
  if (!Control) return;
  // Old and new size are equal, so handlers see a resize without any change of geometry.
  QResizeEvent E(Control->size(), Control->size());
  QCoreApplication::sendEvent(Control, &E);
}

void SetFullDisabledOpacity(QWidget* Control) {
  if (!Control) return;
  QPalette P = Control->palette();
  // Every colour role of the Disabled group takes the Active group's colour, so disabled drawing
  // matches enabled drawing.
  for (int R = 0; R < QPalette::NColorRoles; ++R) {
    const auto Role = static_cast<QPalette::ColorRole>(R);
    P.setColor(QPalette::Disabled, Role, P.color(QPalette::Active, Role));
  }
  Control->setPalette(P);
}

void RealignLayout(QWidget* Layout) {
  if (!Layout) return;
  if (QLayout* L = Layout->layout()) {
    // Invalidating before activating forces the geometry to be computed now instead of at a later
    // event-loop pass.
    L->invalidate();
    L->activate();
  }
  Layout->updateGeometry();
}

namespace {
void SetHover(QAbstractButton* Button, bool Over) {
  if (!Button) return;
  // Both the widget attribute and the zuqHover property are set, and the re-polish makes a style
  // sheet keyed on either take the new value at once.
  Button->setAttribute(Qt::WA_UnderMouse, Over);
  Button->setProperty("zuqHover", Over);
  ReapplyStyle(Button);
}
}  // namespace

void PlayButtonHover(QAbstractButton* Button) { SetHover(Button, true); }
void ClearButtonHover(QAbstractButton* Button) { SetHover(Button, false); }

void SetZuqStyle(QWidget* Control, const QString& StyleName) {
  if (!Control) return;
  Control->setProperty("zuqStyle", StyleName);
  ReapplyStyle(Control);
}

void SetButtonStyle(QAbstractButton* Button, const QString& StyleLookup) {
  if (!Button) return;
  // Hover is cleared first and set again only when the cursor is over the visible button, so the
  // new look starts in the right hover state.
  ClearButtonHover(Button);
  SetZuqStyle(Button, StyleLookup);
  if (Button->rect().contains(Button->mapFromGlobal(QCursor::pos())) && Button->isVisible()) PlayButtonHover(Button);
}

void SetButtonShadowText(QAbstractButton* Button, const QString& Text, QRgb ShadowColor) {
  if (!Button) return;
  Button->setText(Text);
  // The shadow effect is created once and reused, so later calls only change its colour; blur 0
  // with offset (1, 1) gives a hard shadow one pixel down and right.
  auto* Effect = qobject_cast<QGraphicsDropShadowEffect*>(Button->graphicsEffect());
  if (!Effect) {
    Effect = new QGraphicsDropShadowEffect(Button);
    Effect->setBlurRadius(0);
    Effect->setOffset(1, 1);
    Button->setGraphicsEffect(Effect);
  }
  Effect->setColor(QColor::fromRgba(ShadowColor));
}

void ReapplyStyle(QWidget* AControl) {
  if (!AControl) return;
  // Unpolishing and then polishing makes Qt evaluate property-based style-sheet selectors again,
  // which a property change alone does not do.
  AControl->style()->unpolish(AControl);
  AControl->style()->polish(AControl);
  AControl->update();
}

void ReapplyFormStyle(QWidget* AForm) {
  if (!AForm) return;
  ReapplyStyle(AForm);
  // findChildren searches recursively, so every descendant widget is re-polished, not only direct
  // children.
  for (QWidget* W : AForm->findChildren<QWidget*>()) ReapplyStyle(W);
}

void ScrollListBoxItemIntoView(QListWidget* AListBox, int AIndex) {
  if (!AListBox) return;
  // An index out of range yields no item, and nothing happens.
  if (QListWidgetItem* It = AListBox->item(AIndex)) AListBox->scrollToItem(It, QAbstractItemView::EnsureVisible);
}

bool IsListBoxItemTextTruncated(QListWidget* AListBox, QListWidgetItem* Item) {
  if (!AListBox || !Item) return false;
  const QRect R = AListBox->visualItemRect(Item);
  const QFont F = Item->font();
  // Truncated means the text's full width in the item's font exceeds the width of the item's
  // visible rectangle.
  return QFontMetrics(F).horizontalAdvance(Item->text()) > R.width();
}

void SetListBoxItemEllipsis(QListWidget* AListBox) {
  if (AListBox) AListBox->setTextElideMode(Qt::ElideMiddle);
}

void MoveColumnToEnd(QTableView* Grid, int Column) {
  if (!Grid || !Grid->horizontalHeader()) return;
  QHeaderView* H = Grid->horizontalHeader();
  const int Visual = H->visualIndex(Column);
  // visualIndex gives -1 for an unknown column, which is then left alone.
  if (Visual >= 0) H->moveSection(Visual, H->count() - 1);
}

TBitmapListAnimation::TBitmapListAnimation(QLabel* Image, const QPixmap& Strip, int FrameCount)
    : QObject(Image), fImage(Image) {
  // Example: a strip 400 pixels wide with 8 frames gives 50-pixel frames and an interval of 1000 /
  // 8 = 125 ms, one loop per second; a strip narrower than FrameCount yields no frames, and the
  // timer is never started.
  const int W = FrameCount > 0 ? Strip.width() / FrameCount : 0;
  for (int I = 0; I < FrameCount && W > 0; ++I) fFrames << Strip.copy(I * W, 0, W, Strip.height());
  fTimer = new QTimer(this);
  fTimer->setInterval(FrameCount > 0 ? 1000 / FrameCount : 1000);
  connect(fTimer, &QTimer::timeout, this, &TBitmapListAnimation::NextFrame);
  if (!fFrames.isEmpty()) {
    Image->setPixmap(fFrames.first());
    fTimer->start();
  }
}

void TBitmapListAnimation::NextFrame() {
  if (!fImage || fFrames.isEmpty()) return;
  // The index wraps to 0 after the last frame.
  fCurrent = (fCurrent + 1) % fFrames.size();
  fImage->setPixmap(fFrames[fCurrent]);
}

TBitmapListAnimation* CreateBitmapAnimation(const QString& ResName, QLabel* Image, int FrameCount) {
  // A missing resource makes LoadBitmapFromResource throw; that is caught here and turned into
  // nullptr.
  if (!Image || FrameCount <= 0) return nullptr;
  try {
    QPixmap Strip;
    LoadBitmapFromResource(Strip, ResName);
    return new TBitmapListAnimation(Image, Strip, FrameCount);
  } catch (...) {
    return nullptr;
  }
}

void FreeBitmapAnimation(TBitmapListAnimation* Animation) { delete Animation; }

// ---------------------------------------------------------------------------------------------------------
// JSON getters

QString JSONValueText(const QJsonValue& Value) {
  switch (Value.type()) {
    case QJsonValue::String: return Value.toString();
    case QJsonValue::Bool: return Value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
      // Whole numbers keep all their digits (sizes above 2^53 included); others as the shortest exact text.
      const QVariant V = Value.toVariant();
      if (V.typeId() == QMetaType::LongLong) return QString::number(V.toLongLong());
      // Seventeen significant digits let the text be read back as the same double.
      return QString::number(Value.toDouble(), 'g', 17);
    }
    default: return QString();
  }
}

namespace {
// Any present key succeeds, including null, array or object values, whose text is empty.
bool PairText(const QJsonObject& O, const QString& Name, QString& Text) {
  const auto It = O.constFind(Name);
  if (It == O.constEnd()) return false;
  Text = JSONValueText(It.value());
  return true;
}
}  // namespace

// A present null, array or object therefore gives an empty string rather than ADefault.
QString GetJSONString(const QJsonObject& AObject, const QString& AName, const QString& ADefault) {
  QString T;
  return PairText(AObject, AName, T) ? T : ADefault;
}

int GetJSONInteger(const QJsonObject& AObject, const QString& AName, int ADefault) {
  QString T;
  if (!PairText(AObject, AName, T)) return ADefault;
  bool Ok = false;
  // Text such as "3.5", "true" or a number beyond int range fails toInt, which gives ADefault.
  const int V = T.toInt(&Ok, 10);
  return Ok ? V : ADefault;
}

qint64 GetJSONInt64(const QJsonObject& AObject, const QString& AName, qint64 ADefault) {
  QString T;
  if (!PairText(AObject, AName, T)) return ADefault;
  bool Ok = false;
  const qint64 V = T.toLongLong(&Ok, 10);
  return Ok ? V : ADefault;
}

bool GetJSONBoolean(const QJsonObject& AObject, const QString& AName, bool ADefault) {
  QString T;
  if (!PairText(AObject, AName, T)) return ADefault;
  // The words are matched case-insensitively first, then any number is tried: "1" and "2.5" give
  // true, "0" gives false, and other text such as "yes" gives ADefault.
  if (T.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) return true;
  if (T.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) return false;
  bool Ok = false;
  const double D = T.toDouble(&Ok);
  return Ok ? D != 0 : ADefault;
}

// ---------------------------------------------------------------------------------------------------------
// Zip entries

TZipFile::TZipFile() = default;
TZipFile::~TZipFile() { Close(); }

bool TZipFile::Open(const QString& FileName) {
  Close();
  int Err = 0;
  // QFile::encodeName hands libzip the path in the file system's encoding; on failure, libzip's
  // error code is turned into fError's text.
  fZip = zip_open(QFile::encodeName(FileName).constData(), ZIP_RDONLY, &Err);
  if (!fZip) {
    zip_error_t E;
    zip_error_init_with_code(&E, Err);
    fError = QString::fromLocal8Bit(zip_error_strerror(&E));
    zip_error_fini(&E);
    return false;
  }
  return true;
}

bool TZipFile::OpenBytes(const QByteArray& Data) {
  Close();
  // libzip reads straight from fData's bytes without freeing them (last flag 0), so fData must
  // stay unchanged while fZip is open; Close clears it only after discarding the archive.
  fData = Data;
  zip_error_t E;
  zip_error_init(&E);
  zip_source_t* Src = zip_source_buffer_create(fData.constData(), static_cast<zip_uint64_t>(fData.size()), 0, &E);
  if (Src) {
    fZip = zip_open_from_source(Src, ZIP_RDONLY, &E);
    // When opening fails, the source still belongs to this code and is freed; on success, the
    // archive owns it.
    if (!fZip) zip_source_free(Src);
  }
  if (!fZip) fError = QString::fromLocal8Bit(zip_error_strerror(&E));
  zip_error_fini(&E);
  return fZip != nullptr;
}

void TZipFile::Close() {
  // zip_discard closes without writing anything back, as fits an archive opened read-only.
  if (fZip) zip_discard(fZip);
  fZip = nullptr;
  fData.clear();
}

int TZipFile::Count() const {
  if (!fZip) return 0;
  const zip_int64_t N = zip_get_num_entries(fZip, 0);
  // A negative count (an error) becomes 0, and counts beyond int are capped at INT_MAX.
  return N < 0 ? 0 : static_cast<int>(std::min<zip_int64_t>(N, INT_MAX));
}

QString TZipFile::Name(int AIndex) const {
  if (!fZip || AIndex < 0) return QString();
  const char* N = zip_get_name(fZip, static_cast<zip_uint64_t>(AIndex), ZIP_FL_ENC_GUESS);
  return N ? QString::fromUtf8(N) : QString();
}

qint64 TZipFile::UncompressedSize(int AIndex) const {
  if (!fZip || AIndex < 0) return -1;
  zip_stat_t St;
  zip_stat_init(&St);
  // The size is -1 unless the stat succeeds and marks its size field as valid.
  if (zip_stat_index(fZip, static_cast<zip_uint64_t>(AIndex), 0, &St) != 0 || !(St.valid & ZIP_STAT_SIZE))
    return -1;
  return St.size > static_cast<zip_uint64_t>(INT64_MAX) ? -1 : static_cast<qint64>(St.size);
}

bool ExtractZipEntry(TZipFile& AZipFile, int AIndex, QByteArray& AStream, qint64 MaxSize) {
  AStream.clear();
  if (!AZipFile.IsOpen() || AIndex < 0 || AIndex >= AZipFile.Count()) return false;
  const qint64 Size = AZipFile.UncompressedSize(AIndex);
  // Oversized entries are refused before any byte is decompressed, for example a 100 MiB entry
  // under the default 64 MiB cap.
  if (Size < 0 || Size > MaxSize) return false;
  // An empty entry succeeds with an empty stream, without being opened.
  if (Size == 0) return true;
  zip_file_t* F = zip_fopen_index(AZipFile.Handle(), static_cast<zip_uint64_t>(AIndex), 0);
  if (!F) return false;
  QByteArray Data;
  Data.resize(Size);
  qint64 Done = 0;
  bool Ok = true;
  while (Done < Size) {
    // zip_fread may return fewer bytes than asked, so the loop asks only for what remains, and
    // Data never receives more than Size bytes.
    const zip_int64_t N = zip_fread(F, Data.data() + Done, static_cast<zip_uint64_t>(Size - Done));
    if (N <= 0) {
      Ok = false;  // shorter than the directory says, or a damaged entry
      break;
    }
    Done += N;
  }
  zip_fclose(F);
  if (!Ok) return false;
  // AStream is set only on full success, so every false return leaves it as cleared at the top.
  AStream = std::move(Data);
  return true;
}
