/* The rich-text item ("rti") class of JSON-RPC: the property getters and
 * setters, run from the member table by value type, and the method
 * handlers, each reading its parameters by name and calling one operation
 * of the document's connected item. */
#include <string.h>

#include <cjson/cJSON.h>

#include "base/status.h"
#include "item/rtitem.h"
#include "jsonrpc/database.h"
#include "jsonrpc/engine.h"
#include "jsonrpc/jsondata.h"
#include "jsonrpc/members.h"
#include "jsonrpc/params.h"
#include "jsonrpc/rtchunk.h"
#include "jsonrpc/results.h"
#include "session/pool.h"
#include "session/session.h"

namespace {

/* The scratch's capacity as the getters use it. */
constexpr WORD kScratchText = 65341;

constexpr DWORD kFirstProperty = 1801, kLastProperty = 1840;
constexpr DWORD kLastMember = 2155;

/* How a property is read or written. */
enum class Form { kNone, kBool, kWord, kDword, kDouble, kText };

/* Rows whose handlers are not the ones their table type gives. */
const struct {
    DWORD id;
    Form get;
} kGetterExceptions[] = {
    {1803, Form::kWord}, /* ContainerType: a code, not a switch */
    {1806, Form::kNone}, /* FontColors */
    {1807, Form::kText}, /* FontFaces: the names joined by "," */
    {1817, Form::kNone}, /* TextAttributes */
    {1830, Form::kNone}, /* Everything */
    {1836, Form::kNone}, /* NonStandardFonts */
};

Form FormOfType(DWORD type) {
    switch (type) {
        case RPC_TYPE_SHORT:
            return Form::kBool;
        case RPC_TYPE_LONG:
            return Form::kDword;
        case RPC_TYPE_DOUBLE:
            return Form::kDouble;
        case RPC_TYPE_TEXT:
            return Form::kText;
        default:
            return Form::kNone;
    }
}

const gproperty_info* PropertyRow(DWORD memberId) {
    const rpc_member_tables* tables = JSONRPCTablesOf(kRpcItem);
    for (size_t i = 0; tables && i < tables->property_count; ++i)
        if (tables->properties[i].name && tables->properties[i].id == memberId) return &tables->properties[i];
    return nullptr;
}

Form GetterForm(const gproperty_info& row) {
    for (const auto& e : kGetterExceptions)
        if (e.id == row.id) return e.get;
    return FormOfType(row.type);
}

/* Rows the item reads but takes no value for (a set would change nothing
 * and answer as if it had): Theme, DefaultFormName, FormName. */
const DWORD kNotSettable[] = {1837, 1838, 1839};

/* Read-only rows, rows without a getter and the rows above have no setter;
 * the others are written as their table type says. */
Form SetterForm(const gproperty_info& row) {
    if (row.flags & 0x10001u) return Form::kNone;
    for (DWORD id : kNotSettable)
        if (row.id == id) return Form::kNone;
    if (GetterForm(row) == Form::kNone) return Form::kNone;
    const Form form = FormOfType(row.type);
    return form == Form::kBool || form == Form::kDouble || form == Form::kText ? form : Form::kNone;
}

long GetProperty(OrvekRTItem* item, const gproperty_info& row, const cJSON* id, DWORD store) {
    LSXLsiSession* session = item->session;
    const NOTEHANDLE note = item->note_handle;
    switch (GetterForm(row)) {
        case Form::kText:
            session->scratch_length = kScratchText;
            session->scratch_length = item->GetPropertyText(row.name, session->scratch, kScratchText);
            SetResultAsTEXT(session, id, session->scratch, store, note);
            return 1;
        case Form::kBool:
            SetResultAsBOOL(session, id, (int)item->GetPropertyNumber(row.name), store, note);
            return 1;
        case Form::kWord:
            SetResultAsWORD(session, id, (WORD)(int)item->GetPropertyNumber(row.name), store, note);
            return 1;
        case Form::kDword:
            SetResultAsDWORD(session, id, (DWORD)(unsigned long long)item->GetPropertyNumber(row.name), store,
                             note);
            return 1;
        case Form::kDouble:
            SetResultAsDOUBLE(session, id, item->GetPropertyNumber(row.name), store, note);
            return 1;
        case Form::kNone:
            break;
    }
    return kRpcInvalidRequest;
}

long SetProperty(OrvekRTItem* item, const gproperty_info& row, const cJSON* params) {
    LSXLsiSession* session = item->session;
    const NOTEHANDLE note = item->note_handle;
    switch (SetterForm(row)) {
        case Form::kText: {
            ParamText value(session, note, params, row.name);
            if (!value) return kRpcInvalidParams;
            /* A value the item names as unusable (a formula that does not
             * compile) is refused, not answered as set. */
            item->error_detail = 0;
            if (!item->SetPropertyText(row.name, value.get(), 0) && item->error_detail == kClassBadArgument)
                return RtcRefused(kBadArgument);
            return 0;
        }
        case Form::kBool:
            item->SetPropertyNumber(row.name, GetParamAsBOOL(session, note, params, row.name, 0));
            return 0;
        case Form::kDouble:
            item->SetPropertyNumber(row.name, GetParamAsNUMBER(session, note, params, row.name, 0.0));
            return 0;
        default:
            return kRpcInvalidRequest;
    }
}

/* ---- Methods ---- */

/* The parameters of a method, read by name from the request. */
struct Params {
    OrvekRTItem* item;
    const cJSON* params;
    ParamText Text(const char* name) const { return ParamText(item->session, item->note_handle, params, name); }
    int Bool(const char* name) const { return GetParamAsBOOL(item->session, item->note_handle, params, name, 0); }
    DWORD Dword(const char* name) const {
        return GetParamAsDWORD(item->session, item->note_handle, params, name, 0);
    }
};

/* A text an item operation returned (UTF-8, as the export engine and the
 * JSON parser give it), written as the result and released. */
long TextResult(OrvekRTItem* item, char* text, const cJSON* id, DWORD store) {
    SetResultAsUTF8(item->session, id, text ? text : "", store, item->note_handle);
    if (text) ORVEK_FREE(item->session, text);
    return 1;
}

long Connect(const Params& p) {
    ParamText server = p.Text("server");
    if (!server) return kRpcInvalidParams;
    ParamText path = p.Text("filePath");
    if (!path) return kRpcInvalidParams;
    ParamText note = p.Text("idStr");
    if (!note) return kRpcInvalidParams;
    ParamText field = p.Text("fieldname");
    if (!field) return kRpcInvalidParams;
    const int create = p.Bool("createFlag");
    ParamText properties = p.Text("properties");
    /* A database or note the user may not open, or that is not there, is
     * the request's error; the item stays where it was. */
    if (const WORD status = p.item->Connect(server.get(), path.get(), note.get(), field.get(), create,
                                            properties.get()))
        return JSONRPCRefusal(status);
    return 0;
}

/* The design-element connections: server, path, the element's name under
 * its own parameter name, and an optional name for a copy. */
using DesignConnect = WORD (OrvekRTItem::*)(const char*, const char*, const char*, const char*);

long ConnectDesign(const Params& p, const char* nameParam, DesignConnect connect) {
    ParamText server = p.Text("server");
    if (!server) return kRpcInvalidParams;
    ParamText path = p.Text("filePath");
    if (!path) return kRpcInvalidParams;
    ParamText name = p.Text(nameParam);
    if (!name) return kRpcInvalidParams;
    ParamText cloned = p.Text("clonedName");
    if (const WORD status = (p.item->*connect)(server.get(), path.get(), name.get(), cloned.get()))
        return JSONRPCRefusal(status);
    return 0;
}

/* A note handle from the request, accepted only when this request holds
 * that note open; any other fails the operation as a bad handle. */
bool HeldNote(OrvekDatabase* database, OrvekRTItem* item, DWORD handle) {
    if (database->HoldsNote(handle)) return true;
    item->last_status = (WORD)kInvalidHandle;
    return false;
}

/* A handle of a note the request does not hold: the caller is told which
 * one it may name. */
long RefuseNoteNotHeld() {
    JSONRPCRefusal(kBadArgument, "the handle names no note of this request (only the document's own note)");
    return kRpcInvalidParams;
}

long CopyBackend(OrvekDatabase* database, const Params& p) {
    const DWORD handle = p.Dword("handle");
    ParamText field = p.Text("fieldname");
    if (!field) return kRpcInvalidParams;
    const int overwrite = p.Bool("overwrite_Flag");
    /* A note that is not the route's, or a copy that failed, is answered as
     * refused, not as copied. */
    if (!HeldNote(database, p.item, handle)) return RefuseNoteNotHeld();
    if (const WORD status = p.item->CopyBackend(handle, field.get(), overwrite)) return RtcRefused(status);
    return 0;
}

long RenderNoteBackend(OrvekDatabase* database, const Params& p) {
    const DWORD handle = p.Dword("handle");
    ParamText form = p.Text("formNameOverride");
    ParamText properties = p.Text("properties");
    /* A note that is not the route's, a form not found or a rendering that
     * failed is answered as refused, not as rendered. */
    if (!HeldNote(database, p.item, handle)) return RefuseNoteNotHeld();
    if (const WORD status = p.item->RenderNoteBackend(handle, form.get(), properties.get()))
        return RtcRefused(status);
    return 0;
}

/* Header and footer: text required, font and face optional. */
using PageText = WORD (OrvekRTItem::*)(const char*, const char*, const char*);

long SetPageText(const Params& p, PageText set) {
    ParamText text = p.Text("text");
    if (!text) return kRpcInvalidParams;
    ParamText font = p.Text("font");
    ParamText face = p.Text("fontName");
    (p.item->*set)(text.get(), font.get(), face.get());
    return 0;
}

long LinkMatching(const Params& p) {
    ParamText server = p.Text("server");
    if (!server) return kRpcInvalidParams;
    ParamText path = p.Text("filePath");
    if (!path) return kRpcInvalidParams;
    ParamText view = p.Text("viewname");
    if (!view) return kRpcInvalidParams;
    ParamText field = p.Text("fieldname");
    if (!field) return kRpcInvalidParams;
    ParamText field2 = p.Text("fieldname2");
    ParamText properties = p.Text("properties");
    p.item->LinkMatching(server.get(), path.get(), view.get(), field.get(), field2.get(), properties.get());
    return 0;
}

long SuggestOutputFormat(const Params& p) {
    ParamText goal = p.Text("goal");
    if (!goal) return kRpcInvalidParams;
    ParamText properties = p.Text("properties");
    if (!properties) return kRpcInvalidParams;
    ParamText fallback = p.Text("defaultFormat");
    p.item->SuggestOutputFormat(goal.get(), properties.get(), fallback.get());
    return 0;
}

long UpdateWithJSON(const Params& p) {
    ParamText type = p.Text("sourceType");
    if (!type) return kRpcInvalidParams;
    ParamText source = p.Text("source");
    if (!source) return kRpcInvalidParams;
    ParamText properties = p.Text("properties");
    /* An update that failed (an unknown source type, a source that does not
     * parse, a note it does not name) is the request's error. */
    if (const WORD status = p.item->UpdateWithJSON(type.get(), source.get(), properties.get()))
        return RefuseJSONSource(status, source.get(),
                                "the source is to be a document object, or an array of them, whose members are items");
    return 0;
}

long UnstoreForm(const Params& p, const cJSON* id, DWORD store) {
    ParamText properties = p.Text("properties");
    if (!properties) return kRpcInvalidParams;
    const WORD status = p.item->UnstoreForm(properties.get());
    SetResultAsBOOL(p.item->session, id, status != 0, store, p.item->note_handle);
    return 1;
}

long GetJSON(const Params& p, const cJSON* id, DWORD store) {
    ParamText items = p.Text("itemList");
    if (!items) return kRpcInvalidParams;
    ParamText properties = p.Text("properties");
    return TextResult(p.item, p.item->GetJSON(items.get(), properties.get()), id, store);
}

long JSONScript(const Params& p, const cJSON* id, DWORD store) {
    ParamText script = p.Text("script");
    if (!script) return kRpcInvalidParams;
    const int saveOnFinish = p.Bool("saveOnFinish");
    ParamText properties = p.Text("properties");
    char* answer = p.item->JSONScript(script.get(), saveOnFinish, properties.get());
    if (answer) return TextResult(p.item, answer, id, store);
    /* Scripts are not run (the item's script member answers no text): an
     * empty text would tell the client its script ran. */
    return JSONRPCRefusal(kNotSupported, "scripts are not run");
}

long AppendFieldsWithJSON(const Params& p, const cJSON* id, DWORD store) {
    ParamText script = p.Text("script");
    if (!script) return kRpcInvalidParams;
    ParamText properties = p.Text("properties");
    if (!properties) return kRpcInvalidParams;
    ParamText labels = p.Text("col1Properties");
    ParamText fields = p.Text("col2Properties");
    return TextResult(p.item,
                      p.item->AppendFieldsWithJSON(script.get(), properties.get(), labels.get(), fields.get()), id,
                      store);
}

long Method(OrvekDatabase* database, OrvekRTItem* item, DWORD memberId, const cJSON* params, const cJSON* id,
            DWORD store) {
    /* These four test for their params member before anything else. */
    switch (memberId) {
        case 2127:
        case 2153:
        case 2154:
        case 2155:
            if (!params) return kRpcInvalidParams;
            break;
        default:
            break;
    }
    if (!item) return kRpcNoItem;
    const Params p{item, params};
    switch (memberId) {
        case 2102:
            return Connect(p);
        case 2106:
            return CopyBackend(database, p);
        case 2110: {
            ParamText face = p.Text("font_Name");
            if (!face) return kRpcInvalidParams;
            item->DefineFont(face.get());
            return 0;
        }
        case 2113:
            /* A save the store refused is an error, not a null result. */
            if (const WORD status = item->Save(p.Bool("allowMalformed"))) return JSONRPCRefusal(status);
            return 0;
        case 2114:
            return SetPageText(p, &OrvekRTItem::SetFooter);
        case 2115:
            return SetPageText(p, &OrvekRTItem::SetHeader);
        case 2116:
            return ConnectDesign(p, "name", &OrvekRTItem::ConnectFormBody);
        case 2117:
            return ConnectDesign(p, "name", &OrvekRTItem::ConnectPageBody);
        case 2118:
            item->Commit();
            return 0;
        case 2119:
            return ConnectDesign(p, "imageName", &OrvekRTItem::ConnectImageResource);
        case 2120:
            item->ClearStyleMappings();
            return 0;
        case 2122:
            return ConnectDesign(p, "fieldname", &OrvekRTItem::ConnectSharedField);
        case 2127:
            return UnstoreForm(p, id, store);
        case 2137:
            return ConnectDesign(p, "resourceName", &OrvekRTItem::ConnectFileResource);
        case 2138:
            return ConnectDesign(p, "xpageName", &OrvekRTItem::ConnectXPage);
        case 2139:
            return ConnectDesign(p, "controlName", &OrvekRTItem::ConnectCustomControl);
        case 2140:
            return SuggestOutputFormat(p);
        case 2145:
            return LinkMatching(p);
        case 2150:
            return RenderNoteBackend(database, p);
        case 2152:
            return UpdateWithJSON(p);
        case 2153:
            return GetJSON(p, id, store);
        case 2154:
            return JSONScript(p, id, store);
        case 2155:
            return AppendFieldsWithJSON(p, id, store);
        default:
            return kRpcInvalidRequest;
    }
}

}  // namespace

long JSONDispatchORTItemMethod(OrvekDatabase* database, DWORD memberId, WORD kind, const cJSON* params,
                               const cJSON* id, DWORD store) {
    if (!database || memberId < kFirstProperty || memberId > kLastMember) return kRpcInvalidRequest;
    OrvekRTItem* item = database->current_document ? database->current_document->item : nullptr;
    if (memberId > kLastProperty) return Method(database, item, memberId, params, id, store);
    const gproperty_info* row = PropertyRow(memberId);
    if (!row) return kRpcInvalidRequest;
    if (!item) return kRpcNoItem;
    if (kind == kRpcGet) return GetProperty(item, *row, id, store);
    if (kind == kRpcSet) return SetProperty(item, *row, params);
    return kRpcInvalidRequest;
}
