/* The JSON import of the engine's scripting methods: documents created from
 * JSON objects, documents updated by their "@unid", one open note updated;
 * each member written as one item (keeping the stored type where it can,
 * skipping unchanged values, nested objects as dotted names, arrays as text
 * lists). */
#include "filter/docjson.h"
#include "filter/docjson_internal.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include <cjson/cJSON.h>

#include <vadav/item.h>
#include <vadav/nls.h>
#include <vadav/note.h>

#include "base/status.h"
#include "item/rtitem.h"
#include "session/dbaccess.h"
#include "session/ids.h"
#include "session/lmbcs.h"
#include "session/props.h"
#include "session/jsonin.h"
#include "session/session.h"

namespace {

// Item names are held to 62 bytes, not characters, so names pass through Cut before they reach the
// note.
constexpr size_t kNameMax = 62;
constexpr WORD kTextRoom = 2041;

// Takes UTF-8 text that ends in a zero byte, which the length 0xFFFF tells the converter. The
// string is built from the returned length, since nothing here relies on a terminator in out. Item
// names must not pass through it, as the parser has already made them LMBCS.
std::string Lmbcs(const char* utf8) {
    char out[kTextRoom];
    WORD n = ConvertToLMBCS(nullptr, utf8, 0xFFFF, out, sizeof out, NLS_CS_UTF8);
    return std::string(out, n);
}

// A two-byte character that would straddle byte 62 is dropped whole, leaving 61 bytes, so a name
// never ends in half a character.
std::string Cut(const std::string& name) { return name.substr(0, LMBCSWholeCharacters(name, kNameMax)); }

// Compares only the start of the value and ignores case: "Yes", "TRUE" and "1" give true, "no"
// gives false. A missing or empty property gives the fallback, so an absent option and an explicit
// "no" can differ.
bool PropertyYes(LSXLsiSession* session, const char* properties, const char* name, bool fallback) {
    const char* value = properties ? session->GetProperty(properties, name) : nullptr;
    if (!value || !*value) return fallback;
    return strncasecmp(value, "yes", 3) == 0 || strncasecmp(value, "true", 4) == 0 || value[0] == '1';
}

/* The node "ChildOf=" leads to (names separated by '.', '/' or '\'). */
const cJSON* FollowChildOf(LSXLsiSession* session, const cJSON* root, const char* properties) {
    // With {"data":{"docs":[...]}} and ChildOf=data.docs the walk ends on the array, whose
    // elements the callers then take as documents. Without the property the root itself is used.
    const char* path = properties ? session->GetProperty(properties, "ChildOf") : nullptr;
    if (!path || !*path) return root;
    std::string names = path;
    const cJSON* node = root;
    size_t start = 0;
    // start may equal the length when the path ends in a separator; the last name is then empty,
    // is passed over, and the loop ends.
    while (start <= names.size()) {
        size_t end = names.find_first_of("./\\", start);
        std::string name = names.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Only objects are entered, so the walk cannot go on through an array. A name that is not
        // found leaves node where it stands, and the next name is looked up from there.
        if (!name.empty() && cJSON_IsObject(node))
            if (const cJSON* child = cJSON_GetObjectItem(node, name.c_str())) node = child;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return node;
}

// Members starting with '@' describe the document, as "@unid" does, and are not items. "@form" is
// the exception and is written as the item "form", because UpdateItemFromJSON takes off the '@'.
bool Written(const cJSON* m) {
    return m->string && m->string[0] && (m->string[0] != '@' || strcasecmp(m->string, "@form") == 0);
}

// Compares the value with the item's text form before writing, so an equal value leaves both the
// item and its type alone. *changed is only ever set to 1 here, never cleared: the caller zeroes
// it and reads it after all members to decide whether the note needs saving.
STATUS WriteValue(LSXLsiSession* session, NOTEHANDLE note, const char* name, const cJSON* value, bool rich,
                  bool allowNew, DWORD* changed) {
    WORD type = 0;
    const bool present = NSFItemInfo(note, name, (WORD)strlen(name), nullptr, &type, nullptr, nullptr) == kOK;
    if (!present && !allowNew) return kNotFound;
    char stored[4096] = {0};
    if (present) NSFItemConvertToText(note, name, stored, sizeof stored, ',');
    const WORD nameLength = (WORD)strlen(name);

    if (cJSON_IsFalse(value)) {
        // A number item holding 0 already means false, so it stays a number instead of becoming
        // the text "false". The test for true accepts 1 and -1 in the same way.
        if (present && (strcasecmp(stored, "false") == 0 || strcmp(stored, "0") == 0)) return kOK;
        *changed = 1;
        return NSFItemSetText(note, name, "false", MAXWORD);
    }
    if (cJSON_IsTrue(value)) {
        if (present && (strcasecmp(stored, "true") == 0 || strcmp(stored, "1") == 0 || strcmp(stored, "-1") == 0))
            return kOK;
        *changed = 1;
        return NSFItemSetText(note, name, "true", MAXWORD);
    }
    if (cJSON_IsNumber(value)) {
        if (present) {
            double now = type == TYPE_NUMBER ? (double)NSFItemGetLong(note, name, 0) : strtod(stored, nullptr);
            // A text item reading "12" already equals the number 12, so it stays text and does not
            // count as a change.
            if (now == value->valuedouble) return kOK;
        }
        *changed = 1;
        NUMBER number = value->valuedouble;
        return NSFItemSetNumber(note, name, &number);
    }
    if (cJSON_IsString(value) && value->valuestring) {
        // type is still 0 when the item is absent, so a new item becomes rich text only if the
        // JSON asks for it. An existing rich-text or MIME item takes any string as HTML, which
        // keeps its kind.
        if (rich || type == TYPE_COMPOSITE || type == TYPE_MIME_PART) {
            STATUS status = ImportHTMLItem(session, note, name, value->valuestring);
            // There is no comparison with the stored content here, so each successful import
            // counts as a change and a failed one does not.
            if (status == kOK) *changed = 1;
            return status;
        }
        std::string text = Lmbcs(value->valuestring);
        if (present && text == stored) return kOK;
        *changed = 1;
        return NSFItemSetText(note, name, text.c_str(), (WORD)text.size());
    }
    if (cJSON_IsArray(value)) {
        // An empty array leaves the item as it is; it does not clear it.
        if (!value->child) {
            snprintf(session->message_buffer, sizeof session->message_buffer,
                     "DBG UpdateItemFromJSON item '%s' is ARRAY with no child_ren", name);
            return kOK;
        }
        // The list is rebuilt from nothing, because appending to the old item would mix old and
        // new entries. No comparison is made, so a non-empty array counts as a change even when
        // its entries are the same.
        NSFItemDelete(note, name, nameLength);
        *changed = 1;
        STATUS status = kOK;
        // [1, true, "a"] becomes the entries "1", "true" and "a"; null, objects and inner arrays
        // are passed over.
        for (const cJSON* e = value->child; e; e = e->next) {
            std::string text;
            if (cJSON_IsFalse(e)) text = "false";
            else if (cJSON_IsTrue(e)) text = "true";
            else if (cJSON_IsNumber(e)) text = NumberText(e->valuedouble);
            else if (cJSON_IsString(e) && e->valuestring) text = Lmbcs(e->valuestring);
            else continue;
            status = NSFItemAppendTextList(note, name, text.c_str(), (WORD)text.size(), TRUE);
        }
        return status;
    }
    // A JSON null or an object as the value ends here: nothing is written and the item keeps its
    // content.
    return kOK;
}

/* Every member of a document from `first` on. */
STATUS WriteMembers(LSXLsiSession* session, NOTEHANDLE note, const cJSON* first, bool allowNew, DWORD* changed) {
    // A member that fails does not stop those after it, and the status returned is that of the
    // last member written. Callers therefore go by changed, not by the status, when deciding to
    // save.
    STATUS status = kOK;
    for (const cJSON* m = first; m; m = m->next)
        if (Written(m)) status = UpdateItemFromJSON(session, note, m, allowNew ? 1 : 0, 1, changed);
    return status;
}

// Frees the parsed tree on every return path. The cJSON pointers used by the functions below point
// into it and must not outlive it.
struct Tree {
    cJSON* root;
    ~Tree() { cJSON_Delete(root); }
};

// The kind is only checked for range; the JSON is read the same way for each accepted value.
bool SourceKindValid(WORD kind) { return kind >= 1 && kind <= 4; }

}  // namespace

STATUS UpdateItemFromJSON(LSXLsiSession* session, NOTEHANDLE note, const cJSON* member, DWORD allowNew,
                          DWORD nested, DWORD* changed) {
    if (!note || !member || !session) return kBadArgument;
    DWORD ignored = 0;
    if (!changed) changed = &ignored;
    // With nested 0 the caller passes an object such as {"Subject":"x"}, and its first member is
    // the one written. WriteMembers passes 1, since its members are already the ones to write and
    // an object there is a value.
    if (!nested && cJSON_IsObject(member)) member = member->child;
    if (!member || !member->string) return kOK;
    /* Names are LMBCS (ParseDocumentJSON); cut on a whole character. */
    const std::string name = Cut(member->string[0] == '@' ? member->string + 1 : member->string);

    const cJSON* value = member;
    bool rich = false;
    const cJSON* type = cJSON_IsObject(member) ? cJSON_GetObjectItem(member, "type") : nullptr;
    const cJSON* content = cJSON_IsObject(member) ? cJSON_GetObjectItem(member, "content") : nullptr;
    // {"type":"html","content":"..."} is one value with its kind, not a nested object. Any other
    // type, such as "text", still uses content but as a plain value. Both members must be there,
    // otherwise the object is written as dotted names.
    if (type && content) {
        value = content;
        rich = cJSON_IsString(type) && type->valuestring &&
               (strcasecmp(type->valuestring, "html") == 0 || strcasecmp(type->valuestring, "richtext") == 0);
    } else if (cJSON_IsObject(member) && member->child) {
        STATUS status = kOK;
        for (const cJSON* inner = member->child; inner; inner = inner->next) {
            if (!inner->string || cJSON_IsObject(inner)) continue; /* one level deep */
            // Cut again because joining can pass the limit: a 60-byte name with "city" makes 65
            // bytes and is kept to 62, ending in ".c".
            const std::string dotted = Cut(name + "." + inner->string);
            status = WriteValue(session, note, dotted.c_str(), inner, false, allowNew != 0, changed);
        }
        return status;
    }
    return WriteValue(session, note, name.c_str(), value, rich, allowNew != 0, changed);
}

STATUS CreateAllWithJSON(LSXLsiSession* session, DBHANDLE db, WORD sourceKind, const char* json, const void*,
                         const char* properties, DWORD* count, DWORD* badJson) {
    if (!SourceKindValid(sourceKind) || !db || !json || !session) return kBadArgument;
    Tree tree{ParseDocumentJSON(json, strlen(json))};
    if (!tree.root) {
        if (badJson) *badJson = 1;
        return kBadArgument;
    }
    char form[REST_FORM_NAME_MAX + 1] = {0};
    if (properties)
        if (const char* f = session->GetProperty(properties, "Form")) SessionCopyText(form, sizeof form, f);
    if (count) *count = 0;
    const cJSON* node = FollowChildOf(session, tree.root, properties);
    STATUS status = kOK;
    // An array gives one round for each element; a single object gives one round, as the step then
    // yields null.
    for (const cJSON* doc = cJSON_IsArray(node) ? node->child : node; doc;
         doc = cJSON_IsArray(node) ? doc->next : nullptr) {
        if (!cJSON_IsObject(doc) || !doc->child) continue;
        ScopedNote note;
        status = NSFNoteCreate(db, note.Out());
        if (status != kOK) continue;
        DWORD changed = 0;
        // New items must be allowed, since on a blank note WriteValue would otherwise refuse each
        // absent item with kNotFound.
        status = WriteMembers(session, note.get(), doc->child, true, &changed);
        if (!changed) continue;
        // The form from the properties is only a default, so it is set after the members and only
        // when they gave none.
        if (form[0] && !NSFItemIsPresent(note.get(), "Form", 4)) NSFItemSetText(note.get(), "Form", form, MAXWORD);
        AppendKorbaneAuthorsItem(session, note.get());
        status = NSFNoteUpdate(note.get(), UPDATE_FORCE);
        // Counts documents actually stored, not those found in the JSON.
        if (status == kOK && count) ++*count;
    }
    return status;
}

STATUS UpdateAllWithJSON(LSXLsiSession* session, DBHANDLE db, WORD sourceKind, const char* json, const void*,
                         const char* properties, DWORD* badJson) {
    if (!SourceKindValid(sourceKind) || !db || !json || !session) return kBadArgument;
    Tree tree{ParseDocumentJSON(json, strlen(json))};
    if (!tree.root) {
        if (badJson) *badJson = 1;
        return kBadArgument;
    }
    const cJSON* node = FollowChildOf(session, tree.root, properties);
    const bool allowNew = PropertyYes(session, properties, "AllowNewItems", true);
    STATUS status = kOK;
    for (const cJSON* doc = cJSON_IsArray(node) ? node->child : node; doc;
         doc = cJSON_IsArray(node) ? doc->next : nullptr) {
        const cJSON* id = cJSON_IsObject(doc) ? cJSON_GetObjectItem(doc, "@unid") : nullptr;
        UNIVERSALNOTEID unid{};
        // An element without a readable "@unid" is passed over and leaves the status as it was; so
        // is one whose note cannot be opened.
        if (!cJSON_IsString(id) || !id->valuestring || UNIDFromUNIDString(&unid, id->valuestring, 0, 0, 0) != 1)
            continue;
        ScopedNote note;
        if (NSFNoteOpenByUNID(db, &unid, 0, note.Out()) != kOK) continue;
        DWORD changed = 0;
        status = WriteMembers(session, note.get(), id, allowNew, &changed);
        // A note whose values all matched is not saved again.
        if (!changed) continue;
        AppendKorbaneAuthorsItem(session, note.get());
        status = NSFNoteUpdate(note.get(), UPDATE_FORCE);
    }
    return status;
}

STATUS UpdateNoteWithJSON(LSXLsiSession* session, OrvekRTItem* item, DBHANDLE db, NOTEHANDLE note, WORD sourceKind,
                          const char* json, const char* properties, DWORD replaceAll, DWORD* badJson) {
    if (!SourceKindValid(sourceKind) || !json || !session) return kBadArgument;
    // An open item's note takes the place of the one passed in, so note may be null when item has
    // one; the null test has to come after this.
    if (item && item->note_handle) {
        note = item->note_handle;
        db = item->db_handle;
    }
    if (!note) return kBadArgument;
    (void)db;
    char unidText[40] = {0};
    ORIGINATORID oid{};
    NSFNoteGetInfo(note, _NOTE_OID, &oid);
    UNIVERSALNOTEID unid;
    // The originator ID begins with the universal note ID, so copying its leading bytes gives the
    // ID to compare with "@unid".
    memcpy(&unid, &oid, sizeof unid);
    UNIDStringFromUNID(&unid, unidText);

    Tree tree{ParseDocumentJSON(json, strlen(json))};
    if (!tree.root) {
        if (badJson) *badJson = 1;
        return JSONInStatus(json, strlen(json));
    }
    if (!cJSON_IsObject(tree.root) && !cJSON_IsArray(tree.root)) return kUnusableJSON;
    /* The document of this note: the element whose "@unid" names it; the
     * root when no element carries one. One that names other notes only
     * writes nothing here. */
    const cJSON* document = nullptr;
    const cJSON* first = nullptr;
    bool anyUnid = false;
    for (const cJSON* e = cJSON_IsArray(tree.root) ? tree.root->child : tree.root; e;
         e = cJSON_IsArray(tree.root) ? e->next : nullptr) {
        const cJSON* id = cJSON_IsObject(e) ? cJSON_GetObjectItem(e, "@unid") : nullptr;
        if (!id) continue;
        // Set even when the ID is another note's or not a string, so that a document meant for
        // another note is not taken for this one by the fallback to the root.
        anyUnid = true;
        if (cJSON_IsString(id) && id->valuestring && strcasecmp(id->valuestring, unidText) == 0) {
            /* Members are unordered: those before "@unid" are written too. */
            document = e;
            first = e->child;
            break;
        }
    }
    // An array without any "@unid" does not say which element is meant, so it ends in kNotFound.
    if (!anyUnid && cJSON_IsObject(tree.root)) {
        document = tree.root;
        first = tree.root->child;
    }
    if (!document || !first) return kNotFound;

    // Runs only once the document is known, so JSON that does not match this note deletes nothing.
    if (replaceAll) DeleteUnnamedItems(note, document);
    const bool allowNew = PropertyYes(session, properties, "AllowNewItems", true);
    DWORD changed = 0;
    STATUS status = WriteMembers(session, note, first, allowNew, &changed);
    if (!changed) return status;
    AppendKorbaneAuthorsItem(session, note);
    // When the item owns the note, saving goes through the item; otherwise the note is updated
    // directly.
    if (item && item->note_handle) return item->Save();
    return NSFNoteUpdate(note, UPDATE_FORCE);
}
