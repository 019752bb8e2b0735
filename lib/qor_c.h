/* The C interface of the qor codec library, for C programs and for other
 * languages' bindings. C99; every function returns an error code (0 for
 * success, the codes of the C++ interface otherwise) or a handle (null on a
 * failure, with the code stored through `error` when it is not null), and
 * no exception ever leaves it.
 *
 * A null handle or a null pointer where one is needed, or a call in the
 * wrong state (appending before a start, finishing twice), gives
 * QOR_C_INVALID_ARGUMENT (1012); a value outside its range (a level, a
 * thread count, a format) gives QOR_C_BAD_PARAMETER (5000).
 *
 * A handle is used by one thread at a time; different handles may be used
 * on different threads at once. */
#ifndef QOR_QOR_C_H
#define QOR_QOR_C_H

#include <stddef.h>
#include <stdint.h>

#include "lib/Export.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    QOR_C_OK = 0,
    QOR_C_INVALID_ARGUMENT = 1012,
    QOR_C_BAD_PARAMETER = 5000,
    QOR_C_STOPPED = 4000, /* the kill flag stopped the operation */
    QOR_C_NO_REPLAY_GAIN = 5001, /* the library was built without libebur128 */
    QOR_C_SEEK_SET = 0,
    QOR_C_SEEK_CUR = 1,
    QOR_C_SEEK_END = 2
};

/* The library's version ("3.96.0"), the format version the encoder writes
 * (3960), and the message for an error code. */
QOR_API const char* qor_version(void);
QOR_API int qor_format_version(void);
QOR_API const char* qor_error_text(int code);

/* Caller I/O. Each callback gets the user pointer given with it. read and
 * write return the bytes moved (read: 0 at the end) or -1 on an error; seek
 * returns 0 or -1 (origin QOR_C_SEEK_*); tell and size return the position
 * or the size in bytes, or -1. The encoder needs write, seek and tell (read
 * may be null), the decoder read, seek, tell and size (write may be null).
 * Positions stay below 2^31. */
typedef struct qor_io {
    int64_t (*read)(void* user, void* buffer, size_t bytes);
    int64_t (*write)(void* user, const void* buffer, size_t bytes);
    int (*seek)(void* user, int64_t offset, int origin);
    int64_t (*tell)(void* user);
    int64_t (*size)(void* user);
} qor_io;

/* The audio an encoder codes: interleaved little-endian PCM (8-bit
 * unsigned, 16- or 24-bit signed), 1 or 2 channels. pcm_bytes is the
 * audio's size when it is known (the encoder reserves its seek table by
 * it), or -1. */
typedef struct qor_format {
    int sample_rate;
    int bits;
    int channels;
    int64_t pcm_bytes;
} qor_format;

/* The encoder. Created with a level (1000 ... 6000) and a thread count
 * (1 ... 256; the bytes are the same for every count); started on a file
 * name or on caller I/O with the format and, when wav_header is not null,
 * the WAV header bytes to store (a file without one decodes with a
 * canonical 44-byte header); fed PCM in any portions; finished with the
 * bytes that followed the audio in the WAV file (trailer may be null with
 * 0 bytes). Freeing an encoder that was started but not finished abandons
 * its output. */
typedef struct qor_encoder qor_encoder;
QOR_API qor_encoder* qor_encoder_new(int level, int threads, int* error);
QOR_API int qor_encoder_start_file(qor_encoder* encoder, const char* path,
                                   const qor_format* format, const unsigned char* wav_header,
                                   size_t wav_header_bytes);
QOR_API int qor_encoder_start_io(qor_encoder* encoder, const qor_io* io, void* user,
                                 const qor_format* format, const unsigned char* wav_header,
                                 size_t wav_header_bytes);
QOR_API int qor_encoder_append(qor_encoder* encoder, const void* pcm, size_t bytes);
QOR_API int qor_encoder_finish(qor_encoder* encoder, const unsigned char* trailer,
                               size_t trailer_bytes);
QOR_API void qor_encoder_free(qor_encoder* encoder);

/* What a compressed file holds. A block is one sample of every channel. */
typedef struct qor_info {
    int version;
    int level;
    int sample_rate;
    int bits;
    int channels;
    int block_align; /* bytes of one block of PCM */
    int64_t total_blocks;
    int wav_header_bytes;
    int wav_trailer_bytes;
} qor_info;

/* The decoder, on a file name or on caller I/O, decoding with `threads`
 * (1 ... 256) frames at once. read hands out up to `blocks` blocks of PCM
 * into the buffer (block_align bytes each) and stores how many it gave,
 * 0 at the end; seek goes to a block. The stored WAV header and trailer
 * are copied into buffers of at least their size in the info. */
typedef struct qor_decoder qor_decoder;
QOR_API qor_decoder* qor_decoder_open_file(const char* path, int threads, int* error);
QOR_API qor_decoder* qor_decoder_open_io(const qor_io* io, void* user, int threads, int* error);
QOR_API int qor_decoder_info(qor_decoder* decoder, qor_info* info);
QOR_API int qor_decoder_read(qor_decoder* decoder, void* buffer, int blocks, int* blocks_read);
QOR_API int qor_decoder_seek(qor_decoder* decoder, int64_t block);
QOR_API int qor_decoder_wav_header(qor_decoder* decoder, unsigned char* buffer,
                                   size_t capacity);
QOR_API int qor_decoder_wav_trailer(qor_decoder* decoder, unsigned char* buffer,
                                    size_t capacity);
QOR_API void qor_decoder_free(qor_decoder* decoder);

/* Whole files. progress (may be null) gets the user pointer and the
 * percent done in 1/1000 of a percent (0 ... 100000). The kill flag (may be
 * null) is read with an atomic load, so another thread or a signal handler
 * of the host may set it: 0 runs, -1 pauses, anything else stops (4000). */
typedef void (*qor_progress_callback)(void* user, int percent_done);
QOR_API int qor_compress_file(const char* wav_path, const char* veq_path, int level, int threads,
                              qor_progress_callback progress, int* kill_flag, void* user);
QOR_API int qor_decompress_file(const char* veq_path, const char* wav_path, int threads,
                                qor_progress_callback progress, int* kill_flag, void* user);
QOR_API int qor_verify_file(const char* veq_path, int threads, qor_progress_callback progress,
                            int* kill_flag, void* user);

/* Tag fields, read from and written to the end of a compressed file. A
 * text value is stored with its terminating zero; set_text adds it. A field
 * set under a name that is there (ignoring ASCII case) replaces it in its
 * place. The value handed out by qor_tag_field stays valid until the tag
 * changes or is freed. */
typedef struct qor_tag qor_tag;
QOR_API qor_tag* qor_tag_new(void);
QOR_API qor_tag* qor_tag_read(const char* veq_path, int* error);
QOR_API int qor_tag_write(const char* veq_path, const qor_tag* tag);
QOR_API int qor_tag_count(const qor_tag* tag);
QOR_API int qor_tag_field(const qor_tag* tag, int index, const char** name,
                          const unsigned char** value, size_t* value_bytes, uint32_t* flags);
QOR_API int qor_tag_set_text(qor_tag* tag, const char* name, const char* text);
QOR_API int qor_tag_set_binary(qor_tag* tag, const char* name, const void* value, size_t bytes,
                               uint32_t flags);
QOR_API int qor_tag_remove(qor_tag* tag, const char* name);
QOR_API void qor_tag_free(qor_tag* tag);

/* ReplayGain 2.0 fields for `count` compressed files: every file is
 * measured (on up to `threads` threads, 1 ... 256; the fields are the same
 * for every count) and only when all of them decoded are the track fields
 * written, and the album's (all the files together) unless track_only is
 * not 0. A silent file gets no fields. On a failure the failing file's
 * index is stored through `failed` (may be null): a measurement that fails
 * writes nothing, a write that fails leaves the files after it unchanged.
 * Removing takes the five fields out of each file in turn, stopping at the
 * first that fails. Without libebur128 in the build, qor_has_replay_gain
 * gives 0 and adding gives QOR_C_NO_REPLAY_GAIN; removing works in every
 * build. */
QOR_API int qor_has_replay_gain(void);
QOR_API int qor_add_replay_gain(const char* const* veq_paths, int count, int track_only,
                                int threads, int* failed);
QOR_API int qor_remove_replay_gain(const char* const* veq_paths, int count, int* failed);

#ifdef __cplusplus
}
#endif

#endif
