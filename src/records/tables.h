/* The table builder: GenerateTable writes a whole new table (paragraph,
 * pre-table records, table begin, cells with their paragraph definitions and
 * content, table end) through the record sink from a table property string
 * and the per-column layout. */
#ifndef TOLVO_RECORDS_TABLES_H
#define TOLVO_RECORDS_TABLES_H

#include "records/sink.h"

#define TABLE_WORK_BUFFER 4096
/* Signature of the border image reference that follows an IMAGE border. */
#define SIG_CD_BORDER_IMAGE_REF 0xFF5B

struct chunkproc_info;

/* The table builder reads from the engine state the table property string
 * (text_operand1, may be null), the nesting level (table_level), the
 * paragraph template and the font scratch, and writes through its generation
 * context; from the item its text template (which cell fonts change), font
 * table and loaded chain; from the session the column layout (table) and,
 * while its hide_formula switch is set, a compiled hide-when formula in the
 * message buffer (a u16 length, then the formula). The PABID that got a
 * hide-when record and the mark that one was written go back into the engine
 * state (changed_pabid, hide_written). */


/* 0; 257 for a state without item or session, or for a column or row count
 * of 0 or above 255; 263 when the work buffer cannot be had; or the status of
 * the sink or builder call that failed. */
STATUS GenerateTable(WORD columns, WORD rows, chunkproc_info* info);

#endif
