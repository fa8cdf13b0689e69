#include "plugins/media/zuqScannerPictureBase.h"
#include "core/zuqModes.h"
#include "core/zuqCrc32.h"
#include "platform/zuqFd.h"
#include "platform/zuqFileOpen.h"

#include <cerrno>
#include <vector>

#include <unistd.h>

#include <QFile>

#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>

#include "core/zuqUtilsDate.h"

void TScanOptionsPictureBase::Assign(const TScanOptionsBase& ASource) {
  TScanOptionsBase::Assign(ASource);
  if (auto* P = dynamic_cast<const TScanOptionsPictureBase*>(&ASource)) {
    FileSizeMin = P->FileSizeMin;
    FileSizeMax = P->FileSizeMax;
    ExcludedFolders = P->ExcludedFolders;
  }
}

std::unique_ptr<TScanOptionsBase> TScanOptionsPictureBase::Clone() const {
  auto Copy = std::make_unique<TScanOptionsPictureBase>();
  Copy->Assign(*this);
  return Copy;
}

void TItemPictureBase::SetFilePath(const QString& Value) {
  FFilePath = Value;
  struct statx Sx {};
  const QByteArray Native = QFile::encodeName(Value);
  if (Value.isEmpty() ||
      ::statx(AT_FDCWD, Native.constData(), AT_STATX_SYNC_AS_STAT, STATX_SIZE | STATX_MTIME, &Sx) != 0) {
    FSize = -1;
    return;
  }
  FSize = static_cast<std::int32_t>(Sx.stx_size);
  FDate = DateTimeFromUnix(Sx.stx_mtime.tv_sec, Sx.stx_mtime.tv_nsec);
}

namespace {
using twinlark::platform::TUniqueFd;

TUniqueFd OpenPicture(const QString& APath) {
  int Err = 0;
  return TUniqueFd(twinlark::platform::OpenRegularForReading(QFile::encodeName(APath), Err));
}

// One read of up to ALen bytes; -1 on an error.
ssize_t ReadSome(int AFd, char* ABuf, std::size_t ALen) {
  for (;;) {
    const ssize_t N = ::read(AFd, ABuf, ALen);
    if (N >= 0 || errno != EINTR) return N;
  }
}
}  // namespace

std::uint32_t TItemPictureBase::Crc32Short() {
  if (FCrc32ShortCalculated) return FCrc32Short;
  TUniqueFd Fd = OpenPicture(FFilePath);
  if (!Fd.Valid()) {
    FReadFailed = true;
    return FCrc32Short;
  }
  std::vector<char> Buf(ShortCrcBytes);
  // Fill the buffer as far as the file goes (a read may return less than asked).
  std::size_t Got = 0;
  while (Got < Buf.size()) {
    const ssize_t N = ReadSome(Fd.Get(), Buf.data() + Got, Buf.size() - Got);
    if (N < 0) {
      FReadFailed = true;
      return FCrc32Short;
    }
    if (N == 0) break;
    Got += static_cast<std::size_t>(N);
  }
  FReadFailed = false;
  FCrc32Short = twinlark::core::Crc32(0, Buf.data(), Got);
  FCrc32ShortCalculated = true;
  if (static_cast<std::int64_t>(Got) == FSize) {
    FCrc32Full = FCrc32Short;
    FCrc32FullCalculated = true;
  }
  return FCrc32Short;
}

std::uint32_t TItemPictureBase::Crc32Full() {
  if (FCrc32FullCalculated) return FCrc32Full;
  FCrc32FullCalculated = true;
  TUniqueFd Fd = OpenPicture(FFilePath);
  if (!Fd.Valid()) {
    FReadFailed = true;
    FCrc32Full = 0xFFFFFFFFu;
    return FCrc32Full;
  }
  std::vector<char> Buf(ShortCrcBytes);
  std::uint32_t Crc = 0;
  for (;;) {
    const ssize_t N = ReadSome(Fd.Get(), Buf.data(), Buf.size());
    if (N < 0) {
      // A read that breaks off leaves a CRC of part of the file, which must never match another file's.
      FReadFailed = true;
      break;
    }
    if (N == 0) break;
    Crc = twinlark::core::Crc32(Crc, Buf.data(), static_cast<std::size_t>(N));
  }
  FCrc32Full = Crc;
  return FCrc32Full;
}

int ComparePictureItems(TItemPictureBase& Left, TItemPictureBase& Right) {
  if (Left.FFilePath == Right.FFilePath) return 0;
  auto Cmp = [](auto A, auto B) { return A < B ? -1 : (A > B ? 1 : 0); };
  if (int C = Cmp(Left.FSize, Right.FSize)) return C;
  if (int C = Cmp(Left.FWidth, Right.FWidth)) return C;
  if (int C = Cmp(Left.FHeight, Right.FHeight)) return C;
  auto Unreadable = [&]() -> int {
    const bool BadL = Left.ReadFailed(), BadR = Right.ReadFailed();
    if (!BadL && !BadR) return 0;
    if (BadL != BadR) return BadL ? 1 : -1;
    return Left.FFilePath < Right.FFilePath ? -1 : 1;
  };
  const std::uint32_t SL = Left.Crc32Short(), SR = Right.Crc32Short();
  if (int C = Unreadable()) return C;
  if (int C = Cmp(SL, SR)) return C;
  const std::uint32_t FL = Left.Crc32Full(), FR = Right.Crc32Full();
  if (int C = Unreadable()) return C;
  return Cmp(FL, FR);
}

int TScanThreadPictureBase::CompareItems(const TItemBase& Left, const TItemBase& Right) {
  // The CRCs are computed while the items are sorted on the scan thread, which alone holds them then.
  auto* L = dynamic_cast<TItemPictureBase*>(const_cast<TItemBase*>(&Left));
  auto* R = dynamic_cast<TItemPictureBase*>(const_cast<TItemBase*>(&Right));
  if (!L || !R) return TScanThreadBase::CompareItems(Left, Right);
  return ComparePictureItems(*L, *R);
}

TScannerPictureBase::TScannerPictureBase(std::unique_ptr<TScanOptionsPictureBase> AOptions)
    : TScannerBase(AOptions ? std::move(AOptions) : std::make_unique<TScanOptionsPictureBase>()) {}

TScanOptionsPictureBase& TScannerPictureBase::PictureOptions() {
  return static_cast<TScanOptionsPictureBase&>(*FScanOptions);
}

QString TScannerPictureBase::GetPreviewFilePath(TItemBase* AItem) {
  auto* P = dynamic_cast<TItemPictureBase*>(AItem);
  return P ? P->FFilePath : QString();
}

TScannerPictureIphoto::TScannerPictureIphoto() : TScannerPictureBase(std::make_unique<TScanOptionsIPhoto>()) {}
