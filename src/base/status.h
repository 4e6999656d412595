/* Every status the filter returns, each under one name. The numbers are the
 * server's own; where the platform names a status, the name here maps onto it,
 * and other platform statuses pass through unchanged. */
#ifndef TOLVO_BASE_STATUS_H
#define TOLVO_BASE_STATUS_H

#include <stdio.h>

#include <string>

#include <vadav/cdrecords.h>
#include <vadav/env.h>
#include <vadav/types.h>
#include <vadav/view.h>

constexpr STATUS kOK = NOERROR;

/* Engine statuses. */
/* A bad or missing argument, an object that is not available, or a stop asked
 * for by the user-break callback. */
constexpr STATUS kBadArgument = 257;
/* A record longer than the loader takes whole was cut. */
constexpr STATUS kRecordCut = 265;
/* A computed value or collected text does not fit the buffer given. */
constexpr STATUS kNoRoom = 1033;
/* Something named that cannot be used: an unknown design class; an HTML
 * import with nothing to read. */
constexpr STATUS kUnusable = 259;
/* A file whose status (size, times) cannot be read. */
constexpr STATUS kFileStatusUnreadable = 269;
/* An edit that would break the record structure. */
constexpr STATUS kBrokenStructure = 1027;
/* A rich-text item that is not bound to an item of a note. */
constexpr STATUS kNotConnected = 551;
/* A file that cannot be opened for reading. */
constexpr STATUS kCannotOpen = 275;
/* An HTML part that loads pictures from elsewhere, which are not allowed. */
constexpr STATUS kOutsideImages = 5081;
/* An HTML import whose tables nest deeper than it converts; an image type
 * the MIME conversion cannot hold. */
constexpr STATUS kTablesTooDeep = 14409;
/* The stop signal of a collection selection: a limit is reached. */
constexpr STATUS kStopAdding = 20032;
/* A native MIME export's output item exists and may not be replaced. */
constexpr STATUS kItemExists = 260;
/* A design copy whose target is its own database or a replica of it. */
constexpr STATUS kSameReplica = 1283;
/* A directory look-up expanded a group into its members (a success). */
constexpr STATUS kGroupExpanded = 725;
/* A JSON-RPC database object asked for a property while its database is not
 * open; recorded with the class kClassDatabaseNotOpen. */
constexpr WORD kDatabaseNotOpen = 6411;
/* A JSON source handed to a data method (documents, a view's sample, values)
 * that is not one well-formed JSON value: the caller's mistake. */
constexpr STATUS kUnreadableJSON = 270;
/* A JSON source handed to a data method that cannot be used as it is: a
 * text holding the NUL character, too deep a nesting, or a value of the
 * wrong shape (the caller is told which). */
constexpr STATUS kUnusableJSON = 271;
/* The link-matching key cache stayed locked by another request past the
 * time limit. */
constexpr STATUS kLockTimeout = 527;
/* A CSV field of an export was cut at its size limit (the collection's marker). */
constexpr WORD kFieldTruncated = 20034;

/* Error classes kept beside a status (an object's second error word); the
 * rich-text item also returns the first two. */
constexpr WORD kClassBadText = 20012;     /* an argument text empty or longer than 256 bytes */
constexpr WORD kClassBadArgument = 20017; /* a name, extension or value that cannot be used */
constexpr WORD kClassNoObject = 20024;    /* the object to work on is missing */
constexpr WORD kClassDatabaseNotOpen = 20013; /* with kDatabaseNotOpen */
constexpr WORD kClassExport = 20014;      /* a packaged export (MIME, iCalendar, EPUB, archives) failed; a
                                            * link-matching value or properties formula that does not compile */
constexpr WORD kClassRendering = 20033;   /* the platform could not render a note through its form */
/* Table operations return these as their status too. */
constexpr WORD kNotTableOrRow = 20016;    /* the chunk is no table nor row of one */
constexpr WORD kNotATable = 20020;        /* the chunk is no table */

/* Server statuses the engine also returns for its own reasons. */
constexpr STATUS kNoMemory = ERR_MEMORY;                   /* 263 */
constexpr STATUS kItemNotFound = ERR_ITEM_NOT_FOUND;       /* 546; also "no more records" */
constexpr STATUS kNoteDeleted = ERR_NOTE_DELETED;          /* 549 */
constexpr STATUS kNoAccess = ERR_NOACCESS;                 /* 582 */
constexpr STATUS kItemNextWarning = ERR_ITEM_NEXT_WARNING; /* 772: found, go on */
constexpr STATUS kNotFound = ERR_NOT_FOUND;           /* 1028; also a bad name, extension or definition */
constexpr STATUS kListFull = ERR_LIST_FULL;           /* 1095 */
constexpr STATUS kValueTooBig = ERR_VALUE_TOO_BIG;    /* 1150 */
constexpr STATUS kDesignRefused = ERR_BITMAP_SKIPPED; /* 1173: a view design a selection may not use */
constexpr STATUS kInvalidHandle = ERR_INVALID_HANDLE; /* 5051 */
constexpr STATUS kRecordDamaged = ERR_CD_DAMAGED;

/* The stand-in's own argument and path checks, passed through. */
constexpr STATUS kBadParam = ERR_BAD_PARAM;
constexpr STATUS kBadPath = ERR_BAD_PATH;
constexpr STATUS kNotSupported = ERR_NOT_SUPPORTED;
constexpr STATUS kFileIO = ERR_FILE_IO;
constexpr STATUS kBadViewFormat = ERR_VIEW_FORMAT;

/* Every status the engine returns for its own reasons, with its text, which
 * the server's string table does not hold. The log takes its texts from here
 * too (VadavSetStatusTexts), so no line of ours names a status by number. */
struct EngineStatusRow {
    STATUS status;
    const char* text;
};
inline constexpr EngineStatusRow kEngineStatusTexts[] = {
    /* Two lie above the 14 bits of a server status: matched whole, before
     * the flag bits are cleared for the others. */
    {kStopAdding, "A limit of the selection was reached"},
    {kFieldTruncated, "A field of the export was cut at its size limit"},
    {kBadArgument, "A bad or missing argument, or the object to work on is not available"},
    {kUnusable, "Nothing to import, or a name that cannot be used here (an unknown design class)"},
    {kItemExists, "The output item exists and may not be replaced"},
    {kRecordCut, "A rich-text record was too long and was cut when it was loaded"},
    {kFileStatusUnreadable, "The file's size and times cannot be read"},
    {kNotConnected, "The rich-text item is not connected to a note"},
    {kGroupExpanded, "A group was expanded into its members"},
    {kBrokenStructure, "The change would break the rich-text record structure"},
    {kNoRoom, "The value does not fit the room it is written to"},
    {kSameReplica, "The target is the database itself or a replica of it"},
    {kTablesTooDeep,
     "The HTML's tables are nested deeper than the import converts, or an image type cannot be converted"},
    {kCannotOpen, "The file cannot be opened for reading"},
    {kOutsideImages, "The HTML loads images from outside the message, which are not allowed"},
    {kUnreadableJSON, "The JSON source is not well-formed JSON"},
    {kUnusableJSON, "The JSON source cannot be used as it is"},
    {kDatabaseNotOpen, "The database is not open"},
    {kLockTimeout, "Another request held the link-matching keys longer than the time limit"},
    /* The error classes, which the rich-text item and the table operations
     * also return as their status. */
    {kClassBadText, "An argument text is empty or longer than 256 bytes"},
    {kClassBadArgument, "A name, extension or value that cannot be used"},
    {kClassNoObject, "The object to work on is missing"},
    {kClassDatabaseNotOpen, "The database object has no open database"},
    {kClassExport, "The export failed, or a formula of its properties does not compile"},
    {kClassRendering, "The server could not render the note through its form"},
    {kNotTableOrRow, "The chunk is no table nor a row of one"},
    {kNotATable, "The chunk is no table"},
};

/* The text of one of the engine's own statuses; null for any other status. */
inline const char* EngineStatusText(STATUS status) {
    for (const EngineStatusRow& row : kEngineStatusTexts)
        if (row.status > ERR_MASK && row.status == status) return row.text;
    for (const EngineStatusRow& row : kEngineStatusTexts)
        if (row.status <= ERR_MASK && row.status == ERR(status)) return row.text;
    return nullptr;
}

/* The text of any status for a message: the engine's own, else the
 * server's, else its number. */
inline std::string StatusMessage(STATUS status) {
    if (const char* engine = EngineStatusText(status)) return engine;
    char text[256] = "";
    OSLoadString(NULLHANDLE, ERR(status), text, sizeof text);
    if (!text[0]) snprintf(text, sizeof text, "status %u", unsigned(ERR(status)));
    return text;
}

/* Out of memory, or a read or write of stored data that failed: the server
 * could not do the work. Such a status never answers as a client error, a
 * missing database or document, or a shortened result. */
inline bool ServerFault(STATUS status) { return ERR(status) == kNoMemory || ERR(status) == kFileIO; }

#endif
