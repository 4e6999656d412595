/* The icon a standalone doclink ends with: its kind, its source (option,
 * MIME cid, server, local file written once, or data URI) and the img
 * element with the closing of the anchor. */
#ifndef TOLVO_RENDER_LINK_ICONS_H
#define TOLVO_RENDER_LINK_ICONS_H

#include <string>

#include <vadav/types.h>

#include "render/render.h"

/* Link kinds; they index the rendering's icon-done switches, the first four
 * in the order the front ends hand them over, the broken link the fifth
 * (the rendering's own). */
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

/* What a collection's book adds beside them: the collapse and expand
 * twisties and the table-of-contents icon (GIF), the themed title bars (JPEG). */
extern const char kIconCollapse[];
extern const char kIconExpand[];
extern const char kIconTableOfContents[];
extern const char kImageTitleBarLeft[];
extern const char kImageGradientTitleBar[];

/* When a book stores an icon. */
enum book_icon_use : int {
    kBookIconLink = 0,     /* a page links that way (the four link kinds, in their order) */
    kBookIconAlways,       /* every book */
    kBookIconCollapse,     /* a page writes a collapsible section's collapse twisty */
    kBookIconExpand,       /* a page writes a collapsible section's expand twisty */
    kBookIconThreadmap,    /* the collection's "Threadmap=" */
    kBookIconTheme,        /* the collection's themed navigation pages */
};

/* The icons a book stores below "icons/", under the names the renderer
 * (or the themed navigation pages) write into its pages. */
struct book_icon {
    const char* file;
    const char* id;
    const char* base64;
    book_icon_use use = kBookIconAlways;
    const char* media = "image/gif";
};
inline constexpr book_icon kBookIcons[] = {
    {"doclink.gif", "doclink", kIconDocumentLink, kBookIconLink},
    {"viewlink.gif", "viewlink", kIconViewLink, kBookIconLink},
    {"dblink.gif", "dblink", kIconDatabaseLink, kBookIconLink},
    {"textlink.gif", "anchorlink", kIconAnchorLink, kBookIconLink},
    {"collapse.gif", "collapse", kIconCollapse, kBookIconCollapse},
    {"expand.gif", "expand", kIconExpand, kBookIconExpand},
    {"tocicon.gif", "tocicon", kIconTableOfContents, kBookIconThreadmap},
    {"brokenlink.gif", "brokenlink", kIconBrokenLink, kBookIconAlways},
    {"attachment.gif", "attachment", kIconAttachment, kBookIconAlways},
    {"titlebarLeft.jpg", "titlebarLeft", kImageTitleBarLeft, kBookIconTheme, "image/jpeg"},
    {"GradientTitleBar.jpg", "GradientTitleBar", kImageGradientTitleBar, kBookIconTheme, "image/jpeg"},
};
inline constexpr size_t kBookLinkIcons = 4;

/* The icon's bytes, decoded from its built-in form once for all books. */
const std::string& BookIconBytes(const book_icon& icon);

/* The section twisties a rendering wrote in their built-in form, as the
 * front ends hand them to the caller's collapse-icon flag: the collapse
 * twisty as "cid:_a_collapse" (MIME) or beside a book's page, the expand
 * twisty beside a book's page. */
enum section_icon_bits : DWORD {
    kSectionIconCollapse = 0x1,
    kSectionIconExpand = 0x2,
};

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
