/* Three small services of the render loop: the margins of nested lists, the
 * one kept copy of each paragraph-style text, and the named paragraph styles
 * of the rendered records loaded as CSS rules. */
#include <stdio.h>
#include <strings.h>

#include <new>

#include "base/bytes.h"
#include "records/colours.h"
#include "render/page.h"
#include "session/pool.h"
#include "session/props.h"

namespace {

constexpr size_t kPabId = 4, kLeftMargin = 14, kFirstLine = 18, kFlags = 62, kFlags2 = 68;
constexpr size_t kLeftOffset = 72, kFirstOffset = 76;
constexpr WORD kListFlags = 0x0400 | 0x1000;
constexpr WORD kDisc = 0x0002, kCircle = 0x2000, kLeftAsOffset = 0x0004;

ByteView Bytes(const record_storage* r) { return ByteView(r->data, r->record_length); }

/* The nearest definition before record with the id. */
const record_storage* DefinitionBefore(const record_storage* record, WORD pabid) {
    for (const record_storage* r = record->prev; r; r = r->prev)
        if (r->record_type == SIG_CD_PABDEFINITION && Bytes(r).U16Or(kPabId, 0) == pabid) return r;
    return nullptr;
}

/* The definition a reference names, when it is a list paragraph. */
const record_storage* ListDefinition(const record_storage* reference) {
    WORD pabid = Bytes(reference).U16Or(2, 0);
    const record_storage* definition = DefinitionBefore(reference, pabid);
    if (!definition || !(Bytes(definition).U16Or(kFlags, 0) & kListFlags)) return nullptr;
    return definition;
}

int Indent(const record_storage* definition) {
    ByteView v = Bytes(definition);
    return (v.U16Or(kFlags2, 0) & kLeftAsOffset) ? v.U16Or(kLeftOffset, 0) : v.U16Or(kLeftMargin, 0);
}

}  // namespace

STATUS HandleSpecialListNesting(xml_properties_info* ctx, record_storage* reference, const char* style) {
    if (style && strstr(style, "padding-left") && strstr(style, "margin-left")) return 0;
    if (!reference) return kNotFound;
    const record_storage* definition = ListDefinition(reference);
    if (!definition) return kNotFound;
    ByteView v = Bytes(definition);
    WORD flags2 = v.U16Or(kFlags2, 0);

    char* at = WritePos(ctx);
    bool opened = false;
    if (!*at) {
        PageAppend(ctx, " style=\"");
        opened = true;
    } else {
        if (!strcasecmp(at, "<ul style=\"")) {
            const char* typed = (flags2 & kCircle) ? "<ul type=\"circle\" style=\""
                                : (flags2 & kDisc) ? "<ul type=\"disc\" style=\""
                                                   : nullptr;
            if (typed) PageAppendBytes(ctx, typed, strlen(typed)); /* over the opener */
        }
        PageMoveToEnd(ctx);
    }
    PageAppend(ctx, "margin-top:0;margin-bottom:0;");

    int indent = Indent(definition);
    int offset = v.U16Or(kLeftOffset, 0);
    bool nested = false;
    for (const record_storage* r = reference->prev; r; r = r->prev) {
        if (r->record_type != SIG_CD_PABREFERENCE) continue;
        const record_storage* earlier = ListDefinition(r);
        if (!earlier) break;
        if (Indent(earlier) < indent) {
            offset = indent - Indent(earlier);
            nested = true;
            break;
        }
    }

    char text[64];
    if (!style || !strstr(style, "padding-left")) PageAppend(ctx, "padding-left: 0.00in; ");
    if (!style || !strstr(style, "margin-left")) {
        WORD firstLine = v.U16Or(kFirstLine, 0), firstOffset = v.U16Or(kFirstOffset, 0);
        float inches;
        if ((!nested && !ctx->table_level && !ctx->layer_level) || (firstLine == firstOffset && firstOffset >= 1440))
            inches = offset >= 1800 ? (float)(offset - 1440) / 1440.0f : 0.25f;
        else
            inches = offset > 359 ? (float)offset / 1440.0f : 0.25f;
        snprintf(text, sizeof text, "margin-left: %4.2fin; ", inches);
        PageAppend(ctx, text);
    }
    if (opened) PageAppend(ctx, "\"");
    return 0;
}

const char* FindSharedPabdef(xml_properties_info* ctx, const char* text) {
    if (!text) return "";
    render_loop_state& loop = ctx->loop;
    for (WORD i = 0; i < loop.shared_pab_count && i < RENDER_SHARED_PAB_TEXTS; i++)
        if (loop.shared_pab_texts[i] && !strcmp(loop.shared_pab_texts[i], text)) return loop.shared_pab_texts[i];
    if (loop.shared_pab_count >= RENDER_SHARED_PAB_TEXTS) return "";
    char* copy = ORVEK_COPY(ctx->session, text, 0);
    if (!copy) return "";
    loop.shared_pab_texts[loop.shared_pab_count++] = copy;
    return copy;
}

void ReleaseSharedPabdefs(xml_properties_info* ctx) {
    render_loop_state& loop = ctx->loop;
    for (WORD i = 0; i < loop.shared_pab_count && i < RENDER_SHARED_PAB_TEXTS; i++) {
        if (loop.shared_pab_texts[i]) ORVEK_FREE(ctx->session, loop.shared_pab_texts[i]);
        loop.shared_pab_texts[i] = nullptr;
    }
    loop.shared_pab_count = 0;
}

STATUS PreLoadCSSFromXMLStream(xml_properties_info* ctx) {
    for (record_storage* r = ctx->current_record; r; r = r->next) {
        if (r->record_type != SIG_CD_STYLENAME) continue;
        ByteView v = Bytes(r);
        char name[64] = {0};
        for (size_t i = 0; i < 38 && v.Has(10 + i, 1) && v.data()[10 + i]; i++)
            name[i] = (char)v.data()[10 + i];
        if (!name[0] || name[0] == '[') continue;
        _CSSRules* rule = new (std::nothrow) _CSSRules();
        if (!rule) continue;
        char* dot = strchr(name, '.');
        BOOL made;
        if (dot == name) {
            made = rule->AddSelector(nullptr, name + 1, 0);
        } else if (dot) {
            *dot = '\0';
            made = rule->AddSelector(name, dot + 1, 0);
        } else {
            made = rule->AddSelector(name, nullptr, 0);
        }
        if (!made) {
            delete rule;
            continue;
        }
        rule->pabid = v.U16Or(8, 0);
        if (v.U8Or(4, 0) & 0x01) {
            rule->fontid = v.U32Or(48, 0);
            BYTE colour = (BYTE)(rule->fontid >> 16);
            rule->color = colour > 239 ? 0 : RGB_TABLE[colour];
        }
        if (!ctx->css_rules) ctx->css_rules = new (std::nothrow) _CSSSRuleHeader();
        if (!ctx->css_rules) {
            delete rule;
            return 0;
        }
        ctx->css_rules->AddRuleToOther(rule);
    }
    return 0;
}
