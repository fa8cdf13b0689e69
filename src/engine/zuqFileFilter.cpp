#include "engine/zuqFileFilter.h"

namespace twinlark::engine_detail {

namespace {
const char* const CriticalNames[] = {"boot.ini", "AUTOEXEC.BAT", "IO.SYS", "MSDOS.SYS",
                                     "NTDETECT.COM", "ntldr", "pagefile.sys"};
const char* const SystemMasks[] = {".dll", ".sys", ".ocx", ".drv", ".dat", ".com"};
}  // namespace

bool MasksMatch(const std::vector<TCompiledMask>& Masks, const QString& Name) {
  QString Folded;
  for (const TCompiledMask& M : Masks)
    if (MaskMatches(M, Name, Folded)) return true;
  return false;
}

bool IsCriticalName(const QString& Name) {
  // No critical name is longer than 12 characters (a name of another length never equals one).
  if (Name.size() > 12) return false;
  for (const char* C : CriticalNames)
    if (Name.compare(QLatin1String(C), Qt::CaseInsensitive) == 0) return true;
  return false;
}

bool HasSystemExtension(const QString& Name) {
  for (const char* Ext : SystemMasks)
    if (Name.endsWith(QLatin1String(Ext), Qt::CaseInsensitive)) return true;
  return false;
}

}  // namespace twinlark::engine_detail
