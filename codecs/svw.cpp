/*
 * Turns an "SVW " picture of 16-bit pixel words into a 24-bit DIB. The header reader leaves the
 * input just past the 20-byte header, and the row reader carries on from there, so the two must
 * run in that order on the same reader. Each row is cut into groups of four pixels, which share
 * one color value spread over their words while each pixel keeps its own luminance. Any failure
 * ends the load without returning a partial image.
 */
#include "codecs/svw.h"

#include <algorithm>
#include <array>

#include "codecs/codec.h"
#include "platform/bytes.h"
#include "platform/message.h"
#include "platform/files.h"
#include "platform/strings.h"

namespace hm {

namespace {

constexpr std::size_t kSvwHeaderSize = 20;
constexpr std::uint16_t kSvwVersion = 1;
constexpr int kSvwGroup = 4;

// The grabber's 7-bit luminance codes span video levels 7 to 115; they are
// stretched to 0..254 in steps of 2.
constexpr std::array<std::uint8_t, 128> makeLuminance() {
    std::array<std::uint8_t, 128> t{};
    for (int c = 0; c < 128; ++c) {
        // floor((c - 7) * 127 / 108 + 0.5) in integers
        const int n = (c - 7) * 254 + 108;
        // Codes below 7 give a negative n and are held at 0, those above 115 at 127. Code 61 gives
        // n = 13824, level 64 and luminance 128.
        const int level = n < 0 ? 0 : std::min(127, n / 216);
        t[std::size_t(c)] = std::uint8_t(2 * level);
    }
    return t;
}
constexpr std::array<std::uint8_t, 128> kLuminance = makeLuminance();

inline std::uint8_t clamp8(int v) { return std::uint8_t(std::clamp(v, 0, 255)); }

struct SvwHeader {
    std::uint16_t version = 0, width = 0, height = 0;
};

Result<SvwHeader> readHeader(ByteReader& in) {
    std::span<const std::uint8_t> sig = in.bytes(4);
    // Must come before sig is indexed, as a shorter file may not yield four bytes.
    if (in.size() < kSvwHeaderSize) return fail(kMsgFmtNotLegal);
    if (sig[0] != 'S' || sig[1] != 'V' || sig[2] != 'W' || sig[3] != ' ') return fail(kMsgFmtNotLegalFormat);
    SvwHeader h;
    in.skip(2);
    h.version = in.u16le();
    h.width = in.u16le();
    h.height = in.u16le();
    in.skip(8);
    if (h.version != kSvwVersion) return fail(kMsgFmtUnsupported);
    if (h.width == 0 || h.height == 0) return fail(kMsgFmtNotLegal);
    return h;
}

Result<Dib> readRows(LoadContext& ctx, ByteReader& in, const SvwHeader& h) {
    const std::size_t rowBytes = 2 * std::size_t(h.width);
    // The pixels are unpacked and uncompressed: the file must hold them all.
    if (std::uint64_t(rowBytes) * h.height > in.remaining()) return fail(kMsgFmtIncomplete);
    Result<Dib> made = DIB_CreateForLoad(ctx, h.width, h.height, 24, 0);
    if (!made) return fail(LDI_CreateFailure(made.error(), kMsgFmtNoMemory));
    Dib dib = made.take();
    ctx.setSteps(0, std::min<int>(h.height, 0x7FFF));
    ctx.record.planes = clampWord(3);
    ctx.record.gray = clampWord(0);
    ctx.record.compressed = clampWord(1);
    ctx.record.bitsPerPixel = clampWord(8);
    ctx.record.type = clampWord(kLdiTypeRaster);
    ctx.record.version = clampWord(h.version);
    ctx.record.creator = STR_Load(kMsgCreatorIbmPc);
    for (std::uint32_t y = 0; y < h.height; ++y) {
        if (y % 16 == 1 || y + 1 == h.height) ctx.progress(int(y));
        std::span<const std::uint8_t> s = in.bytes(rowBytes);
        if (in.exhausted()) return fail(kMsgFmtIncomplete);
        std::span<std::uint8_t> d = dib.topRow(y);
        // The last group may be short: a width of 10 gives groups of 4, 4 and 2, and just those
        // pixels are copied, so nothing lands past the row's pixels.
        for (std::uint32_t x = 0; x < h.width; x += kSvwGroup) {
            const int count = int(std::min<std::uint32_t>(kSvwGroup, h.width - x));
            std::uint16_t words[kSvwGroup] = {};
            for (int i = 0; i < count; ++i) words[i] = loadU16le(s.data() + 2 * (std::size_t(x) + std::size_t(i)));
            std::uint8_t bgr[3 * kSvwGroup];
            SVW_DecodeGroup(words, count, bgr);
            std::copy(bgr, bgr + 3 * count, d.begin() + 3 * std::ptrdiff_t(x));
        }
    }
    return dib;
}

}  // namespace

void SVW_DecodeGroup(const std::uint16_t* words, int count, std::uint8_t* bgr) {
    // Each word gives two bits of U (bits 12-13) and of V (bits 14-15), the
    // first word the highest two.
    int u = 0, v = 0;
    for (int i = 0; i < kSvwGroup; ++i) {
        // Words past count add zero bits, so the real ones keep their high places.
        const std::uint16_t w = i < count ? words[i] : 0;
        u = u << 2 | ((w >> 12) & 3);
        v = v << 2 | ((w >> 14) & 3);
    }
    // The eight bits are a signed value: pairs 3, 0, 0, 0 make 192, read as -64, which gives dr =
    // -143.
    u = std::int8_t(std::uint8_t(u));
    v = std::int8_t(std::uint8_t(v));
    const int dr = (u * 2250 + 500) / 1000;
    const int dg = (u * 1144 + v * 331 + 500) / 1000;
    const int db = (v * 1774 + 500) / 1000;
    for (int i = 0; i < count; ++i) {
        // Luminance sits in bits 1 to 7. With y = 254 and dr = -143, red is 111; sums outside
        // 0..255 are clamped.
        const int y = kLuminance[(words[i] >> 1) & 0x7F];
        bgr[3 * i] = clamp8(y + db);
        bgr[3 * i + 1] = clamp8(y - dg);
        bgr[3 * i + 2] = clamp8(y + dr);
    }
}

Result<Dib> SVW_Read(std::span<const std::uint8_t> file, LoadContext& ctx) {
    ByteReader in(file);
    Result<SvwHeader> h = readHeader(in);
    if (!h) return h.failure();
    return readRows(ctx, in, *h);
}

}  // namespace hm
