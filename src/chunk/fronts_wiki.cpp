/* The wiki front of a chunk: links and hotspots an earlier run made turned
 * back into markup, the markup normalised, resolved against a reference
 * view by the engine (2816), and what stays unresolved made into action
 * hotspots that compose the missing page. */
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <memory>
#include <string>

#include <vadav/design.h>
#include <vadav/item.h>
#include <vadav/note.h>

#include "base/status.h"
#include "chunk/fronts.h"
#include "item/rtitem.h"
#include "records/attrtext.h"
#include "session/dbaccess.h"
#include "session/lmbcs.h"
#include "session/props.h"
#include "session/session.h"

namespace {

constexpr WORD kWiki = 2816;
constexpr const char* kViewFlags = "-G40n^";
constexpr size_t kTagRoom = 32, kFormRoom = 255, kTextRoom = 1024;
/* Each pass stops after this many targets, whatever the engine leaves. */
constexpr int kMostTargets = 10000;
constexpr const char* kNormalised = "-Underline Black";
const char* const kUrlClasses[] = {"google", "http", "https", "ravik", "file", "attach"};

bool StartsNoCase(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && strncasecmp(text.c_str(), prefix.c_str(), prefix.size()) == 0;
}

/* A text inside a formula string literal: quotes and backslashes escaped,
 * so no text of a document becomes formula code. */
std::string Literal(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

/* The run's options from its properties. */
struct WikiOptions {
    std::string tag, open = "((", close = "))", form;
    bool oneWay = false, resolveTags = true;

    explicit WikiOptions(const char* properties) {
        if (!properties) return;
        char value[PROPERTY_MAX_VALUE + 1];
        if (ExtractProperty(properties, "Tag=", value) && strlen(value) < kTagRoom) {
            tag = value;
            if (!tag.empty() && tag.back() == ':') tag.pop_back();
        }
        if (ExtractProperty(properties, "WikiDelimiters=", value) && strlen(value) == 4) {
            open.assign(value, 2);
            close.assign(value + 2, 2);
        }
        oneWay = ExtractProperty(properties, "OneWayOnly=", value) && strcasecmp(value, "yes") == 0;
        resolveTags = !ExtractProperty(properties, "ResolveTags=", value) || strcasecmp(value, "yes") == 0;
        if (ExtractProperty(properties, "Form=", value)) form.assign(value, strnlen(value, kFormRoom));
    }
};

/* The item switches and chunk flag a run changes, put back on every way out. */
class RunSwitches {
public:
    RunSwitches(OrvekRTChunk* chunk, rtitem_fields* fields)
        : chunk_(chunk), fields_(fields), cache_(fields->cache_records), merge_(fields->auto_merge_text),
          wildcards_(chunk->TextWildcards) {
        fields_->cache_records = 1;
        fields_->auto_merge_text = 0;
    }
    ~RunSwitches() {
        fields_->auto_merge_text = merge_;
        chunk_->TextWildcards = wildcards_;
        if (OrvekRTItem* item = chunk_->item) item->Commit();
        fields_->cache_records = cache_;
    }
    RunSwitches(const RunSwitches&) = delete;
    RunSwitches& operator=(const RunSwitches&) = delete;

private:
    OrvekRTChunk* chunk_;
    rtitem_fields* fields_;
    WORD cache_, merge_, wildcards_;
};

/* The reference database the engine reads for one run, closed on every
 * way out; the handle held before put back. */
class MatchDatabase {
public:
    explicit MatchDatabase(_internal_SESS* in) : in_(in), held_(in->match_database) {
        in_->match_database = NULLHANDLE;
    }
    ~MatchDatabase() {
        if (in_->match_database) NSFDbClose(in_->match_database);
        in_->match_database = held_;
    }
    MatchDatabase(const MatchDatabase&) = delete;
    MatchDatabase& operator=(const MatchDatabase&) = delete;

private:
    _internal_SESS* in_;
    DBHANDLE held_;
};

std::string PropertyText(OrvekRTChunk* chunk, const char* name) {
    char text[kTextRoom + 1] = "";
    chunk->GetPropertyText(name, text, sizeof text);
    return text;
}

std::string HtmlValue(OrvekRTChunk* chunk, const char* attribute) {
    const char* value = chunk->GetHTMLValue(attribute, "ActionFormula");
    return value ? value : "";
}

/* The markup of a link or hotspot an earlier run made. */
std::string Markup(const WikiOptions& o, const std::string& text, const std::string& title) {
    std::string out = o.open;
    if (!o.tag.empty()) out += o.tag + ":";
    if (!title.empty() && title != text) {
        out += title;
        const std::string page = title.substr(0, title.find('#'));
        if (!page.empty() && page != text) out += "|" + text;
    } else {
        out += text;
    }
    return out + o.close;
}

/* Every target of the sub-chunk that `made` accepts turned back into markup
 * and its link or hotspot removed; the others stepped over. */
template <class Made, class Remove>
void Unmake(OrvekRTChunk* chunk, const char* definition, const WikiOptions& o, Made made, Remove remove) {
    std::unique_ptr<OrvekRTChunk> sub(chunk->DefineSubChunk(definition));
    if (!sub) return;
    for (int n = 0; n < kMostTargets && sub->Exists(); ++n) {
        const std::string cls = HtmlValue(sub.get(), "CLASS");
        if (!made(cls)) {
            if (!sub->GetNextTarget()) break;
            continue;
        }
        const std::string title = HtmlValue(sub.get(), "TITLE");
        const std::string markup = Markup(o, PropertyText(sub.get(), "Text"), title);
        sub->SetPropertyText("Text", markup.c_str(), WORD(markup.size()));
        /* The next target takes the place of the one removed; one that stays
         * is stepped over. */
        if (remove(sub.get()) && !sub->GetNextTarget()) break;
    }
}

}  // namespace

WORD OrvekRTChunk::WikiMatching(const char* server, const char* filePath, const char* viewName,
                                const char* fieldname, const char* formula, const char* properties) {
    if (!item || !session || !session->internal) return kBadArgument;
    _internal_SESS* in = session->internal;
    const char* refused = nullptr;
    if (!filePath || !*filePath)
        refused = "RAVIK: WikiMatching method passed an invalid database filepath.";
    else if (!viewName || !*viewName)
        refused = "RAVIK: WikiMatching method passed an invalid view name.";
    else if (!fieldname || !*fieldname)
        refused = "RAVIK: WikiMatching missing reference fieldname.";
    if (refused) {
        OrvekPostMessage(refused);
        memset(&in->link_matching_time, 0, sizeof in->link_matching_time);
        return kClassBadArgument;
    }
    rtitem_fields* fields = ItemFields(item);
    if (!fields || !fields->note_handle) return kBadArgument;
    const bool local = server && server[0] == '@';
    const std::string serverText = server ? server : "";

    const std::string propertiesCopy = properties ? properties : "";
    StagedProperties staged(session, properties ? propertiesCopy.c_str() : nullptr);
    const WikiOptions o(properties);

    MatchDatabase database(in);
    if (STATUS opened = OpenDB(session, local ? nullptr : server, filePath, &in->match_database)) {
        in->match_database = NULLHANDLE;
        memset(&in->link_matching_time, 0, sizeof in->link_matching_time);
        return status = WORD(opened);
    }
    if (!formula || !*formula) {
        NOTEID viewId = 0;
        STATUS failed = NSFDbReplicaInfoGet(in->match_database, &in->match_replica_info);
        if (!failed)
            failed = NIFFindDesignNoteExt(in->match_database, viewName, NOTE_CLASS_VIEW, kViewFlags, &viewId, 0);
        if (!failed) failed = NSFDbGetNoteInfo(in->match_database, viewId, &in->match_view_oid, nullptr, nullptr);
        if (failed) {
            session->CleanupCachedLinkMatching();
            return status = WORD(ERR(failed));
        }
    }

    status = 0;
    RunSwitches switches(this, fields);
    const std::string tagged = "WikiLink" + o.tag;

    if (!o.oneWay) {
        Unmake(this, "ActionHotspot 1", o,
               [&](const std::string& cls) {
                   return o.tag.empty() ? strcasecmp(cls.c_str(), "WikiLink") == 0 : StartsNoCase(cls, tagged);
               },
               [](OrvekRTChunk* c) { return c->RemoveHotspots() != 0; });
        Unmake(this, "HyperLink 1", o,
               [&](const std::string& cls) {
                   if (!StartsNoCase(cls, "WikiLink")) return false;
                   if (!o.tag.empty()) return StartsNoCase(cls, tagged);
                   const std::string rest = cls.substr(8);
                   if (rest.empty()) return true;
                   for (const char* prefix : kUrlClasses)
                       if (StartsNoCase(rest, prefix)) return true;
                   return false;
               },
               /* The wiki's own links are URL links too: none is excluded. */
               [](OrvekRTChunk* c) { return c->RemoveLinks(0) != 0; });
    }

    /* Every markup black and not underlined. */
    TextWildcards = 1;
    const char* highlight = fields->highlight_font;
    fields->highlight_font = kNormalised;
    const std::string pattern = o.open + "*" + o.close;
    HighlightText(pattern.c_str(), 0);
    fields->highlight_font = highlight;

    const std::string tagText = o.tag;
    if (o.oneWay) {
        internal->matched = 0;
        AlterRichText(kWiki, kWiki, 0, 0, 0, viewName, tagText.c_str(), nullptr, nullptr);
        return 0;
    }
    if (!o.resolveTags) return 0;
    AlterRichText(kWiki, kWiki, 0, 0, 0, viewName, tagText.c_str(), nullptr, nullptr);

    std::string form = o.form.empty() ? o.tag : o.form;
    if (form.empty()) {
        char name[kFormRoom + 1] = "";
        if (NSFItemGetText(fields->note_handle, "Form", name, sizeof name)) form = name;
    }
    if (form.empty()) form = "Document";

    /* The opening delimiter in a definition's quotes. */
    const char quote = ChooseDelimiter(o.open.c_str(), int(o.open.size()));
    const std::string definition = std::string("Text starts ") + quote + o.open + quote + " 1";
    std::unique_ptr<OrvekRTChunk> sub(DefineSubChunk(definition.c_str()));
    for (int n = 0; sub && n < kMostTargets && sub->Exists(); ++n) {
        const std::string text = PropertyText(sub.get(), "Text");
        const size_t prefix = o.open.size() + (o.tag.empty() ? 0 : o.tag.size() + 1);
        const bool qualifies =
            sub->GetPropertyNumber("InsideHotspot") == 0 && text.size() >= prefix + o.close.size() &&
            text.compare(0, o.open.size(), o.open) == 0 &&
            text.compare(text.size() - o.close.size(), o.close.size(), o.close) == 0 &&
            LMBCSWholeCharacters(text, text.size() - o.close.size()) == text.size() - o.close.size() &&
            (o.tag.empty() ||
             (StartsNoCase(text.substr(o.open.size()), o.tag) && text[o.open.size() + o.tag.size()] == ':'));
        /* The page title goes into the hotspot's properties in quotes no
         * character of it closes; a title that cannot be held stays text. */
        std::string inner, display, page, linkTitle;
        char titleQuote = 0;
        if (qualifies) {
            inner = text.substr(prefix, text.size() - prefix - o.close.size());
            /* The text is LMBCS: '#', '|' and '=' count as characters of
             * their own, never as a byte inside another character (an emoji's
             * or a CJK character's). */
            const size_t bar = LMBCSFind(inner, '|');
            linkTitle = inner.substr(0, bar);
            size_t anchor = 0;
            for (size_t at = LMBCSFind(linkTitle, '#'); at != std::string::npos;) {
                anchor = at;
                const size_t next = LMBCSFind(std::string_view(linkTitle).substr(at + 1), '#');
                at = next == std::string::npos ? next : at + 1 + next;
            }
            if (bar != std::string::npos) {
                display = inner.substr(bar + 1);
                while (!display.empty() && display.back() == o.close[0] &&
                       LMBCSWholeCharacters(display, display.size() - 1) == display.size() - 1)
                    display.pop_back();
            } else {
                display = anchor > 0 ? inner.substr(0, anchor) : inner;
            }
            page = anchor > 0 ? inner.substr(0, anchor) : linkTitle;
            titleQuote = ChooseDelimiter(linkTitle.c_str(), int(linkTitle.size()));
        }
        if (!qualifies || linkTitle.find(titleQuote) != std::string::npos ||
            LMBCSFind(linkTitle, '=') != std::string::npos) {
            if (!sub->GetNextTarget()) break;
            continue;
        }
        std::string code;
        if (local)
            code = "@Command([Compose]; " + serverText + "; \"" + Literal(form) + "\"); ";
        else
            code = "@Command([Compose]; \"" + Literal(serverText) + "\":\"" + Literal(filePath) + "\"; \"" +
                   Literal(form) + "\"); ";
        code += "@Command([EditGoToField]; \"Subject\"); ";
        code += "@Command([EditInsertText]; \"" + Literal(page) + "\");";
        const std::string hotspotProperties = "HotspotHTMLClass='" + tagged + "' HotspotHTMLTitle=" + titleQuote +
                                              linkTitle + titleQuote;
        const bool made = sub->AppendHotspot("FORMULA ACTION", code.c_str(), WORD(code.size()),
                                             hotspotProperties.c_str(), display.c_str(), WORD(display.size())) == 0;
        /* Markup that stays (a hotspot refused, the text kept) is stepped over. */
        if (!(made && sub->SetPropertyText("Text", "", 0)) && !sub->GetNextTarget()) break;
    }
    return 0;
}
