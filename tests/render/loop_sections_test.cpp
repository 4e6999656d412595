// Sections: the bar in the Brund, CSS and plain forms, header classes and
// styles, the caption split, collapsed and expanded states, and the section
// end at the hotspot end record.
#include <map>
#include <regex>
#include <set>

#include "loop_fixture.h"
#include "records/page_script.h"

namespace tolvo::test {
namespace {

using Sections = LoopTest;

// A section-style record selecting header style 7 + value (value 3 or more: 10).
Bytes SectionStyle(DWORD value) {
    Bytes b{0x62, 16, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0};
    // Appends the value low byte first, so 2 becomes 2, 0, 0, 0. With the 12 bytes above the
    // record is 16 bytes long, the number in its second byte.
    for (int i = 0; i < 4; i++) b.push_back(BYTE(value >> (8 * i)));
    return b;
}

// Puts the section between the texts "before" and "after", so a test can see where it ends. The
// records in after go between the bar and the contents, where they affect the header.
RichText Section(const Bytes& bar, const std::vector<Bytes>& after = {}) {
    RichText rt;
    rt.text("before").hotspotBegin(HOTSPOTREC_TYPE_V4_SECTION, 0, {}, SIG_CD_V4HOTSPOTBEGIN).raw(SIG_CD_BAR, bar);
    // The signature is taken from the record's first byte, with the colour record mapped to its
    // constant by hand. Each record therefore needs at least one byte, and a kind whose signature
    // is not simply that byte needs a branch of its own.
    for (const Bytes& r : after) rt.raw(r[0] == 0xD2 ? SIG_CD_COLOR : WORD(r[0]), r);
    rt.text("contents").hotspotEnd(SIG_CD_V4HOTSPOTEND).text("after");
    return rt;
}

// The components 255, 0, 0 show up in the page as ff0000 within the header's class name.
Bytes Red() { return Bytes{0xD2, 8, 0x01, 0x00, 255, 0, 0, 0}; }

TEST_F(Sections, Forms) {
    struct Case {
        const char* name;
        const char* options;
        DWORD flags;
        // Picks the header's look: SectionStyle(2) selects style 7 + 2 = 9 and gives class sctnc9,
        // while a colour alone leaves the contents at sctnc0.
        std::vector<Bytes> after;
        std::vector<const char*> expected;
        std::vector<const char*> absent;
    };
    // The id is recognisable in the header class sctnh-ff00001234, which is the colour ff0000
    // followed by 1234.
    const FONTID font = 1234;
    // In the CSS form sctn1c holds the contents and sctnt1c is shown in its place while the
    // section is closed, so their display values are opposite. With ExpandAll=No, 0x100 collapses
    // even beside 0x2, 0x2 alone expands, and 0 collapses; ExpandAll=Yes shows a 0x100 section
    // open.
    const std::vector<Case> cases = {
        {"plain form: a rule, no caption", "BrundLinksSections=No", 0, {}, {"<hr />", "contents"}, {"Title"}},
        {"plain form with title", "BrundLinksSections=No SectionIncludeTitle=YES", 0, {}, {"<hr /><h3>Title</h3>"}, {}},
        {"plain form, own texts", "BrundLinksSections=No SectionOpenTag=<section> SectionCloseTag=</section>", 0, {},
         {"<section>"}, {"<hr />"}},
        {"css form collapsed by 0x100", "BrundLinksSections=No SectionsInCSS=Yes ExpandAll=No", 0x100 | 0x2, {},
         {"<div id=\"sctnt1c\" style=\"display:block;\">", "<div id=\"sctn1c\" style=\"display:none;\">",
          "/icons/expand.gif", "/icons/collapse.gif", "Title"},
         {"id=\"sctn1c\" style=\"display:block", "id=\"sctnt1c\" style=\"display:none"}},
        {"css form expanded by 0x2", "BrundLinksSections=No SectionsInCSS=Yes ExpandAll=No", 0x2, {},
         {"<div id=\"sctnt1c\" style=\"display:none;\">", "<div id=\"sctn1c\" style=\"display:block;\">"}, {}},
        {"css form: neither flag is collapsed", "BrundLinksSections=No SectionsInCSS=Yes ExpandAll=No", 0, {}, {"style=\"display:none;\""}, {}},
        {"css form, expand all", "BrundLinksSections=No SectionsInCSS=Yes ExpandAll=Yes", 0x100, {}, {"style=\"display:block;\""}, {}},
        {"brund: header class from an RGB colour", "BrundLinksSections=Yes", 0, {Red()},
         {"class='sctnh-ff00001234' ", "id='sctn1h'", "<div class='sctnc0' id='sctn1c' style=\""}, {}},
        {"brund: section-style record 2 is style 9", "BrundLinksSections=Yes", 0, {SectionStyle(2)},
         {"<div class='sctnc9' id='sctn1c'", "border-bottom: 1.9em solid"}, {}},
        {"brund, font tags: the title's font closes before the header's end", "BrundLinksSections=Yes StandardFontTags=Yes",
         0, {}, {"Title</u></font></div><div class='sctnc0'"}, {}},
        {"brund with script: XML names are lower case", "BrundLinksSections=Yes SectionsInCSS=Yes", 0, {},
         {"onclick=\"expandCollapseSection(1)\""}, {"onClick"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        xml_properties_info* ctx = Make(c.options, "HTML");
        std::string page = Plain(Loop(ctx, Section(SectionBar(c.flags, font, "Title"), c.after)));
        for (const char* e : c.expected) EXPECT_NE(page.find(e), std::string::npos) << e << "\n" << page;
        for (const char* a : c.absent) EXPECT_EQ(page.find(a), std::string::npos) << a << "\n" << page;
        EXPECT_LT(page.find("contents"), page.find("after"));
        // Closing the section must take all of its tags off the stack, in every form, and the
        // count below checks that the page agrees.
        EXPECT_EQ(ctx->tag_stack, nullptr);
        EXPECT_EQ(Count(page, "<div"), Count(page, "</div>")) << page;
    }
}

// The whole page: head with its script, body, closing tags.
std::string WholePage(xml_properties_info* ctx, const RichText& rt, std::vector<std::unique_ptr<FxChain>>& chains) {
    // The context only points into the chain, so the caller's vector owns it and keeps it alive
    // after this function returns. Holding it by unique_ptr keeps its address when the vector
    // grows.
    chains.push_back(std::make_unique<FxChain>(rt));
    ctx->current_record = chains.back()->first();
    ctx->last_record = chains.back()->last();
    // Starts the page inside an open head, and the call below goes through ProcessXMLStream with
    // no enclosing record, so that the head's script and the closing tags are part of the result.
    SetPage(ctx, "<html><head>");
    EXPECT_EQ(ProcessXMLStream(ctx, 0, 0, 0), 0);
    return Page(ctx);
}

// The ids the section function reaches for without testing what it found
// (prefix and suffix around the section number), and those it tests first.
struct ScriptLookups {
    // The lookup 'sctn'+i+'c' is stored as the pair sctn and c. Being sets, they hold an id once
    // however often the script asks for it.
    std::set<std::pair<std::string, std::string>> unguarded, guarded;
};

// Reads the lookups out of the script's own lines, so a change to the section function changes
// what the test demands of the pages without an edit here.
ScriptLookups SectionScriptLookups() {
    ScriptLookups out;
    std::string script;
    for (size_t i = 0; i < kPageSectionFunctionLineCount; i++) script.append(kPageSectionFunctionLines[i]).push_back('\n');
    // The third group matches only when a dot follows the call directly, which means the result is
    // used at once and a missing element would stop the script.
    const std::regex lookup(R"(getElementById\('(\w+)'\+i\+'(\w+)'\)(\.)?)");
    // Catches results kept in a variable. Such a call ends in a semicolon, so the pattern above
    // leaves its third group unmatched and the loop over vars decides about it.
    const std::regex named(R"(var (\w+) = document\.getElementById\('(\w+)'\+i\+'(\w+)'\);)");
    std::map<std::string, std::pair<std::string, std::string>> vars;
    for (std::sregex_iterator m(script.begin(), script.end(), named), end; m != end; ++m)
        vars[(*m)[1]] = {(*m)[2], (*m)[3]};
    for (std::sregex_iterator m(script.begin(), script.end(), lookup), end; m != end; ++m)
        if ((*m)[3].matched) out.unguarded.insert({(*m)[1], (*m)[2]});
    for (const auto& [var, id] : vars) {
        const bool tested = script.find("if (" + var + ")") != std::string::npos ||
                            script.find("if (!" + var + ") return;") != std::string::npos;
        // a named result used before or without its test counts as unguarded
        std::smatch use;
        // The character before the name must not be part of a word, so a short variable is not
        // found at the end of a longer one. A variable that is never used yields npos, and any
        // test then counts as coming first.
        const size_t firstUse = std::regex_search(script, use, std::regex("[^\\w]" + var + "\\."))
                                    ? size_t(use.position(0))
                                    : std::string::npos;
        // find returns npos for a form of the test that is absent, so min picks the earlier of
        // those present.
        const size_t test = std::min(script.find("if (" + var + ")"), script.find("if (!" + var + ") return;"));
        (tested && test < firstUse ? out.guarded : out.unguarded).insert(id);
    }
    // every character reference of the script is ended
    EXPECT_FALSE(std::regex_search(script, std::regex("&#x[0-9A-Fa-f]+([^0-9A-Fa-f;]|$)"))) << script;
    return out;
}

TEST_F(Sections, TheScriptFindsWhatEachFormWrites) {
    // Bars of every header kind: bare, title hidden while open, collapsed,
    // and the styles 6 to 10.
    const std::vector<std::pair<DWORD, std::vector<Bytes>>> bars = {
        {0x2, {}},
        {0x2 | 0x4000, {}},
        {0x100, {Red()}},
        {0x100 | 0x60000000, {}},
        {0x2, {SectionStyle(0)}},
        {0x4000 | 0x100, {SectionStyle(1)}},
        {0x100, {SectionStyle(2)}},
        {0x4000 | 0x2, {SectionStyle(5)}},
    };
    RichText rt;
    rt.text("before");
    // Titles and contents are numbered from 1 in stream order, the same numbers the sections get
    // in their ids, so a failure can be traced back to its bar.
    for (size_t i = 0; i < bars.size(); i++) {
        rt.hotspotBegin(HOTSPOTREC_TYPE_V4_SECTION, 0, {}, SIG_CD_V4HOTSPOTBEGIN)
            .raw(SIG_CD_BAR, SectionBar(bars[i].first, 10, "Title " + std::to_string(i + 1)));
        for (const Bytes& r : bars[i].second) rt.raw(r[0] == 0xD2 ? SIG_CD_COLOR : WORD(r[0]), r);
        rt.text("contents " + std::to_string(i + 1)).hotspotEnd(SIG_CD_V4HOTSPOTEND);
    }
    rt.text("after");
    // Worked out once, since the script's lines are the same for every form; only the pages
    // differ.
    const ScriptLookups lookups = SectionScriptLookups();
    const struct {
        const char* options;
        size_t clickable;  // sections a click opens and closes
    } forms[] = {
        {"", 0},
        {"SectionsInCSS=Yes ExpandAll=No", bars.size()},
        {"BrundLinksSections=No SectionsInCSS=Yes ExpandAll=No", bars.size()},
        {"BrundLinksSections=No", 0},
        {"SectionsInCSS=Yes ExpandAll=No PseudoJavaScript=Yes", bars.size()},
    };
    for (const auto& form : forms) {
        SCOPED_TRACE(form.options);
        xml_properties_info* ctx = Make(form.options, "HTML");
        const std::string page = WholePage(ctx, rt, chains);
        for (size_t i = 1; i <= bars.size(); i++)
            EXPECT_NE(page.find("contents " + std::to_string(i)), std::string::npos) << page;
        std::set<int> clicked;
        // A call is written either as expandCollapseSection(3) or as expandCollapseSection_3, and
        // the number lands in group 1 or group 2 accordingly. The function's own heading has i in
        // place of digits and does not match.
        const std::regex call(R"(expandCollapseSection(?:\((\d+)\)|_(\d+)))");
        for (std::sregex_iterator m(page.begin(), page.end(), call), end; m != end; ++m)
            clicked.insert(std::stoi((*m)[1].matched ? (*m)[1].str() : (*m)[2].str()));
        // The set counts sections, not links, because one section may offer several places to
        // click. Where 0 is expected the loop over clicked has nothing to do.
        EXPECT_EQ(clicked.size(), form.clickable) << page;
        // Only pages that call the function with its argument have to define it, and then once
        // however many sections they hold. The spelling with the underscore does not come in here.
        if (page.find("onclick=\"expandCollapseSection(") != std::string::npos) {
            EXPECT_EQ(Count(page, "function expandCollapseSection(i){"), 1u) << page;
        }
        for (int n : clicked) {
            SCOPED_TRACE(n);
            const auto id = [n](const std::pair<std::string, std::string>& p) {
                return "id=\"" + p.first + std::to_string(n) + p.second + "\"";
            };
            // The forms quote their ids differently, the CSS one writing id="sctn1c" and the Brund
            // one id='sctn1c', so both spellings are added up.
            const auto present = [&](const std::pair<std::string, std::string>& p) {
                std::string quoted = id(p);
                std::string single = quoted;
                for (char& c : single)
                    if (c == '"') c = '\'';
                return Count(page, quoted) + Count(page, single);
            };
            EXPECT_EQ(present({"sctn", "c"}), 1u) << page;  // what a click opens and closes
            // The script uses these elements without looking whether they exist, so each clickable
            // section has to write every one of them.
            for (const auto& p : lookups.unguarded) EXPECT_GE(present(p), 1u) << id(p) << "\n" << page;
            // one element to each id, each shown in one state only
            for (const auto& p : lookups.guarded) EXPECT_LE(present(p), 1u) << id(p) << "\n" << page;
            // Applies only where the page writes the replacement title with a display value. The
            // contents' own state is read first, and the title must show the opposite: none beside
            // open contents, block beside closed ones.
            if (page.find(id({"sctnt", "c"}) + " style=\"display:") != std::string::npos) {
                const bool open = page.find(id({"sctn", "c"}) + " style=\"display:block;") != std::string::npos;
                EXPECT_NE(page.find(id({"sctnt", "c"}) + " style=\"display:" + (open ? "none;" : "block;")),
                          std::string::npos)
                    << page;
            }
        }
    }
}

TEST_F(Sections, Style10SplitsItsCaption) {
    xml_properties_info* ctx = Make("BrundLinksSections=Yes", "HTML");
    // Value 5 is above the limit and selects style 10. The caption is cut at each "---" into Case,
    // Owner and Open.
    std::string page = Plain(Loop(ctx, Section(SectionBar(0, 10, "Case---Owner---Open"), {SectionStyle(5)})));
    EXPECT_EQ(ctx->loop.section_caption_split, 1u);
    // The parts do not keep the caption's order: the third, Open, goes into the middle cell and
    // the second, Owner, to the right. The leading bracket in each needle ties the match to the
    // start of an element's text.
    const size_t title = page.find(">Case<");
    const size_t open = page.find(">Open");
    const size_t owner = page.find(">Owner");
    ASSERT_NE(title, std::string::npos) << page;
    ASSERT_NE(open, std::string::npos) << page;
    ASSERT_NE(owner, std::string::npos) << page;
    EXPECT_LT(title, open);  // title cell, middle cell, right-hand cell
    EXPECT_LT(open, owner);
    EXPECT_EQ(Count(page, "<div"), Count(page, "</div>")) << page;
}

TEST_F(Sections, LongCaptionPartsAreWrittenWhole) {
    xml_properties_info* ctx = Make("BrundLinksSections=Yes", "HTML");
    const std::string owner(3000, 'o');
    std::string page = Plain(Loop(ctx, Section(SectionBar(0, 10, "Case---" + owner + "---Open"), {SectionStyle(5)})));
    // The closing tags in the needle show that the 3000 characters are followed directly by the
    // end of the cell, so neither the text nor the markup after it was cut.
    EXPECT_NE(page.find(">" + owner + "</div></td>"), std::string::npos);
    EXPECT_NE(page.find("contents"), std::string::npos);
    EXPECT_EQ(Count(page, "<div"), Count(page, "</div>"));
}

TEST_F(Sections, Style9UnderlineFollowsCaptionLength) {
    // A caption of 36 characters gets the wider 2.4em and one of 10 the 1.9em. The test fixes
    // these two lengths only, not the point where the width changes.
    for (auto [caption, width] : {std::pair{std::string(36, 'c'), "2.4em"}, std::pair{std::string(10, 'c'), "1.9em"}}) {
        xml_properties_info* ctx = Make("BrundLinksSections=Yes", "HTML");
        std::string page = Loop(ctx, Section(SectionBar(0, 10, caption), {SectionStyle(2)}));
        EXPECT_NE(page.find(std::string("border-bottom: ") + width), std::string::npos) << page;
    }
}

TEST_F(Sections, BrundSectionReusesOnlyAnEmptyParagraphDivision) {
    // The paragraph's division becomes the section's when it holds nothing;
    // one that holds text keeps it, and the section gets its own.
    for (bool withText : {false, true}) {
        SCOPED_TRACE(withText);
        xml_properties_info* ctx = Make("", "HTML");  // a division without a class attribute
        // The id stays at PabDef's default, which has to be the 1 that pabref names below.
        PabDef centred;
        centred.justify = 3;
        RichText rt;
        rt.pardef(centred).text("x").para().pabref(1);
        if (withText) rt.text("Kept words");
        rt.hotspotBegin(HOTSPOTREC_TYPE_V4_SECTION, 0, {}, SIG_CD_V4HOTSPOTBEGIN)
            .raw(SIG_CD_BAR, SectionBar(0, 10, "Title"))
            .text("contents")
            .hotspotEnd(SIG_CD_V4HOTSPOTEND);
        std::string page = Plain(Loop(ctx, rt));
        EXPECT_EQ(page.find("Kept words") != std::string::npos, withText) << page;
        EXPECT_EQ(Count(page, "<div"), Count(page, "</div>")) << page;
        EXPECT_EQ(Count(page, "RTSection0"), 1u) << page;
        // When the division is reused, one tag carries both the paragraph's align and the
        // section's class. When it holds text, RTSection0 still appears once but in a tag of its
        // own.
        EXPECT_EQ(page.find("<div align='center' class='RTSection0'") != std::string::npos, !withText) << page;
    }
}

TEST_F(Sections, SectionNumbersAreUniqueOnThePage) {
    xml_properties_info* ctx = Make("SectionsInCSS=Yes", "HTML");
    // Section supplies the first section together with the text after it. The second one is
    // appended to the same stream, so both are numbered within a single context.
    RichText rt = Section(SectionBar(0x2, 10, "One"));
    rt.hotspotBegin(HOTSPOTREC_TYPE_V4_SECTION, 0, {}, SIG_CD_V4HOTSPOTBEGIN)
        .raw(SIG_CD_BAR, SectionBar(0x2, 10, "Two"))
        .text("more")
        .hotspotEnd(SIG_CD_V4HOTSPOTEND);
    std::string page = Loop(ctx, rt);
    EXPECT_NE(page.find("sctn1c"), std::string::npos);
    EXPECT_NE(page.find("sctn2c"), std::string::npos);
    // Numbering begins at 1, so after two sections the counter equals the last number given out.
    // It belongs to the context, which is why the other tests, each with a fresh one, find their
    // first section as sctn1c.
    EXPECT_EQ(ctx->loop.section_counter, 2u);
}

}  // namespace
}  // namespace tolvo::test
