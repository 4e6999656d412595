/* One JSON member written as one item of the open note: the item's type and
 * flags from the value's form, a described value's "type" and flag members,
 * the item already there, or an "@evaluate" formula; the value encoded in
 * the session's scratch and appended in place of the old item. */
#include "filter/docjson.h"
#include "filter/docjson_internal.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

#include <cjson/cJSON.h>

#include <vadav/item.h>

#include "base/bytes.h"
#include "base/status.h"
#include "jsonrpc/database.h"
#include "jsonrpc/formulas.h"
#include "session/dates.h"
#include "session/lmbcs.h"
#include "session/session.h"

namespace {

// Turns one JSON member into one item of the database's open note. The type, flags, value and
// formula are gathered in an ItemValue: the stored item gives the start, a type name overrides it,
// flag members override that, and the value's form then settles single or list. Plain values are
// encoded into the session's scratch, formulas leave their result there, and rich text goes
// through the HTML import instead. For scratch values the old item is deleted only when the new
// bytes are ready, so a refused value leaves it as it was. Nothing else may use the scratch
// between encoding and append.
constexpr WORD kNoType = 0;
constexpr size_t kItemNameMax = 62;
// Counted in LMBCS bytes, for a single text and for each list entry alike: 16000 pass, 16001 are
// refused. It also keeps every entry length within a WORD.
constexpr WORD kTextMax = 16000;

// What is known so far about the item to write. Both pointers lead into the caller's JSON tree,
// which must outlive this and is not freed here.
struct ItemValue {
    WORD type = kNoType;
    WORD flags = ITEM_SUMMARY;
    bool dateOnly = false;
    const cJSON* value = nullptr;
    const cJSON* formula = nullptr;
};

// Null for anything but an object, so callers need not test first. cJSON compares keys without
// regard to case, so "Type" is found as "type".
const cJSON* Member(const cJSON* object, const char* name) {
    return cJSON_IsObject(object) ? cJSON_GetObjectItem(object, name) : nullptr;
}

/* The type and flags a type name stands for; other names leave them. */
void ApplyTypeName(const char* name, ItemValue* v) {
    // Prefix matches take longer spellings such as "boolean", "datetime" or "authors"; the rest
    // must match whole. Case is ignored in both.
    auto starts = [name](const char* prefix) { return strncasecmp(name, prefix, strlen(prefix)) == 0; };
    auto is = [name](const char* word) { return strcasecmp(name, word) == 0; };
    if (is("html") || is("richtext")) {
        v->type = TYPE_COMPOSITE;
        v->flags &= (WORD)~ITEM_SUMMARY;
    } else if (is("number") || starts("bool")) {
        v->type = TYPE_NUMBER;
    } else if (is("date")) {
        // The exact word is tested before the "date" prefix below: "date" stores a day only, while
        // "datetime" falls through and keeps its time.
        v->type = TYPE_TIME;
        v->dateOnly = true;
    } else if (starts("time") || starts("date")) {
        v->type = TYPE_TIME;
    } else if (is("text") || is("string")) {
        v->type = TYPE_TEXT;
    } else if (starts("reader")) {
        // Set as a list whatever the value is. SettleForm turns it into TYPE_TEXT for a single
        // string, and the readers flag stays.
        v->type = TYPE_TEXT_LIST;
        v->flags |= ITEM_READERS;
    } else if (starts("author")) {
        v->type = TYPE_TEXT_LIST;
        v->flags |= ITEM_READWRITERS;
    } else if (is("names")) {
        v->type = TYPE_TEXT_LIST;
        v->flags |= ITEM_NAMES;
    }
}

void ApplyFlag(const cJSON* object, const char* name, WORD flag, ItemValue* v) {
    const cJSON* m = Member(object, name);
    // Only a JSON true or false changes the flag. A missing member, 1 or "true" leaves what the
    // stored item or the type name gave.
    if (cJSON_IsTrue(m)) v->flags |= flag;
    if (cJSON_IsFalse(m)) v->flags &= (WORD)~flag;
}

/* Single value or list, from the value's form and the type known so far. */
void SettleForm(ItemValue* v) {
    const cJSON* value = v->value;
    // An empty array counts as a single value. Over a stored text list it therefore ends as
    // TYPE_TEXT with no text, and over no item it stays kNoType and nothing is written.
    const bool list = cJSON_IsArray(value) && value->child;
    if (v->type == kNoType) {
        // With no type known, the first entry decides for the whole list: [1,"2"] becomes a number
        // range, with "2" read as a number, and ["a",1] a text list. True, false and strings
        // become text.
        if (cJSON_IsNumber(value)) v->type = TYPE_NUMBER;
        else if (cJSON_IsArray(value)) v->type = !value->child ? kNoType
                                                 : cJSON_IsNumber(value->child) ? TYPE_NUMBER_RANGE
                                                                                : TYPE_TEXT_LIST;
        else v->type = TYPE_TEXT;
        return;
    }
    if (list) {
        if (v->type == TYPE_TEXT) v->type = TYPE_TEXT_LIST;
        else if (v->type == TYPE_NUMBER) v->type = TYPE_NUMBER_RANGE;
        else if (v->type == TYPE_TIME) v->type = TYPE_TIME_RANGE;
    } else {
        if (v->type == TYPE_TEXT_LIST) v->type = TYPE_TEXT;
        else if (v->type == TYPE_NUMBER_RANGE) v->type = TYPE_NUMBER;
        else if (v->type == TYPE_TIME_RANGE) v->type = TYPE_TIME;
    }
}

/* A refused value: the status, and the reason when the caller wants one. */
STATUS Refused(STATUS status, std::string* reason, const std::string& why) {
    // The new text is complete before *reason is overwritten, which lets a list put "entry 3 of
    // the list: " in front of the reason its entry gave.
    if (reason) *reason = why;
    return status;
}

/* One text entry in LMBCS: false, true, a number, a string. Other kinds,
 * and a text longer than an item holds, are refused whole. */
STATUS TextOf(const cJSON* node, std::string* out, std::string* reason) {
    if (cJSON_IsFalse(node)) *out = "false";
    else if (cJSON_IsTrue(node)) *out = "true";
    else if (cJSON_IsNumber(node)) *out = NumberText(node->valuedouble);
    else if (cJSON_IsString(node) && node->valuestring) *out = TextToLMBCS(node->valuestring);
    else return Refused(kBadArgument, reason, "an object, a list or null is no text");
    // Measured after conversion, since the LMBCS form can differ in length from the JSON string.
    if (out->size() > kTextMax) return Refused(kValueTooBig, reason, "Value is too large");
    return kOK;
}

/* One number: a number, false or true (0, 1), or a string that is a
 * decimal number and nothing else. Anything else is refused. */
STATUS NumberOf(const cJSON* node, double* out, std::string* reason) {
    if (cJSON_IsTrue(node) || cJSON_IsFalse(node)) {
        *out = cJSON_IsTrue(node) ? 1 : 0;
        return kOK;
    }
    if (cJSON_IsNumber(node)) {
        *out = node->valuedouble;
        return kOK;
    }
    if (cJSON_IsString(node) && node->valuestring && node->valuestring[0]) {
        const char* text = node->valuestring;
        // from_chars ignores the locale and skips no blanks. The whole string must be used up:
        // "12.5" is taken, while "12.5 kg" stops at the blank and is refused.
        const auto done = std::from_chars(text, text + strlen(text), *out);
        if (done.ec == std::errc() && !*done.ptr) return kOK;
        return Refused(kBadArgument, reason, std::string("'") + text + "' is no number");
    }
    return Refused(kBadArgument, reason, "an object, a list or null is no number");
}

/* The value encoded by type into the scratch; its length in *length. */
STATUS Encode(LSXLsiSession* session, ItemValue* v, DWORD* length, std::string* reason) {
    BYTE* scratch = reinterpret_cast<BYTE*>(session->scratch);
    memset(scratch, 0, 256);
    // The writer is bound to the scratch size and remembers an overflow, so the cases below write
    // without checking and the one test at the end decides.
    ByteWriter out(scratch, SESSION_SCRATCH_SIZE);
    const cJSON* value = v->value;
    const bool list = cJSON_IsArray(value) && value->child;
    std::string text;
    switch (v->type) {
    case TYPE_TEXT: {
        /* An empty list over a stored text leaves it empty. */
        if (!cJSON_IsArray(value)) {
            STATUS status = TextOf(value, &text, reason);
            if (status != kOK) return status;
        }
        out.Bytes(text.data(), text.size());
        break;
    }
    case TYPE_TEXT_LIST: {
        // The count is stored in 16 bits; a longer list would wrap round to a small count.
        if (cJSON_GetArraySize(value) > 0xFFFF) return kValueTooBig;
        WORD count = (WORD)cJSON_GetArraySize(value);
        out.U16(count);
        size_t lengths = out.offset();
        // A text list is its count, then a table of 16-bit lengths, then the texts without
        // separators. The table is reserved here and filled entry by entry: ["ab","c"] takes 2 + 4
        // + 3 = 9 bytes.
        out.Zeros((size_t)count * 2);
        WORD i = 0;
        for (const cJSON* e = value->child; e && out.ok(); e = e->next, ++i) {
            STATUS status = TextOf(e, &text, reason);
            if (status != kOK)
                return Refused(status, reason, "entry " + std::to_string(i + 1) + " of the list: " + *reason);
            PutU16(scratch, SESSION_SCRATCH_SIZE, lengths + (size_t)i * 2, (WORD)text.size());
            out.Bytes(text.data(), text.size());
        }
        break;
    }
    case TYPE_NUMBER: {
        double d = 0;
        STATUS status = cJSON_IsArray(value) ? Refused(kBadArgument, reason, "an empty list is no number")
                                             : NumberOf(value, &d, reason);
        if (status != kOK) return status;
        // Strings such as "inf" and "nan" pass from_chars, and a JSON number like 1e999 can parse
        // to infinity, so the range is tested here.
        if (!std::isfinite(d)) return Refused(kBadArgument, reason, "the number is beyond the numbers an item holds");
        out.Bytes(&d, sizeof d);
        break;
    }
    case TYPE_NUMBER_RANGE: {
        if (cJSON_GetArraySize(value) > 0xFFFF) return kValueTooBig;
        out.U16((WORD)cJSON_GetArraySize(value));
        // The second word counts number pairs, of which none are written. [1,2] takes 4 bytes of
        // counts and 16 of doubles, 20 in all.
        out.U16(0);
        int i = 1;
        for (const cJSON* e = value->child; e && out.ok(); e = e->next, ++i) {
            double d = 0;
            STATUS status = NumberOf(e, &d, reason);
            if (status == kOK && !std::isfinite(d)) status = Refused(kBadArgument, reason, "beyond the numbers an item holds");
            if (status != kOK)
                return Refused(status, reason, "entry " + std::to_string(i) + " of the list: " + *reason);
            out.Bytes(&d, sizeof d);
        }
        break;
    }
    case TYPE_TIME:
    case TYPE_TIME_RANGE: {
        TIMEDATE when{};
        if (list) return Refused(kBadArgument, reason, "a list of dates is not written");
        if (!cJSON_IsString(value) || !value->valuestring)
            return Refused(kBadArgument, reason, "a date and time is given as an ISO 8601 text");
        if (!ConvertISODateToTIMEDATE(&when, value->valuestring, v->dateOnly ? 1 : 0))
            return Refused(kBadArgument, reason,
                           std::string("'") + value->valuestring + "' is no date and time that can be stored as written");
        // The bytes are one bare TIMEDATE, so the type must say so; the caller takes v.type only
        // after this returns.
        v->type = TYPE_TIME;
        out.Bytes(&when, sizeof when);
        break;
    }
    default:
        return kBadArgument;
    }
    /* A value beyond the scratch is refused whole, never cut. */
    if (!out.ok()) return Refused(kValueTooBig, reason, "");
    *length = (DWORD)out.offset();
    return kOK;
}

// The status is dropped on purpose: a name with no stored item is no failure.
void DeleteItems(NOTEHANDLE note, const char* name) {
    NSFItemDelete(note, name, (WORD)strlen(name));
}

}  // namespace

// Writes, replaces or removes the item. *changed is set to 1 but never cleared here, so one flag
// can gather several members. Some members are passed over with kOK, among them the form name and
// an untyped empty list for a new item.
STATUS UpdateRESTItemFromJSON(OrvekDatabase* database, const cJSON* member, const char* itemName,
                              DWORD* changed, std::string* reason) {
    NOTEHANDLE note = database ? database->CurrentNoteHandle() : NULLHANDLE;
    if (!note || !member) return kBadArgument;
    LSXLsiSession* session = database->session;
    if (!itemName) itemName = member->string;
    if (!itemName) return kOK;

    /* The name is LMBCS (the reader converted it); cut on a whole character. */
    std::string_view named = itemName[0] == '@' ? itemName + 1 : itemName;
    // A leading "@" is dropped first, so "@Subject" writes Subject. At most 62 bytes are kept.
    const std::string name(named.substr(0, LMBCSWholeCharacters(named, kItemNameMax)));
    if (strcasecmp(name.c_str(), "form") == 0) return kOK;

    ItemValue v;
    v.value = member;
    WORD storedType = 0;
    BLOCKID stored{};
    if (NSFItemInfo(note, name.c_str(), (WORD)name.size(), &stored, &storedType, nullptr, nullptr) == kOK) {
        WORD flags = 0;
        NSFItemQuery(note, stored, nullptr, 0, nullptr, &flags, nullptr, nullptr, nullptr);
        // The stored type is the default, so "12" sent to a number item stays a number. A MIME
        // part counts as rich text and takes the HTML import.
        v.type = storedType == TYPE_MIME_PART ? TYPE_COMPOSITE : storedType;
        v.flags = flags;
    }

    const cJSON* typeName = nullptr;
    const cJSON* content = nullptr;
    if (cJSON_IsObject(member)) {
        typeName = Member(member, "type");
        content = Member(member, "content");
        // Two places can hold a formula: {"@evaluate": ...} by itself, or the same object as
        // "content" beside an optional "type".
        if (!typeName && !content) v.formula = Member(member, "@evaluate");
        else if (cJSON_IsObject(content)) v.formula = Member(content, "@evaluate");
    }
    // Only a bare null removes the item; a null "content" inside an object goes on and is refused
    // as a value.
    if (cJSON_IsNull(member)) {
        DeleteItems(note, name.c_str());
        if (changed) *changed = 1;
        return kOK;
    }
    if (cJSON_IsString(typeName) && typeName->valuestring) ApplyTypeName(typeName->valuestring, &v);
    if (cJSON_IsObject(member)) {
        ApplyFlag(member, "summary", ITEM_SUMMARY, &v);
        ApplyFlag(member, "readers", ITEM_READERS, &v);
        ApplyFlag(member, "names", ITEM_NAMES, &v);
        ApplyFlag(member, "authors", ITEM_READWRITERS, &v);
    }
    // Name flags belong to text only, so a stored readers item rewritten as a number loses its
    // flag.
    if (v.type != TYPE_TEXT && v.type != TYPE_TEXT_LIST)
        v.flags &= (WORD)~(ITEM_READERS | ITEM_NAMES | ITEM_READWRITERS);
    // Applied after the flag members, so even "summary": true cannot put rich text in the summary.
    if (v.type == TYPE_COMPOSITE) v.flags &= (WORD)~ITEM_SUMMARY;
    if (content) v.value = content;
    // Only a starting type: the computation gets its address and can set the type of the result.
    if (v.formula && v.type == kNoType) v.type = TYPE_TEXT;
    /* An object holds an item's value only as a described value. */
    if (cJSON_IsObject(v.value) && !v.formula)
        return Refused(kBadArgument, reason,
                       "an object is written only as a value with \"content\" or \"@evaluate\"");

    /* Rich text: the string is imported as HTML. A failed import is the
     * member's failure, so the note is not saved half-written. */
    if (v.type == TYPE_COMPOSITE && !v.formula) {
        if (!cJSON_IsString(v.value) || !v.value->valuestring) return kOK;
        STATUS status = ImportHTMLItem(session, note, name.c_str(), v.value->valuestring);
        if (status == kOK && changed) *changed = 1;
        return status;
    }

    SettleForm(&v);
    if (v.type == kNoType) return kOK;

    DWORD length = 0;
    WORD type = v.type;
    if (v.formula) {
        /* A formula that fails leaves the item as it was. */
        if (!cJSON_IsString(v.formula) || !v.formula->valuestring) return kBadArgument;
        const std::string formula = TextToLMBCS(v.formula->valuestring);
        if (formula.size() > 0xFFFF) return kValueTooBig;
        STATUS status = ComputeValueToFormulaString(session, note, formula.c_str(), (WORD)formula.size(), &type);
        if (status != kOK) return status;
        length = session->scratch_length;
    } else {
        // A stored item of some other type, with no type name given, is left untouched and
        // reported as success.
        if (v.type != TYPE_TEXT && v.type != TYPE_TEXT_LIST && v.type != TYPE_NUMBER &&
            v.type != TYPE_NUMBER_RANGE && v.type != TYPE_TIME && v.type != TYPE_TIME_RANGE)
            return kOK;
        STATUS status = Encode(session, &v, &length, reason);
        if (status != kOK) return status;
        type = v.type;
    }

    // Appending adds an item and replaces none, so without this the note would hold two items of
    // the same name.
    DeleteItems(note, name.c_str());
    if (changed) *changed = 1;
    return NSFItemAppend(note, v.flags, name.c_str(), (WORD)name.size(), type, session->scratch, length);
}
