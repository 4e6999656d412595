// Whether the address sanitizer is built in: pools and kept memory step aside
// under it, so that it sees every allocation, bound and reuse.
#ifndef TOLVO_BASE_SANITIZER_H
#define TOLVO_BASE_SANITIZER_H

#if defined(__SANITIZE_ADDRESS__)
#define TOLVO_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOLVO_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef TOLVO_ADDRESS_SANITIZER
#define TOLVO_ADDRESS_SANITIZER 0
#endif

/* Memory a pool keeps for reuse is marked unreadable while kept, as a freed
 * heap block is. */
#if TOLVO_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#define TOLVO_POISON(at, bytes) ASAN_POISON_MEMORY_REGION(at, bytes)
#define TOLVO_UNPOISON(at, bytes) ASAN_UNPOISON_MEMORY_REGION(at, bytes)
#else
#define TOLVO_POISON(at, bytes) ((void)(at), (void)(bytes))
#define TOLVO_UNPOISON(at, bytes) ((void)(at), (void)(bytes))
#endif

#endif
