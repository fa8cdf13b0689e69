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
// A name of the kinds of file the system itself runs on: shared libraries ("libc.so.6", "x.so") and kernel
// modules ("ext4.ko", "ext4.ko.xz"). These stand in for the system-file extensions of the Windows rule
// (".dll", ".sys", ".drv", ...), which name ordinary data here (".dat" above all).
bool HasSystemExtension(const QString& Name);

// Which rule turned a file away, as the window counts it.
enum class TFileSkipKind : std::uint8_t {
  None,        // taken, or turned away by a rule the window does not count
  Masks,       // the include or exclude file masks
  System,      // the option to protect system files, or a name the system needs to start
  Temporary,   // the option to skip temporary files, by name
  Empty,       // the option to skip files of 0 bytes
  Compressed,  // the option to skip compressed files
  Hidden,      // hidden objects left out
  SymLink,     // a symbolic link (the walk takes the files themselves, never a link to one)
  HardLink,    // the option to skip files with several hard links
  SizeLimit,   // below the smallest or above the largest size of the scan
};

// What the filter says of one file.
struct TFileVerdict {
  bool Taken = true;
  bool Critical = false;  // turned away as a system critical name
  const char* Reason = nullptr;  // the check that turned it away (null when taken or critical)
  TFileSkipKind Kind = TFileSkipKind::None;
};

// A file to test. OnDisk: a file of a real folder, to which the hard-link, system-file, temporary, compressed,
// hidden and link checks apply (a purely virtual file has none of these). The hard-link, compressed and link
// tests are asked only when their check is on, so a caller may look at the disk for them.
struct TFileToFilter {
  const QString& Name;
  std::int64_t Size;
  bool ApplyIncludeMasks = true;
  bool OnDisk = true;
};

// The checks in their order: include and exclude masks, zero size, minimum and maximum size (0: none), hard
// links, system files, critical names, temporary files, compressed files, hidden files, links.
template <typename THardLinked, typename TCompressed, typename TSymLink>
TFileVerdict FilterFile(const TFileFilter& F, std::int64_t SizeMin, std::int64_t SizeMax, const TFileToFilter& File,
                        const THardLinked& HardLinked, const TCompressed& Compressed, const TSymLink& SymLink) {
  TFileVerdict V;
  const auto No = [&V](const char* Reason, TFileSkipKind Kind) {
    V.Taken = false;
    V.Reason = Reason;
    V.Kind = Kind;
    return V;
  };
  const QString& Name = File.Name;
  if (File.ApplyIncludeMasks && !MasksMatch(F.IncludeMasks, Name))
    return No("Include masks check", TFileSkipKind::Masks);
  if (MasksMatch(F.ExcludeMasks, Name)) return No("Exclude masks check", TFileSkipKind::Masks);
  if (F.Opts.Contains(soSkipZero) && File.Size == 0) return No("Skip Zero-sized files check", TFileSkipKind::Empty);
  // The size of a symbolic link is that of the path it holds, not of a file: a link is told as the link it is,
  // never as a file outside the size limits.
  const bool TooSmall = SizeMin > 0 && File.Size < SizeMin, TooLarge = SizeMax > 0 && File.Size > SizeMax;
  if ((TooSmall || TooLarge) && File.OnDisk && SymLink()) return No("Symbolic link check", TFileSkipKind::SymLink);
  if (TooSmall) return No("Min. file size check", TFileSkipKind::SizeLimit);
  if (TooLarge) return No("Max. file size check", TFileSkipKind::SizeLimit);
  if (File.OnDisk) {
    if (F.Opts.Contains(soSkipNtfsHardLinks) && HardLinked()) return No("Skip NTFS hard link check", TFileSkipKind::HardLink);
    if (F.Opts.Contains(soProtectSystem) && HasSystemExtension(Name))
      return No("Protect system files check", TFileSkipKind::System);
  }
  if (IsCriticalName(Name)) {
    No(nullptr, TFileSkipKind::System);
    V.Critical = true;
    return V;
  }
  if (File.OnDisk) {
    if (F.Opts.Contains(soSkipTemp) &&
        (Name.endsWith(QLatin1String(".tmp"), Qt::CaseInsensitive) || Name.contains(QLatin1String(".~"))))
      return No("Skip temporary files check", TFileSkipKind::Temporary);
    if (F.Opts.Contains(soSkipCompressed) && Compressed())
      return No("Skip Compressed files check", TFileSkipKind::Compressed);
    if (!F.Opts.Contains(soIncludeHidden) && Name.startsWith(QLatin1Char('.'))) return No("Include Hidden objects check", TFileSkipKind::Hidden);
    if (SymLink()) return No("Symbolic link check", TFileSkipKind::SymLink);
  }
  return V;
}

}  // namespace twinlark::engine_detail
