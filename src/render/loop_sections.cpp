/* Sections: the bar record that opens a section writes, in one of three
 * forms, the section's header and the division of its contents; the hotspot
 * end that closes the section closes what the bar opened. The Brund form's
 * header styles live in loop_section_styles.cpp. */
#include <string.h>
#include <strings.h>

#include "session/colours.h"
#include "render/link_icons.h"
#include "render/loop_sections.h"

namespace {

#define RF5_BRUND_SECTIONS 0x20
#define RF5_EPUB 0x200
#define RF2_SECTIONS_IN_CSS 0x200
#define RF6_EXPAND_ALL 0x1000
#define RF6_PSEUDO_SCRIPT 0x800
#define RF4_USE_P_TAGS 0x100

bool Option(const xml_properties_info* ctx, const char* key, char* value, WORD size) {
    value[0] = '\0';
    return ExtractMarkedProperty_s(ctx->option_keys, ctx->option_key_lengths, ctx->option_count, key, value,
                                   (WORD)(size - 1)) != 0;
}

/* A section-style record after the bar (Brund form): header style 7 to 10. */
int SectionStyleRecord(const record_storage* bar) {
    const record_storage* r = bar->next;
    for (int i = 0; i < 2 && r; i++, r = r->next) {
        if (Sig(r) == 0x62 && RecordBytes(r).U16Or(4, 0) == 0x80) {
            const DWORD v = RecordBytes(r).U32Or(12, 0) & 7;
            return v == 0 ? 7 : v == 1 ? 8 : v == 2 ? 9 : 10;
        }
    }
    return -1;
}

section_bar ReadBar(xml_properties_info* ctx) {
    section_bar s;
    s.record = ctx->current_record;
    const ByteView b = RecordBytes(s.record);
    s.flags = b.U32Or(4, 0);
    s.font = b.U32Or(8, 0);
    s.n = ctx->loop.section_counter + 1;
    s.css = (ctx->render_flags_2 & RF2_SECTIONS_IN_CSS) != 0;
    s.brund = (ctx->render_flags_5 & RF5_BRUND_SECTIONS) != 0;
    s.pseudo = (ctx->render_flags_6 & RF6_PSEUDO_SCRIPT) != 0;
    s.book = (ctx->render_flags_5 & RF5_EPUB) != 0;
    if ((ctx->render_flags_6 & RF6_EXPAND_ALL) || s.book)
        s.expanded = true;
    else if (s.css)
        s.expanded = !(s.flags & 0x100) && (s.flags & (0x2 | 0x10));
    else
        s.expanded = true;
    s.style = (int)((s.flags >> 28) & 7);
    const DWORD offset = (s.flags & 0x04000000) ? 14 : 12;
    if (s.record->record_length > offset) {
        s.caption = s.record->data + offset;
        s.caption_length = s.record->record_length - offset - 1;
    }
    const record_storage* c = s.record->next;
    if (Sig(c) == SIG_CD_COLOR) {
        const ByteView cv = RecordBytes(c);
        if (cv.U16Or(2, 0) & 0x1) {
            s.rgb = true;
            s.red = cv.U8Or(4, 0);
            s.green = cv.U8Or(5, 0);
            s.blue = cv.U8Or(6, 0);
        }
    }
    return s;
}

/* The twisty's source: the option's, else the server's icon or the local
 * one. A book's page names the built-in icon beside itself, which the book
 * stores; the rendering notes the icons a caller has to supply. */
const char* Icon(xml_properties_info* ctx, const char* option, DWORD bit, char* out, size_t size) {
    const char* name = bit == kSectionIconCollapse ? "collapse" : "expand";
    if (option && option[0]) {
        if (bit == kSectionIconCollapse && strcasecmp(option, "cid:_a_collapse") == 0) ctx->section_icons |= bit;
        return option;
    }
    const bool book = (ctx->render_flags_5 & RF5_EPUB) != 0;
    if (book) ctx->section_icons |= bit;
    snprintf(out, size, "%sicons/%s.gif", book || ctx->local_videda_symbols ? "" : "/", name);
    return out;
}

STATUS WriteCaption(xml_properties_info* ctx, const section_bar& s) {
    if (!s.caption) return kOK;
    PageMoveToEnd(ctx);
    STATUS status = CopyTranslatedText(ctx, s.caption, s.caption_length, nullptr, 0, 0, 0, 0, 0);
    PageMoveToEnd(ctx);
    return status;
}

/* Two blocks, one shown at a time: the expand block is the section's title
 * while collapsed ("sctnt"), the collapse block holds the contents ("sctn"),
 * as the page script switches them. A book's page has no page script: its
 * header is no link, the expand header stays hidden (the section open) and
 * only the collapse header carries the section's id; its icons have no
 * border attribute. */
STATUS CssForm(xml_properties_info* ctx, const section_bar& s) {
    char value[PROPERTY_MAX_VALUE + 1];
    char expand[64], collapse[64], text[1024];
    bounded_text out(text, sizeof text);
    const char* display = s.expanded ? "block" : "none";
    const char* border = s.book ? " style=\"border:none;\"" : " border='0'";
    char anchor[128] = "";
    if (s.book)
        anchor[0] = '\0';
    else if (s.pseudo)
        snprintf(anchor, sizeof anchor, "<a href=\"#\" class=\"expandCollapseSection_%d\">\n", s.n);
    else
        snprintf(anchor, sizeof anchor, "<a href=\"#\" onclick=\"expandCollapseSection(%d)\">\n", s.n);
    const char* anchorEnd = s.book ? "" : "</a>";
    STATUS status;
    if (Option(ctx, "SectionOpenTag=", value, sizeof value)) {
        status = Append(ctx, value);
    } else {
        if (TagOnXMLStack(ctx, "</div>", 1)) PopXMLStack(ctx, "</div>", 1, 0, 0, 0, 0);
        if (s.book)
            out.Put("\n<div style=\"display:none;\">\n");
        else  /* the expand block: shown while the section is collapsed */
            out.Format("\n<div id=\"sctnt%dc\" style=\"display:%s;\">\n", s.n, s.expanded ? "none" : "block");
        out.Put(anchor);
        out.Format("<h3><img src='%s' alt='expand section'%s%s>\n",
                   Icon(ctx, ctx->expand_graphic, kSectionIconExpand, expand, sizeof expand), border,
                   ctx->empty_element_close);
        status = Append(ctx, out.data());
    }
    if (!status) status = WriteCaption(ctx, s);
    if (status) return status;
    if (Option(ctx, "SectionCloseTag=", value, sizeof value)) return Append(ctx, value);
    out.Truncate(0);
    out.Format("</h3>%s</div>\n", anchorEnd);
    out.Format("<div id=\"sctn%dc\" style=\"display:%s;\">\n", s.n, display);
    out.Put(anchor);
    out.Format("<h3><img src='%s' alt='collapse section'%s%s>\n",
               Icon(ctx, ctx->collapse_graphic, kSectionIconCollapse, collapse, sizeof collapse), border,
               ctx->empty_element_close);
    status = out.cut() ? kNoMemory : Append(ctx, out.data());
    if (!status) status = WriteCaption(ctx, s);
    if (!status) {
        out.Truncate(0);
        out.Format("</h3>%s\n", anchorEnd);
        status = Append(ctx, out.data());
    }
    PushXMLStackWithID(ctx, "</div>", ctx->loop.begin_depth);
    return status;
}

STATUS PlainForm(xml_properties_info* ctx, const section_bar& s) {
    char value[PROPERTY_MAX_VALUE + 1];
    char include[8];
    const bool title = Option(ctx, "SectionIncludeTitle=", include, sizeof include) && strcasecmp(include, "YES") == 0;
    STATUS status;
    if (Option(ctx, "SectionOpenTag=", value, sizeof value))
        status = Append(ctx, value);
    else
        status = Append(ctx, title ? "<hr /><h3>" : "<hr />");
    if (!status && title) status = WriteCaption(ctx, s);
    if (status) return status;
    if (Option(ctx, "SectionCloseTag=", value, sizeof value)) return Append(ctx, value);
    return title ? Append(ctx, "</h3>") : kOK;
}

/* Closes what a section's contents left open inside the current cell. */
void CloseSectionContents(xml_properties_info* ctx) {
    for (;;) {
        const char* tag = nullptr;
        for (const char* t : {"</div>", "</p>", "</ol>", "</ul>"})
            if (TagOnXMLStackBeforeTag(ctx, t, "</td>", "</th>")) {
                tag = t;
                break;
            }
        if (!tag || !PopXMLStack(ctx, tag, 1, 1, 0, 0, 0)) return;
        if (tag[2] == 'o' || tag[2] == 'u') {
            render_loop_state& loop = ctx->loop;
            if (loop.list_depth) {
                loop.list_depth--;
                loop.list_stack[loop.list_depth % RENDER_LIST_LEVELS] = nullptr;
            }
        }
    }
}

}  // namespace

STATUS WriteXMLSection(xml_properties_info* ctx, const loop_call&) {
    PageMoveToEnd(ctx);
    section_bar s = ReadBar(ctx);
    STATUS status;
    if (s.brund)
        status = WriteBrundSection(ctx, s, SectionStyleRecord(s.record));
    else if (s.css)
        status = CssForm(ctx, s);
    else
        status = PlainForm(ctx, s);
    PageMoveToEnd(ctx);
    ctx->loop.section_counter++;
    return status;
}

void CloseXMLSectionAtHotspotEnd(xml_properties_info* ctx) {
    render_loop_state& loop = ctx->loop;
    const bool brund = (ctx->render_flags_5 & RF5_BRUND_SECTIONS) != 0;
    const bool css = (ctx->render_flags_2 & RF2_SECTIONS_IN_CSS) != 0;
    if (!brund && !css) return;
    PageMoveToEnd(ctx);
    while (!ctx->image_note_pending && !loop.link_open &&
           TagOnXMLStackWithID(ctx, "</div>", 0) == loop.begin_depth && TagOnXMLStack(ctx, "</div>", 0)) {
        if (!PopXMLStack(ctx, "</div>", 1, 1, 0, 0, 1) || loop.begin_depth == 0) break;
    }
    const WORD depth = loop.begin_depth < RENDER_BEGIN_STACK ? loop.begin_depth : RENDER_BEGIN_STACK - 1;
    if (brund && depth && loop.begin_stack[depth]) {
        if (!ctx->image_note_pending) CloseSectionContents(ctx);
        PageMoveToEnd(ctx);
        Append(ctx, "</div></div>");
        loop.begin_stack[depth] = nullptr;
    }
    PageMoveToEnd(ctx);
}
