/* The chunk engine's inner functions: target matching, the record walk with
 * its start and stop decisions, and the actions at a chunk's start, on each
 * record inside it and at its end. For the engine's own files and tests. */
#ifndef TOLVO_CHUNK_ENGINE_H
#define TOLVO_CHUNK_ENGINE_H

#include <memory>

#include "chunk/chunk.h"

/* CDLARGEPARAGRAPH flag values. */
#define LARGE_PARAGRAPH_OPENS 0x0001
#define LARGE_PARAGRAPH_CLOSES 0x0002

/* ---- Target matching ----
 * Both read the walk's current node (and the chain around it) in host form;
 * a record too short for a field it needs matches nothing. */

/* 1 when the record opens a selected occurrence of the clause's target
 * (counted in the clause); singleRecord: the occurrence is this record. */
BOOL MatchInitiator(chunkdef_info* clause, const char* record, WORD signature, WORD previous,
                    DWORD* singleRecord, chunkproc_info* state);
/* 1 when the record ends the open occurrence; endOutside: the record does
 * not belong to it. */
BOOL MatchTerminator(chunkdef_info* clause, const char* record, WORD signature, WORD previous,
                     DWORD* endOutside, DWORD initiatorMatched, chunkproc_info* state);

/* Paragraph definitions met in a walk by PABID: the latest before the
 * current record, so list paragraphs find theirs without walking back. */
pabdef_index* NewPabdefIndex();
void DeletePabdefIndex(pabdef_index* index);
void NotePabdef(pabdef_index* index, record_storage* node);

/* ---- The walk ---- */

/* Links the chunk's levels (and a sub-definition's after them) for one walk
 * and resets their walk state; the first becomes the level to enter. */
void PrepareWalkLevels(chunkproc_info* state, chunkdef_info* levels, chunkdef_info* subDefinition);
/* The clause naming the chunk's own target: the first past any whole-item
 * level (a chunk made below "Everything" starts with that level). */
const chunkdef_info* TargetClause(const chunkproc_info* state);
/* Every record from first on through the per-record step; a rewrite refuses
 * a record longer than 65,536 bytes or of a signature below 82 (257, logged).
 * The status that ended the walk (546 included). */
STATUS WalkRecords(chunkproc_info* state, record_storage* first);
/* The walk and its end: 546 counts as 0, and a chunk still open is closed
 * with the empty text record given. */
#define CDTEXT_RECORD_SIZE 8
STATUS WalkChunk(chunkproc_info* state, record_storage* first, const BYTE emptyText[CDTEXT_RECORD_SIZE]);
/* One record of the walk (the record walker shape; context is the state). */
STATUS Process_OneCDRecord(char* record, WORD signature, DWORD length, void* context);
STATUS CheckStartStop(char* record, WORD signature, DWORD length, chunkproc_info* state);
/* Operation 49's tidying of a loaded chain before its walk. */
void TidyTextRecords(LSXLsiSession* session, body_context* chain, BOOL autoMergeText);
/* Unlinks a node, frees it with its payload and data, and returns its successor. */
record_storage* ConsumeRecord(LSXLsiSession* session, record_storage* node);

/* ---- Actions ---- */
STATUS ProcessStartChunk(char* record, WORD signature, DWORD length, chunkproc_info* state);
STATUS ProcessChunkRecord(char* record, WORD signature, DWORD length, chunkproc_info* state);
STATUS ProcessStopChunk(char* record, WORD signature, DWORD length, chunkproc_info* state);
/* Writes the records held back since held_from up to (not including) the
 * current one; the walk goes on from the current record. */
STATUS CatchUpHeldRecords(chunkproc_info* state);

/* Sets the item's modified flag. */
void MarkItemModified(chunkproc_info* state);

/* What a per-record action leaves for the frame's tail to write: the record
 * (or a replacement with the same signature) and its length, 0 to withhold it. */
struct record_out {
    const void* data;
    DWORD length;
    BYTE buffer[8]; /* room for a small replacement */
    std::unique_ptr<BYTE[]> block; /* a larger replacement, freed after the tail */
};

/* Records the actions share: a CDPARAGRAPH; the definition still owed and
 * a reference to the paragraph in force; text (length bytes) in the item's
 * font, changed by the operation's font when the item's pen is on or a font
 * was given, with the colour that font gives bracketed around it. */
STATUS WriteParagraphBreak(chunkproc_info* state);
STATUS WriteParagraphReference(chunkproc_info* state);
STATUS WriteTextWithFont(chunkproc_info* state, const char* text, int length);

/* ---- Paragraph definitions of a chunk ---- */
/* The filter and change of the operation's paragraph strings (change first,
 * the paragraphs to change second); the parser's status. */
STATUS PrepareParagraphEdit(chunkproc_info* state, OrvekRTItem* item, const char* change, const char* filter);
/* Hide formulas (operation 25), definition expansion (69) and paragraph
 * changes (2364), record by record. */
STATUS HideFormulaRecord(const char* record, WORD signature, DWORD length, chunkproc_info* state,
                         record_out* out);
STATUS ExpandPabDefRecord(const char* record, WORD signature, DWORD length, chunkproc_info* state,
                          record_out* out);
STATUS ChangeParagraphRecord(const char* record, WORD signature, DWORD length, chunkproc_info* state,
                             record_out* out);
/* The same operations where a chunk starts inside a paragraph. */
STATUS HideFormulaAtStart(const char* record, WORD signature, DWORD length, chunkproc_info* state);
STATUS ChangeParagraphAtStart(const char* record, WORD signature, DWORD length, chunkproc_info* state);
/* A new paragraph (2417) and a page break (2409) in front of the chunk
 * (atStart) or after it. */
STATUS WriteNewParagraph(chunkproc_info* state, bool atStart);
STATUS WritePageBreak(chunkproc_info* state);

/* ---- Pass-through HTML, cells and margins ---- */
/* Operation 47: "TRUE" in the message buffer when the last marker at or
 * before the current record opens pass-through HTML; 546. */
STATUS PassthruProbe(chunkproc_info* state);
/* Operation 48 around a chunk and inside it. */
STATUS PassthruAtStart(WORD signature, chunkproc_info* state);
STATUS PassthruAtStop(WORD signature, chunkproc_info* state);
void PassthruRecord(WORD signature, chunkproc_info* state, record_out* out);
/* Operations 2601-2603 at a chunk's first cell: the name buffer's answer. */
STATUS CellAnswerAtStart(const char* record, WORD signature, DWORD length, chunkproc_info* state);
/* Operation 36: margins gathered over the chunk, answered at its end. */
void MarginRecord(const char* record, WORD signature, DWORD length, chunkproc_info* state);
void MarginsAtStop(chunkproc_info* state);
/* Operation 42: the row label of each row of the chunk's table, written
 * in place, before a row's second cell when it has none, or after the chunk. */
STATUS RowLabelRecord(const char* record, WORD signature, DWORD length, chunkproc_info* state,
                      record_out* out);
STATUS RowLabelAtStop(chunkproc_info* state);
/* Operation 2394: the staged cell colour on the chunk's cells, one colour
 * record for each. */
STATUS CellColorRecord(const char* record, WORD signature, DWORD length, chunkproc_info* state,
                       record_out* out);
STATUS CellColorAtStop(chunkproc_info* state);

/* Operations 2363 and 2372 (font changes) and 2368 (font in use): font
 * override in font_override[0], filter in font_override[1]. */
STATUS FontChangeRecord(const char* record, WORD signature, DWORD length, chunkproc_info* state,
                        record_out* out);

/* ---- Sections ---- */
/* Operation 2404: a section opened in front of the chunk (its title the
 * first text) and closed after it. */
STATUS SectionAtStart(chunkproc_info* state);
STATUS SectionAtStop(chunkproc_info* state);

/* ---- HTML attributes and image maps ---- */
/* Operation 2422: the attribute (operand1) of a table's or cell's identity
 * record (owner operand2) set to the second text, in place or in a new
 * record; a row or column without one gets one at its stop. */
STATUS HtmlValueAtStart(WORD signature, chunkproc_info* state);
STATUS HtmlValueRecord(const char* record, WORD signature, DWORD length, chunkproc_info* state,
                       record_out* out);
STATUS HtmlValueAtStop(chunkproc_info* state);
/* Operation 2447: an image map area (shape and keys in the second text,
 * properties in the first) after the chunk's graphic or in its map. */
STATUS ImageHotspotRecord(const char* record, WORD signature, DWORD length, chunkproc_info* state,
                          record_out* out);
STATUS ImageHotspotAtStop(chunkproc_info* state);
/* Operation 2421: the attribute (operand1) of the chunk's last identity
 * record in the result text; 2436: the properties of the target type
 * operand2 (property index operand1) as property text in the result text. */
void HtmlValueRead(const char* record, WORD signature, DWORD length, chunkproc_info* state);
void TargetPropertiesRead(const char* record, WORD signature, DWORD length, chunkproc_info* state);

/* Operation 2437: the properties (first text) applied to the records of a
 * target of type operand1, and what a graphic, section or layer lacks
 * written at its stop. */
STATUS TargetPropertyRecord(const char* record, WORD signature, DWORD length, chunkproc_info* state,
                            record_out* out);
STATUS TargetPropertiesAtStop(chunkproc_info* state);

/* ---- Sort keys ---- */
/* Operation 2: a row at each occurrence's start, its first key of the kind
 * the second text names on the records, its last record the occurrence's
 * own last one (not the record after it that ended it). */
STATUS SortRowAtStart(chunkproc_info* state);
STATUS SortKeyRecord(const char* record, WORD signature, DWORD length, chunkproc_info* state);
/* Operation 11: a row at each row start of the chunk's table (cells of
 * tables nested in it take no part), its key from the column operand1 (0:
 * any) of the kind the second text names ("TEXT", "SECTION", "TABLABEL",
 * "ROWLABEL"); with operand2 the first operand3 rows (row 0 at least) are
 * title rows and row 0 gives no text key. 263 without memory. */
STATUS SortRowKeyRecord(const char* record, WORD signature, DWORD length, chunkproc_info* state);
/* After the walk: the rows go to the chunk (replacing its earlier ones) when
 * status is 0, else they are freed. */
void HandOverSortRows(chunkproc_info* state, STATUS status);
void FreeSortEntries(LSXLsiSession* session, sort_entry* rows, WORD count);

/* ---- Text, font and paragraph values ---- */
/* Operation 9: the first text run (operand2 0) or all runs joined by the
 * first text, in the session's result text (cut at 65,340 bytes). */
STATUS GetTextRecord(const char* record, WORD signature, DWORD length, chunkproc_info* state);
/* Operation 10: the chunk's text replaced by one run of the first text
 * (operand2 bytes) in the first run's font, changed by the operation's. */
STATUS SetTextRecord(const char* record, WORD signature, DWORD length, chunkproc_info* state, record_out* out);
/* Operation 13: the font text (property operand1) of the first run in the name buffer. */
STATUS FontOfTextRecord(char* record, WORD signature, DWORD length, chunkproc_info* state);
/* Operations 95 (text direction), 14 (paragraph style text of property
 * operand1), 26 (paragraph ID) and 27 (style name): the first suitable record. */
void TextDirectionRecord(WORD signature, chunkproc_info* state);
void ParagraphStyleRecord(const char* record, WORD signature, DWORD length, chunkproc_info* state);
void ParagraphIdRecord(const char* record, WORD signature, DWORD length, chunkproc_info* state);
void StyleNameRecord(const char* record, WORD signature, DWORD length, chunkproc_info* state);

/* ---- Object properties ----
 * Operations 7, 12, 15, 16, 18, 20, 22, 24, 33, 38, 39, 41, 43 and 87: one
 * property of the chunk's first suitable object into the slot its group
 * reads; a failing formula conversion of a URL ends the walk with 257. */
bool ObjectReaderOperation(WORD operation);
/* Operations 8 (every section title), 17 (the first anchor), 21 (the first
 * action hotspot's formula, compiled in the result text; 257 without one,
 * 1028 when the chunk holds no action hotspot),
 * 23 (every button) and 44 (every target frame, or one new CDTARGET before
 * the end of a target without one): the value is operand2 bytes of the
 * first text; 263 without memory for a replacement. */
bool ObjectWriterOperation(WORD operation);
STATUS ObjectWriterRecord(char* record, WORD signature, DWORD length, chunkproc_info* state, record_out* out);
/* After the walk: kNotFound when the operation found nothing to rewrite. */
STATUS ObjectWriterOutcome(const chunkproc_info* state);
STATUS ObjectReaderRecord(const char* record, WORD signature, DWORD length, chunkproc_info* state);

/* ---- Tables and cells ----
 * Operations 35 (whether the chunk holds the cell a merge ends at: the
 * number result 1), 2393 (cell borders from a four-character code), 2397 (every
 * record withheld), 2405 (cells merged; 257 over a merged or covered cell,
 * 1150 when the new paragraph ID would pass 65,535), 2406 (cells split),
 * 2407 (a cell's borders in the result text), 2413 (table attributes from
 * a property string) and 2414 (table properties as text in the result text). */
bool TableOperation(WORD operation);
STATUS TableOperationRecord(const char* record, WORD signature, DWORD length, chunkproc_info* state,
                            record_out* out);

/* ---- Keyword fields and replacement patterns ---- */
/* The options of the CDKEYWORD at node (null: the current node; 257 without
 * one) as one CDTEXT in the keyword font, which the item's text template
 * keeps: "(x) " or "[x] " brackets unless a placeholder follows or a V4
 * hotspot begin precedes, else the selected options (selection 2 or more
 * with no node given: all). 0 when nothing was written, 1033 when the text
 * would pass the result text (nothing written), else the builder's status. */
STATUS ReplaceKeywordWithText(chunkproc_info* state, record_storage* node, WORD kind, WORD selection);
/* The pattern with its group references ($1 .. $33, not after a backslash,
 * at most groupCount) replaced by the match's groups (offsets: start and end
 * of the whole match, then of each group, in subject), written to out (size
 * bytes, NUL-ended, cut to fit); an empty pattern gives the whole match.
 * Offsets outside the subject give nothing. The length written. */
WORD GenerateBufferFromRegexPattern(char* out, size_t outSize, const char* subject, size_t subjectLength,
                                    const DWORD* offsets, int groupCount, const char* pattern);
/* The same for outside callers (C linkage): out must hold the result, at
 * most the pattern with each group reference replaced by the longest group;
 * the two numbers after the subject have no effect. The length written. */
extern "C" WORD GenerateBufferFromRegexPattern(char* out, const char* subject, WORD, WORD, const DWORD* offsets,
                                               int groupCount, const char* pattern);

/* ---- Removal ---- */
/* Operation 2366: every record of the chunk withheld but an INSIDE chunk's
 * container records, its definitions kept; the paragraph structure closed by
 * the record at which the chunk stops. */
/* Link matching (2386) and the records inside a make-link chunk (2387, 2388). */
STATUS LinkMatchRecord(char* record, WORD signature, DWORD length, chunkproc_info* state, record_out* out);
/* Frees what a matching pass kept of its keywords (null is fine). */
void DeleteKeywordAutomaton(keyword_automaton* automaton);
STATUS MakeLinkRecord(const char* record, WORD signature, DWORD length, chunkproc_info* state, record_out* out);
/* Doclinks selected by the process-wide filter rewritten as self-contained
 * link records (2362; operand1 2828 rewrites every link unchanged). */
STATUS DoclinkRecord(char* record, WORD signature, DWORD length, chunkproc_info* state, record_out* out);
/* Every occurrence of the search text (2385) made a link from the chunk's link settings. */
STATUS SearchAndLinkRecord(char* record, WORD signature, DWORD length, chunkproc_info* state, record_out* out);
/* A record that matching does not change: text records written again inside
 * their pending text envelope (which the state tracks), the rest copied.
 * replayedBrackets: a record inside a text bracket whose text is replayed
 * with it is left to that replay (the wiki pass, which writes brackets again). */
STATUS TextEnvelopeRecord(char* record, WORD signature, DWORD length, chunkproc_info* state, record_out* out,
                          bool replayedBrackets = false);
/* Text replacement (2392, 2399) in the text and what the scope in operand3
 * names; the search (2398) whose last occurrence is left in the message buffer. */
STATUS ReplaceTextRecord(char* record, WORD signature, DWORD length, chunkproc_info* state, record_out* out);
STATUS SearchTextRecord(const char* record, WORD signature, DWORD length, chunkproc_info* state);
/* Form fields removed (2430: all, or those whose whole name the pattern in
 * text_operand1 matches); hotspots (2389), links (2390) and sections (2391)
 * stripped with their content kept. */
STATUS RemoveFieldsRecord(WORD signature, chunkproc_info* state, record_out* out);
STATUS StripRecord(WORD signature, chunkproc_info* state, record_out* out);
/* A field rebuilt from its captured records and the property text (2416). */
STATUS ModifyFieldRecord(WORD signature, chunkproc_info* state, record_out* out);
/* Highlighted text (2373) and wiki links (2816). */
STATUS HighlightTextRecord(const char* record, WORD signature, DWORD length, chunkproc_info* state,
                           record_out* out);
STATUS WikiLinkRecord(char* record, WORD signature, DWORD length, chunkproc_info* state, record_out* out);
STATUS RemoveRecord(const char* record, WORD signature, DWORD length, chunkproc_info* state, record_out* out);
STATUS RemoveAtStop(WORD signature, chunkproc_info* state);
/* ---- Copies of rich text ---- */
/* Operations 2355 (a row of the chunk's table), 2356-2358, 2808, 2809
 * (another chunk, item or design element's body) and 2396 (sorted rows):
 * at the chunk's start (insertion form, a sorted row), on each record
 * inside it, and at its stop (append form). */
bool CopyOperation(WORD operation);
STATUS CopyAtStart(chunkproc_info* state);
STATUS CopyChunkRecord(char* record, WORD signature, DWORD length, chunkproc_info* state, record_out* out);
STATUS CopyAtStop(WORD signature, chunkproc_info* state);

/* ---- Files and HTML brought in ---- */
/* Operations 2352 (a file by its format), 2448 (HTML) and 2812 (an
 * attached file): kBadPath for a file outside the import folder. */
STATUS ImportFile(chunkproc_info* state);
STATUS ImportHTML(chunkproc_info* state);
STATUS AttachFile(chunkproc_info* state);

/* The per-record actions of the probes and statistics; status 546 ends the
 * walk as a success. */
STATUS ProbeChunkRecord(const char* record, WORD signature, DWORD length, chunkproc_info* state);

/* The export name of a graphic (CDIMAGEHEADER or CDBITMAPHEADER): the
 * requested name when it names the image's type, else it (or the item's file
 * name cut before ".cd") with the type's extension. */
void GraphicExportName(const char* requested, const char* itemFile, WORD signature, WORD imageType, char* out,
                       size_t size);
/* Checks (2823) or repairs (2822) the picture run a CDGRAPHIC, or a BEGIN
 * of one, starts; a run the repair wrote is withheld from the walk, and the
 * report lines become the chunk's first event text. Under 2822 the result
 * is 0 whatever the run's status. */
STATUS GraphicRunRecord(char* record, WORD signature, DWORD length, chunkproc_info* state, record_out* out);
/* The path in the data directory's export folder for a graphic's file name:
 * 0, or kBadPath (logged with its reason) for a name ConfinedPath refuses
 * and, for a whole name (extension added), one a file already has: an
 * export creates new files only. Only for a whole name, about to be
 * written, are the folders on its way made. */
STATUS GraphicExportAllowed(const char* name, char* path, size_t size, bool whole);
/* Operation 2367 at one record: the first image writes its file, named by
 * text_operand1 or, without one, after the item's own file. */
STATUS ExportGraphicRecord(const char* record, WORD signature, DWORD length, chunkproc_info* state);

/* ---- A chunk's graphics and attachments (graphic_props.cpp, encoded.cpp) ----
 * Properties of a chunk's graphic and file hotspots, the move of image data
 * between inline records and a CD storage attachment, bitmaps turned into
 * GIF images, display sizes reset from the image, and the image or
 * attachment data handed out encoded or into a zip store. */

/* One record of operation 29, 31, 50-53, 66-68, 78, 79, 86, 90-94, 2807 or
 * 2827 (keep: the length the engine writes of the record, 0 to withhold it). */
STATUS GraphicPropertyRecord(char* record, WORD signature, DWORD length, chunkproc_info* state, DWORD* keep);
/* After the rewrite of operation 68 (status: the operation's so far): on
 * success the objects brought inline are detached from the note; on failure
 * the objects it stored are deleted and the chain's marks cleared, so the
 * note stays as it was. The operation's status. */
STATUS FinishGraphicStorage(chunkproc_info* state, STATUS status);
/* One record of operation 2825 (encoded value), 73 (image into a zip store)
 * or 76 (attachments into a zip store). */
STATUS EncodedValueRecord(char* record, WORD signature, DWORD length, chunkproc_info* state);

#endif
