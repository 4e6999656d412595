/* One heap block of a fixed size kept on a thread for the next call that
 * needs one: a block of tens of kilobytes taken from the heap and touched
 * afresh on every call can cost more than the call's own work (under the
 * address sanitizer every fresh block is new pages). The owner declares it
 * `thread_local`; a kept block is unreadable under the address sanitizer
 * until it is taken again, as a freed block would be. */
#ifndef TOLVO_BASE_SPARE_H
#define TOLVO_BASE_SPARE_H

#include <cstddef>
#include <new>

#include "base/heap.h"
#include "base/sanitizer.h"

namespace tolvo {

class SpareBlock {
public:
    explicit constexpr SpareBlock(std::size_t size) noexcept : size_(size) {}
    ~SpareBlock() {
        if (!block_) return;
        TOLVO_UNPOISON(block_, size_);
        ::operator delete(block_);
    }
    SpareBlock(const SpareBlock&) = delete;
    SpareBlock& operator=(const SpareBlock&) = delete;

    /* The kept block, or a new one; null (counted) when the heap refuses.
     * Its bytes are whatever they were: the taker writes before it reads. */
    void* Take() noexcept {
        void* block = block_;
        block_ = nullptr;
        if (block) {
            TOLVO_UNPOISON(block, size_);
            return block;
        }
        return ::operator new(size_, kCounted);
    }

    /* A block from Take, kept for the next one, or freed when one is kept. */
    void Give(void* block) noexcept {
        if (!block) return;
        if (block_) {
            ::operator delete(block);
            return;
        }
        block_ = block;
        TOLVO_POISON(block_, size_);
    }

    std::size_t size() const noexcept { return size_; }

private:
    std::size_t size_;
    void* block_ = nullptr;
};

}  // namespace tolvo

#endif
