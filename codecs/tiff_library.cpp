// libtiff, loaded when the program first reads or writes a TIFF file rather
// than at every start: the library and the eight it links (WebP, JBIG, LERC,
// zstd ...) cost a run that never sees a TIFF file about as much as the rest
// of its start-up. The calls the TIFF codec makes are defined here and go to
// the library, opened once by its soname (HM_TIFF_SONAME, from the build) and
// kept. Without it a file cannot be opened (TIFFOpenOptionsAlloc and
// TIFFClientOpenExt give NULL) and no other call is reached.
#include <cstdarg>
#include <string>
#include <dlfcn.h>
#include <tiffio.h>

#include "codecs/tiff.h"

namespace {

// The loader's reason when the library could not be opened.
std::string g_openError;

void* library() {
    static void* const handle = [] {
        void* h = ::dlopen(HM_TIFF_SONAME, RTLD_LAZY | RTLD_LOCAL);
        if (!h) {
            const char* why = ::dlerror();
            g_openError = why ? why : "";
        }
        return h;
    }();
    return handle;
}

// The library's function `name`, looked up once per entry.
template <class F>
F resolve(const char* name) {
    void* h = library();
    return h ? reinterpret_cast<F>(::dlsym(h, name)) : nullptr;
}

}  // namespace

namespace hm {

bool TIF_LibraryMissing(TiffLibraryFacts& facts) {
    if (library()) return false;
    facts.soname = HM_TIFF_SONAME;
    facts.package = HM_TIFF_PACKAGE;
    facts.reason = g_openError;
    return true;
}

}  // namespace hm

// One forwarding entry: its own pointer, resolved on the first call; a call
// that finds no library returns 0 (or NULL) and does nothing.
#define HM_TIFF_CALL(name, ...)                                          \
    static const auto fn = resolve<decltype(&name)>(#name);              \
    if (!fn) return decltype(fn(__VA_ARGS__))();                         \
    return fn(__VA_ARGS__)

extern "C" {

TIFF* TIFFClientOpenExt(const char* name, const char* mode, thandle_t h, TIFFReadWriteProc read,
                        TIFFReadWriteProc write, TIFFSeekProc seek, TIFFCloseProc close, TIFFSizeProc size,
                        TIFFMapFileProc map, TIFFUnmapFileProc unmap, TIFFOpenOptions* opts) {
    HM_TIFF_CALL(TIFFClientOpenExt, name, mode, h, read, write, seek, close, size, map, unmap, opts);
}
void TIFFClose(TIFF* tif) { HM_TIFF_CALL(TIFFClose, tif); }
int TIFFFlush(TIFF* tif) { HM_TIFF_CALL(TIFFFlush, tif); }
TIFFOpenOptions* TIFFOpenOptionsAlloc(void) { HM_TIFF_CALL(TIFFOpenOptionsAlloc); }
void TIFFOpenOptionsFree(TIFFOpenOptions* o) { HM_TIFF_CALL(TIFFOpenOptionsFree, o); }
void TIFFOpenOptionsSetMaxSingleMemAlloc(TIFFOpenOptions* o, tmsize_t max) {
    HM_TIFF_CALL(TIFFOpenOptionsSetMaxSingleMemAlloc, o, max);
}
void TIFFOpenOptionsSetErrorHandlerExtR(TIFFOpenOptions* o, TIFFErrorHandlerExtR handler, void* data) {
    HM_TIFF_CALL(TIFFOpenOptionsSetErrorHandlerExtR, o, handler, data);
}
void TIFFOpenOptionsSetWarningHandlerExtR(TIFFOpenOptions* o, TIFFErrorHandlerExtR handler, void* data) {
    HM_TIFF_CALL(TIFFOpenOptionsSetWarningHandlerExtR, o, handler, data);
}
int TIFFVGetField(TIFF* tif, uint32_t tag, va_list ap) { HM_TIFF_CALL(TIFFVGetField, tif, tag, ap); }
int TIFFVGetFieldDefaulted(TIFF* tif, uint32_t tag, va_list ap) { HM_TIFF_CALL(TIFFVGetFieldDefaulted, tif, tag, ap); }
int TIFFVSetField(TIFF* tif, uint32_t tag, va_list ap) { HM_TIFF_CALL(TIFFVSetField, tif, tag, ap); }
int TIFFGetField(TIFF* tif, uint32_t tag, ...) {
    va_list ap;
    va_start(ap, tag);
    const int r = TIFFVGetField(tif, tag, ap);
    va_end(ap);
    return r;
}
int TIFFGetFieldDefaulted(TIFF* tif, uint32_t tag, ...) {
    va_list ap;
    va_start(ap, tag);
    const int r = TIFFVGetFieldDefaulted(tif, tag, ap);
    va_end(ap);
    return r;
}
int TIFFSetField(TIFF* tif, uint32_t tag, ...) {
    va_list ap;
    va_start(ap, tag);
    const int r = TIFFVSetField(tif, tag, ap);
    va_end(ap);
    return r;
}
int TIFFIsTiled(TIFF* tif) { HM_TIFF_CALL(TIFFIsTiled, tif); }
uint32_t TIFFNumberOfStrips(TIFF* tif) { HM_TIFF_CALL(TIFFNumberOfStrips, tif); }
uint32_t TIFFComputeTile(TIFF* tif, uint32_t x, uint32_t y, uint32_t z, uint16_t s) {
    HM_TIFF_CALL(TIFFComputeTile, tif, x, y, z, s);
}
tmsize_t TIFFScanlineSize(TIFF* tif) { HM_TIFF_CALL(TIFFScanlineSize, tif); }
tmsize_t TIFFTileSize(TIFF* tif) { HM_TIFF_CALL(TIFFTileSize, tif); }
tmsize_t TIFFStripSize(TIFF* tif) { HM_TIFF_CALL(TIFFStripSize, tif); }
uint64_t TIFFGetStrileOffset(TIFF* tif, uint32_t strile) { HM_TIFF_CALL(TIFFGetStrileOffset, tif, strile); }
uint64_t TIFFGetStrileByteCount(TIFF* tif, uint32_t strile) { HM_TIFF_CALL(TIFFGetStrileByteCount, tif, strile); }
tmsize_t TIFFReadEncodedStrip(TIFF* tif, uint32_t strip, void* buf, tmsize_t size) {
    HM_TIFF_CALL(TIFFReadEncodedStrip, tif, strip, buf, size);
}
tmsize_t TIFFReadEncodedTile(TIFF* tif, uint32_t tile, void* buf, tmsize_t size) {
    HM_TIFF_CALL(TIFFReadEncodedTile, tif, tile, buf, size);
}
int TIFFReadScanline(TIFF* tif, void* buf, uint32_t row, uint16_t sample) {
    HM_TIFF_CALL(TIFFReadScanline, tif, buf, row, sample);
}
int TIFFWriteScanline(TIFF* tif, void* buf, uint32_t row, uint16_t sample) {
    HM_TIFF_CALL(TIFFWriteScanline, tif, buf, row, sample);
}
tmsize_t TIFFWriteRawStrip(TIFF* tif, uint32_t strip, void* data, tmsize_t cc) {
    HM_TIFF_CALL(TIFFWriteRawStrip, tif, strip, data, cc);
}
int TIFFSetDirectory(TIFF* tif, tdir_t dir) { HM_TIFF_CALL(TIFFSetDirectory, tif, dir); }
int TIFFRGBAImageOK(TIFF* tif, char emsg[1024]) { HM_TIFF_CALL(TIFFRGBAImageOK, tif, emsg); }
int TIFFReadRGBAImageOriented(TIFF* tif, uint32_t w, uint32_t h, uint32_t* raster, int orientation, int stop) {
    HM_TIFF_CALL(TIFFReadRGBAImageOriented, tif, w, h, raster, orientation, stop);
}

}  // extern "C"
