#include "engine/zuqSoundPrint.h"

#include <QStringList>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <chromaprint.h>
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "core/zuqTranslate.h"
#include "platform/zuqFd.h"

namespace twinlark::sounds {

namespace {

// The samples the print is taken of: mono at chromaprint's own rate, so it resamples nothing itself.
constexpr int PrintRate = 11025;
// A stretch of half a second is sound when its level is above about -50 dBFS.
constexpr int QuietWindow = PrintRate / 2;
constexpr double QuietRms = 32768.0 * 0.00316;
// The reader's budget. No single allocation of the decoder may pass MaxAllocation (a file claiming a huge frame or
// table is refused, not obeyed), its input is read through a small buffer, and one file may take at most
// MaxCpuSeconds of its thread's processor time (an ordinary file takes a small fraction of a second).
constexpr std::size_t MaxAllocation = 64u << 20;
constexpr int IoBufferSize = 64 << 10;
constexpr double MaxCpuSeconds = 4.0;
// The samples (times channels) decoded for one print at most: five times what PrintSeconds of CD audio holds, so a
// file of many channels or a high rate costs no more than five ordinary ones (its print then covers less time).
constexpr std::int64_t MaxInputSamples = std::int64_t{5} * PrintSeconds * 44100 * 2;
// A file whose packets keep failing to decode is given up after this many in a row.
constexpr int MaxBadPacketsInRow = 200;

double ThreadCpuSeconds() {
  timespec T{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &T);
  return static_cast<double>(T.tv_sec) + static_cast<double>(T.tv_nsec) / 1e9;
}

void SetUpLibraries() {
  static std::once_flag Once;
  std::call_once(Once, [] {
    av_max_alloc(MaxAllocation);
    // A damaged file is told to the user with one reason; the decoders' own lines would only fill the terminal.
    av_log_set_level(AV_LOG_QUIET);
  });
}

QString AvErrorText(int Error) {
  char Text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(Error, Text, sizeof Text);
  return QString::fromUtf8(Text);
}

struct TIo {
  int Fd = -1;
  double CpuStart = 0;
  bool OutOfTime = false;
};

int ReadPacket(void* Opaque, std::uint8_t* Buffer, int Size) {
  auto* Io = static_cast<TIo*>(Opaque);
  for (;;) {
    const ssize_t N = ::read(Io->Fd, Buffer, static_cast<std::size_t>(Size));
    if (N > 0) return static_cast<int>(N);
    if (N == 0) return AVERROR_EOF;
    if (errno != EINTR) return AVERROR(errno);
  }
}

std::int64_t SeekPacket(void* Opaque, std::int64_t Offset, int Whence) {
  auto* Io = static_cast<TIo*>(Opaque);
  if (Whence & AVSEEK_SIZE) {
    struct stat St {};
    return ::fstat(Io->Fd, &St) == 0 ? St.st_size : AVERROR(errno);
  }
  Whence &= ~AVSEEK_FORCE;
  const off_t R = ::lseek(Io->Fd, Offset, Whence);
  return R < 0 ? AVERROR(errno) : R;
}

int Interrupted(void* Opaque) {
  auto* Io = static_cast<TIo*>(Opaque);
  if (ThreadCpuSeconds() - Io->CpuStart > MaxCpuSeconds) Io->OutOfTime = true;
  return Io->OutOfTime ? 1 : 0;
}

struct TFormatFree {
  void operator()(AVFormatContext* F) const { avformat_close_input(&F); }
};
struct TCodecFree {
  void operator()(AVCodecContext* C) const { avcodec_free_context(&C); }
};
struct TIoFree {
  void operator()(AVIOContext* C) const {
    if (C) av_freep(&C->buffer);
    avio_context_free(&C);
  }
};
struct TSwrFree {
  void operator()(SwrContext* S) const { swr_free(&S); }
};
struct TPacketFree {
  void operator()(AVPacket* P) const { av_packet_free(&P); }
};
struct TFrameFree {
  void operator()(AVFrame* F) const { av_frame_free(&F); }
};
struct TChromaFree {
  void operator()(ChromaprintContext* C) const { chromaprint_free(C); }
};

QString FormatName(AVCodecID Id) {
  switch (Id) {
    case AV_CODEC_ID_MP3: return QStringLiteral("MP3");
    case AV_CODEC_ID_MP2: return QStringLiteral("MP2");
    case AV_CODEC_ID_AAC:
    case AV_CODEC_ID_AAC_LATM: return QStringLiteral("AAC");
    case AV_CODEC_ID_VORBIS: return QStringLiteral("Vorbis");
    case AV_CODEC_ID_OPUS: return QStringLiteral("Opus");
    case AV_CODEC_ID_FLAC: return QStringLiteral("FLAC");
    case AV_CODEC_ID_ALAC: return QStringLiteral("ALAC");
    case AV_CODEC_ID_WMAV1:
    case AV_CODEC_ID_WMAV2: return QStringLiteral("WMA");
    case AV_CODEC_ID_WMAPRO: return QStringLiteral("WMA Pro");
    case AV_CODEC_ID_WMALOSSLESS: return QStringLiteral("WMA Lossless");
    case AV_CODEC_ID_WAVPACK: return QStringLiteral("WavPack");
    case AV_CODEC_ID_APE: return QStringLiteral("APE");
    default: break;
  }
  if (Id >= AV_CODEC_ID_FIRST_AUDIO && Id < AV_CODEC_ID_ADPCM_IMA_QT) return QStringLiteral("PCM");
  const AVCodecDescriptor* D = avcodec_descriptor_get(Id);
  return D ? QString::fromUtf8(D->name).toUpper() : QStringLiteral("?");
}

// The decoding of one open file into the print.
class TSoundReader {
 public:
  bool Read(int Fd, std::int64_t FileSize, TSoundFacts& Out, QString& Why);

 private:
  bool Feed(const AVFrame* Frame, QString& Why);

  TIo fIo;
  std::unique_ptr<SwrContext, TSwrFree> fSwr;
  std::unique_ptr<ChromaprintContext, TChromaFree> fChroma;
  std::vector<std::int16_t> fOut;
  std::int64_t fSamples = 0;  // fed to the print
  std::int64_t fSoundWindows = 0;
  double fWindowSum = 0;
  int fWindowFill = 0;
};

bool TSoundReader::Feed(const AVFrame* Frame, QString& Why) {
  const int Wanted = swr_get_out_samples(fSwr.get(), Frame ? Frame->nb_samples : 0);
  if (Wanted < 0) {
    Why = AvErrorText(Wanted);
    return false;
  }
  fOut.resize(static_cast<std::size_t>(Wanted) + 32);
  std::uint8_t* OutPlanes[1] = {reinterpret_cast<std::uint8_t*>(fOut.data())};
  const int Got = swr_convert(fSwr.get(), OutPlanes, static_cast<int>(fOut.size()),
                              Frame ? const_cast<const std::uint8_t**>(Frame->extended_data) : nullptr,
                              Frame ? Frame->nb_samples : 0);
  if (Got < 0) {
    Why = AvErrorText(Got);
    return false;
  }
  const std::int64_t Room = std::int64_t{PrintSeconds} * PrintRate - fSamples;
  const int Take = static_cast<int>(std::min<std::int64_t>(Got, Room));
  if (Take <= 0) return true;
  for (int K = 0; K < Take; ++K) {
    const double S = fOut[static_cast<std::size_t>(K)];
    fWindowSum += S * S;
    if (++fWindowFill == QuietWindow) {
      if (std::sqrt(fWindowSum / QuietWindow) > QuietRms) ++fSoundWindows;
      fWindowSum = 0;
      fWindowFill = 0;
    }
  }
  if (!chromaprint_feed(fChroma.get(), fOut.data(), Take)) {
    Why = QStringLiteral("chromaprint");
    return false;
  }
  fSamples += Take;
  return true;
}

bool TSoundReader::Read(int Fd, std::int64_t FileSize, TSoundFacts& Out, QString& Why) {
  SetUpLibraries();
  fIo.Fd = Fd;
  fIo.CpuStart = ThreadCpuSeconds();
  auto* Buffer = static_cast<std::uint8_t*>(av_malloc(IoBufferSize));
  if (!Buffer) {
    Why = ZuqTranslate(QStringLiteral("Out of memory"));
    return false;
  }
  std::unique_ptr<AVIOContext, TIoFree> Io(
      avio_alloc_context(Buffer, IoBufferSize, 0, &fIo, &ReadPacket, nullptr, &SeekPacket));
  if (!Io) {
    av_free(Buffer);
    Why = ZuqTranslate(QStringLiteral("Out of memory"));
    return false;
  }
  AVFormatContext* Raw = avformat_alloc_context();
  if (!Raw) {
    Why = ZuqTranslate(QStringLiteral("Out of memory"));
    return false;
  }
  Raw->pb = Io.get();
  Raw->flags |= AVFMT_FLAG_CUSTOM_IO;
  Raw->interrupt_callback = {&Interrupted, &fIo};
  Raw->probesize = 1 << 20;
  Raw->max_analyze_duration = 5 * AV_TIME_BASE;
  int E = avformat_open_input(&Raw, nullptr, nullptr, nullptr);
  if (E < 0) {
    // avformat_open_input frees the context on failure.
    Why = fIo.OutOfTime ? ZuqTranslate(QStringLiteral("Reading the file took too long")) : AvErrorText(E);
    return false;
  }
  std::unique_ptr<AVFormatContext, TFormatFree> Fmt(Raw);
  E = avformat_find_stream_info(Fmt.get(), nullptr);
  if (E < 0 || fIo.OutOfTime) {
    Why = fIo.OutOfTime ? ZuqTranslate(QStringLiteral("Reading the file took too long")) : AvErrorText(E);
    return false;
  }
  const AVCodec* Codec = nullptr;
  const int StreamIndex = av_find_best_stream(Fmt.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &Codec, 0);
  if (StreamIndex < 0 || !Codec) {
    Why = StreamIndex == AVERROR_DECODER_NOT_FOUND ? ZuqTranslate(QStringLiteral("No decoder for this audio format"))
                                                   : ZuqTranslate(QStringLiteral("The file holds no audio"));
    return false;
  }
  for (unsigned K = 0; K < Fmt->nb_streams; ++K)
    if (static_cast<int>(K) != StreamIndex) Fmt->streams[K]->discard = AVDISCARD_ALL;
  AVStream* Stream = Fmt->streams[StreamIndex];
  std::unique_ptr<AVCodecContext, TCodecFree> Dec(avcodec_alloc_context3(Codec));
  if (!Dec || avcodec_parameters_to_context(Dec.get(), Stream->codecpar) < 0) {
    Why = ZuqTranslate(QStringLiteral("Out of memory"));
    return false;
  }
  Dec->thread_count = 1;  // the comparer reads several files at once
  if ((E = avcodec_open2(Dec.get(), Codec, nullptr)) < 0) {
    Why = AvErrorText(E);
    return false;
  }

  Out.Format = FormatName(Codec->id);
  const AVCodecDescriptor* D = avcodec_descriptor_get(Codec->id);
  Out.Lossless = D && (D->props & AV_CODEC_PROP_LOSSLESS) && !(D->props & AV_CODEC_PROP_LOSSY);
  Out.SampleRate = Dec->sample_rate;
  Out.Channels = static_cast<std::int16_t>(Dec->ch_layout.nb_channels);
  if (Stream->duration > 0 && Stream->duration != AV_NOPTS_VALUE)
    Out.DurationMs = static_cast<std::int32_t>(av_rescale_q(Stream->duration, Stream->time_base, {1, 1000}));
  else if (Fmt->duration > 0 && Fmt->duration != AV_NOPTS_VALUE)
    Out.DurationMs = static_cast<std::int32_t>(Fmt->duration / (AV_TIME_BASE / 1000));
  if (Dec->sample_rate <= 0 || Dec->ch_layout.nb_channels <= 0) {
    Why = ZuqTranslate(QStringLiteral("The audio stream has no sample rate or channels"));
    return false;
  }

  fChroma.reset(chromaprint_new(CHROMAPRINT_ALGORITHM_DEFAULT));
  if (!fChroma || !chromaprint_start(fChroma.get(), PrintRate, 1)) {
    Why = ZuqTranslate(QStringLiteral("Out of memory"));
    return false;
  }
  std::unique_ptr<AVPacket, TPacketFree> Packet(av_packet_alloc());
  std::unique_ptr<AVFrame, TFrameFree> Frame(av_frame_alloc());
  if (!Packet || !Frame) {
    Why = ZuqTranslate(QStringLiteral("Out of memory"));
    return false;
  }
  const std::int64_t Limit = std::int64_t{PrintSeconds} * PrintRate;
  int BadInRow = 0;
  std::int64_t InputSamples = 0;
  bool Ended = false;
  QString Failure;
  while (fSamples < Limit && InputSamples < MaxInputSamples && Failure.isEmpty()) {
    if (Interrupted(&fIo)) {
      Failure = ZuqTranslate(QStringLiteral("Reading the file took too long"));
      break;
    }
    E = av_read_frame(Fmt.get(), Packet.get());
    if (E < 0) {
      if (E != AVERROR_EOF && fIo.OutOfTime) Failure = ZuqTranslate(QStringLiteral("Reading the file took too long"));
      Ended = true;
      avcodec_send_packet(Dec.get(), nullptr);  // drain
    } else if (Packet->stream_index != StreamIndex) {
      av_packet_unref(Packet.get());
      continue;
    } else {
      E = avcodec_send_packet(Dec.get(), Packet.get());
      av_packet_unref(Packet.get());
      if (E < 0 && E != AVERROR(EAGAIN)) {
        if (++BadInRow > MaxBadPacketsInRow) Failure = AvErrorText(E);
        continue;
      }
    }
    for (;;) {
      E = avcodec_receive_frame(Dec.get(), Frame.get());
      if (E == AVERROR(EAGAIN) || E == AVERROR_EOF) break;
      if (E < 0) {
        if (++BadInRow > MaxBadPacketsInRow) Failure = AvErrorText(E);
        break;
      }
      BadInRow = 0;
      if (!fSwr) {
        // The resampler follows the first frame's layout (a stream's header may tell none).
        SwrContext* S = nullptr;
        AVChannelLayout Mono = AV_CHANNEL_LAYOUT_MONO;
        if (swr_alloc_set_opts2(&S, &Mono, AV_SAMPLE_FMT_S16, PrintRate, &Frame->ch_layout,
                                static_cast<AVSampleFormat>(Frame->format), Frame->sample_rate, 0, nullptr) < 0 ||
            swr_init(S) < 0) {
          swr_free(&S);
          Failure = ZuqTranslate(QStringLiteral("The audio cannot be converted for its print"));
          break;
        }
        fSwr.reset(S);
      }
      if (Frame->ch_layout.nb_channels != Out.Channels && Out.Channels > 0 && fSamples == 0)
        Out.Channels = static_cast<std::int16_t>(Frame->ch_layout.nb_channels);
      InputSamples += std::int64_t{Frame->nb_samples} * std::max(1, Frame->ch_layout.nb_channels);
      const bool Ok = Feed(Frame.get(), Failure);
      av_frame_unref(Frame.get());
      if (!Ok) break;
    }
    if (Ended) break;
  }
  if (!Failure.isEmpty()) {
    Why = Failure;
    return false;
  }
  if (fSwr && fSamples < Limit && !Feed(nullptr, Why)) return false;  // the resampler's last samples
  if (fSamples == 0) {
    Why = ZuqTranslate(QStringLiteral("No sound could be decoded from the file"));
    return false;
  }
  if (!chromaprint_finish(fChroma.get())) {
    Why = QStringLiteral("chromaprint");
    return false;
  }
  std::uint32_t* Items = nullptr;
  int Count = 0;
  if (chromaprint_get_raw_fingerprint(fChroma.get(), &Items, &Count) && Items) {
    Out.Print.assign(Items, Items + std::max(0, Count));
    chromaprint_dealloc(Items);
  }
  // Where the container tells no length, the samples decoded (to its end) tell it.
  if (Out.DurationMs <= 0 && Ended) Out.DurationMs = static_cast<std::int32_t>(fSamples * 1000 / PrintRate);
  if (Dec->bit_rate > 0)
    Out.Bitrate = static_cast<std::int32_t>(std::min<std::int64_t>(Dec->bit_rate, INT32_MAX));
  else if (Fmt->bit_rate > 0)
    Out.Bitrate = static_cast<std::int32_t>(std::min<std::int64_t>(Fmt->bit_rate, INT32_MAX));
  else if (Out.DurationMs > 0)
    Out.Bitrate = static_cast<std::int32_t>(std::min<std::int64_t>(FileSize * 8000 / Out.DurationMs, INT32_MAX));
  Out.Quiet = fSoundWindows * QuietWindow < std::int64_t{MinSoundSeconds} * PrintRate ||
              Out.DurationMs < MinSoundSeconds * 1000 || Out.Print.size() < 16;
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
  TSoundReader Reader;
  const twinlark::platform::TFileIdentity Before = Out.Identity;
  if (!Reader.Read(Fd.Get(), Out.Identity.Size, Out, Why)) return false;
  Out.Identity = Before;
  // The samples decoded are the file's only if it was not written meanwhile.
  twinlark::platform::TFileIdentity After;
  if (!IdentityOfFd(Fd.Get(), After, Regular) || !(After == Out.Identity)) {
    Why = ZuqTranslate(QStringLiteral("The file was changed while it was read"));
    return false;
  }
  return true;
}

std::int64_t SoundDecodes() { return gDecodes.load(std::memory_order_relaxed); }

double PrintItemsPerSecond() { return PrintRate / (4096.0 / 3.0); }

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
