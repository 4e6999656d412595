/* The rich-text item object: construction with its defaults, destruction
 * and the detaching of items that borrow a note being closed, its private
 * record with the attachment chain, the operations with fixed results, and
 * the item's record form members. */
#include "item/rtitem.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include <vadav/database.h>
#include <vadav/note.h>

#include "base/heap.h"
#include "base/bytes.h"
#include "base/spare.h"
#include "item/canonical.h"
#include "item/services.h"
#include "session/colours.h"
#include "records/records.h"
#include "session/dbaccess.h"
#include "session/pool.h"
#include "session/services.h"
#include "session/session.h"

namespace {

/* The 8 standard faces every item's table begins with. */
const struct {
    // The face number is kept per row because position does not give it: the fourth row holds 4
    // and the fifth holds 3. Numbers 0, 1 and 4 each stand in two rows, so a face number alone
    // does not pick out one name.
    BYTE face;
    const char* name;
} kStandardFaces[RTITEM_STANDARD_FACES] = {
    {0, "Default Serif"},
    {1, "Default Sans Serif"},
    {2, "Default MultiLingual"},
    {4, "Default Monospace"},
    {3, "Default User Interface"},
    {4, "COURIER"},
    {0, "Roman"},
    {1, "Swiss"},
};

// A style text may point at a shared constant, as the constructor leaves it, and such a text must
// not reach ORVEK_FREE. The field is nulled in either case, so a second call does nothing.
void FreeStyleText(LSXLsiSession* session, const char*& text) {
    if (text && !IsSharedStyleText(text)) ORVEK_FREE(session, text);
    text = nullptr;
}

// There is no shared-text test here, so a name field must be null or own its block; never point
// one at a literal.
void FreeName(LSXLsiSession* session, char*& text) {
    if (text) ORVEK_FREE(session, text);
    text = nullptr;
}

// The head is taken by reference and ends null, so the owner's field is an empty list again and
// may be freed twice.
void FreeMappings(style_mapping_node*& head) {
    while (head) {
        style_mapping_node* next = head->next;
        delete head;
        head = next;
    }
}

/* Destroys every chunk of the session's list whose item is this one; the
 * next link is taken before a chunk goes. */
void DestroyChunksOf(LSXLsiSession* session, OrvekRTItem* item) {
    if (!session) return;
    const live_list_ops<OrvekRTChunk>& chunks = SessionObjects().chunks;
    for (OrvekRTChunk* chunk = session->rtchunk_list; chunk;) {
        OrvekRTChunk* next = *chunks.next(chunk);
        if (ItemChunks().item_of(chunk) == item) chunks.destroy(chunk);
        chunk = next;
    }
}

/* An item's inner state is kilobytes and items are made and ended one after
 * another (each item a request connects): the last one's block is kept on
 * the thread for the next. */
thread_local tolvo::SpareBlock tSpareInternal(sizeof(_internal_RTITEM));
// NewInternal constructs the state in a raw block that promises no more than default alignment; an
// over-aligned member added to _internal_RTITEM would stop the build here.
static_assert(alignof(_internal_RTITEM) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "a plain block holds the state");

// Null when no block can be had. The item then lives on without its state, which is why the
// methods below test internal before using it.
_internal_RTITEM* NewInternal() {
    void* block = tSpareInternal.Take();
    return block ? new (block) _internal_RTITEM : nullptr;
}

// The destructor is called by hand because the block goes back to the spare holder instead of to
// delete.
void DeleteInternal(_internal_RTITEM* in) {
    if (!in) return;
    in->~_internal_RTITEM();
    tSpareInternal.Give(in);
}

}  // namespace

/* ---- The private record ---- */

_internal_RTITEM::_internal_RTITEM() { InitializeVariables(); }

// Only the attachment chain is freed here. Mappings, record form scratch and body contexts must
// already have gone through ReleaseBodies, which has the session that the body contexts need.
_internal_RTITEM::~_internal_RTITEM() { CleanUpAttachmentChain(); }

void _internal_RTITEM::InitializeVariables() {
    // This wipes every pointer without freeing it, so it fits a fresh record only; on a used one
    // the chains and bodies would leak. Members that need their own constructor cannot be added
    // while this stands.
    std::memset(static_cast<void*>(this), 0, sizeof *this);
    client_preference = 1;
}

void _internal_RTITEM::CleanUpAttachmentChain() {
    while (attachment_chain) {
        attachment_chain_node* next = attachment_chain->next;
        delete attachment_chain;
        attachment_chain = next;
    }
}

// Removes the first node whose short or file name equals the given one, case included; the
// converted names are not compared. An empty name matches nothing.
void _internal_RTITEM::RemoveFromAttachmentChain(const char* name) {
    if (!name) return;
    // The walk holds the address of the link, not the node, so the head needs no special case:
    // with A, B, C and B matching, link is the address of A's next, which then receives C.
    for (attachment_chain_node** link = &attachment_chain; *link; link = &(*link)->next) {
        attachment_chain_node* node = *link;
        bool match = (node->short_name[0] && std::strcmp(node->short_name, name) == 0) ||
                     (node->file_name[0] && std::strcmp(node->file_name, name) == 0);
        if (match) {
            *link = node->next;
            delete node;
            return;
        }
    }
}

/* ---- The item ---- */

rtitem_fields* ItemFields(OrvekRTItem* item) { return item; }

OrvekRTItem** RTItemNextLink(OrvekRTItem* item) { return &item->next_item; }

void DestroyRTItem(OrvekRTItem* item) { delete item; }

OrvekRTItem::OrvekRTItem(LSXLsiSession* s) : rtitem_fields{} {
    session = s;
    action_hotspot_font = ConstDarkGreenUnderline;
    auto_decrypt = 1;
    cache_link_matching = 1;
    import_native_images = 1;
    url_font = ConstBlueUnderline;
    hyperlink_font = ConstBlueUnderline;
    highlight_font = ConstRedBold;
    permanent_pen_font = ConstBlueBold;
    popup_font = ConstHighlight;
    import_export_file = ConstDefaultCD;
    suppress_messages = 1;
    default_font_size = 10;
    default_font_face = FONT_FACE_SWISS;
    default_table_width = RTITEM_DEFAULT_TABLE_WIDTH;
    // This may leave internal null; the item is still completed and entered in the session's list.
    internal = NewInternal();
    if (internal) {
        // The conversion functions are handed only the record form, so it carries its own session
        // pointer.
        internal->record_form.session = session;
        BYTE* t = internal->text_template;
        StoreU16(t, SIG_CD_TEXT);
        StoreU16(t + 2, RTITEM_TEXT_TEMPLATE_SIZE);
        // The default_font fields must be set before this point, since the font ID is computed
        // from them now; attribute and colour still have their initial values.
        StoreU32(t + 4,
                 FONTID_MAKE(default_font_face, default_font_attrib, default_font_color, default_font_size));
        ResetStandardFaces();
        internal->client_preference = 1;
        internal->drop_ff68_records = 1;
    }
    if (session) session->AddToRTITEMList(this);
    // The switch is copied to the session, so each new item sets the session's value again.
    if (session && session->internal) session->internal->suppress_messages = suppress_messages;
    global_client_preference = internal ? internal->client_preference : 1;
}

void OrvekRTItem::ResetStandardFaces() {
    if (!internal) return;
    // Clearing the whole table drops faces added beyond the standard ones and supplies the
    // terminator that strncpy omits when it cuts a name.
    std::memset(internal->font_faces, 0, sizeof internal->font_faces);
    for (WORD i = 0; i < RTITEM_STANDARD_FACES; ++i) {
        internal->font_faces[i].Face = kStandardFaces[i].face;
        std::strncpy(internal->font_faces[i].Name, kStandardFaces[i].name, MAXFACESIZE - 1);
    }
    internal->font_face_count = RTITEM_STANDARD_FACES;
}

// Must run while this item still has its note handle, which is what borrowers are matched by, and
// before the note is closed.
void OrvekRTItem::DetachBorrowers() {
    if (!session || !note_handle) return;
    // CleanupTraces destroys chunks but no items, so the links stay valid during the walk.
    for (OrvekRTItem* other = session->rtitem_list; other; other = other->next_item)
        if (other != this && other->internal && other->internal->borrowed_handles &&
            other->note_handle == note_handle && other->db_handle == db_handle)
            other->CleanupTraces();
}

void OrvekRTItem::ReleaseNames() {
    FreeName(session, server);
    FreeName(session, file_path);
    FreeName(session, field_name);
}

// The state block itself stays, so that the item can be connected again, and the destructor may
// call this after CleanupTraces already has.
void OrvekRTItem::ReleaseBodies() {
    if (!internal) return;
    FreeMappings(internal->style_mappings);
    FreeMappings(internal->internal_style_mappings);
    ReleaseRecordFormScratch(&internal->record_form);
    DeleteBodyContext(session, internal->loaded_body);
    internal->loaded_body = nullptr;
    DeleteBodyContext(session, internal->output_body);
    internal->output_body = nullptr;
}

void OrvekRTItem::CloseOwnHandles() {
    bool borrowed = internal && internal->borrowed_handles;
    // The note is closed before the database it was opened from. Borrowed handles are only
    // forgotten, because their owner closes them.
    if (note_handle && !borrowed) NSFNoteClose(note_handle);
    if (db_handle && !borrowed) NSFDbClose(db_handle);
    note_handle = NULLHANDLE;
    db_handle = NULLHANDLE;
}

// The session must outlive the item: its heap, its chunk list and its item list are all used here.
OrvekRTItem::~OrvekRTItem() {
    FreeName(session, server);
    FreeName(session, file_path);
    FreeName(session, field_name);
    ReleaseBodies();
    for (const char** text : {&action_hotspot_font, &highlight_font, &hyperlink_font, &import_export_file,
                              &permanent_pen_font, &popup_font, &url_font})
        FreeStyleText(session, *text);

    // Read before DeleteInternal, since the flag lives in the private state.
    bool borrowed = internal && internal->borrowed_handles;
    if (note_handle && !borrowed) {
        DetachBorrowers();
        NSFNoteClose(note_handle);
        note_handle = NULLHANDLE;
    }
    if (db_handle && !borrowed) NSFDbClose(db_handle);
    db_handle = NULLHANDLE;

    // Destroyed by pointer, because a default chunk that CleanupTraces detached no longer names
    // this item and DestroyChunksOf would pass it over.
    if (default_chunk) SessionObjects().chunks.destroy(default_chunk);
    default_chunk = nullptr;
    DestroyChunksOf(session, this);
    DeleteInternal(internal);
    internal = nullptr;
    evaluation_note = NULLHANDLE;
    if (session) session->RemoveFromRTITEMList(this);
}

// Undoes the connection but keeps the object: style texts, private state and the place in the
// session's list remain.
void OrvekRTItem::CleanupTraces() {
    is_connected = 0;
    FreeName(session, server);
    FreeName(session, file_path);
    ReleaseBodies();
    FreeName(session, field_name);
    CloseOwnHandles();
    /* The default chunk stays, detached and empty, for a later connect. */
    if (default_chunk && ItemChunks().item_of(default_chunk) == this) ItemChunks().empty_detached(default_chunk);
    // This has to follow the detaching of the default chunk; a chunk still naming this item would
    // be destroyed here and leave default_chunk dangling.
    DestroyChunksOf(session, this);
}

WORD OrvekRTItem::GetContainerType() const { return internal ? internal->container_type : 0; }

/* ---- Operations with fixed results ---- */

WORD OrvekRTItem::MapFontTable(char*, WORD, DWORD, void*) { return 0; }

void OrvekRTItem::CleanupArgBuffer(WORD) {}

WORD OrvekRTItem::CreateFileResourceRichTextItem(const char*, const char*) { return 0; }

WORD OrvekRTItem::ReplaceTextInFileResource(const char*, const char*) { return 0; }

// The result is a literal, so the caller must not free it.
const char* OrvekRTItem::SuggestOutputFormat(const char*, const char*, const char*) { return "html"; }

char* OrvekRTItem::JSONScript(const char*, int, const char*, char*) { return nullptr; }

char* OrvekRTItem::JSONScript(const char* script, int saveOnFinish, const char* properties) {
    return JSONScript(script, saveOnFinish, properties, nullptr);
}

/* ---- Record forms ---- */

WORD OrvekRTItem::NonCanonicalLength(WORD signature, WORD length) {
    // The leading :: picks the free function; without it the member would call itself without end.
    // The three methods below rely on the same thing.
    return ::NonCanonicalLength(signature, length);
}

WORD OrvekRTItem::CanonicalLength(WORD signature, WORD length) {
    return ::CanonicalLength(signature, length);
}

char* OrvekRTItem::ConvertToCanonicalData(char* record, WORD signature, DWORD* length) {
    // Without the private state there is no record form to convert with: the answer is null and
    // the length is left untouched.
    return internal ? ::ConvertToCanonicalData(&internal->record_form, record, signature, length) : nullptr;
}

char* OrvekRTItem::ConvertFromCanonicalData(char* record, WORD signature, DWORD* length) {
    return internal ? ::ConvertFromCanonicalData(&internal->record_form, record, signature, length) : nullptr;
}
