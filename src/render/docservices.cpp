/* What the renderer asks about the note being rendered: formulas rewritten
 * to evaluate outside an editing session, the page's background and colour,
 * language tags, links to the note itself, and multibyte text. */
#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <string>

#include <vadav/formula.h>
#include <vadav/item.h>
#include <vadav/memory.h>
#include <vadav/note.h>

#include "base/bytes.h"
#include "attach/base64.h"
#include "attach/graphics.h"
#include "attach/streams.h"
#include "base/handles.h"
#include "item/rtitem.h"
#include "records/records.h"
#include "render/hotspot_internal.h"
#include "render/links.h"
#include "session/image_headers.h"
#include "session/lmbcs.h"
#include "session/session.h"
#include "records/colours.h"
#include "render/render_internal.h"

namespace {

/* The value of an item after its type word, locked for the scope. */
class ItemValue {
public:
    ItemValue(NOTEHANDLE note, const char* name)
        : status_(note ? NSFItemInfo(note, name, (WORD)strlen(name), nullptr, &type_, &block_, &length_)
                       : kItemNotFound),
          locked_(status_ ? BLOCKID{} : block_) {
        if (!status_ && !locked_) status_ = kInvalidHandle;
        if (!status_) bytes_ = ByteView(locked_.as<BYTE>(), length_).From(2);
    }
    STATUS status() const { return status_; }
    WORD type() const { return type_; }
    const ByteView& bytes() const { return bytes_; }

private:
    WORD type_ = 0;
    BLOCKID block_{};
    DWORD length_ = 0;
    STATUS status_;
    LockedValue locked_;
    ByteView bytes_;
};

/* Where the red byte of "$PaperColorEx" lies, or -1. The writers store a
 * colour record (signature 0xD2, length 8, then the colour value); a bare
 * colour value (flags, then red, green, blue) is read as it stands. */
int PaperRedOffset(const ByteView& bytes) {
    if (bytes.Has(0, 8) && bytes.U8Or(0, 0) == SIG_CD_COLOR && bytes.U8Or(1, 0) == 8) return 4;
    return bytes.Has(0, 5) ? 2 : -1;
}

/* The note part of a UNID is its second eight bytes. A zero part (a note
 * not saved yet, a link without a note) names no note and matches none. */
bool SameNotePart(const BYTE* a, const BYTE* b) {
    static const BYTE kZero[8] = {0};
    return memcmp(a + 8, b + 8, 8) == 0 && memcmp(a + 8, kZero, 8) != 0;
}

/* A background that is an image resource of the database, named (not given
 * by a formula) in the resource record after its empty image header: on a
 * web page the server's address of that resource; a mail message or a book
 * holds no such address and gets no background. */
BOOL ImageResourceBackground(xml_properties_info* ctx, const record_storage* header, std::string* reference) {
    if (!ctx || ctx->mime_output || (ctx->render_flags_5 & 0x200)) return FALSE;
    const record_storage* r = header->next;
    for (; r; r = r->next) {
        const WORD s = r->record_type;
        if (s == SIG_CD_TEXT || s == SIG_CD_HOTSPOTEND || s == SIG_CD_STORAGELINK || s == SIG_CD_HREF ||
            s == 0xFF71 || s == 0xFF78 || s == 0xFF5A)
            break;
    }
    if (!r || r->record_type != SIG_CD_HREF) return FALSE;
    const ByteView rec(r->data, r->record_length);
    if (rec.U16Or(8, 0) != 3 || rec.U16Or(10, 0) != 19 || (rec.U32Or(4, 0) & 0x1)) return FALSE;
    const DWORD length = rec.U16Or(12, 0), at = 28 + rec.U16Or(14, 0) + rec.U16Or(16, 0) + 8;
    if (!length || at + length > r->record_length) return FALSE;
    std::string name(r->data + at, length);
    name.resize(std::min(name.find('|'), strnlen(name.c_str(), name.size())));
    if (name.empty()) return FALSE;
    /* the stored name in UTF-8, encoded as a browser sends a path */
    std::string utf8(name.size() * 3 + 1, '\0');
    utf8.resize(ConvertFromLMBCS(ctx->session, name.data(), WORD(name.size()), utf8.data(), WORD(utf8.size()),
                                 NLS_CS_UTF8, 0));
    std::string encoded;
    AppendUtf8UrlAttribute(encoded, utf8);
    const char* open = ctx->open_image_resource_string ? ctx->open_image_resource_string : "?OpenImageResource";
    *reference = DatabaseWebBase(ctx) + "/" + encoded + open;
    return TRUE;
}

}  // namespace

BOOL GetBackgroundImage(LSXLsiSession* session, NOTEHANDLE note, NOTEID formNoteId, xml_properties_info* ctx,
                        std::string* reference) {
    if (!session || !note || !reference) return FALSE;
    reference->clear();
    /* The note's own background, else its form's. */
    NOTEHANDLE source = note;
    ScopedNote form;
    const char* name = nullptr;
    for (const char* item : {"$BackgroundBody", "$BackgroundR5", "$Background"})
        if (NSFItemIsPresent(note, item, (WORD)strlen(item))) {
            name = item;
            break;
        }
    if (!name && formNoteId) {
        DBHANDLE db = NULLHANDLE;
        NSFNoteGetInfo(note, _NOTE_DB, &db);
        if (!db || NSFNoteOpen(db, formNoteId, 0, form.Out()) != kOK) return FALSE;
        for (const char* item : {"$BackgroundR5", "$Background"})
            if (NSFItemIsPresent(form.get(), item, (WORD)strlen(item))) {
                name = item;
                break;
            }
        source = form.get();
    }
    if (!name) return FALSE;
    OrvekRTItem item(session);
    if (item.ConnectBackend(source, name, 0) != kOK || !item.internal) return FALSE;
    item.internal->loaded_body =
        StoreItemsAndRecords(&item, 0, item.internal->client_preference, nullptr, 0, 0, NULLHANDLE, nullptr);
    if (!item.internal->loaded_body) return FALSE;
    /* The first stored picture; a bitmap of the platform's own form has no
     * web format and gives no background. */
    record_storage* header = item.internal->loaded_body->first_node;
    while (header && header->record_type != SIG_CD_IMAGEHEADER) header = header->next;
    if (!header) return FALSE;
    const ByteView headerBytes(header->data, header->record_length);
    if (headerBytes.U32Or(20, 1) == 0) return ImageResourceBackground(ctx, header, reference);
    const WORD type = headerBytes.U16Or(8, 0);
    const char* format = StoredImageKind(type, header->next && header->next->record_type == SIG_CD_PNGHEADER).mime;
    const bool own = source == note;
    if (ctx && ctx->mime_output && own) {
        /* The MIME export sends the picture as the part "_background_image". */
        const DWORD length = Base64StreamLengthFromCDRecords(header, 4, 1);
        if (!length || length >= 64300) return FALSE;
        std::string text(length + 16, '\0');
        const DWORD written = GenerateBase64StreamFromCDRecords(session, text.data(), header, nullptr, 4, 1, nullptr);
        if (!written) return FALSE;
        text.resize(written);
        const std::string value = std::string("image/") + format + ";" + text;
        if (NSFItemSetText(note, "$$BackgroundUsed", value.c_str(), (WORD)value.size()) != kOK) return FALSE;
        *reference = "cid:_background_image";
        return TRUE;
    }
    if (ctx && ctx->image_handling == 2 && !ctx->mime_output) {
        /* Pictures go to files: the background too, through the output folder check. */
        ORIGINATORID oid;
        memset(&oid, 0, sizeof oid);
        NSFNoteGetInfo(note, _NOTE_OID, &oid);
        char file[80];
        snprintf(file, sizeof file, "%08X%08X_background.%s", (unsigned)oid.Note.Innards[1],
                 (unsigned)oid.Note.Innards[0], StoredImageKind(type, header->next && header->next->record_type == SIG_CD_PNGHEADER).extension);
        std::string dir = ctx->image_directory && *ctx->image_directory ? ctx->image_directory : temp_directory;
        while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
        if (GenerateGraphicFileFromCDRecords(&item, (dir + "/" + file).c_str(), header) != kOK) return FALSE;
        const char* urlDir = ctx->image_url_directory ? ctx->image_url_directory : "";
        const std::string url = std::string(urlDir) + (urlDir[0] ? "/" : "") + file;
        std::string encoded(url.size() * 3 + 16, '\0');
        bounded_text out(encoded.data(), encoded.size());
        AppendUrlPart(out, url.data(), url.size());
        *reference = encoded.c_str();
        return TRUE;
    }
    const DWORD length = Base64StreamLengthFromCDRecords(header, 0, 0);
    if (!length || length > 48000) return FALSE;
    std::string text(length + 16, '\0');
    const DWORD written = GenerateBase64StreamFromCDRecords(session, text.data(), header, nullptr, 0, 0, nullptr);
    if (!written) return FALSE;
    text.resize(written);
    *reference = std::string("data:image/") + format + ";base64," + text;
    return TRUE;
}

DWORD GetBackgroundColorRGB(NOTEHANDLE note) {
    ItemValue ex(note, "$PaperColorEx");
    const int red = ex.status() == kOK ? PaperRedOffset(ex.bytes()) : -1;
    if (red >= 0)
        return RGB_VALUE(ex.bytes().U8Or(red, 0), ex.bytes().U8Or(red + 1, 0), ex.bytes().U8Or(red + 2, 0));
    NUMBER index = 0;
    if (note && NSFItemGetNumber(note, "$PaperColor", &index)) {
        if (index >= 0 && index < PALETTE_COLORS && (int)index != 1) return RGB_TABLE[(int)index];
    }
    return 0xFFFFFF;
}

void GetBackgroundColor(NOTEHANDLE note, char* out) {
    if (!out) return;
    strcpy(out, "#ffffff");
    ItemValue ex(note, "$PaperColorEx");
    const int red = ex.status() == kOK ? PaperRedOffset(ex.bytes()) : -1;
    if (red >= 0) {
        snprintf(out, 8, "#%.2x%.2x%.2x", ex.bytes().U8Or(red, 0), ex.bytes().U8Or(red + 1, 0),
                 ex.bytes().U8Or(red + 2, 0));
        return;
    }
    NUMBER index = 0;
    if (note && NSFItemGetNumber(note, "$PaperColor", &index) && index >= 0 && index < PALETTE_COLORS &&
        (int)index != 1) {
        DWORD rgb = RGB_TABLE[(int)index];
        snprintf(out, 8, "#%02x%02x%02x", RGB_RED(rgb), RGB_GREEN(rgb), RGB_BLUE(rgb));
    }
}

/* "$TextProperties": a 16-bit entry count, then per entry a 32-bit
 * language-property id and the tag in 8 bytes (NUL-padded). */
STATUS GetLanguageAbbrevFromNote(NOTEHANDLE note, DWORD languageId, char* out, size_t size) {
    if (!note || !out || size == 0) return kItemNotFound;
    ItemValue value(note, "$TextProperties");
    if (value.status()) return value.status() & 0x3FFF;
    if (value.type() != 1) return kBadArgument;
    ByteReader read(value.bytes());
    WORD count = read.U16();
    for (WORD i = 0; i < count && read.ok(); i++) {
        DWORD id = read.U32();
        char tag[9] = {0};
        read.Bytes(tag, 8);
        if (!read.ok()) break;
        if (id != languageId) continue;
        size_t n = strnlen(tag, 8);
        if (n >= size) n = size - 1;
        for (size_t k = 0; k < n; k++) out[k] = (char)tolower((unsigned char)tag[k]);
        out[n] = '\0';
        return kOK;
    }
    return kItemNotFound;
}

BOOL NotelinkIsCurrentNote(NOTEHANDLE note, const NOTELINK* link) {
    if (!note || !link) return FALSE;
    ORIGINATORID oid;
    memset(&oid, 0, sizeof oid);
    NSFNoteGetInfo(note, _NOTE_OID, &oid);
    const BYTE* linked = reinterpret_cast<const BYTE*>(&link->Note);
    if (SameNotePart(reinterpret_cast<const BYTE*>(&oid.File), linked)) return TRUE;
    ItemValue kept(note, "$KeepSent");
    BYTE unid[16];
    return kept.status() == kOK && kept.bytes().Bytes(2, unid, sizeof unid) == kOK &&
           SameNotePart(unid, linked);
}

BOOL DetectedMultibyteCharactersFromCDRecords(LSXLsiSession* session, const record_storage* first,
                                              BOOL stopAtFirst) {
    const void* nls = SessionLMBCS(session);
    int records = 0, found = 0;
    for (const record_storage* r = first; r && records < 50; r = r->next) {
        if ((r->record_type != SIG_CD_TEXT && r->record_type != 0xFFE4) || r->record_length <= 8 || !r->data)
            continue;
        records++;
        DWORD end = r->record_length < 200 ? r->record_length : 200;
        const BYTE* text = reinterpret_cast<const BYTE*>(r->data);
        for (DWORD at = 8; at < end;) {
            WORD bytes = CharacterBytes(nls, text + at, end - at);
            if (bytes > 1 && text[at] > 3 && text[at] != 20) {
                if (stopAtFirst || ++found >= 5) return TRUE;
            }
            at += bytes;
        }
    }
    return FALSE;
}
