/* Writing a field: its records through the record sink, its registration in
 * the note ("$Fields", a placeholder item under a free name), its VidedaScript
 * events as a "$$" source item and its JavaScript events as CDEVENT and
 * CDBLOBPART records. Texts too long for their buffers are refused before
 * anything is written; a record the sink refuses, or a failed registration,
 * ends the field with its status. */
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <vadav/item.h>

#include "base/bytes.h"
#include "base/status.h"
#include "records/chunkproc.h"
#include "records/fields.h"
#include "records/fonts.h"
#include "session/props.h"
#include "session/session.h"

namespace {

using Text = std::string;

constexpr WORD kEventSize = 32;
constexpr WORD kBlobFixed = 18;
constexpr WORD kBlobMax = 16000;
constexpr WORD kJavaScript = 4;

const char kEnteringPrefix[] = "VidedaScript:Entering:";
const char kExitingPrefix[] = "VidedaScript:Exiting:";
const char kJavaScriptPrefix[] = "Javascript:";

/* JavaScript event names with their EventType, in the order of comparison. */
const char* const kEventNames[] = {
    "OnClick",    "OnDblClick", "OnMouseDown", "OnMouseUp", "OnMouseOver", "OnMouseMove", "OnMouseOut",
    "OnKeyPress", "OnKeyDown",  "OnKeyUp",     "OnFocus",   "OnBlur",      "OnLoad",      "OnUnload",
    "Header",     "OnSubmit",   "OnReset",     "OnChange",  "OnError",     "OnHelp",      "OnSelect"};

bool StartsNoCase(const char* text, const char* prefix) {
    return text && strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

WORD Header(const BYTE* record, size_t at) { return ByteView(record, FIELD_RECORD_SIZE).U16Or(at, 0); }

/* A field record of its slot: written when its header has a length and the
 * signature named, an odd length padded with one zero byte (the header keeps
 * its length unless `evenHeader`). */
STATUS WriteSlot(BYTE* record, WORD signature, bool evenHeader, cd_generation_context* context) {
    WORD length = Header(record, 2);
    if (!length || Header(record, 0) != signature) return kOK;
    if (length & 1) {
        if (length + 1u > FIELD_RECORD_SIZE) return kBadArgument;
        record[length] = 0;
        ++length;
        if (evenHeader) PutU16(record, FIELD_RECORD_SIZE, 2, length);
    }
    return CopyCDUpdated(record, signature, length, context);
}

/* Replaces the CDFIELD's name by another (the description and choices move). */
bool RenameField(BYTE* field, const Text& name) {
    ByteView record(field, FIELD_RECORD_SIZE);
    size_t nameAt = CDFIELD_FIXED + record.U16Or(24, 0) + record.U16Or(26, 0) + record.U16Or(30, 0);
    WORD oldLength = record.U16Or(32, 0);
    size_t tail = (size_t)record.U16Or(34, 0) + record.U16Or(36, 0);
    WORD total = record.U16Or(2, 0);
    if (!record.Has(nameAt, oldLength + tail) || name.size() > 0xFFFF) return false;
    size_t newTotal = (size_t)total - oldLength + name.size();
    if (nameAt + name.size() + tail > FIELD_RECORD_SIZE || newTotal > 0xFFFF) return false;
    std::memmove(field + nameAt + name.size(), field + nameAt + oldLength, tail);
    std::memcpy(field + nameAt, name.data(), name.size());
    PutU16(field, FIELD_RECORD_SIZE, 32, (WORD)name.size());
    PutU16(field, FIELD_RECORD_SIZE, 2, (WORD)newTotal);
    return true;
}

Text FieldName(const BYTE* field) {
    ByteView record(field, FIELD_RECORD_SIZE);
    size_t at = CDFIELD_FIXED + record.U16Or(24, 0) + record.U16Or(26, 0) + record.U16Or(30, 0);
    WORD length = record.U16Or(32, 0);
    if (!record.Has(at, length)) return {};
    return Text(reinterpret_cast<const char*>(field) + at, length);
}

bool NoteHasItem(NOTEHANDLE note, const Text& name) {
    return NSFItemInfo(note, name.c_str(), (WORD)name.size(), nullptr, nullptr, nullptr, nullptr) == kOK;
}

/* A name the note has no item of: the name and 1, 2, ... (after an underscore
 * when it ends in a digit); 9999 when all are taken. */
Text FreeName(NOTEHANDLE note, const Text& name) {
    bool digit = !name.empty() && name.back() >= '0' && name.back() <= '9';
    char candidate[FIELD_NAME_MAX + 16];
    for (int n = 1; n <= 9999; ++n) {
        std::snprintf(candidate, sizeof candidate, digit ? "%.*s_%d" : "%.*s%d", (int)name.size(),
                      name.c_str(), n);
        if (!NoteHasItem(note, candidate)) break;
    }
    return candidate;
}

STATUS Register(NOTEHANDLE note, const Text& name) {
    STATUS status = NSFItemAppendTextList(note, "$Fields", name.c_str(), (WORD)name.size(), FALSE);
    if (status) return status;
    return NSFItemAppend(note, ITEM_PLACEHOLDER, name.c_str(), (WORD)name.size(), 0, nullptr, 0);
}

/* The VidedaScript source of the Entering and Exiting slots (either may be null). */
Text ScriptSource(const char* entering, const char* exiting) {
    std::vector<Text> lines = {"'++VidedaScript Development Environment:2:5:(Options):0:66",
                               "",
                               "'++VidedaScript Development Environment:2:5:(Forward):0:1",
                               "Declare Sub Entering(Source As Field)",
                               "",
                               "'++VidedaScript Development Environment:2:5:(Declarations):0:2",
                               "",
                               "'++VidedaScript Development Environment:2:2:BindEvents:1:129",
                               "Private Sub BindEvents(Byval Objectname_ As String)",
                               "  Static Source As FIELD",
                               "  Set Source = Bind(Objectname_)"};
    if (entering) lines.push_back("  On Event Entering From Source Call Entering");
    if (exiting) lines.push_back("  On Event Exiting From Source Call Exiting");
    lines.push_back("End Sub");
    auto sub = [&](const char* slot, size_t prefix, const char* header, const char* word,
                   const char* declaration) {
        Text code = slot + prefix;
        lines.push_back("");
        lines.push_back(header);
        if (stristr(code.c_str(), word)) {
            lines.push_back(code);
        } else {
            lines.push_back(declaration);
            lines.push_back(code);
            lines.push_back("End Sub");
        }
    };
    if (entering)
        sub(entering, sizeof kEnteringPrefix - 1, "'++VidedaScript Development Environment:2:2:Entering:1:12",
            "Sub Entering", "Sub Entering(Source As Field)");
    if (exiting)
        sub(exiting, sizeof kExitingPrefix - 1, "'++VidedaScript Development Environment:2:2:Exiting:1:12",
            "Sub Exiting", "Sub Exiting(Source As Field)");
    Text source;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) source += '\n';
        source += lines[i];
    }
    return source;
}

/* One JavaScript slot: its event type and code; type 0 for an unknown name. */
WORD JavaScriptEvent(const char* slot, Text* code) {
    const char* text = slot + sizeof kJavaScriptPrefix - 1;
    for (size_t i = 0; i < sizeof kEventNames / sizeof kEventNames[0]; ++i) {
        size_t n = std::strlen(kEventNames[i]);
        if (strncasecmp(text, kEventNames[i], n) != 0) continue;
        const char* start = text + n;
        if (*start) ++start; /* the one separator character */
        *code = start;
        return (WORD)(i + 1);
    }
    return 0;
}

STATUS WriteEvent(WORD eventType, const Text& code, cd_generation_context* context) {
    BYTE event[kEventSize] = {};
    PutU16(event, sizeof event, 0, SIG_CD_EVENT);
    PutU16(event, sizeof event, 2, kEventSize);
    PutU16(event, sizeof event, 8, eventType);
    PutU16(event, sizeof event, 10, kJavaScript);
    DWORD actionLength = (DWORD)code.size() + 1;
    PutU32(event, sizeof event, 12, actionLength);
    STATUS status = CopyCDUpdated(event, SIG_CD_EVENT, kEventSize, context);
    if (status) return status;
    WORD length = (WORD)(actionLength + (actionLength & 1));
    std::vector<BYTE> blob(kBlobFixed + length, 0);
    ByteWriter w(blob.data(), blob.size());
    w.U16(SIG_CD_BLOBPART);
    w.U16((WORD)blob.size());
    w.U16(SIG_CD_EVENT);
    w.U16(length);
    w.U16(kBlobMax);
    w.Zeros(8);
    w.Bytes(code.data(), code.size());
    return CopyCDUpdated(blob.data(), SIG_CD_BLOBPART, (DWORD)blob.size(), context);
}

}  // namespace

STATUS GenerateField(const char* name, const char* fontText, DWORD wrap, const char* mode,
                     chunkproc_info* info) {
    rtchunk_build_data* chunk = info ? info->chunk_data : nullptr;
    rtitem_fields* item = ItemFields(info ? info->generation.item : nullptr);
    if (!chunk || !item || !item->internal || !info->session || !info->session->internal || !mode)
        return kBadArgument;
    for (BYTE* buffer : chunk->field_records)
        if (!buffer) return kBadArgument;
    BYTE* field = chunk->field_records[FIELD_SLOT_FIELD];
    BYTE* control = chunk->field_records[FIELD_SLOT_EMBEDDEDCTL];
    BYTE* idname = chunk->field_records[FIELD_SLOT_IDNAME];
    cd_generation_context* c = &info->generation;
    NOTEHANDLE note = item->note_handle;
    const bool modify = strcasecmp(mode, "Modify") == 0 || strcasecmp(mode, "Render") == 0;
    const bool raw = strcasecmp(mode, "Raw") == 0;

    /* The events are read, and their texts measured, before anything is written. */
    const WORD slots = chunk->event_count < EVENT_STRING_SLOTS ? chunk->event_count : EVENT_STRING_SLOTS;
    const char* entering = nullptr;
    const char* exiting = nullptr;
    for (WORD i = 0; i < slots; ++i) {
        const char* slot = chunk->event_strings[i];
        if (StartsNoCase(slot, kEnteringPrefix)) entering = slot;
        if (StartsNoCase(slot, kExitingPrefix)) exiting = slot;
    }
    Text source = entering || exiting ? ScriptSource(entering, exiting) : Text();
    if (source.size() > FIELD_SCRIPT_MAX) return kBadArgument;
    for (WORD i = 0; i < slots; ++i) {
        Text code;
        if (StartsNoCase(chunk->event_strings[i], kJavaScriptPrefix) &&
            JavaScriptEvent(chunk->event_strings[i], &code) && code.size() > FIELD_EVENT_CODE_MAX)
            return kBadArgument;
    }

    /* Steps 1 and 2: the bracket and the records ahead of the CDFIELD. */
    WORD begun = Header(control, 2) ? SIG_CD_EMBEDDEDCTL : SIG_CD_FIELD;
    STATUS status = wrap ? GenerateCDBegin(begun, 0, c) : kOK;
    if (!status) status = WriteSlot(control, SIG_CD_EMBEDDEDCTL, false, c);
    if (!status) status = WriteSlot(chunk->field_records[FIELD_SLOT_EXT2FIELD], SIG_CD_EXT2_FIELD, false, c);
    if (!status) status = WriteSlot(chunk->field_records[FIELD_SLOT_EXTFIELD], SIG_CD_EXT_FIELD, false, c);
    if (status) return status;

    /* Steps 3 and 4: the name, registered under a free one unless modified. */
    Text fieldName = name ? Text(name) : FieldName(field);
    if (fieldName.size() > FIELD_NAME_MAX) fieldName.resize(FIELD_NAME_MAX);
    if (!modify && note) {
        if (NoteHasItem(note, fieldName)) {
            Text chosen = raw ? fieldName : FreeName(note, fieldName);
            if (!RenameField(field, chosen)) return kBadArgument;
            fieldName = chosen;
        }
        if ((status = Register(note, fieldName)) != 0) return status;
    }

    /* Step 5: the font. */
    if (fontText) {
        FONTID font = LoadU32(item->internal->text_template + 4);
        if (*fontText && ParseFontString(fontText, nullptr, c->item, info->font_override,
                                         info->font_override_apply) == 0) {
            _internal_SESS* s = info->session->internal;
            ApplyFontOverride(&font, &s->font_override_rgb, &s->font_override_color_flags,
                              &info->font_override[0], &info->font_override_apply[0]);
        }
        PutU32(field, FIELD_RECORD_SIZE, 20, font);
    }

    /* Step 6: the CDFIELD, its even length in its header too. */
    if ((status = WriteSlot(field, SIG_CD_FIELD, true, c)) != 0) return status;
    STATUS step = kOK;

    /* Step 7: the CDIDNAME made even for step 10. */
    WORD idLength = Header(idname, 2);
    if (idLength && Header(idname, 0) == SIG_CD_IDNAME && (idLength & 1) &&
        idLength + 1u <= FIELD_RECORD_SIZE) {
        idname[idLength] = 0;
        PutU16(idname, FIELD_RECORD_SIZE, 2, (WORD)(idLength + 1));
    }

    /* Step 8: VidedaScript events as the field's "$$" source item. */
    if (!source.empty() && note) {
        char item_name[FIELD_NAME_MAX + 8];
        std::snprintf(item_name, sizeof item_name, "$%s_O", fieldName.c_str());
        NSFItemDelete(note, item_name, (WORD)std::strlen(item_name));
        std::snprintf(item_name, sizeof item_name, "$$%s", fieldName.c_str());
        NSFItemDelete(note, item_name, (WORD)std::strlen(item_name));
        step = NSFItemAppend(note, ITEM_SIGN, item_name, (WORD)std::strlen(item_name), TYPE_TEXT,
                             source.data(), (DWORD)source.size());
    }

    /* Step 9: JavaScript events; an unknown name writes nothing and leaves 257. */
    for (WORD i = 0; i < slots; ++i) {
        const char* slot = chunk->event_strings[i];
        if (!StartsNoCase(slot, kJavaScriptPrefix)) continue;
        Text code;
        WORD eventType = JavaScriptEvent(slot, &code);
        if (!eventType) {
            step = kBadArgument;
            continue;
        }
        if ((status = WriteEvent(eventType, code, c)) != 0) return status;
        step = kOK;
    }

    /* Step 10: the CDIDNAME, unless a step before failed. */
    if (step == kOK && Header(idname, 2) && Header(idname, 0) == SIG_CD_IDNAME &&
        (status = CopyCDUpdated(idname, SIG_CD_IDNAME, Header(idname, 2), c)) != 0)
        return status;

    /* Step 11: the bracket's end and an empty text after the field. */
    if (wrap) {
        if ((status = GenerateCDEnd(begun, 0, c)) != 0) return status;
        return GenerateCDText("", 0, item->internal->text_template, c);
    }
    return kOK;
}
