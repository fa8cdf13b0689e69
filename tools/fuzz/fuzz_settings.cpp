// The settings file read from any bytes: every stored field is taken from it (defaults for anything
// malformed), and written back.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "platform/zuqIniFile.h"
#include "core/zuqSettings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  twinlark::fuzz::Setup();
  const twinlark::fuzz::TInputBudget Heap(Size);
  Settings.GeSettingsIniFile().SetBytes(
      QByteArray(reinterpret_cast<const char*>(Data), static_cast<qsizetype>(Size)));
  SetInitialSettingsLoad(true);
  Settings.LoadSettings(true);
  SetInitialSettingsLoad(false);
  Settings.GeSettingsIniFile().ToBytes();
  return 0;
}
