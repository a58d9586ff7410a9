#include "color/median_cut.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "color/palette_map.h"
#include "color/pixels.h"
#include "platform/message.h"
#include "platform/progress.h"
#include "platform/strings.h"

namespace hm {

namespace {

constexpr MessageId kStrMedian = 1303, kStrMedianDither = 1304;
constexpr unsigned kKeys = 32768;


enum Axis : int { kRed = 0, kGreen = 1, kBlue = 2 };

inline unsigned component(unsigned key, int axis) {
    return axis == kRed ? (key >> 10) & 31 : axis == kGreen ? (key >> 5) & 31 : key & 31;
}

// A box of the cut: a run of the entry array (keys), with the pixels it
// covers. Pixel counts and the sums of the averages are 64-bit so that no
// image the program can hold overflows them.
struct Box {
    std::uint32_t first = 0, count = 0;
    std::int64_t pixels = 0;
    unsigned extent = 0;
    int axis = kRed;
};

struct Cut {
    std::vector<std::uint16_t> entries;   // keys, each box owning a run
    std::unique_ptr<std::uint32_t[]> counts;  // pixels per key
    std::vector<Box> boxes;
    // Box numbers, largest extent first; at most 256 boxes are ever made.
    int list[256] = {};
    int listSize = 0;

    void insertAt(int pos, int n) {
        std::copy_backward(list + pos, list + listSize, list + listSize + 1);
        list[pos] = n;
        ++listSize;
    }
    int popFront() {
        const int h = list[0];
        std::copy(list + 1, list + listSize, list);
        --listSize;
        return h;
    }
};

// Bounds over the box's entries (never empty: every box holds at least one
// color), then the axis: ties go to blue before green before red.
void measure(const Cut& c, Box& b) {
    unsigned lo[3] = {31, 31, 31}, hi[3] = {0, 0, 0};
    for (std::uint32_t i = b.first; i < b.first + b.count; ++i) {
        for (int a = 0; a < 3; ++a) {
            const unsigned v = component(c.entries[i], a);
            if (v < lo[a]) lo[a] = v;
            if (v > hi[a]) hi[a] = v;
        }
    }
    const unsigned eR = hi[0] - lo[0], eG = hi[1] - lo[1], eB = hi[2] - lo[2];
    if (eG < eR) b.axis = eB >= eR ? kBlue : kRed;
    else b.axis = eB >= eG ? kBlue : kGreen;
    b.extent = b.axis == kRed ? eR : b.axis == kGreen ? eG : eB;
}

// Largest extent first; among equal extents a box goes before the first one
// with no more pixels than itself. The first two boxes and the tail follow
// the simpler comparisons they always had.
void insert(Cut& c, int n) {
    const int size = c.listSize;
    const Box& nb = c.boxes[std::size_t(n)];
    auto at = [&](int i) -> const Box& { return c.boxes[std::size_t(c.list[i])]; };
    if (size == 0) {
        c.insertAt(0, n);
    } else if (size == 1) {
        c.insertAt(nb.extent >= at(0).extent ? 0 : 1, n);
    } else {
        for (int i = 0; i + 1 < size; ++i) {
            const Box& b = at(i);
            if (b.extent < nb.extent || (b.extent == nb.extent && b.pixels <= nb.pixels)) {
                c.insertAt(i, n);
                return;
            }
        }
        c.insertAt(at(size - 1).extent > nb.extent ? size : size - 1, n);
    }
}

// Orders a box's entries by the component of its axis: each entry is pushed
// on the front of its bucket, and the buckets are read in turn from the
// front, so within one bucket the previous order is reversed.
void bucketSort(Cut& c, const Box& b, std::vector<std::uint16_t>& scratch) {
    std::uint32_t end[32] = {};
    for (std::uint32_t i = b.first; i < b.first + b.count; ++i) ++end[component(c.entries[i], b.axis)];
    std::uint32_t sum = 0;
    for (unsigned& e : end) {
        sum += e;
        e = sum;
    }
    scratch.resize(b.count);
    for (std::uint32_t i = b.first; i < b.first + b.count; ++i) {
        const std::uint16_t k = c.entries[i];
        scratch[--end[component(k, b.axis)]] = k;
    }
    std::copy(scratch.begin(), scratch.end(), c.entries.begin() + b.first);
}

void cutBoxes(Cut& c, int target) {
    std::vector<std::uint16_t> scratch;
    int boxCount = 1;
    while (boxCount < target && c.listSize > 0) {
        const int h = c.popFront();
        bucketSort(c, c.boxes[std::size_t(h)], scratch);
        Box& old = c.boxes[std::size_t(h)];
        bool split = false;
        Box nb;
        if (old.extent != 0) {
            // The split point is the first entry that carries the running
            // sum past half the pixels, but never the first entry: two colors
            // of 1 and 1000 pixels still part.
            const std::int64_t half = old.pixels / 2;
            std::int64_t s = 0;
            std::uint32_t i = 0;
            for (; i < old.count; ++i) {
                const std::int64_t n = c.counts[c.entries[old.first + i]];
                if (s + n > half && s > 0) break;
                s += n;
            }
            if (i < old.count) {
                nb.first = old.first + i;
                nb.count = old.count - i;
                nb.pixels = old.pixels - s;
                old.count = i;
                old.pixels = s;
                measure(c, old);
                measure(c, nb);
                split = true;
            }
        }
        insert(c, h);
        if (!split) break;
        c.boxes.push_back(nb);
        insert(c, int(c.boxes.size()) - 1);
        ++boxCount;
    }
}

}  // namespace

Result<Dib> MEDIAN_Reduce(const Dib& src, int colors, bool dither, bool progress) {
    const unsigned sbits = src ? src.bitCount() : 0;
    if (!src || src.header().biCompression != kBiRgb || (sbits != 1 && sbits != 4 && sbits != 8 && sbits != 24) ||
        colors < 1 || colors > 256) {
        return fail(kMsgIllegalImage);
    }
    const std::uint16_t bits = colors <= 16 ? 4 : 8;
    Result<Dib> made = DIB_Create(src.width(), src.height(), bits, std::uint32_t(colors));
    if (!made) {
        return fail(kMsgNoMemory);
    }
    Dib out = made.take();
    const std::uint32_t w = src.width(), h = src.height();
    if (progress) {
        THERMO_Open(0, STR_Load(dither ? kStrMedianDither : kStrMedian));
        THERMO_SetRange(0, long(h) * (dither ? 3 : 2));
    }
    Cut c;
    c.counts.reset(new (std::nothrow) std::uint32_t[kKeys]());
    auto boxIndex = std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[kKeys]());
    if (!c.counts || !boxIndex) {
        if (progress) THERMO_Close();
        return fail(kMsgNoMemory);
    }

    SourceRows rows(src);
    for (std::uint32_t y = 0; y < h; ++y) {
        if (progress && y % 16 == 0) THERMO_SetPos(long(y) + 1);
        std::span<const std::uint8_t> s = rows.row(y);
        for (std::uint32_t x = 0; x < w; ++x) ++c.counts[PIX_Key15(s[3 * x + 2], s[3 * x + 1], s[3 * x])];
    }
    if (progress) THERMO_SetPos(long(h) + 1);

    for (unsigned k = 0; k < kKeys; ++k)
        if (c.counts[k]) c.entries.push_back(std::uint16_t(k));
    c.boxes.reserve(std::size_t(colors));
    Box first;
    first.count = std::uint32_t(c.entries.size());
    for (std::uint16_t k : c.entries) first.pixels += c.counts[k];
    c.boxes.push_back(first);
    measure(c, c.boxes[0]);
    c.insertAt(0, 0);
    cutBoxes(c, colors);

    // Each box's color is the count-weighted mean of its 5-bit components.
    for (int k = 0; k < c.listSize; ++k) {
        const Box& b = c.boxes[std::size_t(c.list[k])];
        std::uint64_t sum[3] = {0, 0, 0};
        for (std::uint32_t i = b.first; i < b.first + b.count; ++i) {
            const unsigned key = c.entries[i];
            const std::uint64_t n = c.counts[key];
            for (int a = 0; a < 3; ++a) sum[a] += n * component(key, a);
            boxIndex[key] = std::uint8_t(k);
        }
        const std::uint64_t p = b.pixels > 0 ? std::uint64_t(b.pixels) : 1;
        out.setColor(std::uint32_t(k), Rgb{std::uint8_t(sum[0] / p * 8), std::uint8_t(sum[1] / p * 8),
                                           std::uint8_t(sum[2] / p * 8)});
    }

    for (std::uint32_t y = 0; y < h; ++y) {
        if (progress && (y % 16 == 0 || y == h - 1)) THERMO_SetPos(long(h) + long(y) + 1);
        std::span<const std::uint8_t> s = rows.row(y);
        std::span<std::uint8_t> d = out.row(y);
        if (bits == 8) {
            for (std::uint32_t x = 0; x < w; ++x) d[x] = boxIndex[PIX_Key15(s[3 * x + 2], s[3 * x + 1], s[3 * x])];
        } else {
            for (std::uint32_t x = 0; x < w; ++x) {
                const unsigned v = boxIndex[PIX_Key15(s[3 * x + 2], s[3 * x + 1], s[3 * x])];
                d[x >> 1] = std::uint8_t(d[x >> 1] | ((x & 1) ? v : v << 4));
            }
        }
    }
    // Without working rows the remap reports once and the undithered mapping
    // stays.
    if (dither) (void)PAL_MapImage(src, out, progress);
    if (progress) THERMO_Close();
    return out;
}

}  // namespace hm
