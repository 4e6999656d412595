/* Attachments written to disk for a rendering: the file named in the
 * attachment directory (optionally under the note's UNID), extracted
 * through the output path check, and the link to it. */
#include <cstdio>
#include <cstring>

#include "attach/files.h"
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
    std::string tag = std::string(AttachmentWrapper(ctx)) + "<a href=\"";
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
