/* Small tests on option texts: bare flag words, word starts and whole words,
 * inline CSS declarations and comma-separated lists. No state. */
#ifndef TOLVO_SESSION_WORDS_H
#define TOLVO_SESSION_WORDS_H

#include <stddef.h>

#include <vadav/types.h>

/* Destination size of NthElementInCommaDelimitedList (100 bytes + NUL). */
#define COMMA_ELEMENT_SIZE 101

const char* ExtractFlag(const char* text, const char* word);
const char* CheckAlphaStart(const char* text, const char* word);
const char* CheckAlphaToken(const char* text, const char* word);

BOOL CSSPropertyExists(const char* style, const char* name);
/* The value after the colon up to the next semicolon, blanks kept; dest holds
 * destSize bytes with the terminator and a longer value is cut. */
BOOL ExtractCSSProperty(const char* style, const char* name, char* dest, size_t destSize);

WORD NthElementInCommaDelimitedList(const char* list, WORD length, WORD n, char* dest);
WORD ElementsInCommaDelimitedList(const char* list, WORD length);
BOOL ElementExistsInCommaDelimitedList(const char* list, WORD length, const char* word, WORD wordLength);

#endif
