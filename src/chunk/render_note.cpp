/* A document rendered through its form into a rich-text item: the form's
 * body with its subforms in place, the document's rich-text items in place
 * of the form's rich-text fields and the other fields' values (operation
 * 88), or the platform's rendering; then the form's background and the
 * document's links. Written with the chunk engine, which it drives. */
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include <vadav/cdrecords.h>
#include <vadav/compound.h>
#include <vadav/design.h>
#include <vadav/env.h>
#include <vadav/item.h>
#include <vadav/note.h>

#include "base/heap.h"
#include "base/bytes.h"
#include "base/handles.h"
#include "base/status.h"
#include "chunk/chunk.h"
#include "chunk/field_ops.h"
#include "item/rtitem.h"
#include "records/records.h"
#include "session/colours.h"
#include "session/dbaccess.h"
#include "session/design.h"
#include "session/session.h"

namespace {

// Draws one document into a rich-text item: finds the form, then either builds the text from it
// with chunk operations or leaves the drawing to CompoundTextAddRenderedNote. The overload taking
// a form name resolves it to a note handle and passes that to the overload that does the work. On
// the chunk path the order matters: subforms are flattened in the form's $Body before that body is
// copied, rich-text fields are filled next, and one last pass renders the other fields. Operations
// exchange names and handles with these helpers through session buffers. Background and links
// follow, the links only while last_status is zero.
constexpr DWORD kRenderedForm = 2829;
// FixupRichText passes the same pair, operation 2362 with 2828 as its first operand, for
// FIXUP_SELF_CONTAINED_LINKS. The call made with these two constants is therefore that one, not
// the record repair that runs as operation 2828.
constexpr WORD kCopyItem = 2357, kCopySubform = 2358, kRemove = 2366, kTargetProperties = 2436,
               kRepair = 2362, kRepairKind10 = 2828;
constexpr size_t kNameRoom = 132;
constexpr WORD kFormNameRoom = 64;
constexpr WORD kColorRecord = 0x00D2;
constexpr unsigned kMostSubforms = 256;
/* The object reader and its subform-name property. */
constexpr WORD kObjectRead = 87;
constexpr DWORD kSubformName = 2657;

}  // namespace

// Without the property the result is 0; with any value at all bit 1 is set, so "none" gives 1 and
// stays distinct from an absent property.
DWORD FormulaTrueFlags(LSXLsiSession* session, const char* properties) {
    const char* value = properties ? session->GetProperty(properties, "FormulaTrue") : nullptr;
    if (!value) return 0;
    std::string v = value;
    for (char& c : v) c = (char)tolower((unsigned char)c);
    DWORD flags = 1;
    // 191 is bit 1 joined with every value in the table below; bit 64 is not among them. Only the
    // exact value "all" matches here: "all, new" goes on to the word search, where just "new"
    // counts, giving 3.
    if (v == "all") return flags | 191;
    if (v == "none") return flags;
    struct Word {
        const char* text;
        DWORD value;
    } const words[] = {{"new", 2},  {"load", 4},  {"calc", 8},  {"comput", 8},
                       {"mail", 16}, {"save", 32}, {"edit", 48}, {"this", 128}};
    // Words are found anywhere in the value, so separators don't matter and "comput" covers
    // "computed". The value for "edit" contains the bits of "mail" and "save": "Load, Edit" gives
    // 1 | 4 | 48 = 53.
    for (const Word& w : words)
        if (v.find(w.text) != std::string::npos) flags |= w.value;
    return flags;
}

namespace {

bool Yes(LSXLsiSession* session, const char* properties, const char* key) {
    const char* value = properties ? session->GetProperty(properties, key) : nullptr;
    return value && strcasecmp(value, "yes") == 0;
}

bool HasItem(NOTEHANDLE note, const char* name) {
    return NSFItemInfo(note, name, (WORD)strlen(name), nullptr, nullptr, nullptr, nullptr) == kOK;
}

/* The name a chunk's first field gives (GetTargetProperties "FIELD",
 * "FieldName"); empty when none. */
std::string FieldNameOf(OrvekRTChunk* chunk) {
    LSXLsiSession* session = chunk->session;
    // The operation answers in scratch and its status is not looked at, so the buffer is emptied
    // first; otherwise a failed call would return the name of an earlier field.
    session->scratch[0] = '\0';
    session->scratch_length = 0;
    chunk->AlterRichText(kTargetProperties, 0, TARGETTYPE_FIELD, 0, 0, nullptr, nullptr, nullptr, nullptr);
    const std::string text(session->scratch, strnlen(session->scratch, session->scratch_length));
    const size_t eq = text.find('=');
    std::string name = eq == std::string::npos ? std::string() : text.substr(eq + 1);
    if (name.size() >= kNameRoom) name.resize(kNameRoom - 1);
    return name;
}

/* Every rich-text field of the item replaced by the document's item of that
 * name; a field the document has no item for stays. */
void FillRichTextFields(OrvekRTItem* item, NOTEHANDLE document) {
    LSXLsiSession* session = item->session;
    _internal_SESS* in = session->internal;
    DBHANDLE documentDb = NULLHANDLE;
    NSFNoteGetInfo(document, _NOTE_DB, &documentDb);
    // The number advances only past fields that stay. With fields A, B and C and no document item
    // for B, A is replaced at 1, B is passed over at 1, C is replaced at 2, and the next "RTField
    // 2" does not exist, which ends the loop.
    for (unsigned n = 1;;) {
        char definition[32];
        snprintf(definition, sizeof definition, "RTField %u", n);
        OrvekRTChunk* field = item->DefineChunk(definition);
        if (!field) break;
        if (!field->Exists()) {
            delete field;
            break;
        }
        const std::string name = FieldNameOf(field);
        bool replaced = false;
        if (!name.empty() && HasItem(document, name.c_str())) {
            /* A MIME field is drawn as rich text converted the way its item
             * alone is, in a copy of the document, which stays as it was. */
            NOTEHANDLE source = document;
            // Declared before the item connected to it, so that it is destroyed after that item.
            ScopedNote copy;
            OrvekRTItem converted(session);
            // The copy becomes the source only when every step succeeds; after any failure the
            // document's own item is used.
            if (GetFieldDatatype(document, name.c_str()) == TYPE_MIME_PART &&
                NSFNoteCopy(document, copy.Out()) == kOK &&
                converted.ConnectBackend(copy.get(), name.c_str(), 0) == kOK && converted.is_connected &&
                converted.Commit() == kOK)
                source = copy.get();
            // The copy operation takes its source from these session fields. They are cleared
            // straight afterwards because the note handle may belong to the local copy, which does
            // not outlive this block.
            in->append_source_db = documentDb;
            in->append_source_note = source;
            SessionCopyText(in->append_name, sizeof in->append_name, name.c_str());
            field->append_at_end = CHUNK_APPEND;
            const WORD status =
                field->AlterRichText(kCopyItem, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
            in->append_name[0] = '\0';
            in->append_source_note = NULLHANDLE;
            in->append_source_db = NULLHANDLE;
            if (status == kOK || status == kNoChange) {
                // The copied text was appended behind the field, so the same definition still
                // finds the field itself. It is defined afresh because the item has changed since
                // the first chunk was made.
                OrvekRTChunk* again = item->DefineChunk(definition);
                if (again) {
                    // Only a confirmed removal keeps the number where it is; if the field were
                    // still there, the loop would replace it again without end.
                    replaced = again->AlterRichText(kRemove, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr) == kOK;
                    delete again;
                }
            }
            item->Commit();
        }
        delete field;
        /* The next field now stands where the replaced one was. */
        if (!replaced) ++n;
    }
}

/* The form's paper colour, its RGB colour and background items, where the
 * item's note has none of its own. */
void CopyBackground(OrvekRTItem* item, NOTEHANDLE form) {
    NOTEHANDLE target = item->note_handle;
    // Palette index 1 and a colour without flag bit 1 both mean there is nothing to copy, so these
    // starting values write no item.
    WORD palette = 1;
    COLOR_VALUE color{};
    GetBackgroundFormColorComponents(form, &palette, &color);
    if (palette != 1 && !HasItem(target, "$PaperColor")) {
        NUMBER number = palette;
        NSFItemAppend(target, ITEM_SUMMARY, "$PaperColor", 11, TYPE_NUMBER, &number, sizeof number);
    }
    if ((color.Flags & 0x0001) && !HasItem(target, "$PaperColorEx")) {
        // One composite record of eight bytes: signature byte, length byte, two bytes of flags,
        // four colour components.
        BYTE record[2 + sizeof(COLOR_VALUE)] = {};
        record[0] = BYTE(kColorRecord);
        record[1] = BYTE(sizeof record);
        StoreU16(record + 2, color.Flags);
        record[4] = color.Component1;
        record[5] = color.Component2;
        record[6] = color.Component3;
        record[7] = color.Component4;
        NSFItemAppend(target, 0, "$PaperColorEx", 13, TYPE_COMPOSITE, record, sizeof record);
    }
    for (const char* name : {"$BackgroundR5", "$Background"}) {
        BLOCKID found{};
        if (NSFItemInfo(form, name, (WORD)strlen(name), &found, nullptr, nullptr, nullptr) == kOK &&
            !HasItem(target, name))
            NSFItemCopy(target, found);
    }
}

/* Every item of that name of one note appended to another with its type. */
void AppendItemsNamed(NOTEHANDLE from, const char* name, const char* as, NOTEHANDLE to) {
    BLOCKID item{}, value{};
    WORD type = 0;
    DWORD length = 0;
    STATUS status = NSFItemInfo(from, name, (WORD)strlen(name), &item, &type, &value, &length);
    while (status == kOK) {
        // An item value starts with its two-byte data type, which NSFItemAppend takes as a
        // separate argument. Both the pointer and the length therefore skip it: a value of 10
        // bytes is appended as 8.
        if (length >= 2) {
            LockedValue locked(value);
            if (locked) NSFItemAppend(to, 0, as, (WORD)strlen(as), type, locked.as<BYTE>() + 2, length - 2);
        }
        status = NSFItemInfoNext(from, item, name, (WORD)strlen(name), &item, &type, &value, &length);
    }
}

}  // namespace

WORD OrvekRTItem::RenderNoteBackend(NOTEHANDLE note, NOTEHANDLE formNote, const char* properties) {
    if (!note) {
        last_status = (WORD)kItemNotFound;
        error_detail = kClassExport;
        return last_status;
    }
    last_status = 0;
    DBHANDLE documentDb = NULLHANDLE;
    NSFNoteGetInfo(note, _NOTE_DB, &documentDb);
    ScopedNote opened;
    NOTEHANDLE form = formNote;
    if (!form) {
        // The document's Form item decides, and the database's default form is used only when that
        // item yields no text. The buffer must hold at least kFormNameRoom bytes.
        char name[DEFAULT_FORM_NAME_SIZE] = {0};
        if (NSFItemGetText(note, "Form", name, kFormNameRoom) == 0) {
            if (STATUS status = GetDefaultFormName(documentDb, name)) {
                last_status = (WORD)status;
                error_detail = kClassExport;
                return last_status;
            }
        }
        NOTEID formId = 0;
        if (!FormExists(session, documentDb, name, &formId)) {
            last_status = (WORD)kItemNotFound;
            error_detail = kClassExport;
            return last_status;
        }
        if (STATUS status = NSFNoteOpen(documentDb, formId, 0, opened.Out())) {
            last_status = (WORD)status;
            error_detail = kClassExport;
            return last_status;
        }
        form = opened.get();
    }

    if (!Yes(session, properties, "NativeRender")) {
        // The subforms are expanded in the form note's own $Body, also when the caller passed the
        // handle. The commit must precede CopyFromBackend, which reads $Body from that note again.
        // If connecting fails, the body is copied with its subforms unexpanded.
        OrvekRTItem* body = new (kCounted) OrvekRTItem(session);
        if (body) {
            if (body->ConnectBackend(form, "$Body", 1) == kOK) {
                body->FlattenForm(note);
                body->Commit();
            }
            delete body;
        }
        CopyFromBackend(form, "$Body", 0);
        ReconnectBackendInternal();
        FillRichTextFields(this, note);
        if (!default_chunk) default_chunk = DefineChunk("Everything");
        Commit();
        if (default_chunk) {
            // Formulas in the fields are evaluated against the document, not the note that
            // receives the text.
            evaluation_note = note;
            const WORD status = default_chunk->AlterRichText(kRenderFields, kRenderedForm, note,
                                                             FormulaTrueFlags(session, properties), 0, nullptr, nullptr,
                                                             nullptr, nullptr);
            // An item with nothing to render is no failure; any other status is kept and later
            // stops the links from being copied.
            if (status != kOK && status != kNoChange) last_status = status;
            Commit();
        }
    } else {
        DHANDLE context = NULLHANDLE;
        STATUS status = CompoundTextCreate(note_handle, field_name, &context);
        if (status) {
            AddInLogMessageText("%s: Failed to create context to render note.", status, session->product_name);
            last_status = (WORD)status;
            error_detail = kClassRendering;
        } else {
            status = CompoundTextAddRenderedNote(context, note, form, 0);
            if (status) {
                last_status = (WORD)status;
                AddInLogMessageText("%s: Failed to render note.", status, session->product_name);
            }
            if (CompoundTextClose(context, nullptr, nullptr, nullptr, 0)) CompoundTextDiscard(context);
        }
        // A failed rendering still leaves an item in the note for the reconnect below.
        if (last_status) CreateBlankRichTextItem();
        ReconnectBackendInternal();
    }

    CopyBackground(this, form);
    // The test on $Links guards both lists, so rendering into a note that already has links adds
    // none.
    if (is_connected && last_status == 0 && !HasItem(note_handle, "$Links")) {
        AppendItemsNamed(note, "$Links", "$Links", note_handle);
        AppendItemsNamed(form, "$FormLinks", "$FormLinks", note_handle);
    }
    return last_status;
}

WORD OrvekRTItem::RenderNoteBackend(NOTEHANDLE note, const char* formName, const char* properties) {
    if (!note) return last_status = (WORD)kNotFound;
    // The cast selects the handle overload; a bare zero could also convert to a null form name and
    // make the call ambiguous.
    if (!formName || !*formName) return RenderNoteBackend(note, NOTEHANDLE(NULLHANDLE), properties);
    DBHANDLE documentDb = NULLHANDLE;
    NSFNoteGetInfo(note, _NOTE_DB, &documentDb);
    NOTEID formId = 0;
    DBHANDLE where = documentDb;
    STATUS status = NIFFindDesignNoteExt(documentDb, formName, NOTE_CLASS_FORM, "-U-W", &formId, 0);
    // The item's own database is tried only when the document's has no such form and the two
    // differ. The form is then opened from whichever database gave the note ID.
    if (status && db_handle && db_handle != documentDb) {
        where = db_handle;
        status = NIFFindDesignNoteExt(db_handle, formName, NOTE_CLASS_FORM, "-U-W", &formId, 0);
    }
    if (status) return last_status = (WORD)status;
    ScopedNote form;
    if ((status = NSFNoteOpenExt(where, formId, OPEN_MARK_READ, form.Out())) != kOK)
        return last_status = (WORD)status;
    return RenderNoteBackend(note, form.get(), properties);
}

// Each pass handles the first subform and removes its reference, so the next one, including any
// brought in by the copied text, becomes "Subform 1".
WORD OrvekRTItem::FlattenForm(NOTEHANDLE note) {
    evaluation_note = note;
    if (default_chunk)
        default_chunk->AlterRichText(kRepair, kRepairKind10, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    OrvekRTChunk* subform = DefineChunk("Subform 1");
    /* A subform that holds itself would be put in place without end. */
    for (unsigned placed = 0; subform && subform->Exists() && placed < kMostSubforms; ++placed) {
        char name[kNameRoom] = {0};
        // Emptied so that a failed read gives an empty name rather than an older message.
        session->message_buffer[0] = '\0';
        subform->AlterRichText(kObjectRead, kSubformName, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
        SessionCopyText(name, sizeof name, session->message_buffer);
        // A subform with no name or one chosen by formula is not expanded; its reference is just
        // removed.
        if (name[0] && strncasecmp(name, "Formula:", 8) != 0 && strcasecmp(name, "[Formula]") != 0) {
            subform->append_at_end = CHUNK_APPEND;
            subform->AlterRichText(kCopySubform, 0, 0, 0, 0, name, nullptr, nullptr, nullptr);
            Commit();
            delete subform;
            subform = DefineChunk("Subform 1");
            if (!subform) break;
        }
        // Stopping here matters, since a reference that stays would be found and expanded again on
        // the next pass.
        if (subform->AlterRichText(kRemove, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr) != kOK) break;
        Commit();
        delete subform;
        subform = DefineChunk("Subform 1");
    }
    delete subform;
    evaluation_note = note_handle;
    return 0;
}
