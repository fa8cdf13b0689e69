#pragma once
// Which files become items: the one test that a file of a walked folder and a file of a plug-in folder are
// both put to, with the reason of the first check that turns it away (as logged).
#include <QString>

#include <cstdint>
#include <vector>

#include "core/zuqSettings.h"
#include "core/zuqWildcard.h"

namespace twinlark::engine_detail {

// The rules of a walk that decide on a file by its name and size.
struct TFileFilter {
  std::vector<TCompiledMask> IncludeMasks, ExcludeMasks;
  TZuqScanOptions Opts;
};

// Name matches one of Masks.
bool MasksMatch(const std::vector<TCompiledMask>& Masks, const QString& Name);

// A name the system needs to start (never taken, logged as "System Critical").
bool IsCriticalName(const QString& Name);
// A name with the extension of a system file (".dll", ".sys", ...).
bool HasSystemExtension(const QString& Name);

// What the filter says of one file.
struct TFileVerdict {
  bool Taken = true;
  bool Critical = false;  // turned away as a system critical name
  const char* Reason = nullptr;  // the check that turned it away (null when taken or critical)
};

// A file to test. OnDisk: a file of a real folder, to which the hard-link, system-file, temporary, hidden and
// link checks apply (a purely virtual file has none of these). The hard-link and link tests are asked only
// when their check is on, so a caller may look at the disk for them.
struct TFileToFilter {
  const QString& Name;
  std::int64_t Size;
  bool ApplyIncludeMasks = true;
  bool OnDisk = true;
};

// The checks in their order: include and exclude masks, zero size, minimum and maximum size (0: none), hard
// links, system files, critical names, temporary files, hidden files, links.
template <typename THardLinked, typename TSymLink>
TFileVerdict FilterFile(const TFileFilter& F, std::int64_t SizeMin, std::int64_t SizeMax, const TFileToFilter& File,
                        const THardLinked& HardLinked, const TSymLink& SymLink) {
  TFileVerdict V;
  const auto No = [&V](const char* Reason) {
    V.Taken = false;
    V.Reason = Reason;
    return V;
  };
  const QString& Name = File.Name;
  if (File.ApplyIncludeMasks && !MasksMatch(F.IncludeMasks, Name)) return No("Include masks check");
  if (MasksMatch(F.ExcludeMasks, Name)) return No("Exclude masks check");
  if (F.Opts.Contains(soSkipZero) && File.Size == 0) return No("Skip Zero-sized files check");
  if (SizeMin > 0 && File.Size < SizeMin) return No("Min. file size check");
  if (SizeMax > 0 && File.Size > SizeMax) return No("Max. file size check");
  if (File.OnDisk) {
    if (F.Opts.Contains(soSkipNtfsHardLinks) && HardLinked()) return No("Skip NTFS hard link check");
    if (F.Opts.Contains(soProtectSystem) && HasSystemExtension(Name)) return No("Protect system files check");
  }
  if (IsCriticalName(Name)) {
    V.Taken = false;
    V.Critical = true;
    return V;
  }
  if (File.OnDisk) {
    if (F.Opts.Contains(soSkipTemp) &&
        (Name.endsWith(QLatin1String(".tmp"), Qt::CaseInsensitive) || Name.contains(QLatin1String(".~"))))
      return No("Skip temporary files check");
    if (!F.Opts.Contains(soIncludeHidden) && Name.startsWith(QLatin1Char('.'))) return No("Include Hidden objects check");
    if (SymLink()) return No("Symbolic link check");
  }
  return V;
}

}  // namespace twinlark::engine_detail
