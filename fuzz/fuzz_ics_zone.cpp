// Fuzz target: a calendar note with an arbitrary time-zone text and stored
// values, through GenerateICSTimeZone and ExportICS into a buffer, and
// into a second, small buffer when the first's calendar would not fit it.
// Input: the zone text, a NUL, one byte for the size of the small buffer,
// then stored values: a byte naming the item, its text up to the
// next \x01 (";" separates the entries of a list). The export must stay in
// its buffer, end every line with CR LF, and pair every BEGIN with its END
// when it had room for the whole calendar.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <vadav/database.h>
#include <vadav/item.h>
#include <vadav/note.h>

#include "export/export.h"
#include "filter/filter.h"
#include "fuzz_session.h"
#include "item/rtitem.h"

namespace {

constexpr DWORD kLarge = 65000;

struct FuzzWorld {
    LSXLsiSession* session = FuzzSession();
    DBHANDLE db = NULLHANDLE;
    std::vector<char> large; /* the large export buffer, reused by every input */
    FuzzWorld() {
        if (WireFilter()) std::abort();
        db = FuzzDatabase("calendar.nsf");
    }
};

const char* const kItems[] = {"Subject", "Topic",     "Location",     "Chair", "RequiredAttendees", "Categories",
                              "$ICAL_UID", "$CSVersion", "DueDateTime", "Form",  "$FromPreferredLanguage",
                              "OptionalAttendees"};

void StoreValues(NOTEHANDLE note, const uint8_t* data, size_t size) {
    size_t at = 0;
    for (int n = 0; at < size && n < 16; n++) {
        const char* name = kItems[data[at++] % (sizeof kItems / sizeof kItems[0])];
        const void* end = memchr(data + at, 1, size - at);
        const size_t stop = end ? (size_t)((const uint8_t*)end - data) : size;
        const std::string text((const char*)data + at, stop - at);
        at = stop + 1;
        NSFItemDelete(note, name, (WORD)strlen(name));
        size_t start = 0;
        while (start <= text.size()) {
            size_t semi = text.find(';', start);
            if (semi == std::string::npos) semi = text.size();
            NSFItemAppendTextList(note, name, text.data() + start, (WORD)(semi - start), TRUE);
            start = semi + 1;
        }
    }
}

/* Lines end with CR LF, and in a whole calendar BEGIN and END pair up. */
void Check(const std::string& text, bool whole) {
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) std::abort();
        if (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n')) std::abort();
    }
    if (!whole) return;
    std::vector<std::string> open;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find("\r\n", at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 2;
        if (line.compare(0, 6, "BEGIN:") == 0) {
            open.push_back(line.substr(6));
        } else if (line.compare(0, 4, "END:") == 0) {
            if (open.empty() || open.back() != line.substr(4)) std::abort();
            open.pop_back();
        }
    }
    if (!open.empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FuzzWorld world;
    if (size > 4096) return 0;
    const void* nul = memchr(data, 0, size);
    const size_t zoneLength = nul ? (size_t)((const uint8_t*)nul - data) : size;
    const std::string zone((const char*)data, zoneLength);
    size_t at = nul ? zoneLength + 1 : size;
    const DWORD small = at < size ? 1 + data[at++] * 8u : 64;

    NOTEHANDLE note = NULLHANDLE;
    if (NSFNoteCreate(world.db, &note)) return 0;
    NSFItemSetText(note, "StartTimeZone", zone.data(), (WORD)zone.size());
    StoreValues(note, data + at, size - at);

    timezone_ics_info* own = GenerateICSTimeZone(world.session, world.db, note);
    if (own && (own->name[ICS_ZONE_NAME_SIZE - 1] || own->standard[ICS_ZONE_TEXT_SIZE - 1] ||
                own->daylight[ICS_ZONE_TEXT_SIZE - 1]))
        std::abort();
    {
        OrvekRTItem item(world.session);
        if (item.ConnectBackend(note, "Body", 1) == 0) {
            size_t whole = 0; /* the length written into the large buffer */
            for (DWORD bufferSize : {DWORD(kLarge), small}) {
                /* The small size tells only when it cuts what the large one held. */
                if (bufferSize != kLarge && whole < bufferSize) break;
                /* The large buffer's room is taken once; the small one is
                 * new, so that a write past it meets the allocator's guard. */
                std::vector<char> fresh;
                std::vector<char>& buffer = bufferSize == kLarge ? world.large : fresh;
                buffer.assign(bufferSize + 16, '#');
                DWORD header = 1;
                const WORD status = ExportICS(&item, buffer.data(), bufferSize, nullptr, (WORD)(zone.size() % 5),
                                              nullptr, &header, 0, own, 1, nullptr);
                for (size_t i = bufferSize; i < buffer.size(); i++)
                    if (buffer[i] != '#') std::abort();
                const size_t length = strnlen(buffer.data(), bufferSize);
                if (length == bufferSize) std::abort();
                if (bufferSize == kLarge) whole = length;
                const std::string text(buffer.data(), length);
                // Whole when the last line is the calendar's own end: a value
                // may end with the same letters ("mailto:END:VCALENDAR").
                const std::string last = "\r\nEND:VCALENDAR\r\n";
                Check(text, text.size() >= last.size() && text.compare(text.size() - last.size(), last.size(), last) == 0);
                if (status == 0 && text.empty()) std::abort();
                if (own) own->written = 0;
            }
        }
    }
    CleanupTimeZones(world.session, own);
    NSFNoteClose(note);
    return 0;
}
