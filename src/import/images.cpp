/* The image import's driver: the element's size, alignment, spacing and
 * source worked out, the source handed to the rule chain, then the image
 * map its usemap names; and the MIME-part lookup by attachment name. */
#include <ctype.h>
#include <strings.h>

#include <cstring>

#include <vadav/env.h>

#include "chunk/chunk.h"
#include "import/css.h"
#include "import/images.h"
#include "import/queries.h"
#include "import/scripttargets.h"
#include "import/styles.h"
#include "import/walk.h"
#include "records/chunkproc.h"
#include "records/hotspots.h"
#include "session/props.h"
#include "session/session.h"

namespace {

/* The value of the last attribute of that name ("" for one without value). */
const char* LastAttr(Node* node, const char* name) {
    // The loop runs to the end so that a repeated attribute's last value wins. Null means the
    // attribute is absent, and the result points into the node's own attribute.
    const char* found = nullptr;
    for (AttVal* a = node->attributes; a; a = a->next)
        if (a->attribute && strcasecmp(a->attribute, name) == 0) found = a->value ? a->value : "";
    return found;
}

/* CSS first, then the attribute; a percentage or word gives 100. */
WORD Side(HTMLImportContext* context, Node* node, const char* name, bool* given) {
    DWORD allocated = 0;
    const char* style = FindStyleValue(node, name, &allocated, context->css_rules, context->css_rules_2);
    const char* text = style ? style : LastAttr(node, name);
    WORD value = 0;
    if (text) {
        // A non-zero size always counts as given. A zero counts only if the text starts with a
        // digit and the import allows zero sizes, so "0" can be told from no size at all. Without
        // any text *given is left untouched, so the caller must have set it.
        value = CalculatedSizePixels(context, text, 100);
        *given = (isdigit((unsigned char)text[0]) && context->allow_zero_size) || value != 0;
    }
    FreeStyleValue(style, allocated);
    return value;
}

/* A v:imagedata's w:wrap sibling (the next, or the one after it). */
bool WrapsSquare(Node* node) {
    Node* sibling = node->next;
    // Two steps allow for one other node in between. The first w:wrap met decides, whatever its
    // type.
    for (int i = 0; i < 2 && sibling; ++i, sibling = sibling->next) {
        if (sibling->element && IsNamed(sibling, "w:wrap")) {
            const char* type = LastAttr(sibling, "type");
            return type && strcasecmp(type, "square") == 0;
        }
    }
    return false;
}

// The align attribute is taken first and a left or right float then replaces it. A v:imagedata
// without align is decided by its w:wrap alone and its float is not read.
void ReadAlignment(HTMLImportContext* context, image_element& image) {
    Node* node = image.node;
    const char* align = LastAttr(node, "align");
    if (align) image.alignment = align;
    if (!align && IsNamed(node, "v:imagedata")) {
        if (WrapsSquare(node)) image.alignment = "left";
        return;
    }
    DWORD allocated = 0;
    const char* floated = StyleAttrElem(node, "float", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, TRUE,
                                        &allocated, context->css_rules, context->css_rules_2);
    if (floated && stristr(floated, "left"))
        image.alignment = "left";
    else if (floated && stristr(floated, "right"))
        image.alignment = "right";
    FreeStyleValue(floated, allocated);
}

// Fills the image from its attributes and styles. Most of the pointers refer to the node's
// attributes, but alt may point into the image's own alt_text, so the struct must be passed by
// reference: a copy's alt would still refer to the original.
void ReadElement(HTMLImportContext* context, image_element& image) {
    Node* node = image.node;
    image.width = Side(context, node, "width", &image.width_given);
    image.height = Side(context, node, "height", &image.height_given);
    const char* src = LastAttr(node, "src");
    // A script target leaves src empty, which makes ImportHTMLGraphic stop without writing
    // anything.
    if (src && !IsScriptTarget(src)) {
        while (*src == ' ' || *src == '\n' || *src == '\r') ++src;
        image.src = src;
    }
    image.usemap = LastAttr(node, "usemap");
    image.border_text = LastAttr(node, "border");
    image.border_given = image.border_text != nullptr;
    // Reads the leading digits, so "2px" gives 2. border_given tells a border of 0 from a missing
    // one.
    image.border_width = image.border_text ? (WORD)strtoul(image.border_text, nullptr, 10) : 0;
    image.alt = LastAttr(node, "alt");
    // Three cases: a text is converted to the item's character set, an empty alt takes the
    // import's blank-alt text if there is one, and a missing alt stays null so that no alternate
    // text is written for it.
    if (image.alt && *image.alt) {
        image.alt_text = ImportTextAsLMBCS(context, image.alt, std::strlen(image.alt));
        image.alt = image.alt_text.c_str();
    } else if (image.alt && context->blank_alt_text) {
        image.alt = context->blank_alt_text;
    }
    image.hspace = LastAttr(node, "hspace");
    image.vspace = LastAttr(node, "vspace");
    ReadAlignment(context, image);
}

/* Editor sources that climb out of the editor's folder start at "/". */
void AdjustSource(HTMLImportContext* context, image_element& image) {
    LSXLsiSession* session = context->session;
    // Sources of an import with a zip store are left as they are, as is its base path.
    const bool zip = session && session->internal && session->internal->zip_store;
    if ((context->import_flags & IMPORT_FLAG_CKEDITOR) && !zip) {
        // The longer prefix has to be tested first, since "../" matches both. Erasing one
        // character less than the prefix keeps its last slash: "../../img/a.gif" becomes
        // "/img/a.gif" and "../a.gif" becomes "/a.gif".
        if (image.src.compare(0, 6, "../../") == 0)
            image.src.erase(0, 5);
        else if (image.src.compare(0, 3, "../") == 0)
            image.src.erase(0, 2);
    }
    // Changes the context's path in place, so later images of the import see the forward slashes
    // too.
    if (!zip)
        for (char* c = context->base_path; *c; ++c)
            if (*c == '\\') *c = '/';
    if (debug_level.load() >= 3) {
        AddInLogMessageText("%s: Resolving image address '%s'", 0, "HTML import", image.src.c_str());
        if (strncasecmp(image.src.c_str(), "cid:", 4) == 0)
            AddInLogMessageText(context->image_packets ? "%s: Possible image packets to match '%s'"
                                                       : "%s: No image packets to match '%s'",
                                0, "HTML import", image.src.c_str());
    }
}

}  // namespace

image_packet* ImageAttachmentFromPackets(image_packet* first, const char* name) {
    // Refused here so that an empty name cannot match a part whose own name is empty.
    if (!name || !*name) return nullptr;
    for (image_packet* p = first; p; p = p->next)
        if (p->attachment && ((p->file_name && strcmp(p->file_name, name) == 0) ||
                              (p->second_name && strcmp(p->second_name, name) == 0)))
            return p;
    return nullptr;
}

STATUS ImportHTMLGraphic(chunkproc_info* state, HTMLImportContext* context, Node* element, WORD) {
    if (!state || !context || !element) return kBadArgument;
    // Starts zeroed, which matters because ReadElement leaves some members unset when the
    // attribute is missing, such as the width_given and height_given flags.
    image_element image{};
    image.node = element;
    ReadElement(context, image);
    // An image without a usable source is no error; its image map is not read either.
    if (image.src.empty()) return kOK;
    AdjustSource(context, image);
    const STATUS status = ResolveImageSource(state, context, image);
    // The map is processed whatever the source gave; the status passes through unchanged when
    // there are no areas to write.
    return ImportImageMap(state, context, image, status);
}

STATUS ImportImageMap(chunkproc_info* state, HTMLImportContext* context, const image_element& image,
                      STATUS status) {
    // Only a reference within the page is followed: "#nav" looks for the map named "nav".
    if (!image.usemap || image.usemap[0] != '#' || !context->root) return status;
    Node* map = FindTagWithAttributeValue(context, context->root->content, "map", "name", image.usemap + 1, FALSE);
    if (!map) return status;
    LSXLsiSession* session = context->session;
    bool first = true;
    // Only direct children of the map are looked at, not areas nested deeper.
    for (Node* area = map->content; area; area = area->next) {
        if (!area->element || strcasecmp(area->element, "area") != 0) continue;
        const char* href = LastAttr(area, "href");
        // An area whose link is a script target is left out entirely; scripts count only through
        // the event attribute of an area without href.
        if (href && IsScriptTarget(href)) continue;
        if (!href) {
            char event[64] = "onclick";
            // The option can name another attribute to take the script from; "onclick" is the
            // default.
            if (context->options) ExtractProperty_s(context->options, "UseForOnClick=", event, sizeof event - 1);
            const char* script = LastAttr(area, event);
            if (script && state->chunk) {
                /* The scripting event answers 0 here: no hotspot results. */
                char language[] = "Javascript";
                status = state->chunk->RaiseReplaceHTMLScripting(area->element, event, language,
                                                                 const_cast<char*>(script), context->options);
            }
            continue;
        }
        // Cleared for each area so that a kind staged earlier does not carry over to this hotspot.
        if (session && session->internal) session->internal->staged_hotspot_kind = 0;
        // With no insertion point set, new records go to the end of the list, after the image.
        context->insert_after = nullptr;
        const bool last = !(area->next && area->next->element && strcasecmp(area->next->element, "area") == 0);
        const char* options = context->options ? context->options : "";
        status = GenerateImageHotspot(LastAttr(area, "shape"), LastAttr(area, "coords"), href, LastAttr(area, "id"),
                                      LastAttr(area, "target"), first ? 1 : 0, last ? 1 : 0, options,
                                      (WORD)strlen(options), state);
        // Cleared only after a hotspot call, so areas skipped above do not use up the first mark.
        first = false;
    }
    return status;
}
