// Buttons: the disabled button element, the caption with its characters as
// entities, blanks and tabs, the "(disabled)" note, and text buttons.
#include "controls_fixture.h"
#include "loop_fixture.h"
#include "collection/collection.h"
#include "render/controls.h"

namespace tolvo::test {
namespace {

class Buttons : public LoopTest {
protected:
    std::string Render(xml_properties_info* ctx, const std::string& caption, STATUS* status);
};

std::string Buttons::Render(xml_properties_info* ctx, const std::string& caption, STATUS* status) {
    FxChain& chain = Bind(ctx, RichText().raw(SIG_CD_BUTTON, ButtonRecord(caption, Font())));
    *status = ProcessXMLButton(ctx, SIG_CD_BUTTON);
    EXPECT_EQ(ctx->current_record, chain.first());
    return Page(ctx);
}

TEST_F(Buttons, Captions) {
    struct Case {
        const char* name;
        const char* options;
        std::string caption;
        const char* expected;  // the page ends with it
    };
    const Case cases[] = {
        {"plain", "", "Save", "Save<i> (disabled)</i></button>"},
        {"no caption", "", "", "<i>(disabled button)</i></button>"},
        {"markup characters", "", "a<b & c\"", "a&lt;b &amp; c&quot;<i> (disabled)</i></button>"},
        {"preserved blanks", "PreserveSpaces=Yes", "a  b c", "a&nbsp;&nbsp;b c<i> (disabled)</i></button>"},
        {"tab of width 2", "PreserveTabs=2", "a\tb", "a&#8194;&#8194;b<i> (disabled)</i></button>"},
        {"text buttons", "TextButtons=Yes", "Go", "[Go<i> (disabled)</i>]</span></div>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        xml_properties_info* ctx = Make(c.options, "HTML");
        ctx->render_flags_2 |= 0x800;  // as the default web renderings set it
        STATUS status = 1;
        std::string page = Render(ctx, c.caption, &status);
        EXPECT_EQ(status, 0);
        const std::string expected = c.expected;
        ASSERT_GE(page.size(), expected.size()) << page;
        EXPECT_EQ(page.substr(page.size() - expected.size()), expected) << page;
        EXPECT_EQ(page.find(ctx->render_flags_6 & 0x8000 ? "<div class='buttonbg'"
                                                         : "<button disabled=\"disabled\" "
                                                           "type=\"button\" "),
                  0u)
            << page;
        EXPECT_FALSE(TagOnXMLStack(ctx, "</button>", 0));
        EXPECT_EQ(ctx->loop.disabled_note[0], '\0');
    }
}

// A page of an item's EPUB 2 book holds no form controls: the button is a
// span in the button's colours, closed where the button ends.
TEST_F(Buttons, Epub2PageWritesASpan) {
    xml_properties_info* ctx = Make("", "XHTML");
    ctx->render_flags_2 |= 0x800;
    ctx->render_flags_5 |= 0x200; /* an EPUB page, of no collection */
    STATUS status = 1;
    const std::string page = Render(ctx, "Go", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(page.find("<span style=\"background-color:#e4e4e4;"), 0u) << page;
    EXPECT_EQ(page.find("<button"), std::string::npos) << page;
    const std::string end = "Go<i> (disabled)</i></span>";
    ASSERT_GE(page.size(), end.size()) << page;
    EXPECT_EQ(page.substr(page.size() - end.size()), end) << page;
    EXPECT_FALSE(TagOnXMLStack(ctx, "</span>", 0)) << page;
}

// A text button on a collection's EPUB 3 page: its colour in the span's
// style alone, as a book's markup has no bgcolor attribute.
TEST_F(Buttons, EpubTextButtonHasNoBgcolor) {
    OrvekCollection collection(session.get());
    xml_properties_info* ctx = Make("TextButtons=Yes", "XHTML");
    ctx->render_flags_2 |= 0x800;
    ctx->render_flags_5 |= 0x200;
    ctx->collection = &collection;
    STATUS status = 1;
    const std::string page = Render(ctx, "Go", &status);
    ctx->collection = nullptr;
    EXPECT_EQ(status, 0);
    EXPECT_EQ(page.find("<div class='buttonbg'><span style=\"background-color:#e4e4e4;"), 0u) << page;
    EXPECT_EQ(page.find("bgcolor"), std::string::npos) << page;
}

TEST_F(Buttons, ColoursAndSizeOnlyWhenStored) {
    // No background record: no background colour over the text; a stored
    // size of 0 sets no size. A background record gives its colour.
    struct Case {
        const char* name;
        FONTID font;
        bool background;
        const char* present;
        const char* absent;
    } cases[] = {
        {"no background record", Font(FONT_FACE_SWISS, 12), false, "font-size:12pt", "background-color: rgb"},
        {"size 0", Font(FONT_FACE_SWISS, 0), false, "<button", "font-size:0pt"},
        {"background record", Font(FONT_FACE_SWISS, 12), true, "background-color: rgb(10,20,30)", "font-size:0pt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        xml_properties_info* ctx = Make("", "HTML");
        RichText rt;
        rt.raw(SIG_CD_BUTTON, ButtonRecord("Go", c.font));
        if (c.background) rt.color(10, 20, 30, SIG_CD_LAYER_BACKGROUND_COLOR);
        FxChain& chain = Bind(ctx, rt);
        ASSERT_EQ(ProcessXMLButton(ctx, SIG_CD_BUTTON), 0);
        (void)chain;
        const std::string page = Page(ctx);
        EXPECT_NE(page.find(c.present), std::string::npos) << page;
        EXPECT_EQ(page.find(c.absent), std::string::npos) << page;
    }
}

TEST_F(Buttons, NotAButton) {
    xml_properties_info* ctx = Make("", "HTML");
    Bind(ctx, RichText().text("x"));
    EXPECT_EQ(ProcessXMLButton(ctx, SIG_CD_BUTTON), 0);
    EXPECT_EQ(Page(ctx), "");
}

}  // namespace
}  // namespace tolvo::test
