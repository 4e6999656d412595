/* HTML that someone else wrote, made safe to show as a page of the server:
 * what would run script for the reader is taken out, every other byte kept. */
#ifndef TOLVO_IMPORT_SCRIPTFREE_H
#define TOLVO_IMPORT_SCRIPTFREE_H

#include <string>

/* The markup without its script elements (with their content), its event
 * attributes (names beginning "on"), its "srcdoc" attributes (a page of its
 * own) and its address attributes whose value IsScriptTarget refuses. The
 * markup is read as a browser reads it: comments, quoted values, and the
 * elements whose content is text (style, title, textarea...), whose content
 * is cleaned too, since inside svg or math it is markup. A <![CDATA[ section
 * is left out: it is text or markup by where it stands. */
std::string WithoutScripts(const std::string& html);

#endif
