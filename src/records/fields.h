/* The field builder and field set-up: SetupFieldData fills the five field
 * records of a chunk (CDFIELD, CDEXTFIELD, CDEXT2FIELD, CDEMBEDDEDCTL,
 * CDIDNAME) from the arguments of a field-creating or field-changing call and
 * a property string; GenerateField writes them, with the field's JavaScript
 * events, through the record sink and registers the field in the note (its
 * "$Fields" entry, its placeholder item, its VidedaScript source item). */
#ifndef TOLVO_RECORDS_FIELDS_H
#define TOLVO_RECORDS_FIELDS_H

#include <vadav/types.h>

#include "records/builders.h"

class LSXLsiSession;
struct chunkproc_info;

/* Fixed parts of the field records. */
#define CDFIELD_FIXED 40
#define CDEXTFIELD_FIXED 20
#define CDEXT2FIELD_FIXED 88
#define CDEMBEDDEDCTL_SIZE 36
/* Field names are cut to this many characters. */
#define FIELD_NAME_MAX 63
/* The VidedaScript source and one event's code are assembled in the session's
 * message buffer and result text: longer ones are refused before anything is
 * written. */
#define FIELD_SCRIPT_MAX 4095
#define FIELD_EVENT_CODE_MAX 65323

/* create 1 builds new records in zeroed buffers, 0 changes those there. The
 * formula lengths 0 mean none; fontText is applied only when create is 0 (with
 * the chunk's item for face names). controlSize enables the control size keys.
 * 0, the compiler's status of a formula that does not compile (the records
 * then partly filled), 257 for missing buffers or records that would not fit
 * their buffers. */
STATUS SetupFieldData(DWORD create, LSXLsiSession* session, const char* name, const char* type,
                      const char* kind, const char* defaultFormula, WORD defaultLength,
                      const char* translationFormula, WORD translationLength, const char* validationFormula,
                      WORD validationLength, const char* fontText, const char* choices,
                      WORD choicesFormulaLength, const char* description, const char* properties,
                      DWORD switch1, DWORD controlSize, rtchunk_build_data* chunk);

/* Mode "Modify" registers nothing, nor does "Render" (a form's field copied
 * only to be rendered with a document's values); "Raw" keeps a taken name;
 * "Add", "Copy" and other texts find a free one. Returns 0; the status of a record that the
 * sink refused, or of the "$Fields" or placeholder append, which end the
 * field there; 257 for a state without the chunk's field records, or a script
 * or event code too long for its buffer (nothing written). */
STATUS GenerateField(const char* name, const char* fontText, DWORD wrap, const char* mode,
                     chunkproc_info* info);

/* The field's value for the note as text in the session's scratch (length
 * in scratch_length): the stored item, or for computed fields and fields
 * that cannot be edited without one, the default-value formula's result
 * (revised with the engine's operand3 when its bit 0x1 is set), formatted by
 * the field's number, time and list settings; ext2, the field's CDEXT2FIELD
 * or null, gives its date and time display. With store set a computed
 * result is appended to the note, unless the field is computed for display.
 * 0, or 257 without a field record; failed calls leave the text as far as it
 * got. */
STATUS ComputeFieldValueToFormulaString(LSXLsiSession* session, chunkproc_info* context, NOTEHANDLE note,
                                        record_storage* field_node, void* reserved, record_storage* ext2,
                                        DWORD store);

/* The byte ComputeFieldValueToFormulaString joins a list value's elements
 * with, by the field's display separator (a zero byte for new lines). */
char FieldValueSeparator(const record_storage* field_node);

/* A formula's result for the note as text in buffer (size bytes), from its
 * start or, with append, after the text there: compute, a running
 * computation, or else formula (formulaLength bytes; compiled already when
 * compiled is set). Text through the session's output character set with
 * zero bytes by lineBreakMode (0 unchanged, 1 LF, 2 CR LF, 4 a blank, others
 * dropped); lists joined by ";" or, with listSeparator, "];["; numbers in the
 * shortest form that reads back exact (number lists by ","); times as ISO 8601 in dateMode, or the text form
 * when that mode is none of them. With itemName a text, number or number
 * list result is also stored in that item of the note. resultType, when
 * given, receives the result's type. 0 (also when the evaluation fails: the
 * buffer is then unchanged); 1028 for a missing note, buffer, size or
 * formula; the compiler's status; 1033 when the result does not fit (the
 * buffer then ends at the write position). Lists stop at the room left. */
WORD CopyComputedValueToBuffer2(LSXLsiSession* session, NOTEHANDLE note, const char* formula, WORD formulaLength,
                                HCOMPUTE compute, WORD* resultType, char* buffer, WORD size, BOOL append,
                                WORD dateMode, BOOL compiled, int lineBreakMode, BOOL listSeparator,
                                const char* itemName);
/* The same with line breaks unchanged, ";" between entries and no item. */
WORD CopyComputedValueToBuffer(LSXLsiSession* session, NOTEHANDLE note, const char* formula, WORD formulaLength,
                               HCOMPUTE compute, WORD* resultType, char* buffer, WORD size, BOOL append,
                               WORD dateMode, BOOL compiled);

#endif
