/*
 * Plays metafile records onto an in-memory 32-bit image through QPainter. The public play charges
 * a record's estimated pixels to the work budget, then Impl::play offers it to the play* handlers
 * in turn until one claims it, with the blits handled last. Records build up a State (mapping,
 * colors, selected tools, clip) that can be saved and restored as a whole, and a table of objects
 * that later records name by slot number. Drawing maps logical coordinates to device pixels first,
 * so the painter carries no transform outside text. Code that touches the pixels directly ends the
 * painter first, then starts it again and puts the clip back.
 */
#include "codecs/meta_surface.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include <QtGui/QFont>
#include <QtGui/QFontDatabase>
#include <QtGui/QFontMetricsF>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QPolygonF>
#include <QtGui/QRegion>

#include "image/rle.h"
#include "platform/display.h"

namespace hm {

namespace {

// Objects a metafile may hold at once; the header's own count is only a hint.
constexpr std::size_t kMaxObjects = 65535;
// Pixels a flood fill may visit in one render, so a file of many fills cannot
// take unbounded time.
constexpr std::uint64_t kFloodBudget = std::uint64_t(1) << 26;
// Decoded size allowed for a run-length coded bitmap inside a record.
constexpr std::uint64_t kMaxEmbeddedRle = std::uint64_t(64) << 20;

// setMapMode accepts the range from kMmText to kMmAnisotropic, so these must stay contiguous with
// those two at the ends.
enum : int { kMmText = 1, kMmLoMetric, kMmHiMetric, kMmLoEnglish, kMmHiEnglish, kMmTwips, kMmIsotropic,
             kMmAnisotropic };
enum : int { kTransparent = 1, kOpaque = 2 };
// These are compared with the low four bits of Pen::style. kPsInsideFrame has no case of its own
// and is drawn solid.
enum : int { kPsSolid = 0, kPsDash, kPsDot, kPsDashDot, kPsDashDotDot, kPsNull, kPsInsideFrame };
enum : int { kBsSolid = 0, kBsNull = 1, kBsHatched = 2, kBsPattern = 3, kBsDibPattern = 5 };
// Alignment is decoded by mask and not by single bits: mask 6 gives left (0), right (2) or center
// (6), and mask 24 gives top (0), bottom (8) or baseline (24). Center contains the bit of right,
// and baseline the bit of bottom, so testing a lone bit would confuse them.
enum : int { kTaUpdateCp = 1, kTaRight = 2, kTaCenter = 6, kTaBottom = 8, kTaBaseline = 24 };
// Either bit also means that the ExtTextOut record carries a rectangle before its text.
enum : int { kEtoOpaque = 2, kEtoClipped = 4 };

// The width is in logical units and scaled when drawn; 0 ends up as one pixel. The color keeps the
// raw value of the record and is resolved by Impl::color at drawing time, so a palette selected
// later still affects it.
struct Pen {
    // The low four bits are the line style; bits 8 to 11 pick the cap and bits 12 to 15 the join
    // (see qpen).
    int style = kPsSolid;
    int width = 0;
    std::uint32_t color = 0;
};

struct Brush {
    int style = kBsSolid;
    std::uint32_t color = 0xFFFFFF;
    // Index into the six hatch styles of qbrush; a value outside 0 to 5 is drawn as the first one.
    int hatch = 0;
    QImage pattern;     // BS_PATTERN / BS_DIBPATTERN
    bool mono = false;  // a 1-bit pattern takes the text and background colors
};

// Sizes are in logical units and the escapement in tenths of a degree. The sign of height matters:
// qfont takes a negative one as the em size and a positive one as the height of the character
// cell.
struct Font {
    int height = 0, width = 0, escapement = 0, weight = 400;
    bool italic = false, underline = false, strikeOut = false;
    int charset = 0, pitchAndFamily = 0;
    std::string face = "System";
};

// One slot of the object table. The kind says which member holds the data; None marks a free slot
// that addObject may hand out again.
struct Object {
    enum Kind { None, PenObj, BrushObj, FontObj, PaletteObj, RegionObj } kind = None;
    Pen pen;
    Brush brush;
    Font font;
    std::vector<Rgb> palette;
    std::vector<QRect> rects;  // a region, in logical units
};

// Everything that a saved state brings back is kept here and copied as a whole. What must outlive
// a restore, such as the object table and the budgets, is a member of Impl instead.
struct State {
    int mapMode = kMmText;
    // Origin and extent of the window (logical side, w*) and of the viewport (device side, v*).
    // The extents must not become 0, because scales divides by the window pair.
    double wox = 0, woy = 0, wex = 1, wey = 1, vox = 0, voy = 0, vex = 1, vey = 1;
    int bkMode = kOpaque;
    std::uint32_t bkColor = 0xFFFFFF, textColor = 0;
    // A rop2 of 13 is the plain copy mode. A fillMode of 2 selects the winding rule, and other
    // values the odd-even rule.
    int textAlign = 0, rop2 = 13, fillMode = 1;
    double curX = 0, curY = 0;
    Pen pen;
    Brush brush;
    Font font;
    std::vector<Rgb> palette;
    std::optional<QRegion> clip;  // device units; none = the whole surface
};

// Red is in the lowest byte, so 0x0000FF is pure red and 0xFF0000 pure blue. The top byte, which
// may mark a palette reference, is ignored here; Impl::color interprets it first.
QColor rgbOf(std::uint32_t c) { return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)); }

// The clearest replacement installed for the classic face names.
QString mapFace(const Font& f) {
    // The tests run on the lower-cased name, and their order matters: "Arial Narrow" has to meet
    // "narrow" before "arial", and "MS Sans Serif" gets past the serif test only because that test
    // excludes names with "sans".
    std::string n;
    for (char c : f.face) n += char(std::tolower(static_cast<unsigned char>(c)));
    auto has = [&](const char* s) { return n.find(s) != std::string::npos; };
    if (has("symbol")) return QStringLiteral("DejaVu Sans");
    if (has("courier") || has("mono") || has("fixedsys") || has("terminal") || has("modern") || has("lucida console"))
        return QStringLiteral("Liberation Mono");
    if (has("narrow")) return QStringLiteral("Liberation Sans Narrow");
    if (has("times") || has("tms rmn") || has("roman") || (has("serif") && !has("sans")) || has("georgia") ||
        has("garamond") || has("book antiqua") || has("century") || has("cambria"))
        return QStringLiteral("Liberation Serif");
    if (has("arial") || has("helv") || has("swiss") || has("sans") || has("system") || has("tahoma") ||
        has("verdana") || has("calibri") || has("segoe"))
        return QStringLiteral("Liberation Sans");
    // No known name matched, so the family in the high four bits decides: 0x10 is roman and 0x30
    // modern, so a value of 0x12 gives the serif face.
    switch (f.pitchAndFamily & 0xF0) {
    case 0x10: return QStringLiteral("Liberation Serif");
    case 0x30: return QStringLiteral("Liberation Mono");
    default: break;
    }
    // The low two bits hold the pitch; 1 means fixed.
    if ((f.pitchAndFamily & 3) == 1) return QStringLiteral("Liberation Mono");
    return QStringLiteral("Liberation Sans");
}

// This decides how bytes become characters, while mapFace chooses the face. Here the name must
// equal "symbol", whereas mapFace accepts it anywhere in the name.
bool isSymbolFont(const Font& f) {
    if (f.charset == 2) return true;
    std::string n;
    for (char c : f.face) n += char(std::tolower(static_cast<unsigned char>(c)));
    return n == "symbol";
}

// The Symbol face's letters are Greek; its upper half holds the usual math signs.
char16_t symbolChar(std::uint8_t c) {
    // Both tables are indexed by the distance from the letter A, so 'C' (index 2) gives 0x3A7, the
    // capital chi, and 'c' its small form 0x3C7.
    static const char16_t upper[26] = {0x391, 0x392, 0x3A7, 0x394, 0x395, 0x3A6, 0x393, 0x397, 0x399,
                                       0x3D1, 0x39A, 0x39B, 0x39C, 0x39D, 0x39F, 0x3A0, 0x398, 0x3A1,
                                       0x3A3, 0x3A4, 0x3A5, 0x3C2, 0x3A9, 0x39E, 0x3A8, 0x396};
    static const char16_t lower[26] = {0x3B1, 0x3B2, 0x3C7, 0x3B4, 0x3B5, 0x3C6, 0x3B3, 0x3B7, 0x3B9,
                                       0x3D5, 0x3BA, 0x3BB, 0x3BC, 0x3BD, 0x3BF, 0x3C0, 0x3B8, 0x3C1,
                                       0x3C3, 0x3C4, 0x3C5, 0x3D6, 0x3C9, 0x3BE, 0x3C8, 0x3B6};
    if (c >= 'A' && c <= 'Z') return upper[c - 'A'];
    if (c >= 'a' && c <= 'z') return lower[c - 'a'];
    switch (c) {
    case 0x2D: return 0x2212;
    case 0xA3: return 0x2264;
    case 0xA5: return 0x221E;
    case 0xAC: return 0x2190;
    case 0xAE: return 0x2192;
    case 0xB0: return 0x00B0;
    case 0xB1: return 0x00B1;
    case 0xB2: return 0x2033;
    case 0xA2: return 0x2032;
    case 0xB3: return 0x2265;
    case 0xB4: return 0x00D7;
    case 0xB6: return 0x2202;
    case 0xB7: return 0x2022;
    case 0xB8: return 0x00F7;
    case 0xB9: return 0x2260;
    case 0xBA: return 0x2261;
    case 0xBB: return 0x2248;
    case 0xBC: return 0x2026;
    case 0xC4: return 0x2297;
    case 0xC5: return 0x2295;
    case 0xC7: return 0x2229;
    case 0xC8: return 0x222A;
    case 0xCE: return 0x2208;
    case 0xD1: return 0x2207;
    case 0xD6: return 0x221A;
    case 0xD7: return 0x22C5;
    case 0xE1: return 0x2329;
    case 0xE5: return 0x2211;
    case 0xF1: return 0x232A;
    case 0xF2: return 0x222B;
    default: break;
    }
    // Pieces of tall brackets and integrals.
    if (c >= 0xE6 && c <= 0xEF) return char16_t(0x239B + (c - 0xE6) + (c >= 0xE9 ? 3 : 0) + (c >= 0xEC ? 3 : 0));
    // The bracket pieces above are computed with two jumps of 3 in the target codes: 0xE9 gives
    // 0x239B + 3 + 3 = 0x23A1, and 0xEC gives 0x239B + 6 + 3 + 3 = 0x23A7. The integral pieces and
    // right-hand brackets here are listed one by one.
    switch (c) {
    case 0xF3: return 0x2320;
    case 0xF4: return 0x23AE;
    case 0xF5: return 0x2321;
    case 0xF6: return 0x239E;
    case 0xF7: return 0x239F;
    case 0xF8: return 0x23A0;
    case 0xF9: return 0x23A4;
    case 0xFA: return 0x23A5;
    case 0xFB: return 0x23A6;
    case 0xFC: return 0x23AB;
    case 0xFD: return 0x23AC;
    case 0xFE: return 0x23AD;
    // A code without an entry, such as a digit, keeps its own value as the code point.
    default: return c;
    }
}

// Text bytes of the classic Western code page, or of the Symbol face.
QString decodeText(std::span<const std::uint8_t> bytes, const Font& f) {
    // Only 0x80 to 0x9F differ from Unicode, so the table covers just those: 0x93 is entry 19, the
    // left double quote 0x201C. The five codes that the code page leaves undefined map to
    // themselves.
    static const char16_t cp1252[32] = {0x20AC, 0x81,   0x201A, 0x192,  0x201E, 0x2026, 0x2020, 0x2021,
                                        0x2C6,  0x2030, 0x160,  0x2039, 0x152,  0x8D,   0x17D,  0x8F,
                                        0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                        0x2DC,  0x2122, 0x161,  0x203A, 0x153,  0x9D,   0x17E,  0x178};
    const bool symbol = isSymbolFont(f);
    // One byte gives exactly one character, so the length of the string equals the byte count. The
    // text method depends on this when it pairs characters with the record's spacing values.
    QString s;
    s.reserve(qsizetype(bytes.size()));
    for (std::uint8_t c : bytes) {
        if (symbol)
            s.append(QChar(symbolChar(c)));
        else if (c >= 0x80 && c < 0xA0)
            s.append(QChar(cp1252[c - 0x80]));
        else
            s.append(QChar(char16_t(c)));
    }
    return s;
}

// One bitmap carried by a record, as 32-bit pixels top row first.
std::optional<QImage> imageFromDib(std::span<const std::uint8_t> block, const std::vector<Rgb>& palette, int usage) {
    // This must come first: the header read and the copies below take their sizes from the block
    // itself and do not compare them with its length again.
    if (!DIB_Validate(block, true)) return std::nullopt;
    DibHeader h = DibHeader::read(block.data());
    Dib dib;
    if (h.biCompression != kBiRgb) {
        // The expanded size is worked out from the header before anything is decoded, so a few
        // coded bytes that claim a huge picture are refused without the memory being allocated.
        std::uint64_t plain = DIB_RowBytes(std::uint32_t(h.biWidth), h.biBitCount) * std::uint64_t(h.biHeight);
        if (plain > kMaxEmbeddedRle) return std::nullopt;
        // Coded rows have no fixed length, so the amount to copy comes from biSizeImage and not
        // from the width and height as in the uncompressed case.
        std::uint64_t total = kDibHeaderSize + DIB_PaletteSize(h) + std::uint64_t(h.biSizeImage);
        Dib coded = Dib::fromBytes(std::vector<std::uint8_t>(block.begin(), block.begin() + std::ptrdiff_t(total)));
        Result<Dib> expanded = RLE_Recode(coded, kRleNone);
        if (!expanded) return std::nullopt;
        dib = expanded.take();
    } else {
        // The copy ends with the last pixel row; padding that follows it in the record is dropped.
        std::uint64_t total = kDibHeaderSize + DIB_PaletteSize(h) +
                              DIB_RowBytes(std::uint32_t(h.biWidth), h.biBitCount) * std::uint64_t(h.biHeight);
        dib = Dib::fromBytes(std::vector<std::uint8_t>(block.begin(), block.begin() + std::ptrdiff_t(total)));
    }
    // Taken from the final bitmap and not from h, which still describes the coded form when the
    // rows were expanded.
    const std::uint32_t w = dib.width(), ht = dib.height(), bits = dib.bitCount();
    QImage img(int(w), int(ht), QImage::Format_RGB32);
    if (img.isNull()) return std::nullopt;
    std::uint32_t table[256];
    const std::uint32_t n = bits <= 8 ? DIB_NumColors(dib.header()) : 0;
    // All 256 entries are filled, those past the color table with opaque black. A pixel whose
    // value exceeds the table then draws black instead of reading an unset entry.
    for (std::uint32_t i = 0; i < 256; ++i) {
        Rgb c{};
        if (i < n) {
            // With palette colors the table holds indices into the selected palette.
            if (usage == 1) {
                // These entries are 16-bit, hence the step of 2 bytes. An index past the end of
                // the selected palette leaves the entry black.
                std::uint16_t k = loadU16le(dib.colorTable() + 2 * i);
                if (k < palette.size()) c = palette[k];
            } else {
                c = dib.color(i);
            }
        }
        // Packed as 0xAARRGGBB, the layout of a Format_RGB32 pixel, with the alpha byte set to
        // 0xFF.
        table[i] = 0xFF000000u | std::uint32_t(c.r) << 16 | std::uint32_t(c.g) << 8 | c.b;
    }
    for (std::uint32_t y = 0; y < ht; ++y) {
        std::span<const std::uint8_t> src = dib.topRow(y);
        auto* dst = reinterpret_cast<std::uint32_t*>(img.scanLine(int(y)));
        for (std::uint32_t x = 0; x < w; ++x) {
            switch (bits) {
            // The leftmost pixel is the highest bit: x = 10 reads bit 5 of byte 1.
            case 1: dst[x] = table[(src[x / 8] >> (7 - (x & 7))) & 1]; break;
            // The left pixel of a pair is the high half of the byte: x = 4 takes the high half of
            // byte 2 and x = 5 its low half.
            case 4: dst[x] = table[(x & 1) ? src[x / 2] & 15 : src[x / 2] >> 4]; break;
            case 8: dst[x] = table[src[x]]; break;
            default:
                // Three bytes per pixel, stored as blue, green, red.
                dst[x] = 0xFF000000u | std::uint32_t(src[3 * x + 2]) << 16 | std::uint32_t(src[3 * x + 1]) << 8 |
                         src[3 * x];
            }
        }
    }
    return img;
}

// A device-dependent bitmap of the old blit records and pattern brushes:
// rows padded to 16 bits, top row first. Monochrome ones take the text
// color for 0 and the background color for 1 when drawn; other depths are
// taken as gray levels of their own value.
std::optional<QImage> imageFromBitmap16(int w, int h, int widthBytes, int planes, int bits,
                                        std::span<const std::uint8_t> data, std::uint32_t fg, std::uint32_t bg) {
    // Bitmaps with other depths or with several planes are refused, and the callers then skip the
    // blit or fall back to a plain brush.
    if (w <= 0 || h <= 0 || planes != 1 || (bits != 1 && bits != 8 && bits != 24)) return std::nullopt;
    const std::uint64_t minRow = (std::uint64_t(w) * bits + 15) / 16 * 2;
    // The stated row length must hold a full row of pixels: ten 1-bit pixels need (10 + 7) / 8 = 2
    // bytes. Without this check the loops below could read past the end of the last row.
    if (widthBytes <= 0 || std::uint64_t(widthBytes) < (std::uint64_t(w) * bits + 7) / 8) return std::nullopt;
    (void)minRow;
    // Computed in 64 bits, so the product cannot wrap. It covers the final row too, which
    // therefore must be present in full.
    if (std::uint64_t(widthBytes) * std::uint64_t(h) > data.size()) return std::nullopt;
    QImage img(w, h, QImage::Format_RGB32);
    if (img.isNull()) return std::nullopt;
    const QRgb c0 = rgbOf(fg).rgb(), c1 = rgbOf(bg).rgb();
    for (int y = 0; y < h; ++y) {
        // Rows are found by the stated widthBytes, which may be larger than the pixels need.
        const std::uint8_t* src = data.data() + std::size_t(y) * std::size_t(widthBytes);
        auto* dst = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            if (bits == 1)
                dst[x] = ((src[x / 8] >> (7 - (x & 7))) & 1) ? c1 : c0;
            else if (bits == 8)
                dst[x] = qRgb(src[x], src[x], src[x]);
            else
                dst[x] = qRgb(src[3 * x + 2], src[3 * x + 1], src[3 * x]);
        }
    }
    return img;
}

// Maps the two-operand raster operation numbers to Qt's modes, with the pen or brush as source.
// Number 13 and unknown numbers fall through to plain drawing. Number 11, which leaves the picture
// alone, is not expected here because begin stops on it first.
QPainter::CompositionMode modeOfRop2(int rop2) {
    switch (rop2) {
    case 2: return QPainter::RasterOp_NotSourceAndNotDestination;
    case 3: return QPainter::RasterOp_NotSourceAndDestination;
    case 4: return QPainter::RasterOp_NotSource;
    case 5: return QPainter::RasterOp_SourceAndNotDestination;
    case 6: return QPainter::RasterOp_NotDestination;
    case 7: return QPainter::RasterOp_SourceXorDestination;
    case 8: return QPainter::RasterOp_NotSourceOrNotDestination;
    case 9: return QPainter::RasterOp_SourceAndDestination;
    case 10: return QPainter::RasterOp_NotSourceXorDestination;
    case 12: return QPainter::RasterOp_NotSourceOrDestination;
    case 14: return QPainter::RasterOp_SourceOrNotDestination;
    case 15: return QPainter::RasterOp_SourceOrDestination;
    case 1: return QPainter::RasterOp_ClearDestination;
    case 16: return QPainter::RasterOp_SetDestination;
    default: return QPainter::CompositionMode_SourceOver;
    }
}

}  // namespace

// Qt's font classes need a QGuiApplication, so this has to run before a QFont is built or
// measured. The platform variable is set ahead of the constructor because the platform plugin is
// chosen there. A host program that already has an application object is left as it is.
void SURF_EnsureFonts() {
    if (QCoreApplication::instance()) return;
    // Our own application object only ever draws into memory.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // QGuiApplication keeps a reference to argc and uses argv for as long as it lives, so these
    // are static and not locals that vanish on return.
    static int argc = 1;
    static char arg0[] = "huemason";
    static char* argv[] = {arg0, nullptr};
    // Its start-up remarks (a missing runtime folder and the like) are no
    // business of a command-line conversion.
    QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    // Created once and not destroyed, so that fonts stay usable until the process ends.
    static QGuiApplication* app = new QGuiApplication(argc, argv);
    (void)app;
    // Put back at once, so that only the messages of the start-up are dropped.
    qInstallMessageHandler(previous);
}

// The code is a truth table with one bit per combination of inputs: bit i holds the result for P =
// bit 2, S = bit 1 and D = bit 0 of i. Each set bit adds its term for all 24 color bits in
// parallel. Code 0xCC has bits 2, 3, 6 and 7 set, the cases where S is 1, and so yields s; 0xF0
// has bits 4 to 7 set and yields p.
std::uint32_t MetaSurface::ternaryRop(std::uint8_t code, std::uint32_t p, std::uint32_t s, std::uint32_t d) {
    std::uint32_t out = 0;
    for (int i = 0; i < 8; ++i) {
        if (!((code >> i) & 1)) continue;
        out |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
    }
    // The complements set the top byte too, so it is cut off here.
    return out & 0xFFFFFF;
}

struct MetaSurface::Impl {
    QImage image;
    // False when the requested size was not positive or the image could not be allocated. Records
    // are then still accepted and change the state, but nothing is drawn.
    bool drawable = false;
    // Declared after image so that it is destroyed before it; a painter must not outlive the
    // device it paints on.
    std::unique_ptr<QPainter> painter;
    State st;
    // A stack, with the newest state at the end.
    std::vector<State> saved;
    // The position in this vector is the number by which records name an object, so entries are
    // not erased or moved; a deleted one becomes a free slot.
    std::vector<Object> objects;
    bool matchColors = false;
    // Shared by all flood fills of this surface. Setting a new work budget does not refill it.
    std::uint64_t floodLeft = kFloodBudget;
    std::uint64_t workBudget = 0;  // 0: none
    std::uint64_t work = 0;
    bool exhausted = false;

    Impl(int w, int h) {
        if (w > 0 && h > 0) {
            image = QImage(w, h, QImage::Format_RGB32);
            drawable = !image.isNull();
        } else {
            image = QImage(1, 1, QImage::Format_RGB32);
        }
        // If the allocation failed the painter stays null, which is why the drawing code tests it.
        if (!image.isNull()) {
            image.fill(Qt::white);
            painter = std::make_unique<QPainter>(&image);
            painter->setRenderHint(QPainter::Antialiasing, false);
        }
    }

    // Mapping.
    double sx() const { return st.vex / st.wex; }
    // The divisor cannot be 0: the code that changes a window extent refuses 0 for it.
    double sy() const { return st.vey / st.wey; }
    // In the isotropic mode the smaller of the two factors serves for both axes, and each axis
    // keeps its own direction. Factors of 2 and -0.5 become 0.5 and -0.5.
    void scales(double& x, double& y) const {
        x = sx();
        y = sy();
        if (st.mapMode == kMmIsotropic) {
            const double s = std::min(std::fabs(x), std::fabs(y));
            x = std::copysign(s, x);
            y = std::copysign(s, y);
        }
    }
    // Logical to device: subtract the window origin, scale, add the viewport origin. With a window
    // origin of 100, extents of 200 and 400 and a viewport origin of 10, x = 150 maps to 50 * 2 +
    // 10 = 110.
    QPointF map(double x, double y) const {
        double a, b;
        scales(a, b);
        return QPointF((x - st.wox) * a + st.vox, (y - st.woy) * b + st.voy);
    }
    // A length ignores the origins, and the sign is dropped because an axis may run backwards.
    double mapLenX(double v) const {
        double a, b;
        scales(a, b);
        return std::fabs(v * a);
    }
    double mapLenY(double v) const {
        double a, b;
        scales(a, b);
        return std::fabs(v * b);
    }
    // Normalized because a negative factor swaps the edges. Callers may therefore pass the corners
    // in either order.
    QRectF mapRect(double l, double t, double r, double b) const {
        return QRectF(map(l, t), map(r, b)).normalized();
    }

    void setMapMode(int mode) {
        // An unknown mode leaves the mapping as it was.
        if (mode < kMmText || mode > kMmAnisotropic) return;
        st.mapMode = mode;
        double perInch = 0;
        switch (mode) {
        // One unit is one pixel. The origins are not reset, here or in the other modes.
        case kMmText: st.wex = st.wey = st.vex = st.vey = 1; return;
        case kMmLoMetric: perInch = 254; break;
        case kMmHiMetric: perInch = 2540; break;
        case kMmLoEnglish: perInch = 100; break;
        case kMmHiEnglish: perInch = 1000; break;
        case kMmTwips: perInch = 1440; break;
        default: return;  // the scalable modes keep the extents they had
        }
        // The fixed modes use units per inch against the display's pixels per inch, and y grows
        // upward, hence the minus sign. At 96 dpi in twips, y = 720 lies 720 * 96 / 1440 = 48
        // pixels above the origin.
        const DisplayCaps& caps = DISP_Caps();
        st.wex = st.wey = perInch;
        st.vex = caps.dpiX;
        st.vey = -caps.dpiY;
    }
    // In the other modes the extents are fixed, and requests to change them are ignored.
    bool scalable() const { return st.mapMode == kMmIsotropic || st.mapMode == kMmAnisotropic; }

    // Colors.
    QColor color(std::uint32_t ref) const {
        // The top byte tells how to read the rest: 1 is an index into the palette, 2 an RGB value
        // to be matched with the palette, and anything else a plain RGB value.
        const std::uint32_t kind = ref >> 24;
        if (kind == 1) {
            // The index is the low 16 bits. One past the end of the palette gives black.
            const std::uint32_t i = ref & 0xFFFF;
            if (i < st.palette.size()) return QColor(st.palette[i].r, st.palette[i].g, st.palette[i].b);
            return QColor(0, 0, 0);
        }
        // Matching needs both the matchColors setting and a palette; without either the RGB bytes
        // are used as they stand.
        if (kind == 2 && matchColors && !st.palette.empty()) {
            const int r = int(ref & 0xFF), g = int((ref >> 8) & 0xFF), b = int((ref >> 16) & 0xFF);
            std::size_t best = 0;
            // Above the largest possible squared distance, 3 * 255 * 255 = 195075, so the first
            // entry is sure to replace it.
            int bestD = 1 << 30;
            for (std::size_t i = 0; i < st.palette.size(); ++i) {
                const int dr = st.palette[i].r - r, dg = st.palette[i].g - g, db = st.palette[i].b - b;
                const int dd = dr * dr + dg * dg + db * db;
                // The strict comparison keeps the earliest of several equally close entries.
                if (dd < bestD) bestD = dd, best = i;
            }
            return QColor(st.palette[best].r, st.palette[best].g, st.palette[best].b);
        }
        return rgbOf(ref & 0xFFFFFF);
    }

    // Painter set-up for the current state; false when nothing is drawn.
    bool begin() {
        if (!drawable || !painter) return false;
        if (st.rop2 == 11) return false;  // R2_NOP
        // Set anew for each drawing, because a blit or an inverted region leaves the painter in a
        // different mode.
        painter->setCompositionMode(modeOfRop2(st.rop2));
        painter->setBackgroundMode(st.bkMode == kOpaque ? Qt::OpaqueMode : Qt::TransparentMode);
        painter->setBackground(QBrush(color(st.bkColor)));
        return true;
    }
    // Builds the Qt pen from the selected one at the moment of drawing, so changes of mapping,
    // palette or raster operation since the selection take effect.
    QPen qpen() const {
        const Pen& p = st.pen;
        const int style = p.style & 0x0F;
        if (style == kPsNull) return QPen(Qt::NoPen);
        QColor c = color(p.color);
        // Operations 1 and 16 give black and white whatever the pen color is, so the color is
        // forced to match; qbrush does the same.
        if (st.rop2 == 1) c = Qt::black;
        if (st.rop2 == 16) c = Qt::white;
        // A pen is at least one pixel wide, and never wider than the picture needs.
        const double w = std::clamp(mapLenX(p.width), 1.0, 2.0 * std::max(image.width(), image.height()) + 2);
        QPen qp(c);
        qp.setWidthF(w);
        // Bits left at 0 mean round caps and round joins.
        const int cap = p.style & 0x0F00, join = p.style & 0xF000;
        qp.setCapStyle(cap == 0x100 ? Qt::SquareCap : cap == 0x200 ? Qt::FlatCap : Qt::RoundCap);
        qp.setJoinStyle(join == 0x1000 ? Qt::BevelJoin : join == 0x2000 ? Qt::MiterJoin : Qt::RoundJoin);
        // Dash patterns apply to pens of one pixel; wider ones are drawn solid. Qt counts dashes
        // in pen widths, so at width 1 the numbers are pixels: 18 drawn, 6 left out. The flat cap
        // keeps the dashes from growing into the gaps.
        if (w <= 1.0) {
            qp.setCapStyle(Qt::FlatCap);
            QList<qreal> dashes;
            switch (style) {
            case kPsDash: dashes = {18, 6}; break;
            case kPsDot: dashes = {3, 3}; break;
            case kPsDashDot: dashes = {9, 6, 3, 6}; break;
            case kPsDashDotDot: dashes = {9, 3, 3, 3, 3, 3}; break;
            default: break;
            }
            if (!dashes.isEmpty()) qp.setDashPattern(dashes);
        }
        return qp;
    }
    QBrush qbrush() const {
        const Brush& b = st.brush;
        if (st.rop2 == 1) return QBrush(Qt::black);
        if (st.rop2 == 16) return QBrush(Qt::white);
        switch (b.style) {
        case kBsNull: return QBrush(Qt::NoBrush);
        case kBsHatched: {
            static const Qt::BrushStyle hatches[6] = {Qt::HorPattern,   Qt::VerPattern,   Qt::FDiagPattern,
                                                      Qt::BDiagPattern, Qt::CrossPattern, Qt::DiagCrossPattern};
            // The bounds test protects the table, as the hatch number comes straight from the
            // record.
            return QBrush(color(b.color), hatches[b.hatch >= 0 && b.hatch < 6 ? b.hatch : 0]);
        }
        case kBsPattern:
        case kBsDibPattern:
            if (!b.pattern.isNull()) {
                if (b.mono) {
                    // A copy is recolored and the stored pattern stays black and white, so that
                    // the brush follows later changes of the text and background colors.
                    QImage img = b.pattern.copy();
                    const QRgb fg = color(st.textColor).rgb(), bg = color(st.bkColor).rgb();
                    for (int y = 0; y < img.height(); ++y) {
                        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
                        // createPatternBrush decoded 0 bits as black and 1 bits as white, so a
                        // nonzero pixel stands for a 1 bit and takes the background color.
                        for (int x = 0; x < img.width(); ++x) line[x] = (line[x] & 0xFFFFFF) ? bg : fg;
                    }
                    return QBrush(img);
                }
                return QBrush(b.pattern);
            }
            return QBrush(color(b.color));
        default: return QBrush(color(b.color));
        }
    }

    // Stores the clip in the state as well as in the painter. The stored one is the master, since
    // a painter loses its clip when it is ended.
    void setClip(std::optional<QRegion> r) {
        st.clip = std::move(r);
        applyClip();
    }
    // Makes the painter agree with st.clip. It is needed after each change that bypasses setClip:
    // a restored state, or a painter that was started again.
    void applyClip() {
        if (!painter) return;
        if (st.clip)
            painter->setClipRegion(*st.clip);
        else
            painter->setClipping(false);
    }
    // Stands in for the absent clip when a rectangle is to be cut out of it or intersected with
    // it.
    QRegion fullRegion() const { return QRegion(0, 0, image.width(), image.height()); }
    // The right and bottom edges are exclusive, but the corners of a QRect are inclusive, hence
    // the -1. Edges at 10 and 20 give pixels 10 to 19, ten in all.
    QRect deviceRect(double l, double t, double r, double b) const {
        QRectF f = mapRect(l, t, r, b);
        return QRect(QPoint(int(std::lround(f.left())), int(std::lround(f.top()))),
                     QPoint(int(std::lround(f.right())) - 1, int(std::lround(f.bottom())) - 1));
    }
    // Regions are stored in logical units and mapped here, so the mapping in force at the time of
    // use counts and not the one at creation. Adding the width to left gives back the exclusive
    // edge, because QRect::right is one less.
    QRegion regionOf(const Object& o) const {
        QRegion r;
        for (const QRect& q : o.rects) r += deviceRect(q.left(), q.top(), q.left() + q.width(), q.top() + q.height());
        return r;
    }

    // The lowest free slot is taken first, and the numbers in later records rely on that: with
    // slots 0 to 2 in use and 1 deleted, the next object becomes number 1. A create record must
    // therefore add something even if its data is unusable, or the objects after it would get the
    // wrong numbers. Returns -1 when the table is full.
    int addObject(Object o) {
        for (std::size_t i = 0; i < objects.size(); ++i)
            if (objects[i].kind == Object::None) {
                objects[i] = std::move(o);
                return int(i);
            }
        if (objects.size() >= kMaxObjects) return -1;
        objects.push_back(std::move(o));
        return int(objects.size() - 1);
    }
    // Null for a number out of range or a deleted object. The pointer refers into the vector, so
    // it must not be kept across addObject.
    const Object* object(std::uint16_t i) const {
        if (i >= objects.size() || objects[i].kind == Object::None) return nullptr;
        return &objects[i];
    }

    // Drawing helpers.
    void fillAndStroke(const QPainterPath& path, bool fill) {
        if (!begin()) return;
        painter->setPen(qpen());
        // Without filling, as for an open arc, the brush is explicitly cleared, since the painter
        // still holds the one from an earlier drawing.
        painter->setBrush(fill ? qbrush() : QBrush(Qt::NoBrush));
        painter->drawPath(path);
    }
    // Maps n pairs of x and y that begin at word first. It does not compare n with the record's
    // length; the callers have limited it beforehand.
    void points(const MetaRecord& r, std::size_t first, std::size_t n, QPolygonF& out) const {
        out.clear();
        for (std::size_t i = 0; i < n; ++i) out << map(r.word(first + 2 * i), r.word(first + 2 * i + 1));
    }

    void text(double x, double y, std::span<const std::uint8_t> bytes, const std::vector<int>* dx, int options,
              const QRectF* rect) {
        // Must come before qfont, which creates and measures fonts.
        SURF_EnsureFonts();
        QFont f = qfont();
        QFontMetricsF fm(f);
        const QString s = decodeText(bytes, st.font);
        double width = 0;
        std::vector<double> advance;
        // The spacing is used only if there is a value for each character; otherwise the font's
        // own advances apply. The values are logical and are scaled one by one.
        if (dx && dx->size() >= std::size_t(s.size())) {
            for (qsizetype i = 0; i < s.size(); ++i) {
                advance.push_back(mapLenX((*dx)[std::size_t(i)]));
                width += advance.back();
            }
        } else {
            width = fm.horizontalAdvance(s);
        }
        // With this flag the text starts at the current position, and the coordinates of the
        // record are ignored.
        const bool useCp = st.textAlign & kTaUpdateCp;
        QPointF origin = useCp ? map(st.curX, st.curY) : map(x, y);
        double left = origin.x();
        const int h = st.textAlign & 6;
        if (h == kTaCenter)
            left -= width / 2;
        else if (h == kTaRight)
            left -= width;
        // The painter places text by its baseline, so the given point is moved there: down by the
        // ascent for top alignment, up by the descent for bottom alignment, and not at all if it
        // already is the baseline.
        double baseline = origin.y();
        const int v = st.textAlign & 24;
        if (v == kTaBaseline) {
        } else if (v == kTaBottom) {
            baseline -= fm.descent();
        } else {
            baseline += fm.ascent();
        }
        // The current position moves past the text: forward for left alignment, backward for
        // right, not at all for centered. The width is in pixels, so it is divided by the signed
        // factor to return to logical units. This precedes begin, so the position advances even if
        // nothing is drawn.
        if (useCp) {
            double a, b;
            scales(a, b);
            if (h == kTaRight) st.curX -= width / a;
            else if (h != kTaCenter) st.curX += width / a;
        }
        if (!begin()) return;
        painter->save();
        // The rectangle is filled, and the clip set, before the rotation below, so both stay
        // upright in device pixels when the text is slanted.
        if (rect && (options & kEtoOpaque)) painter->fillRect(*rect, color(st.bkColor));
        if (rect && (options & kEtoClipped)) painter->setClipRect(*rect, Qt::IntersectClip);
        // Qt turns clockwise for positive angles and the escapement counts the other way, hence
        // the minus sign below: 900 makes the text run straight up. The two translations make the
        // origin the center of the turn.
        const double angle = st.font.escapement / 10.0;
        painter->translate(origin);
        if (angle != 0) painter->rotate(-angle);
        painter->translate(-origin);
        painter->setFont(f);
        // In opaque mode the text gets a box of the background color, unless the opaque rectangle
        // has already been filled. The box is drawn inside the rotation and so turns with the
        // text.
        if (st.bkMode == kOpaque && !(rect && (options & kEtoOpaque)))
            painter->fillRect(QRectF(left, baseline - fm.ascent(), width, fm.ascent() + fm.descent()),
                              color(st.bkColor));
        painter->setPen(color(st.textColor));
        // The background has been painted by hand above, so the painter must not add its own.
        painter->setBackgroundMode(Qt::TransparentMode);
        // Characters are drawn one at a time at their summed advances, so the positions follow the
        // record and not the metrics of the substitute font.
        if (!advance.empty()) {
            double pos = left;
            for (qsizetype i = 0; i < s.size(); ++i) {
                painter->drawText(QPointF(pos, baseline), QString(s[i]));
                pos += advance[std::size_t(i)];
            }
        } else {
            painter->drawText(QPointF(left, baseline), s);
        }
        // Undoes the rotation, the font and the narrowed clip together. Returning before this line
        // would leave them in force for later records.
        painter->restore();
        applyClip();
    }
    QFont qfont() const {
        QFont f(mapFace(st.font));
        // mapLenY drops the sign, so a negative height passes through as a positive em size and
        // skips the correction below.
        double h = mapLenY(st.font.height);
        if (st.font.height == 0) h = 16;
        if (st.font.height > 0 || st.font.height == 0) {
            // A positive height is the character cell; the face is sized by its em.
            QFont probe(f);
            // The ratio of cell to em is measured at 100 pixels. If the cell is 120 there, a cell
            // height of 36 gives an em of 36 * 100 / 120 = 30.
            probe.setPixelSize(100);
            const double cell = QFontMetricsF(probe).height();
            if (cell > 0) h = h * 100 / cell;
        }
        // Taller glyphs than any picture we draw gain nothing and cost memory.
        f.setPixelSize(std::clamp(int(std::lround(std::min(h, 4096.0))), 1, 4096));
        // A weight of 0 means no preference and becomes normal, 400. The clamp keeps to the range
        // that QFont accepts.
        f.setWeight(QFont::Weight(std::clamp(st.font.weight == 0 ? 400 : st.font.weight, 1, 1000)));
        f.setItalic(st.font.italic);
        f.setUnderline(st.font.underline);
        f.setStrikeOut(st.font.strikeOut);
        // A width of 0 keeps the natural proportions. Otherwise the face is stretched in percent:
        // an average width of 8 with 6 wanted gives 75. This comes last because the average
        // depends on the size, weight and slant set above.
        if (st.font.width != 0) {
            const double avg = QFontMetricsF(f).averageCharWidth();
            const double want = mapLenX(st.font.width);
            if (avg > 0 && want > 0) f.setStretch(std::clamp(int(std::lround(want * 100 / avg)), 1, 4000));
        }
        return f;
    }

    // Blits: the device rectangle `dest` receives `src` (scaled), combined
    // with the pattern and the destination by a ternary raster operation.
    void blit(QRectF dest, const QImage* src, QRect srcRect, std::uint32_t rop) {
        if (!drawable || !painter) return;
        // The truth table for ternaryRop is in bits 16 to 23 of the operation: 0x00CC0020 gives
        // 0xCC.
        const std::uint8_t code = std::uint8_t(rop >> 16);
        // A negative width or height of dest means that the picture is mirrored. The sign has to
        // be read before normalized removes it.
        bool mirrorX = false, mirrorY = false;
        if (dest.width() < 0) mirrorX = true;
        if (dest.height() < 0) mirrorY = true;
        dest = dest.normalized();
        if (code == 0xCC && src) {  // SRCCOPY, the common case
            QImage part = src->copy(srcRect).mirrored(mirrorX, mirrorY);
            // The source replaces the destination outright, whatever drawing mode an earlier
            // record left in the painter.
            painter->setCompositionMode(QPainter::CompositionMode_Source);
            painter->drawImage(dest, part);
            painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
            return;
        }
        // Limited to the surface, so the three working images are no larger than the picture,
        // however large a destination the record names.
        QRect area = dest.toAlignedRect().intersected(image.rect());
        if (area.isEmpty()) return;
        QImage s(area.size(), QImage::Format_RGB32);
        if (s.isNull()) return;
        // Where the source does not cover the area, and throughout if there is none, S counts as
        // black.
        s.fill(Qt::black);
        if (src) {
            QPainter sp(&s);
            // Shifts device coordinates so that the corner of the area lands on pixel 0, 0 of the
            // working image. The source is still scaled to the full dest and merely cut to the
            // area.
            sp.translate(-area.topLeft());
            sp.drawImage(dest, src->copy(srcRect).mirrored(mirrorX, mirrorY));
        }
        QImage p(area.size(), QImage::Format_RGB32);
        if (p.isNull()) return;
        {
            p.fill(Qt::black);
            QPainter pp(&p);
            pp.setBackgroundMode(st.bkMode == kOpaque ? Qt::OpaqueMode : Qt::TransparentMode);
            pp.setBackground(QBrush(color(st.bkColor)));
            // The brush origin is moved in the same way, so a pattern lines up with the surface
            // and not with the corner of this rectangle.
            pp.setBrushOrigin(-area.topLeft());
            pp.fillRect(p.rect(), qbrush());
        }
        QImage out(area.size(), QImage::Format_RGB32);
        if (out.isNull()) return;
        // The result goes to an image of its own, so the destination is read unchanged.
        // constScanLine reads the surface without detaching it while the painter is active.
        for (int y = 0; y < area.height(); ++y) {
            const auto* sl = reinterpret_cast<const QRgb*>(s.constScanLine(y));
            const auto* pl = reinterpret_cast<const QRgb*>(p.constScanLine(y));
            const auto* dl = reinterpret_cast<const QRgb*>(image.constScanLine(area.top() + y)) + area.left();
            auto* ol = reinterpret_cast<QRgb*>(out.scanLine(y));
            for (int x = 0; x < area.width(); ++x)
                ol[x] = 0xFF000000u | ternaryRop(code, pl[x], sl[x], dl[x]);
        }
        // Written through the painter and not into the image, so that the clip applies.
        painter->setCompositionMode(QPainter::CompositionMode_Source);
        painter->drawImage(area.topLeft(), out);
        painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
    }

    void floodFill(double lx, double ly, std::uint32_t ref, bool surface) {
        if (!drawable || !painter) return;
        const QPointF p = map(lx, ly);
        // Rounded down, so that a position inside a pixel selects that pixel.
        const int x0 = int(std::floor(p.x())), y0 = int(std::floor(p.y()));
        if (!image.rect().contains(x0, y0)) return;
        if (st.clip && !st.clip->contains(QPoint(x0, y0))) return;
        // The fill writes to the image directly, which must not happen while a painter is active
        // on it. From here on there must be no return before the painter is started again at the
        // end.
        painter->end();
        const QRgb key = color(ref).rgb() & 0xFFFFFF;
        // The area gets the single color of the brush; hatch lines are not drawn.
        const QRgb fill = qbrush().color().rgb() | 0xFF000000u;
        auto at = [&](int x, int y) -> QRgb& { return reinterpret_cast<QRgb*>(image.scanLine(y))[x]; };
        // Two kinds of fill: with surface set, the area consists of pixels that have the given
        // color; otherwise it extends until pixels of that color are met.
        auto inside = [&](int x, int y) {
            const QRgb c = at(x, y) & 0xFFFFFF;
            return surface ? c == key : c != key;
        };
        // A start pixel that already has the fill color ends the matter. Painted pixels are
        // recognized by that color, so there is no separate map of visited ones.
        if (inside(x0, y0) && (at(x0, y0) | 0xFF000000u) != fill) {
            // Span fill with an explicit stack: bounded by the picture and the budget.
            std::vector<QPoint> stack{QPoint(x0, y0)};
            while (!stack.empty() && floodLeft > 0) {
                QPoint q = stack.back();
                stack.pop_back();
                int x = q.x();
                const int y = q.y();
                // A waiting seed may have been painted by another span since it was pushed.
                if (!inside(x, y) || (at(x, y) | 0xFF000000u) == fill) continue;
                while (x > 0 && inside(x - 1, y) && (at(x - 1, y) | 0xFF000000u) != fill) --x;
                // These remember whether the neighbor of the previous pixel was open, so that a
                // run in the next row gets one seed and not one per pixel. If the row above is
                // open from x = 3 to 9, only x = 3 is pushed.
                bool up = false, down = false;
                for (; x < image.width() && inside(x, y) && (at(x, y) | 0xFF000000u) != fill && floodLeft > 0; ++x) {
                    at(x, y) = fill;
                    // Counts painted pixels. When the budget reaches 0 both loops stop, and what
                    // has been painted so far stays.
                    --floodLeft;
                    if (y > 0) {
                        const bool c = inside(x, y - 1) && (at(x, y - 1) | 0xFF000000u) != fill;
                        if (c && !up) stack.push_back(QPoint(x, y - 1));
                        up = c;
                    }
                    if (y + 1 < image.height()) {
                        const bool c = inside(x, y + 1) && (at(x, y + 1) | 0xFF000000u) != fill;
                        if (c && !down) stack.push_back(QPoint(x, y + 1));
                        down = c;
                    }
                }
            }
        }
        // A restarted painter has default settings. Pen, brush and mode are set for each drawing,
        // but the clip has to be restored here.
        painter->begin(&image);
        painter->setRenderHint(QPainter::Antialiasing, false);
        applyClip();
    }

    // The pixels of the picture a record may touch (see setWorkBudget).
    std::uint64_t cost(const MetaRecord& r) const {
        if (!drawable) return 0;
        // The whole picture is the most that a single rectangle can be charged.
        const std::uint64_t all = std::uint64_t(image.width()) * std::uint64_t(image.height());
        auto within = [&](const QRectF& box) {
            // The pen reaches past the bounds by its width.
            const double pen = std::max(1.0, mapLenX(st.pen.width));
            // The box is widened by the pen and cut to the picture, so a shape that lies entirely
            // outside costs nothing.
            const QRectF grown = box.normalized().adjusted(-pen, -pen, pen, pen);
            const QRectF hit = grown.intersected(QRectF(0, 0, image.width(), image.height()));
            return hit.isEmpty() ? 0 : std::min(all, std::uint64_t(hit.width() + 1) * std::uint64_t(hit.height() + 1));
        };
        // The corner words come last in these records, which is why the round rectangle starts at
        // word 2, after its corner size, and the arcs at word 4, after their two end points.
        auto rectAt = [&](std::size_t k) {  // bottom, right, top, left from word k
            return within(mapRect(r.word(k + 3), r.word(k + 2), r.word(k + 1), r.word(k)));
        };
        switch (r.function) {
        case kMetaRectangle:
        case kMetaEllipse: return rectAt(0);
        case kMetaRoundRect: return rectAt(2);
        case kMetaArc:
        case kMetaPie:
        case kMetaChord: return rectAt(4);
        case kMetaPatBlt: return within(QRectF(map(r.word(5), r.word(4)), map(r.word(5) + r.word(3), r.word(4) + r.word(2))));
        // Starts from the current position, so the cost has to be taken before the record is
        // played and moves it.
        case kMetaLineTo: return within(QRectF(map(st.curX, st.curY), map(r.word(1), r.word(0))));
        case kMetaSetPixel: return 1;
        case kMetaPolygon:
        case kMetaPolyline: {
            const std::size_t n = std::min<std::size_t>(std::uint16_t(r.word(0)), (r.words() - 1) / 2);
            if (n == 0) return 0;
            double x0 = r.word(1), x1 = x0, y0 = r.word(2), y1 = y0;
            for (std::size_t i = 1; i < n; ++i) {
                const double x = r.word(1 + 2 * i), y = r.word(2 + 2 * i);
                x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
            }
            // The number of points is added, so a record with thousands of points in a tiny box is
            // not nearly free.
            return within(mapRect(x0, y0, x1, y1)) + n;
        }
        case kMetaTextOut:
        case kMetaExtTextOut:
        // Text is not measured here. A flat charge plus 64 per parameter byte stands in for it: 20
        // bytes cost 4096 + 1280 = 5376, or the whole picture if that is less.
        case kMetaDrawText: return std::min<std::uint64_t>(all, 4096 + 64 * r.params.size());
        case kMetaPolyPolygon:
        case kMetaPaintRegion:
        case kMetaFillRegion:
        case kMetaFrameRegion:
        case kMetaBitBlt:
        case kMetaStretchBlt:
        case kMetaDibBitBlt:
        case kMetaDibStretchBlt:
        case kMetaSetDibToDev:
        case kMetaStretchDib:
        case 0x0548:  // ExtFloodFill
        case 0x0419:  // FloodFill
            // The extent of these is not worked out; the full picture is charged.
            return all;
        default: return 0;  // state and objects: no drawing
        }
    }

    void play(const MetaRecord& r);
    bool playState(const MetaRecord& r);
    bool playObject(const MetaRecord& r);
    bool playLines(const MetaRecord& r);
    bool playShapes(const MetaRecord& r);
    bool playText(const MetaRecord& r);
    bool playRegion(const MetaRecord& r);
    void paintRegion(const MetaRecord& r);
    void createBrush(const MetaRecord& r);
    void createDibPatternBrush(const MetaRecord& r);
    void createPatternBrush(const MetaRecord& r);
    void createFont(const MetaRecord& r);
    void createRegion(const MetaRecord& r);
    void dibRecord(const MetaRecord& r);
    void oldBlit(const MetaRecord& r);
    // kind is 0 for an open arc, 1 for a chord and 2 for a pie.
    void arcLike(const MetaRecord& r, int kind);
};

void MetaSurface::Impl::createBrush(const MetaRecord& r) {
    Object o;
    o.kind = Object::BrushObj;
    o.brush.style = r.uword(0);
    o.brush.color = r.dword(1);
    // The color fills words 1 and 2, so the hatch is word 3.
    o.brush.hatch = r.uword(3);
    // This record carries no bitmap, so a brush that claims a pattern is made solid in its color.
    if (o.brush.style == kBsPattern || o.brush.style == kBsDibPattern) o.brush.style = kBsSolid;
    addObject(std::move(o));
}

void MetaSurface::Impl::createFont(const MetaRecord& r) {
    Object o;
    o.kind = Object::FontObj;
    Font& f = o.font;
    f.height = r.word(0);
    f.width = r.word(1);
    f.escapement = r.word(2);
    // Word 3 is passed over. The weight ends at byte 9, and single-byte fields follow.
    f.weight = r.word(4);
    // A shortened record yields 0 for the bytes it lacks.
    auto byteAt = [&](std::size_t i) -> std::uint8_t { return i < r.params.size() ? r.params[i] : 0; };
    f.italic = byteAt(10) != 0;
    f.underline = byteAt(11) != 0;
    f.strikeOut = byteAt(12) != 0;
    f.charset = byteAt(13);
    f.pitchAndFamily = byteAt(17);
    // The face name is at most 32 bytes and ends at its first zero.
    f.face.clear();
    for (std::size_t i = 18; i < r.params.size() && i < 18 + 32 && r.params[i] != 0; ++i) f.face += char(r.params[i]);
    addObject(std::move(o));
}

void MetaSurface::Impl::createRegion(const MetaRecord& r) {
    Object o;
    o.kind = Object::RegionObj;
    ByteReader in(r.params);
    // Ten bytes precede the scan count. After it come one unused word and the bounding box.
    in.skip(10);
    const std::uint16_t scans = in.u16le();
    in.skip(2);
    const std::int16_t bl = in.i16le(), bt = in.i16le(), br = in.i16le(), bb = in.i16le();
    if (scans == 0) {
        // Without scans the bounding box itself is the region. Its right and bottom edges are
        // exclusive, hence the -1 for QRect; an empty or reversed box adds nothing.
        if (br > bl && bb > bt) o.rects.push_back(QRect(QPoint(bl, bt), QPoint(br - 1, bb - 1)));
    }
    for (std::uint16_t s = 0; s < scans && !in.exhausted(); ++s) {
        const std::uint16_t count = in.u16le();
        const std::int16_t top = in.i16le(), bottom = in.i16le();
        // The scan needs count words and a closing word. A scan that is cut short ends the
        // reading, and the rectangles found so far are kept.
        if (!in.has(std::size_t(count) * 2 + 2)) break;
        // The words are pairs of left and right edges, and each pair becomes a rectangle from top
        // to bottom.
        for (std::uint16_t i = 0; i + 1 < count; i += 2) {
            const std::int16_t left = in.i16le(), right = in.i16le();
            if (right > left && bottom > top) o.rects.push_back(QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)));
        }
        // A leftover odd word is stepped over, so that the next scan is read from its proper
        // start.
        if (count & 1) in.skip(2);
        in.skip(2);
    }
    addObject(std::move(o));
}

void MetaSurface::Impl::arcLike(const MetaRecord& r, int kind) {
    const QRectF box = mapRect(r.word(7), r.word(6), r.word(5), r.word(4));
    // Besides having nothing to show, an empty box would make the angle computation divide by 0.
    if (box.width() <= 0 || box.height() <= 0) return;
    const QPointF c = box.center();
    // These two points give only directions from the center; they need not lie on the ellipse.
    const QPointF ps = map(r.word(3), r.word(2)), pe = map(r.word(1), r.word(0));
    auto angle = [&](QPointF p) {
        // Offsets are divided by the half axes, which turns the ellipse into a circle as arcTo
        // expects. y is negated because device y runs down while Qt's angles run
        // counter-clockwise: a point straight above the center gives 90.
        return std::atan2(-(p.y() - c.y()) / (box.height() / 2), (p.x() - c.x()) / (box.width() / 2)) * 180.0 / M_PI;
    };
    const double a0 = angle(ps);
    // The arc runs counter-clockwise from start to end, so the span must be positive: from 90 to 0
    // is -90 + 360 = 270. Equal directions give 360, the full ellipse.
    double span = angle(pe) - a0;
    while (span <= 0) span += 360;
    QPainterPath path;
    if (kind == 2) {
        // A pie starts at the center, so arcTo adds the first radius and closing the path the
        // second.
        path.moveTo(c);
        path.arcTo(box, a0, span);
        path.closeSubpath();
    } else {
        // Begins on the curve itself; otherwise arcTo would draw a line from the path's start
        // point to the arc.
        path.arcMoveTo(box, a0);
        path.arcTo(box, a0, span);
        if (kind == 1) path.closeSubpath();
    }
    fillAndStroke(path, kind != 0);
}

void MetaSurface::Impl::dibRecord(const MetaRecord& r) {
    // The no-bitmap forms carry one reserved word where the bitmap would start.
    const std::size_t fixed = r.function == kMetaDibBitBlt ? 8 : r.function == kMetaDibStretchBlt ? 10 : 11;
    const std::uint32_t rop = r.dword(0);
    if (r.function == kMetaDibBitBlt || r.function == kMetaDibStretchBlt) {
        const bool noBitmap = r.words() == fixed + 1 || r.words() <= fixed;
        // The reserved word follows the source position and pushes the later fields on by one. In
        // DibBitBlt the height is word 4 with a bitmap and word 5 without, which makes 9 words
        // instead of 8.
        const std::size_t base = noBitmap ? 1 : 0;
        QRectF dest;
        QRect srcRect;
        if (r.function == kMetaDibBitBlt) {
            const int ys = r.word(2), xs = r.word(3), h = r.word(4 + base), w = r.word(5 + base);
            const int yd = r.word(6 + base), xd = r.word(7 + base);
            // Not normalized: a negative size tells blit to mirror the picture.
            dest = QRectF(map(xd, yd), map(xd + w, yd + h));
            // The source is a bitmap in a plain memory context: one unit, one pixel.
            srcRect = QRect(xs, ys, std::abs(w), std::abs(h));
        } else {
            const int sh = r.word(2), sw = r.word(3), ys = r.word(4), xs = r.word(5);
            const int dh = r.word(6 + base), dw = r.word(7 + base), yd = r.word(8 + base), xd = r.word(9 + base);
            dest = QRectF(map(xd, yd), map(xd + dw, yd + dh));
            srcRect = QRect(xs, ys, sw, sh);
        }
        if (noBitmap) {
            // With no source, the operation combines the brush and the destination alone.
            blit(dest, nullptr, QRect(), rop);
            return;
        }
        // The bitmap starts right after the fixed words, and words are 2 bytes. Usage 0 means that
        // its color table holds colors and not palette indices.
        auto img = imageFromDib(r.params.subspan(2 * fixed), st.palette, 0);
        if (!img) return;
        blit(dest, &*img, srcRect.intersected(img->rect()), rop);
        return;
    }
    if (r.function == kMetaStretchDib) {
        const int usage = r.uword(2);
        const int sh = r.word(3), sw = r.word(4), ys = r.word(5), xs = r.word(6);
        const int dh = r.word(7), dw = r.word(8), yd = r.word(9), xd = r.word(10);
        // Without anything after the 11 fixed words there is no bitmap. The test also keeps
        // subspan within the record.
        if (r.words() <= 11) return;
        auto img = imageFromDib(r.params.subspan(22), st.palette, usage);
        if (!img) return;
        // The source rectangle of a bottom-up bitmap is counted from its bottom row.
        QRect srcRect(xs, img->height() - ys - sh, sw, sh);
        blit(QRectF(map(xd, yd), map(xd + dw, yd + dh)), &*img, srcRect.normalized().intersected(img->rect()), rop);
        return;
    }
    // SetDIBitsToDevice: unscaled, the size in device pixels.
    const int usage = r.uword(0);
    // Words 1 and 2 are not used.
    const int ys = r.word(3), xs = r.word(4), h = r.word(5), w = r.word(6), yd = r.word(7), xd = r.word(8);
    if (r.words() <= 9) return;
    auto img = imageFromDib(r.params.subspan(18), st.palette, usage);
    if (!img) return;
    const QPointF o = map(xd, yd);
    // Counted from the bottom as above: in an image of 100 rows, ys = 10 and h = 20 select rows 70
    // to 89 from the top.
    QRect srcRect(xs, img->height() - ys - h, w, h);
    // The size is given in pixels and does not pass through the mapping; only the corner does. The
    // operation is a plain copy, since this record names none.
    blit(QRectF(o, QSizeF(w, h)), &*img, srcRect.normalized().intersected(img->rect()), 0x00CC0020);
}

void MetaSurface::Impl::oldBlit(const MetaRecord& r) {
    const std::uint32_t rop = r.dword(0);
    const bool stretch = r.function == kMetaStretchBlt;
    const std::size_t fixed = stretch ? 10 : 8;
    // As in dibRecord, the form without a bitmap has one extra word, and base shifts the fields
    // behind it.
    const bool noBitmap = r.words() <= fixed + 1;
    const std::size_t base = noBitmap ? 1 : 0;
    QRectF dest;
    QRect srcRect;
    int dw, dh;
    if (stretch) {
        const int sh = r.word(2), sw = r.word(3), ys = r.word(4), xs = r.word(5);
        dh = r.word(6 + base), dw = r.word(7 + base);
        const int yd = r.word(8 + base), xd = r.word(9 + base);
        dest = QRectF(map(xd, yd), map(xd + dw, yd + dh));
        srcRect = QRect(xs, ys, sw, sh);
    } else {
        const int ys = r.word(2), xs = r.word(3);
        dh = r.word(4 + base), dw = r.word(5 + base);
        const int yd = r.word(6 + base), xd = r.word(7 + base);
        dest = QRectF(map(xd, yd), map(xd + dw, yd + dh));
        // Source and destination have the same size here. A negative size mirrors the destination,
        // so the source takes the absolute values.
        srcRect = QRect(xs, ys, std::abs(dw), std::abs(dh));
    }
    if (noBitmap) {
        blit(dest, nullptr, QRect(), rop);
        return;
    }
    ByteReader in(r.params.subspan(2 * fixed));
    // The 14-byte bitmap description: a type word, the width, height and row length, one byte each
    // for planes and depth, and 4 bytes that mean nothing in a file.
    in.skip(2);
    const int w = in.i16le(), h = in.i16le(), wb = in.i16le();
    const int planes = in.u8(), bits = in.u8();
    in.skip(4);
    if (in.exhausted()) return;
    // Monochrome pixels take the colors in force now, unlike those of a pattern brush, which are
    // colored at each use.
    auto img = imageFromBitmap16(w, h, wb, planes, bits, in.rest(), st.textColor, st.bkColor);
    if (!img) return;
    blit(dest, &*img, srcRect.normalized().intersected(img->rect()), rop);
}

// Records that change the state: saved states, the mapping, colors and modes.
// Each play* below returns false for a record that is not of its kind.
bool MetaSurface::Impl::playState(const MetaRecord& r) {
    switch (r.function) {
    case 0x001E: saved.push_back(st); return true;
    case 0x0127: {
        // A negative count goes back that many states; a positive one names a state.
        const int n = r.word(0);
        std::size_t keep;
        // With three saved states, -1 gives keep = 2, the newest, and 1 gives keep = 0, the
        // oldest. A count beyond the stack is ignored.
        if (n < 0) {
            if (std::size_t(-n) > saved.size()) return true;
            keep = saved.size() - std::size_t(-n);
        } else {
            if (n == 0 || std::size_t(n) > saved.size()) return true;
            keep = std::size_t(n) - 1;
        }
        // The state is copied before the resize discards it along with those saved after it.
        st = saved[keep];
        saved.resize(keep);
        // The painter holds its own copy of the clip, which the assignment above did not change.
        applyClip();
        return true;
    }
    case kMetaSetMapMode: setMapMode(r.word(0)); return true;
    // Parameters are stored last argument first, so y comes before x. The same holds for most
    // records below.
    case kMetaSetWindowOrg: st.woy = r.word(0), st.wox = r.word(1); return true;
    case kMetaSetViewportOrg: st.voy = r.word(0), st.vox = r.word(1); return true;
    case 0x020F: st.woy += r.word(0), st.wox += r.word(1); return true;
    case 0x0211: st.voy += r.word(0), st.vox += r.word(1); return true;
    case kMetaSetWindowExt:
        // A 0 in either direction refuses the whole record, since a window extent is later used as
        // a divisor.
        if (scalable() && r.word(0) != 0 && r.word(1) != 0) st.wey = r.word(0), st.wex = r.word(1);
        return true;
    case kMetaSetViewportExt:
        if (scalable() && r.word(0) != 0 && r.word(1) != 0) st.vey = r.word(0), st.vex = r.word(1);
        return true;
    case 0x0410:  // ScaleWindowExt: yDenom, yNum, xDenom, xNum
    case 0x0412: {
        // Words 0 and 2 are the denominators. The fixed modes do not allow scaling.
        if (!scalable() || r.word(0) == 0 || r.word(2) == 0) return true;
        // One piece of code serves both records, the window's and the viewport's. An extent of 300
        // scaled by 2 / 3 becomes 200.
        double& ex = r.function == 0x0410 ? st.wex : st.vex;
        double& ey = r.function == 0x0410 ? st.wey : st.vey;
        // Extents are 16-bit numbers: a scaling that leaves that range, or
        // reaches 0, is not done.
        const long nx = long(ex) * r.word(3) / r.word(2), ny = long(ey) * r.word(1) / r.word(0);
        // Both extents change or neither does: if x would become 40000, y stays as it was too.
        if (nx != 0 && ny != 0 && std::labs(nx) <= 32767 && std::labs(ny) <= 32767) ex = double(nx), ey = double(ny);
        return true;
    }
    case 0x0102: st.bkMode = r.word(0); return true;
    case 0x0201: st.bkColor = r.dword(0); return true;
    case 0x0209: st.textColor = r.dword(0); return true;
    case 0x012E: st.textAlign = r.uword(0); return true;
    case 0x0104: st.rop2 = r.word(0); return true;
    case 0x0106: st.fillMode = r.word(0); return true;
    default: return false;
    }
}

// DIBCreatePatternBrush: style, usage, bitmap.
void MetaSurface::Impl::createDibPatternBrush(const MetaRecord& r) {
    Object o;
    o.kind = Object::BrushObj;
    o.brush.style = kBsDibPattern;
    // More than the two leading words means that there is a bitmap to decode.
    if (r.words() > 2) {
        // Palette indices are resolved with the palette selected now, so a later palette does not
        // change this brush.
        if (auto img = imageFromDib(r.params.subspan(4), st.palette, r.uword(1))) {
            o.brush.pattern = *img;
            o.brush.mono = false;
        }
    }
    // An unusable bitmap still makes an object, a solid black brush, so that the objects after it
    // keep their numbers.
    if (o.brush.pattern.isNull()) o.brush.style = kBsSolid, o.brush.color = 0;
    addObject(std::move(o));
}

// CreatePatternBrush: a 14-byte bitmap description, 18 bytes unused, rows.
void MetaSurface::Impl::createPatternBrush(const MetaRecord& r) {
    Object o;
    o.kind = Object::BrushObj;
    ByteReader in(r.params);
    in.skip(2);
    const int w = in.i16le(), h = in.i16le(), wb = in.i16le(), planes = in.u8(), bits = in.u8();
    // Passes the last 4 bytes of the description and the 18 unused ones.
    in.skip(4 + 18);
    if (!in.exhausted()) {
        // Decoded as black for 0 and white for 1, so that qbrush can tell the bits apart and put
        // in the current colors.
        if (auto img = imageFromBitmap16(w, h, wb, planes, bits, in.rest(), 0, 0xFFFFFF)) {
            o.brush.style = kBsPattern;
            o.brush.pattern = *img;
            o.brush.mono = bits == 1;
        }
    }
    if (o.brush.pattern.isNull()) o.brush.style = kBsSolid, o.brush.color = 0;
    addObject(std::move(o));
}

// Records that make, select and delete objects.
bool MetaSurface::Impl::playObject(const MetaRecord& r) {
    switch (r.function) {
    case 0x02FA: {
        Object o;
        o.kind = Object::PenObj;
        o.pen.style = r.uword(0);
        o.pen.width = r.word(1);
        // The color starts at word 3; word 2, the second half of the width, is not used.
        o.pen.color = r.dword(3);
        addObject(std::move(o));
        return true;
    }
    case kMetaCreateBrushIndirect: createBrush(r); return true;
    case 0x0142: createDibPatternBrush(r); return true;
    case 0x01F9: createPatternBrush(r); return true;
    case 0x02FB: createFont(r); return true;
    case 0x00F7: {  // CreatePalette: version, count, entries
        Object o;
        o.kind = Object::PaletteObj;
        // The stated count is limited to the entries that the record really holds, at two words
        // each.
        const std::size_t n = std::min<std::size_t>(r.uword(1), r.words() > 2 ? (r.words() - 2) / 2 : 0);
        for (std::size_t i = 0; i < n; ++i) {
            // Four bytes per entry after the version and count words; the fourth is ignored.
            const std::uint8_t* e = r.params.data() + 4 + 4 * i;
            o.palette.push_back(Rgb{e[0], e[1], e[2]});
        }
        addObject(std::move(o));
        return true;
    }
    case 0x06FF: createRegion(r); return true;
    case 0x012D: {
        // A number that names no object leaves the selection as it was.
        const Object* o = object(r.uword(0));
        if (!o) return true;
        switch (o->kind) {
        // The selected tool is copied into the state, so deleting or replacing the object
        // afterwards does not affect drawing.
        case Object::PenObj: st.pen = o->pen; break;
        case Object::BrushObj: st.brush = o->brush; break;
        case Object::FontObj: st.font = o->font; break;
        // Selecting a region makes it the clip, mapped to pixels at this moment.
        case Object::RegionObj: setClip(regionOf(*o)); break;
        default: break;
        }
        return true;
    }
    case 0x0234: {
        const Object* o = object(r.uword(0));
        if (o && o->kind == Object::PaletteObj) st.palette = o->palette;
        return true;
    }
    case 0x01F0: {
        const std::uint16_t i = r.uword(0);
        // The slot is emptied and not erased, so the other objects keep their numbers and
        // addObject can reuse this one.
        if (i < objects.size()) objects[i] = Object{};
        return true;
    }
    default: return false;
    }
}

// Lines, polylines and polygons.
bool MetaSurface::Impl::playLines(const MetaRecord& r) {
    switch (r.function) {
    case kMetaMoveTo: st.curY = r.word(0), st.curX = r.word(1); return true;
    case kMetaLineTo: {
        const double y = r.word(0), x = r.word(1);
        if (begin()) {
            painter->setPen(qpen());
            painter->drawLine(map(st.curX, st.curY), map(x, y));
        }
        // The position moves even when nothing was drawn, as the next line starts here.
        st.curX = x, st.curY = y;
        return true;
    }
    case kMetaPolyline:
    case kMetaPolygon: {
        // The stated number of points is limited to those present after the count word.
        const std::size_t n = std::min<std::size_t>(r.uword(0), r.words() > 0 ? (r.words() - 1) / 2 : 0);
        if (n == 0) return true;
        QPolygonF poly;
        points(r, 1, n, poly);
        if (!begin()) return true;
        painter->setPen(qpen());
        if (r.function == kMetaPolyline) {
            painter->drawPolyline(poly);
        } else {
            painter->setBrush(qbrush());
            painter->drawPolygon(poly, st.fillMode == 2 ? Qt::WindingFill : Qt::OddEvenFill);
        }
        return true;
    }
    case kMetaPolyPolygon: {
        const std::size_t polys = r.uword(0);
        // The count word and one length word for each polygon must fit.
        if (polys == 0 || polys + 1 > r.words()) return true;
        // The points follow after all the lengths; at moves from one polygon's points to the next.
        std::size_t at = 1 + polys;
        QPainterPath path;
        // The polygons go into one path, so that the fill rule works across them and an inner
        // polygon can form a hole.
        path.setFillRule(st.fillMode == 2 ? Qt::WindingFill : Qt::OddEvenFill);
        for (std::size_t i = 0; i < polys; ++i) {
            const std::size_t n = r.uword(1 + i);
            // If points are missing, the whole record is dropped, including the polygons already
            // collected.
            if (at + 2 * n > r.words()) return true;
            QPolygonF poly;
            points(r, at, n, poly);
            at += 2 * n;
            if (!poly.isEmpty()) {
                path.addPolygon(poly);
                path.closeSubpath();
            }
        }
        fillAndStroke(path, true);
        return true;
    }
    default: return false;
    }
}

// Rectangles, ellipses, arcs, pixels, fills and pattern blits.
bool MetaSurface::Impl::playShapes(const MetaRecord& r) {
    switch (r.function) {
    case kMetaRectangle: {
        QPainterPath path;
        // The corners are stored as bottom, right, top, left. The right and bottom edges are
        // exclusive, so the outline is pulled in by one pixel: edges at 10 and 20 draw lines at 10
        // and 19.
        path.addRect(mapRect(r.word(3), r.word(2), r.word(1), r.word(0)).adjusted(0, 0, -1, -1));
        fillAndStroke(path, true);
        return true;
    }
    case kMetaRoundRect: {
        QPainterPath path;
        const QRectF box = mapRect(r.word(5), r.word(4), r.word(3), r.word(2)).adjusted(0, 0, -1, -1);
        // The record gives the full width and height of the corner ellipse, and Qt wants the
        // radii.
        path.addRoundedRect(box, mapLenX(r.word(1)) / 2, mapLenY(r.word(0)) / 2);
        fillAndStroke(path, true);
        return true;
    }
    case kMetaEllipse: {
        QPainterPath path;
        path.addEllipse(mapRect(r.word(3), r.word(2), r.word(1), r.word(0)).adjusted(0, 0, -1, -1));
        fillAndStroke(path, true);
        return true;
    }
    case kMetaArc: arcLike(r, 0); return true;
    case kMetaChord: arcLike(r, 1); return true;
    case kMetaPie: arcLike(r, 2); return true;
    case kMetaSetPixel: {
        if (!begin()) return true;
        const QPointF p = map(r.word(3), r.word(2));
        // Filled as a rectangle of one pixel, which keeps the pen out of it.
        painter->fillRect(QRectF(std::floor(p.x()), std::floor(p.y()), 1, 1), color(r.dword(0)));
        return true;
    }
    case 0x0419: floodFill(r.word(3), r.word(2), r.dword(0), false); return true;
    // Word 0 chooses the kind of fill: 1 fills the area that has the given color, and other values
    // fill up to a border of it.
    case 0x0548: floodFill(r.word(4), r.word(3), r.dword(1), r.word(0) == 1); return true;
    case kMetaPatBlt: {
        // The far corner is added up in logical units and then mapped, so a reversed axis is
        // carried into the sign of the size.
        const QRectF dest(map(r.word(5), r.word(4)), map(r.word(5) + r.word(3), r.word(4) + r.word(2)));
        blit(dest, nullptr, QRect(), r.dword(0));
        return true;
    }
    default: return false;
    }
}

// Text.
bool MetaSurface::Impl::playText(const MetaRecord& r) {
    switch (r.function) {
    case kMetaTextOut: {
        const std::size_t n = r.uword(0);
        // Text is padded to a whole word: 5 bytes take 3 words, which puts y at word 4 and x at
        // word 5.
        const std::size_t textWords = (n + 1) / 2;
        if (1 + textWords + 2 > r.words()) return true;
        text(r.word(2 + textWords), r.word(1 + textWords), r.params.subspan(2, n), nullptr, 0, nullptr);
        return true;
    }
    case kMetaExtTextOut: {
        const int y = r.word(0), x = r.word(1);
        const std::size_t n = r.uword(2);
        const int options = r.uword(3);
        // Counted in words; the text starts here if there is no rectangle.
        std::size_t at = 4;
        std::optional<QRectF> rect;
        if (options & (kEtoOpaque | kEtoClipped)) {
            if (r.words() < 8) return true;
            rect = mapRect(r.word(4), r.word(5), r.word(6), r.word(7));
            at = 8;
        }
        // at is in words and n in bytes. This must hold before subspan takes the text.
        if (2 * at + n > r.params.size()) return true;
        auto bytes = r.params.subspan(2 * at, n);
        at += (n + 1) / 2;
        std::vector<int> dx;
        // The spacing array is optional and is read only if it is there in full; otherwise dx
        // stays empty and the font's own advances are used.
        if (at + n <= r.words())
            for (std::size_t i = 0; i < n; ++i) dx.push_back(r.word(at + i));
        if (n == 0) {
            // A record without text is a common way to fill a rectangle with the background color.
            if (rect && (options & kEtoOpaque) && begin()) painter->fillRect(*rect, color(st.bkColor));
            return true;
        }
        text(x, y, bytes, dx.empty() ? nullptr : &dx, options, rect ? &*rect : nullptr);
        return true;
    }
    default: return false;
    }
}

// A region painted with the brush selected or one named, framed, or inverted.
void MetaSurface::Impl::paintRegion(const MetaRecord& r) {
    const Object* reg = object(r.uword(0));
    if (!reg || reg->kind != Object::RegionObj || !begin()) return;
    QPainterPath path;
    path.addRegion(regionOf(*reg));
    if (r.function == 0x012A) {
        // Inverting ignores the brush. The mode stays in the painter until begin or a blit sets
        // another.
        painter->setCompositionMode(QPainter::RasterOp_NotDestination);
        painter->fillPath(path, Qt::black);
        return;
    }
    QBrush brush = qbrush();
    if (r.function != kMetaPaintRegion) {
        const Object* b = object(r.uword(1));
        if (!b || b->kind != Object::BrushObj) return;
        // qbrush reads the selected brush, so the named one is put in its place for the call and
        // the old one is put back afterwards.
        Brush keep = st.brush;
        st.brush = b->brush;
        brush = qbrush();
        st.brush = keep;
    }
    if (r.function == kMetaFrameRegion) {
        const double fw = std::max(1.0, mapLenX(r.word(3))), fh = std::max(1.0, mapLenY(r.word(2)));
        QRegion outer = regionOf(*reg);
        // What remains of the region after shifting it by the frame width in four directions is
        // its inside; the frame is the rest. A square of 10 pixels with a frame of 1 keeps an
        // inside of 8 by 8.
        QRegion inner = outer.intersected(outer.translated(int(fw), 0))
                            .intersected(outer.translated(-int(fw), 0))
                            .intersected(outer.translated(0, int(fh)))
                            .intersected(outer.translated(0, -int(fh)));
        QPainterPath frame;
        frame.addRegion(outer.subtracted(inner));
        painter->fillPath(frame, brush);
        return;
    }
    painter->fillPath(path, brush);
}

// Regions and clipping.
bool MetaSurface::Impl::playRegion(const MetaRecord& r) {
    switch (r.function) {
    case 0x0416:
    case 0x0415: {
        const QRect box = deviceRect(r.word(3), r.word(2), r.word(1), r.word(0));
        QRegion cur = st.clip ? *st.clip : fullRegion();
        // 0x0416 narrows the clip to the box and 0x0415 cuts the box out of it.
        setClip(r.function == 0x0416 ? cur.intersected(box) : cur.subtracted(box));
        return true;
    }
    case 0x0220: {
        if (!st.clip) return true;
        // Subtracting the image of 0, 0 cancels the origins and leaves the pure shift in pixels.
        const QPointF o = map(r.word(1), r.word(0)) - map(0, 0);
        setClip(st.clip->translated(int(std::lround(o.x())), int(std::lround(o.y()))));
        return true;
    }
    case 0x012C: {
        // Number 0 removes the clip and is not looked up as an object.
        if (r.uword(0) == 0) {
            setClip(std::nullopt);
            return true;
        }
        const Object* o = object(r.uword(0));
        if (o && o->kind == Object::RegionObj) setClip(regionOf(*o));
        return true;
    }
    case kMetaPaintRegion:
    case kMetaFillRegion:
    case kMetaFrameRegion:
    case 0x012A: paintRegion(r); return true;
    default: return false;
    }
}

// One record, of whichever kind; records the player does not know are skipped.
void MetaSurface::Impl::play(const MetaRecord& r) {
    // A handler returns true for a record of its kind even if it drew nothing, so the later ones
    // are not asked about it.
    if (playState(r) || playObject(r) || playLines(r) || playShapes(r) || playText(r) || playRegion(r)) return;
    switch (r.function) {
    case kMetaBitBlt:
    case kMetaStretchBlt: oldBlit(r); return;
    case kMetaDibBitBlt:
    case kMetaDibStretchBlt:
    case kMetaStretchDib:
    case kMetaSetDibToDev: dibRecord(r); return;
    default: return;
    }
}

MetaSurface::MetaSurface(int width, int height) : d_(std::make_unique<Impl>(width, height)) {}
MetaSurface::~MetaSurface() = default;

bool MetaSurface::ok() const { return !d_->image.isNull(); }
int MetaSurface::width() const { return d_->drawable ? d_->image.width() : 0; }
int MetaSurface::height() const { return d_->drawable ? d_->image.height() : 0; }

void MetaSurface::fillWhite() {
    if (d_->painter) {
        d_->painter->setCompositionMode(QPainter::CompositionMode_Source);
        d_->painter->fillRect(d_->image.rect(), Qt::white);
        d_->painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
}
void MetaSurface::setMapMode(int mode) { d_->setMapMode(mode); }
void MetaSurface::setWindowOrg(int x, int y) { d_->st.wox = x, d_->st.woy = y; }
void MetaSurface::setViewportOrg(int x, int y) { d_->st.vox = x, d_->st.voy = y; }
void MetaSurface::setWindowExt(int x, int y) {
    // Follows the same rules as the matching records: fixed modes and zero extents are ignored.
    if (d_->scalable() && x != 0 && y != 0) d_->st.wex = x, d_->st.wey = y;
}
void MetaSurface::setViewportExt(int x, int y) {
    if (d_->scalable() && x != 0 && y != 0) d_->st.vex = x, d_->st.vey = y;
}
// Rounds to the nearest pixel, unlike the fills, which round down.
void MetaSurface::lpToDp(long& x, long& y) const {
    const QPointF p = d_->map(double(x), double(y));
    x = std::lround(p.x());
    y = std::lround(p.y());
}

void MetaSurface::textExtent(std::span<const std::uint8_t> text, int& width, int& height) {
    SURF_EnsureFonts();
    QFontMetricsF fm(d_->qfont());
    double a, b;
    d_->scales(a, b);
    const double w = fm.horizontalAdvance(decodeText(text, d_->st.font));
    const double h = fm.height();
    // Measured in pixels and returned in logical units, so the factors are divided out without
    // their sign. A factor of 0 gives 0.
    width = a != 0 ? int(std::lround(w / std::fabs(a))) : 0;
    height = b != 0 ? int(std::lround(h / std::fabs(b))) : 0;
}

void MetaSurface::selectPalette(const std::vector<Rgb>& entries, bool matchColors) {
    // The palette belongs to the state and returns to an earlier one on a restore; matchColors
    // does not.
    d_->st.palette = entries;
    d_->matchColors = matchColors;
}

void MetaSurface::play(const MetaRecord& record) {
    if (d_->workBudget != 0) {
        if (d_->exhausted) return;
        const std::uint64_t c = d_->cost(record);
        // Records that draw nothing are free, so a long run of state changes cannot use up the
        // budget.
        if (c != 0) {
            // The flat 16 makes many tiny drawings add up: a single pixel costs 17.
            d_->work += c + 16;
            if (d_->work > d_->workBudget) {
                // The record that goes over is not drawn. Later ones are dropped too, state
                // changes included, until setWorkBudget is called again.
                d_->exhausted = true;
                return;
            }
        }
    }
    d_->play(record);
}

// 0 switches the limit off. The count starts afresh with each call.
void MetaSurface::setWorkBudget(std::uint64_t pixels) {
    d_->workBudget = pixels;
    d_->work = 0;
    d_->exhausted = false;
}

bool MetaSurface::budgetExhausted() const { return d_->exhausted; }

std::vector<std::uint32_t> MetaSurface::pixels() const {
    std::vector<std::uint32_t> out;
    if (!d_->drawable) return out;
    // The painter is ended so that its drawing is complete in the image before the pixels are
    // read.
    if (d_->painter) d_->painter->end();
    const int w = d_->image.width(), h = d_->image.height();
    out.resize(std::size_t(w) * std::size_t(h));
    for (int y = 0; y < h; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(d_->image.constScanLine(y));
        // Returned as 0x00RRGGBB, top row first and without padding between rows.
        for (int x = 0; x < w; ++x) out[std::size_t(y) * std::size_t(w) + std::size_t(x)] = line[x] & 0xFFFFFF;
    }
    if (d_->painter) {
        // Started again so that records can still be played after the picture was read; the clip
        // has to be put back, as a new painter has none.
        d_->painter->begin(&d_->image);
        d_->applyClip();
    }
    return out;
}

}  // namespace hm
