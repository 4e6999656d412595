/* The table builder: GenerateTable writes a whole new table (paragraph,
 * pre-table records, table begin, cells with their paragraph definitions and
 * content, table end) through the record sink from a table property string
 * and the per-column layout. */
#ifndef TOLVO_RECORDS_TABLES_H
#define TOLVO_RECORDS_TABLES_H

#include "records/fonts.h"
#include "records/sink.h"

#define TABLE_COLUMN_SLOTS 64
#define TABLE_WORK_BUFFER 4096
/* Signature of the border image reference that follows an IMAGE border. */
#define SIG_CD_BORDER_IMAGE_REF 0xFF5B

/* The column layout the chunk's AppendTable leaves in the session. */
struct table_layout {
    WORD table_column_widths[TABLE_COLUMN_SLOTS];            /* twips */
    WORD table_column_fixed[TABLE_COLUMN_SLOTS];             /* non-zero: fixed width */
    const char* table_column_properties[TABLE_COLUMN_SLOTS]; /* cell property string or null */
    WORD table_total_width;                                  /* twips */
};

/* Writes a cell's background image (resource type 3, class 19, the image
 * name, the cell property string); the image resource builder fills it in. */
typedef STATUS (*TableImageWriter)(void* owner, const char* name, const char* cellProperties,
                                   cd_generation_context* context);

/* The operation's state that the table builder reads and writes: what the
 * chunk engine's operation record holds for it. */
struct table_build {
    LSXLsiSession* session;
    cd_generation_context* context; /* the operation's record output */
    const char* properties;         /* table property string, or null */
    int table_level;                /* nesting level of the table the walk is in */
    BYTE paragraph_template[2];     /* CDPARAGRAPH (0x81, 2) */
    BYTE* text_template;            /* the item's 8-byte CDTEXT header; cell fonts change it */
    body_context* chain;            /* the item's loaded records, or null */
    const font_face_list* faces;    /* the item's fonts, or null */
    const table_layout* layout;     /* null: no widths, no cell strings */
    const BYTE* hide_formula;       /* compiled hide-when formula, or null */
    WORD hide_formula_length;
    TableImageWriter image_writer; /* null: background images are not written */
    void* image_owner;
    /* Out: the PABID that got a hide-when record, and whether one was written. */
    WORD changed_pabid;
    DWORD hide_written;
};

/* Process-wide: columns sized in proportion, and hide-when records written. */
extern DWORD global_adjustable_table;
extern DWORD global_hideformula_table;

/* 0; 257 for a missing build, context, session or text template, or for a column or row
 * count of 0 or above 255; 263 when the work buffer cannot be had; or the
 * status of the sink or builder call that failed. */
STATUS GenerateTable(WORD columns, WORD rows, table_build* build);

#endif
