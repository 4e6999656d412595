/* Attachments in mail renderings: captions where attachments are not
 * linked, the numbered attachment image link, and the cid: and download
 * links of XPage mail renderings. */
#include <cstdio>
#include <string>

#include "item/rtitem.h"
#include "render/hotspot_internal.h"

namespace {

constexpr DWORD kHideAttachments = 0x20000; /* render_flags_5 */
constexpr DWORD kCaption = 0x200;           /* render_flags_6 */

/* "<i>(M'name')</i>" unless captions are hidden. */
STATUS Caption(xml_properties_info* ctx, const char* standard) {
    if (ctx->render_flags_5 & kHideAttachments) return kOK;
    std::string text = "<i>(";
    AppendAttributeText(text, ctx->see_attached_message ? ctx->see_attached_message : standard);
    text += "'";
    AppendNameText(ctx, text, ctx->attachment_display_name_translated);
    text += "')</i>";
    return Append(ctx, text.c_str());
}

void CountImprovement(xml_properties_info* ctx) {
    if (ctx->render_flags_4 & RF4_LOG_IMPROVEMENTS) ctx->improvement_count++;
}

/* The opening of a mail anchor: W, the href given, the file name as title, L. */
std::string MailAnchor(const xml_properties_info* ctx, const std::string& href) {
    std::string tag = AttachmentWrapper(ctx);
    tag += "<a href=\"";
    tag += href;
    tag += "\" title=\"";
    AppendNameText(ctx, tag, ctx->attachment_display_name_translated);
    tag += '"';
    tag += AttachmentLinkStyle(ctx);
    tag += '>';
    return tag;
}

/* The numbered attachment image of a mail rendering and the anchor's closing. */
std::string MailImage(const xml_properties_info* ctx, bool cid) {
    std::string tag = "<img border=\"0\" alt=\"";
    AppendNameText(ctx, tag, ctx->attachment_display_name_translated);
    char source[48];
    snprintf(source, sizeof source, cid ? "cid:ATTIMG_%d" : "ATTIMG_%d.gif", int(ctx->attachment_image_count));
    tag += "\" src=\"";
    tag += source;
    tag += '"';
    tag += ctx->empty_element_close ? ctx->empty_element_close : "";
    tag += "></a>";
    return tag;
}

/* Mode 8: the mail reference of the attachment (a cid: link and its image),
 * or the caption where mail renderings do not link attachments. */
}  // namespace

STATUS AttachmentMailReference(xml_properties_info* ctx, hotspot_call& call) {
    const bool mime = ctx->mime_output != 0;
    const bool links = (ctx->render_flags_5 & 0x2000) != 0;
    const bool xpage = (ctx->render_flags_5 & 0x100) != 0;
    const bool brund = (ctx->render_flags_5 & RF5_BRUND_LINKS) != 0;
    std::string internal;
    AppendUtf8UrlAttribute(internal, ctx->attachment_name_translated);
    if (!links && mime) {
        CountImprovement(ctx);
        ctx->attachment_image_count++;
        return Caption(ctx, "Attached file: ");
    }
    if (!(xpage && mime)) {
        if (brund && links && !mime) {
            ctx->attachment_image_count++;
            return Append(ctx, (MailAnchor(ctx, internal) + MailImage(ctx, (ctx->encoding_flags & 0x800) != 0)).c_str());
        }
        CountImprovement(ctx);
        return Caption(ctx, "Attached file: ");
    }
    ctx->attachment_image_count++;
    std::string tag;
    if (!brund && !(ctx->render_flags_2 & RF2_MODE_ORDINARY)) {
        tag = MailAnchor(ctx, "cid:" + internal);
    } else if (ctx->render_flags_2 & RF2_MODE_ORDINARY) {
        /* The download link of the XPage runtime: database path, UNID, item, name. */
        std::string path = DatabaseWebBase(ctx).substr(1);
        tag = AttachmentWrapper(ctx);
        tag += "<a href=\"xsp/.vurerider/videda/OpenAttachment/";
        AppendUrlAttribute(tag, path, true, SessionLMBCS(ctx->session));
        tag += "/" + AttachmentNoteUnid(ctx) + "/";
        AppendUrlAttribute(tag, ctx->item && ctx->item->field_name ? ctx->item->field_name : "", false, SessionLMBCS(ctx->session));
        tag += "/" + internal + "\" title=\"";
        AppendNameText(ctx, tag, ctx->attachment_display_name_translated);
        tag += "\" class=\"xspLinkFileDownload\"";
        tag += AttachmentLinkStyle(ctx);
        tag += '>';
    } else {
        CountImprovement(ctx);
        tag = MailAnchor(ctx, internal);
    }
    STATUS status = Append(ctx, tag.c_str());
    if (status) return status;
    if (ctx->render_flags_6 & kCaption) {
        HoldAnchor(ctx, call); /* closed at the hotspot end */
        return kOK;
    }
    return Append(ctx, MailImage(ctx, !(ctx->encoding_flags & 0x200)).c_str());
}
