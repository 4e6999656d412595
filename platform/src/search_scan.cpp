/* Walking a database's stored notes for views and searches, and the parent
 * reference of responses. */
#include "search_scan.h"

#include <cstring>

namespace vadav::search {

STATUS ScanNotes(store::Database& db, WORD noteClassMask, const std::function<STATUS(store::Note&)>& visit) {
    if (!db.sql) return ERR_BAD_PARAM;
    std::vector<NOTEID> ids;
    {
        store::Stmt s(db.sql, "SELECT noteid, class FROM notes WHERE deleted = 0 ORDER BY noteid");
        if (!s.ok()) return ERR_FILE_IO;
        int rc;
        while ((rc = s.step()) == SQLITE_ROW) {
            WORD cls = static_cast<WORD>(s.col(1));
            WORD base = cls & NOTE_CLASS_ALL & ~NOTE_CLASS_PRIVATE;
            if ((base & noteClassMask) || (base == 0 && (noteClassMask & NOTE_CLASS_DOCUMENT)))
                ids.push_back(static_cast<NOTEID>(s.col(0)));
        }
        if (rc != SQLITE_DONE) return ERR_FILE_IO;
    }
    for (NOTEID id : ids) {
        store::Note note;
        note.db = store::FindDatabase(db.handle);
        STATUS st = store::LoadNote(db, id, &note);
        // Gone since the query: nothing to visit. Any other failure (out of
        // memory, a read error) would make the note look absent: it ends the walk.
        if (st == ERR_NOT_FOUND || st == ERR_NOTE_DELETED) continue;
        if (st) return st;
        if (!store::CanRead(db, note)) continue;
        st = visit(note);
        if (st) return st;
    }
    return 0;
}

bool ParentUnid(const store::Note& note, UNID* parent) {
    for (const auto& item : note.items) {
        if (item.deleted || item.type != TYPE_NOTEREF_LIST || !store::EqualNoCase(item.name, "$REF"))
            continue;
        std::vector<BYTE> v = store::ItemBytes(item);
        if (v.size() < 2 + sizeof(UNID)) return false;
        WORD count = (WORD)(v[0] | (v[1] << 8));
        if (count == 0) return false;
        std::memcpy(parent, v.data() + 2, sizeof(UNID));
        return true;
    }
    return false;
}

}  // namespace vadav::search
