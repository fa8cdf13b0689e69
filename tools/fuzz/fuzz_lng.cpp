// A language file of any bytes, loaded as the settings' language choice loads one: read from the language
// folder, decoded, parsed, made the current language; then texts are looked up (its own names among them) and
// the program goes back to English.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "FuzzSupport.h"
#include "ui/zuqLanguageController.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  twinlark::fuzz::Setup();
  const twinlark::fuzz::TInputBudget Heap(Size);
  static QTemporaryDir Folder;
  static const QString Name = Folder.path() + QStringLiteral("/fz.lng");
  {
    QFile F(Name);
    if (!F.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
    F.write(reinterpret_cast<const char*>(Data), static_cast<qint64>(Size));
  }
  TLanguageController Controller(nullptr, Folder.path());
  Controller.SetLanguage(QStringLiteral("fz"));
  const TLngTable Table = ParseLngText(DecodeLngText(QByteArray(reinterpret_cast<const char*>(Data), static_cast<qsizetype>(Size))));
  std::size_t Looked = 0;
  for (const TLngTable::TEntry& E : Table.Entries) {
    if (++Looked > 64) break;
    Controller.Translate(E.Name);
    Controller.Translate(E.Value);
  }
  for (const char* Text : {"Warning", "Failed to load.", "Unable to write log \"%1\": %2", "A\r\nB", "\\n", ""})
    Controller.Translate(QString::fromUtf8(Text));
  Controller.SetLanguage(QStringLiteral("en"));
  return 0;
}
