// Fuzz target: arbitrary bytes as the values of a note's MIME part items,
// read back by ExtractMimePart for several content types, taken apart by
// the attachment and image extractors and written out by the part
// exporter; with flag bit 2 the input is a message file read into a note
// by ImportMIMEFile instead. Last the body is converted to rich text
// (ConvertFromMIMEBackend through ConnectBackend): a conversion that fails
// must leave the MIME items as they were. Input: one byte of flags (bit 0 images
// allowed, bit 1 the note allows outside images),
// then values separated by \x01\x02: each value after its first two bytes
// (header length, boundary length) is the part text; a value whose first
// byte is 0xFF is stored raw, record and all. The extraction must hand back
// a buffer with a NUL after its length, or none with a failure status.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <vadav/cdrecords.h>
#include <vadav/database.h>
#include <vadav/item.h>
#include <vadav/note.h>

#include <unistd.h>

#include "export/export.h"
#include "export/mime_internal.h"
#include "filter/filter.h"
#include "item/rtitem.h"
#include "fuzz_session.h"

namespace {

struct FuzzWorld {
    LSXLsiSession* session = FuzzSession();
    DBHANDLE db = NULLHANDLE;
    FuzzWorld() {
        if (WireFilter()) std::abort();
        db = FuzzDatabase("mime.nsf");
    }
};

void Store(NOTEHANDLE note, const std::string& portion) {
    if (portion.empty()) return;
    if ((uint8_t)portion[0] == 0xFF) {
        NSFItemAppend(note, 0, "Body", 4, TYPE_MIME_PART, portion.data() + 1, (DWORD)portion.size() - 1);
        return;
    }
    if (portion.size() < 2) return;
    const std::string text = portion.substr(2);
    const size_t headers = std::min<size_t>((uint8_t)portion[0], text.size());
    const size_t boundary = std::min<size_t>((uint8_t)portion[1] % 16, text.size() - headers);
    const std::vector<char> value =
        MimePartValue(MIME_PART_HAS_HEADERS | (portion[1] & 0x40 ? MIME_PART_BODY_IN_DBOBJECT : 0),
                      (uint8_t)portion[1] & 0x80 ? MIME_PART_PROLOG : MIME_PART_BODY, text.substr(0, boundary),
                      text.substr(boundary, headers), text.substr(boundary + headers));
    NSFItemAppend(note, 0, "Body", 4, TYPE_MIME_PART, value.data(), (DWORD)value.size());
}

/* The values of the note's items of the name (type word first). */
std::vector<std::string> Values(NOTEHANDLE note, const char* name) {
    std::vector<std::string> values;
    BLOCKID item{}, value{};
    WORD type = 0;
    DWORD length = 0;
    STATUS status = NSFItemInfo(note, name, (WORD)strlen(name), &item, &type, &value, &length);
    while (status == 0) {
        const char* bytes = (const char*)OSLockBlock(value);
        values.emplace_back(bytes ? bytes : "", bytes ? length : 0);
        OSUnlockBlock(value);
        const BLOCKID previous = item;
        status = NSFItemInfoNext(note, previous, name, (WORD)strlen(name), &item, &type, &value, &length);
    }
    return values;
}

/* The body made rich text; on failure the MIME items stay as they were. */
void Convert(NOTEHANDLE note) {
    const std::vector<std::string> before = Values(note, "Body");
    if (before.empty()) return;
    OrvekRTItem item(FuzzSession());
    const WORD status = item.ConnectBackend(note, "Body", 0);
    if ((status || !item.is_connected) && Values(note, "Body") != before) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FuzzWorld world;
    if (size < 1 || size > 16384) return 0;
    NOTEHANDLE note = NULLHANDLE;
    if (NSFNoteCreate(world.db, &note)) return 0;
    const uint8_t flags = data[0];
    if (flags & 2) NSFItemSetText(note, "$DelayedImagesOK", "ok", 2);
    const std::string input((const char*)data + 1, size - 1);
    if (flags & 4) {
        /* the input as a message file, imported, then read like stored parts */
        const std::string path = std::string(temp_directory) + "fuzz-message.mbox";
        FILE* file = fopen(path.c_str(), "wb");
        if (!file) std::abort();
        fwrite(input.data(), 1, input.size(), file);
        fclose(file);
        ImportMIMEFile(world.session, world.db, note, path.c_str(), 0);
        unlink(path.c_str());
    }
    if (flags & 4) {
        FILE* out = tmpfile();
        if (out) {
            ExportMimePartsToFile(world.session, note, "Body", out, flags & 8);
            fclose(out);
        }
        NSFNoteClose(note);
        return 0;
    }
    for (size_t at = 0; at <= input.size();) {
        size_t end = input.find("\x01\x02", at);
        if (end == std::string::npos) end = input.size();
        Store(note, input.substr(at, end - at));
        at = end + 2;
    }
    WORD status = 0;
    mime_image_info* images = ExtractMimeImages(note, "Body", nullptr, 0, &status, world.session);
    for (mime_image_info* i = images; i; i = i->next)
        if (i->image_type < 1 || i->image_type > 3 || (!i->data && i->length)) std::abort();
    FreeMimeImages(images);
    /* without a folder the files are attached to the note, which is never saved */
    ExtractMimeAttachments(note, "Body", nullptr, world.session);
    FILE* out = tmpfile();
    if (out) {
        ExportMimePartsToFile(world.session, note, "Body", out, flags & 8);
        fclose(out);
    }
    world.session->CleanUpCachedStuff("ActOnText");
    ExportMimePartsToCache(world.session, note, "Body", flags & 8);
    world.session->CleanUpCachedStuff("ActOnText");
    for (const char* type : {"text/html", "text/plain", "", "image/gif"}) {
        unsigned char* buffer = nullptr;
        unsigned int length = 0;
        const WORD status = ExtractMimePart(note, "Body", type, flags & 1, &buffer, &length);
        if (buffer) {
            if (status || buffer[length] != 0) std::abort();
            delete[] buffer;
        }
    }
    Convert(note);
    NSFNoteClose(note);
    return 0;
}
