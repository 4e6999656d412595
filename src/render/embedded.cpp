/* Embedded views and controls inside hotspots: a view as a box with a
 * one-row table of its column titles, a control (edit box, combo and list
 * box, time, time zone, colour) as a read-only HTML control showing the value
 * kept in the rich text. */
#include <ctype.h>

#include <vadav/env.h>
#include <vadav/note.h>

#include <string>
#include <vector>

#include "collection/collection.h"
#include "render/controls_internal.h"
#include "render/loop_internal.h"
#include "session/session.h"

namespace {

// Turns a hotspot that starts at the context's current record into page markup: an embedded view
// becomes a div holding a table of column titles, an embedded control a disabled or read-only form
// element, or a span on an EPUB 2 page. Both entry points gather the records after the begin with
// Range, pick out the ones they need and append the markup in pieces. A status is carried along,
// so that after the first failed append nothing more is written. The column titles come through a
// replaceable hook; the shape of a control follows from the kind and style read from its control
// record.
constexpr WORD kEmbeddedView = 19;
constexpr WORD kEmbeddedControl = 28;
constexpr WORD kEmbeddedControlToo = 35;

void Trace(const char* text) {
    if (debug_level > 2) AddInLogMessageText("%s", 0, text);
}

/* Hotspot ends, table ends and cells. */
bool EndsRange(WORD s) {
    return s == 0xAA || s == 0xAE || s == 0x7F || s == 0xA5 || s == 0xD1 || s == 0xA4 || s == 0xD0;
}

/* The records of the hotspot after its begin. */
std::vector<record_storage*> Range(record_storage* begin) {
    // The pointers are borrowed from the record list. The first ending record stops the walk and
    // is left out; with none, the range runs to the end of the list.
    std::vector<record_storage*> out;
    for (record_storage* r = begin->next; r && !EndsRange(Sig(r)); r = r->next) out.push_back(r);
    return out;
}

WORD HotspotType(const record_storage* r) {
    return Sig(r) == SIG_CD_V4HOTSPOTBEGIN ? RecordBytes(r).U16Or(4, 0) : 0;
}

std::string_view TextOf(const record_storage* r) {
    // Text begins after 8 bytes of the record, so a record of 8 bytes or fewer gives an empty
    // view. The view points into the record and must not outlive it.
    return r->record_length > 8 ? std::string_view(r->data + 8, r->record_length - 8) : std::string_view();
}

std::string Rgb(ByteView b, size_t at) {
    char out[32];
    snprintf(out, sizeof out, "rgb(%d,%d,%d);", b.U8Or(at, 0), b.U8Or(at + 1, 0), b.U8Or(at + 2, 0));
    return out;
}

/* The sizing record's declarations (without the attribute around them). */
std::string SizingDeclarations(const record_storage* sizing) {
    ByteView b = RecordBytes(sizing);
    const DWORD flags = b.U32Or(8, 0);
    const WORD width = b.U16Or(12, 0), height = b.U16Or(14, 0);
    const WORD back = b.U16Or(38, 0), text = b.U16Or(44, 0);
    std::string s;
    // A colour counts only when bit 0x1 of its flag word is set and bit 0x8 is clear; its three
    // bytes start right after that word (44 then 46, 38 then 40). Each declaration ends in a
    // semicolon, so the parts can be joined in any number.
    if ((text & 0x1) && !(text & 0x8)) s += "color:" + Rgb(b, 46);
    if ((back & 0x1) && !(back & 0x8)) s += "background-color:" + Rgb(b, 40);
    char part[64] = "";
    // With flag 0x1 the width is a percentage, and 100 is written as 99. Without it the width
    // counts 1440ths of an inch: 2160 gives "width:1.50in;". A percentage above 100, or a plain
    // width of 100 or less, leaves the part empty and no width is written.
    if ((flags & 0x1) && width <= 100)
        snprintf(part, sizeof part, "width:%ld%%;", (long)(width == 100 ? 99 : width));
    else if (!(flags & 0x1) && width > 100)
        snprintf(part, sizeof part, "width:%4.2fin;", width / 1440.0);
    s += part;
    if ((flags & 0x4000) && height) {
        snprintf(part, sizeof part, "height:%4.2fin;", height / 1440.0);
        s += part;
    }
    if (flags & 0x8) s += "overflow-y:scroll;";
    return s;
}

/* A stored text escaped and translated as attribute text. */
STATUS PutTranslated(xml_properties_info* ctx, std::string_view text, DWORD lineEndMarkup, DWORD entities) {
    // Callers pass 0 and 1 as the last two arguments for attribute values, and 1 and 0 for text
    // between tags.
    return CopyTranslatedText(ctx, text.data(), (DWORD)text.size(), nullptr, 0, 0, 0, lineEndMarkup,
                              entities);
}

struct column_list {
    std::vector<std::pair<std::string, int>> columns;
    // Static so that it fits the plain callback of the column hook; owner is the list itself,
    // passed through as an untyped pointer. The title is copied, and a null title becomes an empty
    // one.
    static void Add(void* owner, const char* title, int width) {
        static_cast<column_list*>(owner)->columns.emplace_back(title ? title : "", width);
    }
};

DBHANDLE RenderedDatabase(const xml_properties_info* ctx) {
    NOTEHANDLE note = ItemNote(ctx);
    DBHANDLE db = NULLHANDLE;
    if (note) NSFNoteGetInfo(note, _NOTE_DB, &db);
    return db;
}

STATUS WriteViewTable(xml_properties_info* ctx, const column_list& list, const record_storage* view) {
    ByteView v = RecordBytes(view);
    const char* cell =
        "<td width='%d' style='border-right:1px solid grey;border-bottom:2px solid grey;' "
        "bgcolor='#e0ffbf'>%s</td>";
    std::string s =
        "<table style='border:none;padding:0;border-spacing:0;width:100%;border-collapse:collapse;'><tr>";
    char part[512];
    if (v.U32Or(4, 0) & 0x100) {
        snprintf(part, sizeof part, cell, 10, ctx->nbsp_text ? ctx->nbsp_text : "&nbsp;");
        s += part;
    }
    // A nonzero word at offset 12 of the view record drops the first column: of three columns only
    // the second and third get cells.
    for (size_t i = v.U16Or(12, 0) ? 1 : 0; i < list.columns.size(); i++) {
        snprintf(part, sizeof part, cell, list.columns[i].second, EscapedText(list.columns[i].first).c_str());
        s += part;
    }
    s += "</tr></table>";
    return PageAppend(ctx, s.c_str());
}

/* Colour values are written only as six hexadecimal digits. */
bool SixHex(std::string_view s) {
    if (s.size() < 6) return false;
    // Only the first six characters are tested, so longer text passes. Callers therefore write
    // just those six.
    for (size_t i = 0; i < 6; i++)
        if (!isxdigit((unsigned char)s[i])) return false;
    return true;
}

std::string ZoneText(std::string_view stored) {
    std::string zone(stored.substr(0, 100));
    char value[PROPERTY_MAX_VALUE + 1] = "";
    // Text without a "Z=" property is returned as stored, cut to 100 characters.
    if (!ExtractProperty_s(zone.c_str(), "Z=", value, PROPERTY_MAX_VALUE)) return zone;
    std::string v(value);
    v = v.substr(0, v.find('$'));
    std::string out = "GMT";
    const bool negative = !v.empty() && v[0] == '-';
    // The stored sign is the reverse of the one shown: a value of "-1" becomes "GMT+01:00", and
    // "5" becomes "GMT-05:00".
    out += negative ? "+" : "-";
    if (!v.empty() && (v[0] == '-' || v[0] == '+')) v.erase(0, 1);
    if (v.size() == 1)
        out += "0" + v + ":00";
    else if (v.size() <= 3)
        out += v + ":00";
    else
        out += v.substr(2, 2) + ":" + v.substr(0, 2);
    // In a value of four digits the minutes come first and the hours after them, so "-3005" ends
    // as "GMT+05:30".
    return out;
}

std::string ControlSize(const record_storage* sizing, bool withHeight, const char* extra,
                        const char* fallback) {
    // Both results close the input tag themselves, so the caller must add this last and write no
    // end of its own. The fallback has to carry its own " />" too.
    if (!sizing) return fallback;
    ByteView b = RecordBytes(sizing);
    std::string s = " style=\"width:" + std::to_string(ControlPx(b.U16Or(12, 0))) + "px;";
    if (withHeight) s += "height:" + std::to_string(ControlPx((double)b.U16Or(14, 0) - 60)) + "px;";
    return s + extra + "\" />";
}

/* Each visible column of the view's design, from the collection's reader. */
STATUS ViewColumns(LSXLsiSession* session, DBHANDLE database, const char* viewName,
                   void (*each)(void*, const char*, int), void* owner) {
    BYTE viewData[16] = {0};
    report_column* columns = GetColumnDataFromView(session, database, viewName, viewData, 0);
    if (!columns) return kNotFound;
    // The titles belong to the column list, which is released right after this loop; a callback
    // has to copy what it wants to keep.
    for (report_column* c = columns; c; c = c->next) each(owner, c->title, c->display_width);
    CleanupReportColumns(session, columns);
    return kOK;
}

}  // namespace

render_view_hooks& RenderViewHooks() {
    // One instance serves the whole program, built on the first call. Callers get a reference, so
    // replacing the function here changes every later view; a null function makes the view fail
    // with kNotFound.
    static render_view_hooks hooks{ViewColumns};
    return hooks;
}

// Nothing is written until the name, the columns and the view record have all been found. A record
// of another type, a missing name or a missing view record is passed over with kOK, while columns
// that cannot be read give kNotFound.
STATUS ProcessXMLEmbeddedView(xml_properties_info* ctx, WORD) {
    Trace("ProcessXMLEmbeddedView - IN");
    record_storage* begin = ctx ? ctx->current_record : nullptr;
    if (!begin || HotspotType(begin) != kEmbeddedView) return kOK;
    ByteView b = RecordBytes(begin);
    const size_t length = b.U16Or(12, 0);
    if (!length || !b.Has(16, 1)) return kOK;
    // The check above guarantees more than 16 bytes, so this subtraction cannot wrap. The name is
    // limited by the bytes present, the stored length, 131 characters and its first zero: a
    // 40-byte record claiming 30 characters is read for at most 24.
    const size_t held = b.size() - 16 < length ? b.size() - 16 : length;
    const std::string name((const char*)b.data() + 16,
                           strnlen((const char*)b.data() + 16, held < 131 ? held : 131));
    column_list list;
    auto* columns = RenderViewHooks().view_columns;
    if (!columns ||
        columns(ctx->session, RenderedDatabase(ctx), name.c_str(), column_list::Add, &list) != kOK)
        return kNotFound;
    std::vector<record_storage*> range = Range(begin);
    const record_storage* view = nullptr;
    for (record_storage* r : range)
        if (Sig(r) == SIG_CD_EMBEDDEDVIEW && !view) view = r;
    if (!view) return kOK;
    /* Values are attributes of the div, the sizing and border its style. */
    STATUS status = PageAppend(ctx, "<div");
    // The div's start tag stays open during the loop. Text goes out at once as an attribute, while
    // sizing and border declarations are collected here, since an element may have only one style
    // attribute.
    std::string style;
    for (record_storage* r : range) {
        if (status) break;
        if (IsTextSig(Sig(r))) {
            status = PageAppend(ctx, " value=\"");
            if (!status) status = PutTranslated(ctx, TextOf(r), 0, 1);
            if (!status) status = PageAppend(ctx, "\"");
        } else if (Sig(r) == SIG_CD_PLACEHOLDER) {
            style += SizingDeclarations(r);
        } else if (Sig(r) == SIG_CD_BORDERINFO) {
            reset_shift(&ctx->out, 2, 0);
            // The border text is left in the context's shared output state, so it is copied out
            // before another call can replace it.
            if (CalculateXMLBorderString((const BYTE*)r->data, r->record_length, ctx))
                style += ctx->out.style;
        }
    }
    if (!status) status = PageAppend(ctx, (" style=\"" + EscapedText(style) + "\">").c_str());
    if (!status) status = WriteViewTable(ctx, list, view);
    if (!status) status = PageAppend(ctx, "</div>");
    Trace("ProcessXMLEmbeddedView - OUT");
    ctx->loop.at_cell_start = 0;
    return status;
}

STATUS ProcessXMLEmbeddedCtl(xml_properties_info* ctx, WORD) {
    Trace("ProcessXMLEmbeddedCtl - IN");
    record_storage* begin = ctx ? ctx->current_record : nullptr;
    const WORD type = HotspotType(begin);
    if (!begin || (type != kEmbeddedControl && type != kEmbeddedControlToo)) return kOK;
    std::vector<record_storage*> range = Range(begin);
    record_storage *keyword = nullptr, *sizing = nullptr, *text = nullptr, *control = nullptr;
    // The search stops at the control record, so a keyword, sizing or text record counts here only
    // if it comes earlier; of several, the last one wins.
    for (record_storage* r : range) {
        if (Sig(r) == SIG_CD_KEYWORD) keyword = r;
        if (Sig(r) == SIG_CD_PLACEHOLDER) sizing = r;
        if (IsTextSig(Sig(r))) text = r;
        if (Sig(r) == SIG_CD_EMBEDDEDCTL) {
            control = r;
            break;
        }
    }
    if (!control) return kOK;
    ByteView c = RecordBytes(control);
    const DWORD style = c.U32Or(4, 0);
    const WORD kind = c.U16Or(16, 0);
    const char* cls = FormClass(ctx);
    PageMoveToEnd(ctx);
    STATUS status = kOK;
    // The first matching branch decides, so the order matters: the EPUB 2 case must stand before
    // the ordinary colour and time zone inputs, which would otherwise take those kinds.
    if (kind == 1 && keyword) {
        status = RenderKeywordRecord(ctx, keyword, 1, 0);
    } else if (kind == 2 && keyword) {
        status = RenderKeywordRecord(ctx, keyword, 2, (style & 0x1) ? 2 : 1);
    } else if (Epub2Page(ctx) && (kind == 7 || kind == 6) && text && text->record_length > (kind == 7 ? 15 : 7)) {
        /* a page without form controls: the value as text */
        const std::string_view value = kind == 7 ? TextOf(text).substr(2) : std::string_view();
        const std::string shown = kind == 6             ? EscapedText(ZoneText(TextOf(text)))
                                  : SixHex(value) ? "#" + std::string(value.substr(0, 6))
                                                  : std::string();
        status = PageAppend(ctx, (std::string("<span") + cls + ">" + shown + "</span>").c_str());
    } else if (kind == 7 && text && text->record_length > 15) {
        const std::string_view value = TextOf(text).substr(2);
        std::string s = "<input type=\"color\" disabled=\"disabled\"";
        // Text that is not six hexadecimal digits leaves the attribute out, and the browser shows
        // its default colour.
        if (SixHex(value)) s += " value=\"#" + std::string(value.substr(0, 6)) + "\"";
        s += cls + ControlSize(sizing, true, "padding:0;", " style=\"width:96px;padding:0;\" />");
        status = PageAppend(ctx, s.c_str());
    } else if (kind == 6 && text && text->record_length > 7) {
        std::string s = "<input type=\"text\" disabled=\"disabled\" value=\"" +
                        EscapedText(ZoneText(TextOf(text))) + "\"" + cls +
                        ControlSize(sizing, true, "", " style=\"width:96px;\" />");
        status = PageAppend(ctx, s.c_str());
    } else if ((kind != 0 && kind != 3) || (kind == 3 && keyword)) {
        return kBadArgument;
    } else {
        /* an EPUB 2 page holds no form controls: the text in a span */
        const bool span = Epub2Page(ctx);
        // True for elements that hold their text between tags (span and textarea). The others
        // carry it in a value attribute and close themselves.
        const bool area = span || (kind == 0 && (style & 0x1));
        /* a password field's value is never written into the page */
        const bool password = kind == 0 && (style & 0x4) && !(style & 0x1);
        std::string open =
            span       ? std::string("<span") + cls
            : area     ? std::string("<textarea readonly=\"readonly\"") + cls + " rows=\"1\" cols=\"60\""
            : password ? std::string("<input type=\"password\" disabled=\"disabled\"") + cls
                       : std::string("<input type=\"text\" disabled=\"disabled\"") + cls;
        status = PageAppend(ctx, open.c_str());
        // This pass runs while the start tag is still open, so it may write attributes only. It
        // covers the whole range, including records after the control record.
        for (record_storage* r : range) {
            if (status) break;
            if (IsTextSig(Sig(r)) && !area && !password) {
                status = PageAppend(ctx, " value=\"");
                if (!status) status = PutTranslated(ctx, TextOf(r), 0, 1);
                if (!status) status = PageAppend(ctx, "\"");
            } else if (Sig(r) == SIG_CD_PLACEHOLDER) {
                status = PageAppend(ctx, (" style=\"" + EscapedText(SizingDeclarations(r)) + "\"").c_str());
            }
        }
        if (!area) {
            if (!status) status = PageAppend(ctx, " />");
        } else {
            if (!status) status = PageAppend(ctx, ">");
            for (record_storage* r : range)
                if (!status && !password && IsTextSig(Sig(r))) status = PutTranslated(ctx, TextOf(r), 1, 0);
            if (!status) status = PageAppend(ctx, span ? "</span>" : "</textarea>");
        }
    }
    Trace("ProcessXMLEmbeddedCtl - OUT");
    ctx->loop.at_cell_start = 0;
    return status;
}
