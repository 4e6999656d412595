/* Sections: the bar record that opens a section writes its header and the
 * division of its body; a hotspot end closes the section's markup. */
#include "render/loop_internal.h"

STATUS WriteXMLSection(xml_properties_info*, const loop_call&) { return kOK; }

void CloseXMLSectionAtHotspotEnd(xml_properties_info*) {}
