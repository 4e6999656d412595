/* Text into the platform character set (LMBCS) from a character set named
 * by its CSID; a byte copy when the conversion cannot be done. */
#ifndef TOLVO_SESSION_LMBCS_H
#define TOLVO_SESSION_LMBCS_H

#include <vadav/types.h>

/* Converts sourceLength characters of source (0xFFFF: up to its NUL) into
 * target, which holds targetSize bytes with the NUL that always follows.
 * Returns the length of the text written. The session is not used. */
WORD ConvertToLMBCS(void* session, const char* source, WORD sourceLength, char* target, WORD targetSize,
                    WORD csid);

#endif
