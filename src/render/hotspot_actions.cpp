/* The non-link kinds of a hotspot: actions (their JavaScript events as the
 * anchor's event attributes, or the disabled-script note in script-free
 * renderings) and popups (an abbr element whose title holds the text). */
#include <algorithm>
#include <cstring>

#include "render/hotspot_internal.h"

namespace {

constexpr DWORD kNoBorder = 0x8;
constexpr DWORD kVidedaScript = 0x100;
constexpr DWORD kHighlighted = 0x100000;
constexpr DWORD kHasEvents = 0x200000;
constexpr WORD kActionVidedaScript = 3;
constexpr WORD kActionJavaScript = 4;

const char* const kEventNames[] = {"OnClick",     "OnClick",    "OnDblClick", "OnMouseDown", "OnMouseUp",
                                   "OnMouseOver", "OnMouseMove", "OnMouseOut", "OnKeyPress", "OnKeyDown",
                                   "OnKeyUp",     "OnFocus",    "OnBlur",     "OnLoad",      "OnUnload",
                                   "Header",      "OnSubmit",   "OnReset",    "OnChange",    "OnError",
                                   "OnHelp",      "OnSelect"};

/* The attribute name of an event; XHTML has its names in lower case. */
std::string EventName(const xml_properties_info* ctx, WORD type) {
    std::string name = kEventNames[type < sizeof kEventNames / sizeof kEventNames[0] ? type : 0];
    if (ctx->html_flavour == FLAVOUR_XHTML)
        for (char& c : name) c = char(tolower((unsigned char)c));
    return name;
}

/* The code of the event record r from the blob parts after it, bounded by
 * the event's length and by each part's record. */
std::string EventCode(const record_storage* r) {
    std::string code;
    DWORD remaining = RecordBytes(r).U32Or(12, 0);
    for (r = r->next; r && Sig(r) == SIG_CD_BLOBPART && remaining; r = r->next) {
        if (r->record_length < 18) break;
        DWORD portion = RecordBytes(r).U16Or(6, 0);
        portion = std::min(std::min(portion, remaining), r->record_length - 18);
        code.append(r->data + 18, portion);
        remaining -= portion;
    }
    return code;
}

/* The note after the hotspot text: " (disabled ", the script words, "script)";
 * a word that would not fit is left out with the ones after it. */
void DisabledScriptNote(xml_properties_info* ctx, const hotspot_begin& begin) {
    char* note = ctx->loop.disabled_note;
    const size_t size = sizeof ctx->loop.disabled_note;
    const char* const tail = "script)";
    std::string text = " (disabled ";
    auto add = [&](const char* word) {
        if (text.size() + strlen(word) + strlen(tail) < size) text += word;
    };
    if (begin.flags & kHasEvents) {
        for (const record_storage* r = ctx->current_record->next; r && !IsHotspotStop(Sig(r)); r = r->next) {
            if (Sig(r) != SIG_CD_EVENT) continue;
            const WORD action = RecordBytes(r).U16Or(10, 0);
            if (action == kActionJavaScript) add("JavaScript ");
            if (action == kActionVidedaScript) add("VidedaScript ");
        }
    } else if (begin.flags & kVidedaScript) {
        add("VidedaScript ");
    }
    text += tail;
    snprintf(note, size, "%s", text.c_str());
}

STATUS ScriptEvents(xml_properties_info* ctx, hotspot_call& call) {
    STATUS status = kOK;
    for (const record_storage* r = ctx->current_record->next; r && !status && !IsHotspotStop(Sig(r)); r = r->next) {
        if (Sig(r) != SIG_CD_EVENT || RecordBytes(r).U16Or(10, 0) != kActionJavaScript) continue;
        std::string attribute;
        if (!call.link_open) {
            attribute = "<a href=\"\" ";
            HoldAnchor(ctx, call);
        } else {
            attribute = " ";
        }
        attribute += EventName(ctx, RecordBytes(r).U16Or(8, 0));
        attribute += "=\"";
        const std::string code = EventCode(r);
        AppendAttributeText(attribute, code);
        if (code.empty() || code.back() != ';') attribute += "; ";
        attribute += "return false;\"";
        status = Append(ctx, attribute.c_str());
    }
    if (call.link_open && !status) {
        status = Append(ctx, ">");
        MarkAnchorEnd(ctx, call);
    }
    return status;
}

}  // namespace

STATUS OpenHotspotAction(xml_properties_info* ctx, hotspot_call& call, const hotspot_begin& begin) {
    if (ctx->render_flags_5 & RF5_BRUND_LINKS) {
        call.anchor_start_set = false;
        call.anchor_start.reset();
        DisabledScriptNote(ctx, begin);
        return kOK;
    }
    if (begin.flags & kHasEvents) return ScriptEvents(ctx, call);
    STATUS status = kOK;
    if (begin.flags & HSF_FORMULA) OpenHotspotWikiLink(ctx, call, &status);
    return status;
}

STATUS OpenHotspotPopup(xml_properties_info* ctx, hotspot_call& call, const hotspot_begin& begin) {
    if (begin.data.empty()) return kOK;
    const bool highlighted = (begin.flags & kHighlighted) != 0;
    /* The colour lives in the style; abbr has no bgcolor attribute. */
    STATUS evaluated = kOK;
    std::string text(begin.data.substr(0, std::min<size_t>(begin.data.size(), 65341)));
    if (begin.flags & HSF_FORMULA) text = HotspotFormulaText(ctx, begin.data, &evaluated);
    STATUS status = Append(ctx, "<abbr title=\"");
    if (!status) status = CopyTranslatedText(ctx, text.data(), DWORD(text.size()), nullptr, 0, 0, 0, 1, 1);
    if (!status) status = Append(ctx, "\"");
    if (!status && !(ctx->render_flags_1 & RF1_STANDARD_FONT_TAGS)) {
        std::string style = " style=\"text-decoration: none;";
        if (highlighted)
            style += "background-color:#ffff00;";
        else if (!(begin.flags & kNoBorder))
            style += "border:1px solid black;";
        style += '"';
        status = Append(ctx, style.c_str());
    }
    if (!status) status = Append(ctx, ">");
    PushXMLStack(ctx, "</abbr>");
    call.link_open = true;
    call.abbr_open = true;
    return evaluated ? evaluated : status;
}
