/* Full-text search over an FTS5 table in each database file ("vadav_fts":
 * note ID and the text of the document's items). The index is built when
 * first needed and kept up to date by a store observer inside every note
 * update and deletion. Queries are translated token by token, so no query
 * text reaches SQL except as quoted FTS5 strings. */
#include "core_internal.h"
#include "search_scan.h"

#include <vadav/cdrecords.h>
#include <vadav/env.h>
#include <vadav/idtable.h>
#include <vadav/memory.h>
#include <vadav/search.h>

#include <cctype>
#include <cstring>
#include <string>

namespace vadav::search {
namespace {

constexpr DWORD kSearchSignature = 0x53544656;  // "VFTS"

bool IndexExists(sqlite3* sql) {
    store::Stmt s(sql, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'vadav_fts'");
    return s.ok() && s.step() == SQLITE_ROW;
}

/* The text of rich text: the runs of its CDTEXT records. */
void CompositeText(const BYTE* p, size_t n, std::string& out) {
    size_t pos = 0;
    while (pos + 2 <= n) {
        WORD sig = (WORD)(p[pos] | (p[pos + 1] << 8));
        size_t len;
        if ((sig & 0xFF00) == 0xFF00) {
            if (pos + 4 > n) break;
            len = (WORD)(p[pos + 2] | (p[pos + 3] << 8));
        } else if ((sig & 0xFF00) == 0) {
            if (pos + 6 > n) break;
            len = (DWORD)p[pos + 2] | ((DWORD)p[pos + 3] << 8) | ((DWORD)p[pos + 4] << 16) |
                  ((DWORD)p[pos + 5] << 24);
        } else {
            len = sig >> 8;
        }
        if (len < 2 || len > n - pos) break;
        if (sig == SIG_CD_TEXT && len > 8) {
            out.append(reinterpret_cast<const char*>(p + pos + 8), len - 8);
            out += ' ';
        }
        pos += len + (len & 1);
    }
}

void ValueText(WORD type, const std::vector<BYTE>& v, std::string& out) {
    if (type == TYPE_TEXT) {
        out.append(v.begin(), v.end());
        out += ' ';
    } else if (type == TYPE_TEXT_LIST && v.size() >= 2) {
        WORD count = (WORD)(v[0] | (v[1] << 8));
        size_t pos = 2 + 2 * (size_t)count;
        for (WORD i = 0; i < count && 2 + 2 * (size_t)i + 2 <= v.size(); ++i) {
            WORD len = (WORD)(v[2 + 2 * i] | (v[3 + 2 * i] << 8));
            if (pos + len > v.size()) break;
            out.append(reinterpret_cast<const char*>(v.data() + pos), len);
            out += ' ';
            pos += len;
        }
    } else if (type == TYPE_COMPOSITE) {
        CompositeText(v.data(), v.size(), out);
    }
}

STATUS IndexNote(sqlite3* sql, NOTEID id, const std::string& text) {
    store::Stmt del(sql, "DELETE FROM vadav_fts WHERE noteid = ?1");
    if (!del.ok()) return ERR_FILE_IO;
    del.bind(1, (sqlite3_int64)id);
    if (!del.done()) return ERR_FILE_IO;
    if (text.empty()) return 0;
    store::Stmt ins(sql, "INSERT INTO vadav_fts(noteid, body) VALUES (?1, ?2)");
    if (!ins.ok()) return ERR_FILE_IO;
    ins.bind(1, (sqlite3_int64)id).bind(2, text);
    return ins.done() ? 0 : ERR_FILE_IO;
}

bool IsDocument(WORD cls) { return (cls & NOTE_CLASS_DOCUMENT) || (cls & NOTE_CLASS_ALL) == 0; }

/* Creates and fills the index when the database has none (lock held). */
STATUS EnsureIndex(store::Database& db) {
    if (IndexExists(db.sql)) return 0;
    store::Transaction tx(db.sql);
    if (!tx.ok()) return ERR_FILE_IO;
    if (!store::Exec(db.sql, "CREATE VIRTUAL TABLE vadav_fts USING fts5(noteid UNINDEXED, body)"))
        return ERR_NOT_SUPPORTED;
    std::vector<std::pair<NOTEID, WORD>> notes;
    {
        store::Stmt s(db.sql, "SELECT noteid, class FROM notes WHERE deleted = 0");
        while (s.step() == SQLITE_ROW) notes.emplace_back((NOTEID)s.col(0), (WORD)s.col(1));
    }
    for (const auto& [id, cls] : notes) {
        if (!IsDocument(cls)) continue;
        std::string text;
        store::Stmt items(db.sql, "SELECT type, value FROM items WHERE noteid = ?1 ORDER BY ord");
        items.bind(1, (sqlite3_int64)id);
        while (items.step() == SQLITE_ROW) ValueText((WORD)items.col(0), items.blob(1), text);
        STATUS st = IndexNote(db.sql, id, text);
        if (st) return st;
    }
    return tx.commit() ? 0 : ERR_FILE_IO;
}

STATUS OnNoteWrite(store::Database& db, NOTEID id, const store::Note* note, bool deleted) {
    if (!db.sql || !IndexExists(db.sql)) return 0;  // built from the stored notes when first searched
    if (deleted || !note || !IsDocument(note->noteClass)) {
        store::Stmt del(db.sql, "DELETE FROM vadav_fts WHERE noteid = ?1");
        if (!del.ok()) return ERR_FILE_IO;
        del.bind(1, (sqlite3_int64)id);
        return del.done() ? 0 : ERR_FILE_IO;
    }
    std::string text;
    for (const auto& item : note->items)
        if (!item.deleted) ValueText(item.type, store::ItemBytes(item), text);
    return IndexNote(db.sql, id, text);
}

const bool g_registered = [] {
    store::AddNoteWriteObserver(OnNoteWrite);
    return true;
}();

/* The query in FTS5 syntax; false for what it cannot express. */
bool TranslateQuery(const std::string& q, std::string* out) {
    std::string r;
    size_t i = 0;
    int depth = 0;
    bool any = false;
    while (i < q.size()) {
        unsigned char c = (unsigned char)q[i];
        if (std::isspace(c)) {
            ++i;
            continue;
        }
        if (c == '(' || c == ')') {
            depth += c == '(' ? 1 : -1;
            if (depth < 0) return false;
            r += (char)c;
            r += ' ';
            ++i;
            continue;
        }
        if (c == '&' || c == '|' || c == '!') {
            r += c == '&' ? "AND " : c == '|' ? "OR " : "NOT ";
            ++i;
            continue;
        }
        if (c == '"') {
            size_t end = q.find('"', i + 1);
            if (end == std::string::npos) return false;
            std::string phrase = q.substr(i + 1, end - i - 1);
            r += '"';
            for (char ch : phrase) r += ch == '"' ? std::string("\"\"") : std::string(1, ch);
            r += "\" ";
            any = true;
            i = end + 1;
            continue;
        }
        if (c == '[' || c == ']') return false;  // field queries are not indexed per field
        size_t start = i;
        while (i < q.size() && !std::isspace((unsigned char)q[i]) && q[i] != '(' && q[i] != ')' &&
               q[i] != '"' && q[i] != '&' && q[i] != '|' && q[i] != '!')
            ++i;
        std::string word = q.substr(start, i - start);
        std::string upper;
        for (char ch : word) upper += (char)std::toupper((unsigned char)ch);
        if (upper == "AND" || upper == "OR" || upper == "NOT") {
            r += upper + " ";
            continue;
        }
        bool prefix = !word.empty() && word.back() == '*';
        while (!word.empty() && (word.back() == '*' || word.back() == '?')) word.pop_back();
        if (word.empty()) continue;
        r += '"';
        for (char ch : word) r += ch == '"' ? std::string("\"\"") : std::string(1, ch);
        r += prefix ? "\"* " : "\" ";
        any = true;
    }
    if (depth != 0 || !any) return false;
    *out = r;
    return true;
}

bool ValidSearch(DHANDLE h) {
    DWORD size = 0;
    if (h == NULLHANDLE || OSMemGetSize(h, &size) || size < 4) return false;
    const DWORD* p = static_cast<const DWORD*>(OSLockObject(h));
    if (!p) return false;
    bool ok = *p == kSearchSignature;
    OSUnlockObject(h);
    return ok;
}

}  // namespace
}  // namespace vadav::search

using namespace vadav;
using namespace vadav::search;

STATUS FTOpenSearch(DHANDLE* rethSearch) {
    if (!rethSearch) return ERR_BAD_PARAM;
    *rethSearch = NULLHANDLE;
    return core::CopyToNewHandle(&kSearchSignature, sizeof kSearchSignature, rethSearch);
}

STATUS FTCloseSearch(DHANDLE hSearch) {
    if (!ValidSearch(hSearch)) return ERR_FT_SEARCH_INVALID;
    return OSMemFree(hSearch);
}

STATUS FTIndex(DBHANDLE hDb, WORD options, const char* stopFile, void* retStats) {
    (void)options;
    (void)stopFile;
    (void)retStats;
    auto lock = store::StoreLock();
    auto db = store::FindDatabase(hDb);
    if (!db || !db->sql) return ERR_INVALID_HANDLE;
    if (IndexExists(db->sql) && !store::Exec(db->sql, "DROP TABLE vadav_fts")) return ERR_FILE_IO;
    return EnsureIndex(*db);
}

STATUS FTSearch(DBHANDLE hDb, DHANDLE* phSearch, HCOLLECTION hColl, const char* query, DWORD options,
                WORD limit, DHANDLE hIDTable, DWORD* retNumDocs, DHANDLE* rethStrings, DHANDLE* rethResults) {
    (void)hColl;
    if (retNumDocs) *retNumDocs = 0;
    if (rethStrings) *rethStrings = NULLHANDLE;
    if (rethResults) *rethResults = NULLHANDLE;
    if (!phSearch || !ValidSearch(*phSearch)) return ERR_FT_SEARCH_INVALID;
    if (!query) return ERR_FT_QUERY;
    std::string fts;
    if (!TranslateQuery(query, &fts)) return ERR_FT_QUERY;
    std::vector<NOTEID> ids;
    {
        auto lock = store::StoreLock();
        auto db = store::FindDatabase(hDb);
        if (!db || !db->sql) return ERR_INVALID_HANDLE;
        STATUS st = EnsureIndex(*db);
        if (st) return st;
        store::Stmt s(db->sql, "SELECT noteid FROM vadav_fts WHERE vadav_fts MATCH ?1 ORDER BY noteid");
        if (!s.ok()) return ERR_FILE_IO;
        s.bind(1, fts);
        int rc;
        while ((rc = s.step()) == SQLITE_ROW) {
            NOTEID id = (NOTEID)s.col(0);
            if ((options & FT_SEARCH_REFINE) && !IDIsPresent(hIDTable, id)) continue;
            if (!db->access.server) {
                store::Note note;
                if (store::LoadNote(*db, id, &note) || !store::CanRead(*db, note)) continue;
            }
            ids.push_back(id);
            if (limit && ids.size() >= limit) break;
        }
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) return ERR_FT_QUERY;
    }
    if (retNumDocs) *retNumDocs = (DWORD)ids.size();
    if (ids.empty() || !rethResults || (options & FT_SEARCH_NUMDOCS_ONLY)) return 0;
    DHANDLE table = NULLHANDLE;
    STATUS st = IDCreateTable(sizeof(NOTEID), &table);
    if (st) return st;
    for (NOTEID id : ids) {
        st = IDInsert(table, id, nullptr);
        if (st) {
            IDDestroyTable(table);
            return st;
        }
    }
    *rethResults = table;
    return 0;
}
