/* What the export writers share inside this folder. */
#ifndef TOLVO_EXPORT_EXPORT_INTERNAL_H
#define TOLVO_EXPORT_EXPORT_INTERNAL_H

#include <string>

#include "export/export.h"
#include "session/lmbcs.h"

/* LMBCS text (up to its NUL, or `length` bytes) as UTF-8; a sequence
 * without a Unicode form becomes U+FFFD. */
std::string ExportUtf8(LSXLsiSession* session, const char* lmbcs, size_t length = std::string::npos);

#endif
