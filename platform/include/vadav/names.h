/* Names and access: the directory database ("names.nsf"), names lists and
 * user authentication of the stand-in. */
#ifndef VADAV_NAMES_H
#define VADAV_NAMES_H

#include <vadav/types.h>

VADAV_BEGIN

#define MAXUSERNAME 256
#define DIRECTORY_DATABASE "names.nsf"

/* A names list: header followed by NumNames zero-terminated names (the user's
 * canonical name, its other forms, its groups, "*"). Lock the handle to read it. */
typedef struct {
    WORD NumNames;
    WORD Reserved;
    DWORD License;
    WORD Authenticated;
} NAMES_LIST;
#define NAMES_LIST_AUTHENTICATED 0x0001
#define NAMES_LIST_PASSWORD_AUTHENTICATED 0x0002

/* Builds the names list of a user from the directory database; the caller
 * frees the handle (OSMemFree). An unknown user still gets a list with the
 * name itself and "*". */
STATUS NSFBuildNamesList(const char* userName, DWORD flags, DHANDLE* retNamesList);

/* Checks a user's password against the directory database. The user is given
 * by full name, short name or internet address; on success the canonical name
 * ("CN=.../O=..." or the plain full name) goes to retCanonicalName.
 * Returns 0, or ERR_NOACCESS/ERR_NOT_FOUND-style statuses (see below). */
STATUS VadavAuthenticateUser(const char* user, const char* password,
                             char* retCanonicalName, WORD bufferLength);

/* Hashes a password for storing in a person document (crypt(3), salted,
 * slow: yescrypt where available, else SHA-512-crypt). */
STATUS VadavHashPassword(const char* password, char* retHash, WORD bufferLength);

VADAV_END

#endif
