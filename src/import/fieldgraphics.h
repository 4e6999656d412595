/* The copy of a field-element graphic's records, shared by the lookup of
 * the graphic and the adjustment of its records. */
#ifndef TOLVO_IMPORT_FIELDGRAPHICS_H
#define TOLVO_IMPORT_FIELDGRAPHICS_H

#include "import/images.h"

struct record_storage;

/* What one copy has met and written so far. */
struct graphic_copy {
    chunkproc_info* state;
    HTMLImportContext* context;
    const image_element* image;
    bool case1;
    bool alt_written = false, border_met = false, valign_met = false, float_met = false, idname_met = false;
    bool graphic_done = false;
    STATUS status = kOK;
};

/* Adjusts and copies one record of the run (dropped records are not copied). */
STATUS CopyOne(graphic_copy& c, const record_storage* r);
/* Appends what the run lacks: alternate text, border, vertical alignment,
 * then the identity record and the float in the order asked. */
STATUS AppendMissing(graphic_copy& c, bool idnameBeforeFloat);

#endif
