/* What the renderings of a form with a document's values share: a field
 * group's records, the keyword list record with the document's choices
 * marked, the box that brackets a date, combo-box or list-box control, and
 * the colour or time-zone control hotspot. For the engine's own files. */
#ifndef TOLVO_CHUNK_FIELD_GROUPS_H
#define TOLVO_CHUNK_FIELD_GROUPS_H

#include <string>

#include <vadav/types.h>

#include "records/chunkproc.h"

struct record_storage;

struct field_group {
    record_storage* field = nullptr;
    record_storage* ext = nullptr;
    record_storage* ext2 = nullptr;
    record_storage* control = nullptr;
    record_storage* last = nullptr; /* its closing END, or its last record */
};

DWORD FieldWord32(const record_storage* node, size_t at);
WORD FieldWord16(const record_storage* node, size_t at);
/* The signature a CDEND closes; 0 for any other record or none. */
WORD EndedSignature(const record_storage* node);

/* The CDKEYWORD of the field's choices (stored, or a choices formula
 * evaluated on note) with the entries the comma-separated value names
 * selected; the value (the session's scratch) is cleared. Nothing is written
 * for a field without choices or a formula that does not compute: 0. */
STATUS WriteKeywordList(const field_group& group, const std::string& value, NOTEHANDLE note, chunkproc_info* state);
/* A CDBEGIN and the V4 hotspot begin of a control box (type 28). */
STATUS WriteControlBoxStart(chunkproc_info* state);
/* The box's placeholder (the control's size, else 1,440 by 420 twips) with
 * those flags, the embedded control of that kind, the hotspot end and CDEND. */
STATUS WriteControlBoxEnd(const field_group& group, DWORD placeholderFlags, WORD controlKind, chunkproc_info* state);
/* The colour or time-zone control hotspot of the value; 0 and nothing for
 * another field. The value is cleared. */
STATUS WriteControlHotspot(const field_group& group, const std::string& value, chunkproc_info* state);
/* "CtlWidth='%d' CtlHeight='%d'" of the control (its height less 60 when
 * above 360), else of 1,440 by 360 twips, after the prefix given. */
std::string ControlSizeProperties(const char* prefix, const record_storage* control);

#endif
