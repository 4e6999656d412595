/* Searches: NSFSearch runs a selection formula over a database's notes;
 * FTOpenSearch/FTSearch query the full-text index (SQLite FTS5, kept up to
 * date whenever a document is saved or deleted). */
#ifndef VADAV_SEARCH_H
#define VADAV_SEARCH_H

#include <vadav/types.h>

VADAV_BEGIN

typedef struct {
    DBID File;
    TIMEDATE Note;
    NOTEID NoteID;
} GLOBALINSTANCEID;

typedef struct {
    GLOBALINSTANCEID ID;
    ORIGINATORID OriginatorID;
    WORD NoteClass;
    BYTE SERetFlags; /* SE_* */
    BYTE Privileges;
    WORD SummaryLength;
} SEARCH_MATCH;

#define SE_FNOMATCH 0x00
#define SE_FMATCH 0x01 /* the note matches the formula */
#define SE_FTRUNCATED 0x02
#define SE_FPURGED 0x04
#define SE_FNOPURGE 0x08
#define SE_FSOFTDELETED 0x10
#define SE_FINSERTED 0x40

#define SEARCH_SUMMARY 0x0002 /* hand each note's summary items (ITEM_TABLE) to the routine */

/* Called for every note of the classes the identity may read, matching or
 * not (SE_FMATCH tells); summary is null without SEARCH_SUMMARY. A non-zero
 * return ends the search with that status. */
typedef STATUS (*NSFSEARCHPROC)(void* param, SEARCH_MATCH* match, void* summary);

/* hFormula: a compiled formula handle, NULLHANDLE for every note. viewTitle
 * is not used. since: only notes modified after it (null: all); retUntil
 * receives the time the search started. */
STATUS NSFSearch(DBHANDLE hDb, FORMULAHANDLE hFormula, const char* viewTitle, WORD searchFlags,
                 WORD noteClassMask, const TIMEDATE* since, NSFSEARCHPROC enumRoutine,
                 void* enumRoutineParameter, TIMEDATE* retUntil);

/* Full text. Queries: words (prefix match with a trailing '*'), "phrases",
 * AND, OR, NOT and parentheses; words are found without regard to case. */
#define FT_SEARCH_SET_COLL 0x00000001UL
#define FT_SEARCH_NUMDOCS_ONLY 0x00000002UL
#define FT_SEARCH_REFINE 0x00000004UL /* only notes of the given ID table */
#define FT_SEARCH_SCORES 0x00000008UL
#define FT_SEARCH_RET_IDTABLE 0x00000010UL /* rethResults is an ID table */
#define FT_SEARCH_SORT_DATE 0x00000020UL

#define ERR_FT_QUERY 0x0A40          /* query syntax error */
#define ERR_FT_SEARCH_INVALID 0x0A41 /* not an open full-text search */

STATUS FTOpenSearch(DHANDLE* rethSearch);
STATUS FTCloseSearch(DHANDLE hSearch);
/* Matching note IDs: with FT_SEARCH_RET_IDTABLE a new ID table in
 * *rethResults (NULLHANDLE when nothing matched; the caller frees it).
 * limit 0: no limit. hColl, rethStrings: not used. */
STATUS FTSearch(DBHANDLE hDb, DHANDLE* phSearch, HCOLLECTION hColl, const char* query, DWORD options,
                WORD limit, DHANDLE hIDTable, DWORD* retNumDocs, DHANDLE* rethStrings, DHANDLE* rethResults);
/* Builds or rebuilds a database's full-text index. */
STATUS FTIndex(DBHANDLE hDb, WORD options, const char* stopFile, void* retStats);

VADAV_END

#endif
