/* What the section files share: one section bar as read at the bar record,
 * and the Brund form's writer. */
#ifndef TOLVO_RENDER_LOOP_SECTIONS_H
#define TOLVO_RENDER_LOOP_SECTIONS_H

#include "render/loop_internal.h"

struct section_bar {
    record_storage* record = nullptr;
    DWORD flags = 0;
    DWORD font = 0;
    int n = 0;          /* the section's number on the page */
    int style = 0;      /* border style, or 7 to 10 from a section-style record */
    bool css = false;   /* SectionsInCSS */
    bool brund = false; /* BrundLinksSections */
    bool pseudo = false;
    bool expanded = true;
    bool book = false; /* a book's page: no page script opens or closes it, so it stays open */
    const char* caption = nullptr;
    DWORD caption_length = 0;
    bool rgb = false; /* a colour record with an RGB value follows the bar */
    BYTE red = 0, green = 0, blue = 0;
};

/* The Brund form; styleRecord: 7 to 10 from a section-style record, or -1. */
STATUS WriteBrundSection(xml_properties_info* ctx, section_bar& s, int styleRecord);

#endif
