/* The one confinement check of file paths the filter writes: a path given by
 * a caller is taken relative to a folder of the data directory, and refused
 * when it would leave it. */
#ifndef TOLVO_SESSION_CONFINE_H
#define TOLVO_SESSION_CONFINE_H

#include <stddef.h>

#include <vadav/types.h>

/* The folder of the data directory that exported files go to. */
#define EXPORT_FOLDER "export"

/* Writes into out (size bytes) the path of requested inside the data
 * directory's folder (created when missing). 0, or kBadPath (out empty) for a
 * missing or absolute path, a ".." part, a backslash, a path whose folder
 * resolves outside, an existing symbolic link, or a result that does not fit. */
STATUS ConfinedPath(const char* folder, const char* requested, char* out, size_t size);

#endif
