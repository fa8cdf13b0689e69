/*
 * Computes CRC-32 checksums of files the user picks, in a non-modal window with one table row per
 * file. AddFile reads a file's name, folder, size and times on the user-interface thread, appends
 * a row and passes the full path to a TCRCThread created on first use. The worker reads the file
 * with FileCrc32Text and posts the result back with a queued call, and TCRCFileModel::SetCrc
 * writes it into the row with the same full path. Clearing or closing stops and joins the worker
 * before the table is emptied, and a worker number lets the window drop results still queued from
 * a stopped worker.
 */
#include "ui/dialogs/zuqCRC32Calc.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/zuqShownText.h"
#include "core/zuqUtilsFormat.h"
#include "platform/zuqFd.h"
#include "platform/zuqFileSystem.h"
#include "ui/zuqDialogs.h"
#include "ui/zuqLanguageController.h"

namespace {

QString T(const char* Text) { return TranslateText(QString::fromLatin1(Text)); }

// Becomes null by itself when the window is deleted, so ShowCRC32Calc then creates a new one.
QPointer<TfmCRC32Calc> fmCRC32Calc;

QString FormatTime(const timespec& Ts) {
  // Seconds and nanoseconds to milliseconds: 12 s and 345678901 ns give 12345 ms; the
  // sub-millisecond rest is dropped.
  const QDateTime D = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(Ts.tv_sec) * 1000 + Ts.tv_nsec / 1000000);
  return ShownDateText(D);
}

}  // namespace

// ---- the checksum of one file ----

QString FileCrc32Text(const QByteArray& NativePath, const std::atomic<bool>& Stop,
                      std::atomic<std::int64_t>* BlocksRead) {
  // Not blocking on open: a named pipe picked by mistake must not hang the worker.
  const int Fd = ::open(NativePath.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (Fd < 0) return QStringLiteral("Error");
  // Closes the descriptor on every return below, including the early errors and a stop.
  const twinlark::platform::TUniqueFd Guard(Fd);
  struct stat St {};
  // Directories, devices and pipes are reported as Error rather than read.
  if (::fstat(Fd, &St) != 0 || !S_ISREG(St.st_mode)) return QStringLiteral("Error");
  std::vector<char> Buffer(CrcBlockSize);
  // The CRC-32 start value; the result is complemented when it is formatted.
  std::uint32_t Crc = 0xFFFFFFFFu;
  for (;;) {
    // Checked before each block, so a stop takes effect after at most one more read of
    // CrcBlockSize bytes and yields an empty string.
    if (Stop.load()) return QString();
    const ssize_t N = ::read(Fd, Buffer.data(), Buffer.size());
    if (N < 0) {
      // A read interrupted by a signal is retried, not treated as a failure.
      if (errno == EINTR) continue;
      return QStringLiteral("Error");  // a read failing part-way: no checksum of a part
    }
    if (N == 0) break;
    if (BlocksRead) ++*BlocksRead;
    // N never exceeds CrcBlockSize, 65521, so the cast to 16 bits loses nothing.
    UpdateCrc32(Buffer.data(), static_cast<std::uint16_t>(N), Crc);
  }
  // Zero-padded to eight digits: a complemented value of 0x1A2B prints as 00001A2B.
  return QStringLiteral("%1").arg(~Crc, 8, 16, QLatin1Char('0')).toUpper();
}

// ---- worker ----

TCRCThread::TCRCThread(QObject* Receiver, TResult OnResult)
    : fReceiver(Receiver), fOnResult(std::move(OnResult)), fThread([this] { Execute(); }) {}

// Joins the thread before the members it uses (queue, flags, callback) are destroyed.
TCRCThread::~TCRCThread() { Stop(); }

void TCRCThread::Add(const QString& FullPath) {
  {
    std::lock_guard<std::mutex> L(fQueueLock);
    fQueue.push_back(FullPath);
  }
  // Notified after the lock is released, so the woken worker does not block on it at once.
  fWake.notify_one();
}

void TCRCThread::Stop() {
  {
    std::lock_guard<std::mutex> L(fQueueLock);
    // Set under the queue lock, so the worker cannot test the condition, miss this change and then
    // sleep for good.
    fStop.store(true);
  }
  fWake.notify_one();
  // A second Stop, as when bClearClick stops the worker and the destructor runs later, finds the
  // thread no longer joinable and returns.
  if (fThread.joinable()) fThread.join();
}

void TCRCThread::Execute() {
  for (;;) {
    QString Path;
    {
      std::unique_lock<std::mutex> L(fQueueLock);
      // The predicate guards against spurious wake-ups.
      fWake.wait(L, [this] { return fStop.load() || !fQueue.empty(); });
      // Paths still queued when a stop arrives are dropped unread.
      if (fStop.load()) return;
      Path = fQueue.front();
      fQueue.pop_front();
    }
    // Read outside the lock, so Add never waits for a checksum to finish.
    const QString Crc = FileCrc32Text(QFile::encodeName(Path), fStop, &fBlocksRead);
    if (fStop.load()) return;  // the row keeps its empty cell
    QObject* R = fReceiver.data();
    // The receiver was deleted and there is nobody to report to, so the worker ends.
    if (!R) return;
    // Path, text and a copy of the callback are captured by value; the call runs on the receiver's
    // thread.
    QMetaObject::invokeMethod(
        R, [F = fOnResult, Path, Crc] { F(Path, Crc); }, Qt::QueuedConnection);
  }
}

// ---- table ----

TCRCFileModel::TCRCFileModel(QObject* Parent) : QAbstractTableModel(Parent) {}

int TCRCFileModel::rowCount(const QModelIndex& Parent) const {
  // A flat table: no item has children.
  return Parent.isValid() ? 0 : static_cast<int>(fRows.size());
}

int TCRCFileModel::columnCount(const QModelIndex& Parent) const { return Parent.isValid() ? 0 : ColumnCount; }

QVariant TCRCFileModel::data(const QModelIndex& Index, int Role) const {
  if (!Index.isValid() || Index.row() >= rowCount()) return {};
  const TRow& R = Row(Index.row());
  if (Role == Qt::DisplayRole || Role == Qt::ToolTipRole) {
    switch (Index.column()) {
      case scFileName: return R.FileName;
      // The row stores Error untranslated and only the display role translates it; the tooltip
      // keeps the stored word.
      case scCRC32: return R.Crc == QStringLiteral("Error") && Role == Qt::DisplayRole ? T("Error") : R.Crc;
      case scPath: return R.Path;
      case scDate: return R.Date;
      // The same rule applies to the size's Unknown.
      case scSize: return R.Size == QStringLiteral("Unknown") && Role == Qt::DisplayRole ? T("Unknown") : R.Size;
      case scModified: return R.Modified;
      default: return {};
    }
  }
  if (Role == Qt::TextAlignmentRole && Index.column() == scSize)
    return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
  if (Role == Qt::FontRole && Index.column() == scCRC32) {
    // Monospace, so the hexadecimal digits line up from row to row.
    QFont F;
    F.setFamily(QStringLiteral("monospace"));
    F.setStyleHint(QFont::Monospace);
    return F;
  }
  return {};
}

QVariant TCRCFileModel::headerData(int Section, Qt::Orientation Orientation, int Role) const {
  if (Orientation != Qt::Horizontal || Role != Qt::DisplayRole) return QAbstractTableModel::headerData(Section, Orientation, Role);
  // In TColumn order; translated on each call, so a language change shows once headerDataChanged
  // is emitted.
  static const char* const Names[ColumnCount] = {"File Name", "CRC32", "Path", "Date", "Size", "Modified"};
  return Section >= 0 && Section < ColumnCount ? T(Names[Section]) : QVariant();
}

QString TCRCFileModel::FullPathOf(const TRow& Row) {
  // Path is / for a file in the root folder, hence the check: / and a give /a, while /home and a
  // give /home/a.
  return Row.Path.endsWith(QLatin1Char('/')) ? Row.Path + Row.FileName : Row.Path + QLatin1Char('/') + Row.FileName;
}

int TCRCFileModel::FindRow(const QString& FullPath) const {
  // A linear search over every row, comparing rebuilt full paths.
  for (std::size_t I = 0; I < fRows.size(); ++I)
    if (FullPathOf(fRows[I]) == FullPath) return static_cast<int>(I);
  return -1;
}

int TCRCFileModel::AddRow(const TRow& Row) {
  const int I = rowCount();
  // Rows are only ever appended, so the new row's index is the old count.
  beginInsertRows(QModelIndex(), I, I);
  fRows.push_back(Row);
  endInsertRows();
  return I;
}

void TCRCFileModel::SetCrc(const QString& FullPath, const QString& Crc) {
  const int I = FindRow(FullPath);
  // The row is gone after a clear, or never existed, so the result is ignored.
  if (I < 0) return;
  fRows[static_cast<std::size_t>(I)].Crc = Crc;
  const QModelIndex Cell = index(I, scCRC32);
  emit dataChanged(Cell, Cell);
}

void TCRCFileModel::Clear() {
  // An empty table gets no reset, so the view keeps its state.
  if (fRows.empty()) return;
  beginResetModel();
  fRows.clear();
  endResetModel();
}

// ---- window ----

TfmCRC32Calc::TfmCRC32Calc(QWidget* Parent) : TZuqForm(Parent, Qt::Window) {
  setObjectName(QStringLiteral("TfmCRC32Calc"));
  setWindowTitle(QStringLiteral("CRC32 Calculator"));
  setModal(false);
  setMinimumSize(861, 249);
  resize(861, 249);

  fModel = new TCRCFileModel(this);
  sgFiles = new QTableView(this);
  sgFiles->setObjectName(QStringLiteral("sgFiles"));
  sgFiles->setProperty("zuqNoTranslate", true);  // file names and folders
  sgFiles->setModel(fModel);
  sgFiles->setAlternatingRowColors(true);
  sgFiles->setSelectionBehavior(QAbstractItemView::SelectRows);
  sgFiles->setSelectionMode(QAbstractItemView::SingleSelection);
  sgFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
  sgFiles->setWordWrap(false);
  sgFiles->setTextElideMode(Qt::ElideMiddle);
  sgFiles->verticalHeader()->hide();
  sgFiles->verticalHeader()->setDefaultSectionSize(21);
  sgFiles->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  QHeaderView* H = sgFiles->horizontalHeader();
  H->setSectionsMovable(false);
  H->setSectionResizeMode(QHeaderView::Interactive);
  H->setStretchLastSection(false);
  H->setHighlightSections(false);
  // Starting widths in TColumn order; the stretch and fit-to-contents modes set below then take
  // over for every column except the file name.
  const int Widths[TCRCFileModel::ColumnCount] = {150, 82, 240, 138, 80, 138};
  for (int C = 0; C < TCRCFileModel::ColumnCount; ++C) sgFiles->setColumnWidth(C, Widths[C]);
  H->setSectionResizeMode(TCRCFileModel::scPath, QHeaderView::Stretch);
  // Checksums, dates and sizes are never cut; names and folders share what is left.
  for (int C : {TCRCFileModel::scCRC32, TCRCFileModel::scDate, TCRCFileModel::scSize, TCRCFileModel::scModified})
    H->setSectionResizeMode(C, QHeaderView::ResizeToContents);

  auto* V = new QVBoxLayout(this);
  V->setContentsMargins(8, 8, 8, 8);
  V->addWidget(sgFiles, 1);
  auto* B = new QHBoxLayout();
  bBrowse = new QPushButton(QStringLiteral("Browse"), this);
  bBrowse->setObjectName(QStringLiteral("bBrowse"));
  bClear = new QPushButton(QStringLiteral("Clear"), this);
  bClear->setObjectName(QStringLiteral("bClear"));
  bClose = new QPushButton(QStringLiteral("Close"), this);
  bClose->setObjectName(QStringLiteral("bClose"));
  for (QPushButton* P : {bBrowse, bClear, bClose}) {
    P->setAutoDefault(false);
    P->setMinimumWidth(90);
  }
  B->addWidget(bBrowse);
  B->addWidget(bClear);
  B->addStretch(1);
  B->addWidget(bClose);
  V->addLayout(B);

  connect(bBrowse, &QPushButton::clicked, this, [this] { bBrowseClick(); });
  connect(bClear, &QPushButton::clicked, this, [this] { bClearClick(); });
  connect(bClose, &QPushButton::clicked, this, [this] { close(); });
  // Headers come from headerData, so a language change only needs the views told to ask again.
  if (LanguageController())
    connect(LanguageController(), &TLanguageController::languageChanged, this,
            [this] { emit fModel->headerDataChanged(Qt::Horizontal, 0, TCRCFileModel::ColumnCount - 1); });
  RegisterForTranslation();
}

// Joins the worker in the body, while the form and its model are still whole.
TfmCRC32Calc::~TfmCRC32Calc() { FCRCThread.reset(); }

void TfmCRC32Calc::bBrowseClick() {
  QString FileName;
  if (!Dialogs().PickOpenFile(T("Open"), T("All files") + QStringLiteral(" (*)|*"), this, FileName)) return;
  AddFile(FileName);
}

void TfmCRC32Calc::AddFile(const QString& FileName) {
  // A name that cannot stand for a file is ignored.
  if (FileName.trimmed().isEmpty() || FileName.contains(QChar(0)) || !QDir::isAbsolutePath(FileName)) return;
  // Cleaned, so /a/./b and /a//b find the same row as /a/b.
  const QString Full = QDir::cleanPath(FileName);
  const int Existing = fModel->FindRow(Full);
  // A file already listed is only selected, and no second checksum is queued.
  if (Existing >= 0) {
    sgFiles->selectRow(Existing);
    return;
  }
  const QFileInfo Info(Full);
  TCRCFileModel::TRow Row;
  Row.FileName = Info.fileName();
  Row.Path = Info.path();
  // Everything the row shows is read before it is added: size "Unknown" and empty dates where they cannot be
  // read (or the file system keeps no creation time).
  Row.Size = QStringLiteral("Unknown");
  const QByteArray Native = QFile::encodeName(Full);
  struct stat St {};
  // A size is read only for a regular file; anything else keeps Unknown.
  if (::stat(Native.constData(), &St) == 0 && S_ISREG(St.st_mode)) {
    QString S;
    if (GetFileSizeText(Full, S)) Row.Size = S;
  }
  twinlark::platform::TFileTimes Times;
  // ReadFileTimes returns 0 on success as used here; otherwise both dates stay empty.
  if (twinlark::platform::ReadFileTimes(Native, Times) == 0) {
    if (Times.HasBirth) Row.Date = FormatTime(Times.Birth);
    Row.Modified = FormatTime(Times.Modify);
  }
  sgFiles->selectRow(fModel->AddRow(Row));
  // The worker starts with the first file after construction or after a clear, and its callback
  // carries the number taken here. Example: after a clear fWorkerNo is 2, the next worker takes 3,
  // and results still queued from worker 1 fail the comparison and are dropped.
  if (!FCRCThread)
    FCRCThread = std::make_unique<TCRCThread>(this, [this, No = ++fWorkerNo](const QString& P, const QString& C) {
      if (No == fWorkerNo) fModel->SetCrc(P, C);
    });
  // The key is rebuilt with FullPathOf, the same function that FindRow and SetCrc compare against.
  FCRCThread->Add(TCRCFileModel::FullPathOf(Row));
}

void TfmCRC32Calc::bClearClick() {
  // The worker is stopped before the table changes, so it never computes for a row that is gone.
  if (FCRCThread) {
    FCRCThread->Stop();
    FCRCThread.reset();
    // Invalidates the stopped worker's number for results still in the event queue.
    ++fWorkerNo;
  }
  fModel->Clear();
  sgFiles->clearSelection();
}

void TfmCRC32Calc::closeEvent(QCloseEvent* E) {
  // Each close stops the worker and empties the table.
  bClearClick();
  TZuqForm::closeEvent(E);
}

TfmCRC32Calc* CRC32CalcWindow() { return fmCRC32Calc.data(); }

void ShowCRC32Calc() {
  if (!fmCRC32Calc) {
    // It goes with the main window; without one, when the program ends (its worker is joined either way).
    fmCRC32Calc = new TfmCRC32Calc(ZuqMainWindow());
    // No parent means no main window existed and nothing would delete the window, so it is deleted
    // when the program quits.
    if (!fmCRC32Calc->parent())
      QObject::connect(qApp, &QCoreApplication::aboutToQuit, fmCRC32Calc.data(), &QObject::deleteLater);
  }
  // Shown, raised and activated, so an open but hidden or covered window comes to the front.
  fmCRC32Calc->show();
  fmCRC32Calc->raise();
  fmCRC32Calc->activateWindow();
}
