/* When the web server takes up outside edits of vadav.ini: lookups
 * (OSGetEnvironmentString and the rest of env.h) read a kept copy without a
 * system call, and the setters' own writes are read by the next lookup;
 * edits made from outside are seen by every lookup after the next
 * VadavIniCheck, which the host calls at each request's start. */
#ifndef VADAV_INICHECK_H
#define VADAV_INICHECK_H

#include <vadav/types.h>

VADAV_BEGIN

/* Has the next lookup (on any thread) read vadav.ini again if it was edited
 * since it was last read; that lookup makes one non-blocking read of the
 * edit watch while nothing changed. The check itself makes no system call,
 * so a request that looks nothing up costs none. */
void VadavIniCheck(void);

VADAV_END

#endif
