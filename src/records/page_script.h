/* The page script item: the "$HTMLCode" value of two JavaScript events that
 * a page rendered with form elements carries (a Header event defining the
 * functions of tabbed tables, sections, caption tables and form modes, and
 * an OnLoad event starting them), and the lines of the functions that the
 * renderer's own script block shares. */
#ifndef TOLVO_RECORDS_PAGE_SCRIPT_H
#define TOLVO_RECORDS_PAGE_SCRIPT_H

#include <stddef.h>

#include <string>

#include <vadav/types.h>

/* toEditMode, toReadMode and loadVornquillDesign, one line each entry. */
extern const char* const kPageModeFunctionLines[];
extern const size_t kPageModeFunctionLineCount;
/* expandCollapseSection. */
extern const char* const kPageSectionFunctionLines[];
extern const size_t kPageSectionFunctionLineCount;

/* The stored texts: the functions (a zero byte after each line) and the
 * start text. */
std::string PageScriptFunctionText();
extern const char kPageScriptStartText[];

/* Replaces the note's "$HTMLCode" with the two events: the append's status. */
STATUS AddPageScriptItem(NOTEHANDLE note);

#endif
