// Error diffusion shared by the flat reductions and the palette mapping: the
// table of kernels, the kernels themselves and the rows that carry the error
// from one pixel to the pixels after it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

namespace hm {

// One entry of an error row: the three channel errors (or, in the palette
// mapping, the source channels plus their error), in the order blue, green, red.
struct ErrorEntry {
    std::int16_t b = 0, g = 0, r = 0;
};

// Entries kept before and after each row so that the kernels can write their
// outermost terms without a test: what lands there belongs to no pixel and is
// never read, which is the same as dropping the term.
constexpr int kErrorRowMargin = 3;

// The error rows of one reduction. Row 0 collects the error for the row being
// processed, row 1 for the next row, and so on.
class ErrorRows {
public:
    ErrorRows() = default;
    ErrorRows(ErrorRows&&) noexcept = default;
    ErrorRows& operator=(ErrorRows&&) noexcept = default;

    int count() const { return count_; }
    int width() const { return width_; }
    // Entries 0 to width - 1 of row i (margins on both sides).
    ErrorEntry* operator[](int i) { return rows_[std::size_t(i)] + kErrorRowMargin; }
    const ErrorEntry* operator[](int i) const { return rows_[std::size_t(i)] + kErrorRowMargin; }
    // Zeroes row i, margins included.
    void clear(int i);

private:
    friend std::unique_ptr<ErrorRows> DITHER_AllocRows(int count, std::int32_t width);
    friend void DITHER_RotateRows(ErrorRows& rows, int count);
    int count_ = 0;
    int width_ = 0;
    std::unique_ptr<ErrorEntry[]> block_;
    std::array<ErrorEntry*, 4> rows_{};
};

// A kernel routine: adds the weighted error of the pixel at traversal position
// p of row y to the entries of `rows` that follow it. Offsets are traversal
// positions (positive = ahead in the direction of travel); a term that would
// fall outside entries 0 to width - 1 is dropped, not moved elsewhere.
using DitherKernelProc = void (*)(ErrorRows& rows, int p, int y, int width, int height, int errRed, int errGreen,
                                  int errBlue);

struct DitherKernelRow {
    DitherKernelProc kernel;
    int rows;
};

// `dither_type` values.
enum : int {
    kDitherHalftone = 0,
    kDitherQrvFast = 1,
    kDitherFloydSteinberg = 2,
    kDitherStucki = 3,
    kDitherBurkes = 4,
    kDitherSierra = 5,
    kDitherJarvis = 6,
    kDitherStevenson = 7,
};

// The dither_type setting, with a stored value outside 0 to 7 read as the
// default (Floyd-Steinberg).
int DITHER_Type();

// The kernel of the dither_type setting: 2 to 7 select their own kernel, 0 and
// 1 the QRV Fast kernel.
DitherKernelRow DITHER_SelectKernel();

// New zeroed error rows, or null after message 8204 (also for a width below 1,
// or rows that together would be larger than the largest image block). Any
// width an image can have works: the rows are sized in full-width arithmetic.
std::unique_ptr<ErrorRows> DITHER_AllocRows(int count, std::int32_t width);
// Row pointer 0 moves to the end; every other pointer moves up by one.
void DITHER_RotateRows(ErrorRows& rows, int count);
// Releasing the rows is their destructor; kept for the callers that free by name.
inline void DITHER_FreeRows(std::unique_ptr<ErrorRows>& rows) { rows.reset(); }

// Clamps a channel value with its diffused error to 0..255.
inline int DITHER_Clamp(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// ---------------------------------------------------------------------------
// The kernels as data. A term adds f(e) to entry (offset) of row (row), where
// f(e) = (mul * e) >> shift (arithmetic shift: rounds toward minus infinity)
// or, with a divisor, (mul * e) / div (truncates toward zero). All values stay
// within 16 bits: |e| <= 255 and mul * e never exceeds 32 * 255.
struct KernelTerm {
    int row;
    int offset;
    int mul;
    int shift;
    int div;  // 0: use the shift
};

constexpr int DITHER_Term(const KernelTerm& t, int e) {
    const int p = t.mul * e;
    return t.div ? p / t.div : p >> t.shift;
}

namespace kernels {

constexpr KernelTerm sh(int row, int off, int mul, int shift) { return KernelTerm{row, off, mul, shift, 0}; }
constexpr KernelTerm dv(int row, int off, int mul, int div) { return KernelTerm{row, off, mul, 0, div}; }

struct QrvFast {
    static constexpr int kRows = 2;
    static constexpr std::array kTerms{sh(0, 1, 1, 1), sh(1, 0, 1, 2), sh(1, 1, 1, 2)};
};
struct FloydSteinberg {
    static constexpr int kRows = 2;
    static constexpr std::array kTerms{sh(0, 1, 7, 4), sh(1, -1, 3, 4), sh(1, 0, 5, 4), sh(1, 1, 1, 4)};
};
struct Stucki {
    static constexpr int kRows = 3;
    static constexpr std::array kTerms{dv(0, 1, 8, 42),  dv(0, 2, 4, 42),  dv(1, -2, 2, 42), dv(1, -1, 4, 42),
                                       dv(1, 0, 8, 42),  dv(1, 1, 4, 42),  dv(1, 2, 2, 42),  dv(2, -2, 1, 42),
                                       dv(2, -1, 2, 42), dv(2, 0, 4, 42),  dv(2, 1, 2, 42),  dv(2, 2, 1, 42)};
};
struct Burkes {
    static constexpr int kRows = 2;
    static constexpr std::array kTerms{sh(0, 1, 1, 2), sh(0, 2, 1, 3),  sh(1, -2, 1, 4), sh(1, -1, 1, 3),
                                       sh(1, 0, 1, 2), sh(1, 1, 1, 3), sh(1, 2, 1, 4)};
};
struct Sierra {
    static constexpr int kRows = 3;
    static constexpr std::array kTerms{sh(0, 1, 5, 5),  sh(0, 2, 3, 5), sh(1, -2, 1, 4), sh(1, -1, 1, 3),
                                       sh(1, 0, 5, 5),  sh(1, 1, 1, 3), sh(1, 2, 1, 4),  sh(2, -1, 1, 4),
                                       sh(2, 0, 3, 5),  sh(2, 1, 1, 4)};
};
struct Jarvis {
    static constexpr int kRows = 3;
    static constexpr std::array kTerms{dv(0, 1, 7, 48),  dv(0, 2, 5, 48),  dv(1, -2, 3, 48), dv(1, -1, 5, 48),
                                       dv(1, 0, 7, 48),  dv(1, 1, 5, 48),  dv(1, 2, 3, 48),  dv(2, -2, 1, 48),
                                       dv(2, -1, 3, 48), dv(2, 0, 5, 48),  dv(2, 1, 3, 48),  dv(2, 2, 1, 48)};
};
struct Stevenson {
    static constexpr int kRows = 4;
    static constexpr std::array kTerms{dv(0, 2, 32, 200), dv(1, -3, 12, 200), dv(1, -1, 26, 200),
                                       dv(1, 1, 30, 200), dv(1, 3, 16, 200),  dv(2, -2, 12, 200),
                                       dv(2, 0, 26, 200), dv(2, 2, 12, 200),  dv(3, -3, 5, 200),
                                       dv(3, -1, 12, 200), dv(3, 1, 12, 200), dv(3, 3, 5, 200)};
};

}  // namespace kernels

namespace detail {

template <KernelTerm T, int Dir>
[[gnu::always_inline]] inline void addTerm(ErrorEntry* const* rows, int x, int er, int eg, int eb) {
    ErrorEntry& e = rows[T.row][x + Dir * T.offset];
    e.r = std::int16_t(e.r + DITHER_Term(T, er));
    e.g = std::int16_t(e.g + DITHER_Term(T, eg));
    e.b = std::int16_t(e.b + DITHER_Term(T, eb));
}

template <KernelTerm T, int Dir>
[[gnu::always_inline]] inline void addTermGray(ErrorEntry* const* rows, int x, int e) {
    ErrorEntry& q = rows[T.row][x + Dir * T.offset];
    q.r = std::int16_t(q.r + DITHER_Term(T, e));
}

template <class K, int Dir, std::size_t... I>
[[gnu::always_inline]] inline void diffuse(ErrorEntry* const* rows, int x, int er, int eg, int eb,
                                           std::index_sequence<I...>) {
    (addTerm<K::kTerms[I], Dir>(rows, x, er, eg, eb), ...);
}

template <class K, int Dir, std::size_t... I>
[[gnu::always_inline]] inline void diffuseGray(ErrorEntry* const* rows, int x, int e, std::index_sequence<I...>) {
    (addTermGray<K::kTerms[I], Dir>(rows, x, e), ...);
}

}  // namespace detail

// Adds the error of the pixel at x to the rows (each pointing at its entry 0)
// with the terms of kernel K, unrolled at compile time. Dir is +1 on a row
// traversed left to right and -1 on one traversed right to left: the rows then
// hold their entries by picture column, and "ahead" means toward lower x.
// Terms past either end land in the rows' margins.
template <class K, int Dir>
[[gnu::always_inline]] inline void DITHER_Diffuse(ErrorEntry* const* rows, int x, int er, int eg, int eb) {
    detail::diffuse<K, Dir>(rows, x, er, eg, eb, std::make_index_sequence<K::kTerms.size()>{});
}

// The same for an error that is one value for all three channels (the
// monochrome reduction): only the red words are kept, and stand for all three.
template <class K, int Dir>
[[gnu::always_inline]] inline void DITHER_DiffuseGray(ErrorEntry* const* rows, int x, int e) {
    detail::diffuseGray<K, Dir>(rows, x, e, std::make_index_sequence<K::kTerms.size()>{});
}

// Calls f(K{}) with the kernel type of a dither_type value (0 and 1: QRV Fast).
template <class F>
decltype(auto) DITHER_WithKernel(int type, F&& f) {
    switch (type) {
        case kDitherFloydSteinberg: return f(kernels::FloydSteinberg{});
        case kDitherStucki: return f(kernels::Stucki{});
        case kDitherBurkes: return f(kernels::Burkes{});
        case kDitherSierra: return f(kernels::Sierra{});
        case kDitherJarvis: return f(kernels::Jarvis{});
        case kDitherStevenson: return f(kernels::Stevenson{});
        default: return f(kernels::QrvFast{});
    }
}

// The table of kernel routines in its fixed order: Floyd-Steinberg, Stucki,
// Burkes, Sierra, Jarvis-Judice-Ninke, Stevenson-Arce, QRV Fast, and a last row
// that nothing selects.
extern const DitherKernelRow DITHER_KernelTable[8];

}  // namespace hm
