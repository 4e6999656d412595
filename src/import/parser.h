/* The parser: HTML Tidy behind an adapter. Input comes from the import's own
 * character stream; the parsed tree is copied into the import's own tree and
 * text buffer, and the Tidy document is released at once. The settings are
 * one process-wide record, applied to every parse; they persist between
 * imports. */
#ifndef TOLVO_IMPORT_PARSER_H
#define TOLVO_IMPORT_PARSER_H

#include <vadav/types.h>

#include "import/stream.h"
#include "import/tree.h"
#include "render/entities.h"

struct html_parser_settings {
    DWORD indent_content;
    DWORD smart_indent;
    DWORD xml_tags;
    DWORD xhtml;
    DWORD hide_end_tags;
    DWORD upper_case_tags;
    DWORD make_clean;
    DWORD char_encoding; /* ENC_*; UTF-8 at process start */
    DWORD num_entities;
    DWORD write_back;
    DWORD only_errors;
    DWORD quiet;
    DWORD burst_slides;
    DWORD raw_out;
    DWORD wrap_length;
    DWORD word2000;
    DWORD logical_emphasis;
    DWORD drop_font_tags;
    DWORD xml_pi;
    DWORD xml_out;
    DWORD quote_ampersand;
    DWORD total_warnings;
    DWORD total_errors;
    DWORD initialized; /* the tables are built */
};
extern html_parser_settings html_settings;

/* The log line of a refused deep document. */
#define HTML_DEPTH_REFUSAL "HTML import refused: elements nested deeper than 1000 levels"
/* Most attributes one element may hold, and the most work on the
 * attributes of all: the parser's time grows with the square of each
 * element's count and, for names it does not know, some microseconds with
 * every one (1024 elements of 256, or half a million in all, take some
 * seconds).
 * With the log lines of their refusals. */
#define HTML_MAX_ATTRIBUTES 256
#define HTML_MAX_ATTRIBUTE_SQUARES (1024ull * 256 * 256)
#define HTML_MAX_ALL_ATTRIBUTES 500000ull
#define HTML_ATTRIBUTES_REFUSAL "HTML import refused: an element holds more than 256 attributes"
#define HTML_ATTRIBUTE_WORK_REFUSAL \
    "HTML import refused: its elements hold too many attributes to parse (more than 500000, or 1024 elements of 256)"
#define HTML_RUNAWAY_REFUSAL \
    "HTML import refused: the parser kept growing the document past its memory budget (malformed markup)"

/* Builds the tables when missing (mode 1), or resets the per-parse settings
 * and counters (mode 0). */
void InitHTMLExtract(int mode);
/* Releases the tables; the next import builds them again. */
void DeInitHTMLExtract();

/* Reads the whole stream, refuses a document nested deeper than the cap,
 * parses it (as XML with xml_tags; HTML gets the library's clean-up passes,
 * with its Word 2000 clean-up when asked) and copies the tree into the
 * lexer's text buffer and own nodes. 0 with *root set; 257 for a deep
 * document (logged); 263 without memory. The lexer counts this document's
 * errors and warnings. */
STATUS ParseIntoTree(Lexer* lexer, Node** root, bool word2000_cleanup = false);

/* The attributes of the start tags of markup: the most one holds, all of
 * them, and the sum of their counts' squares. */
struct markup_attributes {
    DWORD most = 0;
    unsigned long long all = 0;
    unsigned long long squares = 0;
};
/* Nesting of open elements in markup, for the depth refusal: the deepest
 * level seen, stopping once above cap; the attributes of the start tags
 * seen are counted into *attributes when it is given. */
DWORD MarkupNestingDepth(const char* bytes, size_t length, DWORD cap, markup_attributes* attributes = nullptr);

/* Decodes one UTF-8 character at *at (advancing it); a byte that leads
 * nothing is its own value. */
DWORD NextUtf8(const unsigned char* text, size_t length, size_t* at);

/* EntityName, the entity table's name of a character, is render/entities.h's. */

#endif
