// The sound module (libtwinlark-sound.so): decodes one audio file with FFmpeg's libraries into mono samples at
// chromaprint's rate and takes their print. Built as a shared module of its own and loaded by the same-music mode
// only (engine/zuqSoundPrint.cpp), so nothing else of the program loads FFmpeg and the libraries it pulls in. It
// uses neither Qt nor anything of the program but its interface header.
#include "engine/zuqSoundModule.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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

// Marks the three interface functions for export with C linkage, so the loader can find them by
// their plain names even when the module hides its other symbols.
#define TWINLARK_SOUND_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The samples the print is taken of: mono at chromaprint's own rate, so it resamples nothing itself.
constexpr int PrintRate = 11025;
// A stretch of half a second is sound when its level is above about -50 dBFS.
constexpr int QuietWindow = PrintRate / 2;
// The -50 dBFS bound on the 16-bit scale: 32768 × 0.00316 ≈ 103.5, which a window's RMS must
// exceed.
constexpr double QuietRms = 32768.0 * 0.00316;
// The input is read through a small buffer.
constexpr int IoBufferSize = 64 << 10;
// A file whose packets keep failing to decode is given up after this many in a row.
constexpr int MaxBadPacketsInRow = 200;

// Measures the calling thread's processor time, so time spent waiting on the disk never counts
// against the budget; if clock_gettime fails, T stays zero.
double ThreadCpuSeconds() {
  timespec T{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &T);
  return static_cast<double>(T.tv_sec) + static_cast<double>(T.tv_nsec) / 1e9;
}

// av_max_alloc and the log level are process-wide, so call_once applies the first caller's
// max_allocation for the whole process and ignores the values of later calls.
void SetUpLibraries(std::int64_t MaxAllocation) {
  static std::once_flag Once;
  std::call_once(Once, [MaxAllocation] {
    av_max_alloc(static_cast<std::size_t>(MaxAllocation));
    // A damaged file is told to the user with one reason; the decoders' own lines would only fill the terminal.
    av_log_set_level(AV_LOG_QUIET);
  });
}

// The outcome of a step: a reason code, and with zsr_codec FFmpeg's text of the error.
struct TFailure {
  // Defaults to zsr_ok, so a value-initialised TFailure ({}) means success.
  int Reason = zsr_ok;
  // An FFmpeg error code, later turned into text by av_strerror; it stays 0 for failures raised by
  // this code itself.
  int AvError = 0;
  bool Set() const { return Reason != zsr_ok; }
};

TFailure Fail(int Reason) { return TFailure{Reason, 0}; }
TFailure AvFail(int Error) { return TFailure{zsr_codec, Error}; }

// The state shared by the I/O callbacks and the interrupt callback, which reach it through
// FFmpeg's opaque pointer.
struct TIo {
  int Fd = -1;
  double CpuStart = 0;
  // Overwritten from the limits in Read before any callback can run.
  double MaxCpuSeconds = 4;
  // A latch: once set it stays set, so every later interrupt check and outcome reports the file as
  // too long.
  bool OutOfTime = false;
};

// Retries reads cut short by signals, turns end of file into AVERROR_EOF and turns other errno
// values into FFmpeg codes.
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
  // AVSEEK_SIZE asks for the stream's size rather than a move; it is answered from fstat.
  if (Whence & AVSEEK_SIZE) {
    struct stat St {};
    return ::fstat(Io->Fd, &St) == 0 ? St.st_size : AVERROR(errno);
  }
  // AVSEEK_FORCE is only a hint to FFmpeg; it is cleared so that lseek receives a plain SEEK_SET,
  // SEEK_CUR or SEEK_END.
  Whence &= ~AVSEEK_FORCE;
  const off_t R = ::lseek(Io->Fd, Offset, Whence);
  return R < 0 ? AVERROR(errno) : R;
}

// FFmpeg calls this during blocking demuxer work; it returns 1 once the thread has used more than
// MaxCpuSeconds since CpuStart.
int Interrupted(void* Opaque) {
  auto* Io = static_cast<TIo*>(Opaque);
  if (ThreadCpuSeconds() - Io->CpuStart > Io->MaxCpuSeconds) Io->OutOfTime = true;
  return Io->OutOfTime ? 1 : 0;
}

struct TFormatFree {
  void operator()(AVFormatContext* F) const { avformat_close_input(&F); }
};
struct TCodecFree {
  void operator()(AVCodecContext* C) const { avcodec_free_context(&C); }
};
struct TIoFree {
  // The AVIO buffer may have been replaced by FFmpeg and is not freed by avio_context_free, so it
  // is released first through the context's own pointer.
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

// Always NUL-terminates, truncating to Room, and writes an empty string for a null source.
void CopyText(char* To, std::size_t Room, const char* From) {
  std::snprintf(To, Room, "%s", From ? From : "");
}

void SetFormatName(AVCodecID Id, twinlark_sound_result& Out) {
  const char* Name = nullptr;
  switch (Id) {
    case AV_CODEC_ID_MP3: Name = "MP3"; break;
    case AV_CODEC_ID_MP2: Name = "MP2"; break;
    case AV_CODEC_ID_AAC:
    case AV_CODEC_ID_AAC_LATM: Name = "AAC"; break;
    case AV_CODEC_ID_VORBIS: Name = "Vorbis"; break;
    case AV_CODEC_ID_OPUS: Name = "Opus"; break;
    case AV_CODEC_ID_FLAC: Name = "FLAC"; break;
    case AV_CODEC_ID_ALAC: Name = "ALAC"; break;
    case AV_CODEC_ID_WMAV1:
    case AV_CODEC_ID_WMAV2: Name = "WMA"; break;
    case AV_CODEC_ID_WMAPRO: Name = "WMA Pro"; break;
    case AV_CODEC_ID_WMALOSSLESS: Name = "WMA Lossless"; break;
    case AV_CODEC_ID_WAVPACK: Name = "WavPack"; break;
    case AV_CODEC_ID_APE: Name = "APE"; break;
    default: break;
  }
  // Codecs not named above whose ids lie in FFmpeg's PCM id range, below the first ADPCM id, are
  // all reported as "PCM".
  if (!Name && Id >= AV_CODEC_ID_FIRST_AUDIO && Id < AV_CODEC_ID_ADPCM_IMA_QT) Name = "PCM";
  if (Name) {
    CopyText(Out.format, sizeof Out.format, Name);
    return;
  }
  const AVCodecDescriptor* D = avcodec_descriptor_get(Id);
  CopyText(Out.format, sizeof Out.format, D ? D->name : "?");
  // Other codecs get their descriptor name in ASCII upper case; for example "dts" becomes "DTS".
  for (char* C = Out.format; *C; ++C)
    if (*C >= 'a' && *C <= 'z') *C = static_cast<char>(*C - 'a' + 'A');
}

// The decoding of one open file into the print.
class TSoundReader {
 public:
  explicit TSoundReader(const twinlark_sound_limits& Limits) : fLimits(Limits) {}
  TFailure Read(int Fd, std::int64_t FileSize, twinlark_sound_result& Out);

 private:
  TFailure Feed(const AVFrame* Frame);

  // A reference: the limits must outlive the reader, and they are the caller's structure here.
  const twinlark_sound_limits& fLimits;
  TIo fIo;
  std::unique_ptr<SwrContext, TSwrFree> fSwr;
  std::unique_ptr<ChromaprintContext, TChromaFree> fChroma;
  // A scratch buffer for resampled samples that is reused across Feed calls.
  std::vector<std::int16_t> fOut;
  std::int64_t fSamples = 0;  // fed to the print
  // Counts whole half-second windows that are louder than QuietRms; fWindowSum and fWindowFill
  // carry a partly filled window over from one frame to the next.
  std::int64_t fSoundWindows = 0;
  double fWindowSum = 0;
  int fWindowFill = 0;
};

TFailure TSoundReader::Feed(const AVFrame* Frame) {
  // A null Frame flushes the resampler's buffered samples; Wanted is an upper bound on the output,
  // and the 32 extra samples give a margin.
  const int Wanted = swr_get_out_samples(fSwr.get(), Frame ? Frame->nb_samples : 0);
  if (Wanted < 0) return AvFail(Wanted);
  fOut.resize(static_cast<std::size_t>(Wanted) + 32);
  std::uint8_t* OutPlanes[1] = {reinterpret_cast<std::uint8_t*>(fOut.data())};
  const int Got = swr_convert(fSwr.get(), OutPlanes, static_cast<int>(fOut.size()),
                              Frame ? const_cast<const std::uint8_t**>(Frame->extended_data) : nullptr,
                              Frame ? Frame->nb_samples : 0);
  if (Got < 0) return AvFail(Got);
  // Samples still allowed in the print; for example, with print_seconds 120 the cap is 1,323,000
  // samples.
  const std::int64_t Room = std::int64_t{fLimits.print_seconds} * PrintRate - fSamples;
  const int Take = static_cast<int>(std::min<std::int64_t>(Got, Room));
  // Output beyond the cap is dropped without error.
  if (Take <= 0) return {};
  for (int K = 0; K < Take; ++K) {
    const double S = fOut[static_cast<std::size_t>(K)];
    fWindowSum += S * S;
    // A window holds 5512 samples; a trailing partial window is never judged.
    if (++fWindowFill == QuietWindow) {
      if (std::sqrt(fWindowSum / QuietWindow) > QuietRms) ++fSoundWindows;
      fWindowSum = 0;
      fWindowFill = 0;
    }
  }
  if (!chromaprint_feed(fChroma.get(), fOut.data(), Take)) return Fail(zsr_print);
  fSamples += Take;
  return {};
}

TFailure TSoundReader::Read(int Fd, std::int64_t FileSize, twinlark_sound_result& Out) {
  SetUpLibraries(fLimits.max_allocation);
  fIo.Fd = Fd;
  fIo.CpuStart = ThreadCpuSeconds();
  fIo.MaxCpuSeconds = fLimits.max_cpu_ms / 1000.0;
  // avio_alloc_context takes ownership of Buffer only if it succeeds, so on its failure the buffer
  // is freed here.
  auto* Buffer = static_cast<std::uint8_t*>(av_malloc(IoBufferSize));
  if (!Buffer) return Fail(zsr_out_of_memory);
  std::unique_ptr<AVIOContext, TIoFree> Io(
      avio_alloc_context(Buffer, IoBufferSize, 0, &fIo, &ReadPacket, nullptr, &SeekPacket));
  if (!Io) {
    av_free(Buffer);
    return Fail(zsr_out_of_memory);
  }
  AVFormatContext* Raw = avformat_alloc_context();
  if (!Raw) return Fail(zsr_out_of_memory);
  Raw->pb = Io.get();
  // With custom I/O, avformat_close_input leaves pb alone. Io is declared before Fmt, so it is
  // destroyed after the format context that still points at it.
  Raw->flags |= AVFMT_FLAG_CUSTOM_IO;
  Raw->interrupt_callback = {&Interrupted, &fIo};
  // Limits probing to 1 MiB of input and stream analysis to five seconds of media.
  Raw->probesize = 1 << 20;
  Raw->max_analyze_duration = 5 * AV_TIME_BASE;
  int E = avformat_open_input(&Raw, nullptr, nullptr, nullptr);
  if (E < 0) {
    // avformat_open_input frees the context on failure.
    return fIo.OutOfTime ? Fail(zsr_too_long) : AvFail(E);
  }
  std::unique_ptr<AVFormatContext, TFormatFree> Fmt(Raw);
  E = avformat_find_stream_info(Fmt.get(), nullptr);
  // The interrupt can cut analysis short while it still returns success, so OutOfTime is checked
  // even when E is not negative.
  if (E < 0 || fIo.OutOfTime) return fIo.OutOfTime ? Fail(zsr_too_long) : AvFail(E);
  const AVCodec* Codec = nullptr;
  const int StreamIndex = av_find_best_stream(Fmt.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &Codec, 0);
  if (StreamIndex < 0 || !Codec)
    return Fail(StreamIndex == AVERROR_DECODER_NOT_FOUND ? zsr_no_decoder : zsr_no_audio);
  // Makes the demuxer drop the other streams' packets; the check on stream_index below still
  // filters any that arrive.
  for (unsigned K = 0; K < Fmt->nb_streams; ++K)
    if (static_cast<int>(K) != StreamIndex) Fmt->streams[K]->discard = AVDISCARD_ALL;
  AVStream* Stream = Fmt->streams[StreamIndex];
  std::unique_ptr<AVCodecContext, TCodecFree> Dec(avcodec_alloc_context3(Codec));
  if (!Dec || avcodec_parameters_to_context(Dec.get(), Stream->codecpar) < 0) return Fail(zsr_out_of_memory);
  Dec->thread_count = 1;  // the comparer reads several files at once
  if ((E = avcodec_open2(Dec.get(), Codec, nullptr)) < 0) return AvFail(E);

  SetFormatName(Codec->id, Out);
  const AVCodecDescriptor* D = avcodec_descriptor_get(Codec->id);
  // Counted as lossless only when the descriptor claims lossless and does not also claim lossy.
  Out.lossless = D && (D->props & AV_CODEC_PROP_LOSSLESS) && !(D->props & AV_CODEC_PROP_LOSSY);
  Out.sample_rate = Dec->sample_rate;
  Out.channels = Dec->ch_layout.nb_channels;
  // Stream duration is rescaled to milliseconds; for example, 441000 ticks at a time base of
  // 1/44100 give 10000 ms. The container's duration is in AV_TIME_BASE units and is divided to
  // reach milliseconds.
  if (Stream->duration > 0 && Stream->duration != AV_NOPTS_VALUE)
    Out.duration_ms = static_cast<std::int32_t>(av_rescale_q(Stream->duration, Stream->time_base, {1, 1000}));
  else if (Fmt->duration > 0 && Fmt->duration != AV_NOPTS_VALUE)
    Out.duration_ms = static_cast<std::int32_t>(Fmt->duration / (AV_TIME_BASE / 1000));
  if (Dec->sample_rate <= 0 || Dec->ch_layout.nb_channels <= 0) return Fail(zsr_no_rate);

  fChroma.reset(chromaprint_new(CHROMAPRINT_ALGORITHM_DEFAULT));
  if (!fChroma || !chromaprint_start(fChroma.get(), PrintRate, 1)) return Fail(zsr_out_of_memory);
  std::unique_ptr<AVPacket, TPacketFree> Packet(av_packet_alloc());
  std::unique_ptr<AVFrame, TFrameFree> Frame(av_frame_alloc());
  if (!Packet || !Frame) return Fail(zsr_out_of_memory);
  const std::int64_t Limit = std::int64_t{fLimits.print_seconds} * PrintRate;
  int BadInRow = 0;
  std::int64_t InputSamples = 0;
  bool Ended = false;
  TFailure Failure;
  // InputSamples counts samples times channels, so files with many channels reach
  // max_input_samples sooner.
  while (fSamples < Limit && InputSamples < fLimits.max_input_samples && !Failure.Set()) {
    // Decoding itself runs outside libavformat's interrupt checks, so the budget is also polled
    // before each read.
    if (Interrupted(&fIo)) {
      Failure = Fail(zsr_too_long);
      break;
    }
    E = av_read_frame(Fmt.get(), Packet.get());
    if (E < 0) {
      // A read error is reported as too long only when the budget has tripped; otherwise it ends
      // the file like EOF and what was decoded is kept. The null packet makes the decoder release
      // its remaining frames.
      if (E != AVERROR_EOF && fIo.OutOfTime) Failure = Fail(zsr_too_long);
      Ended = true;
      avcodec_send_packet(Dec.get(), nullptr);  // drain
    } else if (Packet->stream_index != StreamIndex) {
      av_packet_unref(Packet.get());
      continue;
    } else {
      E = avcodec_send_packet(Dec.get(), Packet.get());
      av_packet_unref(Packet.get());
      if (E < 0 && E != AVERROR(EAGAIN)) {
        // BadInRow is reset only when a frame arrives, so more than 200 consecutive send or
        // receive errors fail the file.
        if (++BadInRow > MaxBadPacketsInRow) Failure = AvFail(E);
        continue;
      }
    }
    for (;;) {
      E = avcodec_receive_frame(Dec.get(), Frame.get());
      if (E == AVERROR(EAGAIN) || E == AVERROR_EOF) break;
      if (E < 0) {
        if (++BadInRow > MaxBadPacketsInRow) Failure = AvFail(E);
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
          Failure = Fail(zsr_no_conversion);
          break;
        }
        fSwr.reset(S);
      }
      // Before any sample is fed, the first frame's channel count replaces the one from the header
      // if they differ.
      if (Frame->ch_layout.nb_channels != Out.channels && Out.channels > 0 && fSamples == 0)
        Out.channels = Frame->ch_layout.nb_channels;
      // Frames reporting zero channels still count as one channel.
      InputSamples += std::int64_t{Frame->nb_samples} * std::max(1, Frame->ch_layout.nb_channels);
      Failure = Feed(Frame.get());
      av_frame_unref(Frame.get());
      if (Failure.Set()) break;
    }
    if (Ended) break;
  }
  if (Failure.Set()) return Failure;
  // Feeding null drains the samples the resampler still holds, but only while the print has room.
  if (fSwr && fSamples < Limit) {  // the resampler's last samples
    if (const TFailure F = Feed(nullptr); F.Set()) return F;
  }
  if (fSamples == 0) return Fail(zsr_no_sound);
  if (!chromaprint_finish(fChroma.get())) return Fail(zsr_print);
  std::uint32_t* Items = nullptr;
  int Count = 0;
  if (chromaprint_get_raw_fingerprint(fChroma.get(), &Items, &Count) && Items) {
    if (Count > 0) {
      // The print is copied into malloc memory so the caller frees it with twinlark_sound_free;
      // Items goes back through chromaprint_dealloc on every path.
      Out.print = static_cast<std::uint32_t*>(std::malloc(sizeof(std::uint32_t) * static_cast<std::size_t>(Count)));
      if (!Out.print) {
        chromaprint_dealloc(Items);
        return Fail(zsr_out_of_memory);
      }
      std::memcpy(Out.print, Items, sizeof(std::uint32_t) * static_cast<std::size_t>(Count));
      Out.print_count = Count;
    }
    chromaprint_dealloc(Items);
  }
  // Where the container tells no length, the samples decoded (to its end) tell it.
  if (Out.duration_ms <= 0 && Ended) Out.duration_ms = static_cast<std::int32_t>(fSamples * 1000 / PrintRate);
  // The decoder's bitrate is preferred, then the container's, then one derived from size and
  // length: for example, 4,000,000 bytes over 240,000 ms gives 133,333 bit/s, capped at INT32_MAX.
  if (Dec->bit_rate > 0)
    Out.bitrate = static_cast<std::int32_t>(std::min<std::int64_t>(Dec->bit_rate, INT32_MAX));
  else if (Fmt->bit_rate > 0)
    Out.bitrate = static_cast<std::int32_t>(std::min<std::int64_t>(Fmt->bit_rate, INT32_MAX));
  else if (Out.duration_ms > 0)
    Out.bitrate = static_cast<std::int32_t>(std::min<std::int64_t>(FileSize * 8000 / Out.duration_ms, INT32_MAX));
  Out.print_rate = PrintRate;
  Out.print_samples = fSamples;
  // The samples in loud windows: for example, 20 windows give 110,240 samples.
  Out.sound_samples = fSoundWindows * QuietWindow;
  return {};
}

}  // namespace

// The loader compares this with its own TWINLARK_SOUND_ABI before it uses the module.
TWINLARK_SOUND_EXPORT int twinlark_sound_abi(void) { return TWINLARK_SOUND_ABI; }

TWINLARK_SOUND_EXPORT int twinlark_sound_read(int fd, int64_t file_size, const twinlark_sound_limits* limits,
                                              twinlark_sound_result* out) {
  // A caller built for other structures is refused rather than written past.
  if (!out || out->struct_size != sizeof(twinlark_sound_result)) return 0;
  const std::uint32_t Size = out->struct_size;
  // Every result field starts from zero, so fields the reader never sets (duration, bitrate,
  // print) read as unknown or empty.
  std::memset(out, 0, sizeof *out);
  out->struct_size = Size;
  if (!limits || limits->struct_size != sizeof(twinlark_sound_limits) || limits->print_seconds <= 0 ||
      limits->max_cpu_ms <= 0 || limits->max_allocation <= 0) {
    out->reason = zsr_codec;
    CopyText(out->why, sizeof out->why, "Invalid limits");
    return 0;
  }
  TFailure F;
  // Vector growth can throw std::bad_alloc, and no exception may cross the C boundary, so it is
  // turned into a reason code here.
  try {
    TSoundReader Reader(*limits);
    F = Reader.Read(fd, file_size, *out);
  } catch (const std::bad_alloc&) {
    F = Fail(zsr_out_of_memory);
  }
  if (!F.Set()) return 1;
  // On failure any print already allocated is released, so the caller has nothing to free; the
  // other fields may still hold what was filled before the failure.
  twinlark_sound_free(out);
  out->reason = F.Reason;
  if (F.Reason == zsr_codec && F.AvError != 0) av_strerror(F.AvError, out->why, sizeof out->why);
  return 0;
}

TWINLARK_SOUND_EXPORT void twinlark_sound_free(twinlark_sound_result* out) {
  if (!out) return;
  // print and print_count are reset, so a second call does nothing harmful.
  std::free(out->print);
  out->print = nullptr;
  out->print_count = 0;
}
