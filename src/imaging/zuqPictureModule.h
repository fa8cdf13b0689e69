#pragma once
/* The interface of the picture module (libtwinlark-pictures.so): the format libraries (libjpeg-turbo, libpng,
 * libwebp, giflib, libtiff with its own libraries) decode a picture file's bytes straight into a small picture. Kept
 * in a module of their own, loaded the first time the similar-pictures mode reads a picture, they stay out of the
 * files modes and of the headless tools' start. A plain C interface, so the module and the program agree on nothing
 * but this header (and the bounds of engine/zuqPictureLimits.h it is built with); a change to either raises
 * TWINLARK_PICTURE_ABI, and a module of another number is not used. */
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TWINLARK_PICTURE_ABI 1
#define TWINLARK_PICTURE_MODULE_NAME "libtwinlark-pictures.so"

/* Why a picture gave no small picture; the program turns the code into the user's language. */
enum twinlark_picture_reason {
  zpr_ok = 0,
  zpr_not_readable = 1,    /* not a format the module reads */
  zpr_damaged = 2,         /* the library's own words (English) in why, or none */
  zpr_cut_off = 3,
  zpr_chunk_too_long = 4,  /* a chunk (its type in why) claims claimed_length bytes, more than the file holds */
  zpr_too_large = 5,       /* claimed_width x claimed_height pixels, more than the bytes can hold */
  zpr_out_of_memory = 6
};

struct twinlark_picture_result {
  uint32_t struct_size;      /* sizeof(struct twinlark_picture_result), set by the caller */
  int32_t reason;            /* enum twinlark_picture_reason */
  char why[160];             /* UTF-8, NUL-ended */
  int64_t claimed_width, claimed_height;
  uint64_t claimed_length;
  int32_t stored_width, stored_height;  /* as stored, before the EXIF turn */
  int32_t orientation;                  /* EXIF 1-8 */
  int32_t camera_data;                  /* the camera's own EXIF data (maker, model or time taken) is there */
  uint32_t exif_width, exif_height;     /* the size the EXIF data gives the picture (0: none) */
  int32_t width, height;                /* of the small picture (longer side at most GreySide) */
  uint8_t* rgb;                         /* width x height x 3 (red, green, blue); freed with twinlark_picture_free */
};

/* The number of the interface this module was built for (TWINLARK_PICTURE_ABI). */
int twinlark_picture_abi(void);
/* Decodes the picture file of Size bytes at Data (the whole file) into Out within the reader budget. 1 with Out
 * filled, 0 with Out->reason (and why). Safe to call from several threads at once, each with its own file. */
int twinlark_picture_read(const uint8_t* data, size_t size, struct twinlark_picture_result* out);
/* Frees what twinlark_picture_read gave in Out. */
void twinlark_picture_free(struct twinlark_picture_result* out);

typedef int (*twinlark_picture_abi_fn)(void);
typedef int (*twinlark_picture_read_fn)(const uint8_t*, size_t, struct twinlark_picture_result*);
typedef void (*twinlark_picture_free_fn)(struct twinlark_picture_result*);

#ifdef __cplusplus
}
#endif
