/* An element's identity from its IDNAME record (0xFF7A, or 0xFF7B for a
 * table cell): id, name, class, style and title attributes and the free text
 * of further attributes, written into the start tag the caller has open. */
#ifndef TOLVO_RENDER_IDNAME_H
#define TOLVO_RENDER_IDNAME_H

#include <stddef.h>

#include <string>
#include <string_view>

#include <vadav/types.h>

#include "render/context.h"

/* The byte offset of the texts in an IDNAME record (host form). */
#define IDNAME_TEXTS_OFFSET 26

/* Writes the record's attributes at the end of the page and leaves the write
 * position there.
 *   idname, size: the record's bytes (host form, header included) and how
 *     many of them the caller holds; the record's own length word is cut to
 *     size, and a text that runs past the record is cut at its end.
 *   attributeText: null, or a writable NUL-terminated property text that
 *     stands for the record's extra text (the image renderer's); the
 *     engine's own properties are removed from it in place.
 *   styleOut, styleOutSize: null, or a buffer that receives the style text
 *     (escaped, NUL-terminated) instead of a style attribute.
 * Returns 0, or 263 when the copy of the extra text could not be made (the
 * attributes before it are written). Stored texts are escaped; the extra
 * text is written as the author gave it (auto-quoted when
 * AutoQuoteHTMLParams is on). */
STATUS CalculateXMLIDName(const BYTE* idname, DWORD size, xml_properties_info* ctx, char* attributeText,
                          char* styleOut, size_t styleOutSize);

/* The record's texts in their stored order. */
enum idname_text_kind { IDNAME_ID, IDNAME_CLASS, IDNAME_STYLE, IDNAME_TITLE, IDNAME_EXTRA, IDNAME_NAME };
/* One of the record's texts as the writer reads it (cut at the record's end,
 * at a NUL, before a cut character): its length, *text at its first byte. */
DWORD IDNameText(const BYTE* idname, DWORD size, idname_text_kind which, const char** text);

/* Auto-quoting of an attribute text: an unquoted value gets double quotes,
 * angle brackets become entities, a quote inside an unquoted value becomes
 * "&quot;". AutoQuotedSize: the bytes the result can need (terminator not
 * counted). AutoQuoteAttributes writes into out (size bytes, always
 * terminated when size is not 0) and returns the bytes written; a result
 * that would not fit is cut before the value or entity that did not fit and
 * its open value is still closed. */
size_t AutoQuotedSize(const char* text, size_t length);
size_t AutoQuoteAttributes(const char* text, size_t length, char* out, size_t size);

/* An anchor's name (LMBCS) as the page's id and as the fragment of links to
 * it: white space, which an id cannot hold, becomes "_". */
std::string AnchorIdName(std::string_view name);
/* The same for a name in UTF-8 (an in-page link's decoded fragment). */
std::string AnchorIdNameUtf8(std::string name);

#endif
