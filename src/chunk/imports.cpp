/* Files and HTML brought into a chunk: a file imported by its format (a
 * graphic, plain text, HTML or a CD file), HTML from a file, the session's
 * zip store, a text or the item's HTML body, and a file attached with its
 * hotspot. A file named by the caller is read only from the data directory's
 * import folder. The importers and the attachment naming come with later
 * work: until then each answers kNotSupported and writes nothing, and a
 * failed import leaves the chunk's warning 20014. */
#include <string.h>
#include <strings.h>

#include "chunk/append.h"
#include "chunk/engine.h"
#include "item/rtitem.h"
#include "session/outpaths.h"
#include "session/session.h"

namespace {

/* The folder of the data directory that files are imported from. */
constexpr const char* kImportFolder = "import";
constexpr WORD kImportFailed = 20014;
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

/* Later capabilities, each a seam that writes nothing. */
STATUS GraphicFileImport(const char*, WORD, chunkproc_info*) { return kNotSupported; }
STATUS TextFileImport(const char*, const char*, chunkproc_info*) { return kNotSupported; }
STATUS HTMLFileImport(const char*, const char*, chunkproc_info*) { return kNotSupported; }
STATUS HTMLTextImport(const char*, const char*, chunkproc_info*) { return kNotSupported; }
STATUS HTMLBodyImport(const char*, chunkproc_info*) { return kNotSupported; }
STATUS ZipEntryImport(const char*, const char*, chunkproc_info*) { return kNotSupported; }
STATUS ImportFilterImport(const char*, const char*, chunkproc_info*) { return kNotSupported; }
STATUS AttachmentName(const char*, const char*, char*, size_t, chunkproc_info*) { return kNotSupported; }

void Warn(chunkproc_info* s, WORD warning) {
    if (s->chunk && !s->chunk->error_detail) s->chunk->error_detail = warning;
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
    if (status)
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
        Warn(s, kImportFailed);
    else
        MarkItemModified(s);
    return status;
}

STATUS AttachFile(chunkproc_info* s) {
    char path[4096];
    if (STATUS status = ImportPath(s->text_operand1, path, sizeof path)) return status;
    const char* shown = s->text_operand2 && *s->text_operand2 ? s->text_operand2 : s->text_operand1;
    const char* slash = strrchr(shown, '/');
    const char* backslash = strrchr(shown, '\\');
    if (backslash && (!slash || backslash > slash)) slash = backslash;
    char display[256];
    SessionCopyText(display, sizeof display, slash ? slash + 1 : shown);
    char name[256];
    /* The attachment's free name comes from the note's attachments. */
    return AttachmentName(path, display, name, sizeof name, s);
}
