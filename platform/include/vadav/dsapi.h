/* The web server's filter interface (DSAPI) as the host offers it: the records
 * and callbacks a filter library sees, the event codes it registers for, and
 * the three entry points it exports. Plain C layout; the host fills it in. */
#ifndef VADAV_DSAPI_H
#define VADAV_DSAPI_H

#include <vadav/types.h>

VADAV_BEGIN

/* Interface version the host speaks and expects back from FilterInit. */
#define DSAPI_INTERFACE_VERSION 2
#define DSAPI_MAX_DESCRIPTION 256

/* Events a filter registers for in FILTER_INIT.eventMask; the host raises
 * them in this order: parsed request, authenticate, translate, process. */
#define DSAPI_EVENT_PARSED_REQUEST 0x0002
#define DSAPI_EVENT_TRANSLATE_REQUEST 0x0200
#define DSAPI_EVENT_PROCESS_REQUEST 0x0400
#define DSAPI_EVENT_AUTHENTICATE 0x2000

/* What HttpFilterProc returns for an event. */
#define DSAPI_NOT_HANDLED 0     /* the host goes on as if there were no filter */
#define DSAPI_REQUEST_HANDLED 1 /* the filter has written the whole response */
#define DSAPI_EVENT_HANDLED 2   /* the filter did its part; the host goes on */

/* Error words set by the callbacks (0: no error). */
#define DSAPI_ERR_BUFFER_TOO_SMALL 1001 /* the value was cut to fit the buffer */
#define DSAPI_ERR_INVALID_ARGUMENT 1002
#define DSAPI_ERR_MEMORY 1003
#define DSAPI_ERR_INTERNAL 1004
#define DSAPI_ERR_ALREADY_OWNED 1005 /* the response is already complete or sent */

/* Request method codes (FILTER_REQUEST.method, FILTER_PARSED_REQUEST.method). */
#define DSAPI_METHOD_NONE 0
#define DSAPI_METHOD_HEAD 1
#define DSAPI_METHOD_GET 2
#define DSAPI_METHOD_POST 3
#define DSAPI_METHOD_PUT 4
#define DSAPI_METHOD_DELETE 5
#define DSAPI_METHOD_TRACE 6
#define DSAPI_METHOD_CONNECT 7
#define DSAPI_METHOD_OPTIONS 8
#define DSAPI_METHOD_UNKNOWN 9
#define DSAPI_METHOD_BAD 10
/* PATCH arrives above the classic range; filters that know only 0-10 treat it as PUT. */
#define DSAPI_METHOD_PATCH 11

/* Server-support functions (FILTER_CONTEXT.ServerSupport). */
#define DSAPI_SUPPORT_AUTHENTICATED_USER 5 /* data1: FILTER_AUTHENTICATED_USER* */

/* FILTER_AUTHENTICATED_USER.fieldFlags */
#define DSAPI_USER_CANONICAL_NAME 0x0001
#define DSAPI_USER_WEB_NAME 0x0002

/* Authentication types (FILTER_AUTHENTICATE.authType, FILTER_AUTHENTICATED_USER.authType). */
#define DSAPI_AUTH_NONE 0
#define DSAPI_AUTH_BASIC 1

#define DSAPI_ANONYMOUS_NAME "Anonymous"

/* Handed to FilterInit; the filter fills in the last three fields. */
typedef struct FILTER_INIT {
    DWORD serverVersion;    /* in: DSAPI_INTERFACE_VERSION */
    DWORD interfaceVersion; /* out: the version the filter was written for */
    DWORD eventMask;        /* out: DSAPI_EVENT_* bits */
    DWORD reserved;
    char description[DSAPI_MAX_DESCRIPTION]; /* out: NUL-terminated */
} FILTER_INIT;

/* The request as FILTER_CONTEXT.GetRequest gives it; texts stay valid until
 * the request ends. */
typedef struct FILTER_REQUEST {
    DWORD method; /* DSAPI_METHOD_* */
    DWORD reserved;
    const char* url;         /* path and query, as the client sent them */
    const char* httpVersion; /* "HTTP/1.1" */
    DWORD contentLength;     /* bytes of request body (FILTER_CONTEXT.GetRequestContents) */
    DWORD reserved2;
} FILTER_REQUEST;

/* Server-support function 5: who the server has authenticated for this request. */
typedef struct FILTER_AUTHENTICATED_USER {
    DWORD fieldFlags;          /* in: DSAPI_USER_* fields wanted */
    DWORD authType;            /* out: DSAPI_AUTH_* */
    const char* canonicalName; /* out: e.g. "CN=Jane Doe/O=Tolvo", or "Anonymous" */
    const char* webName;       /* out: the name the client gave, "" for none */
} FILTER_AUTHENTICATED_USER;

struct FILTER_CONTEXT;

/* Reads one request header by name (without regard to case). bufferSize counts
 * the terminating NUL: a longer value is cut to bufferSize - 1 characters and
 * the error word becomes DSAPI_ERR_BUFFER_TOO_SMALL. Returns the full length of
 * the value in bytes; 0 when the header is absent (or empty). */
typedef int (*DSAPI_GET_HEADER)(struct FILTER_CONTEXT* context, const char* name, char* buffer,
                                DWORD bufferSize, DWORD* errID);

/* The per-request context handed with every event. The host owns it; the
 * filter may set privateContext (it is kept for the whole request). */
typedef struct FILTER_CONTEXT {
    DWORD contextSize; /* sizeof(FILTER_CONTEXT) as the host built it */
    DWORD reserved;
    void* serverContext;  /* the host's; do not touch */
    void* privateContext; /* the filter's, null at the first event */

    /* Fills in the request; TRUE on success. */
    int (*GetRequest)(struct FILTER_CONTEXT* context, FILTER_REQUEST* request, DWORD* errID);
    /* Points *contents at the request body (NUL-terminated copy); returns its length. */
    int (*GetRequestContents)(struct FILTER_CONTEXT* context, char** contents, DWORD* errID);
    /* Appends raw response bytes: status line, headers, blank line, body, in as
     * many portions as the filter likes. TRUE when taken. */
    int (*WriteClient)(struct FILTER_CONTEXT* context, const char* buffer, DWORD length, DWORD reserved,
                       DWORD* errID);
    /* Zero-filled per-request memory, released by the host when the request
     * ends; null (error word set) when it cannot be had. */
    void* (*AllocMem)(struct FILTER_CONTEXT* context, DWORD size, DWORD reserved, DWORD* errID);
    /* Server services by function number (DSAPI_SUPPORT_*); TRUE on success. */
    int (*ServerSupport)(struct FILTER_CONTEXT* context, DWORD function, void* data1, void* data2,
                         DWORD other, DWORD* errID);
} FILTER_CONTEXT;

/* Event DSAPI_EVENT_PARSED_REQUEST. */
typedef struct FILTER_PARSED_REQUEST {
    DWORD method; /* DSAPI_METHOD_* */
    DWORD reserved;
    DSAPI_GET_HEADER GetHeader;
} FILTER_PARSED_REQUEST;

/* Event DSAPI_EVENT_AUTHENTICATE. The host has already checked any
 * credentials; the filter may read headers and adjust authType. */
typedef struct FILTER_AUTHENTICATE {
    const char* userName;   /* the name the client gave, "" for none */
    DWORD foundInCache;     /* non-zero: the credentials were recognised from a cache */
    DWORD preAuthenticated; /* non-zero: the host has authenticated the user */
    DWORD authType;         /* in/out: DSAPI_AUTH_* */
    DWORD reserved;
    DSAPI_GET_HEADER GetHeader;
} FILTER_AUTHENTICATE;

/* Event DSAPI_EVENT_TRANSLATE_REQUEST: the URL and the path the host will
 * serve; the filter may rewrite the path in place (within bufferSize). */
typedef struct FILTER_TRANSLATE_REQUEST {
    const char* url;
    char* pathBuffer; /* NUL-terminated, writable */
    DWORD bufferSize; /* bytes available in pathBuffer, NUL included */
    DWORD reserved;
} FILTER_TRANSLATE_REQUEST;

/* Event DSAPI_EVENT_PROCESS_REQUEST. */
typedef struct FILTER_PROCESS_REQUEST {
    const char* url;            /* offset 0 */
    const char* translatedPath; /* offset 8: the path after the translate event */
    DWORD method;               /* offset 16 */
    DWORD reserved;             /* offset 20 */
    DWORD userAccepted;         /* offset 24: set by the filter; 0 refused the user, 1 took the request */
    DWORD reserved2;
} FILTER_PROCESS_REQUEST;

/* Entry points a filter library exports (C linkage). */
typedef DWORD (*DSAPI_FILTER_INIT)(FILTER_INIT* init);
typedef DWORD (*DSAPI_HTTP_FILTER_PROC)(FILTER_CONTEXT* context, DWORD eventType, void* eventData);
typedef DWORD (*DSAPI_TERMINATE_FILTER)(DWORD reserved);

DWORD FilterInit(FILTER_INIT* init);
DWORD HttpFilterProc(FILTER_CONTEXT* context, DWORD eventType, void* eventData);
DWORD TerminateFilter(DWORD reserved);

VADAV_END

#ifdef __cplusplus
static_assert(offsetof(FILTER_PROCESS_REQUEST, userAccepted) == 24,
              "the filter writes this word by its offset");
#endif

#endif
