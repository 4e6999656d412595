/* The non-text parts of a message stored as MIME_PART items: its inline
 * attachments written to files or attached to the note, its inline images
 * collected for the caller; and the stored parts written out again as one
 * MIME text to a FILE or the "ActOnText" cache. Every value is read through
 * the one MIME_PART codec, and an item of another type is never read as a
 * part. */
#include <ctype.h>
#include <stdio.h>
#include <sys/stat.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include <vadav/env.h>
#include <vadav/item.h>
#include <vadav/note.h>

#include "attach/base64.h"
#include "attach/files.h"
#include "attach/streams.h"
#include "base/heap.h"
#include "base/handles.h"
#include "base/status.h"
#include "export/export.h"
#include "export/export_internal.h"
#include "export/mime_internal.h"
#include "import/scriptfree.h"
#include "session/ids.h"
#include "session/lmbcs.h"
#include "session/outbuf.h"
#include "session/outpaths.h"
#include "session/session.h"

namespace {

constexpr size_t kExtractBodyMax = 65341;
constexpr size_t kFileNameMax = 255;
constexpr size_t kAttachmentNameMax = 2047;
constexpr size_t kAttachmentNameCut = 131;
constexpr size_t kContentIdMax = 255;
constexpr WORD kNameTarget = 2048;
const char kTextCache[] = "ActOnText";

/* The locked value's part, when the value is a MIME_PART item's. */
bool ReadPart(const LockedValue& locked, DWORD valueLength, mime_part_view* part) {
    if (!locked || valueLength < 2) return false;
    WORD type = 0;
    memcpy(&type, locked.as<BYTE>(), sizeof type);
    if (type != TYPE_MIME_PART) return false;
    return ReadMimePartValue(locked.as<BYTE>() + 2, valueLength - 2, part);
}

std::string DecodeBase64(const std::string& text) {
    std::vector<BYTE> bytes(text.size() * 3 / 4 + 4);
    const DWORD n = B64ToBinaryL(text.data(), bytes.data(), (DWORD)text.size());
    return std::string((const char*)bytes.data(), n < bytes.size() ? n : bytes.size());
}

/* UTF-8 as LMBCS; the text unchanged when the conversion yields nothing. */
std::string ToLmbcs(const std::string& utf8) {
    if (utf8.empty()) return utf8;
    std::vector<char> out(kNameTarget);
    /* the whole text up to its NUL: a count of characters could run past a cut sequence */
    const WORD n = ConvertToLMBCS(nullptr, utf8.c_str(), 0xFFFF, out.data(), kNameTarget, NLS_CS_UTF8);
    return n ? std::string(out.data(), strnlen(out.data(), n)) : utf8;
}

/* A parameter's value at `at`: an opening quote mark is skipped and ends
 * it; without one it ends at ";" or a blank. Always at CR, LF, NUL or max. */
std::string ParameterValue(const std::string& headers, size_t at, size_t max) {
    char mark = 0;
    if (at < headers.size() && (headers[at] == '"' || headers[at] == '\'')) mark = headers[at++];
    std::string value;
    for (; at < headers.size() && value.size() < max; at++) {
        const char c = headers[at];
        if (c == '\r' || c == '\n' || c == '\0' || (mark && c == mark) || (!mark && (c == ';' || c == ' '))) break;
        value += c;
    }
    return value;
}

/* A file name safe to write below a folder: the last path component,
 * controls as "_", bounded; "file001" when nothing is left. */
std::string BaseFileName(const std::string& name) {
    const size_t slash = name.find_last_of("/\\");
    std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    if (base.size() > kFileNameMax) base.resize(kFileNameMax);
    for (char& c : base)
        if ((unsigned char)c < 0x20 || c == 0x7F) c = '_';
    if (base.empty() || base == "." || base == "..") base = "file001";
    return base;
}

char* CopyText(const std::string& text) {
    char* copy = new (kCounted) char[text.size() + 1];
    if (copy) {
        memcpy(copy, text.data(), text.size());
        copy[text.size()] = '\0';
    }
    return copy;
}

/* True when `what` stands at i (any case); false past the end. */
bool At(const std::string& text, size_t i, const char* what) {
    const size_t n = strlen(what);
    return i <= text.size() && text.size() - i >= n && strncasecmp(text.data() + i, what, n) == 0;
}

/* The declared type ("image/webp") of a picture part whose type the
 * pictures of rich text cannot hold (GIF, JPEG and PNG can); "" for any
 * other part. Such a picture travels as an attachment. */
std::string UnconvertibleImage(const std::string& headers) {
    const size_t type = MimeFind(headers, "Content-Type:");
    if (type == std::string::npos) return "";
    const size_t at = headers.find_first_not_of(" \t", type + 13);
    if (at == std::string::npos || !At(headers, at, "image/")) return "";
    const size_t end = headers.find_first_of("; \t\r\n", at);
    const std::string declared = headers.substr(at, (end == std::string::npos ? headers.size() : end) - at);
    for (const char* known : {"image/gif", "image/jpg", "image/jpeg", "image/pjpeg", "image/png", "image/x-png"})
        if (strcasecmp(declared.c_str(), known) == 0) return "";
    return declared;
}

/* The item loop of both extractors; `one` handles an item. */
template <typename Each>
WORD WalkItems(NOTEHANDLE note, const char* itemName, Each one, bool* none) {
    const WORD nameLength = (WORD)strlen(itemName);
    BLOCKID item{}, value{};
    WORD type = 0;
    DWORD valueLength = 0;
    *none = false;
    if (NSFItemInfo(note, itemName, nameLength, &item, &type, &value, &valueLength) != 0 || type != TYPE_MIME_PART) {
        *none = true;
        return kOK;
    }
    WORD result = one(item, value, valueLength);
    if (result != kItemNotFound) return result;
    for (;;) {
        const BLOCKID previous = item;
        const STATUS status = NSFItemInfoNext(note, previous, itemName, nameLength, &item, &type, &value, &valueLength);
        if (status == kItemNotFound) return kOK;
        if (status && status != kItemNextWarning) return (WORD)status;
        result = one(item, value, valueLength);
        if (result == kTablesTooDeep) return result;
    }
}

/* True when a part without a disposition is text or a picture, which the
 * page shows rather than attaches (or a part naming no type). */
bool UndisposedPageContent(const std::string& headers) {
    const size_t type = MimeFind(headers, "Content-Type:");
    if (type == std::string::npos) return true;
    const size_t value = headers.find_first_not_of(" \t", type + 13);
    return value == std::string::npos || At(headers, value, "text/") || At(headers, value, "image/");
}

/* True when the note has an attachment of the (LMBCS) name. */
bool Attached(NOTEHANDLE note, const std::string& name) {
    char compared[256];
    if (name.size() >= sizeof compared) return false;
    memcpy(compared, name.c_str(), name.size() + 1);
    return FileAttachmentExistsFromInternal(note, compared, 0, 0) == 1;
}

/* "a.bin" as its n-th numbered copy "a.001.bin" ("a" as "a.001"). */
std::string NumberedCopy(const std::string& name, int n) {
    char counter[16];
    snprintf(counter, sizeof counter, ".%03d", n);
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name + counter;
    return name.substr(0, dot) + counter + name.substr(dot);
}

/* True when the note's attachment of the (LMBCS) name holds these bytes. */
bool AttachedAlike(NOTEHANDLE note, const std::string& name, const std::string& bytes) {
    if (!Attached(note, name)) return false;
    char* data = nullptr;
    DWORD size = 0;
    const STATUS status = ExtractFileToBuffer(note, name.c_str(), &data, &size, 0);
    const bool alike = !status && data && size == bytes.size() && memcmp(data, bytes.data(), size) == 0;
    delete[] data;
    return alike;
}

/* One attachment's bytes written below the folder, or attached to the note
 * (numbered: as a numbered copy when the note has one of the name); the
 * name it is kept under goes to *kept. */
WORD SaveAttachment(NOTEHANDLE note, const std::string& name, const std::string& bytes, const char* directory,
                    bool numbered, std::vector<std::string>* kept) {
    if (directory && *directory) {
        std::string written;
        const WORD status = WriteNewFileInFolder(directory, name, bytes, "MIME attachment", &written);
        if (!status && kept) kept->push_back(written);
        return status;
    }
    /* The note's attachment of the name with these bytes is this part's
     * file (kept by an earlier reading of the message that was saved): no
     * copy of it. A second file of a name the note holds already (two
     * files a message sends under one name) is kept as a numbered copy,
     * "a.001.bin", not hidden behind the first. */
    if (numbered && AttachedAlike(note, name, bytes)) {
        if (kept) kept->push_back(name);
        return kOK;
    }
    std::string stored = name;
    for (int n = 1; numbered && n <= 999 && Attached(note, stored); n++) stored = NumberedCopy(name, n);
    DBHANDLE db = NULLHANDLE;
    NSFNoteGetInfo(note, _NOTE_DB, &db);
    const WORD status =
        (WORD)CreateAttachmentBackendFromBuffer(db, note, stored.c_str(), bytes.data(), (DWORD)bytes.size());
    if (!status && kept) kept->push_back(stored);
    return status;
}

}  // namespace

WORD WriteNewFileInFolder(const char* directory, const std::string& name, const std::string& bytes,
                          const char* what, std::string* written) {
    MakeDirectoryIfNecessary(directory);
    const size_t n = strlen(directory);
    const std::string folder = std::string(directory) + (n && directory[n - 1] == '/' ? "" : "/");
    /* A file already there is the caller's, never written over: a second
     * file of one name (two files a message sends under one name, the files
     * of two messages, the same message written twice) is written as a
     * numbered copy, "a.001.bin". */
    std::string chosen = name;
    struct stat standing;
    for (int copy = 1; copy <= 999 && lstat((folder + chosen).c_str(), &standing) == 0; copy++)
        chosen = NumberedCopy(name, copy);
    const std::string path = folder + chosen;
    if (chosen.size() > kFileNameMax) {
        AddInLogMessageText("Korbane Tolvo: %s '%s' not written: a file of that name is there and "
                            "a numbered copy's name would be longer than %d bytes; write into an empty folder",
                            kBadPath, what, (folder + name).c_str(), (int)kFileNameMax);
        return kBadPath;
    }
    if (lstat(path.c_str(), &standing) == 0) {
        AddInLogMessageText("Korbane Tolvo: %s '%s' not written: it and its numbered copies up to "
                            ".999 are there; write into an empty folder",
                            kItemExists, what, (folder + name).c_str());
        return kItemExists;
    }
    STATUS status = kOK;
    FILE* file = CreateConfinedFile(path.c_str(), &status, kCreateNew);
    if (!file) {
        AddInLogMessageText("Korbane Tolvo: %s '%s' not written: %s", status, what, path.c_str(),
                            status == kBadPath ? "the path is refused; write into an output folder"
                                               : "the file cannot be made; write into a folder you may write to");
        return status ? (WORD)status : kFileIO;
    }
    const bool whole = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (fclose(file) != 0 || !whole) {
        remove(path.c_str());
        AddInLogMessageText("Korbane Tolvo: %s '%s' not written: the disk refused its bytes", kFileIO, what,
                            path.c_str());
        return kFileIO;
    }
    if (written) *written = chosen;
    return kOK;
}

void FreeMimeImages(mime_image_info* list) {
    while (list) {
        mime_image_info* next = list->next;
        delete[] list->data;
        delete[] list->content_id;
        delete[] list->file_name;
        delete[] list->name;
        delete list;
        list = next;
    }
}

WORD ExtractMIMEAttachments_OneItem(NOTEHANDLE note, BLOCKID, BLOCKID value, DWORD valueLength,
                                    mime_extract_context* context) {
    LockedValue locked(value);
    mime_part_view part;
    if (!ReadPart(locked, valueLength, &part)) return kItemNotFound;
    locked.Unlock();
    const std::string& headers = part.headers;
    /* A message read from a file holds its attachments whole: of any size,
     * a large body in a file object of the note, of any type. */
    const bool held = context && context->held_attachments;
    if (part.part_type != MIME_PART_BODY || !(part.flags & MIME_PART_HAS_HEADERS)) return kItemNotFound;
    if (!held && (part.body.size() > kExtractBodyMax || (part.flags & MIME_PART_BODY_IN_DBOBJECT)))
        return kItemNotFound;
    /* a picture rich text cannot show is kept as an attachment, named as
     * sent; so is a calendar of a message read from a file (an alternative
     * of its words that rich text has no place for) */
    const std::string picture = UnconvertibleImage(headers);
    const bool calendar = held && MimeFind(headers, "text/calendar") != std::string::npos;
    /* and any part such a message attaches, a forwarded message among them */
    const size_t attachedAt = MimeFind(headers, "Content-Disposition:");
    const bool attached = held && attachedAt != std::string::npos &&
                          At(headers, headers.find_first_not_of(" \t", attachedAt + 20), "attachment");
    if (picture.empty() && !calendar && !attached) {
        if (MimeFind(headers, "application/") == std::string::npos &&
            MimeFind(headers, "name=") == std::string::npos && MimeFind(headers, "name*") == std::string::npos)
            return kItemNotFound;
        const size_t disposition = MimeFind(headers, "Content-Disposition");
        if (disposition == std::string::npos) {
            /* a file sent without a disposition (a document, a forwarded
             * message) is the message's attachment; its words and pictures
             * are the page's */
            if (!held || UndisposedPageContent(headers)) return kItemNotFound;
        } else if (MimeFind(headers, "inline", disposition) == std::string::npos &&
                   !(held && MimeFind(headers, "attachment", disposition) != std::string::npos)) {
            return kItemNotFound;
        }
    }
    const bool base64 = MimeFind(headers, "base64") != std::string::npos;
    const bool quoted = !base64 && MimeFind(headers, "quoted-printable") != std::string::npos;
    /* the name in UTF-8: RFC 2231 parameters, encoded words of any set */
    std::string name = MimeFileParameter(headers, "filename");
    if (name.empty()) name = MimeFileParameter(headers, "name");
    if (name.empty() && (!picture.empty() || calendar)) {
        /* a picture or calendar without a name: its Content-ID and the type's extension */
        std::string id;
        const size_t open = MimeFind(headers, "Content-ID:");
        if (open != std::string::npos) {
            const size_t from = headers.find('<', open), to = headers.find('>', open);
            const size_t line = headers.find_first_of("\r\n", open);
            if (from != std::string::npos && to != std::string::npos && to > from && (line == std::string::npos || to < line))
                id = headers.substr(from + 1, std::min(to - from - 1, kContentIdMax));
        }
        std::string extension = picture.empty() ? "ics" : picture.substr(6);
        const size_t plus = extension.find('+');
        if (plus != std::string::npos) extension.resize(plus);
        const char* stem = picture.empty() ? "calendar001" : "image001";
        name = (id.empty() ? std::string(stem) : MimeContentId(id)) + "." + extension;
    }
    /* an attachment without a name: "file001", a forwarded message's as a message file */
    if (name.empty()) name = MimeFind(headers, "message/rfc822") != std::string::npos ? "file001.eml" : "file001";
    name = BaseFileName(name.substr(0, strnlen(name.c_str(), name.size())));
    std::string bytes = part.body, object;
    if (part.flags & MIME_PART_BODY_IN_DBOBJECT) {
        object = bytes.substr(0, strnlen(bytes.c_str(), std::min(bytes.size(), kAttachmentNameMax)));
        char* data = nullptr;
        DWORD size = 0;
        const STATUS status = ExtractFileToBuffer(note, object.c_str(), &data, &size, 0);
        if (status || !data) {
            delete[] data;
            return (WORD)(status ? status : kFileIO);
        }
        bytes.assign(data, size);
        delete[] data;
    }
    if (base64) bytes = DecodeBase64(bytes);
    else if (quoted) bytes = QuotedPrintableDecoded(bytes);
    const char* directory = context ? context->directory : nullptr;
    /* a file takes the name as it is; the note's attachment its LMBCS form;
     * a part held in the note's own attachment of its name is no second file */
    const std::string stored = directory && *directory ? name : TextToLMBCS(name);
    return SaveAttachment(note, stored, bytes, directory, object != stored, context ? context->kept_names : nullptr);
}

WORD ExtractMimeAttachments(NOTEHANDLE note, const char* itemName, char* directory, LSXLsiSession* session,
                            bool heldAttachments, std::vector<std::string>* keptNames) {
    if (!note || !itemName) return kBadArgument;
    mime_extract_context context{session, nullptr, directory, heldAttachments, keptNames};
    bool none = false;
    /* Files written into a folder: one that cannot be written does not stop
     * the others, and is answered once they are written. */
    const bool files = directory && *directory;
    WORD failed = kOK;
    const WORD status = WalkItems(
        note, itemName,
        [&](BLOCKID item, BLOCKID value, DWORD length) {
            const WORD one = ExtractMIMEAttachments_OneItem(note, item, value, length, &context);
            if (!files || one == kOK || one == kItemNotFound) return one;
            if (!failed) failed = one;
            return (WORD)kItemNotFound;
        },
        &none);
    return status ? status : failed;
}

WORD ExtractMIMEImages_OneItem(NOTEHANDLE note, BLOCKID, BLOCKID value, DWORD valueLength,
                               mime_extract_context* context) {
    LockedValue locked(value);
    mime_part_view part;
    if (!ReadPart(locked, valueLength, &part)) return kItemNotFound;
    locked.Unlock();
    const std::string& headers = part.headers;
    if (part.part_type != MIME_PART_BODY || !(part.flags & MIME_PART_HAS_HEADERS)) return kItemNotFound;
    if (part.body.size() > kExtractBodyMax || MimeFind(headers, "image/") == std::string::npos)
        return kItemNotFound;
    /* transfer encoding, content id and image type */
    bool base64 = false, unsupported = false;
    DWORD imageType = 0;
    std::string contentId, declared;
    /* each header's search ends with its line */
    for (size_t i = 0; headers.size() > i && headers.size() - i >= 6 && !unsupported; i++) {
        if (At(headers, i, "Content-Transfer-Encoding")) {
            size_t j = i + 25;
            for (; headers.size() > j && headers.size() - j >= 6 && !strchr(";\r\n", headers[j]); j++) {
                if (At(headers, j, "Content-type")) break;
                if (At(headers, j, "base64")) base64 = true;
            }
            i = j - 1;
        } else if (At(headers, i, "Content-ID")) {
            const size_t open = headers.find('<', i + 10);
            const size_t close = open == std::string::npos ? open : headers.find('>', open);
            if (close != std::string::npos) contentId = headers.substr(open + 1, std::min(close - open - 1, kContentIdMax));
        } else if (At(headers, i, "Content-type") && !At(headers, i + 12, "-")) {
            for (size_t j = i + 12; headers.size() > j && headers.size() - j >= 9 && !strchr(";\r\n", headers[j]);
                 j++) {
                if (imageType || !At(headers, j, "image/")) continue;
                const size_t k = j + 6;
                if (At(headers, k, "gif")) imageType = 1;
                else if (At(headers, k, "jpg") || At(headers, k, "jpeg") || At(headers, k, "pjpeg")) imageType = 2;
                else if (At(headers, k, "png") || At(headers, k, "x-png")) imageType = 3;
                else {
                    const size_t end = headers.find_first_of(";\r\n", j);
                    declared = headers.substr(j, (end == std::string::npos ? headers.size() : end) - j);
                    unsupported = true;
                }
                break;
            }
        }
    }
    const char* product = context && context->session ? context->session->product_name : "Korbane Tolvo";
    if (unsupported) {
        /* not a picture of the rich text: the attachment extraction keeps it,
         * and the rest of the message is read */
        char text[512];
        snprintf(text, sizeof text, "%s: a picture of type '%.*s' is kept as an attachment", product,
                 (int)std::min(declared.size(), (size_t)128), declared.c_str());
        AddInLogMessageText("%s", 0, text);
        OrvekPostMessage(text);
        return kItemNotFound;
    }
    if (!imageType) return kOK;
    /* the bytes */
    STATUS result = kOK;
    std::string bytes, fileName, unconverted;
    bool have = false, fromAttachment = false;
    if (part.flags & MIME_PART_BODY_IN_DBOBJECT) {
        const std::string text = part.body.substr(0, strnlen(part.body.c_str(), std::min(part.body.size(), kAttachmentNameMax)));
        if (text.find('<') != std::string::npos) {
            bytes = text;
            have = true;
        } else {
            unconverted = text;
            fileName = ToLmbcs(text);
            char* data = nullptr;
            DWORD size = 0;
            result = ExtractFileToBuffer(note, fileName.c_str(), &data, &size, 0);
            if (!result && data) {
                bytes.assign(data, size);
                have = fromAttachment = true;
            }
            delete[] data;
        }
        if (have && base64) bytes = DecodeBase64(bytes);
    } else {
        bytes = base64 ? DecodeBase64(part.body) : part.body;
        have = true;
    }
    if (!have) return (WORD)result;
    const char* directory = context ? context->directory : nullptr;
    if (directory && *directory) MakeDirectoryIfNecessary(directory);
    mime_image_info* record = new (kCounted) mime_image_info{};
    if (record) record->data = new (kCounted) unsigned char[bytes.size() ? bytes.size() : 1];
    if (!record || !record->data) {
        delete record;
        AddInLogMessageText("Out of memory at %d in %s", kNoMemory, __LINE__, "rtproc4");
        return kNoMemory;
    }
    memcpy(record->data, bytes.data(), bytes.size());
    record->length = (DWORD)bytes.size();
    record->image_type = imageType;
    record->from_attachment = fromAttachment;
    if (!contentId.empty()) record->content_id = CopyText(contentId);
    if (fromAttachment && !fileName.empty()) {
        record->file_name = CopyText(fileName);
        if (unconverted != fileName) record->name = CopyText(unconverted);
    } else {
        bool inlineSeen = false, attachmentSeen = false;
        for (size_t i = 0; headers.size() > i && headers.size() - i >= 4; i++) {
            if (At(headers, i, "Content-ID:")) {
                size_t j = i + 11;
                while (j < headers.size() && headers[j] == ' ') j++;
                std::string text;
                while (j < headers.size() && text.size() < kContentIdMax && headers[j] != ' ' && headers[j] != '\r' &&
                       headers[j] != '\n' && headers[j] != '\0')
                    text += headers[j++];
                if (text.size() >= 2 && text.front() == '<' && text.back() == '>') text = text.substr(1, text.size() - 2);
                delete[] record->name;
                record->name = CopyText(text);
            } else if (At(headers, i, "Content-Disposition:")) {
                for (size_t j = i + 20; j < headers.size() && headers[j] != '\r' && headers[j] != '\n'; j++) {
                    if (!attachmentSeen && At(headers, j, "inline")) inlineSeen = true;
                    else if (!inlineSeen && At(headers, j, "attachment")) attachmentSeen = true;
                    else if (At(headers, j, "filename=")) {
                        if (inlineSeen) break;
                        if (!attachmentSeen) continue;
                        const std::string name = ToLmbcs(ParameterValue(headers, j + 9, kAttachmentNameMax));
                        char* data = nullptr;
                        DWORD size = 0;
                        /* the note's attachment when it has it; else the part's own
                         * bytes stand (a message read from a file carries the
                         * picture itself, and its cid: reference must not dangle) */
                        if (ExtractFileToBuffer(note, name.c_str(), &data, &size, 0) == kOK && data) {
                            delete[] record->data;
                            record->data = (unsigned char*)data;
                            record->length = size;
                            record->from_attachment = 1;
                        } else {
                            delete[] data;
                        }
                        break;
                    }
                }
            }
        }
    }
    if (context) {
        mime_image_info** last = &context->images;
        while (*last) last = &(*last)->next;
        *last = record;
    } else {
        FreeMimeImages(record);
    }
    return (WORD)result;
}

mime_image_info* ExtractMimeImages(NOTEHANDLE note, const char* itemName, char* directory, DWORD, WORD* status,
                                   LSXLsiSession* session) {
    if (!note || !itemName) {
        if (status) *status = kBadArgument;
        return nullptr;
    }
    mime_extract_context context{session, nullptr, directory, false};
    bool none = false;
    const WORD result = WalkItems(
        note, itemName,
        [&](BLOCKID item, BLOCKID value, DWORD length) {
            return ExtractMIMEImages_OneItem(note, item, value, length, &context);
        },
        &none);
    if (status && !none) *status = result;
    else if (status && none) *status = kOK;
    return context.images;
}

/* ---- the stored parts as one MIME text ---- */

namespace {

/* The text of a part to the FILE (NUL as a blank, CR LF as "\n") or to
 * the cache (NUL as a blank). */
void WriteText(LSXLsiSession* session, FILE* file, std::string text) {
    for (char& c : text)
        if (!c) c = ' ';
    if (file) {
        std::string folded;
        folded.reserve(text.size());
        for (size_t i = 0; i < text.size(); i++) {
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
            folded += text[i];
        }
        fwrite(folded.data(), 1, folded.size(), file);
    } else if (session && !text.empty()) {
        session->CopyToCachedStuff((DWORD)text.size(), kTextCache, text.data(), 0);
    }
}

/* The last 16 hexadecimal digits of the note's UNID. */
std::string UnidTail(NOTEHANDLE note) {
    ORIGINATORID oid{};
    NSFNoteGetInfo(note, _NOTE_OID, &oid);
    char text[20];
    snprintf(text, sizeof text, "%08X%08X", (unsigned)oid.Note.Innards[1], (unsigned)oid.Note.Innards[0]);
    return text;
}

/* An HTML part's body as HTML: its transfer encoding undone and its text
 * converted from the declared character set to UTF-8, a meta element that
 * names the set then naming UTF-8. */
std::string HtmlBody(NOTEHANDLE note, const mime_part_view& part) {
    std::string bytes = part.body;
    if (part.flags & MIME_PART_BODY_IN_DBOBJECT) {
        const std::string name = bytes.substr(0, strnlen(bytes.c_str(), std::min(bytes.size(), kAttachmentNameMax)));
        char* data = nullptr;
        DWORD size = 0;
        bytes.clear();
        if (ExtractFileToBuffer(note, name.c_str(), &data, &size, 0) == kOK && data) bytes.assign(data, size);
        delete[] data;
    }
    const size_t cte = MimeFind(part.headers, "Content-Transfer-Encoding:");
    if (cte != std::string::npos) {
        const size_t end = part.headers.find_first_of("\r\n", cte);
        const std::string line = part.headers.substr(cte, end == std::string::npos ? std::string::npos : end - cte);
        if (MimeFind(line, "quoted-printable") != std::string::npos) bytes = QuotedPrintableDecoded(bytes);
        else if (MimeFind(line, "base64") != std::string::npos) bytes = DecodeBase64(bytes);
    }
    const std::string charset = MimeParameter(part.headers, "charset");
    const WORD csid = charset.empty() ? NLS_CS_UTF8 : CSIDFromString(charset.c_str(), NLS_CS_UTF8);
    if (csid == NLS_CS_UTF8 || csid == NLS_CS_ASCII) return bytes;
    const std::string lmbcs = TextToLMBCS(bytes, csid);
    std::string utf8 = ExportUtf8(nullptr, lmbcs.c_str(), lmbcs.size());
    /* the page's own word for its set follows it */
    for (size_t at = MimeFind(utf8, "<meta"); at != std::string::npos; at = MimeFind(utf8, "<meta", at + 5)) {
        const size_t close = utf8.find('>', at);
        if (close == std::string::npos) break;
        const size_t named = MimeFind(utf8.substr(at, close - at), "charset=");
        if (named == std::string::npos) continue;
        size_t value = at + named + 8;
        if (utf8[value] == '"' || utf8[value] == '\'') value++;
        size_t stop = value;
        while (stop < close && !strchr("\"'; />", utf8[stop])) stop++;
        utf8.replace(value, stop - value, "utf-8");
    }
    return utf8;
}

/* A remote frame (an iframe, frame, embed or object that loads a page of
 * another server) made a link to that page, as the page exports show other
 * content they do not run; frames of the message itself stay. */
std::string WithoutRemoteFrames(const std::string& html) {
    static const struct {
        const char* tag;
        const char* address;
        const char* close;
    } kFrames[] = {{"<iframe", "src", "</iframe"}, {"<frame", "src", nullptr},
                   {"<embed", "src", nullptr},     {"<object", "data", "</object"}};
    std::string out;
    size_t copied = 0;
    for (size_t at = html.find('<'); at != std::string::npos; at = html.find('<', at + 1)) {
        for (const auto& f : kFrames) {
            const size_t n = strlen(f.tag);
            if (!At(html, at, f.tag) || at + n >= html.size() || isalnum((unsigned char)html[at + n])) continue;
            /* the start tag, its quoted values read whole */
            size_t end = at + n;
            char quote = 0;
            for (; end < html.size() && (quote || html[end] != '>'); end++)
                if (quote ? html[end] == quote : (html[end] == '"' || html[end] == '\''))
                    quote = quote ? 0 : html[end];
            if (end >= html.size()) break;
            std::string address;
            for (size_t i = at + n; i < end; i++) {
                if (!isspace((unsigned char)html[i]) || !At(html, i + 1, f.address)) continue;
                size_t v = i + 1 + strlen(f.address);
                while (v < end && isspace((unsigned char)html[v])) v++;
                if (v >= end || html[v] != '=') continue;
                v++;
                while (v < end && isspace((unsigned char)html[v])) v++;
                address = ParameterValue(html, v, end - v);
                break;
            }
            if (!At(address, 0, "http:") && !At(address, 0, "https:") && !At(address, 0, "//")) break;
            size_t stop = end + 1;
            if (f.close) {
                const size_t close = MimeFind(html, f.close, end);
                if (close != std::string::npos) {
                    const size_t gt = html.find('>', close);
                    stop = gt == std::string::npos ? html.size() : gt + 1;
                }
            }
            std::string link;
            AppendXMLEscaped(link, address);
            out += html.substr(copied, at - copied) + "<a href=\"" + link + "\">" + link + "</a>";
            copied = stop;
            at = stop - 1;
            break;
        }
    }
    return copied ? out + html.substr(copied) : html;
}

/* A whole page (with its head or html element) beyond ASCII that does not
 * name its character set names UTF-8, the set it is written in, so that a
 * browser does not guess another; a fragment stays as it is. */
std::string WithCharset(const std::string& html) {
    if (std::all_of(html.begin(), html.end(), [](char c) { return (unsigned char)c < 0x80; })) return html;
    for (size_t at = MimeFind(html, "<meta"); at != std::string::npos; at = MimeFind(html, "<meta", at + 5)) {
        const size_t close = html.find('>', at);
        if (close == std::string::npos) break;
        if (MimeFind(html.substr(at, close - at), "charset") != std::string::npos) return html;
    }
    const char* meta = "<meta charset=\"utf-8\">";
    for (const char* tag : {"<head", "<html"}) {
        size_t at = MimeFind(html, tag);
        while (at != std::string::npos && html.size() > at + 5 && !strchr("> \t\r\n", html[at + 5]))
            at = MimeFind(html, tag, at + 5);
        const size_t close = at == std::string::npos ? at : html.find('>', at);
        if (close == std::string::npos) continue;
        const std::string inside = tag[1] == 'h' && tag[2] == 'e' ? std::string(meta)
                                                                  : "<head>" + std::string(meta) + "</head>";
        return html.substr(0, close + 1) + inside + html.substr(close + 1);
    }
    return html;
}

/* Plain-text parts' bodies, in their order, as a small HTML page: their
 * transfer encodings undone, their text in UTF-8 and escaped, each line
 * ended by a break and a blank line between two parts. */
std::string PlainAsHtml(NOTEHANDLE note, const std::vector<mime_part_view>& parts) {
    std::string text;
    for (const mime_part_view& part : parts) {
        if (!text.empty()) text += text.back() == '\n' ? "\n" : "\n\n";
        text += HtmlBody(note, part);
    }
    std::string page = "<html><head><meta charset=\"utf-8\"></head><body><div>";
    size_t line = 0;
    while (line <= text.size()) {
        size_t end = text.find('\n', line);
        if (end == std::string::npos) end = text.size();
        std::string one = text.substr(line, end - line);
        if (!one.empty() && one.back() == '\r') one.pop_back();
        AppendXMLEscaped(page, one);
        if (end < text.size()) page += "<br>\n";
        line = end + 1;
    }
    return page + "</div></body></html>\n";
}

}  // namespace

WORD ProcessOneMimePartItem(LSXLsiSession* session, NOTEHANDLE note, BLOCKID, BLOCKID value, DWORD valueLength,
                            WORD* counter, FILE* file, int htmlOnly) {
    LockedValue locked(value);
    mime_part_view part;
    if (!ReadPart(locked, valueLength, &part)) return kOK;
    locked.Unlock();
    const char* le = file ? "\n" : "\r\n";
    const bool body = part.part_type == MIME_PART_BODY;
    const bool hasHeaders = (part.flags & MIME_PART_HAS_HEADERS) != 0;
    if (htmlOnly) {
        const size_t html = hasHeaders ? MimeFind(part.headers, "/html") : std::string::npos;
        if (!body || html == std::string::npos || part.headers.size() - html <= 5) return kOK;
        if (counter) ++*counter;
        /* a page of the server's web: the sender's script does not run on it */
        WriteText(session, file, WithCharset(WithoutRemoteFrames(WithoutScripts(HtmlBody(note, part)))));
        return kOK;
    }
    std::string wrapper;
    if (counter && *counter == 0 && body && !(part.flags & MIME_PART_HAS_BOUNDARY) && !htmlOnly) {
        wrapper = "_alt1 " + UnidTail(note) + "_";
        WriteText(session, file,
                  std::string("Content-type: multipart/alternative; ") + le + "\tBoundary=\"" + wrapper + "\"" + le +
                      le + "--" + wrapper + le);
    }
    if (counter) ++*counter;
    if ((part.flags & MIME_PART_HAS_BOUNDARY) && !part.boundary.empty() && !htmlOnly)
        WriteText(session, file, part.boundary);
    /* a declared base64 body stays as stored; a binary one is encoded
     * here, its header saying so; image bodies go out as they are stored */
    bool encode = false;
    if (hasHeaders) {
        std::string headers = part.headers;
        const size_t cte = MimeFind(headers, "Content-Transfer-Encoding:");
        if (cte != std::string::npos) {
            if (MimeFind(headers, "base64", cte) == std::string::npos) {
                const size_t binary = MimeFind(headers, "binary", cte);
                if (binary != std::string::npos) {
                    encode = true;
                    headers.replace(binary, 6, "base64");
                }
            }
        }
        if (!htmlOnly) WriteText(session, file, headers);
    }
    std::string written;
    if (part.flags & MIME_PART_BODY_IN_DBOBJECT) {
        std::string name = part.body.size() > kAttachmentNameMax ? part.body.substr(0, kAttachmentNameCut) : part.body;
        name = name.substr(0, strnlen(name.c_str(), name.size()));
        /* the attachment holds the body in its declared encoding */
        if (file) {
            if (encode) GenerateBase64StreamFromAttachment(session, note, nullptr, name.c_str(), nullptr, file, 1);
            else ExportStreamFromAttachment(note, name.c_str(), nullptr, file);
        } else if (session) {
            session->CopyToCachedStuff((DWORD)name.size() + 1, kTextCache, name.c_str(), encode ? 2 : 1);
        }
    } else if (encode) {
        if (file)
            GenerateBase64StreamFromBuffer(session, nullptr, (const BYTE*)part.body.data(), (DWORD)part.body.size(),
                                           file, 1, 1);
        else
            GenerateBase64StreamFromBufferToCache(session, (const BYTE*)part.body.data(), (DWORD)part.body.size(),
                                                  kTextCache, 0, 1);
    } else {
        WriteText(session, file, part.body);
        written = part.body;
    }
    if (!wrapper.empty()) {
        if (counter) ++*counter;
        /* a delimiter must begin its line */
        const bool lineEnded = !written.empty() && written.back() == '\n';
        WriteText(session, file, std::string(lineEnded ? "" : le) + "--" + wrapper + "--" + le);
    }
    return kOK;
}

namespace {

WORD ExportParts(LSXLsiSession* session, NOTEHANDLE note, const char* itemName, FILE* file, int htmlOnly) {
    if (!note || !itemName) return kBadArgument;
    const WORD nameLength = (WORD)strlen(itemName);
    BLOCKID item{}, value{};
    WORD type = 0;
    DWORD valueLength = 0;
    if (NSFItemInfo(note, itemName, nameLength, &item, &type, &value, &valueLength) != 0) return kOK;
    WORD counter = 0;
    const BLOCKID firstItem = item, firstValue = value;
    const DWORD firstLength = valueLength;
    const WORD first = ProcessOneMimePartItem(session, note, item, value, valueLength, &counter, file, htmlOnly);
    if (first) return first;
    for (;;) {
        const BLOCKID previous = item;
        const STATUS status = NSFItemInfoNext(note, previous, itemName, nameLength, &item, &type, &value, &valueLength);
        if (status && status != kItemNextWarning) break;
        if (ProcessOneMimePartItem(session, note, item, value, valueLength, &counter, file, htmlOnly)) break;
    }
    if (!htmlOnly || counter) return kOK;
    /* a message without an HTML part: its plain-text parts as a page, the
     * first as it is found, then every further one that is words, not a file */
    item = firstItem;
    value = firstValue;
    valueLength = firstLength;
    std::vector<mime_part_view> plain;
    for (STATUS status = kOK; !status || status == kItemNextWarning;) {
        LockedValue locked(value);
        mime_part_view part;
        if (ReadPart(locked, valueLength, &part) && part.part_type == MIME_PART_BODY &&
            ((part.flags & MIME_PART_HAS_HEADERS) ? MimeFind(part.headers, "text/plain") != std::string::npos
                                                  : true) &&
            MimeFind(part.headers, "attachment") == std::string::npos &&
            (plain.empty() || !MimeFilePart(part.headers)))
            plain.push_back(std::move(part));
        locked.Unlock();
        const BLOCKID previous = item;
        status = NSFItemInfoNext(note, previous, itemName, nameLength, &item, &type, &value, &valueLength);
    }
    if (!plain.empty()) WriteText(session, file, PlainAsHtml(note, plain));
    return kOK;
}

}  // namespace

WORD ExportMimePartsToFile(LSXLsiSession* session, NOTEHANDLE note, const char* itemName, FILE* file, int htmlOnly) {
    if (!file) return kBadArgument;
    return ExportParts(session, note, itemName, file, htmlOnly);
}

WORD ExportMimePartsToCache(LSXLsiSession* session, NOTEHANDLE note, const char* itemName, int htmlOnly) {
    if (!session) return kBadArgument;
    return ExportParts(session, note, itemName, nullptr, htmlOnly);
}
