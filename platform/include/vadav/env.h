/* The process environment of the stand-in: data directory, vadav.ini,
 * the server log and the add-in idle calls. */
#ifndef VADAV_ENV_H
#define VADAV_ENV_H

#include <vadav/types.h>

VADAV_BEGIN

#define MAXENVVALUE 256

/* Start-up of the stand-in: the data directory (null: $VADAV_DATA, else ./data),
 * kept as an absolute path.
 * Creates the directory if needed; safe to call again with another directory (tests). */
STATUS VadavInit(const char* dataDirectory);
/* Forgets the data directory: vadav.ini reads give nothing and the log goes to
 * standard error only, until the next VadavInit. */
void VadavTerm(void);

/* vadav.ini: key=value lines in the data directory; keys compare without
 * regard to case, blanks around keys and values are dropped, lines starting
 * with ';', '#' or '[' are kept but never match. Lookups read a kept copy
 * (outside edits are taken up by VadavIniCheck, see inicheck.h); the setters
 * rewrite the file whole (through a temporary file) and the next lookup
 * reads it again.
 * OSGetEnvironmentString: TRUE when the key is present (a null buffer only
 * asks); the value is cut to bufferLength - 1 bytes; absent gives "".
 * OSGetEnvironmentLong: the value's leading decimal number, 0 when absent. */
BOOL OSGetEnvironmentString(const char* name, char* retValue, WORD bufferLength);
long OSGetEnvironmentLong(const char* name);
void OSSetEnvironmentVariable(const char* name, const char* value);
void OSSetEnvironmentInt(const char* name, int value);

/* Server log: "format" is printf-style; a non-zero status appends ": " and
 * its text. Lines go to <data directory>/log.txt and standard error as
 * "MM/DD/YYYY HH:MM:SS AM  text" (local time of the machine). Past vadav.ini
 * TolvoLogMaxSize bytes (10 MB; 0: never) log.txt becomes log.1.txt, the
 * older ones log.2.txt and log.3.txt, and a new log.txt begins. The status is
 * taken as a DWORD: va_start after a 16-bit parameter is undefined behaviour. */
void AddInLogMessageText(const char* format, DWORD status, ...) __attribute__((format(printf, 1, 3)));
void AddInIdleDelay(DWORD milliseconds);
BOOL AddInShouldTerminate(void);
/* Gives the server a moment; TRUE when the task should end (as AddInShouldTerminate). */
BOOL AddInIdle(void);
/* Test and host hook: what AddInShouldTerminate answers from now on. */
void VadavRequestTermination(BOOL on);

/* Test hook: every log line is also handed to this callback (null turns it off),
 * without its timestamp and line end. It runs under the hook's lock: it must not log. */
typedef void (*VadavLogHook)(const char* line, void* context);
void VadavSetLogHook(VadavLogHook hook, void* context);
/* Whether log lines also go to standard error (on by default). */
void VadavLogToStderr(BOOL on);
/* A log line that may wait (a web server's access log line, one a request):
 * it is formatted and handed to the hook at once, and written with the
 * others in one write when the next line is logged with AddInLogMessageText,
 * when 64 KB wait, by VadavLogFlush, before the log is turned over and at
 * VadavTerm. A status is not taken. */
void VadavLogBuffered(const char* format, ...) __attribute__((format(printf, 1, 2)));
/* Writes the lines that wait (a host calls it about once a second and
 * before it ends). */
void VadavLogFlush(void);

/* The texts of the statuses a loaded library returns for its own reasons
 * (an add-in's string table): the log ends a line with the text the lookup
 * gives for a status the server's own table does not hold. The lookup gets
 * the status whole, flag bits and all; null for none. A library sets it when
 * it is loaded and clears it (null) before it is unloaded. */
typedef const char* (*VadavStatusTextLookup)(STATUS status);
void VadavSetStatusTexts(VadavStatusTextLookup lookup);

/* The fixed text of a status (the server's string table); length written, 0 for none. */
WORD OSLoadString(DHANDLE module, STATUS status, char* buffer, WORD bufferLength);

VADAV_END

#endif
