// The nine exported functions. Each one fetches its arguments from the host in the order of the
// host's argument list, calls the operation, and returns. Nothing below throws: the only
// allocation, the GIF string table, reports failure by value.
#include "plugin/brushkit.h"
#include "plugin/gif_encoder.h"
#include "plugin/host_context.h"
#include "plugin/pixel_access.h"
#include "plugin/run_length.h"

using brushkit::HostContext;

extern "C" {

// Fetches the one variable argument and has storeVersion write into it; the result is the host's
// error code, read only after that last host call.
int32_t BK_CALL BK_GetDllVersion(const BK_Word* context, BK_Word, BK_Word, BK_Word) {
    const HostContext host(context);
    void* version = host.nextVariable();
    brushkit::storeVersion(version);
    return host.errorCode();
}

int32_t BK_CALL BK_GetPaletteCode(const BK_Word* context, BK_Word, BK_Word, BK_Word) {
    const HostContext host(context);
    // Arguments are consumed strictly in host-list order (id, x, y, then code), so this order of
    // nextInt and nextVariable calls must not change.
    const int32_t id = host.nextInt();
    const int32_t x = host.nextInt();
    const int32_t y = host.nextInt();
    void* code = host.nextVariable();
    // The screen is looked up only after every argument has been fetched, using the id fetched
    // first.
    brushkit::readPaletteCode(host.screen(id), x, y, code);
    return host.errorCode();
}

int32_t BK_CALL BK_BufferClear(const BK_Word* context, BK_Word, BK_Word, BK_Word) {
    const HostContext host(context);
    const int32_t id = host.nextInt();
    // Only the low 8 bits of value reach the pixels, so 0x1FF clears to 0xFF.
    const int32_t value = host.nextInt();
    brushkit::clearScreen(host.screen(id), value);
    return host.errorCode();
}

int32_t BK_CALL BK_GetFiledata(const BK_Word* context, BK_Word, BK_Word, BK_Word) {
    const HostContext host(context);
    const int32_t id = host.nextInt();
    auto* dest = static_cast<uint8_t*>(host.nextVariable());
    const int32_t w = host.nextInt();
    const int32_t h = host.nextInt();
    // The offset is added only to a non-null address, so a null variable is passed on as null
    // instead of becoming a small non-null address; the first BK_FILEDATA_OFFSET bytes stay the
    // caller's.
    brushkit::copyLinesOut(host.screen(id), dest != nullptr ? dest + BK_FILEDATA_OFFSET : nullptr,
                           w, h);
    return host.errorCode();
}

int32_t BK_CALL BK_GetImage(const BK_Word* context, BK_Word, BK_Word, BK_Word) {
    const HostContext host(context);
    const int32_t id = host.nextInt();
    void* dest = host.nextVariable();
    // The record is fetched once so that its own width and height serve as w and h: a 500 x 250
    // screen fills 125000 bytes of dest.
    const brushkit::ScreenBuffer screen = host.screen(id);
    brushkit::copyLinesOut(screen, dest, screen.width, screen.height);
    return host.errorCode();
}

int32_t BK_CALL BK_LoadFiledata(const BK_Word* context, BK_Word, BK_Word, BK_Word) {
    const HostContext host(context);
    const int32_t id = host.nextInt();
    const void* src = host.nextVariable();
    const int32_t w = host.nextInt();
    const int32_t h = host.nextInt();
    brushkit::copyLinesIn(host.screen(id), src, w, h);
    return host.errorCode();
}

int32_t BK_CALL BK_MakeSRLE(const BK_Word* context, BK_Word, BK_Word, BK_Word) {
    const HostContext host(context);
    const int32_t id = host.nextInt();
    void* out = host.nextVariable();
    void* length = host.nextVariable();
    brushkit::makeSrle(host.screen(id), out, length);
    // The host's error code is never read here, so the result is 0 whether or not makeSrle wrote
    // anything.
    return 0;
}

int32_t BK_CALL BK_LoadRunLengthData(const BK_Word* context, BK_Word, BK_Word, BK_Word) {
    const HostContext host(context);
    const int32_t id = host.nextInt();
    const void* stream = host.nextVariable();
    // Length arrives as an integer between the two variables, matching the host's argument order.
    const int32_t length = host.nextInt();
    void* error = host.nextVariable();
    brushkit::loadRunLengthData(host.screen(id), stream, length, error);
    return host.errorCode();
}

int32_t BK_CALL BK_MakeGif(const BK_Word* context, BK_Word, BK_Word, BK_Word) {
    const HostContext host(context);
    const int32_t id = host.nextInt();
    void* gif = host.nextVariable();
    void* size = host.nextVariable();
    // Maps the encoder's outcome to the result: the host's error code only after a written image,
    // 0 for an unusable screen, BK_NO_MEMORY when the string table could not be allocated.
    switch (brushkit::writeGif(host.screen(id), gif, size)) {
        case brushkit::GifOutcome::written:
            return host.errorCode();
        case brushkit::GifOutcome::unusableScreen:
            return 0;
        case brushkit::GifOutcome::outOfMemory:
            return BK_NO_MEMORY;
    }
    // Reached only for an outcome outside the three cases, which then reports 0.
    return 0;
}

}  // extern "C"
