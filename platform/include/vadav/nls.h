/* Character sets: LMBCS (the server's own text encoding) measured and
 * translated to and from Unicode and other character sets, through ICU's
 * converters; international text comparison. */
#ifndef VADAV_NLS_H
#define VADAV_NLS_H

#include <vadav/types.h>

VADAV_BEGIN

typedef WORD NLS_STATUS;
#define NLS_SUCCESS 0
#define NLS_BADPARM 1         /* null pointer, unknown NLS_PINFO, bad length */
#define NLS_BUFFERTOOSMALL 2  /* output cut at a whole character */
#define NLS_CHARSETNOTFOUND 3 /* no converter for the character set id */
#define NLS_INVALIDDATA 4     /* the source could not be decoded at all */

/* A loaded character set. Pointers stay valid for the life of the process;
 * NLS_unload_charset only balances NLS_load_charset. */
typedef struct NLS_INFO NLS_INFO;
typedef NLS_INFO* NLS_PINFO;

/* A length meaning "up to the terminating NUL". */
#define NLS_NULLTERM 0xFFFF

/* Character-set ids (CSIDs) with a converter here. */
#define NLS_CS_ASCII 0x001F
#define NLS_CS_ISO8859_1 0x0020
#define NLS_CS_ISO8859_2 0x0021
#define NLS_CS_ISO8859_5 0x0024
#define NLS_CS_ISO8859_7 0x0026
#define NLS_CS_ISO8859_9 0x0028
#define NLS_CS_EUC 0x0017 /* EUC-JP */
#define NLS_CS_BIG5 0x001A
#define NLS_CS_GBK 0x001B
#define NLS_CS_SJIS 0x001C
#define NLS_CS_WINDOWS_1250 0x0050 /* 0x0050-0x0058: windows-1250 to windows-1258 */
#define NLS_CS_WINDOWS_1252 0x0052
#define NLS_CS_THAI 0x0090
#define NLS_CS_UNICODE 0x00A0 /* UTF-16, low byte first */
#define NLS_CS_UTF7 0x00AA
#define NLS_CS_UTF8 0x00AB
#define NLS_CS_LMBCS 0x0100
#define NLS_CS_ISO2022JP 0x0CCC
#define NLS_CS_EUCKR 0x0CE7
#define NLS_CS_KOI8 0x0CEC
#define NLS_CS_ISO8859_15 0x0D1F

NLS_STATUS NLS_load_charset(WORD csid, NLS_PINFO* retInfo);
NLS_STATUS NLS_unload_charset(NLS_PINFO info);
/* The LMBCS character set (never unloaded). */
NLS_PINFO OSGetLMBCSCLS(void);

/* Bytes that numChars characters of str occupy in the info's character set
 * (null info: LMBCS). A zero byte counts as a one-byte character, except
 * with numChars NLS_NULLTERM, which measures up to and including the NUL
 * (for character set 160, the first whole zero unit).
 * In LMBCS a pair of 0x14 sequences holding a surrogate pair is one
 * character of 6 bytes. A lead byte followed by a NUL is a cut character
 * that ends before the NUL (no multi-byte character holds a zero byte). */
NLS_STATUS NLS_string_bytes(const BYTE* str, WORD numChars, WORD* retBytes, NLS_PINFO info);
/* Characters in numBytes bytes of str (NLS_NULLTERM: up to the NUL, which is
 * not counted); a character cut by the end counts as one. A null text with
 * no length is empty, in the other calls too. */
NLS_STATUS NLS_string_chars(const BYTE* str, WORD numBytes, WORD* retChars, NLS_PINFO info);
/* TRUE when c starts a character of more than one byte. */
BOOL NLS_isleadbyte(BYTE c, NLS_PINFO info);
/* TRUE when the character at ch is alphabetic (FALSE for null). */
BOOL NLS_isalpha(const BYTE* ch, NLS_PINFO info);

/* NLS_translate control flags. Without a source flag the source is in the
 * info's character set, without a target flag the target is. */
#define NLS_NONULLTERMINATE 0x0001
#define NLS_NULLTERMINATE 0x0002 /* add a NUL after the output when there is room */
#define NLS_STRIPUNKNOWN 0x0004  /* drop characters the target lacks (else "?") */
#define NLS_TARGETISLMBCS 0x0008
#define NLS_SOURCEISLMBCS 0x0010
#define NLS_TARGETISUNICODE 0x0020  /* UTF-16, low byte first */
#define NLS_SOURCEISUNICODE 0x0040  /* UTF-16, low byte first */
#define NLS_TARGETISPLATFORM 0x0080 /* the info's character set */
#define NLS_SOURCEISPLATFORM 0x0100 /* the info's character set */

/* Translates srcLength bytes (NLS_NULLTERM: up to the NUL, or the 0x0000
 * unit for a UTF-16 source) into target, whose size *targetLength gives;
 * *targetLength receives the bytes written. Characters the target cannot
 * hold become "?". When the output does not fit it is cut after the last
 * whole character and NLS_BUFFERTOOSMALL is returned. */
NLS_STATUS NLS_translate(const BYTE* source, WORD srcLength, BYTE* target, WORD* targetLength, WORD flags,
                         NLS_PINFO info);

/* OSTranslate modes; the platform's native character set is UTF-8. */
#define OS_TRANSLATE_NATIVE_TO_LMBCS 0
#define OS_TRANSLATE_LMBCS_TO_NATIVE 1
#define OS_TRANSLATE_LOWER_TO_UPPER 3 /* LMBCS in and out */
#define OS_TRANSLATE_UPPER_TO_LOWER 4
#define OS_TRANSLATE_UNACCENT 5
#define OS_TRANSLATE_LMBCS_TO_UTF8 22
#define OS_TRANSLATE_UTF8_TO_LMBCS 23
#define OS_TRANSLATE_LMBCS_TO_UNICODE 20
#define OS_TRANSLATE_UNICODE_TO_LMBCS 21

/* Translates inLength bytes of in; returns the bytes written to out (at most
 * outLength, cut after a whole character; a NUL follows when there is room
 * and is not counted). 0 for bad arguments or an unknown mode. */
WORD OSTranslate(WORD mode, const char* in, WORD inLength, char* out, WORD outLength);

/* Compares two LMBCS texts by the root collation (lengths may be
 * NLS_NULLTERM; null texts are empty). <0, 0 or >0. Without flags, case and
 * accents do not count. */
#define INTL_ACCENT_SENSITIVE 0x0001
#define INTL_CASE_SENSITIVE 0x0002
int IntlTextCompare(const void* text1, WORD length1, const void* text2, WORD length2, DWORD flags);

VADAV_END

#endif
