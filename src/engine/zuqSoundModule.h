#pragma once
/* The interface of the sound module (libtwinlark-sound.so): the decoding of an audio file with FFmpeg's libraries
 * and its acoustic print with libchromaprint. Those libraries bring some 150 others with them (X11, xcb,
 * fontconfig, GIO, ...); kept in a module of their own, loaded only when the same-music mode reads a file, they stay
 * out of every other scan and out of the headless tools. A plain C interface, so the module and the program agree
 * on nothing but this header; a change to it raises TWINLARK_SOUND_ABI, and a module of another number is not
 * used. */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TWINLARK_SOUND_ABI 1
#define TWINLARK_SOUND_MODULE_NAME "libtwinlark-sound.so"

/* Why a file gave no print; the program turns the code into the user's language. For zsr_codec the module's
 * own text (FFmpeg's, in English) is in the result's why. */
enum twinlark_sound_reason {
  zsr_ok = 0,
  zsr_codec = 1,            /* a decoder or demuxer error, told in why */
  zsr_out_of_memory = 2,
  zsr_too_long = 3,         /* the file took more processor time than allowed */
  zsr_no_decoder = 4,
  zsr_no_audio = 5,
  zsr_no_rate = 6,          /* the stream tells no sample rate or channels */
  zsr_no_conversion = 7,    /* the resampler cannot take the stream's layout */
  zsr_no_sound = 8,         /* nothing could be decoded */
  zsr_print = 9             /* chromaprint refused the samples */
};

struct twinlark_sound_limits {
  uint32_t struct_size;        /* sizeof(struct twinlark_sound_limits) */
  int32_t print_seconds;       /* the print covers at most this much of the recording */
  int32_t max_cpu_ms;          /* processor time of the calling thread one file may take */
  int64_t max_allocation;      /* the largest single allocation of the decoder */
  int64_t max_input_samples;   /* samples (times channels) decoded at most */
};

struct twinlark_sound_result {
  uint32_t struct_size;        /* sizeof(struct twinlark_sound_result), set by the caller */
  int32_t reason;              /* enum twinlark_sound_reason */
  char why[160];               /* with zsr_codec: the decoder's own words (UTF-8, NUL-ended) */
  char format[32];             /* "MP3", "FLAC", ... */
  int32_t duration_ms;         /* of the whole recording (0 when unknown) */
  int32_t bitrate;             /* bits per second */
  int32_t sample_rate;
  int32_t channels;
  int32_t lossless;
  int64_t print_samples;       /* samples (mono, at the print's rate) the print was taken of */
  int64_t sound_samples;       /* of these, the ones in stretches above the quiet bound */
  int32_t print_rate;          /* the rate of those samples */
  uint32_t* print;             /* chromaprint's raw items; freed with twinlark_sound_free */
  int32_t print_count;
};

/* The number of the interface this module was built for (TWINLARK_SOUND_ABI). */
int twinlark_sound_abi(void);
/* Decodes the open regular file Fd (read from its current position, which must be its start; file_size its size)
 * within Limits and takes its print. 1 with Out filled, 0 with Out->reason (and why). Safe to call from several
 * threads at once, each with its own file. */
int twinlark_sound_read(int fd, int64_t file_size, const struct twinlark_sound_limits* limits,
                        struct twinlark_sound_result* out);
/* Frees what twinlark_sound_read gave in Out (the print). */
void twinlark_sound_free(struct twinlark_sound_result* out);

typedef int (*twinlark_sound_abi_fn)(void);
typedef int (*twinlark_sound_read_fn)(int, int64_t, const struct twinlark_sound_limits*,
                                      struct twinlark_sound_result*);
typedef void (*twinlark_sound_free_fn)(struct twinlark_sound_result*);

#ifdef __cplusplus
}
#endif
