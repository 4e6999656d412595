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

#endif
