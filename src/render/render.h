/* The HTML renderer's front header: the render context and its options, the
 * paragraph, table and colour helpers, the output writers and the output
 * stage with its encodings, the tag stack, font strings, text runs and
 * computed text; with the entity and symbol-font tables and the CSS rule
 * records it shares with the HTML import. */
#ifndef TOLVO_RENDER_RENDER_H
#define TOLVO_RENDER_RENDER_H

#include <vadav/cdrecords.h>
#include <vadav/types.h>

#include "render/context.h"
#include "render/cssrules.h"
#include "render/entities.h"
#include "render/tagbits.h"
#include "session/formulatext.h"

/* ---- The context ----
 * A context is a zeroed pool block bound to its embedded page. */
xml_properties_info* NewXMLProperties(LSXLsiSession* session);
/* Sets the page's capacity (at most RENDER_PAGE_MAX, 0 meaning that), clears
 * it and puts the write position at its start. */
void BindPageBuffer(xml_properties_info* ctx, DWORD size);
/* Empties a context for reuse: releases the maps and the wiki URL, frees
 * the tag stack, closes a page file the output stage opened, and clears the
 * record range, the loop state, the lists, the page fill and the objects.
 * The options, the option texts and the CSS rules stay. */
void ResetXMLProperties(LSXLsiSession* session, xml_properties_info* ctx);
/* Releases what a context owns (null: the session's cached context). The
 * cached context is then released too and the session's pointer cleared;
 * any other context stays allocated for its owner (ReleaseXMLProperties). */
void CleanupXMLProperties(LSXLsiSession* session, xml_properties_info* ctx);
/* The session's clean-up of its cached context: everything but the block,
 * which the session gives back itself. */
void CleanupXMLPropertiesContents(LSXLsiSession* session, xml_properties_info* ctx);
/* CleanupXMLProperties, then the block of a context that is not cached. */
void ReleaseXMLProperties(LSXLsiSession* session, xml_properties_info* ctx);

/* ---- Options ----
 * Reads the format name and render-option string into the context. 0, or
 * 263 when a pool copy failed (what was set stays). A directory option
 * outside the output folders is ignored and logged. */
STATUS PreprocessXMLProperties(LSXLsiSession* session, xml_properties_info* ctx, int unused, int mime,
                               const char* format, const char* options, WORD unusedLength, int toFile,
                               const char* fileName);
/* A file path as a URL, in place: "X:..." becomes "file:///X:...", one
 * trailing separator goes, backslashes become "/". scratch holds the
 * path's length plus 9 bytes. */
void URLizePath(char* path, char* scratch);

/* ---- Paragraphs, lists and paragraph definitions ---- */
BOOL OnlySpacesAndTabs(const char* text, WORD length);
BOOL StreamNestingType(WORD signature);
BOOL StreamUnNestingType(WORD signature);
BOOL EndSignatureMatchesBeginning(WORD open, WORD close);
BOOL OnlySpacesAndTabsToEndOfParagraph(const record_storage* record);
WORD HTMLSizeFromPointSize(const xml_properties_info* ctx, WORD points);
WORD ConvertPABIDToMapping(const xml_properties_info* ctx, WORD pabid);
BOOL PABIDIsMapped(const xml_properties_info* ctx, WORD pabid);
BOOL PABIDIsHidden(const xml_properties_info* ctx, WORD pabid);
BOOL PABIDHasHideFormula(const xml_properties_info* ctx, WORD pabid, WORD* index);
BOOL PABIDHasHideFlag(const xml_properties_info* ctx, WORD pabid);
const char* AlignUsingPABID(const xml_properties_info* ctx, WORD pabid, DWORD leftWhenUnknown);
/* The context's used-definition list, PABID map and hide-formula list as the
 * merge of paragraph definitions fills them (ConsolidateParagraphForXML). */
BOOL RenderPabLists(xml_properties_info* ctx, pab_render_lists* lists);
/* Indexes the lists the merge left by PABID, so that the lookups below take
 * the same answers without walking them; made again after each merge and
 * used only while the context holds the lists it was made from. Without it
 * (no memory) the lookups walk the lists. */
void IndexParagraphDefinitions(xml_properties_info* ctx);
void ReleaseParagraphIndex(xml_properties_info* ctx);
/* The index in the used-definition list of the last definition at or
 * before the sequence number whose PABID maps to `mapped`, or -1. */
int LatestDefinitionMappedTo(const xml_properties_info* ctx, WORD mapped, DWORD sequence);
/* The same for the definition whose own PABID is `pabid`. */
int LatestDefinitionWithId(const xml_properties_info* ctx, WORD pabid, DWORD sequence);
/* The nearest definition record before the record in its chain whose own
 * PABID is `pabid`, or null. */
const record_storage* DefinitionBefore(const xml_properties_info* ctx, const record_storage* record, WORD pabid);
BOOL FirstTablecellParagraphUseless(const xml_properties_info* ctx, const record_storage* record);
void AddToIndentList(xml_properties_info* ctx, record_storage* record);
/* The class list of paragraph definitions: a class added (none past the
 * list's size), the text of the first class of the mapped PABID (else the
 * first class's), and the list emptied. */
void AddParagraphClass(xml_properties_info* ctx, WORD mapped, char* text);
const char* ParagraphCssText(const xml_properties_info* ctx, WORD mapped);
void ClearParagraphClasses(xml_properties_info* ctx);
record_storage* OrderedList(const xml_properties_info* ctx, WORD pabid);
record_storage* UnorderedList(const xml_properties_info* ctx, WORD pabid);
record_storage* IndentList(const xml_properties_info* ctx, WORD pabid);

/* ---- Table cells ---- */
record_storage* FindNextTableCell(const xml_properties_info* ctx, record_storage* cell);
record_storage* FindPreviousTableCell(const xml_properties_info* ctx, record_storage* record,
                                      DWORD endAllowed);
record_storage* FindEndOfTable(const xml_properties_info* ctx, record_storage* record);
record_storage* FindDisplayedTableCell(const xml_properties_info* ctx, record_storage* cell);
BOOL CellStartsSpan(const xml_properties_info* ctx, record_storage* cell, record_storage* span);
BOOL CellStartsRow(const xml_properties_info* ctx, record_storage* cell);
BOOL AllRowCellsInvisible(const xml_properties_info* ctx, record_storage* cell);
BOOL AdjacentTableCellMatches(const xml_properties_info* ctx, record_storage* cell, WORD side, WORD value,
                              WORD* result, DWORD useDisplayed);
DWORD CellIsHeader(const record_storage* record);
/* data: a pre-table record's bytes (host form, header included), size its length. */
BOOL AllColumnsFixedInPretable(const char* data, DWORD size);
BOOL TableAllHidden(xml_properties_info* ctx, record_storage** record);

/* ---- Colours (RGB values 0x00BBGGRR) ---- */
void ComponentsFromRGB(DWORD rgb, DWORD* red, DWORD* green, DWORD* blue);
double ContrastComponents(DWORD red1, DWORD green1, DWORD blue1, DWORD red2, DWORD green2, DWORD blue2);
double ContrastRGB(DWORD rgb1, DWORD rgb2);
double ContrastRGBComponents(DWORD rgb, DWORD red, DWORD green, DWORD blue);
double ContrastRGBCV(DWORD rgb, const COLOR_VALUE* color, DWORD defaultRGB);
double ContrastComponentsCV(const COLOR_VALUE* first, const COLOR_VALUE* second, DWORD defaultRGB);
BOOL ReddishColor(int red, int green, int blue);
BOOL ReddishColorRGB(DWORD rgb);
BOOL BluishColor(int red, int green, int blue);
BOOL BluishColorRGB(DWORD rgb);
/* out holds at least 23 characters; returns the characters written. */
WORD GenerateRGBstrFromCV(const COLOR_VALUE* color, char* out, DWORD transparentWhenNone, DWORD defaultRGB);

/* ---- Document services ---- */
/* The note's background picture (else its form's, by note id; 0 for none)
 * as a URL into *reference: cid:_background_image in a MIME rendering (the
 * picture kept in "$$BackgroundUsed"), a file written into the image
 * folder when pictures go to files (through the output folder check), else
 * a data URI of at most 48000 characters of base64. 1 when one was found,
 * else 0 with nothing left open. */
BOOL GetBackgroundImage(LSXLsiSession* session, NOTEHANDLE note, NOTEID formNoteId, xml_properties_info* ctx,
                        std::string* reference);
DWORD GetBackgroundColorRGB(NOTEHANDLE note);
void GetBackgroundColor(NOTEHANDLE note, char* out);
STATUS GetLanguageAbbrevFromNote(NOTEHANDLE note, DWORD languageId, char* out, size_t size);
BOOL NotelinkIsCurrentNote(NOTEHANDLE note, const NOTELINK* link);
BOOL DetectedMultibyteCharactersFromCDRecords(LSXLsiSession* session, const record_storage* first,
                                              BOOL stopAtFirst);

/* ---- Writers ---- */
DWORD u8_toucs(const BYTE* bytes, int available);
/* Writes "&#N;" (or "?") at out, which holds 15 bytes; the end of what it wrote. */
char* OutputUTFCharacter(const BYTE* bytes, int available, char* out);
STATUS AddBRElement(xml_properties_info* ctx, DWORD clearAllowed, int tight);
STATUS FinishOutTextURL(xml_properties_info* ctx);
/* The border's CSS text into the context's style buffer (out.style). */
WORD CalculateXMLBorderString(const BYTE* border, DWORD size, xml_properties_info* ctx);
/* out holds size bytes; a UNID that would not fit is left out. */
WORD ExtractNoteRefList(const BYTE* list, DWORD listSize, char* out, size_t size, const char* separator);

/* ---- Output stage ---- */
STATUS ProcessHTMLOutput(xml_properties_info* ctx, DWORD final);
STATUS ProcessHTMLTranslation(xml_properties_info* ctx, DWORD final);
STATUS ProcessHTMLEncoding(xml_properties_info* ctx, DWORD final);
/* The flush sequence: an open automatic link closed, translation, encoding,
 * delivery. finalSteps goes to translation and encoding, finalOutput to the
 * delivery. */
STATUS FlushXMLPage(xml_properties_info* ctx, DWORD finalSteps, DWORD finalOutput);
/* The flush a rendering ends with (its final switches as the loop sets them). */
STATUS FlushLastXMLPage(xml_properties_info* ctx);
/* outLength: the capacity on entry (null: 65342), the length on return. */
WORD CopyTranslatedTextToBufferCSID2(LSXLsiSession* session, const char* text, WORD length, char* out,
                                     WORD* outLength, int nulMode);
WORD CopyTranslatedTextToBufferCSID(LSXLsiSession* session, const char* text, WORD length, char* out,
                                    WORD* outLength);

/* ---- Tag stack ----
 * The functions taking `bit` are given the tag's bit (XMLStackTagBitOf; 0
 * for none); the others work it out where they are called. */
void PushXMLStackBit(xml_properties_info* ctx, const char* tag, DWORD id, DWORD bit);
[[gnu::always_inline]] inline void PushXMLStackWithID(xml_properties_info* ctx, const char* tag, DWORD id) {
    if (tag) PushXMLStackBit(ctx, tag, id, XMLStackTagBitOf(tag));
}
[[gnu::always_inline]] inline void PushXMLStack(xml_properties_info* ctx, const char* tag) {
    PushXMLStackWithID(ctx, tag, 0);
}
BOOL TagOnXMLStack(const xml_properties_info* ctx, const char* tag, DWORD topOnly);
/* For a writer that asks about the same tags for every run: whether any tag
 * of these bits (XMLStackTagBit's) is open. */
BOOL TagBitsOnXMLStack(const xml_properties_info* ctx, DWORD bits);
DWORD TagOnXMLStackWithID(const xml_properties_info* ctx, const char* tag, DWORD topOnly);
BOOL TagOnXMLStackBeforeBit(const xml_properties_info* ctx, const char* tag, DWORD bit, const char* stop1,
                            const char* stop2, const char* stop3);
[[gnu::always_inline]] inline BOOL TagOnXMLStackBefore(const xml_properties_info* ctx, const char* tag,
                                                       const char* stop1, const char* stop2, const char* stop3) {
    return tag && TagOnXMLStackBeforeBit(ctx, tag, XMLStackTagBitOf(tag), stop1, stop2, stop3);
}
[[gnu::always_inline]] inline BOOL TagOnXMLStackBeforeTag(const xml_properties_info* ctx, const char* tag,
                                                          const char* stop1, const char* stop2) {
    return TagOnXMLStackBefore(ctx, tag, stop1, stop2, nullptr);
}
/* out: a text to append to (size bytes), or null for the page. *status
 * (when given) is 263 when a closing tag did not fit. */
BOOL PopXMLStackBit(xml_properties_info* ctx, const char* tag, DWORD bit, DWORD write, DWORD require, char* out,
                    size_t size, DWORD stopBefore, DWORD tableGuard, DWORD listGuard, STATUS* status);
[[gnu::always_inline]] inline BOOL PopXMLStackToBuffer(xml_properties_info* ctx, const char* tag, DWORD write,
                                                       DWORD require, char* out, size_t size, DWORD stopBefore,
                                                       DWORD tableGuard, DWORD listGuard,
                                                       STATUS* status = nullptr) {
    return PopXMLStackBit(ctx, tag, tag ? XMLStackTagBitOf(tag) : 0, write, require, out, size, stopBefore,
                          tableGuard, listGuard, status);
}
[[gnu::always_inline]] inline BOOL PopXMLStack(xml_properties_info* ctx, const char* tag, DWORD write,
                                               DWORD require, DWORD stopBefore, DWORD tableGuard, DWORD listGuard,
                                               STATUS* status = nullptr) {
    return PopXMLStackToBuffer(ctx, tag, write, require, nullptr, 0, stopBefore, tableGuard, listGuard, status);
}
void PopXMLStackToPointToBuffer(xml_properties_info* ctx, const xmlstack_node* node, char* out, size_t size);
void FreeXMLStack(xml_properties_info* ctx);

/* ---- Font strings ----
 * 0, or 263 when the markup did not fit the page. */
STATUS CalculateXMLFontString(const FONTID* font, const COLOR_VALUE* color, const COLOR_VALUE* background,
                              xml_properties_info* ctx, DWORD buildOnly, DWORD alwaysSize, DWORD rightToLeft,
                              DWORD noDecoration, DWORD styleOnly);

/* ---- Text runs and values ----
 * 0, or 263 when the page could not take the run. */
STATUS ProcessXMLText(xml_properties_info* ctx, WORD signature, DWORD trimBlank);
/* Appends to the text in out (size bytes); false when it was cut. */
bool CopyTranslatedTextToBufferXML(LSXLsiSession* session, WORD csid, const char* text, WORD length,
                                   char* out, size_t size, DWORD dropLineEnds, DWORD nbspBlanks, DWORD raw);
/* out holds size bytes and is emptied first; 263 when the value was cut. */
STATUS CopyTranslatedTextToBuffer(xml_properties_info* ctx, const char* text, DWORD length,
                                  const render_style_mapping* style, char* out, size_t size,
                                  DWORD dropLineEnds, DWORD nbspAll, DWORD formula, DWORD rawAmp, DWORD flush,
                                  DWORD lineEndMarkup, DWORD lineEndEntities);
STATUS CopyTranslatedText(xml_properties_info* ctx, const char* text, DWORD length,
                          const render_style_mapping* style, DWORD dropLineEnds, DWORD nbspAll, DWORD formula,
                          DWORD lineEndMarkup, DWORD lineEndEntities);
WORD ExtractTextListCSID2(const void* list, DWORD listSize, char* out, const char* separator, WORD maximum,
                          NLS_PINFO translation, NLS_PINFO measuring, int nulMode);
WORD ExtractTextListCSID(const void* list, DWORD listSize, char* out, const char* separator, WORD maximum,
                         NLS_PINFO translation, NLS_PINFO measuring);
/* ExtractTextListCSID2 into the session's output character set. */
WORD ExtractSessionTextList(LSXLsiSession* session, const void* list, DWORD listSize, char* out,
                            const char* separator, WORD maximum, int nulMode);

#endif
