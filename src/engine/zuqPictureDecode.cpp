/*
 * Keeps one process-wide picture decoder behind a mutex and reads a picture's facts through it.
 * ReadPictureFacts opens the path without following a link and takes the file's identity with
 * statx on the descriptor. It optionally compares that identity with an expected one, has the
 * decoder read the open file, then takes the identity again so that a file changed during decoding
 * is refused. KeepOrder ranks two pictures for keeping, and PicturesStillGrouped reads both
 * pictures of a pair again before an action.
 */
#include "engine/zuqPictureDecode.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>

#include "core/zuqTranslate.h"
#include "platform/zuqFd.h"

namespace twinlark::pictures {

namespace {

// Function-local statics are built on first use, and that first build is thread-safe.
std::mutex& DecoderLock() {
  static std::mutex M;
  return M;
}
TPictureDecoder& Installed() {
  static TPictureDecoder D;
  return D;
}

// An empty path with AT_EMPTY_PATH makes statx describe the descriptor itself.
bool IdentityOfFd(int Fd, twinlark::platform::TFileIdentity& Id, bool& Regular) {
  struct statx Sx {};
  if (::statx(Fd, "", AT_EMPTY_PATH, twinlark::platform::FileIdentityStatxMask(), &Sx) != 0) return false;
  twinlark::platform::SetFileIdentity(Id, Sx);
  Regular = S_ISREG(Sx.stx_mode);
  return true;
}

}  // namespace

void InstallPictureDecoder(TPictureDecoder Decoder) {
  std::lock_guard<std::mutex> L(DecoderLock());
  Installed() = std::move(Decoder);
}

bool HasPictureDecoder() {
  std::lock_guard<std::mutex> L(DecoderLock());
  return static_cast<bool>(Installed().Decode);
}

// "a.JPG" gives the suffix "jpg"; a name without a dot is not a picture, and "name." gives an
// empty suffix.
bool IsPictureName(const QString& Name) {
  const qsizetype Dot = Name.lastIndexOf(QLatin1Char('.'));
  if (Dot < 0) return false;
  const QString Suffix = Name.mid(Dot + 1).toLower();
  std::lock_guard<std::mutex> L(DecoderLock());
  // The decode function is tested too, so a decoder with suffixes but no function claims no name.
  return Installed().Decode && Installed().Suffixes.contains(Suffix);
}

bool ReadPictureFacts(const QByteArray& Path, TPictureFacts& Out, QString& Why,
                      const twinlark::platform::TFileIdentity* Expected, TPictureLook* Look) {
  Out = TPictureFacts();
  std::function<bool(QIODevice&, TDecodedPicture&, QString&)> Decode;
  {
    std::lock_guard<std::mutex> L(DecoderLock());
    // The function is copied under the lock, so decoding runs unlocked and a later install does
    // not affect a read in progress.
    Decode = Installed().Decode;
  }
  if (!Decode) {
    Why = ZuqTranslate(QStringLiteral("No picture reader is available"));
    return false;
  }
  // O_NONBLOCK keeps the open from waiting on a FIFO, which the regular-file check then refuses.
  const twinlark::platform::TUniqueFd Fd(::open(Path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!Fd.Valid()) {
    Why = twinlark::platform::ErrnoText(errno);
    return false;
  }
  bool Regular = false;
  if (!IdentityOfFd(Fd.Get(), Out.Identity, Regular) || !Regular) {
    Why = ZuqTranslate(QStringLiteral("Not a regular file"));
    return false;
  }
  if (Expected && !(*Expected == Out.Identity)) {
    Why = ZuqTranslate(QStringLiteral("The picture was changed or replaced after the scan"));
    return false;
  }
  QFile File;
  // TUniqueFd owns the descriptor, so QFile must not close it.
  if (!File.open(Fd.Get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
    Why = File.errorString();
    return false;
  }
  TDecodedPicture Picture;
  if (!Decode(File, Picture, Why)) return false;
  // The bytes decoded are the file's only if it was not written meanwhile.
  twinlark::platform::TFileIdentity After;
  // The second identity must equal the first, size and times included.
  if (!IdentityOfFd(Fd.Get(), After, Regular) || !(After == Out.Identity)) {
    Why = ZuqTranslate(QStringLiteral("The picture was changed while it was read"));
    return false;
  }
  Out.Width = Picture.Width;
  Out.Height = Picture.Height;
  Out.Print = PrintOf(Picture.Grey);
  if (Look) *Look = LookOf(Picture.Grey);
  Out.Print.Colour = Picture.MeanColour;
  Out.Print.Quarters = Picture.QuarterColours;
  // EXIF orientation 1 means no turn.
  Out.Turned = Picture.Orientation != 1;
  Out.CameraData = Picture.CameraData;
  Out.Framed = Picture.Framed;
  Out.Upscaled = Picture.Upscaled;
  return true;
}

// Negative prefers A. With Keep 0 the first differing trait decides; otherwise, or when all traits
// are equal, the pixel count decides in 64 bits: 8000x6000 against 4000x3000 gives -1.
int KeepOrder(const TPictureFacts& A, const TPictureFacts& B, int Keep) {
  if (Keep == 0) {
    if (A.Turned != B.Turned) return A.Turned ? 1 : -1;
    if (A.Framed != B.Framed) return A.Framed ? 1 : -1;
    if (A.CameraData != B.CameraData) return A.CameraData ? -1 : 1;
    if (A.Upscaled != B.Upscaled) return A.Upscaled ? 1 : -1;
  }
  const std::int64_t PA = std::int64_t{A.Width} * A.Height, PB = std::int64_t{B.Width} * B.Height;
  return PA > PB ? -1 : PA < PB ? 1 : 0;
}

int PicturesStillGrouped(const QByteArray& ItemPath, const twinlark::platform::TFileIdentity& ItemNow,
                         const TPictureInfo* ItemInfo, const QByteArray& KeptPath,
                         const twinlark::platform::TFileIdentity& KeptNow, const TPictureInfo* KeptInfo, int Level,
                         QString& Why) {
  TPictureFacts Item, Kept;
  TPictureLook ItemLook, KeptLook;
  QString Reason;
  // One Reason serves both reads; the kept picture is not read when the item already fails.
  if (!ReadPictureFacts(ItemPath, Item, Reason, &ItemNow, &ItemLook) ||
      !ReadPictureFacts(KeptPath, Kept, Reason, &KeptNow, &KeptLook)) {
    Why = ZuqTranslate(QStringLiteral("The pictures cannot be read again to compare them")) + QStringLiteral(": ") +
          Reason;
    return ESTALE;
  }
  // When both pictures have stored fingerprints from a scan, each must give exactly its own again.
  // Otherwise the fresh prints must match at Level, or one look must be a crop of the other.
  const bool Same = ItemInfo && KeptInfo && !ItemInfo->FromList && !KeptInfo->FromList
                        ? Item.Print == ItemInfo->Print && Kept.Print == KeptInfo->Print
                                         : DistanceWithin(MatchPrints(Kept.Print, Item.Print, Level), Level) >= 0 ||
                                               LooksLikeCrop(KeptLook, Kept.Width, Kept.Height, ItemLook, Item.Width,
                                                             Item.Height, Level);
  if (!Same) {
    Why = ZuqTranslate(QStringLiteral("The picture or the one that stays was changed after the scan"));
    return ESTALE;
  }
  return 0;
}

}  // namespace twinlark::pictures
