#include "plugins/media/ui/zuqiTunesFolderBrowse.h"

#include <QCollator>
#include <QCoreApplication>
#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QLocale>
#include <QThread>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <thread>
#include <vector>

#include "plugins/media/ui/zuqMediaResources.h"
#include "core/zuqSettings.h"
#include "plugins/media/zuqScanITunes.h"
#include "platform/zuqSpecialPaths.h"
#include "ui/dialogs/zuqWaitProgress.h"
#include "ui/zuqLanguageController.h"
#include "ui/zuqControlUtils.h"
#include "ui/zuqDialogs.h"
#include "ui/zuqToolTips.h"

namespace {
constexpr int FolderRole = Qt::UserRole + 1;

QLabel* HiddenPicture(QWidget* Parent, const char* Name, const char* Resource) {
  auto* L = new QLabel(Parent);
  L->setObjectName(QString::fromLatin1(Name));
  QPixmap P;
  try {
    LoadBitmapFromResource(P, QString::fromLatin1(Resource));
  } catch (...) {
  }
  if (!P.isNull()) P = P.scaled(16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  L->setPixmap(P);
  L->hide();
  return L;
}

// Keeps the playlist an item stands for.
struct TFolderHolder {
  IVirtualFolderPtr Folder;
};
}  // namespace

Q_DECLARE_METATYPE(TFolderHolder)

TfrITFolderBrowse::TfrITFolderBrowse(QWidget* Parent) : TZuqForm(Parent) {
  InitMediaResources();
  setObjectName(QStringLiteral("TfrITFolderBrowse"));
  setWindowTitle(QStringLiteral("Please Select Folder"));
  resize(338, 412);
  setMinimumSize(338, 412);
  auto* V = new QVBoxLayout(this);
  V->setContentsMargins(20, 20, 20, 12);
  V->setSpacing(10);
  FoldersTree = new QTreeWidget(this);
  FoldersTree->setObjectName(QStringLiteral("FoldersTree"));
  FoldersTree->setProperty("zuqNoTranslate", true);  // playlist names are never translated
  FoldersTree->setHeaderHidden(true);
  FoldersTree->setIconSize(QSize(16, 16));
  FoldersTree->setWordWrap(false);
  FoldersTree->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  FoldersTree->header()->setStretchLastSection(false);
  SetZuqStyle(FoldersTree, QStringLiteral("tvFolderListStyle1"));
  FoldersTree->installEventFilter(this);
  V->addWidget(FoldersTree, 1);

  Layout1 = new QWidget(this);
  Layout1->setObjectName(QStringLiteral("Layout1"));
  auto* B = new QHBoxLayout(Layout1);
  B->setContentsMargins(0, 0, 0, 0);
  B->addStretch(1);
  bOk = new QPushButton(QStringLiteral("OK"), Layout1);
  bOk->setObjectName(QStringLiteral("bOk"));
  bOk->setDefault(true);
  Cancel = new QPushButton(QStringLiteral("Cancel"), Layout1);
  Cancel->setObjectName(QStringLiteral("Cancel"));
  B->addWidget(bOk);
  B->addWidget(Cancel);
  V->addWidget(Layout1);

  imFolder = HiddenPicture(this, "imFolder", "ITFolder");
  imFolderColor = HiddenPicture(this, "imFolderColor", "ITFolderColor");
  imFolderDark = HiddenPicture(this, "imFolderDark", "ITFolderDark");
  imMaster = HiddenPicture(this, "imMaster", "ITMaster");
  imMusic = HiddenPicture(this, "imMusic", "ITMusic");

  connect(bOk, &QPushButton::clicked, this, [this] {
    if (SelectedFolder()) done(mrOk);
  });
  // OK stands for the playlist chosen: without one it cannot be pressed, rather than closing on nothing.
  auto UpdateOk = [this] { bOk->setEnabled(SelectedFolder() != nullptr); };
  connect(FoldersTree, &QTreeWidget::itemSelectionChanged, this, UpdateOk);
  connect(FoldersTree, &QTreeWidget::currentItemChanged, this, UpdateOk);
  bOk->setEnabled(false);
  connect(Cancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
  connect(FoldersTree, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* Item, int) {
    if (Item) done(mrOk);
  });
  RegisterForTranslation();
}

TfrITFolderBrowse::~TfrITFolderBrowse() { FreeToolTip(); }

bool TfrITFolderBrowse::eventFilter(QObject* Watched, QEvent* E) {
  if (Watched == FoldersTree) {
    if (E->type() == QEvent::Enter && !Hint.isEmpty()) ShowToolTip(FoldersTree, Hint);
    if (E->type() == QEvent::Leave) FreeToolTip();
  }
  return TZuqForm::eventFilter(Watched, E);
}

QPixmap TfrITFolderBrowse::IconOf(const IVirtualFolderPtr& AFolder) const {
  auto* P = dynamic_cast<TPlayList*>(AFolder.get());
  if (!P) return imFolderColor->pixmap();
  if (P->fIsMaster) return imMaster->pixmap();
  switch (P->fITunesTypeList) {
    case itlNone: return P->fIsFolder ? imFolder->pixmap() : imFolderColor->pixmap();
    case itlMusic: return imMusic->pixmap();
    case itlAudiobooks: return QPixmap();
    default: return imFolderColor->pixmap();
  }
}

void TfrITFolderBrowse::FillTree(QTreeWidgetItem* AParent, const IVirtualFolderPtr& AFolder) {
  if (!VirtualFSEnumerator) return;
  // Playlist names sort as the user's language does, ignoring case (the plain "C" locale has no order of its
  // own for letters beyond ASCII: English order stands in).
  QLocale Language;
  if (Language.language() == QLocale::C) Language = QLocale(QLocale::English, QLocale::UnitedStates);
  QCollator Order(Language);
  Order.setCaseSensitivity(Qt::CaseInsensitive);
  Order.setNumericMode(true);
  // Level by level with a list of its own, not by recursion: however deep the source nests, the stack stays
  // the same. Each folder is listed once.
  std::vector<std::pair<QTreeWidgetItem*, IVirtualFolderPtr>> Pending{{AParent, AFolder}};
  std::vector<QTreeWidgetItem*> Filled;
  while (!Pending.empty()) {
    auto [Parent, Folder] = std::move(Pending.back());
    Pending.pop_back();
    for (const IVirtualFolderPtr& F : VirtualFSEnumerator->GetVirtualSubFolders(Folder)) {
      if (!F) continue;
      auto* Item = new TTreeViewItemZuq();
      Item->setText(0, F->DisplayName());
      Item->setData(0, FolderRole, QVariant::fromValue(TFolderHolder{F}));
      const QPixmap Icon = IconOf(F);
      if (!Icon.isNull()) Item->SetIcon(Icon);
      if (Parent)
        Parent->addChild(Item);
      else
        FoldersTree->addTopLevelItem(Item);
      Filled.push_back(Item);
      Pending.emplace_back(Item, F);
    }
  }
  // Every item's children sorted by name; the top level keeps the source's order.
  for (QTreeWidgetItem* Item : Filled) {
    if (Item->childCount() < 2) continue;
    QList<QTreeWidgetItem*> Children = Item->takeChildren();
    std::stable_sort(Children.begin(), Children.end(), [&Order](QTreeWidgetItem* A, QTreeWidgetItem* B) {
      return Order.compare(A->text(0), B->text(0)) < 0;
    });
    Item->addChildren(Children);
  }
}

IVirtualFolderPtr TfrITFolderBrowse::SelectedFolder() const {
  const QList<QTreeWidgetItem*> Sel = FoldersTree->selectedItems();
  // The item the keyboard is on stands for the choice when no item is selected.
  QTreeWidgetItem* Item = Sel.isEmpty() ? FoldersTree->currentItem() : Sel.first();
  return Item ? Item->data(0, FolderRole).value<TFolderHolder>().Folder : nullptr;
}

int BrowseITunesPlaylist(const QString& aTitle, const QString& aPrompt, bool, IVirtualFolderPtr& aUserDir,
                         const IVirtualFolderPtr& aInitialDir, IVirtualFSEnumerator* aEnumerator) {
  aUserDir = nullptr;
  TfrITFolderBrowse Form(ZuqMainWindow());
  Form.setWindowTitle(aTitle);
  Form.Hint = aPrompt;
  Form.VirtualFSEnumerator = aEnumerator;
  Form.FoldersTree->setUpdatesEnabled(false);
  Form.FillTree(nullptr, aInitialDir);
  Form.FoldersTree->setUpdatesEnabled(true);
  if (Form.FoldersTree->topLevelItemCount() == 0) return mrCancel;
  Form.FoldersTree->topLevelItem(0)->setExpanded(true);
  const int R = Dialogs().ExecModal(Form);
  IVirtualFolderPtr Chosen = Form.SelectedFolder();
  if (R != mrOk || !Chosen) return mrCancel;
  aUserDir = Chosen;
  return mrOk;
}

TfmiTunes::TfmiTunes(QWidget* Parent) : TZuqForm(Parent, Qt::Dialog | Qt::FramelessWindowHint) {
  InitMediaResources();
  setObjectName(QStringLiteral("TfmiTunes"));
  setFixedSize(560, 268);
  imgBackground = new QLabel(this);
  imgBackground->setObjectName(QStringLiteral("imgBackground"));
  imgBackground->setGeometry(0, 0, 560, 268);
  imgBackground->setStyleSheet(QStringLiteral("background: #F4F6F8; border: 1px solid #C9D1D9;"));
  imgWarning = new QLabel(this);
  imgWarning->setObjectName(QStringLiteral("imgWarning"));
  imgWarning->setGeometry(32, 40, 48, 48);
  imgWarning->setText(QStringLiteral("!"));
  imgWarning->setAlignment(Qt::AlignCenter);
  imgWarning->setStyleSheet(
      QStringLiteral("background: #F0A020; color: white; border-radius: 24px; font-size: 30px; font-weight: bold;"));
  Text1 = new QLabel(this);
  Text1->setProperty("zuqNoTranslate", true);  // set translated below, with the product's name
  Text1->setText(TranslateText(QStringLiteral("$APP_NAME$ cannot find a music library file.")));
  Text1->setObjectName(QStringLiteral("Text1"));
  Text1->setGeometry(100, 40, 430, 48);
  Text1->setWordWrap(true);
  QFont F1 = Text1->font();
  F1.setPixelSize(18);
  Text1->setFont(F1);
  // Where the library file goes on this system, and the settings key that names a file kept elsewhere.
  QString SettingsFile;
  GetSettingsFileName(SettingsFile);
  Text2 = new QLabel(this);
  Text2->setProperty("zuqNoTranslate", true);
  Text2->setText(TranslateText(QStringLiteral("Copy the library's XML file \"iTunes Music Library.xml\" into the "
                                              "folder \"%1\", or name the file with the key ITunesLibraryXml in the "
                                              "[Sources] section of the settings file \"%2\"."))
                     .arg(twinlark::platform::MusicFolder() + QStringLiteral("/iTunes"), SettingsFile));
  Text2->setObjectName(QStringLiteral("Text2"));
  Text2->setGeometry(100, 96, 440, 100);
  Text2->setWordWrap(true);
  QFont F2 = Text2->font();
  F2.setPixelSize(13);
  Text2->setFont(F2);
  Image4 = new QPushButton(QStringLiteral("Continue"), this);
  Image4->setObjectName(QStringLiteral("Image4"));
  Image4->setGeometry(400, 205, 130, 36);
  Image4->setDefault(true);
  imgClose = new QPushButton(QStringLiteral("×"), this);
  imgClose->setObjectName(QStringLiteral("imgClose"));
  imgClose->setProperty("zuqNoTranslate", true);
  imgClose->setFlat(true);
  imgClose->setGeometry(530, 6, 24, 24);
  connect(Image4, &QPushButton::clicked, this, [this] { done(mrOk); });
  connect(imgClose, &QPushButton::clicked, this, [this] { done(mrCancel); });
  RegisterForTranslation();
}

TfmReadLibrary::TfmReadLibrary(QWidget* Parent)
    : TZuqForm(Parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setObjectName(QStringLiteral("TfmReadLibrary"));
  setWindowTitle(QStringLiteral("Music Library"));
  auto* V = new QVBoxLayout(this);
  V->setContentsMargins(20, 16, 20, 12);
  auto* H = new QHBoxLayout();
  AniIndicator = new TAniIndicator(this);
  AniIndicator->setObjectName(QStringLiteral("AniIndicator"));
  AniIndicator->setFixedSize(24, 24);
  lbStatus = new QLabel(QStringLiteral("Reading the music library..."), this);
  lbStatus->setObjectName(QStringLiteral("lbStatus"));
  H->addWidget(AniIndicator);
  H->addWidget(lbStatus, 1);
  V->addLayout(H);
  auto* B = new QHBoxLayout();
  B->addStretch(1);
  bCancel = new QPushButton(QStringLiteral("Cancel"), this);
  bCancel->setObjectName(QStringLiteral("bCancel"));
  B->addWidget(bCancel);
  V->addLayout(B);
  setMinimumWidth(320);
  connect(bCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
  RegisterForTranslation();
}

void TfmReadLibrary::reject() { done(mrCancel); }

bool ReadITunesLibraryWithWait(TiTunesXMLfs& APlugin) {
  APlugin.CancelRead = false;
  TfmReadLibrary W(ZuqMainWindow());
  bool Ok = false;
  // The library file may be large: it is read on a worker thread while the wait window keeps the program
  // answering; Cancel (or closing the window) stops the reading.
  std::thread Reader([&APlugin, &Ok, &W] {
    try {
      Ok = APlugin.Init();
    } catch (...) {
      Ok = false;
    }
    W.Finished = true;
    QMetaObject::invokeMethod(&W, [&W] { W.done(mrOk); }, Qt::QueuedConnection);
  });
  const int R = Dialogs().ExecModal(W);
  if (R != mrOk && !W.Finished) APlugin.CancelRead = true;
  Reader.join();
  APlugin.CancelRead = false;
  return Ok;
}

namespace {
// While it lives, the first window shown (the message box) is centred over AMain when it appears.
class TCentreOverMain : public QObject {
 public:
  explicit TCentreOverMain(QWidget* AMain) : fMain(AMain) {
    if (fMain && fMain->isVisible() && !fMain->isMinimized()) qApp->installEventFilter(this);
  }
  ~TCentreOverMain() override { qApp->removeEventFilter(this); }
  bool eventFilter(QObject* O, QEvent* E) override {
    if (E->type() == QEvent::Show && O->isWidgetType() && O != fMain) {
      auto* W = static_cast<QWidget*>(O);
      if (W->isWindow()) {
        qApp->removeEventFilter(this);
        if (fMain) AlignCenter(W, fMain);
      }
    }
    return false;
  }

 private:
  QPointer<QWidget> fMain;
};
}  // namespace

void InstallITunesWindows() {
  TiTunesXMLfs::PickerHook = &BrowseITunesPlaylist;
  TiTunesXMLfs::ReadHook = &ReadITunesLibraryWithWait;
  TiTunesXMLfs::ErrorHook = [](const QString& Message) {
    // Told on the window's thread, whichever thread read the file.
    QCoreApplication* App = QCoreApplication::instance();
    if (!App) return;
    auto Show = [Message] {
      // A reading on the scan's thread may end while another program is in front: the box comes up over the
      // main window, which is brought forward first. The box is placed over it by the program itself, not left
      // to a window manager that may not be there.
      QWidget* Main = ZuqMainWindow();
      if (Main && (Main->isVisible() || Main->isMinimized())) BringWindowToFront(Main);
      TCentreOverMain Centre(Main);
      Dialogs().MessageDlg(Message, mtError, mbOK);
    };
    if (QThread::currentThread() == App->thread())
      Show();
    else
      QMetaObject::invokeMethod(App, Show, Qt::QueuedConnection);
  };
  TiTunesXMLfs::WarningHook = [] {
    TfmiTunes W(ZuqMainWindow());
    Dialogs().ExecModal(W);
  };
}
