/* The meeting among the rich-text samples: a memo the samples wrote, made
 * a meeting notice with its time in the Eastern zone, a chair, two
 * attendees and a location, so that its calendar export has something of
 * each kind to show. */
#include <string.h>

#include <vadav/item.h>
#include <vadav/nls.h>
#include <vadav/note.h>
#include <vadav/time.h>

#include "base/handles.h"
#include "base/status.h"
#include "filter/samples.h"
#include "session/lmbcs.h"

namespace {

/* Texts here are written in UTF-8; items hold LMBCS. */
STATUS SetText(NOTEHANDLE note, const char* name, const char* utf8) {
    char lmbcs[512];
    const WORD n = ConvertToLMBCS(nullptr, utf8, 0xFFFF, lmbcs, sizeof lmbcs, NLS_CS_UTF8);
    return NSFItemSetText(note, name, lmbcs, n);
}

/* 1 July 2024 at the hour, Eastern daylight time. */
STATUS SetTime(NOTEHANDLE note, const char* name, int hour) {
    TIME t{};
    t.year = 2024;
    t.month = 7;
    t.day = 1;
    t.hour = hour;
    t.zone = 5;
    t.dst = 1;
    if (TimeLocalToGM(&t)) return kBadArgument;
    return NSFItemSetTime(note, name, &t.GM);
}

}  // namespace

STATUS MakeMeetingSample(DBHANDLE db, const UNID& unid) {
    ScopedNote note;
    UNID id = unid;
    STATUS status = NSFNoteOpenByUNID(db, &id, 0, note.Out());
    if (!status) status = NSFItemSetText(note.get(), "Form", "Notice", MAXWORD);
    if (!status) status = SetText(note.get(), "Topic", "Sample: meeting");
    if (!status) status = SetText(note.get(), "StartTimeZone", "Z=5$DO=1$DL=3 2 1 11 1 1$ZN=Eastern");
    if (!status) status = SetTime(note.get(), "StartDateTime", 12);
    if (!status) status = SetTime(note.get(), "EndDateTime", 13);
    if (!status) status = SetText(note.get(), "Chair", "CN=Ada Lindqvist/O=Northwind");
    if (!status) status = SetText(note.get(), "RequiredAttendees", "CN=Bruno Keller/O=Northwind");
    if (!status)
        status = NSFItemAppendTextList(note.get(), "RequiredAttendees", "CN=Chiara Russo/O=Harbour", MAXWORD, FALSE);
    if (!status) status = SetText(note.get(), "Location", "Room 4; second floor, north wing");
    if (!status) status = NSFNoteUpdate(note.get(), 0);
    return status;
}
