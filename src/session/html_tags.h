/* The tag table of HTML: the elements of HTML 4 and the legacy elements the
 * import's parser knows, the two image elements of Word documents, each with
 * its content model; the rows the import tests by identity. The collection
 * export asks it whether an item name is a tag name. */
#ifndef TOLVO_SESSION_HTML_TAGS_H
#define TOLVO_SESSION_HTML_TAGS_H

#include <vadav/types.h>

/* Content-model bits the import tests. */
#define CM_EMPTY 0x000001u
#define CM_HTML 0x000002u
#define CM_HEAD 0x000004u
#define CM_BLOCK 0x000008u
#define CM_INLINE 0x000010u
#define CM_LIST 0x000020u
#define CM_DEFLIST 0x000040u
#define CM_TABLE 0x000080u
#define CM_ROWGRP 0x000100u
#define CM_ROW 0x000200u
#define CM_FIELD 0x000400u
#define CM_OBJECT 0x000800u
#define CM_PARAM 0x001000u
#define CM_FRAMES 0x002000u
#define CM_HEADING 0x004000u
#define CM_OPT 0x008000u
#define CM_IMG 0x010000u
#define CM_MIXED 0x020000u
#define CM_NO_INDENT 0x040000u
#define CM_OBSOLETE 0x080000u
#define CM_NEW 0x100000u
#define CM_OMITST 0x200000u
/* An element that always begins on a line of its own. */
#define CM_PARAGRAPH_BLOCK 0x400000u

/* One row of the tag table. */
struct tag_row {
    const char* name;
    DWORD versions;
    DWORD model;
    void* parser;
    void* chkattrs;
};

extern const tag_row* tag_a;
extern const tag_row* tag_abbr;
extern const tag_row* tag_acronym;
extern const tag_row* tag_b;
extern const tag_row* tag_blockquote;
extern const tag_row* tag_body;
extern const tag_row* tag_br;
extern const tag_row* tag_button;
extern const tag_row* tag_center;
extern const tag_row* tag_code;
extern const tag_row* tag_col;
extern const tag_row* tag_colgroup;
extern const tag_row* tag_div;
extern const tag_row* tag_dl;
extern const tag_row* tag_em;
extern const tag_row* tag_font;
extern const tag_row* tag_form;
extern const tag_row* tag_h1;
extern const tag_row* tag_h2;
extern const tag_row* tag_h3;
extern const tag_row* tag_h4;
extern const tag_row* tag_h5;
extern const tag_row* tag_h6;
extern const tag_row* tag_head;
extern const tag_row* tag_hr;
extern const tag_row* tag_html;
extern const tag_row* tag_i;
extern const tag_row* tag_img;
extern const tag_row* tag_input;
extern const tag_row* tag_kbd;
extern const tag_row* tag_li;
extern const tag_row* tag_link;
extern const tag_row* tag_meta;
extern const tag_row* tag_ol;
extern const tag_row* tag_p;
extern const tag_row* tag_pre;
extern const tag_row* tag_samp;
extern const tag_row* tag_script;
extern const tag_row* tag_span;
extern const tag_row* tag_strong;
extern const tag_row* tag_style;
extern const tag_row* tag_table;
extern const tag_row* tag_tbody;
extern const tag_row* tag_td;
extern const tag_row* tag_textarea;
extern const tag_row* tag_tfoot;
extern const tag_row* tag_th;
extern const tag_row* tag_thead;
extern const tag_row* tag_title;
extern const tag_row* tag_tr;
extern const tag_row* tag_tt;
extern const tag_row* tag_ul;
extern const tag_row* tag_v_imagedata;
extern const tag_row* tag_w_wrap;

/* The row of an element name (case-sensitive), or null. */
const tag_row* LookupTag(const char* name);
/* 1 when text names a row of the tag table (case-sensitive), else 0. */
int IsThisATag(const char* text);

#endif
