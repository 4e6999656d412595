/* The import and export filters vadav.ini lists ("EDITIMP%d", "EDITEXP%d"):
 * the filter for a file found, and the entry points that would run one,
 * which report that filters are not available here. */
#ifndef TOLVO_ATTACH_FILTERS_H
#define TOLVO_ATTACH_FILTERS_H

#include <vadav/types.h>

class LSXLsiSession;
struct chunkproc_info;

/* Fields a filter's names are copied into hold this many bytes. */
#define FILTER_FIELD_SIZE 256u

/* 1 with the third field (the library) and the fourth copied out (each cut
 * to FILTER_FIELD_SIZE bytes), 0 when no entry 1 to 99 names the extension. */
int DetermineImportExportDLL(LSXLsiSession* session, const char* fileName, char* library, char* second,
                             int import, int isExtension);
/* Not available on this platform: logged, 257. */
STATUS ExportFile(LSXLsiSession* session, const void* a1, const void* a2, const void* a3, const void* a4,
                  const void* a5);
STATUS ImportFile(chunkproc_info* state, const char* source, const char* library, const char* second,
                  const char* target, WORD flags);
/* Loads a library that a filter entry of vadav.ini names as its library;
 * 1028 for a null or empty name, a null output or a library no entry names. */
STATUS LoadModuleForLibrary(const char* library, void** module);

#endif
