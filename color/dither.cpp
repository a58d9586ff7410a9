/*
 * Turns the dither setting into a kernel and manages the rows that carry the error. The rows are
 * slices of one block reached through pointers, so moving on to the next picture row swaps
 * pointers and copies no entries.
 */
#include "color/dither.h"

#include <algorithm>
#include <new>

#include "image/dib.h"
#include "platform/message.h"
#include "platform/settings.h"

namespace hm {

namespace {

// A kernel routine of the table, working in traversal positions with the
// bounds test that the hot loops avoid through the rows' margins.
template <class K>
void kernelRoutine(ErrorRows& rows, int p, int /*y*/, int width, int /*height*/, int er, int eg, int eb) {
    for (const KernelTerm& t : K::kTerms) {
        const int q = p + t.offset;
        // At the last position a term one ahead has no pixel and is skipped, as is a term for a
        // row that was not allocated.
        if (q < 0 || q >= width || t.row >= rows.count()) continue;
        ErrorEntry& e = rows[t.row][q];
        e.r = std::int16_t(e.r + DITHER_Term(t, er));
        e.g = std::int16_t(e.g + DITHER_Term(t, eg));
        e.b = std::int16_t(e.b + DITHER_Term(t, eb));
    }
}

}  // namespace

const DitherKernelRow DITHER_KernelTable[8] = {
    {kernelRoutine<kernels::FloydSteinberg>, kernels::FloydSteinberg::kRows},
    {kernelRoutine<kernels::Stucki>, kernels::Stucki::kRows},
    {kernelRoutine<kernels::Burkes>, kernels::Burkes::kRows},
    {kernelRoutine<kernels::Sierra>, kernels::Sierra::kRows},
    {kernelRoutine<kernels::Jarvis>, kernels::Jarvis::kRows},
    {kernelRoutine<kernels::Stevenson>, kernels::Stevenson::kRows},
    {kernelRoutine<kernels::QrvFast>, kernels::QrvFast::kRows},
    {nullptr, 0},
};

int DITHER_Type() {
    const int t = SET_Get(kSetDitherType);
    return t >= kDitherHalftone && t <= kDitherStevenson ? t : kDitherFloydSteinberg;
}

DitherKernelRow DITHER_SelectKernel() {
    const int t = DITHER_Type();
    // The table starts at type 2, so Stucki (3) takes row 1; types 0 and 1 take row 6, QRV Fast.
    return DITHER_KernelTable[t >= kDitherFloydSteinberg ? t - kDitherFloydSteinberg : 6];
}

void ErrorRows::clear(int i) {
    std::fill_n(rows_[std::size_t(i)], std::size_t(width_) + 2 * kErrorRowMargin, ErrorEntry{});
}

std::unique_ptr<ErrorRows> DITHER_AllocRows(int count, std::int32_t width) {
    // The stride counts both margins: width 100 gives 106 entries. A width below 1 gives 0 and
    // fails the next test.
    const std::size_t stride = width > 0 ? std::size_t(width) + 2 * kErrorRowMargin : 0;
    if (count < 1 || count > 4 || width < 1 || stride * std::size_t(count) * sizeof(ErrorEntry) > kMaxDibBytes)
        return nullptr;
    auto rows = std::unique_ptr<ErrorRows>(new (std::nothrow) ErrorRows);
    // The nothrow form yields null when memory runs out, which the next line tests.
    if (rows) rows->block_.reset(new (std::nothrow) ErrorEntry[stride * std::size_t(count)]());
    if (!rows || !rows->block_) return nullptr;
    rows->count_ = count;
    rows->width_ = width;
    for (int i = 0; i < count; ++i) rows->rows_[std::size_t(i)] = rows->block_.get() + stride * std::size_t(i);
    return rows;
}

void DITHER_RotateRows(ErrorRows& rows, int count) {
    count = std::min(count, rows.count_);
    if (count < 2) return;
    ErrorEntry* first = rows.rows_[0];
    for (int i = 0; i < count - 1; ++i) rows.rows_[std::size_t(i)] = rows.rows_[std::size_t(i) + 1];
    // Rows A, B, C become B, C, A. A still holds its old errors, so the caller has to clear it
    // before reuse.
    rows.rows_[std::size_t(count) - 1] = first;
}

}  // namespace hm
