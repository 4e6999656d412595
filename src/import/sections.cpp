/* Sections of the body walk: the renderer's section markup (a header division
 * with a twistie, a twistie or collapse-image header table) recognised and
 * turned back into a section's opening records, and its end at the div's end. */
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <vadav/cdrecords.h>

#include "import/blocks.h"
#include "import/css.h"
#include "import/queries.h"
#include "import/regions.h"
#include "import/styles.h"
#include "import/walk.h"
#include "records/builders.h"
#include "records/chunkproc.h"
#include "session/colours.h"
#include "records/records.h"
#include "session/session.h"

namespace {

const char kDown[] = "\xE2\x96\xBC";  /* the open twistie */
const char kRight[] = "\xE2\x96\xB6"; /* the closed twistie */
// Both twisties take three bytes in UTF-8, so this one length serves to tell whether text follows
// either of them and to step over it.
const WORD kTwistieBytes = 3;
const char kNoSubject[] = "No subject";
// EndSection counts these two record types to follow nesting as it walks back through the records.
const WORD kHotspotBegin = 0xFFAD;
const WORD kHotspotEnd = 0xAE;

// The result may be null; callers test it or pass it to StartsNoCase, which accepts null.
const char* ClassOf(Node* node) { return FindAttrValuePtr(node, "class"); }

bool StartsNoCase(const char* text, const char* prefix) {
    return text && strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

bool IsCell(const Node* n) { return n && (n->tag == tag_td || n->tag == tag_th); }

// Text siblings alone are passed over, so a node of another type is returned whatever its tag;
// callers check the tag themselves. Null gives null.
Node* NextElement(Node* n) {
    for (n = n ? n->next : nullptr; n; n = n->next)
        if (n->type != TextNode) return n;
    return nullptr;
}

// The closed twistie is looked for when no open one was found, so an open one wins where both
// occur below the node.
Node* Twistie(HTMLImportContext* context, Node* below) {
    Node* text = FirstNonBlankTextNodeMatchingString(context->lexer, below, nullptr, kDown, TRUE);
    return text ? text : FirstNonBlankTextNodeMatchingString(context->lexer, below, nullptr, kRight, TRUE);
}

/* The title after a twistie: the rest of its own text, or the next non-blank
 * text below `below` when the twistie stands alone in a font or span. */
bool TitleAfterTwistie(HTMLImportContext* context, Node* twistie, Node* below, char* title) {
    // A node of exactly three bytes is the twistie alone. With a blank and "Notes" after it the
    // node has 9 bytes, and the copy starts at offset 3.
    if (twistie->end - twistie->start > kTwistieBytes) {
        CopyTranslatedTextNode(context, twistie, title, SECTION_TITLE_SIZE, kNoSubject, TRUE, kTwistieBytes);
        return true;
    }
    Node* parent = twistie->parent;
    // A lone twistie under any other parent is turned down, which makes the calling step return 0
    // and lets IsSectionDiv try the next form.
    if (!parent || (parent->tag != tag_font && parent->tag != tag_span)) return false;
    Node* next = FindNonBlankTextBelow(context->lexer, below, twistie, 0);
    if (!next) return false;
    CopyTranslatedTextNode(context, next, title, SECTION_TITLE_SIZE, kNoSubject, TRUE, 0);
    return true;
}

/* Step 4: a header division with a twistie. 1 found, 0 go on. */
int HeaderDivision(HTMLImportContext* context, Node* first, char* title, DWORD* font, DWORD* colour,
                   WORD* flags) {
    const char* cls = first && first->tag == tag_div ? ClassOf(first) : nullptr;
    const char* header = cls ? std::strstr(cls, "sctnh-") : nullptr;
    if (!header) return 0;
    Node* twistie = Twistie(context, first);
    // The nearest div around the twistie must be this one, so a twistie in a nested division does
    // not make its outer division a header. A null title also fails the step.
    if (!twistie || EnclosingTag(twistie, "div") != first || !title) return 0;
    const size_t length = std::strlen(header);
    // Lengths count from "sctnh-": six characters of prefix, then six of colour. In
    // "sctnh-0000ff12" the colour is "0000ff" and the font number, from offset 12, is 12. The
    // length tests keep both reads inside the string. Both results are stored before the title is
    // sought, so they can be set even when this step returns 0.
    if (colour && length > 11) {
        char hex[8] = "#";
        std::memcpy(hex + 1, header + 6, 6);
        hex[7] = 0;
        *colour = TranslateColorToDWORD(hex, flags);
    }
    if (font && length > 13) *font = (DWORD)std::strtoul(header + 12, nullptr, 10);
    return TitleAfterTwistie(context, twistie, first, title) ? 1 : 0;
}

/* Step 5: a header table whose first cell holds the twistie. */
int TwistieTable(HTMLImportContext* context, Node* div, Node* first, char* title) {
    if (!first || first->tag != tag_table) return 0;
    Node* cell = FindFirstTag(div, tag_td, 4, TRUE);
    Node* twistie = cell ? Twistie(context, cell) : nullptr;
    // As with the division, the nearest table must be the header table itself, so a twistie in a
    // table nested in the cell does not count.
    if (!twistie || EnclosingTag(twistie, "table") != first || !title) return 0;
    return TitleAfterTwistie(context, twistie, cell, title) ? 1 : 0;
}

// The alt text is tried when no image matched by its src.
Node* CollapseImage(HTMLImportContext* context, Node* list) {
    Node* image = FindTagWithAttributeValue(context, list, "img", "src", "_a_collapse", TRUE);
    return image ? image : FindTagWithAttributeValue(context, list, "img", "alt", "Inactive - section collapsed", FALSE);
}

void CellText(HTMLImportContext* context, Node* cell, char* out, WORD size, const char* def) {
    CopyTranslatedTextNode(context, FindNonBlankTextBelow(context->lexer, cell, nullptr, 0), out, size, def, TRUE, 0);
}

/* Steps 6 and 7: a collapse image, in a header table or among the content. */
int CollapseForms(HTMLImportContext* context, Node* first, char* author, char* title, char* date) {
    if (!first) return 0;
    if (first->tag == tag_table) {
        Node* image = first->content ? CollapseImage(context, first->content) : nullptr;
        if (image) {
            // The image may sit directly in a cell or one element down, as in a link inside the
            // cell. Any deeper and no cell is found, and the whole step gives up without trying
            // the content form below.
            Node* cell = IsCell(image->parent) ? image->parent
                                               : (image->parent && IsCell(image->parent->parent) ? image->parent->parent
                                                                                                  : nullptr);
            if (!cell) return 0;
            // From here `cell` moves right as fields are read: image, author, title, date. Title
            // and date are filled only when the caller also wants the author.
            if (author) {
                Node* next = NextElement(cell);
                if (next && next->tag == tag_td) {
                    CellText(context, next, author, SECTION_AUTHOR_SIZE, "Unknown");
                    cell = next;
                }
                if (title) {
                    // When no further td follows, `cell` stays put and the title is read from the
                    // cell already reached.
                    next = NextElement(cell);
                    if (next && next->tag == tag_td) cell = next;
                    CellText(context, cell, title, SECTION_TITLE_SIZE, kNoSubject);
                }
                if (date) {
                    next = NextElement(cell);
                    if (next && next->tag == tag_td) CellText(context, next, date, SECTION_DATE_SIZE, nullptr);
                }
            }
            return 1;
        }
    }
    // Reached for a table without a collapse image too. A paragraph or division is opened to
    // search its children; anything else is searched from the node itself.
    Node* list = (first->tag == tag_p || first->tag == tag_div) ? first->content : first;
    Node* image = list ? CollapseImage(context, list) : nullptr;
    if (!image || !image->parent) return 0;
    Node* text = nullptr;
    // The title must come after the image, so only its later siblings are searched, and the first
    // one holding non-blank text wins.
    for (Node* n = image->next; n && !text; n = n->next) text = FindNonBlankTextBelow(context->lexer, n, nullptr, 0);
    if (!text) return 0;
    if (title) CopyTranslatedTextNode(context, text, title, SECTION_TITLE_SIZE, kNoSubject, TRUE, 0);
    // This form has no author or date; emptying them makes BeginSection build the caption from the
    // title alone.
    if (author) author[0] = 0;
    if (date) date[0] = 0;
    return 1;
}

/* A style value copied (at most 29 characters), freed when allocated. */
std::string TakeStyle(const char* value, DWORD allocated) {
    // The copy comes first because the value may be gone once FreeStyleValue has run. A null value
    // gives an empty string.
    std::string out = value ? std::string(value).substr(0, 29) : std::string();
    FreeStyleValue(value, allocated);
    return out;
}

/* The second colour of a "linear-gradient(" background, cut to its text. */
std::string GradientColour(const char* background) {
    const char* gradient = background ? strcasestr(background, "linear-gradient(") : nullptr;
    // What counts is the text after the first comma: "linear-gradient(#ffffff, #0000ff 100%)"
    // leaves "#0000ff 100%)", which the cut at the blank below turns into "#0000ff".
    const char* comma = gradient ? std::strchr(gradient, ',') : nullptr;
    if (!comma) return "";
    const char* c = comma + 1;
    while (*c == ' ') ++c;
    std::string colour = c;
    if (colour[0] == '#') {
        size_t cut = colour.find(';');
        if (cut == std::string::npos) cut = colour.find(' ');
        if (cut != std::string::npos) colour.resize(cut);
    } else if (StartsNoCase(colour.c_str(), "rgb")) {
        // An rgb colour has commas and perhaps blanks of its own, so it is cut after its closing
        // bracket: "rgb(0, 0, 255) 100%)" becomes "rgb(0, 0, 255)".
        const size_t close = colour.find(')');
        if (close != std::string::npos) colour.resize(close + 1);
    }
    return colour.substr(0, 29);
}

/* Steps 3 and 4 of the begin: the bar colour from the header table's first
 * cell, the container's border or the first rule. */
std::string BarColourText(HTMLImportContext* context, Node* div) {
    // The sources are tried in turn and the first non-empty one wins: gradient, cell background
    // colour, container border, rule. An empty result tells BeginSection to use the class colour
    // or its default.
    std::string colour;
    Node* cell = nullptr;
    Node* table = FindFirstTag(div, tag_table, 2, TRUE);
    // `cell` stays null for other classes, which also passes over the background-color lookup
    // below.
    if (table && StartsNoCase(ClassOf(div), "RTSection")) {
        cell = FindFirstTag(table, tag_td, 3, TRUE);
        if (cell) {
            DWORD allocated = 0;
            const char* background = FindStyleValue(cell, "background", &allocated, context->css_rules,
                                                    context->css_rules_2);
            // GradientColour returns its own copy, so the style value can be freed straight after.
            colour = GradientColour(background);
            FreeStyleValue(background, allocated);
        }
    }
    DWORD allocated = 0;
    if (colour.empty() && cell)
        colour = TakeStyle(FindStyleValue(cell, "background-color", &allocated, context->css_rules,
                                          context->css_rules_2),
                           allocated);
    if (colour.empty()) colour = TakeStyle(FindStyleValueInSectionContainer(div, "border-color", &allocated), allocated);
    if (colour.empty()) {
        Node* rule = FindFirstTag(div, tag_hr, 2, TRUE);
        const char* value = rule ? FindAttrValuePtr(rule, "color") : nullptr;
        if (value) colour = std::string(value).substr(0, 29);
    }
    return colour;
}

/* Step 7: the insertion point back into the section's first paragraph. */
void IntoFirstParagraph(HTMLImportContext* context) {
    // The search starts one record before the last, when there is one, and goes back to the
    // nearest text or end record. New records then go after that one; with no match the insertion
    // point becomes null.
    record_storage* at = context->last_added;
    if (at && at->prev) at = at->prev;
    while (at && at->record_type != SIG_CD_TEXT && at->record_type != SIG_CD_BIDI_TEXT &&
           at->record_type != SIG_CD_END)
        at = at->prev;
    context->insert_after = at;
}

}  // namespace

// Tries the known forms in order and stops at the first that fits. Each form fills only the fields
// it finds, so callers that read the results must preset them. BeginSection and EndSection both
// ask here, which keeps their view of a division the same.
int IsSectionDiv(HTMLImportContext* context, Node* node, char* author, char* title, char* date, DWORD* title_font,
                 DWORD* bar_colour, WORD* colour_flags) {
    if (!context || !node || !node->content) return 0;
    // A table stands for its parent division, provided it is the first table found there; later
    // tables in the same division are refused.
    if (node->tag == tag_table) {
        Node* parent = node->parent;
        if (!parent || parent->tag != tag_div || FindFirstTag(parent, tag_table, 2, TRUE) != node) return 0;
        node = parent;
    }
    Node* first = node->content;
    // An empty span directly followed by a division is stepped over, and that inner division is
    // examined in place of the outer one.
    if (first->tag == tag_span && !first->content && first->next && first->next->tag == tag_div) {
        node = first->next;
        first = node->content;
        if (!first) return 0;
    }
    if (HeaderDivision(context, first, title, title_font, bar_colour, colour_flags)) return 1;
    const bool header = first->tag == tag_div && ClassOf(first) && std::strstr(ClassOf(first), "sctnh-");
    if (!header && TwistieTable(context, node, first, title)) return 1;
    return CollapseForms(context, first, author, title, date);
}

// A header class may stand anywhere in the attribute and also marks the children to be skipped, as
// the title is read from them by IsSectionDiv. A content class must come first and leaves the
// children to be walked.
bool SectionClassEndsStart(HTMLImportContext* context, Node* block) {
    const char* cls = ClassOf(block);
    if (!cls || !*cls) return false;
    if (std::strstr(cls, "sctnh-")) {
        context->skip_children = 1;
        return true;
    }
    return std::strncmp(cls, "sctnc", 5) == 0;
}

// Returns 0 when the division is no section, 2 when one was begun with an author, else 1. A failed
// begin also returns 1, so convert_status has to be checked as well.
int BeginSection(chunkproc_info* state, HTMLImportContext* context, Node* div) {
    char author[SECTION_AUTHOR_SIZE] = "";
    char title[SECTION_TITLE_SIZE] = "";
    char date[SECTION_DATE_SIZE] = "";
    DWORD font = FONTID_MAKE(FONT_FACE_SWISS, 0, 0, 10);
    // Zero means that no colour came from the class.
    DWORD colour = 0;
    if (div->tag != tag_div || !IsSectionDiv(context, div, author, title, date, &font, &colour, nullptr)) return 0;

    std::string caption, properties;
    if (date[0]) {
        caption = std::string(author) + "---" + date + "---" + title;
        properties = "BorderStyle='PostReply' ";
    } else {
        caption = author[0] ? std::string(author) + "---" + title : std::string(title);
        properties = "BorderStyle='None' ";
    }
    const char* cls = ClassOf(div);
    // This replaces the style chosen above. The nine letters of "RTSection" are dropped and the
    // rest is used, so "RTSection5" gives BorderStyle='#5'.
    if (StartsNoCase(cls, "RTSection")) properties = std::string("BorderStyle='#") + (cls + 9) + "' ";
    const std::string bar = BarColourText(context, div);
    char text[40];
    if (!bar.empty()) {
        properties += "BorderColor='" + bar + "' ";
    } else if (colour) {
        // Red is in the lowest byte, so the bytes are written from low to high: 0x00FF8000 becomes
        // #0080ff.
        snprintf(text, sizeof text, "BorderColor='#%02x%02x%02x'", unsigned(colour & 0xFF),
                 unsigned((colour >> 8) & 0xFF), unsigned((colour >> 16) & 0xFF));
        properties += text;
    } else {
        properties += "BorderColor='#008080' ";
    }

    LSXLsiSession* session = state->session;
    // The session and state borrow pointers into the local strings for the length of one call. The
    // old pointers must be put back before any return, failure included, or they would point at
    // freed memory.
    const char* saved_properties = session->operation_properties;
    const char* saved_title = state->text_operand1;
    session->operation_properties = properties.c_str();
    state->text_operand1 = caption.c_str();
    context->convert_status = GenerateSectionBegin(state, &font, colour);
    session->operation_properties = saved_properties;
    state->text_operand1 = saved_title;
    if (context->convert_status) return 1; /* nothing to move into */
    // The identifier is stored low byte first: bytes 05 and 01 make 0x0105.
    context->paragraph_id = (WORD)(state->generation.pabref_template[2] | (state->generation.pabref_template[3] << 8));
    IntoFirstParagraph(context);
    return author[0] ? 2 : 1;
}

bool EndSection(chunkproc_info* state, HTMLImportContext* context, Node* div) {
    const char* cls = ClassOf(div);
    if (!cls || std::strncmp(cls, "RTSection", 9) != 0 || std::strstr(cls, "sctnh-") ||
        std::strncmp(cls, "sctnc", 5) == 0)
        return false;
    // A division whose sole child is a table closes nothing.
    if (div->content && !div->content->next && div->content->tag == tag_table) return false;
    /* Only a division that began a section closes one: a hotspot end without
     * its begin would break the item's structure. */
    char author[SECTION_AUTHOR_SIZE], title[SECTION_TITLE_SIZE], date[SECTION_DATE_SIZE];
    DWORD font = 0, colour = 0;
    // Only the answer matters here; the fields are thrown away. A title buffer is still needed,
    // since the twistie forms fail without one.
    if (!IsSectionDiv(context, div, author, title, date, &font, &colour, nullptr)) return false;
    /* The paragraph in force before the section: the first reference before
     * the section's hotspot that is not the section's own title paragraph. */
    int depth = 1;
    bool own_passed = false;
    // Depth 1 is inside this section. Going back, an end record enters a nested section and a
    // begin record leaves one: end, begin, begin gives 2, 1, 0, and 0 is reached at this section's
    // own begin. Sections closed earlier raise the depth again, so their references are passed
    // over.
    for (record_storage* r = context->last_added; r; r = r->prev) {
        if (r->record_type == kHotspotEnd) ++depth;
        if (r->record_type == kHotspotBegin) --depth;
        // A reference needs at least four bytes, as its identifier is read from bytes 2 and 3.
        if (depth != 0 || r->record_type != SIG_CD_PABREFERENCE || r->record_length < 4 || !r->data) continue;
        if (!own_passed) {
            own_passed = true;
            continue;
        }
        const BYTE* reference = reinterpret_cast<const BYTE*>(r->data);
        const WORD id = (WORD)(reference[2] | (reference[3] << 8));
        // Template, paragraph_id and pabdef describe the same paragraph and are changed together.
        // Without a definition for the identifier, pabdef keeps its former content.
        state->generation.pabref_template[2] = reference[2];
        state->generation.pabref_template[3] = reference[3];
        context->paragraph_id = id;
        if (const record_storage* definition = FindDefinitionById(context, id)) {
            // Clearing first leaves zeros after a definition shorter than the buffer; a longer one
            // is clipped to its size.
            std::memset(context->pabdef, 0, sizeof context->pabdef);
            std::memcpy(context->pabdef, definition->data,
                        definition->record_length < sizeof context->pabdef ? definition->record_length
                                                                          : sizeof context->pabdef);
        }
        break;
    }
    // The end is generated even when no earlier reference was found. The return value says that
    // the division was a section; success is in convert_status.
    context->convert_status = GenerateSectionEnd(&state->generation, kHotspotEnd, 1);
    return true;
}
