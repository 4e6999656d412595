/* Views made from a sample JSON document: every simple top-level member a
 * column showing the item of that name, one column the sorted (optionally
 * categorised) key, "Form=" the selection. Written through SaveView. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include <cjson/cJSON.h>

#include <vadav/design.h>
#include <vadav/env.h>
#include <vadav/nls.h>
#include <vadav/note.h>
#include <vadav/view.h>

#include "base/handles.h"
#include "base/status.h"
#include "collection/collection.h"
#include "jsonrpc/database.h"
#include "jsonrpc/jsondata.h"
#include "jsonrpc/members.h"
#include "jsonrpc/params.h"
#include "jsonrpc/results.h"
#include "records/fonts.h"
#include "session/dbaccess.h"
#include "session/jsonin.h"
#include "session/design.h"
#include "session/lmbcs.h"
#include "session/props.h"
#include "session/session.h"

namespace {

// Builds a view design note from a sample JSON document and holds the front ends that lead to it.
// A front end checks its arguments, opens the database if it was given a path, and calls
// AddViewOnDatabase, which parses the source and passes the tree to AddViewWithJSONInternal. That
// worker picks the sample object, turns its qualifying members into columns and gives SaveView a
// view_definition made of bare pointers into its own local strings and vectors. Failures come back
// as a status in the database's error_code or the session's last_error. Two more path-based
// functions open a database and hand on to the overloads that take an OrvekDatabase.
constexpr WORD kNameMax = 63;
constexpr const char* kSharedViewPattern = "-G40n^";
constexpr WORD kTableFlags = 0x001A;
constexpr DWORD kTitleFont = 0x0A000101;  /* face 1, bold, 10 point */
constexpr DWORD kPlainFont = 0x0A000001;  /* face 1, 10 point */
constexpr WORD kBooleanColumnFlags = 0x82;
constexpr WORD kListSeparator = 0x3004;
constexpr WORD kFormatNumber = 0, kFormatText = 2;
constexpr WORD kCategoryWidth = 4;
constexpr size_t kWideViewColumns = 5;
constexpr size_t kShortLabel = 14;
constexpr WORD kNarrowWidth = 64, kWidestInWideView = 112;

// Arrays pass the test, nested objects and nulls do not. From
// {"@form":"A","n":1,"tags":["x"],"o":{}} the members n and tags become columns.
bool Qualifies(const cJSON* member) {
    return member->string && member->string[0] && member->string[0] != '@' && !cJSON_IsObject(member) &&
           !cJSON_IsNull(member);
}

/* A font property applied over a font id: the first key present and not empty. */
void ApplyFontProperty(const char* properties, const char* key, DWORD* font) {
    // The zeroed buffer is one byte longer than the size passed to ExtractProperty_s, so a value
    // that fills that size still ends in a NUL.
    char text[FONT_STRING_READ_LIMIT + 1] = {0};
    if (!properties) return;
    // "Font=" is the fallback for both callers' keys, so one such property sets the title font and
    // the column font unless either has a key of its own.
    if (!(ExtractProperty_s(properties, key, text, sizeof text - 1) && text[0]) &&
        !(ExtractProperty_s(properties, "Font=", text, sizeof text - 1) && text[0]))
        return;
    font_spec fonts[2];
    font_apply_flags apply[2];
    // A text that does not parse leaves the caller's default font id as it was. Only the first of
    // the two parsed fonts is used.
    if (ParseFontString(text, nullptr, nullptr, fonts, apply) != 0) return;
    FONTID id = *font;
    ApplyFontOverride(&id, nullptr, nullptr, &fonts[0], &apply[0]);
    *font = id;
}

/* The sample document: the node "ChildOf=" names, an array standing for its
 * first element when that is an object. */
const cJSON* SampleDocument(const cJSON* root, const char* properties) {
    const cJSON* node = root;
    char path[256] = {0};
    if (properties && ExtractProperty_s(properties, "ChildOf=", path, sizeof path - 1)) {
        // The path is cut at dots and slashes alike, so "ChildOf=data.rows" and
        // "ChildOf=data/rows" both go from the root to data and then to rows.
        for (char* segment = strtok(path, "./\\"); segment; segment = strtok(nullptr, "./\\")) {
            // A segment that names no member is passed over and the node stays where it was. An
            // array met on the way is not entered, so it remains the node for the rest of the
            // path.
            const cJSON* next = cJSON_IsObject(node) ? cJSON_GetObjectItem(node, segment) : nullptr;
            if (next) node = next;
        }
    }
    // Only one array level is opened. An empty array, or one whose first element is a plain value,
    // is returned as it is, and the worker then finds no members in it.
    if (cJSON_IsArray(node) && cJSON_IsObject(node->child)) node = node->child;
    return node;
}

/* Whether the database has a shared or a private view of that name. */
bool ViewNamed(DBHANDLE db, const char* name) {
    NOTEID id = 0;
    // The private lookup runs only when the shared one does not return kOK. Any status other than
    // kOK counts as not found.
    return NIFFindDesignNoteExt(db, name, NOTE_CLASS_VIEW, kSharedViewPattern, &id, 0) == kOK ||
           NIFFindPrivateDesignNote(db, name, NOTE_CLASS_VIEW, &id) == kOK;
}

// Only the first character is tested, so a server name that begins with a blank also means this
// machine.
bool Local(const char* server) { return !server || !server[0] || server[0] == ' '; }

// The length test keeps path + n - 4 from pointing before the string. Case is ignored, so
// "SALES.NSF" passes.
bool NsfPath(const char* path) {
    const size_t n = path ? strlen(path) : 0;
    return n > 3 && strcasecmp(path + n - 4, ".nsf") == 0;
}

}  // namespace

// Makes a readable column title from a member name and returns its length without the NUL. With
// capitalize set, "firstName" gives "First Name" and "amount__c" gives "Amount".
WORD JSONNameToLabel(const char* name, bool capitalize, char* out, WORD size) {
    if (!out || !size) return 0;
    out[0] = '\0';
    if (!name || !name[0]) return 0;
    // The limit leaves room for the NUL in out and never exceeds 63 characters, however large the
    // buffer is.
    const size_t limit = size - 1u < kNameMax ? size - 1u : kNameMax;
    auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
    auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
    size_t n = 0;
    for (size_t i = 0; name[i] && n < limit; ++i) {
        char c = name[i];
        if (i == 0) {
            // The first letter stays small when a capital follows it, so "eMail" becomes "e Mail".
            // Reading name[1] is in bounds for a one-letter name, as it is then the NUL.
            if (capitalize && lower(c) && !upper(name[1])) c = (char)(c - 'a' + 'A');
            const bool alnum = lower(c) || upper(c) || (c >= '0' && c <= '9');
            // A first character that is neither letter nor digit is dropped. The raising above
            // applies to index 0 only, so "_id" becomes "id" and not "Id".
            if (!alnum) continue;
        }
        if (c == '_' || c == '$') c = ' ';
        // The test looks back into name, not out, and splits only where a small letter meets a
        // capital: "userID" gives "User ID", while "URLPath" stays whole.
        if (upper(c) && i > 0 && lower(name[i - 1])) {
            out[n++] = ' ';
            // The blank may have taken the last free place; without this exit the letter would
            // land where the NUL belongs.
            if (n == limit) break;
        }
        out[n++] = c;
    }
    out[n] = '\0';
    // An ending "__c" has become two blanks and a c by now, and is removed. At least two
    // characters must remain: "ab__c" gives "Ab", but "a__c" keeps its ending.
    if (n > 4 && out[n - 3] == ' ' && out[n - 2] == ' ' && (out[n - 1] == 'c' || out[n - 1] == 'C')) {
        n -= 3;
        out[n] = '\0';
    }
    return (WORD)n;
}

WORD AddViewWithJSONInternal(LSXLsiSession* /*session*/, DBHANDLE database, const char* viewName,
                             const cJSON* root, const char* properties) {
    if (!database || !viewName || !viewName[0] || !root) return kBadArgument;
    // A name already taken leaves the existing view untouched and returns 0, which the callers
    // read as success; only the log message tells the difference.
    if (ViewNamed(database, viewName)) {
        AddInLogMessageText("View '%s' already exists. To overwrite, delete existing view first.", 0,
                            LoggedText(viewName).c_str());
        return 0;
    }
    const cJSON* sample = SampleDocument(root, properties);
    std::vector<const cJSON*> members;
    // The list borrows pointers into the tree, so the caller must not free root before this
    // function returns. A sample that is no object gives an empty list.
    for (const cJSON* m = cJSON_IsObject(sample) ? sample->child : nullptr; m; m = m->next)
        if (Qualifies(m)) members.push_back(m);
    /* A sample without one member that makes a column ([], {}, [1,2]) would
     * make a view that shows nothing: refused, nothing stored. */
    if (members.empty()) return kNoViewColumns;

    ScopedNote note;
    STATUS status = NSFNoteCreate(database, note.Out());
    if (status != kOK) return (WORD)status;

    // The key is held to the same 63 bytes as the column names, so the two can be compared
    // directly. Without properties all three stay empty.
    char key[kNameMax + 1] = {0}, form[256] = {0}, cats[16] = {0};
    if (properties) {
        ExtractProperty_s(properties, "Key=", key, kNameMax);
        ExtractProperty_s(properties, "Form=", form, sizeof form - 1);
        ExtractProperty_s(properties, "Cats=", cats, sizeof cats - 1);
    }
    // "Cats=1" categorises; an empty value, "0" or a word such as "yes" reads as 0 and does not.
    const bool categorised = atoi(cats) > 0;
    // True from six columns up. It then caps the column widths and allows a header of two lines.
    const bool wide = members.size() > kWideViewColumns;

    view_definition view{};
    std::string title = viewName;
    std::string selection;
    if (form[0]) {
        /* The name is a text constant of the formula, never formula code. */
        selection = "SELECT Form = \"";
        for (const char* c = form; *c; ++c) {
            // Both characters need the backslash: a quote would end the constant early, and a
            // backslash at the end of the name would swallow the closing quote. The name a"b is
            // written as a\"b.
            if (*c == '"' || *c == '\\') selection += '\\';
            selection += *c;
        }
        selection += '"';
    }
    // The view keeps bare pointers into title and selection, so neither string may change or go
    // before SaveView has returned. Without "Form=" the selection is an empty string.
    view.title = title.data();
    view.selection = selection.data();
    view.table_format.Header.Version = VIEW_FORMAT_VERSION;
    view.table_format.Columns = (WORD)members.size();
    view.table_format.Flags = kTableFlags;
    view.table_format2.Length = VIEW_TABLE_FORMAT2_SIZE;
    view.table_format2.BackgroundColor = 1;
    view.table_format2.TitleFont = kTitleFont;
    view.table_format2.TotalsFont = kPlainFont;
    ApplyFontProperty(properties, "TitleFont=", &view.table_format2.TitleFont);
    DWORD columnFont = kPlainFont;
    ApplyFontProperty(properties, "ColumnFont=", &columnFont);

    // The vectors get their full size before the loop because columns point to one another and
    // into names and labels. Growing a vector later would move its elements and leave those
    // pointers dangling.
    std::vector<view_column_definition> columns(members.size());
    std::vector<std::string> names(members.size()), labels(members.size());
    for (size_t i = 0; i < members.size(); ++i) {
        const cJSON* m = members[i];
        view_column_definition& c = columns[i];
        char text[kNameMax * 3 + 1];
        /* The names are read in the stored form already: converted once more,
         * a name beyond ASCII would name no item of the documents. */
        const std::string_view name(m->string);
        // Going through LMBCSWholeCharacters keeps the cut at 63 bytes from splitting a character
        // of several bytes.
        names[i].assign(name.substr(0, LMBCSWholeCharacters(name, kNameMax)));
        // A column must name some item, so a name cut to nothing is replaced by its position, such
        // as "Item3" for the third column.
        if (names[i].empty()) names[i] = "Item" + std::to_string(i + 1);
        const WORD length = JSONNameToLabel(names[i].c_str(), true, text, sizeof text);
        labels[i].assign(text, length);
        // Without "Key=" the first column becomes the key. Later rounds find the key set and leave
        // it alone.
        if (!key[0]) snprintf(key, sizeof key, "%s", names[i].c_str());
        VIEW_COLUMN_FORMAT& f = c.format;
        f.Signature = VIEW_COLUMN_FORMAT_SIGNATURE;
        // Case is ignored. A "Key=" that matches no member leaves the view without a sorted
        // column.
        const bool sorted = strcasecmp(names[i].c_str(), key) == 0;
        if (sorted) f.Flags1 = VCF1_M_Sort | (categorised ? VCF1_M_SortCategorize : 0);
        // The category column carries no title. The label is cleared before the width and
        // TitleSize are worked out, so that both see the empty text.
        if (sorted && categorised) labels[i].clear();
        if (wide && labels[i].size() > kShortLabel) view.table_format2.HeaderLineCount = 2;
        if (sorted && categorised) {
            f.DisplayWidth = kCategoryWidth;
        } else {
            size_t width = labels[i].size();
            // The width follows the longer of the title and the sample's string value, at 8 units
            // a character. A length of 13 gives 104, up to 8 gives 64, and 20 gives 160, or 112 in
            // a wide view.
            if (cJSON_IsString(m) && m->valuestring && strlen(m->valuestring) > width) width = strlen(m->valuestring);
            if (width <= 8) f.DisplayWidth = kNarrowWidth;
            else if (wide && width * 8 > kWidestInWideView) f.DisplayWidth = kWidestInWideView;
            else f.DisplayWidth = (WORD)(width * 8 > 0xFFFF ? 0xFFFF : width * 8);
        }
        f.FontID = columnFont;
        if (cJSON_IsBool(m)) f.Flags2 = kBooleanColumnFlags;
        if (cJSON_IsNumber(m)) {
            f.NumberFormat.Digits = 2;
            f.NumberFormat.Attributes = 1;
            f.FormatDataType = kFormatNumber;
        } else {
            f.FormatDataType = kFormatText;
        }
        f.ListSep = kListSeparator;
        f.TitleSize = (WORD)labels[i].size();
        c.title = labels[i].data();
        c.item_name = names[i].data();
        /* No compiled formula: the column shows the item of its name. */
        c.formula = nullptr;
        c.next = i + 1 < columns.size() ? &columns[i + 1] : nullptr;
    }
    view.first_column = columns.empty() ? nullptr : &columns[0];

    status = SaveView(database, note.get(), nullptr, &view);
    // The note is closed before the design collection is refreshed, and the refresh runs only when
    // a view was stored.
    note.Close();
    if (status == kOK) RefreshDesignCollection(database);
    return (WORD)status;
}

namespace {

/* The front ends' common part on an open database: the package, the kinds
 * that read nothing, the parse and the worker. */
WORD AddViewOnDatabase(LSXLsiSession* session, DBHANDLE db, JSONSourceKind kind, const char* viewName,
                       const char* source, const char* properties) {
    // This comes before the test of the kind, so it also runs for the kinds refused on the next
    // line.
    SettleZipPackage(session, properties);
    if (kind == kSourceURL || kind == kSourceNone) return kBadArgument;
    /* The sample's member names are the columns' item names, in the stored form. */
    cJSON* root = ParseDocumentJSON(source, strlen(source));
    if (!root) return JSONInStatus(source, strlen(source));
    const WORD status = AddViewWithJSONInternal(session, db, viewName, root, properties);
    // The tree goes only after the worker has returned, since its column list points into it.
    cJSON_Delete(root);
    return status;
}

}  // namespace

// Works on a database already open and leaves the reason for a failure in error_code. The checks
// run in order: source type, source text, then the handle. A null database gives false with
// nothing recorded.
bool AddViewWithJSON(OrvekDatabase* database, const char* viewName, const char* sourceType, const char* source,
                     const char* properties) {
    JSONSourceKind kind;
    if (!database) return false;
    if (!ClassifyJSONSource(sourceType, &kind)) {
        database->error_code = kNotFound;
        return false;
    }
    if (!source || !source[0]) {
        database->error_code = kBadArgument;
        return false;
    }
    database->error_code = 0;
    if (!database->db_handle) {
        database->error_code = kDatabaseNotOpen;
        return false;
    }
    database->error_code = AddViewOnDatabase(database->session, database->db_handle, kind, viewName, source,
                                             properties);
    return database->error_code == 0;
}

bool AddViewWithJSON(LSXLsiSession* session, const char* server, const char* path, const char* viewName,
                     const char* sourceType, const char* source, const char* properties) {
    JSONSourceKind kind;
    // Arguments refused here or on the next line give false and leave last_error as the previous
    // call set it. Later failures do set it.
    if (!session || !ClassifyJSONSource(sourceType, &kind) || !source || !source[0]) return false;
    if (!server || !NsfPath(path)) return false;
    session->last_error = 0;
    /* Only this server's databases. */
    if (!Local(server)) {
        session->last_error = kBadArgument;
        return false;
    }
    ScopedDatabase db;
    STATUS status = OpenDB(session, "", path, db.Out());
    if (status != kOK) {
        session->last_error = (WORD)status;
        return false;
    }
    session->last_error = AddViewOnDatabase(session, db.get(), kind, viewName, source, properties);
    return session->last_error == 0;
}

WORD UpdateWithJSON(LSXLsiSession* session, const char* server, const char* path, const char* sourceType,
                    const char* source, const char* properties) {
    if (!session) return kBadArgument;
    // The null second argument means only the validity of the type is asked for; the overload
    // called at the end gets sourceType itself.
    if (!ClassifyJSONSource(sourceType, nullptr)) return session->last_error = kNotFound;
    session->last_error = 0;
    if (!Local(server)) return session->last_error = kBadArgument;
    DBHANDLE handle = NULLHANDLE;
    STATUS status = OpenDB(session, "", path, &handle);
    if (status != kOK) return session->last_error = (WORD)status;
    /* The object closes the database when it goes. */
    OrvekDatabase database(session, nullptr, nullptr);
    database.db_handle = handle;
    return session->last_error = UpdateWithJSON(&database, sourceType, source, properties);
}

DWORD AddDocsWithJSON(LSXLsiSession* session, const char* server, const char* path, const char* sourceType,
                      const char* source, const char* properties) {
    if (!session || !ClassifyJSONSource(sourceType, nullptr)) return 0;
    session->last_error = 0;
    if (!Local(server)) {
        session->last_error = kBadArgument;
        return 0;
    }
    DBHANDLE handle = NULLHANDLE;
    STATUS status = OpenDB(session, "", path, &handle);
    if (status != kOK) {
        session->last_error = (WORD)status;
        return 0;
    }
    OrvekDatabase database(session, nullptr, nullptr);
    database.db_handle = handle;
    // The overload's result is returned as it comes and, unlike in UpdateWithJSON above, is not
    // copied into last_error.
    return AddDocsWithJSON(&database, sourceType, source, properties);
}

// Returns 1 once the result is set, otherwise an error value. The view name, source type and
// source are required; properties may be missing, as its text is not tested.
long OrvekDatabase_addViewWithJSON(OrvekDatabase* database, const cJSON* params, const cJSON* id, DWORD store) {
    if (!params) return kRpcInvalidParams;
    if (!database) return kRpcNoDatabase;
    LSXLsiSession* session = database->session;
    const NOTEHANDLE note = database->CurrentNoteHandle();
    ParamText viewName(session, note, params, "viewName");
    if (!viewName) return kRpcInvalidParams;
    ParamText sourceType(session, note, params, "source_Type");
    if (!sourceType) return kRpcInvalidParams;
    ParamText source(session, note, params, "source");
    if (!source) return kRpcInvalidParams;
    ParamText properties(session, note, params, "properties");
    if (!ClassifyJSONSource(sourceType.get(), nullptr)) return RefuseJSONSourceType();
    /* A view not made (refused, a source that does not parse) is an error
     * with the status's text, not false. */
    if (!AddViewWithJSON(database, viewName.get(), sourceType.get(), source.get(), properties.get())) {
        if (database->error_code == kNoViewColumns)
            return JSONRPCRefusal(kUnusableJSON, "the source's sample document has no member that makes a column");
        // The fallback keeps a failure from being reported with status 0.
        return RefuseJSONSource(database->error_code ? database->error_code : kBadArgument, source.get(), nullptr);
    }
    SetResultAsBOOL(session, id, 1, store, database->CurrentNoteHandle());
    return 1;
}
