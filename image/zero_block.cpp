#include "image/zero_block.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

// The address sanitizer watches heap blocks only: under it every block
// comes from the heap, so that a read past a bitmap's end is still caught.
#if defined(__SANITIZE_ADDRESS__)
#define HM_ZERO_BLOCK_HEAP_ONLY 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HM_ZERO_BLOCK_HEAP_ONLY 1
#endif
#endif

namespace hm {

namespace {

// Blocks from this size on are mappings of their own, in huge pages where
// the system has them: a large bitmap is touched page by page on its first
// fill, and huge pages make that a few hundred faults instead of thousands.
// Smaller blocks come from calloc, which clears only memory the process used
// before (and keeps freed blocks for the next file where a batch asks it to).
constexpr std::size_t kHugePage = std::size_t(2) << 20;
constexpr std::size_t kMapFrom = std::size_t(8) << 20;

#if defined(__linux__) && !defined(HM_ZERO_BLOCK_HEAP_ONLY)
constexpr bool kCanMap = true;

std::size_t pageSize() {
    static const std::size_t page = [] {
        const long p = ::sysconf(_SC_PAGESIZE);
        return p > 0 ? std::size_t(p) : std::size_t(4096);
    }();
    return page;
}

std::size_t roundUp(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

// A private anonymous mapping of `len` bytes (a whole number of pages),
// aligned to a huge page.
std::uint8_t* mapZeros(std::size_t len) {
    void* raw = ::mmap(nullptr, len + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    auto* p = static_cast<std::uint8_t*>(raw);
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    const std::size_t head = roundUp(at, kHugePage) - at;
    if (head) ::munmap(p, head);
    if (kHugePage - head) ::munmap(p + head + len, kHugePage - head);
    p += head;
#if defined(MADV_HUGEPAGE)
    // The whole mapping, its last part page included: advice on a part of it
    // would split it in two, and a split mapping cannot be remapped.
    ::madvise(p, len, MADV_HUGEPAGE);
#endif
    return p;
}
#else
constexpr bool kCanMap = false;
std::size_t pageSize() { return 4096; }
std::size_t roundUp(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }
std::uint8_t* mapZeros(std::size_t) { return nullptr; }
#endif

void unmap([[maybe_unused]] std::uint8_t* p, [[maybe_unused]] std::size_t len) {
#if defined(__linux__)
    if (len) ::munmap(p, len);
#endif
}

}  // namespace

ZeroBlock& ZeroBlock::operator=(ZeroBlock&& o) noexcept {
    if (this != &o) {
        release();
        p_ = std::exchange(o.p_, nullptr);
        size_ = std::exchange(o.size_, 0);
        mapped_ = std::exchange(o.mapped_, 0);
        adopted_ = std::move(o.adopted_);  // a vector's data stays where it is
        isAdopted_ = std::exchange(o.isAdopted_, false);
        o.adopted_ = {};
    }
    return *this;
}

void ZeroBlock::release() {
    if (isAdopted_) std::vector<std::uint8_t>().swap(adopted_);
    else if (mapped_) unmap(p_, mapped_);
    else std::free(p_);
    p_ = nullptr;
    size_ = mapped_ = 0;
    isAdopted_ = false;
}

void ZeroBlock::adopt(std::vector<std::uint8_t>&& bytes) {
    release();
    if (bytes.empty()) return;
    adopted_ = std::move(bytes);
    isAdopted_ = true;
    p_ = adopted_.data();
    size_ = adopted_.size();
}

bool ZeroBlock::take(std::size_t bytes, bool zeroed) {
    if (kCanMap && bytes >= kMapFrom) {
        const std::size_t len = roundUp(bytes, pageSize());
        p_ = mapZeros(len);
        if (!p_) return false;
        mapped_ = len;
    } else {
        p_ = static_cast<std::uint8_t*>(zeroed ? std::calloc(bytes, 1) : std::malloc(bytes));
        if (!p_) return false;
    }
    size_ = bytes;
    return true;
}

bool ZeroBlock::allocate(std::size_t bytes) {
    release();
    return bytes == 0 || take(bytes, true);
}

bool ZeroBlock::copyOf(const std::uint8_t* bytes, std::size_t size) {
    // Made aside first: `bytes` may lie in this block.
    ZeroBlock copy;
    // Every byte is written at once: a block from the heap need not be
    // cleared first.
    if (size && !copy.take(size, false)) {
        release();
        return false;
    }
    if (size) std::memcpy(copy.p_, bytes, size);
    *this = std::move(copy);
    return true;
}

bool ZeroBlock::resize(std::size_t bytes) {
    if (bytes == size_) return true;
    if (bytes == 0) {
        release();
        return true;
    }
    if (!p_) return allocate(bytes);
    if (isAdopted_) {
        try {
            adopted_.resize(bytes);  // growth is zeros
        } catch (const std::bad_alloc&) {
            return false;
        }
        p_ = adopted_.data();
        size_ = bytes;
        return true;
    }
    if (mapped_) {
        const std::size_t len = roundUp(bytes, pageSize());
        const std::size_t had = mapped_;
#if defined(__linux__)
        if (len != mapped_) {
            void* q = ::mremap(p_, mapped_, len, MREMAP_MAYMOVE);
            if (q == MAP_FAILED) {
                if (len > mapped_) {
                    // A mapping the system will not remap is copied.
                    ZeroBlock bigger;
                    if (!bigger.allocate(bytes)) return false;
                    std::memcpy(bigger.p_, p_, size_);
                    *this = std::move(bigger);
                    return true;
                }
            } else {
                p_ = static_cast<std::uint8_t*>(q);
                mapped_ = len;
            }
        }
#endif
        // Pages added by the remap are fresh; what a shrink left inside the
        // old mapping is not.
        if (bytes > size_ && had > size_) std::memset(p_ + size_, 0, std::min(bytes, had) - size_);
        size_ = bytes;
        return true;
    }
    if (kCanMap && bytes >= kMapFrom) {
        ZeroBlock bigger;
        if (!bigger.allocate(bytes)) return false;
        std::memcpy(bigger.p_, p_, size_);
        *this = std::move(bigger);
        return true;
    }
    auto* q = static_cast<std::uint8_t*>(std::realloc(p_, bytes));
    if (!q) return false;
    if (bytes > size_) std::memset(q + size_, 0, bytes - size_);
    p_ = q;
    size_ = bytes;
    return true;
}

}  // namespace hm
