#include "codecs/wmf.h"

#include <algorithm>
#include <cstdlib>

#include "codecs/codec.h"
#include "color/ceg.h"
#include "image/pixel_map.h"
#include "platform/bytes.h"
#include "platform/display.h"
#include "platform/message.h"
#include "platform/files.h"
#include "platform/progress.h"
#include "platform/settings.h"
#include "platform/strings.h"

namespace hm {

namespace {

constexpr MessageId kMsgMetafileTooLarge = 8206;
constexpr MessageId kMsgMetafileTooComplex = 8252;
// The drawing budget: every pixel of the picture painted this many times
// over, and some for pictures of a few pixels.
constexpr std::uint64_t kWmfWorkPerPixel = 256;
constexpr std::uint64_t kWmfWorkSlack = std::uint64_t(1) << 26;
constexpr MessageId kMsgNoMetafileRecords = 8225;
// Pixels per inch of a placeable metafile's drawing.
constexpr std::int32_t kPlaceableDpi = 67;
constexpr std::size_t kMinRecordWords = 3;

void extend(WmfEnumState& s, std::int16_t x, std::int16_t y) {
    s.minX = std::min(s.minX, x);
    s.maxX = std::max(s.maxX, x);
    s.minY = std::min(s.minY, y);
    s.maxY = std::max(s.maxY, y);
}

// Coordinates are 16-bit numbers; a sum wraps as the metafile's own arithmetic does.
std::int16_t add16(int a, int b) { return std::int16_t(std::uint16_t(a + b)); }

void extendPoints(WmfEnumState& s, const MetaRecord& r, std::size_t first, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) extend(s, r.word(first + 2 * i), r.word(first + 2 * i + 1));
}

void measureText(MetaSurface& dc, WmfEnumState& s, std::int16_t x, std::int16_t y,
                 std::span<const std::uint8_t> text) {
    int w = 0, h = 0;
    dc.textExtent(text, w, h);
    extend(s, x, y);
    extend(s, add16(x, w), add16(y, h));
}

// The bounds a drawing record adds.
void measure(MetaSurface& dc, const MetaRecord& r, WmfEnumState& s) {
    switch (r.function) {
    case kMetaLineTo:
    case kMetaMoveTo: extend(s, r.word(1), r.word(0)); break;
    case kMetaPolygon:
    case kMetaPolyline: {
        const std::size_t n = std::min<std::size_t>(r.uword(0), r.words() > 0 ? (r.words() - 1) / 2 : 0);
        extendPoints(s, r, 1, n);
        break;
    }
    case kMetaEllipse:
    case kMetaRectangle:
        extend(s, r.word(1), r.word(0));
        extend(s, r.word(3), r.word(2));
        break;
    case kMetaSetPixel: extend(s, r.word(3), r.word(2)); break;
    case kMetaTextOut: {
        const std::size_t n = r.uword(0);
        const std::size_t words = (n + 1) / 2;
        if (1 + words + 2 > r.words()) break;
        measureText(dc, s, r.word(2 + words), r.word(1 + words), r.params.subspan(2, n));
        break;
    }
    case kMetaPolyPolygon: {
        const std::size_t polys = r.uword(0);
        if (polys + 1 > r.words()) break;
        std::size_t at = 1 + polys;
        for (std::size_t i = 0; i < polys; ++i) {
            const std::size_t n = r.uword(1 + i);
            if (at + 2 * n > r.words()) break;
            extendPoints(s, r, at, n);
            at += 2 * n;
        }
        break;
    }
    case kMetaRoundRect:
        extend(s, r.word(3), r.word(2));
        extend(s, r.word(5), r.word(4));
        break;
    case kMetaPatBlt:
        extend(s, r.word(5), r.word(4));
        extend(s, add16(r.word(5), r.word(3)), add16(r.word(4), r.word(2)));
        break;
    case kMetaDrawText:
        extend(s, r.word(3), r.word(2));
        extend(s, r.word(5), r.word(4));
        break;
    case kMetaArc:
    case kMetaChord:
        extend(s, r.word(5), r.word(4));
        extend(s, r.word(7), r.word(6));
        break;
    case kMetaPie:
        for (std::size_t k = 0; k < 8; k += 2) extend(s, r.word(k + 1), r.word(k));
        break;
    case kMetaBitBlt:
        // Destination x, y, width and height follow the operation and the
        // source origin: words 7, 6, 5 and 4.
        extend(s, r.word(7), r.word(6));
        extend(s, add16(r.word(7), r.word(5)), add16(r.word(6), r.word(4)));
        break;
    case kMetaStretchBlt:
        extend(s, r.word(9), r.word(8));
        extend(s, add16(r.word(9), r.word(7)), add16(r.word(8), r.word(6)));
        break;
    case kMetaExtTextOut: {
        // The text's own box at its reference point, like a plain text out.
        const std::size_t n = r.uword(2);
        if (n == 0) break;
        std::size_t at = (r.uword(3) & 6) ? 8 : 4;
        if (2 * at + n > r.params.size()) break;
        measureText(dc, s, r.word(1), r.word(0), r.params.subspan(2 * at, n));
        break;
    }
    default: break;
    }
}

bool endsMeasuring(std::uint16_t f) {
    switch (f) {
    case kMetaPaintRegion:
    case kMetaFillRegion:
    case kMetaFrameRegion:
    case kMetaDibBitBlt:
    case kMetaDibStretchBlt:
    case kMetaSetDibToDev:
    case kMetaStretchDib: return true;
    default: return false;
    }
}

std::uint32_t progressStep(std::uint32_t counter) { return (counter & 0xFFFF) / ((counter >> 16) + 1); }

std::int16_t headerWord(std::span<const std::uint8_t> h, std::size_t k) {
    return 2 * k + 2 <= h.size() ? std::int16_t(loadU16le(h.data() + 2 * k)) : 0;
}

// The palette option: brush colors become a palette, for 8-bit displays only.
bool paletteOption() { return SET_Get(kSetMetafilePal) != 0 && DISP_Caps().depth() == 8; }

std::uint16_t progressFlag(int kind) {
    return kind == kWmfLoadInfo ? kWmfCountLoadInfo : kind == kWmfThermometer ? kWmfCountThermo : 0;
}

void restartProgress(const WmfEnumState& s) {
    if ((s.flags & kWmfCountLoadInfo) && s.load) s.load->progress(0);
    if (s.flags & kWmfCountThermo) THERMO_SetPos(0);
}

// The load record of a drawing: a raster at the display's depth.
void feedLoadRecord(LoadContext& ctx, const DisplayCaps& caps) {
    ctx.record.planes = clampWord(caps.planes);
    ctx.record.compressed = clampWord(0);
    ctx.record.bitsPerPixel = clampWord(caps.bitsPerPixel);
    ctx.record.version = clampWord(1);
    ctx.record.gray = clampWord(0);
    ctx.record.type = clampWord(kLdiTypeRaster);
    ctx.record.creator = STR_Load(kMsgCreatorWindows).substr(0, 31);
}

// What the walks before the drawing find: the brush palette (with the
// palette option) and, for a plain metafile, the bounds of its records.
struct FirstPasses {
    std::vector<Rgb> palette;
    bool havePalette = false;
    WmfEnumState bounds;
};

FirstPasses firstPasses(const MetaFile& mf, MetaSurface& screen, std::span<std::uint8_t> header, int type,
                        bool usePalette, std::uint16_t progress, LoadContext* load) {
    FirstPasses f;
    f.bounds.load = load;
    if ((type == kWmfPicture || type == kWmfPlaceable) && usePalette) {
        WmfEnumState pass;
        pass.load = load;
        pass.flags = std::uint16_t(kWmfCollectBrushes | progress);
        restartProgress(pass);
        WMF_EnumMetaFile(mf, screen, pass);
        f.palette = std::move(pass.palette);
        f.havePalette = true;
    } else if (type == kWmfPlain) {
        MetaSurface memory(0, 0);
        WmfEnumState& bounds = f.bounds;
        bounds.flags = std::uint16_t(kWmfMeasure | kWmfPlay | progress | (usePalette ? kWmfCollectBrushes : 0));
        restartProgress(bounds);
        WMF_EnumMetaFile(mf, memory, bounds);
        if (usePalette) {
            f.palette = std::move(bounds.palette);
            f.havePalette = true;
        }
        if (header.size() >= 8) {
            storeU16le(header.data(), std::uint16_t(bounds.minX));
            storeU16le(header.data() + 2, std::uint16_t(bounds.minY));
            storeU16le(header.data() + 4, std::uint16_t(bounds.maxX));
            storeU16le(header.data() + 6, std::uint16_t(bounds.maxY));
        }
    }
    return f;
}

struct PictureSize {
    std::int64_t width = 0, height = 0;
};

// The picture's size in pixels, by the kind of metafile, scaled by the
// size setting; fails when the picture or the DIB it becomes is not possible
// at the display's depth.
Result<PictureSize> pictureSize(std::span<const std::uint8_t> header, int type, const WmfEnumState& bounds,
                                const DisplayCaps& caps) {
    std::int64_t width = 0, height = 0;
    if (type == kWmfPlain) {
        width = bounds.maxX;
        height = bounds.maxY;
    } else if (type == kWmfPicture) {
        const int mode = headerWord(header, 0);
        MetaSurface memory(0, 0);
        memory.setMapMode(mode == 7 || mode == 8 ? 3 : mode);
        long x = headerWord(header, 1), y = headerWord(header, 2);
        memory.lpToDp(x, y);
        width = std::labs(x);
        height = std::labs(y);
    } else {
        const std::int32_t left = headerWord(header, 3), top = headerWord(header, 4);
        const std::int32_t right = headerWord(header, 5), bottom = headerWord(header, 6);
        const std::uint16_t upi = std::uint16_t(headerWord(header, 7));
        if (upi == 0) return fail(kMsgMetafileTooLarge);
        width = (right - left) * kPlaceableDpi / upi;
        height = (bottom - top) * kPlaceableDpi / upi;
    }
    const std::int32_t percent = SET_Get(kSetMetafileSize);
    width = width * percent / 100;
    height = height * percent / 100;

    // Size test: the picture and the DIB it becomes must be possible.
    if (width <= 0 || height <= 0 || width > 32767 || height > 32767 ||
        std::uint64_t(width) * std::uint64_t(height) > kWmfMaxPixels)
        return fail(kMsgMetafileTooLarge);
    const std::uint64_t dibBytes =
        (std::uint64_t(width) * std::uint64_t(caps.depth()) + 31) / 32 * 4 * std::uint64_t(height) + 40;
    if (dibBytes > kMaxDibBytes) return fail(kMsgMetafileTooLarge);
    return PictureSize{width, height};
}

// The system palette the drawing is read back with on an 8-bit display:
// the realized metafile palette first, the fixed 3-3-2 colors after it.
std::vector<Rgb> systemPaletteFor(const FirstPasses& f) {
    std::vector<Rgb> systemPalette = PIX_Palette332();
    if (f.havePalette && !f.palette.empty()) {
        const std::vector<Rgb>& palette = f.palette;
        std::vector<Rgb> sys(palette.begin(), palette.begin() + std::ptrdiff_t(std::min<std::size_t>(palette.size(), 256)));
        for (std::size_t i = sys.size(); i < 256; ++i) sys.push_back(systemPalette[i]);
        systemPalette = std::move(sys);
    }
    return systemPalette;
}

// Sets up the mapping of `surface` for the picture and plays the records
// into it, with the brush palette selected when there is one.
void drawPicture(const MetaFile& mf, MetaSurface& surface, std::span<const std::uint8_t> header, int type,
                 const FirstPasses& f, PictureSize size, std::uint16_t progress, LoadContext* load) {
    if (type == kWmfPicture) surface.setMapMode(headerWord(header, 0));
    surface.setMapMode(8);
    surface.setViewportOrg(0, 0);
    surface.setViewportExt(int(size.width), int(size.height));
    if (type == kWmfPlain) {
        surface.setWindowOrg(0, 0);
        surface.setWindowExt(f.bounds.maxX, f.bounds.maxY);
    }

    if (f.havePalette && !f.palette.empty()) {
        surface.selectPalette(f.palette, true);
        WmfEnumState pass;
        pass.load = load;
        pass.flags = kWmfPaletteBrushes | kWmfPlay;
        WMF_EnumMetaFile(mf, surface, pass);
        surface.selectPalette({}, false);
    } else if (type == kWmfPicture || type == kWmfPlaceable) {
        WmfEnumState pass;
        pass.load = load;
        pass.flags = std::uint16_t(kWmfPlay | progress);
        restartProgress(pass);
        WMF_EnumMetaFile(mf, surface, pass);
    } else {
        WmfEnumState pass;
        pass.load = load;
        pass.flags = kWmfPlay;
        WMF_EnumMetaFile(mf, surface, pass);
    }
}

// The drawn pixels as the DIB the display would hold: at its depth, or as
// the decoding of the mode-253 codes a CEG display holds.
Result<Dib> drawnDib(const std::vector<std::uint32_t>& px, PictureSize size, const DisplayCaps& caps,
                     const std::vector<Rgb>& systemPalette, int kind, LoadContext* load) {
    const std::uint32_t width = std::uint32_t(size.width), height = std::uint32_t(size.height);
    if (SET_Get(kSetCegDriver)) {
        // A CEG display holds the drawing as mode-253 codes: they become the
        // image's CEG companion, and their decoding the picture.
        Result<Dib> drawn = PIX_DibFromPixels(width, height, px, 24, systemPalette);
        if (!drawn) return fail(kMsgMetafileTooLarge);
        Result<Dib> coded = CEG_Encode(*drawn, 253, 0);
        if (!coded) return fail(kMsgMetafileTooLarge);
        Dib codes = coded.take();
        Result<Dib> decoded = CEG_Decode(codes, 253);
        if (!decoded) return fail(kMsgMetafileTooLarge);
        if (kind == kWmfLoadInfo && load) {
            load->record.bitsPerPixel = 24;
            load->record.type = kLdiTypeCeg;
            load->record.version = 253;
            load->record.cegDib = std::move(codes);
        }
        return decoded;
    }
    int bits = caps.depth();
    if (bits > 8) bits = 24;
    Result<Dib> dib = PIX_DibFromPixels(width, height, px, bits, systemPalette);
    if (!dib) {
        if (load) load->error(kMsgNoMemory);
        return fail(kMsgMetafileTooLarge);
    }
    if (kind == kWmfLoadInfo) load->record.type = clampWord(kLdiTypeRaster);
    return dib;
}

Result<Dib> render(const MetaFile& mf, std::span<std::uint8_t> header, int type, int kind, LoadContext* load) {
    const DisplayCaps caps = DISP_Caps();
    const bool usePalette = paletteOption();
    if (kind == kWmfLoadInfo && !load) kind = kWmfNoProgress;
    if (kind == kWmfLoadInfo) feedLoadRecord(*load, caps);

    MetaSurface screen(0, 0);
    WmfEnumState count;
    count.load = load;
    count.flags = kWmfCount;
    WMF_EnumMetaFile(mf, screen, count);
    const std::uint32_t steps = progressStep(count.counter);
    if (kind == kWmfLoadInfo) load->setSteps(0, int(std::min<std::uint32_t>(steps, 32767)));
    if (kind == kWmfThermometer) THERMO_SetRange(0, long(steps));
    if (count.counter == 0) return fail(kMsgNoMetafileRecords);
    if (kind == kWmfLoadInfo) load->ready();

    const std::uint16_t progress = progressFlag(kind);
    const FirstPasses first = firstPasses(mf, screen, header, type, usePalette, progress, load);
    Result<PictureSize> sized = pictureSize(header, type, first.bounds, caps);
    if (!sized) return sized.failure();
    const PictureSize size = *sized;
    const std::vector<Rgb> systemPalette = systemPaletteFor(first);

    MetaSurface surface{int(size.width), int(size.height)};
    if (!surface.ok() || surface.width() == 0) return fail(kMsgMetafileTooLarge);
    surface.fillWhite();
    // Drawing time grows with the records and the area each one covers: a
    // small file of many full-picture records would take minutes, so the
    // work is bounded by a budget for the picture's size.
    surface.setWorkBudget(std::uint64_t(size.width) * std::uint64_t(size.height) * kWmfWorkPerPixel + kWmfWorkSlack);
    drawPicture(mf, surface, header, type, first, size, progress, load);
    if (surface.budgetExhausted()) return fail(kMsgMetafileTooComplex);
    return drawnDib(surface.pixels(), size, caps, systemPalette, kind, load);
}

Result<MetaFile> readFile(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& headerBlock, int& type) {
    ByteReader in(bytes);
    if (!in.has(kWmfHeaderSize)) return fail(kMsgFmtDamagedCannotLoad);
    const std::uint16_t first = loadU16le(bytes.data());
    if (first == 1 || first == 2) {
        type = kWmfPlain;
        headerBlock.assign(8, 0);
        auto mf = WMF_SetMetaFileBits(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
        if (!mf) return fail(kMsgFmtUnrecognized);
        return mf;
    }
    type = kWmfPlaceable;
    if (!in.has(kWmfPlaceableSize)) return fail(kMsgFmtDamagedCannotLoad);
    auto placeable = in.bytes(kWmfPlaceableSize);
    if (loadU32le(placeable.data()) != kWmfPlaceableKey) return fail(kMsgFmtUnrecognized);
    auto mh = in.bytes(kWmfHeaderSize);
    if (mh.empty()) return fail(kMsgFmtUnrecognized);
    const std::uint16_t mtType = loadU16le(mh.data());
    if (mtType != 1 && mtType != 2) return fail(kMsgFmtUnrecognized);
    // Units per inch divide the picture's size.
    if (loadU16le(placeable.data() + 14) == 0) return fail(kMsgFmtUnrecognized);
    headerBlock.assign(placeable.begin(), placeable.end());

    // The data read is size x 2 bytes from offset 22; writers that counted
    // the placeable header in the size leave it 22 bytes short, which is
    // accepted. The check against the file comes before the allocation.
    const std::uint64_t want = std::uint64_t(loadU32le(mh.data() + 6)) * 2;
    const std::uint64_t have = std::min<std::uint64_t>(bytes.size() - kWmfPlaceableSize, want);
    if (have != want && !(want >= kWmfPlaceableSize && have == want - kWmfPlaceableSize))
        return fail(kMsgFmtUnrecognized);
    std::vector<std::uint8_t> block;
    try {
        block.assign(std::size_t(want), 0);
    } catch (const std::bad_alloc&) {
        return fail(kMsgFmtNoMemory);
    }
    std::copy_n(bytes.begin() + std::ptrdiff_t(kWmfPlaceableSize), std::size_t(have), block.begin());
    auto mf = WMF_SetMetaFileBits(std::move(block));
    if (!mf) return fail(0);
    return mf;
}

}  // namespace

Result<MetaFile> WMF_SetMetaFileBits(std::vector<std::uint8_t> block) {
    if (block.size() < kWmfHeaderSize) return fail(0);
    const std::uint16_t type = loadU16le(block.data());
    const std::uint16_t headerWords = loadU16le(block.data() + 2);
    if ((type != 1 && type != 2) || headerWords != kWmfHeaderSize / 2) return fail(0);
    MetaFile mf;
    mf.bits = std::move(block);
    return mf;
}

int WMF_ENUMPROC(MetaSurface& dc, const MetaRecord& record, WmfEnumState& s) {
    if (s.flags & kWmfCount) ++s.counter;
    if (s.flags & kWmfCountLoadInfo) {
        ++s.counter;
        if ((s.counter & 15) == 0 && s.load) s.load->progress(int(progressStep(s.counter)));
    }
    if (s.flags & kWmfCountThermo) {
        ++s.counter;
        if ((s.counter & 15) == 0) THERMO_SetPos(long(progressStep(s.counter)));
    }
    const bool brush = record.function == kMetaCreateBrushIndirect && record.words() >= 3;
    if ((s.flags & kWmfCollectBrushes) && brush && s.palette.size() < kWmfMaxPalette) {
        const std::uint16_t w1 = record.uword(1), w2 = record.uword(2);
        const Rgb c{std::uint8_t(w1 & 0xFC), std::uint8_t((w1 >> 8) & 0xFC), std::uint8_t(w2 & 0xFC)};
        const std::size_t n = s.palette.size();
        if (n < 2 || (!(c == s.palette[n - 1]) && !(c == s.palette[n - 2]))) s.palette.push_back(c);
    }
    MetaRecord played = record;
    std::vector<std::uint8_t> copy;
    if ((s.flags & kWmfPaletteBrushes) && brush) {
        // The color becomes palette-relative: the nearest palette entry is used.
        copy.assign(record.params.begin(), record.params.end());
        copy[5] |= 0x02;
        played.params = copy;
    }
    if (s.flags & kWmfMeasure) {
        if (endsMeasuring(record.function)) return 1;
        measure(dc, played, s);
    }
    if (s.flags & kWmfPlay) dc.play(played);
    return 1;
}

void WMF_EnumMetaFile(const MetaFile& mf, MetaSurface& dc, WmfEnumState& state) {
    state.counter = 0;
    std::span<const std::uint8_t> data(mf.bits);
    std::size_t pos = kWmfHeaderSize;
    while (pos + 6 <= data.size()) {
        const std::uint64_t words = loadU32le(data.data() + pos);
        const std::uint16_t function = loadU16le(data.data() + pos + 4);
        // A record shorter than its own header would never advance.
        if (words < kMinRecordWords || words * 2 > data.size() - pos) break;
        if (function == kMetaEof) break;
        MetaRecord r;
        r.function = function;
        r.params = data.subspan(pos + 6, std::size_t(words * 2 - 6));
        WMF_ENUMPROC(dc, r, state);
        pos += std::size_t(words * 2);
    }
}

Result<Dib> WMF_Render(const MetaFile& mf, std::span<std::uint8_t> header, int type, int kind, LoadContext* load) {
    return render(mf, header, type, kind, load);
}

Result<Dib> WMF_Read(std::span<const std::uint8_t> file, LoadContext& ctx) {
    std::vector<std::uint8_t> header;
    int type = kWmfPlain;
    Result<MetaFile> mf = readFile(file, header, type);
    if (!mf) return mf.failure();
    return WMF_Render(*mf, header, type, kWmfLoadInfo, &ctx);
}

}  // namespace hm
