/* Wiki features of a chunk's text: occurrences of a search text written in
 * the highlight font (2373), and a text record that is one wiki link,
 * "((target|label))", replaced by a URL link, a file hotspot or a doclink to
 * the page's document (2816). */
#include <stddef.h>
#include <string.h>
#include <strings.h>

#include <string>

#include <vadav/cdrecords.h>
#include <vadav/env.h>
#include <vadav/idtable.h>

#include "base/bytes.h"
#include "base/handles.h"
#include "chunk/engine.h"
#include "chunk/vocabulary.h"
#include "records/hotspots.h"
#include "records/links.h"
#include "records/records.h"
#include "records/transforms.h"
#include "session/linkmatch.h"
#include "session/lmbcs.h"
#include "session/outbuf.h"
#include "session/selection.h"
#include "session/session.h"

namespace {

constexpr const char* kDefaultView = "$QXWL";
/* vadav.ini: the hosts of the web search and help prefixes; unset leaves such links as text. */
constexpr const char* kSearchHostSetting = "KorbaneWikiSearchHost";
constexpr const char* kHelpHostSetting = "KorbaneWikiHelpHost";
constexpr size_t kLongestFileName = 255;

bool IsTextRun(const char* record, WORD signature, DWORD length) {
    if (signature == SIG_CD_TEXT || signature == SIG_CD_TEXTEFFECT) return true;
    return signature == SIG_CD_BEGIN &&
           ByteView(record, length).U16Or(offsetof(CDBEGINRECORD, Signature), 0) == SIG_CD_TEXT;
}

bool StartsWith(std::string_view text, const char* prefix) {
    const size_t n = strlen(prefix);
    return text.size() >= n && strncasecmp(text.data(), prefix, n) == 0;
}

/* Whether a property reader could find a key in the text, even inside
 * quotes: a key is read wherever "name=" stands, and every name ends in an
 * ASCII letter or digit. An '=' after any other byte (inside an LMBCS
 * character beyond ASCII, as in an emoji's) is no key. */
bool HoldsAKey(std::string_view text) {
    for (size_t at = text.find('='); at != std::string_view::npos; at = text.find('=', at + 1)) {
        const unsigned char before = at ? (unsigned char)text[at - 1] : 0;
        if ((before >= '0' && before <= '9') || ((before | 0x20) >= 'a' && (before | 0x20) <= 'z')) return true;
    }
    return false;
}

/* 'key=' with the value quoted by a delimiter it does not hold; false when
 * it holds every one, or a key of its own. */
bool QuotedProperty(std::string& out, const char* key, std::string_view value) {
    const char delimiter = ChooseDelimiter(value.data(), int(value.size()));
    if (value.find(delimiter) != std::string_view::npos || HoldsAKey(value)) return false;
    out += key;
    out += delimiter;
    out.append(value);
    out += delimiter;
    out += ' ';
    return true;
}

/* The host a prefix's links go to, or empty when none is set. */
std::string Host(const char* setting) {
    char host[256] = "";
    if (!OSGetEnvironmentString(setting, host, sizeof host)) return "";
    return host;
}

/* The written records carry the changed mark, so a later pass leaves them. */
struct changed_mark {
    explicit changed_mark(chunkproc_info* s) : shared(&s->session->internal->sink) { shared->carry_changed_mark = 1; }
    ~changed_mark() { shared->carry_changed_mark = 0; }
    sink_session_state* shared;
};

/* The record written back unchanged, inside its text envelope. */
STATUS Unchanged(char* record, DWORD length, chunkproc_info* s, record_out* out) {
    out->length = length;
    return TextEnvelopeRecord(record, SIG_CD_TEXT, length, s, out, true);
}

/* A URL link whose text is the label. */
STATUS UrlLink(chunkproc_info* s, std::string_view label, const std::string& url) {
    changed_mark mark(s);
    MarkItemModified(s);
    return GenerateURLFromReference(label.data(), WORD(label.size()), url.c_str(), WORD(url.size()), s);
}

STATUS AttachLink(char* record, DWORD length, chunkproc_info* s, record_out* out, std::string_view target,
                  std::string_view label, bool ownLabel) {
    const std::string path(target.substr(7));
    size_t cut = path.find_last_of('\\');
    if (cut == std::string::npos) cut = path.find_last_of('/');
    std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    if (name.size() > kLongestFileName) name.resize(kLongestFileName);
    if (name.empty() || !s->note_handle || FindAttachmentItem(s->note_handle, name.c_str(), nullptr, nullptr))
        return Unchanged(record, length, s, out);
    const std::string text = ownLabel ? std::string(label) : name;
    changed_mark mark(s);
    MarkItemModified(s);
    return GenerateFileHotspot(path.c_str(), name.c_str(), text.c_str(), 0, "AlreadyAttached='Yes'", s);
}

/* A wiki page's doclink: the page looked up by name in the view. */
STATUS PageLink(char* record, DWORD length, chunkproc_info* s, record_out* out, std::string_view target,
                size_t anchor,
                std::string_view label) {
    LSXLsiSession* session = s->session;
    _internal_SESS* in = session->internal;
    const std::string_view page = anchor > 0 ? target.substr(0, anchor) : target;
    /* Names longer than the keyword buffer stay text. */
    if (page.empty() || page.size() > LINK_MATCHING_KEYWORD_MAX || !in->match_database)
        return Unchanged(record, length, s, out);
    const std::string name(page);
    const char* view = s->text_operand1 && *s->text_operand1 ? s->text_operand1 : kDefaultView;
    DHANDLE table = NULLHANDLE;
    STATUS status = ViewSelection(session, in->match_database, view, name.c_str(), nullptr, &table, 0);
    session->CloseViewCollection();
    NOTEID id = 0;
    if (!status && table) IDScan(table, TRUE, &id);
    if (table) IDDestroyTable(table);
    if (status || !id) return Unchanged(record, length, s, out);

    std::string properties = "Class='WikiLink$3' ";
    bool quoted = QuotedProperty(properties, "Title=", target);
    if (quoted && anchor > 0) {
        std::string name2(target.substr(anchor + 1));
        for (char& c : name2)
            if (c == ' ' || c == ':' || c == '"') c = '_';
        quoted = QuotedProperty(properties, "Anchor=", name2);
    }
    /* A target that no delimiter can quote would add keys of its own. */
    if (!quoted) return Unchanged(record, length, s, out);
    const std::string text(label);
    changed_mark mark(s);
    MarkItemModified(s);
    return GenerateHyperlinksFromNoteID(text.c_str(), name.c_str(), id, properties.c_str(), s);
}

}  // namespace

STATUS HighlightTextRecord(const char* record, WORD signature, DWORD length, chunkproc_info* s, record_out* out) {
    if (!IsTextRun(record, signature, length)) return 0;
    out->length = 0;
    return ProcessTextStream(nullptr, signature, length, s);
}

STATUS WikiLinkRecord(char* record, WORD signature, DWORD length, chunkproc_info* s, record_out* out) {
    const bool changed = s->current_node && (s->current_node->flags & RECORD_CHANGED);
    const char* tag = s->text_operand2 && *s->text_operand2 ? s->text_operand2 : nullptr;
    const size_t tagLength = tag ? strlen(tag) : 0;
    const cd_generation_context* g = &s->generation;
    if (signature != SIG_CD_TEXT || changed || length < (tag ? tagLength + 14 : 13) || g->link_seen ||
        g->popup_hotspot_seen)
        return TextEnvelopeRecord(record, signature, length, s, out, true);
    const std::string_view text(record + CDTEXT_HEADER_SIZE, length - CDTEXT_HEADER_SIZE);
    if (text.compare(0, 2, s->wiki_open, 2) != 0 || text.compare(text.size() - 2, 2, s->wiki_close, 2) != 0 ||
        (tag && (text.size() < tagLength + 5 || strncasecmp(text.data() + 2, tag, tagLength) != 0)))
        return TextEnvelopeRecord(record, signature, length, s, out, true);
    out->length = 0;

    std::string_view target = text.substr(2 + (tag ? tagLength + 1 : 0));
    target = target.substr(0, target.size() - 2);
    size_t anchor = 0;
    std::string_view label;
    bool ownLabel = false;
    /* '|' and '#' count as characters of their own, never as a byte inside
     * an LMBCS character beyond ASCII. */
    const size_t bar = LMBCSFind(target, '|');
    if (bar != std::string_view::npos) {
        label = target.substr(bar + 1);
        while (label.size() > 1 && label.back() == s->wiki_close[0]) label.remove_suffix(1);
        target = target.substr(0, bar);
        ownLabel = true;
    }
    for (size_t at = LMBCSFind(target, '#'); at != std::string_view::npos;) {
        anchor += at;
        const size_t next = LMBCSFind(target.substr(anchor + 1), '#');
        at = next == std::string_view::npos ? next : next + 1;
    }
    if (!ownLabel) label = anchor > 0 ? target.substr(0, anchor) : target;

    if ((target.size() > 5 && (StartsWith(target, "http:") || StartsWith(target, "https:") ||
                               StartsWith(target, "file:"))) ||
        (target.size() > 6 && StartsWith(target, "mailto:"))) {
        if (!ownLabel) {
            label = target.substr(target.find(':') + 1);
            while (!label.empty() && (label.front() == '/' || label.front() == ':')) label.remove_prefix(1);
        }
        return UrlLink(s, label, std::string(target));
    }
    if (target.size() > 7 && StartsWith(target, "attach:")) return AttachLink(record, length, s, out, target, label, ownLabel);
    if (target.size() > 7 && StartsWith(target, "google:")) {
        const std::string host = Host(kSearchHostSetting);
        if (host.empty()) return Unchanged(record, length, s, out);
        const std::string_view query = target.substr(7);
        std::string url = "https://" + host + "/search?q=";
        AppendQueryEscaped(url, query, false);
        return UrlLink(s, ownLabel ? label : query, url);
    }
    if (target.size() > 6 && StartsWith(target, "ravik:")) {
        const std::string host = Host(kHelpHostSetting);
        if (host.empty()) return Unchanged(record, length, s, out);
        const std::string_view topic = target.substr(6);
        std::string url = "https://" + host + "/showcase.nsf/RavikHelp?ReadForm&Focus=";
        AppendQueryEscaped(url, topic, true);
        return UrlLink(s, ownLabel ? label : topic, url);
    }
    return PageLink(record, length, s, out, target, anchor, label);
}
