/* What the export writers share inside this folder. */
#ifndef TOLVO_EXPORT_EXPORT_INTERNAL_H
#define TOLVO_EXPORT_EXPORT_INTERNAL_H

#include <string>

#include "export/export.h"
#include "session/lmbcs.h"

/* LMBCS text (up to its NUL, or `length` bytes, of any length) as UTF-8;
 * a sequence without a Unicode form becomes U+FFFD. */
std::string ExportUtf8(LSXLsiSession* session, const char* lmbcs, size_t length = std::string::npos);
/* An item whose body is stored as MIME parts is read as the rich text
 * made from it through the item's own connection (the note changes in
 * memory only); 0, or the status of a body that cannot be read (logged).
 * An item bound to its MIME parts on purpose is left as it is. */
STATUS ReachStoredMime(OrvekRTItem* item);


#endif
