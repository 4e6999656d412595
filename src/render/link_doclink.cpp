/* The doclink renderer: a link record (by index, exported, or a resource
 * record holding a note link) opened as an anchor: its href (web URL,
 * relative file name, in-page anchor or broken-link URL), its title, and
 * for a standalone link the icon and the closing tag. */
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "chunk/chunk.h"
#include "item/rtitem.h"
#include "render/idname.h"
#include "render/link_icons.h"
#include "render/links.h"
#include "render/loop_internal.h"
#include "render/renderers.h"
#include "session/lmbcs.h"
#include "session/outbuf.h"

namespace {

constexpr WORD kResourceSignatures[] = {SIG_CD_HREF, 0xFF71, 0xFF78, 0xFF5A};
constexpr WORD kResourceNoteLink = 2;
constexpr DWORD kInlineLinkFlag = 0x2;
constexpr size_t kUrlSize = 4096;

/* A text of the record: pointer and length, absent when empty. */
struct link_text {
    const char* text = nullptr;
    size_t length = 0;
    bool present() const { return text && length; }
};

struct link_record {
    bool resolved = false;
    NOTELINK link{};
    link_text comment, hint, anchor;
};

bool IsResourceSig(WORD s) {
    for (WORD r : kResourceSignatures)
        if (s == r) return true;
    return false;
}

/* The notes a link index is looked up in: the rendered note, then the
 * item's own note when that is another note. */
struct link_notes {
    NOTEHANDLE evaluation;
    NOTEHANDLE own;
};

/* A link index through the notes' "$Links" (or "$FormLinks"). */
bool ResolveIndex(const link_notes& notes, WORD index, NOTELINK* link) {
    if (notes.evaluation && GetNotelinkUsingLinkID(notes.evaluation, link, index, 1, 1) == 0) return true;
    return notes.own && notes.own != notes.evaluation && GetNotelinkUsingLinkID(notes.own, link, index, 1, 1) == 0;
}

/* Comment, server hint and anchor, each ending at its NUL or the record end. */
void NulSeparatedTexts(const record_storage* r, DWORD at, link_record& out) {
    const char* data = r->data;
    const DWORD end = r->record_length;
    link_text* texts[] = {&out.comment, &out.hint, &out.anchor};
    for (int i = 0; i < 3 && at < end; i++) {
        if (i == 2 && end - at < 2) break; /* an anchor needs two bytes after the hint's NUL */
        const size_t n = strnlen(data + at, end - at);
        texts[i]->text = data + at;
        texts[i]->length = n;
        at += (DWORD)n + 1;
    }
}

void ResourceLink(const link_notes& notes, const record_storage* r, link_record& out) {
    const ByteView rec = RecordBytes(r);
    if (rec.U16Or(8, 0) != kResourceNoteLink) return;
    const DWORD flags = rec.U32Or(4, 0);
    const DWORD anchorLength = rec.U16Or(12, 0), hintLength = rec.U16Or(14, 0), fileLength = rec.U16Or(16, 0);
    DWORD at = 28;
    const DWORD end = r->record_length;
    if (at + hintLength + fileLength > end) return;
    out.hint = {r->data + at, hintLength};
    at += hintLength;
    out.comment = {r->data + at, fileLength};
    at += fileLength;
    if (flags & kInlineLinkFlag) {
        if (at + sizeof(NOTELINK) > end) return;
        memcpy(&out.link, r->data + at, sizeof(NOTELINK));
        at += sizeof(NOTELINK);
        out.resolved = true;
    } else {
        if (at + 2 > end) return;
        out.resolved = ResolveIndex(notes, rec.U16Or(at, 0), &out.link);
        at += 2;
    }
    if (anchorLength && at + anchorLength <= end) out.anchor = {r->data + at, anchorLength};
}

link_record ReadLinkRecord(const link_notes& notes, const record_storage* r) {
    link_record out;
    if (!r) return out;
    const WORD s = Sig(r);
    if (s == SIG_CD_LINK2 && r->record_length >= 6) {
        out.resolved = ResolveIndex(notes, RecordBytes(r).U16Or(4, 0), &out.link);
        NulSeparatedTexts(r, 6, out);
    } else if (s == SIG_CD_LINKEXPORT2 && r->record_length >= 4 + sizeof(NOTELINK)) {
        memcpy(&out.link, r->data + 4, sizeof(NOTELINK));
        out.resolved = true;
        NulSeparatedTexts(r, 4 + sizeof(NOTELINK), out);
    } else if (IsResourceSig(s)) {
        ResourceLink(notes, r, out);
    }
    return out;
}

bool Epub(const xml_properties_info* ctx) { return ctx->render_flags_5 & 0x200; }

/* The place of the linked document among the exported collection's
 * single-document entries (1 for the first entry); 0 when it is not one. */
DWORD CollectionPlace(const xml_properties_info* ctx, const link_record& rec) {
    if (!ctx->collection || !RenderCollectionHooks().document_place) return 0;
    return RenderCollectionHooks().document_place(ctx->collection, &rec.link.Note);
}

/* The file of a document's page when the export names it otherwise than
 * by its UNID (escaped, with the pages' extension); empty when it does not. */
std::string OwnPageFile(const xml_properties_info* ctx, const link_record& rec) {
    const render_collection_hooks& hooks = RenderCollectionHooks();
    const char* name = ctx->collection && hooks.document_page_name
                           ? hooks.document_page_name(ctx->collection, &rec.link.Note)
                           : nullptr;
    if (!name || !name[0]) return {};
    std::string file;
    AppendQueryEscaped(file, name, false);
    if (!ctx->extension[0])
        file += ".html";
    else if (strcasecmp(ctx->extension, "none") != 0)
        file += ctx->extension;
    return file;
}

/* The prefix before the link path. */
void Prefix(const xml_properties_info* ctx, const link_record& rec, bounded_text& url) {
    if (ctx->render_flags_2 & 0x4000) return;
    if (ctx->collection) return;
    if (rec.hint.present()) {
        const char* h = rec.hint.text;
        size_t n = rec.hint.length;
        if (n > 3 && strncasecmp(h, "CN=", 3) == 0) h += 3, n -= 3;
        const char* slash = (const char*)memchr(h, '/', n);
        if (slash) n = (size_t)(slash - h);
        url.Put("/");
        AppendUrlPart(url, h, n, SessionLMBCS(ctx->session));
        url.Put("/");
    } else if (ctx->render_flags_5 & RF5_BRUND_LINKS) {
        url.Put("//");
    } else if (ctx->link_url_directory && ctx->link_url_directory[0]) {
        url.Put("/");
    }
}

/* The parts of the appended href the icon kind is read from. */
void IconParts(const xml_properties_info* ctx, const char* appended, link_icon_state& icon) {
    if (Epub(ctx) || ctx->collection) {
        icon.note_part = appended[0] != '\0';
        return;
    }
    const char* from = strcasestr(appended, ".ns");
    const char* p = from ? from : appended;
    icon.database_part = true;
    const char* first = strchr(p, '/');
    icon.view_part = first != nullptr;
    icon.note_part = first && strchr(first + 1, '/');
}

void Anchor(const xml_properties_info* ctx, bounded_text& url, const link_text& anchor) {
    url.Put("#");
    const std::string id = AnchorIdName(std::string_view(anchor.text, anchor.length));
    AppendUrlPart(url, id.data(), id.size(), SessionLMBCS(ctx->session));
}

constexpr DWORD kRaiseDoclinkEvent = 0x10; /* render_flags_1: RaiseLinkEvent= Doc or All */
constexpr size_t kUnidTextLength = 32;

/* Whether a doclink goes to the QueryLinkData event: RaiseLinkEvent for
 * doclinks and someone to hear it. */
bool LinkEventHeard(const xml_properties_info* ctx) {
    if (!(ctx->render_flags_1 & kRaiseDoclinkEvent)) return false;
    if (ctx->collection) {
        const render_collection_hooks& hooks = RenderCollectionHooks();
        return hooks.query_link_data && hooks.has_query_link_data && hooks.has_query_link_data(ctx->collection);
    }
    return ctx->chunk && ctx->chunk->internal && ctx->chunk->internal->query_link_data;
}

/* The database, view and note parts of a link path; a part after the
 * first is present when a "/" precedes it. */
struct path_parts {
    std::string database, view, note;
    bool has_view = false, has_note = false;
};

path_parts SplitPath(const char* path) {
    path_parts parts;
    while (*path == '/') path++;
    const char* slash = strchr(path, '/');
    if (!slash) {
        parts.database = path;
        return parts;
    }
    parts.database.assign(path, size_t(slash - path));
    parts.has_view = true;
    const char* view = slash + 1;
    slash = strchr(view, '/');
    if (!slash) {
        parts.view.assign(view, strnlen(view, kUnidTextLength));
        return parts;
    }
    parts.view.assign(view, size_t(slash - view));
    parts.has_note = true;
    parts.note.assign(slash + 1, strnlen(slash + 1, kUnidTextLength));
    return parts;
}

/* A record text as the event's argument (null when absent). */
struct event_text {
    std::string text;
    bool present;
    explicit event_text(const link_text& t) : text(t.present() ? std::string(t.text, t.length) : std::string()),
                                              present(t.present()) {}
    char* arg() { return present ? text.data() : nullptr; }
};

/* The href from the QueryLinkData answer on the link's path (after the
 * prefix). False when the event left no answer text 1 of a link kind
 * (0, 2 or 4): the caller then writes the stored path. Answer texts are
 * URL-encoded like every stored part of the href. */
bool EventHref(xml_properties_info* ctx, const link_record& rec, const char* path, bounded_text& href) {
    path_parts parts = SplitPath(path);
    event_text comment(rec.comment), hint(rec.hint), anchor(rec.anchor);
    WORD kind = 0;
    const char* answers[3] = {};
    if (ctx->collection) {
        RenderCollectionHooks().query_link_data(ctx->collection, 0, parts.database.data(),
                                                parts.has_view ? parts.view.data() : nullptr,
                                                parts.has_note ? parts.note.data() : nullptr, comment.arg(),
                                                hint.arg(), anchor.arg(), &kind, answers);
    } else {
        OrvekRTChunk* chunk = ctx->chunk;
        for (WORD slot = 1; slot <= 3; slot++) chunk->CleanupEventRetString(slot); /* no earlier answer */
        char empty[1] = "";
        chunk->RaiseQueryLinkData(empty, 0, 0, parts.database.data(), parts.has_view ? parts.view.data() : nullptr,
                                  parts.has_note ? parts.note.data() : nullptr, comment.arg(), hint.arg(),
                                  anchor.arg());
        kind = chunk->answer_kind;
        for (int i = 0; i < 3; i++) answers[i] = chunk->event_strings[i];
    }
    const bool linkKind = kind == 0 || kind == 2 || kind == 4;
    if (linkKind && !(answers[0] && answers[0][0])) return false;
    const void* lmbcs = SessionLMBCS(ctx->session);
    auto answer = [&](int i) {
        if (answers[i]) AppendUrlPart(href, answers[i], strnlen(answers[i], kUrlSize), lmbcs);
    };
    if (kind == 2 || kind == 4) {
        answer(0);
    } else if (kind == 0) {
        const char* dir = ctx->link_url_directory;
        if (dir) href.Put(dir);
        if (!(dir && dir[0] && dir[strlen(dir) - 1] == '/')) href.Put("/");
        answer(0);
        if (parts.has_note) {
            href.Put("/");
            answer(1);
            href.Put("/");
            answer(2);
            href.Put(ctx->open_document_string ? ctx->open_document_string : "?OpenDocument");
        } else if (parts.has_view) {
            href.Put("/");
            answer(1);
            href.Put(ctx->open_view_string ? ctx->open_view_string : "?OpenView");
        } else {
            href.Put(ctx->open_database_string ? ctx->open_database_string : "?OpenDatabase");
        }
    } /* any other kind: no href */
    if (!ctx->collection && rec.anchor.present()) Anchor(ctx, href, rec.anchor);
    return true;
}

/* A path rooted on this server ("/db.nsf/...") after the prefix: a prefix
 * ending in "/" takes it without its own "/", and the BrundLinks "//" is
 * dropped, so the href never names the path's first folder as a host. */
void JoinPath(bounded_text& url, size_t prefixEnd, const char* path) {
    if (path[0] == '/' && url.size() == prefixEnd && prefixEnd > 0 && url.data()[prefixEnd - 1] == '/') {
        if (prefixEnd == 2 && url.data()[0] == '/') url.Truncate(0);
        else path++;
    }
    url.Put(path);
}

/* The href of a resolved link that is no in-page anchor. */
void LinkHref(xml_properties_info* ctx, const link_record& rec, bounded_text& href, link_icon_state& icon) {
    char scratch[kUrlSize];
    bounded_text url(scratch, sizeof scratch);
    Prefix(ctx, rec, url);
    const DWORD place = CollectionPlace(ctx, rec);
    if (Epub(ctx) && !place) {
        /* The book holds no document outside the exported collection: no
         * link (a book runs no script), unless the options name a target. */
        if (ctx->broken_link_url) href.Put(ctx->broken_link_url);
        icon.note_part = true;
        return;
    }
    /* A one-page export links to the document's capsule on the page. */
    if (place && ctx->collection && ctx->capsule_mode == 1) {
        char capsule[32];
        snprintf(capsule, sizeof capsule, "#capsuleDoc%lu", (unsigned long)place);
        href.Put(capsule);
        icon.note_part = true;
        return;
    }
    const size_t prefixEnd = url.size();
    /* a page of its own per document (no capsule, or the closing-marker
     * mode): the file stem the export gives the documents' pages */
    if (ctx->collection && ctx->capsule_mode != 1 && ctx->collection_prefix) url.Put(ctx->collection_prefix);
    const bool raise = LinkEventHeard(ctx);
    const int bare = (ctx->render_flags_5 & (RF5_BRUND_LINKS | 0x200)) ? 1 : 0;
    DWORD fileLink = 0;
    char path[kUrlSize];
    DumpNotelink(&rec.link, path, sizeof path, kNotelinkUrlPath, ctx->html_flavour, ctx, &fileLink,
                 raise ? 1 : bare);
    if ((ctx->render_flags_2 & 0x4000) && !strchr(path, '/') && strchr(path, '.')) icon.relative_file = true;
    if (fileLink) {
        const std::string own = place ? OwnPageFile(ctx, rec) : std::string();
        url.Put(own.empty() ? path : own.c_str());
        href.Put(url.data()); /* the icon kind comes from the relative-file mark */
        return;
    }
    if (raise) {
        const size_t pathStart = url.size();
        url.Put(path);
        if (EventHref(ctx, rec, url.data() + prefixEnd, href)) return;
        /* Without an answer the link keeps its stored web form. */
        url.Truncate(pathStart);
        DumpNotelink(&rec.link, path, sizeof path, kNotelinkUrlPath, ctx->html_flavour, ctx, &fileLink, bare);
    }
    JoinPath(url, prefixEnd, path);
    const char* dir = ctx->link_url_directory;
    const bool dirUsed = dir && !Epub(ctx) && ctx->capsule_mode == 0;
    const size_t start = href.size();
    if (dirUsed) href.Put(dir);
    const bool dirSlash = dir && dir[0] && dir[strlen(dir) - 1] == '/';
    if (dirSlash && dirUsed && url.data()[0] == '/') {
        href.Put(url.data() + 1);
    } else {
        /* One slash between the directory and a path that has its own. */
        if (dir && dir[0] && !dirSlash && url.data()[0] != '/') href.Put("/");
        href.Put(url.data());
    }
    IconParts(ctx, href.data() + start, icon);
    if (rec.anchor.present() && ctx->capsule_mode == 0) Anchor(ctx, href, rec.anchor);
}

}  // namespace

void AppendUrlPart(bounded_text& out, const char* text, size_t length, const void* lmbcs) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string utf8;
    if (lmbcs) {
        /* portion by portion: a zero byte stays in the URL as "%00" */
        for (size_t at = 0; at <= length;) {
            const char* nul = (const char*)memchr(text + at, 0, length - at);
            const size_t end = nul ? (size_t)(nul - text) : length;
            utf8 += TextFromLMBCS(std::string_view(text + at, end - at));
            if (nul) utf8 += '\0';
            at = end + 1;
        }
        text = utf8.data();
        length = utf8.size();
    }
    for (size_t i = 0; i < length; i++) {
        const unsigned char c = (unsigned char)text[i];
        if (lmbcs && c >= 0x80) {
            const char escaped[3] = {'%', kHex[c >> 4], kHex[c & 15]};
            out.Put(escaped, 3);
        } else if (c == '&') {
            out.Put("&amp;");
        } else if (c < 0x20 || c == 0x7F || c == ' ' || c == '"' || c == '<' || c == '>' || c == '\\' ||
                   c == '^' || c == '`' || c == '{' || c == '}') {
            const char escaped[3] = {'%', kHex[c >> 4], kHex[c & 15]};
            out.Put(escaped, 3);
        } else {
            out.Put((const char*)&c, 1);
        }
    }
}

STATUS RenderDoclink(xml_properties_info* ctx, WORD, WORD, int showIcon, int* currentNoteAnchor) {
    if (!ctx) return kOK;
    if (ctx->auto_url_text) FinishOutTextURL(ctx);
    PageMoveToEnd(ctx);
    const link_notes notes{ctx->item ? ItemNote(ctx) : NULLHANDLE, ctx->item ? ctx->item->note_handle : NULLHANDLE};
    const link_record rec = ReadLinkRecord(notes, ctx->current_record);
    link_icon_state icon;
    icon.resolved = rec.resolved;
    icon.link = rec.link;
    icon.anchor = rec.anchor.present();

    char hrefText[kUrlSize];
    bounded_text href(hrefText, sizeof hrefText);
    if (!rec.resolved) {
        if (ctx->broken_link_url || !Epub(ctx)) href.Put(ctx->broken_link_url ? ctx->broken_link_url : "/");
    } else {
        if (Epub(ctx) || (ctx->collection && ctx->capsule_mode)) icon.note_part = true;
        /* A place in the rendered document is on this page whatever the
         * rendering: the file and collection forms of the document's own
         * address name a file no request writes, or lose the anchor. */
        const bool inPage = rec.anchor.present() && !(ctx->encoding_flags & 0x200) &&
                            NotelinkIsCurrentNote(ItemNote(ctx), &rec.link);
        if (inPage) {
            Anchor(ctx, href, rec.anchor);
            if (currentNoteAnchor) *currentNoteAnchor = 1;
            icon.note_part = true;
        } else {
            LinkHref(ctx, rec, href, icon);
        }
    }
    /* A link a book cannot follow keeps its icon without an anchor, as do
     * all when doclinks are disabled. */
    const bool unlinked = (Epub(ctx) && href.size() == 0) || (ctx->render_flags_2 & 0x20000);
    STATUS status = unlinked ? kOK : PageAppend(ctx, "<a href=\"");
    if (!status && !unlinked) status = PageAppend(ctx, href.data());
    const bool labelled = LinkLabelled(ctx);
    if (!status && !unlinked && rec.comment.present() && labelled) {
        status = PageAppend(ctx, "\" title=\"");
        if (!status)
            status =
                CopyTranslatedText(ctx, rec.comment.text, (DWORD)rec.comment.length, nullptr, 1, 0, 0, 0, 1);
    }
    if (!status && !unlinked) status = PageAppend(ctx, labelled ? "\" style=\"text-decoration:none;\">" : "\">");
    if (!status && showIcon) status = WriteLinkIcon(ctx, icon, unlinked);
    PageMoveToEnd(ctx);
    ctx->loop.at_cell_start = 0;
    return status;
}

STATUS RenderDoclinkRecord(xml_properties_info* ctx, WORD nestedDatatype, WORD nestingLevel, DWORD showIcon,
                           DWORD) {
    return RenderDoclink(ctx, nestedDatatype, nestingLevel, showIcon ? 1 : 0, nullptr);
}

bool ResolveLinkRecord(NOTEHANDLE evaluation, NOTEHANDLE own, const record_storage* r, NOTELINK* link,
                       bool* anchor) {
    const link_record rec = ReadLinkRecord(link_notes{evaluation, own}, r);
    if (!rec.resolved) return false;
    if (link) *link = rec.link;
    if (anchor) *anchor = rec.anchor.present();
    return true;
}
