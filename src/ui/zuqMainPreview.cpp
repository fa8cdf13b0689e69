#include "ui/zuqMainPreview.h"

#include <QBoxLayout>
#include <QEvent>
#include <QFile>
#include <QHeaderView>
#include <QIcon>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>

#include "core/zuqSettings.h"
#include "core/zuqUtilsFormat.h"
#include "core/zuqUtilsFs.h"
#include "engine/zuqScanEngine.h"
#include "engine/zuqScanEngineBridge.h"
#include "ui/dialogs/zuqWaitProgress.h"
#include "ui/zuqControlUtils.h"
#include "ui/zuqFilePreview.h"
#include "ui/zuqGridUtils.h"
#include "ui/zuqLanguageController.h"
#include "ui/zuqMainLookLogic.h"
#include "ui/zuqPicturePair.h"
#include "engine/zuqPicturePrint.h"
#include "engine/zuqSoundPrint.h"
#include "engine/tags/zuqAudioTag.h"
#include "ui/zuqUtilsGui.h"
#include "ui/zuqSummaryChart.h"

TMainPreview::TMainPreview(TMainWindowDoor* Main, TScanPartDoor* AScan)
    : QObject(Main->MainForm), fMain(Main), fScan(AScan) {
  setObjectName(QStringLiteral("MainPreview"));
  TScanPartDoor* S = Scan();
  QWidget* Panel = S->PreviewPanel;
  auto* PV = qobject_cast<QVBoxLayout*>(Panel->layout());

  cbHeaderPwP = new QLabel(QStringLiteral("Preview"), Panel);
  cbHeaderPwP->setObjectName(QStringLiteral("cbHeaderPwP"));
  cbHeaderPwP->setFixedHeight(22);
  cbHeaderPwP->setAlignment(Qt::AlignCenter);
  // The chart and the preview share one place: a built preview covers the chart, a drawn chart the preview. Both
  // keep the place's size, so a preview is read at the size it is shown.
  layPreviewStack = new QStackedWidget(Panel);
  layPreviewStack->setObjectName(QStringLiteral("layPreviewStack"));
  PreviewBackground = new TFilePreview(layPreviewStack);
  PreviewBackground->setObjectName(QStringLiteral("PreviewBackground"));
  PreviewBackground->SetPreviewSource([this] { return PreviewSource(); });
  PreviewBackground->SetReadySource(
      [this](TFilePreview::TReadyPreview& R) { return PicturePairPreview(R) || SoundPreview(R) || CloudPreview(R); });
  btnPlaySound = new QPushButton(QStringLiteral("Play"), Panel);
  btnPlaySound->setObjectName(QStringLiteral("btnPlaySound"));
  btnPlaySound->setToolTip(QStringLiteral("Opens the file in the desktop's player"));
  btnPlaySound->setVisible(false);
  connect(btnPlaySound, &QPushButton::clicked, this, [this] { PlaySound(); });
  if (PV) {
    PV->removeWidget(S->layChart);
    PV->insertWidget(0, cbHeaderPwP);
    PV->addWidget(layPreviewStack, 1);
    PV->addWidget(btnPlaySound, 0, Qt::AlignHCenter);
  }
  layPreviewStack->addWidget(S->layChart);
  layPreviewStack->addWidget(PreviewBackground);
  layPreviewStack->setCurrentWidget(S->layChart);
  connect(PreviewBackground, &TFilePreview::previewShown, this, [this] {
    if (PreviewBackground->GetPreviewKind() != pkNone) layPreviewStack->setCurrentWidget(PreviewBackground);
  });
  S->layChart->installEventFilter(this);

  // The switch stands left of the step-3 control block in the category bar.
  btnPreview = new QPushButton(S->Category);
  btnPreview->setObjectName(QStringLiteral("btnPreview"));
  btnPreview->setCheckable(true);
  btnPreview->setCursor(Qt::PointingHandCursor);
  btnPreview->setFocusPolicy(Qt::NoFocus);
  btnPreview->setFixedSize(40, 30);
  btnPreview->setIconSize(QSize(28, 18));
  if (auto* CH = qobject_cast<QHBoxLayout*>(S->Category->layout())) {
    const int At = CH->count() > 0 ? CH->count() - 1 : 0;  // before the control block, the bar's last item
    CH->insertWidget(At, btnPreview);
  }
  connect(btnPreview, &QPushButton::clicked, this, [this] { btnPreviewClick(); });

  S->PreviewSplitter->installEventFilter(this);
  connect(S->PreviewSplitter, &QSplitter::splitterMoved, this, [this] { fUserSize = true; });
  if (TZuqGrid* G = S->Grid(); G && G->selectionModel()) {
    connect(G->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] { UpdatePreview(); });
    // A click on the row that is current already (the first row, made current while the preview could not show,
    // before step 3 was open) changes no row: the preview is asked for all the same; a row shown stays as it is.
    connect(G, &QAbstractItemView::clicked, this, [this] { UpdatePreview(); });
  }
  fMain->tiStep3->installEventFilter(this);
  if (TLanguageController* L = LanguageController()) {
    L->TranslateComponent(cbHeaderPwP);
    L->TranslateComponent(btnPlaySound);
  }
  ApplyPreviewState();
}


bool TMainPreview::PreviewAllowed() const {
  return !Scan()->PreviewPanel->isHidden() && fMain->ActiveStep() == 3 && Scan()->StartTag() != 1 &&
         !fMain->InterfaceDisabled();
}

void TMainPreview::UpdatePreview() {
  btnPlaySound->setVisible(IsSoundMode(Settings.ComparisonMode()) && PreviewItem() != nullptr);
  if (!PreviewAllowed()) return;
  // The stack lays out only the page it shows: the preview takes the place's size before it reads a picture.
  if (layPreviewStack->currentWidget() != PreviewBackground) PreviewBackground->resize(layPreviewStack->size());
  PreviewBackground->UpdatePreview();
}

PFileItem TMainPreview::PreviewItem() const {
  if (!PreviewAllowed()) return nullptr;
  TZuqGrid* G = Scan()->Grid();
  if (!G || !fMain->fGridModel || fMain->fGridModel->RowCount() == 0) return nullptr;
  const int Row = G->Selected();
  if (Row < 0 || !EngineItemValid(Row)) return nullptr;
  return EngineItem(Row);
}

QString TMainPreview::PreviewSource() const {
  const PFileItem Item = PreviewItem();
  if (!Item) return QString();
  const std::uint8_t Mode = Settings.ComparisonMode();
  QString Name;
  if (IsPhotoLibraryMode(Mode)) {
    PhotoGetPreviewFilePath(Item, Name);
    return Name;
  }
  // The cloud modes fetch their thumbnails through their plug-in (CloudPreview); they have no local file.
  if (IsCloudMode(Mode)) return QString();
  GetItemFullName(Item, Name);
  return RemoveLongPathPrefix(Name);
}

bool TMainPreview::CloudPreview(TFilePreview::TReadyPreview& Ready) const {
  if (!IsCloudMode(Settings.ComparisonMode())) return false;
  const PFileItem Item = PreviewItem();
  if (!Item) return false;
  // The thumbnail comes from the service; the please-wait window stands while it is fetched.
  TfmWaitProgress::ExecuteWaitProgress(QString());
  const QByteArray Picture = PluginGetThumbnail(Item);
  TfmWaitProgress::CloseWaitProgress();
  Ready.Image = QImage::fromData(Picture);
  // A cloud item's place is the folder's display path, whose parts "\\" separates.
  QString Path, Name;
  GetItemPath(Item, Settings.ComparisonMode(), Path);
  GetItemName(Item, Name);
  Ready.FileInfo = Path.endsWith(QLatin1Char('\\')) ? Path + Name : Path + QLatin1Char('\\') + Name;
  Ready.Size = FormatFileSize(Item->Size);
  return true;
}

bool TMainPreview::PicturePairPreview(TFilePreview::TReadyPreview& Ready) const {
  if (!IsPicturesMode(Settings.ComparisonMode())) return false;
  const PFileItem Item = PreviewItem();
  if (!Item || Item->DupGroup == 0) return false;
  const int Count = EngineItemCount();
  int KeptAt = -1;
  for (int K = 0; K < Count && KeptAt < 0; ++K)
    if (const PFileItem I = EngineItem(K); I && I->DupGroup == Item->DupGroup && I->Picture && I->Picture->Kept) KeptAt = K;
  if (KeptAt < 0) return false;
  const PFileItem Kept = EngineItem(KeptAt);
  const auto Similarity = [](const PFileItem I) {
    return I->Picture ? QStringLiteral(" (%1 %)").arg(I->Picture->Similarity) : QString();
  };
  const QSize Area = PreviewBackground->size() * 0.9;
  if (Item != Kept) {
    Ready.Image = PicturePairImage(QFile::decodeName(Item->NativeFullName()), QFile::decodeName(Kept->NativeFullName()),
                                   Area, TranslateText(QStringLiteral("Selected")) + Similarity(Item),
                                   TranslateText(QStringLiteral("Kept")));
  } else {
    // The kept picture itself is selected: it stands beside the group's next member (after it in the list, else
    // before it), each side saying which it is.
    PFileItem Next = nullptr;
    for (int Step = 1; Step < Count && !Next; ++Step)
      if (const PFileItem I = EngineItem((KeptAt + Step) % Count); I && I != Kept && I->DupGroup == Kept->DupGroup)
        Next = I;
    if (!Next) return false;
    Ready.Image = PicturePairImage(QFile::decodeName(Kept->NativeFullName()), QFile::decodeName(Next->NativeFullName()),
                                   Area,
                                   QStringLiteral("%1 (%2)").arg(TranslateText(QStringLiteral("Selected")),
                                                                 TranslateText(QStringLiteral("Kept"))),
                                   TranslateText(QStringLiteral("Similar")) + Similarity(Next));
  }
  Ready.FileInfo = Item->FullName();
  Ready.Size = FormatFileSize(Item->Size);
  return true;
}

bool TMainPreview::SoundPreview(TFilePreview::TReadyPreview& Ready) const {
  if (!IsSoundMode(Settings.ComparisonMode())) return false;
  const PFileItem Item = PreviewItem();
  if (!Item) return false;
  const QString Path = QFile::decodeName(Item->NativeFullName());
  QStringList Lines;
  const auto Line = [&Lines](const char* Label, const QString& Value) {
    if (!Value.trimmed().isEmpty()) Lines << TranslateText(QString::fromLatin1(Label)) + QStringLiteral(": ") + Value.trimmed();
  };
  if (const auto Tags = TAudioParserClass::Recognize(Path)) {
    Line("Title", Tags->Title());
    Line("Artist", Tags->Artist());
    Line("Album", Tags->Album());
    Line("Year", Tags->Year());
  }
  if (Lines.isEmpty()) Lines << TranslateText(QStringLiteral("No music tags"));
  Lines << QString();
  if (const twinlark::sounds::TSoundInfo* S = Item->Sound.get()) {
    Line("Duration", twinlark::sounds::DurationText(S->DurationMs));
    Line("Format", S->Format);
    Line("Bit Rate", twinlark::sounds::BitrateText(S->Bitrate));
    if (S->Kept)
      Lines << TranslateText(QStringLiteral("Kept (the best copy)"));
    else
      Line("Similarity", QStringLiteral("%1 %").arg(S->Similarity));
  }
  const QSize Area = PreviewBackground->size() * 0.9;
  QImage Image(Area.expandedTo(QSize(200, 160)), QImage::Format_ARGB32_Premultiplied);
  Image.fill(Qt::transparent);
  {
    QPainter P(&Image);
    QFont F = PreviewBackground->font();
    F.setPixelSize(14);
    P.setFont(F);
    P.setPen(QColor(0x33, 0x33, 0x33));
    P.drawText(Image.rect().adjusted(8, 8, -8, -8), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, Lines.join(u'\n'));
  }
  Ready.Image = Image;
  Ready.FileInfo = Item->FullName();
  Ready.Size = FormatFileSize(Item->Size);
  return true;
}

void TMainPreview::PlaySound() {
  const PFileItem Item = PreviewItem();
  if (!Item) return;
  OpenFileDefault(QFile::decodeName(Item->NativeFullName()), true);
}

void TMainPreview::ResetPreview() {
  PreviewBackground->ResetFilePreview();
  layPreviewStack->setCurrentWidget(Scan()->layChart);
}

void TMainPreview::SetSwitchLook(bool On) {
  // imgPreviewActive / imgPreviewInactive: the switch's two pictures.
  QPixmap P;
  try {
    LoadBitmapFromResource(P, On ? QStringLiteral("eyeActive") : QStringLiteral("eyeDeActive"));
  } catch (const std::exception&) {
  }
  btnPreview->setIcon(QIcon(P));
  SetZuqStyle(btnPreview, On ? QStringLiteral("btnPreviewOn") : QStringLiteral("btnPreviewOff"));
}

void TMainPreview::btnPreviewClick() {
  ResetPreview();
  Settings.ShowPreview = btnPreview->isChecked();
  Settings.SaveSettings(false);
  SetSwitchLook(Settings.ShowPreview);
  Scan()->PreviewPanel->setVisible(Settings.ShowPreview);
  if (Settings.ShowPreview) {
    LayoutPanel();
    UpdatePreview();
  }
}

void TMainPreview::ApplyPreviewState() {
  const MainLogic::TPreviewRule Rule = fMain->ModeView().Preview;
  btnPreview->setVisible(Rule != MainLogic::TPreviewRule::HideAll);
  const bool On = Rule == MainLogic::TPreviewRule::HideAll ? false : Settings.ShowPreview;
  const QSignalBlocker Block(btnPreview);
  btnPreview->setChecked(On);
  SetSwitchLook(On);
  if (Rule == MainLogic::TPreviewRule::FromSettings) Scan()->PreviewPanel->setVisible(On);
}

void TMainPreview::SetBalloonNeedClearPrew(bool Value) {
  fBalloonNeedClearPrew = Value;
  PreviewBackground->SetHeldBack(Value);
}

void TMainPreview::LayoutPanel() {
  QSplitter* Sp = Scan()->PreviewSplitter;
  QWidget* Panel = Scan()->PreviewPanel;
  if (fInLayout || Panel->isHidden() || Sp->count() < 2) return;
  fInLayout = true;
  const int D = Sp->width();
  TZuqGrid* G = Scan()->Grid();
  // The grid's last column stretches; the columns' own widths are what the data needs.
  int Columns = 0;
  if (G) {
    QHeaderView* H = G->horizontalHeader();
    for (int C = 0; C + 1 < H->count(); ++C)
      if (!H->isSectionHidden(C)) Columns += H->sectionSize(C);
  }
  const int W = MainLook::PreviewPanelWidth(Panel->width(), D, Columns, fUserSize);
  const int Wanted = std::max(W, Panel->minimumWidth());
  if (Wanted != Panel->width() && D > Wanted) Sp->setSizes({D - Wanted - Sp->handleWidth(), Wanted});
  fInLayout = false;
}

bool TMainPreview::eventFilter(QObject* Watched, QEvent* E) {
  if (Watched == Scan()->layChart && E->type() == QEvent::Show &&
      layPreviewStack->currentWidget() == PreviewBackground) {
    // The chart was drawn again (a new scan or list, or after an action): the old preview goes, and the
    // current row, when there is one, is previewed again from its file as it is now.
    PreviewBackground->ResetFilePreview();
    layPreviewStack->setCurrentWidget(Scan()->layChart);
    UpdatePreview();
  } else if (Watched == Scan()->PreviewSplitter && E->type() == QEvent::Resize) {
    LayoutPanel();
  } else if (Watched == fMain->tiStep3 && E->type() == QEvent::Show) {
    ApplyPreviewState();
    LayoutPanel();
    UpdatePreview();
  }
  return QObject::eventFilter(Watched, E);
}
