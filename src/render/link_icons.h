/* The icon a standalone doclink ends with: its kind, its source (option,
 * MIME cid, server, local file written once, or data URI) and the img
 * element with the closing of the anchor. */
#ifndef TOLVO_RENDER_LINK_ICONS_H
#define TOLVO_RENDER_LINK_ICONS_H

#include <vadav/types.h>

#include "render/render.h"

/* Link kinds; the first four index the rendering's icon-done switches in the
 * order the MIME front end hands them over, the broken link the fifth. */
enum link_icon_kind : int {
    kLinkIconNone = -1,
    kLinkIconDocument = 0,
    kLinkIconView = 1,
    kLinkIconDatabase = 2,
    kLinkIconAnchor = 3,
    kLinkIconBroken = 4,
};

/* The built-in icons as base64 text. */
extern const char kIconDatabaseLink[];
extern const char kIconViewLink[];
extern const char kIconDocumentLink[];
extern const char kIconAnchorLink[];
extern const char kIconBrokenLink[];
/* An attachment in a book (13 x 11), stored as "icons/attachment.gif" beside its pages. */
extern const char kIconAttachment[];
#define EPUB_ATTACHMENT_ICON "icons/attachment.gif"

/* The icons a book stores below "icons/", under the names the renderer
 * writes into its pages: the link icons where a page uses them, the last
 * two (broken link, attachment) in every book. */
struct book_icon {
    const char* file;
    const char* id;
    const char* base64;
};
inline constexpr book_icon kBookIcons[] = {
    {"doclink.gif", "doclink", kIconDocumentLink},   {"viewlink.gif", "viewlink", kIconViewLink},
    {"dblink.gif", "dblink", kIconDatabaseLink},     {"textlink.gif", "anchorlink", kIconAnchorLink},
    {"brokenlink.gif", "brokenlink", kIconBrokenLink}, {"attachment.gif", "attachment", kIconAttachment},
};
inline constexpr size_t kBookLinkIcons = 4;

/* What the doclink renderer leaves for the icon. */
struct link_icon_state {
    bool resolved = false;
    bool database_part = false;
    bool view_part = false;
    bool note_part = false;
    bool anchor = false;
    bool relative_file = false;
    NOTELINK link{};
};

link_icon_kind LinkIconKind(const link_icon_state& state);

/* The labelled form of link markup: titles, alt texts, no underline. */
bool LinkLabelled(const xml_properties_info* ctx);

/* Writes the icon's img element, then "</a>" unless the anchor was dropped. */
STATUS WriteLinkIcon(xml_properties_info* ctx, const link_icon_state& state, bool dropped);

#endif
