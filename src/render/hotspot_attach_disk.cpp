/* Attachments written to disk for a rendering: the file named in the
 * attachment directory (optionally under the note's UNID), extracted
 * through the output path check, and the link to it; and attachments
 * linked by a data URL that carries the file. */
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "attach/files.h"
#include "attach/streams.h"
#include "render/hotspot_internal.h"
#include "session/outpaths.h"
#include "session/session.h"

namespace {

constexpr DWORD kUseFileReference = 0x40; /* render_flags_6 */
constexpr DWORD kUnidAsFolder = 0x800;    /* render_flags_7 */
constexpr DWORD kUnidAsPrefix = 0x1000;   /* render_flags_7 */
constexpr size_t kPathLimit = 511;

/* A stored name as one file name: folder separators become '_'. */
std::string FileNamePart(const char* name) {
    std::string part = name;
    for (char& c : part)
        if (c == '/' || c == '\\') c = '_';
    return part;
}

struct disk_names {
    std::string path; /* P */
    std::string url;  /* Q */
};

/* P and Q; empty when the directory cannot be made or they grow too long. */
disk_names NameFile(xml_properties_info* ctx) {
    disk_names n;
    const char* directory = ctx->attachment_directory;
    if (directory && !MakeDirectoryIfNecessary(directory)) return n;
    std::string dir = directory ? directory : temp_directory;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    const std::string urlDir = ctx->attachment_url_directory ? ctx->attachment_url_directory : ".";
    n.path = dir + "/";
    n.url = std::string(urlDir.size() > 1 && urlDir[1] == ':' ? "file://" : "") + urlDir + (urlDir.empty() ? "" : "/");
    if (ctx->render_flags_7 & (kUnidAsFolder | kUnidAsPrefix)) {
        const std::string unid = AttachmentNoteUnid(ctx);
        n.path += unid;
        n.url += unid;
        if (ctx->render_flags_7 & kUnidAsFolder) {
            if (!MakeDirectoryIfNecessary(n.path.c_str())) return disk_names{};
            n.path += "/";
            n.url += "/";
        } else {
            n.path += "_";
            n.url += "_";
        }
    }
    n.path += FileNamePart(ctx->attachment_name);
    n.url += FileNamePart(ctx->attachment_name_translated);
    if (n.path.size() > kPathLimit || n.url.size() > kPathLimit) return disk_names{};
    return n;
}

/* The attachment into P, an older file there removed first. */
STATUS Extract(xml_properties_info* ctx, const std::string& path) {
    char resolved[PATH_MAX];
    if (ConfineOutputPath(path.c_str(), resolved, sizeof resolved) != kOK) return kNotFound;
    remove(resolved);
    return ExtractFileGivenName(ItemNote(ctx), ctx->attachment_name, resolved);
}

STATUS WriteLink(xml_properties_info* ctx, hotspot_call& call, const std::string& url) {
    std::string tag = std::string(AttachmentWrapper(ctx)) + "<a ";
    const std::string extra = ExtraFileParams(ctx);
    if (!extra.empty()) tag += extra + " ";
    tag += "href=\"";
    AppendUrlAttribute(tag, url, (ctx->render_flags_2 & 0x8000) != 0);
    tag += '"';
    tag += AttachmentLinkStyle(ctx);
    tag += '>';
    const char* text = ctx->attachment_display_name_translated;
    if (ctx->attachment_graphic) {
        tag += "<img src=\"";
        AppendUrlAttribute(tag, ctx->attachment_graphic, false);
        tag += "\" alt=\" ";
        AppendAttributeText(tag, text);
        tag += " \" border=\"0\"";
        tag += ctx->empty_element_close ? ctx->empty_element_close : "";
        tag += '>';
    }
    if (ctx->attachment_text_in_link) AppendAttributeText(tag, text);
    STATUS status = Append(ctx, tag.c_str());
    HoldAnchor(ctx, call);
    return status;
}

}  // namespace

STATUS AttachmentToDisk(xml_properties_info* ctx, hotspot_call& call) {
    const disk_names names = NameFile(ctx);
    STATUS status = names.path.empty() ? kOK : Extract(ctx, names.path);
    STATUS written;
    if (ctx->render_flags_6 & kUseFileReference) {
        std::string caption = "<i>(";
        AppendAttributeText(caption, ctx->see_attached_message ? ctx->see_attached_message : "Attached file: ");
        caption += "'";
        AppendAttributeText(caption, ctx->attachment_display_name_translated);
        caption += "')</i>";
        written = Append(ctx, caption.c_str());
    } else {
        written = WriteLink(ctx, call, names.url);
    }
    return status ? status : written;
}

namespace {

/* The attachment as one base64 text without line breaks (a data URL holds
 * none); empty when it cannot be read. */
std::string AttachmentBase64(xml_properties_info* ctx, STATUS* status) {
    NOTEHANDLE note = ItemNote(ctx);
    DWORD size = 0;
    *status = FileSizeFromInternal(NULLHANDLE, note, ctx->attachment_name, &size, 0);
    if (*status) return {};
    std::string text(Base64AttachmentStreamLength(size, 1) + 1, '\0');
    const DWORD n =
        GenerateBase64StreamFromAttachment(ctx->session, note, text.data(), ctx->attachment_name, nullptr, nullptr, 1);
    text.resize(std::min<size_t>(n, text.size()));
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\n' && c != '\r') out += c;
    return out;
}

/* Appends text to the page, handing full pages on where the rendering does. */
STATUS AppendLong(xml_properties_info* ctx, const std::string& text) {
    constexpr size_t kPiece = 4096;
    STATUS status = kOK;
    for (size_t at = 0; at < text.size() && !status; at += kPiece) {
        const size_t n = std::min(kPiece, text.size() - at);
        if (PageHandedOn(ctx) && PageDue(ctx, DWORD(n))) status = FlushXMLPage(ctx, 0, 0);
        if (!status) status = PageAppendBytes(ctx, text.data() + at, n);
    }
    return status;
}

}  // namespace

STATUS AttachmentAsDataLink(xml_properties_info* ctx, hotspot_call& call) {
    STATUS found = kOK;
    const std::string data = AttachmentBase64(ctx, &found);
    const char* type = SessionHooks().content_type ? SessionHooks().content_type(ctx->attachment_display_name) : nullptr;
    std::string tag = AttachmentWrapper(ctx);
    tag += "<a download=\"";
    AppendAttributeText(tag, ctx->attachment_display_name_translated);
    tag += '"';
    const std::string extra = ExtraFileParams(ctx);
    if (!extra.empty()) tag += " " + extra;
    tag += " href=\"data:";
    AppendUrlAttribute(tag, type && type[0] ? type : "application/octet-stream", false);
    tag += ";base64,";
    STATUS status = Append(ctx, tag.c_str());
    if (!status) status = AppendLong(ctx, data);
    tag.assign(1, '"');
    tag += AttachmentLinkStyle(ctx);
    tag += '>';
    const char* text = ctx->attachment_display_name_translated;
    if (ctx->attachment_graphic) {
        tag += "<img src=\"";
        AppendUrlAttribute(tag, ctx->attachment_graphic, false);
        tag += "\" alt=\" ";
        AppendAttributeText(tag, text);
        tag += " \" border=\"0\"";
        tag += ctx->empty_element_close ? ctx->empty_element_close : "";
        tag += '>';
    }
    if (ctx->attachment_text_in_link) AppendAttributeText(tag, text);
    if (!status) status = Append(ctx, tag.c_str());
    HoldAnchor(ctx, call);
    return found ? found : status;
}
