/* The src of a picture stored in the rich text: the picture inlined as a
 * data URI (written in portions so the page can be handed on), a server URL
 * or MIME cid reference naming its item and record offset, or a file
 * written under the naming options; and the record offset itself. */
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <vadav/cdrecords.h>
#include <vadav/env.h>
#include <vadav/note.h>

#include "attach/base64.h"
#include "attach/files.h"
#include "attach/graphics.h"
#include "attach/md5.h"
#include "attach/streams.h"
#include "item/rtitem.h"
#include "render/filenames.h"
#include "render/hotspot_internal.h"
#include "render/idname.h"
#include "render/images.h"
#include "render/links.h"
#include "render/loop_internal.h"
#include "session/image_headers.h"
#include "session/lmbcs.h"
#include "session/session.h"

namespace {

// Writes the value of a picture's src attribute, closing quote included, into the page.
// WriteEmbeddedImageSource picks the form: a small enough picture goes inline through DataUri,
// otherwise the handling mode leads to FileSource, ResourceSource or ServerSource. FileSource and
// ResourceSource first store the picture and then link to it; when storing fails they go through
// UnwrittenSource back to ServerSource, so the page still gets a src. The forms that name a
// picture by its place share Location, which gives an item number and an offset, and Unid, which
// gives the note's hex digits. The path and the link of a written file come from NamePictureFile
// together, so that they agree.
constexpr size_t kPortion = 1024;
// From this limit on, WriteEmbeddedImageSource stops comparing sizes and inlines a picture of
// whatever non-negative size.
constexpr DWORD kLargeDataImages = 65407;

// A data URI needs the MIME subtype, while file names and URLs need the extension; both come from
// the same lookup, so they agree on the kind of picture.
const char* Ext(const image_scan& scan, bool dataUri) {
    const stored_image_kind kind = StoredImageKind(scan.image_type, scan.png_header);
    return dataUri ? kind.mime : kind.extension;
}
const char* ExtUpper(const image_scan& scan) { return StoredImageKind(scan.image_type, scan.png_header).format; }
// True when the picture has no alternate text record of its own and the accessibility flag is set;
// the source writers then add a generated alt right after the closing quote.
bool WaiAlt(const xml_properties_info* ctx, const image_scan& scan) {
    return !scan.alt_text && (ctx->render_flags_1 & RF1_WAI_COMPLIANT);
}

/* The page handed on when adding bytes would leave less than 40 free. */
STATUS MakeRoom(xml_properties_info* ctx, DWORD adding) {
    // A chunk size of 0 means the page is not handed on by size, so there is nothing to make room
    // for.
    if (!ctx->event_chunk_size) return kOK;
    const DWORD used = PageLength(ctx);
    const DWORD room = ctx->event_chunk_size > 40 ? ctx->event_chunk_size - 40 : 0;
    // With a chunk size of 1000 the room is 960: 500 used and 400 to add stay on the page, 500 and
    // 460 do not, since the sum must stay below 960. Both amounts are compared alone first, so
    // that one larger than the room is caught before the unsigned sum could wrap.
    if (used <= room && adding <= room && used + adding < room && !PageDue(ctx, adding)) return kOK;
    // Where pages are not handed on, the text simply stays and the page grows.
    return PageHandedOn(ctx) ? FlushXMLPage(ctx, 0, 0) : kOK;
}

// Encodes the whole picture into memory first and then copies it to the page portion by portion,
// so that a page can be handed on in the middle of the base64 text.
STATUS DataUri(xml_properties_info* ctx, const image_scan& scan) {
    const DWORD length = Base64StreamLengthFromCDRecords(scan.image_header, 0, 0);
    std::vector<char> text(length + 16, '\0');
    // Asks room for the complete encoded length, so a picture that would not fit behind the
    // present text starts on a fresh page where pages are handed on.
    STATUS status = MakeRoom(ctx, length);
    char prefix[64];
    snprintf(prefix, sizeof prefix, "data:image/%s;base64,", Ext(scan, true));
    if (!status) status = PageAppend(ctx, prefix);
    const DWORD written =
        GenerateBase64StreamFromCDRecords(ctx->session, text.data(), scan.image_header, nullptr, 0, 0);
    // The portions of 2500 encoded bytes are 1024, 1024 and 452; the loop ends at the first failed
    // write and keeps its status.
    for (DWORD at = 0; at < written && !status; at += kPortion) {
        const DWORD n = written - at < kPortion ? written - at : (DWORD)kPortion;
        // The first portion asks for no room, as the call before the prefix has already done so.
        if (at && (status = MakeRoom(ctx, n))) break;
        status = PageAppendBytes(ctx, text.data() + at, n);
    }
    if (!status) status = PageAppend(ctx, "\"");
    // Adds nothing itself, but hands the page on if the last portion and the quote have filled it.
    if (!status) status = MakeRoom(ctx, 0);
    if (!status && WaiAlt(ctx, scan)) {
        snprintf(prefix, sizeof prefix, " alt=\"Inline %s data image\"", Ext(scan, true));
        status = PageAppend(ctx, prefix);
    }
    return status;
}

// Formats the note's UNID as 32 hex digits and its second half again as noteHex, which the cid
// reference uses. The buffers hold exactly the digits and the terminator.
void Unid(const xml_properties_info* ctx, char out[33], char noteHex[17]) {
    // Zeroed first, so that without a note both texts are all zeros rather than stray memory.
    ORIGINATORID oid{};
    const NOTEHANDLE note = ItemNote(ctx);
    if (note) NSFNoteGetInfo(note, _NOTE_OID, &oid);
    snprintf(out, 33, "%08X%08X%08X%08X", (unsigned)oid.File.Innards[1], (unsigned)oid.File.Innards[0],
             (unsigned)oid.Note.Innards[1], (unsigned)oid.Note.Innards[0]);
    snprintf(noteHex, 17, "%08X%08X", (unsigned)oid.Note.Innards[1], (unsigned)oid.Note.Innards[0]);
}

// The item's name as it appears in URLs and file names, with "Body" where no item or name is at
// hand.
const char* ItemName(const xml_properties_info* ctx) {
    rtitem_fields* f = ctx->item ? ItemFields(ctx->item) : nullptr;
    return f && f->field_name ? f->field_name : "Body";
}

// Finds the body item whose records include node, or null when no body is loaded or node lies
// behind the last item.
body_item* HoldingBodyItem(const xml_properties_info* ctx, const record_storage* node) {
    rtitem_fields* f = ctx->item ? ItemFields(ctx->item) : nullptr;
    body_context* body = f && f->internal ? f->internal->loaded_body : nullptr;
    // The first item ending at or after node wins, which relies on the list being in record order:
    // with items ending at records 40 and 90, record 57 belongs to the second.
    for (body_item* b = body ? body->first_body_item : nullptr; b; b = b->next)
        if (b->last_record >= node->sequence) return b;
    return nullptr;
}

/* Item number and offset: the graphic payload when one is attached and
 * wanted, else the holding body item and the computed offset. */
void Location(const xml_properties_info* ctx, const record_storage* node, bool usePayload, int* n,
              unsigned* off, bool* payload) {
    *payload = false;
    if (usePayload && node->payload) {
        const graphic_payload* p = static_cast<const graphic_payload*>(node->payload);
        *n = p->item_number;
        *off = p->offset;
        *payload = true;
        // The payload carries its own item number and offset, so the records are not walked.
        return;
    }
    // Without a holder the item number is 0 and the offset covers just the type word and node's
    // own length.
    const body_item* holder = HoldingBodyItem(ctx, node);
    *n = holder ? holder->item_number : 0;
    *off = CalculateImageOffsetWord(holder, node);
}

/* "cid:_%d_%.6d%.6x%08lX%08lX" upper-cased from the tenth character on. */
std::string MimeReference(WORD type, int n, unsigned off, const char* noteHex) {
    char ref[96];
    // Types other than 1 and 3 are written as 2. Type 1, item 1, offset 0x1af gives
    // "cid:_1_0000010001af" followed by the note's digits.
    snprintf(ref, sizeof ref, "cid:_%d_%.6d%.6x%s", type == 1 ? 1 : type == 3 ? 3 : 2, n, off, noteHex);
    // Starting at the tenth character leaves the "cid:" scheme in lower case and still covers all
    // the hex digits of the offset.
    for (char* c = ref + 9; *c; c++)
        if (*c >= 'a' && *c <= 'z') *c = (char)(*c - 'a' + 'A');
    return ref;
}

// Expects raw text: an "&amp;" already in it would be escaped a second time.
std::string AmpEscaped(const char* text) {
    std::string out;
    for (const char* c = text; *c; c++) out += *c == '&' ? std::string("&amp;") : std::string(1, *c);
    return out;
}

// Names the picture by a URL the server answers, or by a cid reference in MIME output. A storage
// link is tried first, then a bitmap header, then the graphic record, which has to be present if
// neither of the others settles it.
STATUS ServerSource(xml_properties_info* ctx, const image_scan& scan, const char* relativePath) {
    char unid[33], noteHex[17];
    Unid(ctx, unid, noteHex);
    // A given directory is used even when it is empty, which the relative form further down allows
    // for; otherwise the base is the relative path with a slash in front.
    const std::string base =
        ctx->inplace_image_url_directory ? ctx->inplace_image_url_directory : std::string("/") + relativePath;
    // A relative URL leaves out the "/0/" and UNID steps, as its base is expected to lead to the
    // note already.
    const bool relative = ctx->render_flags_2 & 0x4;
    /* The open text's '&' is written as "&amp;": the attribute stays valid markup. */
    const std::string openText =
        AmpEscaped(ctx->open_element_string ? ctx->open_element_string : "?OpenElement&FieldElemFormat=");
    const char* open = openText.c_str();
    std::string out;
    char part[512];
    if (scan.storage_link) {
        const ByteView rec = RecordBytes(scan.storage_link);
        const WORD type = rec.U16Or(4, 0), length = rec.U16Or(10, 0);
        // The text follows 24 bytes of fixed fields. If its stated length runs past the record,
        // the link is passed over and the picture is named by item and offset.
        if (24 + (DWORD)length <= scan.storage_link->record_length) {
            const char* text = scan.storage_link->data + 24;
            char encoded[1024];
            bounded_text name(encoded, sizeof encoded);
            AppendUrlPart(name, text, length);
            // For type 4 the stored text is itself the whole URL, so no base or UNID goes in
            // front.
            if (type == 4) return PageAppend(ctx, (std::string(encoded) + "\"").c_str());
            if (type == 1) {
                // For type 1 the text names an attachment: a text "pic" gives the UNID followed by
                // "/$File/pic/pic.gif?OpenElement".
                out = relative ? std::string(unid) : base + "/0/" + unid;
                out += std::string("/$File/") + encoded + "/" + encoded + ".gif?OpenElement\"";
                return PageAppend(ctx, out.c_str());
            }
        }
    }
    int n = 0;
    unsigned off = 0;
    bool payload = false;
    const bool mime = ctx->mime_output != 0;
    if (scan.bitmap_header) {
        Location(ctx, scan.bitmap_header, true, &n, &off, &payload);
        // Measured from the record before the header, because the offset function counts to the
        // end of the record it is given; this way the result is where the header starts.
        if (!payload)
            off =
                CalculateImageOffsetWord(HoldingBodyItem(ctx, scan.bitmap_header), scan.bitmap_header->prev);
        if (payload && mime) {
            out = MimeReference(1, n, off, noteHex) + "\"";
        } else if (relative) {
            // The offset is in hex. With base "/db.nsf", item Body, number 1 and offset 0x2f, the
            // default open text gives "/db.nsf/Body/1.2f?OpenElement&amp;FieldElemFormat=gif".
            snprintf(part, sizeof part, "%s/%s/%d.%x%sgif\" border='0'", base.c_str(), ItemName(ctx), n, off,
                     open);
            out = part;
        } else {
            snprintf(part, sizeof part, "%s/0/%s/%s/%d.%x%sgif\" border='0'", base.c_str(), unid,
                     ItemName(ctx), n, off, open);
            out = part;
        }
        if (WaiAlt(ctx, scan)) out += " alt=\"Inline GIF image\"";
        return PageAppend(ctx, out.c_str());
    }
    Location(ctx, scan.graphic, true, &n, &off, &payload);
    const char* ext = Ext(scan, false);
    if (payload && mime) {
        out = MimeReference(scan.image_type, n, off, noteHex) + "\"";
    } else if (relative) {
        // The slash is dropped for a payload with an empty base, so that the link begins with the
        // item name and stays relative instead of pointing at the server's root.
        snprintf(part, sizeof part, "%s%s%s/%d.%x%s%s\"", base.c_str(),
                 (!payload || !base.empty()) ? "/" : "", ItemName(ctx), n, off, open, ext);
        out = part;
    } else if (payload && (ctx->render_flags_5 & 0x200)) {
        /* the item's book keeps its page beside the images folder */
        snprintf(part, sizeof part, "%simages/%s-%s%d_%x.%s\"", Epub2Page(ctx) ? "" : "../", unid, ItemName(ctx), n,
                 off, ext);
        out = part;
    } else {
        // The absolute form spells out the note: base, "/0/", UNID, item name, then number and hex
        // offset.
        snprintf(part, sizeof part, "%s/0/%s/%s/%d.%x%s%s\"", base.c_str(), unid, ItemName(ctx), n, off, open,
                 ext);
        out = part;
    }
    if (WaiAlt(ctx, scan)) {
        snprintf(part, sizeof part, " alt=\"Inline %s image\"", ExtUpper(scan));
        out += part;
    }
    return PageAppend(ctx, out.c_str());
}

/* File mode: the path the picture is written to and the link to it. */
struct picture_file {
    // Empty when there is no place to write to, which FileSource takes as a failed write.
    std::string path; /* FILE */
    std::string url;  /* URL */
};

bool ContainsNoCase(const std::string& text, const char* part) { return stristr(text.c_str(), part) != nullptr; }

/* The names of file mode's rules: the element's name, the MD5 digest of
 * the picture, a folder named by the note (and the item), the plain name
 * or the name with the note's UNID in front. */
picture_file NamePictureFile(xml_properties_info* ctx, const image_scan& scan, const char* unid) {
    // The branches below run from the most specific naming rule to the plainest, and each one
    // fills path and url with the same final name.
    picture_file f;
    const char* dir = ctx->image_directory ? ctx->image_directory : temp_directory;
    std::string base = dir;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    int n = 0;
    unsigned off = 0;
    bool payload = false;
    // Passes false for the payload, so file names come from the position of the graphic's records
    // even where a payload is attached.
    Location(ctx, scan.graphic, false, &n, &off, &payload);
    const char* ext = Ext(scan, false);
    const std::string urlDir = ctx->image_url_directory ? ctx->image_url_directory : "";
    const std::string prefix = urlDir.size() > 1 && urlDir[1] == ':' ? "file://" : "";
    // Without a URL directory no slash is written, which keeps the link relative to the page.
    const std::string sep = urlDir.empty() ? "" : "/";
    const std::string item = RenderFileName(ItemName(ctx));
    char place[64];
    // Item 1 at offset 0x2f gives "1_2f.gif" for a GIF; number and offset tell the pictures of one
    // item apart.
    snprintf(place, sizeof place, "%d_%x.%s", n, off, ext);
    const char* element = nullptr;
    // The name is a stretch of the record with a length, so it has to be used together with
    // elementLength.
    const DWORD elementLength =
        scan.idname ? IDNameText((const BYTE*)scan.idname->data, scan.idname->record_length, IDNAME_NAME, &element) : 0;
    char digest[64] = {0};
    if ((ctx->render_flags_7 & 0x2) && elementLength) {
        std::string name = RenderFileName(std::string_view(element, elementLength));
        // "logo" becomes "logo.gif", while "logo.png" keeps its own ending. A name of three
        // characters or fewer gets the extension even if it has a dot.
        if (name.find('.') == std::string::npos || name.size() <= 3) name += std::string(".") + ext;
        f.path = base + "/" + name;
        f.url = prefix + urlDir + sep + name;
    } else if ((ctx->render_flags_6 & 0x4) && scan.image_header &&
               MD5HashFromCDRecords(scan.image_header, digest) == kOK && digest[0]) {
        // The name depends on the picture's content alone, so identical pictures of the same kind
        // share one file.
        f.path = base + "/" + digest + "." + ext;
        f.url = prefix + urlDir + sep + digest + "." + ext;
    } else if (ctx->render_flags_7 & 0x1 || ctx->render_flags_6 & 0x4) {
        // Also reached when a digest name was asked for but no digest could be made.
        f.path = base;
        // Skips the UNID folder when the directory already names the note, so that it is not
        // nested twice.
        if (!ContainsNoCase(f.path, unid)) {
            f.path += std::string("/") + unid;
            MakeDirectoryIfNecessary(f.path.c_str());
        }
        // The flag decides between "Body/1_2f.gif" in a folder per item and "Body_1_2f.gif" beside
        // the others; the link below has to follow the same choice.
        const bool itemFolder = ctx->render_flags_7 & 0x2000;
        if (itemFolder) {
            f.path += "/" + item;
            MakeDirectoryIfNecessary(f.path.c_str());
            f.path += std::string("/") + place;
        } else {
            f.path += "/" + item + "_" + place;
        }
        f.url = prefix + (urlDir.empty() ? std::string(".") : urlDir);
        // Tested apart from the path, because the URL directory is set separately and may or may
        // not name the note.
        if (!ContainsNoCase(f.url, unid)) f.url += std::string("/") + unid;
        f.url += "/" + item + (itemFolder ? "/" : "_") + place;
    } else if (!(ctx->render_flags_7 & 0x100)) {
        const char* sub = ctx->default_subdirectory && *ctx->default_subdirectory ? ctx->default_subdirectory : nullptr;
        f.path = sub ? base + "/" + sub : base;
        // With flag 0x200 the name is added without making the folder here, as FileSource makes
        // the path's folders after the names event.
        if ((ctx->render_flags_7 & 0x200) || MakeDirectoryIfNecessary(f.path.c_str()))
            f.path += "/" + item + "_" + place;
        f.url = prefix + urlDir + sep + (sub ? std::string(sub) + "/" : std::string()) + item + "_" + place;
    } else {
        // One flat directory for all notes: the UNID in front keeps equal item names, numbers and
        // offsets of different notes apart.
        f.path = base + "/" + unid + "_" + item + "_" + place;
        f.url = prefix + urlDir + sep + unid + "_" + item + "_" + place;
    }
    return f;
}

/* The names event's kind for a picture file. */
std::string PictureKind(const xml_properties_info* ctx, const std::string& path, const image_scan& scan) {
    // A dot counts only behind the last slash: "/out/x.png" gives "Image,png", but "/a.b/pic"
    // falls back to the picture's own extension.
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    std::string kind = "Image,";
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        kind += path.substr(dot + 1);
    else
        kind += Ext(scan, false);
    if (ctx->image_note_pending) kind += ",FileIcon";
    return kind;
}

/* A picture its mode could not write: logged with why, and named by the
 * server URL the page would otherwise give it, so that the page stays whole
 * and the picture answers where the server serves the page. */
STATUS UnwrittenSource(xml_properties_info* ctx, const image_scan& scan, const char* relativePath,
                       const std::string& file, STATUS why) {
    const char* product = ctx->session ? ctx->session->product_name : "Korbane Tolvo";
    if (file.empty())
        AddInLogMessageText(
            "%s: a picture of %s was not written: its folder could not be made; the page names it by "
            "its server URL",
            0, product, LoggedText(ItemName(ctx)).c_str());
    else
        AddInLogMessageText(
            "%s: a picture of %s was not written to '%s' (%s); the page names it by its server URL", 0,
            product, LoggedText(ItemName(ctx)).c_str(), file.c_str(),
            why == kNotFound ? "the path is refused" : "the file could not be made or written");
    // The caller has already opened the src attribute, so a value and a closing quote must follow
    // even though the picture was not stored.
    return ServerSource(ctx, scan, relativePath);
}

// Settles the directory, the names, the names event and the folders before writing the picture,
// and appends the link last, once the outcome is known.
STATUS FileSource(xml_properties_info* ctx, const image_scan& scan, const char* relativePath) {
    // A type 4 storage link holds the picture's URL as text, so there is no picture data to save.
    if (scan.storage_link && RecordBytes(scan.storage_link).U16Or(4, 0) == 4) {
        image_scan urlOnly{};
        urlOnly.storage_link = scan.storage_link;
        return ServerSource(ctx, urlOnly, "");
    }
    char unid[33], noteHex[17];
    Unid(ctx, unid, noteHex);
    picture_file f;
    bool made = true;
    // Success is remembered in the context, so the directory is made once; a failure is not, so
    // the next picture tries again. On failure f stays empty and the server URL is used.
    if (ctx->image_directory && !ctx->image_dir_made) {
        made = MakeDirectoryIfNecessary(ctx->image_directory) != 0;
        if (made) ctx->image_dir_made = 1;
    }
    if (made) f = NamePictureFile(ctx, scan, unid);
    const bool namesEvent = ctx->render_flags_7 & 0x200;
    if (namesEvent) {
        // Raised before folders are made and data is written, and also when the path is empty.
        RaiseExportNames(ctx, PictureKind(ctx, f.path, scan), f.path, f.url);
        if (!f.path.empty()) MakePathFolders(f.path);
    }
    // Clearing both names turns an overlong path or link into the server URL fallback instead of a
    // cut-off name.
    if (f.path.size() > kRenderPathLimit || f.url.size() > kRenderPathLimit) f = picture_file{};
    STATUS status = kOK;
    // With flag 0x4 a file already at the path is left untouched and just linked.
    const bool keep = (ctx->render_flags_7 & 0x4) && !f.path.empty() && access(f.path.c_str(), F_OK) == 0;
    if (!keep && !f.path.empty() && scan.graphic->next) {
        if (debug_level) AddInLogMessageText("DBG: Saving image to '%s'", 0, f.path.c_str());
        status = GenerateGraphicFileFromCDRecords(ctx->item, f.path.c_str(), scan.graphic->next);
    }
    // A failed write, a missing link and a missing path all end here, so that no half-made src
    // reaches the page.
    if (status || f.url.empty() || (f.path.empty() && !keep))
        return UnwrittenSource(ctx, scan, relativePath, f.path, status);
    std::string out = (ctx->mime_output && (ctx->render_flags_6 & 0x80)) ? "cid:" : "";
    // Percent-encoding can turn one byte into three, as a blank into "%20"; the spare 16 leave
    // space for the terminator.
    std::vector<char> encoded(f.url.size() * 3 + 16);
    bounded_text u(encoded.data(), encoded.size());
    AppendUrlPart(u, f.url.data(), f.url.size());
    out += encoded.data();
    out += "\"";
    if (WaiAlt(ctx, scan)) out += std::string(" alt=\"Inline ") + ExtUpper(scan) + " image\"";
    return PageAppend(ctx, out.c_str());
}

/* Resource mode: the picture becomes an image resource of the database. */
STATUS ResourceSource(xml_properties_info* ctx, const image_scan& scan, const char* relativePath) {
    char unid[33], noteHex[17];
    Unid(ctx, unid, noteHex);
    const char* element = nullptr;
    const DWORD elementLength =
        scan.idname ? IDNameText((const BYTE*)scan.idname->data, scan.idname->record_length, IDNAME_NAME, &element) : 0;
    std::string name;
    // Without an image directory there is nothing to make, so that case counts as ready.
    bool dirReady = !ctx->image_directory || ctx->image_dir_made;
    if ((ctx->render_flags_7 & 0x2) && elementLength && !dirReady)
        dirReady = MakeDirectoryIfNecessary(ctx->image_directory) != 0;
    if ((ctx->render_flags_7 & 0x2) && elementLength && dirReady) {
        ctx->image_dir_made = 1;
        // The element's name goes unchanged into the resource's name, from which the link and the
        // generated alt are built as well.
        name = std::string(ctx->image_directory ? ctx->image_directory : temp_directory) + "\\" +
               std::string(element, elementLength);
    } else {
        int n = 0;
        unsigned off = 0;
        bool payload = false;
        Location(ctx, scan.graphic, false, &n, &off, &payload);
        char part[600];
        // Also used when the directory for a named picture could not be made. Example: the UNID
        // followed by "_Body_1_2f.gif".
        snprintf(part, sizeof part, "%s_%s_%d_%x.%s", unid, ItemName(ctx), n, off, Ext(scan, false));
        name = part;
    }
    rtitem_fields* fields = ctx->item ? ItemFields(ctx->item) : nullptr;
    const DBHANDLE db = fields ? fields->db_handle : NULLHANDLE;
    const STATUS status =
        GenerateImageResourceFromCDRecords(name.c_str(), scan.graphic, db, (ctx->render_flags_7 & 0x4) ? FALSE : TRUE);
    // The words in front of the name keep the argument from being empty, so the log names the
    // resource rather than blaming a folder.
    if (status) return UnwrittenSource(ctx, scan, relativePath, "image resource " + name, status);
    const char* urlDir = ctx->image_url_directory ? ctx->image_url_directory : "";
    // The first character is tested before the second, since an empty directory has no second one
    // to read.
    std::string url = std::string(urlDir[0] && urlDir[1] == ':' ? "file://" : "") + urlDir + (urlDir[0] ? "/" : "") +
                      name;
    std::vector<char> encoded(url.size() * 3 + 16);
    bounded_text u(encoded.data(), encoded.size());
    AppendUrlPart(u, url.data(), url.size());
    std::string out = encoded.data();
    // Added after the encoding, so the '?' that begins the command goes out as it is.
    out += ctx->open_image_resource_string ? ctx->open_image_resource_string : "?OpenImageResource";
    out += "\"";
    if (WaiAlt(ctx, scan)) {
        out += " alt=\"Image resource ";
        // The name may hold characters that would end the attribute, so it is escaped here rather
        // than appended directly.
        AppendAttributeText(out, name);
        out += "\"";
    }
    return PageAppend(ctx, out.c_str());
}

}  // namespace

// Walks back from node to the holder's first record, adding up the lengths. For a 20-byte first
// record and a 7-byte node the result is 2 + 8 + 20 = 30, the offset just behind node.
WORD CalculateImageOffsetWord(const body_item* holder, const record_storage* node) {
    WORD offset = 2; /* the item value's type word */
    for (const record_storage* r = node; r; r = r->prev) {
        offset = (WORD)(offset + r->record_length + (r->record_length & 1));
        // Tested after adding, so the first record itself is counted; without a holder the walk
        // stops after node.
        if (!holder || r->sequence <= holder->first_record) break;
    }
    return offset;
}

// A picture that fits the data limit is inlined whatever the handling mode says; the mode matters
// only for the rest.
STATUS WriteEmbeddedImageSource(xml_properties_info* ctx, const image_scan& scan, const char* relativePath) {
    if (scan.image_header) {
        // The size is read as signed, and a negative one rules out inlining. A header too short to
        // hold it counts as size 0.
        const long size = (long)(int32_t)RecordBytes(scan.image_header).U32Or(16, 0);
        // A limit of 0 turns inlining off. With a limit of 20000, a picture of 20000 bytes is
        // inlined and one of 20001 is not.
        if ((ctx->data_image_limit >= kLargeDataImages && size >= 0) ||
            (ctx->data_image_limit && size >= 0 && (DWORD)size <= ctx->data_image_limit))
            return DataUri(ctx, scan);
    }
    if (ctx->image_handling == 2) return FileSource(ctx, scan, relativePath);
    if (ctx->image_handling == 4) return ResourceSource(ctx, scan, relativePath);
    return ServerSource(ctx, scan, relativePath);
}
