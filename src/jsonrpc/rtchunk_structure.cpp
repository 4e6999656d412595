/* The chunk class's navigation, value and structure methods: zooming,
 * text and HTML values, replacing text, removing and restructuring parts of
 * the rich text, sections, links and the script stub. The chunk's status
 * words are not errors: those methods answer a null result. */
#include "base/status.h"
#include "chunk/chunk.h"
#include "jsonrpc/jsondata.h"
#include "jsonrpc/params.h"
#include "jsonrpc/results.h"
#include "jsonrpc/rtchunk.h"

namespace {

/* The parameter readers on the call's session and note. */
struct Reader {
    RtcCall& call;
    // Comparing with 0 gives a handler exactly 1 or 0 to pass on, whatever nonzero value the
    // reader returns; 0 is also the default handed to the reader.
    bool Bool(const char* name) const { return GetParamAsBOOL(call.session, call.note, call.params, name, 0) != 0; }
    WORD Word(const char* name) const { return GetParamAsWORD(call.session, call.note, call.params, name, 0); }
};

long ZoomIn(RtcCall& call) {
    ParamText definition = RtcText(call, "definition");
    // A required text that tests false ends the call before the chunk is touched. The other
    // handlers treat their required texts the same way and pass optional ones on untested.
    if (!definition) return kRpcInvalidParams;
    call.chunk->ZoomIn(definition.get());
    return 0;
}

long VerifyGraphics(RtcCall& call) {
    const DWORD count = call.chunk->VerifyGraphics(Reader{call}.Word("mode"));
    // The result has to be set before 1 is returned: 1 stands for a result written under the
    // call's id, 0 for a call that wrote none and is answered with null.
    SetResultAsWORD(call.session, call.id, (WORD)count, call.store, call.note);
    return 1;
}

long SortByRow(RtcCall& call) {
    Reader read{call};
    const WORD row = read.Word("row");
    const int skipTitle = read.Bool("skipTitle"), numeric = read.Bool("numericSort"),
              reverse = read.Bool("reverseSort");
    // No test follows, so properties may be left out; the row and the three switches are read with
    // 0 as their default.
    ParamText properties = RtcText(call, "properties");
    call.chunk->SortByRow(row, skipTitle, numeric, reverse, properties.get());
    return 0;
}

long Sort(RtcCall& call) {
    ParamText sortBy = RtcText(call, "sortBy");
    if (!sortBy) return kRpcInvalidParams;
    Reader read{call};
    const int numeric = read.Bool("numericSort"), reverse = read.Bool("reverseSort");
    call.chunk->Sort(sortBy.get(), numeric, reverse);
    return 0;
}

long SetTextValue(RtcCall& call) {
    ParamText subDef = RtcText(call, "subDef");
    if (!subDef) return kRpcInvalidParams;
    // RtcText gets the address of this length, so the chunk receives the text and its length as a
    // pair; fontSpecs goes without one and may be absent.
    WORD length = 0;
    ParamText text = RtcText(call, "text", &length);
    if (!text) return kRpcInvalidParams;
    ParamText fontSpecs = RtcText(call, "fontSpecs");
    call.chunk->SetTextValue(subDef.get(), text.get(), length, fontSpecs.get());
    return 0;
}

long SetHTMLValue(RtcCall& call) {
    ParamText tagname = RtcText(call, "tagname");
    if (!tagname) return kRpcInvalidParams;
    ParamText value = RtcText(call, "value");
    if (!value) return kRpcInvalidParams;
    ParamText targetType = RtcText(call, "targetType");
    call.chunk->SetHTMLValue(tagname.get(), value.get(), targetType.get());
    return 0;
}

// All four sides are optional. They are passed as top, bottom, left, right, whereas MergeCells
// passes top, left, bottom, right; within each call the arguments share one type, so a swapped
// pair would still compile.
long SetCellBorders(RtcCall& call) {
    ParamText top = RtcText(call, "top");
    ParamText bottom = RtcText(call, "bottom");
    ParamText left = RtcText(call, "left");
    ParamText right = RtcText(call, "right");
    call.chunk->SetCellBorders(top.get(), bottom.get(), left.get(), right.get());
    return 0;
}

long ReplaceTextWithJSON(RtcCall& call) {
    ParamText jsondef = RtcText(call, "jsondef");
    if (!jsondef) return kRpcInvalidParams;
    ParamText properties = RtcText(call, "properties");
    // Required here, although SortByRow and JSONScript let their properties be left out; only the
    // filter is optional.
    if (!properties) return kRpcInvalidParams;
    ParamText filter = RtcText(call, "include_Filter");
    /* A template that could not be filled (its JSON does not parse, say) is
     * the request's error; filled, the answer is false (no failure). */
    const WORD status = call.chunk->ReplaceTextWithJSON(jsondef.get(), properties.get(), filter.get());
    // A nonzero status leaves through the refusal, which gets the source text and the expected
    // shape, so no result is set on that path.
    if (status != 0)
        return RefuseJSONSource(status, jsondef.get(),
                                "the source is to be an object, or an array whose first element is one, whose "
                                "members name the placeholders");
    SetResultAsBOOL(call.session, call.id, 0, call.store, call.note);
    return 1;
}

long ReplaceText(RtcCall& call) {
    WORD targetLength = 0;
    ParamText target = RtcText(call, "target", &targetLength);
    if (!target) return kRpcInvalidParams;
    WORD replaceLength = 0;
    ParamText replaceWith = RtcText(call, "replaceWith", &replaceLength);
    if (!replaceWith) return kRpcInvalidParams;
    ParamText filter = RtcText(call, "include_Filter");
    // Each text is followed by its own length, target first and replacement second; the filter is
    // passed without a length and may be absent.
    call.chunk->ReplaceText(target.get(), targetLength, replaceWith.get(), replaceLength, filter.get());
    return 0;
}

long RemoveFields(RtcCall& call) {
    // The field specification is not tested, so a request without one still reaches the chunk.
    // Starting at 0 keeps the length defined even if the reader writes nothing to it.
    WORD length = 0;
    ParamText fieldSpec = RtcText(call, "fieldSpec", &length);
    call.chunk->RemoveFields(fieldSpec.get(), length);
    return 0;
}

long MergeCells(RtcCall& call) {
    Reader read{call};
    const WORD top = read.Word("top"), left = read.Word("left"), bottom = read.Word("bottom"),
               right = read.Word("right");
    const BOOL merged = call.chunk->MergeCells(top, left, bottom, right);
    // A merge that did not happen is answered as false in a normal result, not as an error; any
    // nonzero answer of the chunk becomes 1.
    SetResultAsBOOL(call.session, call.id, merged ? 1 : 0, call.store, call.note);
    return 1;
}

long MakeSection(RtcCall& call) {
    ParamText title = RtcText(call, "title");
    if (!title) return kRpcInvalidParams;
    ParamText fontSpecs = RtcText(call, "fontSpecs");
    ParamText fontColor = RtcText(call, "fontColor");
    call.chunk->MakeSection(title.get(), fontSpecs.get(), fontColor.get());
    return 0;
}

long MakeLink(RtcCall& call) {
    ParamText target = RtcText(call, "repIdOrURL");
    if (!target) return kRpcInvalidParams;
    ParamText viewUnid = RtcText(call, "viewUNID");
    ParamText noteUnid = RtcText(call, "noteUNID");
    // The three optional texts each have a length of their own, starting at 0, so that the chunk
    // is given a defined number even where the reader stores none.
    WORD popupLength = 0;
    ParamText popup = RtcText(call, "popupText", &popupLength);
    WORD hintLength = 0;
    ParamText hint = RtcText(call, "serverHint", &hintLength);
    WORD anchorLength = 0;
    ParamText anchor = RtcText(call, "anchorText", &anchorLength);
    /* A link without a target is refused, not answered as made. */
    const WORD status = call.chunk->MakeLink(target.get(), viewUnid.get(), noteUnid.get(), popup.get(), popupLength,
                                             hint.get(), hintLength, anchor.get(), anchorLength);
    // Status 0 gives the null result; for any other status the value RtcRefused returns becomes
    // the handler's own.
    return status ? RtcRefused(status) : 0;
}

/* Scripts are not run: the chunk's script member does nothing, and an
 * empty text would tell the client its script ran. */
long JSONScript(RtcCall& call) {
    ParamText script = RtcText(call, "script");
    if (!script) return kRpcInvalidParams;
    const int saveOnFinish = Reader{call}.Bool("saveOnFinish");
    ParamText properties = RtcText(call, "properties");
    // The member is called, but nothing it does changes the answer, which is a refusal whenever a
    // script was given; a missing script has already left as invalid params. The casts are needed
    // because get() gives const text.
    call.chunk->JSONScript(const_cast<char*>(script.get()), saveOnFinish, const_cast<char*>(properties.get()));
    return JSONRPCRefusal(kNotSupported, "scripts are not run");
}

/* One row per member: its id, whether it answers -32602 without a params
 * member (before the chunk is looked at), and its handler. */
struct Row {
    DWORD id;
    bool paramsTested;
    // Run only once the dispatcher has found the chunk non-null, which is why the handlers use
    // call.chunk without testing it.
    long (*run)(RtcCall&);
};

// The first row with a matching id wins, so an id must appear once. The lambdas capture nothing
// and so convert to the plain function pointer; their comma expression runs the operation, drops
// anything it returns and yields 0L, the null result.
const Row kRows[] = {
    {2366, false, [](RtcCall& c) { return (c.chunk->Remove(), 0L); }},
    {2387, false, MakeLink},
    {2389, false, [](RtcCall& c) { return (c.chunk->RemoveHotspots(), 0L); }},
    {2390, false, [](RtcCall& c) { return (c.chunk->RemoveLinks(Reader{c}.Bool("excludeURLs")), 0L); }},
    {2391, false, [](RtcCall& c) { return (c.chunk->RemoveSections(), 0L); }},
    {2392, false, ReplaceText},
    {2393, false, SetCellBorders},
    {2395, false, SetTextValue},
    {2396, false, Sort},
    {2397, false, SortByRow},
    {2400, false, ZoomIn},
    {2402, false, [](RtcCall& c) { return (c.chunk->ZoomOut(), 0L); }},
    {2404, false, MakeSection},
    {2405, true, MergeCells},
    {2406, false, [](RtcCall& c) { return (c.chunk->SplitCells(), 0L); }},
    {2422, false, SetHTMLValue},
    {2430, false, RemoveFields},
    {2823, true, VerifyGraphics},
    {2830, true, JSONScript},
    {2833, true, ReplaceTextWithJSON},
};

}  // namespace

// Looks the member id up in the table, makes the checks its row asks for and returns the handler's
// value unchanged.
long JSONRunRTChunkStructure(RtcCall& call) {
    for (const Row& row : kRows) {
        if (row.id != call.memberId) continue;
        // This test comes before the chunk test, so the order decides the error when both are
        // missing: 2405 (MergeCells) then answers kRpcInvalidParams, while 2392 (ReplaceText)
        // answers kRpcNoChunk.
        if (row.paramsTested && !call.params) return kRpcInvalidParams;
        if (!call.chunk) return kRpcNoChunk;
        return row.run(call);
    }
    // Reached only when no row has the id, as with 2388, and whether or not there is a chunk or a
    // params member.
    return kRpcMethodNotFound;
}
