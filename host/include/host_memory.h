// When the host gives the allocator's free memory back to the system: once
// it holds more than a few MB above the size it settles at between requests.
#ifndef TOLVO_HOST_MEMORY_H
#define TOLVO_HOST_MEMORY_H

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tolvo::host {

// Blocks from this size on get their own mappings, which go back to the
// system when freed: memory returns after a burst.
constexpr size_t kOwnMappingFrom = size_t(1) << 20;

constexpr size_t kHugePage = size_t(2) << 20;

// The capacity to reserve for a body of size bytes: from kOwnMappingFrom on,
// one that makes the allocator's mapping for it (the block, its header and
// the string's NUL, in whole pages) a whole number of huge pages, which the
// system places on a huge-page boundary, so that all of it can be faulted in
// 2 MB at a time, its first and last MB included.
constexpr size_t BodyCapacity(size_t size) {
    constexpr size_t kOverhead = 64;  // the allocator's header and rounding, and the NUL
    if (size < kOwnMappingFrom || size > SIZE_MAX - kHugePage - kOverhead) return size;
    return ((size + kOverhead + kHugePage - 1) & ~(kHugePage - 1)) - kOverhead;
}

class TrimMark {
public:
    explicit TrimMark(size_t kept) : kept_(kept) {}

    // The resident size once start-up is done.
    void Start(size_t resident) { mark_.store(resident, std::memory_order_relaxed); }

    // After a request, at resident size now: whether to give memory back.
    // A size below the mark lowers it (memory went back some other way).
    bool ShouldTrim(size_t now) {
        Lower(now);
        return now > mark_.load(std::memory_order_relaxed) + kept_;
    }

    // After giving back, at resident size after. When no other request
    // runs, what is left is mostly what the host holds between requests (its
    // caches grow with use): the mark follows it up, a quarter of the kept
    // size at a time, so that a larger live set stops bringing a trim, and
    // the splitting of huge pages it costs, after a few requests. It rises
    // only step by step because an answer still being sent is part of what
    // is left, and is freed after. While others run, what they hold is no
    // guide: the mark only falls, and what they free after is given back then.
    void Trimmed(size_t after, bool alone) {
        if (!after) return;
        if (!alone) {
            Lower(after);
            return;
        }
        const size_t mark = mark_.load(std::memory_order_relaxed);
        mark_.store(after < mark + kept_ / 4 ? after : mark + kept_ / 4, std::memory_order_relaxed);
    }

    size_t Mark() const { return mark_.load(std::memory_order_relaxed); }

private:
    void Lower(size_t now) {
        size_t mark = mark_.load(std::memory_order_relaxed);
        while (now < mark && !mark_.compare_exchange_weak(mark, now, std::memory_order_relaxed)) {
        }
    }

    const size_t kept_;
    std::atomic<size_t> mark_{0};
};

}  // namespace tolvo::host

#endif
