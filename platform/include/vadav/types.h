/* Basic types, handles, item types, note classes and status codes of the
 * server's C API, as the filter uses them. Layouts of stored values are
 * the platform's: keep the field order and sizes. */
#ifndef VADAV_TYPES_H
#define VADAV_TYPES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define VADAV_EXTERN_C extern "C"
#define VADAV_BEGIN extern "C" {
#define VADAV_END }
#else
#define VADAV_EXTERN_C
#define VADAV_BEGIN
#define VADAV_END
#endif

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int16_t SWORD;
typedef int32_t LONG;
typedef uint16_t BOOL;
typedef double NUMBER;
typedef uint16_t STATUS;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#ifndef NOERROR
#define NOERROR 0
#endif

/* 32-bit handles; 0 is no handle. */
typedef DWORD HANDLE;
typedef DWORD DHANDLE;
typedef DWORD MEMHANDLE;
typedef DWORD DBHANDLE;
typedef DWORD NOTEHANDLE;
typedef DWORD HCOLLECTION;
typedef DWORD HCOMPUTE;
typedef DWORD FORMULAHANDLE;
#define NULLHANDLE ((DWORD)0)

typedef DWORD NOTEID;

/* Buffer size for file paths (data-directory relative or full), NUL included. */
#define MAXPATH 256

/* Date and time: Innards[0] = hundredths of a second since midnight GMT
 * (0xFFFFFFFF: no time part); Innards[1] = Julian day in the low 24 bits,
 * zone and daylight-saving bits in the high byte (0xFFFFFF: no date part).
 * The bit layout and the calls over it are in vadav/time.h. */
typedef struct {
    DWORD Innards[2];
} TIMEDATE;

typedef struct {
    TIMEDATE Lower;
    TIMEDATE Upper;
} TIMEDATE_PAIR;

/* Broken-down time. Weekday 1 = Sunday; hour, minute, second and hundredth
 * -1 when there is no time part, year, month, day and weekday -1 when there
 * is no date part; zone = hours west of GMT, with part-hour minutes x 100
 * added (5:30 east is -3005); dst 1 = daylight saving in effect (one hour
 * more east). */
typedef struct {
    int year;
    int month;
    int day;
    int weekday;
    int hour;
    int minute;
    int second;
    int hundredth;
    int dst;
    int zone;
    TIMEDATE GM;
} TIME;

/* Universal note id: File half and Note half. */
typedef struct {
    TIMEDATE File;
    TIMEDATE Note;
} UNIVERSALNOTEID, UNID, OID_BASE;

typedef TIMEDATE DBID;

/* Originator id: the UNID plus the sequence number and sequence time (28 bytes). */
typedef struct {
    TIMEDATE File;
    TIMEDATE Note;
    DWORD Sequence;
    TIMEDATE SequenceTime;
} ORIGINATORID, OID;

/* A link to a note: replica id, view UNID and note UNID (40 bytes). */
typedef struct {
    TIMEDATE File;
    UNID View;
    UNID Note;
} NOTELINK;

/* A block within a memory handle: pool handle + offset. */
typedef struct {
    DWORD pool;
    WORD block;
} BLOCKID;
#define NULLBLOCKID_POOL 0
#define ISNULLBLOCKID(b) ((b).pool == 0)

/* Value headers stored in items. */
typedef struct {
    WORD ListEntries;
} LIST;

typedef struct {
    WORD ListEntries;
    WORD RangeEntries;
} RANGE;

/* Item value types (the type word that leads every stored value). */
#define TYPE_ERROR 0x0000
#define TYPE_UNAVAILABLE 0x0200
#define TYPE_TEXT 0x0500
#define TYPE_TEXT_LIST 0x0501
#define TYPE_NUMBER 0x0300
#define TYPE_NUMBER_RANGE 0x0301
#define TYPE_TIME 0x0400
#define TYPE_TIME_RANGE 0x0401
#define TYPE_FORMULA 0x0600
#define TYPE_USERID 0x0700
#define TYPE_INVALID_OR_UNKNOWN 0x0000
#define TYPE_COMPOSITE 0x0001
#define TYPE_COLLATION 0x0002
#define TYPE_OBJECT 0x0003
#define TYPE_NOTEREF_LIST 0x0004
#define TYPE_VIEW_FORMAT 0x0005
#define TYPE_ICON 0x0006
#define TYPE_NOTELINK_LIST 0x0007
#define TYPE_SIGNATURE 0x0008
#define TYPE_SEAL 0x0009
#define TYPE_SEALDATA 0x000A
#define TYPE_SEAL_LIST 0x000B
#define TYPE_HIGHLIGHTS 0x000C
#define TYPE_WORKSHEET_DATA 0x000D
#define TYPE_USERDATA 0x000E
#define TYPE_QUERY 0x000F
#define TYPE_ACTION 0x0010
#define TYPE_ASSISTANT_INFO 0x0011
#define TYPE_VIEWMAP_DATASET 0x0012
#define TYPE_VIEWMAP_LAYOUT 0x0013
#define TYPE_LSOBJECT 0x0014
#define TYPE_HTML 0x0015
#define TYPE_SCHED_LIST 0x0016
#define TYPE_CALENDAR_FORMAT 0x0018
#define TYPE_MIME_PART 0x0019
#define TYPE_RFC822_TEXT 0x0502

/* Item flags. */
#define ITEM_SIGN 0x0001
#define ITEM_SEAL 0x0002
#define ITEM_SUMMARY 0x0004
#define ITEM_READWRITERS 0x0020
#define ITEM_NAMES 0x0040
#define ITEM_PLACEHOLDER 0x0100
#define ITEM_PROTECTED 0x0200
#define ITEM_READERS 0x0400
#define ITEM_UNCHANGED 0x1000

/* Note classes. */
#define NOTE_CLASS_DOCUMENT 0x0001
#define NOTE_CLASS_DATA NOTE_CLASS_DOCUMENT
#define NOTE_CLASS_INFO 0x0002
#define NOTE_CLASS_FORM 0x0004
#define NOTE_CLASS_VIEW 0x0008
#define NOTE_CLASS_ICON 0x0010
#define NOTE_CLASS_DESIGN 0x0020
#define NOTE_CLASS_ACL 0x0040
#define NOTE_CLASS_HELP_INDEX 0x0080
#define NOTE_CLASS_HELP 0x0100
#define NOTE_CLASS_FILTER 0x0200
#define NOTE_CLASS_FIELD 0x0400
#define NOTE_CLASS_REPLFORMULA 0x0800
#define NOTE_CLASS_PRIVATE 0x1000
#define NOTE_CLASS_DEFAULT 0x8000
#define NOTE_CLASS_ALL 0x7FFF
#define NOTE_CLASS_ALLNONDATA 0x7FFE
#define NOTE_CLASS_NONE 0x0000
/* NoteIDs with these bits set name a special note, e.g. 0xFFFF0020 the design collection. */
#define NOTE_ID_SPECIAL 0xFFFF0000UL
#define RRV_DELETED 0x80000000UL

/* Status codes: the error part is the low 14 bits. */
#define ERR_MASK 0x3FFF
#define ERR(s) ((STATUS)((s)&ERR_MASK))

#define ERR_MEMORY 263
#define ERR_ITEM_NOT_FOUND 546
#define ERR_NOTE_DELETED 549
#define ERR_NOACCESS 582
#define ERR_ITEM_NEXT_WARNING 772 /* NSFItemInfoNext found the item; callers go on */
#define ERR_NOT_FOUND 1028
#define ERR_LIST_FULL 1095
#define ERR_VALUE_TOO_BIG 1150
#define ERR_BITMAP_SKIPPED 1173
#define ERR_ENTRY_EXISTS 1298
#define ERR_AGENT_REFUSED 1518
#define ERR_ITEM_COPY_END 1540
#define ERR_INVALID_HANDLE 5051 /* a null, freed or unknown handle */

/* Statuses of the stand-in's own argument and conversion checks. */
#define ERR_BAD_PARAM 3591
#define ERR_BAD_PATH 3592
#define ERR_TIME_CONVERSION 3593
#define ERR_TEXT_CONVERSION 3594
#define ERR_BUFFER_TOO_SMALL 3595
#define ERR_NOT_SUPPORTED 3596
#define ERR_HANDLE_LOCKED 3597
#define ERR_CHARSET_UNKNOWN 3598
#define ERR_FILE_IO 3599
/* A data directory to be made in a folder that does not exist either. */
#define ERR_DATA_PARENT 3600

#endif
