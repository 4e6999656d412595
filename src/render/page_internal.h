/* What the preparation scan's files share: the state of the hidden-paragraph
 * tests during one scan. */
#ifndef TOLVO_RENDER_PAGE_INTERNAL_H
#define TOLVO_RENDER_PAGE_INTERNAL_H

#include <unordered_map>
#include <vector>

#include "render/page.h"

/* The chain's formula references by mapped destination, in chain order;
 * made when the first definition asks. */
struct hide_scan_state {
    bool indexed = false;
    std::unordered_map<WORD, std::vector<const record_storage*>> references;
};

/* The hide-when formulas of the range evaluated into the context's lists,
 * and the definitions whose formula applies noted. */
void ScanHideFormulas(xml_properties_info* ctx);
/* For a definition hidden by its flags or a formula (its id recorded): the
 * record the scan goes on with; null when it is shown. */
record_storage* ScanHiddenParagraph(xml_properties_info* ctx, record_storage* definition, hide_scan_state& scan);

#endif
