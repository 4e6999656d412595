/* The import's character source for the parser (text in memory, a file, or
 * the text held in the records of a loaded rich-text item) and the output
 * sink that writes printed HTML into a caller's buffer, spilling into a
 * temporary file when the buffer is full. */
#ifndef TOLVO_IMPORT_STREAM_H
#define TOLVO_IMPORT_STREAM_H

#include <cstdio>

#include <vadav/types.h>

struct body_context;
struct record_storage;
struct html_lexer;

/* Input encodings. */
#define ENC_RAW 0u
#define ENC_ASCII 1u
#define ENC_LATIN1 2u
#define ENC_UTF8 3u
#define ENC_ISO2022 4u
#define ENC_MAC 5u

/* ReadCharFromStream's end mark. */
#define END_OF_STREAM (-1)

struct html_input {
    DWORD iso2022_state;
    DWORD pushed;
    DWORD nbsp; /* the character just read stands for a non-breaking space */
    int pushed_char;
    DWORD tabs;
    DWORD lastcol;
    DWORD curcol;
    DWORD curline;
    DWORD encoding;
    FILE* file;
    const char* text;
    DWORD text_length;
    DWORD position;
    body_context* body;
    body_context* second;
    html_lexer* lexer;
    /* Walk over a body's records: the current record and its unread text. */
    record_storage* record;
    const BYTE* record_text;
    DWORD record_left;
    DWORD text_seen;   /* a record with text has been met */
    DWORD records_done;
    DWORD end_blank;   /* the blank owed for the end of input was delivered */
    DWORD end_of_file; /* the blank standing for the end of the input */
};

/* Input streams (C++ heap); null without memory, or for a null source. The
 * encoding is the parser's current input encoding. */
html_input* OpenInputFromText(const char* text, DWORD length);
html_input* OpenInputFromBodyContext(body_context* body, body_context* second);
html_input* OpenInput(FILE* file);
void FreeInputStream(html_input* in);
/* The next character of the stream, or END_OF_STREAM. */
int ReadCharFromStream(html_input* in);

/* Output into a caller's buffer. */
struct html_output {
    DWORD encoding;
    DWORD iso2022_state;
    FILE* file;
    char* buffer;
    DWORD size;
    DWORD position;
    char temp_name[256];
    char temp_path[256];
    STATUS status; /* a spill that found no free temporary name */
    /* Text printed once right after the body start tag, then emptied. */
    const char* after_body;
    DWORD after_body_length;
};

/* Prepares output into buffer (size bytes); null when an argument is missing. */
html_output* OpenOutputForText(html_output* output, char* buffer, DWORD size);
/* Writes one byte; once the buffer is full its bytes move to a new temporary
 * file whose name then stands at the buffer's start. */
void Orvek_putc(unsigned int byte, html_output* output);
/* Closes a spill file. */
void CloseOutput(html_output* output);

#endif
