/* The one check for every file the filter writes on behalf of a request
 * (rendered pages, images, attachments, style sheets): directory options
 * arrive from request headers and JSON-RPC, so a path is accepted only
 * below an allowed output folder. The folders are the session's temporary
 * directory and those vadav.ini KorbaneTolvoOutputDirectories names
 * (separated by ";", relative ones taken below the data directory, for
 * example "html" so rendered images can be served). */
#ifndef TOLVO_SESSION_OUTPATHS_H
#define TOLVO_SESSION_OUTPATHS_H

#include <stddef.h>
#include <stdio.h>

#include <vadav/types.h>

/* The vadav.ini setting naming further output folders. */
#define OUTPUT_DIRECTORIES_SETTING "KorbaneTolvoOutputDirectories"

/* Resolves an absolute path into resolved (size bytes, may be null): 0 when
 * the path, once the symlinks of its existing part are followed, lies in an
 * allowed output folder (the folder itself included). kBadPath for a null,
 * empty or relative path, a ".." segment, a path that does not fit, or one
 * that leads outside every folder. */
STATUS ConfineOutputPath(const char* path, char* resolved, size_t size);

/* Creates a new file at a confined path for writing: exclusively (an
 * existing file or symlink of that name is never opened or removed),
 * readable by the owner only. Null with *status set: kBadPath from the
 * check, kFileIO when the file exists or cannot be created. */
FILE* CreateConfinedFile(const char* path, STATUS* status);

#endif
