/* The export front ends: into a buffer, into a file (with a check of its
 * extension), one document at a time as JSON, and the census of content
 * that renders better here, all over the export engine. */
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <new>

#include <vadav/database.h>
#include <vadav/env.h>
#include <vadav/note.h>

#include "base/heap.h"
#include "base/handles.h"
#include "base/status.h"
#include "collection/collection.h"
#include "records/scans.h"
#include "session/ids.h"
#include "session/props.h"

namespace {

// Size in bytes of the output buffers made in this file, closing NUL included. The engine gets
// only a pointer and no size, so this figure is an agreement with it: both sides have to change
// together.
constexpr DWORD kOutputSize = 65406;
// Rich-text format the short overloads ask for; the one-document calls ask for kDocumentFormat
// instead, so the two kinds of caller render rich text differently.
constexpr const char* kShortFormat = "XHTML";
constexpr const char* kDocumentFormat = "HTML";
constexpr DWORD kRawMimeParts = 0x02000000;

// Lists of extensions refused per output format, each ended by nullptr because ExportChecked walks
// them without a count. They only name what is turned down: an extension in no list, such as
// ".dat", passes, and so does a path without one.
constexpr const char* kRefusedXML[] = {".mht",  ".eml",   ".epub", ".csv", ".htm",
                                       ".html", ".xhtml", ".json", nullptr};
constexpr const char* kRefusedJSON[] = {".mht", ".eml", ".epub", ".csv", ".htm", ".html", ".xhtml", nullptr};
constexpr const char* kRefusedCSV[] = {".mht", ".eml", ".epub", ".json", ".htm", ".html", ".xhtml", nullptr};
// Used as a format string by ExportChecked with the extension as the sole argument, so each of
// these messages must hold exactly one %s.
constexpr const char* kBadXML = "RAVIK: Invalid extension '%s' for XML file. Should be '.xml'";
constexpr const char* kBadJSON = "RAVIK: Invalid extension '%s' for JSON file. Should be '.json'";
constexpr const char* kBadCSV = "RAVIK: Invalid extension '%s' for CSV file. Should be '.csv' or '.txt'";

}  // namespace

// The single way into the engine: the buffer, file and one-document front ends all end here.
// Nothing is returned; the result is in the output buffer or the file, and callers that need a
// status read last_error afterwards.
void OrvekCollection::SaveAsIterInternal(const char* path, const char* richTextFormat, const char* itemList,
                                         const char* linkedItemList, WORD format, const char* properties,
                                         WORD propertiesLength, char* outputBuffer, int toFile,
                                         const UNID* onlyDocument, QueryLinkDataCallback queryLinkData,
                                         CollActOnTextCallback actOnText) {
    CollectionExportEngine(this, path, richTextFormat, itemList, linkedItemList, format, properties,
                           propertiesLength, outputBuffer, toFile, onlyDocument, queryLinkData, actOnText);
}

void OrvekCollection::SaveAsIterInternal(const char* path, const char* richTextFormat, const char* itemList,
                                         const char* linkedItemList, WORD format, const char* properties,
                                         WORD propertiesLength, char* outputBuffer, int toFile,
                                         QueryLinkDataCallback queryLinkData,
                                         CollActOnTextCallback actOnText) {
    // The null added here is onlyDocument: this overload names no single document, while
    // OneDocument calls the longer one with a UNID.
    SaveAsIterInternal(path, richTextFormat, itemList, linkedItemList, format, properties, propertiesLength,
                       outputBuffer, toFile, nullptr, queryLinkData, actOnText);
}

/* ---- into a buffer ---- */

void OrvekCollection::GenerateCSV(const char* richTextFormat, const char* itemList,
                                  const char* linkedItemList, const char* properties, WORD propertiesLength,
                                  char* outputBuffer, QueryLinkDataCallback queryLinkData,
                                  CollActOnTextCallback actOnText) {
    // Buffer mode is a null path, the caller's buffer and toFile 0. File mode, in ExportChecked,
    // is the reverse: a path, a null buffer and toFile 1.
    SaveAsIterInternal(nullptr, richTextFormat, itemList, linkedItemList, EXPORT_FORMAT_CSV, properties,
                       propertiesLength, outputBuffer, 0, queryLinkData, actOnText);
}

void OrvekCollection::GenerateJSON(const char* richTextFormat, const char* itemList,
                                   const char* linkedItemList, const char* properties, WORD propertiesLength,
                                   char* outputBuffer, QueryLinkDataCallback queryLinkData,
                                   CollActOnTextCallback actOnText) {
    SaveAsIterInternal(nullptr, richTextFormat, itemList, linkedItemList, EXPORT_FORMAT_JSON, properties,
                       propertiesLength, outputBuffer, 0, queryLinkData, actOnText);
}

void OrvekCollection::GenerateXML(const char* richTextFormat, const char* itemList,
                                  const char* linkedItemList, const char* properties, WORD propertiesLength,
                                  char* outputBuffer, QueryLinkDataCallback queryLinkData,
                                  CollActOnTextCallback actOnText) {
    SaveAsIterInternal(nullptr, richTextFormat, itemList, linkedItemList, EXPORT_FORMAT_XML, properties,
                       propertiesLength, outputBuffer, 0, queryLinkData, actOnText);
}

// Shared body of the three overloads that return a new buffer. The caller owns the result, which
// always has the full kOutputSize bytes however short the text is; null means that there was no
// memory.
char* OrvekCollection::GenerateNew(WORD format, const char* itemList, const char* properties,
                                   WORD propertiesLength, const char* linkedItemList) {
    char* buffer = new (kCounted) char[kOutputSize];
    if (!buffer) return nullptr;
    // Makes the buffer an empty string before the engine runs, so that an export that writes
    // nothing still gives the caller a terminated text.
    buffer[0] = '\0';
    SaveAsIterInternal(nullptr, kShortFormat, itemList, linkedItemList, format, properties, propertiesLength,
                       buffer, 0, nullptr, nullptr);
    return buffer;
}

char* OrvekCollection::GenerateCSV(const char* itemList, const char* properties, WORD propertiesLength,
                                   const char* linkedItemList) {
    return GenerateNew(EXPORT_FORMAT_CSV, itemList, properties, propertiesLength, linkedItemList);
}

char* OrvekCollection::GenerateJSON(const char* itemList, const char* properties, WORD propertiesLength,
                                    const char* linkedItemList) {
    return GenerateNew(EXPORT_FORMAT_JSON, itemList, properties, propertiesLength, linkedItemList);
}

char* OrvekCollection::GenerateXML(const char* itemList, const char* properties, WORD propertiesLength,
                                   const char* linkedItemList) {
    return GenerateNew(EXPORT_FORMAT_XML, itemList, properties, propertiesLength, linkedItemList);
}

/* ---- into a file ---- */

BOOL OrvekCollection::ExportChecked(const char* path, const char* const* refused, const char* message,
                                    WORD format, const char* richTextFormat, const char* itemList,
                                    const char* linkedItemList, const char* properties, WORD propertiesLength,
                                    QueryLinkDataCallback queryLinkData) {
    // The extension runs from the last dot to the end of the whole path. For "out.d/report" it is
    // ".d/report", which matches no list entry, so a dot in a folder name does not cause a
    // refusal. A null path or one without a dot skips the check altogether.
    const char* extension = path ? strrchr(path, '.') : nullptr;
    for (const char* const* bad = refused; extension && *bad; ++bad) {
        // The comparison ignores case and covers the whole extension: "report.HTML" given to
        // ExportToJSON matches ".html" and is refused, while ".htmlx" would pass.
        if (strcasecmp(extension, *bad) != 0) continue;
        char text[SESSION_MESSAGE_SIZE];
        snprintf(text, sizeof text, message, extension);
        OrvekPostMessage(text);
        // The finished text goes in as an argument of "%s", not as the format, because it holds
        // part of the caller's path and a percent sign there would be read as a conversion.
        AddInLogMessageText("%s", 0, text);
        // A refusal returns before the engine is called, so both error fields are set by hand
        // here; nothing has been written to the path at this point.
        last_error = kNotFound;
        error_class = kClassBadArgument;
        return FALSE;
    }
    SaveAsIterInternal(path, richTextFormat, itemList, linkedItemList, format, properties, propertiesLength,
                       nullptr, 1, queryLinkData, nullptr);
    // SaveAsIterInternal returns nothing, so success is judged by the status the run left in
    // last_error. It has to be read before another call on this collection changes it.
    return last_error == kOK;
}

BOOL OrvekCollection::ExportToCSV(const char* path, const char* richTextFormat, const char* itemList,
                                  const char* linkedItemList, const char* properties, WORD propertiesLength,
                                  QueryLinkDataCallback queryLinkData) {
    return ExportChecked(path, kRefusedCSV, kBadCSV, EXPORT_FORMAT_CSV, richTextFormat, itemList,
                         linkedItemList, properties, propertiesLength, queryLinkData);
}

BOOL OrvekCollection::ExportToJSON(const char* path, const char* richTextFormat, const char* itemList,
                                   const char* linkedItemList, const char* properties, WORD propertiesLength,
                                   QueryLinkDataCallback queryLinkData) {
    return ExportChecked(path, kRefusedJSON, kBadJSON, EXPORT_FORMAT_JSON, richTextFormat, itemList,
                         linkedItemList, properties, propertiesLength, queryLinkData);
}

BOOL OrvekCollection::ExportToXML(const char* path, const char* richTextFormat, const char* itemList,
                                  const char* linkedItemList, const char* properties, WORD propertiesLength,
                                  QueryLinkDataCallback queryLinkData) {
    return ExportChecked(path, kRefusedXML, kBadXML, EXPORT_FORMAT_XML, richTextFormat, itemList,
                         linkedItemList, properties, propertiesLength, queryLinkData);
}

BOOL OrvekCollection::ExportToJSON(const char* path, const char* itemList, const char* properties,
                                   WORD propertiesLength, const char* linkedItemList) {
    // In the short overloads linkedItemList comes last, but in the full ones it follows itemList.
    // They are all plain strings, so the compiler does not notice a swapped pair.
    return ExportToJSON(path, kShortFormat, itemList, linkedItemList, properties, propertiesLength, nullptr);
}

BOOL OrvekCollection::ExportToXML(const char* path, const char* itemList, const char* properties,
                                  WORD propertiesLength, const char* linkedItemList) {
    return ExportToXML(path, kShortFormat, itemList, linkedItemList, properties, propertiesLength, nullptr);
}

BOOL OrvekCollection::ExportToCSV(const char* path, const char* itemList, const char* properties,
                                  const char* linkedItemList) {
    // This overload has no length parameter, unlike its JSON and XML counterparts, and hands on 0
    // with the properties.
    return ExportToCSV(path, kShortFormat, itemList, linkedItemList, properties, 0, nullptr);
}

/* ---- one document as JSON ---- */

char* OrvekCollection::OneDocument(const UNID* target, const char* itemList, const char* properties,
                                   WORD propertiesLength) {
    // The export is written into a full-size block from the session, then copied into a buffer
    // just large enough for the text. The caller owns that copy; null means a missing target or
    // session, or a lack of memory.
    if (!target || !session) return nullptr;
    // The line number and file name go along with the request, so moving this call changes the
    // values passed.
    orvek_allocation* block =
        OrvekAllocate(session, (WORD)__LINE__, OrvekBaseName(__FILE__), kOutputSize, TRUE);
    if (!block || !block->data) {
        OrvekDeallocate(session, block);
        return nullptr;
    }
    char* output = static_cast<char*>(block->data);
    // A length of 0 with properties present means "measure it". The limit of 0xFFFF keeps the
    // result within a WORD; without it a text of 65536 characters would wrap round to 0.
    if (properties && !propertiesLength) propertiesLength = (WORD)strnlen(properties, 0xFFFF);
    // The engine gets the address of this local copy, not a pointer into the collection entry that
    // the callers pass as target.
    UNID only = *target;
    SaveAsIterInternal(nullptr, kDocumentFormat, itemList, nullptr, EXPORT_FORMAT_JSON, properties,
                       propertiesLength, output, 0, &only, QueryLinkData, ActOnText);
    // The search for the end stops one byte short of the block, so the copy never reads past it.
    // An output of 200 characters gives length 200 and a copy of 201 bytes.
    size_t length = strnlen(output, kOutputSize - 1);
    char* copy = new (kCounted) char[length + 1];
    if (copy) {
        memcpy(copy, output, length);
        copy[length] = '\0';
    }
    // Reached whether or not the copy could be made: the block is released on both paths, and a
    // failed copy is returned as null.
    OrvekDeallocate(session, block);
    return copy;
}

char* OrvekCollection::GetFirstDoc(const char* itemList, const char* properties, WORD propertiesLength) {
    // An empty collection gives null, the same answer as a failed export buffer, so callers cannot
    // tell the two apart from the result alone.
    if (!first_entry) return nullptr;
    return OneDocument(&first_entry->link.Note, itemList, properties, propertiesLength);
}

char* OrvekCollection::GetDocByUNID(const char* unid, const char* itemList, const char* properties,
                                    WORD propertiesLength) {
    UNID wanted{};
    // A text that does not convert to a UNID is answered with null before the collection is
    // searched. Null also stands for a valid UNID that is not in the collection.
    if (!first_entry || !unid || !UNIDFromUNIDString(&wanted, unid, 0, 0, 1)) return nullptr;
    orvek_collection* entry = ExistsInCollection(&wanted);
    if (!entry) return nullptr;
    return OneDocument(&entry->link.Note, itemList, properties, propertiesLength);
}

// Steps through the collection without keeping a position: the caller passes the UNID of the
// document it had last. With entries A, B and C, the UNID of B gives C, and that of C gives null,
// which ends the loop. Each step looks its entry up again.
char* OrvekCollection::GetNextDoc(const char* unid, const char* itemList, const char* properties,
                                  WORD propertiesLength) {
    UNID wanted{};
    if (!first_entry || !unid || !UNIDFromUNIDString(&wanted, unid, 0, 0, 1)) return nullptr;
    orvek_collection* entry = ExistsInCollection(&wanted);
    // An unknown UNID and the last entry both leave following null, so a document removed from the
    // collection between two calls ends the caller's loop early.
    orvek_collection* following = entry ? entry->GetNext(0, 1) : nullptr;
    if (!following) return nullptr;
    return OneDocument(&following->link.Note, itemList, properties, propertiesLength);
}

/* ---- rendering census ---- */

int OrvekCollection::RenderingImproved(const char* filter, DWORD* counts, int countDocuments,
                                       DWORD* documentsImproved, DWORD* documentsChecked) {
    if (!first_entry || !session) return FALSE;
    for (orvek_collection* entry = first_entry->GetNext(1, 1); entry; entry = entry->GetNext(0, 1)) {
        // GetAvailableDatabase has to run first: the handle is then taken from the slot that
        // current_slot names. An entry whose database is not available is passed over without
        // ending the census.
        if (!GetAvailableDatabase(&entry->link.File, 1) || !db_handles[current_slot]) continue;
        DBHANDLE db = db_handles[current_slot];
        NOTEID id = 0;
        // The entry holds a UNID but opening needs a note ID valid in this database, hence the
        // lookup. A document that is not found or does not open is skipped and does not count as
        // checked.
        if (NSFDbGetNoteInfoByUNID(db, &entry->link.Note, &id, nullptr, nullptr, nullptr) != kOK) continue;
        // Declared inside the loop so that every document starts with a fresh holder, also after a
        // continue.
        ScopedNote note;
        if (NSFNoteOpenExt(db, id, kRawMimeParts, note.Out()) != kOK) continue;
        // Stands in for the counts when the caller passes none, so that the function called below
        // is given an array in either case; its figures are dropped after each document.
        DWORD none[RENDERING_KINDS] = {0};
        // The leading :: is needed: the member functions of the same name would otherwise hide the
        // free function that examines a single note.
        BOOL improved =
            ::RenderingImproved(note.get(), filter, counts ? counts : none, countDocuments);
        if (documentsChecked) ++*documentsChecked;
        if (documentsImproved && improved) ++*documentsImproved;
    }
    // The answer comes from the caller's own counter, which the loop adds to and never resets. It
    // must start at 0 for the result to describe this run, and a caller that passes no counter
    // gets FALSE.
    return documentsImproved && *documentsImproved ? TRUE : FALSE;
}

DWORD OrvekCollection::RenderingImproved(const char* properties, DWORD* doclinks, DWORD* cellBorders,
                                         DWORD* tabbedTables, DWORD* horizontalRules, DWORD* storedForm,
                                         DWORD* layoutRegions, DWORD* hotspotButtons, DWORD* hotspotText,
                                         DWORD* imagePadding, DWORD* imageBorder, DWORD* tableBorder,
                                         DWORD* imageResources, DWORD* popups, DWORD* highlighteds,
                                         DWORD* simpleSection, DWORD* fancySection, DWORD* computedText,
                                         DWORD* checkmarks, DWORD* radioChecks, DWORD* hideFlags,
                                         DWORD* hideFormulas, DWORD* deferredImages, DWORD* captionTables,
                                         DWORD* gradients, DWORD* rowHeights) {
    // The position in this array is the kind's index in both the filter and the counts, so the
    // order must stay in step with them. Any pointer may be null; that kind is still counted, but
    // not handed back.
    DWORD* out[RENDERING_KINDS] = {
        doclinks,      cellBorders,    tabbedTables,  horizontalRules, storedForm,
        layoutRegions, hotspotButtons, hotspotText,   imagePadding,    imageBorder,
        tableBorder,   imageResources, popups,        highlighteds,    simpleSection,
        fancySection,  computedText,   checkmarks,    radioChecks,     hideFlags,
        hideFormulas,  deferredImages, captionTables, gradients,       rowHeights};
    char filter[RENDERING_KINDS + 1];
    // Every kind starts as 'Y', and the Filter= value overwrites only as many positions as it has
    // characters. "NNY" sets doclinks and cellBorders to 'N' and tabbedTables to 'Y', and leaves
    // the rest at 'Y'. Characters beyond RENDERING_KINDS are ignored, so the closing NUL stays in
    // place.
    memset(filter, 'Y', RENDERING_KINDS);
    filter[RENDERING_KINDS] = '\0';
    char value[PROPERTY_MAX_VALUE + 1] = {0};
    if (ExtractProperty(properties, "Filter=", value) && value[0])
        memcpy(filter, value, strnlen(value, RENDERING_KINDS));
    DWORD counts[RENDERING_KINDS];
    // The counts start from the caller's present values, so the variables must be initialised
    // before the call; a kind without a variable starts at 0.
    for (int i = 0; i < RENDERING_KINDS; ++i) counts[i] = out[i] ? *out[i] : 0;
    DWORD improved = 0;
    // The caller's variables are written only when at least one document qualified; otherwise they
    // keep their values. The number returned counts documents, not the single finds within them.
    if (RenderingImproved(filter, counts, 1, &improved, nullptr))
        for (int i = 0; i < RENDERING_KINDS; ++i)
            if (out[i]) *out[i] = counts[i];
    return improved;
}
