/* Attachments written to disk for a rendering: the file named in the
 * attachment directory (optionally under the note's UNID), extracted
 * through the output path check, and the link to it; and attachments
 * linked by a data URL that carries the file. */
#include <algorithm>
#include <cstdio>
#include <cstring>

#include <vadav/env.h>

#include "attach/files.h"
#include "attach/md5.h"
#include "attach/streams.h"
#include "chunk/vocabulary.h"
#include "item/rtitem.h"
#include "render/filenames.h"
#include "render/hotspot_internal.h"
#include "session/lmbcs.h"
#include "session/outbuf.h"
#include "session/outpaths.h"
#include "session/session.h"

namespace {

constexpr DWORD kUseFileReference = 0x40; /* render_flags_6 */
constexpr DWORD kMD5AsName = 0x8;         /* render_flags_6 */
constexpr DWORD kUnidAsFolder = 0x800;    /* render_flags_7 */
constexpr DWORD kUnidAsPrefix = 0x1000;   /* render_flags_7 */
constexpr DWORD kItemAsFolder = 0x4000;   /* render_flags_7 */
constexpr DWORD kNamesEvent = 0x400;      /* render_flags_7 */

struct disk_names {
    std::string path; /* P */
    std::string url;  /* Q */
};

/* "file://" before a link folder that begins with a drive letter. */
std::string LinkFolder(const char* folder) {
    const std::string f = folder ? folder : "";
    return std::string(f.size() > 1 && f[1] == ':' ? "file://" : "") + f + (f.empty() ? "" : "/");
}

std::string Extension(const char* name) {
    const char* dot = strrchr(name, '.');
    return dot && !strchr(dot, '/') ? std::string(dot) : std::string();
}

/* The MD5 name: the digest of the contents in the attachment directory,
 * linked through the image link folder; false without a digest. */
bool NameByDigest(xml_properties_info* ctx, const std::string& dir, disk_names& n) {
    char digest[64] = {0};
    if (!(ctx->render_flags_6 & kMD5AsName) ||
        MD5HashFromAttachment(ItemNote(ctx), digest, ctx->attachment_name, nullptr) != kOK || !digest[0])
        return false;
    if (ctx->image_directory && !ctx->image_dir_made && !MakeDirectoryIfNecessary(ctx->image_directory))
        return true; /* the names stay empty */
    ctx->image_dir_made = 1;
    n.path = dir + "/" + digest;
    n.url = LinkFolder(ctx->image_url_directory) + digest;
    const std::string ext = Extension(ctx->attachment_name_translated);
    if (!ext.empty()) {
        n.path += ext;
        n.url += ext;
    } else {
        n.path += "_" + RenderFileName(ctx->attachment_name_translated);
        n.url += "_" + RenderFileName(ctx->attachment_name_translated);
    }
    return true;
}

/* The folders or prefix of the note's UNID (and the item's folder). */
bool NameByNote(xml_properties_info* ctx, const std::string& dir, disk_names& n) {
    const std::string unid = AttachmentNoteUnid(ctx);
    n.path = dir + "/" + unid;
    n.url = LinkFolder(ctx->attachment_url_directory ? ctx->attachment_url_directory : ".") + unid;
    if (ctx->render_flags_7 & kItemAsFolder) {
        if (!MakeDirectoryIfNecessary(n.path.c_str())) return false;
        rtitem_fields* f = ctx->item ? ItemFields(ctx->item) : nullptr;
        const std::string item = RenderFileName(f && f->field_name ? f->field_name : "Body");
        n.path += "/" + item;
        if (!MakeDirectoryIfNecessary(n.path.c_str())) return false;
        n.path += "/";
        n.url += "/" + item + "/";
    } else if (ctx->render_flags_7 & kUnidAsFolder) {
        if (!MakeDirectoryIfNecessary(n.path.c_str())) return false;
        n.path += "/";
        n.url += "/";
    } else {
        n.path += "_";
        n.url += "_";
    }
    return true;
}

/* The names event's kind: "File", the extension and the name as attached
 * when it differs from the stored one. */
std::string FileKind(const xml_properties_info* ctx, const std::string& path) {
    std::string kind = "File";
    const size_t slash = path.rfind('/'), dot = path.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) kind += "," + path.substr(dot + 1);
    if (strcmp(ctx->attachment_name, ctx->attachment_display_name) != 0 && ctx->attachment_display_name[0])
        kind += std::string(",") + ctx->attachment_display_name;
    return kind;
}

/* P and Q; empty when the directory cannot be made or they grow too long. */
disk_names NameFile(xml_properties_info* ctx) {
    disk_names n;
    const char* directory = ctx->attachment_directory;
    if (directory && !MakeDirectoryIfNecessary(directory)) return n;
    std::string dir = directory ? directory : temp_directory;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (NameByDigest(ctx, dir, n)) {
        /* named by the digest (or left empty) */
    } else if (!(ctx->render_flags_7 & (kUnidAsFolder | kUnidAsPrefix | kItemAsFolder))) {
        n.path = dir + "/" + RenderFileName(ctx->attachment_name_translated);
        n.url = LinkFolder(ctx->attachment_url_directory ? ctx->attachment_url_directory : ".") +
                RenderFileName(ctx->attachment_name_translated);
    } else if (NameByNote(ctx, dir, n)) {
        n.path += RenderFileName(ctx->attachment_name_translated);
        n.url += RenderFileName(ctx->attachment_name_translated);
    } else {
        return disk_names{};
    }
    if (ctx->render_flags_7 & kNamesEvent) {
        RaiseExportNames(ctx, FileKind(ctx, n.path), n.path, n.url);
        if (!n.path.empty()) MakePathFolders(n.path);
    }
    if (n.path.size() > kRenderPathLimit || n.url.size() > kRenderPathLimit) return disk_names{};
    return n;
}

/* The attachment into P; an older file of this user there is replaced,
 * a link or anything else at the name refused. */
STATUS Extract(xml_properties_info* ctx, const std::string& path) {
    return ExtractFileGivenName(ItemNote(ctx), ctx->attachment_name, path.c_str());
}

/* The gallery picture of an image attachment: the file's link, or with
 * DataImages= a placeholder the page's end fills with its data. A stored
 * name that cannot stand in a placeholder keeps the link. */
/* The attachment's icon and, when asked, its name inside the link. */
void AppendIconAndText(const xml_properties_info* ctx, std::string& tag) {
    const char* text = ctx->attachment_display_name_translated;
    if (ctx->attachment_graphic) {
        tag += "<img src=\"";
        AppendUrlAttribute(tag, ctx->attachment_graphic, false, SessionLMBCS(ctx->session));
        tag += "\" alt=\" ";
        AppendNameText(ctx, tag, text);
        tag += " \" border=\"0\"";
        tag += ctx->empty_element_close ? ctx->empty_element_close : "";
        tag += '>';
    }
    if (ctx->attachment_text_in_link) AppendNameText(ctx, tag, text);
}

std::string GallerySource(const xml_properties_info* ctx, const std::string& url) {
    const char* stored = ctx->attachment_name;
    const size_t length = strlen(stored);
    if (ctx->data_image_limit == 0 || length == 0 || length > kPlaceholderNameLimit || strstr(stored, "]>")) {
        std::string source;
        AppendUtf8UrlAttribute(source, url, (ctx->render_flags_2 & 0x8000) != 0);
        return source;
    }
    const char* shown = ctx->attachment_display_name;
    const char* type = strcasestr(shown, ".gif")                                       ? "gif"
                       : (strcasestr(shown, ".jpg") || strcasestr(shown, ".jpeg")) ? "jpeg"
                                                                                      : "png";
    return std::string("data:image/") + type + ";base64,<[" + stored + "]>";
}

STATUS WriteLink(xml_properties_info* ctx, hotspot_call& call, const std::string& url) {
    std::string tag;
    if ((ctx->render_flags_5 & 0x40000) && IsImageName(ctx->attachment_display_name)) {
        tag = GalleryLink(ctx, ctx->attachment_name_translated, GallerySource(ctx, url));
        /* extra attributes after "<a", as the file link has them */
        const std::string extra = ExtraFileParams(ctx);
        if (!extra.empty()) tag.insert(strlen(AttachmentWrapper(ctx)) + 2, " " + extra);
    } else {
        tag = std::string(AttachmentWrapper(ctx)) + "<a ";
        const std::string extra = ExtraFileParams(ctx);
        if (!extra.empty()) tag += extra + " ";
        tag += "href=\"";
        AppendUtf8UrlAttribute(tag, url, (ctx->render_flags_2 & 0x8000) != 0);
        tag += '"';
        tag += AttachmentLinkStyle(ctx);
        tag += '>';
    }
    AppendIconAndText(ctx, tag);
    STATUS status = Append(ctx, tag.c_str());
    HoldAnchor(ctx, call);
    return status;
}

/* An attachment the page links to but could not hand out: the link stays,
 * the page goes on, and the log says why. */
void ReportFileNotHandedOut(const xml_properties_info* ctx, const std::string& path) {
    const char* product = ctx->session ? ctx->session->product_name : "Korbane Tolvo";
    DWORD size = 0;
    if (FileSizeFromInternal(NULLHANDLE, ItemNote(ctx), ctx->attachment_name, &size, 0))
        AddInLogMessageText("%s: the attachment '%s' is not in the note; the page links to it by name", 0,
                            product, ctx->attachment_name_translated);
    else if (!path.empty())
        AddInLogMessageText("%s: the attachment '%s' was not written to '%s'; the page links to it there", 0,
                            product, ctx->attachment_name_translated, path.c_str());
}

}  // namespace

STATUS AttachmentToDisk(xml_properties_info* ctx, hotspot_call& call) {
    /* A web archive file carries the attachment as its part: the link names
     * that part, and nothing is written beside the archive. */
    if (ctx->mime_output && ctx->output_file && !(ctx->render_flags_6 & kUseFileReference))
        return WriteLink(ctx, call, "cid:" + ContentIdText(TextFromLMBCS(ctx->attachment_name)));
    const disk_names names = NameFile(ctx);
    if (!names.path.empty() && Extract(ctx, names.path)) ReportFileNotHandedOut(ctx, names.path);
    STATUS written;
    if (ctx->render_flags_6 & kUseFileReference) {
        std::string caption = "<i>(";
        AppendAttributeText(caption, ctx->see_attached_message ? ctx->see_attached_message : "Attached file: ");
        caption += "'";
        AppendNameText(ctx, caption, ctx->attachment_display_name_translated);
        caption += "')</i>";
        written = Append(ctx, caption.c_str());
    } else {
        written = WriteLink(ctx, call, names.url);
    }
    return written;
}

std::string AttachmentBase64(xml_properties_info* ctx, const char* name, STATUS* status) {
    NOTEHANDLE note = ItemNote(ctx);
    DWORD size = 0;
    *status = FileSizeFromInternal(NULLHANDLE, note, name, &size, 0);
    if (*status) return {};
    std::string text(Base64AttachmentStreamLength(size, 1) + 1, '\0');
    const DWORD n = GenerateBase64StreamFromAttachment(ctx->session, note, text.data(), name, nullptr, nullptr, 1);
    text.resize(std::min<size_t>(n, text.size()));
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\n' && c != '\r') out += c;
    return out;
}

STATUS AppendLong(xml_properties_info* ctx, const std::string& text) {
    constexpr size_t kPortion = 4096;
    STATUS status = kOK;
    for (size_t at = 0; at < text.size() && !status; at += kPortion) {
        const size_t n = std::min(kPortion, text.size() - at);
        if (PageHandedOn(ctx) && PageDue(ctx, DWORD(n))) status = FlushXMLPage(ctx, 0, 0);
        if (!status) status = PageAppendBytes(ctx, text.data() + at, n);
    }
    return status;
}

STATUS AttachmentAsDataLink(xml_properties_info* ctx, hotspot_call& call) {
    STATUS found = kOK;
    const std::string data = AttachmentBase64(ctx, ctx->attachment_name, &found);
    if (found) ReportFileNotHandedOut(ctx, std::string());
    const char* type = LookupContentType(ctx->attachment_display_name);
    std::string tag = AttachmentWrapper(ctx);
    tag += "<a download=\"";
    AppendNameText(ctx, tag, ctx->attachment_display_name_translated);
    tag += '"';
    const std::string extra = ExtraFileParams(ctx);
    if (!extra.empty()) tag += " " + extra;
    tag += " href=\"data:";
    AppendUrlAttribute(tag, type && type[0] ? type : "application/octet-stream", false, SessionLMBCS(ctx->session));
    tag += ";base64,";
    STATUS status = Append(ctx, tag.c_str());
    if (!status) status = AppendLong(ctx, data);
    tag.assign(1, '"');
    tag += AttachmentLinkStyle(ctx);
    tag += '>';
    AppendIconAndText(ctx, tag);
    if (!status) status = Append(ctx, tag.c_str());
    HoldAnchor(ctx, call);
    return status;
}
