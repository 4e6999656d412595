/* What the EPUB writers share inside this folder, and the book of one item
 * for callers that keep it themselves (tolvo-admin export). */
#ifndef TOLVO_EXPORT_EPUB_INTERNAL_H
#define TOLVO_EXPORT_EPUB_INTERNAL_H

#include <string>

#include "export/export.h"

/* The 32 upper-case hexadecimal digits of a note's universal ID. */
std::string EPubUnidText(const ORIGINATORID& oid);
/* Those digits as a book identifier: lower case, 8-4-4-4-12. */
std::string EPubIdentifier(const std::string& unid);
/* The link style sheet every book carries. */
const char* EPubStyleSheet();

#endif
