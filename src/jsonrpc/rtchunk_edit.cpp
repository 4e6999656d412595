/* The chunk class's insertion, rendering, reading and changing methods:
 * tables and rows, text, breaks, paragraphs, anchors, links, hotspots,
 * resources, files, fields, design bodies, layers and fields from JSON (an
 * insert and an append form differ only in the chunk operation called),
 * and the methods that read, step, highlight, render and change the chunk.
 * The chunk's status words are not errors: those methods answer a null
 * result; but work the chunk refuses outright (no table, row, hotspot, layer
 * or link made) is answered with an error object, never as done. File paths are confined by the chunk's own operations (files
 * read from the import folder, graphics written to the export folder), so
 * none is checked here a second time. */
#include <stdio.h>
#include <string.h>

#include <string>

#include "base/status.h"
#include "chunk/chunk.h"
#include "item/rtitem.h"
#include "jsonrpc/params.h"
#include "jsonrpc/results.h"
#include "jsonrpc/rtchunk.h"
#include "session/caches.h"
#include "session/pool.h"
#include "session/session.h"

namespace {

/* The column texts ("col1" to "col20") the table and row methods read. */
constexpr unsigned kColumnTexts = 20;

WORD Word(const RtcCall& c, const char* name) { return GetParamAsWORD(c.session, c.note, c.params, name, 0); }
int Bool(const RtcCall& c, const char* name) { return GetParamAsBOOL(c.session, c.note, c.params, name, 0); }

long BoolResult(const RtcCall& c, int value) {
    SetResultAsBOOL(c.session, c.id, value, c.store, c.note);
    return 1;
}
long TextResult(const RtcCall& c, const char* value) {
    SetResultAsTEXT(c.session, c.id, value, c.store, c.note);
    return 1;
}

/* "col1" to "col20", each a text or none, released together. */
class ColumnTexts {
public:
    explicit ColumnTexts(const RtcCall& c) {
        for (unsigned i = 0; i < kColumnTexts; ++i) {
            char name[16];
            snprintf(name, sizeof name, "col%u", i + 1);
            texts_[i] = AllocateParamAsText(c.session, c.note, c.params, name, nullptr);
        }
    }
    ~ColumnTexts() {
        for (char*& text : texts_) DeallocateParamAsText(&text);
    }
    ColumnTexts(const ColumnTexts&) = delete;
    ColumnTexts& operator=(const ColumnTexts&) = delete;
    const char* const* get() const { return texts_; }

private:
    char* texts_[kColumnTexts] = {};
};

/* ---- Tables and rows ---- */

/* Counts out of range, or a hide formula that does not compile, are the
 * chunk's to refuse: no table, and an error. */
long Table(RtcCall& c, bool insert) {
    const WORD rows = Word(c, "rowCount");
    const WORD columns = Word(c, "columnCount");
    ParamText properties = RtcText(c, "tableProperties");
    ColumnTexts texts(c);
    const WORD status = insert ? c.chunk->InsertTable(rows, columns, properties.get(), texts.get())
                               : c.chunk->AppendTable(rows, columns, properties.get(), texts.get());
    return status ? RtcRefused(status) : 0;
}

/* False once the row is added; a chunk that is no table or row, or a row
 * to copy that is not there, adds none: an error. */
long Row(RtcCall& c, bool insert) {
    const int copy = Bool(c, "copyContents");
    const WORD rowToCopy = Word(c, "rowToCopy");
    ColumnTexts texts(c);
    const WORD status = insert ? c.chunk->InsertRow(copy, rowToCopy, texts.get())
                               : c.chunk->AppendRow(copy, rowToCopy, texts.get());
    return status ? RtcRefused(status) : BoolResult(c, 0);
}

/* ---- Insert and append ---- */

/* A text of 65,535 bytes or more reaches the chunk with the length 0xFFFF,
 * which it takes whole. */
long Text(RtcCall& c, bool insert) {
    WORD length = 0;
    ParamText text = RtcText(c, "text", &length);
    if (!text) return kRpcInvalidParams;
    ParamText font = RtcText(c, "fontSpecs");
    insert ? c.chunk->InsertText(text.get(), length, font.get())
           : c.chunk->AppendText(text.get(), length, font.get());
    return 0;
}

long Tabs(RtcCall& c, bool insert) {
    const WORD count = Word(c, "count");
    insert ? c.chunk->InsertTabs(count) : c.chunk->AppendTabs(count);
    return 0;
}

long NewLines(RtcCall& c, bool insert) {
    const WORD count = Word(c, "count");
    const int newParagraph = Bool(c, "newParagraph");
    insert ? c.chunk->InsertNewLines(count, newParagraph) : c.chunk->AppendNewLines(count, newParagraph);
    return 0;
}

long PageBreak(RtcCall& c, bool insert) {
    insert ? c.chunk->InsertPageBreak() : c.chunk->AppendPageBreak();
    return 0;
}

/* True when the paragraph was added (false for a hide formula that does not compile). */
long Paragraph(RtcCall& c, bool insert) {
    ParamText style = RtcText(c, "paragraphStyle");
    if (!style) return kRpcInvalidParams;
    ParamText font = RtcText(c, "fontSpecs");
    WORD hideLength = 0;
    ParamText hide = RtcText(c, "hideFormula", &hideLength);
    const BOOL added = insert ? c.chunk->InsertParagraph(style.get(), font.get(), hide.get(), hideLength)
                              : c.chunk->AppendParagraph(style.get(), font.get(), hide.get(), hideLength);
    return BoolResult(c, added);
}

long Anchor(RtcCall& c, bool insert) {
    WORD length = 0;
    ParamText anchor = RtcText(c, "anchorText", &length);
    if (!anchor) return kRpcInvalidParams;
    insert ? c.chunk->InsertAnchor(anchor.get(), length) : c.chunk->AppendAnchor(anchor.get(), length);
    return 0;
}

long Link(RtcCall& c, bool insert) {
    WORD textLength = 0, popupLength = 0, hintLength = 0, anchorLength = 0;
    ParamText text = RtcText(c, "hyperlinkText", &textLength);
    if (!text) return kRpcInvalidParams;
    ParamText target = RtcText(c, "repIdOrURL");
    if (!target) return kRpcInvalidParams;
    ParamText view = RtcText(c, "viewUNID");
    ParamText note = RtcText(c, "noteUNID");
    ParamText popup = RtcText(c, "popupText", &popupLength);
    ParamText hint = RtcText(c, "serverHint", &hintLength);
    ParamText anchor = RtcText(c, "anchorText", &anchorLength);
    auto add = insert ? &OrvekRTChunk::InsertLink : &OrvekRTChunk::AppendLink;
    WORD status = (c.chunk->*add)(text.get(), textLength, target.get(), view.get(), note.get(), popup.get(),
                                  popupLength, hint.get(), hintLength, anchor.get(), anchorLength);
    /* The engine's own status stays in the chunk's status word. */
    if (!status) status = c.chunk->status;
    return status ? RtcRefused(status) : 0;
}

long Hotspot(RtcCall& c, bool insert) {
    ParamText type = RtcText(c, "hotspotType");
    if (!type) return kRpcInvalidParams;
    WORD valueLength = 0, titleLength = 0;
    ParamText value = RtcText(c, "value", &valueLength);
    if (!value) return kRpcInvalidParams;
    ParamText properties = RtcText(c, "properties");
    ParamText title = RtcText(c, "title", &titleLength);
    auto add = insert ? &OrvekRTChunk::InsertHotspot : &OrvekRTChunk::AppendHotspot;
    const WORD status =
        (c.chunk->*add)(type.get(), value.get(), valueLength, properties.get(), title.get(), titleLength);
    return status ? RtcRefused(status) : 0;
}

long Resource(RtcCall& c, bool insert) {
    ParamText type = RtcText(c, "resourceType");
    if (!type) return kRpcInvalidParams;
    ParamText name = RtcText(c, "resourceName");
    if (!name) return kRpcInvalidParams;
    WORD length = 0;
    ParamText properties = RtcText(c, "properties", &length);
    auto add = insert ? &OrvekRTChunk::InsertResource : &OrvekRTChunk::AppendResource;
    const WORD status = (c.chunk->*add)(type.get(), name.get(), properties.get(), length);
    return status ? RtcRefused(status) : 0;
}

/* The file is read from the import folder only (the chunk refuses any other). */
long FileAttachment(RtcCall& c, bool insert) {
    ParamText path = RtcText(c, "pathname");
    if (!path) return kRpcInvalidParams;
    ParamText shown = RtcText(c, "displayFileName");
    ParamText properties = RtcText(c, "properties");
    const WORD status = insert ? c.chunk->InsertFileAttachment(path.get(), shown.get(), properties.get())
                               : c.chunk->AppendFileAttachment(path.get(), shown.get(), properties.get());
    return status ? RtcRefused(status) : 0;
}

/* The file is read from the import folder only (the chunk refuses any other). */
long ImportFile(RtcCall& c, bool insert) {
    ParamText path = RtcText(c, "pathname");
    if (!path) return kRpcInvalidParams;
    ParamText docType = RtcText(c, "docTypeOverride");
    const WORD status = insert ? c.chunk->InsertImportFile(path.get(), docType.get())
                               : c.chunk->AppendImportFile(path.get(), docType.get());
    return status ? RtcRefused(status) : 0;
}

long Field(RtcCall& c, bool insert) {
    ParamText name = RtcText(c, "fieldname");
    if (!name) return kRpcInvalidParams;
    WORD defaultLength = 0, translationLength = 0, validationLength = 0, choicesLength = 0;
    ParamText type = RtcText(c, "fieldType");
    ParamText editType = RtcText(c, "editType");
    ParamText defaultFormula = RtcText(c, "defaultFormula", &defaultLength);
    ParamText translation = RtcText(c, "inputTranslation", &translationLength);
    ParamText validation = RtcText(c, "inputValidation", &validationLength);
    ParamText font = RtcText(c, "fontSpecs");
    ParamText choices = RtcText(c, "choices", &choicesLength);
    ParamText description = RtcText(c, "description");
    ParamText properties = RtcText(c, "properties");
    auto add = insert ? &OrvekRTChunk::InsertField : &OrvekRTChunk::AppendField;
    (c.chunk->*add)(name.get(), type.get(), editType.get(), defaultFormula.get(), defaultLength,
                    translation.get(), translationLength, validation.get(), validationLength, font.get(),
                    choices.get(), choicesLength, description.get(), properties.get());
    return 0;
}

/* The body of a form, subform or page by its "name". */
long Body(RtcCall& c, WORD (OrvekRTChunk::*add)(const char*)) {
    ParamText name = RtcText(c, "name");
    if (!name) return kRpcInvalidParams;
    (c.chunk->*add)(name.get());
    return 0;
}

long AppendLayer(RtcCall& c) {
    ParamText top = RtcText(c, "top");
    if (!top) return kRpcInvalidParams;
    ParamText left = RtcText(c, "left");
    if (!left) return kRpcInvalidParams;
    ParamText height = RtcText(c, "height");
    if (!height) return kRpcInvalidParams;
    ParamText width = RtcText(c, "width");
    if (!width) return kRpcInvalidParams;
    const WORD zIndex = Word(c, "zindex");
    ParamText properties = RtcText(c, "properties");
    ParamText style = RtcText(c, "paragraphStyle");
    WORD hideLength = 0;
    ParamText hide = RtcText(c, "hideFormula", &hideLength);
    WORD status = c.chunk->AppendLayer(top.get(), left.get(), height.get(), width.get(), zIndex,
                                       properties.get(), style.get(), hide.get(), hideLength);
    if (!status) status = c.chunk->status;
    return status ? RtcRefused(status) : 0;
}

/* The note of "handle" rendered through a form after the chunk. A handle
 * of 0 or none stands for the request's own note (the one the chunk's item
 * is connected to; a handle read in one request is stale in the next);
 * any other handle than that note's is a bad one: nothing is appended and
 * the answer is the null result of a refused append. */
long AppendRenderedNote(RtcCall& c) {
    DWORD handle = GetParamAsDWORD(c.session, c.note, c.params, "handle", 0);
    ParamText form = RtcText(c, "renderWithForm");
    ParamText properties = RtcText(c, "properties");
    if (handle == 0) handle = DWORD(c.note);
    if (handle == 0 || handle != DWORD(c.note)) return 0;
    c.chunk->AppendRenderedNote(NOTEHANDLE(handle), form.get(), properties.get());
    return 0;
}

/* "" once the fields are appended (and for an empty "jsondef"); for JSON
 * that does not parse, {"@parser":{"@error":"..."}}, which quotes the
 * "jsondef" as sent: UTF-8, answered as it is. */
long AppendFieldsWithJSON(RtcCall& c) {
    ParamText json = RtcText(c, "jsondef");
    if (!json) return kRpcInvalidParams;
    ParamText properties = RtcText(c, "properties");
    if (!properties) return kRpcInvalidParams;
    ParamText column1 = RtcText(c, "col1Properties");
    ParamText column2 = RtcText(c, "col2Properties");
    char* answer = c.chunk->AppendFieldsWithJSON(json.get(), properties.get(), column1.get(), column2.get());
    SetResultAsUTF8(c.session, c.id, answer ? answer : "", c.store, c.note);
    if (answer) ORVEK_FREE(c.session, answer);
    return 1;
}

/* ---- Reading, stepping, highlighting, rendering, changing ---- */

long HighlightText(RtcCall& c) {
    WORD length = 0;
    ParamText text = RtcText(c, "text", &length);
    if (!text) return kRpcInvalidParams;
    c.chunk->HighlightText(text.get(), length);
    return 0;
}

long GetTargetProperties(RtcCall& c) {
    ParamText type = RtcText(c, "targetType");
    if (!type) return kRpcInvalidParams;
    ParamText name = RtcText(c, "propertyName");
    return TextResult(c, c.chunk->GetTargetProperties(type.get(), name ? name.get() : ""));
}

long GetTableProperties(RtcCall& c) {
    ParamText name = RtcText(c, "propertyName");
    return TextResult(c, c.chunk->GetTableProperties(name.get()));
}

long GetHTMLValue(RtcCall& c) {
    ParamText tag = RtcText(c, "tagname");
    if (!tag) return kRpcInvalidParams;
    ParamText type = RtcText(c, "targetType");
    return TextResult(c, c.chunk->GetHTMLValue(tag.get(), type.get()));
}

/* A type that does not parse ("Link", "NoSuchType") is nothing to count:
 * the chunk's -1 is answered as a refusal, never as a count. */
long GetCount(RtcCall& c) {
    ParamText type = RtcText(c, "targetType");
    if (!type) return kRpcInvalidParams;
    const long count = c.chunk->GetCount(type.get());
    if (count < 0) return RtcRefused(kBadArgument);
    SetResultAsDWORD(c.session, c.id, DWORD(count), c.store, c.note);
    return 1;
}

long GetCellBorder(RtcCall& c) {
    ParamText edge = RtcText(c, "borderEdge");
    if (!edge) return kRpcInvalidParams;
    return TextResult(c, c.chunk->GetCellBorder(edge.get()));
}

/* The chunk rendered with its output sent to the event: the portions gather
 * in "ActOnText" (emptied first), answered with what the renderer kept. */
long GenerateHTML(RtcCall& c) {
    ParamText definition = RtcText(c, "definition");
    ParamText type = RtcText(c, "htmltype");
    WORD length = 0;
    ParamText properties = RtcText(c, "properties", &length);
    const std::string propertyText = OutputToEventProperties(properties.get());
    c.chunk->SetActOnText(ActOnTextORTChunk);
    c.session->CleanUpCachedStuff(CACHE_ACTONTEXT);
    char* kept = c.chunk->GenerateHTML(definition ? definition.get() : "", type ? type.get() : "HTML",
                                       propertyText.c_str(), length, nullptr, nullptr, ActOnTextORTChunk,
                                       nullptr, nullptr);
    c.chunk->SetActOnText(nullptr);
    const std::string answer = GatheredActOnText(c.session, kept);
    if (kept) ORVEK_FREE(c.session, kept);
    /* The page is written in its own set already: UTF-8, or ASCII with references. */
    SetResultAsUTF8(c.session, c.id, answer.c_str(), c.store, c.note);
    return 1;
}

long FontInUse(RtcCall& c) {
    ParamText font = RtcText(c, "fontSpecs");
    if (!font) return kRpcInvalidParams;
    return BoolResult(c, c.chunk->FontInUse(font.get()));
}

long FixupGraphics(RtcCall& c) {
    const WORD mode = Word(c, "mode");
    ParamText properties = RtcText(c, "properties");
    const DWORD count = c.chunk->FixupGraphics(mode, properties.get());
    SetResultAsWORD(c.session, c.id, WORD(count & 0xFFFF), c.store, c.note);
    return 1;
}

/* Written in the export folder only, as a new file (the chunk refuses any
 * other name or one that exists, and says why in the log): a refusal is
 * the request's error with the status's text. The name written is the file
 * system's, answered as it is. */
long ExportGraphic(RtcCall& c) {
    ParamText path = RtcText(c, "pathname");
    if (!path) return kRpcInvalidParams;
    ParamText format = RtcText(c, "formatOverride");
    const char* written = c.chunk->ExportGraphic(path.get(), format.get());
    if (!written) return JSONRPCRefusal(c.chunk->status ? c.chunk->status : kNotFound);
    SetResultAsUTF8(c.session, c.id, written, c.store, c.note);
    return 1;
}

long ConvertBitmaps(RtcCall& c) {
    ParamText properties = RtcText(c, "properties");
    c.chunk->ConvertBitmaps(properties.get());
    return 0;
}

long ChangeTable(RtcCall& c) {
    WORD length = 0;
    ParamText properties = RtcText(c, "tableProperties", &length);
    if (!properties) return kRpcInvalidParams;
    /* The chunk may cut the text it is given. */
    std::string text(properties.get(), length);
    c.chunk->ChangeTable(text.data(), length);
    return 0;
}

/* Whether a paragraph string names at least one attribute the item's
 * parser knows: one of unknown keys only would change nothing, or, as a
 * match, restrict nothing. */
bool NamesParagraphAttribute(OrvekRTItem* item, const char* text) {
    if (!item || !text) return false;
    _CDPABDEFEXT pab[2] = {};
    WORD flags[6] = {};
    DWORD listAdd[2] = {}, listRemove[2] = {};
    int shifts[4] = {};
    int selector[2][PARAGRAPH_GROUPS];
    if (item->ParseParagraphString(text, nullptr, pab, &flags[0], &flags[1], &flags[2], &flags[3], &flags[4],
                                   &flags[5], listAdd, listRemove, &shifts[0], &shifts[1], &shifts[2], &shifts[3],
                                   selector))
        return false;
    for (int group : selector[0])
        if (group) return true;
    return false;
}

long ChangeParagraph(RtcCall& c) {
    ParamText specs = RtcText(c, "paragraphSpecs");
    if (!specs) return kRpcInvalidParams;
    ParamText match = RtcText(c, "matchParagraphSpecs");
    /* Specifications of which no key is known would change nothing: refused,
     * not answered as done. */
    if (!NamesParagraphAttribute(c.chunk->item, specs.get())) {
        JSONRPCRefusal(kBadArgument, "the paragraph specifications name no paragraph attribute");
        return kRpcInvalidParams;
    }
    /* A match of unknown keys only would match every paragraph: a mistyped
     * key would change them all. */
    if (match && match.get()[0] && !NamesParagraphAttribute(c.chunk->item, match.get())) {
        JSONRPCRefusal(kBadArgument, "the match specifications name no paragraph attribute");
        return kRpcInvalidParams;
    }
    c.chunk->ChangeParagraph(specs.get(), match.get(), Bool(c, "forceSetFlag"));
    return 0;
}

long ChangeFont(RtcCall& c) {
    ParamText font = RtcText(c, "fontSpecs");
    if (!font) return kRpcInvalidParams;
    ParamText match = RtcText(c, "matchFontSpecs");
    c.chunk->ChangeFont(font.get(), match.get(), Bool(c, "includeNonTextFlag"));
    return 0;
}

long ChangeDoclinks(RtcCall& c) {
    ParamText replica = RtcText(c, "replicaID");
    if (!replica) return kRpcInvalidParams;
    WORD popupLength = 0, matchPopupLength = 0, anchorLength = 0, matchAnchorLength = 0;
    ParamText view = RtcText(c, "viewUNID");
    ParamText note = RtcText(c, "noteUNID");
    ParamText popup = RtcText(c, "popupText", &popupLength);
    ParamText hint = RtcText(c, "serverHint");
    ParamText matchReplica = RtcText(c, "matchReplicaID");
    ParamText matchView = RtcText(c, "matchViewUNID");
    ParamText matchNote = RtcText(c, "matchNoteUNID");
    ParamText matchPopup = RtcText(c, "matchPopupText", &matchPopupLength);
    ParamText matchHint = RtcText(c, "matchHintServer");
    ParamText anchor = RtcText(c, "anchorText", &anchorLength);
    ParamText matchAnchor = RtcText(c, "matchAnchorText", &matchAnchorLength);
    c.chunk->ChangeDoclinks(replica.get(), view.get(), note.get(), popup.get(), popupLength, hint.get(),
                            matchReplica.get(), matchView.get(), matchNote.get(), matchPopup.get(),
                            matchPopupLength, matchHint.get(), anchor.get(), anchorLength, matchAnchor.get(),
                            matchAnchorLength);
    return 0;
}

/* One row per member: its id, whether it answers -32602 without a params
 * member (before the chunk is looked at), and its handler. */
struct Member {
    DWORD id;
    bool paramsTested;
    long (*run)(RtcCall&);
};

const Member kMembers[] = {
    /* tables and rows */
    {2382, false, [](RtcCall& c) { return Table(c, true); }},
    {2359, false, [](RtcCall& c) { return Table(c, false); }},
    {2378, true, [](RtcCall& c) { return Row(c, true); }},
    {2355, true, [](RtcCall& c) { return Row(c, false); }},
    /* insert and append */
    {2384, false, [](RtcCall& c) { return Text(c, true); }},
    {2361, false, [](RtcCall& c) { return Text(c, false); }},
    {2383, false, [](RtcCall& c) { return Tabs(c, true); }},
    {2360, false, [](RtcCall& c) { return Tabs(c, false); }},
    {2377, false, [](RtcCall& c) { return NewLines(c, true); }},
    {2354, false, [](RtcCall& c) { return NewLines(c, false); }},
    {2410, false, [](RtcCall& c) { return PageBreak(c, true); }},
    {2409, false, [](RtcCall& c) { return PageBreak(c, false); }},
    {2429, true, [](RtcCall& c) { return Paragraph(c, true); }},
    {2417, true, [](RtcCall& c) { return Paragraph(c, false); }},
    {2374, false, [](RtcCall& c) { return Anchor(c, true); }},
    {2351, false, [](RtcCall& c) { return Anchor(c, false); }},
    {2376, false, [](RtcCall& c) { return Link(c, true); }},
    {2353, false, [](RtcCall& c) { return Link(c, false); }},
    {2425, false, [](RtcCall& c) { return Hotspot(c, true); }},
    {2423, false, [](RtcCall& c) { return Hotspot(c, false); }},
    {2426, false, [](RtcCall& c) { return Resource(c, true); }},
    {2424, false, [](RtcCall& c) { return Resource(c, false); }},
    {2813, false, [](RtcCall& c) { return FileAttachment(c, true); }},
    {2812, false, [](RtcCall& c) { return FileAttachment(c, false); }},
    {2375, false, [](RtcCall& c) { return ImportFile(c, true); }},
    {2352, false, [](RtcCall& c) { return ImportFile(c, false); }},
    {2415, false, [](RtcCall& c) { return Field(c, true); }},
    {2411, false, [](RtcCall& c) { return Field(c, false); }},
    {2810, false, [](RtcCall& c) { return Body(c, &OrvekRTChunk::InsertFormBody); }},
    {2808, false, [](RtcCall& c) { return Body(c, &OrvekRTChunk::AppendFormBody); }},
    {2381, false, [](RtcCall& c) { return Body(c, &OrvekRTChunk::InsertSubformBody); }},
    {2358, false, [](RtcCall& c) { return Body(c, &OrvekRTChunk::AppendSubformBody); }},
    {2811, false, [](RtcCall& c) { return Body(c, &OrvekRTChunk::InsertPageBody); }},
    {2809, false, [](RtcCall& c) { return Body(c, &OrvekRTChunk::AppendPageBody); }},
    {2442, false, AppendLayer},
    {2829, false, AppendRenderedNote},
    {2831, true, AppendFieldsWithJSON},
    /* reading, stepping, highlighting, rendering, changing */
    {2373, false, HighlightText},
    {2372, false, [](RtcCall& c) { return (c.chunk->Highlight(Bool(c, "includeNonText")), 0L); }},
    {2436, true, GetTargetProperties},
    {2414, true, GetTableProperties},
    {2370, true, [](RtcCall& c) { return BoolResult(c, c.chunk->GetPreviousTarget()); }},
    {2369, true, [](RtcCall& c) { return BoolResult(c, c.chunk->GetNextTarget()); }},
    {2432, true, [](RtcCall& c) { return BoolResult(c, c.chunk->GetLastTarget()); }},
    {2421, true, GetHTMLValue},
    {2435, true, GetCount},
    {2407, true, GetCellBorder},
    {2431, true, GenerateHTML},
    {2368, true, FontInUse},
    {2822, true, FixupGraphics},
    {2367, true, ExportGraphic},
    {2807, false, ConvertBitmaps},
    {2413, false, ChangeTable},
    {2364, false, ChangeParagraph},
    {2363, false, ChangeFont},
    {2362, false, ChangeDoclinks},
};

}  // namespace

long JSONRunRTChunkEditMember(RtcCall& call) {
    for (const Member& row : kMembers) {
        if (row.id != call.memberId) continue;
        if (row.paramsTested && !call.params) return kRpcInvalidParams;
        if (!call.chunk) return kRpcNoChunk;
        return row.run(call);
    }
    return kRpcMethodNotFound;
}
