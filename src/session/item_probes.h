/* Small readers shared across the engine: an item's values as text, the
 * hotspot signature tests, and graphic sizes probed from image bytes (the
 * probe of a record chain is records/graphic_size.h). */
#ifndef TOLVO_SESSION_ITEM_PROBES_H
#define TOLVO_SESSION_ITEM_PROBES_H

#include <vadav/types.h>

/* Item type of RFC 822 text as this reader knows it. */
#define ITEM_PROBE_TYPE_RFC822_TEXT 0x0502

/* Writes every item of the name, each as prefix + value, items separated by
 * itemSeparator and list entries by listSeparator, into output (NUL-ended,
 * never more than outputSize bytes). Types it cannot show are written as
 * unsupportedText. 0 also when the note has no such item (output then left
 * as it is); 1028 for a null name or output; otherwise the platform status
 * that ended the walk. */
STATUS GenerateBufferFromFieldValue(NOTEHANDLE note, const char* itemName, const char* prefix,
                                    const char* listSeparator, const char* itemSeparator,
                                    const char* unsupportedText, char* output, WORD outputSize);

/* 1 when the signature begins a hotspot, ends one, or either. */
BOOL EqualsValidHotspotBegin(WORD signature);
BOOL EqualsValidHotspotEnd(WORD signature);
BOOL EqualsValidHotspotSignature(WORD signature);

/* The size a graphic probe gives a size of 0 on entry. */
#define GRAPHIC_DEFAULT_SIZE 100

/* Width and height from image bytes: a GIF gives its screen size; other data
 * leaves the sizes (0 becomes 100). Nothing is read beyond length. 1028 when
 * a size pointer is null. */
STATUS GetDimensionsFromGraphicBuffer(const char* bytes, DWORD length, WORD* width, WORD* height);

/* Exported sample entry: twice its argument. */
WORD SampleForVidedaScript(WORD value);

#endif
