/* The C interface from a C99 program: encoding and decoding through memory
 * callbacks give the command line's bytes at 1 and 4 threads, the file
 * entry points and tags work, and bad handles and arguments give codes.
 *   CApiTest QOR_BINARY */
#define _POSIX_C_SOURCE 200809L

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "lib/qor_c.h"

/* Both check macros add to this count instead of stopping, so one run reports as many failures as
   it can; main turns a nonzero count into exit status 1. */
static int failures = 0;

/* A failed check prints its own source text and execution goes on, so code that cannot continue
   after a failure has to test for that itself. The do-while makes the macro a single statement. */
#define CHECK(condition)                                                            \
    do {                                                                            \
        if (!(condition)) {                                                         \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #condition); \
            failures++;                                                             \
        }                                                                           \
    } while (0)
/* The call is evaluated once into got_, because most calls here change state and must not run
   again for the message. It compares plain integers too, such as field counts and stored error
   values. */
#define CHECK_CODE(expected, call)                                                          \
    do {                                                                                    \
        int got_ = (call);                                                                  \
        if (got_ != (expected)) {                                                           \
            fprintf(stderr, "%s:%d: %s gave %d, not %d\n", __FILE__, __LINE__, #call, got_, \
                    (int)(expected));                                                       \
            failures++;                                                                     \
        }                                                                                   \
    } while (0)

/* A growing byte buffer with a position: the caller's file in memory. */
typedef struct {
    /* Heap memory that MemoryWrite may move; null until the first write when the struct starts
       zeroed. Whoever declared the Memory frees it. */
    unsigned char* bytes;
    /* End of the furthest byte written, which can be less than capacity. */
    size_t size;
    size_t capacity;
    /* May lie beyond size after a seek; reads then give nothing and a write extends the data. */
    size_t position;
} Memory;

/* Reading past the end is not an error: the count is cut to what is left, down to 0. With size 10
   and position 8, a request for 5 bytes returns 2. */
static int64_t MemoryRead(void* user, void* buffer, size_t bytes) {
    Memory* m = (Memory*)user;
    /* The comparison comes first because both values are unsigned: with position beyond size, the
       subtraction would wrap to a huge count. */
    size_t left = m->position < m->size ? m->size - m->position : 0;
    size_t n = bytes < left ? bytes : left;
    memcpy(buffer, m->bytes + m->position, n);
    m->position += n;
    return (int64_t)n;
}

/* Overwrites or extends at the current position, growing the buffer to twice the needed end. A
   first write of 100 bytes into an empty Memory allocates 200, as realloc of null acts like
   malloc. When growth fails it returns -1 and the old buffer and its fields stay as they were. */
static int64_t MemoryWrite(void* user, const void* buffer, size_t bytes) {
    Memory* m = (Memory*)user;
    if (m->position + bytes > m->capacity) {
        size_t capacity = (m->position + bytes) * 2;
        unsigned char* grown = (unsigned char*)realloc(m->bytes, capacity);
        if (!grown) return -1;
        /* Clears the new space so that a gap left by seeking past the end and then writing reads
           as zeros, as in a file. */
        memset(grown + m->capacity, 0, capacity - m->capacity);
        m->bytes = grown;
        m->capacity = capacity;
    }
    memcpy(m->bytes + m->position, buffer, bytes);
    m->position += bytes;
    /* Size only grows: going back to rewrite earlier bytes must not cut off what follows them. */
    if (m->position > m->size) m->size = m->position;
    return (int64_t)bytes;
}

/* An origin that is neither SET nor CUR counts from the end. A target before byte 0 is refused and
   leaves the position alone; a target past the end is accepted. */
static int MemorySeek(void* user, int64_t offset, int origin) {
    Memory* m = (Memory*)user;
    int64_t base = origin == QOR_C_SEEK_SET   ? 0
                   : origin == QOR_C_SEEK_CUR ? (int64_t)m->position
                                              : (int64_t)m->size;
    if (base + offset < 0) return -1;
    m->position = (size_t)(base + offset);
    return 0;
}

static int64_t MemoryTell(void* user) {
    return (int64_t)((Memory*)user)->position;
}

static int64_t MemorySize(void* user) {
    return (int64_t)((Memory*)user)->size;
}

/* The initialisers are positional, so their order must match the members of qor_io. The table
   holds no state; each call gets its Memory through the user pointer. */
static const qor_io memory_io = {MemoryRead, MemoryWrite, MemorySeek, MemoryTell, MemorySize};

/* Shifting writes the low byte first whatever the machine's own byte order. For example 44100,
   which is 0xAC44, at width 4 becomes 44 AC 00 00. A negative sample cast to uint32_t keeps its
   two's complement low bytes. */
static void PutLE(unsigned char* at, uint32_t value, int width) {
    int i;
    for (i = 0; i < width; i++) at[i] = (unsigned char)(value >> (8 * i));
}

/* Returns a buffer the caller frees, or null with size untouched if the file cannot be opened. */
static unsigned char* ReadWhole(const char* path, size_t* size) {
    FILE* f = fopen(path, "rb");
    unsigned char* bytes;
    long length;
    if (!f) return NULL;
    fseek(f, 0, SEEK_END);
    length = ftell(f);
    fseek(f, 0, SEEK_SET);
    /* The extra byte keeps the request above zero for an empty file, where malloc could otherwise
       return null. */
    bytes = (unsigned char*)malloc((size_t)length + 1);
    *size = fread(bytes, 1, (size_t)length, f);
    fclose(f);
    return bytes;
}

/* Sizes are compared first, so memcmp runs only when both buffers hold aSize bytes. */
static int SameBytes(const unsigned char* a, size_t aSize, const unsigned char* b, size_t bSize) {
    return aSize == bSize && memcmp(a, b, aSize) == 0;
}

/* BLOCKS is 596824, deliberately uneven: two runs of 294912 and a remainder of 7000. At 4 bytes a
   block that is 2387296 bytes of audio. TRAILER is one small chunk: 8 bytes of name and length,
   then 4 of content. */
enum { BLOCKS = 2 * 294912 + 7000, CHANNELS = 2, HEADER = 44, TRAILER = 12 };

/* Records what the progress callback saw. The struct holds its own address, so the callback can
   tell whether the user pointer came through unchanged. */
typedef struct {
    void* expected_user;
    int calls;
    int last;
    /* Set once and not cleared, so a single bad call among many is still seen at the end. */
    int wrong_user;
} Progress;

/* The value is not on a scale of 0 to 100, despite the parameter's name: main expects the last one
   to exceed 99000. */
static void CountProgress(void* user, int percent) {
    Progress* p = (Progress*)user;
    if (p != p->expected_user) p->wrong_user = 1;
    p->calls++;
    p->last = percent;
}

/* How many of the file's fields are named REPLAYGAIN_*; the track gain's text into gain. */
static int GainFields(const char* path, char* gain, size_t capacity) {
    /* Returns -1 when the tag cannot be read, which callers can tell from 0, a readable tag
       without such fields. The gain is emptied first, so it is a valid string in both cases. */
    int error = 0, found = 0, i;
    qor_tag* tag = qor_tag_read(path, &error);
    gain[0] = 0;
    if (!tag) return -1;
    for (i = 0; i < qor_tag_count(tag); i++) {
        const char* name = NULL;
        const unsigned char* value = NULL;
        size_t bytes = 0;
        qor_tag_field(tag, i, &name, &value, &bytes, NULL);
        /* 11 is the length of the prefix, so whatever follows it still matches. */
        if (strncmp(name, "REPLAYGAIN_", 11) != 0) continue;
        found++;
        /* A value larger than the caller's buffer is left out whole, not cut, so gain stays empty
           and later comparisons fail visibly. */
        if (strcmp(name, "REPLAYGAIN_TRACK_GAIN") == 0 && bytes > 0 && bytes <= capacity)
            memcpy(gain, value, bytes); /* stored with its zero */
    }
    qor_tag_free(tag);
    return found;
}

/* Exit status 2 means wrong usage or no temporary directory, 1 a failed check or a failed command
   line, 0 success. The sections build on each other's files: cliPath is the reference, and
   filePath is later tagged and used for the album. */
int main(int argc, char** argv) {
    char dir[] = "/tmp/qor-c-XXXXXX";
    char wavPath[256], cliPath[256], filePath[256], backPath[256], command[1024];
    size_t wavSize = HEADER + (size_t)BLOCKS * CHANNELS * 2 + TRAILER, cliSize = 0, size = 0;
    unsigned char* wav = (unsigned char*)malloc(wavSize);
    unsigned char* cli;
    unsigned char* bytes;
    /* Points into wav, so it must not be freed and is valid only until wav is. */
    const unsigned char* pcm = wav + HEADER;
    const size_t pcmBytes = (size_t)BLOCKS * CHANNELS * 2;
    qor_format format = {44100, 16, CHANNELS, 0};
    uint32_t seed = 12345;
    size_t i;
    int threadCounts[2] = {1, 4};
    /* Starts at a value that is not success, so the first check for 0 shows that the library
       really stored a result. */
    int t, error = -7;
    FILE* f;

    /* mkdtemp replaces the X characters in place, which is why dir is a writable array and why the
       paths are built only afterwards. */
    if (argc != 2 || !mkdtemp(dir)) return 2;
    format.pcm_bytes = (int64_t)pcmBytes;

    /* A WAV image: canonical header, noise with a slow tone, a LIST chunk after the audio. */
    memcpy(wav, "RIFF", 4);
    /* The RIFF length leaves out its own 8 leading bytes: 2387352 in all gives 2387344. */
    PutLE(wav + 4, (uint32_t)(wavSize - 8), 4);
    memcpy(wav + 8, "WAVEfmt ", 8);
    PutLE(wav + 16, 16, 4);
    PutLE(wav + 20, 1, 2);
    PutLE(wav + 22, CHANNELS, 2);
    PutLE(wav + 24, 44100, 4);
    /* Bytes per second, 176400, followed by bytes per block, 4: two channels of 2 bytes. */
    PutLE(wav + 28, 44100 * 4, 4);
    PutLE(wav + 32, 4, 2);
    PutLE(wav + 34, 16, 2);
    memcpy(wav + 36, "data", 4);
    /* Counts the audio alone. This is what separates the 12 bytes after it as a trailer. */
    PutLE(wav + 40, (uint32_t)pcmBytes, 4);
    for (i = 0; i < (size_t)BLOCKS * CHANNELS; i++) {
        int value;
        /* Unsigned arithmetic wraps by definition, so the samples are the same on every run and
           machine. */
        seed = seed * 1103515245u + 12345u;
        /* Noise from -1000 to 1000 on a ramp from -4000 to 3960 that steps by 40 every 64 samples.
           The sum stays within -5000 to 4960, well inside 16 bits. */
        value = (int)((seed >> 16) % 2001) - 1000 + (int)((i / 64) % 200) * 40 - 4000;
        PutLE(wav + HEADER + 2 * i, (uint32_t)value, 2);
    }
    /* The literal has exactly 12 bytes before its terminator: the name, the length 4 in
       little-endian order, and 4 bytes of content. */
    memcpy(wav + wavSize - TRAILER, "LIST\4\0\0\0abcd", TRAILER);

    snprintf(wavPath, sizeof wavPath, "%s/in.wav", dir);
    snprintf(cliPath, sizeof cliPath, "%s/cli.veq", dir);
    snprintf(filePath, sizeof filePath, "%s/file.veq", dir);
    snprintf(backPath, sizeof backPath, "%s/back.wav", dir);
    f = fopen(wavPath, "wb");
    fwrite(wav, 1, wavSize, f);
    fclose(f);
    /* The quotes keep a path with spaces in one piece for the shell. */
    snprintf(command, sizeof command, "'%s' '%s' '%s' -c1000 >/dev/null 2>&1", argv[1], wavPath,
             cliPath);
    /* Almost everything below is compared with this output, so there is no point in going on
       without it. */
    if (system(command) != 0) {
        fprintf(stderr, "the command line failed: %s\n", command);
        return 1;
    }
    cli = ReadWhole(cliPath, &cliSize);

    CHECK(strcmp(qor_version(), "") != 0);
    CHECK_CODE(3960, qor_format_version());
    CHECK(strcmp(qor_error_text(QOR_C_BAD_PARAMETER), "bad parameter") == 0);

    /* Both passes are compared with the same reference file, so the thread count must not change a
       single byte. */
    for (t = 0; t < 2; t++) {
        Memory out = {NULL, 0, 0, 0};
        Memory in;
        qor_encoder* encoder = qor_encoder_new(1000, threadCounts[t], &error);
        qor_decoder* decoder;
        qor_info info;
        unsigned char header[HEADER], trailer[TRAILER];
        unsigned char* blocks = (unsigned char*)malloc(1000 * 4);
        size_t at = 0;
        int got = 0;

        /* Encode through the callbacks in uneven portions. */
        CHECK(encoder != NULL);
        CHECK_CODE(0, error);
        CHECK_CODE(0, qor_encoder_start_io(encoder, &memory_io, &out, &format, wav, HEADER));
        while (at < pcmBytes) {
            /* 77777 is not a multiple of the 4-byte block, so portions end in the middle of a
               block or sample and the encoder has to join them. The audio takes 30 full portions
               and a last one of 53986 bytes. */
            size_t n = pcmBytes - at < 77777 ? pcmBytes - at : 77777;
            CHECK_CODE(0, qor_encoder_append(encoder, pcm + at, n));
            at += n;
        }
        CHECK_CODE(0, qor_encoder_finish(encoder, wav + wavSize - TRAILER, TRAILER));
        /* A finished encoder takes no more audio. */
        CHECK_CODE(QOR_C_INVALID_ARGUMENT, qor_encoder_append(encoder, pcm, 4));
        qor_encoder_free(encoder);
        CHECK(SameBytes(out.bytes, out.size, cli, cliSize));

        /* Decode it through the callbacks: the PCM, a seek, header and trailer. */
        in = out;
        in.position = 0;
        decoder = qor_decoder_open_io(&memory_io, &in, threadCounts[t], &error);
        CHECK(decoder != NULL);
        CHECK_CODE(0, error);
        if (!decoder) return 1;
        CHECK_CODE(0, qor_decoder_info(decoder, &info));
        CHECK(info.version == 3960 && info.level == 1000 && info.sample_rate == 44100 &&
              info.bits == 16 && info.channels == 2 && info.block_align == 4 &&
              info.total_blocks == BLOCKS && info.wav_header_bytes == HEADER &&
              info.wav_trailer_bytes == TRAILER);
        at = 0;
        /* Reads until a call succeeds with 0 blocks, which marks the end. That last pass compares
           nothing and adds nothing. */
        do {
            CHECK_CODE(0, qor_decoder_read(decoder, blocks, 1000, &got));
            /* The length is tested before memcmp so that surplus blocks from the decoder cannot
               make the comparison run past the source audio. */
            if (at + (size_t)got * 4 > pcmBytes || memcmp(blocks, pcm + at, (size_t)got * 4) != 0) {
                /* A string literal is never null, so its negation is false and the check fails
                   with the text as its message. */
                CHECK(!"decoded blocks differ");
                break;
            }
            at += (size_t)got * 4;
        } while (got > 0);
        CHECK(at == pcmBytes);
        /* Seeking counts blocks, not bytes: block 300001 begins at byte 1200004 of the audio. It
           lies 5089 blocks after 294912, so the target is not on a multiple of that length. */
        CHECK_CODE(0, qor_decoder_seek(decoder, 300001));
        CHECK_CODE(0, qor_decoder_read(decoder, blocks, 10, &got));
        CHECK(got == 10 && memcmp(blocks, pcm + 300001 * 4, 40) == 0);
        CHECK_CODE(0, qor_decoder_wav_header(decoder, header, sizeof header));
        CHECK(memcmp(header, wav, HEADER) == 0);
        CHECK_CODE(0, qor_decoder_wav_trailer(decoder, trailer, sizeof trailer));
        CHECK(memcmp(trailer, wav + wavSize - TRAILER, TRAILER) == 0);
        /* A buffer one byte too short is refused, rather than filled with part of the header. */
        CHECK_CODE(QOR_C_BAD_PARAMETER, qor_decoder_wav_header(decoder, header, HEADER - 1));
        CHECK_CODE(QOR_C_BAD_PARAMETER, qor_decoder_read(decoder, blocks, -1, &got));
        CHECK_CODE(QOR_C_BAD_PARAMETER, qor_decoder_seek(decoder, -1));
        CHECK_CODE(QOR_C_INVALID_ARGUMENT, qor_decoder_read(decoder, NULL, 1, &got));
        qor_decoder_free(decoder);
        free(blocks);
        /* Freed only after the decoder, which reads through these bytes. */
        free(out.bytes);
    }

    /* The file entry points: a named output, whole-file operations with progress and kill flag. */
    {
        qor_encoder* encoder = qor_encoder_new(1000, 2, NULL);
        qor_decoder* decoder;
        Progress progress = {NULL, 0, -1, 0};
        int kill = 0;
        progress.expected_user = &progress;
        CHECK_CODE(0, qor_encoder_start_file(encoder, filePath, &format, wav, HEADER));
        /* Starting again while a file is open is refused, and the comparison below shows that the
           refused call did not disturb the first output. */
        CHECK_CODE(QOR_C_INVALID_ARGUMENT,
                   qor_encoder_start_file(encoder, filePath, &format, wav, HEADER));
        CHECK_CODE(0, qor_encoder_append(encoder, pcm, pcmBytes));
        CHECK_CODE(0, qor_encoder_finish(encoder, wav + wavSize - TRAILER, TRAILER));
        CHECK_CODE(QOR_C_INVALID_ARGUMENT, qor_encoder_finish(encoder, NULL, 0));
        qor_encoder_free(encoder);
        bytes = ReadWhole(filePath, &size);
        CHECK(bytes && SameBytes(bytes, size, cli, cliSize));
        free(bytes);

        CHECK_CODE(0, qor_verify_file(cliPath, 4, CountProgress, &kill, &progress));
        CHECK(progress.calls > 1 && progress.last > 99000 && !progress.wrong_user);
        /* The flag is already set when the call begins, so it must stop without any change from
           another thread. */
        kill = 1;
        CHECK_CODE(QOR_C_STOPPED, qor_verify_file(cliPath, 1, NULL, &kill, NULL));
        kill = 0;
        CHECK_CODE(0, qor_decompress_file(cliPath, backPath, 4, NULL, &kill, NULL));
        bytes = ReadWhole(backPath, &size);
        CHECK(bytes && SameBytes(bytes, size, wav, wavSize));
        free(bytes);
        /* Removes the encoder's earlier output, so the comparison after qor_compress_file cannot
           pass on the old bytes. */
        unlink(filePath);
        CHECK_CODE(0, qor_compress_file(wavPath, filePath, 1000, 4, NULL, NULL, NULL));
        bytes = ReadWhole(filePath, &size);
        CHECK(bytes && SameBytes(bytes, size, cli, cliSize));
        free(bytes);

        decoder = qor_decoder_open_file(filePath, 1, &error);
        CHECK(decoder != NULL);
        CHECK_CODE(0, error);
        qor_decoder_free(decoder);
    }

    /* Tags: text with its zero, binary with its flags, replace by name, remove. */
    {
        qor_tag* tag = qor_tag_new();
        qor_tag* back;
        const char* name = NULL;
        const unsigned char* value = NULL;
        size_t valueBytes = 0;
        /* Starts at a value no field has, so the later check for 0 shows that the flags were
           written. */
        uint32_t flags = 99;
        /* The zero in the middle shows that the length given, not a terminator, decides how much
           is stored. */
        const unsigned char picture[3] = {0xFF, 0x00, 0xD8};
        CHECK_CODE(0, qor_tag_set_text(tag, "Artist", "Somebody"));
        CHECK_CODE(0, qor_tag_set_binary(tag, "Cover Art (Front)", picture, 3, 2));
        /* Names match without regard to case, so this replaces the first field instead of adding a
           third. It keeps index 0 but takes the new spelling, as the fields read back below show. */
        CHECK_CODE(0, qor_tag_set_text(tag, "artist", "Newbie"));
        CHECK_CODE(2, qor_tag_count(tag));
        CHECK_CODE(0, qor_tag_write(filePath, tag));
        back = qor_tag_read(filePath, &error);
        CHECK_CODE(0, error);
        CHECK(back != NULL);
        CHECK_CODE(2, qor_tag_count(back));
        CHECK_CODE(0, qor_tag_field(back, 0, &name, &value, &valueBytes, &flags));
        /* Seven bytes: six letters and the terminating zero. */
        CHECK(name && strcmp(name, "artist") == 0 && valueBytes == 7 &&
              memcmp(value, "Newbie", 7) == 0 && flags == 0);
        CHECK_CODE(0, qor_tag_field(back, 1, &name, &value, &valueBytes, &flags));
        CHECK(valueBytes == 3 && memcmp(value, picture, 3) == 0 && flags == 2);
        /* Index 2 equals the count, the first one out of range. */
        CHECK_CODE(QOR_C_BAD_PARAMETER, qor_tag_field(back, 2, &name, &value, &valueBytes, &flags));
        /* Changes only the tag in memory; back is not written, so the file keeps both fields. */
        CHECK_CODE(0, qor_tag_remove(back, "ARTIST"));
        CHECK_CODE(1, qor_tag_count(back));
        CHECK_CODE(QOR_C_BAD_PARAMETER, qor_tag_set_text(back, "", "x"));
        qor_tag_free(back);
        qor_tag_free(tag);
        /* The audio must still verify with a tag attached to the file. */
        CHECK_CODE(0, qor_verify_file(filePath, 1, NULL, NULL, NULL));
    }

    /* ReplayGain: an album of two files, track-only, removal, and failures
     * that change nothing. */
    if (qor_has_replay_gain()) {
        const char* album[2];
        const char* withBad[2];
        char gain[64], otherGain[64];
        /* Starts at 7 so that the -1 for no failed file is seen to be stored. */
        int failed = 7;
        album[0] = cliPath;
        album[1] = filePath;
        withBad[0] = cliPath;
        withBad[1] = wavPath;
        CHECK_CODE(0, qor_add_replay_gain(album, 2, 0, 2, &failed));
        CHECK_CODE(-1, failed);
        /* Album mode leaves five fields in each file; the track-only call further down leaves
           three. */
        CHECK_CODE(5, GainFields(cliPath, gain, sizeof gain));
        CHECK_CODE(5, GainFields(filePath, otherGain, sizeof otherGain));
        /* The same audio: the same gain, a text such as "-7.45 dB". */
        CHECK(strcmp(gain, otherGain) == 0 && strlen(gain) > 3 &&
              strcmp(gain + strlen(gain) - 3, " dB") == 0);
        CHECK_CODE(0, qor_remove_replay_gain(album, 2, &failed));
        CHECK_CODE(0, GainFields(cliPath, gain, sizeof gain));
        CHECK_CODE(0, GainFields(filePath, gain, sizeof gain));
        /* A count of 1 limits this to cliPath. Its track gain must equal the one from the album
           run, since the album does not affect it. */
        CHECK_CODE(0, qor_add_replay_gain(album, 1, 1, 1, NULL));
        CHECK_CODE(3, GainFields(cliPath, gain, sizeof gain));
        CHECK(strcmp(gain, otherGain) == 0);
        CHECK_CODE(0, qor_remove_replay_gain(album, 1, NULL));

        /* The bad file is second, so failed gives its index, 1. The good file before it must still
           have no fields, so an implementation may not write each file as it goes. */
        CHECK_CODE(1002, qor_add_replay_gain(withBad, 2, 0, 2, &failed));
        CHECK_CODE(1, failed);
        CHECK_CODE(0, GainFields(cliPath, gain, sizeof gain));
        CHECK_CODE(1002, qor_remove_replay_gain(withBad, 2, &failed));
        CHECK_CODE(1, failed);
        CHECK_CODE(QOR_C_BAD_PARAMETER, qor_add_replay_gain(album, 2, 0, 0, NULL));
        CHECK_CODE(QOR_C_INVALID_ARGUMENT, qor_add_replay_gain(NULL, 1, 0, 1, NULL));
        /* A null inside the list is refused just like a null list. */
        withBad[1] = NULL;
        CHECK_CODE(QOR_C_INVALID_ARGUMENT, qor_remove_replay_gain(withBad, 2, NULL));
        CHECK_CODE(QOR_C_INVALID_ARGUMENT, qor_add_replay_gain(album, -1, 0, 1, NULL));
        CHECK_CODE(0, qor_verify_file(cliPath, 1, NULL, NULL, NULL));
    } else {
        const char* one = cliPath;
        CHECK_CODE(QOR_C_NO_REPLAY_GAIN, qor_add_replay_gain(&one, 1, 0, 1, NULL));
        CHECK(strcmp(qor_error_text(QOR_C_NO_REPLAY_GAIN), "Unknown error code") != 0);
        fprintf(stderr, "built without ReplayGain: its checks skipped\n");
    }

    /* Bad handles and arguments: codes, no crash. */
    {
        Memory garbage = {NULL, 0, 0, 0};
        /* A copy, since memory_io is constant and the other checks need its size callback. */
        qor_io noSize = memory_io;
        qor_encoder* encoder = qor_encoder_new(1000, 1, NULL);
        qor_format bad = format;
        unsigned char buffer[64];
        /* Nonzero on purpose: the check after the failed read shows that the count is cleared even
           when the handle is null. */
        int got = 5;
        noSize.size = NULL;
        garbage.bytes = (unsigned char*)calloc(1, 4096);
        garbage.size = garbage.capacity = 4096;

        error = 0;
        /* The rejected level, then thread counts 0 and 257, each give a null encoder; the last
           also shows that the error pointer may be null on failure. */
        CHECK(qor_encoder_new(1234, 1, &error) == NULL);
        CHECK_CODE(QOR_C_BAD_PARAMETER, error);
        CHECK(qor_encoder_new(1000, 0, &error) == NULL);
        CHECK_CODE(QOR_C_BAD_PARAMETER, error);
        CHECK(qor_encoder_new(1000, 257, NULL) == NULL);
        /* This encoder has not been started, so appending and finishing are refused as they are
           after a finish. */
        CHECK_CODE(QOR_C_INVALID_ARGUMENT, qor_encoder_append(encoder, pcm, 4));
        CHECK_CODE(QOR_C_INVALID_ARGUMENT, qor_encoder_finish(encoder, NULL, 0));
        /* The same encoder goes through several failed starts, each of which must report its own
           error. */
        CHECK_CODE(QOR_C_INVALID_ARGUMENT,
                   qor_encoder_start_io(encoder, &memory_io, &garbage, NULL, NULL, 0));
        CHECK_CODE(QOR_C_INVALID_ARGUMENT,
                   qor_encoder_start_io(encoder, NULL, &garbage, &format, NULL, 0));
        bad.bits = 12;
        CHECK(qor_encoder_start_io(encoder, &memory_io, &garbage, &bad, NULL, 0) != 0);
        /* Restores the good format first, so the zero sample rate is the only thing left to
           refuse. */
        bad = format;
        bad.sample_rate = 0;
        CHECK_CODE(QOR_C_BAD_PARAMETER,
                   qor_encoder_start_io(encoder, &memory_io, &garbage, &bad, NULL, 0));
        qor_encoder_free(encoder);

        CHECK_CODE(QOR_C_INVALID_ARGUMENT,
                   qor_encoder_start_file(NULL, filePath, &format, NULL, 0));
        CHECK_CODE(QOR_C_INVALID_ARGUMENT, qor_encoder_append(NULL, pcm, 4));
        CHECK_CODE(QOR_C_INVALID_ARGUMENT, qor_encoder_finish(NULL, NULL, 0));
        CHECK_CODE(QOR_C_INVALID_ARGUMENT, qor_decoder_info(NULL, NULL));
        CHECK_CODE(QOR_C_INVALID_ARGUMENT, qor_decoder_read(NULL, buffer, 1, &got));
        CHECK(got == 0);
        CHECK_CODE(QOR_C_INVALID_ARGUMENT, qor_decoder_seek(NULL, 0));
        CHECK_CODE(QOR_C_INVALID_ARGUMENT, qor_decoder_wav_header(NULL, buffer, sizeof buffer));
        CHECK_CODE(QOR_C_INVALID_ARGUMENT, qor_decoder_wav_trailer(NULL, buffer, sizeof buffer));
        CHECK_CODE(QOR_C_INVALID_ARGUMENT, qor_tag_write(filePath, NULL));
        CHECK_CODE(QOR_C_INVALID_ARGUMENT, qor_tag_set_text(NULL, "A", "b"));
        CHECK_CODE(QOR_C_INVALID_ARGUMENT, qor_tag_field(NULL, 0, NULL, NULL, NULL, NULL));
        CHECK_CODE(QOR_C_INVALID_ARGUMENT,
                   qor_compress_file(NULL, filePath, 1000, 1, NULL, NULL, NULL));
        CHECK_CODE(QOR_C_INVALID_ARGUMENT, qor_decompress_file(cliPath, NULL, 1, NULL, NULL, NULL));
        CHECK_CODE(QOR_C_INVALID_ARGUMENT, qor_verify_file(NULL, 1, NULL, NULL, NULL));
        CHECK_CODE(QOR_C_BAD_PARAMETER, qor_verify_file(cliPath, 0, NULL, NULL, NULL));
        /* With a null tag the count is 0, not an error code, so a loop over the fields simply does
           nothing. */
        CHECK_CODE(0, qor_tag_count(NULL));
        qor_encoder_free(NULL);
        qor_decoder_free(NULL);
        qor_tag_free(NULL);

        /* The incomplete callback table is an argument error, while the next call has all
           callbacks and fails on the content, 4096 zero bytes. */
        CHECK(qor_decoder_open_io(&noSize, &garbage, 1, &error) == NULL);
        CHECK_CODE(QOR_C_INVALID_ARGUMENT, error);
        CHECK(qor_decoder_open_io(&memory_io, &garbage, 1, &error) == NULL);
        CHECK_CODE(1002, error);
        CHECK(qor_decoder_open_io(&memory_io, &garbage, 0, &error) == NULL);
        CHECK_CODE(QOR_C_BAD_PARAMETER, error);
        CHECK(qor_decoder_open_file(wavPath, 1, &error) == NULL);
        CHECK_CODE(1002, error);
        CHECK(qor_decoder_open_file(NULL, 1, &error) == NULL);
        CHECK_CODE(QOR_C_INVALID_ARGUMENT, error);
        CHECK(qor_tag_read(wavPath, &error) == NULL);
        CHECK_CODE(1002, error);
        free(garbage.bytes);

        /* Format versions: older than any decoded is 1014 (the factories' null
         * with code 0), newer than any written 1002. */
        {
            const int versions[3] = {3920, 3929, 3961};
            const int codes[3] = {1014, 1014, 1002};
            int v;
            for (v = 0; v < 3; v++) {
                Memory old = {NULL, 0, 0, 0};
                old.bytes = (unsigned char*)malloc(cliSize);
                /* Works on a copy so that the reference stays intact for each version. */
                memcpy(old.bytes, cli, cliSize);
                old.size = old.capacity = cliSize;
                /* Only the two bytes at offset 4 change; the rest is the command line's valid
                   output, so the version alone causes the refusal. 3961, one above the current
                   3960, is stored as 79 0F. */
                PutLE(old.bytes + 4, (uint32_t)versions[v], 2);
                /* Cleared each time, so a code left by the previous version cannot satisfy the
                   check. */
                error = 0;
                CHECK(qor_decoder_open_io(&memory_io, &old, 1, &error) == NULL);
                CHECK_CODE(codes[v], error);
                free(old.bytes);
            }
        }
    }

    /* The files go first because rmdir removes only an empty directory. */
    unlink(wavPath);
    unlink(cliPath);
    unlink(filePath);
    unlink(backPath);
    rmdir(dir);
    free(cli);
    free(wav);
    if (failures) fprintf(stderr, "%d checks failed\n", failures);
    return failures ? 1 : 0;
}
