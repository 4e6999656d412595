/* Walking the stored notes of a database for views and searches: each note
 * the handle's identity may read is loaded (without a handle) and handed to
 * a callback. */
#ifndef VADAV_SEARCH_SCAN_H
#define VADAV_SEARCH_SCAN_H

#include "store_internal.h"

#include <functional>

namespace vadav::search {

/* noteClassMask: notes whose class has any of these bits (NOTE_CLASS_DOCUMENT
 * for documents). The callback returns non-zero to stop; that status is
 * returned. Call with the store lock held. */
STATUS ScanNotes(store::Database& db, WORD noteClassMask, const std::function<STATUS(store::Note&)>& visit);

/* The parent UNID of a response ("$REF"), false for a main document. */
bool ParentUnid(const store::Note& note, UNID* parent);

}  // namespace vadav::search

#endif
