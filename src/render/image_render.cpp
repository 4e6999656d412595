/* The picture renderer: one picture of the rich text as an img element:
 * the records that belong to it scanned, the source (stored picture), alt
 * text, border, size, alignment and style written in their order. */
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <string>
#include <vector>

#include <vadav/database.h>
#include <vadav/env.h>
#include <vadav/paths.h>

#include "item/rtitem.h"
#include "render/hotspot_internal.h"
#include "render/idname.h"
#include "render/images.h"
#include "render/links.h"
#include "render/loop_internal.h"
#include "render/renderers.h"
#include "session/props.h"
#include "session/session.h"

namespace {

bool EndsScan(WORD s) { return s == SIG_CD_END || IsTextSig(s); }

image_scan Scan(xml_properties_info* ctx) {
    image_scan scan;
    for (record_storage* r = ctx->current_record; r && !EndsScan(Sig(r)); r = r->next) {
        switch (Sig(r)) {
            case SIG_CD_GRAPHIC:
                /* a second graphic starts the next picture: pictures side by
                 * side without text between must not take its header */
                if (scan.graphic) return scan;
                scan.graphic = r;
                break;
            case SIG_CD_IMAGEHEADER:
                scan.image_header = r;
                scan.image_type = RecordBytes(r).U16Or(8, 1);
                scan.png_header = r->next && Sig(r->next) == SIG_CD_PNGHEADER;
                break;
            case SIG_CD_BITMAPHEADER:
                scan.bitmap_header = r;
                break;
            case SIG_CD_CAPTION:
                scan.caption = r;
                break;
            case SIG_CD_ALTTEXT:
                scan.alt_text = r;
                break;
            case SIG_CD_FLOAT:
                scan.wrap = r;
                break;
            case SIG_CD_VERTICALALIGN:
                scan.valign = r;
                break;
            case SIG_CD_STORAGELINK:
                scan.storage_link = r;
                break;
            case SIG_CD_MAPELEMENT:
                scan.map = r;
                break;
            case SIG_CD_IDNAME:
            case 0xFF7B:
                scan.idname = r;
                break;
            case SIG_CD_BORDERINFO:
                scan.border = r;
                if (ctx->render_flags_4 & 0x8000) ctx->improvement_count++;
                break;
            default:
                break;
        }
    }
    return scan;
}

/* The rendered database's path relative to the data directory, '/'-separated,
 * after a "server!!" part. */
std::string RelativeDatabasePath(const xml_properties_info* ctx) {
    rtitem_fields* f = ctx->item ? ItemFields(ctx->item) : nullptr;
    char path[MAXPATH] = {0}, expanded[MAXPATH] = {0};
    if (f && f->db_handle) NSFDbPathGet(f->db_handle, path, expanded);
    if (!path[0] && f && f->file_path) snprintf(path, sizeof path, "%s", f->file_path);
    char data[MAXPATH] = {0};
    OSGetDataDirectory(data);
    char* rel = path;
    const size_t n = strlen(data);
    if (n && strncasecmp(path, data, n) == 0) {
        rel = path + n;
        if (*rel == '\\' || *rel == '/') rel++;
    }
    for (char* c = rel; *c; c++)
        if (*c == '\\') *c = '/';
    if (char* bang = strstr(rel, "!!")) rel = bang + 2;
    return rel;
}

struct image_call {
    image_scan scan;
    /* The identity record's extra attribute text (auto-quoted when asked),
     * read for "src=", "height=" and "width="; empty without one. */
    std::string attributes;
    bool has_attributes = false; /* the record had one (it may have been used up) */
    std::string relative_path;
    std::string style;
    bool style_started = false;
    bool src_started = false;
    bool src_done = false;
    bool from_resource = false; /* a named image resource gave the source */
    bool height_done = false;
    bool width_done = false;
    bool border_seen = false;
    bool alt_written = false;
    STATUS status = kOK;
};

/* The attribute text of the picture's identity record. */
std::string AttributeText(const xml_properties_info* ctx, const record_storage* idname) {
    if (!idname) return {};
    const char* extra = nullptr;
    const DWORD length = IDNameText((const BYTE*)idname->data, idname->record_length, IDNAME_EXTRA, &extra);
    if (!length) return {};
    if (!(ctx->render_flags_3 & 0x2)) return std::string(extra, length); /* AutoQuoteHTMLParams */
    std::string quoted(AutoQuotedSize(extra, length) + 1, '\0');
    quoted.resize(AutoQuoteAttributes(extra, length, quoted.data(), quoted.size()));
    return quoted;
}

/* A property of the attribute text ("src=", "height=", "width="): true with
 * its value in *value. */
bool AttributeProperty(const image_call& call, const char* key, std::string* value) {
    if (call.attributes.empty()) return false;
    std::string out(call.attributes.size() + 1, '\0');
    if (!ExtractProperty_s(call.attributes.c_str(), key, out.data(), (WORD)std::min<size_t>(out.size(), 0xFFFF)))
        return false;
    if (value) *value = out.c_str();
    return true;
}

/* Takes a property out of the attribute text (it was written as its own
 * attribute), and the blanks it leaves at the end. */
void DropProperty(image_call& call, const char* key) {
    if (call.attributes.empty()) return;
    std::vector<char> text(call.attributes.begin(), call.attributes.end());
    text.push_back('\0');
    EliminateProperty(text.data(), key);
    call.attributes = text.data();
    while (!call.attributes.empty() && call.attributes.back() == ' ') call.attributes.pop_back();
}

void AddStyle(image_call& call, const char* text) {
    call.style_started = true;
    call.style += text;
}

STATUS Put(xml_properties_info* ctx, image_call& call, const char* text) {
    if (!call.status) call.status = PageAppend(ctx, text);
    return call.status;
}

void AltText(xml_properties_info* ctx, image_call& call, const record_storage* r) {
    const ByteView rec = RecordBytes(r);
    DWORD length = rec.U16Or(4, 0);
    if (r->record_length < 12) length = 0;
    if (12 + length > r->record_length) length = r->record_length - 12;
    const char* text = r->data + 12;
    const char* blank = ctx->blank_alt_string;
    const bool blanked = blank && blank[0] && strlen(blank) == length && memcmp(blank, text, length) == 0;
    Put(ctx, call, " alt=\"");
    if (!blanked && !call.status) call.status = CopyTranslatedText(ctx, text, length, nullptr, 1, 0, 0, 0, 1);
    Put(ctx, call, "\"");
    call.alt_written = true;
}

void Border(xml_properties_info* ctx, image_call& call, const record_storage* r) {
    const ByteView rec = RecordBytes(r);
    char part[64];
    /* a book's page takes no presentational attributes: their style instead */
    const bool epub = ctx->render_flags_5 & 0x200;
    if (rec.U16Or(8, 0) == 0 && !(rec.U16Or(24, 0) & 0x1)) {
        if (epub)
            AddStyle(call, "border:none;");
        else
            Put(ctx, call, " border=\"0\"");
    } else if (!epub) {
        snprintf(part, sizeof part, " border=\"%d\"", rec.U16Or(12, 0));
        Put(ctx, call, part);
    }
    const WORD top = rec.U16Or(36, 0), left = rec.U16Or(38, 0), bottom = rec.U16Or(40, 0),
               right = rec.U16Or(42, 0);
    if (top + bottom > 0) {
        const int v = top > bottom ? top : bottom;
        if (epub) {
            snprintf(part, sizeof part, "margin-top:%dpx;margin-bottom:%dpx;", v, v);
            AddStyle(call, part);
        } else {
            snprintf(part, sizeof part, " vspace=\"%d\"", v);
            Put(ctx, call, part);
        }
    }
    if (left + right > 0) {
        const int h = left > right ? left : right;
        if (epub) {
            snprintf(part, sizeof part, "margin-left:%dpx;margin-right:%dpx;", h, h);
            AddStyle(call, part);
        } else {
            snprintf(part, sizeof part, " hspace=\"%d\"", h);
            Put(ctx, call, part);
        }
    }
    if (!CalculateXMLBorderString((const BYTE*)r->data, r->record_length, ctx)) {
        const char* css = ctx->out.style;
        while (*css == ' ') css++;
        if (*css) {
            if (!call.style_started) call.style.clear();
            AddStyle(call, css);
            if (ctx->render_flags_4 & 0x8000) ctx->improvement_count++;
        }
    }
    call.border_seen = true;
}

/* A size attribute from the attribute text's property, escaped; the
 * property leaves the text so the identity record does not repeat it. */
bool SizeFromAttributes(xml_properties_info* ctx, image_call& call, const char* name) {
    std::string value;
    const std::string key = std::string(name) + "=";
    if (!AttributeProperty(call, key.c_str(), &value)) return false;
    Put(ctx, call, (" " + key + "\"").c_str());
    if (!call.status) call.status = CopyTranslatedText(ctx, value.data(), (DWORD)value.size(), nullptr, 1, 0, 0, 0, 1);
    Put(ctx, call, "\"");
    DropProperty(call, key.c_str());
    return true;
}

/* The identity record: id, name, class and title with the rest of the
 * attribute text; its style joins the element's style. */
void IdentityRecord(xml_properties_info* ctx, image_call& call, const record_storage* r) {
    std::vector<char> attributes(call.attributes.begin(), call.attributes.end());
    attributes.push_back('\0');
    char style[1024] = {0};
    STATUS status = CalculateXMLIDName((const BYTE*)r->data, r->record_length, ctx,
                                       call.has_attributes ? attributes.data() : nullptr, style, sizeof style);
    if (status && !call.status) call.status = status;
    /* A size property the record wrote as it stood counts as written. */
    if (!call.attributes.empty()) {
        call.attributes = attributes.data();
        if (AttributeProperty(call, "height=", nullptr)) call.height_done = true;
        if (AttributeProperty(call, "width=", nullptr)) call.width_done = true;
        call.attributes.clear(); /* written */
    }
    const char* stored = nullptr;
    if (!IDNameText((const BYTE*)r->data, r->record_length, IDNAME_STYLE, &stored)) return;
    std::string css = style;
    while (!css.empty() && css.back() == ' ') css.pop_back();
    if (css.empty()) return;
    if (css.back() != ';') css += ';';
    AddStyle(call, css.c_str());
}

/* A linked picture whose size its page did not give (the import marks its
 * class "NBase;", or "WBase" with the width only, "HBase" with the height
 * only): the side not given is left to the browser, which shows the
 * picture at its own size, rather than the link's stand-in of 100. */
void UnknownSides(image_call& call) {
    if (!call.scan.storage_link || !call.scan.idname) return;
    const record_storage* r = call.scan.idname;
    const char* cls = nullptr;
    const DWORD length = IDNameText((const BYTE*)r->data, r->record_length, IDNAME_CLASS, &cls);
    const std::string text = cls ? std::string(cls, length) : std::string();
    const bool none = text.rfind("NBase;", 0) == 0;
    if (none || text.rfind("WBase", 0) == 0) call.height_done = true;
    if (none || text.rfind("HBase", 0) == 0) call.width_done = true;
}

void HeaderSize(xml_properties_info* ctx, image_call& call, WORD height, WORD width) {
    char part[48];
    /* the attribute text's own size wins; it is written later */
    if (!call.height_done && height && AttributeProperty(call, "height=", nullptr)) height = 0;
    if (!call.width_done && width && AttributeProperty(call, "width=", nullptr)) width = 0;
    if (!call.height_done && height) {
        snprintf(part, sizeof part, " height=\"%d\"", height);
        Put(ctx, call, part);
        call.height_done = true;
    }
    if (!call.width_done && width) {
        snprintf(part, sizeof part, " width=\"%d\"", width);
        Put(ctx, call, part);
        call.width_done = true;
    }
}

/* The size the graphic record gives (resized), else the bitmap's pixels. */
void GraphicSize(xml_properties_info* ctx, image_call& call, const record_storage* g) {
    const ByteView rec = RecordBytes(g);
    const bool resized = rec.U16Or(24, 0) != 0;
    const bool pixels = (rec.U16Or(26, 0) >> 8) & 0x01; /* the flags byte at 27 */
    struct side {
        bool* done;
        WORD destination;
        WORD bitmapPixels;
        const char* attribute;
        const char* css;
    } sides[] = {{&call.height_done, rec.U16Or(10, 0),
                  call.scan.bitmap_header ? RecordBytes(call.scan.bitmap_header).U16Or(26, 0) : (WORD)0,
                  "height", "height"},
                 {&call.width_done, rec.U16Or(8, 0),
                  call.scan.bitmap_header ? RecordBytes(call.scan.bitmap_header).U16Or(24, 0) : (WORD)0,
                  "width", "width"}};
    char part[64], css[64];
    for (side& s : sides) {
        if (*s.done) continue;
        if (SizeFromAttributes(ctx, call, s.attribute)) {
            *s.done = true;
            continue;
        }
        if (resized && s.destination) {
            if (pixels) {
                snprintf(part, sizeof part, " %s=\"%d\"", s.attribute, s.destination);
                snprintf(css, sizeof css, "%s:%dpx;", s.css, s.destination);
            } else {
                snprintf(part, sizeof part, " %s=\"%d\"", s.attribute, s.destination / 15);
                snprintf(css, sizeof css, "%s:%3.1fin;", s.css, (double)((float)s.destination / 1440.0f));
            }
        } else if (s.bitmapPixels) {
            snprintf(part, sizeof part, " %s=\"%d\"", s.attribute, s.bitmapPixels);
            snprintf(css, sizeof css, "%s:%dpx;", s.css, s.bitmapPixels);
        } else {
            continue;
        }
        Put(ctx, call, part);
        AddStyle(call, css);
        *s.done = true;
    }
}

/* The graphic record: the source, then its size. false: the picture ends
 * early (no data follows) and its partial element is taken back. */
bool GraphicRecord(xml_properties_info* ctx, image_call& call, const record_storage* g) {
    if (!call.src_started) Put(ctx, call, " src=\"");
    call.src_started = true;
    const image_scan& scan = call.scan;
    /* A picture that is a named image resource has its data there. */
    if (!g->next || (!scan.image_header && !scan.bitmap_header && !scan.storage_link &&
                     ctx->image_handling != 1 && !call.from_resource))
        return false;
    if (!call.src_done && !call.status) {
        call.status = WriteEmbeddedImageSource(ctx, scan, call.relative_path.c_str());
        call.src_done = true;
    }
    GraphicSize(ctx, call, g);
    return true;
}

void Alignment(xml_properties_info* ctx, image_call& call) {
    const bool rtl = ctx->paragraph_rtl != 0;
    const bool epub = ctx->render_flags_5 & 0x200;
    if (call.scan.wrap) {
        const bool left = (RecordBytes(call.scan.wrap).U16Or(2, 0) == 1) != rtl;
        if (epub)
            AddStyle(call, left ? "float:left;" : "float:right;");
        else
            Put(ctx, call, left ? " align='left'" : " align='right'");
        return;
    }
    if (!call.scan.valign) return;
    const WORD v = RecordBytes(call.scan.valign).U16Or(2, 0);
    const char* value = v == 1 ? "middle" : v == 2 ? "top" : v == 5 ? "bottom" : nullptr;
    if (!value) return;
    if (epub) {
        AddStyle(call, (std::string("vertical-align:") + value + ";").c_str());
    } else {
        Put(ctx, call, (std::string(" align='") + value + "'").c_str());
    }
}

void Defaults(xml_properties_info* ctx, image_call& call) {
    const bool tags = ctx->render_flags_1 & RF1_STANDARD_FONT_TAGS;
    if (!call.border_seen) {
        if (tags)
            Put(ctx, call, " border=\"0\"");
        else
            AddStyle(call, "border:none;");
    }
    if (!call.height_done && SizeFromAttributes(ctx, call, "height")) call.height_done = true;
    if (!call.width_done && SizeFromAttributes(ctx, call, "width")) call.width_done = true;
    if (!call.height_done) {
        if (tags)
            Put(ctx, call, " height=\"100\"");
        else
            AddStyle(call, "height:100px;");
    }
    if (!call.width_done) {
        if (tags)
            Put(ctx, call, " width=\"100\"");
        else
            AddStyle(call, "width:100px;");
    }
    if (call.style_started && !call.style.empty()) {
        Put(ctx, call, " style=\"");
        Put(ctx, call, call.style.c_str());
        Put(ctx, call, "\"");
    }
}

/* SuppressImages: on to the record before the first that ends a picture. */
void PassSuppressed(xml_properties_info* ctx) {
    static const WORD kStops[] = {SIG_CD_END, SIG_CD_TEXT, SIG_CD_BIDI_TEXT, 0x00AA, 0x00AE,
                                  0x007F,     0x00A4,      0x00D0,           0x00A5, 0x00D1};
    auto stops = [](WORD s) {
        for (WORD t : kStops)
            if (s == t) return true;
        return false;
    };
    record_storage* r = ctx->current_record;
    while (r && r->next && !stops(Sig(r))) r = r->next;
    if (r && r->prev && stops(Sig(r))) r = r->prev;
    ctx->current_record = r;
}

/* The picture's map: one among its records, else the record after the END
 * that ended the scan (a map, or a map's BEGIN). */
record_storage* PictureMap(xml_properties_info* ctx, const image_scan& scan) {
    if (scan.map) return scan.map;
    record_storage* r = ctx->current_record;
    while (r && !EndsScan(Sig(r))) r = r->next;
    if (!r || Sig(r) != SIG_CD_END || !r->next) return nullptr;
    return FindImageMap(r->next);
}

/* Whether the element has an alt text from a source writer or the identity
 * record's attributes, in any quoting or case (a data URI may have handed
 * part of the element on meanwhile). */
bool AltInPage(xml_properties_info* ctx, const page_since& element) {
    PageMoveToEnd(ctx);
    return strcasestr(element.Text().c_str(), " alt=") != nullptr;
}

/* The picture inside an attachment hotspot is the attachment's icon: the
 * modes whose link already shows an icon (or wants none) drop it, unless a
 * caption asks for it in a web rendering. */
bool DropsAttachmentIcon(const xml_properties_info* ctx) {
    if (!ctx->image_note_pending) return false;
    const bool caption = ctx->render_flags_6 & 0x200;
    if (caption && !ctx->mime_output && !(ctx->render_flags_5 & (0x200 | 0x80))) return false;
    switch (ctx->attachment_handling) {
        case 8:
            return !caption;
        case 4:
        case 2:
            return ctx->attachment_link_without_image != 0;
        case 1:
            return (ctx->render_flags_5 & 0x200) || (ctx->render_flags_2 & 0x800);
        default:
            return false;
    }
}

/* On to the last record of the icon's run, so that the loop's step lands on
 * the first record after the icon. */
void PassAttachmentIcon(xml_properties_info* ctx) {
    static const WORD kIcon[] = {0x0099, 0x007D, 0x007C, 0xFFC4, 0x0095, 0x0096, 0xFF87, 0xFF76, 0x0097, 0x0098};
    auto part = [](const record_storage* r) {
        for (WORD s : kIcon)
            if (r && Sig(r) == s) return true;
        return false;
    };
    while (part(ctx->current_record->next)) ctx->current_record = ctx->current_record->next;
}

/* The caption table of an attachment's icon names the file under it when
 * the icon carries a caption. */
void AttachmentCaption(xml_properties_info* ctx, const image_call& call) {
    if (!ctx->image_note_pending || !(ctx->render_flags_6 & 0x200) || (ctx->render_flags_6 & 0x400)) return;
    if (!call.scan.caption || !ctx->attachment_display_name_translated[0]) return;
    std::string text = "<br";
    text += ctx->empty_element_close ? ctx->empty_element_close : "";
    text += ">";
    AppendNameText(ctx, text, ctx->attachment_display_name_translated);
    PageAppend(ctx, text.c_str());
}

/* After the icon's picture: the caption wrapper its closed link left. */
void CloseAttachmentWrapperAfterIcon(xml_properties_info* ctx) {
    if (ctx->attachment_wrapper_close.empty()) return;
    PageAppend(ctx, ctx->attachment_wrapper_close.c_str());
    ctx->attachment_wrapper_close.clear();
}

}  // namespace

STATUS RenderGraphic(xml_properties_info* ctx, WORD, WORD) {
    if (!ctx || !ctx->current_record) return kOK;
    /* A message carries an attachment's icon as the part "ATTIMG_n" when it
     * is asked to (AttachmentLinks=), numbered in record order; otherwise no
     * part carries it and the mail page names the attachment in words only. */
    if (ctx->mime_output && ctx->image_note_pending) {
        if (ctx->render_flags_5 & 0x2000) {
            char tag[96];
            snprintf(tag, sizeof tag, "<img src=\"cid:ATTIMG_%u\" alt=\"\"%s>", (unsigned)++ctx->message_icon_count,
                     ctx->empty_element_close ? ctx->empty_element_close : "");
            PageMoveToEnd(ctx);
            if (const STATUS status = PageAppend(ctx, tag)) return status;
        }
        PassSuppressed(ctx);
        return kOK;
    }
    if (DropsAttachmentIcon(ctx)) {
        PassAttachmentIcon(ctx);
        return kOK;
    }
    if (ctx->image_handling == 0) return kOK;
    PageMoveToEnd(ctx);
    if (ctx->render_flags_3 & 0x10) {
        if (debug_level) AddInLogMessageText("Image suppressed due to SuppressImages setting", 0);
        PassSuppressed(ctx);
        return kOK;
    }
    image_call call;
    call.scan = Scan(ctx);
    call.relative_path = RelativeDatabasePath(ctx);
    record_storage* map = PictureMap(ctx, call.scan);
    if (map) {
        if (ctx->render_flags_4 & 0x8000) ctx->improvement_count++;
        call.status = WriteImageMap(ctx, map);
        PageMoveToEnd(ctx);
    }
    const page_since element(ctx);
    Put(ctx, call, "<img");
    call.attributes = AttributeText(ctx, call.scan.idname);
    call.has_attributes = !call.attributes.empty();
    UnknownSides(call);
    std::string source;
    if (AttributeProperty(call, "src=", &source)) {
        /* a stored URL: encoded like every other (a stored byte may grow to
         * three bytes of UTF-8, each percent-encoded) */
        std::vector<char> encoded(source.size() * 9 + 16);
        bounded_text url(encoded.data(), encoded.size());
        AppendUrlPart(url, source.data(), source.size(), SessionLMBCS(ctx->session));
        Put(ctx, call, (std::string(" src=\"") + encoded.data() + "\"").c_str());
        call.src_started = call.src_done = true;
        DropProperty(call, "src=");
    }
    if (!call.status && !call.src_done) {
        STATUS resourceStatus = kOK;
        if (WriteImageResourceSource(ctx, call.relative_path.c_str(), call.scan.alt_text != nullptr,
                                     &resourceStatus)) {
            call.src_started = call.src_done = call.from_resource = true;
            call.status = resourceStatus;
        }
    }
    bool closing = false;
    for (record_storage* r = ctx->current_record; r && !EndsScan(Sig(r)) && !call.status && !closing;
         r = r->next) {
        switch (Sig(r)) {
            case SIG_CD_ALTTEXT:
                AltText(ctx, call, r);
                break;
            case SIG_CD_BORDERINFO:
                Border(ctx, call, r);
                break;
            case SIG_CD_IDNAME:
            case 0xFF7B:
                IdentityRecord(ctx, call, r);
                break;
            case SIG_CD_BITMAPHEADER:
                HeaderSize(ctx, call, RecordBytes(r).U16Or(10, 0), RecordBytes(r).U16Or(8, 0));
                break;
            case SIG_CD_IMAGEHEADER:
                HeaderSize(ctx, call, RecordBytes(r).U16Or(12, 0), RecordBytes(r).U16Or(10, 0));
                break;
            case SIG_CD_GRAPHIC:
                if (!GraphicRecord(ctx, call, r)) {
                    if (element.Holds()) {
                        PageSetLength(ctx, element.Start()); /* no partial "<img src=\"" stays */
                        return kOK;
                    }
                    closing = true; /* part of it was handed on: it is closed as it stands */
                }
                break;
            default:
                break;
        }
    }
    Alignment(ctx, call);
    Defaults(ctx, call);
    if (const record_storage* m = FindImageMap(map)) {
        std::string name;
        ImageMapName(ctx, m, name);
        Put(ctx, call, (" usemap=\"#" + name + "\"").c_str());
    }
    /* Every img carries an alt text, empty without one. */
    if (!call.alt_written && !AltInPage(ctx, element)) Put(ctx, call, " alt=\"\"");
    Put(ctx, call, ctx->empty_element_close ? ctx->empty_element_close : "");
    Put(ctx, call, ">");
    AttachmentCaption(ctx, call);
    CloseAttachmentWrapperAfterIcon(ctx);
    ctx->loop.at_cell_start = 0;
    return call.status;
}
