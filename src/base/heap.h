/* The library's allocations that may fail without throwing: `new (kCounted) T`
 * gives null when the heap refuses, as `new (std::nothrow)` does, and counts
 * the refusal, so that a request whose work met one (a part of a rendering or
 * of a write left out for want of memory) is answered as failed, never as
 * whole. The count is the thread's: a request is served on one thread, so a
 * refusal met by another request (on another thread) never fails this one. */
#ifndef TOLVO_BASE_HEAP_H
#define TOLVO_BASE_HEAP_H

#include <cstddef>
#include <exception>
#include <new>

namespace tolvo {
struct counted_t {
    explicit counted_t() = default;
};
inline constexpr counted_t kCounted{};

/* Heap refusals of the counted forms so far on this thread. */
inline thread_local unsigned long gHeapRefusals = 0;

/* Counts a refusal that a counted form did not see (a copy by strdup, a
 * buffer by malloc). */
inline void CountHeapRefusal() noexcept { ++gHeapRefusals; }

/* In a handler that turns whatever was thrown into a status: a refused
 * allocation among them is counted as the counted forms' are. */
inline void CountCaughtRefusal() noexcept {
    const std::exception_ptr caught = std::current_exception();
    if (!caught) return;
    try {
        std::rethrow_exception(caught);
    } catch (const std::bad_alloc&) {
        CountHeapRefusal();
    } catch (...) {
    }
}
}  // namespace tolvo

using tolvo::kCounted;

inline void* operator new(std::size_t size, const tolvo::counted_t&) noexcept {
    void* p = ::operator new(size, std::nothrow);
    if (!p) tolvo::CountHeapRefusal();
    return p;
}
inline void* operator new[](std::size_t size, const tolvo::counted_t&) noexcept {
    void* p = ::operator new[](size, std::nothrow);
    if (!p) tolvo::CountHeapRefusal();
    return p;
}
/* Called only when a constructor throws after a counted allocation. */
inline void operator delete(void* p, const tolvo::counted_t&) noexcept { ::operator delete(p); }
inline void operator delete[](void* p, const tolvo::counted_t&) noexcept { ::operator delete[](p); }

#endif
