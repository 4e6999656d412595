/* Packaged exports of rich-text items and their notes: calendar notes as
 * iCalendar text with their time zones, the look-ups of mail users'
 * Internet addresses in the directory with the name helpers around them,
 * and the default text callback of the item's text exports. The character
 * set conversions they use are session/lmbcs.h. */
#ifndef TOLVO_EXPORT_EXPORT_H
#define TOLVO_EXPORT_EXPORT_H

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include <vadav/types.h>

#include "chunk/chunk.h"

class LSXLsiSession;
class OrvekRTItem;
class OrvekCollection;
struct collection_archive_request;
struct timezone_ics_info;

/* ---- Text callback ---- */

/* The default ActOnText callback of the item's text exports: appends the
 * text to the session's named cache "ActOnText". Always 0. */
WORD ActOnGenerateMIMEForRTItem(OrvekRTChunk* chunk, const char* text, WORD length);

/* ---- MIME messages of rich-text items ---- */

/* Writes the item as a MIME message: a file run (the caller's FILE, or a
 * new file under fileName: a relative name lies in the session's temporary
 * directory, every path passes the output check, and a name holding
 * ".mbox" is appended to as an mbox), a text run (buffer and capacity: the
 * text appended, handed to actOnText after each portion; the capacity gets
 * what is left unhanded) or a native run (MIME_PART items under fileName,
 * else the item's name). In a text run fileName is the part asked for: 0
 * the whole message; a higher number the header, the body parts, link
 * icons, resources and attachments without the level delimiters, the
 * mixed close and the item's own graphics. "JSON=Yes" writes file and
 * text runs as a JSON tree ({"type":"multipart","content":[nodes]}, one
 * node per level and per part, each part's "boundary" naming the level
 * that holds it); native runs stay MIME. "Envelope=1" or "2" (more is 2)
 * writes a journal message: the item's text as a message/rfc822 part of
 * the mixed level, after a journal header part (the text headers, the
 * session cache "JournalHeader"; not in a text run). Outcome in the item's
 * last status and class 20014: 546 no output name or the file cannot be
 * made, 260 the output item exists without "Overwrite=Yes", 263 no
 * records, 257 a text buffer without room or, with JSON, part headers that
 * are no JSON members (nothing written). */
void SaveAsMimeInternal(OrvekRTItem* item, const char* fileName, const char* htmlHeaders, const char* textHeaders,
                        const char* htmlType, char* properties, WORD propertiesLength, const char* htmlProperties,
                        WORD htmlPropertiesLength, char* buffer, DWORD* capacity, int convertFirst, int fileExport,
                        OrvekCollection* collection, ActOnTextCallback actOnText,
                        ChunkQueryLinkDataCallback queryLinkData, const ORIGINATORID* originator, WORD renderWord,
                        WORD attachments, FILE* file, WORD* attachmentCount, WORD* imageCount);
/* A file run under fileName ("export.mht" when empty). */
void ExportToMIME(OrvekRTItem* item, const char* fileName, const char* htmlHeaders, const char* textHeaders,
                  const char* htmlType, char* properties, WORD propertiesLength, const char* htmlProperties,
                  WORD htmlPropertiesLength, ChunkQueryLinkDataCallback queryLinkData);
/* A file run into the caller's FILE, else a native run. */
void ConvertToMIME(OrvekRTItem* item, const char* fileName, const char* htmlHeaders, const char* textHeaders,
                   const char* htmlType, char* properties, WORD propertiesLength, const char* htmlProperties,
                   WORD htmlPropertiesLength, ChunkQueryLinkDataCallback queryLinkData, WORD attachments, FILE* file);
/* A text run of the whole message (index 0); without a callback the text
 * collects in the session cache "ActOnText", emptied first. */
void GenerateMIMEForRTItem(OrvekRTItem* item, int index, const char* htmlHeaders, const char* textHeaders,
                           const char* htmlType, char* properties, WORD propertiesLength, const char* htmlProperties,
                           WORD htmlPropertiesLength, char* buffer, DWORD* capacity, ActOnTextCallback actOnText,
                           ChunkQueryLinkDataCallback queryLinkData, WORD* attachmentCount, WORD* imageCount);
/* Every number, time and text item of the note as a MIME header line:
 * "X_" items under their own name, others as "X-Vadav-Item". Always 0. */
WORD DumpFieldsToMIME(NOTEHANDLE note, FILE* file);
WORD DumpFieldsRoutineToMIME(NOTEHANDLE note, const char* name, WORD type, WORD flags, FILE* file);

/* ---- HTML pages of rich-text items ---- */

/* Renders the item's "Everything" chunk as a page (flavour "HTML",
 * "XHTML", ...) to a file (fileFlag: the caller's FILE, else a new file at
 * name, "export.htm" when empty; a relative name lies in the session's
 * temporary directory; the path passes the output check), into buffer
 * (handed to the collection's ActOnText when one is given, else copied,
 * at most 65381 bytes) or into a new item of that name in the note (rich
 * text, or with "CreateRTItem=No" one text record, framed as pass-through
 * with "PassthruHTML="; a rich-text item marked pass-through with
 * "PassthruHTML=ALL" or "Text"). "MarkDelimitedHTML=Yes" shows the "[<" and
 * ">]" delimiters in bold. A stored MIME message gives the bodies of its
 * HTML parts; written to a file with "BasePathname=", its inline images
 * and inline attachments go to that path's folder (output check) and its
 * "cid:" references name the image files. The length word is left 0. Outcome in the item's last
 * status, class 20014: 546 no name or the file cannot be made (message
 * "RAVIK: Export to HTML filename '%s' invalid" posted), 260 the item
 * exists without "Overwrite=Yes", 263 no records. */
void SaveAsHTMLInternal(OrvekRTItem* item, const char* name, const char* flavour, const char* properties,
                        WORD propertiesLength, char* buffer, DWORD* length, int fileFlag,
                        OrvekCollection* collection, ActOnTextCallback actOnText,
                        ChunkQueryLinkDataCallback queryLinkData, const ORIGINATORID* originator,
                        WORD databaseIndex, FILE* file, WORD* attachmentCount, WORD* graphicCount);
/* The header block of a mail message exported as a page (sender's logo,
 * subject, sender, recipients, date; a From/To/Cc/Bcc table), every value
 * escaped; the logo ("Logo", else StdVadavLtr25.gif) and spacer.gif are
 * made from the database's image resources beside basePath (its last part
 * replaced; a path without "/" is a folder) when missing. An empty base
 * path or a logo that names no plain file writes no image (logged). */
std::string WrapMailFields(OrvekRTItem* item, NOTEHANDLE note, const char* basePath, bool head);
/* The base64 of the item's graphic number (from 1) into the session cache
 * "ActOnText" (emptied first) and its length into *length: 1 when the
 * graphic is there (length 0 without an image header), 0 when not. */
int RetrieveImageForHTML(OrvekRTItem* item, WORD number, DWORD* length);
/* The file form ("export.htm" when the name is empty). */
void ExportItemToHTML(OrvekRTItem* item, const char* name, const char* flavour, const char* properties,
                      WORD propertiesLength, ChunkQueryLinkDataCallback queryLinkData);

/* ---- Items to files ---- */

/* The item written to fileName (relative: in the session's temporary
 * directory): a "$FileData" item as the file resource's file; through the
 * export filter vadav.ini names for the type (else the name's extension),
 * after the CD records went to the item's ImportExportFile, answering the
 * filter's status (not available here: 257); with the type, else the
 * name, ending in ".cd" the raw CD file; any other 0, nothing written. */
WORD ExportItemToFile(OrvekRTItem* item, const char* fileName, const char* type);

/* ---- Collection archives ---- */

/* The archive engine behind the collection's archive entry points
 * (collection.h): each document rendered through its form and written as
 * a page (kind 0) or a MIME message (kinds 1, 2), with the run's options,
 * names, log and progress reports. */
void RunCollectionArchive(OrvekCollection* collection, const collection_archive_request& request);

/* ---- EPUB books of collections ---- */

/* FALSE (1028, class 20017, posted and logged) for a file name ending in
 * ".mht", ".eml", ".json", ".csv", ".htm" or ".html" (any case). */
BOOL EPubExtensionAccepted(OrvekCollection* collection, const char* fileName);
/* Its refusal text ("RAVIK: Invalid extension ..."), "" for a name it accepts. */
std::string EPubExtensionRefusal(const char* fileName);
/* The collection as one EPUB 3 book into *book, nothing attached: one page
 * per document (through its form, "-EPUB" variant first; "RenderWithForm=No"
 * its "BodyEpub", else "Body"), front and end pages of the two items when
 * given, the pages' images and icons, package, navigation page, category
 * pages and NCX. Options as the collection's EPUB entry points read them
 * ("IncludeTOC=", "TOCPositionAfter=", "Expand=", "ReportInterval=",
 * "RenderWithForm=", "TitlePage=", "CoverImg=" (a file the filter may read),
 * "CoverImgRes=", "dc:*=", "BookProducedBy=", "TOCTitle="). 0 (an empty
 * book when the first document's database is not there); 1028 a cover
 * file outside the readable folders or no document rendered; 263. The
 * collection's databases are closed afterwards. */
STATUS BuildCollectionEPub(OrvekCollection* collection, const char* fileName, const char* properties,
                           WORD propertiesLength, ChunkQueryLinkDataCallback queryLinkData, OrvekRTItem* front,
                           OrvekRTItem* end, std::string* book);
/* The same book attached (named by the file name's last part) to the note
 * "AttachNoteHandle=" names in the database "AttachDBHandle=" names, both
 * handles the collection holds open; else made and discarded. Failures in
 * the collection's last_error. */
void SaveCollectionAsEPubInternal(OrvekCollection* collection, const char* fileName, const char* properties,
                                  WORD propertiesLength, ChunkQueryLinkDataCallback queryLinkData, OrvekRTItem* front,
                                  OrvekRTItem* end);
/* The short entry point: the extension checked, then the book attached as
 * above ("c:\temp\export.epub" without a name). The last_error. */
WORD ExportCollectionToEPub(OrvekCollection* collection, const char* fileName, char* properties);

/* ---- EPUB books ---- */

/* The whole item as an EPUB 2 book attached to its note as
 * "Vornquill.epub" (an attachment of that name is replaced). File name and
 * format are not read. Options: "EvalHandle=" (the item's own notes only),
 * "dc:description=", "dc:language=", "dc:creator=", "dc:title=",
 * "BookProducedBy="; the rest go to the renderer. Outcome in the item's
 * last status and class 20014: 263 no records or the book could not be
 * made, else the attachment's status. */
void SaveAsEPubInternal(OrvekRTItem* item, const char* fileName, const char* format, const char* properties,
                        WORD propertiesLength, ChunkQueryLinkDataCallback queryLinkData);
void ExportToEPub(OrvekRTItem* item, const char* fileName, const char* format, const char* properties,
                  WORD propertiesLength, ChunkQueryLinkDataCallback queryLinkData);
/* The same book into *book, nothing attached: 0, 257 without item, 263. */
STATUS BuildItemEPub(OrvekRTItem* item, const char* properties, WORD propertiesLength,
                     ChunkQueryLinkDataCallback queryLinkData, std::string* book);

/* ---- Reading stored MIME parts ---- */

/* The body of the note's MIME part item (of that name) whose headers name
 * the content type, decoded: a new[] buffer the caller deletes, one NUL
 * after the length; zero bytes inside stand where line ends went. A
 * "text/html" request falls back to the text/plain part. 0 done (or no item
 * of the name: outputs untouched), 1028 no such part, 546 the items ran
 * out, 5081 outside images not allowed, 263 no memory. *plain (when
 * given) is set to 1 when the text came from a text/plain part, else 0.
 * *charsetHint (when given) is the read part's hint: "Charset='name'" as
 * the part declared it, or "Charset='utf-8'" once its text was converted
 * from the declared set to UTF-8; left as it was when no part was read. */
WORD ExtractMimePart(NOTEHANDLE note, const char* itemName, const char* contentType, int imagesAllowed,
                     unsigned char** buffer, unsigned int* length, int* plain = nullptr,
                     std::string* charsetHint = nullptr);
/* The same for one item as NSFItemInfo found it (value with its type word). */
WORD ExtractMIMEPart_OneItem(NOTEHANDLE note, BLOCKID item, BLOCKID value, DWORD valueLength,
                             const char* contentType, int imagesAllowed, unsigned char** buffer,
                             unsigned int* length, std::string* charsetHint = nullptr);

/* One inline image of a stored MIME message (ExtractMimeImages); the
 * caller owns the list, its records and their buffers (FreeMimeImages). */
struct mime_image_info {
    unsigned char* data;      /* the image bytes (new[]), null when an attachment read failed */
    DWORD length;             /* bytes in data */
    DWORD image_type;         /* 1 GIF, 2 JPEG, 3 PNG */
    DWORD from_attachment;    /* 1 when the bytes came from an attachment of the note */
    char* content_id;         /* between the Content-ID's angle brackets, or null */
    char* file_name;          /* LMBCS name of the attachment the bytes came from, or null */
    char* name;               /* the name before conversion when it differs, else the Content-ID's text, or null */
    mime_image_info* next;
};
void FreeMimeImages(mime_image_info* list);

/* What the per-item extractors share: the session, the image list and the
 * target directory (null or empty: none). */
struct mime_extract_context {
    LSXLsiSession* session;
    mime_image_info* images;
    const char* directory;
    /* Parts of disposition "attachment" whose body the part holds are taken
     * too (a message read from a file keeps them so; stored mail holds them
     * as attachments of the note already). */
    bool held_attachments;
    /* When given: the name each part's file is kept under (a file of the
     * directory, or an attachment of the note), in the parts' order. */
    std::vector<std::string>* kept_names = nullptr;
};

/* The inline application parts of the note's MIME items of that name,
 * each written to a file of the directory under its base name ("file001"
 * when it has none; the path passes the output check: kBadPath, nothing
 * written) or, without a directory or when the file cannot be made,
 * attached to the note. 0, or the first per-item result other than 546. */
WORD ExtractMimeAttachments(NOTEHANDLE note, const char* itemName, char* directory, LSXLsiSession* session,
                            bool heldAttachments = false, std::vector<std::string>* keptNames = nullptr);
/* 546: the item is no extractable attachment. */
WORD ExtractMIMEAttachments_OneItem(NOTEHANDLE note, BLOCKID item, BLOCKID value, DWORD valueLength,
                                    mime_extract_context* context);
/* The GIF, JPEG and PNG parts of the note's MIME items of that name, in
 * item order (null when none). *status: 0, 14409 when another image type
 * was met (logged; the records made before are returned), or a walk's
 * error. The fourth argument is not read. */
mime_image_info* ExtractMimeImages(NOTEHANDLE note, const char* itemName, char* directory, DWORD unused,
                                   WORD* status, LSXLsiSession* session);
/* 546: no image part; 14409: an unsupported image type; 263: no memory. */
WORD ExtractMIMEImages_OneItem(NOTEHANDLE note, BLOCKID item, BLOCKID value, DWORD valueLength,
                               mime_extract_context* context);

/* The stored MIME parts of the note's items of that name written out again
 * as one MIME text, in item order: to the FILE (line ends "\n") or to the
 * session's cache "ActOnText" (CR LF; attachment-held bodies as entries of
 * kind 1, raw, or 2, to be base64-encoded). A single body part gets a
 * multipart/alternative wrapper; htmlOnly writes the body of the text/html
 * part alone, as a page: without what would run script (WithoutScripts).
 * Items other than MIME_PART are passed over. 0 when no item has the name;
 * a failure on the first item is returned. */
WORD ExportMimePartsToFile(LSXLsiSession* session, NOTEHANDLE note, const char* itemName, FILE* file, int htmlOnly);
WORD ExportMimePartsToCache(LSXLsiSession* session, NOTEHANDLE note, const char* itemName, int htmlOnly);
/* One part; counter (may be null) counts the parts written. */
WORD ProcessOneMimePartItem(LSXLsiSession* session, NOTEHANDLE note, BLOCKID item, BLOCKID value, DWORD valueLength,
                            WORD* counter, FILE* file, int htmlOnly);

/* A mail message read into the note: a message file from its first line,
 * or the first message of an mbox (after its "From " line). The Bcc, Cc,
 * From, Sender, Subject and To headers become BlindCopyTo, CopyTo,
 * Principal, From, Subject and SendTo (encoded words decoded, stored as
 * LMBCS); each part of a multipart body a MIME_PART item "Body", a message
 * of one part one body part; the note then saved. 1028 no path or note,
 * kBadPath a path outside the output and import folders, 260 the note has a
 * Body already, 275 the file cannot be opened or read (a folder, a read
 * error), kUnusable a file that holds nothing to import (empty, only blank
 * lines, no message); the reason of either logged and in *reason when
 * given, nothing changed; else the status of the writes or the save (a
 * failed write leaves no Body item). The database and flags are not read. */
WORD ImportMIMEFile(LSXLsiSession* session, DBHANDLE db, NOTEHANDLE note, const char* path, DWORD flags,
                    std::string* reason = nullptr);

/* ---- iCalendar time zones ---- */

#define ICS_ZONE_NAME_SIZE 32
#define ICS_ZONE_TEXT_SIZE 256

/* One time zone, from a note's "StartTimeZone" text (Key=Value pairs
 * joined by "$": "Z=" hours west of UTC, decimal; "DO=1" daylight saving;
 * "DL=" start month, week, weekday, end month, week, weekday; the last
 * value the zone's name). Allocated zeroed from the session pool; a list
 * is chained through next and freed with CleanupTimeZones. */
struct timezone_ics_info {
    char name[ICS_ZONE_NAME_SIZE];     /* LMBCS, at most 31 bytes: the TZID */
    char standard[ICS_ZONE_TEXT_SIZE]; /* the STANDARD block's lines, each ended by CR LF */
    char daylight[ICS_ZONE_TEXT_SIZE]; /* the DAYLIGHT block's; empty without daylight saving */
    DWORD written;                     /* 1 once the zone's VTIMEZONE went to the current output */
    int offset;                        /* minutes east of UTC outside daylight saving */
    int saving;                        /* 1 with daylight saving, an hour more */
    int rule[6];                       /* its start month, week, weekday; end month, week, weekday */
    timezone_ics_info* next;
};

/* The note's zone; null when its zone text holds no "=" or without memory. */
timezone_ics_info* GenerateICSTimeZone(LSXLsiSession* session, DBHANDLE db, NOTEHANDLE note);
/* The list's zone of the note's zone name (compared with case); null when none. */
timezone_ics_info* FindICSTimeZone(NOTEHANDLE note, timezone_ics_info* zones);
/* One zone per distinct zone name of the collection's documents, newest
 * first; each written to the file as a VTIMEZONE block when a file is
 * given. Null when no document has a zone or a zone cannot be made. */
timezone_ics_info* GenerateICSTimeZones(OrvekCollection* collection, FILE* file);
void CleanupTimeZones(LSXLsiSession* session, timezone_ics_info* zones);

/* ---- iCalendar export ---- */

/* Component kinds. */
#define ICS_KIND_NONE 0
#define ICS_KIND_EVENT 1   /* VEVENT, METHOD:REQUEST */
#define ICS_KIND_TODO 2    /* VTODO, METHOD:PUBLISH */
#define ICS_KIND_JOURNAL 3 /* VJOURNAL, METHOD:PUBLISH */

/* The kind of a form name (without regard to case): "Task" and "TaskNotice"
 * 2, "Appointment" and "Notice" 1, "JournalEntry" 3, any other 0. */
WORD ICSKindOfForm(const char* form);

/* Writes the item's note as iCalendar text: to the file when one is given
 * (text gathered and written at fixed points), else into buffer (of
 * bufferSize bytes, terminated), else into the session's scratch text
 * (scratch_length set). Every line ends with CR LF. headerFlag (when it
 * points to a non-zero value) writes the VCALENDAR header and is cleared;
 * endFlag writes "END:VCALENDAR". With a zone list the note's zone is taken
 * from it, else one is made for this call. withAttachments lets a file
 * output carry the note's attachments and images as ATTACH values;
 * properties are the renderer's options for the descriptions (only read);
 * a content id gives DESCRIPTION an ALTREP. The status of the last step
 * that reports one (a date written as text, an attendee's look-up); 257
 * when the buffer or scratch text had no room for a line (nothing is
 * written after it). */
WORD ExportICS(OrvekRTItem* item, char* buffer, DWORD bufferSize, FILE* file, WORD kind, const char* properties,
               DWORD* headerFlag, DWORD withAttachments, timezone_ics_info* zones, DWORD endFlag,
               const char* contentId);

/* The item's iCalendar entry points, which write to the file (or, without
 * one, the session's scratch text) with attachments and images. The kind
 * comes from the note's form (else the database's default form), and the
 * item's records are loaded and kept when they are not yet. An empty file
 * name stands for the item's name ("export.mht" with defaultName); when
 * that too is empty the item's last status becomes 546 (class 20014) and
 * nothing is written. The second text, the collection, the callbacks and
 * the originator id are taken for the likeness of the item's other exports
 * and not used. */
void SaveAsICSInternal(OrvekRTItem* item, const char* fileName, const char* unused, const char* properties,
                       WORD propertiesLength, const char* second, WORD secondLength, DWORD unusedNumber,
                       int defaultName, OrvekCollection* collection, ActOnTextCallback actOnText,
                       ChunkQueryLinkDataCallback queryLinkData, const ORIGINATORID* originator, WORD unusedWord,
                       FILE* file, DWORD* headerFlag, timezone_ics_info* zones, DWORD endFlag);
/* SaveAsICSInternal with no file name, no collection and the default text
 * callback when none is given. */
void GenerateICSForRTItem(OrvekRTItem* item, const char* unused, const char* properties, WORD propertiesLength,
                          const char* second, WORD secondLength, ActOnTextCallback actOnText,
                          ChunkQueryLinkDataCallback queryLinkData, FILE* file, DWORD* headerFlag,
                          timezone_ics_info* zones, DWORD endFlag);

/* ---- Directory look-ups of mail users ---- */

/* Answers the name (LMBCS, at most 255 bytes: a canonical or abbreviated
 * name, a phrase with an address, or an Internet address) with its
 * Internet address from the directory, written into output (outputSize
 * bytes, emptied first; converted to UTF-8) in the form the flags give:
 * after "header: " for the first answer of a header (or every answer in
 * listing mode), bare, or after "," (firstFlag set) or a blank. Group
 * expansion looks the name up in the local directory and answers a
 * group's members in turn; it stops at a group already being expanded or
 * 16 groups deep (logged). With a file each answer is written to it and
 * the output emptied; the translation table and Bcc list of the session's
 * name space are used and filled when set. 0 answered (or nothing to add),
 * 725 a group was expanded, 257 no room, 1028 not in the directory. */
WORD LookupItemForUser(LSXLsiSession* session, const char* server, const char* view, const char* name,
                       const char* item, char* output, WORD outputSize, DWORD expandGroups, DWORD bare,
                       DWORD namesOnly, DWORD listing, const char* header, const char* groupAddress,
                       uint64_t reserved, DWORD* firstFlag, FILE* file);
/* Every entry of a text-list field of the note, looked up by mode (0
 * none, canonical entries abbreviated; 1 canonical names; 2 also Internet
 * addresses) and written one after the other; the length left in output. */
WORD LookupItemForMultipleUsersInField(LSXLsiSession* session, const char* server, const char* view,
                                       NOTEHANDLE note, const char* field, const char* item, char* output,
                                       WORD outputSize, WORD lookupMode, DWORD expandGroups, DWORD bare,
                                       DWORD namesOnly, DWORD listing, const char* header, FILE* file,
                                       DWORD* firstFlag);
/* The SMTP host domain of the server vadav.ini names ("MailServer" with
 * KitType 1, else "ServerName"): 1 written, 0 none, 1028 the server is not
 * in the directory. */
WORD GetServerHostName(char* output, WORD size);
/* The session's Internet domain (vadav.ini RavikInternetDomain, else the
 * server's host domain, else the host name), filled on first use. */
const char* SessionInternetDomain(LSXLsiSession* session);

/* Name helpers on LMBCS text of at most 255 bytes; output null works in
 * place. The length written; 0 on failure or without name or size. */
WORD AbbreviateName(char* name, char* output, WORD size);
/* AbbreviateName cut at the first "/". */
WORD CommonName(char* name, char* output, WORD size);
/* Rewrites text (a buffer of 256 bytes) to its address, or in names-only
 * mode its display name; with a phrase an address becomes "phrase" <addr>.
 * 1 rewritten, 0 left. */
int StripToAddress(char* text, const char* phrase, int namesOnly);
/* Keeps letters, digits, "_" and "-", blanks as "_" (at most 256 bytes read);
 * rewrites the name and returns it. */
char* CompressGroupName(char* name);

#endif
