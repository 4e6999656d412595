// Shared state of the stand-in's core services (data directory, vadav.ini,
// status texts) for the other stand-in sources; not part of the public API.
#ifndef VADAV_CORE_INTERNAL_H
#define VADAV_CORE_INTERNAL_H

#include <string>

namespace vadav::core {

// The data directory without a trailing '/' ("" after VadavTerm); initialises
// from $VADAV_DATA or ./data on first use when VadavInit was never called.
std::string DataDirectory();

// Copies text into a caller's buffer of size `size` (NUL included), cutting it
// when it does not fit; returns the number of bytes written before the NUL.
size_t CopyOut(const std::string& text, char* buffer, size_t size);

// The fixed text of a status, or null when the table has none.
const char* StatusText(unsigned status);

}  // namespace vadav::core

#endif
