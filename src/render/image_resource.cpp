/* Named image resources: the first reference among a picture's records to a
 * shared image of this or another database (by name or by formula) written
 * as the img element's src: a server URL ending in the open-image-resource
 * text, a data URI of the resource, or a cid reference in MIME and EPUB
 * renderings. */
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "attach/streams.h"
#include "records/rtitem_fields.h"
#include "render/images.h"
#include "render/links.h"
#include "render/loop_internal.h"

namespace {

constexpr WORD kNamedElement = 3;
constexpr WORD kImageClass = 19;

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
                                                       &own, nullptr, 0, 0, ctx);
    if (!text) return false;
    PageSetLength(ctx, quoteAt);
    std::string out = std::string("\"data:image/") + ImageType(ref.name) + ";base64,";
    *status = PageAppend(ctx, out.c_str());
    if (!*status) *status = PageAppendBytes(ctx, text, got);
    if (!*status) *status = PageAppend(ctx, "\"");
    FreeImageResourceStream(ctx->session, text, own);
    return true;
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
        if (!mime) {
            quoteAt = PageLength(ctx) + 5;
            out = " src=\"cid:";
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
        std::string tail = "imageres/" + name + "\"";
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
    } else if (mime) {
        std::string cid = ref.name;
        for (char& c : cid)
            if (c == '\\' || c == '/') c = '_';
        *status = PageAppend(ctx, ("cid:" + UrlPart(cid) + "\"").c_str());
    } else {
        /* Resource files on disk are not written yet: the reference names it. */
        *status = PageAppend(ctx, (name + "\"").c_str());
    }
    return true;
}
