/* brushkit: a plug-in library that works on a host application's 8-bit indexed screens.
 * Usable from C and C++. Only the nine BK_ functions below are exported.
 *
 * Conventions
 *  1. Ownership. The host owns every record and buffer. The library reads the records, writes
 *     only through the addresses the host hands out, keeps nothing between calls and starts no
 *     thread. A host may call from any thread; calls on the same screen are not coordinated.
 *  2. Records. HostContext and ScreenBuffer are arrays of BK_Word, the machine word: word k sits
 *     at byte offset k * sizeof(BK_Word), so on 32-bit Windows word k is at byte 4k. An integer
 *     field is the low 32 bits of its word (signed where noted); an address field is the whole
 *     word. The BK_HOST_* and BK_SCREEN_* constants name the word indices.
 *  3. Arguments. Every export has the type BK_Export; only `context`, the address of the
 *     HostContext, is read. An export takes its arguments by calling nextIntParameter (always with
 *     0) and nextVariableBuffer in the order listed at the export, then calls screenBuffer with the
 *     id it fetched first. The host-side argument list must follow that order.
 *  4. Result. An export returns the host's error code, read once after its last host call. The
 *     library never writes the error code. BK_MakeSRLE and BK_MakeGif differ; see them.
 *  5. Pixels. A screen stores its rows bottom-up: the pixel in column x of line y, counted from
 *     the top, is byte (height - 1 - y) * width + x of `pixels`. BK_MakeGif alone reads rows
 *     (width + 3) & ~3 bytes apart. The buffers of the row copies hold rows top-down.
 *  6. Ranges. A screenBuffer result of 0 (no screen), a `pixels` of 0, or a width or height of 0
 *     or less means the screen has no pixels: no pixel is read or written, and the export
 *     returns as it does on success. Coordinates outside the screen read and write nothing;
 *     the row copies skip columns at or beyond `width` and rows at or beyond `height`, and keep
 *     the host's rows `w` bytes apart. Variable storage must be as large as each export says.
 *  7. Binding. The exports have C linkage and the convention BK_CALL; the host operations are
 *     called with BK_HOST_CALL (brushkit_abi.h). In brushkit.dll, the 32-bit Windows build,
 *     those are __stdcall and __cdecl, and every export is found under its plain name (ordinals
 *     1 to 9 in the order below) and under its decorated name _BK_Name@16 (ordinals 11 to 19:
 *     GetDllVersion, GetPaletteCode, BufferClear, GetFiledata, LoadFiledata, MakeSRLE,
 *     LoadRunLengthData, MakeGif, GetImage). Elsewhere only the plain names exist.
 */
#ifndef BRUSHKIT_H
#define BRUSHKIT_H

#include <stddef.h>
#include <stdint.h>

#include "brushkit_abi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Word indices in the host's HostContext. */
enum {
    BK_HOST_ERROR_CODE = 1,            /* int32_t *: the host's error code for the current call */
    BK_HOST_NEXT_VARIABLE_BUFFER = 10, /* BK_NextVariableBuffer */
    BK_HOST_NEXT_INT_PARAMETER = 12,   /* BK_NextIntParameter */
    BK_HOST_SCREEN_BUFFER = 18,        /* BK_ScreenBuffer */
    BK_HOST_CONTEXT_WORDS = 19         /* a HostContext holds at least this many words */
};

/* Consumes the next argument of the host-side call as a variable and returns the address of its
 * storage, which the library may read and write. */
typedef void*(BK_HOST_CALL* BK_NextVariableBuffer)(void);
/* Consumes the next argument of the host-side call as an integer and returns it. */
typedef int32_t(BK_HOST_CALL* BK_NextIntParameter)(int32_t unused);
/* Returns the address of the ScreenBuffer record of screen `id`, or 0 when there is none. */
typedef const BK_Word*(BK_HOST_CALL* BK_ScreenBuffer)(int32_t id);

/* Word indices in a ScreenBuffer. The library only reads the record and writes only through
 * `pixels`. */
enum {
    BK_SCREEN_VALID = 0,   /* uint32_t: non-zero when the screen exists (read by encoders) */
    BK_SCREEN_WIDTH = 1,   /* int32_t: pixels per row */
    BK_SCREEN_HEIGHT = 2,  /* int32_t: number of rows */
    BK_SCREEN_MODE = 3,    /* uint32_t: buffer kind; the encoders accept BK_MODE_INDEXED only */
    BK_SCREEN_PIXELS = 5,  /* uint8_t *: one palette index per pixel, rows bottom-up */
    BK_SCREEN_PALETTE = 9, /* const uint8_t *: 256 entries of blue, green, red, reserved */
    BK_SCREEN_BUFFER_WORDS = 10 /* a ScreenBuffer holds at least this many words */
};

#define BK_MODE_INDEXED 1     /* the `mode` of a screen the encoders accept */
#define BK_DLL_VERSION 40     /* what BK_GetDllVersion stores */
#define BK_FILEDATA_OFFSET 12 /* BK_GetFiledata leaves this many bytes of `dest` untouched */
#define BK_NO_MEMORY (-1)     /* BK_MakeGif: no memory for its string table, nothing written */

/* Bytes of `gif` storage that BK_MakeGif may use for a width x height screen: never less than
 * width * height, and enough for the worst case (12-bit codes for every pixel). */
#define BK_GIF_CAPACITY(width, height) \
    ((size_t)(width) * (size_t)(height)*3 / 2 + (size_t)(width) * (size_t)(height) / 128 + 1024)

/* The type of every export. Only `context` is read; the other three arguments are ignored. */
typedef int32_t(BK_CALL* BK_Export)(const BK_Word* context, BK_Word, BK_Word, BK_Word);

/* Arguments: var version (4 bytes). Stores BK_DLL_VERSION as an int32_t. Calls no screenBuffer. */
BRUSHKIT_EXPORT int32_t BK_CALL BK_GetDllVersion(const BK_Word* context, BK_Word, BK_Word, BK_Word);

/* Arguments: int id, int x, int y, var code (1 byte). Stores the index of pixel (x, y), y counted
 * from the top, as one byte at `code`; the bytes after it are not touched. */
BRUSHKIT_EXPORT int32_t BK_CALL BK_GetPaletteCode(const BK_Word* context, BK_Word, BK_Word,
                                                  BK_Word);

/* Arguments: int id, int value. Sets every pixel to the low 8 bits of `value`. */
BRUSHKIT_EXPORT int32_t BK_CALL BK_BufferClear(const BK_Word* context, BK_Word, BK_Word, BK_Word);

/* Arguments: int id, var dest (BK_FILEDATA_OFFSET + w * h bytes), int w, int h. Copies the top
 * h lines, w pixels of each from column 0, to dest + BK_FILEDATA_OFFSET, top line first, rows w
 * bytes apart. The first BK_FILEDATA_OFFSET bytes of dest are the caller's. */
BRUSHKIT_EXPORT int32_t BK_CALL BK_GetFiledata(const BK_Word* context, BK_Word, BK_Word, BK_Word);

/* Arguments: int id, var dest (width * height bytes). Copies the whole screen, top line first,
 * rows width bytes apart: for a 500 x 250 screen this is a RAW frame. */
BRUSHKIT_EXPORT int32_t BK_CALL BK_GetImage(const BK_Word* context, BK_Word, BK_Word, BK_Word);

/* Arguments: int id, var src (w * h bytes), int w, int h. Copies h rows of w bytes from src,
 * from offset 0, into the top h lines, columns 0 to w - 1; row 0 of src goes to the top line. */
BRUSHKIT_EXPORT int32_t BK_CALL BK_LoadFiledata(const BK_Word* context, BK_Word, BK_Word, BK_Word);

/* Arguments: int id, var out (width * height bytes), var length (int32_t). Writes the screen as
 * an SRL stream at the start of `out` (its first width * height bytes are cleared first) and the
 * stream's byte count into `length`; 0 when the stream would not fit in width * height bytes.
 * A screen whose `valid` is 0 or whose `mode` is not BK_MODE_INDEXED, or no screen at all, leaves
 * both untouched. Always returns 0. */
BRUSHKIT_EXPORT int32_t BK_CALL BK_MakeSRLE(const BK_Word* context, BK_Word, BK_Word, BK_Word);

/* Arguments: int id, var stream, int length, var error (int32_t). Paints the SRL stream into the
 * screen; pixels the stream does not reach keep their values. Stores 1 in `error` when the
 * stream holds more pixels than the screen (those that fit are written), else 0. `valid` and
 * `mode` are not looked at; no screen counts as a screen of no pixels. */
BRUSHKIT_EXPORT int32_t BK_CALL BK_LoadRunLengthData(const BK_Word* context, BK_Word, BK_Word,
                                                     BK_Word);

/* Arguments: int id, var gif (BK_GIF_CAPACITY(width, height) bytes), var size (int32_t). Writes
 * the screen as a GIF87a image with the screen's palette as its 256-entry colour table, clearing
 * the first width * height bytes of gif first, and stores the image's byte count in `size`.
 * The screen's rows are read (width + 3) & ~3 bytes apart. A screen whose `valid` is 0, whose
 * `mode` is not BK_MODE_INDEXED, whose width or height is not in 1..65535 or that has no pixels
 * or palette, or no screen at all: returns 0 and writes nothing. No memory: BK_NO_MEMORY and
 * nothing written. Otherwise returns the host's error code. */
BRUSHKIT_EXPORT int32_t BK_CALL BK_MakeGif(const BK_Word* context, BK_Word, BK_Word, BK_Word);

#ifdef __cplusplus
}
#endif

#endif /* BRUSHKIT_H */
