// The engine's share of the file actions: the dates kept so that an action can be undone, and the count of a
// batch's items for the undo command.
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>

#include "engine/zuqProcessing.h"
#include "engine/zuqScanEngineX.h"
#include "platform/zuqFileSystem.h"

void TScanEngine::SaveFileTimes(PFileItem AItem) {
  if (!AItem) return;
  twinlark::platform::TFileTimes t;
  // The dates of the file itself: a symbolic link standing in its place is not followed.
  if (twinlark::platform::ReadFileTimes(AItem->NativeFullName(), t, false) != 0) {
    ReleaseFileTimes(AItem);
    return;
  }
  if (!AItem->PFileTimes) AItem->PFileTimes = new TFileDateTimeInfo;
  AItem->PFileTimes->CreationTime = t.HasBirth ? TimespecToDateTime(t.Birth) : 0;
  AItem->PFileTimes->LastAccessTime = TimespecToDateTime(t.Access);
  AItem->PFileTimes->LastWriteTime = TimespecToDateTime(t.Modify);
}

void TScanEngine::RestoreFileTimes(PFileItem AItem, const QByteArray& ANativeTarget) {
  if (!AItem || !AItem->PFileTimes) return;
  // The creation time cannot be set here. Access and write times go onto the file itself, never through a
  // symbolic link onto whatever it points to.
  struct stat st {};
  if (::lstat(ANativeTarget.constData(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  // A saved date holds about a microsecond; a time the file still has is left as it is, to the nanosecond.
  timespec times[2] = {DateTimeToTimespec(AItem->PFileTimes->LastAccessTime),
                       DateTimeToTimespec(AItem->PFileTimes->LastWriteTime)};
  if (TimespecToDateTime(st.st_atim) == AItem->PFileTimes->LastAccessTime) times[0].tv_nsec = UTIME_OMIT;
  if (TimespecToDateTime(st.st_mtim) == AItem->PFileTimes->LastWriteTime) times[1].tv_nsec = UTIME_OMIT;
  if (times[0].tv_nsec == UTIME_OMIT && times[1].tv_nsec == UTIME_OMIT) return;
  ::utimensat(AT_FDCWD, ANativeTarget.constData(), times, AT_SYMLINK_NOFOLLOW);
}

void TScanEngine::RestoreFileTimes(PFileItem AItem, const QString& ATarget) {
  RestoreFileTimes(AItem, QFile::encodeName(ATarget));
}

void TScanEngine::ReleaseFileTimes(PFileItem AItem) {
  if (!AItem) return;
  delete AItem->PFileTimes;
  AItem->PFileTimes = nullptr;
}

void TScanEngine::GetActionInfo(int ActionNo, int& AffectedCount, TFileItemAction& ActionType) const {
  AffectedCount = 0;
  ActionType = faNone;
  for (const TFileItemList* list : {&fFiles, &fFilesHiddenByFilter, &fFilesHiddenByCategory}) {
    for (PFileItem item : list->List()) {
      if (item->fProcessed && item->ActionGroup == ActionNo) {
        ++AffectedCount;
        ActionType = item->ActionType;
      }
    }
  }
}
