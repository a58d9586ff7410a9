// The JPEG reader plugin (libjpeg-turbo). Color files become 24-bit DIBs,
// grayscale files 8-bit DIBs with a gray table. It also registers the JPG row;
// saving through that row goes to the writer plugin beside it.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <vector>

#include "addons/plugin_abi.h"
#include "addons/plugins/jpeg_errors.h"

namespace {

using namespace hm::jpeg;

constexpr char kExt[] = "JPG";
// A uniform 8x8 block costs a few bits, so no honest file holds more than
// about this many pixels per byte; a header that claims more is refused
// before anything is allocated.
constexpr std::uint64_t kMaxPixelsPerByte = 4096;
constexpr std::uint64_t kMaxBlock = std::uint64_t(1) << 31;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

bool readWhole(const char* path, std::vector<std::uint8_t>& out) {
    File f(std::fopen(path, "rb"));
    if (!f) return false;
    struct stat st;
    if (::fstat(::fileno(f.get()), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
        std::uint64_t(st.st_size) > kMaxBlock)
        return false;
    out.resize(std::size_t(st.st_size));
    return std::fread(out.data(), 1, out.size(), f.get()) == out.size();
}

bool hasJpegMarker(const std::uint8_t* p, std::size_t n) { return n >= 3 && p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF; }

void putU16(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}
void putU32(std::uint8_t* p, std::uint32_t v) {
    putU16(p, v);
    putU16(p + 2, v >> 16);
}

struct Decoder {
    jpeg_decompress_struct cinfo{};
    ErrorManager err;
    bool created = false;
    ~Decoder() {
        if (created) jpeg_destroy_decompress(&cinfo);
    }
};

// Decodes into a DIB block; returns the message id of a failure, 0 on success.
int decode(const std::vector<std::uint8_t>& file, void** out) {
    Decoder d;
    d.cinfo.err = install(d.err);
    // Everything a jump back may need is made before the jump point.
    void* volatile block = nullptr;
    std::vector<std::uint8_t> cmykRow;
    if (setjmp(d.err.jump)) {
        HM_GlobalFree(block);
        return kMsgFmtDamaged;
    }
    jpeg_create_decompress(&d.cinfo);
    d.created = true;
    jpeg_mem_src(&d.cinfo, file.data(), static_cast<unsigned long>(file.size()));
    if (jpeg_read_header(&d.cinfo, TRUE) != JPEG_HEADER_OK) return kMsgFmtBadHeader;

    const bool gray = d.cinfo.jpeg_color_space == JCS_GRAYSCALE;
    const bool cmyk = d.cinfo.jpeg_color_space == JCS_CMYK || d.cinfo.jpeg_color_space == JCS_YCCK;
    d.cinfo.out_color_space = gray ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_EXT_BGR;
    const std::uint64_t w = d.cinfo.image_width, h = d.cinfo.image_height;
    if (w == 0 || h == 0 || w > 0x7FFFFFFF || h > 0x7FFFFFFF) return kMsgFmtBadHeader;
    if (w * h > std::uint64_t(file.size()) * kMaxPixelsPerByte) return kMsgFmtDamaged;
    if (const int refused = HM_PixelLimit(std::uint32_t(w), std::uint32_t(h))) return refused;
    const std::uint32_t bits = gray ? 8 : 24;
    const std::uint64_t rowBytes = ((w * bits + 31) / 32) * 4;
    const std::uint64_t tableBytes = gray ? 1024 : 0;
    const std::uint64_t image = rowBytes * h;
    if (image > kMaxBlock) return kMsgFmtNoMemory;
    block = HM_GlobalAlloc(std::size_t(40 + tableBytes + image));
    if (!block) return kMsgFmtNoMemory;
    auto* p = static_cast<std::uint8_t*>(static_cast<void*>(block));
    putU32(p, 40);
    putU32(p + 4, std::uint32_t(w));
    putU32(p + 8, std::uint32_t(h));
    putU16(p + 12, 1);
    putU16(p + 14, bits);
    putU32(p + 20, std::uint32_t(image));
    if (d.cinfo.density_unit == 1 || d.cinfo.density_unit == 2) {
        // dots per inch or per centimetre into dots per metre
        const double k = d.cinfo.density_unit == 1 ? 39.3701 : 100.0;
        putU32(p + 24, std::uint32_t(d.cinfo.X_density * k + 0.5));
        putU32(p + 28, std::uint32_t(d.cinfo.Y_density * k + 0.5));
    }
    if (gray) {
        putU32(p + 32, 256);
        putU32(p + 36, 256);
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint8_t* q = p + 40 + 4 * i;
            q[0] = q[1] = q[2] = std::uint8_t(i);
        }
    }
    std::uint8_t* bitsAt = p + 40 + tableBytes;
    jpeg_start_decompress(&d.cinfo);
    cmykRow.resize(cmyk ? std::size_t(w) * 4 : 0);
    const bool inverted = cmyk && d.cinfo.saw_Adobe_marker;
    while (d.cinfo.output_scanline < d.cinfo.output_height) {
        std::uint8_t* row = bitsAt + std::size_t(h - 1 - d.cinfo.output_scanline) * rowBytes;
        JSAMPROW rows[1] = {cmyk ? cmykRow.data() : row};
        jpeg_read_scanlines(&d.cinfo, rows, 1);
        if (cmyk) {
            for (std::size_t x = 0; x < w; ++x) {
                unsigned c = cmykRow[4 * x], m = cmykRow[4 * x + 1], y = cmykRow[4 * x + 2], k = cmykRow[4 * x + 3];
                if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
                row[3 * x + 0] = std::uint8_t(y * k / 255);
                row[3 * x + 1] = std::uint8_t(m * k / 255);
                row[3 * x + 2] = std::uint8_t(c * k / 255);
            }
        }
    }
    jpeg_finish_decompress(&d.cinfo);
    *out = block;
    return 0;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int HM_FMT_VERSION(std::uint16_t, std::uint16_t) {
    return HM_FMT_CONTRACT_VERSION;
}

// The registration, also read as data by the add-on library. Palette images
// are written as true color (or gray for a gray image).
static constexpr HM_FormatRecord kRecord = {
    "JPG", "JPG - JPEG File Interchange Format", {}, 1, 1, {0x03, 0x03, 0x03, 0, 0x01, 0}, 57};
__attribute__((visibility("default"))) extern const HM_FormatRecord HM_FMT_RECORD = kRecord;

__attribute__((visibility("default"))) int HM_FMT_INIT(std::uintptr_t, HM_FormatRecord* rec) {
    if (!rec) return 0;
    *rec = kRecord;
    return 1;
}

__attribute__((visibility("default"))) std::uintptr_t HM_FMT_ICON(void) { return 0; }

__attribute__((visibility("default"))) int HM_FMT_LOAD(std::uintptr_t, const char* path, void** phDib) {
    if (!phDib) return 0;
    *phDib = nullptr;
    std::vector<std::uint8_t> file;
    if (!path || !readWhole(path, file)) {
        HM_ReportMessage(2, kMsgFmtCannotRead, kExt);
        return 0;
    }
    if (!hasJpegMarker(file.data(), file.size())) {
        HM_ReportMessage(2, kMsgFmtBadHeader, kExt);
        return 0;
    }
    if (int id = decode(file, phDib)) {
        HM_ReportMessage(2, id, kExt);
        return 0;
    }
    return 1;
}

__attribute__((visibility("default"))) int HM_FMT_SAVE(std::uintptr_t, const char*, const void*, int, int, int) {
    return 0;  // the writer is its own plugin
}

__attribute__((visibility("default"))) int HM_FMT_VALIDATE(std::uintptr_t, const char* path) {
    if (!path) return 0;
    File f(std::fopen(path, "rb"));
    if (!f) return 0;
    std::uint8_t head[3];
    return std::fread(head, 1, 3, f.get()) == 3 && hasJpegMarker(head, 3) ? 1 : 0;
}

}  // extern "C"
