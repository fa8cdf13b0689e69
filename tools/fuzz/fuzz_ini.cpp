// The ini reader on any bytes: every value read in every form, and the text it writes reads back the same.
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "FuzzSupport.h"
#include "platform/zuqIniFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const twinlark::fuzz::TInputBudget Heap(Size);
  TZuqIniFile Ini{QString()};
  Ini.SetBytes(QByteArray(reinterpret_cast<const char*>(Data), static_cast<qsizetype>(Size)));
  for (const QString& Section : Ini.ReadSections()) {
    Ini.ReadSectionValues(Section);
    for (const QString& Key : Ini.ReadSection(Section)) {
      Ini.ReadString(Section, Key, QString());
      Ini.ReadInteger(Section, Key, 0);
      Ini.ReadInt64(Section, Key, 0);
      Ini.ReadBool(Section, Key, false);
      Ini.ReadFloat(Section, Key, 0);
    }
  }
  const QByteArray Written = Ini.ToBytes();
  TZuqIniFile Again{QString()};
  Again.SetBytes(Written);
  if (Again.ToBytes() != Written) std::abort();
  return 0;
}
