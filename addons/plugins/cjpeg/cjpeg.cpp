// The JPEG writer plugin (libjpeg-turbo): the writer half of the JPG row.
// It registers no row of its own. Its quality comes from the profile section
// "Tintor.JPEG": "output-quality" while "quality-override" is 1 (another
// plugin has chosen it), else "quality" (75 when unset). Palette images are
// expanded to true color; an image saved without color is written as gray.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "addons/plugin_abi.h"
#include "addons/plugins/jpeg_errors.h"

namespace {

using namespace hm::jpeg;

constexpr char kExt[] = "JPG";
constexpr char kSection[] = "Tintor.JPEG";
constexpr int kDefaultQuality = 75;

std::uint32_t u16(const std::uint8_t* p) { return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8; }
std::uint32_t u32(const std::uint8_t* p) { return u16(p) | u16(p + 2) << 16; }

// The parts of a packed DIB the writer reads, after checking that the block
// holds them.
struct DibView {
    std::uint32_t width = 0, height = 0, bits = 0, rowBytes = 0;
    bool bottomUp = true;
    const std::uint8_t* table = nullptr;
    std::uint32_t colors = 0;
    const std::uint8_t* pixels = nullptr;
};

bool view(const void* block, DibView& v) {
    const std::size_t size = HM_GlobalSize(block);
    if (size < 40) return false;
    const auto* p = static_cast<const std::uint8_t*>(block);
    if (u32(p) != 40 || u32(p + 16) != 0) return false;
    const std::int32_t w = std::int32_t(u32(p + 4)), h = std::int32_t(u32(p + 8));
    v.bits = u16(p + 14);
    if (w <= 0 || h == 0 || h == INT32_MIN) return false;
    if (v.bits != 1 && v.bits != 4 && v.bits != 8 && v.bits != 24) return false;
    v.width = std::uint32_t(w);
    v.bottomUp = h > 0;
    v.height = std::uint32_t(h > 0 ? h : -h);
    const std::uint32_t used = u32(p + 32);
    // The table holds biClrUsed entries when that is set (a 24-bit DIB may
    // carry one too), else the full table of the depth.
    if (used > (1u << 16)) return false;
    v.colors = used ? used : v.bits <= 8 ? 1u << v.bits : 0;
    const std::uint64_t rowBytes = ((std::uint64_t(v.width) * v.bits + 31) / 32) * 4;
    const std::uint64_t need = 40 + std::uint64_t(v.colors) * 4 + rowBytes * v.height;
    if (need > size) return false;
    v.rowBytes = std::uint32_t(rowBytes);
    v.table = p + 40;
    v.pixels = p + 40 + std::size_t(v.colors) * 4;
    return true;
}

// One top-down row as BGR (or gray) samples.
void expandRow(const DibView& v, std::uint32_t y, bool gray, std::uint8_t* out) {
    const std::uint8_t* row = v.pixels + std::size_t(v.bottomUp ? v.height - 1 - y : y) * v.rowBytes;
    for (std::uint32_t x = 0; x < v.width; ++x) {
        std::uint8_t b, g, r;
        if (v.bits == 24) {
            b = row[3 * x], g = row[3 * x + 1], r = row[3 * x + 2];
        } else {
            std::uint32_t i;
            if (v.bits == 8) i = row[x];
            else if (v.bits == 4) i = (row[x / 2] >> (x % 2 ? 0 : 4)) & 0x0F;
            else i = (row[x / 8] >> (7 - x % 8)) & 1;
            if (i < v.colors) {
                b = v.table[4 * i], g = v.table[4 * i + 1], r = v.table[4 * i + 2];
            } else {
                b = g = r = 0;  // past a short table: black
            }
        }
        if (gray) out[x] = std::uint8_t((r * 77u + g * 150u + b * 29u + 128u) >> 8);
        else out[3 * x] = b, out[3 * x + 1] = g, out[3 * x + 2] = r;
    }
}

int quality() {
    int q = HM_ProfileInt(kSection, "quality-override", 0) == 1 ? HM_ProfileInt(kSection, "output-quality", 0)
                                                                 : HM_ProfileInt(kSection, "quality", kDefaultQuality);
    return q < 0 ? 0 : q > 100 ? 100 : q;
}

struct Encoder {
    jpeg_compress_struct cinfo{};
    ErrorManager err;
    void* out = nullptr;  // the program's output file
    bool created = false;
    ~Encoder() {
        if (created) jpeg_destroy_compress(&cinfo);
        if (out) HM_OutputDiscard(out);
    }
};

// Writes the JPEG through the program's output file: it takes the target's
// place only when everything was written, so a failed save leaves the old file.
int encode(const char* path, const DibView& v, bool gray) {
    Encoder e;
    e.cinfo.err = install(e.err);
    std::vector<std::uint8_t> line(std::size_t(v.width) * 3);
    if (setjmp(e.err.jump)) return kMsgFmtCannotWrite;
    e.out = HM_OutputOpen(path, 0);
    if (!e.out) return kMsgCannotOpenOutput;
    jpeg_create_compress(&e.cinfo);
    e.created = true;
    jpeg_stdio_dest(&e.cinfo, HM_OutputStream(e.out));
    e.cinfo.image_width = v.width;
    e.cinfo.image_height = v.height;
    e.cinfo.input_components = gray ? 1 : 3;
    e.cinfo.in_color_space = gray ? JCS_GRAYSCALE : JCS_EXT_BGR;
    jpeg_set_defaults(&e.cinfo);
    jpeg_set_quality(&e.cinfo, quality(), TRUE);
    jpeg_start_compress(&e.cinfo, TRUE);
    const bool direct = v.bits == 24 && !gray;
    while (e.cinfo.next_scanline < e.cinfo.image_height) {
        const std::uint32_t y = e.cinfo.next_scanline;
        JSAMPROW row[1];
        if (direct) {
            row[0] = const_cast<std::uint8_t*>(v.pixels + std::size_t(v.bottomUp ? v.height - 1 - y : y) * v.rowBytes);
        } else {
            expandRow(v, y, gray, line.data());
            row[0] = line.data();
        }
        jpeg_write_scanlines(&e.cinfo, row, 1);
    }
    jpeg_finish_compress(&e.cinfo);
    void* out = e.out;
    e.out = nullptr;
    return HM_OutputCommit(out) ? 0 : kMsgFmtCannotWrite;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int HM_FMT_VERSION(std::uint16_t, std::uint16_t) {
    return HM_FMT_CONTRACT_VERSION;
}

// The writer half registers nothing: the reader's row saves through it. Its
// record as data says so with an empty extension.
__attribute__((visibility("default"))) extern const HM_FormatRecord HM_FMT_RECORD = {
    "", "JPG writer (the JPG row saves through it)", {}, 0, 1, {}, 0};
__attribute__((visibility("default"))) int HM_FMT_INIT(std::uintptr_t, HM_FormatRecord*) { return 0; }
__attribute__((visibility("default"))) std::uintptr_t HM_FMT_ICON(void) { return 0; }
__attribute__((visibility("default"))) int HM_FMT_LOAD(std::uintptr_t, const char*, void** phDib) {
    if (phDib) *phDib = nullptr;
    return 0;
}

__attribute__((visibility("default"))) int HM_FMT_SAVE(std::uintptr_t, const char* path, const void* hDib, int isColor,
                                                       int, int) {
    DibView v;
    if (!path || !view(hDib, v)) {
        HM_ReportMessage(2, kMsgIllegalImage, nullptr);
        return 0;
    }
    if (int id = encode(path, v, isColor == 0)) {
        HM_ReportMessage(2, id, id == kMsgFmtCannotWrite ? kExt : nullptr);
        return 0;
    }
    return 1;
}

__attribute__((visibility("default"))) int HM_FMT_VALIDATE(std::uintptr_t, const char*) { return 1; }

}  // extern "C"
