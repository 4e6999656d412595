/* Form inputs: an input, textarea or select becomes an embedded-control
 * hotspot holding its value (a list box: the option it shows) as text, with
 * its size and colours from CSS and the kind of field (single-line, password,
 * multi-line); a hidden input becomes nothing, a check box or radio button
 * its mark. */
#include <strings.h>

#include <cstring>
#include <string>

#include <vadav/cdrecords.h>
#include <vadav/nls.h>

#include "base/numbers.h"
#include "import/css.h"
#include "import/inputs.h"
#include "import/queries.h"
#include "import/styles.h"
#include "import/walk.h"
#include "records/builders.h"
#include "records/chunkproc.h"
#include "session/colours.h"

namespace {

const WORD kControlHotspot = 28;
/* An input value this long or longer is dropped; translated values are cut here. */
const size_t kLongestValue = 2048, kValueRoom = 4095;

void Put16(BYTE* at, WORD v) {
    at[0] = (BYTE)v;
    at[1] = (BYTE)(v >> 8);
}
void Put32(BYTE* at, DWORD v) {
    Put16(at, (WORD)v);
    Put16(at + 2, (WORD)(v >> 16));
}

std::string TextareaValue(HTMLImportContext* context, Node* area) {
    Node* text = area->content ? FindNonBlankTextBelow(context->lexer, area, nullptr, 0) : nullptr;
    if (!text) text = area->content ? FindTextBelow(area, nullptr, 0) : nullptr;
    Lexer* lexer = context->lexer;
    std::string out;
    if (!text || !lexer || text->end <= text->start || text->end > lexer->lexsize) return out;
    out.assign(lexer->lexbuf + text->start, text->end - text->start);
    if (out.size() > kValueRoom) out.resize(kValueRoom);
    for (char& c : out)
        if (c == '\r' || c == '\n') c = 0;
    return out;
}

std::string InputValue(Node* input) {
    const char* value = FindAttrValuePtr(input, "value");
    std::string out;
    if (!value || std::strlen(value) >= kLongestValue) return out;
    for (const char* c = value; *c; ++c) {
        if (*c == '\r' && c[1] == '\n') {
            out += '\0';
            ++c;
        } else {
            out += (*c == '\r' || *c == '\n') ? '\0' : *c;
        }
    }
    return out;
}

/* What a closed list box shows: its selected option's text, else its
 * first option's, blanks at either end trimmed. */
std::string SelectValue(HTMLImportContext* context, Node* select) {
    Node* shown = nullptr;
    /* True at the selected option. */
    auto consider = [&shown](Node* option) {
        if (!IsNamed(option, "option")) return false;
        if (!shown) shown = option;
        if (!FindAttr(option, "selected")) return false;
        shown = option;
        return true;
    };
    bool found = false;
    for (Node* n = select->content; n && !found; n = n->next) {
        if (!IsNamed(n, "optgroup")) found = consider(n);
        for (Node* o = IsNamed(n, "optgroup") ? n->content : nullptr; o && !found; o = o->next) found = consider(o);
    }
    Node* text = shown && shown->content ? FindTextBelow(shown, nullptr, 0) : nullptr;
    Lexer* lexer = context->lexer;
    if (!text || !lexer || text->end <= text->start || text->end > lexer->lexsize) return "";
    std::string out(lexer->lexbuf + text->start, text->end - text->start);
    const size_t first = out.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    out = out.substr(first, out.find_last_not_of(" \t\r\n") - first + 1);
    if (out.size() > kValueRoom) out.resize(kValueRoom);
    return out;
}

/* UTF-8 to LMBCS, at most kValueRoom bytes; unchanged when it cannot be translated. */
std::string ToLMBCS(const std::string& text) {
    if (text.empty()) return text;
    NLS_PINFO info = nullptr;
    std::string out(kValueRoom, '\0');
    if (NLS_load_charset(NLS_CS_UTF8, &info) == NLS_SUCCESS && info) {
        WORD written = (WORD)kValueRoom;
        NLS_STATUS status = NLS_translate(reinterpret_cast<const BYTE*>(text.data()), (WORD)text.size(),
                                          reinterpret_cast<BYTE*>(out.data()), &written, NLS_TARGETISLMBCS, info);
        NLS_unload_charset(info);
        if (status == NLS_SUCCESS && written) {
            out.resize(written);
            return out;
        }
    }
    return text.size() > kValueRoom ? text.substr(0, kValueRoom) : text;
}

void FillControl(HTMLImportContext* context, Node* element, BYTE* control) {
    Put16(control, SIG_CD_PLACEHOLDER);
    Put16(control + 2, 64);
    Put16(control + 4, kControlHotspot);
    DWORD flags = 0x040A;
    WORD width = 0, height = 0;
    DWORD allocated = 0;
    const char* w = FindStyleValue(element, "width", &allocated, context->css_rules, context->css_rules_2);
    if (w && std::strchr(w, '%')) {
        flags |= 0x0001;
        int n = atoi(w);
        width = (WORD)(n == 0 || n > 100 ? 100 : n);
    } else if (w) {
        width = (WORD)Saturate<int>(1440.0f * CalculatedMarginFloat(context, w, 1.0f));
        flags &= ~0x0001u;
    }
    FreeStyleValue(w, allocated);
    const char* h = FindStyleValue(element, "height", &allocated, context->css_rules, context->css_rules_2);
    if (h && std::strchr(h, '%') && atoi(h) <= 99) {
        flags &= ~0x4000u;
        height = (WORD)(atoi(h) == 0 ? 100 : atoi(h));
    } else if (h) {
        height = (WORD)Saturate<int>(1440.0f * CalculatedMarginFloat(context, h, 0.25f));
        flags |= 0x4000;
    }
    FreeStyleValue(h, allocated);
    Put32(control + 8, flags);
    Put16(control + 12, width);
    Put16(control + 14, height);
    Put16(control + 38, 9);
    control[40] = control[41] = control[42] = 255;
    Put16(control + 44, 1);
    struct colour_slot {
        const char* property;
        size_t at;
    } const slots[] = {{"color", 44}, {"background-color", 38}};
    for (const colour_slot& slot : slots) {
        const char* v = FindStyleValue(element, slot.property, &allocated, context->css_rules, context->css_rules_2);
        WORD index = context->text_color_index, colour_flags = 0;
        DWORD rgb = 0;
        if (v && ParseColorString(v, &index, &rgb, &colour_flags) == 0) {
            Put16(control + slot.at, colour_flags);
            control[slot.at + 2] = (BYTE)rgb;
            control[slot.at + 3] = (BYTE)(rgb >> 8);
            control[slot.at + 4] = (BYTE)(rgb >> 16);
        }
        FreeStyleValue(v, allocated);
    }
}

}  // namespace

STATUS ImportHTMLInput(chunkproc_info* state, HTMLImportContext* context, Node* element, WORD) {
    const bool area = element->tag == tag_textarea;
    const bool select = IsNamed(element, "select");
    if (!area && !select && element->tag != tag_input) return kOK;
    const char* type = area || select ? nullptr : FindAttrValuePtr(element, "type");
    /* A hidden input shows nothing on the page; a check box or radio button
     * shows as its mark, ticked when checked, not as a box of text. */
    if (type && strcasecmp(type, "hidden") == 0) return kOK;
    const bool box = type && strcasecmp(type, "checkbox") == 0, radio = type && strcasecmp(type, "radio") == 0;
    if (box || radio) {
        const bool checked = FindAttr(element, "checked") != nullptr;
        const char* mark = box ? (checked ? "\xE2\x98\x92" : "\xE2\x98\x90") : (checked ? "\xE2\x97\x89" : "\xE2\x97\x8B");
        const std::string text = ToLMBCS(mark);
        return GenerateCDTextToRec(text.data(), (DWORD)text.size(), TextTemplate(state), nullptr, context);
    }
    /* The control holds a text area's or list box's content: its text is not
     * shown a second time after it. */
    if (area || select) context->skip_children = 1;
    GenerateCDBeginToRec(SIG_CD_V4HOTSPOTBEGIN, 0, context);
    BYTE begin[16] = {};
    Put16(begin, SIG_CD_V4HOTSPOTBEGIN);
    Put16(begin + 2, 16);
    Put16(begin + 4, kControlHotspot);
    Put32(begin + 8, 8);
    /* Handed over under the signature its bytes carry, so that it reads
     * back as the one hotspot it is. */
    CopyCDUpdatedToRec(reinterpret_cast<char*>(begin), SIG_CD_V4HOTSPOTBEGIN, 16, context);
    context->link_open = 1;
    const std::string value = ToLMBCS(area     ? TextareaValue(context, element)
                                      : select ? SelectValue(context, element)
                                               : InputValue(element));
    GenerateCDTextToRec(value.data(), (DWORD)value.size(), TextTemplate(state), nullptr, context);
    BYTE control[64] = {};
    FillControl(context, element, control);
    CopyCDUpdatedToRec(reinterpret_cast<char*>(control), SIG_CD_PLACEHOLDER, 64, context);
    BYTE detail[36] = {};
    Put16(detail, SIG_CD_EMBEDDEDCTL);
    Put16(detail + 2, 36);
    Put32(detail + 4, area ? 0x0001 : (type && strcasecmp(type, "password") == 0 ? 0x0004 : 0));
    Put16(detail + 22, 100);
    CopyCDUpdatedToRec(reinterpret_cast<char*>(detail), SIG_CD_EMBEDDEDCTL, 36, context);
    const STATUS status = GenerateLinkEnd(&state->generation, 174, 1);
    /* The control's hotspot is closed: no link stays open after it. */
    context->link_open = 0;
    return status;
}
