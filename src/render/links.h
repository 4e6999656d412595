/* The link renderers' services: a note link as hexadecimal or as the path
 * of the URL that opens its database, view or document, and the check of a
 * link target name. */
#ifndef TOLVO_RENDER_LINKS_H
#define TOLVO_RENDER_LINKS_H

#include <stddef.h>

#include <string>
#include <string_view>

#include <vadav/types.h>

#include "render/render.h"

/* What DumpNotelink writes. */
enum notelink_operation : WORD {
    kNotelinkNoteHex = 2322,
    kNotelinkReplicaHex = 2323,
    kNotelinkViewHex = 2324,
    kNotelinkUrlPath = 2419,
    kNotelinkUrlPathToo = 2431,
};

/* Writes the text operation names at out (size bytes, NUL-terminated; a
 * text that does not fit is cut there). Any other operation leaves out as
 * it was. fileLink, when given, is set to whether the path is a file link
 * of a file rendering. bare: the database as its replica hex, and the link
 * extension instead of the open strings. flavour has no effect. Returns 0. */
STATUS DumpNotelink(const NOTELINK* link, char* out, size_t size, WORD operation, WORD flavour,
                    xml_properties_info* ctx, DWORD* fileLink, int bare);

/* A link record (0xFF91 by its index in "$Links", 0xFF92 with its NOTELINK,
 * or a resource record of a note link) resolved: its NOTELINK, and whether
 * it names an anchor. An index is looked up in the evaluation note, then in
 * the item's own note when that is another. False when the record is none
 * of these or does not resolve. */
struct record_storage;
bool ResolveLinkRecord(NOTEHANDLE evaluation, NOTEHANDLE own, const record_storage* r, NOTELINK* link,
                       bool* anchor);

/* Whether a stored URL may be written as a link: its scheme is http, https,
 * mailto or ftp, or it has none (a path of this server or one relative to
 * the page). Read as a browser reads it: blanks and control characters
 * skipped, case ignored. Script addresses never become links. */
bool LinkSchemeAllowed(std::string_view url);

/* 1 when the length characters at target may be written as a link target. */
int IsValidTarget(const xml_properties_info* ctx, const char* target, WORD length);

/* The replica ID of the database of the rendered note; zero without one. */
TIMEDATE RenderedReplicaID(const xml_properties_info* ctx);

/* The web path of the rendered database: "/" and its path below the data
 * directory, with '/' separators ("/richtext.nsf"). */
std::string DatabaseWebBase(const xml_properties_info* ctx);

/* A part of a URL (anchor, server hint, names): controls, blank, '"', '<',
 * '>', '\\', '^', '`', '{' and '}' percent-encoded, '&' as "&amp;", other
 * bytes (UTF-8 included) as they are. With the stored character set given
 * (SessionLMBCS) the text is stored text: converted once to UTF-8, whose
 * bytes beyond ASCII are percent-encoded too. */
class bounded_text;
void AppendUrlPart(bounded_text& out, const char* text, size_t length, const void* lmbcs = nullptr);

#endif
