// A page of a cloud service's listing on any bytes, read as each plug-in reads its pages: every file taken has a
// size a file can have, and every entry left out was counted.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "FuzzSupport.h"
#include "plugins/cloud/zuqScanCloudsDropBox.h"
#include "plugins/cloud/zuqScanCloudsGoogle.h"

using namespace twinlark::cloud;

namespace {

// Every member of every object in the page, read as a size (none may be converted when it does not fit).
void ReadEverySize(const QJsonValue& V, int Depth) {
  if (Depth > 64) return;
  if (V.isArray()) {
    for (const QJsonValue& E : V.toArray()) ReadEverySize(E, Depth + 1);
  } else if (V.isObject()) {
    const QJsonObject O = V.toObject();
    for (auto It = O.begin(); It != O.end(); ++It) {
      std::int64_t Size = 0;
      QString Why;
      if (JsonFileSize(O, It.key(), Size, Why) ? Size < 0 || !Why.isEmpty() : Size != -1 || Why.isEmpty())
        std::abort();
      (void)JsonInt64(O, It.key());
      ReadEverySize(It.value(), Depth + 1);
    }
  }
}

qsizetype Entries(const QJsonDocument& D, const char* Name) {
  return D.isArray() ? D.array().size() : D.object().value(QLatin1String(Name)).toArray().size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  twinlark::fuzz::Setup();
  const twinlark::fuzz::TInputBudget Heap(Size);
  const QJsonDocument Doc =
      QJsonDocument::fromJson(QByteArray::fromRawData(reinterpret_cast<const char*>(Data), static_cast<qsizetype>(Size)));
  if (Doc.isNull()) return 0;
  const QJsonValue Page = Doc.isArray() ? QJsonValue(Doc.array()) : QJsonValue(Doc.object());
  ReadEverySize(Page, 0);

  TGDParserResponce Google;
  TVirtualFolderList Folders;
  TVirtualFileList Files;
  Google.FillFolders(Page, Folders);
  TGDParserResponce::LinkFolders(Folders);
  TGDParserResponce::SettleDisplayPaths(Folders);
  Google.FillFiles(Page, Files, Folders);
  for (const IVirtualFilePtr& F : Files) {
    if (static_cast<const TGDFile&>(*F).fFileSize < 0) std::abort();
    F->DisplayName();
  }
  if (static_cast<qsizetype>(Files.size()) + Google.UnreadEntries() > Entries(Doc, "items")) std::abort();

  TDBParserResponce Dropbox;
  TVirtualFolderList BoxFolders;
  TVirtualFileList BoxFiles;
  Dropbox.FillAll(Page, BoxFolders, BoxFiles);
  for (const IVirtualFilePtr& F : BoxFiles) {
    if (static_cast<const TDBFile&>(*F).fFileSize < 0) std::abort();
    F->DisplayName();
  }
  if (static_cast<qsizetype>(BoxFiles.size() + BoxFolders.size()) + Dropbox.UnreadEntries() > Entries(Doc, "entries"))
    std::abort();
  return 0;
}
