/* What the EPUB writers share inside this folder, and the book of one item
 * for callers that keep it themselves (tolvo-admin export). */
#ifndef TOLVO_EXPORT_EPUB_INTERNAL_H
#define TOLVO_EXPORT_EPUB_INTERNAL_H

#include <functional>
#include <string>

#include "export/export.h"

/* The 32 upper-case hexadecimal digits of a note's universal ID. */
std::string EPubUnidText(const ORIGINATORID& oid);
/* Those digits as a book identifier: lower case, 8-4-4-4-12. */
std::string EPubIdentifier(const std::string& unid);
/* The current user's abbreviated name (a book's creator); empty when a
 * look-up fails. */
std::string EPubUserName();
/* The link style sheet every book carries. */
const char* EPubStyleSheet();
/* The item's graphics its pages refer to by name (JPEG, GIF, PNG): each
 * entry name, prefix + "images/<UNID>-<item><n>_<offset>.<ext>", offered to
 * take; one it takes is written to zip when zip is given. */
void EPubItemGraphics(OrvekRTItem* item, const std::string& unid, const std::string& prefix, zipstorage* zip,
                      const std::function<bool(const std::string&)>& take);
/* A relative reference to an entry: every byte but unreserved characters
 * and "/" percent-encoded. */
std::string EPubHref(const std::string& path);
/* The media type of an image entry by its extension (none: a GIF). */
std::string EPubMediaType(const std::string& name);

#endif
