/* Attachment hotspots: the attachment's names, then by the rendering's
 * attachment handling a link to the server copy (with its icon), the name
 * only, or nothing; stored names are written URL- or attribute-encoded. */
#include <algorithm>
#include <cstring>
#include <strings.h>

#include <vadav/database.h>
#include <vadav/item.h>
#include <vadav/note.h>
#include <vadav/paths.h>

#include "attach/zip.h"
#include "chunk/chunk.h"
#include "item/rtitem.h"
#include "render/hotspot_internal.h"
#include "render/link_icons.h"
#include "session/ids.h"
#include "session/pool.h"
#include "session/outbuf.h"
#include "session/props.h"

namespace {

constexpr DWORD kSuppressAttachments = 0x20; /* render_flags_3 */
constexpr DWORD kHideAttachments = 0x20000;  /* render_flags_5 */
constexpr DWORD kEpub = 0x200;               /* render_flags_5 */
constexpr DWORD kCaption = 0x200;            /* render_flags_6 */
constexpr DWORD kFigureCaption = 0x400;      /* render_flags_6 */
constexpr size_t kWrapperStart = 32;         /* bytes that tell the wrappers apart */

/* The stored name as UTF-8, bounded by out: the name writers put it into
 * the page in the page's character set, and into URLs percent-encoded. */
void OutputForm(xml_properties_info* ctx, const char* name, size_t length, char* out, size_t size) {
    out[0] = '\0';
    CopyTranslatedTextToBufferXML(ctx->session, NLS_CS_UTF8, name, WORD(length), out, size, 1, 0, 1);
}

/* The four names from the hotspot data: internal name, NUL, name as attached. */
void FillNames(xml_properties_info* ctx, std::string_view data) {
    const size_t cut = sizeof ctx->attachment_name - 1;
    const std::string_view internal = data.substr(0, std::min(strnlen(data.data(), data.size()), cut));
    std::string_view attached;
    if (internal.size() < data.size()) {
        const std::string_view rest = data.substr(strnlen(data.data(), data.size()) + 1);
        attached = rest.substr(0, std::min(strnlen(rest.data(), rest.size()), cut));
    }
    if (attached.empty()) attached = internal;
    snprintf(ctx->attachment_name, sizeof ctx->attachment_name, "%.*s", int(internal.size()), internal.data());
    snprintf(ctx->attachment_display_name, sizeof ctx->attachment_display_name, "%.*s", int(attached.size()),
             attached.data());
    OutputForm(ctx, internal.data(), internal.size(), ctx->attachment_name_translated,
               sizeof ctx->attachment_name_translated);
    OutputForm(ctx, attached.data(), attached.size(), ctx->attachment_display_name_translated,
               sizeof ctx->attachment_display_name_translated);
}

}  // namespace

std::string ExtraFileParams(const xml_properties_info* ctx) {
    char value[1024] = "";
    if (!ExtractMarkedProperty_s(ctx->option_keys, ctx->option_key_lengths, ctx->option_count,
                                 "ExtraFileHotspotParams=", value, sizeof value - 1))
        return {};
    return value;
}

/* The note's UNID text from its originator id. */
std::string AttachmentNoteUnid(const xml_properties_info* ctx) {
    ORIGINATORID oid{};
    if (NOTEHANDLE note = ItemNote(ctx)) NSFNoteGetInfo(note, _NOTE_OID, &oid);
    UNIVERSALNOTEID unid{};
    unid.File = oid.File;
    unid.Note = oid.Note;
    char text[UNID_TEXT_SIZE];
    return UNIDStringFromUNID(&unid, text);
}


/* "/" and the item's database path below the data directory, with slashes. */
std::string DatabaseWebBase(const xml_properties_info* ctx) {
    char canonical[MAXPATH] = "", expanded[MAXPATH] = "";
    DBHANDLE db = NULLHANDLE;
    if (NOTEHANDLE note = ItemNote(ctx)) NSFNoteGetInfo(note, _NOTE_DB, &db);
    if (db) NSFDbPathGet(db, canonical, expanded);
    std::string base = std::string("/") + canonical;
    char data[MAXPATH] = "";
    OSGetDataDirectory(data);
    for (char& c : base)
        if (c == '\\') c = '/';
    std::string dir = data;
    for (char& c : dir)
        if (c == '\\') c = '/';
    while (!dir.empty() && dir.back() == '/') dir.pop_back();
    for (size_t from : {size_t(0), size_t(1)}) {
        if (!dir.empty() && base.size() > from + dir.size() && strncasecmp(base.c_str() + from, dir.c_str(), dir.size()) == 0) {
            base.erase(from, dir.size());
            if (base.compare(0, 2, "//") == 0) base.erase(0, 1);
            break;
        }
    }
    return base;
}

/* Caption wrapper and link style by UseAttachCaption=. */
const char* AttachmentWrapper(const xml_properties_info* ctx) {
    if (!(ctx->render_flags_6 & kCaption)) return "";
    if (ctx->render_flags_6 & kFigureCaption)
        return "<figure class=\"RTAttach\" style=\"float:left;text-align:center;font-family:Arial;font-size:9pt;"
               "border:none;margin:0px;\">";
    return "<table class=\"RTAttach\" cellspacing=\"0\" style=\"font-family:Arial;font-size:9pt;\"><tr><td "
           "style=\"padding:0px;text-align:center;\">";
}
const char* AttachmentLinkStyle(const xml_properties_info* ctx) {
    if (!(ctx->render_flags_6 & kCaption)) return "";
    if (ctx->render_flags_6 & kFigureCaption) return " style=\"color:black;text-decoration:none;\"";
    return " style=\"display:block;color:black;text-decoration:none;\"";
}

namespace {

/* The page's link to the attachment's copy in the book, which lies in the
 * page's own folder ("<page stem>/<name>"); empty when the book holds no
 * such entry (a book of one item carries no attachments). */
std::string BookAttachmentHref(xml_properties_info* ctx) {
    if (!ctx->zip_storage || !ctx->zip_entry_name) return {};
    std::string stem = ctx->zip_entry_name;
    const size_t dot = stem.rfind('.');
    if (dot == std::string::npos || (stem.find('/', dot) != std::string::npos)) return {};
    stem.erase(dot);
    const std::string base = AttachmentEntryName(ctx->session, ctx->attachment_name, ctx->attachment_display_name);
    if (base.empty()) return {};
    const std::string entry = stem + "/" + base;
    const zip_item_storage* e = ctx->zip_storage->items;
    while (e && !(e->name && entry == e->name)) e = e->next;
    if (!e) return {};
    std::string href;
    AppendQueryEscaped(href, stem.substr(stem.rfind('/') + 1), false);
    href += '/';
    AppendQueryEscaped(href, base, false);
    return href;
}

/* Mode 1 in a book: the book's attachment icon, linking the book's copy. */
STATUS EpubIcon(xml_properties_info* ctx) {
    const std::string href = BookAttachmentHref(ctx);
    std::string tag = href.empty() ? "" : "<a href=\"" + href + "\">";
    tag += "<img src=\"" EPUB_ATTACHMENT_ICON "\" alt=\"";
    AppendNameText(ctx, tag, ctx->attachment_display_name_translated);
    tag += "\" style=\"border:none;\"";
    tag += ctx->empty_element_close ? ctx->empty_element_close : "";
    tag += '>';
    if (!href.empty()) tag += "</a>";
    return Append(ctx, tag.c_str());
}

/* Appends to the text kept for the page's end (the attached-images gallery),
 * starting it with its heading. */
void AppendToGallery(xml_properties_info* ctx, const std::string& text) {
    char*& kept = ctx->loop.deferred_text;
    std::string all = kept ? kept : "";
    if (all.empty()) {
        const std::string br = std::string("<br") + (ctx->empty_element_close ? ctx->empty_element_close : "") + ">";
        all = br + br + br + "<hr" + (ctx->empty_element_close ? ctx->empty_element_close : "") +
              "><h2>Attached images</h2>\n";
    }
    all += text;
    char* grown = (char*)OrvekAllocatePtr(ctx->session, __LINE__, "hotspot_attachments.cpp", DWORD(all.size() + 1), TRUE);
    if (!grown) return; /* the gallery entry is lost; the link stays */
    memcpy(grown, all.c_str(), all.size() + 1);
    if (kept) OrvekDeallocatePtr(ctx->session, __LINE__, "hotspot_attachments.cpp", kept);
    kept = grown;
}

}  // namespace

bool IsImageName(const char* name) {
    for (const char* ext : {".gif", ".jpg", ".jpeg", ".png"})
        if (strcasestr(name, ext)) return true;
    return false;
}

std::string GalleryLink(xml_properties_info* ctx, const char* keyName, const std::string& source) {
    std::string key = keyName;
    for (char& c : key)
        if (c == '/' || c == '.') c = '-';
    const char* closer = ctx->empty_element_close ? ctx->empty_element_close : "";
    std::string entry = "<a id=\"";
    AppendNameText(ctx, entry, key);
    entry += "\"></a><i>Click on attached image '";
    AppendNameText(ctx, entry, ctx->attachment_display_name_translated);
    entry += "' below to return to where it is attached.</i>";
    const std::string br = std::string("<br") + closer + ">";
    entry += br + br + "<a href=\"#";
    AppendUtf8UrlAttribute(entry, key + "-icon");
    entry += "\"><img src=\"" + source + "\" alt=\"\" border=\"0\"" + closer + "></a>" + br + br + br;
    AppendToGallery(ctx, entry);
    std::string tag = std::string(AttachmentWrapper(ctx)) + "<a href=\"#";
    AppendUtf8UrlAttribute(tag, key);
    tag += "\" id=\"";
    AppendNameText(ctx, tag, key + "-icon");
    tag += '"';
    tag += AttachmentLinkStyle(ctx);
    tag += '>';
    return tag;
}

namespace {

/* Mode 1: the link to the file on the server, closed on its icon in
 * ordinary renderings. */
STATUS LinkToServerCopy(xml_properties_info* ctx, hotspot_call& call) {
    if (!ctx->inplace_attachment_url_directory && (ctx->render_flags_5 & kEpub)) return EpubIcon(ctx);
    const std::string base =
        ctx->inplace_attachment_url_directory ? ctx->inplace_attachment_url_directory : DatabaseWebBase(ctx);
    if (ctx->file_names_field && ctx->file_names_field[0] && ItemNote(ctx))
        NSFItemAppendTextList(ItemNote(ctx), ctx->file_names_field, ctx->attachment_name,
                              WORD(strlen(ctx->attachment_name)), TRUE); /* failures leave the rendering going */
    std::string url;
    AppendUrlAttribute(url, base + "/0/" + AttachmentNoteUnid(ctx) + "/$FILE/", false, SessionLMBCS(ctx->session));
    AppendUtf8UrlAttribute(url, ctx->attachment_name_translated);
    const bool ordinary = (ctx->render_flags_2 & RF2_MODE_ORDINARY) != 0;
    std::string tag;
    if ((ctx->render_flags_5 & 0x40000) && IsImageName(ctx->attachment_display_name_translated)) {
        tag = GalleryLink(ctx, ctx->attachment_display_name_translated, url);
    } else {
        tag = std::string(AttachmentWrapper(ctx)) + "<a href=\"" + url + "\"";
        const std::string extra = ExtraFileParams(ctx);
        if (!extra.empty()) tag += " " + extra;
        if (ordinary) {
            tag += " title=\"";
            AppendNameText(ctx, tag, ctx->attachment_display_name_translated);
            tag += "\" target=\"_blank\"";
        }
        tag += AttachmentLinkStyle(ctx);
        tag += '>';
    }
    if (!ordinary) {
        STATUS status = Append(ctx, tag.c_str());
        HoldAnchor(ctx, call);
        return status;
    }
    tag += "<img border=\"0\" alt=\"";
    AppendNameText(ctx, tag, ctx->attachment_display_name_translated);
    tag += "\" src=\"" + url + ".icon.gif\" style=\"border:none;\"";
    tag += ctx->empty_element_close ? ctx->empty_element_close : "";
    tag += "></a>";
    return Append(ctx, tag.c_str());
}

/* Mode 4: the name only (a caption in script-free and mail renderings). */
STATUS NameOnly(xml_properties_info* ctx) {
    const char* name = ctx->attachment_display_name_translated;
    std::string text;
    if (!(ctx->render_flags_5 & (RF5_BRUND_LINKS | kEpub)) && !ctx->mime_output) {
        text = "<div id=\"";
        AppendNameText(ctx, text, name);
        text += "\"></div>";
        if (ctx->attachment_graphic) {
            text += "<img src=\"";
            AppendUrlAttribute(text, ctx->attachment_graphic, false, SessionLMBCS(ctx->session));
            text += "\" alt=\" ";
            AppendNameText(ctx, text, name);
            text += " \" border=\"0\"";
            text += ctx->empty_element_close ? ctx->empty_element_close : "";
            text += '>';
        }
        if (ctx->attachment_text_in_link) AppendNameText(ctx, text, name);
        return Append(ctx, text.c_str());
    }
    if (ctx->render_flags_4 & RF4_LOG_IMPROVEMENTS) ctx->improvement_count++;
    if (ctx->render_flags_5 & kHideAttachments) return kOK;
    text = "<i>(";
    AppendAttributeText(text, ctx->see_attached_message ? ctx->see_attached_message : "See attached file: ");
    text += "'";
    AppendNameText(ctx, text, name);
    text += "')</i>";
    return Append(ctx, text.c_str());
}

/* Steps to the hotspot's 0xAA, closes an open link and steps past it. */
void DropAttachment(xml_properties_info* ctx, hotspot_call& call) {
    record_storage* r = ctx->current_record;
    while (r && Sig(r) != SIG_CD_HOTSPOTEND) r = r->next;
    if (!r) return;
    if (call.link_open) {
        if (call.abbr_open && TagOnXMLStack(ctx, "</abbr>", 0)) {
            PopXMLStack(ctx, "</abbr>", 1, 1, 0, 0, 0);
            call.abbr_open = false;
        } else if (TagOnXMLStack(ctx, "</a>", 0)) {
            PopXMLStack(ctx, "</a>", 1, 1, 0, 0, 0);
        }
        call.link_open = false;
    }
    ctx->current_record = r->next;
}

bool StartsWith(const char* text, const char* prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

/* The wrapper a caption opened: closed with the link at the hotspot's end,
 * or, when the link is closed already, after the icon's picture. */
void CloseAttachmentWrapper(xml_properties_info* ctx, hotspot_call& call, const std::string& opened) {
    const char* written = opened.c_str();
    std::string close;
    if (StartsWith(written, "<figure class=\"RTAttach\"")) {
        close = "<figcaption>";
        AppendNameText(ctx, close, ctx->attachment_display_name_translated);
        close += "</figcaption></figure>";
    } else if (StartsWith(written, "<table class=\"RTAttach\"")) {
        close = "</td></tr></table>";
    } else {
        return;
    }
    if (call.link_open)
        call.wrapper_close = close;
    else
        ctx->attachment_wrapper_close = close;
}

STATUS RenderAttachmentMode(xml_properties_info* ctx, hotspot_call& call, WORD mode) {
    switch (mode) {
        case 1:
            ctx->image_note_pending = 1;
            return LinkToServerCopy(ctx, call);
        case 2:
            ctx->image_note_pending = 1;
            return AttachmentToDisk(ctx, call);
        case 4:
            ctx->image_note_pending = 1;
            return NameOnly(ctx);
        case 8:
            ctx->image_note_pending = 1;
            return AttachmentMailReference(ctx, call);
        case 16:
            ctx->image_note_pending = 1;
            return AttachmentAsDataLink(ctx, call);
        default:
            return kOK;
    }
}

}  // namespace

STATUS RenderHotspotAttachment(xml_properties_info* ctx, hotspot_call& call, const hotspot_begin& begin) {
    record_storage* r = ctx->current_record;
    if (ctx->render_flags_3 & kSuppressAttachments) {
        DropAttachment(ctx, call);
        return kOK;
    }
    const WORD mode = ctx->attachment_handling;
    if (ctx->mime_output && ctx->output_file && mode != 2 && mode != 4 && mode != 8) {
        DropAttachment(ctx, call);
        return kOK;
    }
    ctx->current_record = r->next;
    if (begin.data.empty()) return kOK;
    FillNames(ctx, begin.data);
    /* What the mode writes begins with the wrapper, when it writes one; a
     * data link may hand the page on before its end. */
    const page_since written(ctx, kWrapperStart);
    const STATUS status = RenderAttachmentMode(ctx, call, mode);
    const std::string opened = written.Text();
    if (!status && !opened.empty()) CloseAttachmentWrapper(ctx, call, opened);
    return status;
}
