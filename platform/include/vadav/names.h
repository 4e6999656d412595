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
    WORD UserNames; /* the first UserNames names are forms of the user's own name */
    DWORD License;
    WORD Authenticated;
    WORD Spare;
} NAMES_LIST;
#define NAMES_LIST_AUTHENTICATED 0x0001
#define NAMES_LIST_PASSWORD_AUTHENTICATED 0x0002

/* Builds the names list of a user from the directory database; the caller
 * frees the handle (OSMemFree). An unknown user still gets a list with the
 * name itself, the groups naming it and "*"; an empty name is taken as
 * "Anonymous" (never as the server). A directory that cannot be read gives
 * its status, never a shorter list. */
STATUS NSFBuildNamesList(const char* userName, DWORD flags, DHANDLE* retNamesList);

/* Checks a user's password against the directory database. The user is given
 * by full name, short name or internet address; on success the canonical name
 * ("CN=.../O=..." or the plain full name) goes to retCanonicalName.
 * Returns 0, or ERR_NOACCESS for an unknown user or a wrong password (the
 * same status for both), ERR_BAD_PARAM for missing arguments; any other
 * status is a failure to check (the directory could not be read). */
STATUS VadavAuthenticateUser(const char* user, const char* password, char* retCanonicalName,
                             WORD bufferLength);

/* Hashes a password for storing in a person document (crypt(3), salted,
 * slow: yescrypt where available, else SHA-512-crypt). */
STATUS VadavHashPassword(const char* password, char* retHash, WORD bufferLength);

/* Directory administration (the admin tool and tests). Creates "names.nsf"
 * when missing. A person document holds "FullName" (text list, canonical name
 * first), "ShortName", "InternetAddress" and "HTTPPassword" (the hash only);
 * an existing person of that full name is updated. password null: unchanged
 * (a new person without password cannot log in). */
STATUS VadavDirectorySetUser(const char* fullName, const char* shortName, const char* internetAddress,
                             const char* password);
/* A group document: "ListName" and "Members" (comma-separated input). */
STATUS VadavDirectorySetGroup(const char* groupName, const char* members);

/* Canonical ("CN=John Doe/O=Acme") and abbreviated ("John Doe/Acme") forms;
 * a flat name stays as it is. Return the length written. */
WORD VadavNameCanonicalize(const char* name, char* retName, WORD bufferLength);
WORD VadavNameAbbreviate(const char* name, char* retName, WORD bufferLength);

/* The same as the server's calls: the result is cut to outSize - 1 bytes;
 * flags and template name are accepted and not used. */
STATUS DNCanonicalize(DWORD flags, const char* templateName, const char* inName, char* outName, WORD outSize,
                      WORD* retLength);
STATUS DNAbbreviate(DWORD flags, const char* templateName, const char* inName, char* outName, WORD outSize,
                    WORD* retLength);

VADAV_END

#endif
