#include "plugins/media/zuqCleanerCore.h"

#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <vector>
#include <deque>
#include <mutex>
#include <thread>

#include "core/zuqScanLog.h"
#include "core/zuqSettings.h"
#include "core/zuqSourcePaths.h"
#include "core/zuqTranslate.h"
#include "core/zuqUtilsFormat.h"
#include "plugins/media/zuqScanITunes.h"

std::atomic<bool> CleanerCancelFlag{false};
TCleanerConnect CleanerConnectHook;

namespace {
std::mutex QueueLock;
std::deque<TMessageRec>& Queue() {
  static std::deque<TMessageRec> Q;
  return Q;
}

QString T(const char* Text) { return ZuqTranslate(QString::fromLatin1(Text)); }

void Post(int Progress, const QString& Text, bool NewLine) { PostCleanerMessage(Progress, Text, NewLine); }

void Log(const QString& Text, TLogSeverity Severity = lsvInfo) {
  GetLogger().WriteLog(QStringLiteral("[Dead Track Cleaner]: ") + Text, Severity);
}
}  // namespace

void PostCleanerMessage(int Progress, const QString& Text, bool NewLine, bool IsPath) {
  std::lock_guard<std::mutex> Guard(QueueLock);
  Queue().push_back(TMessageRec{Progress, Text, NewLine, IsPath});
}

bool TakeCleanerMessage(TMessageRec& Message) {
  std::lock_guard<std::mutex> Guard(QueueLock);
  if (Queue().empty()) {
    Message = TMessageRec{};
    return false;
  }
  Message = std::move(Queue().front());
  Queue().pop_front();
  return true;
}

bool TakeCleanerMessage(int& Progress, QString& Text, bool& NewLine) {
  TMessageRec M;
  const bool Taken = TakeCleanerMessage(M);
  Progress = M.Progress;
  Text = std::move(M.Text);
  NewLine = M.NewLine;
  return Taken;
}

void ClearCleanerMessages() {
  std::lock_guard<std::mutex> Guard(QueueLock);
  Queue().clear();
}

void DoCleanup() {
  if (CleanerCancelFlag) return;
  Post(0, T("Reading the music library..."), true);
  Log(QStringLiteral("looking for dead tracks in \"%1\"").arg(ITunesLibraryXmlPath()));
  IiTunesPtr App;
  QString Cause;
  try {
    // A stop or a closed window ends a long reading of the library file too.
    const std::function<bool()> Stop = [] { return CleanerCancelFlag.load(); };
    const TITunesReadCancelScope Scope(Stop);
    if (CleanerConnectHook) {
      App = CleanerConnectHook();
    } else {
      auto A = GetMediaAutomation();
      App = A->CreateITunes ? A->CreateITunes() : nullptr;
    }
  } catch (const std::exception& E) {
    Cause = QString::fromUtf8(E.what());
  } catch (...) {
  }
  if (!App) {
    if (CleanerCancelFlag) return;
    if (Cause.isEmpty()) Cause = T("no music library was found");
    Post(-1, T("Reading the music library FAILED:") + QLatin1Char(' ') + Cause, false);
    Log(QStringLiteral("the music library cannot be read: ") + Cause, lsvError);
    return;
  }
  Post(-1, T("Finished reading the music library."), false);
  QString Error;
  try {
    if (!CleanerCancelFlag) {
      IITTrackCollectionPtr Tracks = App->LibraryPlaylist()->Tracks();
      Post(-1, T("Looking for tracks whose file is missing ..."), true);
      const int Count = Tracks ? Tracks->Count() : 0;
      int LastProgress = -1, Dead = 0, Files = 0, NotUsed = 0;
      bool Stopped = false;
      // Where the dead tracks went missing: per top folder missing or empty, its tracks, in the order first met.
      TMissingFolders Missing;
      struct TFolderCount {
        QString Folder;
        bool Empty = false;
        int Tracks = 0;
      };
      std::vector<TFolderCount> Folders;
      // The library is only read: a dead track is listed with its whole path, never removed from the library.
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
          ++Files;
          if (const QString Refused = Track->LocationRefused(); !Refused.isEmpty()) {
            // Not a dead track: its location names no single file, so nothing is said of a file there.
            ++NotUsed;
            Post(-1, T("Location not used (%1): %2").arg(Refused, Location), true);
            Log(QStringLiteral("location not used (%1): \"%2\"").arg(Refused, Location));
            continue;
          }
          if (!Location.isEmpty() && QFileInfo::exists(Location)) continue;
          ++Dead;
          QString Folder;
          bool Empty = false;
          if (Missing.Find(Location, Folder, Empty)) {
            auto It = std::find_if(Folders.begin(), Folders.end(), [&](const TFolderCount& F) { return F.Folder == Folder; });
            if (It == Folders.end()) It = Folders.insert(Folders.end(), TFolderCount{Folder, Empty, 0});
            ++It->Tracks;
          }
          const QString Shown = Location.isEmpty() ? T("(a track without a location)") : Location;
          PostCleanerMessage(-1, Shown, true, !Location.isEmpty());
          Log(QStringLiteral("no file at \"%1\"").arg(Shown));
        } catch (...) {
          // A track that cannot be read is skipped.
        }
      }
      if (!Stopped) {
        // Entries of the library that were left out are no tracks here: said, so the count is not taken for the
        // whole library.
        if (const int Unread = App->UnreadEntries(); Unread > 0)
          Post(-1,
               Unread == 1 ? T("1 entry of the library is left out; the log says why.")
                           : T("%1 entries of the library are left out; the log says why.").arg(FormatThousands(Unread)),
               true);
        // The dead tracks stay listed one by one; where a whole folder is gone (a drive not mounted), it is said.
        std::stable_sort(Folders.begin(), Folders.end(),
                         [](const TFolderCount& A, const TFolderCount& B) { return A.Tracks > B.Tracks; });
        for (const TFolderCount& F : Folders) {
          const bool One = F.Tracks == 1;
          const char* Text = F.Empty ? (One ? "%1 track under %2, which is empty: a drive not mounted?"
                                            : "%1 tracks under %2, which is empty: a drive not mounted?")
                             : MayBeUnmountedDrive(F.Folder, false)
                                 ? (One ? "%1 track under %2, which does not exist: a drive not mounted?"
                                        : "%1 tracks under %2, which does not exist: a drive not mounted?")
                                 : (One ? "%1 track under %2, which does not exist."
                                        : "%1 tracks under %2, which does not exist.");
          Post(-1, T(Text).arg(FormatThousands(F.Tracks), F.Folder), true);
          Log(QStringLiteral("%1 under \"%2\", which %3")
                  .arg(One ? QStringLiteral("1 of the dead tracks is")
                           : QStringLiteral("%1 of the dead tracks are").arg(FormatThousands(F.Tracks)))
                  .arg(F.Folder, F.Empty ? QStringLiteral("is empty") : QStringLiteral("does not exist")));
        }
        Post(-1,
             (Dead == 1 ? T("1 dead track found.") : T("%1 dead tracks found.").arg(FormatThousands(Dead))) +
                 QLatin1Char(' ') + T("The library file is not changed."),
             true);
        Post(100, QString(), false);
        const int Unread = App->UnreadEntries();
        Log(QStringLiteral("%1, %2 without their file, %3 with a location not used, %4 of the library left out; the "
                           "library file is not changed")
                .arg(Files == 1 ? QStringLiteral("1 file track") : QStringLiteral("%1 file tracks").arg(FormatThousands(Files)))
                .arg(FormatThousands(Dead), FormatThousands(NotUsed))
                .arg(Unread == 1 ? QStringLiteral("1 entry") : QStringLiteral("%1 entries").arg(FormatThousands(Unread))));
      } else {
        Log(QStringLiteral("stopped by the user"));
      }
    }
  } catch (const std::exception& E) {
    Error = QString::fromUtf8(E.what());
  } catch (...) {
    Error = QStringLiteral("?");
  }
  App.reset();
  if (!Error.isEmpty()) {
    Post(-1, T("Looking for dead tracks FAILED:") + QLatin1Char(' ') + Error, true);
    Log(QStringLiteral("failed: ") + Error, lsvError);
  }
}
