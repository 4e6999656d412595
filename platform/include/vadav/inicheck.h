/* When the web server takes up outside edits of vadav.ini: lookups
 * (OSGetEnvironmentString and the rest of env.h) read a kept copy without a
 * system call, and the setters' own writes are read by the next lookup;
 * edits made from outside are seen from the next VadavIniCheck on, which
 * the host calls at each request's start. */
#ifndef VADAV_INICHECK_H
#define VADAV_INICHECK_H

#include <vadav/types.h>

VADAV_BEGIN

/* Reads vadav.ini again if it was edited since it was last read (while
 * nothing changed: one non-blocking read of the edit watch). */
void VadavIniCheck(void);

VADAV_END

#endif
