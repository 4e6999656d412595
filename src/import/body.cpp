/* The body element and font elements of the walk: the body's class and
 * paper colour, the font stack that font elements push and pop, the text
 * direction of blocks, a link's end, and the attachments the body's end
 * shows or marks for removal. */
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <vadav/cdrecords.h>
#include <vadav/env.h>
#include <vadav/item.h>

#include "import/body.h"
#include "import/css.h"
#include "import/queries.h"
#include "import/styles.h"
#include "import/walk.h"
#include "item/rtitem.h"
#include "records/chunkproc.h"
#include "session/colours.h"
#include "records/hotspots.h"
#include "records/rtitem_fields.h"
#include "session/lmbcs.h"
#include "session/session.h"

namespace {

// Turns the start and end of body, font and link elements into rich text records and walk state,
// all of it held in the import context. BeginFont and EndFont have to be paired, since they push
// and pop one font stack and hand its top to the template. EndBody belongs after the content,
// because it acts on the attachments that nothing has marked as referenced by then. Record writers
// leave their result in convert_status instead of returning it, so a later write replaces an
// earlier status.
const char kSynchronised[] = "$VQSynchAtt";

// NULLHANDLE when the item has no fields; callers test for it before touching the note.
NOTEHANDLE ItemNote(chunkproc_info* state) {
    rtitem_fields* item = ItemFields(state->generation.item);
    return item ? item->note_handle : NULLHANDLE;
}

// Only the first family of a comma list counts. Built-in names are tried first, then families this
// walk has already met, and only then is a new font defined on the item. For example "'Courier
// New', serif" is cut to "Courier New", which is not the built-in "Courier" because whole names
// are compared, ignoring case.
BYTE FaceOfName(chunkproc_info* state, HTMLImportContext* context, const char* value) {
    char name[IMPORT_FAMILY_NAME_SIZE];
    size_t n = 0;
    // The n + 1 bound keeps a byte for the terminator; a longer name is cut short.
    while (value[n] && value[n] != ',' && n + 1 < sizeof name) {
        name[n] = value[n];
        ++n;
    }
    name[n] = 0;
    auto trim = [](char c) { return c == ' ' || c == '\'' || c == '"'; };
    while (n && trim(name[n - 1])) name[--n] = 0;
    const char* start = name;
    while (trim(*start)) ++start;
    struct known {
        const char* name;
        BYTE face;
    } static const kNames[] = {{"sans-serif", 1}, {"Default Sans Serif", 1}, {"Swiss", 1}, {"serif", 0},
                               {"Default Serif", 0}, {"Roman", 0}, {"Default MultiLingual", 2}, {"Courier", 4},
                               {"Default Monospace", 4}, {"Default User Interface", 3}};
    for (const known& k : kNames)
        if (strcasecmp(start, k.name) == 0) return k.face;
    // Remembered families spare a second DefineFont for the same name.
    for (WORD i = 0; i < context->family_count; ++i)
        if (strcasecmp(context->family_names[i], start) == 0) return context->family_ids[i];
    OrvekRTItem* item = state->generation.item;
    const BYTE id = item ? item->DefineFont(start) : FONT_FACE_SWISS;
    // Once the table is full a new family still gets its id, but it is not remembered and the next
    // use defines it again.
    if (context->family_count < IMPORT_FAMILY_COUNT) {
        SessionCopyText(context->family_names[context->family_count], IMPORT_FAMILY_NAME_SIZE, start);
        context->family_ids[context->family_count++] = id;
    }
    return id;
}

// A missing, empty, transparent or unparsable bgcolor leaves both the context and the note as they
// were.
void PaperColour(chunkproc_info* state, HTMLImportContext* context, Node* body) {
    const char* colour = FindAttrValuePtr(body, "bgcolor");
    if (!colour || !*colour || strcasecmp(colour, "transparent") == 0) return;
    WORD index = context->text_color_index, flags = 0;
    DWORD rgb = 0;
    if (ParseColorString(colour, &index, &rgb, &flags) != 0) return;
    context->text_color_index = index;
    context->text_color_rgb = rgb;
    NOTEHANDLE note = ItemNote(state);
    OrvekRTItem* item = state->generation.item;
    if (!note || !item) return;
    // The record is laid out byte by byte: signature, length 8, then flags and colour with the low
    // byte first. An rgb of 0x112233 is stored as 33 22 11 00.
    char record[8] = {(char)SIG_CD_COLOR, 8, (char)flags, (char)(flags >> 8), (char)rgb, (char)(rgb >> 8),
                      (char)(rgb >> 16), 0};
    DWORD length = 8;
    // The conversion may change length, so the append uses the updated value; when it yields null
    // the record is appended as built.
    const char* canonical = item->ConvertToCanonicalData(record, SIG_CD_COLOR, &length);
    context->convert_status =
        NSFItemAppend(note, 4, "$PaperColorEx", 13, TYPE_COMPOSITE, canonical ? canonical : record, length);
    context->paper_color_index = index;
    NUMBER number = index;
    context->convert_status = NSFItemSetNumber(note, "$PaperColor", &number);
}


}  // namespace

// Compares without regard to case and over the full length, so "a.gif" does not match an entry
// "a.gif2". A note without the list has no entries and gives false.
bool ListedAsSynchronised(NOTEHANDLE note, const char* name) {
    const WORD entries = NSFItemGetTextListEntries(note, kSynchronised);
    const size_t length = std::strlen(name);
    for (WORD i = 0; i < entries; ++i) {
        char entry[256];
        // One byte less than the buffer is offered, which leaves room for the terminator written
        // at entry[n].
        const WORD n = NSFItemGetTextListEntry(note, kSynchronised, i, entry, sizeof entry - 1);
        entry[n] = 0;
        if (n == length && strcasecmp(entry, name) == 0) return true;
    }
    return false;
}

// Names are packed one after another, each with its terminating zero: "a.gif" then "b.png" makes
// removals_length 12. A reader has to step by string length up to removals_length, as no extra
// zero closes the list.
void MarkForRemoval(HTMLImportContext* context, const char* name) {
    const size_t n = std::strlen(name) + 1;
    // The result goes to a separate pointer because a failed realloc leaves the old block valid;
    // the names gathered so far survive and only this one is dropped.
    char* grown = static_cast<char*>(realloc(context->removals, context->removals_length + n));
    if (!grown) return;
    std::memcpy(grown + context->removals_length, name, n);
    context->removals = grown;
    context->removals_length += (DWORD)n;
}

void BeginBody(chunkproc_info* state, HTMLImportContext* context, Node* body) {
    context->in_head = 0;
    rtitem_fields* item = ItemFields(state->generation.item);
    if (!FindAttr(body, "class") && item && item->field_name) {
        // A body without a class gets one made from the item's name: an item "Body" gives
        // "RTFBody". A class the page declares is left alone.
        const std::string cls = std::string("RTF") + item->field_name;
        AddClass(body, cls.c_str());
    }
    PaperColour(state, context, body);
}

void BeginFont(chunkproc_info* state, HTMLImportContext* context, Node* font) {
    context->font_color_text[0] = 0;
    // Face, size, attributes and colour start from the enclosing font, so whatever the element
    // does not name is inherited.
    FONTID current = context->font_stack[context->font_depth < IMPORT_FONT_LEVELS ? context->font_depth : 9];
    BYTE face = FONTID_FACE(current), size = FONTID_SIZE(current);
    for (AttVal* a = font->attributes; a; a = a->next) {
        if (!a->attribute || !a->value) continue;
        if (strcasecmp(a->attribute, "face") == 0) {
            face = FaceOfName(state, context, a->value);
        } else if (strcasecmp(a->attribute, "size") == 0) {
            // The first character is passed on even when it is no sign: "+2" gives sign '+' and
            // number 2, while "3" gives '3' and 3. The size in force goes along as the base.
            const char sign = a->value[0];
            const char* digits = (sign == '+' || sign == '-') ? a->value + 1 : a->value;
            size = PointSizeFromHTMLSize(context, (WORD)atoi(digits), sign, size);
        } else if (strcasecmp(a->attribute, "color") == 0) {
            SessionCopyText(context->font_color_text, sizeof context->font_color_text, a->value);
        }
    }
    current = FONTID_MAKE(face, FONTID_ATTRIB(current), FONTID_COLOR(current), size);
    // At the last level the depth stays put and the top entry is overwritten, which keeps the
    // index inside the stack.
    if (context->font_depth < IMPORT_FONT_LEVELS - 1) ++context->font_depth;
    context->font_stack[context->font_depth] = current;
    SetTemplateFont(state, current);
}

void EndFont(chunkproc_info* state, HTMLImportContext* context, Node* font) {
    // At depth 0 nothing is popped, so an unmatched end falls back to the bottom entry.
    if (context->font_depth) --context->font_depth;
    if (context->font_depth > IMPORT_FONT_LEVELS - 2) context->font_depth = IMPORT_FONT_LEVELS - 2;
    SetTemplateFont(state, context->font_stack[context->font_depth]);
    context->font_color_text[0] = 0;
    // The colour text is not on the stack, so it is found again from the nearest enclosing font
    // with a non-empty color. The search starts at the parent, as the closing element's own colour
    // no longer applies.
    for (Node* p = font->parent; p && !context->font_color_text[0]; p = p->parent) {
        if (!IsNamed(p, "font")) continue;
        for (AttVal* a = p->attributes; a; a = a->next)
            if (a->attribute && a->value && strcasecmp(a->attribute, "color") == 0)
                SessionCopyText(context->font_color_text, sizeof context->font_color_text, a->value);
    }
}

// A dir attribute wins over CSS whatever its value: dir="ltr" keeps the block left to right and no
// style rule is asked. The flag is reset for each block.
void SetBlockDirection(HTMLImportContext* context, Node* block) {
    context->right_to_left = 0;
    const char* dir = FindAttrValuePtr(block, "dir");
    DWORD allocated = 0;
    /* Most pages declare no direction at all: their blocks ask no rule. */
    const bool asked = !dir && StyleMayBeFound(block, "direction", context->css_rules, context->css_rules_2);
    const char* css = asked ? FindStyleValue(block, "direction", &allocated, context->css_rules,
                                             context->css_rules_2)
                            : nullptr;
    const char* value = dir ? dir : css;
    if (value && strcasecmp(value, "rtl") == 0) context->right_to_left = 1;
    // Freed only after the comparison, since value may point at this text; an attribute's value is
    // not freed here.
    FreeStyleValue(css, allocated);
}

// The end record is written only for an open link, but the colour text and text suppression are
// reset either way.
void EndLink(chunkproc_info* state, HTMLImportContext* context) {
    if (context->link_open) {
        context->convert_status = GenerateLinkEnd(&state->generation, 0xAE, 1);
        WriteEmptyText(state, context);
        context->link_open = 0;
    }
    context->font_color_text[0] = 0;
    context->suppress_text = 0;
}

void EndBody(chunkproc_info* state, HTMLImportContext* context) {
    rtitem_fields* item = ItemFields(state->generation.item);
    NOTEHANDLE note = ItemNote(state);
    if (!item || !item->internal || !note) return;
    bool shown = false;
    // An unreferenced attachment goes one of three ways: listed as synchronised and without a part
    // file, it is marked for removal; named as an icon image, it is passed over; otherwise it gets
    // a hotspot at the end of the text.
    for (attachment_chain_node* a = item->internal->attachment_chain; a; a = a->next) {
        if (a->referenced) continue;
        const char* translated = a->file_name_converted;
        if (!a->part_file && ListedAsSynchronised(note, translated)) {
            if (debug_level.load() >= 2)
                AddInLogMessageText("Removing attachment '%s' because no longer referenced in rich text", 0,
                                    translated);
            MarkForRemoval(context, translated);
            continue;
        }
        if (std::strlen(translated) > 8 && std::strstr(translated, ".icon.gif")) continue;
        // The paragraph reference is written once, before the first hotspot: three attachments
        // shown share one reference, and with none shown nothing is added.
        if (!shown) {
            EmitPlainReference(context);
            WriteEmptyText(state, context);
            shown = true;
        }
        /* the hotspot names the attachment by its stored (LMBCS) name, as the
         * rich text holds every text; the chain's converted name is UTF-8 */
        const std::string name = a->file_name[0] ? std::string(a->file_name) : TextToLMBCS(translated);
        context->convert_status =
            GenerateFileHotspot(name.c_str(), name.c_str(), name.c_str(), 1, "AlreadyAttached='Yes'", state);
        WriteEmptyText(state, context);
    }
}

// Refers again to the current paragraph id, low byte first (0x0102 is stored as 02 01). It writes
// no definition, so one with that id must already have been emitted.
void EmitPlainReference(HTMLImportContext* context) {
    BYTE reference[4] = {(BYTE)SIG_CD_PABREFERENCE, 4, (BYTE)context->paragraph_id,
                         (BYTE)(context->paragraph_id >> 8)};
    context->convert_status =
        CopyCDUpdatedToRec(reinterpret_cast<char*>(reference), SIG_CD_PABREFERENCE, 4, context);
}
