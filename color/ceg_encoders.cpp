// The per-mode CEG encoders. Each turns rows of display values into codes
// that the mode's decoding rule shows as an approximation of the row.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "color/ceg.h"
#include "color/ceg_tables.h"
#include "image/color_tables.h"
#include "platform/message.h"
#include "platform/progress.h"
#include "platform/strings.h"

namespace hm {

namespace {

constexpr MessageId kStrEncoding = 1792;  // "Converting RGB to CEG"
constexpr std::uint16_t kUnknown = 256;
constexpr std::uint32_t kFarAway = 196608;  // more than any squared distance

// ---------------------------------------------------------------- modes 253 and 5

// Mix entries of the two-register modes: (first, second, level) in linear light.
struct MixTable {
    Rgb e[16][16][8];
    MixTable() {
        for (int a = 0; a < 16; ++a)
            for (int b = 0; b < 16; ++b)
                for (int j = 0; j < 8; ++j) {
                    const int w0 = kCeg253Weights[j][0], w1 = kCeg253Weights[j][1];
                    const Rgb& la = kCeg253Linear[a];
                    const Rgb& lb = kCeg253Linear[b];
                    e[a][b][j] = Rgb{std::uint8_t((la.r * w0 + lb.r * w1) / 31), std::uint8_t((la.g * w0 + lb.g * w1) / 31),
                                     std::uint8_t((la.b * w0 + lb.b * w1) / 31)};
                }
    }
};

const MixTable& mixTable() {
    static const MixTable t;
    return t;
}

std::uint32_t distance(Rgb a, int r, int g, int b) {
    const int dr = a.r - r, dg = a.g - g, db = a.b - b;
    return std::uint32_t(dr * dr + dg * dg + db * db);
}

struct Choice {
    int color = 0;
    int level = 0;
};

// The best (color, level) for the register being set while the other holds
// `held`. `setFirst`: the new color is the mix's first color (register A).
// `earlyStop`: within one color, stop scanning levels once the distance grows.
Choice searchMix(int held, bool setFirst, int r, int g, int b, bool earlyStop) {
    const MixTable& m = mixTable();
    std::uint32_t best = kFarAway;
    Choice c;
    for (int i = 0; i < 16; ++i) {
        std::uint32_t before = kFarAway + 1;
        for (int j = 0; j < 8; ++j) {
            const Rgb e = setFirst ? m.e[i][held][j] : m.e[held][i][j];
            const std::uint32_t d = distance(e, r, g, b);
            if (earlyStop && j > 0 && d > before) break;
            before = d;
            if (d < best) {
                best = d;
                c = Choice{i, j};
            }
        }
    }
    return c;
}

void writeBaseColors(std::uint8_t* table) {
    for (int i = 0; i < 16; ++i) {
        table[4 * i] = DEFAULT16_Palette[i].b;
        table[4 * i + 1] = DEFAULT16_Palette[i].g;
        table[4 * i + 2] = DEFAULT16_Palette[i].r;
        table[4 * i + 3] = 0;
    }
}

class TwoRegisterEncoder : public CegEncoder {
public:
    explicit TwoRegisterEncoder(bool twoCandidates) : twoCandidates_(twoCandidates) {}

    bool start(int width, int, bool dither, std::uint8_t* table) override {
        writeBaseColors(table);
        width_ = width;
        dither_ = dither;
        try {
            h1_.assign(16 * 4096, kUnknown);
            h2_.assign(16 * 4096, kUnknown);
            if (dither) {
                err_[0].assign(std::size_t(width) * 3 + 3, 0);
                err_[1].assign(std::size_t(width) * 3 + 3, 0);
            }
        } catch (const std::bad_alloc&) {
            return false;  // no memory
        }
        return true;
    }

    void encodeRow(std::span<std::uint8_t> rgb, std::span<std::uint8_t> codes) override {
        t_ = 1;
        a_ = 0;
        b_ = 0;
        for (int x = 0; x < width_; ++x) {
            int r = rgb[3 * std::size_t(x)], g = rgb[3 * std::size_t(x) + 1], b = rgb[3 * std::size_t(x) + 2];
            if (dither_) {
                r = std::clamp(r + err_[0][3 * std::size_t(x) + 2], 0, 255);
                g = std::clamp(g + err_[0][3 * std::size_t(x) + 1], 0, 255);
                b = std::clamp(b + err_[0][3 * std::size_t(x)], 0, 255);
            }
            std::uint8_t code;
            if (!twoCandidates_) {
                code = choose(r, g, b);
            } else {
                // Two candidates from the same registers; every third pixel keeps the second.
                const int a0 = a_, b0 = b_;
                const std::uint8_t first = choose(r, g, b);
                const int a1 = a_, b1 = b_;
                a_ = a0;
                b_ = b0;
                const std::uint8_t second = choose(r, g, b);
                if (x % 3 == 0) {
                    code = second;
                } else {
                    code = first;
                    a_ = a1;
                    b_ = b1;
                }
            }
            codes[std::size_t(x)] = code;
            if (dither_) spread(x, r, g, b, code);
        }
        if (dither_) {
            std::swap(err_[0], err_[1]);
            std::fill(err_[1].begin(), err_[1].end(), std::int16_t(0));
        }
    }

private:
    std::uint8_t choose(int r, int g, int b) {
        const int t0 = t_;
        t_ = 1 - t_;
        const int key = (r >> 4) * 256 + (g >> 4) * 16 + (b >> 4);
        const int tr = CEG_LINEAR[r & 0xF0], tg = CEG_LINEAR[g & 0xF0], tb = CEG_LINEAR[b & 0xF0];
        // Register A is set while B holds its color, or the other way round.
        const int held = t0 == 1 ? b_ : a_;
        std::uint16_t& slot = (t0 == 1 ? h2_ : h1_)[std::size_t(held) * 4096 + std::size_t(key)];
        if (slot != kUnknown) {
            (t0 == 1 ? a_ : b_) = slot & 15;
            return std::uint8_t(slot);
        }
        const Choice c = searchMix(held, t0 == 1, tr, tg, tb, dither_);
        (t0 == 1 ? a_ : b_) = c.color;
        const std::uint8_t code = std::uint8_t(c.level * 32 + t_ * 16 + c.color);
        slot = code;
        return code;
    }

    // Floyd-Steinberg over the displayed value of the chosen mix.
    void spread(int x, int r, int g, int b, std::uint8_t code) {
        const Rgb e = mixTable().e[a_][b_][code >> 5];
        const int er = r - CEG_GAMMA[e.r], eg = g - CEG_GAMMA[e.g], eb = b - CEG_GAMMA[e.b];
        auto part = [](int k, int v) { return v < 0 ? -((k * -v) >> 4) : (k * v) >> 4; };
        auto add = [&](std::vector<std::int16_t>& row, int at, int k) {
            row[3 * std::size_t(at)] = std::int16_t(row[3 * std::size_t(at)] + part(k, eb));
            row[3 * std::size_t(at) + 1] = std::int16_t(row[3 * std::size_t(at) + 1] + part(k, eg));
            row[3 * std::size_t(at) + 2] = std::int16_t(row[3 * std::size_t(at) + 2] + part(k, er));
        };
        if (x + 1 < width_) {
            add(err_[0], x + 1, 7);
            add(err_[1], x + 1, 1);
        }
        if (x > 0) add(err_[1], x - 1, 3);
        add(err_[1], x, 5);
    }

    bool twoCandidates_;
    int width_ = 0;
    bool dither_ = false;
    int t_ = 1, a_ = 0, b_ = 0;
    std::vector<std::uint16_t> h1_, h2_;
    std::vector<std::int16_t> err_[2];
};

// ---------------------------------------------------------------- mode 13

int luminance13(Rgb c) { return c.b * 11 / 10 + c.g * 59 / 10 + c.r * 3; }

std::uint8_t codeOfEntry(int k) { return std::uint8_t(k < 192 ? k : k + 32); }

// The 224 base colors at their codes of the encoded color table.
void writeBase224(std::uint8_t* table) {
    for (int k = 0; k < 224; ++k) {
        const int code = codeOfEntry(k);
        table[4 * code] = kCeg13Base[k].b;
        table[4 * code + 1] = kCeg13Base[k].g;
        table[4 * code + 2] = kCeg13Base[k].r;
        table[4 * code + 3] = 0;
    }
}

class Mode13Encoder : public CegEncoder {
public:
    bool start(int width, int, bool, std::uint8_t* table) override {
        writeBase224(table);
        for (int k = 0; k < 224; ++k) y_[k] = luminance13(kCeg13Base[k]);
        // Chroma tables: the nearest base entry to each target, by channel.
        for (int dom = 0; dom < 3; ++dom)
            for (int i = 0; i < 16; ++i)
                for (int k = 0; k < 16; ++k) {
                    if (i < 8 && k < 8) coarse_[dom][i][k] = std::uint8_t(nearest(target(dom, 4 * i, 4 * k, 31)));
                    fine_[dom][i][k] = std::uint8_t(nearest(target(dom, 16 * i, 16 * k, 255)));
                }
        try {
            lum_.resize(std::size_t(width));
            step_.resize(std::size_t(width));
            mark_.resize(std::size_t(width));
        } catch (const std::bad_alloc&) {
            return false;  // no memory
        }
        return true;
    }

    void encodeRow(std::span<std::uint8_t> rgbBytes, std::span<std::uint8_t> codes) override {
        const int n = int(codes.size());
        if (n == 0) return;
        std::vector<Rgb> px(static_cast<std::size_t>(n));
        for (int j = 0; j < n; ++j)
            px[std::size_t(j)] = Rgb{CEG_LINEAR[rgbBytes[3 * std::size_t(j)]], CEG_LINEAR[rgbBytes[3 * std::size_t(j) + 1]],
                                     CEG_LINEAR[rgbBytes[3 * std::size_t(j) + 2]]};
        int before = 0;
        for (int j = 0; j < n; ++j) {
            const int y = luminance13(px[std::size_t(j)]);
            step_[std::size_t(j)] = std::abs(y - before);
            before = y;
            mark_[std::size_t(j)] = 0;
        }
        // Smoothing and marks: base colors go where the luminance turns.
        auto average = [&](int from, int count) {
            int r = 0, g = 0, b = 0, k = 0;
            for (int i = from; i < from + count && i < n; ++i, ++k) {
                r += px[std::size_t(i)].r;
                g += px[std::size_t(i)].g;
                b += px[std::size_t(i)].b;
            }
            if (k > 0) px[std::size_t(from)] = Rgb{std::uint8_t(r / k), std::uint8_t(g / k), std::uint8_t(b / k)};
        };
        const auto& d = step_;
        average(0, 3);
        mark_[0] = 1;
        int f = 3, g = 0;
        while (f < n - 3) {
            const std::size_t u = std::size_t(f);
            if (d[u] < 60 && d[u + 1] < 60 && d[u + 2] > 60 && d[u + 3] > 60) {
                average(f, 4);
                mark_[u] = 1;
                g = f;
                f += 4;
            } else if ((d[u] < 60 && d[u + 1] < 60 && d[u + 2] > 60) || (d[u] > 60 && d[u + 1] < 60 && d[u + 2] < 60)) {
                average(f, 3);
                mark_[u] = 1;
                g = f;
                f += 3;
            } else if (g + 4 < f) {
                average(f - 4, 3);
                mark_[u - 2] = 1;
                g = f - 2;
                f += 1;
            } else {
                f += 1;
            }
        }
        for (int j = 0; j < n; ++j) lum_[std::size_t(j)] = luminance13(px[std::size_t(j)]);

        int h = 0;  // luminance of the current base color
        for (int j = 0; j < n; ++j) {
            int l = lum_[std::size_t(j)];
            if (!mark_[std::size_t(j)]) {
                codes[std::size_t(j)] = mixCode(l < h && h > 0 ? std::min(31, (32 * l + h / 2) / h) : 31);
                continue;
            }
            const Rgb c = px[std::size_t(j)];
            const int ahead = brightestAhead(j, n);
            int entry;
            if (c.r == c.g && c.g == c.b) {
                entry = (l > y_[33] || ahead > y_[33]) ? 223 : 33;
            } else {
                int dom, c1, c2, v;
                if (c.g >= c.r && c.g >= c.b) {
                    dom = 1, v = c.g, c1 = c.r, c2 = c.b;
                } else if (c.b > c.r) {
                    dom = 2, v = c.b, c1 = c.r, c2 = c.g;
                } else {
                    dom = 0, v = c.r, c1 = c.g, c2 = c.b;
                }
                const int s1 = c1 * 32640 / v, s2 = c2 * 32640 / v;
                const int coarse = coarse_[dom][std::min(7, s1 >> 12)][std::min(7, s2 >> 12)];
                entry = (y_[coarse] < l || y_[coarse] < ahead) ? fine_[dom][std::min(15, s1 >> 11)][std::min(15, s2 >> 11)]
                                                               : coarse;
            }
            codes[std::size_t(j)] = codeOfEntry(entry);
            h = y_[entry];
            if (j + 1 < n) {
                l += lum_[std::size_t(j + 1)];
                codes[std::size_t(j + 1)] = mixCode(l < 2 * h && h > 0 ? std::min(31, (h + 32 * l) / (2 * h)) : 31);
                ++j;
            }
        }
    }

private:
    static std::uint8_t mixCode(int a) { return std::uint8_t(223 - a); }

    static Rgb target(int dom, int i, int k, int full) {
        switch (dom) {
            case 0: return Rgb{std::uint8_t(full), std::uint8_t(i), std::uint8_t(k)};
            case 1: return Rgb{std::uint8_t(i), std::uint8_t(full), std::uint8_t(k)};
            default: return Rgb{std::uint8_t(i), std::uint8_t(k), std::uint8_t(full)};
        }
    }

    static int nearest(Rgb t) {
        int best = 0, bestD = 1 << 30;
        for (int k = 0; k < 224; ++k) {
            const Rgb& e = kCeg13Base[k];
            const int dd = std::abs(e.r - t.r) + std::abs(e.g - t.g) + std::abs(e.b - t.b);
            if (dd < bestD) {
                bestD = dd;
                best = k;
            }
        }
        return best;
    }

    // The largest luminance of the next 7 pixels, up to the next mark.
    int brightestAhead(int j, int n) const {
        int m = 0;
        for (int i = j + 1; i < n && i <= j + 7 && !mark_[std::size_t(i)]; ++i) m = std::max(m, lum_[std::size_t(i)]);
        return m;
    }

    int y_[224] = {};
    std::uint8_t coarse_[3][8][8] = {};
    std::uint8_t fine_[3][16][16] = {};
    std::vector<int> lum_, step_;
    std::vector<std::uint8_t> mark_;
};

}  // namespace

std::unique_ptr<CegEncoder> CEG_MakeEncoder253() { return std::make_unique<TwoRegisterEncoder>(false); }
std::unique_ptr<CegEncoder> CEG_MakeEncoder5() { return std::make_unique<TwoRegisterEncoder>(true); }
std::unique_ptr<CegEncoder> CEG_MakeEncoder13() { return std::make_unique<Mode13Encoder>(); }

Result<Dib> CEG_Encode253Fast(const Dib& source) {
    // The copy gets a full 256-entry table whatever the source's table holds,
    // so the base colors never land on pixel bytes.
    const std::uint32_t w = source.width(), h = source.height();
    Result<Dib> made = DIB_Create(w, h, 8, 256);
    if (!made) {
        return fail(kMsgNoMemory);
    }
    Dib out = made.take();
    Rgb src[256];
    for (std::uint32_t i = 0; i < 256; ++i) {
        src[i] = source.color(i);
        out.setColor(i, src[i]);
    }
    writeBaseColors(out.colorTable());
    DibHeader hd = out.header();
    hd.biClrImportant = kCegMode700;
    hd.biXPelsPerMeter = source.header().biXPelsPerMeter;
    hd.biYPelsPerMeter = source.header().biYPelsPerMeter;
    out.setHeader(hd);
    std::vector<std::uint8_t> table;
    try {
        table.resize(16 * 256 * 2);
    } catch (const std::bad_alloc&) {
        return fail(kMsgNoMemory);
    }
    THERMO_Open(0, STR_Load(kStrEncoding));
    THERMO_SetRange(0, long(h) + 256);
    for (int i = 0; i < 256; ++i) {
        if ((i & 15) == 0 || i == 255) THERMO_SetPos(i + 1);
        const int r = CEG_LINEAR[src[i].r], g = CEG_LINEAR[src[i].g], b = CEG_LINEAR[src[i].b];
        for (int k = 0; k < 16; ++k) {
            const Choice a = searchMix(k, true, r, g, b, true);
            const Choice bb = searchMix(k, false, r, g, b, true);
            table[(std::size_t(k) * 256 + std::size_t(i)) * 2] = std::uint8_t(a.level * 32 + a.color);
            table[(std::size_t(k) * 256 + std::size_t(i)) * 2 + 1] = std::uint8_t(bb.level * 32 + bb.color + 16);
        }
    }
    for (std::uint32_t y = 0; y < h; ++y) {
        if ((y & 15) == 0 || y == h - 1) THERMO_SetPos(long(y) + 257);
        std::span<const std::uint8_t> s = source.row(y);
        std::span<std::uint8_t> d = out.row(y);
        int k = 0;
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint8_t code = table[(std::size_t(k) * 256 + s[x]) * 2 + (x & 1)];
            d[x] = code;
            k = code & 15;
        }
    }
    THERMO_Close();
    return out;
}

}  // namespace hm

namespace hm {

namespace {

// ---------------------------------------------------------------- mode 15
//
// The rules this encoder follows (the decoding rule fixes only the stream):
// - Columns 0 to 19 carry code 0; source pixel x goes to column 20 + x. The
//   decoder never writes a row's last two columns, so of a source row only
//   its last pixel is not shown.
// - The palette starts as the 7,000-color mode's 224 base colors. Entries
//   100 to 189 are the 90 adaptive ones, reused least recently used first.
// - Only base codes are written (never a mix code), so every pixel shows a
//   palette entry exactly: with base codes on both sides the look-ahead rule
//   always outputs the current code's color.
// - Per pixel the tolerance is step / 3 + 4, or step / 7 + 8 for a step above
//   30 (step: the summed channel difference to the pixel before). Pixels
//   whose nearest entry misses by more are clustered (a pixel joins the first
//   cluster whose mean is within 15; at most 117 clusters); the largest
//   clusters, at most 10 a row (2 on the first rows), become palette loads.
// - A load (191, red, green, blue, index) shows five pixels of the color
//   before it, so it goes where five pixels lie within their tolerance (or
//   24, whichever is larger) of that color, and loads the cluster needed
//   soonest.
// - The first row carries the marker pattern: a load of entry 0 as black at
//   column 20, then from column 30 code 1 where the column mod 10 is 0 or 1
//   or the column mod 100 is below 10, else 0.
class Mode15Encoder : public CegEncoder {
public:
    bool start(int width, int, bool, std::uint8_t* table) override {
        writeBase224(table);
        for (int i = 0; i < 256; ++i) setShown(i, shown_[i]);
        for (int k = 0; k < 224; ++k) setShown(codeOfEntry(k), display(kCeg13Base[k]));
        next_[kEnd] = prev_[kEnd] = kEnd;
        for (int i = kFirstAdaptive; i < kFirstAdaptive + kAdaptive; ++i) toBack(i);
        try {
            tolerance_.resize(std::size_t(width));
            cache_.assign(4096, Cached{});
        } catch (const std::bad_alloc&) {
            return false;  // no memory
        }
        return true;
    }

    void encodeRow(std::span<std::uint8_t> rgb, std::span<std::uint8_t> codes) override {
        const int w = int(codes.size());
        const int width = w - 21;
        std::fill(codes.begin(), codes.end(), std::uint8_t(0));
        if (row_++ == 0) {
            markerRow(codes);
            return;
        }
        if (width <= 0) return;
        auto px = [&](int x) {
            return Rgb{rgb[3 * std::size_t(x)], rgb[3 * std::size_t(x) + 1], rgb[3 * std::size_t(x) + 2]};
        };
        for (int x = 0; x < width; ++x) {
            const int step = sad(px(x), px(x > 0 ? x - 1 : std::min(x + 1, width - 1)));
            tolerance_[std::size_t(x)] = step > 30 ? step / 7 + 8 : step / 3 + 4;
        }
        std::vector<Cluster> clusters = clustersOf(px, width);

        Rgb before = shown_[0];
        const int lastShown = w - 3;
        for (int x = 0; x < width;) {
            const int col = 20 + x;
            if (!clusters.empty() && col + 5 <= lastShown && x + 5 <= width && flatAhead(px, x, before)) {
                // The cluster needed soonest goes into the least recently used entry.
                auto next = std::min_element(clusters.begin(), clusters.end(), [&](const Cluster& a, const Cluster& b) {
                    const bool aAhead = a.firstX >= x, bAhead = b.firstX >= x;
                    if (aAhead != bAhead) return aAhead;
                    return a.firstX < b.firstX;
                });
                const Rgb c = next->mean();
                const int entry = next_[kEnd];
                toBack(entry);
                const Rgb linear{CEG_LINEAR[c.r], CEG_LINEAR[c.g], CEG_LINEAR[c.b]};
                codes[std::size_t(col)] = kLoad;
                codes[std::size_t(col + 1)] = linear.r;
                codes[std::size_t(col + 2)] = linear.g;
                codes[std::size_t(col + 3)] = linear.b;
                codes[std::size_t(col + 4)] = std::uint8_t(entry);
                setShown(entry, display(linear));
                ++generation_;
                clusters.erase(next);
                x += 5;
                continue;
            }
            const int code = nearestCode(px(x));
            codes[std::size_t(col)] = std::uint8_t(code);
            before = shown_[std::size_t(code)];
            if (code >= kFirstAdaptive && code < kFirstAdaptive + kAdaptive) touch(code);
            ++x;
        }
    }

private:
    static constexpr int kFirstAdaptive = 100;
    static constexpr int kAdaptive = 90;
    static constexpr std::uint8_t kLoad = 191;
    static constexpr int kMaxClusters = 117;
    // A load may show its five pixels this far from their colors when that
    // buys a better palette for what follows.
    static constexpr int kLoadSlack = 24;

    struct Cluster {
        long r = 0, g = 0, b = 0, n = 0;
        int firstX = 0;
        Rgb m;  // the sums over n, kept as they change
        Rgb mean() const { return m; }
    };
    struct Cached {
        std::uint32_t generation = 0;
        std::uint8_t code = 0;
    };

    static Rgb display(Rgb linear) { return Rgb{CEG_GAMMA[linear.r], CEG_GAMMA[linear.g], CEG_GAMMA[linear.b]}; }
    static int sad(Rgb a, Rgb b) { return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b); }
    static int worst(Rgb a, Rgb b) {
        return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
    }
    static bool usable(int code) { return code != kLoad && !(code >= 192 && code <= 223); }

    void markerRow(std::span<std::uint8_t> codes) {
        const int w = int(codes.size());
        if (w > 24) {
            codes[20] = kLoad;
            codes[21] = codes[22] = codes[23] = codes[24] = 0;
            setShown(0, display(Rgb{}));
            ++generation_;
        }
        for (int col = 30; col < w; ++col) codes[std::size_t(col)] = (col % 10 <= 1 || col % 100 < 10) ? 1 : 0;
    }

    int nearestCode(Rgb c) {
        Cached& slot = cache_[std::size_t((c.r >> 4) << 8 | (c.g >> 4) << 4 | (c.b >> 4))];
        if (slot.generation == generation_) {
            // A cached answer is for the first color of its cell; take it when it is still close.
            if (worst(shown_[slot.code], c) <= 12) return slot.code;
        }
        // The first code at the least distance: all 256 distances at once (codes
        // that cannot be shown sit far beyond any color), their least, then the
        // first block that holds it.
        alignas(32) std::int16_t d[256];
        for (int i = 0; i < 256; ++i) {
            const std::int16_t dr = std::int16_t(planeR_[i] - c.r), dg = std::int16_t(planeG_[i] - c.g),
                               db = std::int16_t(planeB_[i] - c.b);
            d[i] = std::int16_t((dr < 0 ? -dr : dr) + (dg < 0 ? -dg : dg) + (db < 0 ? -db : db));
        }
        std::int16_t least = kFar;
        for (int i = 0; i < 256; ++i) least = d[i] < least ? d[i] : least;
        int best = 0;
        for (int block = 0; block < 256; block += 32) {
            std::int16_t hit = 0;
            for (int i = block; i < block + 32; ++i) hit = std::int16_t(hit | (d[i] == least ? -1 : 0));
            if (!hit) continue;
            best = block;
            while (d[best] != least) ++best;
            break;
        }
        slot.generation = generation_;
        slot.code = std::uint8_t(best);
        return best;
    }

    void touch(int entry) {
        toBack(entry);
    }

    // The adaptive entries in a ring from least to most recently used, kEnd
    // standing between its ends.
    void toBack(int entry) {
        if (next_[entry] != 0 || prev_[entry] != 0) {
            next_[prev_[entry]] = next_[entry];
            prev_[next_[entry]] = prev_[entry];
        }
        prev_[entry] = prev_[kEnd];
        next_[entry] = kEnd;
        next_[prev_[kEnd]] = entry;
        prev_[kEnd] = entry;
    }

    template <class Px>
    bool flatAhead(Px px, int x, Rgb before) const {
        for (int i = 0; i < 5; ++i)
            if (worst(px(x + i), before) > std::max(tolerance_[std::size_t(x + i)], kLoadSlack)) return false;
        return true;
    }

    template <class Px>
    std::vector<Cluster> clustersOf(Px px, int width) {
        std::vector<Cluster> cl;
        for (int x = 0; x < width; ++x) {
            const Rgb c = px(x);
            const int code = nearestCode(c);
            if (worst(shown_[std::size_t(code)], c) <= tolerance_[std::size_t(x)]) continue;
            bool joined = false;
            for (Cluster& k : cl)
                if (sad(k.mean(), c) <= 15) {
                    k.r += c.r, k.g += c.g, k.b += c.b, ++k.n;
                    k.m = Rgb{std::uint8_t(k.r / k.n), std::uint8_t(k.g / k.n), std::uint8_t(k.b / k.n)};
                    joined = true;
                    break;
                }
            if (!joined && int(cl.size()) < kMaxClusters) cl.push_back(Cluster{c.r, c.g, c.b, 1, x, c});
        }
        std::sort(cl.begin(), cl.end(), [](const Cluster& a, const Cluster& b) { return a.n > b.n; });
        const std::size_t keep = row_ <= 3 ? 2 : 10;
        if (cl.size() > keep) cl.resize(keep);
        return cl;
    }

    // Keeps the planes nearestCode searches beside shown_; a code that cannot be
    // shown gets a color no distance to a real one can come near.
    void setShown(int code, Rgb c) {
        shown_[code] = c;
        const bool ok = usable(code);
        planeR_[code] = ok ? c.r : kFar;
        planeG_[code] = ok ? c.g : kFar;
        planeB_[code] = ok ? c.b : kFar;
    }
    static constexpr std::int16_t kFar = 4000;

    Rgb shown_[256] = {};  // what each code shows, as the decoder's palette stands
    alignas(32) std::int16_t planeR_[256] = {}, planeG_[256] = {}, planeB_[256] = {};
    static constexpr int kEnd = 256;
    int next_[257] = {}, prev_[257] = {};
    std::vector<int> tolerance_;
    std::vector<Cached> cache_;
    std::uint32_t generation_ = 1;  // bumped by every load, so cached answers lapse
    int row_ = 0;
};

}  // namespace

std::unique_ptr<CegEncoder> CEG_MakeEncoder15() { return std::make_unique<Mode15Encoder>(); }

}  // namespace hm
