// One owned block of bytes that reads as zeros where nothing was written:
// the storage of a DIB. Its memory comes zeroed from the system (calloc, and
// for large blocks a private anonymous mapping the kernel fills with zero
// pages on first touch), so a new bitmap costs no pass over its bytes before
// the decoder writes them. A block can also take over a vector a coder
// built (its bytes are not copied).
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace hm {

class ZeroBlock {
public:
    ZeroBlock() = default;
    ~ZeroBlock() { release(); }
    ZeroBlock(ZeroBlock&& o) noexcept : ZeroBlock() { *this = std::move(o); }
    ZeroBlock& operator=(ZeroBlock&& o) noexcept;
    ZeroBlock(const ZeroBlock&) = delete;
    ZeroBlock& operator=(const ZeroBlock&) = delete;

    // A new block of `bytes` zeros in place of this one; false (and this one
    // empty) when the memory cannot be had.
    bool allocate(std::size_t bytes);
    // A new block holding a copy of `bytes` (`size` of them) in place of
    // this one; false (and this one empty) when the memory cannot be had.
    bool copyOf(const std::uint8_t* bytes, std::size_t size);
    // Takes over the storage of `bytes` in place of this block.
    void adopt(std::vector<std::uint8_t>&& bytes);
    // Grows or shrinks the block keeping its first bytes; growth reads as
    // zeros. False when memory runs out (the block is then unchanged).
    // Resizing to 0 frees it.
    bool resize(std::size_t bytes);
    void release();

    std::uint8_t* data() { return p_; }
    const std::uint8_t* data() const { return p_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

private:
    // Memory for `bytes` into an empty block: zeros when `zeroed` (a mapping
    // always is).
    bool take(std::size_t bytes, bool zeroed);

    std::uint8_t* p_ = nullptr;
    std::size_t size_ = 0;
    // Bytes of the block's own mapping; 0 for a block from the heap.
    std::size_t mapped_ = 0;
    // The storage of a block taken over from a vector (p_ is its data).
    std::vector<std::uint8_t> adopted_;
    bool isAdopted_ = false;
};

}  // namespace hm
