/* Paths and identity: the data and program directories, network paths of
 * the form "server!!path", and the name of the server's own ID. */
#ifndef VADAV_PATHS_H
#define VADAV_PATHS_H

#include <vadav/types.h>

VADAV_BEGIN

/* The separator between server and file in a network path. */
#define NETPATH_SEPARATOR "!!"

/* The data directory, without a trailing '/', into retPath (MAXPATH bytes);
 * returns its length (0 when there is none, e.g. after VadavTerm). */
WORD OSGetDataDirectory(char* retPath);
/* The directory of the running program, without a trailing '/' (MAXPATH
 * bytes); returns its length, 0 when it cannot be found. */
WORD OSGetExecutableDirectory(char* retPath);

/* "server!!file" into retPath (MAXPATH bytes), or the file alone when the
 * server is null or empty; the port is ignored. ERR_BAD_PARAM for a null
 * file or output, ERR_BAD_PATH when the result would not fit (retPath "").*/
STATUS OSPathNetConstruct(const char* portName, const char* serverName, const char* fileName, char* retPath);
/* Splits at the first "!!": server before, file after (no "!!": server "",
 * file the whole path). Each output (MAXPATH bytes) may be null; the port is
 * always "". ERR_BAD_PARAM for a null path, ERR_BAD_PATH when a part is too long. */
STATUS OSPathNetParse(const char* pathName, char* retPortName, char* retServerName, char* retFileName);

/* The server's own name in canonical form, into retUserName (MAXUSERNAME,
 * 256 bytes): vadav.ini "ServerName", else SERVER_DEFAULT_NAME. */
#define SERVER_DEFAULT_NAME "CN=Tolvo/O=Local"
STATUS SECKFMGetUserName(char* retUserName);

VADAV_END

#endif
