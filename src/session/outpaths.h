/* The one check for every file the filter writes on behalf of a request
 * (rendered pages, images, attachments, style sheets, exported graphics): directory options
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

/* The folder of the data directory that files are imported from. */
#define IMPORT_FOLDER "import"

/* The same check for a file read on a caller's behalf: the path lies in an
 * allowed output folder or in the data directory's import folder. */
STATUS ConfineInputPath(const char* path, char* resolved, size_t size);

/* The folder of the data directory that exported graphics go to. */
#define EXPORT_FOLDER "export"

/* The same check for a name taken relative to a folder of the data directory:
 * writes the resolved path into out (size bytes). With makeFolders (a file
 * about to be written) the folder and the folders the name leads through are
 * created when missing; without it nothing is created. 0, or kBadPath (out
 * empty) for a name ConfinedNameRefusal refuses, a name that leads outside
 * the folder, an existing symbolic link, or a result that does not fit. */
STATUS ConfinedPath(const char* folder, const char* requested, char* out, size_t size, bool makeFolders = false);

/* The most folders such a name may lead through below its folder. */
#define CONFINED_NAME_FOLDERS 8

/* Why ConfinedPath refuses a name by its text alone, before anything is
 * made ("the name holds a control character", ...); null when it does not:
 * a missing or absolute name, one ending in "/", a backslash, a control
 * character, a ".." part, more than CONFINED_NAME_FOLDERS folders. */
const char* ConfinedNameRefusal(const char* requested);

/* The same check for a file read below a caller's folder (an import's base
 * folder): path must be absolute, hold no ".." part or backslash, and
 * resolve (symlinks followed) inside folder. 0 with the resolved path in
 * resolved (size bytes), else kBadPath. Nothing is created. */
STATUS ConfineReadPath(const char* folder, const char* path, char* resolved, size_t size);

/* How CreateConfinedFile treats a file already standing at the name. */
enum confined_create {
    kCreateNew = 0,     /* kept: the call fails with kFileIO */
    kCreateReplace = 1, /* a regular file of this user, linked once, is emptied and written anew */
    kCreateAppend = 2,  /* such a file is written at its end */
};

/* The one way a file is created for a caller: the path passes the check
 * above, its folder is then opened one level at a time without following
 * a link, and the file is opened relative to that folder, never through a
 * symbolic link; it is left readable by the owner only (0600). Null with
 * *status set: kBadPath from the check, or when a link (or anything but a
 * regular file of this user) stands at the name or on the way (logged);
 * kFileIO when the file exists (kCreateNew) or cannot be opened. */
FILE* CreateConfinedFile(const char* path, STATUS* status, int how = kCreateNew);

/* The same creation for a path ConfinedPath has already resolved (a folder
 * of the data directory): no further folder check, the rest alike. */
FILE* CreateResolvedFile(const char* resolved, STATUS* status, int how);

#endif
