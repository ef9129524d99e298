/* brushkit's binary interface on each platform: the record word, the calling convention of the
 * exports and of the host operations, and how an export is marked. Everything else in brushkit.h
 * and in the library's sources is the same on every platform.
 *
 * 32-bit Windows: words are 32 bits, the exports use __stdcall (the called function removes its
 * 16 bytes of arguments) and the host operations __cdecl (the library removes the argument it
 * pushed). The module-definition file brushkit.def names the exports and their ordinals.
 * Elsewhere: words are machine words, both conventions are the platform's default, and the
 * exports are the library's only symbols of default visibility.
 */
#ifndef BRUSHKIT_ABI_H
#define BRUSHKIT_ABI_H

#include <stdint.h>

/* One word of a HostContext or ScreenBuffer record: an integer in its low 32 bits, or an
 * address. */
typedef uintptr_t BK_Word;

#if defined(_WIN32)
#define BK_CALL __stdcall
#define BK_HOST_CALL __cdecl
#define BRUSHKIT_EXPORT /* listed in brushkit.def */
#else
#define BK_CALL
#define BK_HOST_CALL
#define BRUSHKIT_EXPORT __attribute__((visibility("default")))
#endif

#endif /* BRUSHKIT_ABI_H */
