/* Note links as text: the hexadecimal forms of their identifiers, the URL
 * path that opens the linked database, view or document in a web or file
 * rendering, and the check of link target names. */
#include <ctype.h>
#include <stdio.h>
#include <strings.h>

#include <string>

#include <vadav/database.h>
#include <vadav/note.h>

#include "render/links.h"
#include "render/render_internal.h"

namespace {

// Renders a note link as hexadecimal or as a URL path, and judges stored URLs and target names.
// DumpNotelink picks the form by its operation code; for a path, UrlPath first turns the context's
// flags into path_terms, lets DatabasePart write the database segment, then adds the view and note
// segments and an ending. DatabasePart can finish the path alone through its done switch. The text
// goes through a bounded_text over the caller's buffer, and the context supplies the base path,
// extension and open strings. The two checks at the end stand apart from this path.
bool Present(const UNID& unid) { return unid.File.Innards[0] || unid.File.Innards[1]; }

// The second DWORD comes first and both are zero-padded, so the text has 16 digits: Innards[1] =
// 0x85256A and Innards[0] = 0x1F give "0085256A0000001F".
void ReplicaHex(bounded_text& out, const TIMEDATE& id) {
    out.Format("%08X%08X", (unsigned)id.Innards[1], (unsigned)id.Innards[0]);
}

// File half, then Note half, each in ReplicaHex's order: 32 digits.
void UnidHex(bounded_text& out, const UNID& unid) {
    out.Format("%08X%08X%08X%08X", (unsigned)unid.File.Innards[1], (unsigned)unid.File.Innards[0],
               (unsigned)unid.Note.Innards[1], (unsigned)unid.Note.Innards[0]);
}

bool StartsNoCase(const char* text, const char* prefix) {
    return strncasecmp(text, prefix, strlen(prefix)) == 0;
}

/* The switches of one URL path. */
struct path_terms {
    bool file = false;    /* a file link of a file rendering */
    bool webfile = false; /* ... whose pages carry a web-page extension */
    bool epub = false;
    bool coll = false;     /* a collection export */
    bool relative = false; /* DoclinksRelative */
};

void DatabasePart(bounded_text& out, const NOTELINK& link, xml_properties_info* ctx, const path_terms& t,
                  const DWORD* fileLink, int bare, bool hasView, bool hasNote, bool* done) {
    // Relative form holds for a file link, or when the caller passed no fileLink; a caller that
    // asked and got a web link falls through to the full forms.
    if (t.relative && (!fileLink || t.file)) {
        // Nothing is written and done stays false, so UrlPath goes on and the path starts with the
        // view or note itself.
        if (hasView || hasNote) return;
        ReplicaHex(out, link.File);
        // With the extension added the name is complete; done keeps UrlPath from appending an open
        // string or a second extension.
        if (!t.coll && ctx->extension[0]) {
            out.Put(ctx->extension);
            *done = true;
        }
        return;
    }
    const TIMEDATE here = RenderedReplicaID(ctx);
    if (ctx->base_pathname[0] && link.File.Innards[0] == here.Innards[0] &&
        link.File.Innards[1] == here.Innards[1] && !(ctx->render_flags_1 & 0x10) && !t.coll) {
        /* A web rendering's base is the database's web path; any base is
         * joined under one "/", never starting a "//" host. */
        const std::string base = ctx->base_pathname_default && !ctx->output_file
                                     ? DatabaseWebBase(ctx)
                                     : std::string(ctx->base_pathname);
        // Slashes are cut from both ends: "//mail/a.nsf/" has from 2 and to 11, giving
        // "/mail/a.nsf". A base of slashes alone finds no position and leaves just "/".
        size_t from = base.find_first_not_of('/'), to = base.find_last_not_of('/');
        out.Put("/");
        if (from != std::string::npos) out.Put(base.substr(from, to + 1 - from).c_str());
    } else if (!t.epub && !t.coll) {
        if (bare)
            ReplicaHex(out, link.File);
        else {
            out.Put("__");
            ReplicaHex(out, link.File);
            out.Put(".nsf");
        }
    }
}

void UrlPath(bounded_text& out, const NOTELINK& link, xml_properties_info* ctx, DWORD* fileLink, int bare) {
    path_terms t;
    // Without fileLink, t.file stays false, and so does webfile, even when the context has an
    // output file.
    if (fileLink) {
        *fileLink = !(ctx->render_flags_5 & RF5_BRUND_LINKS) && ctx->output_file ? 1 : 0;
        t.file = *fileLink != 0;
    }
    const char* ext = ctx->extension;
    /* an XHTML page is a web file as an HTML one: its links name the pages beside it */
    t.webfile = t.file && ext[0] &&
                (StartsNoCase(ext, ".htm") || StartsNoCase(ext, ".xhtml") || StartsNoCase(ext, ".eml") ||
                 StartsNoCase(ext, ".mht"));
    t.epub = (ctx->render_flags_5 & 0x200) != 0;
    t.coll = ctx->collection != nullptr;
    t.relative = (ctx->render_flags_2 & 0x4000) != 0;
    const bool hasView = Present(link.View), hasNote = Present(link.Note);

    bool done = false;
    DatabasePart(out, link, ctx, t, fileLink, bare, hasView, hasNote, &done);
    if (done) return;
    if (!hasView && !hasNote) {
        // For a web file the database part already stands as the whole path, so neither open
        // string nor extension follows.
        if (!t.webfile) {
            if (!bare)
                out.Put(ctx->open_database_string ? ctx->open_database_string : "?OpenDatabase");
            else
                out.Put(ext);
        }
        return;
    }
    // The separator is skipped when the database part ended in "/", as it does for a base made of
    // slashes alone.
    if (!t.epub && !t.coll && fileLink && !t.file && !(out.size() && out.data()[out.size() - 1] == '/'))
        out.Put("/");
    /* A book's page is named by its document alone. */
    if (t.epub ? !hasNote : (!t.webfile || !hasNote)) {
        // A "0" holds the view's place when only the note is known: a web link then ends in "/0/",
        // the note's 32 digits and the open string.
        if (hasView)
            UnidHex(out, link.View);
        else
            out.Put("0");
    }
    if (t.webfile && !hasNote) {
        out.Put(ext);
        return;
    }
    if (hasNote) {
        if (!t.epub && !t.coll && !t.file) out.Put("/");
        UnidHex(out, link.Note);
        if (t.epub || t.coll || t.webfile) {
            // An empty extension means ".html" here, while the word "none" in any case asks for no
            // extension at all.
            if (!ext[0])
                out.Put(".html");
            else if (strcasecmp(ext, "none") != 0)
                out.Put(ext);
        } else if (!bare) {
            out.Put(ctx->open_document_string ? ctx->open_document_string : "?OpenDocument");
        }
        return;
    }
    if (!bare)
        out.Put(ctx->open_view_string ? ctx->open_view_string : "?OpenView");
    else
        out.Put(ext);
}

}  // namespace

// Any step that fails leaves the ID zero; no error reaches the caller.
TIMEDATE RenderedReplicaID(const xml_properties_info* ctx) {
    TIMEDATE id{};
    const NOTEHANDLE note = ctx ? ItemNote(ctx) : NULLHANDLE;
    if (!note) return id;
    DBHANDLE db = NULLHANDLE;
    NSFNoteGetInfo(note, _NOTE_DB, &db);
    DBREPLICAINFO info{};
    if (db && NSFDbReplicaInfoGet(db, &info) == 0) id = info.ID;
    return id;
}

STATUS DumpNotelink(const NOTELINK* link, char* out, size_t size, WORD operation, WORD /*flavour*/,
                    xml_properties_info* ctx, DWORD* fileLink, int bare) {
    if (!link || !out || !size) return 0;
    switch (operation) {
        case kNotelinkReplicaHex: {
            bounded_text text(out, size);
            ReplicaHex(text, link->File);
            break;
        }
        case kNotelinkViewHex: {
            bounded_text text(out, size);
            UnidHex(text, link->View);
            break;
        }
        case kNotelinkNoteHex: {
            bounded_text text(out, size);
            UnidHex(text, link->Note);
            break;
        }
        case kNotelinkUrlPath:
        case kNotelinkUrlPathToo: {
            // Only the URL path reads the context; the hexadecimal forms work with a null one.
            if (!ctx) break;
            bounded_text text(out, size);
            UrlPath(text, *link, ctx, fileLink, bare);
            break;
        }
        default:
            break;
    }
    return 0;
}

// Collects the lowercased scheme until a character decides. "Ht\ttps:" drops the tab and compares
// as "https", so it passes; "tel:5" is refused at its colon; "docs/a:b" is accepted at the "/",
// before the colon is reached.
bool LinkSchemeAllowed(std::string_view url) {
    std::string scheme;
    for (const char c : url) {
        const unsigned char u = (unsigned char)c;
        if (c == ':') {
            if (scheme.empty()) return true; /* no scheme: a path */
            for (const char* allowed : {"http", "https", "mailto", "ftp"})
                if (scheme == allowed) return true;
            return false;
        }
        // This skip must precede the next test, which would take a tab for the start of a path and
        // accept the URL before its colon was seen.
        if (u <= 0x20 || u == 0x7F) continue; /* dropped, as some browsers do */
        /* a character no scheme holds: a path, relative or of this server */
        if (!isalnum(u) && c != '+' && c != '-' && c != '.') return true;
        scheme += (char)tolower(u);
    }
    // No colon was met, as in "page.html" or an empty string.
    return true;
}

int IsValidTarget(const xml_properties_info* ctx, const char* target, WORD length) {
    if (!ctx || !target || !length) return 0;
    if (target[0] == '_') {
        static const char* const kNames[] = {"_blank", "_top", "_self", "_parent"};
        // The lengths must agree before the comparison, so "_BLANK" with length 6 passes and
        // "_blan" does not; target needs no terminating NUL.
        for (const char* name : kNames)
            if (strlen(name) == length && strncasecmp(target, name, length) == 0) return 1;
        return 0;
    }
    // Names without the underscore are accepted except under flag 0x200, which refuses them.
    return (ctx->render_flags_5 & 0x200) ? 0 : 1;
}
