/* Views and collections: view design notes, opening a view's collection (or
 * the design collection, NOTE_ID_SPECIAL | NOTE_CLASS_DESIGN), reading its
 * entries, finding entries by key.
 *
 * A view design note (class NOTE_CLASS_VIEW) holds:
 *   "$TITLE"      the name, optionally followed by '|' and aliases;
 *   "$Formula"    TYPE_FORMULA: the selection formula (empty source: every
 *                 document), with a merged part per column item name;
 *   "$ViewFormat" TYPE_VIEW_FORMAT: VIEW_TABLE_FORMAT (whose first two
 *                 bytes are the VIEW_FORMAT_HEADER), Columns x
 *                 VIEW_COLUMN_FORMAT, then per column its item name, title,
 *                 compiled formula and constant value (sizes from the column
 *                 format), then VIEW_TABLE_FORMAT2 and Columns x
 *                 VIEW_COLUMN_FORMAT2; the reader ignores the second formats
 *                 (they may be missing);
 *   "$Collation"  TYPE_COLLATION (optional): COLLATION then COLLATE_DESCRIPTORs
 *                 and the sorted columns' names; sorting is taken from the
 *                 column flags, this item is read by nobody but the filter.
 * All structures below are given in their stored (canonical, packed,
 * little-endian) form. A column's value is its compiled formula when it has
 * one, else the formula merged into "$Formula" under its item name, else the
 * document's item of that name. Responses (documents with "$REF") hang under
 * their parent unless the table flags have VIEW_TABLE_FLAG_FLATINDEX.
 *
 * The design collection (view note ID NOTE_ID_SPECIAL | NOTE_CLASS_DESIGN)
 * lists the design notes (forms, views and folders, agents, shared fields,
 * about and using notes, replication formulas) by "$TITLE" in collation
 * order, flat; each entry's summary holds the note's "$"-named and summary
 * items except rich text and objects ("$TITLE", "$Flags", "$Comment", ...).
 *
 * Collections are built when opened and rebuilt when their database has
 * changed (a note saved or deleted through any handle) before the next read
 * or find, which then signals SIGNAL_INDEX_MODIFIED; positions keep their
 * tumblers across a rebuild. */
#ifndef VADAV_VIEW_H
#define VADAV_VIEW_H

#include <vadav/cdrecords.h>
#include <vadav/types.h>

VADAV_BEGIN

#define VIEW_FORMAT_VERSION 1
#define VIEW_CLASS_MASK 0xF0
#define VIEW_CLASS_TABLE 0x00
#define VIEW_CLASS_CALENDAR 0x10

/* Host (in-memory) forms; the stored forms are packed: ODS types below,
 * canonical sizes in the comments. Everything that reads or writes a
 * "$ViewFormat" (the stand-in's reader and VadavCreateView, the filter's view
 * code) converts through ODSReadMemory/ODSWriteMemory with these types. */
#define _VIEW_TABLE_FORMAT 29
#define _VIEW_COLUMN_FORMAT 30
#define _VIEW_FORMAT_HEADER 42
#define _VIEW_TABLE_FORMAT2 43
#define _VIEW_COLUMN_FORMAT2 428

typedef struct {
    BYTE Version;     /* VIEW_FORMAT_VERSION */
    BYTE Flags;       /* view class in VIEW_CLASS_MASK */
} VIEW_FORMAT_HEADER; /* canonical 2 */

typedef struct {
    VIEW_FORMAT_HEADER Header;
    WORD Columns;
    WORD ItemSequenceNumber;
    WORD Flags;
    WORD Flags2;
} VIEW_TABLE_FORMAT; /* host and canonical 10 */

typedef struct {
    WORD Signature; /* VIEW_COLUMN_FORMAT_SIGNATURE */
    WORD Flags1;
    WORD ItemNameSize;
    WORD TitleSize;
    WORD FormulaSize;
    WORD ConstantValueSize;
    WORD DisplayWidth;
    DWORD FontID;
    WORD Flags2;
    NFMT NumberFormat;
    TFMT TimeFormat;
    WORD FormatDataType;
    WORD ListSep;
} VIEW_COLUMN_FORMAT; /* host 36; canonical 32: FontID at 14, no padding */

/* Second formats: display settings of the whole view and of each column. */
typedef struct {
    WORD Length; /* stored size of this structure (VIEW_TABLE_FORMAT2_SIZE) */
    WORD BackgroundColor;
    DWORD TitleFont; /* FONTIDs */
    DWORD UnreadFont;
    DWORD TotalsFont;
    WORD HeaderLineCount;
    WORD Flags;
    WORD Spare[10];
} VIEW_TABLE_FORMAT2; /* host and canonical 40 */

typedef struct {
    WORD Signature;
    WORD Flags;
    DWORD HeaderFontID;
    WORD Spare[6];
} VIEW_COLUMN_FORMAT2; /* host and canonical 20 */

#define VIEW_FORMAT_HEADER_SIZE 2
#define VIEW_TABLE_FORMAT_SIZE 10
#define VIEW_COLUMN_FORMAT_SIZE 32
#define VIEW_TABLE_FORMAT2_SIZE 40
#define VIEW_COLUMN_FORMAT2_SIZE 20
#define VIEW_COLUMN_FORMAT2_SIGNATURE 0x4332

#define VIEW_TABLE_FLAG_COLLAPSED 0x0001
#define VIEW_TABLE_FLAG_FLATINDEX 0x0002 /* responses are not shown under their parents */
#define VIEW_COLUMN_FORMAT_SIGNATURE 0x4356
#define VCF1_M_Sort 0x0001
#define VCF1_M_SortCategorize 0x0002
#define VCF1_M_SortDescending 0x0004
#define VCF1_M_Hidden 0x0008
#define VCF1_M_Response 0x0010
#define VCF1_M_Icon 0x0040
#define VCF2_M_SubtotalCode 0x003C /* a totals column */

/* A position in a collection: the tumblers are 1-based indices among the
 * siblings at each level, Tumbler[0] at the top; Level is the depth (0 top).
 * Tumbler[0] == 0 is the position before the first entry. */
#define MAXTUMBLERLEVELS 32
typedef struct {
    WORD Level;
    BYTE MinLevel;
    BYTE MaxLevel;
    DWORD Tumbler[MAXTUMBLERLEVELS];
} COLLECTIONPOSITION;

typedef struct {
    DWORD TopLevelEntries;
    DWORD spare;
} COLLECTIONSTATS;

/* Entries of categories have this bit in their note ID, a zero UNID and note class 0. */
#define NOTEID_CATEGORY 0x80000000UL
#define NOTEID_CATEGORY_TOTAL 0xC0000000UL
#define NOTEID_CATEGORY_INDENT 0x3F000000UL

/* Read masks: each entry in the buffer holds the asked values in this order. */
#define READ_MASK_NOTEID 0x00000001UL           /* DWORD */
#define READ_MASK_NOTEUNID 0x00000002UL         /* UNID */
#define READ_MASK_NOTECLASS 0x00000004UL        /* WORD */
#define READ_MASK_INDEXSIBLINGS 0x00000008UL    /* DWORD */
#define READ_MASK_INDEXCHILDREN 0x00000010UL    /* DWORD */
#define READ_MASK_INDEXDESCENDANTS 0x00000020UL /* DWORD */
#define READ_MASK_INDEXANYUNREAD 0x00000040UL   /* WORD, always 0 */
#define READ_MASK_INDENTLEVELS 0x00000080UL     /* WORD: response depth; category depth for categories */
#define READ_MASK_COLLECTIONSTATS 0x00000100UL  /* COLLECTIONSTATS once, at the start of the buffer */
#define READ_MASK_SCORE 0x00000200UL            /* WORD, always 0 */
#define READ_MASK_ISUNREAD 0x00000400UL         /* WORD, always 0 */
#define READ_MASK_SUMMARYVALUES 0x00002000UL    /* ITEM_VALUE_TABLE: Length, Items, lengths, values */
#define READ_MASK_INDEXPOSITION 0x00004000UL    /* COLLECTIONPOSITION cut after Tumbler[Level] */
#define READ_MASK_SUMMARY 0x00008000UL          /* ITEM_TABLE: Length, Items, ITEMs, names and values */

/* Navigation (the low 7 bits of a navigator word). */
#define NAVIGATE_CURRENT 0
#define NAVIGATE_NEXT 1
#define NAVIGATE_PARENT 3
#define NAVIGATE_CHILD 4
#define NAVIGATE_NEXT_PEER 5
#define NAVIGATE_PREV_PEER 6
#define NAVIGATE_FIRST_PEER 7
#define NAVIGATE_LAST_PEER 8
#define NAVIGATE_PREV 9
#define NAVIGATE_NEXT_MAIN 11
#define NAVIGATE_PREV_MAIN 12
#define NAVIGATE_ALL_DESCENDANTS 17
#define NAVIGATE_NEXT_NONCATEGORY 18
#define NAVIGATE_PREV_NONCATEGORY 19
#define NAVIGATE_MASK 0x007F

#define SIGNAL_DEFN_ITEM_MODIFIED 0x0001
#define SIGNAL_VIEW_ITEM_MODIFIED 0x0002
#define SIGNAL_INDEX_MODIFIED 0x0004
#define SIGNAL_DATABASE_MODIFIED 0x0010
#define SIGNAL_MORE_TO_DO 0x0020 /* the buffer filled up before the count was reached */

#define FIND_PARTIAL 0x0001
#define FIND_CASE_INSENSITIVE 0x0002
#define FIND_ACCENT_INSENSITIVE 0x0004

#define OPEN_REBUILD_INDEX 0x0001
#define OPEN_NOUPDATE 0x0002

/* Most bytes one NIFReadEntries buffer holds. */
#define NIF_BUFFER_LIMIT 64000

#define ERR_COLLECTION_INVALID 0x0A30 /* not an open collection */
#define ERR_VIEW_FORMAT 0x0A31        /* the view design cannot be read */

STATUS NIFOpenCollection(DBHANDLE hViewDB, DBHANDLE hDataDB, NOTEID viewNoteID, WORD openFlags,
                         DHANDLE hUnreadList, HCOLLECTION* rethCollection, NOTEHANDLE* rethViewNote,
                         UNID* retViewUNID, DHANDLE* rethCollapsedList, DHANDLE* rethSelectedList);
STATUS NIFCloseCollection(HCOLLECTION hCollection);
/* Rebuilds the collection from the database (and its design) as they are now. */
STATUS NIFUpdateCollection(HCOLLECTION hCollection);
/* Skips skipCount entries by skipNavigator from *indexPos, then returns up to
 * returnCount entries moving by returnNavigator (the first being the entry
 * reached); *indexPos ends on the last entry returned. The buffer (a new
 * handle, NULLHANDLE when nothing was returned) holds the values of the mask. */
STATUS NIFReadEntries(HCOLLECTION hCollection, COLLECTIONPOSITION* indexPos, WORD skipNavigator,
                      DWORD skipCount, WORD returnNavigator, DWORD returnCount, DWORD returnMask,
                      DHANDLE* rethBuffer, WORD* retBufferLength, DWORD* retNumEntriesSkipped,
                      DWORD* retNumEntriesReturned, WORD* retSignalFlags);
/* First entry whose first sorted column equals name; *retNumMatches is the
 * number of rows from there to the last match (categories between included).
 * ERR_NOT_FOUND when none. */
STATUS NIFFindByName(HCOLLECTION hCollection, const char* name, WORD findFlags,
                     COLLECTIONPOSITION* retIndexPos, DWORD* retNumMatches);
/* The same with keys for the first sorted columns: an ITEM_TABLE (item names
 * ignored) whose values carry their type words. */
STATUS NIFFindByKey(HCOLLECTION hCollection, const void* keyBuffer, WORD findFlags,
                    COLLECTIONPOSITION* retIndexPos, DWORD* retNumMatches);
/* The position of a note's (first) entry. */
STATUS NIFLocateNote(HCOLLECTION hCollection, COLLECTIONPOSITION* retIndexPos, NOTEID noteID);
/* Entries in the collection (categories included). */
STATUS NIFGetEntryCount(HCOLLECTION hCollection, DWORD* retCount);

/* Folders: view notes whose "$Flags" hold 'F'. Their documents are the ones
 * put there (kept as UNIDs in the folder note's "$FolderMembers" item,
 * TYPE_NOTEREF_LIST); the selection formula does not apply. hFolderDB
 * NULLHANDLE: the folder is in hDataDB. IDs of notes that do not exist are
 * ignored. ERR_NOT_FOUND when the note is not a folder. */
STATUS FolderDocAdd(DBHANDLE hDataDB, DBHANDLE hFolderDB, NOTEID folderNoteID, DHANDLE hTable, DWORD dwFlags);
STATUS FolderDocRemove(DBHANDLE hDataDB, DBHANDLE hFolderDB, NOTEID folderNoteID, DHANDLE hTable,
                       DWORD dwFlags);
STATUS FolderDocCount(DBHANDLE hDataDB, DBHANDLE hFolderDB, NOTEID folderNoteID, DWORD dwFlags,
                      DWORD* retCount);

/* Set-up helper of the stand-in (admin tool, samples, tests): writes a view
 * design note with the items above. A column with a formula gets it merged
 * into "$Formula" under its item name (named "$<n>" when none is given);
 * designFlags is the "$Flags" text (null: ""). */
typedef struct {
    const char* title;
    const char* itemName;
    const char* formula; /* null or empty: the item itself */
    WORD flags1;         /* VCF1_M_* */
    WORD displayWidth;
} VADAV_VIEW_COLUMN;

STATUS VadavCreateView(DBHANDLE db, const char* title, const char* selection,
                       const VADAV_VIEW_COLUMN* columns, WORD columnCount, WORD tableFlags,
                       const char* designFlags, NOTEID* retNoteID);

/* Test hook: collections opened (views scanned) since the library loaded. */
DWORD VadavCollectionOpenCount(void);

VADAV_END

#endif
