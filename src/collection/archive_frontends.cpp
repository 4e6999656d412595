/* The archive entry points: the collection as one HTML page, a web archive
 * (.mht) or a mail archive (.eml), to files, into a buffer, to the
 * ActOnText callback or attached to a note, all over the archive engine
 * (export/archive.cpp), after a check of the file's extension. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include <vadav/env.h>
#include <vadav/note.h>

#include "attach/files.h"
#include "base/status.h"
#include "collection/collection.h"
#include "collection/services.h"
#include "session/lmbcs.h"
#include "session/props.h"

namespace {

// Funnels a collection's exports into one archive writer call and reports how it went. The
// generating methods take no file name and pass on the caller's buffer or text callback. The file
// exports first test the name's extension, then ask for a file. The attachment exports test it
// too, render into a memory block and attach that to a note whose handle comes from the property
// text. These paths meet in the long form of SaveAsMIMEInternal, which returns nothing, so the
// BOOL methods read last_error afterwards. A refused extension sets last_error itself and ends the
// call before anything is rendered.
constexpr DWORD kAttachBlock = 65406;

// These lists name what is refused, not what is allowed: for a web archive "a.eml" is turned down,
// while "a.txt" or a bare "a" passes. The closing nullptr is needed because ExtensionRefusal stops
// there and knows no count.
constexpr const char* kRefusedWeb[] = {".eml", ".htm", ".html", ".xhtml", ".epub", ".json", ".csv", nullptr};
constexpr const char* kRefusedMail[] = {".mht", ".htm", ".html", ".xhtml", ".epub", ".json", ".csv", nullptr};
// The HTML spellings (.htm, .html, .xhtml) are left out here because they are right for this kind;
// the other two lists refuse them.
constexpr const char* kRefusedHTML[] = {".mht", ".eml", ".epub", ".json", ".csv", nullptr};
// These are printf formats: each must keep exactly one %s, which ExtensionRefusal fills with the
// extension.
constexpr const char* kBadWeb = "RAVIK: Invalid extension '%s' for Web Archive file. Should be '.mht'";
constexpr const char* kBadMail = "RAVIK: Invalid extension '%s' for Mail Archive file. Should be '.eml'";
constexpr const char* kBadHTML = "RAVIK: Invalid extension '%s' for HTML file.";

/* A handle number read from the property text; 0 when absent. */
unsigned long HandleOption(const char* properties, const char* key) {
    char value[32] = "";
    // One byte less than the buffer is offered, and the buffer starts zero-filled. Null property
    // text counts as an absent key.
    if (!properties || !ExtractProperty_s(properties, key, value, sizeof value - 1)) return 0;
    // Read as decimal up to the first non-digit, so "123x" gives 123. Text without leading digits
    // gives 0, which callers treat like a missing key.
    return strtoul(value, nullptr, 10);
}

}  // namespace

// Does no checking of its own: a caller that has a file name must have tested its extension
// already. buffer and length are null when the output goes only to a file, and fileName is null
// when it goes only to memory or a callback.
void OrvekCollection::SaveAsMIMEInternal(const char* fileName, WORD kind, const char* contentType,
                                         const char* format, char* mimeOptions, WORD mimeLength, char* properties,
                                         WORD propertiesLength, char* buffer, DWORD* length, int toFile,
                                         CollActOnTextCallback actOnText, QueryLinkDataCallback queryLinkData,
                                         OrvekRTItem* before, OrvekRTItem* after) {
    // Filled by position, so the order here must follow the field order of
    // collection_archive_request. Several neighbours share a type, and a swap among those would
    // still compile. The request lives only for this call.
    const collection_archive_request request{fileName,  kind,    contentType,   format,     mimeOptions,
                                             mimeLength, properties, propertiesLength, buffer, length,
                                             toFile,    actOnText, queryLinkData, before,     after};
    ArchiveWriters().run(this, request);
}

// The form for callers without a text callback: it puts a null actOnText in front of queryLinkData
// and forwards the rest.
void OrvekCollection::SaveAsMIMEInternal(const char* fileName, WORD kind, const char* contentType,
                                         const char* format, char* mimeOptions, WORD mimeLength, char* properties,
                                         WORD propertiesLength, char* buffer, DWORD* length, int toFile,
                                         QueryLinkDataCallback queryLinkData, OrvekRTItem* before,
                                         OrvekRTItem* after) {
    SaveAsMIMEInternal(fileName, kind, contentType, format, mimeOptions, mimeLength, properties, propertiesLength,
                       buffer, length, toFile, nullptr, queryLinkData, before, after);
}

// Returns the message for a refused name, or an empty string when the name may be used. Only the
// text from the last dot counts, in any letter case: "report.old.EML" is judged as ".EML" and
// refused for a web archive. A null name or one without a dot is never refused.
std::string ExtensionRefusal(const char* fileName, const char* const* refused, const char* message) {
    const char* extension = fileName ? strrchr(fileName, '.') : nullptr;
    for (const char* const* bad = refused; extension && *bad; ++bad) {
        if (strcasecmp(extension, *bad) != 0) continue;
        char text[SESSION_MESSAGE_SIZE];
        // The extension is printed as the caller spelled it, not as the list has it.
        snprintf(text, sizeof text, message, extension);
        return text;
    }
    return std::string();
}

// Kinds other than HTML and mail are judged by the web archive rules, so a new kind needs its own
// branch here.
std::string ArchiveExtensionRefusal(WORD kind, const char* fileName) {
    return kind == ARCHIVE_KIND_HTML   ? ExtensionRefusal(fileName, kRefusedHTML, kBadHTML)
           : kind == ARCHIVE_KIND_MAIL ? ExtensionRefusal(fileName, kRefusedMail, kBadMail)
                                       : ExtensionRefusal(fileName, kRefusedWeb, kBadWeb);
}

// Turns a refusal into the collection's error state: the message is posted and logged, and both
// error fields are set, so callers need only return FALSE. An accepted name leaves last_error and
// error_class as they were.
BOOL OrvekCollection::ArchiveExtensionAccepted(const char* fileName, const char* const* refused,
                                               const char* message) {
    const std::string text = ExtensionRefusal(fileName, refused, message);
    if (text.empty()) return TRUE;
    OrvekPostMessage(text.c_str());
    // The message goes in as an argument of "%s", so nothing in it is read as a format.
    AddInLogMessageText("%s", 0, text.c_str());
    last_error = kNotFound;
    error_class = kClassBadArgument;
    return FALSE;
}

// No extension test is needed because there is no file name. The output goes to the caller's
// buffer or callback, and toFile is 0.
void OrvekCollection::GenerateWebArchive(const char* contentType, const char* format, char* mimeOptions,
                                         WORD mimeLength, char* properties, WORD propertiesLength, char* buffer,
                                         DWORD* length, QueryLinkDataCallback queryLinkData,
                                         CollActOnTextCallback actOnText, OrvekRTItem* before,
                                         OrvekRTItem* after) {
    SaveAsMIMEInternal(nullptr, ARCHIVE_KIND_WEB, contentType, format, mimeOptions, mimeLength, properties,
                       propertiesLength, buffer, length, 0, actOnText, queryLinkData, before, after);
}

BOOL OrvekCollection::ExportToWebArchive(const char* fileName, const char* contentType, const char* format,
                                         char* mimeOptions, WORD mimeLength, char* properties,
                                         WORD propertiesLength, QueryLinkDataCallback queryLinkData,
                                         OrvekRTItem* before, OrvekRTItem* after) {
    if (!ArchiveExtensionAccepted(fileName, kRefusedWeb, kBadWeb)) return FALSE;
    // Null buffer and length together with toFile 1 make this a pure file export.
    SaveAsMIMEInternal(fileName, ARCHIVE_KIND_WEB, contentType, format, mimeOptions, mimeLength, properties,
                       propertiesLength, nullptr, nullptr, 1, nullptr, queryLinkData, before, after);
    // The archive call has no return value; last_error on the collection is what tells success
    // from failure.
    return last_error == kOK;
}

BOOL OrvekCollection::ExportToMailArchive(const char* fileName, const char* contentType, const char* format,
                                          char* mimeOptions, WORD mimeLength, char* properties,
                                          WORD propertiesLength, QueryLinkDataCallback queryLinkData,
                                          OrvekRTItem* before, OrvekRTItem* after) {
    if (!ArchiveExtensionAccepted(fileName, kRefusedMail, kBadMail)) return FALSE;
    SaveAsMIMEInternal(fileName, ARCHIVE_KIND_MAIL, contentType, format, mimeOptions, mimeLength, properties,
                       propertiesLength, nullptr, nullptr, 1, nullptr, queryLinkData, before, after);
    return last_error == kOK;
}

// Shared by the attachment exports, which test the extension before coming here. It renders first
// and looks up the target database and note afterwards, so a bad handle is noticed only once the
// rendering is done.
BOOL OrvekCollection::ArchiveAttachment(const char* fileName, WORD kind, const char* contentType,
                                        const char* format, char* mimeOptions, WORD mimeLength, char* properties,
                                        WORD propertiesLength, QueryLinkDataCallback queryLinkData,
                                        OrvekRTItem* before, OrvekRTItem* after) {
    std::vector<char> block;
    try {
        // The block is allocated before any rendering, and a failed allocation ends in FALSE
        // instead of an exception reaching the caller.
        block.assign(kAttachBlock, '\0');
    } catch (...) {
        return FALSE;
    }
    // Goes in as the size of the block; the value found here after the call is taken as the number
    // of bytes to attach.
    DWORD length = kAttachBlock;
    // HTML is the one kind rendered with toFile 1 here, although it is given the block as well.
    SaveAsMIMEInternal(fileName, kind, contentType, format, mimeOptions, mimeLength, properties, propertiesLength,
                       block.data(), &length, kind == ARCHIVE_KIND_HTML ? 1 : 0, nullptr, queryLinkData, before,
                       after);
    /* Handles only as this collection holds them: a number from the
     * caller's text is never used as a handle it does not name. */
    const unsigned long dbNumber = HandleOption(properties, "AttachDBHandle=");
    const unsigned long noteNumber = HandleOption(properties, "AttachNoteHandle=");
    DBHANDLE db = NULLHANDLE;
    // The number must equal a handle already held in a slot. With 41 and 77 in the slots, 77
    // selects the second, while 50 leaves db null and the attachment is refused below. A number of
    // 0 skips the search.
    for (WORD slot = 0; dbNumber && slot < COLLECTION_MAX_DATABASES; ++slot)
        if (db_handles[slot] && (unsigned long)db_handles[slot] == dbNumber) db = db_handles[slot];
    // Set only when the note's own database is the one matched above. noteDb starts null and db is
    // not null in that branch, so an unanswered query cannot pass the comparison.
    NOTEHANDLE note = NULLHANDLE;
    if (db && noteNumber) {
        DBHANDLE noteDb = NULLHANDLE;
        NSFNoteGetInfo((NOTEHANDLE)noteNumber, _NOTE_DB, &noteDb);
        if (noteDb == db) note = (NOTEHANDLE)noteNumber;
    }
    const char* name = fileName ? fileName : "";
    // Zero means there is nothing to attach, and a length above the block size would make the
    // attach call read past its end. A missing database or note is refused in the same way.
    if (length == 0 || length > kAttachBlock || !db || !note) {
        AddInLogMessageText("%s: failed to attach file '%s' with length %ld at %d in %s", 0,
                            session->product_name, LoggedText(name).c_str(), (long)length, __LINE__, "colli");
        return FALSE;
    }
    const char* slash = strrchr(name, '/');
    // The attachment is named by what follows the last '/': "/tmp/out/a.mht" is attached as
    // "a.mht".
    const STATUS status = CreateAttachmentBackendFromBuffer(db, note, slash ? slash + 1 : name, block.data(), length);
    if (kind == ARCHIVE_KIND_HTML)
        AddInLogMessageText("%s: attached file '%s' with length %ld at %d in %s", status,
                            session->product_name, LoggedText(name).c_str(), (long)length, __LINE__, "colli");
    return last_error == kOK;
}

BOOL OrvekCollection::ExportToWebArchiveAttachment(const char* fileName, const char* contentType,
                                                   const char* format, char* mimeOptions, WORD mimeLength,
                                                   char* properties, WORD propertiesLength,
                                                   QueryLinkDataCallback queryLinkData, OrvekRTItem* before,
                                                   OrvekRTItem* after) {
    // Tested before ArchiveAttachment, so a refused name costs neither the block nor a rendering.
    if (!ArchiveExtensionAccepted(fileName, kRefusedWeb, kBadWeb)) return FALSE;
    return ArchiveAttachment(fileName, ARCHIVE_KIND_WEB, contentType, format, mimeOptions, mimeLength, properties,
                             propertiesLength, queryLinkData, before, after);
}

void OrvekCollection::GenerateHTML(const char* format, char* properties, WORD propertiesLength, char* buffer,
                                   DWORD* length, QueryLinkDataCallback queryLinkData,
                                   CollActOnTextCallback actOnText, OrvekRTItem* before, OrvekRTItem* after) {
    // HTML has no content type and no MIME options, hence the nulls and the zero length.
    SaveAsMIMEInternal(nullptr, ARCHIVE_KIND_HTML, nullptr, format, nullptr, 0, properties, propertiesLength,
                       buffer, length, 0, actOnText, queryLinkData, before, after);
}

// The form without a text callback; the null passed before the two items selects the longer
// overload.
void OrvekCollection::GenerateHTML(const char* format, char* properties, WORD propertiesLength, char* buffer,
                                   DWORD* length, QueryLinkDataCallback queryLinkData, OrvekRTItem* before,
                                   OrvekRTItem* after) {
    GenerateHTML(format, properties, propertiesLength, buffer, length, queryLinkData, nullptr, before, after);
}

BOOL OrvekCollection::ExportToHTML(const char* fileName, const char* format, char* properties,
                                   WORD propertiesLength, QueryLinkDataCallback queryLinkData, OrvekRTItem* before,
                                   OrvekRTItem* after) {
    if (!ArchiveExtensionAccepted(fileName, kRefusedHTML, kBadHTML)) return FALSE;
    SaveAsMIMEInternal(fileName, ARCHIVE_KIND_HTML, nullptr, format, nullptr, 0, properties, propertiesLength,
                       nullptr, nullptr, 1, nullptr, queryLinkData, before, after);
    return last_error == kOK;
}

BOOL OrvekCollection::ExportToHTML(const char* fileName, const char* format, char* properties,
                                   WORD propertiesLength) {
    // The three nulls stand for the link callback and the items before and after, and they select
    // the full overload, which does the extension test.
    return ExportToHTML(fileName, format, properties, propertiesLength, nullptr, nullptr, nullptr);
}

BOOL OrvekCollection::ExportToHTMLAttachment(const char* fileName, const char* format, char* properties,
                                             WORD propertiesLength, QueryLinkDataCallback queryLinkData,
                                             OrvekRTItem* before, OrvekRTItem* after) {
    if (!ArchiveExtensionAccepted(fileName, kRefusedHTML, kBadHTML)) return FALSE;
    return ArchiveAttachment(fileName, ARCHIVE_KIND_HTML, nullptr, format, nullptr, 0, properties,
                             propertiesLength, queryLinkData, before, after);
}
