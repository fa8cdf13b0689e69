#include "core/zuqFolderMonitor.h"

#include "platform/zuqFd.h"

#include <QDir>
#include <QFile>
#include <QMetaObject>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <system_error>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace twinlark {

namespace {

QByteArray JoinPath(const QByteArray& Dir, const char* Name) {
  QByteArray r = Dir;
  if (!r.endsWith('/')) r += '/';
  r += Name;
  return r;
}

// True when Path is Prefix or lies below it.
bool IsSameOrBelow(const QByteArray& Path, const QByteArray& Prefix) {
  if (Path == Prefix) return true;
  if (!Path.startsWith(Prefix)) return false;
  return Prefix.endsWith('/') || Path.at(Prefix.size()) == '/';
}

}  // namespace

// The watching thread: one inotify instance over every watched folder, plus an eventfd that stops it.
class TNotifyThread {
 public:
  using TDeliver = std::function<void(QStringList)>;

  TNotifyThread(const QStringList& AFolders, bool AWatchSubtree, TFileChangeFilters AFilter, TDeliver ADeliver)
      : fWatchSubtree(AWatchSubtree), fFilter(AFilter), fDeliver(std::move(ADeliver)) {
    fInotify.Reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!fInotify.Valid()) {
      fLastError = errno;
      return;
    }
    int lastFailure = 0;
    for (const QString& folder : AFolders) {
      if (folder.isEmpty()) continue;
      QString clean = QDir::cleanPath(folder);
      const QByteArray native = QFile::encodeName(clean);
      int err = AddWatch(native, /*Root=*/true);
      if (err != 0) {
        lastFailure = err;  // a folder that cannot be watched is skipped
        continue;
      }
      if (fWatchSubtree) AddSubfolders(native);
    }
    if (fWatches.empty()) {
      fLastError = lastFailure != 0 ? lastFailure : ENOENT;
      return;
    }
    fStop.Reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!fStop.Valid()) {
      fLastError = errno;
      return;
    }
    fThread = std::thread([this] { Execute(); });
  }

  ~TNotifyThread() {
    Terminate();
    if (fThread.joinable()) fThread.join();
  }

  TNotifyThread(const TNotifyThread&) = delete;
  TNotifyThread& operator=(const TNotifyThread&) = delete;

  int LastError() const { return fLastError; }
  bool Finished() const { return fFinished.load(); }

  void Terminate() {
    fTerminated.store(true);
    if (fStop.Valid()) {
      const std::uint64_t one = 1;
      [[maybe_unused]] ssize_t n = ::write(fStop.Get(), &one, sizeof one);
    }
  }

 private:
  struct TPendingMove {
    QByteArray OldPath;
    bool IsDir = false;
    std::uint64_t ReadNo = 0;  // the read that brought the "moved from" record
  };

  std::uint32_t WatchMask() const {
    // Renames are what is reported; creations of folders are needed to watch new subfolders, and the
    // self events tell when a watched folder goes away.
    std::uint32_t mask = IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;
    if (fWatchSubtree) mask |= IN_CREATE;
    return mask;
  }

  // Adds one folder; returns 0 or the errno of the failure.
  int AddWatch(const QByteArray& Path, bool Root) {
    std::uint32_t mask = WatchMask();
    if (!Root) mask |= IN_DONT_FOLLOW;  // a link inside the tree is not descended into
    int wd = ::inotify_add_watch(fInotify.Get(), Path.constData(), mask);
    if (wd < 0) return errno;
    // The same folder reached twice (a second root, a bind mount) keeps its first path.
    if (fWatches.find(wd) == fWatches.end()) fWatches[wd] = Path;
    return 0;
  }

  // Watches every folder below Dir (not following links); folders that cannot be read are skipped.
  void AddSubfolders(const QByteArray& Dir) {
    std::vector<QByteArray> stack{Dir};
    while (!stack.empty()) {
      QByteArray cur = std::move(stack.back());
      stack.pop_back();
      DIR* d = ::opendir(cur.constData());
      if (!d) continue;
      while (dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        bool isDir = e->d_type == DT_DIR;
        if (e->d_type == DT_UNKNOWN) {
          struct stat st {};
          isDir = ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        if (!isDir) continue;
        QByteArray sub = JoinPath(cur, e->d_name);
        int before = static_cast<int>(fWatches.size());
        if (AddWatch(sub, false) == 0 && static_cast<int>(fWatches.size()) > before) stack.push_back(sub);
      }
      ::closedir(d);
    }
  }

  void AddTree(const QByteArray& Dir) {
    int before = static_cast<int>(fWatches.size());
    if (AddWatch(Dir, false) == 0 && static_cast<int>(fWatches.size()) > before) AddSubfolders(Dir);
  }

  // A folder was renamed inside the watched tree: its watches and those below it follow the new name.
  void RenameWatches(const QByteArray& OldPath, const QByteArray& NewPath) {
    for (auto& [wd, path] : fWatches) {
      if (IsSameOrBelow(path, OldPath)) path = NewPath + path.mid(OldPath.size());
    }
  }

  // A folder left the watched tree: stop watching it and what lies below it.
  void DropWatches(const QByteArray& OldPath) {
    for (auto it = fWatches.begin(); it != fWatches.end();) {
      if (IsSameOrBelow(it->second, OldPath)) {
        ::inotify_rm_watch(fInotify.Get(), it->first);
        it = fWatches.erase(it);
      } else {
        ++it;
      }
    }
  }

  bool Reports(bool IsDir) const {
    return IsDir ? (fFilter & FileChangeFilterBit(fnDirName)) != 0 : (fFilter & FileChangeFilterBit(fnFileName)) != 0;
  }

  // "Moved from" records whose partner did not come with the following read were moves out of the tree.
  void ExpirePending(bool All) {
    for (auto it = fPending.begin(); it != fPending.end();) {
      if (All || it->second.ReadNo + 1 < fReadNo) {
        if (it->second.IsDir && fWatchSubtree) DropWatches(it->second.OldPath);
        it = fPending.erase(it);
      } else {
        ++it;
      }
    }
  }

  void HandleEvent(const inotify_event* Ev, QStringList& Changes) {
    if (Ev->mask & IN_Q_OVERFLOW) {
      // The kernel dropped records: halves of pairs may be lost, so no guess is made about them.
      fPending.clear();
      return;
    }
    auto wit = fWatches.find(Ev->wd);
    if (Ev->mask & IN_IGNORED) {
      if (wit != fWatches.end()) fWatches.erase(wit);
      return;
    }
    if (wit == fWatches.end() || Ev->len == 0) return;
    const QByteArray full = JoinPath(wit->second, Ev->name);
    const bool isDir = (Ev->mask & IN_ISDIR) != 0;

    if (Ev->mask & IN_MOVED_FROM) {
      fPending[Ev->cookie] = TPendingMove{full, isDir, fReadNo};
      return;
    }
    if (Ev->mask & IN_MOVED_TO) {
      auto pit = fPending.find(Ev->cookie);
      if (pit == fPending.end()) {
        // Moved in from outside the watched folders: not a rename, but its folders are watched from now.
        if (isDir && fWatchSubtree) AddTree(full);
        return;
      }
      const QByteArray oldPath = pit->second.OldPath;
      fPending.erase(pit);
      if (isDir && fWatchSubtree) {
        RenameWatches(oldPath, full);
        AddTree(full);  // a folder moved in from an unwatched part of a root folder
      }
      if (Reports(isDir)) Changes << QFile::decodeName(oldPath) + QStringLiteral("->") + QFile::decodeName(full);
      return;
    }
    if ((Ev->mask & IN_CREATE) && isDir && fWatchSubtree) AddTree(full);
  }

  void Execute() {
    // Large enough for many records per read; inotify returns whole records only.
    std::vector<char> buffer(256 * 1024);
    while (!fTerminated.load() && !fWatches.empty()) {
      pollfd fds[2] = {{fStop.Get(), POLLIN, 0}, {fInotify.Get(), POLLIN, 0}};
      // While a "moved from" waits for its partner, wake up soon to let it go if none comes.
      int timeout = fPending.empty() ? -1 : 200;
      int r = ::poll(fds, 2, timeout);
      if (r < 0) {
        if (errno == EINTR) continue;
        fLastError = errno;
        break;
      }
      if (fds[0].revents != 0) break;
      if (r == 0) {
        ExpirePending(true);
        continue;
      }
      QStringList changes;
      for (;;) {
        ssize_t n = ::read(fInotify.Get(), buffer.data(), buffer.size());
        if (n < 0) {
          if (errno == EINTR) continue;
          if (errno != EAGAIN) fLastError = errno;
          break;
        }
        if (n == 0) break;
        ++fReadNo;
        for (ssize_t off = 0; off < n;) {
          auto* ev = reinterpret_cast<const inotify_event*>(buffer.data() + off);
          HandleEvent(ev, changes);
          off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        }
        ExpirePending(false);
      }
      if (fLastError != 0) break;
      if (!changes.isEmpty() && fDeliver && !fTerminated.load()) fDeliver(std::move(changes));
    }
    fFinished.store(true);
  }

  bool fWatchSubtree;
  TFileChangeFilters fFilter;
  TDeliver fDeliver;
  twinlark::platform::TUniqueFd fInotify;
  twinlark::platform::TUniqueFd fStop;
  std::map<int, QByteArray> fWatches;  // watch descriptor -> folder path (native bytes)
  std::map<std::uint32_t, TPendingMove> fPending;  // rename cookie -> its "moved from" half
  std::uint64_t fReadNo = 0;
  std::atomic<bool> fTerminated{false};
  std::atomic<bool> fFinished{false};
  int fLastError = 0;
  std::thread fThread;
};

TFolderMonitor::TFolderMonitor(QObject* AOwner) : QObject(AOwner) {}

TFolderMonitor::~TFolderMonitor() { StopMonitoring(); }

bool TFolderMonitor::Active() const { return FNotifyThread != nullptr; }

void TFolderMonitor::SetActive(bool Value) {
  if (Value != Active()) SetMonitoring(Value);
}

void TFolderMonitor::SetFilter(TFileChangeFilters Value) {
  if (Value == FFilter) return;
  const TFileChangeFilters old = FFilter;
  const bool wasActive = Active();
  FFilter = Value;
  try {
    SetMonitoring(wasActive);
  } catch (...) {
    FFilter = old;
    if (wasActive) {
      try {
        SetMonitoring(true);
      } catch (...) {
      }
    }
    throw;
  }
}

void TFolderMonitor::SetMonitorSubtree(bool Value) {
  if (Value == FMonitorSubtree) return;
  FMonitorSubtree = Value;
  SetMonitoring(Active());
}

void TFolderMonitor::SetFoldersList(const QStringList& Value) {
  FFoldersList = Value;
  SetMonitoring(Active());
}

void TFolderMonitor::SetMonitoring(bool Value) {
  StopMonitoring();
  if (!Value || FFoldersList.isEmpty()) return;
  const std::uint64_t generation = FGeneration;
  // Runs on the watching thread, which is always joined before the monitor goes; the changes are handed to
  // the monitor's own thread in one queued call (dropped by Qt when the monitor is gone by then).
  TFolderMonitor* target = this;
  auto deliver = [target, generation](QStringList Changes) {
    QMetaObject::invokeMethod(
        target,
        [target, generation, Changes = std::move(Changes)]() {
          for (const QString& change : Changes) {
            if (generation != target->FGeneration) return;  // stopped meanwhile: nothing more is delivered
            target->DoFileChange(change);
          }
        },
        Qt::QueuedConnection);
  };
  auto thread = std::make_unique<TNotifyThread>(FFoldersList, FMonitorSubtree, FFilter, std::move(deliver));
  if (int err = thread->LastError(); err != 0) {
    thread.reset();
    throw std::system_error(err, std::generic_category(), "Cannot watch the folders");
  }
  FNotifyThread = std::move(thread);
}

void TFolderMonitor::StopMonitoring() {
  ++FGeneration;
  // The thread wakes on its stop event at once, so waiting for it here is short; it never waits for this
  // thread, because changes reach us through queued calls.
  FNotifyThread.reset();
}

void TFolderMonitor::DoFileChange(const QString& AFileName) {
  if (FOnFileChange) FOnFileChange(AFileName);
  emit fileChanged(AFileName);
}

}  // namespace twinlark
