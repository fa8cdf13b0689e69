#pragma once
// Folder monitor: watches a list of folders for renamed files and folders and reports each rename as one
// text "old full path->new full path" on the thread that owns the monitor (the user-interface thread).
//
// The watching runs on one background thread over inotify. A rename is reported by the kernel as a
// "moved from" and a "moved to" record that share a cookie; the thread pairs them by that cookie, so every
// rename of a burst arrives, in order, with its own old and new name. Delivery is a queued call, so the
// background thread never waits for the user-interface thread.
#include <QObject>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>

namespace twinlark {

// Change classes a monitor listens to (bit = member position).
enum TFileChangeFilter : std::uint8_t {
  fnFileName = 0,
  fnDirName,
  fnAttributes,
  fnSize,
  fnLastWrite,
  fnLastAccess,
  fnCreation,
  fnSecurity,
};

// A set of TFileChangeFilter members, one bit each (bit N = member N).
using TFileChangeFilters = std::uint8_t;

constexpr TFileChangeFilters FileChangeFilterBit(TFileChangeFilter F) {
  return static_cast<TFileChangeFilters>(1u << static_cast<unsigned>(F));
}

// fnFileName, fnDirName, fnSize, fnLastWrite.
constexpr TFileChangeFilters DefaultFileChangeFilters = 27;

// Receives one reported change: "old->new".
using TFileChangeEvent = std::function<void(const QString& AFileName)>;

class TNotifyThread;

class TFolderMonitor : public QObject {
  Q_OBJECT
 public:
  explicit TFolderMonitor(QObject* AOwner = nullptr);
  ~TFolderMonitor() override;

  TFolderMonitor(const TFolderMonitor&) = delete;
  TFolderMonitor& operator=(const TFolderMonitor&) = delete;

  // True while a watching thread exists (also after that thread ended by itself, until told otherwise).
  bool Active() const;
  // Starts or stops watching. Starting with an empty folder list stays inactive without an error; starting
  // when no folder of the list can be watched throws std::system_error and stays inactive.
  void SetActive(bool Value);

  TFileChangeFilters Filter() const { return FFilter; }
  // Restarts watching when active; on failure the previous filter and state come back and the error is
  // passed on.
  void SetFilter(TFileChangeFilters Value);

  bool MonitorSubtree() const { return FMonitorSubtree; }
  void SetMonitorSubtree(bool Value);

  const QStringList& FoldersList() const { return FFoldersList; }
  void SetFoldersList(const QStringList& Value);

  void SetOnFileChange(TFileChangeEvent Handler) { FOnFileChange = std::move(Handler); }

  // (Re)starts or stops the watching thread with the current folder list, subtree flag and filter.
  virtual void SetMonitoring(bool Value);

 signals:
  // Emitted next to OnFileChange for every reported change.
  void fileChanged(const QString& AFileName);

 private:
  void StopMonitoring();
  void DoFileChange(const QString& AFileName);

  std::unique_ptr<TNotifyThread> FNotifyThread;
  TFileChangeFilters FFilter = DefaultFileChangeFilters;
  bool FMonitorSubtree = true;
  TFileChangeEvent FOnFileChange;
  QStringList FFoldersList;
  // Bumped at every stop, so a change queued by an earlier thread is dropped instead of delivered late.
  std::uint64_t FGeneration = 0;
};

}  // namespace twinlark
