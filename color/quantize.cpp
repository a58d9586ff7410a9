#include "color/quantize.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <tuple>

#include "color/dither.h"
#include "color/pixels.h"
#include "platform/crew.h"
#include "platform/settings.h"

namespace hm {

namespace {

// ---------------------------------------------------------------- threads
// Work is cut into numbered chunks whose results do not depend on which
// thread runs them; the callers combine the chunks in their order, so the
// answer is the same for any number of threads. In a batch the threads come
// from the run's own (see platform/crew.h). Slot 0 is the calling thread:
// only its chunks tell progress.
constexpr int kMaxThreads = 8;

int threadCount(int chunks) { return CREW_Slots(chunks, kMaxThreads); }

template <class F>
void forChunks(int chunks, F&& f) {
    CREW_ForChunks(chunks, kMaxThreads, f);
}

// ---------------------------------------------------------------- progress
// A stretch of QUANT_Reduce's steps: `done` of `total` parts of the work
// lying between steps `from` and `to`. Told from the calling thread after
// each chunk, pass or row it runs, so a caller that keeps its windows alive
// from the step is called every few milliseconds; the values never go back.
class Steps {
public:
    Steps() = default;
    Steps(const std::function<void(int)>* step, int from, int to)
        : step_(step && *step ? step : nullptr), from_(from), to_(to) {}
    void at(std::size_t done, std::size_t total) const {
        if (!step_) return;
        const double share = double(std::min(done, total)) / double(std::max<std::size_t>(total, 1));
        (*step_)(from_ + int(double(to_ - from_) * share));
    }
    // The share of this stretch from `a` to `b` percent.
    Steps part(int a, int b) const {
        return Steps(step_, from_ + (to_ - from_) * a / 100, from_ + (to_ - from_) * b / 100);
    }

private:
    const std::function<void(int)>* step_ = nullptr;
    int from_ = 0, to_ = 0;
};

// ---------------------------------------------------------------- histogram
// 6 bits per channel: cell (r >> 2, g >> 2, b >> 2), with the pixel count and
// the channel sums of the pixels that fall in it.
constexpr int kSide = 64;
constexpr int kCells = kSide * kSide * kSide;

inline int cellOf(int r, int g, int b) { return ((r >> 2) << 12) | ((g >> 2) << 6) | (b >> 2); }

struct Histogram {
    std::unique_ptr<std::uint64_t[]> n, r, g, b;
    bool allocate() {
        n.reset(new (std::nothrow) std::uint64_t[kCells]());
        r.reset(new (std::nothrow) std::uint64_t[kCells]());
        g.reset(new (std::nothrow) std::uint64_t[kCells]());
        b.reset(new (std::nothrow) std::uint64_t[kCells]());
        return n && r && g && b;
    }
};

// A thread's own counts, flushed into the shared histogram before its 32-bit
// sums could overflow (16 Mi pixels of 255 stay below 2^32).
struct LocalCell {
    std::uint32_t n, r, g, b;
};
constexpr std::uint32_t kFlushPixels = 1u << 24;

bool buildHistogram(const Dib& src, Histogram& h, const Steps& steps) {
    if (!h.allocate()) return false;
    const std::uint32_t height = src.height(), width = src.width();
    const std::uint32_t rowsPerChunk = std::max<std::uint32_t>(1, (1u << 18) / std::max<std::uint32_t>(width, 1));
    const int chunks = int((height + rowsPerChunk - 1) / rowsPerChunk);
    // A slot's counts are made when a thread first takes it.
    std::vector<std::unique_ptr<LocalCell[]>> local(std::size_t(threadCount(chunks)));
    std::vector<std::uint32_t> pending(local.size(), 0);
    std::atomic<bool> outOfMemory{false};
    std::mutex m;
    auto flush = [&](int slot) {
        std::lock_guard<std::mutex> lock(m);
        LocalCell* c = local[std::size_t(slot)].get();
        if (!c) return;
        for (int i = 0; i < kCells; ++i) {
            if (!c[i].n) continue;
            h.n[i] += c[i].n;
            h.r[i] += c[i].r;
            h.g[i] += c[i].g;
            h.b[i] += c[i].b;
            c[i] = LocalCell{0, 0, 0, 0};
        }
        pending[std::size_t(slot)] = 0;
    };
    forChunks(chunks, [&](int chunk, int slot) {
        if (slot == 0) steps.at(std::size_t(chunk), std::size_t(chunks));
        SourceRows rows(src);
        std::unique_ptr<LocalCell[]>& l = local[std::size_t(slot)];
        if (!l) l.reset(new (std::nothrow) LocalCell[kCells]());
        if (!l) {
            outOfMemory = true;
            return;
        }
        LocalCell* c = l.get();
        const std::uint32_t y0 = std::uint32_t(chunk) * rowsPerChunk, y1 = std::min(height, y0 + rowsPerChunk);
        for (std::uint32_t y = y0; y < y1; ++y) {
            if (pending[std::size_t(slot)] + width > kFlushPixels) flush(slot);
            std::span<const std::uint8_t> s = rows.row(y);
            for (std::uint32_t x = 0; x < width; ++x) {
                const int bb = s[3 * x], gg = s[3 * x + 1], rr = s[3 * x + 2];
                LocalCell& e = c[cellOf(rr, gg, bb)];
                ++e.n;
                e.r += std::uint32_t(rr);
                e.g += std::uint32_t(gg);
                e.b += std::uint32_t(bb);
            }
            pending[std::size_t(slot)] += width;
        }
    });
    for (int s = 0; s < int(local.size()); ++s) flush(s);
    return !outOfMemory.load();
}

// The distinct colors of the image when there are at most `limit`, else an
// empty list.
std::vector<Rgb> fewColors(const Dib& src, const Histogram& h, int limit, const Steps& steps) {
    int used = 0;
    for (int i = 0; i < kCells && used <= limit; ++i) used += h.n[i] != 0;
    if (used > limit) return {};
    // One bit per 24-bit color.
    std::vector<std::uint64_t> seen(std::size_t(1) << 18, 0);
    int distinct = 0;
    SourceRows rows(src);
    for (std::uint32_t y = 0; y < src.height(); ++y) {
        steps.at(y, src.height());
        std::span<const std::uint8_t> s = rows.row(y);
        for (std::uint32_t x = 0; x < src.width(); ++x) {
            const std::uint32_t key = (std::uint32_t(s[3 * x + 2]) << 16) | (std::uint32_t(s[3 * x + 1]) << 8) | s[3 * x];
            std::uint64_t& word = seen[key >> 6];
            const std::uint64_t bit = std::uint64_t(1) << (key & 63);
            if (word & bit) continue;
            if (++distinct > limit) return {};
            word |= bit;
        }
    }
    std::vector<Rgb> out;
    for (std::size_t i = 0; i < seen.size(); ++i)
        for (std::uint64_t w = seen[i]; w; w &= w - 1) {
            const std::uint32_t k = std::uint32_t(i << 6) | std::uint32_t(__builtin_ctzll(w));
            out.push_back(Rgb{std::uint8_t(k >> 16), std::uint8_t(k >> 8), std::uint8_t(k)});
        }
    return out;
}

// ---------------------------------------------------------------- Wu's cut
// Cumulative moments over a 65^3 grid (index 0 is the empty border), and the
// boxes of the cut as half-open ranges (lo, hi] of cell coordinates + 1.
constexpr int kM = kSide + 1;
inline int mi(int r, int g, int b) { return (r * kM + g) * kM + b; }

struct Moments {
    std::vector<double> w, r, g, b, q;  // count, channel sums, sum of squares
};

struct WuBox {
    int lo[3], hi[3];
};

template <class V>
double volume(const WuBox& x, const V& m) {
    return m[mi(x.hi[0], x.hi[1], x.hi[2])] - m[mi(x.hi[0], x.hi[1], x.lo[2])] - m[mi(x.hi[0], x.lo[1], x.hi[2])] +
           m[mi(x.hi[0], x.lo[1], x.lo[2])] - m[mi(x.lo[0], x.hi[1], x.hi[2])] + m[mi(x.lo[0], x.hi[1], x.lo[2])] +
           m[mi(x.lo[0], x.lo[1], x.hi[2])] - m[mi(x.lo[0], x.lo[1], x.lo[2])];
}

// The moment of the box with coordinate `axis` replaced by `pos` as its upper
// bound, minus what lies below its lower bound: the sum over (lo, pos].
template <class V>
double partial(const WuBox& x, int axis, int pos, const V& m) {
    WuBox y = x;
    y.hi[axis] = pos;
    return volume(y, m);
}

void cumulate(std::vector<double>& v) {
    for (int r = 1; r < kM; ++r)
        for (int g = 1; g < kM; ++g)
            for (int b = 1; b < kM; ++b) v[std::size_t(mi(r, g, b))] += v[std::size_t(mi(r, g, b - 1))];
    for (int r = 1; r < kM; ++r)
        for (int g = 1; g < kM; ++g)
            for (int b = 1; b < kM; ++b) v[std::size_t(mi(r, g, b))] += v[std::size_t(mi(r, g - 1, b))];
    for (int r = 1; r < kM; ++r)
        for (int g = 1; g < kM; ++g)
            for (int b = 1; b < kM; ++b) v[std::size_t(mi(r, g, b))] += v[std::size_t(mi(r - 1, g, b))];
}

Moments moments(const Histogram& h) {
    Moments m;
    const std::size_t n = std::size_t(kM) * kM * kM;
    m.w.assign(n, 0);
    m.r.assign(n, 0);
    m.g.assign(n, 0);
    m.b.assign(n, 0);
    m.q.assign(n, 0);
    for (int r = 0; r < kSide; ++r)
        for (int g = 0; g < kSide; ++g)
            for (int b = 0; b < kSide; ++b) {
                const int c = (r << 12) | (g << 6) | b;
                if (!h.n[c]) continue;
                const std::size_t i = std::size_t(mi(r + 1, g + 1, b + 1));
                const double w = double(h.n[c]), sr = double(h.r[c]), sg = double(h.g[c]), sb = double(h.b[c]);
                m.w[i] = w;
                m.r[i] = sr;
                m.g[i] = sg;
                m.b[i] = sb;
                // The spread inside a cell is small and the same for every
                // cut; the squares of the cell's mean carry the rest.
                m.q[i] = (sr * sr + sg * sg + sb * sb) / w;
            }
    cumulate(m.w);
    cumulate(m.r);
    cumulate(m.g);
    cumulate(m.b);
    cumulate(m.q);
    return m;
}

double variance(const WuBox& x, const Moments& m) {
    const double w = volume(x, m.w);
    if (w <= 0) return 0;
    const double r = volume(x, m.r), g = volume(x, m.g), b = volume(x, m.b);
    return volume(x, m.q) - (r * r + g * g + b * b) / w;
}

// The best cut of box x along `axis`: the position and the gain (between-part
// sum of squares), or a gain below 0 when no cut leaves both parts filled.
double bestCut(const WuBox& x, int axis, const Moments& m, int& at) {
    const double wr = volume(x, m.r), wg = volume(x, m.g), wb = volume(x, m.b), ww = volume(x, m.w);
    double best = -1;
    at = -1;
    for (int p = x.lo[axis] + 1; p < x.hi[axis]; ++p) {
        const double w = partial(x, axis, p, m.w);
        if (w <= 0) continue;
        const double w2 = ww - w;
        if (w2 <= 0) break;
        const double r = partial(x, axis, p, m.r), g = partial(x, axis, p, m.g), b = partial(x, axis, p, m.b);
        const double r2 = wr - r, g2 = wg - g, b2 = wb - b;
        const double gain = (r * r + g * g + b * b) / w + (r2 * r2 + g2 * g2 + b2 * b2) / w2;
        if (gain > best) {
            best = gain;
            at = p;
        }
    }
    return best;
}

bool splitBox(WuBox& a, WuBox& b, const Moments& m) {
    int at[3];
    double gain[3];
    for (int axis = 0; axis < 3; ++axis) gain[axis] = bestCut(a, axis, m, at[axis]);
    int axis = 0;
    if (gain[1] > gain[axis]) axis = 1;
    if (gain[2] > gain[axis]) axis = 2;
    if (at[axis] < 0) return false;
    b = a;
    a.hi[axis] = at[axis];
    b.lo[axis] = at[axis];
    return true;
}

struct Center {
    double r, g, b;
};

std::vector<Center> wuCut(const Moments& m, int colors) {
    std::vector<WuBox> boxes;
    std::vector<double> var;
    boxes.push_back(WuBox{{0, 0, 0}, {kSide, kSide, kSide}});
    var.push_back(variance(boxes[0], m));
    while (int(boxes.size()) < colors) {
        int next = -1;
        for (int i = 0; i < int(boxes.size()); ++i)
            if (var[std::size_t(i)] > 0 && (next < 0 || var[std::size_t(i)] > var[std::size_t(next)])) next = i;
        if (next < 0) break;
        WuBox b{};
        if (!splitBox(boxes[std::size_t(next)], b, m)) {
            var[std::size_t(next)] = 0;
            continue;
        }
        boxes.push_back(b);
        var[std::size_t(next)] = variance(boxes[std::size_t(next)], m);
        var.push_back(variance(b, m));
    }
    std::vector<Center> out;
    for (const WuBox& x : boxes) {
        const double w = volume(x, m.w);
        if (w > 0) out.push_back(Center{volume(x, m.r) / w, volume(x, m.g) / w, volume(x, m.b) / w});
    }
    return out;
}

// The weights of red, green and blue in the distance the palette is fitted
// by. The eye tells greens apart best and blues worst; the weights move
// entries toward what it sees, at some cost in plain RGB error (measured on
// the benchmark photo: see bench/quality.sh). Pixels are always mapped by
// plain RGB distance, which is what keeps that cost small.
struct Weights {
    float w[3];
};

Weights weightsFor(int colors, bool dither) {
    if (colors > 16) return Weights{{2, 3, 1}};
    // With few entries and no dither, plain distances do best on both
    // counts; a dither mixes neighbours, which the weights help it choose.
    return dither ? Weights{{3, 4, 2}} : Weights{{1, 1, 1}};
}

// ---------------------------------------------------------------- k-means
// Lloyd's passes over the filled cells (each its mean color, weighted by its
// pixels). The nearest center is found from the point's previous center:
// another center can only be nearer when it lies within twice the point's
// distance of that center, and each center's others are kept by distance.
struct Point {
    float r, g, b;
    float w;
};

struct Neighbours {
    int k = 0;
    std::vector<std::uint16_t> order;  // k lists of k - 1 center numbers
    std::vector<float> dist;           // their distances to the list's center
    // Each center's list on its own, so that they can be made in parallel.
    void build(const std::vector<Center>& c, const Weights& kw) {
        k = int(c.size());
        order.assign(std::size_t(k) * std::size_t(std::max(k - 1, 0)), 0);
        dist.assign(order.size(), 0);
        constexpr int kPer = 16;
        forChunks((k + kPer - 1) / kPer, [&](int chunk, int) {
            for (int i = chunk * kPer; i < std::min(k, (chunk + 1) * kPer); ++i) list(c, kw, i);
        });
    }

private:
    void list(const std::vector<Center>& c, const Weights& kw, int i) {
        std::vector<std::pair<float, int>> tmp;
        tmp.reserve(std::size_t(k));
        for (int j = 0; j < k; ++j) {
            if (j == i) continue;
            const double dr = c[std::size_t(i)].r - c[std::size_t(j)].r, dg = c[std::size_t(i)].g - c[std::size_t(j)].g,
                         db = c[std::size_t(i)].b - c[std::size_t(j)].b;
            tmp.emplace_back(float(std::sqrt(kw.w[0] * dr * dr + kw.w[1] * dg * dg + kw.w[2] * db * db)), j);
        }
        std::sort(tmp.begin(), tmp.end());
        for (int j = 0; j < k - 1; ++j) {
            order[std::size_t(i) * std::size_t(k - 1) + std::size_t(j)] = std::uint16_t(tmp[std::size_t(j)].second);
            dist[std::size_t(i) * std::size_t(k - 1) + std::size_t(j)] = tmp[std::size_t(j)].first;
        }
    }
};

inline float dist2(const Point& p, const Center& c, const Weights& k) {
    const float dr = p.r - float(c.r), dg = p.g - float(c.g), db = p.b - float(c.b);
    return k.w[0] * dr * dr + k.w[1] * dg * dg + k.w[2] * db * db;
}

void kmeans(const std::vector<Point>& pts, std::vector<Center>& centers, int passes, const Weights& kw,
            const Steps& steps) {
    const int k = int(centers.size());
    if (k < 2 || pts.empty()) return;
    std::vector<std::uint16_t> label(pts.size(), 0);
    // The first labels: the nearest center by a plain scan.
    constexpr std::size_t kChunk = 4096;
    const int chunks = int((pts.size() + kChunk - 1) / kChunk);
    forChunks(chunks, [&](int chunk, int slot) {
        if (slot == 0) steps.at(0, std::size_t(passes));
        const std::size_t i0 = std::size_t(chunk) * kChunk, i1 = std::min(pts.size(), i0 + kChunk);
        for (std::size_t i = i0; i < i1; ++i) {
            float best = dist2(pts[i], centers[0], kw);
            int bi = 0;
            for (int j = 1; j < k; ++j) {
                const float d = dist2(pts[i], centers[std::size_t(j)], kw);
                if (d < best) {
                    best = d;
                    bi = j;
                }
            }
            label[i] = std::uint16_t(bi);
        }
    });
    struct Acc {
        double w, r, g, b;
    };
    std::vector<Acc> acc(std::size_t(chunks) * std::size_t(k));
    Neighbours nb;
    for (int pass = 0; pass < passes; ++pass) {
        steps.at(std::size_t(pass), std::size_t(passes));
        // Centers from the labels, summed chunk by chunk in order.
        std::fill(acc.begin(), acc.end(), Acc{0, 0, 0, 0});
        forChunks(chunks, [&](int chunk, int slot) {
            if (slot == 0) steps.at(std::size_t(pass), std::size_t(passes));
            Acc* a = acc.data() + std::size_t(chunk) * std::size_t(k);
            const std::size_t i0 = std::size_t(chunk) * kChunk, i1 = std::min(pts.size(), i0 + kChunk);
            for (std::size_t i = i0; i < i1; ++i) {
                Acc& e = a[label[i]];
                const Point& p = pts[i];
                e.w += p.w;
                e.r += double(p.w) * p.r;
                e.g += double(p.w) * p.g;
                e.b += double(p.w) * p.b;
            }
        });
        for (int j = 0; j < k; ++j) {
            Acc s{0, 0, 0, 0};
            for (int c = 0; c < chunks; ++c) {
                const Acc& e = acc[std::size_t(c) * std::size_t(k) + std::size_t(j)];
                s.w += e.w;
                s.r += e.r;
                s.g += e.g;
                s.b += e.b;
            }
            if (s.w > 0) centers[std::size_t(j)] = Center{s.r / s.w, s.g / s.w, s.b / s.w};
        }
        if (pass + 1 == passes) break;
        // New labels.
        nb.build(centers, kw);
        std::atomic<int> changed{0};
        forChunks(chunks, [&](int chunk, int slot) {
            if (slot == 0) steps.at(std::size_t(pass), std::size_t(passes));
            const std::size_t i0 = std::size_t(chunk) * kChunk, i1 = std::min(pts.size(), i0 + kChunk);
            int moved = 0;
            for (std::size_t i = i0; i < i1; ++i) {
                const int c = label[i];
                const float d0 = dist2(pts[i], centers[std::size_t(c)], kw);
                const float reach = 2 * std::sqrt(d0);
                float best = d0;
                int bi = c;
                const std::uint16_t* o = nb.order.data() + std::size_t(c) * std::size_t(k - 1);
                const float* od = nb.dist.data() + std::size_t(c) * std::size_t(k - 1);
                for (int j = 0; j < k - 1 && od[j] < reach; ++j) {
                    const float d = dist2(pts[i], centers[o[j]], kw);
                    if (d < best || (d == best && o[j] < bi)) {
                        best = d;
                        bi = o[j];
                    }
                }
                if (bi != c) {
                    label[i] = std::uint16_t(bi);
                    ++moved;
                }
            }
            changed += moved;
        });
        if (changed.load() == 0) break;
    }
}

std::vector<Point> cellPoints(const Histogram& h) {
    std::vector<Point> pts;
    for (int i = 0; i < kCells; ++i) {
        if (!h.n[i]) continue;
        const double n = double(h.n[i]);
        pts.push_back(Point{float(double(h.r[i]) / n), float(double(h.g[i]) / n), float(double(h.b[i]) / n), float(n)});
    }
    return pts;
}

// Darkest first, which also makes the order independent of the cut's.
void darkestFirst(std::vector<Rgb>& pal) {
    std::sort(pal.begin(), pal.end(), [](const Rgb& a, const Rgb& b) {
        const int la = 299 * a.r + 587 * a.g + 114 * a.b, lb = 299 * b.r + 587 * b.g + 114 * b.b;
        if (la != lb) return la < lb;
        return std::tie(a.r, a.g, a.b) < std::tie(b.r, b.g, b.b);
    });
}

std::uint8_t toByte(double v) { return std::uint8_t(std::clamp(std::lround(v), 0l, 255l)); }

// ---------------------------------------------------------------- nearest entry
// Candidate lists per 5-bit cell (8 levels a side): the entries that can be
// the nearest to some color of the cell, by their least distance to the cell,
// nearest first. An entry farther from the whole cell than another entry's
// farthest point is never the answer.
constexpr int kCandSide = 32;
inline int candCell(int r, int g, int b) { return ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3); }
constexpr int kCandCells = kCandSide * kCandSide * kCandSide;

struct Candidate {
    std::int32_t dmin;
    std::uint8_t index;
};

class NearestIndex {
public:
    explicit NearestIndex(const std::vector<Rgb>& palette) : pal_(palette) {
        for (std::size_t i = 0; i < pal_.size(); ++i) {
            r_[i] = pal_[i].r;
            g_[i] = pal_[i].g;
            b_[i] = pal_[i].b;
        }
    }
    bool allocate() {
        lists_.reset(new (std::nothrow) std::vector<Candidate>[kCandCells]);
        return bool(lists_);
    }
    // Builds the lists of the marked cells, in parallel.
    void prepare(const std::vector<std::uint8_t>& used, const Steps& steps) {
        std::vector<int> cells;
        for (int c = 0; c < kCandCells; ++c)
            if (used[std::size_t(c)]) cells.push_back(c);
        constexpr int kPer = 256;
        const int chunks = int((cells.size() + kPer - 1) / kPer);
        forChunks(chunks, [&](int chunk, int slot) {
            if (slot == 0) steps.at(std::size_t(chunk), std::size_t(chunks));
            const std::size_t i0 = std::size_t(chunk) * kPer, i1 = std::min(cells.size(), i0 + kPer);
            for (std::size_t i = i0; i < i1; ++i) build(cells[i]);
        });
    }
    // Not for use from several threads on cells not prepared.
    unsigned nearest(int r, int g, int b) {
        const int cell = candCell(r, g, b);
        std::vector<Candidate>& list = lists_[std::size_t(cell)];
        if (list.empty()) build(cell);
        std::int32_t best = INT32_MAX;
        unsigned bi = 0;
        for (const Candidate& c : list) {
            if (c.dmin > best) break;
            const int dr = r - r_[c.index], dg = g - g_[c.index], db = b - b_[c.index];
            const std::int32_t d = dr * dr + dg * dg + db * db;
            if (d < best || (d == best && c.index < bi)) {
                best = d;
                bi = c.index;
            }
        }
        return bi;
    }

private:
    void build(int cell) {
        const int lo[3] = {(cell >> 10) * 8, ((cell >> 5) & 31) * 8, (cell & 31) * 8};
        const int n = int(pal_.size());
        std::int32_t thr = INT32_MAX;
        std::int32_t dmin[256];
        for (int i = 0; i < n; ++i) {
            const int p[3] = {r_[i], g_[i], b_[i]};
            std::int32_t mn = 0, mx = 0;
            for (int a = 0; a < 3; ++a) {
                const int l = lo[a], h = lo[a] + 7;
                const int dl = p[a] - l, dh = p[a] - h;
                const int near = p[a] < l ? l - p[a] : p[a] > h ? p[a] - h : 0;
                mn += near * near;
                mx += std::max(dl * dl, dh * dh);
            }
            dmin[i] = mn;
            thr = std::min(thr, mx);
        }
        std::vector<Candidate> list;
        for (int i = 0; i < n; ++i)
            if (dmin[i] <= thr) list.push_back(Candidate{dmin[i], std::uint8_t(i)});
        std::sort(list.begin(), list.end(), [](const Candidate& a, const Candidate& b) {
            return a.dmin != b.dmin ? a.dmin < b.dmin : a.index < b.index;
        });
        lists_[std::size_t(cell)] = std::move(list);
    }

    const std::vector<Rgb>& pal_;
    std::int16_t r_[256] = {}, g_[256] = {}, b_[256] = {};
    std::unique_ptr<std::vector<Candidate>[]> lists_;
};

template <int Bits>
inline void putIndex(std::span<std::uint8_t> out, std::uint32_t x, unsigned v) {
    if constexpr (Bits == 4) {
        if (x & 1) out[x >> 1] = std::uint8_t((out[x >> 1] & 0xF0) | v);
        else out[x >> 1] = std::uint8_t((out[x >> 1] & 0x0F) | (v << 4));
    } else {
        out[x] = std::uint8_t(v);
    }
}

template <int Bits>
void mapPlain(const Dib& src, Dib& dst, NearestIndex& index, const Steps& steps) {
    const std::uint32_t h = src.height(), w = src.width();
    const std::uint32_t rowsPerChunk = std::max<std::uint32_t>(1, (1u << 16) / std::max<std::uint32_t>(w, 1));
    const int chunks = int((h + rowsPerChunk - 1) / rowsPerChunk);
    forChunks(chunks, [&](int chunk, int slot) {
        if (slot == 0) steps.at(std::size_t(chunk), std::size_t(chunks));
        SourceRows rows(src);
        const std::uint32_t y0 = std::uint32_t(chunk) * rowsPerChunk, y1 = std::min(h, y0 + rowsPerChunk);
        for (std::uint32_t y = y0; y < y1; ++y) {
            std::span<const std::uint8_t> s = rows.row(y);
            std::span<std::uint8_t> out = dst.row(y);
            std::uint32_t last = 0xFFFFFFFFu;
            unsigned idx = 0;
            for (std::uint32_t x = 0; x < w; ++x) {
                const std::uint32_t key = (std::uint32_t(s[3 * x + 2]) << 16) | (std::uint32_t(s[3 * x + 1]) << 8) | s[3 * x];
                if (key != last) {
                    idx = index.nearest(s[3 * x + 2], s[3 * x + 1], s[3 * x]);
                    last = key;
                }
                putIndex<Bits>(out, x, idx);
            }
        }
    });
}

// ---------------------------------------------------------------- dither
// Error diffusion over the palette: serpentine rows, the weights of the
// chosen kernel, and two guards against noise. Each pixel passes on only a
// share of its error that falls with the contrast around it in the source
// (noise and edges hide the error they carry, and spreading it there only
// makes more noise), and the error a pixel carries is limited, so that a run
// of far colors cannot build a streak. The diffused value is the source
// plus the error, so the mean color stays where it is.
struct Tap {
    int row, offset;
    float weight;
};

template <class K>
std::array<Tap, K::kTerms.size()> tapsOf() {
    std::array<Tap, K::kTerms.size()> taps{};
    for (std::size_t i = 0; i < taps.size(); ++i) {
        const KernelTerm& t = K::kTerms[i];
        const float f = t.div ? float(t.mul) / float(t.div) : float(t.mul) / float(1 << t.shift);
        taps[i] = Tap{t.row, t.offset, f};
    }
    // The truncated weights of some kernels sum below 1; the diffusion here
    // passes on the whole of the error it keeps.
    float sum = 0;
    for (const Tap& t : taps) sum += t.weight;
    if (sum > 0)
        for (Tap& t : taps) t.weight /= sum;
    return taps;
}

struct DitherTuning {
    float limit;     // the largest error a channel carries
    float contrast;  // the local contrast at which the share kept halves
    float share;     // the share passed on where the source has contrast (all in flat fields)
    bool curvature;  // contrast as curvature rather than the largest step
};

// Contrast (the largest channel step to a neighbour) below which a pixel
// counts as part of a flat field.
constexpr float kFlatContrast = 8.f;

DitherTuning tuningFor(std::size_t colors) {
    // Fewer colors leave larger steps between entries: the error allowed
    // grows with them. The figures are the best balance of RGB error and
    // seen error measured on the benchmark photo.
    if (colors <= 16) return DitherTuning{64.f, 56.f, 0.7f, false};
    if (colors <= 64) return DitherTuning{40.f, 48.f, 0.75f, false};
    return DitherTuning{24.f, 40.f, 1.f, true};
}

// What a dithered mapping tells its caller: per entry the count and the
// red, green and blue sums of the values it was chosen for (the source plus
// the error carried to it), and the squared error of the picture drawn.
struct DitherTally {
    std::vector<double> targets;
    double squaredError = 0;
};

template <int Bits, class K>
bool mapDither(const Dib& src, Dib& dst, const std::vector<Rgb>& palette, NearestIndex& index, DitherTally* tally,
               const Steps& steps) {
    const auto taps = tapsOf<K>();
    const int rowsNeeded = K::kRows;
    const std::uint32_t h = src.height(), w = src.width();
    const std::size_t margin = 4, stride = std::size_t(w) + 2 * margin;
    std::unique_ptr<float[]> err(new (std::nothrow) float[stride * 3 * std::size_t(rowsNeeded)]());
    // Three source rows (above, this, below) for the contrast.
    std::unique_ptr<std::uint8_t[]> around(new (std::nothrow) std::uint8_t[std::size_t(w) * 9]);
    std::unique_ptr<float[]> keepRow(new (std::nothrow) float[w]);
    if (!err || !around || !keepRow) return false;
    DitherTuning tune = tuningFor(palette.size());
    // A palette whose entries lie far apart needs larger errors to mix them:
    // the limits grow with the typical distance between neighbouring entries.
    {
        std::vector<float> gaps;
        for (std::size_t i = 0; i < palette.size(); ++i) {
            float g = 1e9f;
            for (std::size_t j = 0; j < palette.size(); ++j) {
                if (i == j) continue;
                const float dr = float(palette[i].r - palette[j].r), dg = float(palette[i].g - palette[j].g),
                            db = float(palette[i].b - palette[j].b);
                g = std::min(g, std::max({std::abs(dr), std::abs(dg), std::abs(db)}));
            }
            if (palette.size() > 1) gaps.push_back(g);
        }
        if (!gaps.empty()) {
            std::nth_element(gaps.begin(), gaps.begin() + std::ptrdiff_t(gaps.size() / 2), gaps.end());
            const float gap = gaps[gaps.size() / 2];
            tune.limit = std::max(tune.limit, 2 * gap);
        }
    }
    std::vector<float*> rows(static_cast<std::size_t>(rowsNeeded), nullptr);
    for (int i = 0; i < rowsNeeded; ++i) rows[std::size_t(i)] = err.get() + std::size_t(i) * stride * 3 + margin * 3;
    SourceRows source(src);
    auto load = [&](std::uint32_t y, int slot) {
        const std::span<const std::uint8_t> row = source.row(y);
        std::copy(row.begin(), row.end(), around.get() + std::size_t(slot) * w * 3);
    };
    load(0, 1);
    if (h > 1) load(1, 2);
    else std::memcpy(around.get() + std::size_t(w) * 6, around.get() + std::size_t(w) * 3, std::size_t(w) * 3);
    std::memcpy(around.get(), around.get() + std::size_t(w) * 3, std::size_t(w) * 3);
    for (std::uint32_t y = 0; y < h; ++y) {
        steps.at(y, h);
        const std::uint8_t* up = around.get();
        const std::uint8_t* s = around.get() + std::size_t(w) * 3;
        const std::uint8_t* down = around.get() + std::size_t(w) * 6;
        std::span<std::uint8_t> out = dst.row(y);
        const bool ltr = (y & 1) == 0;
        const int dir = ltr ? 1 : -1;
        float* e0 = rows[0];
        // The contrast: the largest channel difference to the four
        // neighbours in the source. Where the source is flat every error
        // travels on; with contrast the share falls.
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::size_t xl = x > 0 ? x - 1 : x, xr = x + 1 < w ? x + 1 : x;
            int c = 0;
            if (!tune.curvature) {
                for (int a = 0; a < 3; ++a) {
                    const int v = s[3 * x + a];
                    c = std::max(c, std::abs(v - s[3 * xl + a]));
                    c = std::max(c, std::abs(v - s[3 * xr + a]));
                    c = std::max(c, std::abs(v - up[3 * x + a]));
                    c = std::max(c, std::abs(v - down[3 * x + a]));
                }
            } else {
                // The lesser of the curvatures across and down, summed over
                // the channels: a straight edge or a gradient curves along
                // one direction only and keeps its dither, noise curves both
                // ways and loses it.
                for (int a = 0; a < 3; ++a) {
                    const int v = 2 * s[3 * x + a];
                    c += std::min(std::abs(v - s[3 * xl + a] - s[3 * xr + a]), std::abs(v - up[3 * x + a] - down[3 * x + a]));
                }
                c *= 3;
            }
            const float share = 1.f - (1.f - tune.share) * std::min(1.f, float(c) / kFlatContrast);
            keepRow[x] = share * tune.contrast / (tune.contrast + float(c));
        }
        std::int64_t rowError = 0;
        for (std::uint32_t p = 0; p < w; ++p) {
            const std::uint32_t x = ltr ? p : w - 1 - p;
            const float keep = keepRow[x];
            float v[3];
            for (int a = 0; a < 3; ++a) {
                const float e = std::clamp(e0[3 * x + a], -tune.limit, tune.limit);
                v[a] = std::clamp(float(s[3 * x + a]) + e, 0.f, 255.f);
            }
            const unsigned idx = index.nearest(int(v[2] + 0.5f), int(v[1] + 0.5f), int(v[0] + 0.5f));
            putIndex<Bits>(out, x, idx);
            const Rgb& q = palette[idx];
            if (tally) {
                double* t = tally->targets.data() + 4 * idx;
                t[0] += 1;
                t[1] += v[2];
                t[2] += v[1];
                t[3] += v[0];
                const int er = s[3 * x + 2] - q.r, eg = s[3 * x + 1] - q.g, eb = s[3 * x] - q.b;
                rowError += er * er + eg * eg + eb * eb;
            }
            const float d[3] = {(v[0] - q.b) * keep, (v[1] - q.g) * keep, (v[2] - q.r) * keep};
            for (const Tap& t : taps) {
                float* e = rows[std::size_t(t.row)] + 3 * (std::ptrdiff_t(x) + dir * t.offset);
                e[0] += d[0] * t.weight;
                e[1] += d[1] * t.weight;
                e[2] += d[2] * t.weight;
            }
        }
        if (tally) tally->squaredError += double(rowError);
        // The next row's errors come first; the oldest row, cleared, last.
        float* first = rows[0];
        for (int i = 0; i + 1 < rowsNeeded; ++i) rows[std::size_t(i)] = rows[std::size_t(i) + 1];
        rows[std::size_t(rowsNeeded) - 1] = first;
        std::fill_n(first - margin * 3, stride * 3, 0.f);
        // Shift the source rows.
        std::memmove(around.get(), around.get() + std::size_t(w) * 3, std::size_t(w) * 6);
        if (y + 2 < h) load(y + 2, 2);
        else std::memcpy(around.get() + std::size_t(w) * 6, around.get() + std::size_t(w) * 3, std::size_t(w) * 3);
    }
    return true;
}

bool takesSource(const Dib& src) {
    if (!src || src.header().biCompression != kBiRgb || src.header().biWidth <= 0 || src.header().biHeight <= 0)
        return false;
    const unsigned bits = src.bitCount();
    return bits == 1 || bits == 4 || bits == 8 || bits == 24;
}

Result<void> mapPixels(const Dib& src, Dib& dst, const std::vector<Rgb>& palette, QuantMapping how, DitherTally* tally,
                       const Steps& steps);

// The palette of QUANT_Palette, its progress told as it goes.
Result<std::vector<Rgb>> fitPalette(const Dib& src, int colors, bool forDither, const Steps& steps);

}  // namespace

int QUANT_Method() { return SET_Get(kSetPaletteMethod) == kPaletteClassic ? kPaletteClassic : kPaletteBest; }

Result<std::vector<Rgb>> QUANT_Palette(const Dib& src, int colors, bool forDither,
                                       const std::function<void(int step)>& step) {
    return fitPalette(src, colors, forDither, Steps(&step, 0, kQuantStep));
}

Result<void> QUANT_Map(const Dib& src, Dib& dst, const std::vector<Rgb>& palette, QuantMapping how) {
    return mapPixels(src, dst, palette, how, nullptr, Steps());
}

namespace {

Result<std::vector<Rgb>> fitPalette(const Dib& src, int colors, bool forDither, const Steps& steps) {
    if (!takesSource(src) || colors < 1 || colors > 256) return fail(kMsgIllegalImage);
    Histogram h;
    if (!buildHistogram(src, h, steps.part(0, 25))) return fail(kMsgNoMemory);
    steps.at(25, 100);
    std::vector<Rgb> few = fewColors(src, h, colors, steps.part(25, 30));
    if (!few.empty()) {
        darkestFirst(few);
        return few;
    }
    Moments m = moments(h);
    std::vector<Center> centers = wuCut(m, colors);
    m = Moments{};
    const std::vector<Point> pts = cellPoints(h);
    steps.at(30, 100);
    kmeans(pts, centers, colors <= 16 ? 24 : 12, weightsFor(colors, forDither), steps.part(30, 100));
    std::vector<Rgb> pal;
    for (const Center& c : centers) pal.push_back(Rgb{toByte(c.r), toByte(c.g), toByte(c.b)});
    darkestFirst(pal);
    pal.erase(std::unique(pal.begin(), pal.end()), pal.end());
    return pal;
}

Result<void> mapPixels(const Dib& src, Dib& dst, const std::vector<Rgb>& palette, QuantMapping how, DitherTally* tally,
                       const Steps& steps) {
    if (!takesSource(src) || !dst || (dst.bitCount() != 4 && dst.bitCount() != 8) || palette.empty() ||
        palette.size() > (1u << dst.bitCount()) || src.width() != dst.width() || src.height() != dst.height())
        return fail(kMsgIllegalImage);
    NearestIndex index(palette);
    if (!index.allocate()) return fail(kMsgNoMemory);
    // Every cell the image touches gets its list first, so that the rows can
    // be mapped in parallel (and a dither finds most of its lists made).
    std::vector<std::uint8_t> used(kCandCells, 0);
    {
        const std::uint32_t h = src.height(), w = src.width();
        const std::uint32_t rowsPerChunk = std::max<std::uint32_t>(1, (1u << 18) / w);
        const int chunks = int((h + rowsPerChunk - 1) / rowsPerChunk);
        std::vector<std::vector<std::uint8_t>> marks(std::size_t(threadCount(chunks)));
        forChunks(chunks, [&](int chunk, int slot) {
            if (slot == 0) steps.at(std::size_t(chunk) * 15, std::size_t(chunks) * 100);
            std::vector<std::uint8_t>& m = marks[std::size_t(slot)];
            if (m.empty()) m.assign(kCandCells, 0);
            SourceRows rows(src);
            const std::uint32_t y0 = std::uint32_t(chunk) * rowsPerChunk, y1 = std::min(h, y0 + rowsPerChunk);
            for (std::uint32_t y = y0; y < y1; ++y) {
                std::span<const std::uint8_t> s = rows.row(y);
                for (std::uint32_t x = 0; x < w; ++x) m[std::size_t(candCell(s[3 * x + 2], s[3 * x + 1], s[3 * x]))] = 1;
            }
        });
        for (const std::vector<std::uint8_t>& m : marks)
            for (std::size_t i = 0; i < m.size(); ++i) used[i] |= m[i];
    }
    index.prepare(used, steps.part(15, 25));
    if (how.dither) {
        const int type = how.ditherType >= kDitherQrvFast && how.ditherType <= kDitherStevenson ? how.ditherType
                                                                                              : kDitherFloydSteinberg;
        const bool ok = DITHER_WithKernel(type, [&](auto k) {
            using K = decltype(k);
            return dst.bitCount() == 4 ? mapDither<4, K>(src, dst, palette, index, tally, steps.part(25, 100))
                                       : mapDither<8, K>(src, dst, palette, index, tally, steps.part(25, 100));
        });
        if (!ok) return fail(kMsgNoMemory);
        return {};
    }
    if (dst.bitCount() == 4) mapPlain<4>(src, dst, index, steps.part(25, 100));
    else mapPlain<8>(src, dst, index, steps.part(25, 100));
    return {};
}

}  // namespace

Result<Dib> QUANT_Reduce(const Dib& src, int colors, QuantMapping how, const std::function<void(int step)>& step) {
    if (!takesSource(src) || colors < 2 || colors > 256) return fail(kMsgIllegalImage);
    const std::function<void(int)>* told = step ? &step : nullptr;
    Result<std::vector<Rgb>> pal = fitPalette(src, colors, how.dither, Steps(told, 0, kQuantStep));
    if (!pal) return fail(pal.error());
    if (step) step(kQuantStep);
    const std::uint16_t bits = colors <= 16 ? 4 : 8;
    std::function<void()> wait;
    if (step) wait = [&step] { step(kQuantStep); };
    Result<Dib> made = PIX_CreateTicking(src.width(), src.height(), bits, std::uint32_t(colors), wait);
    if (!made) return fail(kMsgNoMemory);
    Dib out = made.take();
    for (std::size_t i = 0; i < pal->size(); ++i) out.setColor(std::uint32_t(i), (*pal)[i]);
    // A dithered picture is fitted once more: each entry moves to the mean
    // of the values the dither chose it for (the source plus the error
    // carried there), a Lloyd step under the dither's own choice, and the
    // pixels are drawn again. The outer entries move out to the colors the
    // dither could not reach with the first palette, which the eye sees
    // (measured on the benchmark photo: less seen error at 16 and 256
    // colors, and less RGB error at 256). On dark, narrow pictures the
    // wider palette mostly adds noise: it is kept only while its RGB error
    // stays within 5% (0.2 dB) of the first palette's.
    DitherTally first;
    if (how.dither) first.targets.assign(pal->size() * 4, 0.0);
    Result<void> mapped = mapPixels(src, out, *pal, how, how.dither ? &first : nullptr,
                                    Steps(told, kQuantStep, 2 * kQuantStep));
    if (!mapped) return fail(mapped.error());
    if (step) step(2 * kQuantStep);
    if (how.dither) {
        std::vector<Rgb> moved = *pal;
        for (std::size_t i = 0; i < moved.size(); ++i) {
            const double* t = first.targets.data() + 4 * i;
            if (t[0] > 0) moved[i] = Rgb{toByte(t[1] / t[0]), toByte(t[2] / t[0]), toByte(t[3] / t[0])};
        }
        if (moved != *pal) {
            // Without the memory for a second picture the first one stands.
            if (step) wait = [&step] { step(2 * kQuantStep); };
            Result<Dib> copy = PIX_CreateTicking(src.width(), src.height(), bits, std::uint32_t(colors), wait);
            if (copy) {
                Dib again = copy.take();
                for (std::size_t i = 0; i < moved.size(); ++i) again.setColor(std::uint32_t(i), moved[i]);
                DitherTally second;
                second.targets.assign(moved.size() * 4, 0.0);
                if (mapPixels(src, again, moved, how, &second, Steps(told, 2 * kQuantStep, 3 * kQuantStep)) &&
                    second.squaredError <= first.squaredError * 1.05)
                    out = std::move(again);
            }
        }
    }
    if (step) step(3 * kQuantStep);
    return out;
}

}  // namespace hm
