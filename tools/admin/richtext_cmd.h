// tolvo-admin "richtext": a chunk of a document's rich-text item, where it
// lies, one operation of the chunk engine on it, and the item's records.
#ifndef TOLVO_ADMIN_RICHTEXT_CMD_H
#define TOLVO_ADMIN_RICHTEXT_CMD_H

#include <stdio.h>

// argv holds the words after "richtext": [--data DIR] DB NOTE ITEM
// [DEFINITION] and the options. Works as the server itself unless --user
// names a user. Returns 0 done, 1 failed (the item cannot be connected, the
// operation's status is not 0, the save failed), 2 usage error or a bad
// chunk definition.
int AdminRichTextCommand(int argc, const char* const* argv, FILE* out, FILE* err);

#endif
