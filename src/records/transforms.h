/* Transforms of a loaded record chain that the chunk engine runs in the
 * middle of an operation: paragraph definitions that look alike merged under
 * one PABID before a rendering, and text runs written again through the
 * record sink with a font change, a highlight or a replacement applied. */
#ifndef TOLVO_RECORDS_TRANSFORMS_H
#define TOLVO_RECORDS_TRANSFORMS_H

#include <vadav/types.h>

#include "records/records.h"

struct chunkproc_info;
struct xml_properties_info;

/* ---- Paragraph-definition merging ---- */

/* Room of the used-definition list: one pool block of this size, one
 * pointer per definition, at most PAB_LIST_MAX of them. */
#define PAB_LIST_BLOCK 65406u
#define PAB_LIST_MAX 2048u
/* PABIDs with a hide-when formula that a merge keeps apart, at most. */
#define PAB_HIDE_LIST_MAX 511u

/* The lists a rendering keeps of the definitions its chain uses: the
 * renderer's own fields, which it hands to the merge (the render context is
 * a higher floor's record). The list block and both map arrays are session
 * pool blocks the render context owns. */
struct pab_render_lists {
    record_storage*** nodes; /* used definitions, in chain order */
    WORD* node_count;
    WORD* node_capacity;
    WORD** map_from; /* one pair per used definition */
    WORD** map_to;
    WORD* map_count;
    WORD* hide_ids; /* PAB_HIDE_LIST_MAX entries or more */
    DWORD* hide_results;
    WORD* hide_count;
    DWORD respect_hidden_formulas; /* hide bits keep definitions apart */
};

/* Merges the definitions of the state's chain that render alike: every
 * reference (CDPABREFERENCE, CDPABHIDE, CDPABFORMREF, CDSTYLENAME) to a
 * later one is pointed at the first of its kind, and the used definitions
 * and the PABID map are left in the rendering's lists. 0; 263 without memory
 * (the lists then hold no list and no map); 257 for a missing argument. */
STATUS ConsolidateParagraphForXML(chunkproc_info* state, const pab_render_lists* lists);
/* The same merge with the rules of a compact copy (list paragraphs may merge,
 * margins compared only through their offsets and percentages), keeping
 * nothing afterwards. 0, 257 or 263. */
STATUS ConsolidateParagraphForSpace(chunkproc_info* state);

/* Appends the "$FILE" item describing an attached object: its type word,
 * the FILEOBJECT and the name; 0 or the append's status (nothing left). */
STATUS AppendFileObjectItem(NOTEHANDLE note, const FILEOBJECT& object, const char* name, WORD nameLength);

/* ---- Graphic runs kept in CD storage objects ---- */

/* Segments of an object: a new one starts at a record that would bring the
 * current one to this length; an object has at most CDSTORAGE_SEGMENTS_MAX. */
#define CDSTORAGE_SEGMENT_LIMIT 63359u
#define CDSTORAGE_SEGMENTS_MAX 1000u

/* Moves the records first..last (inclusive) into a new CD storage object of
 * the item's note ("$FILE" "Graphic", else "Graphic0".."Graphic999") and
 * writes in their place the run's BEGIN and GRAPHIC records, a storage link
 * naming the object, the run's bitmap header (or a new one sized from its
 * image header) and its last END. 0, 263 without arguments, 257 for a run
 * that needs more than 1,000 segments, or the platform's status (object and
 * item calls masked with 0x3FFF); after a failure the note is as it was. */
STATUS ConvertCDRecordsToCDStorage(chunkproc_info* state, record_storage* first, record_storage* last);

/* Writes the records of the CD storage object named (the evaluation note's,
 * else the item's note's) through the record sink and detaches the object.
 * 0, 1028 when no object has the name, 257 for an object that does not read
 * back, or the platform's status. link and before are not read. */
STATUS ConvertCDStorageToCDRecords(chunkproc_info* state, const char* name, record_storage* link,
                                   DWORD before);
/* The same without detaching the object, for a caller that detaches it once
 * what it wrote is stored. */
STATUS ReadCDStorageRecords(chunkproc_info* state, const char* name);
/* The name ConvertCDRecordsToCDStorage gives its next object in the note:
 * "Graphic", else the first free of "Graphic0".."Graphic999". */
#define CDSTORAGE_NAME_SIZE 24
void ChooseCDStorageName(NOTEHANDLE note, char name[CDSTORAGE_NAME_SIZE]);

/* The reader of an object's bytes, fed in fragments of any size: each stored
 * record is written through the state's record sink once. Records are read
 * as they were written (host form: a long header with zero bytes 2 and 3
 * has its length at byte 4) and in canonical form. */
struct cdstorage_reader {
    chunkproc_info* state;
    WORD segment_count;
    WORD segment_lengths[CDSTORAGE_SEGMENTS_MAX];
    WORD segment;      /* segments begun */
    DWORD segment_left; /* bytes of the current segment not yet read */
    DWORD started;
    BYTE* pending; /* bytes of a record cut by a fragment boundary (pool block) */
    DWORD pending_length;
    DWORD pending_room;
};
/* The extraction callback (context: the reader); 0 to go on, else a status. */
STATUS ConvertCDStorageToCDRecords_Fragment(const BYTE* bytes, DWORD length, void* reader);
/* Gives back the reader's pending bytes. */
void ReleaseCDStorageReader(cdstorage_reader* reader);

/* ---- Graphic runs: checks and repairs ---- */

/* The PNG header record's size (SIG_CD_PNGHEADER). */
#define CDPNGHEADER_SIZE 20
/* Operations that check (only) and repair the pictures of an item. */
#define GRAPHIC_OP_REPAIR 2822
#define GRAPHIC_OP_CHECK 2823
/* Bytes of the report text; lines beyond it are cut. */
#define GRAPHIC_REPORT_MAX 65000u

/* Checks, and under GRAPHIC_OP_REPAIR repairs, the picture runs that start
 * at the state's current node (a CDGRAPHIC or a BEGIN of one): broken image
 * segments are removed, two pictures run together are split, headers are
 * made or set to what the run holds. Each defect counts in the session's
 * number_result and is reported, by the level in operand1, in the log, the
 * state's graphic_report and (level 3 and up) OrvekPostMessage. A repaired
 * run goes to the record sink, and skip_through is set to its last record;
 * a run left alone (skip_through 0) is the walk's to copy. 0, 257 for a
 * picture that cannot be repaired, or the sink's status. The record,
 * signature and length given are not read. */
STATUS ProcessGraphicStream(char* record, WORD signature, DWORD length, chunkproc_info* state);

/* ---- Text runs ---- */

/* The language span records that may sit inside a text run. */
#define SIG_CD_LANGUAGE_BEGIN 0x006F
#define SIG_CD_LANGUAGE_END 0x006E

/* Operations that hand text runs over, beside the font property read (13). */
#define TEXT_OP_CHANGE_FONT 2363
#define TEXT_OP_FONT_IN_USE 2368
#define TEXT_OP_HIGHLIGHT 2372
#define TEXT_OP_HIGHLIGHT_TEXT 2373
#define TEXT_OP_REPLACE_TEXT 2392
#define TEXT_OP_LANGUAGE_TAG 2824
#define TEXT_OP_FONT_PROPERTY 13

/* Handles the text run that starts at the state's current node (a CDTEXT, a
 * BEGIN of a CDTEXT or a CDTEXTEFFECT): it is written again through the
 * record sink with the operation applied, or read, and skip_through is set
 * to its last record so that the walk withholds the rest of it. The record,
 * signature and length given are not read. font_override[0] is the font
 * applied, font_override[1] the filter of 2363, 2368 and 2372; the texts are
 * text_operand1 (operand1 bytes: the replacement) and text_operand2
 * (operand2 bytes: the search text), 0 meaning up to the NUL; a rewriting
 * operation (modifies) copies the runs it leaves alone. Returns the last
 * sink status, 0 without a current node, 257 for a run without CDTEXT. */
STATUS ProcessTextStream(char* record, WORD signature, DWORD length, chunkproc_info* state);

#endif
