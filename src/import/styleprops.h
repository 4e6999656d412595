/* A node's "style" attribute split into declarations: a name-sorted list in
 * which the first value of a name wins. Built on a node's first style lookup
 * and freed with the node. */
#ifndef TOLVO_IMPORT_STYLEPROPS_H
#define TOLVO_IMPORT_STYLEPROPS_H

struct StyleProp {
    char* name;
    char* value;
    StyleProp* next;
};

/* Frees the list (null is fine); names and values are malloc'd. */
void FreeStyleProps(StyleProp* props);

#endif
