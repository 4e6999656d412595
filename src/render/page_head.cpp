/* The end of a page's head and the opening of its body: the page's base
 * font as a body rule, style-sheet and script links, the scripting
 * functions, "</head>", the body start tag, the style mappings of the text
 * fonts, and the closing tags the page owes. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "base/bytes.h"
#include "item/rtitem.h"
#include "session/colours.h"
#include "render/loop.h"
#include "render/page.h"
#include "session/props.h"
#include "session/session.h"

namespace {

constexpr WORD kTextEffect = 0xFFC3, kBidiText = 0xFFE4, kColor = 0x00D2;

bool Fragment(const xml_properties_info* ctx) { return Flag1(ctx, RF1_FRAGMENT); }

// Gives an empty string instead of null, so the result can be appended untested.
const char* Newline(const xml_properties_info* ctx) {
    return (ctx->render_flags_1 & (RF1_ADD_NEWLINES_NL | RF1_ADD_NEWLINES_CRLF)) && !(ctx->encoding_flags & ENC_QP)
               ? "\n"
               : "";
}

/* The value with the highest counter (the lowest on a tie), when it passes the threshold. */
BYTE MostUsed(const BYTE* counters, BYTE threshold, BYTE fallback) {
    // Both comparisons are strict. With threshold 1 and counters 5 at index 2 and 5 at index 4 the
    // result is 2, while a value counted once does not pass and the fallback is returned.
    int best = -1;
    for (int i = 0; i < 256; i++)
        if (counters[i] > threshold && (best < 0 || counters[i] > counters[best])) best = i;
    return best < 0 ? fallback : (BYTE)best;
}

/* Builds the markup of a font aside; the opening text in opening, the
 * closing tags it pushed in closing, the stack as it was. */
STATUS BuildFontMarkup(xml_properties_info* ctx, FONTID font, const COLOR_VALUE* colour, DWORD rightToLeft,
                       char* opening, size_t openingSize, char* closing, size_t closingSize) {
    // Remembers the top of the tag stack. The font calculation pushes its closing tags, and
    // popping back to this point both collects them and leaves the stack balanced.
    xmlstack_node* saved = ctx->tag_stack;
    STATUS status = CalculateXMLFontString(&font, colour, nullptr, ctx, 1, 1, rightToLeft, 0, 0);
    snprintf(opening, openingSize, "%s", ctx->font_markup);
    closing[0] = '\0';
    PopXMLStackToPointToBuffer(ctx, saved, closing, closingSize);
    // A font the item does not know yet is registered here, which is why TextFontMappings needs no
    // step of its own for it.
    if (ctx->item && !ctx->item->GetStyleMappingByFontID(font, 1))
        ctx->item->CreateInternalStyleMapping(opening, closing, font);
    // The markup was built aside and nothing is open on the page, so no font may count as current.
    // BaseFont relies on the next line to end the base font state it switched on.
    ctx->current_font = 0;
    ctx->loop.writing_base_font = 0;
    // The status is looked at after the stack and state are restored. Any failure becomes
    // kBadArgument, on which WritePageHead stops.
    return status ? kBadArgument : 0;
}

/* The declarations of a span's markup (inside its braces or quotes). */
bool Declarations(const xml_properties_info* ctx, const char* markup, char* out, size_t size) {
    size_t length = strlen(markup);
    // Markup this short is taken to hold no declarations.
    if (length <= 20) return false;
    const char* from = nullptr;
    const char* to = nullptr;
    // With the brace form the text runs from the first brace to the configured closing text, or to
    // a double quote when none is set. Otherwise it is what stands between the first two double
    // quotes: style="color:#ff0000" yields color:#ff0000.
    if (ctx->inline_style_open && !strcmp(ctx->inline_style_open, "{") && (from = strchr(markup, '{'))) {
        from++;
        to = strstr(from, ctx->inline_style_close && *ctx->inline_style_close ? ctx->inline_style_close : "\"");
    } else if ((from = strchr(markup, '"'))) {
        from++;
        to = strchr(from, '"');
    }
    if (!from || !to) return false;
    snprintf(out, size, "%.*s", (int)(to - from), from);
    return true;
}

/* The body rule of a font's declarations. */
STATUS BodyRule(xml_properties_info* ctx, const char* markup) {
    char declarations[RENDER_MARKUP_SIZE];
    // Markup without declarations is no error: no rule is written and the page goes on.
    if (!Declarations(ctx, markup, declarations, sizeof declarations)) return 0;
    STATUS status = PageAppend(ctx, "<style type=\"text/css\">body {");
    if (!status) status = PageAppend(ctx, declarations);
    return status ? status : PageAppend(ctx, "}</style>");
}

/* The body rule of the default font, built as the base font is; the text
 * runs' own markup stays as it was. */
STATUS BaseFontRule(xml_properties_info* ctx, FONTID font) {
    xmlstack_node* saved = ctx->tag_stack;
    // The base font is kept aside and put back along with the stack and the current font, so that
    // building the rule leaves the context as the text runs expect it.
    const FONTID base = ctx->base_font;
    ctx->loop.writing_base_font = 1;
    const STATUS built = CalculateXMLFontString(&font, nullptr, nullptr, ctx, 1, 1, 0, 0, 0);
    char markup[RENDER_MARKUP_SIZE], closing[512];
    snprintf(markup, sizeof markup, "%s", ctx->font_markup);
    PopXMLStackToPointToBuffer(ctx, saved, closing, sizeof closing);
    ctx->current_font = 0;
    ctx->loop.writing_base_font = 0;
    ctx->base_font = base;
    return built ? kBadArgument : BodyRule(ctx, markup);
}

STATUS BaseFont(xml_properties_info* ctx) {
    render_loop_state& loop = ctx->loop;
    // Face and size need a count above 1 and the colour one above 10. If face 4 is counted 30
    // times, size 12 20 times and colour 2 8 times, the result is face 4, size 12 and colour 0.
    BYTE face = MostUsed(loop.face_usage, 1, 1), size = MostUsed(loop.size_usage, 1, 10);
    BYTE colour = MostUsed(loop.colour_usage, 10, 0);
    FONTID most = FONTID_MAKE(face, 0, colour, size);
    if (ctx->item) {
        ctx->item->default_font_face = 1;
        ctx->item->default_font_color = 0;
        ctx->item->default_font_size = 10;
    }
    // A comma in the first family entry means a list of families, and the base font then carries
    // face 0xFF instead of 1.
    ctx->base_font = FONTID_MAKE(strchr(ctx->css_font_families[0], ',') ? 0xFF : 1, 0, 0, 10);
    render_option_reader read(ctx);
    bool globalStyle = read.Text("OpeningGlobalStyle=");
    // The usual case, where the text's most used font is the default one. A fragment writes
    // nothing, and a global style given by the caller replaces the rule.
    if (face == 1 && colour == 0 && size == 10) {
        if (Fragment(ctx)) return 0;
        if (globalStyle) return PageAppendText(ctx, read.value());
        /* Text in the base font gets no markup of its own: without a body
         * rule a browser shows it in its own default face and size. */
        if (Flag1(ctx, RF1_STANDARD_FONT_TAGS)) return 0;
        return BaseFontRule(ctx, most);
    }
    loop.writing_base_font = 1;
    char markup[RENDER_MARKUP_SIZE], closing[512];
    if (BuildFontMarkup(ctx, most, nullptr, 0, markup, sizeof markup, closing, sizeof closing)) return kBadArgument;
    if (Flag1(ctx, RF1_STANDARD_FONT_TAGS)) {
        // Among pages with font tags, a fragment alone gets one opening tag around its text. Six
        // characters are a bare font tag without attributes, which is not worth writing.
        if (!Fragment(ctx) || strlen(markup) <= 6) return 0;
        // Owed for the tag appended below; FinalFlush in page_entry.cpp adds it after a table that
        // was left open.
        ctx->pending_close_text = "</font>";
        ctx->base_font = most;
        return PageAppend(ctx, markup);
    }
    if (Fragment(ctx)) return 0;
    const STATUS status = globalStyle ? PageAppendText(ctx, read.value()) : BodyRule(ctx, markup);
    // Set after the rule is written; BodyStart takes the text colour of the body tag from this
    // font.
    ctx->base_font = most;
    return status;
}

// The format must hold a %s and then a %c, in that order: the value fills the first and a line
// feed the second.
STATUS AppendFormatted(xml_properties_info* ctx, const char* format, const char* value) {
    char line[RENDER_TEXT_256 * 2];
    snprintf(line, sizeof line, format, PageText(ctx, value).c_str(), '\n');
    return PageAppend(ctx, line);
}

STATUS LinksAndScripts(xml_properties_info* ctx) {
    STATUS status = 0;
    if (ctx->export_stylesheet && *ctx->export_stylesheet)
        status = AppendFormatted(ctx, "<link rel=\"stylesheet\" type=\"text/css\" href=\"%s\"/>%c",
                                 ctx->export_stylesheet);
    // The list ends at the first empty entry, so a third link is not written when the second is
    // missing. The script links below follow the same rule.
    for (const char* link : {ctx->css_link_1, ctx->css_link_2, ctx->css_link_3, ctx->css_link_4}) {
        if (!link || !*link || status) break;
        /* Without rel a browser does not apply the sheet. */
        status = AppendFormatted(ctx, "<link rel=\"stylesheet\" type=\"text/css\" href=\"%s\"/>%c", link);
    }
    for (const char* script : {ctx->script_link_1, ctx->script_link_2, ctx->script_link_3, ctx->script_link_4}) {
        if (!script || !*script || status) break;
        status = AppendFormatted(ctx, "<script type=\"text/javascript\" src=\"%s\"></script>%c", script);
    }
    if (ctx->onload_script && *ctx->onload_script && !status) {
        status = PageAppend(ctx, "<script type=\"text/javascript\">\n<!--\n");
        if (!status) status = AppendFormatted(ctx, "window.onload = function() {%s}%c", ctx->onload_script);
        /* The comment closes inside the script element. */
        if (!status) status = PageAppend(ctx, "//-->\n</script>\n");
    }
    return status;
}

// Sets scripts once the scripting functions are written, so that WritePageHead does not write them
// a second time for a fragment.
STATUS HeadEnd(xml_properties_info* ctx, bool* scripts) {
    STATUS status = 0;
    if (!Fragment(ctx) || (ctx->render_flags_2 & RF2_MODE_ORDINARY)) {
        render_option_reader read(ctx);
        bool leave = false;
        if (read.Text("HeadTag=")) {
            bool open = stristr(read.value(), "<head>"), close = stristr(read.value(), "</head>");
            // A head tag given by the caller is finished here only if it opens the head and does
            // not close it. One that closes the head itself, or has no opening, is left as it is,
            // and no scripting functions are added.
            leave = !open || close;
        }
        if (!leave) {
            AddScriptingFunctions(ctx, 1);
            *scripts = true;
            PageMoveToEnd(ctx);
            if (!Fragment(ctx)) status = PageAppend(ctx, "</head>");
        }
    }
    if (!Fragment(ctx) && !status) status = PageAppend(ctx, Newline(ctx));
    return status;
}

/* A page colour the caller gives; a value that could leave its attribute is ignored. */
bool ValidColour(const char* value) {
    if (strchr(value, '\'') || strchr(value, '"')) return false;
    if (value[0] == '#' && strlen(value) == 7) return true;
    return !strpbrk(value, "<>&");
}

// BodyStart puts the id between single quotes: "pane1" passes, while "pane 1" and an empty value
// do not.
bool ValidAjaxID(const char* value) { return *value && !strpbrk(value, " \"&'<"); }

// A whole page is finished in the second branch, unless the caller supplies the opening. A
// supplied opening does not end the function: a fragment can still get its Ajax div after it.
STATUS BodyStart(xml_properties_info* ctx) {
    render_option_reader read(ctx);
    char text[RENDER_TEXT_256 * 2];
    if (read.Text("OpeningBody=")) {
        STATUS status = PageAppendText(ctx, read.value());
        if (status) return status;
    } else if (!Fragment(ctx)) {
        char colour[PROPERTY_MAX_VALUE + 1] = "#ffffff";
        if (read.Text("bgcolor=") && ValidColour(read.value()))
            snprintf(colour, sizeof colour, "%s", read.value());
        else
            GetBackgroundColor(ItemNote(ctx), colour);
        // Opens a style attribute in single quotes. The declarations that follow belong to it
        // until one of the two endings below closes both the quote and the tag.
        STATUS status = PageAppend(ctx, "<body style='background-color: ");
        if (!status) status = PageAppend(ctx, colour);
        if (!status) status = PageAppend(ctx, ";");
        // The note id is read as hexadecimal, so "8FA" is 2298; without the option it is 0.
        NOTEID formNote = read.Text("BackgroundImgNoteID=") ? (NOTEID)strtoul(read.value(), nullptr, 16) : 0;
        std::string image;
        if (!status && ctx->item &&
            GetBackgroundImage(ctx->session, ctx->item->note_handle, formNote, ctx, &image)) {
            status = PageAppend(ctx, "background-image:url(");
            if (!status) status = PageAppend(ctx, image.c_str());
            if (!status)
                status = PageAppend(ctx, ");background-repeat:no-repeat;background-size:100% 100%;");
        }
        BYTE index = FONTID_COLOR(ctx->base_font);
        // Index 0 writes no text colour, and indexes above 239 are not looked up in the table.
        if (index >= 1 && index <= 239) {
            DWORD rgb = RGB_TABLE[index];
            // Puts the parts in red, green, blue order: 255, 128 and 0 give #ff8000.
            snprintf(text, sizeof text, "color:#%06x;'>",
                     (unsigned)((DWORD)RGB_RED(rgb) << 16 | (DWORD)RGB_GREEN(rgb) << 8 | (DWORD)RGB_BLUE(rgb)));
            if (!status) status = PageAppend(ctx, text);
        } else if (!status) {
            status = PageAppend(ctx, "'>");
        }
        snprintf(ctx->loop.background_colors[0], sizeof ctx->loop.background_colors[0], "#ffffff");
        return status;
    }
    if (Fragment(ctx) && read.Text("AjaxID=") && ValidAjaxID(read.value())) {
        STATUS status = PageAppend(ctx, "<div id='");
        if (!status) status = PageAppendText(ctx, read.value());
        return status ? status : PageAppend(ctx, "'>");
    }
    if (ctx->render_flags_5 & RF5_BRUND_LINKS) {
        char colour[16] = "#ffffff";
        GetBackgroundColor(ctx->item ? ctx->item->note_handle : NULLHANDLE, colour);
        snprintf(text, sizeof text, "<body style='background: %s;'>", colour);
        return PageAppend(ctx, text);
    }
    return 0;
}

// The last record belongs to the range. Without one the range runs to the end of the chain.
bool InRange(const xml_properties_info* ctx, const record_storage* r) {
    return r && (!ctx->last_record || r->sequence <= ctx->last_record->sequence);
}

/* Style mappings for every text font of the range the item has none for. */
STATUS TextFontMappings(xml_properties_info* ctx) {
    STATUS status = 0;
    FONTID font = 0;
    // A text effect record supplies the font for the text record after it, and that font takes the
    // place of the text's own. It is dropped once a text record has used it.
    for (record_storage* r = ctx->current_record; InRange(ctx, r) && !status && ctx->item; r = r->next) {
        ByteView v(r->data, r->record_length);
        if (r->record_type == kTextEffect) {
            font = v.U32Or(4, 0);
            continue;
        }
        // The first eight bytes are the record header and the font id, so a record no longer than
        // that has no text. Skipping it keeps a font still waiting from a text effect record.
        if ((r->record_type != SIG_CD_TEXT && r->record_type != kBidiText) || r->record_length <= 8) continue;
        if (!font) font = v.U32Or(4, 0);
        if (!ctx->item->GetStyleMappingByFontID(font, 1)) {
            COLOR_VALUE colour{};
            const COLOR_VALUE* given = nullptr;
            // A colour record directly behind the text refines the font's colour; if it is too
            // short to read, the font's own colour stands.
            if (r->next && r->next->record_type == kColor &&
                ByteView(r->next->data, r->next->record_length).Bytes(2, &colour, sizeof colour) == kOK)
                given = &colour;
            char opening[RENDER_MARKUP_SIZE], closing[512];
            status = BuildFontMarkup(ctx, font, given, r->record_type == kBidiText, opening, sizeof opening, closing,
                                     sizeof closing);
            PopXMLStack(ctx, "*", 0, 0, 0, 0, 0);
        }
        font = 0;
    }
    PopXMLStack(ctx, "*", 0, 0, 0, 0, 0);
    return status;
}

}  // namespace

// The steps follow the order of the page: font rule, links, end of the head, body tag. BaseFont
// has to run first, because BodyStart reads the base font it chooses. Fragments skip the links.
STATUS WritePageHead(xml_properties_info* ctx) {
    PageMoveToEnd(ctx);
    STATUS status = BaseFont(ctx);
    if (status == kBadArgument) return status;
    if (!Fragment(ctx) && !status) status = LinksAndScripts(ctx);
    bool scripts = false;
    if (!status) status = HeadEnd(ctx, &scripts);
    if (!status && !(ctx->render_flags_6 & 0x4000)) status = BodyStart(ctx);
    if (!status && (ctx->render_flags_5 & 0x200)) status = PageAppend(ctx, "<p><a id=\"_TOP_\"></a></p>");
    if (status) return status;
    if (ctx->render_flags_2 & 0x10000)
        AddScriptingFunctionsToNote(ctx, ItemNote(ctx));
    else if (Fragment(ctx) && (ctx->render_flags_2 & RF2_MODE_ORDINARY) && !scripts)
        AddScriptingFunctions(ctx, 0); /* once: the head end may have written them */
    PageMoveToEnd(ctx);
    status = TextFontMappings(ctx);
    if (status) return status;
    // Searches the page text itself, so tags that came from the caller's options count too. The
    // html tag is pushed first so that the body closes before it. Both wait until TextFontMappings
    // is through, since it pops the stack with "*".
    if (stristr(ctx->page_buffer, "<html")) PushXMLStack(ctx, "</html>");
    if (stristr(ctx->page_buffer, "<body")) PushXMLStack(ctx, "</body>");
    // The table and section counts start anew with each page head, so nothing carries over from an
    // earlier page in the same context.
    ctx->table_level = 0;
    ctx->loop.tabbed_table_counter = 0;
    ctx->loop.section_counter = 0;
    memset(ctx->table_level_words, 0, sizeof ctx->table_level_words);
    memset(ctx->loop.table_cell_records, 0, sizeof ctx->loop.table_cell_records);
    return 0;
}
