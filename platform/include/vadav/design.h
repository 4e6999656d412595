/* Design lookup: design notes found by the name or any '|'-separated alias of
 * their $TITLE (without regard to case), within a note class, filtered by a
 * design-flag pattern matched against $Flags.
 *
 * Pattern: an optional leading '(' (a compound pattern); then clauses, each
 * begun by '+' (any of the following flags present), '-' (none present) or
 * '*' (all present), running to the next '+', '-' or '*'. An empty clause
 * holds. All clauses must hold. "*" alone selects every note of the class.
 * Examples: "-G40n^" views and folders, "(+-04n*F" folders, "+i" image
 * resources, "-U-W" forms that are not subforms or pages. */
#ifndef VADAV_DESIGN_H
#define VADAV_DESIGN_H

#include <vadav/types.h>

VADAV_BEGIN

/* ERR_NOT_FOUND (1028) when no such note. */
STATUS NIFFindDesignNote(DBHANDLE db, const char* name, WORD noteClass, NOTEID* retNoteID);
STATUS NIFFindDesignNoteExt(DBHANDLE db, const char* name, WORD noteClass, const char* flagsPattern,
                            NOTEID* retNoteID, DWORD options);
/* Private design notes (class with NOTE_CLASS_PRIVATE) the handle's user can read. */
STATUS NIFFindPrivateDesignNote(DBHANDLE db, const char* name, WORD noteClass, NOTEID* retNoteID);

/* Whether a $Flags text satisfies a pattern (see above). */
BOOL VadavDesignFlagsMatch(const char* flags, const char* pattern);

VADAV_END

#endif
