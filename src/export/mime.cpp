/* The MIME writer of a rich-text item: one run writes the item as a MIME
 * message to a file (.eml, .mht, or appended to an .mbox), into the
 * caller's text buffer handed to a text callback, or into the note as
 * native MIME_PART items. The HTML part comes from the renderer, with the
 * pictures, link icons and attachments it refers to as parts of the
 * related and mixed levels, and a calendar part for meetings. Every header
 * value from stored data or options goes through the safe header texts of
 * mime_text.cpp; a part body that would break its message is written
 * quoted-printable. */
#include <fcntl.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <vadav/attach.h>
#include <vadav/cdrecords.h>
#include <vadav/database.h>
#include <vadav/env.h>
#include <vadav/formula.h>
#include <vadav/list.h>
#include <vadav/memory.h>
#include <vadav/item.h>
#include <vadav/paths.h>
#include <vadav/names.h>
#include <vadav/note.h>
#include <vadav/time.h>

#include <cjson/cJSON.h>

#include "base/numbers.h"
#include "attach/base64.h"
#include "attach/streams.h"
#include "attach/files.h"
#include "base/bytes.h"
#include "base/handles.h"
#include "base/status.h"
#include "chunk/chunk.h"
#include "chunk/vocabulary.h"
#include "export/export_internal.h"
#include "export/mime_internal.h"
#include "item/rtitem.h"
#include "records/records.h"
#include "render/link_icons.h"
#include "render/render.h"
#include "session/lmbcs.h"
#include "session/caches.h"
#include "session/dbaccess.h"
#include "session/jsonin.h"
#include "session/outbuf.h"
#include "session/outpaths.h"
#include "session/props.h"
#include "session/session.h"

namespace {

/* True when the bytes are well-formed UTF-8 with at least one character
 * beyond ASCII. */
bool Utf8BeyondAscii(const char* bytes, size_t size) {
    bool beyond = false;
    for (size_t i = 0; i < size;) {
        const unsigned char b = (unsigned char)bytes[i];
        if (b < 0x80) {
            i++;
            continue;
        }
        size_t n = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) n = 1;
        else if (b >= 0xE0 && b <= 0xEF) n = 2, low = b == 0xE0 ? 0xA0 : 0x80, high = b == 0xED ? 0x9F : 0xBF;
        else if (b >= 0xF0 && b <= 0xF4) n = 3, low = b == 0xF0 ? 0x90 : 0x80, high = b == 0xF4 ? 0x8F : 0xBF;
        else return false;
        if (size - i <= n) return false;
        for (size_t k = 1; k <= n; k++) {
            const unsigned char c = (unsigned char)bytes[i + k];
            if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) return false;
        }
        beyond = true;
        i += n + 1;
    }
    return beyond;
}

/* The METHOD of a calendar (its own property, before its first component),
 * or "" when it has none or one that is no plain token. */
std::string CalendarMethod(const char* data, size_t size) {
    const std::string text(data, size);
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (strncasecmp(line.c_str(), "BEGIN:", 6) == 0 && strncasecmp(line.c_str(), "BEGIN:VCALENDAR", 15) != 0)
            break;
        if (strncasecmp(line.c_str(), "METHOD:", 7) != 0) continue;
        std::string method = line.substr(7);
        while (!method.empty() && (method.back() == '\r' || method.back() == ' ')) method.pop_back();
        const bool token = !method.empty() && method.size() <= 64 &&
                           method.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-") ==
                               std::string::npos;
        return token ? method : std::string();
    }
    return "";
}

/* The content type of a file attached as text: with charset="utf-8" when its
 * bytes are UTF-8 beyond ASCII (a calendar a message sent in UTF-8), which a
 * reader would otherwise take for US-ASCII; a calendar with the method it
 * states, as the message that brought it named it (a reader takes a
 * request for one only so); any other type as it is. */
std::string AttachedTextType(NOTEHANDLE note, const std::string& internal, const char* type) {
    if (strncasecmp(type, "text/", 5) != 0) return type;
    char* data = nullptr;
    DWORD size = 0;
    const STATUS status = ExtractFileToBuffer(note, internal.c_str(), &data, &size, 0);
    const bool utf8 = !status && data && Utf8BeyondAscii(data, size);
    const std::string method =
        !status && data && strcasecmp(type, "text/calendar") == 0 ? CalendarMethod(data, size) : std::string();
    delete[] data;
    std::string full = type;
    if (!method.empty()) full += "; method=\"" + method + "\"";
    if (utf8) full += "; charset=\"utf-8\"";
    return full;
}

/* A file attached as a message travels as its own lines: no encoding but
 * 7bit or 8bit may label a message/rfc822 part, and readers disagree on one
 * labelled base64. Its text with the run's line ends and the encoding that
 * says what it holds; false when the bytes are no message text (a zero
 * byte, a lone CR, a line longer than 998) and must travel encoded. */
bool AttachedMessageText(NOTEHANDLE note, const std::string& internal, const std::string& lineEnd, std::string* text,
                         const char** encoding) {
    char* data = nullptr;
    DWORD size = 0;
    const STATUS status = ExtractFileToBuffer(note, internal.c_str(), &data, &size, 0);
    const std::string bytes = !status && data ? std::string(data, size) : std::string();
    delete[] data;
    if (status) return false;
    bool eightBit = false;
    size_t line = 0;
    text->clear();
    for (size_t i = 0; i < bytes.size(); i++) {
        const char c = bytes[i];
        if (c == '\0' || (c == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n'))) return false;
        if (c == '\r') continue;
        if (c == '\n') {
            *text += lineEnd;
            line = 0;
            continue;
        }
        if (++line > 998) return false;
        if ((unsigned char)c >= 0x80) eightBit = true;
        *text += c;
    }
    if (!text->empty() && text->back() != '\n') *text += lineEnd;
    *encoding = eightBit ? "8bit" : "7bit";
    return true;
}

constexpr DWORD kRendererRoom = 64382;
constexpr size_t kHeaderLine = 4096;
constexpr DWORD kInlineImageMax = 32703; /* base64 characters a native image part keeps */
constexpr WORD kResourceSignatures[] = {SIG_CD_HREF, 0xFF71, 0xFF78, 0xFF5A};
/* The renderer leaves the body's transfer encoding to the writer, which
 * always encodes what its header declares. */
const char kRenderFirst[] = "ContentTransferEncoding=none ";
/* A plain-text rendering for a message writes its text as UTF-8 as it
 * goes (which the part headers then declare); a translation of the whole
 * page after it would convert the text a second time. */
const char kPlainUtf8[] = "CharsetNum=171 Translation=No ";

enum class target { file, text, native };

bool Yes(const char* value) { return strcasecmp(value, "Yes") == 0; }

/* One option of a property string; false when the key is absent. */
bool Option(const std::string& props, const char* key, std::string* value) {
    std::vector<char> text(PROPERTY_MAX_VALUE + 1, '\0');
    if (!ExtractProperty_s(props.c_str(), key, text.data(), PROPERTY_MAX_VALUE)) return false;
    value->assign(text.data());
    return true;
}
bool OptionYes(const std::string& props, const char* key) {
    std::string v;
    return Option(props, key, &v) && Yes(v.c_str());
}
bool IsResource(WORD signature) {
    for (WORD s : kResourceSignatures)
        if (s == signature) return true;
    return false;
}
bool Contains(const std::string& text, const char* what) { return stristr(text.c_str(), what) != nullptr; }

std::string Hex32(const ORIGINATORID& oid) {
    char text[33];
    snprintf(text, sizeof text, "%08X%08X%08X%08X", (unsigned)oid.File.Innards[1], (unsigned)oid.File.Innards[0],
             (unsigned)oid.Note.Innards[1], (unsigned)oid.Note.Innards[0]);
    return text;
}

/* A text item of the note as UTF-8 (at most `maximum` stored bytes). */
std::string NoteUtf8(LSXLsiSession* session, NOTEHANDLE note, const char* item, WORD maximum = 1024) {
    std::vector<char> text(maximum + 1, '\0');
    const WORD n = NSFItemGetText(note, item, text.data(), (WORD)(maximum + 1));
    return n ? ExportUtf8(session, text.data(), n) : std::string();
}

/* An RFC 5322 date of a time, in UTC. */
std::string MailDate(const TIMEDATE& when) {
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    TIME t{};
    t.GM = when;
    t.zone = 0;
    t.dst = 0;
    if (TimeGMToLocalZone(&t) || t.year < 1 || t.month < 1 || t.month > 12 || t.weekday < 1 || t.weekday > 7)
        return std::string();
    char text[64];
    snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d +0000", days[t.weekday - 1], t.day,
             months[t.month - 1], t.year, t.hour < 0 ? 0 : t.hour, t.minute < 0 ? 0 : t.minute,
             t.second < 0 ? 0 : t.second);
    return text;
}

/* A time item's first value; false when the item is not a time. */
bool NoteTime(NOTEHANDLE note, const char* item, TIMEDATE* when) {
    WORD type = 0;
    BLOCKID value{};
    DWORD length = 0;
    if (NSFItemInfo(note, item, (WORD)strlen(item), nullptr, &type, &value, &length) != kOK) return false;
    if (type != TYPE_TIME && type != TYPE_TIME_RANGE) return false;
    LockedValue locked(value);
    if (!locked) return false;
    const ByteView bytes(locked.as<BYTE>(), length);
    if (type == TYPE_TIME) return bytes.Bytes(2, when, sizeof *when) == kOK;
    return bytes.U16Or(2, 0) > 0 && bytes.Bytes(2 + sizeof(RANGE), when, sizeof *when) == kOK;
}

bool IsAscii(const std::string& text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

bool IsUtf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = (unsigned char)text[i];
        const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (!n || i + n > text.size()) return false;
        for (size_t k = 1; k < n; k++)
            if (((unsigned char)text[i + k] & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

/* An address list cut after its last whole address that fits a header line. */
std::string FitAddresses(const std::string& header, const std::string& list) {
    if (header.size() + list.size() < kHeaderLine) return list;
    size_t cut = list.rfind(',', kHeaderLine - header.size() - 1);
    AddInLogMessageText("Korbane Tolvo: the %s line was cut to the addresses that fit", 0, header.c_str());
    return cut == std::string::npos ? std::string() : list.substr(0, cut);
}

/* A From value in UTF-8 for its header: a display name beyond ASCII as
 * encoded words and the "<address>" after it as it is, so that readers
 * still find the address. */
std::string FromValue(const std::string& utf8) {
    if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return (unsigned char)c < 0x80; })) return utf8;
    const size_t angle = utf8.rfind('<');
    if (angle == std::string::npos || utf8.find('>', angle) == std::string::npos) return utf8;
    std::string name = utf8.substr(0, angle);
    const size_t first = name.find_first_not_of(" \t\""), last = name.find_last_not_of(" \t\"");
    name = first == std::string::npos ? std::string() : name.substr(first, last - first + 1);
    const std::string address = utf8.substr(angle);
    return name.empty() ? address : MimeEncodedWords(name) + " " + address;
}

/* The names an attachment hotspot carries: internal, then display. */
bool HotspotNames(const record_storage* r, std::string* internal, std::string* display) {
    if (r->record_type != SIG_CD_HOTSPOTBEGIN) return false;
    const ByteView bytes(r->data, r->record_length);
    const WORD type = bytes.U16Or(offsetof(CDHOTSPOTBEGIN, Type), 0);
    const WORD length = bytes.U16Or(offsetof(CDHOTSPOTBEGIN, DataLength), 0);
    if ((type != HOTSPOTREC_TYPE_FILE && type != 10) || !length) return false;
    const size_t start = sizeof(CDHOTSPOTBEGIN);
    if (!bytes.Has(start, 1)) return false;
    const size_t available = r->record_length - start < length ? r->record_length - start : length;
    const char* data = (const char*)bytes.data() + start;
    const size_t first = strnlen(data, available);
    internal->assign(data, first < 255 ? first : 255);
    if (first + 1 < available) {
        const size_t second = strnlen(data + first + 1, available - first - 1);
        display->assign(data + first + 1, second < 255 ? second : 255);
    }
    if (display->empty()) *display = *internal;
    return true;
}

bool HoldsBitmap(const body_context* body) {
    for (const record_storage* r = body ? body->first_node : nullptr; r; r = r->next)
        if (r->record_type == SIG_CD_BITMAPHEADER) return true;
    return false;
}

/* One member of a node of the JSON tree: a key and its text. */
struct json_member {
    std::string key, value;
};
using json_members = std::vector<json_member>;

/* A member added unless the node has that key already. */
void AddMember(json_members* members, const std::string& key, const std::string& value) {
    for (const json_member& m : *members)
        if (m.key == key) return;
    members->push_back({key, value});
}

/* A header name as a member key: "Content-Transfer-Encoding" is
 * "contentTransferEncoding", "Content-ID" "contentID". */
std::string MemberKey(const std::string& name) {
    std::string key;
    bool start = true;
    for (char c : name) {
        if (c == '-' || c == '_' || c == ' ') {
            start = true;
            continue;
        }
        if (key.empty()) c = (char)tolower((unsigned char)c);
        else if (start) c = (char)toupper((unsigned char)c);
        key += c;
        start = false;
    }
    return key;
}

/* The members a part's headers give a node: header lines ("Name: value",
 * folded lines joined), or a JSON fragment of string members as a caller
 * may hand over ("\"contentType\":\"text\/html\""). False when the fragment
 * is no JSON of string members. */
bool HeaderMembers(const std::string& headers, json_members* members) {
    size_t first = headers.find_first_not_of(" \t\r\n");
    if (first != std::string::npos && headers[first] == '"') {
        const std::string object = "{" + headers + "}";
        cJSON* root = ParseJSONIn(object.c_str(), object.size());
        bool ok = cJSON_IsObject(root);
        for (const cJSON* m = ok ? root->child : nullptr; m; m = m->next) {
            if (!cJSON_IsString(m) || !m->string) {
                ok = false;
                break;
            }
            AddMember(members, m->string, m->valuestring);
        }
        cJSON_Delete(root);
        return ok;
    }
    std::string name, value;
    auto flush = [&]() {
        if (!name.empty()) AddMember(members, MemberKey(name), value);
        name.clear();
        value.clear();
    };
    size_t start = 0;
    while (start < headers.size()) {
        size_t end = headers.find('\n', start);
        if (end == std::string::npos) end = headers.size();
        std::string line = headers.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        start = end + 1;
        if (line.empty()) continue;
        if ((line[0] == ' ' || line[0] == '\t') && !name.empty()) {
            const size_t text = line.find_first_not_of(" \t");
            if (text != std::string::npos) value += (value.empty() ? "" : " ") + line.substr(text);
            continue;
        }
        flush();
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        name = line.substr(0, colon);
        const size_t text = line.find_first_not_of(" \t", colon + 1);
        if (text != std::string::npos) value = line.substr(text);
    }
    flush();
    return true;
}

/* The items of a name as they are stored: flags, type and value bytes. A
 * body stored as MIME is read as rich text made in the note's memory; an
 * export that may save the note puts the stored parts back first, so only
 * what it wrote changes. */
struct kept_item {
    WORD flags, type;
    std::string value; /* without the type word */
};

std::vector<kept_item> KeepItems(NOTEHANDLE note, const char* name) {
    std::vector<kept_item> kept;
    BLOCKID item{}, value{};
    WORD type = 0;
    DWORD length = 0;
    const WORD nameLength = (WORD)strlen(name);
    for (STATUS st = NSFItemInfo(note, name, nameLength, &item, &type, &value, &length); st == kOK;
         st = NSFItemInfoNext(note, item, name, nameLength, &item, &type, &value, &length)) {
        char itemName[256];
        WORD itemNameLength = 0, flags = 0;
        NSFItemQuery(note, item, itemName, sizeof itemName, &itemNameLength, &flags, nullptr, nullptr, nullptr);
        LockedValue bytes(value);
        if (!bytes || length < 2) continue;
        kept.push_back({flags, type, std::string(bytes.as<char>() + 2, length - 2)});
    }
    return kept;
}

STATUS PutBackItems(NOTEHANDLE note, const char* name, const std::vector<kept_item>& kept) {
    const WORD nameLength = (WORD)strlen(name);
    while (NSFItemDelete(note, name, nameLength) == kOK) {
    }
    for (const kept_item& k : kept)
        if (const STATUS st = NSFItemAppend(note, k.flags, name, nameLength, k.type, k.value.data(), (DWORD)k.value.size()))
            return st;
    return kOK;
}

/* One run of the writer. */
class mime_run {
public:
    mime_run(OrvekRTItem* item) : item_(item), session_(item->session) {}
    void Run(const char* fileName, const char* htmlHeaders, const char* textHeaders, const char* htmlType,
             char* properties, WORD propertiesLength, const char* htmlProperties, WORD htmlPropertiesLength,
             char* buffer, DWORD* capacity, int convertFirst, int fileExport, OrvekCollection* collection,
             ActOnTextCallback actOnText, ChunkQueryLinkDataCallback queryLinkData, const ORIGINATORID* originator,
             WORD renderWord, WORD attachments, FILE* file, WORD* attachmentCount, WORD* imageCount);

private:
    /* ---- Writing ---- */
    void Put(const std::string& text);
    void Line(const std::string& text) { Put(text + le_); }
    void HandOver();
    void Append(DWORD flags, BYTE type, const std::string& boundary, const std::string& headers,
                std::string body, bool spill = false);
    void StoreNativeParts();
    void PutBackStoredMime();
    void WriteMbox();
    void Node(const json_members& members);
    void Fail(STATUS status) {
        if (status && !status_) status_ = status;
    }
    /* ---- Phases ---- */
    bool SetUp(const char* fileName, const char* htmlHeaders, FILE* file, char* buffer, int fileExport);
    void AddressHeaders();
    std::vector<std::string> MessageHeaderLines();
    void MessageHeaders();
    std::string EnvelopedMessage(const std::string& text);
    bool NativePreparation();
    void Structure(WORD attachments);
    void OpenLevels();
    std::string Render(const char* flavour, const std::string& props, WORD mode);
    std::string EncodeBody(const std::string& headers, std::string body, std::string* outHeaders);
    void TextPart(const std::string& boundary, const std::string& headers, const std::string& body,
                  bool inlinePart = false);
    void JournalPart();
    void PlainTextPart();
    void HtmlPart();
    void ReadyMadeContent();
    bool ReadyMadeBody(std::string* body);
    void CalendarPart();
    bool AltrepAsked() const;
    void ImageParts();
    void ImagePart(const std::string& type, const std::string& contentId, const std::string& base64,
                   record_storage* header);
    void Graphic(record_storage* graphic, bool attachmentIcon, int pass);
    void ResourcePart(record_storage* reference);
    DBHANDLE ResourceDatabase(DWORD first, DWORD second, bool* opened);
    void AttachmentParts();
    void Close();
    std::string Delimiter(const std::string& boundary) const { return "--" + boundary; }
    /* The item's loaded records (a rendering may have let them go). */
    record_storage* FirstRecord() {
        if (!item_->internal->loaded_body)
            item_->internal->loaded_body = StoreItemsAndRecords(item_, 0, item_->internal->client_preference, nullptr,
                                                                0, 0, NULLHANDLE, nullptr);
        return item_->internal->loaded_body ? item_->internal->loaded_body->first_node : nullptr;
    }

    OrvekRTItem* item_;
    LSXLsiSession* session_;
    target target_ = target::native;
    FILE* file_ = nullptr;
    bool ownFile_ = false;
    bool mbox_ = false;
    char lastOut_ = '\0'; /* the last byte a file received */
    std::string mboxPath_;
    char* buffer_ = nullptr;
    DWORD capacity_ = 0, offset_ = 0;
    int index_ = -1;
    bool full_ = false;
    ActOnTextCallback callback_ = nullptr;
    OrvekCollection* collection_ = nullptr;
    ChunkQueryLinkDataCallback queryLinkData_ = nullptr;
    const char* le_ = "\r\n";
    std::string props_, renderProps_, output_, htmlType_, htmlHeader_, textHeaders_, calendarHeader_;
    std::string unid_, mixed_, related_, alternative_;
    std::vector<kept_item> storedMime_; /* the source body's stored parts, put back after the run */
    bool keptMime_ = false;
    bool mailFile_ = false, attachmentLinks_ = false, useAttachedImages_ = false;
    /* a web archive file with attachments: one related level holds the page,
     * its pictures and its attachments, since a browser opens a web archive
     * only when its top level is the related one (RFC 2557) */
    bool oneLevel_ = false, pageInRelated_ = false;
    bool hasMixed_ = false, callerMixed_ = false, hasRelated_ = false, hasAlternative_ = false, inline_ = false;
    int convertFirst_ = 1;
    WORD calendarKind_ = 0;
    DWORD dataImages_ = 0;
    ORIGINATORID oid_{};
    NOTEHANDLE eval_ = NULLHANDLE;
    int linkCounts_[4] = {0, 0, 0, 0};
    int sectionCount_ = 0;
    WORD partCounter_ = 0, attachmentIcons_ = 0, attachmentCount_ = 0;
    std::vector<std::string> resources_; /* image resources given a part */
    std::string altrep_;                 /* the calendar description's HTML alternative */
    std::string html_;                   /* the HTML part as rendered, for the images it names */
    std::string attachedFile_, headerFile_, cachedFile_; /* ready-made content */
    STATUS status_ = kOK;
    WORD renderWord_ = 0;
    bool fileExport_ = false;
    char* properties_ = nullptr; /* the caller's, which a charset option appends to */
    char* mboxData_ = nullptr;
    size_t mboxSize_ = 0;
    bool json_ = false;       /* the JSON tree in place of MIME text (file and text runs) */
    bool firstEntry_ = true;  /* no node of the tree written yet */
    int envelope_ = 0;        /* the envelope (journal) form: 1 or 2 */
    int journalHeader_ = 0;   /* CacheJournalHeader= (0 to 2, without an envelope) */
    struct native_part {
        DWORD flags;
        BYTE type;
        std::string boundary, headers, body;
        bool spill;
    };
    std::vector<native_part> pending_; /* a native run's parts, stored at its end */
};

/* One node of the JSON tree: "," and a line end before every node but the
 * first; every text escaped. */
void mime_run::Node(const json_members& members) {
    std::string out = firstEntry_ ? "" : ",";
    out += le_;
    out += " {";
    for (size_t i = 0; i < members.size(); i++) {
        out += i ? "," : "";
        out += le_;
        out += " \"";
        AppendJSONEscaped(out, members[i].key);
        out += "\":\"";
        AppendJSONEscaped(out, members[i].value);
        out += "\"";
    }
    out += le_;
    out += " }";
    firstEntry_ = false;
    Put(out);
    HandOver();
}

void mime_run::HandOver() {
    if (target_ != target::text || !callback_ || !offset_) return;
    callback_(item_->default_chunk, buffer_, (WORD)offset_);
    memset(buffer_, 0, offset_);
    offset_ = 0;
}

void mime_run::Put(const std::string& text) {
    if (text.empty() || full_) return;
    if (target_ == target::file) {
        /* a message file's lines end in CR LF, as mail readers and browsers
         * read it (an mbox keeps its own lines; the JSON tree is no message) */
        std::string lines;
        if (!mbox_ && !json_) {
            lines.reserve(text.size() + text.size() / 32);
            for (char c : text) {
                if (c == '\n' && lastOut_ != '\r') lines += '\r';
                lines += c;
                lastOut_ = c;
            }
        }
        const std::string& out = mbox_ || json_ ? text : lines;
        if (fwrite(out.data(), 1, out.size(), file_) != out.size()) {
            Fail(kFileIO);
            full_ = true;
        }
        return;
    }
    if (target_ != target::text) return;
    size_t at = 0;
    while (at < text.size()) {
        DWORD room = capacity_ > offset_ + 1 ? capacity_ - offset_ - 1 : 0;
        if (room == 0 || (room < text.size() - at && callback_)) {
            if (callback_ && offset_) {
                HandOver();
                continue;
            }
            if (!room || !callback_) {
                /* no room and no one to hand the buffer to: the text stops here */
                Fail(kBadArgument);
                full_ = true;
                return;
            }
        }
        /* one hand-over carries at most 65,535 bytes */
        DWORD n = (DWORD)(text.size() - at);
        if (n > room) n = room;
        if (callback_ && offset_ + n > 0xFFFF) n = 0xFFFF - offset_;
        if (!n) {
            HandOver();
            continue;
        }
        memcpy(buffer_ + offset_, text.data() + at, n);
        offset_ += n;
        buffer_[offset_] = '\0';
        at += n;
        if (at < text.size() && !callback_) {
            Fail(kBadArgument);
            full_ = true;
            return;
        }
    }
}

void mime_run::Append(DWORD flags, BYTE type, const std::string& boundary, const std::string& headers,
                      std::string body, bool spill) {
    if (target_ != target::native) return;
    pending_.push_back({flags, type, boundary, headers, std::move(body), spill});
}

/* The native parts replace the items of the output name only once the
 * whole message is made: the rendering reads an item of that name to the
 * end (a rich-text body exported over itself), and a run that fails
 * leaves the note's items as they were. With CacheJournalHeader= the
 * parts follow the items already there. */
void mime_run::StoreNativeParts() {
    if (target_ != target::native || status_) return;
    const NOTEHANDLE note = item_->note_handle;
    if (!journalHeader_) {
        while (NSFItemDelete(note, output_.c_str(), (WORD)output_.size()) == kOK) {
        }
        /* the item is a MIME body only when the parts replaced its own
         * field; parts stored under another name leave its rich text, which
         * a later export of the item still renders */
        if (item_->field_name && strcasecmp(output_.c_str(), item_->field_name) == 0)
            item_->internal->container_type = 3;
    }
    for (native_part& part : pending_) {
        const STATUS status = AppendMimePartItem(note, output_, part.flags, part.type, part.boundary, part.headers,
                                                 std::move(part.body), part.spill);
        if (status) {
            Fail(status);
            break;
        }
    }
    pending_.clear();
}

void mime_run::PutBackStoredMime() {
    if (!keptMime_) return;
    keptMime_ = false;
    if (const STATUS st = PutBackItems(item_->note_handle, item_->field_name, storedMime_)) Fail(st);
    storedMime_.clear();
}

bool mime_run::SetUp(const char* fileName, const char* htmlHeaders, FILE* file, char* buffer, int fileExport) {
    fileExport_ = fileExport != 0;
    le_ = fileExport || file ? "\n" : "\r\n";
    attachmentLinks_ = OptionYes(props_, "AttachmentLinks=");
    useAttachedImages_ = OptionYes(props_, "UseAttachedImages=");
    /* text index and output name */
    if (buffer) {
        index_ = fileName && *fileName ? atoi(fileName) : 0;
        if (index_ < 0) index_ = 0;
        output_ = item_->field_name ? item_->field_name : "";
    } else {
        output_ = fileName ? fileName : "";
        if (output_.empty()) output_ = fileExport ? "export.mht" : (item_->field_name ? item_->field_name : "");
    }
    if (output_.empty()) {
        Fail(kItemNotFound);
        return false;
    }
    mailFile_ = Contains(output_, ".eml") || Contains(output_, ".mbox");
    std::string extension;
    if (!mailFile_ && Option(props_, "Extension=", &extension))
        mailFile_ = Contains(extension, ".eml") || Contains(extension, ".mbox");
    std::string value;
    if (Option(props_, "Envelope=", &value)) {
        const long mode = strtol(value.c_str(), nullptr, 10);
        envelope_ = mode < 0 ? 0 : mode > 2 ? 2 : (int)mode;
    }
    if (!envelope_ && Option(props_, "CacheJournalHeader=", &value)) {
        const long mode = strtol(value.c_str(), nullptr, 10);
        journalHeader_ = mode < 0 ? 0 : mode > 2 ? 2 : (int)mode;
    }
    /* the tree needs a file or a text: the note's own parts stay MIME */
    const bool native = !file && !buffer && !fileExport;
    json_ = !native && OptionYes(props_, "JSON=");
    if (json_) {
        json_members members;
        for (const char* headers : {htmlHeaders, textHeaders_.c_str()})
            if (headers && *headers && !HeaderMembers(headers, &members)) {
                AddInLogMessageText("Korbane Tolvo: the part headers of a JSON MIME export are no JSON members; "
                                    "nothing was written", 0);
                Fail(kBadArgument);
                return false;
            }
    }
    char form[64] = "";
    DWORD isDefault = 0;
    item_->GetFormName(form, sizeof form, &isDefault);
    calendarKind_ = ICSKindOfForm(form);
    const char* method = calendarKind_ == 1 ? "REQUEST" : "PUBLISH";
    /* the HTML part's header */
    std::string charset = "us-ascii", cte;
    const bool hasCharset = Option(props_, "charset=", &charset);
    if (!hasCharset) charset = "us-ascii";
    charset = MimeHeaderValue(charset);
    if (htmlHeaders && *htmlHeaders) {
        htmlHeader_ = htmlHeaders;
    } else if (envelope_) {
        /* the message itself: a message/rfc822 part takes no transfer
         * encoding beyond 7bit and 8bit */
        htmlHeader_ = "Content-type: message/rfc822";
    } else {
        if (OptionYes(props_, "QuotedPrintable=")) {
            cte = "quoted-printable";
        } else if (Option(props_, "ContentTransferEncoding=", &value) && !value.empty()) {
            cte = Yes(value.c_str()) ? "quoted-printable" : MimeHeaderValue(value);
        } else if (hasCharset && strcasecmp(charset.c_str(), "us-ascii") != 0) {
            cte = "quoted-printable";
            if (properties_) strcat(properties_, " ContentTransferEncoding='quoted-printable' ");
        }
        htmlHeader_ = "Content-type: text/html; charset=\"" + (cte.empty() ? std::string("us-ascii") : charset) + "\"";
        if (!cte.empty()) htmlHeader_ += le_ + std::string("Content-Transfer-Encoding: ") + cte;
    }
    if (calendarKind_) {
        calendarHeader_ = std::string("Content-Type: text/calendar; method=\"") + method + "\"; charset=\"" + charset + "\"";
        if (OptionYes(props_, "QuotedPrintable=")) calendarHeader_ += le_ + std::string("Content-Transfer-Encoding: quoted-printable");
    }
    /* the note the message describes: the item's own, or one the caller
     * handed the item already */
    eval_ = item_->evaluation_note ? item_->evaluation_note : item_->note_handle;
    if (Option(renderProps_, "EvalHandle=", &value)) {
        const NOTEHANDLE asked = (NOTEHANDLE)strtoul(value.c_str(), nullptr, 10);
        if (asked == item_->note_handle || asked == item_->evaluation_note)
            eval_ = asked;
        else if (debug_level > 2)
            AddInLogMessageText("DBG: EvalHandle=%s is no note of this item; ignored", 0, value.c_str());
    }
    item_->evaluation_note = eval_;
    NSFNoteGetInfo(eval_, _NOTE_OID, &oid_);
    unid_ = Hex32(oid_);
    const std::string tail = unid_.substr(16) + "_";
    mixed_ = (envelope_ ? "=_mixenv " : "=_mix2 ") + tail;
    related_ = (envelope_ ? "=_relenv " : "=_rel0 ") + tail;
    alternative_ = (envelope_ ? "=_altenv " : "=_alt1 ") + tail;
    /* a body stored as MIME is read as the rich text made from it; a run
     * that may save the note keeps the stored parts to put back, unless its
     * own parts replace them */
    if (!file && !fileExport && item_->field_name &&
        GetFieldDatatype(item_->note_handle, item_->field_name) == TYPE_MIME_PART &&
        !(native && strcasecmp(output_.c_str(), item_->field_name) == 0)) {
        storedMime_ = KeepItems(item_->note_handle, item_->field_name);
        keptMime_ = true;
    }
    if (const STATUS reached = ReachStoredMime(item_)) {
        Fail(reached);
        return false;
    }
    /* records */
    if (item_->internal->loaded_body && item_->cache_records) item_->Commit();
    if (!item_->internal->loaded_body)
        item_->internal->loaded_body = StoreItemsAndRecords(item_, 0, item_->internal->client_preference, nullptr, 0,
                                                            0, NULLHANDLE, nullptr);
    if (!item_->internal->loaded_body) {
        Fail(kNoMemory);
        return false;
    }
    item_->internal->CleanUpAttachmentChain();
    CreateAttachmentChain(session_, item_->note_handle, 171, &item_->internal->attachment_chain, 0);
    if (Option(renderProps_, "DataImages=", &value)) {
        if (Yes(value.c_str()))
            dataImages_ = 8192;
        else if (strncasecmp(value.c_str(), "Max", 3) == 0)
            dataImages_ = 0xFFFFFFFFu;
        else if (strcasecmp(value.c_str(), "No") == 0)
            dataImages_ = 0;
        else {
            const unsigned long n = strtoul(value.c_str(), nullptr, 10);
            dataImages_ = n < 256 ? 256 : (DWORD)n;
        }
    }
    if (!item_->default_chunk) item_->default_chunk = item_->DefineChunk("Everything");
    if (callback_ && !collection_ && item_->default_chunk) item_->default_chunk->internal->act_on_text = callback_;
    /* Pictures no message could carry (old bitmaps) become GIF images first,
     * unless CVTB=No; a value names the conversions ("B" bitmaps, "S" the
     * pictures into the note's objects). Without one only a body that holds
     * bitmaps is converted. */
    std::string cvtb;
    const bool named = Option(renderProps_, "CVTB=", &cvtb);
    if (!(named && strcasecmp(cvtb.c_str(), "No") == 0) && item_->default_chunk && item_->is_connected &&
        ((named && !cvtb.empty()) || HoldsBitmap(item_->internal->loaded_body))) {
        item_->default_chunk->ConvertBitmaps(named && !cvtb.empty() ? cvtb.c_str() : "B");
        if (!item_->internal->loaded_body)
            item_->internal->loaded_body = StoreItemsAndRecords(item_, 0, item_->internal->client_preference,
                                                                nullptr, 0, 0, NULLHANDLE, nullptr);
    }
    /* target */
    if (file) {
        target_ = target::file;
        file_ = file;
    } else if (buffer) {
        target_ = target::text;
        buffer_ = buffer;
    } else if (!fileExport) {
        target_ = target::native;
        return true;
    } else {
        target_ = target::file;
        std::string path = output_;
        if (path[0] != '/') path = std::string(temp_directory[0] ? temp_directory : "/tmp/") + path;
        mbox_ = Contains(output_, ".mbox") && !json_;
        STATUS status = kOK;
        if (mbox_) {
            /* an mbox is appended to: the message is made in memory first */
            char resolved[1024];
            status = ConfineOutputPath(path.c_str(), resolved, sizeof resolved);
            if (!status) {
                mboxPath_ = resolved;
                file_ = open_memstream(&mboxData_, &mboxSize_);
            }
        } else {
            file_ = CreateConfinedFile(path.c_str(), &status);
        }
        if (!file_) {
            char text[1200];
            snprintf(text, sizeof text, "RAVIK: Export to MIME filename '%.1000s' invalid", output_.c_str());
            OrvekPostMessage(text);
            struct stat there;
            if (!mbox_ && lstat(path.c_str(), &there) == 0)
                AddInLogMessageText("%s: a file of that name is there already; an export writes a new file", 0, text);
            Fail(kItemNotFound);
            return false;
        }
        ownFile_ = true;
    }
    le_ = file_ ? "\n" : "\r\n";
    SessionInternetDomain(session_);
    return true;
}

void mime_run::AddressHeaders() {
    std::string from;
    if (json_) {
        /* the tree has no header lines */
    } else if (Option(props_, "ExpFrom=", &from)) {
        /* options are LMBCS, as every text inside the engine */
        if (!from.empty()) Line(MimeHeaderLine("From", FromValue(FitAddresses("From", TextFromLMBCS(from))), le_));
    } else {
        char text[64];
        snprintf(text, sizeof text, "From: \"Generated by Korbane Tolvo %.2f\"", Version);
        Line(text);
    }
    char* bcc = session_->internal ? session_->internal->name_space_area : nullptr;
    if (bcc && bcc[0]) {
        const size_t used = strnlen(bcc, NAMESPACE_AREA_SIZE);
        const std::string list(bcc + 1, used > 0 ? used - 1 : 0);
        memset(bcc, 0, used);
        /* a blank after each comma: the list folds between its addresses */
        std::string spaced;
        for (char c : FitAddresses("Bcc", TextFromLMBCS(list))) spaced += c == ',' ? std::string(", ") : std::string(1, c);
        if (!spaced.empty() && !json_) Line(MimeHeaderLine("Bcc", spaced, le_));
    }
    if (json_) return;
    for (const std::string& line : MessageHeaderLines()) Line(line);
}

/* A message without a subject and a date is no mail: the note's. */
std::vector<std::string> mime_run::MessageHeaderLines() {
    std::vector<std::string> lines;
    const std::string subject = NoteUtf8(session_, eval_, "Subject", 0xFFFE);
    if (!subject.empty()) lines.push_back(MimeHeaderLine("Subject", subject, le_));
    TIMEDATE when{};
    if (!NoteTime(eval_, "PostedDate", &when)) NSFNoteGetInfo(eval_, _NOTE_MODIFIED, &when);
    const std::string date = MailDate(when);
    if (!date.empty()) lines.push_back("Date: " + date);
    return lines;
}

void mime_run::MessageHeaders() {
    if (json_) return;
    std::string version;
    if (Option(props_, "ExpMimeVer=", &version)) {
        if (!version.empty()) Line(MimeHeaderValue(version));
    } else {
        Line("MIME-Version: 1.0");
    }
    /* a journal message names its report, with empty values */
    if (envelope_) {
        Line("X-MS-Journal-Report: ");
        Line("Keywords: ");
    }
    HandOver();
}

bool mime_run::NativePreparation() {
    const NOTEHANDLE note = item_->note_handle;
    NSFItemDelete(note, "MIME_Version", 12);
    NSFItemSetText(note, "MIME_Version", "1.0", 3);
    if (NSFItemIsPresent(note, output_.c_str(), (WORD)output_.size())) {
        if (!OptionYes(props_, "Overwrite=")) {
            Fail(kItemExists);
            return false;
        }
    }
    return true;
}

void mime_run::Structure(WORD attachments) {
    callerMixed_ = attachments != 0;
    hasMixed_ = callerMixed_ || item_->internal->attachment_chain != nullptr;
    if (envelope_) {
        /* the message itself under the mixed level: nothing of the records decides */
        hasMixed_ = true;
        convertFirst_ = 0;
        return;
    }
    if (!textHeaders_.empty()) hasAlternative_ = true;
    else if (calendarKind_ == 1) {
        long invites = 0;
        char text[32] = "";
        if (OSGetEnvironmentString("RavikInviteHandling", text, sizeof text - 1)) invites = atol(text);
        if (invites >= 0) hasAlternative_ = true;
    }
    /* the page's background picture travels in the related level, which
     * must be open before the first part is written */
    if (NSFItemIsPresent(item_->note_handle, "$BackgroundBody", 15) ||
        NSFItemIsPresent(item_->note_handle, "$Background", 11))
        hasRelated_ = inline_ = true;
    /* a meeting's description that points at its HTML part needs the related level that holds it */
    if (AltrepAsked()) hasRelated_ = hasAlternative_ = true;
    if (NSFItemIsPresent(item_->note_handle, "$CapsuleImage", 13)) hasRelated_ = true;
    for (record_storage* r = FirstRecord(); r && !(hasRelated_ && hasMixed_);
         r = r->next) {
        const ByteView bytes(r->data, r->record_length);
        const WORD s = r->record_type;
        if (s == SIG_CD_IMAGEHEADER) {
            hasRelated_ = inline_ = true;
        } else if (s == SIG_CD_HOTSPOTBEGIN) {
            const WORD type = bytes.U16Or(4, 0);
            if ((type == 4 || type == 10) && bytes.U16Or(12, 0)) {
                hasMixed_ = true;
                callerMixed_ = false;
            }
        } else if (s == SIG_CD_PABDEFINITION) {
            const WORD flags = bytes.U16Or(62, 0), flags2 = bytes.U16Or(68, 0);
            if ((flags & 0x0400) && !(flags & 0x1000) &&
                (((flags2 & 0x2000) && !(flags2 & 0x1802)) || ((flags2 & 0x0002) && !(flags2 & 0x3800))))
                hasRelated_ = true;
        } else if (s == 0xFF91 || s == 0xFF92) {
            hasRelated_ = hasAlternative_ = true;
        } else if (IsResource(s)) {
            const WORD type = bytes.U16Or(8, 0);
            if (type == 2) {
                hasRelated_ = hasMixed_ = hasAlternative_ = true;
                callerMixed_ = false;
            } else if (type == CDRESOURCE_TYPE_NAMEDELEMENT && bytes.U16Or(10, 0) == CDRESOURCE_CLASS_IMAGE &&
                       !bytes.U16Or(14, 0) && !bytes.U16Or(16, 0) && bytes.U16Or(12, 0)) {
                hasRelated_ = hasAlternative_ = true;
            }
        }
    }
    if (target_ != target::native) {
        if (convertFirst_) hasAlternative_ = true;
        else hasRelated_ = true;
        if (hasMixed_) hasRelated_ = true;
        if (hasRelated_) hasAlternative_ = true;
    }
}

void mime_run::OpenLevels() {
    const bool multipart = hasRelated_ || hasMixed_ || hasAlternative_ || inline_ || OptionYes(props_, "MultiPart=");
    if (json_) {
        Put(std::string("{") + le_ + " \"type\":\"multipart\"," + le_ + "\"content\": [");
        HandOver();
    }
    if (!multipart) return;
    const bool webArchive = !envelope_ && !json_ && !mailFile_ && target_ == target::file && Contains(output_, ".mht");
    oneLevel_ = webArchive && hasMixed_;
    if (oneLevel_) related_ = mixed_;
    /* a file run's alternative level holds the page alone; in a web archive
     * the page is the related level's first part, since a browser reads no
     * alternative level that ends the related one */
    pageInRelated_ = webArchive && (hasRelated_ || hasMixed_) && calendarKind_ == 0;
    if (pageInRelated_) hasAlternative_ = false;
    const std::string le = le_;
    /* a text run of one part writes no level delimiters */
    const bool delimiters = target_ == target::file || (target_ == target::text && index_ == 0);
    if (target_ != target::native && !json_) {
        std::string outer;
        if (envelope_)
            outer = "multipart/mixed; " + le + "\tboundary=\"" + mixed_ + "\";" +
                    (envelope_ == 1 ? le + " type=\"message/rfc822\"" : std::string());
        else if ((!hasMixed_ && hasRelated_) || oneLevel_)
            outer = "multipart/related; " + le + "\tboundary=\"" + related_ + "\"; " + le + " type=\"text/html\"";
        else if (!hasMixed_)
            outer = "multipart/alternative; " + le + "\tboundary=\"" + alternative_ + "\"; " + le +
                    " type=\"text/html\"";
        else
            outer = "multipart/mixed; " + le + "\tboundary=\"" + mixed_ + "\"; " + le + " type=\"text/html\"";
        Line("Content-type: " + outer + le);
        if (envelope_) Line("This is a multipart message in MIME format." + le);
        HandOver();
    }
    if (hasMixed_) {
        if (!envelope_) hasRelated_ = true;
        if (json_)
            Node({{"contentType", "multipart/mixed; boundary=\"" + mixed_ + "\""}});
        else if (target_ == target::native)
            Append(MIME_PART_HAS_HEADERS, MIME_PART_PROLOG, "",
                   "Content-type: multipart/mixed;\r\n\tboundary=\"" + mixed_ + "\"\r\n\r\n", "\r\n");
        else if (delimiters && !envelope_ && !oneLevel_)
            Put(Delimiter(mixed_) + le + "Content-type: multipart/related;" + le +
                "\ttype=\"multipart/alternative\";" + le + "\tboundary=\"" + related_ + "\"" + le + le);
    }
    if (hasRelated_ && json_) {
        json_members members = {{"contentType", "multipart/related; boundary=\"" + related_ + "\""}};
        if (hasMixed_) members.push_back({"boundary", mixed_});
        Node(members);
    } else if (hasRelated_ && target_ == target::native) {
        const std::string headers = "Content-type: multipart/related; boundary=\"" + related_ + "\"\r\n\r\n";
        if (hasMixed_)
            Append(MIME_PART_HAS_BOUNDARY | MIME_PART_HAS_HEADERS, MIME_PART_PROLOG, Delimiter(mixed_) + "\r\n",
                   headers, "\r\n");
        else
            Append(MIME_PART_HAS_HEADERS, MIME_PART_PROLOG, "", headers, "\r\n");
    }
    if (hasAlternative_) {
        if (json_) {
            json_members members = {{"contentType", "multipart/alternative; boundary=\"" + alternative_ + "\""}};
            if (hasRelated_) members.push_back({"boundary", related_});
            Node(members);
        } else if (target_ == target::native) {
            const bool nested = hasRelated_ || hasMixed_;
            Append(nested ? MIME_PART_HAS_BOUNDARY | MIME_PART_HAS_HEADERS : MIME_PART_HAS_HEADERS,
                   MIME_PART_PROLOG, nested ? Delimiter(related_) + "\r\n" : "",
                   "Content-type: multipart/alternative; \r\n\tBoundary=\"" + alternative_ + "\"\r\n", "\r\n");
        } else if (delimiters) {
            Put(Delimiter(related_) + le + "Content-Type: multipart/alternative; " + le + "\tboundary=\"" +
                alternative_ + "\"" + le + le);
        }
    }
    HandOver();
    JournalPart();
}

/* The journal header part of an envelope: its own header lines (the text
 * headers), and the session cache "JournalHeader" as its body. A text run
 * writes none. */
void mime_run::JournalPart() {
    if (!envelope_ || textHeaders_.empty() || target_ == target::text) return;
    /* the note's file object named by UseHeaderFile= holds the body */
    if (target_ == target::native && !headerFile_.empty()) {
        if (!status_)
            Append(MIME_PART_HAS_BOUNDARY | MIME_PART_HAS_HEADERS | MIME_PART_BODY_IN_DBOBJECT, MIME_PART_BODY,
                   "--" + mixed_ + "\r\n", textHeaders_ + "\r\n\r\n", headerFile_);
        return;
    }
    char* data = nullptr;
    size_t size = 0;
    FILE* memory = open_memstream(&data, &size);
    if (!memory) {
        Fail(kNoMemory);
        return;
    }
    const STATUS status = ExportFromCache(session_, item_->note_handle, memory, "JournalHeader");
    fclose(memory);
    std::string body(data ? data : "", size);
    free(data);
    if (status) {
        Fail(status);
        return;
    }
    TextPart(mixed_, textHeaders_, body);
}

/* The item's rich text rendered as the flavour asks, into memory. */
std::string mime_run::Render(const char* flavour, const std::string& props, WORD mode) {
    OrvekRTChunk* chunk = item_->default_chunk;
    if (!chunk || !item_->is_connected) {
        if (debug_level > 2) AddInLogMessageText("DBG: Failed to GenerateHTMLToMime(%s)", 0, flavour);
        return std::string();
    }
    /* the renderer names an attachment's icon as the part this run writes, or not at all */
    const std::string options = kRenderFirst +
                                (strcasecmp(flavour, "Plain Text") == 0 ? std::string(kPlainUtf8) : std::string()) +
                                (attachmentLinks_ ? "AttachmentLinks=Yes " : "AttachmentLinks=No ") + props;
    const WORD length = (WORD)(options.size() < 0xFFFF ? options.size() : 0xFFFE);
    char* data = nullptr;
    size_t size = 0;
    FILE* memory = open_memstream(&data, &size);
    if (!memory) {
        Fail(kNoMemory);
        return std::string();
    }
    DWORD room = kRendererRoom;
    char slot[256] = "";
    NSFNoteGetInfo(eval_, _NOTE_OID, &oid_);
    if (debug_level > 2) AddInLogMessageText("DBG: About to GenerateHTMLToMime(%s)", 0, flavour);
    chunk->GenerateHTMLToMime(0, 1, flavour, options.c_str(), length, nullptr, &room, 0, slot, memory,
                              output_.c_str(), collection_, nullptr, queryLinkData_, linkCounts_,
                              mode == 2 ? &sectionCount_ : nullptr, nullptr, &oid_, renderWord_);
    fclose(memory);
    std::string text(data ? data : "", size);
    free(data);
    /* the renderer's kept context is let go: the next rendering reads its own options */
    xml_properties_info* ctx = chunk->internal ? chunk->internal->render_context : nullptr;
    if (ctx) {
        if (session_->internal && session_->internal->render_options == ctx)
            CleanupXMLProperties(session_, nullptr);
        else
            ReleaseXMLProperties(session_, ctx);
        chunk->internal->render_context = nullptr;
    }
    return text;
}

/* The body in the transfer encoding its header declares; a body that
 * needs one and has none gets quoted-printable, its header saying so. */
std::string mime_run::EncodeBody(const std::string& headers, std::string body, std::string* outHeaders) {
    *outHeaders = headers;
    /* text beyond ASCII (the renderer's UTF-8) is not us-ascii: say what it is */
    const size_t ascii = outHeaders->find("charset=\"us-ascii\"");
    if (ascii != std::string::npos && !IsAscii(body) && IsUtf8(body))
        outHeaders->replace(ascii, 18, "charset=\"utf-8\"");
    /* nor is a text type that names no set (its readers take us-ascii) */
    const char* type = stristr(outHeaders->c_str(), "Content-Type: text/");
    if (type && !stristr(outHeaders->c_str(), "charset=") && !IsAscii(body) && IsUtf8(body)) {
        size_t end = (size_t)(type - outHeaders->c_str());
        while (end < outHeaders->size() && (*outHeaders)[end] != '\r' && (*outHeaders)[end] != '\n') end++;
        outHeaders->insert(end, "; charset=\"utf-8\"");
    }
    const char* cte = stristr(headers.c_str(), "Content-Transfer-Encoding:");
    std::string encoding;
    if (cte) {
        cte += 26;
        while (*cte == ' ' || *cte == '\t') cte++;
        const char* end = cte;
        while (*end && *end != '\r' && *end != '\n' && *end != ';' && *end != ' ') end++;
        encoding.assign(cte, end - cte);
    }
    if (strcasecmp(encoding.c_str(), "base64") == 0) {
        std::vector<char> out(Base64StreamLengthFromLength((DWORD)body.size(), 0, 1) + 16, '\0');
        const DWORD n = GenerateBase64StreamFromBuffer(session_, out.data(), (const BYTE*)body.data(),
                                                       (DWORD)body.size(), nullptr, 0, 1);
        std::string text(out.data(), n);
        if (file_) {
            std::string lf;
            for (char c : text)
                if (c != '\r') lf += c;
            text = lf;
        }
        return text;
    }
    if (strcasecmp(encoding.c_str(), "quoted-printable") == 0) return QuotedPrintableText(body, le_);
    /* a JSON text carries any line; a message part is never encoded */
    const bool identity = json_ || Contains(headers, "message/rfc822");
    if (encoding.empty() && !identity && MimeBodyNeedsEncoding(body, {mixed_, related_, alternative_})) {
        *outHeaders += le_ + std::string("Content-Transfer-Encoding: quoted-printable");
        return QuotedPrintableText(body, le_);
    }
    /* the body's own line ends become the message's */
    std::string out;
    out.reserve(body.size());
    for (size_t i = 0; i < body.size(); i++) {
        if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n') continue;
        if (body[i] == '\n') out += le_;
        else out += body[i];
    }
    return out;
}

/* One text part of the alternative level, to any target. */
void mime_run::TextPart(const std::string& boundary, const std::string& headers, const std::string& body,
                        bool inlinePart) {
    std::string partHeaders;
    const std::string encoded = EncodeBody(headers, body, &partHeaders);
    if (json_) {
        json_members members;
        HeaderMembers(partHeaders, &members);
        if (inlinePart) AddMember(&members, "contentDisposition", "inline");
        AddMember(&members, "data", encoded);
        if (!boundary.empty()) AddMember(&members, "boundary", boundary);
        Node(members);
        return;
    }
    if (target_ == target::native) {
        Append(MIME_PART_HAS_BOUNDARY | MIME_PART_HAS_HEADERS, MIME_PART_BODY, "\r\n--" + boundary + "\r\n",
               partHeaders + "\r\n\r\n", "\r\n" + encoded);
        return;
    }
    Put(std::string(le_) + Delimiter(boundary) + le_ + partHeaders + le_ + le_);
    HandOver();
    Put(encoded);
    HandOver();
}

void mime_run::PlainTextPart() {
    if (file_ || index_ > 0 || textHeaders_.empty() || envelope_) return;
    std::string text;
    std::string field;
    if (Option(props_, "AltMimeField=", &field) && field.size() > 32) field.resize(32);
    if (!field.empty() && item_->field_name && strcasecmp(field.c_str(), item_->field_name) != 0 &&
        NSFItemIsPresent(item_->note_handle, field.c_str(), (WORD)field.size())) {
        OrvekRTItem other(session_);
        other.ConnectBackendInternal(item_, field.c_str());
        if (!other.default_chunk) other.default_chunk = other.DefineChunk("Everything");
        mime_run inner(&other);
        inner.eval_ = eval_;
        inner.session_ = session_;
        text = inner.Render("Plain Text", renderProps_, 1);
    } else {
        text = Render("Plain Text", renderProps_, 2);
    }
    for (int& n : linkCounts_) n = 0;
    sectionCount_ = 0;
    TextPart(alternative_, textHeaders_, text);
}

/* The message of an envelope's message/rfc822 part. An item whose text
 * is a message (header fields, an empty line, the body) is carried as it
 * is; another gets the note's Subject and Date. A header value beyond
 * ASCII becomes encoded words, and a body beyond ASCII is declared UTF-8
 * (the rendering's set) in quoted-printable when the headers declare no
 * content type of their own: a message part itself is never encoded. */
std::string mime_run::EnvelopedMessage(const std::string& rendered) {
    std::string text;
    for (size_t i = 0; i < rendered.size(); i++)
        if (rendered[i] != '\r' || i + 1 >= rendered.size() || rendered[i + 1] != '\n') text += rendered[i];
    std::vector<std::string> headers;
    std::string body = text;
    const size_t blank = text.find("\n\n");
    if (blank != std::string::npos && MimeHeaderField(text.substr(0, text.find('\n')))) {
        bool fields = true;
        for (size_t start = 0; start < blank && fields;) {
            const size_t end = text.find('\n', start);
            const std::string line = text.substr(start, end - start);
            if (line[0] == ' ' || line[0] == '\t') {
                headers.back() += " " + line.substr(line.find_first_not_of(" \t"));
            } else if (MimeHeaderField(line)) {
                headers.push_back(line);
            } else {
                fields = false;
            }
            start = end + 1;
        }
        if (fields) body = text.substr(blank + 2);
        else headers.clear();
    }
    if (headers.empty()) headers = MessageHeaderLines();
    bool typed = false, versioned = false;
    std::string out;
    for (std::string& line : headers) {
        const size_t colon = line.find(':');
        const std::string name = line.substr(0, colon);
        typed = typed || strcasecmp(name.c_str(), "Content-Type") == 0;
        versioned = versioned || strcasecmp(name.c_str(), "MIME-Version") == 0;
        const size_t value = line.find_first_not_of(" \t", colon + 1);
        out += MimeHeaderLine(name, value == std::string::npos ? "" : line.substr(value), le_) + le_;
    }
    if (!typed && !IsAscii(body)) {
        if (!versioned) out += std::string("MIME-Version: 1.0") + le_;
        out += std::string("Content-Type: text/plain; charset=\"utf-8\"") + le_ +
               "Content-Transfer-Encoding: quoted-printable" + le_ + le_;
        return out + QuotedPrintableText(body, le_);
    }
    out += le_;
    for (char c : body) {
        if (c == '\n') out += le_;
        else out += c;
    }
    return out;
}

/* Ready-made content (the part is not rendered): the note's file object
 * named by UseAttachedFile= or AttachedFile=, the session cache "ActOnText"
 * named by UseCachedFile=. */
void mime_run::ReadyMadeContent() {
    const bool allowed = target_ == target::native || target_ == target::file || envelope_;
    std::string value;
    if (allowed && Option(props_, "UseAttachedFile=", &value) && !value.empty()) {
        attachedFile_ = value;
        item_->internal->RemoveFromAttachmentChain(value.c_str());
        if (envelope_ == 2 && Option(props_, "UseHeaderFile=", &value) && !value.empty()) {
            headerFile_ = value;
            item_->internal->RemoveFromAttachmentChain(value.c_str());
        }
    } else if (allowed && Option(props_, "UseCachedFile=", &value) && !value.empty()) {
        cachedFile_ = value;
        /* UseHeaderCache= is kept for the run; no part reads it */
    } else if (target_ != target::text && Option(props_, "AttachedFile=", &value) && !value.empty()) {
        /* a file of the server, read only where the filter may read */
        const std::string path = TextFromLMBCS(value); /* the file system's form; the name stays LMBCS */
        char resolved[4096];
        if (ConfineInputPath(path.c_str(), resolved, sizeof resolved) != kOK) {
            AddInLogMessageText("%s: AttachedFile='%s' is not read: the path is refused", kBadPath,
                                session_->product_name, path.c_str());
            Fail(kBadPath);
            return;
        }
        const size_t cut = value.find_last_of("/\\");
        attachedFile_ = cut == std::string::npos ? value : value.substr(cut + 1);
        Fail(NSFNoteAttachFile(item_->note_handle, "$FILE", 5, resolved, attachedFile_.c_str(), 2304));
    }
    HandOver();
}

/* The body a ready-made content gives the part; false when there is none. */
bool mime_run::ReadyMadeBody(std::string* body) {
    if (!cachedFile_.empty() && target_ == target::file) {
        char* data = nullptr;
        size_t size = 0;
        FILE* memory = open_memstream(&data, &size);
        if (!memory) {
            Fail(kNoMemory);
            return true;
        }
        Fail(ExportFromCache(session_, item_->note_handle, memory, "ActOnText"));
        fclose(memory);
        body->assign(data ? data : "", size);
        free(data);
        return true;
    }
    if (attachedFile_.empty()) return false;
    /* a message written out carries the file's bytes; a native part names it */
    char* data = nullptr;
    DWORD size = 0;
    if (target_ != target::native) {
        const STATUS status = ExtractFileToBuffer(item_->note_handle, attachedFile_.c_str(), &data, &size, 0);
        if (status) {
            AddInLogMessageText("%s: the file '%s' the message is made of cannot be read", status,
                                session_->product_name, attachedFile_.c_str());
            Fail(status);
        } else {
            body->assign(data ? data : "", size);
        }
        delete[] data;
    }
    return true;
}

void mime_run::HtmlPart() {
    if (target_ != target::text && OptionYes(props_, "SkipHTML=")) return;
    std::string html;
    const bool ready = !convertFirst_ && ReadyMadeBody(&html);
    if (ready && target_ == target::native) {
        if (!status_)
            Append(MIME_PART_HAS_BOUNDARY | MIME_PART_HAS_HEADERS | MIME_PART_BODY_IN_DBOBJECT, MIME_PART_BODY,
                   "\r\n--" + (envelope_ ? mixed_ : hasAlternative_ ? alternative_ : related_) + "\r\n",
                   htmlHeader_ + "\r\n\r\n", attachedFile_);
        return;
    }
    if (!ready) {
        html = convertFirst_ ? Render(htmlType_.c_str(), renderProps_, 2) : Render("Plain Text", props_, 3);
        if (envelope_) html = EnvelopedMessage(html);
    }
    html_ = html;
    /* native parts of a message without an open level carry no delimiter */
    const bool level = envelope_ || hasAlternative_ || hasRelated_;
    const std::string boundary = envelope_ ? mixed_ : hasAlternative_ ? alternative_ : related_;
    if (json_) {
        TextPart(level ? boundary : std::string(), htmlHeader_, html, true);
        return;
    }
    if (target_ == target::native && !level) {
        std::string headers;
        const std::string encoded = EncodeBody(htmlHeader_, html, &headers);
        Append(MIME_PART_HAS_HEADERS, MIME_PART_BODY, "", headers + "\r\n\r\n", "\r\n" + encoded);
        return;
    }
    if (!level) {
        std::string headers;
        const std::string encoded = EncodeBody(htmlHeader_, html, &headers);
        Put(headers + le_ + le_);
        Put(encoded);
        return;
    }
    TextPart(boundary, htmlHeader_, html);
}

bool mime_run::AltrepAsked() const {
    if (calendarKind_ != 1) return false;
    char options[64] = "";
    return OSGetEnvironmentString("BRUNDCalendarOptions", options, sizeof options - 1) && strchr(options, 'A');
}

void mime_run::CalendarPart() {
    if (calendarKind_ != 1) return;
    /* the description may point at an HTML rendering, a part of the related level */
    if (AltrepAsked()) {
        const char* domain = SessionInternetDomain(session_);
        altrep_ = "FFF_" + unid_ + "@" + MimeContentId(domain && *domain ? domain : "xxx");
        if (altrep_.size() > 131) altrep_.resize(131);
        /* a debugging line: only when the debug level asks for it */
        if (debug_level > 2) AddInLogMessageText("DBG altrep=%s at %s %d", 0, altrep_.c_str(), "rtitemi", __LINE__);
    }
    std::vector<char> buffer(kRendererRoom + 1, '\0');
    DWORD header = 1;
    const WORD status = ExportICS(item_, buffer.data(), kRendererRoom, nullptr, calendarKind_, props_.c_str(),
                                  &header, 0, nullptr, 1, altrep_.empty() ? nullptr : altrep_.c_str());
    Fail(status);
    const std::string calendar(buffer.data(), strnlen(buffer.data(), kRendererRoom));
    TextPart(envelope_ ? mixed_ : hasAlternative_ ? alternative_ : related_, calendarHeader_, calendar);
}

/* One image part of the related level: base64 text of CR LF lines. */
void mime_run::ImagePart(const std::string& type, const std::string& contentId, const std::string& base64,
                         record_storage* header) {
    const std::string id = "<" + MimeContentId(contentId) + ">";
    if (target_ == target::native) {
        const std::string headers =
            "Content-Type: " + type + "\r\nContent-Transfer-Encoding: base64\r\nContent-ID: " + id + "\r\n\r\n";
        std::string body;
        DWORD length = 0;
        if (header) {
            length = Base64StreamLengthFromCDRecords(header, 0, 1);
            std::vector<char> out(length + 16, '\0');
            const DWORD n = GenerateBase64StreamFromCDRecords(session_, out.data(), header, nullptr, 0, 1);
            body.assign(out.data(), n);
        } else {
            for (size_t at = 0; at < base64.size(); at += 76) body += base64.substr(at, 76) + "\r\n";
        }
        /* a larger image goes to a file object of the note */
        Append(MIME_PART_HAS_BOUNDARY | MIME_PART_HAS_HEADERS, MIME_PART_BODY, Delimiter(related_) + "\r\n", headers,
               body, length > kInlineImageMax);
        return;
    }
    if (!json_) {
        Put(Delimiter(related_) + le_ + "Content-Type: " + type + le_ + "Content-Transfer-Encoding: base64" + le_ +
            "Content-ID: " + id + le_ + le_);
        HandOver();
    }
    std::string body = base64;
    if (header) {
        char* data = nullptr;
        size_t size = 0;
        FILE* memory = open_memstream(&data, &size);
        if (!memory) {
            Fail(kNoMemory);
            return;
        }
        GenerateBase64StreamFromCDRecords(session_, nullptr, header, memory, file_ ? 1 : 0, 1);
        fclose(memory);
        body.assign(data ? data : "", size);
        free(data);
    } else {
        std::string lines;
        for (size_t at = 0; at < body.size(); at += 76) lines += body.substr(at, 76) + le_;
        body = lines;
    }
    if (!body.empty() && body.back() != '\n') body += le_;
    if (json_) {
        Node({{"contentType", type},
              {"contentID", id},
              {"contentDisposition", "inline"},
              {"contentTransferEncoding", "base64"},
              {"data", body},
              {"boundary", related_}});
        return;
    }
    Put(body);
    HandOver();
}

void mime_run::Graphic(record_storage* graphic, bool attachmentIcon, int pass) {
    const graphic_payload* payload = static_cast<const graphic_payload*>(graphic->payload);
    if ((attachmentIcon && !attachmentLinks_) || !payload) return;
    record_storage *header = nullptr, *png = nullptr, *alt = nullptr, *reference = nullptr;
    for (record_storage* r = graphic->next; r; r = r->next) {
        const WORD s = r->record_type;
        if (s == SIG_CD_END || s == SIG_CD_TEXT || s == SIG_CD_GRAPHIC || s == SIG_CD_PARAGRAPH) break;
        const ByteView bytes(r->data, r->record_length);
        if (s == SIG_CD_IMAGEHEADER && !header) {
            header = r;
            if (r->next && r->next->record_type == SIG_CD_PNGHEADER) png = r->next;
        } else if (s == SIG_CD_ALTTEXT && !alt) {
            alt = r;
        } else if (IsResource(s) && bytes.U16Or(8, 0) == CDRESOURCE_TYPE_NAMEDELEMENT &&
                   bytes.U16Or(10, 0) == CDRESOURCE_CLASS_IMAGE) {
            reference = r;
        }
    }
    DWORD size = 0;
    if (header) ImageDataOfHeader(header, &size, nullptr);
    if (!header) {
        if (!attachmentIcon) return;
    } else if (!png || reference || !size) {
        if (!reference && !size) return;
        if (reference) return; /* an image resource: the resource parts write it */
        if (dataImages_ && size <= dataImages_) return;
        if (alt) {
            const ByteView bytes(alt->data, alt->record_length);
            const size_t length = bytes.U16Or(offsetof(CDALTTEXT, wLength), 0);
            if (length >= 12 && length <= 14 && bytes.Has(sizeof(CDALTTEXT), length)) {
                const std::string text((const char*)bytes.data() + sizeof(CDALTTEXT), length);
                for (const char* link : {"Vadav doclink", "Vadav viewlink", "Vadav dblink"})
                    if (text.compare(0, strlen(link), link) == 0) return;
            }
        }
    }
    const WORD type = header ? ByteView(header->data, header->record_length).U16Or(offsetof(CDIMAGEHEADER, ImageType), 1)
                             : 1;
    const int number = type == 1 ? 1 : type == 3 ? 3 : 2;
    char id[96];
    if (attachmentIcon) {
        snprintf(id, sizeof id, "ATTIMG_%d", ++attachmentIcons_);
    } else {
        snprintf(id, sizeof id, "_%d_%.6d%.6x%s%s", number, payload->item_number, (unsigned)payload->offset,
                 unid_.substr(16).c_str(), json_ ? "@local" : "");
        for (char* c = id; *c; c++)
            if (*c >= 'a' && *c <= 'z') *c = (char)(*c - 'a' + 'A');
    }
    partCounter_++;
    if ((pass == 0) != attachmentIcon) return;
    if (header && !size) return;
    /* a text run of one part carries no graphics (they never go into the note) */
    if (target_ == target::text && index_ > 0) return;
    const char* word = type == 1 ? "gif" : type == 3 ? "png" : "jpeg";
    ImagePart(std::string("image/") + word, id, "", header);
}

/* The database an image reference names: by option or the note's
 * "$SourceDbPath" (the server part before "!!" dropped), the well-known
 * ones, any of the server by replica ID, else the item's own. */
DBHANDLE mime_run::ResourceDatabase(DWORD first, DWORD second, bool* opened) {
    *opened = false;
    std::string path;
    if (first == 0) {
        std::string value;
        char source[256] = "";
        if (Option(props_, "ResourcePath=", &value) && !value.empty()) path = TextFromLMBCS(value);
        else if (NSFItemGetText(eval_, "$SourceDbPath", source, sizeof source) && source[0]) path = TextFromLMBCS(source);
        const size_t bang = path.find("!!");
        if (bang != std::string::npos) path = path.substr(bang + 2);
        if (path.empty()) return item_->db_handle;
    } else if (first >= 0x0E00 && first <= 0x0E03) {
        if (first == 0x0E00) {
            char server[256] = "", file[256] = "";
            OSGetEnvironmentString("MailServer", server, sizeof server - 1);
            if (!OSGetEnvironmentString("MailFile", file, sizeof file - 1) || !file[0]) return NULLHANDLE;
            path = file;
        } else {
            path = first == 0x0E01 ? "names.nsf" : first == 0x0E02 ? "Headline.nsf" : "bookmark.nsf";
        }
    } else {
        char directory[MAXPATH] = "";
        DBHANDLE dir = NULLHANDLE;
        if (!OSGetDataDirectory(directory) || NSFDbOpen(directory, &dir)) return NULLHANDLE;
        DBID id{};
        id.Innards[0] = first;
        id.Innards[1] = second;
        char found[MAXPATH] = "";
        if (NSFDbLocateByReplicaID(dir, &id, found, sizeof found) == kOK && found[0]) {
            path = found;
        } else {
            char text[32];
            snprintf(text, sizeof text, "__%08X%08X.nsf", (unsigned)second, (unsigned)first);
            path = text;
        }
        NSFDbClose(dir);
    }
    DBHANDLE db = NULLHANDLE;
    const STATUS status = OpenDB(session_, "", path.c_str(), &db);
    if (status) {
        if (debug_level > 0)
            AddInLogMessageText("Failed to open remote database '%s' to resolve image resource", status,
                                path.c_str());
        return NULLHANDLE;
    }
    *opened = true;
    return db;
}

/* An image resource the body shows: one part of the related level. */
void mime_run::ResourcePart(record_storage* reference) {
    const ByteView bytes(reference->data, reference->record_length);
    const WORD nameLength = bytes.U16Or(12, 0);
    if (bytes.U16Or(8, 0) != CDRESOURCE_TYPE_NAMEDELEMENT || bytes.U16Or(10, 0) != CDRESOURCE_CLASS_IMAGE ||
        !nameLength)
        return;
    const size_t hints = (size_t)bytes.U16Or(14, 0) + bytes.U16Or(16, 0);
    const size_t at = 28 + hints + 8;
    if (!bytes.Has(at, nameLength)) return;
    const DWORD first = bytes.U32Or(28 + hints, 0), second = bytes.U32Or(28 + hints + 4, 0);
    std::string name;
    if (bytes.U32Or(4, 0) & 1) {
        /* a name computed by a formula: its text, text list, or number */
        HCOMPUTE compute = NULLHANDLE;
        DHANDLE result = NULLHANDLE;
        WORD length = 0;
        if (NSFComputeStart(0, bytes.data() + at, &compute)) return;
        const STATUS status = NSFComputeEvaluate(compute, eval_, &result, &length, nullptr, nullptr, nullptr);
        if (!status && result) {
            const char* value = (const char*)OSLockObject(result);
            WORD type = 0;
            if (value && length >= 2) memcpy(&type, value, 2);
            if (type == TYPE_TEXT) {
                name.assign(value + 2, length - 2);
            } else if (type == TYPE_NUMBER && length >= 10) {
                double number = 0;
                memcpy(&number, value + 2, sizeof number);
                char text[64];
                RoundTripNumber(number, text);
                name = text;
            } else if (type == TYPE_TEXT_LIST && length >= 4) {
                WORD entries = 0;
                memcpy(&entries, value + 2, 2);
                for (WORD i = 0; i < entries && name.size() < 65342; i++) {
                    char* entry = nullptr;
                    WORD size = 0;
                    if (ListGetText((void*)(value + 2), FALSE, i, &entry, &size)) break;
                    if (!name.empty()) name += ";";
                    name.append(entry, size);
                }
            }
            if (value) OSUnlockObject(result);
            OSMemFree(result);
        }
        NSFComputeStop(compute);
    } else {
        name.assign((const char*)bytes.data() + at, nameLength);
    }
    if (name.size() > 4095) name.resize(4095);
    const size_t bar = name.find('|');
    if (bar != std::string::npos) name.resize(bar);
    for (char& c : name)
        if (c == '\\' || c == '/') c = '_';
    if (name.empty()) return;
    const bool fileMime = target_ == target::file;
    /* one part per resource in every run: a Content-ID names one part */
    if (std::find(resources_.begin(), resources_.end(), name) != resources_.end()) return;
    const char* kind = "gif";
    if (Contains(name, ".gif")) kind = "gif";
    else if (Contains(name, ".jpg") || Contains(name, ".jpeg")) kind = "jpeg";
    else if (Contains(name, ".png")) kind = "png";
    else if (Contains(name, ".bmp") || Contains(name, ".svg")) return;
    bool opened = false;
    const DBHANDLE db = ResourceDatabase(first, second, &opened);
    std::string base64;
    if (db) {
        DWORD length = 0, own = 0;
        char* data = GenerateBase64StreamFromImageResource(session_, db, name.c_str(), nullptr, &length, &own,
                                                           "", 0, 0);
        if (data) base64.assign(data, strnlen(data, length));
        FreeImageResourceStream(session_, data, own);
        if (opened) NSFDbClose(db);
    }
    /* A picture an imported message sent for a table cell's background is
     * the note's own attachment of the name the cell gives. */
    if (base64.empty() && item_->note_handle) {
        char* bytes = nullptr;
        DWORD size = 0;
        if (ExtractFileToBuffer(item_->note_handle, name.c_str(), &bytes, &size, 0) == kOK && bytes && size) {
            std::vector<char> out(Base64StreamLengthFromBuffer(bytes, size, 0, 0) + 1, '\0');
            const DWORD n = GenerateBase64StreamFromBuffer(session_, out.data(), (const BYTE*)bytes, size, nullptr, 0, 0);
            base64.assign(out.data(), n);
        }
        delete[] bytes;
    }
    /* a resource found nowhere: a file run keeps its header lines */
    if (base64.empty() && !fileMime) return;
    resources_.push_back(name);
    if (!fileMime) partCounter_++;
    ImagePart(std::string("image/") + kind, name, base64, nullptr);
}

void mime_run::ImageParts() {
    /* the alternative level closes before the images */
    if (hasAlternative_ && !json_) {
        if (target_ == target::native)
            Append(MIME_PART_HAS_BOUNDARY, MIME_PART_EPILOG, "\r\n\r\n--" + alternative_ + "--\r\n\r\n\r\n", "", "");
        else
            Put(std::string(le_) + Delimiter(alternative_) + "--" + le_ + le_);
        HandOver();
    } else if (pageInRelated_) {
        Put(le_); /* the line end before the next delimiter, which belongs to it */
    }
    if (!hasRelated_) return;
    partCounter_ = 1;
    const bool pass0 = (hasMixed_ && !callerMixed_) || inline_;
    for (int pass = pass0 ? 0 : 1; pass < 2; pass++) {
        bool iconFlag = false;
        if (pass == 1) {
            char background[64320] = "";
            if (NSFItemGetText(item_->note_handle, "$$BackgroundUsed", background, sizeof background)) {
                const char* semi = strchr(background, ';');
                if (semi) {
                    partCounter_++;
                    ImagePart(MimeHeaderValue(std::string(background, semi - background)), "_background_image",
                              semi + 1, nullptr);
                }
            }
            /* a collection capsule's navigation bar: "type;base64" */
            char capsule[4096] = "";
            if (NSFItemGetText(item_->note_handle, "$CapsuleImage", capsule, sizeof capsule)) {
                if (const char* semi = strchr(capsule, ';')) {
                    partCounter_++;
                    ImagePart(MimeHeaderValue(std::string(capsule, semi - capsule)), "_a_capsulenavbar", semi + 1,
                              nullptr);
                }
            }
            /* a thread map's table-of-contents icon, when the page shows it */
            if (html_.find("cid:_a_tocicon") != std::string::npos) {
                partCounter_++;
                ImagePart("image/gif", "_a_tocicon", kIconTableOfContents, nullptr);
            }
            if (convertFirst_) {
                const char* const ids[] = {"_a_doclink", "_a_viewlink", "_a_dblink", "_an_anchorlink"};
                const char* const data[] = {kIconDocumentLink, kIconViewLink, kIconDatabaseLink, kIconAnchorLink};
                for (int i = 0; i < 4; i++)
                    if (linkCounts_[i]) {
                        partCounter_++;
                        ImagePart("image/gif", ids[i], data[i], nullptr);
                    }
            }
        }
        if (!convertFirst_) continue;
        for (record_storage* r = FirstRecord(); r; r = r->next) {
            std::string internal, display;
            if (HotspotNames(r, &internal, &display)) {
                iconFlag = true;
            } else if (r->record_type == SIG_CD_HOTSPOTEND) {
                iconFlag = false;
            } else if (r->record_type == SIG_CD_GRAPHIC) {
                Graphic(r, iconFlag, pass);
                iconFlag = false;
            } else if (r->record_type == SIG_CD_BAR && sectionCount_) {
                /* the twisty the HTML names "cid:_a_collapse", once per export */
                sectionCount_ = 0;
                partCounter_++;
                ImagePart("image/gif", "_a_collapse", kIconCollapse, nullptr);
            } else if (pass == 1 && IsResource(r->record_type)) {
                ResourcePart(r);
            }
        }
    }
    if (json_) return;
    /* the HTML the calendar description points at */
    if (!altrep_.empty()) {
        const std::string html =
            convertFirst_ ? Render(htmlType_.c_str(), renderProps_, 2) : Render("Plain Text", props_, 3);
        TextPart(related_, htmlHeader_ + le_ + "Content-ID: <" + altrep_ + ">", html);
    }
    /* the close of the related level; a text run of one part closes it only
     * when that part is the last */
    if (target_ == target::text && index_ > 0 && index_ != partCounter_ + 3) return;
    if (target_ == target::native)
        Append(MIME_PART_HAS_BOUNDARY, MIME_PART_EPILOG, Delimiter(related_) + "--\r\n\r\n\r\n", "", "");
    else if (!oneLevel_) /* one level is closed after the attachments */
        Put(Delimiter(related_) + "--" + le_ + le_);
    HandOver();
}

void mime_run::AttachmentParts() {
    if (hasMixed_ && !callerMixed_ && !(target_ == target::text && !callback_)) {
        attachmentCount_ = 0;
        std::string handling;
        Option(renderProps_, "AttachmentHandling=", &handling);
        for (record_storage* r = FirstRecord(); r; r = r->next) {
            std::string internal, display;
            if (!HotspotNames(r, &internal, &display)) continue;
            attachmentCount_++;
            for (attachment_chain_node* n = item_->internal->attachment_chain; n; n = n->next)
                if (strcasecmp(n->file_name, internal.c_str()) == 0) n->referenced = 1;
            const size_t dot = display.rfind('.');
            if (useAttachedImages_ && dot != std::string::npos) {
                const std::string ext = display.substr(dot);
                if (ext == ".gif" || ext == ".png" || ext == ".jpg" || ext == ".jpeg") continue;
            }
            /* a web archive carries its attachments too: its page links to them by content id */
            const std::string internalUtf8 = ExportUtf8(session_, internal.c_str());
            const std::string displayUtf8 = ExportUtf8(session_, display.c_str());
            const bool encode = internalUtf8 != internal || displayUtf8 != display ||
                                MimeNameNeedsWord(MimeFileName(displayUtf8, false));
            const std::string name = MimeFileName(internalUtf8, encode);
            const std::string filename = MimeFileName(displayUtf8, encode);
            std::string type = AttachedTextType(
                item_->note_handle, internal,
                display.size() > 4 && strcasecmp(display.c_str() + display.size() - 4, ".txt") == 0
                    ? "text/plain"
                    : LookupContentType(display.c_str()));
            const std::string contentId = "<" + MimeContentId(internalUtf8) + ">";
            if (target_ == target::native) {
                if (Contains(internal, ".icon.gif") || Contains(display, ".icon.gif")) continue;
                const std::string headers = "Content-Type: " + type + "; name=\"" + name +
                                            "\"\r\nContent-Disposition: attachment; filename=\"" + filename +
                                            "\"\r\nContent-Transfer-Encoding: binary\r\nContent-ID: " + contentId +
                                            "\r\n\r\n";
                const WORD before = item_->last_status;
                Append(MIME_PART_HAS_BOUNDARY | MIME_PART_HAS_HEADERS | MIME_PART_BODY_IN_DBOBJECT |
                           MIME_PART_SHARED_DBOBJECT,
                       MIME_PART_BODY, Delimiter(mixed_) + "\r\n", headers, internal);
                if (item_->last_status == before) {
                    if (NSFItemIsPresent(item_->note_handle, "$VQSynchAtt", 11))
                        NSFItemAppendTextList(item_->note_handle, "$VQSynchAtt", internal.c_str(),
                                              (WORD)internal.size(), FALSE);
                    else
                        NSFItemCreateTextList(item_->note_handle, "$VQSynchAtt", internal.c_str(),
                                              (WORD)internal.size());
                }
                continue;
            }
            if (target_ == target::file && !handling.empty()) {
                const bool named = Contains(output_, ".mht") || Contains(output_, ".eml") || Contains(output_, ".mbox");
                if ((named || mailFile_) ? !Contains(handling, "PLACE") : !Contains(handling, "DISK")) continue;
            }
            HandOver();
            std::string message;
            const char* unencoded = nullptr;
            if (!json_ && strncasecmp(type.c_str(), "message/rfc822", 14) == 0 &&
                !AttachedMessageText(item_->note_handle, internal, le_, &message, &unencoded))
                type = "application/octet-stream";
            if (!json_) {
                Put(Delimiter(mixed_) + le_ + "Content-Type: " + type + "; name=\"" + name + "\"" + le_ +
                    "Content-Disposition: attachment; filename=\"" + filename + "\"" + le_ +
                    "Content-Transfer-Encoding: " + (unencoded ? unencoded : "base64") + le_ +
                    "Content-ID: " + contentId + le_ + le_);
                HandOver();
            }
            if (unencoded) {
                Put(message);
                HandOver();
                continue;
            }
            char* data = nullptr;
            size_t size = 0;
            FILE* memory = open_memstream(&data, &size);
            if (!memory) {
                Fail(kNoMemory);
                return;
            }
            GenerateBase64StreamFromAttachment(session_, item_->note_handle, nullptr, internal.c_str(), nullptr,
                                               memory, file_ ? 1 : 0);
            fclose(memory);
            std::string body(data ? data : "", size);
            free(data);
            if (!body.empty() && body.back() != '\n') body += le_;
            if (json_) {
                Node({{"contentType", type + "; name=\"" + name + "\""},
                      {"contentID", contentId},
                      {"contentDisposition", "attachment; filename=\"" + filename + "\""},
                      {"contentTransferEncoding", "base64"},
                      {"data", body},
                      {"boundary", mixed_}});
                continue;
            }
            Put(body);
            HandOver();
        }
    }
    /* the tree has no delimiters; a text run of one part leaves the message open */
    if (!hasMixed_ || json_ || (target_ == target::text && index_ > 0)) return;
    if (target_ == target::native)
        Append(MIME_PART_HAS_BOUNDARY, MIME_PART_EPILOG, Delimiter(mixed_) + "--\r\n\r\n\r\n", "", "");
    else
        Put(Delimiter(mixed_) + "--" + le_ + le_);
    HandOver();
}

/* The message made in memory appended to the mbox: a "From " line first,
 * body lines that read as one quoted with one more ">", an empty line
 * last. */
void mime_run::WriteMbox() {
    std::string message(mboxData_ ? mboxData_ : "", mboxSize_);
    free(mboxData_);
    mboxData_ = nullptr;
    if (status_ || item_->last_status) return;
    time_t now = time(nullptr);
    struct tm parts;
    gmtime_r(&now, &parts);
    char stamp[64];
    strftime(stamp, sizeof stamp, "%a %b %e %H:%M:%S %Y", &parts);
    std::string out = std::string("From MAILER-DAEMON ") + stamp + "\n";
    size_t start = 0;
    while (start < message.size()) {
        size_t end = message.find('\n', start);
        if (end == std::string::npos) end = message.size();
        size_t quotes = start;
        while (quotes < end && message[quotes] == '>') quotes++;
        if (message.compare(quotes, 5, "From ") == 0) out += '>';
        out.append(message, start, end - start);
        out += '\n';
        start = end + 1;
    }
    out += '\n';
    const int fd = open(mboxPath_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    const bool written = fd >= 0 && write(fd, out.data(), out.size()) == (ssize_t)out.size();
    if (fd >= 0) close(fd);
    if (!written) {
        item_->last_status = kItemNotFound;
        item_->error_detail = kClassExport;
    }
}

void mime_run::Close() {
    if (!status_ && !fileExport_) {
        const NOTEHANDLE note = item_->note_handle;
        NSFItemSetText(note, "$NoteHasNativeMIME", "1", 1);
        NSFItemSetText(note, "$MsgTrackFlags", "0", 1);
        std::string track;
        if (!Option(props_, "MimeTrack=", &track)) {
            char user[MAXUSERNAME + 1] = "", canonical[MAXUSERNAME + 1] = "", abbreviated[MAXUSERNAME + 1] = "";
            WORD n = 0;
            SECKFMGetUserName(user);
            DNCanonicalize(0, nullptr, user, canonical, sizeof canonical, &n);
            DNAbbreviate(0, nullptr, canonical, abbreviated, sizeof abbreviated, &n);
            time_t now = time(nullptr);
            struct tm parts;
            gmtime_r(&now, &parts);
            char clock[16];
            strftime(clock, sizeof clock, "%H:%M:%S", &parts);
            char text[512];
            std::string proc;
            if (Option(props_, "ProcName=", &proc) && !proc.empty())
                snprintf(text, sizeof text, "Itemized by Korbane Tolvo %.2f in '%.200s' on %.200s at %s.00", Version,
                         proc.c_str(), abbreviated, clock);
            else if (abbreviated[0])
                snprintf(text, sizeof text, "Itemized by Korbane Tolvo %.2f on %.200s at %s.00", Version, abbreviated,
                         clock);
            else
                snprintf(text, sizeof text, "Itemized by Korbane Tolvo %.2f at %s.00", Version, clock);
            track = text;
        }
        NSFItemSetText(note, "$MIMETrack", track.c_str(), (WORD)track.size());
        std::string save;
        const bool saveIt = convertFirst_ ? Option(props_, "ForceSave=", &save) && strcasecmp(save.c_str(), "YES") == 0
                                          : !(Option(props_, "OverrideSave=", &save) &&
                                              strcasecmp(save.c_str(), "YES") == 0);
        if (saveIt) {
            const STATUS status = NSFNoteUpdate(note, 1);
            if (status) {
                AddInLogMessageText("Korbane Tolvo: Error: the note could not be saved after its MIME export", status);
                Fail(status);
            }
        }
    }
    HandOver();
}

void mime_run::Run(const char* fileName, const char* htmlHeaders, const char* textHeaders, const char* htmlType,
                   char* properties, WORD propertiesLength, const char* htmlProperties, WORD htmlPropertiesLength,
                   char* buffer, DWORD* capacity, int convertFirst, int fileExport, OrvekCollection* collection,
                   ActOnTextCallback actOnText, ChunkQueryLinkDataCallback queryLinkData,
                   const ORIGINATORID*, WORD renderWord, WORD attachments, FILE* file, WORD* attachmentCount,
                   WORD* imageCount) {
    debug_level = CheckDebugLevel(session_);
    properties_ = properties;
    if (properties) props_.assign(properties, propertiesLength ? strnlen(properties, propertiesLength) : strlen(properties));
    if (htmlProperties)
        renderProps_.assign(htmlProperties,
                            htmlPropertiesLength ? strnlen(htmlProperties, htmlPropertiesLength) : strlen(htmlProperties));
    htmlType_ = htmlType && *htmlType ? htmlType : "HTML";
    textHeaders_ = textHeaders ? textHeaders : "";
    convertFirst_ = convertFirst;
    collection_ = collection;
    callback_ = actOnText;
    queryLinkData_ = queryLinkData;
    renderWord_ = renderWord;
    if (capacity) capacity_ = *capacity;
    const bool ready = SetUp(fileName, htmlHeaders, file, buffer, fileExport);
    if (ready && (target_ != target::native || NativePreparation())) {
        if (target_ != target::native) {
            AddressHeaders();
            MessageHeaders();
        }
        ReadyMadeContent();
        Structure(attachments);
        /* a second rich-text field named for the plain-text alternative
         * opens the alternative level that carries it, whatever else the
         * body holds */
        std::string field;
        if (textHeaders_.empty() && !envelope_ && target_ != target::file &&
            Option(props_, "AltMimeField=", &field)) {
            if (field.size() > 32) field.resize(32);
            if (!field.empty() && !(item_->field_name && strcasecmp(field.c_str(), item_->field_name) == 0)) {
                std::string header;
                if (!Option(props_, "AltMimeHeader=", &header)) header = "Content-type: text/plain; charset=\"us-ascii\"";
                textHeaders_ = MimeHeaderValue(header);
                hasAlternative_ = true;
            }
        }
        OpenLevels();
        PlainTextPart();
        HtmlPart();
        CalendarPart();
        ImageParts();
        AttachmentParts();
        StoreNativeParts();
        PutBackStoredMime();
        if (json_) {
            Put(std::string(le_) + "]}" + le_);
            HandOver();
        }
        if (attachmentCount) *attachmentCount = attachmentCount_;
        Close();
    }
    PutBackStoredMime();
    if (status_) {
        item_->last_status = (WORD)status_;
        item_->error_detail = kClassExport;
    }
    item_->internal->CleanUpAttachmentChain();
    if (item_->default_chunk && target_ != target::text) {
        delete item_->default_chunk;
        item_->default_chunk = nullptr;
    }
    if (ownFile_ && file_) {
        const bool failed = fflush(file_) != 0 || ferror(file_);
        fclose(file_);
        file_ = nullptr;
        if (failed && !status_) {
            item_->last_status = kFileIO;
            item_->error_detail = kClassExport;
        }
    } else if (file_) {
        fflush(file_);
    }
    if (mbox_) WriteMbox();
    if (capacity) *capacity = offset_;
    if (imageCount) *imageCount = 0;
}

}  // namespace

void SaveAsMimeInternal(OrvekRTItem* item, const char* fileName, const char* htmlHeaders, const char* textHeaders,
                        const char* htmlType, char* properties, WORD propertiesLength, const char* htmlProperties,
                        WORD htmlPropertiesLength, char* buffer, DWORD* capacity, int convertFirst, int fileExport,
                        OrvekCollection* collection, ActOnTextCallback actOnText,
                        ChunkQueryLinkDataCallback queryLinkData, const ORIGINATORID* originator, WORD renderWord,
                        WORD attachments, FILE* file, WORD* attachmentCount, WORD* imageCount) {
    if (!item || !item->session || !item->internal) return;
    mime_run run(item);
    run.Run(fileName, htmlHeaders, textHeaders, htmlType, properties, propertiesLength, htmlProperties,
            htmlPropertiesLength, buffer, capacity, convertFirst, fileExport, collection, actOnText, queryLinkData,
            originator, renderWord, attachments, file, attachmentCount, imageCount);
}

void ExportToMIME(OrvekRTItem* item, const char* fileName, const char* htmlHeaders, const char* textHeaders,
                  const char* htmlType, char* properties, WORD propertiesLength, const char* htmlProperties,
                  WORD htmlPropertiesLength, ChunkQueryLinkDataCallback queryLinkData) {
    SaveAsMimeInternal(item, fileName && *fileName ? fileName : "export.mht", htmlHeaders, textHeaders, htmlType,
                       properties, propertiesLength, htmlProperties, htmlPropertiesLength, nullptr, nullptr, 1, 1,
                       nullptr, nullptr, queryLinkData, nullptr, 0, 0, nullptr, nullptr, nullptr);
}

void ConvertToMIME(OrvekRTItem* item, const char* fileName, const char* htmlHeaders, const char* textHeaders,
                   const char* htmlType, char* properties, WORD propertiesLength, const char* htmlProperties,
                   WORD htmlPropertiesLength, ChunkQueryLinkDataCallback queryLinkData, WORD attachments, FILE* file) {
    SaveAsMimeInternal(item, fileName, htmlHeaders, textHeaders, htmlType, properties, propertiesLength,
                       htmlProperties, htmlPropertiesLength, nullptr, nullptr, 1, file ? 1 : 0, nullptr, nullptr,
                       queryLinkData, nullptr, 0, attachments, file, nullptr, nullptr);
}

void GenerateMIMEForRTItem(OrvekRTItem* item, int index, const char* htmlHeaders, const char* textHeaders,
                           const char* htmlType, char* properties, WORD propertiesLength, const char* htmlProperties,
                           WORD htmlPropertiesLength, char* buffer, DWORD* capacity, ActOnTextCallback actOnText,
                           ChunkQueryLinkDataCallback queryLinkData, WORD* attachmentCount, WORD* imageCount) {
    if (!item || !item->session || !buffer || !capacity) return;
    if (!actOnText) {
        actOnText = ActOnGenerateMIMEForRTItem;
        if (index == 0) item->session->CleanUpCachedStuff(CACHE_ACTONTEXT);
    }
    char text[16];
    snprintf(text, sizeof text, "%d", index);
    SaveAsMimeInternal(item, text, htmlHeaders, textHeaders, htmlType, properties, propertiesLength, htmlProperties,
                       htmlPropertiesLength, buffer, capacity, 1, 0, nullptr, actOnText, queryLinkData, nullptr, 0, 0,
                       nullptr, attachmentCount, imageCount);
    if (item->session->internal && item->session->internal->render_options)
        CleanupXMLProperties(item->session, nullptr);
}

WORD DumpFieldsRoutineToMIME(NOTEHANDLE note, const char* name, WORD type, WORD flags, FILE* file) {
    if (!note || !name || !file) return 0;
    switch (type) {
    case TYPE_NUMBER: case TYPE_NUMBER_RANGE: case TYPE_TIME: case TYPE_TIME_RANGE:
    case TYPE_TEXT: case TYPE_TEXT_LIST: case 1282:
        break;
    default:
        return 0;
    }
    char text[200] = "";
    const WORD n = NSFItemConvertToText(note, name, text, sizeof text, ',');
    const std::string value = MimeHeaderValue(ExportUtf8(nullptr, text, strnlen(text, n)));
    const std::string safeName = MimeHeaderName(ExportUtf8(nullptr, name));
    if (strncasecmp(name, "X_", 2) == 0) {
        std::string header = safeName.substr(0, 64);
        for (char& c : header)
            if (c == '_') c = '-';
        if (flags)
            fprintf(file, "%s: %s;\n flags=%u\n", header.c_str(), value.c_str(), (unsigned)flags);
        else
            fprintf(file, "%s: %s\n", header.c_str(), value.c_str());
        return 0;
    }
    for (const char* skipped : {"From", "SendTo", "CopyTo", "BlindCopyTo", "Subject", "ReceivedDate", "Received",
                                "Received_SPF"})
        if (strcasecmp(name, skipped) == 0) return 0;
    if (flags)
        fprintf(file, "X-Vadav-Item: %s;\n flags=%u; name=%s\n", value.c_str(), (unsigned)flags, safeName.c_str());
    else
        fprintf(file, "X-Vadav-Item: %s;\n name=%s\n", value.c_str(), safeName.c_str());
    return 0;
}

WORD DumpFieldsToMIME(NOTEHANDLE note, FILE* file) {
    if (!note || !file) return 0;
    BLOCKID item{}, value{};
    WORD type = 0;
    DWORD length = 0;
    STATUS status = NSFItemInfo(note, nullptr, 0, &item, &type, &value, &length);
    while (status == kOK || status == kItemNextWarning) {
        char name[256] = "";
        WORD nameLength = 0, flags = 0, queriedType = 0;
        BLOCKID queriedValue{};
        DWORD queriedLength = 0;
        NSFItemQuery(note, item, name, sizeof name, &nameLength, &flags, &queriedType, &queriedValue,
                     &queriedLength);
        name[nameLength < sizeof name ? nameLength : sizeof name - 1] = '\0';
        DumpFieldsRoutineToMIME(note, name, type, (WORD)(flags & ~ITEM_SUMMARY), file);
        const BLOCKID previous = item;
        status = NSFItemInfoNext(note, previous, nullptr, 0, &item, &type, &value, &length);
    }
    return 0;
}
