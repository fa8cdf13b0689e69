#pragma once
// The CRC-32 calculator TfmCRC32Calc: the one window that is not modal. The user adds files; each row shows the
// file's name, checksum, folder, dates and size. The checksums come from a worker thread (TCRCThread) that reads
// each file in blocks, so the window stays responsive with large files; it hands each result to the
// user-interface thread by a queued call and shares no lock with the table.
//
//   ShowCRC32Calc();   // creates the window or brings the open one to the front
#include <QAbstractTableModel>
#include <QPointer>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "ui/zuqControlUtils.h"

class QPushButton;
class QTableView;

// Block size of the reads: a request to stop is honoured between two blocks.
inline constexpr int CrcBlockSize = 65521;

// The CRC-32 of one file as the calculator shows it: 8 upper-case hexadecimal digits, or "Error" when the file
// cannot be opened or read to its end. Empty when Stop became true before the end.
QString FileCrc32Text(const QByteArray& NativePath, const std::atomic<bool>& Stop,
                      std::atomic<std::int64_t>* BlocksRead = nullptr);

// The worker: takes paths in the order they are added, computes each, and posts (path, text) to Receiver's thread.
// It sleeps while it has nothing to do. The destructor stops it and waits for it.
class TCRCThread {
 public:
  using TResult = std::function<void(const QString& FullPath, const QString& Crc)>;
  TCRCThread(QObject* Receiver, TResult OnResult);
  ~TCRCThread();
  TCRCThread(const TCRCThread&) = delete;
  TCRCThread& operator=(const TCRCThread&) = delete;

  void Add(const QString& FullPath);
  // Asks the worker to stop (it ends within one block) and waits until it has ended. Results it posted before
  // may still be waiting in the receiver's event queue.
  void Stop();
  // Blocks read so far (for tests that check how soon a stop is honoured).
  std::int64_t BlocksRead() const { return fBlocksRead.load(); }

 private:
  void Execute();
  QPointer<QObject> fReceiver;
  TResult fOnResult;
  std::mutex fQueueLock;  // the worker's own queue only
  std::condition_variable fWake;
  std::deque<QString> fQueue;
  std::atomic<bool> fStop{false};
  std::atomic<std::int64_t> fBlocksRead{0};
  std::thread fThread;
};

// The table of the calculator, on the user-interface thread only.
class TCRCFileModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum TColumn { scFileName, scCRC32, scPath, scDate, scSize, scModified, ColumnCount };
  struct TRow {
    QString FileName, Crc, Path, Date, Size, Modified;
  };
  explicit TCRCFileModel(QObject* Parent = nullptr);

  int rowCount(const QModelIndex& Parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& Parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& Index, int Role) const override;
  QVariant headerData(int Section, Qt::Orientation Orientation, int Role) const override;

  // The row of that full path, -1 when none.
  int FindRow(const QString& FullPath) const;
  int AddRow(const TRow& Row);
  // Sets the checksum of the row of that full path; nothing when there is none (it was cleared).
  void SetCrc(const QString& FullPath, const QString& Crc);
  void Clear();
  const TRow& Row(int I) const { return fRows[static_cast<std::size_t>(I)]; }
  // Path cell + "/" (when missing) + file name.
  static QString FullPathOf(const TRow& Row);

 private:
  std::vector<TRow> fRows;
};

class TfmCRC32Calc : public TZuqForm {
  Q_OBJECT
 public:
  explicit TfmCRC32Calc(QWidget* Parent = nullptr);
  ~TfmCRC32Calc() override;

  // The open dialog's choice, then AddFile.
  void bBrowseClick();
  // Adds a row for the file (size and dates read first) or selects its row when it is listed; starts the worker.
  void AddFile(const QString& FileName);
  // Stops and joins the worker, then empties the table.
  void bClearClick();

  TCRCFileModel* Model() const { return fModel; }
  TCRCThread* Worker() const { return FCRCThread.get(); }

  QTableView* sgFiles = nullptr;
  QPushButton* bBrowse = nullptr;
  QPushButton* bClear = nullptr;
  QPushButton* bClose = nullptr;

 protected:
  void closeEvent(QCloseEvent* E) override;

 private:
  TCRCFileModel* fModel = nullptr;
  std::unique_ptr<TCRCThread> FCRCThread;
  // Results of a worker that Clear stopped are still queued; they carry the number of their worker and are
  // dropped when it is not the current one.
  std::uint64_t fWorkerNo = 0;
};

// The one calculator window, nullptr until first opened; it lives as long as the main window (or until the
// program ends, without one).
TfmCRC32Calc* CRC32CalcWindow();
// Shows the calculator: creates it the first time, else shows it again and brings it to the front.
void ShowCRC32Calc();
