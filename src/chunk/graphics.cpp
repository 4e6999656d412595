/* The export of a chunk's graphic to a file (operation 2367): the file name
 * from the caller's name, the item's file or the image type, confined to
 * the data directory's export folder, and the image writer; the picture
 * runs handed to their check and repair (2822, 2823), and image records
 * left over from no picture dropped by the repair. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <string>

#include <vadav/cdrecords.h>
#include <vadav/env.h>

#include "attach/graphics.h"
#include "base/bytes.h"
#include "chunk/engine.h"
#include "item/rtitem.h"
#include "records/transforms.h"
#include "session/lmbcs.h"
#include "session/outpaths.h"
#include "session/props.h"
#include "session/session.h"

namespace {

/* The image type of a CDIMAGEHEADER. */
constexpr size_t kImageType = 8;

bool Contains(const char* text, const char* part) { return text && stristr(text, part); }

/* The name as the log can carry it: control characters as \xNN. */
std::string LoggedName(const char* name) {
    std::string out;
    for (const char* c = name; c && *c && out.size() < 512; c++) {
        if ((unsigned char)*c < 0x20 || *c == 0x7F) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02X", (unsigned char)*c);
            out += hex;
        } else {
            out += *c;
        }
    }
    return out;
}

void LogRefusal(const char* name, const char* why) {
    AddInLogMessageText("Graphic not exported to '%s' in the export folder: %s", 0, LoggedName(name).c_str(), why);
}

/* The header that may stand between an image header and its segments. */
constexpr WORD kImageHeaderExtension = 82;
/* A reference to a named design element (type 3) of the image class (19). */
constexpr WORD kNamedElement = 3, kImageClass = 19;

/* Why a picture's header has no picture behind it, null when its bytes
 * follow: a graphic that shows an image resource holds only the header
 * (the picture is the resource's), so there is nothing to write. */
std::string NoPictureReason(const record_storage* header) {
    if (!header || header->record_type != SIG_CD_IMAGEHEADER) return {};
    const record_storage* next = header->next;
    if (next && next->record_type == kImageHeaderExtension) next = next->next;
    if (next && next->record_type == SIG_CD_IMAGESEGMENT) return {};
    for (const record_storage* r = header->next; r && r->record_type != SIG_CD_END; r = r->next) {
        const ByteView rec(r->data, r->record_length);
        if (r->record_type != SIG_CD_HREF || rec.U16Or(8, 0) != kNamedElement || rec.U16Or(10, 0) != kImageClass)
            continue;
        const DWORD length = rec.U16Or(12, 0), at = 28u + rec.U16Or(14, 0) + rec.U16Or(16, 0) + 8u;
        std::string name = (rec.U32Or(4, 0) & 0x1) || at + length > r->record_length
                               ? std::string()
                               : std::string(r->data + at, length);
        name.resize(strnlen(name.c_str(), name.size()));
        const size_t bar = name.find('|');
        if (bar != std::string::npos) name.resize(bar);
        return name.empty() ? "the graphic shows an image resource and holds no picture of its own"
                            : "the graphic shows the image resource '" + LoggedText(name) +
                                  "' and holds no picture of its own";
    }
    return "the graphic holds no picture data";
}

}  // namespace

STATUS GraphicExportAllowed(const char* name, char* path, size_t size, bool whole) {
    if (const char* why = ConfinedNameRefusal(name)) {
        LogRefusal(name, why);
        return kBadPath;
    }
    /* Folders on the way are made only for the file about to be written
     * (whole), never by the check a front makes before the chunk is read. */
    if (ConfinedPath(EXPORT_FOLDER, name, path, size, whole)) {
        LogRefusal(name, "the name leads outside the folder or through a link");
        return kBadPath;
    }
    struct stat st;
    if (whole && lstat(path, &st) == 0) {
        path[0] = '\0';
        LogRefusal(name, "a file of that name exists, and an export never replaces one");
        return kBadPath;
    }
    return kOK;
}

void GraphicExportName(const char* requested, const char* itemFile, WORD signature, WORD imageType, char* out,
                       size_t size) {
    if (!out || !size) return;
    out[0] = '\0';
    const bool image = signature == SIG_CD_IMAGEHEADER;
    const bool named = image ? (Contains(requested, ".gif") || Contains(requested, ".jpg") ||
                                Contains(requested, ".jpeg") || Contains(requested, ".png"))
                             : Contains(requested, ".gif");
    std::string name;
    if (named) {
        name = requested;
    } else {
        if (requested && *requested) {
            name = requested;
        } else if (itemFile) {
            name = itemFile;
            if (const char* cd = stristr(itemFile, ".cd")) name.resize(size_t(cd - itemFile));
        }
        name += !image ? ".gif" : imageType == 1 ? ".gif" : imageType == 2 ? ".jpg" : ".png";
    }
    SessionCopyText(out, size, name.c_str());
}

STATUS ExportGraphicRecord(const char* record, WORD signature, DWORD length, chunkproc_info* s) {
    if (s->done_once || (signature != SIG_CD_IMAGEHEADER && signature != SIG_CD_BITMAPHEADER)) return 0;
    s->done_once = 1;
    char* answer = s->session->message_buffer;
    WORD type = ByteView(record, length).U16Or(kImageType, 0);
    OrvekRTItem* item = s->chunk ? s->chunk->item : nullptr;
    GraphicExportName(s->text_operand1, item ? item->import_export_file : nullptr, signature, type, answer,
                      SESSION_MESSAGE_SIZE);
    /* nothing to write is said so before any file is made */
    const std::string missing = NoPictureReason(s->current_node);
    if (!missing.empty()) {
        LogRefusal(answer, missing.c_str());
        answer[0] = '\0';
        return kNotFound;
    }
    char path[SESSION_MESSAGE_SIZE];
    STATUS status = GraphicExportAllowed(answer, path, sizeof path, true);
    if (!status) {
        status = WriteGraphicExportFile(item, path, s->current_node);
        if (status) LogRefusal(answer, "the file could not be created new or written");
    }
    if (status) answer[0] = '\0';
    return status;
}

namespace {

bool InImageRun(WORD signature) {
    switch (signature) {
        case SIG_CD_WINMETAHEADER:
        case SIG_CD_WINMETASEG:
        case SIG_CD_BITMAPHEADER:
        case SIG_CD_BITMAPSEGMENT:
        case SIG_CD_COLORTABLE:
        case SIG_CD_PATTERNTABLE:
        case SIG_CD_IMAGEHEADER:
        case SIG_CD_IMAGESEGMENT:
            return true;
        default:
            return false;
    }
}

/* Whether an image record stands where a picture's run may hold it: after
 * one of the records that may precede it, or, for the headers that open a
 * run, at the item's start. */
bool BelongsToAPicture(WORD signature, const record_storage* previous) {
    const WORD before = previous ? previous->record_type : 0;
    switch (signature) {
        case SIG_CD_IMAGEHEADER:
        case SIG_CD_WINMETAHEADER:
            return !previous || before == SIG_CD_GRAPHIC;
        case SIG_CD_WINMETASEG:
        case SIG_CD_BITMAPHEADER:
            return before == SIG_CD_GRAPHIC || before == SIG_CD_WINMETAHEADER || before == SIG_CD_WINMETASEG;
        case SIG_CD_BITMAPSEGMENT:
            return before == SIG_CD_GRAPHIC || before == SIG_CD_BITMAPHEADER || before == SIG_CD_WINMETASEG;
        case SIG_CD_COLORTABLE:
            return before == SIG_CD_BITMAPSEGMENT || before == SIG_CD_BITMAPHEADER;
        case SIG_CD_PATTERNTABLE:
            return before == SIG_CD_BITMAPHEADER || before == SIG_CD_BITMAPSEGMENT || before == SIG_CD_COLORTABLE;
        default:
            return true;
    }
}

/* An image record left over from a removed or broken picture goes, with the
 * run of image records after it (of metafile segments, only further ones),
 * and counts as one defect. */
void DropLeftOverRun(WORD signature, chunkproc_info* s, record_out* out) {
    out->length = 0;
    ++s->session->internal->number_result;
    for (const record_storage* n = s->current_node->next; n && n->sequence > s->skip_through; n = n->next) {
        if (signature == SIG_CD_WINMETASEG ? n->record_type != SIG_CD_WINMETASEG : !InImageRun(n->record_type))
            break;
        s->skip_through = n->sequence;
    }
    MarkItemModified(s);
}

}  // namespace

STATUS GraphicRunRecord(char* record, WORD signature, DWORD length, chunkproc_info* s, record_out* out) {
    if (s->operation == GRAPHIC_OP_REPAIR && s->current_node && InImageRun(signature) &&
        !BelongsToAPicture(signature, s->current_node->prev)) {
        DropLeftOverRun(signature, s, out);
        return 0;
    }
    auto opensGraphic = [](const record_storage* n) {
        return n && n->record_type == SIG_CD_BEGIN &&
               ByteView(n->data, n->record_length).U16Or(4, 0) == SIG_CD_GRAPHIC;
    };
    const bool starts = signature == SIG_CD_GRAPHIC ||
                        (signature == SIG_CD_BEGIN && ByteView(record, length).U16Or(4, 0) == SIG_CD_GRAPHIC);
    /* A graphic right behind its BEGIN was part of the run the BEGIN started. */
    if (!starts || (signature == SIG_CD_GRAPHIC && s->current_node && opensGraphic(s->current_node->prev)))
        return 0;
    STATUS status = ProcessGraphicStream(record, signature, length, s);
    if (s->chunk && !s->graphic_report.empty())
        s->chunk->SetEventRetString(1, s->graphic_report.data(), WORD(s->graphic_report.size()));
    if (s->current_node && s->skip_through && s->skip_through >= s->current_node->sequence) out->length = 0;
    return s->operation == GRAPHIC_OP_CHECK ? status : 0;
}
