/* ExportICS: one calendar note as an iCalendar component, with the header
 * and end of the calendar when asked, its time zone, attendees with their
 * Internet addresses, the rich text rendered as plain-text and HTML
 * descriptions, and (to a file) its attachments and images. Stored texts
 * are LMBCS and written as UTF-8, every value through the escapers of
 * session/outbuf.h, every line ended with CR LF. */
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <vadav/env.h>
#include <vadav/item.h>
#include <vadav/names.h>
#include <vadav/nls.h>
#include <vadav/note.h>
#include <vadav/time.h>

#include "base/bytes.h"
#include "base/handles.h"
#include "base/memstream.h"
#include "base/spare.h"
#include "base/status.h"
#include "chunk/chunk.h"
#include "export/ics_internal.h"
#include "item/rtitem.h"
#include "render/render.h"
#include "session/dates.h"
#include "session/lmbcs.h"
#include "session/outbuf.h"
#include "session/props.h"
#include "session/session.h"

namespace {

constexpr DWORD kFileBatch = 65536; /* a file output's text goes out past this */
constexpr WORD kSummaryMax = 131;
constexpr WORD kTextMax = 255;
constexpr WORD kLanguageMax = 31;
constexpr WORD kDueTextMax = 79;
constexpr WORD kAddressSize = 132;
/* The renderer's options that make its output UTF-8, put before the
 * caller's so that they hold: the calendar says it is UTF-8. Plain text
 * is translated as a whole page; HTML converts its text as it writes it,
 * so a translation of the page would convert it a second time. */
const char kUtf8Options[] = "CharsetNum=171 Translation=Yes ";
const char kUtf8HtmlOptions[] = "CharsetNum=171 Translation=No ";

/* The address of an attendee who has none (as other calendar programs write it). */
const char kNoMail[] = "invalid:nomail";

const char* const kComponents[] = {nullptr, "VEVENT", "VTODO", "VJOURNAL"};
const char* const kUntitled[] = {"Untitled", "Untitled Event", "Untitled Task", "Untitled Journal"};

/* A text item's first `maximum` characters (LMBCS ones, of up to 4 bytes
 * in this reading), never a character cut. */
std::string NoteText(NOTEHANDLE note, const char* item, WORD maximum) {
    /* Zeros after the text: the measure may count them as characters. */
    std::vector<char> text(maximum * 5u + 8, '\0');
    WORD n = NSFItemGetText(note, item, text.data(), (WORD)(maximum * 4u + 1));
    WORD bytes = 0;
    if (NLS_string_bytes((const BYTE*)text.data(), maximum, &bytes, nullptr) == NLS_SUCCESS && bytes < n) n = bytes;
    return std::string(text.data(), n);
}

/* A time item (the first of a time list); false for another type. */
bool NoteTime(NOTEHANDLE note, const char* item, TIMEDATE* time) {
    WORD type = 0;
    BLOCKID value{};
    DWORD length = 0;
    if (NSFItemInfo(note, item, (WORD)strlen(item), nullptr, &type, &value, &length) != kOK) return false;
    if (type != TYPE_TIME && type != TYPE_TIME_RANGE) return false;
    LockedValue locked(value);
    if (!locked) return false;
    const ByteView bytes(locked.as<BYTE>(), length);
    if (type == TYPE_TIME) return bytes.Bytes(2, time, sizeof *time) == kOK;
    return bytes.U16Or(2, 0) > 0 && bytes.Bytes(2 + sizeof(RANGE), time, sizeof *time) == kOK;
}

/* A time in an ISO form (5 UTC with "Z", 6 the wall time of its own zone),
 * or its text form with the conversion's status in *status. */
std::string IsoTime(const TIMEDATE& time, WORD format, WORD* status) {
    char text[DATE_TEXT_SIZE];
    WORD n = 0;
    if (ConvertTIMEDATEToISODate(&time, text, &n, format)) return std::string(text, n);
    char fallback[81];
    WORD length = 0;
    *status = ConvertTIMEDATEToText(nullptr, nullptr, &time, fallback, sizeof fallback, &length);
    std::string out;
    AppendICSValue(out, std::string(fallback, strnlen(fallback, length)));
    return out;
}

/* The renderer's context that a rendering left on the chunk, let go. */
void DropRenderContext(LSXLsiSession* session, OrvekRTChunk* chunk) {
    xml_properties_info* ctx = chunk->internal ? chunk->internal->render_context : nullptr;
    if (!ctx) return;
    if (session->internal && session->internal->render_options == ctx)
        CleanupXMLProperties(session, nullptr);
    else
        ReleaseXMLProperties(session, ctx);
    chunk->internal->render_context = nullptr;
}

/* The room a description is rendered into, kept on the thread up to this
 * size: the renderer clears all of it, and fresh pages each time cost more
 * than the rendering of a short description. */
constexpr DWORD kKeptRoom = 64 * 1024;
thread_local tolvo::SpareBlock tDescribeRoom(kKeptRoom);
/* What the renderer leaves unwritten at its page's end. */
constexpr DWORD kRenderHeadroom = 512;

struct DescribeRoom {
    explicit DescribeRoom(DWORD size)
        : kept(size <= kKeptRoom),
          block(static_cast<char*>(kept ? tDescribeRoom.Take() : ::operator new(size, kCounted))) {}
    ~DescribeRoom() {
        if (kept)
            tDescribeRoom.Give(block);
        else
            ::operator delete(block);
    }
    DescribeRoom(const DescribeRoom&) = delete;
    DescribeRoom& operator=(const DescribeRoom&) = delete;
    bool kept;
    char* block;
};

/* The item's rich text rendered after a DESCRIPTION or X-ALT-DESC name:
 * into the file without a limit, else within the room left. */
void Describe(ics_output& out, OrvekRTItem* item, const char* format, const std::string& properties) {
    /* An item connected by path has no chunk over all of it yet. */
    if (!item->default_chunk) item->default_chunk = item->DefineChunk("Everything");
    OrvekRTChunk* chunk = item->default_chunk;
    if (!chunk) return;
    const WORD length = (WORD)(properties.size() < 0xFFFF ? properties.size() : 0xFFFE);
    int doclinks[4] = {0, 0, 0, 0};
    std::string rendered;
    if (out.file()) {
        out.Flush();
        captured_text memory;
        if (!memory.file()) return;
        DWORD unused = 0;
        chunk->GenerateHTMLToMime(0, 0, format, properties.c_str(), length, nullptr, &unused, 0, nullptr,
                                  memory.file(), nullptr, nullptr, nullptr, nullptr, doclinks, nullptr, nullptr,
                                  nullptr, 0);
        rendered = memory.text();
    } else {
        const DWORD room = out.Room();
        if (!room) return;
        /* The renderer stops short of its page's end (it keeps room for its
         * closing tags), so it gets more than the room left: whether the
         * text fits is then told by the lines it makes. The renderer clears
         * the whole page before it writes (no second clearing here); one
         * that stops before that leaves an empty text. */
        const DWORD page = room + 1 + kRenderHeadroom > kKeptRoom ? room + 1 + kRenderHeadroom : kKeptRoom;
        DescribeRoom buffer(page);
        if (!buffer.block) return;
        buffer.block[0] = '\0';
        DWORD size = page;
        chunk->GenerateHTMLToMime(0, 0, format, properties.c_str(), length, buffer.block, &size, 0, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, nullptr, doclinks, nullptr, nullptr, nullptr, 0);
        if (size > page) {
            /* a description cut short is no description: the buffer is full */
            DropRenderContext(item->session, chunk);
            out.Stop();
            return;
        }
        rendered.assign(buffer.block, strnlen(buffer.block, page));
    }
    DropRenderContext(item->session, chunk);
    out.PutLines(rendered);
}

/* One ATTENDEE line (the output folds it): the address from the
 * directory, else the abbreviated name. *status gets the look-up's, except
 * for a name the directory does not hold, which is a logged note. */
void Attendee(ics_output& out, LSXLsiSession* session, const char* role, const char* name, WORD* status) {
    char abbreviated[kTextMax + 1];
    WORD n = 0;
    if (!name[0] || DNAbbreviate(0, nullptr, name, abbreviated, sizeof abbreviated, &n) != NOERROR ||
        !abbreviated[0])
        return;
    std::string cn;
    AppendICSParam(cn, ExportUtf8(session, abbreviated));
    std::string line = std::string("ATTENDEE;ROLE=") + role + ";CN=\"" + cn + "\":";
    char answer[kAddressSize];
    const WORD found = LookupItemForUser(session, nullptr, "$Users", name, "InternetAddress", answer, sizeof answer, 0,
                                         1, 0, 0, nullptr, nullptr, 0, nullptr, nullptr);
    /* A mailto: names an address; someone without one keeps the name in CN
     * and the address calendar programs read as "no mail" */
    if (!found && strchr(answer, '@')) {
        line += "mailto:";
        AppendICSValue(line, answer);
    } else {
        line += kNoMail;
    }
    out.Line(line);
    /* someone outside the directory is invited by name: noted, the calendar
     * is still whole */
    if (found == kNotFound)
        AddInLogMessageText("%s: the attendee %s is not in the directory; the name stands for the address", 0,
                            session->product_name, LoggedText(abbreviated).c_str());
    else
        *status = found;
}

void AttendeeList(ics_output& out, LSXLsiSession* session, NOTEHANDLE note, const char* item, const char* role,
                  WORD* status) {
    const WORD entries = NSFItemGetTextListEntries(note, item);
    for (WORD i = 0; i < entries && !out.full(); i++) {
        char name[kTextMax + 1];
        NSFItemGetTextListEntry(note, item, i, name, sizeof name);
        Attendee(out, session, role, name, status);
    }
}

/* "CATEGORIES:" with each entry escaped (its commas too) and the entries
 * joined by the list's own commas; at most 255 stored bytes; empty when
 * there are none. */
std::string Categories(LSXLsiSession* session, NOTEHANDLE note) {
    WORD type = 0;
    if (NSFItemInfo(note, "Categories", 10, nullptr, &type, nullptr, nullptr) != kOK) return std::string();
    std::vector<std::string> entries;
    if (type == TYPE_TEXT || type == TYPE_TEXT_LIST) {
        const WORD count = NSFItemGetTextListEntries(note, "Categories");
        for (WORD i = 0; i < count; i++) {
            char entry[kTextMax + 1];
            NSFItemGetTextListEntry(note, "Categories", i, entry, sizeof entry);
            entries.emplace_back(entry);
        }
    } else {
        char text[kTextMax + 1];
        const WORD n = NSFItemConvertToText(note, "Categories", text, sizeof text, ',');
        std::string joined(text, strnlen(text, n));
        for (size_t start = 0; start <= joined.size();) {
            const size_t comma = joined.find(',', start);
            entries.push_back(joined.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
    std::string value;
    size_t stored = 0;
    for (size_t i = 0; i < entries.size() && stored < kTextMax; i++) {
        std::string entry = entries[i];
        if (stored + (i ? 1 : 0) + entry.size() > kTextMax) entry.resize(kTextMax - stored - (i ? 1 : 0));
        stored += (i ? 1 : 0) + entry.size();
        if (i) value += ',';
        AppendICSText(value, ExportUtf8(session, entry.c_str()));
    }
    return value.empty() || value.find_first_not_of(',') == std::string::npos ? std::string() : "CATEGORIES:" + value;
}

/* The UNID as 32 hexadecimal digits. */
std::string UnidText(const ORIGINATORID& oid) {
    char text[33];
    snprintf(text, sizeof text, "%08X%08X%08X%08X", (unsigned)oid.File.Innards[1], (unsigned)oid.File.Innards[0],
             (unsigned)oid.Note.Innards[1], (unsigned)oid.Note.Innards[0]);
    return text;
}

}  // namespace

/* ---- The output ---- */

ics_output::ics_output(LSXLsiSession* session, char* buffer, DWORD bufferSize, FILE* file)
    : session_(session), buffer_(file ? nullptr : buffer), size_(file ? 0 : buffer ? bufferSize : SESSION_SCRATCH_SIZE),
      file_(file) {}

void ics_output::Put(std::string_view text) {
    if (full_) return;
    pending_.append(text);
    Drain(false);
    if (file_ && text_.size() > kFileBatch) Flush();
}

void ics_output::Drain(bool end) {
    size_t at = 0;
    while (at < pending_.size() && !full_) {
        const size_t crlf = pending_.find(ICS_CRLF, at);
        if (crlf == std::string::npos) {
            if (!end) break; /* the line goes on in a later portion */
            line_.append(pending_, at, std::string::npos);
            at = pending_.size();
            Emit(false);
            break;
        }
        /* whether the line end is a fold is told by what follows it */
        if (crlf + 2 >= pending_.size() && !end) {
            line_.append(pending_, at, crlf - at);
            at = crlf;
            break;
        }
        line_.append(pending_, at, crlf - at);
        const char next = crlf + 2 < pending_.size() ? pending_[crlf + 2] : '\0';
        if (next == ' ' || next == '\t') {
            at = crlf + 3; /* a fold: the line end and its one blank go */
            continue;
        }
        at = crlf + 2;
        Emit(true);
    }
    pending_.erase(0, at < pending_.size() ? at : pending_.size());
    if (end && !pending_.empty() && !full_) {
        line_ += pending_;
        pending_.clear();
        Emit(false);
    }
}

void ics_output::Emit(bool lineEnd) {
    constexpr size_t kFoldAt = 75;
    std::string folded;
    folded.reserve(line_.size() + line_.size() / 64 + 4);
    size_t column = 0;
    for (size_t i = 0; i < line_.size();) {
        const unsigned char c = (unsigned char)line_[i];
        size_t n = c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : c < 0xF8 ? 4 : 1;
        if (i + n > line_.size()) n = line_.size() - i;
        if (column + n > kFoldAt) {
            folded += ICS_CRLF " ";
            column = 1;
        }
        folded.append(line_, i, n);
        column += n;
        i += n;
    }
    line_.clear();
    if (lineEnd) folded += ICS_CRLF;
    if (!file_ && text_.size() + folded.size() + 1 > size_) {
        /* the text ends after its last whole line */
        full_ = true;
        return;
    }
    text_ += folded;
}

void ics_output::Line(std::string_view text) { Put(std::string(text) + ICS_CRLF); }

/* A rendered text's lines end in CR LF; no other control character is
 * written (a stored text may hold bytes the page carries through, a bare CR
 * among them, which would end a line of the calendar). */
void ics_output::PutLines(std::string_view text) {
    std::string lines;
    lines.reserve(text.size() + text.size() / 32);
    for (size_t i = 0; i < text.size(); i++) {
        const unsigned char c = (unsigned char)text[i];
        if (c == '\n') {
            lines += "\r\n";
        } else if (c == '\r') {
            if (i + 1 < text.size() && text[i + 1] == '\n') {
                lines += "\r\n";
                i++;
            }
        } else if ((c >= 0x20 && c != 0x7F) || c == '\t') {
            lines += (char)c;
        }
    }
    Put(lines);
}

void ics_output::Flush(bool ended) {
    if (ended) Drain(true);
    if (!file_ || text_.empty()) return;
    fwrite(text_.data(), 1, text_.size(), file_);
    text_.clear();
}

DWORD ics_output::Room() const {
    if (file_) return RENDER_PAGE_MAX;
    const size_t used = text_.size() + pending_.size() + line_.size() + 1;
    if (full_ || used >= size_) return 0;
    /* what the folds of a line add: three octets for every 74 */
    return (DWORD)((size_ - used) / 77 * 74);
}

void ics_output::Finish() {
    Drain(true);
    if (file_) {
        Flush();
        fflush(file_);
        return;
    }
    char* target = buffer_ ? buffer_ : session_->scratch;
    if (!size_) return;
    memcpy(target, text_.data(), text_.size());
    target[text_.size()] = '\0';
    if (!buffer_) session_->scratch_length = (WORD)text_.size();
}

/* ---- The export ---- */

WORD ICSKindOfForm(const char* form) {
    if (!form) return ICS_KIND_NONE;
    if (!strcasecmp(form, "Task") || !strcasecmp(form, "TaskNotice")) return ICS_KIND_TODO;
    if (!strcasecmp(form, "Appointment") || !strcasecmp(form, "Notice")) return ICS_KIND_EVENT;
    if (!strcasecmp(form, "JournalEntry")) return ICS_KIND_JOURNAL;
    return ICS_KIND_NONE;
}

WORD ExportICS(OrvekRTItem* item, char* buffer, DWORD bufferSize, FILE* file, WORD kind, const char* properties,
               DWORD* headerFlag, DWORD withAttachments, timezone_ics_info* zones, DWORD endFlag,
               const char* contentId) {
    if (!item || !item->session || !item->note_handle) return kBadArgument;
    /* a body stored as MIME is described by the rich text made from it */
    if (const STATUS reached = ReachStoredMime(item)) return (WORD)reached;
    LSXLsiSession* session = item->session;
    const NOTEHANDLE note = item->note_handle;
    if (kind > ICS_KIND_JOURNAL) kind = ICS_KIND_NONE;
    /* a note of no calendar form is written as a journal entry: a calendar
     * without a component is one no calendar program reads */
    const char* component = kind == ICS_KIND_NONE ? "VJOURNAL" : kComponents[kind];
    ics_output out(session, buffer, bufferSize, file);
    WORD result = kOK;

    timezone_ics_info* own = nullptr;
    timezone_ics_info* zone = zones ? FindICSTimeZone(note, zones) : (own = GenerateICSTimeZone(session, item->db_handle, note));
    const std::string zoneId = ICSZoneId(session, zone);

    if (headerFlag && *headerFlag) {
        std::string version = NoteText(note, "$CSVersion", 2);
        std::string line = "VERSION:";
        AppendICSText(line, version.empty() ? "2" : ExportUtf8(session, version.c_str()));
        char product[64];
        snprintf(product, sizeof product, "PRODID:-//Orvek Software Ltd.//Korbane Tolvo %.2f//EN", Version);
        out.Line("BEGIN:VCALENDAR");
        out.Line("X-VIDEDA-CHARSET:UTF-8");
        out.Line(line);
        out.Line(product);
        out.Line(kind == ICS_KIND_EVENT ? "METHOD:REQUEST" : "METHOD:PUBLISH");
        *headerFlag = 0;
    }
    if (zone && !zone->written) {
        out.Put(ICSZoneBlock(session, zone));
        zone->written = 1;
    }
    if (component) out.Line(std::string("BEGIN:") + component);

    const bool hasFiles = NSFItemIsPresent(note, "$FILE", 5);
    if (hasFiles) out.Line("X-VIDEDA-HASATTACH:TRUE");
    if (file && (!hasFiles || withAttachments)) {
        char scratch[16];
        const bool links = hasFiles && ExtractPropertyBOOL(properties, "AttachmentLinks=", scratch, FALSE);
        out.Flush(true);
        if (hasFiles) ExportAttachmentsToICS(session, note, file);
        result = ExportImagesToICS(item, file, links);
    }

    ORIGINATORID oid{};
    NSFNoteGetInfo(note, _NOTE_OID, &oid);
    const std::string unid = UnidText(oid);
    TIMEDATE created{}, time{};
    if (!NoteTime(note, "$Created", &created)) created = oid.Note;
    /* The forms RFC 5545 reads: a day without a time is a DATE value (never
     * with a zone); a time labelled with the zone is that zone's wall time,
     * whatever zone it was stored in; a time without one is UTC. */
    auto when = [&](const char* name, const TIMEDATE& value) {
        std::string text;
        if (value.Innards[0] == ALLDAY) return name + std::string(";VALUE=DATE:") + IsoTime(value, ISODATE_BASIC_DATE, &result);
        if (zone && ICSZoneWallTime(value, zone, &text)) return name + (";TZID=\"" + zoneId + "\":") + text;
        return name + (":" + IsoTime(value, ISODATE_BASIC_GMT, &result));
    };
    /* a note that is no calendar entry is a journal, which has no end, due time, place or busy time */
    const bool journal = kind == ICS_KIND_NONE;
    if (NoteTime(note, "StartDateTime", &time))
        out.Line(when("DTSTART", time));
    else
        out.Line("DTSTART:" + IsoTime(created, ISODATE_BASIC_GMT, &result));
    if (!journal && NoteTime(note, "EndDateTime", &time)) {
        /* a stored last day is inclusive; a DATE end is the day after it */
        if (time.Innards[0] == ALLDAY && (time.Innards[1] & 0xFFFFFF) < 0xFFFFFF) time.Innards[1]++;
        out.Line(when("DTEND", time));
    }
    if (!journal && NSFItemIsPresent(note, "DueDateTime", 11)) {
        std::string line;
        if (NoteTime(note, "DueDateTime", &time)) {
            line = when("DUE", time);
        } else {
            line = zone ? "DUE;TZID=\"" + zoneId + "\":" : "DUE:";
            char text[kDueTextMax + 1];
            const WORD n = NSFItemConvertToText(note, "DueDateTime", text, sizeof text, ';');
            AppendICSText(line, ExportUtf8(session, text, n));
        }
        out.Line(line);
    }

    std::string summary = NoteText(note, "Topic", kSummaryMax);
    if (summary.empty()) summary = NoteText(note, "Subject", kSummaryMax);
    std::string line = "SUMMARY";
    const std::string language = NoteText(note, "$FromPreferredLanguage", kLanguageMax);
    if (!language.empty()) {
        std::string value;
        AppendICSParam(value, ExportUtf8(session, language.c_str()));
        line += value.find_first_of(";:,") == std::string::npos ? ";LANGUAGE=" + value : ";LANGUAGE=\"" + value + "\"";
    }
    line += ":";
    AppendICSText(line, summary.empty() ? std::string(kUntitled[kind]) : ExportUtf8(session, summary.c_str()));
    out.Line(line);
    if (!journal) out.Line(NoteText(note, "BookFreeTime", 1) == "1" ? "TRANSP:TRANSPARENT" : "TRANSP:OPAQUE");
    TIMEDATE modified{};
    NSFNoteGetInfo(note, _NOTE_MODIFIED, &modified);
    out.Line("LAST-MODIFIED:" + IsoTime(modified, ISODATE_BASIC_GMT, &result));
    if (!NoteTime(note, "PostedDate", &time)) time = created;
    out.Line("DTSTAMP:" + IsoTime(time, ISODATE_BASIC_GMT, &result));
    char sequence[32];
    snprintf(sequence, sizeof sequence, "SEQUENCE:%ld", (long)NSFItemGetLong(note, "SequenceNum", 0));
    out.Line(sequence);

    const std::string chair = NoteText(note, "Chair", kTextMax);
    Attendee(out, session, "CHAIR", chair.c_str(), &result);
    AttendeeList(out, session, note, "RequiredAttendees", "REQ-PARTICIPANT", &result);
    AttendeeList(out, session, note, "OptionalAttendees", "OPT-PARTICIPANT", &result);
    AttendeeList(out, session, note, "FYIAttendees", "NON-PARTICIPANT", &result);
    const std::string categories = Categories(session, note);
    if (!categories.empty()) out.Line(categories);
    out.Line(NoteText(note, "OrgConfidential", 1).empty() ? "CLASS:PUBLIC" : "CLASS:PRIVATE");

    if (contentId && *contentId) {
        std::string cid;
        AppendICSParam(cid, contentId);
        /* a content id URL (RFC 2392): "cid:" and the id without its brackets */
        out.Put("DESCRIPTION;ALTREP=\"cid:" + cid + "\":");
    } else {
        out.Put("DESCRIPTION:");
    }
    Describe(out, item, "Plain Text", std::string(kUtf8Options) + "ICS=Yes");
    out.Put(ICS_CRLF "X-ALT-DESC;FMTTYPE=text/html:");
    std::string html = kUtf8HtmlOptions;
    if (properties && *properties)
        html += std::string(properties) + " ICS=YES" + (withAttachments ? "" : " ICSImages=NO");
    else
        html += withAttachments ? "ICS=YES" : "ICS=YES ICSImages=NO";
    Describe(out, item, "HTML", html);
    out.Put(ICS_CRLF);

    const std::string location = journal ? std::string() : NoteText(note, "Location", kTextMax);
    if (!location.empty()) {
        line = "LOCATION:";
        AppendICSText(line, ExportUtf8(session, location.c_str()));
        out.Line(line);
    }
    const std::string uid = NoteText(note, "$ICAL_UID", kTextMax);
    if (uid.empty()) {
        out.Line("UID:" + unid + "-Videda_Vadav_Generated");
    } else {
        std::string value;
        AppendICSText(value, ExportUtf8(session, uid.c_str()));
        out.Line("UID:" + value);
    }
    out.Line("X-VIDEDA-CHILD-UID:" + unid);
    if (component) out.Line(std::string("END:") + component);
    if (endFlag) out.Line("END:VCALENDAR");
    out.Finish();
    if (own) CleanupTimeZones(session, own);
    return out.full() ? kBadArgument : result;
}
