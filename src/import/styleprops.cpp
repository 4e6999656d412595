/* Release of a node's parsed style declarations. */
#include "import/styleprops.h"

#include <cstdlib>

void FreeStyleProps(StyleProp* props) {
    while (props) {
        StyleProp* next = props->next;
        std::free(props->name);
        std::free(props->value);
        std::free(props);
        props = next;
    }
}
