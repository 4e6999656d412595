/* Named image resources: the first reference among a picture's records to a
 * shared image of this or another database (by name or by formula) written
 * as the img element's src: a server URL ending in the open-image-resource
 * text, a data URI of the resource, a cid reference in MIME and EPUB
 * renderings, or a file written into the image directory. */
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <string>

#include <vadav/env.h>

#include "attach/files.h"
#include "attach/graphics.h"
#include "attach/streams.h"
#include "render/filenames.h"
#include "session/dbaccess.h"
#include "records/rtitem_fields.h"
#include "render/images.h"
#include "render/links.h"
#include "render/loop_internal.h"
#include "session/lmbcs.h"

namespace {

constexpr WORD kNamedElement = CDRESOURCE_TYPE_NAMEDELEMENT;
constexpr WORD kImageClass = CDRESOURCE_CLASS_IMAGE;

bool EndsScan(WORD s) { return s == SIG_CD_END || IsTextSig(s); }

/* The first named-image reference from current_record on. */
const record_storage* FindReference(const xml_properties_info* ctx) {
    for (const record_storage* r = ctx->current_record; r && !EndsScan(Sig(r)); r = r->next) {
        const ByteView rec = RecordBytes(r);
        if (Sig(r) == SIG_CD_HREF && rec.U16Or(8, 0) == kNamedElement && rec.U16Or(10, 0) == kImageClass)
            return r;
    }
    return nullptr;
}

struct reference {
    DWORD r0 = 0, r1 = 0;
    std::string name;
};

bool ReadReference(xml_properties_info* ctx, const record_storage* r, reference& out) {
    const ByteView rec = RecordBytes(r);
    const DWORD flags = rec.U32Or(4, 0);
    const DWORD nameLength = rec.U16Or(12, 0), hint = rec.U16Or(14, 0), file = rec.U16Or(16, 0);
    const DWORD replicaAt = 28 + hint + file, nameAt = replicaAt + 8;
    if (nameAt + nameLength > r->record_length) return false;
    out.r0 = rec.U32Or(replicaAt, 0);
    out.r1 = rec.U32Or(replicaAt + 4, 0);
    const char* stored = r->data + nameAt;
    if (flags & 0x1) {
        out.name = CompiledFormulaText(ctx, stored, nameLength);
    } else {
        out.name.assign(stored, nameLength);
        const size_t bar = out.name.find('|');
        if (bar != std::string::npos) out.name.resize(bar);
    }
    out.name.resize(strnlen(out.name.c_str(), out.name.size()));
    return true;
}

std::string UrlPart(const std::string& text) {
    std::string out(text.size() * 3 + 16, '\0');
    bounded_text encoded(out.data(), out.size());
    AppendUrlPart(encoded, text.data(), text.size());
    return encoded.data();
}

const char* ImageType(const std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || strcasecmp(name.c_str() + dot, ".gif") == 0) return "gif";
    if (strncasecmp(name.c_str() + dot, ".j", 2) == 0) return "jpeg";
    return "png";
}

/* The resource inlined when its base64 text is within the limit. */
bool Inline(xml_properties_info* ctx, const reference& ref, DBHANDLE db, DWORD quoteAt, STATUS* status) {
    if (!ctx->data_image_limit || !db) return false;
    const DWORD length = Base64StreamLengthFromImageResource(ctx->session, db, ref.name.c_str(), 0, 0);
    if (!length || length > ctx->data_image_limit) return false;
    DWORD got = 0, own = 0;
    char* text = GenerateBase64StreamFromImageResource(ctx->session, db, ref.name.c_str(), nullptr, &got,
                                                       &own, nullptr, 0, 0);
    if (!text) return false;
    PageSetLength(ctx, quoteAt);
    std::string out = std::string("\"data:image/") + ImageType(ref.name) + ";base64,";
    *status = PageAppend(ctx, out.c_str());
    if (!*status) *status = PageAppendBytes(ctx, text, got);
    if (!*status) *status = PageAppend(ctx, "\"");
    FreeImageResourceStream(ctx->session, text, own);
    return true;
}

/* The resource's own database (only the file form resolves it): its file
 * hint, the user's mail file, the address book, headlines or bookmarks, the
 * replica's local file, or for the rendered database the exporting
 * collection's slot; empty when none is known. */
std::string ResourceDatabase(xml_properties_info* ctx, const record_storage* r, const reference& ref) {
    const ByteView rec = RecordBytes(r);
    const DWORD hint = rec.U16Or(14, 0), file = rec.U16Or(16, 0);
    if (ref.r0 == 0) {
        const render_collection_hooks& hooks = RenderCollectionHooks();
        const char *server = nullptr, *path = nullptr;
        if (ctx->collection && ctx->export_slot && hooks.slot_database &&
            hooks.slot_database(ctx->collection, ctx->export_slot, &server, &path) == kOK && path)
            return path;
        return "";
    }
    if (file && 28 + hint + file <= r->record_length) return std::string(r->data + 28 + hint, file);
    switch (ref.r0) {
        case 0xE00: {
            char server[MAXENVVALUE] = {0}, mail[MAXENVVALUE] = {0};
            std::string path;
            if (OSGetEnvironmentString("MailServer", server, sizeof server - 1) && server[0])
                path = std::string(server) + "!!";
            OSGetEnvironmentString("MailFile", mail, sizeof mail - 1);
            path += mail;
            return path.substr(0, 256);
        }
        case 0xE01:
            return "names.nsf";
        case 0xE02:
            return "Headline.nsf";
        case 0xE03:
            return "bookmark.nsf";
        default: {
            DBID replica{};
            replica.Innards[0] = ref.r0;
            replica.Innards[1] = ref.r1;
            char path[MAXPATH] = {0};
            return FindFilepathFromReplica(ctx->session, &replica, path) == kOK ? path : "";
        }
    }
}

/* The resource into the file at path from the first database that holds
 * it; the last failure when none does. */
STATUS WriteResourceFile(xml_properties_info* ctx, const record_storage* r, const reference& ref,
                         const std::string& path) {
    rtitem_fields* f = ctx->item ? ItemFields(ctx->item) : nullptr;
    const char* server = f && f->server ? f->server : "";
    const char* own = f && f->file_path ? f->file_path : "";
    const std::string resolved = ResourceDatabase(ctx, r, ref);
    const render_collection_hooks& hooks = RenderCollectionHooks();
    const WORD slots =
        ctx->collection && hooks.slot_count && hooks.slot_database ? hooks.slot_count(ctx->collection) : 0;
    auto attempt = [&](const char* on, const char* database) -> STATUS {
        if (!database || !database[0]) return kBadArgument;
        return GenerateGraphicFileFromImageResource(ctx->session, on, database, ref.name.c_str(), path.c_str());
    };
    STATUS status = attempt(server, resolved.c_str());
    if (ctx->export_slot && ctx->export_slot <= slots) {
        /* Databases of an export are tried quietly; the setting is put back. */
        WORD& quiet = ctx->session->internal->suppress_messages;
        const WORD was = quiet;
        quiet = 1;
        const char *slotServer = nullptr, *slotPath = nullptr;
        if (status && hooks.slot_database(ctx->collection, ctx->export_slot, &slotServer, &slotPath) == kOK)
            status = attempt(slotServer ? slotServer : "", slotPath);
        if (status) status = attempt(server, own);
        for (WORD slot = 1; status && slots >= 2 && slot <= slots; slot++) {
            if (slot == ctx->export_slot) continue;
            if (hooks.slot_database(ctx->collection, slot, &slotServer, &slotPath) == kOK)
                status = attempt(slotServer ? slotServer : "", slotPath);
        }
        quiet = was;
        return status;
    }
    return status ? attempt(server, own) : status;
}

/* The file form: the resource written into the image directory and the
 * source naming the file, through the image link folder when there is one.
 * The source is a file's: it takes no "cid:" of its own before that folder. */
STATUS FileForm(xml_properties_info* ctx, const record_storage* r, const reference& ref, bool /*mime*/,
                const char* relativePath) {
    const char* product = ctx->session ? ctx->session->product_name : "Korbane Tolvo";
    if (ctx->image_directory && !ctx->image_dir_made) {
        if (!MakeDirectoryIfNecessary(ctx->image_directory)) {
            /* No file name to give: the server URL the page would otherwise
             * give it keeps the element whole and the picture reachable. */
            AddInLogMessageText(
                "%s: the image resource '%s' was not written: its folder could not be made; the page "
                "names it by its server URL",
                0, product, LoggedText(ref.name).c_str());
            const char* open =
                ctx->open_image_resource_string ? ctx->open_image_resource_string : "?OpenImageResource";
            return PageAppend(ctx, ("/" + std::string(relativePath) + "/" + UrlPart(ref.name) + open + "\"").c_str());
        }
        ctx->image_dir_made = 1;
    }
    std::string name = ref.name;
    if (name.find('.') == std::string::npos) name += ".gif";
    std::string dir = ctx->image_directory ? ctx->image_directory : temp_directory;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    const std::string path = dir + "/" + RenderFileName(name);
    /* A resource no database gives leaves the reference to the file that
     * was not written (logged); the element is still written whole. */
    if (path.size() <= kRenderPathLimit) {
        if (debug_level)
            AddInLogMessageText("DBG: Saving '%s' to '%s'.", 0, LoggedText(ref.name).c_str(), path.c_str());
        if (WriteResourceFile(ctx, r, ref, path))
            AddInLogMessageText(
                "%s: the image resource '%s' was not written to '%s' (no database holds it, or the "
                "file could not be made)",
                0, product, LoggedText(ref.name).c_str(), path.c_str());
    }
    const std::string file = UrlPart(RenderFileName(name));
    const std::string urlDir = ctx->image_url_directory ? ctx->image_url_directory : "";
    std::string source;
    if (!urlDir.empty())
        source = std::string(urlDir.size() > 1 && urlDir[1] == ':' ? "file://" : "") + UrlPart(urlDir) + "/" + file;
    else
        source = file; /* written beside the page, which names it so */
    return PageAppend(ctx, (source + "\"").c_str());
}

}  // namespace

bool WriteImageResourceSource(xml_properties_info* ctx, const char* relativePath, bool altRecord,
                              STATUS* status) {
    *status = kOK;
    const record_storage* r = FindReference(ctx);
    reference ref;
    if (!r || !ReadReference(ctx, r, ref)) return false;
    PageMoveToEnd(ctx);
    const bool mime = ctx->mime_output != 0, epub = (ctx->render_flags_5 & 0x200) != 0;
    const bool toDisk = (ctx->render_flags_7 & 0x8) != 0;
    const bool resourceRef = (ctx->render_flags_6 & 0x80) != 0;
    const char* open =
        ctx->open_image_resource_string ? ctx->open_image_resource_string : "?OpenImageResource";
    const std::string name = UrlPart(ref.name);
    char start[64];
    std::string out;
    DWORD quoteAt = 0;
    bool serverForm = false;
    if ((!mime && (ctx->render_flags_5 & RF5_BRUND_LINKS)) ||
        ((ctx->render_flags_2 & 0x800) && !resourceRef)) {
        snprintf(start, sizeof start, " src=\"/__%08X%08X.nsf/", (unsigned)ref.r1, (unsigned)ref.r0);
        quoteAt = PageLength(ctx) + 5;
        out = start;
        serverForm = true;
    } else if (mime || epub || toDisk) {
        if (!mime && !epub && ctx->image_handling == 2) {
            out = " src=\""; /* the file form names its file */
        } else if (epub) {
            out = " src=\""; /* the book holds the resource beside its pages */
        } else if (!mime) {
            /* a page written to disk names the file written beside it */
            out = " src=\"";
        }
    } else {
        quoteAt = PageLength(ctx) + 5;
        out = std::string(" src=\"/") + relativePath + "/";
    }
    if ((*status = PageAppend(ctx, out.c_str()))) return true;
    rtitem_fields* f = ctx->item ? ItemFields(ctx->item) : nullptr;
    if (!mime && !epub && !toDisk) {
        if (!Inline(ctx, ref, f ? f->db_handle : NULLHANDLE, quoteAt, status))
            *status = PageAppend(ctx, (name + open + "\"").c_str());
        return true;
    }
    if (mime && out.empty()) *status = PageAppend(ctx, " src=\"");
    if (*status) return true;
    if (epub) {
        std::string tail = "imageres/";
        if (ctx->export_slot) tail += "db" + std::to_string(ctx->export_slot) + "/";
        tail += BookImageHref(ref.name);
        tail += "\"";
        if (!altRecord) {
            tail += " alt=\"Image resource: ";
            AppendXMLEscaped(tail, ref.name);
            tail += "\"";
        }
        *status = PageAppend(ctx, tail.c_str());
        return true;
    }
    if (serverForm) {
        *status = PageAppend(ctx, (name + open + "\"").c_str());
    } else if (toDisk && ctx->image_handling == 2) {
        *status = FileForm(ctx, r, ref, mime, relativePath);
    } else if (mime) {
        std::string cid = ref.name;
        cid = cid.substr(0, cid.find('|'));
        for (char& c : cid)
            if (c == '\\' || c == '/') c = '_';
        std::string text = "cid:" + UrlPart(cid) + "\"";
        if (!altRecord && (ctx->render_flags_1 & RF1_WAI_COMPLIANT)) {
            /* The alternative text names the database the resource comes from. */
            std::string from;
            char replica[48];
            switch (ref.r0) {
                case 0xE00: from = " from user mail file"; break;
                case 0xE01: from = " from address book"; break;
                case 0xE02: from = " from headlines"; break;
                case 0xE03: from = " from bookmark db"; break;
                default:
                    if (ref.r0 || ref.r1) {
                        snprintf(replica, sizeof replica, " from __%08X%08X.nsf", (unsigned)ref.r1, (unsigned)ref.r0);
                        from = replica;
                    }
            }
            text += " alt=\"";
            AppendXMLEscaped(text, cid);
            text += from + "\"";
        }
        *status = PageAppend(ctx, text.c_str());
    } else {
        *status = PageAppend(ctx, (name + "\"").c_str());
    }
    return true;
}

std::string BookImageName(const std::string& stored) {
    std::string name = TextFromLMBCS(std::string_view(stored).substr(0, stored.find('|')));
    for (char& c : name)
        if ((unsigned char)c < 0x20 || c == 0x7F || strchr("/\\\"*:<>?|#%", c)) c = '_';
    if (name.empty() || name == "." || name == "..") return std::string();
    if (name.find('.') == std::string::npos) name += ".gif";
    if (name.back() == '.') name.back() = '_';
    return name;
}

std::string BookImageHref(const std::string& stored) {
    std::string href;
    AppendQueryEscaped(href, BookImageName(stored), false);
    return href;
}
