/* Property strings: the blank-separated Key=value option texts that every
 * engine operation takes. Key search, value extraction, the marked-pair index,
 * typed readers and the in-place editors. No state, no allocation. */
#ifndef TOLVO_SESSION_PROPS_H
#define TOLVO_SESSION_PROPS_H

#include <vadav/types.h>

/* Default destination limit of the readers without a _s suffix: the
 * destination holds this many bytes plus the terminator. */
#define PROPERTY_MAX_VALUE 4095

/* Capacity the export engine gives to MarkPropertyPairs: every pair a
 * 1024-byte option string can hold (a pair takes at least four bytes), so
 * that the options a caller adds never push out those of the request. */
#define PROPERTY_MARK_CAPACITY 256

/* Case-insensitive (ASCII) search; the result points into text or is null. */
const char* stristr(const char* text, const char* pattern);
char* stristr(char* text, const char* pattern);

/* Keys are passed with their equals sign ("Width="). A value is quoted by ',
 * ", | or ~, or runs to the next blank. The destination holds maxLength + 1
 * bytes and is written only when the key is present. */
BOOL ExtractProperty_s(const char* props, const char* key, char* dest, WORD maxLength);
BOOL ExtractProperty(const char* props, const char* key, char* dest);
BOOL ExtractEnvironmentVarOrProperty(const char* props, const char* variable, const char* key, char* dest);

/* One pass over the text records up to capacity key starts and key lengths
 * (equals sign included); values are skipped whole. The index points into
 * props, which must not change while the index is used. */
WORD MarkPropertyPairs(const char* props, const char** keys, WORD* keyLengths, WORD capacity);
BOOL ExtractMarkedProperty_s(const char* const* keys, const WORD* keyLengths, WORD count, const char* key,
                             char* dest, WORD maxLength);
BOOL ExtractMarkedProperty(const char* const* keys, const WORD* keyLengths, WORD count, const char* key,
                           char* dest);

/* Accepts every text (nothing in the system validates option texts). */
WORD ValidateProperties(const char* props, DWORD mode, void* reserved);

/* Typed readers. The scratch buffer holds the reader's limit plus one byte:
 * 11 for the BOOL, DWFlagsBOOL and WORD readers, 21 for DWORD, 61 for the
 * marked W/DWFlags twins, 4096 for the other plain flag readers. */
#define PROPERTY_SCRATCH_SIZE 4096

BOOL ExtractPropertyBOOL(const char* props, const char* key, char* scratch, BOOL def);
DWORD ExtractPropertyDWFlagsBOOL(const char* props, const char* key, char* scratch, DWORD bit, DWORD current);
WORD ExtractPropertyWFlagsBOOL(const char* props, const char* key, char* scratch, WORD bit, WORD current);
WORD ExtractPropertyWFlags(const char* props, const char* key, char* scratch, WORD bit, WORD current,
                           const char* yesText, const char* noText);
DWORD ExtractPropertyDWFlags(const char* props, const char* key, char* scratch, DWORD bit, DWORD current,
                             const char* yesText, const char* noText);
DWORD ExtractPropertyDWORD(const char* props, const char* key, char* scratch, DWORD minimum, DWORD maximum,
                           DWORD def);
WORD ExtractPropertyWORD(const char* props, const char* key, char* scratch, WORD minimum, WORD maximum,
                         WORD def);

BOOL ExtractMarkedPropertyBOOL(const char* const* keys, const WORD* keyLengths, WORD count, const char* key,
                               char* scratch, BOOL def);
DWORD ExtractMarkedPropertyDWFlagsBOOL(const char* const* keys, const WORD* keyLengths, WORD count,
                                       const char* key, char* scratch, DWORD bit, DWORD current);
WORD ExtractMarkedPropertyWFlags(const char* const* keys, const WORD* keyLengths, WORD count, const char* key,
                                 char* scratch, WORD bit, WORD current, const char* yesText,
                                 const char* noText);
DWORD ExtractMarkedPropertyDWFlags(const char* const* keys, const WORD* keyLengths, WORD count,
                                   const char* key, char* scratch, DWORD bit, DWORD current,
                                   const char* yesText, const char* noText);
DWORD ExtractMarkedPropertyDWORD(const char* const* keys, const WORD* keyLengths, WORD count, const char* key,
                                 char* scratch, DWORD minimum, DWORD maximum, DWORD def);
WORD ExtractMarkedPropertyWORD(const char* const* keys, const WORD* keyLengths, WORD count, const char* key,
                               char* scratch, WORD minimum, WORD maximum, WORD def);

/* In-place editors. EliminateProperty blanks or removes the pair and trims
 * trailing blanks and line feeds. SemiExtractProperty NUL-terminates the value
 * inside the text and hands back the byte it replaced in *saved (0: none); the
 * caller puts it back at the end of the returned value when done. */
BOOL EliminateProperty(char* props, const char* key);
char* SemiExtractProperty(char* props, const char* key, char* saved);

/* Walks the occurrences of key and stops at the first value that begins with
 * prefix (and continues with match, when given). dest holds maxLength + 1
 * bytes; without a prefix the first value is taken. */
BOOL ExtractIterativeProperty_s(const char* props, const char* key, const char* prefix, const char* match,
                                char* dest, WORD maxLength);
BOOL ExtractIterativeProperty(const char* props, const char* key, const char* prefix, const char* match,
                              char* dest);

/* Texts of the form "Name: value". Here dest holds maxLength bytes with the
 * terminator (a longer value is cut to maxLength - 1); 0 means no limit. */
BOOL ExtractColonProperty_s(const char* text, DWORD anchored, const char* key, char* dest, WORD maxLength);
BOOL ExtractColonProperty(const char* text, DWORD anchored, const char* key, char* dest);

#endif
