/* A rich-text item as an HTML or XHTML page: to a file, into a caller's
 * buffer (or through a collection's ActOnText), or into a new item of the
 * note (rich text, or one text record); a stored MIME message gives its
 * own HTML body instead. The rendering is the item's "Everything" chunk. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <strings.h>

#include <string>
#include <vector>

#include <vadav/cdrecords.h>
#include <vadav/env.h>
#include <vadav/item.h>
#include <vadav/note.h>

#include "attach/streams.h"
#include "base/memstream.h"
#include "base/status.h"
#include "chunk/chunk.h"
#include "collection/collection.h"
#include "export/export.h"
#include "export/export_internal.h"
#include "export/mime_internal.h"
#include "item/rtitem.h"
#include "records/records.h"
#include "render/render.h"
#include "session/caches.h"
#include "session/lmbcs.h"
#include "session/outbuf.h"
#include "session/outpaths.h"
#include "session/props.h"
#include "session/session.h"

namespace {

/* The item target's block: two 8-byte headers, the text, a pad byte and
 * the 8-byte end record all stay inside it. */
constexpr DWORD kItemBlock = 65406;
constexpr DWORD kItemTextRoom = kItemBlock - 16 - 1 - 8; /* 65381 */
/* Portions handed to a collection's ActOnText (a 16-bit length). */
constexpr size_t kPortion = 16000;

bool Option(const char* properties, const char* key, std::string* value) {
    std::vector<char> out(PROPERTY_MAX_VALUE + 1, '\0');
    if (!properties || !ExtractProperty_s(properties, key, out.data(), PROPERTY_MAX_VALUE)) return false;
    value->assign(out.data());
    return true;
}

bool OptionIs(const char* properties, const char* key, const char* expected) {
    std::string value;
    return Option(properties, key, &value) && strcasecmp(value.c_str(), expected) == 0;
}

void Fail(OrvekRTItem* item, WORD status) {
    item->last_status = status;
    item->error_detail = kClassExport;
}

/* The item's own notes: a handle from the caller's text is used only when
 * it names one of them. */
NOTEHANDLE TargetNote(OrvekRTItem* item, const char* properties) {
    std::string value;
    if (Option(properties, "EvalHandle=", &value)) {
        const NOTEHANDLE asked = (NOTEHANDLE)strtoul(value.c_str(), nullptr, 10);
        if (asked && (asked == item->note_handle || asked == item->evaluation_note)) return asked;
        AddInLogMessageText("%s: EvalHandle=%s is no note of this item; ignored", 0, item->session->product_name,
                            value.c_str());
    }
    return item->note_handle;
}

void CountRecords(OrvekRTItem* item, WORD* attachments, WORD* graphics) {
    body_context* body = item->internal->loaded_body;
    if (!body || !attachments || !graphics) return;
    for (record_storage* record = nullptr; (record = GetNextCDRecord(body, record)) != nullptr;) {
        if (record->record_type == SIG_CD_GRAPHIC) ++*graphics;
        if (record->record_type == SIG_CD_HOTSPOTBEGIN && record->data && record->record_length >= 14) {
            WORD type = 0, first = 0;
            memcpy(&type, record->data + 4, 2);
            memcpy(&first, record->data + 12, 2);
            if ((type == 4 || type == 10) && first) ++*attachments;
        }
    }
}

/* The rendered page. The text is gathered whole and handed on by the
 * caller's target, so no target is bounded by one renderer block. */
std::string Render(OrvekRTItem* item, const char* name, const char* flavour, const char* properties,
                   OrvekCollection* collection, ChunkQueryLinkDataCallback queryLinkData,
                   const ORIGINATORID* originator, WORD databaseIndex) {
    OrvekRTChunk* chunk = item->default_chunk;
    if (!chunk || !item->is_connected) return std::string();
    std::string options = properties ? properties : "";
    /* the output is handed on here, not through events of the renderer */
    EliminateProperty(options.data(), "OutputToEvent=");
    EliminateProperty(options.data(), "OutputAllToEvent=");
    options.resize(strlen(options.c_str()));
    captured_text memory;
    if (!memory.file()) return std::string();
    DWORD room = kItemTextRoom;
    char slot[256] = "";
    const WORD length = (WORD)(options.size() < 0xFFFF ? options.size() : 0xFFFE);
    chunk->GenerateHTMLToMime(0, 0, flavour, options.c_str(), length, nullptr, &room, 2, slot, memory.file(), name,
                              collection, nullptr, queryLinkData, nullptr, nullptr, nullptr, originator,
                              databaseIndex);
    const std::string text = memory.text();
    LSXLsiSession* session = item->session;
    if (session->internal && session->internal->render_options && chunk->internal &&
        session->internal->render_options == chunk->internal->render_context)
        CleanupXMLProperties(session, nullptr);
    return text;
}

/* A stored MIME message: the bodies of its HTML parts, with the mail
 * header block right after the body's start tag. */

WORD HTMLMailExport(OrvekRTItem* item, NOTEHANDLE note, const char* properties, FILE* out) {
    std::string base;
    /* a path of the file system: the options' LMBCS made UTF-8 once, here */
    if (Option(properties, "BasePathname=", &base)) base = TextFromLMBCS(base);
    const std::string header = WrapMailFields(item, note, base.c_str(), false);
    captured_text memory;
    if (!memory.file()) return kNoMemory;
    const WORD status = ExportMimePartsToFile(item->session, note, item->field_name, memory.file(), 1);
    std::string body = memory.text();
    if (status != kOK) return status;
    /* the body's HTML is UTF-8 now: a whole page that says so, titled with
     * the subject, the header block first in its body */
    char subject[256] = "";
    NSFItemGetText(note, "Subject", subject, sizeof subject);
    std::string title;
    AppendXMLEscaped(title, ExportUtf8(item->session, subject));
    if (!stristr(body.c_str(), "<body")) body = "<html><body>" + body + "</body></html>";
    if (!stristr(body.c_str(), "<head")) {
        const char* html = stristr(body.c_str(), "<html");
        const size_t after = html ? body.find('>', size_t(html - body.c_str())) : std::string::npos;
        body.insert(after == std::string::npos ? 0 : after + 1, "<head></head>");
    }
    if (!stristr(body.c_str(), "<!DOCTYPE")) body.insert(0, "<!DOCTYPE html>");
    if (const char* head = stristr(body.c_str(), "<head")) {
        const size_t open = body.find('>', size_t(head - body.c_str()));
        const size_t close = MimeFind(body, "</head>");
        const std::string inside =
            open == std::string::npos || close == std::string::npos || close < open ? "" : body.substr(open, close - open);
        if (open != std::string::npos && MimeFind(inside, "charset") == std::string::npos)
            body.insert(open + 1, "<meta charset=\"utf-8\">");
    }
    const size_t empty = MimeFind(body, "<title></title>");
    if (empty != std::string::npos) body.insert(empty + 7, title);
    else if (MimeFind(body, "<title") == std::string::npos && MimeFind(body, "</head>") != std::string::npos)
        body.insert(MimeFind(body, "</head>"), "<title>" + title + "</title>");
    const char* text = body.c_str();
    const char* tag = stristr(text, "<body");
    const char* end = tag ? strchr(tag, '>') : nullptr;
    const size_t at = end ? size_t(end - text) + 1 : 0;
    body.insert(at, header);
    if (fwrite(body.data(), 1, body.size(), out) != body.size()) return kFileIO;
    fflush(out);
    return kOK;
}

void HandOn(OrvekCollection* collection, const std::string& text) {
    for (size_t at = 0; at < text.size(); at += kPortion) {
        std::string portion = text.substr(at, kPortion);
        collection->RaiseActOnText(portion.data(), (WORD)portion.size());
    }
}

/* "CreateRTItem=No": one item value of the text record, framed by the
 * pass-through records when asked for. */
STATUS StoreTextRecord(OrvekRTItem* item, NOTEHANDLE target, const char* name, const std::string& text,
                       bool passthrough) {
    const size_t n = text.size() < kItemTextRoom ? text.size() : kItemTextRoom;
    std::vector<BYTE> value;
    auto word = [&value](WORD w) {
        value.push_back(BYTE(w & 0xFF));
        value.push_back(BYTE(w >> 8));
    };
    auto bare = [&](WORD signature) {
        word(signature);
        word(8);
        word(0);
        word(0);
    };
    if (passthrough) bare(SIG_CD_HTMLBEGIN);
    const bool pad = (n + 8) % 2 != 0;
    const size_t at = value.size();
    value.insert(value.end(), item->internal->text_template, item->internal->text_template + 8);
    const WORD recordLength = WORD(n + 8 + (pad ? 1 : 0));
    value[at + 2] = BYTE(recordLength & 0xFF);
    value[at + 3] = BYTE(recordLength >> 8);
    value.insert(value.end(), text.begin(), text.begin() + (long)n);
    if (pad) value.push_back(0);
    if (passthrough) bare(SIG_CD_HTMLEND);
    return NSFItemAppend(target, 0, name, (WORD)strlen(name), TYPE_COMPOSITE, value.data(), value.size());
}

}  // namespace

void SaveAsHTMLInternal(OrvekRTItem* item, const char* name, const char* flavour, const char* properties,
                        WORD propertiesLength, char* buffer, DWORD* length, int fileFlag,
                        OrvekCollection* collection, ActOnTextCallback actOnText,
                        ChunkQueryLinkDataCallback queryLinkData, const ORIGINATORID* originator,
                        WORD databaseIndex, FILE* file, WORD* attachmentCount, WORD* graphicCount) {
    (void)actOnText;
    if (!item || !item->session) return;
    if (attachmentCount) *attachmentCount = 0;
    if (graphicCount) *graphicCount = 0;
    if (length) *length = 0;
    LSXLsiSession* session = item->session;
    std::string outName = name && *name ? name : fileFlag ? "export.htm" : (item->field_name ? item->field_name : "");
    if (outName.empty()) return Fail(item, kItemNotFound);
    std::string props = properties ? std::string(properties, propertiesLength ? propertiesLength : strlen(properties))
                                   : std::string();
    props.resize(strlen(props.c_str()));
    const NOTEHANDLE target = TargetNote(item, props.c_str());

    /* a message stored as MIME gives its own HTML; it has no CD records */
    bool mime = item->internal->container_type == 3;
    if (!mime && item->field_name) {
        BLOCKID found{}, value{};
        WORD type = 0;
        DWORD valueLength = 0;
        mime = NSFItemInfo(item->note_handle, item->field_name, (WORD)strlen(item->field_name), &found, &type, &value,
                           &valueLength) == kOK &&
               type == TYPE_MIME_PART;
    }
    if (!mime) {
        if (item->internal->loaded_body && item->modified) item->Commit();
        if (!item->internal->loaded_body)
            item->internal->loaded_body = StoreItemsAndRecords(item, 0, item->internal->client_preference, nullptr, 0,
                                                               0, NULLHANDLE, nullptr);
        if (!item->internal->loaded_body) return Fail(item, kNoMemory);
        if (!item->default_chunk) item->default_chunk = item->DefineChunk("Everything");
    }

    const bool fileTarget = fileFlag != 0;
    const bool bufferTarget = !fileTarget && buffer;

    /* the file is opened before anything is rendered: a name refused is
     * refused whole */
    FILE* out = file;
    bool opened = false;
    if (fileTarget && !out) {
        STATUS status = kOK;
        /* a relative name lies in the session's temporary directory */
        if (outName[0] != '/') outName = std::string(temp_directory[0] ? temp_directory : "/tmp/") + outName;
        /* a page is a new file: one that is there is never replaced */
        out = CreateConfinedFile(outName.c_str(), &status, kCreateNew);
        if (!out) {
            char text[SESSION_MESSAGE_SIZE];
            snprintf(text, sizeof text, "RAVIK: Export to HTML filename '%s' invalid", outName.c_str());
            OrvekPostMessage(text);
            struct stat there;
            if (lstat(outName.c_str(), &there) == 0)
                AddInLogMessageText("%s: a file of that name is there already; an export writes a new file", 0, text);
            else
                AddInLogMessageText("%s", status, text);
            return Fail(item, kItemNotFound);
        }
        opened = true;
    }

    /* A page written to a file without BasePathname= keeps its message's
     * pictures and attachments beside itself: no cid: is left leading
     * nowhere. */
    std::string given;
    if (mime && opened && !Option(props.c_str(), "BasePathname=", &given) && outName.find('\'') == std::string::npos)
        props += " BasePathname='" + TextToLMBCS(outName) + "'";
    if (mime && !out) {
        const WORD status = ExportMimePartsToCache(session, target, item->field_name, 1);
        if (status != kOK) Fail(item, status);
        return;
    }
    if (mime) {
        /* The message's images and attachments go beside the page, its cid:
         * references pointed at them, before its HTML is written. The path
         * is the options' LMBCS made UTF-8 once, here. */
        std::string base;
        if (Option(props.c_str(), "BasePathname=", &base) && !(base = TextFromLMBCS(base)).empty()) {
            session->scratch_length = 0;
            session->scratch[0] = 0;
            /* The files go into the base path's folder, as the header's images do. */
            const size_t slash = base.rfind('/');
            const std::string folder = slash == std::string::npos ? base : base.substr(0, slash + 1);
            int changed = 0;
            /* the item is its MIME parts here, which the files' references are written back into */
            const WORD kind = item->internal->container_type;
            item->internal->container_type = 3;
            const WORD written = item->ConvertCIDToDisk(folder.c_str(), &changed);
            item->internal->container_type = kind;
            if (written) {
                /* a page that names files not beside it is no export: none is left */
                AddInLogMessageText("%s: the files of the message %s were not all written; the page is not written",
                                    written, session->product_name, LoggedText(item->field_name).c_str());
                if (opened) {
                    fclose(out);
                    remove(outName.c_str());
                }
                return Fail(item, written);
            }
        }
        const WORD status = HTMLMailExport(item, target, props.c_str(), out);
        if (status == kOK) {
            if (opened) fclose(out);
            return;
        }
        /* A message whose parts cannot be read is rendered as rich text
         * made from it (a page that could not be written stays failed). */
        if (status == kFileIO) {
            if (opened) fclose(out);
            return Fail(item, status);
        }
        const WORD converted = item->ConvertFromMIMEBackend(0, item->field_name, props.c_str(),
                                                            WORD(props.size()), nullptr, 0);
        session->scratch_length = 0;
        session->scratch[0] = 0;
        if (converted == kOK && item->ConvertedToRichText()) item->ReconnectBackendInternal();
        if (converted || !item->is_connected) {
            if (opened) fclose(out);
            return Fail(item, converted ? converted : status);
        }
        DeleteBodyContext(session, item->internal->loaded_body);
        item->internal->loaded_body = StoreItemsAndRecords(item, 0, item->internal->client_preference, nullptr, 0, 0,
                                                           NULLHANDLE, nullptr);
        if (!item->internal->loaded_body) {
            if (opened) fclose(out);
            return Fail(item, kNoMemory);
        }
        if (!item->default_chunk) item->default_chunk = item->DefineChunk("Everything");
    }

    if (!fileTarget && !bufferTarget) {
        /* a new item of the note */
        if (NSFItemIsPresent(target, outName.c_str(), (WORD)outName.size())) {
            if (!OptionIs(props.c_str(), "Overwrite=", "Yes")) return Fail(item, kItemExists);
            NSFItemDelete(target, outName.c_str(), (WORD)outName.size());
        }
    }

    if (OptionIs(props.c_str(), "MarkDelimitedHTML=", "Yes") && item->default_chunk) {
        /* the pass-through delimiters shown in the page, in bold black */
        char font[256] = "";
        item->GetPropertyText("HighlightFont", font, sizeof font - 1);
        const double merge = item->GetPropertyNumber("AutoMergeText");
        item->SetPropertyNumber("AutoMergeText", 0);
        item->SetPropertyText("HighlightFont", "Bold Black", 10);
        item->default_chunk->HighlightText("[<", 2);
        item->default_chunk->HighlightText(">]", 2);
        if (!item->internal->loaded_body)
            item->internal->loaded_body = StoreItemsAndRecords(item, 0, item->internal->client_preference, nullptr, 0,
                                                               0, NULLHANDLE, nullptr);
        item->SetPropertyText("HighlightFont", font, (WORD)strlen(font));
        item->SetPropertyNumber("AutoMergeText", merge);
    }
    CountRecords(item, attachmentCount, graphicCount);
    const std::string page =
        Render(item, outName.c_str(), flavour, props.c_str(), collection, queryLinkData, originator, databaseIndex);

    if (fileTarget) {
        if (!page.empty() && fwrite(page.data(), 1, page.size(), out) != page.size()) Fail(item, kFileIO);
        fflush(out);
        if (opened) fclose(out);
        return;
    }
    if (bufferTarget) {
        if (collection) {
            buffer[0] = '\0';
            HandOn(collection, page);
        } else {
            const size_t n = page.size() < kItemTextRoom ? page.size() : kItemTextRoom;
            memcpy(buffer, page.data(), n);
            buffer[n] = '\0';
        }
        return;
    }
    std::string passthru;
    const bool hasPassthru = Option(props.c_str(), "PassthruHTML=", &passthru);
    if (OptionIs(props.c_str(), "CreateRTItem=", "No")) {
        const STATUS status = StoreTextRecord(item, target, outName.c_str(), page,
                                              hasPassthru && strcasecmp(passthru.c_str(), "No") != 0);
        if (status != kOK) Fail(item, (WORD)status);
        return;
    }
    OrvekRTItem created(session);
    if (created.CreateBackend(target, outName.c_str(), 1) != kOK) return Fail(item, created.last_status);
    OrvekRTChunk* chunk = created.default_chunk ? created.default_chunk : created.DefineChunk("Everything");
    if (!chunk) return Fail(item, kNoMemory);
    for (size_t at = 0; at < page.size(); at += kPortion)
        chunk->AppendText(page.data() + at, (WORD)(page.size() - at < kPortion ? page.size() - at : kPortion), nullptr);
    /* the text marked pass-through: all of it, or each text run that is not blank */
    if (hasPassthru && strcasecmp(passthru.c_str(), "ALL") == 0) {
        chunk->SetPropertyNumber("PassthruHTML", -1);
    } else if (hasPassthru && strcasecmp(passthru.c_str(), "Text") == 0) {
        if (OrvekRTChunk* text = created.DefineChunk("NonBlankText 1")) {
            if (text->Exists()) do {
                    text->SetPropertyNumber("PassthruHTML", -1);
                } while (text->GetNextTarget(1));
            delete text;
        }
    }
    created.Commit();
}

void ExportItemToHTML(OrvekRTItem* item, const char* name, const char* flavour, const char* properties,
                      WORD propertiesLength, ChunkQueryLinkDataCallback queryLinkData) {
    SaveAsHTMLInternal(item, name && *name ? name : "export.htm", flavour, properties, propertiesLength, nullptr,
                       nullptr, 1, nullptr, nullptr, queryLinkData, nullptr, 0, nullptr, nullptr, nullptr);
}

int RetrieveImageForHTML(OrvekRTItem* item, WORD number, DWORD* length) {
    if (length) *length = 0;
    if (!item || !item->session) return 0;
    LSXLsiSession* session = item->session;
    session->CleanUpCachedStuff(CACHE_ACTONTEXT);
    if (number == 0) return 0;
    if (item->internal->loaded_body && item->modified) item->Commit();
    if (!item->internal->loaded_body)
        item->internal->loaded_body =
            StoreItemsAndRecords(item, 0, item->internal->client_preference, nullptr, 0, 0, NULLHANDLE, nullptr);
    body_context* body = item->internal->loaded_body;
    if (!body) {
        Fail(item, kNoMemory);
        return 0;
    }
    WORD graphics = 0;
    for (record_storage* record = nullptr; (record = GetNextCDRecord(body, record)) != nullptr;) {
        if (record->record_type != SIG_CD_GRAPHIC || ++graphics != number) continue;
        /* the image header of this graphic, before the next paragraph or text */
        for (record_storage* next = GetNextCDRecord(body, record); next; next = GetNextCDRecord(body, next)) {
            if (next->record_type == SIG_CD_IMAGEHEADER) {
                const DWORD n = GenerateBase64StreamFromCDRecordsToCache(session, CACHE_ACTONTEXT, next, 2, 1);
                if (length) *length = n;
                return 1;
            }
            if (next->record_type == 222 || next->record_type == SIG_CD_TEXT || next->record_type == 0xFFE4) break;
        }
        return 1;
    }
    return 0;
}
