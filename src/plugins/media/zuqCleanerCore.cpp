#include "plugins/media/zuqCleanerCore.h"

#include <QFileInfo>

#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

#include "core/zuqScanLog.h"
#include "core/zuqSettings.h"
#include "core/zuqTranslate.h"

std::atomic<bool> CleanerCancelFlag{false};
std::atomic<int> CleanerPostPauseMs{30};
TCleanerConnect CleanerConnectHook;

namespace {
std::mutex QueueLock;
std::deque<TMessageRec>& Queue() {
  static std::deque<TMessageRec> Q;
  return Q;
}

QString T(const char* Text) { return ZuqTranslate(QString::fromLatin1(Text)); }

void Post(int Progress, const QString& Text, bool NewLine) { PostCleanerMessage(Progress, Text, NewLine); }

// Where the track's file should be is known and its folder is there, so a missing file is really gone.
bool OnPresentVolume(const QString& Location) {
  return !Location.isEmpty() && QFileInfo(QFileInfo(Location).path()).isDir();
}
}  // namespace

void PostCleanerMessage(int Progress, const QString& Text, bool NewLine) {
  {
    std::lock_guard<std::mutex> Guard(QueueLock);
    Queue().push_back(TMessageRec{Progress, Text, NewLine});
  }
  if (const int Ms = CleanerPostPauseMs.load(); Ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(Ms));
}

bool TakeCleanerMessage(int& Progress, QString& Text, bool& NewLine) {
  std::lock_guard<std::mutex> Guard(QueueLock);
  if (Queue().empty()) {
    Progress = -1;
    Text.clear();
    NewLine = false;
    return false;
  }
  const TMessageRec M = Queue().front();
  Queue().pop_front();
  Progress = M.Progress;
  Text = M.Text;
  NewLine = M.NewLine;
  return true;
}

void ClearCleanerMessages() {
  std::lock_guard<std::mutex> Guard(QueueLock);
  Queue().clear();
}

void DoCleanup() {
  if (CleanerCancelFlag) return;
  Post(0, T("Connecting to iTunes..."), true);
  IiTunesPtr App;
  try {
    if (CleanerConnectHook) {
      App = CleanerConnectHook();
    } else {
      auto A = GetMediaAutomation();
      App = A->CreateITunes ? A->CreateITunes() : nullptr;
    }
  } catch (...) {
  }
  if (!App) {
    Post(-1, T("Connecting to iTunes FAILED!"), false);
    return;
  }
  Post(-1, T("Finished connecting to iTunes."), false);
  bool Finished = false;
  QString Error;
  try {
    if (!CleanerCancelFlag) {
      App->MinimizeBrowserWindow();
      IITTrackCollectionPtr Tracks = App->LibraryPlaylist()->Tracks();
      Post(-1, T("Processing tracks ..."), true);
      const int Count = Tracks ? Tracks->Count() : 0;
      int LastProgress = -1, Deleted = 0, Refused = 0;
      bool Stopped = false;
      for (int Pos = Count; Pos >= 1; --Pos) {
        if (CleanerCancelFlag) {
          Stopped = true;
          break;
        }
        const int P = 100 - Pos * 100 / Count;
        if (P != LastProgress) {
          Post(P, QString(), false);
          LastProgress = P;
        }
        try {
          IITTrackPtr Track = Tracks->Item(Pos);
          if (!Track || Track->Kind() != ITTrackKindFile) continue;
          const QString Location = Track->Location();
          if (CleanerCancelFlag) {
            Stopped = true;
            break;
          }
          if (!OnPresentVolume(Location) || QFileInfo::exists(Location)) continue;
          try {
            Track->Delete();
            ++Deleted;
            if (Settings.LogEvents.Contains(leMediaLibSyncOk))
              GetLogger().LogEvent(leMediaLibSyncOk, T("Delete invalid tracks"), Location, QStringLiteral("OK"));
          } catch (const EMediaLibUnavailable&) {
            // The library cannot be changed here: the dead track is listed instead.
            ++Refused;
            Post(-1, Location, true);
          } catch (const std::exception& E) {
            if (Settings.LogEvents.Contains(leMediaLibSyncFail))
              GetLogger().LogEvent(leMediaLibSyncFail, T("Delete invalid tracks"), Location,
                                   QString::fromUtf8(E.what()));
          }
        } catch (...) {
          // A track that cannot be read is skipped.
        }
      }
      if (!Stopped) {
        Post(-1, QString::number(Deleted) + QLatin1Char(' ') + T("Invalid Tracks Deleted."), Refused > 0);
        if (Refused > 0)
          Post(-1,
               QString::number(Refused) + QLatin1Char(' ') +
                   T("invalid tracks found; the library file is not changed on this system."),
               true);
        App->Quit();
        Post(100, QString(), false);
        Finished = true;
      }
    }
  } catch (const std::exception& E) {
    Error = QString::fromUtf8(E.what());
  } catch (...) {
    Error = QStringLiteral("?");
  }
  App.reset();
  if (Finished)
    Post(-1, T("iTunes Dead Track Cleaner was successful!"), true);
  else if (!Error.isEmpty())
    Post(-1, T("iTunes Dead Track Cleaner failed:") + QLatin1Char(' ') + Error, true);
}
