// A saved scan (".ssc") of any bytes, read as the import reads one: the checks and the "File Search" keys, then
// the step-1 storage of its mode (folder lists, masks, limits, bounds) and the set-up applied to the settings.
// The folder lists it yields must survive being written and read again unchanged.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <unistd.h>

#include "FuzzSupport.h"
#include "core/zuqSettings.h"
#include "engine/zuqSavedScan.h"
#include "platform/zuqIniFile.h"
#include "ui/zuqMainLogic.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  twinlark::fuzz::Setup();
  const twinlark::fuzz::TInputBudget Heap(Size);
  static twinlark::fuzz::TMemoryFile File;
  static QTemporaryDir Folder;
  // The reader wants the ".ssc" extension: a link of that name leads to the file in memory.
  static const QString Name = [] {
    const QString Link = Folder.path() + QStringLiteral("/scan.ssc");
    if (::symlink(QFile::encodeName(File.Name()).constData(), QFile::encodeName(Link).constData()) != 0) std::abort();
    return Link;
  }();
  File.Write(Data, Size);

  TZuqIniFile Ini(Name);
  TSavedScan Scan;
  if (!ParseSavedScan(Name, Ini, Scan, [](std::uint8_t) { return true; })) return 0;
  MainLogic::TStep1Storage S;
  MainLogic::ReadStep1Storage(Ini, Scan.ComparisonMode, Scan.MasterSelect, false, S);

  TZuqIniFile Again{QString()};
  MainLogic::WriteStep1Storage(Again, Scan.ComparisonMode, Scan.MasterSelect, S);
  MainLogic::TStep1Storage Back;
  MainLogic::ReadStep1Storage(Again, Scan.ComparisonMode, Scan.MasterSelect, false, Back);
  if (Back.Include != S.Include || Back.Exclude != S.Exclude) std::abort();

  ApplySavedScan(Scan, Settings);
  return 0;
}
