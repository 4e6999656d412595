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

#include <vector>

#include <cjson/cJSON.h>

#include <vadav/item.h>
#include <vadav/nls.h>

#include "base/bytes.h"
#include "base/status.h"
#include "jsonrpc/database.h"
#include "jsonrpc/formulas.h"
#include "session/dates.h"
#include "session/lmbcs.h"
#include "session/session.h"

namespace {

constexpr WORD kNoType = 0;
constexpr size_t kItemNameMax = 62;
constexpr WORD kTextMax = 16000;

struct ItemValue {
    WORD type = kNoType;
    WORD flags = ITEM_SUMMARY;
    bool dateOnly = false;
    const cJSON* value = nullptr;
    const cJSON* formula = nullptr;
};

const cJSON* Member(const cJSON* object, const char* name) {
    return cJSON_IsObject(object) ? cJSON_GetObjectItem(object, name) : nullptr;
}

/* The type and flags a type name stands for; other names leave them. */
void ApplyTypeName(const char* name, ItemValue* v) {
    auto starts = [name](const char* prefix) { return strncasecmp(name, prefix, strlen(prefix)) == 0; };
    auto is = [name](const char* word) { return strcasecmp(name, word) == 0; };
    if (is("html") || is("richtext")) {
        v->type = TYPE_COMPOSITE;
        v->flags &= (WORD)~ITEM_SUMMARY;
    } else if (is("number") || starts("bool")) {
        v->type = TYPE_NUMBER;
    } else if (is("date")) {
        v->type = TYPE_TIME;
        v->dateOnly = true;
    } else if (starts("time") || starts("date")) {
        v->type = TYPE_TIME;
    } else if (is("text") || is("string")) {
        v->type = TYPE_TEXT;
    } else if (starts("reader")) {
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
    if (cJSON_IsTrue(m)) v->flags |= flag;
    if (cJSON_IsFalse(m)) v->flags &= (WORD)~flag;
}

/* Single value or list, from the value's form and the type known so far. */
void SettleForm(ItemValue* v) {
    const cJSON* value = v->value;
    const bool list = cJSON_IsArray(value) && value->child;
    if (v->type == kNoType) {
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

/* One text entry in LMBCS: false, true, a number's "%g", a string; other
 * kinds are empty. Returns the bytes written to out (room: kTextMax + 1). */
WORD TextOf(const cJSON* node, char* out) {
    char number[64];
    const char* text = "";
    if (cJSON_IsFalse(node)) text = "false";
    else if (cJSON_IsTrue(node)) text = "true";
    else if (cJSON_IsNumber(node)) {
        snprintf(number, sizeof number, "%g", node->valuedouble);
        text = number;
    } else if (cJSON_IsString(node) && node->valuestring) text = node->valuestring;
    if (!*text) {
        out[0] = '\0';
        return 0;
    }
    return ConvertToLMBCS(nullptr, text, 0xFFFF, out, kTextMax + 1, NLS_CS_UTF8);
}

double NumberOf(const cJSON* node) {
    if (cJSON_IsTrue(node)) return 1;
    if (cJSON_IsNumber(node)) return node->valuedouble;
    if (cJSON_IsString(node)) return node->valuestring ? strtod(node->valuestring, nullptr) : node->valuedouble;
    return 0;
}

/* The value encoded by type into the scratch; its length in *length. */
STATUS Encode(LSXLsiSession* session, ItemValue* v, DWORD* length) {
    BYTE* scratch = reinterpret_cast<BYTE*>(session->scratch);
    memset(scratch, 0, 256);
    ByteWriter out(scratch, SESSION_SCRATCH_SIZE);
    const cJSON* value = v->value;
    const bool list = cJSON_IsArray(value) && value->child;
    std::vector<char> buffer(kTextMax + 1);
    char* text = buffer.data();
    switch (v->type) {
    case TYPE_TEXT: {
        WORD n = TextOf(value, text);
        out.Bytes(text, n);
        break;
    }
    case TYPE_TEXT_LIST: {
        if (!list) {
            v->type = TYPE_TEXT;
            break;
        }
        WORD count = (WORD)cJSON_GetArraySize(value);
        if (cJSON_GetArraySize(value) > 0xFFFF) return kValueTooBig;
        out.U16(count);
        size_t lengths = out.offset();
        out.Zeros((size_t)count * 2);
        WORD i = 0;
        for (const cJSON* e = value->child; e && out.ok(); e = e->next, ++i) {
            WORD n = TextOf(e, text);
            PutU16(scratch, SESSION_SCRATCH_SIZE, lengths + (size_t)i * 2, n);
            out.Bytes(text, n);
        }
        break;
    }
    case TYPE_NUMBER: {
        double d = NumberOf(value);
        out.Bytes(&d, sizeof d);
        break;
    }
    case TYPE_NUMBER_RANGE: {
        if (!list) {
            v->type = TYPE_NUMBER;
            double zero = 0;
            out.Bytes(&zero, sizeof zero);
            break;
        }
        if (cJSON_GetArraySize(value) > 0xFFFF) return kValueTooBig;
        out.U16((WORD)cJSON_GetArraySize(value));
        out.U16(0);
        for (const cJSON* e = value->child; e && out.ok(); e = e->next) {
            double d = NumberOf(e);
            out.Bytes(&d, sizeof d);
        }
        break;
    }
    case TYPE_TIME:
    case TYPE_TIME_RANGE: {
        TIMEDATE when{};
        if (!cJSON_IsString(value) || !value->valuestring ||
            !ConvertISODateToTIMEDATE(&when, value->valuestring, v->dateOnly ? 1 : 0))
            return kBadArgument;
        v->type = TYPE_TIME;
        out.Bytes(&when, sizeof when);
        break;
    }
    default:
        return kBadArgument;
    }
    /* A value beyond the scratch is refused whole, never cut. */
    if (!out.ok()) return kValueTooBig;
    *length = (DWORD)out.offset();
    return kOK;
}

void DeleteItems(NOTEHANDLE note, const char* name) {
    NSFItemDelete(note, name, (WORD)strlen(name));
}

}  // namespace

STATUS UpdateRESTItemFromJSON(OrvekDatabase* database, const cJSON* member, const char* itemName,
                              DWORD* changed) {
    NOTEHANDLE note = database ? database->CurrentNoteHandle() : NULLHANDLE;
    if (!note || !member) return kBadArgument;
    LSXLsiSession* session = database->session;
    if (!itemName) itemName = member->string;
    if (!itemName) return kOK;

    char name[kItemNameMax + 1];
    SessionCopyText(name, sizeof name, itemName[0] == '@' ? itemName + 1 : itemName);
    if (strcasecmp(name, "form") == 0) return kOK;

    ItemValue v;
    v.value = member;
    WORD storedType = 0;
    BLOCKID stored{};
    if (NSFItemInfo(note, name, (WORD)strlen(name), &stored, &storedType, nullptr, nullptr) == kOK) {
        WORD flags = 0;
        NSFItemQuery(note, stored, nullptr, 0, nullptr, &flags, nullptr, nullptr, nullptr);
        v.type = storedType == TYPE_MIME_PART ? TYPE_COMPOSITE : storedType;
        v.flags = flags;
    }

    const cJSON* typeName = nullptr;
    const cJSON* content = nullptr;
    if (cJSON_IsObject(member)) {
        typeName = Member(member, "type");
        content = Member(member, "content");
        if (!typeName && !content) v.formula = Member(member, "@evaluate");
        else if (cJSON_IsObject(content)) v.formula = Member(content, "@evaluate");
    }
    if (cJSON_IsNull(member)) {
        DeleteItems(note, name);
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
    if (v.type != TYPE_TEXT && v.type != TYPE_TEXT_LIST)
        v.flags &= (WORD)~(ITEM_READERS | ITEM_NAMES | ITEM_READWRITERS);
    if (v.type == TYPE_COMPOSITE) v.flags &= (WORD)~ITEM_SUMMARY;
    if (content) v.value = content;
    if (v.formula && v.type == kNoType) v.type = TYPE_TEXT;

    /* Rich text: the string is imported as HTML. A failed import is the
     * member's failure, so the note is not saved half-written. */
    if (v.type == TYPE_COMPOSITE && !v.formula) {
        if (!cJSON_IsString(v.value) || !v.value->valuestring) return kOK;
        STATUS status = ImportHTMLItem(session, note, name, v.value->valuestring);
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
        size_t formulaLength = strlen(v.formula->valuestring);
        if (formulaLength > 0xFFFF) return kValueTooBig;
        STATUS status = ComputeValueToFormulaString(session, note, v.formula->valuestring, (WORD)formulaLength,
                                                    &type);
        if (status != kOK) return status;
        length = session->scratch_length;
    } else {
        if (v.type != TYPE_TEXT && v.type != TYPE_TEXT_LIST && v.type != TYPE_NUMBER &&
            v.type != TYPE_NUMBER_RANGE && v.type != TYPE_TIME && v.type != TYPE_TIME_RANGE)
            return kOK;
        STATUS status = Encode(session, &v, &length);
        if (status != kOK) return status;
        type = v.type;
    }

    DeleteItems(note, name);
    if (changed) *changed = 1;
    return NSFItemAppend(note, v.flags, name, (WORD)strlen(name), type, session->scratch, length);
}
