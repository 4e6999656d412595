/* MatchRecognizedTemplates: a database decided once by its replica ID, its
 * path or the template it inherits from, the decision cached per replica ID
 * in the session's pool; the note's form matched against the template's
 * forms. */
#include "filter/templates.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <string>

#include <vadav/database.h>
#include <vadav/env.h>
#include <vadav/item.h>
#include <vadav/note.h>

#include "base/handles.h"
#include "base/status.h"
#include "session/lmbcs.h"
#include "session/pool.h"
#include "session/session.h"

extern "C" {
// Cache entries are allocated from this session's pool. While it is null NewEntry returns null, so
// a match that would have to be cached is turned into a refusal.
LSXLsiSession* gSession_ = nullptr;
recognized_template* recognized_templates_ = nullptr;
// Holds one decision per replica ID, linked by next: databases ruled out by their path go in at
// the head, matched ones at the tail.
recognized_db* recognized_dbs_ = nullptr;
char processname[256];
}

namespace {

constexpr size_t kStatusMax = 259; /* a path of 256 and three more characters */

// The tail is compared without regard to case. The path must be longer than four characters, so
// "a.box" ends with ".box" here but a bare ".box" does not.
bool EndsWith(const std::string& path, const char* tail) {
    size_t n = strlen(tail);
    return path.size() > 4 && path.size() >= n && strcasecmp(path.c_str() + path.size() - n, tail) == 0;
}

// The listed names are compared with the whole path, so "names.nsf" matches but "sub/names.nsf"
// does not; the two endings match in whatever directory the file is.
bool SystemName(const std::string& path) {
    for (const char* name : {"log.nsf", "names.nsf", "dbdirman.nsf", "webadmin.nsf", "admin4.nsf", "bookmark.nsf"})
        if (strcasecmp(path.c_str(), name) == 0) return true;
    return EndsWith(path, ".ndk") || EndsWith(path, ".box");
}

// Cuts longer text to kStatusMax characters, so a caller's buffer must hold kStatusMax + 1 bytes.
void SetStatus(char* status, const std::string& text) { snprintf(status, kStatusMax + 1, "%s", text.c_str()); }

/* The note's form name (at most 62 characters); "Form" and "AssignedToForm"
 * of a document kept in step with each other. */
std::string FormName(NOTEHANDLE note, WORD noteClass) {
    char name[63] = {0};
    if (noteClass & NOTE_CLASS_DOCUMENT) {
        NSFItemGetText(note, "Form", name, sizeof name);
        if (name[0]) {
            // Matching a document therefore changes the open note's items. MAXWORD makes the call
            // take the length from the terminating zero.
            NSFItemSetText(note, "AssignedToForm", name, MAXWORD);
        } else {
            NSFItemGetText(note, "AssignedToForm", name, sizeof name);
            NSFItemSetText(note, "Form", name, MAXWORD);
        }
    } else {
        NSFItemGetText(note, "$Title", name, sizeof name);
    }
    return name;
}

/* Whether the template applies to the form name; *form the matched form. */
bool Applies(recognized_template* t, const std::string& formName, recognized_form** form, bool logged) {
    if (logged && debug_level > 1)
        AddInLogMessageText("Korbane: Checking form %s against forms in '%s'", 0,
                            LoggedText(formName).c_str(), LoggedText(t->name).c_str());
    for (recognized_form* f = t->forms; f; f = f->next) {
        if (logged && debug_level > 1)
            AddInLogMessageText("Korbane: Checking form %s against form_->name '%s'", 0,
                                LoggedText(formName).c_str(), LoggedText(f->name).c_str());
        // The first fitting form in list order wins, and a name starting with '*' fits whatever
        // the note's form is called.
        if (f->name[0] == '*' || strcasecmp(f->name, formName.c_str()) == 0) {
            *form = f;
            return true;
        }
    }
    // A template that lists forms refuses a name outside its list. One without forms accepts just
    // these two names and leaves *form as the caller set it, null.
    if (t->forms) return false;
    return strcasecmp(formName.c_str(), "MainTopic") == 0 || strcasecmp(formName.c_str(), "Response") == 0;
}

recognized_db* NewEntry(const TIMEDATE& replica, recognized_template* t) {
    if (!gSession_) return nullptr;
    auto* entry = static_cast<recognized_db*>(ORVEK_ALLOC(gSession_, sizeof(recognized_db), TRUE));
    if (!entry) return nullptr;
    entry->uses = 1;
    entry->replica_id = replica;
    entry->matched = t;
    return entry;
}

/* The name after "#2" in the database's title; empty when there is none. */
std::string InheritedName(DBHANDLE db) {
    // Failure to find or open the icon note gives an empty name, which the caller takes as no
    // match. A title containing "#2StdDisc" gives "StdDisc"; text beyond the first 99 bytes of the
    // title is not seen.
    ScopedNote icon;
    NOTEID iconId = 0;
    if (NSFDbGetSpecialNoteID(db, SPECIAL_ID_NOTE | NOTE_CLASS_ICON, &iconId) != kOK ||
        NSFNoteOpen(db, iconId, 0, icon.Out()) != kOK)
        return "";
    char title[100] = {0};
    NSFItemGetText(icon.get(), "$TITLE", title, sizeof title);
    const char* mark = strstr(title, "#2");
    return mark ? mark + 2 : "";
}

// Reuses the template decided for the database but tests the note's form again, since notes of one
// database can have different forms.
recognized_template* CachedCall(recognized_db* entry, NOTEHANDLE note, WORD noteClass, DBHANDLE db, char* status,
                                recognized_form** form) {
    ++entry->uses;
    recognized_template* t = entry->matched;
    if (!t) {
        // The path is read just at this debug level, so "^" for a system database can appear only
        // then; otherwise the status, empty on entry, becomes "~".
        if (debug_level > 2) {
            char path[256] = {0};
            NSFDbPathGet(db, path, nullptr);
            if (SystemName(path)) SetStatus(status, "^");
            else
                AddInLogMessageText("Korbane: No template for db '%s'", 0, path);
        }
        if (strcmp(status, "^") != 0) SetStatus(status, "~");
        return nullptr;
    }
    // An entry starts at 1 use and is counted up before this test, so the second to ninth calls
    // are logged and later ones stay quiet.
    if (debug_level > 1 && entry->uses <= 9)
        AddInLogMessageText("Korbane: Matched db of '%s' with %ld uses in %s", 0, LoggedText(t->name).c_str(),
                            (long)entry->uses, processname);
    // Returns before FormName, so with a leading '*' form the note's form items are neither read
    // nor written.
    if (t->forms && t->forms->name[0] == '*') {
        if (debug_level > 1)
            AddInLogMessageText("Korbane: Using '%s' with default form designation", 0,
                                LoggedText(t->name).c_str());
        *form = t->forms;
        return t;
    }
    std::string formName = FormName(note, noteClass);
    if (formName.empty()) {
        // A template with named forms cannot accept a note without a form name; one without forms
        // accepts it below, with *form left null.
        if (t->forms && t->forms->name[0]) {
            SetStatus(status, "~");
            if (debug_level)
                AddInLogMessageText("Korbane: Skipped %s in db %s of '%s' with no form in %s", 0, "", "",
                                    LoggedText(t->name).c_str(), processname);
            return nullptr;
        }
        if (debug_level > 1)
            AddInLogMessageText("Korbane: Accepted '%s' with no form name", 0, LoggedText(t->name).c_str());
        return t;
    }
    return Applies(t, formName, form, true) ? t : nullptr;
}

}  // namespace

extern "C" recognized_template* MatchRecognizedTemplates(DBHANDLE db, NOTEHANDLE note, char* status,
                                                         recognized_form** form) {
    char ignored[kStatusMax + 1];
    if (!status) status = ignored;
    recognized_form* unused = nullptr;
    if (!form) form = &unused;
    status[0] = '\0';
    *form = nullptr;
    if (!recognized_templates_) {
        if (debug_level > 2) AddInLogMessageText("DBG: No recognized templates", 0);
        return nullptr;
    }
    WORD noteClass = 0;
    if (note) NSFNoteGetInfo(note, _NOTE_CLASS, &noteClass);
    // A null note leaves the class at 0 and ends here too, with an empty status.
    if (!(noteClass & (NOTE_CLASS_DOCUMENT | NOTE_CLASS_FORM))) return nullptr;
    DBREPLICAINFO replica{};
    NSFDbReplicaInfoGet(db, &replica);
    for (recognized_db* entry = recognized_dbs_; entry; entry = entry->next)
        if (memcmp(&entry->replica_id, &replica.ID, sizeof replica.ID) == 0)
            return CachedCall(entry, note, noteClass, db, status, form);

    /* First call. */
    char path[256] = {0};
    // Stays as the answer when the path cannot be read.
    SetStatus(status, "<");
    if (NSFDbPathGet(db, path, nullptr) != kOK) return nullptr;
    std::string canonical = path;
    // A path starting with '~' is ruled out like a system database, and the null match is cached
    // so that later calls skip the template list.
    if (canonical[0] == '~' || SystemName(canonical)) {
        if (recognized_db* entry = NewEntry(replica.ID, nullptr)) {
            entry->next = recognized_dbs_;
            recognized_dbs_ = entry;
        }
        // "names.nsf" gives "<names.nsf" and "~tmp.nsf" gives "<^tmp.nsf"; neither has the closing
        // '>' of an ordinary path.
        SetStatus(status, "<" + (canonical[0] == '~' ? "^" + canonical.substr(1) : canonical));
        return nullptr;
    }
    SetStatus(status, "<" + canonical + ">");
    const std::string formName = FormName(note, noteClass);
    if (formName.empty()) {
        SetStatus(status, "~");
        return nullptr;
    }

    char replicaText[24];
    // The higher half comes first, eight hex digits each: Innards[1] 0x85256A00 and Innards[0]
    // 0x001234AB give "[85256A00001234AB]", the form a '[' template name must have.
    snprintf(replicaText, sizeof replicaText, "[%08lX%08lX]", (unsigned long)replica.ID.Innards[1],
             (unsigned long)replica.ID.Innards[0]);
    // The title is read at most once per call, and not before the walk reaches a template given by
    // plain name.
    bool titleRead = false;
    std::string inherited;
    recognized_template* matched = nullptr;
    for (recognized_template* t = recognized_templates_; t && !matched; t = t->next) {
        if (t->name[0] == '<') {
            size_t n = strlen(t->name);
            // An empty prefix would match whatever the path is, so "<>" is passed over.
            if (n <= 2) continue;
            char bare[256] = {0};
            if (NSFDbPathGet(db, bare, nullptr) != kOK) {
                SetStatus(status, "~");
                return nullptr;
            }
            SetStatus(status, bare);
            // n - 2 leaves out both brackets: "<mail/>" has n = 7, so the five characters "mail/"
            // are compared and "mail/a.nsf" matches. A fitting prefix settles the call even when
            // the form is refused: later templates are not tried and nothing is cached.
            if (strncasecmp(bare, t->name + 1, n - 2) == 0) return Applies(t, formName, form, true) ? t : nullptr;
            SetStatus(status, "~");
        } else if (t->name[0] == '[') {
            if (strcasecmp(replicaText, t->name) == 0) matched = t;
        } else {
            if (!titleRead) {
                inherited = InheritedName(db);
                titleRead = true;
            }
            // Without the test for empty, a database that inherits from nothing would match a
            // template with an empty name.
            if (!inherited.empty() && strcasecmp(inherited.c_str(), t->name) == 0) matched = t;
        }
    }
    // A miss is not cached, so the next call for this database walks the list again.
    if (!matched) return nullptr;
    // This match is returned without a cache entry as well, and is worked out anew on the next
    // call.
    if (matched->forms && matched->forms->name[0] == '*') {
        if (debug_level > 1)
            AddInLogMessageText("Korbane: Acceptying '%s' with default form designation", 0,
                                LoggedText(matched->name).c_str());
        *form = matched->forms;
        return matched;
    }
    // A refused form leaves no entry, so a later note of the same database with a fitting form can
    // still be matched and cached.
    if (!Applies(matched, formName, form, false)) {
        SetStatus(status, "~");
        *form = nullptr;
        return nullptr;
    }
    recognized_db* entry = NewEntry(replica.ID, matched);
    if (!entry) {
        SetStatus(status, "~");
        *form = nullptr;
        return nullptr;
    }
    // Following the address of each next pointer lets an empty list and a filled one be extended
    // by the same assignment.
    recognized_db** tail = &recognized_dbs_;
    while (*tail) tail = &(*tail)->next;
    *tail = entry;
    return matched;
}
