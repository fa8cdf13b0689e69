#include "engine/zuqSoundPrint.h"

#include <QFile>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "core/zuqScanLog.h"
#include "core/zuqTranslate.h"
#include "engine/zuqModuleLoader.h"
#include "engine/zuqSoundModule.h"
#include "platform/zuqFd.h"

namespace twinlark::sounds {

namespace {

// The reader's budget. No single allocation of the decoder may pass MaxAllocation (a file claiming a huge frame or
// table is refused, not obeyed), and one file may take at most MaxCpuMs of its thread's processor time (an
// ordinary file takes a small fraction of a second).
constexpr std::int64_t MaxAllocation = std::int64_t{64} << 20;
constexpr int MaxCpuMs = 4000;
// The samples (times channels) decoded for one print at most: five times what PrintSeconds of CD audio holds, so a
// file of many channels or a high rate costs no more than five ordinary ones (its print then covers less time).
constexpr std::int64_t MaxInputSamples = std::int64_t{5} * PrintSeconds * 44100 * 2;

// The sound module, loaded once, the first time a recording is read, beside the program only (see
// engine/zuqModuleLoader.h for where and under which checks).
struct TSoundModule {
  twinlark_sound_read_fn Read = nullptr;
  twinlark_sound_free_fn Free = nullptr;
  twinlark::engine::TLoadedModule Where;  // where it was loaded from, or why not
};

TSoundModule LoadSoundModule() {
  const twinlark::engine::TLoadedModule L = twinlark::engine::LoadModuleBesideProgram(
      QByteArrayLiteral(TWINLARK_SOUND_MODULE_NAME), "twinlark_sound_abi", TWINLARK_SOUND_ABI);
  TSoundModule M;
  M.Where = L;
  if (!L.Handle) return M;
  // Kept loaded for the life of the process: prints are taken from any thread at any time.
  M.Read = reinterpret_cast<twinlark_sound_read_fn>(twinlark::engine::ModuleSymbol(L, "twinlark_sound_read"));
  M.Free = reinterpret_cast<twinlark_sound_free_fn>(twinlark::engine::ModuleSymbol(L, "twinlark_sound_free"));
  if (!M.Read || !M.Free) {
    M.Read = nullptr;
    M.Where.Detail = QStringLiteral("interface %1 without its functions").arg(TWINLARK_SOUND_ABI);
  }
  return M;
}

const TSoundModule& SoundModule() {
  static const TSoundModule M = [] {
    TSoundModule L = LoadSoundModule();
    if (!L.Read)
      GetLogger().WriteLog(QStringLiteral("[Music]: the sound module %1 could not be loaded: %2")
                               .arg(QStringLiteral(TWINLARK_SOUND_MODULE_NAME), twinlark::engine::ModuleLogText(L.Where)),
                           lsvError);
    return L;
  }();
  return M;
}

QString ModuleReason(const TSoundModule& M) {
  return twinlark::engine::ModuleUserText(
      M.Where, ZuqTranslate(QStringLiteral("The sound module cannot be loaded, so no recording can be compared")),
      TWINLARK_SOUND_MODULE_NAME);
}

QString ReasonText(const twinlark_sound_result& R) {
  switch (R.reason) {
    case zsr_out_of_memory: return ZuqTranslate(QStringLiteral("Out of memory"));
    case zsr_too_long: return ZuqTranslate(QStringLiteral("Reading the file took too long"));
    case zsr_no_decoder: return ZuqTranslate(QStringLiteral("No decoder for this audio format"));
    case zsr_no_audio: return ZuqTranslate(QStringLiteral("The file holds no audio"));
    case zsr_no_rate: return ZuqTranslate(QStringLiteral("The audio stream has no sample rate or channels"));
    case zsr_no_conversion: return ZuqTranslate(QStringLiteral("The audio cannot be converted for its print"));
    case zsr_no_sound: return ZuqTranslate(QStringLiteral("No sound could be decoded from the file"));
    case zsr_print: return QStringLiteral("chromaprint");
    default: break;
  }
  const QString Why = QString::fromUtf8(R.why, static_cast<qsizetype>(strnlen(R.why, sizeof R.why)));
  return Why.isEmpty() ? QStringLiteral("?") : Why;
}

// Decodes the open file through the module into Out.
bool DecodeSound(const TSoundModule& M, int Fd, std::int64_t FileSize, TSoundFacts& Out, QString& Why) {
  twinlark_sound_limits Limits{};
  Limits.struct_size = sizeof Limits;
  Limits.print_seconds = PrintSeconds;
  Limits.max_cpu_ms = MaxCpuMs;
  Limits.max_allocation = MaxAllocation;
  Limits.max_input_samples = MaxInputSamples;
  twinlark_sound_result R{};
  R.struct_size = sizeof R;
  if (!M.Read(Fd, FileSize, &Limits, &R)) {
    Why = ReasonText(R);
    return false;
  }
  struct TRelease {
    const TSoundModule& M;
    twinlark_sound_result& R;
    ~TRelease() { M.Free(&R); }
  } Release{M, R};
  Out.Format = QString::fromUtf8(R.format, static_cast<qsizetype>(strnlen(R.format, sizeof R.format)));
  Out.DurationMs = R.duration_ms;
  Out.Bitrate = R.bitrate;
  Out.SampleRate = R.sample_rate;
  Out.Channels = static_cast<std::int16_t>(std::clamp(R.channels, 0, 32767));
  Out.Lossless = R.lossless != 0;
  if (R.print && R.print_count > 0) Out.Print.assign(R.print, R.print + R.print_count);
  const std::int64_t Rate = R.print_rate > 0 ? R.print_rate : 11025;
  Out.Quiet = R.sound_samples < std::int64_t{MinSoundSeconds} * Rate || Out.DurationMs < MinSoundSeconds * 1000 ||
              Out.Print.size() < 16;
  return true;
}

std::atomic<std::int64_t> gDecodes{0};

bool IdentityOfFd(int Fd, twinlark::platform::TFileIdentity& Id, bool& Regular) {
  struct statx Sx {};
  if (::statx(Fd, "", AT_EMPTY_PATH, twinlark::platform::FileIdentityStatxMask(), &Sx) != 0) return false;
  twinlark::platform::SetFileIdentity(Id, Sx);
  Regular = S_ISREG(Sx.stx_mode);
  return true;
}

}  // namespace

bool IsSoundName(const QString& Name) {
  static const QStringList Suffixes = {QStringLiteral("mp3"), QStringLiteral("flac"), QStringLiteral("ogg"),
                                       QStringLiteral("oga"), QStringLiteral("opus"), QStringLiteral("m4a"),
                                       QStringLiteral("m4b"), QStringLiteral("mp4"), QStringLiteral("aac"),
                                       QStringLiteral("wma"), QStringLiteral("wav"), QStringLiteral("wv"),
                                       QStringLiteral("ape"), QStringLiteral("aif"), QStringLiteral("aiff"),
                                       QStringLiteral("mp2"), QStringLiteral("mpc")};
  const qsizetype Dot = Name.lastIndexOf(QLatin1Char('.'));
  return Dot >= 0 && Suffixes.contains(Name.mid(Dot + 1).toLower());
}

bool ReadSoundFacts(const QByteArray& Path, TSoundFacts& Out, QString& Why,
                    const twinlark::platform::TFileIdentity* Expected) {
  Out = TSoundFacts();
  const TSoundModule& Module = SoundModule();
  if (!Module.Read) {
    Why = ModuleReason(Module);
    return false;
  }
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
    Why = ZuqTranslate(QStringLiteral("The file was changed or replaced after the scan"));
    return false;
  }
  // Reads only from here: a FIFO swapped in was refused above, and the descriptor blocks as a file does.
  const int Flags = ::fcntl(Fd.Get(), F_GETFL);
  if (Flags >= 0) ::fcntl(Fd.Get(), F_SETFL, Flags & ~O_NONBLOCK);
  gDecodes.fetch_add(1, std::memory_order_relaxed);
  const twinlark::platform::TFileIdentity Before = Out.Identity;
  if (!DecodeSound(Module, Fd.Get(), Out.Identity.Size, Out, Why)) return false;
  Out.Identity = Before;
  // The samples decoded are the file's only if it was not written meanwhile.
  twinlark::platform::TFileIdentity After;
  if (!IdentityOfFd(Fd.Get(), After, Regular) || !(After == Out.Identity)) {
    Why = ZuqTranslate(QStringLiteral("The file was changed while it was read"));
    return false;
  }
  return true;
}

bool SoundModuleLoads(QString& Why) {
  const TSoundModule& Module = SoundModule();
  if (Module.Read) return true;
  Why = ModuleReason(Module);
  return false;
}

std::int64_t SoundDecodes() { return gDecodes.load(std::memory_order_relaxed); }

// chromaprint's raw items: one for every 4096 / 3 samples at its rate of 11025 a second.
double PrintItemsPerSecond() { return 11025 / (4096.0 / 3.0); }

namespace {

// The differing bits of A and B laid on each other at Offset (item i of A against item i + Offset of B), block by
// block; the worst tenth of the blocks is left out (a fade, a click, a cut inside the overlap). -1 when the overlap
// is too short to tell.
double BitErrorAt(const std::vector<std::uint32_t>& A, const std::vector<std::uint32_t>& B, int Offset,
                  std::size_t MinOverlap, std::vector<int>& Blocks) {
  const std::int64_t From = std::max<std::int64_t>(0, -Offset);
  const std::int64_t To =
      std::min<std::int64_t>(static_cast<std::int64_t>(A.size()), static_cast<std::int64_t>(B.size()) - Offset);
  if (To - From < static_cast<std::int64_t>(MinOverlap)) return -1;
  constexpr int BlockItems = 16;
  Blocks.clear();
  int Sum = 0, Fill = 0;
  for (std::int64_t I = From; I < To; ++I) {
    Sum += __builtin_popcount(A[static_cast<std::size_t>(I)] ^ B[static_cast<std::size_t>(I + Offset)]);
    if (++Fill == BlockItems) {
      Blocks.push_back(Sum);
      Sum = Fill = 0;
    }
  }
  if (Blocks.empty()) return -1;
  const std::size_t Keep = Blocks.size() - Blocks.size() / 10;
  std::nth_element(Blocks.begin(), Blocks.begin() + static_cast<std::ptrdiff_t>(Keep - 1), Blocks.end());
  std::int64_t Bits = 0;
  for (std::size_t K = 0; K < Keep; ++K) Bits += Blocks[K];
  return static_cast<double>(Bits) / (static_cast<double>(Keep) * BlockItems * 32);
}

}  // namespace

TSoundMatch MatchSounds(const TSoundFacts& A, const TSoundFacts& B, int Hint, bool AllOffsets) {
  TSoundMatch M;
  if (A.Quiet || B.Quiet || A.Print.empty() || B.Print.empty()) return M;
  if (std::abs(A.DurationMs - B.DurationMs) > MaxLengthDifferenceMs) return M;
  const int MaxShift = static_cast<int>(std::ceil(MaxLengthDifferenceMs / 1000.0 * PrintItemsPerSecond())) + 2;
  // Most of the shorter print must lie on the other (a cut takes a few seconds, not a part of the piece).
  const std::size_t Shorter = std::min(A.Print.size(), B.Print.size());
  const std::size_t MinOverlap =
      std::max<std::size_t>(Shorter - std::min<std::size_t>(Shorter, static_cast<std::size_t>(MaxShift)),
                            static_cast<std::size_t>(MinSoundSeconds * PrintItemsPerSecond()));
  const int Lo = AllOffsets ? -MaxShift : std::max(-MaxShift, Hint - 2);
  const int Hi = AllOffsets ? MaxShift : std::min(MaxShift, Hint + 2);
  std::vector<int> Blocks;
  double Best = 2;
  for (int O = Lo; O <= Hi; ++O) {
    const double E = BitErrorAt(A.Print, B.Print, O, MinOverlap, Blocks);
    if (E >= 0 && E < Best) {
      Best = E;
      M.Offset = O;
    }
  }
  if (Best > 1) return M;
  M.Similarity = std::clamp(static_cast<int>(std::lround(100.0 - 200.0 * Best)), 0, 100);
  return M;
}

int SoundLevelBound(int Level) {
  static constexpr int Bounds[SoundLevels] = {80, 62, 50};
  return Bounds[std::clamp(Level, 0, SoundLevels - 1)];
}

int BetterCopy(const TSoundFacts& A, const TSoundFacts& B) {
  if (A.Lossless != B.Lossless) return A.Lossless ? 1 : -1;
  // Lossless copies hold the same samples whatever their bitrate: the longer one is kept.
  if (!A.Lossless && A.Bitrate != B.Bitrate) {
    // Bitrates within a twentieth of each other are one quality (a VBR file's average wavers).
    const std::int64_t Hi = std::max(A.Bitrate, B.Bitrate), Lo = std::min(A.Bitrate, B.Bitrate);
    if ((Hi - Lo) * 20 > Hi) return A.Bitrate > B.Bitrate ? 1 : -1;
  }
  if (std::abs(A.DurationMs - B.DurationMs) > 250) return A.DurationMs > B.DurationMs ? 1 : -1;
  return 0;
}

QString DurationText(std::int32_t Ms) {
  const std::int64_t S = (std::int64_t{Ms} + 500) / 1000;
  if (S >= 3600)
    return QStringLiteral("%1:%2:%3").arg(S / 3600).arg(S / 60 % 60, 2, 10, QLatin1Char('0')).arg(S % 60, 2, 10, QLatin1Char('0'));
  return QStringLiteral("%1:%2").arg(S / 60).arg(S % 60, 2, 10, QLatin1Char('0'));
}

QString BitrateText(std::int32_t BitsPerSecond) {
  return BitsPerSecond > 0 ? QStringLiteral("%1 kbit/s").arg((BitsPerSecond + 500) / 1000) : QString();
}

int SoundsStillGrouped(const QByteArray& ItemPath, const twinlark::platform::TFileIdentity& ItemNow,
                       const TSoundInfo* ItemInfo, const QByteArray& KeptPath,
                       const twinlark::platform::TFileIdentity& KeptNow, const TSoundInfo* KeptInfo, int Level,
                       QString& Why) {
  TSoundFacts Item, Kept;
  QString Reason;
  if (!ReadSoundFacts(ItemPath, Item, Reason, &ItemNow) || !ReadSoundFacts(KeptPath, Kept, Reason, &KeptNow)) {
    Why = ZuqTranslate(QStringLiteral("The recordings cannot be read again to compare them")) + QStringLiteral(": ") +
          Reason;
    return ESTALE;
  }
  const bool Same = ItemInfo && KeptInfo && !ItemInfo->FromList && !KeptInfo->FromList
                        ? Item.Print == ItemInfo->Print && Kept.Print == KeptInfo->Print
                        : MatchSounds(Kept, Item, 0, true).Similarity >= SoundLevelBound(Level);
  if (!Same) {
    Why = ZuqTranslate(QStringLiteral("The recording or the one that stays no longer sounds the same"));
    return ESTALE;
  }
  return 0;
}

}  // namespace twinlark::sounds
