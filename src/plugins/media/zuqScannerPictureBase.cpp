#include "plugins/media/zuqScannerPictureBase.h"
#include "core/zuqModes.h"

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

TScannerPictureBase::TScannerPictureBase(std::unique_ptr<TScanOptionsPictureBase> AOptions)
    : TScannerBase(AOptions ? std::move(AOptions) : std::make_unique<TScanOptionsPictureBase>()) {}

TScanOptionsPictureBase& TScannerPictureBase::PictureOptions() {
  return static_cast<TScanOptionsPictureBase&>(*FScanOptions);
}

QString TScannerPictureBase::GetPreviewFilePath(TItemBase* AItem) {
  auto* P = dynamic_cast<TItemPictureBase*>(AItem);
  return P ? P->FFilePath : QString();
}

TScannerPictureIphoto::TScannerPictureIphoto() : TScannerPictureBase(std::make_unique<TScanOptionsIPhoto>()) {
  BuildFoldersTree();
}

TScannerPicturePhotos::TScannerPicturePhotos() : TScannerPictureBase(std::make_unique<TScanOptionsPhotos>()) {
  BuildFoldersTree();
}

namespace {
std::mutex FactoryLock;
TPictureScannerFactory& Factory() {
  static TPictureScannerFactory F;
  return F;
}
}  // namespace

std::unique_ptr<TScannerPictureBase> CreatePictureScanner(std::uint8_t AMode) {
  TPictureScannerFactory F;
  {
    std::lock_guard<std::mutex> Guard(FactoryLock);
    F = Factory();
  }
  if (F) return F(AMode);
  if (AMode == cmIPhoto) return std::make_unique<TScannerPictureIphoto>();
  if (AMode == cmPhotos) return std::make_unique<TScannerPicturePhotos>();
  return nullptr;
}

void SetPictureScannerFactory(TPictureScannerFactory AFactory) {
  std::lock_guard<std::mutex> Guard(FactoryLock);
  Factory() = std::move(AFactory);
}
