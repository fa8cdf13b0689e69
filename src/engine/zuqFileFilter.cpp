#include "engine/zuqFileFilter.h"

namespace twinlark::engine_detail {

namespace {
const char* const CriticalNames[] = {"boot.ini", "AUTOEXEC.BAT", "IO.SYS", "MSDOS.SYS",
                                     "NTDETECT.COM", "ntldr", "pagefile.sys"};
const char* const KernelModules[] = {".ko", ".ko.xz", ".ko.zst", ".ko.gz"};

// Judged by the end of the name: "x.so", or a library's versioned name "libx.so." / "ld-x.so." followed by a
// version of digits and dots ("libc.so.6", "libz.so.1.2.13", "ld-linux-x86-64.so.2"). Only libraries and the
// loader carry such a version; another name that merely ends like one is a file like any other
// ("README.if-you-look-for-libcblas.so.3" is a text file).
bool IsSharedLibraryName(const QString& Name) {
  if (Name.size() > 3 && Name.endsWith(QLatin1String(".so"))) return true;
  qsizetype Start = Name.size();
  while (Start > 0 && (Name.at(Start - 1).isDigit() || Name.at(Start - 1) == QLatin1Char('.'))) --Start;
  // Start is where the trailing run of digits and dots begins; the version is what follows ".so" in it.
  const qsizetype At = Name.indexOf(QLatin1String(".so."), Start > 3 ? Start - 3 : 0);
  if (At <= 0 || At + 3 < Start || At + 4 == Name.size()) return false;
  return Name.startsWith(QLatin1String("lib")) || Name.startsWith(QLatin1String("ld-"));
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
