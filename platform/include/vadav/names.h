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
 * (a new person without password cannot log in). Names, addresses and host
 * domains are LMBCS, as every stored text; a name (the canonical full name, a
 * short name, a group's or a server's canonical name) of MAXUSERNAME bytes or
 * more is refused with ERR_VALUE_TOO_BIG. */
STATUS VadavDirectorySetUser(const char* fullName, const char* shortName, const char* internetAddress,
                             const char* password);
/* A group document: "ListName" and "Members" (comma-separated input). */
STATUS VadavDirectorySetGroup(const char* groupName, const char* members);

/* A server document: "ServerName" (canonical) and "SMTPFullHostDomain"; an
 * existing server of that name is updated. */
STATUS VadavDirectorySetServer(const char* serverName, const char* hostDomain);

/* ---- Directory look-ups ----
 * NAMELookup2 looks names up in name spaces of the directory and answers
 * items of each match: "$Users" holds the people (found by any of their
 * full names, canonical or abbreviated, their common name, short name or
 * Internet address) and the groups (by list name); "($ServersLookup)" the servers (by
 * server name). Names are compared without regard to case. The items a
 * match answers: "Form" ("Person", "Group" or "Server"), "InternetAddress",
 * "Members", "FullName", "ShortName", "ListName", "ServerName" and
 * "SMTPFullHostDomain"; any other item (password hashes among them) is
 * absent. nameSpaces, names and items are numNameSpaces, numNames and
 * numItems texts, each ended by its NUL, one after the other. The server
 * name is accepted and not used: the stand-in has one directory.
 *
 * The answer is a memory handle the caller locks (OSLockObject), unlocks
 * and frees (OSMemFree). Its bytes, in host byte order:
 *   NAME_LOOKUP_HEADER, then for each name asked for, in order,
 *   NAME_LOOKUP_NAME, then for each of its matches
 *   NAME_LOOKUP_MATCH, then for each item asked for, in order,
 *   NAME_LOOKUP_ITEM followed by Entries texts, each a WORD length and
 *   that many bytes (no NUL).
 * Every Length counts its part's header and all that follows it. */
typedef struct {
    DWORD Length;
    WORD NumNames;
    WORD NumItems;
} NAME_LOOKUP_HEADER;
typedef struct {
    DWORD Length;
    WORD NumMatches;
    WORD Spare;
} NAME_LOOKUP_NAME;
typedef struct {
    DWORD Length;
    WORD NumItems;
    WORD Spare;
} NAME_LOOKUP_MATCH;
typedef struct {
    DWORD Length;
    WORD Type; /* 0: the match has no such item; else TYPE_TEXT or TYPE_TEXT_LIST */
    WORD Entries;
} NAME_LOOKUP_ITEM;

#define NAME_LOOKUP_ALL 0x0001 /* every match of a name (the stand-in always answers all) */

/* 0, ERR_BAD_PARAM for missing or malformed arguments, or the status of
 * reading the directory (ERR_NOT_FOUND when there is none). A name without
 * matches is answered with NumMatches 0. */
STATUS NAMELookup2(const char* serverName, DWORD flags, WORD numNameSpaces, const char* nameSpaces,
                   WORD numNames, const char* names, WORD numItems, const char* items, DHANDLE* retLookup);
/* The part of the next name of a locked answer (name null: the first);
 * null past the last. *retNumMatches (when given) its number of matches. */
void* NAMELocateNextName2(void* lookup, void* name, WORD* retNumMatches);
/* The next match of a name part (match null: the first); null past the last. */
void* NAMELocateNextMatch2(void* lookup, void* name, void* match);
/* Entry `member` of item `itemNumber` (the place of the item in the list
 * asked for) of a match, as text cut to bufferLength - 1 bytes with a NUL.
 * ERR_ITEM_NOT_FOUND when the match has no such item or entry,
 * ERR_BAD_PARAM for missing arguments. */
STATUS NAMEGetTextItem2(void* match, WORD itemNumber, WORD member, char* buffer, WORD bufferLength);

/* Test hook: the number of NAMELookup2 calls the process has made. */
DWORD VadavDirectoryLookupCount(void);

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
