// tolvo-admin's help texts: the command list and each command's own help.
#ifndef TOLVO_ADMIN_HELP_H
#define TOLVO_ADMIN_HELP_H

#include <cstdio>

/* The usage line and every command with its operands, one line each. */
void AdminCommandList(FILE* out);
/* A command of the list. */
bool AdminCommandKnown(const char* name);
/* The command's own help (what it does, operands, options, an example) on
 * out: 0; an unknown command is said on err with the list: 2. */
int AdminCommandHelp(const char* name, FILE* out, FILE* err);

#endif
