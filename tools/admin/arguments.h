// The texts of tolvo-admin's command line in the engine's form.
#ifndef TOLVO_ADMIN_ARGUMENTS_H
#define TOLVO_ADMIN_ARGUMENTS_H

#include <string>

#include <vadav/types.h>

/* The character set of the command line: the locale's, UTF-8 when it
 * names none the engine knows. */
WORD ArgumentCharset();

/* A typed text (a property string, an item's or a view's name) in LMBCS,
 * converted once here at the tool's edge; "" for none. */
std::string ArgumentText(const char* typed);

#endif
