/* Images kept outside the rich text as storage links: an attachment of the
 * note being written, or a URL fetched later (never by the import), with
 * their property texts held to their room. */
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <vadav/env.h>

#include "import/css.h"
#include "import/images.h"
#include "import/queries.h"
#include "import/styles.h"
#include "records/chunkproc.h"
#include "records/images.h"
#include "session/props.h"
#include "session/session.h"

namespace {

/* Appends the pattern with "%s" replaced by the value when it fits in room
 * bytes (its NUL included); false when not. */
bool AddProperty(std::string& props, size_t room, const char* pattern, const char* value) {
    // The value is inserted as plain text and not used as a format, so a % in it stays as it is. A
    // pattern without "%s" is added unchanged and its value ignored.
    std::string pair = pattern;
    const size_t at = pair.find("%s");
    if (at != std::string::npos) pair.replace(at, 2, value);
    // The 1 is for the NUL: with a room of 512 and 500 bytes used, a pair of 11 still fits and one
    // of 12 does not. On failure props is unchanged.
    if (props.size() + pair.size() + 1 > room) return false;
    props += pair;
    return true;
}

// The patterns take the number as text, hence "%s" in them. A WORD has at most five digits, so 8
// bytes are enough.
bool AddNumber(std::string& props, size_t room, const char* format, WORD value) {
    char number[8];
    snprintf(number, sizeof number, "%u", (unsigned)value);
    return AddProperty(props, room, format, number);
}

STATUS Refused(const image_element& image, const char* what) {
    // The source is cut to 200 characters in the log line, since it can be very long.
    AddInLogMessageText("HTML import: the %s of image '%.200s' does not fit; the image is left out", kNotFound,
                        what, image.src.c_str());
    return kNotFound;
}

}  // namespace

STATUS EmitAttachmentLink(chunkproc_info* state, const image_element& image) {
    // The caller must have made sure that the source contains "$File", in upper or lower case; the
    // position is used without a test.
    const char* file = stristr(image.src.c_str(), "$File");
    // Skips "$File" and the slash after it, so the next slash found ends the attachment's name:
    // "/db/$File/a.gif/x" is cut to "/db/$File/a.gif".
    const size_t from = size_t(file - image.src.c_str()) + 6;
    std::string src = image.src;
    if (from < src.size()) {
        const size_t slash = src.find('/', from);
        if (slash != std::string::npos) src.resize(slash);
    }
    std::string props;
    const size_t room = IMAGE_ATTACHMENT_PROPS_SIZE;
    bool fits = true;
    // A size of 0 is written too when the element gave it. Once a property fails to fit, the &&
    // chain keeps all later ones from being added.
    if (image.width || image.width_given) fits = fits && AddNumber(props, room, "ImageWidth='%s' ", image.width);
    if (image.height || image.height_given) fits = fits && AddNumber(props, room, "ImageHeight='%s' ", image.height);
    if (image.alt) fits = fits && AddProperty(props, room, "AltText='%s' ", image.alt);
    if (image.hspace) fits = fits && AddProperty(props, room, "HSpace='%s' ", image.hspace);
    if (image.vspace) fits = fits && AddProperty(props, room, "VSpace='%s' ", image.vspace);
    if (image.border_text) fits = fits && AddProperty(props, room, "Border='%s' ", image.border_text);
    if (!fits) return Refused(image, "attachment link text");
    return GenerateStorageLink(3, src.c_str(), props.c_str(), state);
}

namespace {

/* The cell's width for an image alone in a table cell. */
WORD CellWidth(HTMLImportContext* context, Node* image) {
    Node* cell = image->parent;
    // Climbs to the nearest cell. Meeting a row or table first means that the image is not inside
    // a cell of it, which gives 0.
    while (cell && cell->element && strcasecmp(cell->element, "td") != 0 && strcasecmp(cell->element, "th") != 0) {
        if (strcasecmp(cell->element, "tr") == 0 || strcasecmp(cell->element, "table") == 0) return 0;
        cell = cell->parent;
    }
    if (!cell || !cell->element) return 0;
    long width = 0;
    const char* attribute = FindAttrValuePtr(cell, "width");
    // A width attribute in pixels wins. A missing or percentage one sends the search to the cell's
    // own style, where percentages are ignored as well.
    if (attribute && !strchr(attribute, '%')) {
        width = strtol(attribute, nullptr, 10);
    } else {
        DWORD allocated = 0;
        const char* style = FindStyleValue(cell, "width", &allocated, nullptr, nullptr);
        if (style && !strchr(style, '%')) width = CalculatedSizePixels(context, style, 0);
        FreeStyleValue(style, allocated);
    }
    // From 100 up the width is used only when the image is the cell's single child; a narrower
    // cell passes its width on even with other content beside the image.
    if (width > 99 && !(cell->content == image && cell->last == image)) return 0;
    // 0 tells the caller there is no width to use; anything that would not fit a WORD ends up
    // there too.
    return width > 0 && width < 0x10000 ? (WORD)width : 0;
}

}  // namespace

STATUS EmitURLLink(chunkproc_info* state, HTMLImportContext* context, image_element& image) {
    std::string props;
    const size_t room = IMAGE_URL_PROPS_SIZE;
    char load[PROPERTY_MAX_VALUE + 1] = "";
    // The import option decides when the image is loaded; without it the link says Deferred.
    if (!context->options || !ExtractProperty_s(context->options, "LoadType=", load, PROPERTY_MAX_VALUE))
        strcpy(load, "Deferred");
    bool fits = AddProperty(props, room, "LoadType='%s' ", load);
    // An image without a width inside a table borrows the cell's. The values are stored in the
    // image itself, so the size properties below pick them up.
    if (context->table_level >= 1 && image.width == 0) {
        const WORD cell = CellWidth(context, image.node);
        if (cell) {
            image.width = cell;
            // A missing height takes the cell's width as well. With both sides now non-zero none
            // of the branches below applies, so ImageHTMLClass is written only once.
            if (image.height == 0) image.height = cell;
            fits = fits && AddProperty(props, room, "ImageHTMLClass='NBase;' ", "");
        }
    }
    // Names the side the size is based on: a width of 120 without a height gives "WBase120;",
    // neither gives "NBase;". With both sides set no class is added here.
    if (!image.width && !image.height)
        fits = fits && AddProperty(props, room, "ImageHTMLClass='NBase;' ", "");
    else if (image.width && !image.height)
        fits = fits && AddNumber(props, room, "ImageHTMLClass='WBase%s;' ", image.width);
    else if (!image.width && image.height)
        fits = fits && AddNumber(props, room, "ImageHTMLClass='HBase%s;' ", image.height);
    if (image.width || image.width_given) fits = fits && AddNumber(props, room, "ImageWidth='%s' ", image.width);
    if (image.height || image.height_given) fits = fits && AddNumber(props, room, "ImageHeight='%s' ", image.height);
    char border[IMAGE_URL_PROPS_SIZE] = "";
    CalculateBorderSettingFromHTML(context, image.node, border, sizeof border, FALSE);
    // The border text is built separately and added without AddProperty, so the same room rule,
    // with its byte for the NUL, is applied by hand.
    if (props.size() + strlen(border) + 1 > room) fits = false;
    if (!fits) return Refused(image, "image link text");
    props += border;
    return GenerateStorageLink(2, image.src.c_str(), props.c_str(), state);
}

