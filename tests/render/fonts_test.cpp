// The tag stack and the font markup that opens text runs.
#include "render_fixture.h"

#include <functional>

#include "render/render_internal.h"

namespace tolvo::test {
namespace {

using TagStack = RenderTest;
using FontMarkup = RenderTest;

// The list runs from the top of the stack down, so expected lists read in the reverse of the order
// pushed.
std::vector<std::string> Stack(const xml_properties_info* ctx) {
    std::vector<std::string> tags;
    for (const xmlstack_node* n = ctx->tag_stack; n; n = n->next) tags.push_back(n->tag);
    return tags;
}

TEST_F(TagStack, PushAndPop) {
    xml_properties_info* ctx = Make("");
    // A node keeps the first 19 characters of a tag. The full text then matches nothing on the
    // stack, so the pop with require set answers FALSE and leaves the node there.
    PushXMLStack(ctx, "</abcdefghijklmnopqrstuvwxyz>");
    EXPECT_EQ(Stack(ctx)[0], "</abcdefghijklmnopq");
    EXPECT_FALSE(PopXMLStack(ctx, "</abcdefghijklmnopqrstuvwxyz>", 1, 1, 0, 0, 0));
    FreeXMLStack(ctx);

    struct Case {
        std::vector<const char*> pushed;  // bottom first
        const char* tag;
        DWORD require, stopBefore, tableGuard, listGuard;
        BOOL popped;
        std::string written;
        std::vector<std::string> left;  // top first
    };
    // Rows whose tag isn't open differ by their switches: with none set, the pop for ul empties
    // the whole stack and still answers TRUE, while require or tableGuard leaves the stack alone.
    // stopBefore closes what lies above the tag and keeps the tag itself open. listGuard won't
    // reach a tag through an open table cell, in capitals or not. A null tag pops just the top
    // node. FALSE goes with an unchanged stack and an empty page.
    const Case cases[] = {
        {{"</div>"}, "</td>", 0, 0, 1, 0, FALSE, "", {"</div>"}},
        {{"</table>", "</tr>", "</td>"}, "</td>", 0, 0, 1, 0, TRUE, "</td>", {"</tr>", "</table>"}},
        {{"</p>", "</td>"}, "</p>", 0, 0, 0, 1, FALSE, "", {"</td>", "</p>"}},
        {{"</div>", "</span>"}, "</ul>", 0, 0, 0, 0, TRUE, "</span></div>", {}},
        {{"</div>", "</span>"}, "</ul>", 1, 0, 0, 0, FALSE, "", {"</span>", "</div>"}},
        {{"</div>", "</b>", "</span>"}, "</div>", 0, 1, 0, 0, TRUE, "</span></b>", {"</div>"}},
        {{"</div>", "</span>"}, nullptr, 0, 0, 0, 0, TRUE, "</span>", {"</div>"}},
        {{"</li>", "</ul>", "</TD>"}, "</ul>", 0, 0, 0, 1, FALSE, "", {"</TD>", "</ul>", "</li>"}},
    };
    for (const Case& c : cases) {
        ctx = Make("");
        for (const char* tag : c.pushed) PushXMLStack(ctx, tag);
        EXPECT_EQ(PopXMLStack(ctx, c.tag, 1, c.require, c.stopBefore, c.tableGuard, c.listGuard), c.popped)
            << (c.tag ? c.tag : "(one)");
        EXPECT_EQ(Page(ctx), c.written);
        EXPECT_EQ(Stack(ctx), c.left);
    }
    ctx = Make("AddNewlines=CRLF");
    PushXMLStack(ctx, "</div>");
    PopXMLStack(ctx, "</div>", 1, 1, 0, 0, 0);
    EXPECT_EQ(Page(ctx), "</div>\r\n");
}

TEST_F(TagStack, QueriesAndIds) {
    xml_properties_info* ctx = Make("");
    PushXMLStackWithID(ctx, "</td>", 7);
    PushXMLStack(ctx, "</td>");
    PushXMLStack(ctx, "</p>");
    // The last argument limits the question to the top node. With 0 the search goes down past the
    // upper cell, which was pushed without an ID, to the cell with 7; with 1 it meets the
    // paragraph and answers 0.
    EXPECT_EQ(TagOnXMLStackWithID(ctx, "</td>", 0), 7u);
    EXPECT_EQ(TagOnXMLStackWithID(ctx, "</td>", 1), 0u);
    EXPECT_TRUE(TagOnXMLStack(ctx, "</p>", 1));
    EXPECT_FALSE(TagOnXMLStack(ctx, "</td>", 1));
    EXPECT_FALSE(TagOnXMLStackBefore(ctx, "</table>", "</td>", nullptr, nullptr));
    EXPECT_TRUE(TagOnXMLStackBeforeTag(ctx, "</td>", "</table>", nullptr));
    // This is the bottom node, the cell with ID 7. Popping to it closes the two nodes above,
    // topmost first, into the buffer given, and leaves this very node as the new top.
    const xmlstack_node* saved = ctx->tag_stack->next->next;
    char out[64] = "";
    PopXMLStackToPointToBuffer(ctx, saved, out, sizeof out);
    EXPECT_STREQ(out, "</p></td>");
    EXPECT_EQ(ctx->tag_stack, saved);
}

// Whether a tag is open answers from what is pushed and popped, whatever the
// tag: common ones, others, another case, cut ones, and after pops of every kind.
TEST_F(TagStack, OpenAfterPushesAndPops) {
    // open() gives one digit per tag in this order, so 11101010 means that b, B, span, td and the
    // cut tag are open. Case matters: b and B have digits of their own. The last entry is never
    // pushed, though the others begin with it, so its digit stays 0.
    const char* asked[] = {"</b>", "</B>", "</span>", "</font>", "</td>", "</h1>", "</abcdefghijklmnopq", "</"};
    auto open = [&](const xml_properties_info* ctx) {
        std::string answers;
        for (const char* tag : asked) answers += TagOnXMLStack(ctx, tag, 0) ? '1' : '0';
        return answers;
    };
    xml_properties_info* ctx = Make("");
    EXPECT_EQ(open(ctx), "00000000");
    PushXMLStack(ctx, "</td>");
    const xmlstack_node* cell = ctx->tag_stack;
    PushXMLStack(ctx, "</B>");
    PushXMLStack(ctx, "</abcdefghijklmnopqrstuvwxyz>");
    PushXMLStack(ctx, "</span>");
    PushXMLStack(ctx, "</b>");
    EXPECT_EQ(open(ctx), "11101010");
    EXPECT_EQ(TagOnXMLStackWithID(ctx, "</h1>", 0), 0u);
    EXPECT_TRUE(TagOnXMLStackBefore(ctx, "</B>", "</td>", nullptr, nullptr));
    EXPECT_FALSE(TagOnXMLStackBefore(ctx, "</font>", "</table>", nullptr, nullptr));
    PopXMLStack(ctx, "</b>", 0, 1, 0, 0, 0);
    EXPECT_EQ(open(ctx), "01101010");
    PushXMLStack(ctx, "</font>");
    PushXMLStack(ctx, "</h1>");
    EXPECT_EQ(open(ctx), "01111110");
    // The span is third from the top: h1 and font go with it, so their digits fall to 0 as well.
    PopXMLStack(ctx, "</span>", 0, 1, 0, 0, 0);
    EXPECT_EQ(open(ctx), "01001010");
    PopXMLStackToPointToBuffer(ctx, cell, nullptr, 0);
    EXPECT_EQ(open(ctx), "00001000");
    FreeXMLStack(ctx);
    EXPECT_EQ(open(ctx), "00000000");
}

// Returns just what this one call adds to the page, cut out between the cursor before and after
// it. The context keeps its current font and open tags between calls, so the result depends on the
// calls made before.
std::string Markup(xml_properties_info* ctx, FONTID font, const COLOR_VALUE* colour = nullptr) {
    DWORD before = ctx->out.cursor[2];
    EXPECT_EQ(CalculateXMLFontString(&font, colour, nullptr, ctx, 0, 0, 0, 0, 0), 0);
    return std::string(ctx->page_buffer + before, ctx->out.cursor[2] - before);
}

TEST_F(FontMarkup, Spans) {
    xml_properties_info* ctx = Make("ForceFontSize=No ForceFontFace=No ForceFontColor=No");
    EXPECT_EQ(Markup(ctx, Font()), "");  // the base font
    EXPECT_EQ(Markup(ctx, Font(FONT_FACE_SWISS, 10, ISBOLD)), "<b>");
    EXPECT_EQ(Markup(ctx, Font()), "</b>");  // bold, then plain
    EXPECT_EQ(Markup(ctx, Font(FONT_FACE_SWISS, 10, ISSUPER)), "<span style=\"font-size:8pt; \"><sup>");
    // The superscript's span and sup are still open. Emptying the stack and the current font lets
    // the next run start as a first one, without closing tags before its own.
    FreeXMLStack(ctx);
    ctx->current_font = 0;
    EXPECT_EQ(Markup(ctx, Font(5, 14, 0, 2)),
              "<span style=\"font-size:14pt; color:rgb(255,0,0); font-family: Arial;\">");

    // Sizes are relative to the base font's 10 points: 12 / 10 gives 1.2em or 120%. Without the
    // option the size stays 12pt.
    const struct {
        const char* options;
        std::string size;
    } relative[] = {{"RelativePtSize=Yes", "1.2em"}, {"RelativePtSize=Percent", "120%"}, {"", "12pt"}};
    for (const auto& r : relative) {
        ctx = Make(std::string(r.options) + " ForceFontFace=No ForceFontColor=No");
        EXPECT_EQ(Markup(ctx, Font(FONT_FACE_SWISS, 12)), "<span style=\"font-size:" + r.size + "; \">")
            << r.options;
    }

    // Colours given as RGB, in both forms and as a background.
    const COLOR_VALUE rgb{COLOR_VALUE_FLAGS_ISRGB, 5, 171, 255, 0};
    // Black given as RGB is a real colour: components that are all 0 must still be written, as
    // text colour and as background.
    const COLOR_VALUE zero{COLOR_VALUE_FLAGS_ISRGB, 0, 0, 0, 0};
    // In the font tag each component becomes two hexadecimal digits: 5, 171 and 255 give 05, ab
    // and ff.
    const struct {
        const char* options;
        const COLOR_VALUE* colour;
        const COLOR_VALUE* background;
        std::string markup;
    } colours[] = {
        {"", &rgb, nullptr, "<span style=\"color:rgb(5,171,255); \">"},
        {"", &rgb, &zero, "<span style=\"color:rgb(5,171,255); background-color: rgb(0,0,0);\">"},
        {"", &zero, &rgb, "<span style=\"color:rgb(0,0,0); background-color: rgb(5,171,255);\">"},
        {"StandardFontTags=Yes", &rgb, nullptr, "<font color='#05abff'>"},
        {"StandardFontTags=Yes", &zero, nullptr, "<font color='#000000'>"},
    };
    for (const auto& c : colours) {
        ctx = Make(std::string(c.options) + " ForceFontSize=No ForceFontFace=No ForceFontColor=No");
        DWORD before = ctx->out.cursor[2];
        FONTID font = Font();
        EXPECT_EQ(CalculateXMLFontString(&font, c.colour, c.background, ctx, 0, 0, 0, 0, 0), 0);
        EXPECT_EQ(std::string(ctx->page_buffer + before, ctx->out.cursor[2] - before), c.markup) << c.options;
    }

    ctx = Make("SuppressFonts=all");
    EXPECT_EQ(Markup(ctx, Font(5, 20, ISBOLD, 2)), "");
    RichText button;
    button.raw(SIG_CD_BUTTON, Bytes{0xAB, 0xFF, 16, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    FxChain chain(button);
    // With a button as the current record, a font call with a background opens a button element
    // even though fonts are suppressed.
    ctx->current_record = chain.at(0);
    COLOR_VALUE grey{COLOR_VALUE_FLAGS_ISRGB, 200, 200, 200, 0};
    FONTID font = Font(5, 20);
    CalculateXMLFontString(&font, nullptr, &grey, ctx, 0, 0, 0, 0, 0);
    EXPECT_NE(Page(ctx).find("<button disabled=\"disabled\" type=\"button\" style=\""), std::string::npos);
    EXPECT_EQ(Stack(ctx), (std::vector<std::string>{"</button>"}));
}

TEST_F(FontMarkup, Tags) {
    xml_properties_info* ctx = Make("StandardFontTags=Yes");
    // Size 18 falls on 5 of the font tag's scale. Closing tags are stacked in the reverse of the
    // order written, so strike comes off first.
    EXPECT_EQ(Markup(ctx, Font(5, 18, ISBOLD | ISSTRIKEOUT, 2)),
              "<font color='#ff0000' size='5' face='Arial'><b><strike>");
    EXPECT_EQ(Stack(ctx), (std::vector<std::string>{"</strike>", "</b>", "</font>"}));
    FreeXMLStack(ctx);
    // The item's default attributes need no tags of their own.
    item->default_font_attrib = ISBOLD;
    EXPECT_EQ(Markup(Make("StandardFontTags=Yes ForceFontSize=No ForceFontFace=No ForceFontColor=No"),
                     Font(FONT_FACE_SWISS, 10, ISBOLD)),
              "");
    item->default_font_attrib = 0;

    // The page's base font of a whole page: a basefont element that pushes nothing.
    ctx->loop.writing_base_font = 1;
    EXPECT_EQ(Markup(ctx, Font(5, 10)).substr(0, 9), "<basefont");
    EXPECT_EQ(ctx->tag_stack, nullptr);
    EXPECT_EQ(Page(ctx).back(), '>');
    EXPECT_NE(Page(ctx).find("/>"), std::string::npos);
}

// A face's name is looked up once a rendering, yet follows the item rendered
// and whether symbol fonts are replaced.
TEST_F(FontMarkup, FaceNamesFollowTheItem) {
    xml_properties_info* ctx = Make("StandardFontTags=Yes ForceFontSize=No ForceFontColor=No ReplaceWingdings=No");
    auto face = [&](BYTE id) {
        FreeXMLStack(ctx);
        ctx->current_font = 0;
        return Markup(ctx, Font(id, 10));
    };
    EXPECT_EQ(face(5), "<font face='Arial'>");
    EXPECT_EQ(face(5), "<font face='Arial'>");

    NOTEHANDLE otherNote = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(db, &otherNote), 0);
    {
        OrvekRTItem other(session.get());
        ASSERT_EQ(other.ConnectBackend(otherNote, "Body", 1), 0);
        // Verdana gets number 5, which is Arial in the fixture's item. A name remembered by number
        // alone would come back as Arial here, and as Verdana after the switch back.
        ASSERT_EQ(other.AddToFontTable("Verdana", 0), 5);
        ctx->item = &other;
        EXPECT_EQ(face(5), "<font face='Verdana'>");
        EXPECT_EQ(face(6), "<font face=''>");  // the other item has no such face
        // The context holds a bare pointer, so it must let go of other before the block ends and
        // destroys it.
        ctx->item = item.get();
    }
    NSFNoteClose(otherNote);
    EXPECT_EQ(face(5), "<font face='Arial'>");

    EXPECT_EQ(face(6), "<font face='Wingdings'>");
    EXPECT_EQ(ctx->symbol_replacement, 0);
    ctx->render_flags_6 |= RF6_REPLACE_WINGDINGS;
    // With the flag set a CSS family takes the place of Wingdings and symbol_replacement turns to
    // 1; a name remembered from before the change would miss both.
    EXPECT_EQ(face(6), std::string("<font face='") + ctx->css_font_families[5] + "'>");
    EXPECT_EQ(ctx->symbol_replacement, 1);
    ctx->render_flags_6 &= ~RF6_REPLACE_WINGDINGS;
    EXPECT_EQ(face(6), "<font face='Wingdings'>");
}

// A run that repeats the previous run's font writes what a first run in its
// state writes: inside a link or not, after right-to-left text, on another
// base font, with faces forced.
TEST_F(FontMarkup, RepeatedRunsFollowTheirState) {
    const std::string options = "ForceFontSize=No ForceFontFace=No ForceFontColor=No";
    // This context lives through all the states and both fonts, while each cold one is new; equal
    // output means that nothing from earlier runs shows through.
    xml_properties_info* warm = Make(options);
    // The first and last states change nothing, so the plain state is tried both before and after
    // the others. The fourth makes the base font equal to the first font tried.
    const std::function<void(xml_properties_info*)> states[] = {
        [](xml_properties_info*) {},
        [](xml_properties_info* c) { c->loop.link_open = 1; },
        [](xml_properties_info* c) { c->loop.right_to_left = 1; },
        [](xml_properties_info* c) { c->base_font = Font(5, 14, ISUNDERLINE, 2); },
        [](xml_properties_info* c) { c->force_font_face = 1; },
        [](xml_properties_info*) {},
    };
    for (const FONTID font : {Font(5, 14, ISUNDERLINE, 2), Font(6, 12)}) {
        int n = 0;
        for (const auto& state : states) {
            xml_properties_info* cold = Make(options);
            for (xml_properties_info* c : {warm, cold}) {
                c->loop.link_open = c->loop.right_to_left = 0;
                c->base_font = Font();
                c->force_font_face = 0;
                state(c);
                FreeXMLStack(c);
                c->current_font = 0;
                c->symbol_replacement = 0;
            }
            EXPECT_EQ(Markup(warm, font), Markup(cold, font)) << "state " << n;
            // The mark was cleared above, so this run has to set it itself, even when its markup
            // repeats an earlier run's.
            EXPECT_EQ(warm->symbol_replacement, cold->symbol_replacement) << "state " << n;
            n++;
        }
    }
}

// Runs that take turns in many fonts and colours (more than a page keeps
// written) each write what a first run in their font and colour writes.
TEST_F(FontMarkup, RunsTakingTurnsFollowTheirColours) {
    const std::string options = "ForceFontSize=No ForceFontFace=No ForceFontColor=No";
    auto rgb = [](BYTE r, BYTE g, BYTE b, WORD flags = COLOR_VALUE_FLAGS_ISRGB) {
        return COLOR_VALUE{flags, r, g, b, 0};
    };
    // yellow has the same components as blue and differs in its flags alone, and none lacks the
    // RGB flag, so telling colours apart takes the flags as well as the three numbers.
    const COLOR_VALUE blue = rgb(0x33, 0x66, 0x99), red = rgb(0xCC, 0, 0), none = rgb(1, 2, 3, 0),
                      yellow = rgb(0x33, 0x66, 0x99, COLOR_VALUE_FLAGS_ISRGB | HIGHLIGHT_YELLOW);
    const COLOR_VALUE* colours[] = {nullptr, &blue, &red, &none, &yellow};
    const FONTID fonts[] = {Font(), Font(1, 10, ISBOLD), Font(1, 10, ISITALIC), Font(6, 12), Font(5, 14, 0, 2)};
    xml_properties_info* warm = Make(options);
    // Five fonts by five colours make 25 pairs a round. In the second round warm has met each pair
    // before.
    for (int round = 0; round < 2; round++) {
        for (const FONTID font : fonts) {
            for (const COLOR_VALUE* colour : colours) {
                xml_properties_info* cold = Make(options);
                for (xml_properties_info* c : {warm, cold}) {
                    FreeXMLStack(c);
                    c->current_font = 0;
                }
                /* one place for every colour, as a record's colour is read into one */
                static COLOR_VALUE shared;
                // The colours share one address, so the pointer doesn't tell which colour it
                // holds: the value behind it has to be compared. Runs without a colour still pass
                // null.
                if (colour) shared = *colour;
                const COLOR_VALUE* given = colour ? &shared : nullptr;
                EXPECT_EQ(Markup(warm, font, given), Markup(cold, font, given))
                    << "font " << std::hex << font << " colour " << (colour ? colour->Component1 : -1);
            }
        }
    }
}

}  // namespace
}  // namespace tolvo::test
