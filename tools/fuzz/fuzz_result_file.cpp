// The ".dup" loader on any bytes, in a file mode, the music-tag mode and a mode without files on disk: it
// must refuse or load, never crash, hang or grow without bound. Each input is read twice: as the file itself,
// and as the text inside a file (compressed and masked here), so that mutations reach the line parser too.
#include <QByteArray>

#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "engine/zuqScanEngineX.h"
#include "engine/zuqScanEngineXResultFile.h"

namespace {

void LoadInEveryMode(TScanEngine& Engine, const QString& Name) {
  for (const std::uint8_t Mode : {0, 3, 4}) {
    if (Engine.LoadFromFile(Name, Mode)) Engine.RecalcSummary();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  twinlark::fuzz::Setup();
  const twinlark::fuzz::TInputBudget Heap(Size);
  static twinlark::fuzz::TMemoryFile File;
  static TScanEngine Engine(0, TZuqCompareOptions{});
  File.Write(Data, Size);
  LoadInEveryMode(Engine, File.Name());
  const QByteArray Packed =
      DupFile::Pack(QByteArray::fromRawData(reinterpret_cast<const char*>(Data), static_cast<qsizetype>(Size)));
  File.Write(reinterpret_cast<const std::uint8_t*>(Packed.constData()), static_cast<std::size_t>(Packed.size()));
  LoadInEveryMode(Engine, File.Name());
  return 0;
}
