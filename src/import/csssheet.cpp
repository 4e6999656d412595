/* Linked style sheets: a link element's href read from the zip archive being
 * imported or from a file below the import's base folder, cleaned of
 * comments and runs of white space, and handed to the CSS reader rule by
 * rule. Remote sheets are never fetched. */
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <string>

#include <vadav/env.h>

#include "attach/zip.h"
#include "base/status.h"
#include "import/css.h"
#include "import/import.h"
#include "import/queries.h"
#include "session/outpaths.h"
#include "session/session.h"

namespace {

const DWORD kChunk = 2048;
const DWORD kGatherSize = 4096;
const DWORD kGatherThreshold = 2000;
const size_t kLoggedText = 64;

/* Gathers cleaned sheet text and hands it to the reader after each "}" and
 * after a blank once the threshold is passed. */
struct gatherer {
    HTMLImportContext* context;
    bool from_zip;
    bool in_comment = false;
    DWORD count = 0;
    char text[kGatherSize] = {};

    void Flush() {
        if (count) ParseAndLoadCSS(context, nullptr, text, count);
        count = 0;
        in_comment = false;
    }
    void Put(char c) {
        if (count + 1 >= kGatherSize) Flush(); /* a run without blank or "}" this long is handed over as it is */
        text[count++] = c;
    }
    void Feed(const char* data, DWORD length) {
        for (DWORD i = 0; i < length; i++) {
            char c = data[i];
            char next = i + 1 < length ? data[i + 1] : '\0';
            if (in_comment) {
                if (c == '*' && next == '/') {
                    in_comment = false;
                    i++;
                }
                continue;
            }
            if (c == '/' && next == '*') {
                in_comment = true;
                i++;
                continue;
            }
            bool space = c == '\t' || c == '\n' || (from_zip && c == '\r');
            if (space || c == ' ') {
                if (count && text[count - 1] == ' ') continue;
                Put(' ');
                if (space && from_zip && debug_level.load() >= 3) {
                    std::string shown(text, count < kLoggedText ? count : kLoggedText);
                    AddInLogMessageText("Added space at #2 (k=%d) '%s'", 0, (int)count, shown.c_str());
                }
                if (count > kGatherThreshold) Flush();
                continue;
            }
            Put(c);
            if (c == '}') Flush();
        }
    }
};

bool Remote(const char* href) { return strncasecmp(href, "http:", 5) == 0 || strncasecmp(href, "https:", 6) == 0; }

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

/* The cut after the last "}" from index high down to low of the span, or
 * after 100 bytes. */
DWORD CutAfterBrace(const char* data, DWORD high, DWORD low) {
    for (DWORD i = high; i >= low; i--)
        if (data[i] == '}') return i + 1;
    return 100;
}

void FeedZipData(gatherer& g, const char* data, DWORD length) {
    DWORD offset = 0;
    while (offset < length) {
        while (offset < length && Blank(data[offset])) offset++;
        DWORD rest = length - offset;
        if (rest == 0) break;
        const char* chunk = data + offset;
        if (rest > kChunk) {
            DWORD cut = CutAfterBrace(chunk, kChunk - 1, 101);
            g.Feed(chunk, cut);
            offset += cut;
        } else if (rest > 100) {
            g.Feed(chunk, CutAfterBrace(chunk, rest - 1, 101));
            offset = length; /* what follows the last "}" is dropped */
        } else {
            g.Feed(chunk, rest);
            offset = length;
        }
    }
}

STATUS FromZip(HTMLImportContext* context, zipstorage* store, const char* href) {
    std::string path(href);
    zip_item_storage* entry = OrvekFindMatchingZipItem(store, path.data(), 1);
    if (!entry) return kOK;
    OrvekUnzipFile(store, entry, 1, 1);
    const char* data = zip_item_storage::GetData(entry);
    if (!data || !entry->size1) return kOK;
    gatherer g{context, true, false, 0, {}};
    FeedZipData(g, data, entry->size1);
    g.Flush();
    return kOK;
}

/* The file a relative href names below the base folder, or kBadPath. */
STATUS SheetPath(HTMLImportContext* context, const char* href, std::string* out) {
    const char* base = context->base_path;
    bool absolute = href[0] == '/' || href[0] == '\\' || (href[0] && href[1] == ':');
    if (absolute || !base[0] || base[0] != '/') return kBadPath;
    if (context->import_flags & IMPORT_FLAG_CKEDITOR) {
        if (strncmp(href, "../../", 6) == 0)
            href += 5;
        else if (strncmp(href, "../", 3) == 0)
            href += 3;
    }
    std::string folder(base);
    folder.erase(folder.rfind('/') + 1);
    char resolved[4096];
    std::string joined = std::string(base) + href;
    if (ConfineReadPath(folder.c_str(), joined.c_str(), resolved, sizeof resolved)) return kBadPath;
    *out = resolved;
    return kOK;
}

STATUS FromFile(HTMLImportContext* context, const char* href) {
    std::string path;
    if (Remote(href) || SheetPath(context, href, &path)) {
        AddInLogMessageText("Style sheet '%s' not read: only files below the import's base folder are read", 0, href);
        return kUnusable;
    }
    FILE* file = fopen(path.c_str(), "r");
    if (!file) return kUnusable;
    gatherer g{context, false, false, 0, {}};
    char line[kChunk];
    while (fgets(line, sizeof line, file)) g.Feed(line, (DWORD)strlen(line));
    fclose(file);
    g.Flush();
    return kOK;
}

}  // namespace

STATUS ImportHTMLStylesheet(void*, HTMLImportContext* context, Node* link, void*) {
    if (!context || !link) return kOK;
    const char* href = FindAttrValuePtr(link, "href");
    const char* rel = FindAttrValuePtr(link, "rel");
    if (rel && strcasecmp(rel, "stylesheet") != 0) return kOK;
    if (!href || !href[0]) return kUnusable;
    zipstorage* store = context->session && context->session->internal ? context->session->internal->zip_store : nullptr;
    if (store && !Remote(href)) return FromZip(context, store, href);
    return FromFile(context, href);
}
