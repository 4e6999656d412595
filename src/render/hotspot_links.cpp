/* The link kinds inside a hotspot: version-4 URL links and doclinks, URL
 * and note-link resource records, link records, their targets and names;
 * with the URL attribute writer and the anchor frame the walk re-opens. */
#include <algorithm>
#include <cstring>

#include "chunk/chunk.h"
#include "render/hotspot_internal.h"
#include "render/idname.h"
#include "session/lmbcs.h"
#include "session/outbuf.h"

namespace {

// Turns the link records of one hotspot into an HTML anchor. A URL, stored or computed by a
// formula, goes through WriteHref, CompleteAnchor and HoldAnchor; a doclink is written by
// ProcessXMLDoclink, and a closing ">" it leaves can be cut off so that target and name attributes
// still fit in. The hotspot_call carries the state between the steps: whether a link is open,
// whether a target was seen, and the opening tag's text. MarkAnchorStart has to run before the tag
// is written and MarkAnchorEnd after it, or no text is kept for writing the tag again.
constexpr DWORD kSuppressLinks = 0x40;        /* render_flags_3 */
constexpr DWORD kUrlEncodeFilenames = 0x8000; /* render_flags_2 */
constexpr DWORD kDisableDoclinks = 0x20000;   /* render_flags_2 */
constexpr DWORD kResourceFormula = 0x1;
constexpr WORD kResourceUrl = 1;
constexpr WORD kResourceNoteLink = 2;
constexpr size_t kOpeningTagLimit = 65536;

bool DoclinksDisabled(const xml_properties_info* ctx) { return (ctx->render_flags_2 & kDisableDoclinks) != 0; }

// False on an empty page, so the index n - 1 cannot wrap. Callers use it to learn whether a tag's
// ">" can be taken back to add attributes.
bool PageEndsWith(const xml_properties_info* ctx, char c) {
    const DWORD n = PageLength(ctx);
    return n && ctx->page_buffer[n - 1] == c;
}

/* A target record's text, when the anchor may carry it. */
bool TargetOf(const record_storage* r, std::string_view* target) {
    const ByteView bytes = RecordBytes(r);
    const WORD length = bytes.U16Or(4, 0);
    // The text starts at byte 12. For a shorter record the subtraction below would wrap and let a
    // false length through.
    if (r->record_length < 12) return false;
    const char* text = r->data + 12;
    if (!HotspotTargetAccepted(text, length, r->record_length - 12)) return false;
    *target = std::string_view(text, length);
    return true;
}

STATUS AppendTarget(xml_properties_info* ctx, std::string_view target) {
    std::string attribute = " target=\"" + PageText(ctx, target, HTMLTextEscape) + '"';
    return Append(ctx, attribute.c_str());
}

/* An identifying-attributes record: its id, name, class, style and title
 * attributes into the open anchor. */
STATUS AppendNames(xml_properties_info* ctx, const record_storage* r) {
    if (!r || !r->data) return kOK;
    return CalculateXMLIDName(reinterpret_cast<const BYTE*>(r->data), r->record_length, ctx, nullptr, nullptr, 0);
}

/* Targets and names from the record after r up to the first stop record. */
STATUS AppendTargetsAndNames(xml_properties_info* ctx, hotspot_call& call, const record_storage* r,
                             bool targets, bool names) {
    STATUS status = kOK;
    // Starts after r itself. The stop record keeps the attributes of a later hotspot or table cell
    // out of this anchor, and the first failed append ends the scan.
    for (r = r->next; r && !status && !IsHotspotStop(Sig(r)); r = r->next) {
        std::string_view target;
        if (Sig(r) == SIG_CD_TARGET && TargetOf(r, &target)) {
            if (targets) status = AppendTarget(ctx, target);
            // Set even when the attribute is not written, because a target record also rules out
            // the "_self" target.
            call.target_seen = true;
        } else if (Sig(r) == SIG_CD_IDNAME && names) {
            status = AppendNames(ctx, r);
        }
    }
    return status;
}

constexpr DWORD kRaiseLinkEvent = 0x20; /* render_flags_1: RaiseLinkEvent= URL or All */
constexpr WORD kUrlLinkKind = 2;

/* The QueryLinkData answer for a URL: the collection's when the rendering
 * exports one, else the chunk's; empty without an answer. */
std::string LinkEventAnswer(xml_properties_info* ctx, std::string_view url) {
    // A writable copy: the event calls take a plain char pointer, while url may view record data.
    std::string text(url);
    const char* answer = nullptr;
    if (ctx->collection) {
        // A collection without this hook gives no answer; the chunk is not asked in its place.
        if (RenderCollectionHooks().query_link_data) {
            WORD kind = 0;
            const char* answers[3] = {};
            RenderCollectionHooks().query_link_data(ctx->collection, kUrlLinkKind, text.data(), nullptr, nullptr,
                                                    nullptr, nullptr, nullptr, &kind, answers);
            answer = answers[0];
        }
    } else if (OrvekRTChunk* chunk = ctx->chunk) {
        chunk->CleanupEventRetString(1);
        char empty[1] = "";
        chunk->RaiseQueryLinkData(empty, 0, kUrlLinkKind, text.data(), nullptr, nullptr, nullptr, nullptr, nullptr);
        answer = chunk->event_strings[0];
    }
    return answer ? std::string(answer, strnlen(answer, kHotspotUrlLimit)) : std::string();
}

// The digit's value, or -1 for another character. Setting bit 0x20 folds the case: 'F' (0x46)
// becomes 'f' (0x66) and gives 15.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = char(c | 0x20);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

/* A fragment's percent-encoded bytes decoded (a malformed escape is kept). */
std::string PercentDecodedFragment(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        // "%41" gives 4 * 16 + 1 = 65, the letter A. A percent sign without two hex digits behind
        // it, as in "50%", is copied unchanged.
        if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
            out += char(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

/* The href of a URL. An in-page link names its anchor as the anchor's id does. A URL of a scheme that may not be a link (a script
 * address among them) gets no anchor, and in a script-free rendering the
 * note after the link text. False when no anchor opens. */
bool WriteHref(xml_properties_info* ctx, std::string_view url, STATUS* status) {
    // Declared at function level because url may view this string until the tag is built.
    std::string answer;
    if (ctx->render_flags_1 & kRaiseLinkEvent) {
        answer = LinkEventAnswer(ctx, url);
        if (!answer.empty()) url = answer; /* without an answer the stored URL stays */
    }
    if (!LinkSchemeAllowed(url)) {
        // Null means no script scheme. An empty word is still a match, so the test below is on the
        // pointer and the note then reads "(disabled script)".
        const char* word = ScriptSchemeWord(url);
        if (word && (ctx->render_flags_5 & RF5_BRUND_LINKS))
            snprintf(ctx->loop.disabled_note, sizeof ctx->loop.disabled_note, " (disabled %sscript)", word);
        return false;
    }
    /* The stored URL is LMBCS; a URL's characters beyond ASCII are the
     * percent-encoded bytes of their UTF-8, in a page of any character set. */
    std::string tag = "<a href=\"";
    std::string utf8 = TextFromLMBCS(url);
    // Decoding comes before naming, so "#a%20b" reaches AnchorIdNameUtf8 as "a b", the same as an
    // unescaped spelling of that fragment.
    if (!utf8.empty() && utf8[0] == '#') utf8 = "#" + AnchorIdNameUtf8(PercentDecodedFragment(utf8.substr(1)));
    AppendUtf8UrlAttribute(tag, utf8, (ctx->render_flags_2 & kUrlEncodeFilenames) != 0);
    tag += '"';
    *status = Append(ctx, tag.c_str());
    // True even when the append failed: *status carries the failure, and callers still put the
    // closing tag on the stack.
    return true;
}

/* Targets, names and ">" after the href; the frame of the opening tag. */
STATUS CompleteAnchor(xml_properties_info* ctx, hotspot_call& call, const record_storage* from) {
    STATUS status = AppendTargetsAndNames(ctx, call, from, true, true);
    if (!status) status = Append(ctx, ">");
    MarkAnchorEnd(ctx, call);
    return status;
}

/* The doclink renderer on record r, the current record restored afterwards. */
STATUS CallDoclink(xml_properties_info* ctx, hotspot_call& call, record_storage* r, bool* wrote) {
    record_storage* saved = ctx->current_record;
    // Output is recognised by comparing with this mark: either the page has grown, or the mark no
    // longer holds and the lengths cannot be compared.
    const page_mark before = PageMark(ctx);
    ctx->current_record = r;
    STATUS status = ProcessXMLDoclink(ctx, call.bracket, call.nesting, 0, 0);
    ctx->current_record = saved;
    PageMoveToEnd(ctx);
    *wrote = !PageMarkHolds(ctx, before) || PageLength(ctx) > before.offset;
    return status;
}

}  // namespace

// Reads the type at byte 4, the flags at 8, the data length at 12 and the data from 16. The data
// is a view into the record, not a copy, and is cut to what the record holds: a stated length of
// 40 in a record of 36 bytes gives 20. A null record gives the default values.
hotspot_begin ReadHotspotBegin(const record_storage* r) {
    hotspot_begin b;
    if (!r) return b;
    const ByteView bytes = RecordBytes(r);
    b.signature = Sig(r);
    b.type = bytes.U16Or(4, 0);
    b.flags = bytes.U32Or(8, 0);
    const WORD length = bytes.U16Or(12, 0);
    if (r->record_length > 16) {
        const size_t available = r->record_length - 16;
        b.data = std::string_view(r->data + 16, length < available ? length : available);
    }
    return b;
}

// Ends the scans over a hotspot's records. Cells and table ends count as well, so a scan does not
// run on into the next cell. A caller that passes the stop record has to check first which kind it
// met, since a table boundary belongs to the enclosing render.
bool IsHotspotStop(WORD s) {
    return s == SIG_CD_HOTSPOTEND || s == SIG_CD_V4HOTSPOTEND || s == SIG_CD_V5HOTSPOTEND || IsTableEndSig(s) ||
           IsCellSig(s);
}

// Takes effect once per call: anchor_start_set stays true after MarkAnchorEnd frees the capture,
// so a later begin record in the same hotspot starts no second one.
void MarkAnchorStart(xml_properties_info* ctx, hotspot_call& call) {
    if (call.anchor_start_set) return;
    PageMoveToEnd(ctx);
    // Room for one character beyond the limit lets MarkAnchorEnd tell a tag that is too long from
    // one of exactly 65536.
    call.anchor_start = std::make_unique<page_since>(ctx, kOpeningTagLimit + 1);
    call.anchor_start_set = true;
}

// Keeps the opening tag's text and the page position right behind it. The walk writes the tag
// again after a nested paragraph closed the anchor. If only the four characters of the closing tag
// were added, say from offset 120 to 124, it cuts the page back to anchor_end instead. Does
// nothing without a running capture.
void MarkAnchorEnd(xml_properties_info* ctx, hotspot_call& call) {
    if (!call.anchor_start_set || !call.anchor_start) return;
    PageMoveToEnd(ctx);
    call.opening_tag = call.anchor_start->Text();
    call.anchor_start.reset();
    /* A tag longer than any anchor writes is not written again. */
    call.anchor_end_set = call.opening_tag.size() <= kOpeningTagLimit;
    if (!call.anchor_end_set) call.opening_tag.clear();
    call.anchor_end = PageMark(ctx);
}

// Called once the anchor's start has been written. CloseHotspot pops the stack entry at the
// hotspot end, and link_open keeps later link records and version-4 begins from opening an anchor
// inside this one.
void HoldAnchor(xml_properties_info* ctx, hotspot_call& call) {
    PushXMLStack(ctx, "</a>");
    call.link_open = true;
}

// Writes url for a double-quoted attribute. Spaces, control characters and delimiters become
// percent escapes, and an ampersand becomes its entity: "a b" gives "a%20b". The percent sign is
// left alone, so escapes already in the URL are not encoded twice. A backslash turns into "/" with
// slashes set, otherwise into "%5C".
void AppendUrlAttribute(std::string& out, std::string_view url, bool slashes, const void* lmbcs) {
    static const char kHex[] = "0123456789ABCDEF";
    for (size_t at = 0; at < url.size(); at++) {
        const unsigned char c = (unsigned char)url[at];
        /* A character of several bytes in the stored set (its group byte
         * below 0x20) stays whole: the page's translation turns it over. */
        const WORD bytes = lmbcs && c && c < 0x20
                               ? CharacterBytes(lmbcs, (const BYTE*)url.data() + at, DWORD(url.size() - at))
                               : 1;
        if (bytes > 1) {
            out.append(url.substr(at, bytes));
            // The loop's own increment passes the character's last byte.
            at += bytes - 1;
        } else if (c == '\\' && slashes) {
            out += '/';
        } else if (c == '&') {
            out += "&amp;";
        } else if (c <= 0x20 || c == 0x7F || strchr("\"<>\\^`{}", c)) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else {
            out += char(c);
        }
    }
}

// Hands the ASCII runs to AppendUrlAttribute and percent-encodes each byte from 0x80 up, so the
// two bytes C3 A9 become "%C3%A9".
void AppendUtf8UrlAttribute(std::string& out, std::string_view url, bool slashes) {
    static const char kHex[] = "0123456789ABCDEF";
    size_t from = 0;
    // Runs one step past the end so that the last ASCII run is written too.
    for (size_t at = 0; at <= url.size(); at++) {
        if (at < url.size() && (unsigned char)url[at] < 0x80) continue;
        AppendUrlAttribute(out, url.substr(from, at - from), slashes);
        if (at < url.size()) {
            const unsigned char c = (unsigned char)url[at];
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
        from = at + 1;
    }
}

// A UTF-8 page takes the name's bytes directly. For another character set, ASCII still goes
// through the HTML escapes, while what OutputUTFCharacter returns for the rest is appended without
// further escaping.
void AppendNameText(const xml_properties_info* ctx, std::string& out, std::string_view utf8) {
    if (ctx->output_csid == NLS_CS_UTF8) {
        AppendAttributeText(out, utf8);
        return;
    }
    for (size_t at = 0; at < utf8.size();) {
        const unsigned char c = (unsigned char)utf8[at];
        if (c < 0x80) {
            AppendAttributeText(out, utf8.substr(at, 1));
            at++;
            continue;
        }
        // The lead byte gives the length: 0xE2 means 3 bytes. A stray continuation byte counts as
        // 1, so the loop keeps moving; a character cut off at the end only carries the index
        // beyond the size, which ends the loop.
        const size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        char reference[16];
        const char* end = OutputUTFCharacter((const BYTE*)utf8.data() + at, int(utf8.size() - at), reference);
        out.append(reference, size_t(end - reference));
        at += n;
    }
}

void AppendAttributeText(std::string& out, std::string_view text) {
    for (unsigned char c : text) {
        if (const char* escape = HTMLTextEscape(c))
            out += escape;
        else
            out += char(c);
    }
}

// Null when the URL has none of these schemes. Otherwise the result goes directly before "script"
// in the note, hence the trailing space; a data URL that is not an image gives an empty word.
const char* ScriptSchemeWord(std::string_view url) {
    size_t at = 0;
    while (at < url.size() && (unsigned char)url[at] <= 0x20) at++;
    const std::string_view u = url.substr(at);
    // Folds the case of the URL only, so a scheme passed in has to be lower case.
    auto starts = [&](std::string_view scheme) {
        if (u.size() < scheme.size()) return false;
        for (size_t i = 0; i < scheme.size(); i++)
            if (tolower((unsigned char)u[i]) != scheme[i]) return false;
        return true;
    };
    if (starts("javascript:")) return "JavaScript ";
    if (starts("vbscript:")) return "VBScript ";
    if (starts("data:") && !starts("data:image/")) return "";
    return nullptr;
}

// Accepts a name that is not empty, fits the record and holds no NUL. If bytes follow, the first
// must be NUL: "_blank" with length 6 passes with 6 bytes available, and with 8 only if text[6] is
// NUL.
bool HotspotTargetAccepted(const char* text, WORD length, size_t available) {
    if (!length || length > available) return false;
    return strnlen(text, length) == length && (length == available || text[length] == '\0');
}

// When no anchor opens, link_open stays false and nothing is put on the stack. A formula's failure
// is returned in preference to a page error, even if the link was written.
STATUS OpenHotspotUrlLink(xml_properties_info* ctx, hotspot_call& call, const hotspot_begin& begin) {
    STATUS evaluated = kOK;
    std::string computed;
    std::string_view url = begin.data.substr(0, std::min(begin.data.size(), kHotspotUrlLimit));
    if (begin.flags & HSF_FORMULA) {
        computed = HotspotFormulaText(ctx, begin.data, &evaluated);
        if (computed.size() > kHotspotUrlLimit) return evaluated; /* too long for a link: none */
        url = computed;
    }
    // The URL ends at its first NUL. The test for empty keeps a null data pointer away from
    // strnlen.
    if (!url.empty()) url = url.substr(0, strnlen(url.data(), url.size()));
    STATUS status = kOK;
    if (!WriteHref(ctx, url, &status)) return evaluated;
    // The begin record is still current here, so the scan covers the records behind it.
    if (!status) status = CompleteAnchor(ctx, call, ctx->current_record);
    HoldAnchor(ctx, call);
    return evaluated ? evaluated : status;
}

// Goes over the records twice: first the links, targets and names build one opening tag, then the
// text records are rendered behind it. With doclinks disabled the text is still rendered, but this
// method adds no attributes or closing tag. The anchor is closed right here, so it never enters
// the stack and link_open is not set.
STATUS RenderHotspotDoclink(xml_properties_info* ctx, hotspot_call& call) {
    const bool disabled = DoclinksDisabled(ctx);
    call.doclink_self = 0;
    call.target_seen = false;
    bool opened = false; /* the doclink renderer wrote an anchor's start */
    record_storage* r = ctx->current_record->next;
    for (; r && !IsHotspotStop(Sig(r)); r = r->next) {
        const WORD s = Sig(r);
        std::string_view target;
        if (s == SIG_CD_LINK2 || s == SIG_CD_LINKEXPORT2 || s == SIG_CD_HREF) {
            bool wrote = false;
            CallDoclink(ctx, call, r, &wrote);
            opened = opened || wrote;
            // Takes back the ">" so that target and name records further on can still add
            // attributes; it is written once after the loop.
            if (!disabled && wrote && PageEndsWith(ctx, '>')) PageSetLength(ctx, PageLength(ctx) - 1);
        } else if (s == SIG_CD_TARGET && TargetOf(r, &target)) {
            if (!disabled && opened) AppendTarget(ctx, target);
            call.target_seen = true;
        } else if (s == SIG_CD_IDNAME && !disabled && opened) {
            AppendNames(ctx, r);
        }
    }
    if (!disabled && opened) {
        if (call.doclink_self && !call.target_seen) Append(ctx, " target=\"_self\"");
        Append(ctx, ">");
        MarkAnchorEnd(ctx, call);
    }
    call.doclink_self = 0;
    call.target_seen = false;
    // r is the stop record, so only text inside this hotspot is rendered.
    for (record_storage* t = ctx->current_record->next; t && t != r; t = t->next) {
        if (!IsTextSig(Sig(t))) continue;
        record_storage* saved = ctx->current_record;
        ctx->current_record = t;
        ProcessXMLText(ctx, SIG_CD_V4HOTSPOTBEGIN, 0);
        ctx->current_record = saved;
    }
    ctx->current_record = r;
    // A hotspot end is consumed here. A cell or table end stays current for the enclosing render,
    // and the depth is then lowered only if the entry at this level is null.
    if (r && IsHotspotStop(Sig(r)) && !IsCellSig(Sig(r)) && !IsTableEndSig(Sig(r))) {
        if (ctx->loop.begin_depth) ctx->loop.begin_depth--;
        ctx->current_record = r->next;
    } else if (r && ctx->loop.begin_depth && !ctx->loop.begin_stack[ctx->loop.begin_depth]) {
        ctx->loop.begin_depth--;
    }
    if (!disabled && opened) Append(ctx, "</a>");
    record_storage* c = ctx->current_record;
    // The call stepped over a BEGIN, so the END that matches it is passed too.
    if (call.opened_by_begin && Sig(c) == SIG_CD_END && InnerSig(c) == SIG_CD_V4HOTSPOTEND)
        ctx->current_record = c->next;
    return kOK;
}

// Handles a URL resource or a note link; another type is passed without output.
STATUS RenderHotspotResource(xml_properties_info* ctx, hotspot_call& call) {
    record_storage* r = ctx->current_record;
    // Moved on first, so that each early return below leaves the walk behind this record.
    ctx->current_record = r->next;
    const ByteView bytes = RecordBytes(r);
    const DWORD flags = bytes.U32Or(4, 0);
    const WORD type = bytes.U16Or(8, 0);
    // Two variable parts precede the URL. With lengths 6 and 4 it starts at byte 28 + 10 = 38, and
    // a record of 60 bytes leaves 22 for it.
    const size_t skip = size_t(bytes.U16Or(14, 0)) + bytes.U16Or(16, 0);
    const size_t length = bytes.U16Or(12, 0);
    if (type == kResourceUrl) {
        if (r->record_length < 28 + skip) return kOK;
        const size_t available = r->record_length - 28 - skip;
        std::string_view url(r->data + 28 + skip, std::min(length, available));
        STATUS evaluated = kOK;
        std::string computed;
        if (flags & kResourceFormula) {
            computed = HotspotFormulaText(ctx, url, &evaluated);
            if (computed.size() > kHotspotUrlLimit) return evaluated;
            url = computed;
        }
        url = url.substr(0, std::min(strnlen(url.data(), url.size()), kHotspotUrlLimit));
        // Comes after the formula, so a failed evaluation is reported even when links are
        // suppressed.
        if (url.empty() || (ctx->render_flags_3 & kSuppressLinks)) return evaluated;
        STATUS status = kOK;
        if (!WriteHref(ctx, url, &status)) return evaluated;
        // Passes r, as the current record has already moved on and a target directly behind r
        // would be missed.
        if (!status) status = CompleteAnchor(ctx, call, r);
        HoldAnchor(ctx, call);
        return evaluated ? evaluated : status;
    }
    if (type != kResourceNoteLink) return kOK;
    // Anchors cannot nest, so a note link inside an open one is dropped.
    if (call.link_open && TagOnXMLStack(ctx, "</a>", 1)) return kOK;
    call.doclink_self = 0;
    call.target_seen = false;
    bool wrote = false;
    STATUS status = CallDoclink(ctx, call, r, &wrote);
    if (DoclinksDisabled(ctx) || !wrote) return status;
    HoldAnchor(ctx, call);
    if (PageEndsWith(ctx, '>')) {
        // Reopens the finished tag for the attributes; the ">" is put back below.
        PageSetLength(ctx, PageLength(ctx) - 1);
        AppendTargetsAndNames(ctx, call, r, true, true);
        if (call.doclink_self && !call.target_seen) Append(ctx, " target=\"_self\"");
        Append(ctx, ">");
    }
    return status;
}

// Opens an anchor for a link record unless one is already open. In both cases the record is
// passed, which keeps the walk moving.
STATUS RenderHotspotLinkRecord(xml_properties_info* ctx, hotspot_call& call) {
    record_storage* r = ctx->current_record;
    STATUS status = kOK;
    if (!call.link_open) {
        bool wrote = false;
        status = CallDoclink(ctx, call, r, &wrote);
        if (!DoclinksDisabled(ctx) && wrote) {
            HoldAnchor(ctx, call);
            // The tag is reopened only to add the "_self" target, and a target already seen takes
            // precedence over it.
            if (call.doclink_self && PageEndsWith(ctx, '>')) {
                PageSetLength(ctx, PageLength(ctx) - 1);
                if (!call.target_seen) Append(ctx, " target=\"_self\"");
                Append(ctx, ">");
                call.doclink_self = 0;
            }
        }
    }
    ctx->current_record = r->next;
    return status;
}
