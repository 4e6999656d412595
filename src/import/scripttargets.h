/* Addresses of imported HTML that would run script for whoever follows them
 * on a rendered page: such link targets and image sources are left out. */
#ifndef TOLVO_IMPORT_SCRIPTTARGETS_H
#define TOLVO_IMPORT_SCRIPTTARGETS_H

/* True for a "javascript:" or "vbscript:" address and a data: address of any
 * type but plain text and pictures other than SVG, read as a browser
 * reads it: character references decoded, case ignored, and blanks and
 * control characters before the scheme's colon and within the data type
 * skipped. */
bool IsScriptTarget(const char* url);

#endif
