/* The attachment chain of a rich-text item, and the file helpers around
 * attachments: directories made level by level, a rich-text item written as
 * a CD file, and a text file brought in as CD text. */
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include <vadav/cdrecords.h>
#include <vadav/env.h>
#include <vadav/item.h>

#include "attach/attach_internal.h"
#include "attach/filewalk.h"
#include "attach/files.h"
#include "base/heap.h"
#include "base/bytes.h"
#include "base/handles.h"
#include "base/status.h"
#include "records/chunkproc.h"
#include "item/rtitem.h"
#include "records/builders.h"
#include "records/rtitem_fields.h"
#include "session/lmbcs.h"
#include "session/outpaths.h"
#include "session/session.h"

namespace {

constexpr WORD kWrongItemType = 20026;

bool EndsWith(const std::string& text, const char* tail) {
    const size_t n = strlen(tail);
    return text.size() >= n && strcasecmp(text.c_str() + text.size() - n, tail) == 0;
}

void CopyName(char* out, const std::string& name) {
    const size_t n = name.size() < ATTACHMENT_NAME_SIZE - 1 ? name.size() : ATTACHMENT_NAME_SIZE - 1;
    memcpy(out, name.data(), n);
    out[n] = '\0';
}

/* "scan.003.tif" is shown as "scan.tif": a counter of three digits before
 * the extension is left out. */
std::string ShownName(const std::string& internal) {
    const size_t last = internal.rfind('.');
    if (last == std::string::npos || last == 0) return internal;
    const std::string rest = internal.substr(0, last);
    if (rest.size() >= 4 && rest[rest.size() - 4] == '.' &&
        std::string("0123456789").find(rest[rest.size() - 3]) != std::string::npos &&
        std::string("0123456789").find(rest[rest.size() - 2]) != std::string::npos &&
        std::string("0123456789").find(rest[rest.size() - 1]) != std::string::npos)
        return rest.substr(0, rest.size() - 4) + internal.substr(last);
    return internal;
}

void FreeChain(attachment_chain_node* node) {
    while (node) {
        attachment_chain_node* next = node->next;
        delete node;
        node = next;
    }
}

/* Writes the values of every item of the name (type word left out). */
STATUS WriteItemValues(FILE* file, NOTEHANDLE note, const char* name, bool* wrongType) {
    BLOCKID item, value;
    WORD type = 0;
    DWORD length = 0;
    const WORD nameLength = WORD(strlen(name));
    STATUS status = NSFItemInfo(note, name, nameLength, &item, &type, &value, &length);
    while (status == kOK) {
        if (type != TYPE_COMPOSITE) {
            *wrongType = true;
            return kBadArgument;
        }
        LockedValue locked(value);
        if (!locked) return kNoMemory;
        if (length > sizeof(WORD) &&
            fwrite(locked.as() + sizeof(WORD), 1, length - sizeof(WORD), file) != length - sizeof(WORD))
            return kFileIO;
        status = NSFItemInfoNext(note, item, name, nameLength, &item, &type, &value, &length);
    }
    return ERR(status) == kItemNotFound ? kOK : STATUS(status & 0x3FFF);
}

}  // namespace

bool IsSystemAttachment(const std::string& name) {
    if (name.size() > 7 && strncasecmp(name.c_str(), "mime", 4) == 0 && EndsWith(name, ".htm")) return true;
    return name.size() == 13 && strcasecmp(name.c_str(), "unchecked.gif") == 0;
}

bool IsEmptyAttachment(const file_entry& entry) {
    if (entry.object.FileSize != 0) return false;
    if (entry.name.empty()) return true;
    const unsigned char last = static_cast<unsigned char>(entry.name.back());
    return !((last >= 'a' && last <= 'z') || (last >= 'A' && last <= 'Z'));
}

std::string StoredBaseName(const std::string& name) {
    const size_t cut = name.find_last_of("/\\");
    std::string base = cut == std::string::npos ? name : name.substr(cut + 1);
    if (base == "." || base == ".." || base.find('\0') != std::string::npos) return std::string();
    return base;
}

STATUS CreateAttachmentChain(LSXLsiSession* session, NOTEHANDLE note, WORD csid, attachment_chain_node** first,
                             int names) {
    if (!first) return kBadArgument;
    attachment_chain_node *head = nullptr, *tail = nullptr;
    bool noMemory = false;
    STATUS status = WalkFileItems(
        note,
        [&](const file_entry& e) {
            if (e.name.size() > 7 && strncasecmp(e.name.c_str(), "mime", 4) == 0 && EndsWith(e.name, ".htm"))
                return FileWalkStep::kNext;
            if (e.name.size() > 9 && EndsWith(e.name, ".icon.gif")) return FileWalkStep::kNext;
            if (IsEmptyAttachment(e)) {
                NSFNoteDetachFile(note, e.item);
                return FileWalkStep::kNext;
            }
            auto* node = new (kCounted) attachment_chain_node();
            if (!node) {
                noMemory = true;
                return FileWalkStep::kStop;
            }
            CopyName(node->file_name, e.name);
            const size_t converted = ConvertFromLMBCS(session, node->file_name, 0xFFFF, node->file_name_converted,
                                                      ATTACHMENT_NAME_SIZE, csid, 0);
            if (names) {
                const std::string internal(node->file_name);
                const size_t dots = size_t(std::count(internal.begin(), internal.end(), '.'));
                if (converted >= 6 && dots >= 2) {
                    CopyName(node->short_name, ShownName(internal));
                    ConvertFromLMBCS(session, node->short_name, 0xFFFF, node->short_name_converted,
                                     ATTACHMENT_NAME_SIZE, csid, 0);
                } else {
                    CopyName(node->short_name, internal);
                    CopyName(node->short_name_converted, node->file_name_converted);
                }
            }
            (tail ? tail->next : head) = node;
            tail = node;
            return FileWalkStep::kNext;
        },
        true);
    if (noMemory) {
        FreeChain(head);
        return kNoMemory;
    }
    *first = head;
    return status == kItemNotFound ? kOK : status;
}

int MakeDirectoryIfNecessary(const char* path) {
    if (!path || !*path) return 0;
    if (strlen(path) > ATTACH_DIRECTORY_MAX) {
        AddInLogMessageText("Failed to create directory '%s' as it exceeded length allowed", 0, path);
        return 0;
    }
    char resolved[PATH_MAX];
    if (ConfineOutputPath(path, resolved, sizeof resolved)) {
        AddInLogMessageText("Directory '%s' inaccessible", 0, path);
        return 0;
    }
    if (access(resolved, F_OK) == 0 || mkdir(resolved, 0700) == 0) return 1;
    std::string work(resolved);
    for (size_t at = 1; at < work.size(); ++at) {
        if (work[at] != '/') continue;
        const std::string prefix = work.substr(0, at);
        if (access(prefix.c_str(), F_OK) != 0 && mkdir(prefix.c_str(), 0700) != 0) {
            AddInLogMessageText("Failed to create directory '%s' with error code %d", 0, prefix.c_str(), -1);
            return 0;
        }
    }
    if (access(resolved, F_OK) != 0 && mkdir(resolved, 0700) != 0) {
        AddInLogMessageText("Directory '%s' inaccessible", 0, path);
        return 0;
    }
    return 1;
}

STATUS CopyRTItemToFile(OrvekRTItem* item, const char* path) {
    rtitem_fields* fields = ItemFields(item);
    if (!fields || !fields->note_handle || !fields->field_name) return kBadArgument;
    bool refused = false;
    FILE* file = OpenImageFile(path, false, &refused);
    if (!file) return refused ? kNotFound : kFileIO;
    bool wrongType = false;
    const BYTE type[2] = {1, 0};
    STATUS status = fwrite(type, 1, sizeof type, file) == sizeof type ? kOK : kFileIO;
    if (!status) status = WriteItemValues(file, fields->note_handle, "$Fonts", &wrongType);
    wrongType = false;
    if (!status) status = WriteItemValues(file, fields->note_handle, fields->field_name, &wrongType);
    if (wrongType) fields->error_detail = kWrongItemType;
    if (fclose(file) != 0 && !status) status = kFileIO;
    if (status) {
        char resolved[PATH_MAX];
        if (!ConfineOutputPath(path, resolved, sizeof resolved)) unlink(resolved);
    }
    return status;
}

STATUS GenerateCDRecordsFromTextFile(const char* path, WORD lineLength, chunkproc_info* state) {
    if (!state || !lineLength) return kBadArgument;
    char resolved[PATH_MAX];
    if (ConfineInputPath(path, resolved, sizeof resolved)) return kNotFound;
    FILE* file = fopen(resolved, "r");
    if (!file) {
        return kUnusable;
    }
    BYTE header[CDTEXT_HEADER_SIZE];
    ItemTextHeader(state->generation.item, header);
    /* The line buffer is lineLength bytes with its NUL (two at least, so
     * that every read takes a byte). */
    std::vector<char> line(lineLength < 2 ? 2 : lineLength);
    STATUS status = kOK;
    while (!status && fgets(line.data(), int(line.size()), file)) {
        for (char& c : line)
            if (c == '\r' || c == '\n') c = '\0';
        if ((status = GenerateCDText(line.data(), int(strlen(line.data())), header, &state->generation)))
            break;
        if (feof(file)) break;
        const BYTE paragraph[2] = {BYTE(SIG_CD_PARAGRAPH), 2};
        BYTE reference[4];
        memcpy(reference, state->generation.pabref_template, sizeof reference);
        if (reference[0] != BYTE(SIG_CD_PABREFERENCE)) {
            reference[0] = BYTE(SIG_CD_PABREFERENCE);
            reference[1] = 4;
            PutU16(reference, sizeof reference, 2, 1);
        }
        CopyCDUpdated(paragraph, SIG_CD_PARAGRAPH, sizeof paragraph, &state->generation);
        status = CopyCDUpdated(reference, SIG_CD_PABREFERENCE, sizeof reference, &state->generation);
    }
    fclose(file);
    return status;
}
