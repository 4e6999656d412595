/* Wiki links inside action hotspots: an identifying record of class
 * "WikiLink" with a title becomes a link to the wiki resolver, or a script
 * that opens the resolver's form with the title filled in. */
#include <cstring>
#include <strings.h>

#include "render/hotspot_internal.h"
#include "session/props.h"

namespace {

constexpr size_t kIdNameFixed = 26;

/* The class and title texts of an identifying record, bounded by it. */
bool IdNameTexts(const record_storage* r, std::string_view* cls, std::string_view* title) {
    const ByteView bytes = RecordBytes(r);
    size_t lengths[6];
    size_t total = 0;
    for (int i = 0; i < 6; i++) total += lengths[i] = bytes.U16Or(4 + 2 * i, 0);
    if (r->record_length < kIdNameFixed || total > r->record_length - kIdNameFixed) return false;
    const char* at = r->data + kIdNameFixed;
    *cls = std::string_view(at + lengths[0], lengths[1]);
    *title = std::string_view(at + lengths[0] + lengths[1] + lengths[2], lengths[3]);
    return true;
}

/* The class names a wiki link: "WikiLink" or a prefix of it, any case. */
bool IsWikiClass(std::string_view cls) {
    static const char kClass[] = "WikiLink";
    return !cls.empty() && cls.size() <= strlen(kClass) && strncasecmp(cls.data(), kClass, cls.size()) == 0;
}

bool UsesScript(const xml_properties_info* ctx) {
    char value[64] = "";
    if (!ExtractMarkedProperty_s(ctx->option_keys, ctx->option_key_lengths, ctx->option_count, "UseJavaScript=",
                                 value, sizeof value - 1))
        return false;
    return strcasecmp(value, "no") != 0;
}

/* A text inside a double-quoted script string. */
void AppendScriptString(std::string& out, std::string_view text) {
    for (size_t i = 0; i < text.size(); i++) {
        const char c = text[i];
        if (c == '\\' || c == '"' || c == '\'') {
            out += '\\';
            out += c;
        } else if (c == '/' && i > 0 && text[i - 1] == '<') {
            out += "\\/";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out += c;
        }
    }
}

}  // namespace

bool OpenHotspotWikiLink(xml_properties_info* ctx, hotspot_call& call, STATUS* status) {
    const char* resolver = ctx->resolve_wiki_url;
    if (!resolver || !ctx->current_record) return false;
    const record_storage* r = ctx->current_record->next;
    while (r && !IsHotspotStop(Sig(r)) && Sig(r) != SIG_CD_IDNAME) r = r->next;
    std::string_view cls, title;
    if (!r || Sig(r) != SIG_CD_IDNAME || !IdNameTexts(r, &cls, &title) || !IsWikiClass(cls) || title.empty())
        return false;
    std::string tag;
    if (!UsesScript(ctx)) {
        std::string words(title);
        for (size_t i = 1; i < words.size(); i++)
            if (words[i] == ' ') words[i] = '+';
        tag = "<a href=\"http:";
        tag += resolver; /* the resolver text is written for an attribute already */
        AppendUrlAttribute(tag, words, false);
        tag += "\" class=\"WikiLink\" target=\"_top\">";
    } else {
        std::string script = "var newWin = window.open(\"";
        AppendScriptString(script, resolver);
        script += "\"); newWin.document.getElementsByName(\"Subject\")[0].value = \"";
        AppendScriptString(script, title);
        script += "\";; return false;";
        tag = "<a href=\"\" class=\"WikiLink\" ";
        tag += ctx->html_flavour == FLAVOUR_XHTML ? "onclick" : "onClick";
        tag += "=\"";
        AppendAttributeText(tag, script);
        tag += "\">";
    }
    *status = Append(ctx, tag.c_str());
    MarkAnchorEnd(ctx, call);
    HoldAnchor(ctx, call);
    return true;
}
