/* Files and HTML brought into a chunk: a file imported by its format (a
 * graphic, plain text, HTML or a CD file), HTML from a file, the session's
 * zip store, a text or the item's HTML body, and a file attached with its
 * hotspot. A file named by the caller is read only from the data directory's
 * import folder. Graphic and text files, the filter lookup and the
 * attachment naming are the attachments folder's, CD files come through the
 * record append; the HTML importers through the HTML import service.
 * A failed import leaves the chunk's warning 20014. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "attach/files.h"
#include "attach/filters.h"
#include "attach/graphics.h"
#include "base/status.h"
#include "chunk/append.h"
#include "chunk/engine.h"
#include "chunk/services.h"
#include "item/rtitem.h"
#include "records/hotspots.h"
#include "session/outpaths.h"
#include "session/lmbcs.h"
#include "session/props.h"
#include "session/session.h"

namespace {

/* The folder of the data directory that files are imported from. */
constexpr const char* kImportFolder = "import";
constexpr WORD kImportFailed = 20014, kTextFileUnusable = 20029;
constexpr DWORD kHTMLFile = 1, kHTMLText = 3, kHTMLBody = 4;

bool EndsWith(const char* text, const char* tail) {
    const size_t n = strlen(text), m = strlen(tail);
    return n >= m && strcasecmp(text + n - m, tail) == 0;
}
/* The text from its last dot, compared without regard to case. */
bool Extension(const char* text, const char* extension) {
    const char* dot = text ? strrchr(text, '.') : nullptr;
    return dot && strcasecmp(dot, extension) == 0;
}

constexpr WORD kDefaultLineLength = 132, kLongestLine = 32000;

STATUS GraphicFileImport(const char* path, WORD type, chunkproc_info* s) {
    char alt[PROPERTY_MAX_VALUE + 1] = "";
    if (s->operand4 && s->session->operation_properties)
        ExtractProperty_s(s->session->operation_properties, "AltText=", alt, PROPERTY_MAX_VALUE);
    return GenerateCDRecordsFromGraphicFile(path, type, s, 0, 0, alt, nullptr, nullptr, nullptr, nullptr, nullptr);
}

STATUS TextFileImport(const char* path, const char* format, chunkproc_info* s) {
    char value[16] = "";
    long length = kDefaultLineLength;
    if (format && ExtractProperty_s(format, "LineLength=", value, sizeof value - 1)) length = atol(value);
    if (length < 1 || length > kLongestLine) length = kDefaultLineLength;
    STATUS status = GenerateCDRecordsFromTextFile(path, WORD(length), s);
    /* The file could not be opened. */
    if (status == kUnusable && s->chunk) s->chunk->error_detail = kTextFileUnusable;
    return status;
}

/* Filters (first by the format text, then by the file name) cannot run here:
 * the filter's own answer; 1028 without a filter. */
STATUS ImportFilterImport(const char* path, const char* format, chunkproc_info* s) {
    char library[256], second[256];
    if (!DetermineImportExportDLL(s->session, format, library, second, 1, 0) &&
        !DetermineImportExportDLL(s->session, path, library, second, 1, 0))
        return kNotFound;
    return ImportFile(s, path, library, second, nullptr, 0);
}

/* The display name, or "Att%d" with the extension when the note holds an
 * attachment of that name (unless "AlreadyAttached=Yes"); then the hotspot. */
STATUS AttachmentName(const char* path, const char* display, char* name, size_t size, chunkproc_info* s) {
    const char* properties = s->session->operation_properties;
    const char* dot = strrchr(s->text_operand1, '.');
    SessionCopyText(name, size, display);
    char found[256];
    char already[8] = "";
    if (properties) ExtractProperty_s(properties, "AlreadyAttached=", already, sizeof already - 1);
    if (ExternalFileNameFromInternal(s->note_handle, name, 0, found) == 0 && strcasecmp(already, "Yes") != 0) {
        for (int n = 0; n < 1000; ++n) {
            snprintf(name, size, "Att%d%s", n, dot ? dot : "");
            if (ExternalFileNameFromInternal(s->note_handle, name, 0, found) != 0) break;
        }
    }
    STATUS status = GenerateFileHotspot(path, name, display, s->operand1 != 0, properties, s);
    if (!status) MarkItemModified(s);
    return status;
}

STATUS HTMLImportOf(WORD kind, const char* source, const char* options, chunkproc_info* s) {
    return HTMLImport().import(kind, source, options, s);
}
STATUS HTMLFileImport(const char* path, const char* options, chunkproc_info* s) {
    return HTMLImportOf(1, path, options, s);
}
STATUS HTMLTextImport(const char* text, const char* options, chunkproc_info* s) {
    return HTMLImportOf(3, text, options, s);
}
STATUS HTMLBodyImport(const char* options, chunkproc_info* s) { return HTMLImportOf(4, nullptr, options, s); }
STATUS ZipEntryImport(const char* name, const char* options, chunkproc_info* s) {
    return HTMLImportOf(2, name, options, s);
}

void Warn(chunkproc_info* s, WORD warning) {
    if (s->chunk && !s->chunk->error_detail) s->chunk->error_detail = warning;
}

/* Tables nested too deep are the chunk's warning; other failures 20014. */
void WarnHTML(chunkproc_info* s, STATUS status) {
    if (status == kTablesTooDeep && s->chunk)
        s->chunk->error_detail = kTablesTooDeep;
    else
        Warn(s, kImportFailed);
}

/* The caller's file inside the import folder, or kBadPath. */
STATUS ImportPath(const char* requested, char* out, size_t size) {
    return ConfinedPath(kImportFolder, requested, out, size);
}

}  // namespace

STATUS ImportFile(chunkproc_info* s) {
    char path[4096];
    if (STATUS status = ImportPath(s->text_operand1, path, sizeof path)) return status;
    const char* format = s->text_operand2 ? s->text_operand2 : "";
    const rtitem_fields* fields = ItemFields(s->generation.item);
    if (fields && fields->import_native_images) {
        const WORD kind = EndsWith(path, ".gif")                                ? 1
                          : EndsWith(path, ".png")                              ? 3
                          : (EndsWith(path, ".jpg") || EndsWith(path, ".jpeg")) ? 2
                                                                                : 0;
        if (kind) return GraphicFileImport(path, kind, s);
    }
    STATUS status = 0;
    const bool own = strncasecmp(format, "Orvek", 5) == 0;
    if (own && Extension(format, ".txt"))
        status = TextFileImport(path, format, s);
    else if (own && EndsWith(format, ".htm"))
        status = HTMLFileImport(path, format, s);
    else if (Extension(format, ".CD") || (!*format && Extension(path, ".CD")))
        status = AppendImportFile(path, s);
    else
        status = ImportFilterImport(path, format, s);
    if (status && own && EndsWith(format, ".htm"))
        WarnHTML(s, status);
    else if (status)
        Warn(s, kImportFailed);
    else
        MarkItemModified(s);
    return status;
}

STATUS ImportHTML(chunkproc_info* s) {
    STATUS status = 0;
    const char* properties = s->text_operand2 ? s->text_operand2 : "";
    switch (s->operand1) {
        case kHTMLFile:
            if (s->session->internal->zip_store) {
                status = ZipEntryImport(s->text_operand1, properties, s);
            } else {
                char path[4096];
                if ((status = ImportPath(s->text_operand1, path, sizeof path)) != 0) return status;
                status = HTMLFileImport(path, properties, s);
            }
            break;
        case kHTMLText:
            status = HTMLTextImport(s->text_operand1 ? s->text_operand1 : "", properties, s);
            break;
        case kHTMLBody:
            status = HTMLBodyImport(properties, s);
            break;
        default:
            return 0;
    }
    if (status)
        WarnHTML(s, status);
    else
        MarkItemModified(s);
    return status;
}

STATUS AttachFile(chunkproc_info* s) {
    const bool named = s->text_operand2 && *s->text_operand2;
    /* A file the note holds already is named by its stored (LMBCS) name: no
     * file is read, so the name is no path to confine. */
    char already[8] = "";
    const char* properties = s->session->operation_properties;
    if (properties) ExtractProperty_s(properties, "AlreadyAttached=", already, sizeof already - 1);
    if (strcasecmp(already, "Yes") == 0) {
        char name[256];
        return AttachmentName(s->text_operand1, named ? s->text_operand2 : s->text_operand1, name, sizeof name, s);
    }
    char path[4096];
    if (STATUS status = ImportPath(s->text_operand1, path, sizeof path)) return status;
    /* The path is the file system's text (UTF-8), a name given the engine's:
     * a name taken from the path is converted like any text coming in. */
    const char* shown = named ? s->text_operand2 : s->text_operand1;
    const char* slash = strrchr(shown, '/');
    const char* backslash = strrchr(shown, '\\');
    if (backslash && (!slash || backslash > slash)) slash = backslash;
    const std::string fromPath = named ? std::string() : TextToLMBCS(slash ? slash + 1 : shown);
    char display[256];
    SessionCopyText(display, sizeof display, named ? (slash ? slash + 1 : shown) : fromPath.c_str());
    char name[256];
    /* The attachment's free name comes from the note's attachments. */
    return AttachmentName(path, display, name, sizeof name, s);
}
