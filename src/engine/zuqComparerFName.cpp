// The file-name comparer (mode 2), with the size and picture-data (EXIF left out) tests of its options.
#include "engine/zuqComparerBase.h"

#include "core/zuqScanLog.h"
#include "engine/zuqExifReader.h"
#include "engine/zuqFileReader.h"
#include "platform/zuqFileOpen.h"

namespace plat = twinlark::platform;

using namespace twinlark::engine_detail;

void TFileComparerFName::Prepare() { PrepareNameKeys(); }

int TFileComparerFName::Compare(PFileItem Left, PFileItem Right) {
  int R = 0;
  if (CommonStart(Left, Right, R)) return R;
  {
    const TNameKeys L = NameKeys(Left);
    const TNameKeys& Rk = NameKeys(Right);
    int C = QString::compare(L.Base, Rk.Base, Qt::CaseSensitive);
    if (C == 0 && fCompareOptions.Contains(coExtension)) C = QString::compare(L.Ext, Rk.Ext, Qt::CaseSensitive);
    if (C != 0) return C < 0 ? -1 : 1;
  }
  if (fCompareOptions.Contains(coFileSize) && Left->Size != Right->Size) return Cmp(Left->Size, Right->Size);
  GroupItems(Left, Right);
  return 0;
}

namespace {
// The partition key of the picture-data test: files that are not JPEG files by extension stay together;
// a JPEG file goes with the JPEG files whose first 65,521 bytes agree outside the APP1 segments; a JPEG file
// without APP1 segment (or unreadable) stays alone.
QString ExifSplitKey(PFileItem I, const QString& UpperExt) {
  if (UpperExt != QLatin1String(".JPG") && UpperExt != QLatin1String(".JPEG")) return QStringLiteral("N");
  const QString Alone = QStringLiteral("U%1").arg(reinterpret_cast<quintptr>(I));
  TReadFile F(I);
  if (F.Get() < 0) {
    GetLogger().WriteLog(QStringLiteral("Cannot read \"") + I->ShownFullName() + QStringLiteral("\": ") +
                             plat::OpenErrorText(F.Error(), QStringLiteral("The file cannot be read")),
                         lsvError);
    return Alone;
  }
  TEXIFLocation Loc;
  if (!ExifLocationOf(F.Get(), Loc)) return Alone;
  std::uint32_t Crc = 0;
  if (!PictureDataCrc(F.Get(), Loc, Crc)) return Alone;
  return QStringLiteral("J%1").arg(Crc);
}
}  // namespace

void TFileComparerFName::FindDuplicates() {
  const bool ByName = fCompareOptions.Contains(coFileName), ByExt = fCompareOptions.Contains(coExtension),
             BySize = fCompareOptions.Contains(coFileSize), ByExif = fCompareOptions.Contains(coEXIF);
  if (!ByName && !ByExt && !BySize && !ByExif) {
    RenumberAndSplit(nullptr);
  } else {
    RenumberAndSplit([this, ByName, ByExt, BySize, ByExif](PFileItem I) {
      const TNameKeys K = NameKeys(I);
      return SplitJoin({ByName ? K.Base : QString(), ByExt ? K.Ext : QString(),
                        BySize ? QString::number(I->Size) : QString(), ByExif ? ExifSplitKey(I, K.Ext) : QString()});
    });
  }
  fNameKeys.clear();
}
