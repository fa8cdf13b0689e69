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
  // The dates and the mode of the file itself, in one call: a symbolic link standing in its place is not followed.
  struct statx sx {};
  if (::statx(AT_FDCWD, AItem->NativeFullName().constData(), AT_SYMLINK_NOFOLLOW,
              STATX_TYPE | STATX_MODE | STATX_ATIME | STATX_MTIME | STATX_BTIME, &sx) != 0 ||
      (sx.stx_mask & (STATX_ATIME | STATX_MTIME)) != (STATX_ATIME | STATX_MTIME)) {
    ReleaseFileTimes(AItem);
    return;
  }
  const auto time = [](const struct statx_timestamp& T) { return timespec{T.tv_sec, static_cast<long>(T.tv_nsec)}; };
  if (!AItem->PFileTimes) AItem->PFileTimes = new TFileDateTimeInfo;
  AItem->PFileTimes->CreationTime = (sx.stx_mask & STATX_BTIME) ? TimespecToDateTime(time(sx.stx_btime)) : 0;
  AItem->PFileTimes->LastAccessTime = TimespecToDateTime(time(sx.stx_atime));
  AItem->PFileTimes->LastWriteTime = TimespecToDateTime(time(sx.stx_mtime));
  AItem->PFileTimes->ExactAccess = time(sx.stx_atime);
  AItem->PFileTimes->ExactWrite = time(sx.stx_mtime);
  AItem->PFileTimes->HasPermissions = (sx.stx_mask & STATX_TYPE) && (sx.stx_mask & STATX_MODE) && S_ISREG(sx.stx_mode);
  AItem->PFileTimes->Permissions = AItem->PFileTimes->HasPermissions ? (sx.stx_mode & 0777) : 0;
}

void TScanEngine::RestoreFileTimes(PFileItem AItem, const QByteArray& ANativeTarget) {
  if (!AItem || !AItem->PFileTimes) return;
  // The creation time cannot be set here. Access and write times go onto the file itself, never through a
  // symbolic link onto whatever it points to.
  struct stat st {};
  if (::lstat(ANativeTarget.constData(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  // A time the file still has is left as it is.
  timespec times[2] = {AItem->PFileTimes->ExactAccess, AItem->PFileTimes->ExactWrite};
  const auto same = [](const timespec& A, const timespec& B) { return A.tv_sec == B.tv_sec && A.tv_nsec == B.tv_nsec; };
  if (same(st.st_atim, times[0])) times[0].tv_nsec = UTIME_OMIT;
  if (same(st.st_mtim, times[1])) times[1].tv_nsec = UTIME_OMIT;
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
