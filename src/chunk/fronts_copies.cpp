/* Fronts that copy rich text in (other items, design bodies, import files,
 * HTML, attachments, resources) and that remove parts of the chunk. Files
 * are read by the engine's actions, below the import folder only. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include <vadav/item.h>
#include <vadav/note.h>

#include "attach/graphics.h"
#include "base/status.h"
#include "chunk/fronts.h"
#include "item/rtitem.h"
#include "session/dbaccess.h"
#include "session/design.h"
#include "session/outpaths.h"
#include "session/props.h"
#include "session/session.h"
#include "session/zipstore.h"

namespace {

// Turns each request into one or more engine operations run through AlterRichText, where the
// operation number selects the work. Several copies take two runs: the first leaves a base in the
// session's append_pabid_base, the second takes it as an operand, with status cleared between
// them. Source handles, property text and the append flag travel in session or chunk fields, so
// they are set just before a run and put back or cleared after it. Some fronts return 0 whatever
// the engine answered and leave the outcome to status.
constexpr WORD kProbe = 1, kPabidBase = 37, kImport = 2352, kCopyItem = 2357, kSubformBody = 2358,
               kRemove = 2366, kRemoveHotspots = 2389, kRemoveLinks = 2390, kRemoveSections = 2391,
               kResource = 2424, kRemoveFields = 2430, kHTML = 2448, kFormBody = 2808, kPageBody = 2809,
               kAttach = 2812, kRename = 2815;
constexpr DWORD kBaseForBodies = 2, kBaseForCopies = 3, kBaseForNamedItems = 5;
constexpr WORD kCopyChunk = 2356, kRenderFields = 88, kAttachmentIcon = 2814, kGraphicDimensions = 2827,
               kFieldsToEditor = 71, kFieldToNotMime = 72;
constexpr DWORD kLastRecordProbe = 2321, kRenderedForm = 2829;
/* The note's "Form" item is read up to this many bytes. */
constexpr WORD kFormItemRoom = 131;
constexpr WORD kCopyFailed = 20014;

// Without item fields or a note handle the answer is false, and Remove then skips its probe.
bool NoteHasItem(OrvekRTItem* item, const char* name) {
    rtitem_fields* fields = ItemFields(item);
    return fields && fields->note_handle && NSFItemIsPresent(fields->note_handle, name, WORD(strlen(name)));
}

// Copies a design body for the subform, page and form fronts. No name means no work: 0 comes back
// and status keeps its earlier value.
WORD Body(OrvekRTChunk* chunk, DWORD append, WORD operation, const char* name) {
    if (!name || !*name) return 0;
    AppendScope scope(chunk, append);
    chunk->AlterRichText(kPabidBase, kBaseForBodies, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    // An error left by the base run must not be taken for the copy's. The base is read from the
    // session only after that run, so the two calls cannot change places.
    chunk->status = 0;
    return chunk->AlterRichText(operation, chunk->session->internal->append_pabid_base, 0, 0, 0, name, nullptr,
                                nullptr, chunk);
}

/* The icon flag of an attachment's properties: 0 for "HorizIcon=yes". */
DWORD IconFlag(const char* properties) {
    // Without properties, or with another value, the flag is 1; YES in capitals counts as yes.
    char value[8] = "";
    return properties && ExtractProperty_s(properties, "HorizIcon=", value, sizeof value - 1) &&
                   strcasecmp(value, "yes") == 0
               ? 0
               : 1;
}

WORD Attachment(OrvekRTChunk* chunk, DWORD append, const char* path, const char* displayName,
                const char* properties) {
    chunk->status = 0;
    AppendScope scope(chunk, append);
    // Declared before staged and so destroyed after it: the session gets its former pointer back
    // before this text goes away. Without properties a null is staged, which hides any text held
    // from outside the call.
    std::string copy = properties ? properties : "";
    StagedProperties staged(chunk->session, properties ? copy.c_str() : nullptr);
    return chunk->AlterRichText(kAttach, IconFlag(properties), 0, 0, 0, path, displayName, nullptr, nullptr);
}

}  // namespace

// Reads a note id written in hexadecimal, bare or after a two-character prefix that starts with N:
// 8F6 and NT8F6 both give 0x8F6. The full form has 18 characters, the prefix and 16 digits; 17
// characters or more than 18 are refused. The id is written to out only on success.
bool OrvekRTChunk::NoteIdFromText(const char* text, NOTEID* out) {
    if (!text) return false;
    const size_t n = strlen(text);
    const char* digits;
    if (n == 18 && text[0] == 'N')
        digits = text + 2;
    else if (n >= 1 && n <= 16)
        digits = text[0] == 'N' ? text + 2 : text;
    else
        return false;
    if (!*digits) return false;
    char* end = nullptr;
    const unsigned long long value = strtoull(digits, &end, 16);
    // A character left over after the digits means the text is no id. Sixteen digits can hold 64
    // bits but a NOTEID holds 32, so 100000000 is refused.
    if (*end || value > 0xFFFFFFFFull) return false;
    *out = NOTEID(value);
    return true;
}

// Copies one field from a note opened just for this call. The result is the status of the opening,
// kNotFound when the note lacks the field, or the copy's own answer; once opened, the note is
// closed whether or not the field was there.
WORD OrvekRTChunk::AppendRTItem(const char* server, const char* filePath, NOTEID noteId, const char* fieldname) {
    if (!filePath || !*filePath || !fieldname || !*fieldname) return kClassBadArgument;
    // A longer name would be cut short when it is copied into append_name below.
    if (strlen(fieldname) >= APPEND_NAME_SIZE) return kClassBadArgument;
    _internal_SESS* in = session->internal;
    rtitem_fields* fields = ItemFields(item);
    DBHANDLE db = NULLHANDLE;
    NOTEHANDLE note = NULLHANDLE;
    if (STATUS opened = OpenNote(session, server, filePath, noteId, nullptr, nullptr, nullptr, &db, &note,
                                 0, fields ? fields->auto_decrypt : 0, nullptr))
        return WORD(opened);
    WORD result = kNotFound;
    if (NSFItemIsPresent(note, fieldname, WORD(strlen(fieldname)))) {
        in->append_source_db = db;
        in->append_source_note = note;
        snprintf(in->append_name, sizeof in->append_name, "%s", fieldname);
        AppendScope scope(this, CHUNK_APPEND);
        AlterRichText(kPabidBase, kBaseForNamedItems, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
        status = 0;
        result = AlterRichText(kCopyItem, in->append_pabid_base, 0, 0, 0, fieldname, nullptr, nullptr, nullptr);
        // A detail already set is kept; this general code only fills the gap.
        if (result && !error_detail) error_detail = kCopyFailed;
        // The handles are closed just below; left here, they would outlive the note they stand
        // for.
        in->append_source_db = NULLHANDLE;
        in->append_source_note = NULLHANDLE;
        in->append_name[0] = '\0';
    }
    CloseNote(db, note);
    return result;
}

// Copies the field of an item that is already connected. The source's handles are only borrowed,
// so they are not closed here. A nonzero pabidBase is used as given; 0 has one worked out first.
WORD OrvekRTChunk::AppendRTItemInternal(OrvekRTItem* source, int append, WORD pabidBase) {
    rtitem_fields* from = ItemFields(source);
    if (!from || !from->is_connected || !from->db_handle || !from->note_handle || !from->field_name ||
        strlen(from->field_name) >= APPEND_NAME_SIZE)
        return kClassBadArgument;
    _internal_SESS* in = session->internal;
    in->append_source_db = from->db_handle;
    in->append_source_note = from->note_handle;
    snprintf(in->append_name, sizeof in->append_name, "%s", from->field_name);
    if (!pabidBase) {
        rtitem_fields* own = ItemFields(item);
        // The base is worked out on the item's default chunk when there is one, on this chunk
        // otherwise. Either way the answer comes back through the session they work with, and the
        // run is over before the append scope below opens.
        OrvekRTChunk* base = own && own->default_chunk ? own->default_chunk : this;
        base->AlterRichText(kPabidBase, kBaseForCopies, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
        pabidBase = in->append_pabid_base;
    }
    WORD result;
    {
        AppendScope scope(this, DWORD(append));
        status = 0;
        result = AlterRichText(kCopyItem, pabidBase, 1, 0, 0, in->append_name, nullptr, nullptr, nullptr);
    }
    in->append_source_db = NULLHANDLE;
    in->append_source_note = NULLHANDLE;
    in->append_name[0] = '\0';
    return result;
}

WORD OrvekRTChunk::AppendRTItem(OrvekRTItem* source) { return AppendRTItemInternal(source, CHUNK_APPEND, 0); }
WORD OrvekRTChunk::InsertRTItem(OrvekRTItem* source) { return AppendRTItemInternal(source, CHUNK_INSERT, 0); }

// Probes the source first and copies only when the probe leaves a count in number_result; a source
// without one gives kItemNotFound. The answer is this chunk's status, not the return value of the
// copy.
WORD OrvekRTChunk::AppendRTChunkInternal(OrvekRTChunk* source, int respectParagraphStyles, int append) {
    if (!source || !source->item) return kClassBadArgument;
    _internal_SESS* in = session->internal;
    link_kind = 0;
    AppendScope scope(this, DWORD(append));
    // Zeroed so that the count tested below cannot be one left by an earlier operation.
    in->number_result = in->last_record_result = 0;
    if (!respectParagraphStyles)
        AlterRichText(kPabidBase, kBaseForCopies, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    source->AlterRichText(kProbe, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    status = 0;
    if (in->number_result)
        AlterRichText(kCopyChunk, in->append_pabid_base, DWORD(respectParagraphStyles), 0, 0, nullptr, nullptr,
                      nullptr, source);
    else
        status = kItemNotFound;
    return status;
}

WORD OrvekRTChunk::AppendRTChunk(OrvekRTChunk* source, int respectParagraphStyles) {
    return AppendRTChunkInternal(source, respectParagraphStyles, CHUNK_APPEND);
}
WORD OrvekRTChunk::InsertRTChunk(OrvekRTChunk* source, int respectParagraphStyles) {
    return AppendRTChunkInternal(source, respectParagraphStyles, CHUNK_INSERT);
}

// Works in two passes: the form's body is copied into the chunk, then the fields that came with it
// are replaced by the note's values. The return value is 0 whatever happens; status holds what the
// second pass left. The last parameter is ignored.
WORD OrvekRTChunk::AppendRenderedNote(NOTEHANDLE note, const char* renderWithForm, const char*) {
    link_kind = 0;
    _internal_SESS* in = session->internal;
    DBHANDLE db = NULLHANDLE;
    if (note) NSFNoteGetInfo(note, _NOTE_DB, &db);
    in->append_source_db = db;
    char form[kFormItemRoom + 1] = "";
    // The form named by the caller wins, then the note's own Form item, then the default form of
    // the note's database. NSFItemGetText gives 0 for an absent item, which leads to the default;
    // when that fails too, the name is empty.
    if (renderWithForm && *renderWithForm)
        snprintf(form, sizeof form, "%s", renderWithForm);
    else if (!note || !NSFItemGetText(note, "Form", form, sizeof form))
        if (!db || GetDefaultFormName(db, form)) form[0] = '\0';
    {
        AppendScope scope(this, CHUNK_APPEND);
        AlterRichText(kPabidBase, kBaseForBodies, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
        status = 0;
        /* The form's fields come only to be replaced by the note's values:
         * none is registered as a field of the note (no "$Fields" entry,
         * no empty item under a new name the values would not be found by). */
        AlterRichText(kFormBody, in->append_pabid_base, 0, 0, kCopyToRender, form, nullptr, nullptr, this);
    }
    in->append_source_note = note;
    snprintf(in->append_name, sizeof in->append_name, "%s", form);
    status = 0;
    // The note goes in as the second operand, where RenderFieldRecord looks for the document; for
    // a null note it turns to the item's evaluation note instead.
    AlterRichText(kRenderFields, kRenderedForm, note, 0, 0, form, nullptr, nullptr, nullptr);
    in->append_source_db = NULLHANDLE;
    in->append_source_note = NULLHANDLE;
    in->append_name[0] = '\0';
    return 0;
}

// Text that is no note id gives kItemNotFound before any database is opened.
WORD OrvekRTChunk::AppendRTItem(const char* server, const char* filePath, const char* noteIdText,
                                const char* fieldname) {
    NOTEID id = 0;
    if (!NoteIdFromText(noteIdText, &id)) return kItemNotFound;
    return AppendRTItem(server, filePath, id, fieldname);
}

// Each append and insert pair differs only in the flag that Body holds during its two runs.
WORD OrvekRTChunk::AppendSubformBody(const char* name) { return Body(this, CHUNK_APPEND, kSubformBody, name); }
WORD OrvekRTChunk::InsertSubformBody(const char* name) { return Body(this, CHUNK_INSERT, kSubformBody, name); }
WORD OrvekRTChunk::AppendPageBody(const char* name) { return Body(this, CHUNK_APPEND, kPageBody, name); }
WORD OrvekRTChunk::InsertPageBody(const char* name) { return Body(this, CHUNK_INSERT, kPageBody, name); }
WORD OrvekRTChunk::AppendFormBody(const char* name) { return Body(this, CHUNK_APPEND, kFormBody, name); }
WORD OrvekRTChunk::InsertFormBody(const char* name) { return Body(this, CHUNK_INSERT, kFormBody, name); }

/* The properties of a reference to an image resource, with the size of the
 * database's picture of that name where they give none: a reference is
 * shown at the picture's own size. */
static std::string WithResourceSize(OrvekRTChunk* chunk, const char* name, const char* properties) {
    std::string props = properties ? properties : "";
    // Either spelling counts as a size given, so a GraphicWidth is not joined by a second,
    // different ImageWidth.
    const bool width = stristr(props.c_str(), "ImageWidth=") || stristr(props.c_str(), "GraphicWidth=");
    const bool height = stristr(props.c_str(), "ImageHeight=") || stristr(props.c_str(), "GraphicHeight=");
    const DBHANDLE db = chunk->item ? chunk->item->db_handle : NULLHANDLE;
    if ((width && height) || !db || !name || !*name) return props;
    std::string image = name;
    // Only the part before the first ? or ! is looked up: logo.gif?x is sought as logo.gif. The
    // reference itself is still written with the full name.
    const size_t cut = image.find_first_of("?!");
    if (cut != std::string::npos) image.resize(cut);
    NOTEID id = 0;
    WORD w = 0, h = 0;
    if (!ImageResourceExists(chunk->session, db, image.c_str(), &id)) return props;
    ReadImageResourceSize(chunk->session, db, id, &w, &h);
    char size[64];
    // Each size is filled in separately, and one read as 0 is left out. For a picture of 640 by
    // 480 and no properties, both ImageWidth=640 and ImageHeight=480 are added; the blanks around
    // them keep each entry apart from its neighbours.
    if (!width && w) {
        snprintf(size, sizeof size, " ImageWidth=%u ", (unsigned)w);
        props += size;
    }
    if (!height && h) {
        snprintf(size, sizeof size, " ImageHeight=%u ", (unsigned)h);
        props += size;
    }
    return props;
}

// No type counts as IMAGE, the one kind accepted; another gives kNotFound before the chunk is
// touched. After that the return value is 0 and the engine's answer is not passed on, so a caller
// has to look at status.
static WORD ResourceInternal(OrvekRTChunk* chunk, DWORD append, const char* type, const char* name,
                             const char* properties) {
    if (type && *type && strcasecmp(type, "IMAGE") != 0) return kNotFound;
    const std::string props = WithResourceSize(chunk, name, properties);
    AppendScope scope(chunk, append);
    chunk->status = 0;
    chunk->AlterRichText(kResource, CDRESOURCE_TYPE_NAMEDELEMENT, CDRESOURCE_CLASS_IMAGE, 0, 0, name,
                         props.c_str(), nullptr, nullptr);
    return 0;
}

WORD OrvekRTChunk::AppendResource(const char* type, const char* name, const char* properties, WORD) {
    return ResourceInternal(this, CHUNK_APPEND, type, name, properties);
}
WORD OrvekRTChunk::InsertResource(const char* type, const char* name, const char* properties, WORD) {
    return ResourceInternal(this, CHUNK_INSERT, type, name, properties);
}

// Runs under whatever append flag the chunk holds, because InsertImportFile calls it with the flag
// set to insert. A scope opened here would turn that insertion into an append.
WORD OrvekRTChunk::AppendImportFile(const char* path, const char* docTypeOverride) {
    AlterRichText(kPabidBase, kBaseForCopies, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    status = 0;
    return AlterRichText(kImport, session->internal->append_pabid_base, 0, 0, 0, path, docTypeOverride, nullptr,
                         nullptr);
}

WORD OrvekRTChunk::InsertImportFile(const char* path, const char* docTypeOverride) {
    AppendScope scope(this, CHUNK_INSERT);
    return AppendImportFile(path, docTypeOverride);
}

// The source type, in any case, becomes a number: FILE or none given 1, URL 2, a word starting
// with IN 3, BodyContext 4, NONE 0. Another type gives kNotFound and leaves status and the zip
// store as they were.
WORD OrvekRTChunk::AppendHTML(const char* sourceType, const char* source, const char* properties) {
    DWORD kind;
    if (!sourceType || !*sourceType || strcasecmp(sourceType, "FILE") == 0)
        kind = 1;
    else if (strcasecmp(sourceType, "URL") == 0)
        kind = 2;
    else if (strcasecmp(sourceType, "BodyContext") == 0)
        kind = 4;
    else if (strncasecmp(sourceType, "IN", 2) == 0)
        kind = 3;
    else if (strcasecmp(sourceType, "NONE") == 0)
        kind = 0;
    else
        return kNotFound;
    status = 0;
    /* The session's zip store is kept only for the package it was read from;
     * a package it does not hold yet is not read here. */
    _internal_SESS* in = session->internal;
    char package[257] = "";
    const bool packaged = properties && ExtractProperty_s(properties, "Package=", package, 256);
    // The store counts as the same package when its path equals the one given, case aside, over at
    // most 256 bytes.
    const bool kept = packaged && in->zip_store && in->zip_store->GetZipFilepath() &&
                      strncasecmp(in->zip_store->GetZipFilepath(), package, 256) == 0;
    // This also happens when the call names no package, so NONE without properties serves to let
    // go of the store. The session owns it; the pointer is cleared so that a later call does not
    // reach a deleted object.
    if (!kept && in->zip_store) {
        OrvekStopUnzip(in->zip_store);
        delete in->zip_store;
        in->zip_store = nullptr;
    }
    if (packaged && !kept) {
        char path[4096];
        // The path is checked first, so a package that ConfinedPath refuses gives that refusal and
        // not kNotSupported.
        if (STATUS refused = ConfinedPath(IMPORT_FOLDER, package, path, sizeof path)) return status = WORD(refused);
        return status = kNotSupported;
    }
    if (kind == 0 || kind == 2) return status;
    // No base is worked out for HTML, and one left by an earlier front must not carry over.
    in->append_pabid_base = 0;
    return AlterRichText(kHTML, kind, 0, 0, 0, source, properties, nullptr, nullptr);
}

WORD OrvekRTChunk::AppendFileAttachment(const char* path, const char* displayName, const char* properties) {
    return Attachment(this, CHUNK_APPEND, path, displayName, properties);
}

WORD OrvekRTChunk::InsertFileAttachment(const char* path, const char* displayName, const char* properties) {
    return Attachment(this, CHUNK_INSERT, path, displayName, properties);
}

// Takes no path, only the new display name, the icon flag and the staged properties. As with a new
// attachment, the copy has to outlive the staging.
WORD OrvekRTChunk::RenameAttachment(const char* displayName, const char* properties) {
    status = 0;
    std::string copy = properties ? properties : "";
    StagedProperties staged(session, properties ? copy.c_str() : nullptr);
    return AlterRichText(kRename, IconFlag(properties), 0, 0, 0, nullptr, displayName, nullptr, nullptr);
}

// When the note has attachments, a probe for the last record runs ahead of the removal, while the
// records are still there. What it leaves in the session stays for the removal, but its status is
// dropped.
WORD OrvekRTChunk::Remove() {
    status = 0;
    session->internal->number_result = session->internal->last_record_result = 0;
    if (NoteHasItem(item, "$FILE"))
        AlterRichText(kProbe, kLastRecordProbe, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    status = 0;
    return AlterRichText(kRemove, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
}

WORD OrvekRTChunk::RemoveSections() {
    status = 0;
    return AlterRichText(kRemoveSections, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
}

WORD OrvekRTChunk::RemoveHotspots() {
    status = 0;
    return AlterRichText(kRemoveHotspots, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
}

WORD OrvekRTChunk::RemoveLinks(int excludeUrls) {
    status = 0;
    return AlterRichText(kRemoveLinks, DWORD(excludeUrls), 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
}

// A length of 0 asks for the text to be measured: Subject gives 7. A nonzero length is passed on
// as it is, so the text need not end there.
WORD OrvekRTChunk::RemoveFields(const char* fieldSpec, WORD length) {
    status = 0;
    if (fieldSpec && !length) {
        const size_t n = strlen(fieldSpec);
        // A bare cast would wrap, and 65,536 bytes would come out as 0.
        length = WORD(n > 0xFFFF ? 0xFFFF : n);
    }
    return AlterRichText(kRemoveFields, length, 0, 0, 0, fieldSpec, nullptr, nullptr, nullptr);
}

/* A flag and the properties, staged for the one call. */
static WORD FlaggedOperation(OrvekRTChunk* chunk, WORD operation, int flag, const char* properties) {
    chunk->status = 0;
    std::string copy = properties ? properties : "";
    StagedProperties staged(chunk->session, properties ? copy.c_str() : nullptr);
    return chunk->AlterRichText(operation, DWORD(flag), 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
}

WORD OrvekRTChunk::RefreshAttachmentIcon(int flag, const char* properties) {
    return FlaggedOperation(this, kAttachmentIcon, flag, properties);
}

WORD OrvekRTChunk::ResetGraphicDimensions(int flag, const char* properties) {
    return FlaggedOperation(this, kGraphicDimensions, flag, properties);
}

WORD OrvekRTChunk::SwitchRTFieldToNotSaveAsMIME(const char* fieldname) {
    if (!fieldname || !*fieldname) return kNotFound;
    status = 0;
    const size_t n = strlen(fieldname);
    // NotMimeRecord compares this operand with the length of each MIME field's name, so it has to
    // be the byte count of fieldname itself.
    return AlterRichText(kFieldToNotMime, DWORD(n > 0xFFFF ? 0xFFFF : n), 0, 0, 0, fieldname, nullptr, nullptr,
                         nullptr);
}

WORD OrvekRTChunk::SwitchRTFieldsToHTMLEditor(int flag, const char* properties, char* result, size_t resultSize) {
    // Emptied first because EditorSwitchRecord writes here only for a field it switches; with
    // none, the caller gets an empty result. With several, the last name stays.
    session->message_buffer[0] = '\0';
    const WORD answer = FlaggedOperation(this, kFieldsToEditor, flag, properties);
    // The zero byte that goes with _EF ends the measured text, so it is not counted in the name
    // handed back.
    if (result && resultSize)
        CopyWholeCharacters(session->message_buffer, strnlen(session->message_buffer, SESSION_MESSAGE_SIZE), result,
                            DWORD(resultSize > 0xFFFFFFFFu ? 0xFFFFFFFFu : resultSize));
    return answer;
}
