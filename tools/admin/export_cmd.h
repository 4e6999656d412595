// tolvo-admin "export": a document's rich-text item written out in a packaged
// format (an iCalendar file or a MIME message).
#ifndef TOLVO_ADMIN_EXPORT_CMD_H
#define TOLVO_ADMIN_EXPORT_CMD_H

#include <stdio.h>

// argv holds the words after "export": [--data DIR] DB NOTE ITEM (--ics OUT |
// --mime OUT | --native NAME | --parts OUT [--html-only]) [--props TEXT]
// [--user NAME]; works as the server itself unless --user names a user.
// Returns 0 done, 1 failed, 2 usage error.
int AdminExportCommand(int argc, const char* const* argv, FILE* out, FILE* err);
// argv holds the words after "export-view": [--data DIR] DB VIEW (--html OUT |
// --mht OUT) [--props TEXT] [--user NAME]: the view's documents as pages or
// web archives beside OUT. 0 done, 1 failed, 2 usage error.
int AdminExportViewCommand(int argc, const char* const* argv, FILE* out, FILE* err);
// argv holds the words after "import-mime": [--data DIR] DB NOTE|new FILE
// [--user NAME]: the message file read into the note (or a new one).
int AdminImportMimeCommand(int argc, const char* const* argv, FILE* out, FILE* err);

#endif
