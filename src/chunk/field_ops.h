/* The per-record actions on a form's fields: the document's values rendered
 * in place of the field groups (operation 88), and the rich-text fields
 * switched to a browser editor (71) or to storing rich text rather than
 * MIME (72). For the engine's own files. */
#ifndef TOLVO_CHUNK_FIELD_OPS_H
#define TOLVO_CHUNK_FIELD_OPS_H

#include <vadav/types.h>

#include "chunk/engine.h"

constexpr WORD kRenderFields = 88, kFieldsToEditor = 71, kFieldToNotMime = 72;

/* Operation 88: a field group (CDFIELD, CDEXTFIELD, CDEXT2FIELD and
 * CDEMBEDDEDCTL, bracketed by CDBEGIN/CDEND or not) becomes the document's
 * value (operand2 the document's note, else the item's evaluation note;
 * operand3 the formula flags): a keyword record with the value's choices
 * selected, a combo or list box, a colour, time-zone or text control, or
 * the value as text, then an identity record naming the field. Rich-text
 * and MIME fields pass. The group's other records are not written again. */
STATUS RenderFieldRecord(char* record, WORD signature, DWORD length, chunkproc_info* state, record_out* out);

/* The formula flags operation 88 is run with, from "FormulaTrue=": 0 when
 * absent; else 1 with the evaluations the value names ("all" 191, "none",
 * or any of new 2, load 4, calc/comput 8, mail 16, save 32, edit 48, this 128). */
class LSXLsiSession;
DWORD FormulaTrueFlags(LSXLsiSession* session, const char* properties);

/* Operation 71 (operand1 the switch): a rich-text field flagged in its
 * CDEXTFIELD gets the browser editor ("$HTMLCode", "$HTMLHeadTag"); switching
 * on also renames it with "_EF" and a zero byte, listed in "$Fields". The
 * name handled last goes to the message buffer. */
STATUS EditorSwitchRecord(char* record, WORD signature, DWORD length, chunkproc_info* state, record_out* out);
/* Operation 72: the MIME field named by the first text (operand1 bytes,
 * any case) stores rich text (DataType 1). */
void NotMimeRecord(char* record, WORD signature, DWORD length, chunkproc_info* state);

#endif
