#include "engine/zuqFileFilter.h"

namespace twinlark::engine_detail {

namespace {
const char* const CriticalNames[] = {"boot.ini", "AUTOEXEC.BAT", "IO.SYS", "MSDOS.SYS",
                                     "NTDETECT.COM", "ntldr", "pagefile.sys"};
const char* const KernelModules[] = {".ko", ".ko.xz", ".ko.zst", ".ko.gz"};

// "x.so", or "x.so." followed by a version of digits and dots ("libc.so.6", "libz.so.1.2.13").
bool IsSharedLibraryName(const QString& Name) {
  const int At = Name.lastIndexOf(QLatin1String(".so"));
  if (At <= 0) return false;
  const qsizetype After = At + 3;
  if (After == Name.size()) return true;
  if (Name.at(After) != QLatin1Char('.') || After + 1 == Name.size()) return false;
  for (qsizetype I = After + 1; I < Name.size(); ++I)
    if (!Name.at(I).isDigit() && Name.at(I) != QLatin1Char('.')) return false;
  return true;
}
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
  if (IsSharedLibraryName(Name)) return true;
  for (const char* Ext : KernelModules)
    if (Name.endsWith(QLatin1String(Ext))) return true;
  return false;
}

}  // namespace twinlark::engine_detail
