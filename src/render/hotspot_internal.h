/* What the hotspot renderer's files share: the state of one hotspot call,
 * the begin record's fields, and the link kinds that open anchors inside a
 * hotspot (URL links, doclinks, URL resources, targets and names). */
#ifndef TOLVO_RENDER_HOTSPOT_INTERNAL_H
#define TOLVO_RENDER_HOTSPOT_INTERNAL_H

#include <memory>
#include <string>
#include <string_view>

#include "render/links.h"
#include "render/loop_internal.h"

/* Hotspot begin flags acted on. */
#define HSF_DOCLINK 0x1
#define HSF_FORMULA 0x10
#define HSF_URL 0x1000

/* The deepest hotspot nesting counted. */
constexpr WORD kHotspotDepthLimit = 49;
/* The longest URL a link takes. */
constexpr size_t kHotspotUrlLimit = 4095;

/* A hotspot begin record (0xFFAD, 0xFFA9, 0xFF7E) read from its host form. */
struct hotspot_begin {
    WORD signature = 0;
    WORD type = 0;
    DWORD flags = 0;
    std::string_view data; /* DataLength bytes, bounded by the record */
};
hotspot_begin ReadHotspotBegin(const record_storage* r);

/* One call of the hotspot renderer. */
struct hotspot_call {
    WORD bracket = 0; /* the signature content renders under */
    WORD nesting = 0;
    bool opened_by_begin = false;
    bool link_open = false;
    bool abbr_open = false;
    bool target_seen = false;
    DWORD doclink_self = 0;
    /* The anchor's opening tag: what is written from its start on (the
     * page may be handed on meanwhile), where it ends in the page and its
     * text, written again when a nested paragraph closed the anchor. */
    bool anchor_start_set = false;
    std::unique_ptr<page_since> anchor_start;
    bool anchor_end_set = false;
    page_mark anchor_end{};
    std::string opening_tag;
    /* What closes an attachment caption's wrapper after the held link. */
    std::string wrapper_close;
};

/* Starts anchor_start at the write position when unset. */
void MarkAnchorStart(xml_properties_info* ctx, hotspot_call& call);
/* Sets anchor_end to the write position (when the start is set) and keeps
 * the opening tag's text. */
void MarkAnchorEnd(xml_properties_info* ctx, hotspot_call& call);
/* Opens the anchor on the tag stack for the hotspot end to close. */
void HoldAnchor(xml_properties_info* ctx, hotspot_call& call);

/* Stop records of the forward scans: hotspot ends, table ends and cells. */
bool IsHotspotStop(WORD s);

/* ---- Link kinds ---- */
/* A version-4 URL link: href, targets and names, then the anchor held open. */
STATUS OpenHotspotUrlLink(xml_properties_info* ctx, hotspot_call& call, const hotspot_begin& begin);
/* A version-4 doclink: the link, its text and its closing; consumes the
 * hotspot end. */
STATUS RenderHotspotDoclink(xml_properties_info* ctx, hotspot_call& call);
/* A resource record (0xFFF6) met by the walk. */
STATUS RenderHotspotResource(xml_properties_info* ctx, hotspot_call& call);
/* A link record (0xFF91, 0xFF92) met by the walk. */
STATUS RenderHotspotLinkRecord(xml_properties_info* ctx, hotspot_call& call);

/* ---- Formulas ----
 * The text a hotspot's compiled formula gives on the rendered note (cut to
 * 65,341 characters); *status: the evaluation's (empty text on failure). */
std::string HotspotFormulaText(xml_properties_info* ctx, std::string_view compiled, STATUS* status);
/* Computed text: the result in place of the hotspot's first text; *done
 * when that text was consumed and the call ends. */
STATUS RenderComputedText(xml_properties_info* ctx, hotspot_call& call, const hotspot_begin& begin, bool* done);

/* ---- Other kinds ---- */
/* A version-4 action: its JavaScript events as the anchor's event
 * attributes, or the disabled-script note in script-free renderings. */
STATUS OpenHotspotAction(xml_properties_info* ctx, hotspot_call& call, const hotspot_begin& begin);
/* A wiki link from the identifying record of an action; false when the
 * action holds none (or the rendering has no wiki resolver). */
bool OpenHotspotWikiLink(xml_properties_info* ctx, hotspot_call& call, STATUS* status);
/* A popup: an abbr element with the popup text as its title. */
STATUS OpenHotspotPopup(xml_properties_info* ctx, hotspot_call& call, const hotspot_begin& begin);

/* A file attachment (0xFFA9 of type 4 or 10) by the attachment handling;
 * moves past the begin record (or the whole hotspot when attachments are
 * suppressed). */
STATUS RenderHotspotAttachment(xml_properties_info* ctx, hotspot_call& call, const hotspot_begin& begin);

/* The attachment's note UNID text; the caption wrapper written before its
 * anchor and the link style inside it (UseAttachCaption=). */
std::string AttachmentNoteUnid(const xml_properties_info* ctx);
const char* AttachmentWrapper(const xml_properties_info* ctx);
/* Mode 8: the attachment's mail reference or caption. */
STATUS AttachmentMailReference(xml_properties_info* ctx, hotspot_call& call);
const char* AttachmentLinkStyle(const xml_properties_info* ctx);
/* The "ExtraFileHotspotParams=" text written into attachment anchors as
 * given (extra attributes are the caller's markup), or "". */
std::string ExtraFileParams(const xml_properties_info* ctx);
/* Mode 2: the attachment extracted into the attachment directory and linked
 * there; the names come from the context's attachment names. */
STATUS AttachmentToDisk(xml_properties_info* ctx, hotspot_call& call);
/* The attached-images gallery: whether a name as attached is a picture's;
 * the link to its entry at the page's end, keyed by keyName with '/' and '.'
 * as '-', whose picture is source (written as given: an encoded URL or a
 * data placeholder); the entry is kept for the page's end. */
bool IsImageName(const char* name);
std::string GalleryLink(xml_properties_info* ctx, const char* keyName, const std::string& source);
/* Mode 16: a link whose data URL carries the attachment. */
STATUS AttachmentAsDataLink(xml_properties_info* ctx, hotspot_call& call);

/* Appends a stored URL as an attribute value: controls, space, '"', '<',
 * '>', '\\', '^', '`', '{', '}' percent-encoded, '&' as "&amp;"; with
 * slashes set a backslash becomes '/'. Bytes from 0x80 stay as they are,
 * and with the stored character set given (SessionLMBCS) so do the
 * characters of several bytes whose group byte lies below 0x20. */
void AppendUrlAttribute(std::string& out, std::string_view url, bool slashes, const void* lmbcs = nullptr);
/* Appends a URL made of UTF-8 text (an attachment's name): as above, and
 * every byte from 0x80 percent-encoded, as browsers encode a path. */
void AppendUtf8UrlAttribute(std::string& out, std::string_view url, bool slashes = false);
/* Appends UTF-8 text (an attachment's name) as page text or an attribute
 * value in the page's character set: escaped as above, and in a page that
 * is not UTF-8 every character beyond ASCII as a numeric reference. */
void AppendNameText(const xml_properties_info* ctx, std::string& out, std::string_view utf8);
/* Appends a stored text as a double-quoted attribute value: quotation
 * mark, ampersand and angle brackets escaped (HTML 4.01 has no &apos;). */
void AppendAttributeText(std::string& out, std::string_view text);
/* The scheme a script-free rendering gives no anchor (javascript:,
 * vbscript:, data: other than an image): the script word of the note, or null. */
const char* ScriptSchemeWord(std::string_view url);
/* A target text the anchor may carry: the length matches the text. */
bool HotspotTargetAccepted(const char* text, WORD length, size_t available);

#endif
