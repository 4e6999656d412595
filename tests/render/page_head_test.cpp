// The page preparation of a top-level HTML rendering: the style block with
// its paragraph and border classes, hidden paragraphs, the page's base font,
// links and scripts, the end of the head and the body start.
#include <vadav/formula.h>
#include <vadav/item.h>
#include <vadav/memory.h>

#include "render/loop.h"
#include "render/page.h"
#include "render_fixture.h"

namespace tolvo::test {
namespace {

// Checks what is written ahead of the text of a page and the end tags owed for it.
// WritePreparationScan walks the bound records and leaves paragraph and border classes, hidden ids
// and font counts in the context; WritePageHead builds on these for the base font, background,
// links, scripts and body start. The helpers keep that order: Head runs Scan, and Scan binds the
// stream before it sets the page. Other tests call AddScriptingFunctions alone or ProcessXMLStream
// as a whole. Count finds matches that do not overlap, which shows that a function or tag is
// written once.
size_t Count(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) n++;
    return n;
}

class PageHeadTest : public RenderTest {
protected:
    // Binds the stream and runs the preparation scan; the page afterwards.
    std::string Scan(xml_properties_info* ctx, const RichText& rt, const std::string& before = "") {
        Bind(ctx, rt);
        SetPage(ctx, before);
        EXPECT_EQ(WritePreparationScan(ctx), 0);
        return Page(ctx);
    }
    // The scan and the head; the page afterwards.
    std::string Head(xml_properties_info* ctx, const RichText& rt, const std::string& before = "<html><head>") {
        // The scan has to run first: without it the head would have no font counts, classes or
        // feature flags to work from.
        Scan(ctx, rt, before);
        EXPECT_EQ(WritePageHead(ctx), 0);
        return Page(ctx);
    }
    void Bind(xml_properties_info* ctx, const RichText& rt) {
        chains.push_back(std::make_unique<FxChain>(rt));
        ctx->current_record = chains.back()->first();
        ctx->last_record = chains.back()->last();
    }
    // Paragraphs of text in one font; the usual font starts 50 runs ahead.
    static RichText Paragraphs(FONTID font = Font(), int runs = 12) {
        RichText rt;
        // Left and first-line margin are equal, so no indent arises. The 2880 twips come out as
        // 1.00in, since 1440 are taken off first and 1440 make an inch.
        rt.pardef({.id = 1, .leftMargin = 2880, .firstLineLeftMargin = 2880}).pabref(1);
        for (int i = 0; i < runs; i++) rt.text("some text", font).para();
        return rt;
    }
    static std::string Compiled(const char* formula) {
        DHANDLE handle = NULLHANDLE;
        WORD length = 0;
        STATUS error = 0;
        EXPECT_EQ(NSFFormulaCompile(nullptr, 0, formula, (WORD)strlen(formula), &handle, &length, &error, nullptr,
                                    nullptr, nullptr, nullptr),
                  0);
        // Copied by length, since compiled code may contain zero bytes. The copy is made while the
        // handle is locked, and the handle is unlocked before it is freed.
        std::string code((const char*)OSLockObject(handle), length);
        OSUnlockObject(handle);
        OSMemFree(handle);
        return code;
    }
};

TEST_F(PageHeadTest, StyleBlockHoldsTheParagraphClassesOrNothing) {
    xml_properties_info* classes = Make("MoveStylesInline=No");
    std::string page = Scan(classes, Paragraphs(), "<head>");
    EXPECT_EQ(page, "<head><style type=\"text/css\">div.pabid1 {margin-left: 1.00in; }</style>");

    // A definition without margins yields no class, and then no empty style element may be written
    // either.
    xml_properties_info* none = Make("MoveStylesInline=No");
    RichText plain;
    plain.pardef({.id = 1}).pabref(1).text("plain");
    EXPECT_EQ(Scan(none, plain, "<head>"), "<head>");

    xml_properties_info* info = Make("MoveStylesInline=No AddStyleSheetInfo=\"p {color:red}\"");
    EXPECT_EQ(Scan(info, plain, "<head>"), "<head><style type=\"text/css\">p {color:red}</style>");

    // Without the option the class texts are not written to the page but kept in the context, here
    // without the blank at the end.
    xml_properties_info* inlined = Make("");
    EXPECT_EQ(Scan(inlined, Paragraphs(), "<head>"), "<head>");
    ASSERT_EQ(inlined->loop.pab_class_count, 1);
    EXPECT_STREQ(inlined->loop.pab_class_texts[0], "margin-left: 1.00in;");
}

TEST_F(PageHeadTest, TwentyBorderClassesAtMost) {
    xml_properties_info* ctx = Make("CSSBorders=Yes");
    RichText rt;
    for (int i = 0; i < 21; i++) {
        // Left and bottom stay 1 while top runs from 0 to 9 and right goes up after ten tables, so
        // all 21 combinations differ; the last, top 0 and right 3, is one too many. The top width
        // comes first in the key: i = 0 gives 0111 and i = 1 gives 1111.
        WORD top = WORD(i % 10), right = WORD(1 + i / 10);
        rt.tableBegin().cell({.flags = 0x02, .v42Border = WORD(1 | right << 4 | top << 8 | 1 << 12)}).text("x");
        rt.tableEnd();
    }
    Scan(ctx, rt);
    ASSERT_EQ(ctx->loop.border_class_count, 20);
    bool found = false;
    // Looked up by key, not by place. Four equal sides shrink to a single border property, while a
    // side of width 0 is written as none. The stored texts have no closing brace.
    for (WORD i = 0; i < ctx->loop.border_class_count; i++)
        if (std::string(ctx->loop.border_class_keys[i]) == "1111") {
            EXPECT_STREQ(ctx->loop.border_class_texts[i], "td.brdr1111 {border:1px solid black");
            found = true;
        }
    EXPECT_TRUE(found);
    EXPECT_STREQ(ctx->loop.border_class_texts[0], "td.brdr0111 {border-top:none; border-left:1px solid black; "
                                                  "border-right: 1px solid black; border-bottom: 1px solid black");
}

TEST_F(PageHeadTest, AnAlwaysTrueHideFormulaHidesItsParagraph) {
    xml_properties_info* ctx = Make("RespectHiddenFormulas=Yes MoveStylesInline=No");
    RichText rt;
    // The 0x0800 flag and the formula record with the same id work together. Id 1 is hidden, so it
    // gets no class; id 2 gets (4320 - 1440) / 1440 = 2.00in.
    rt.pardef({.id = 1, .leftMargin = 2880, .flags = 0x0800}).pabHide(1, Compiled("1")).pabref(1).text("hidden");
    rt.pardef({.id = 2, .leftMargin = 4320, .firstLineLeftMargin = 4320}).pabref(2).text("shown");
    std::string page = Scan(ctx, rt);
    EXPECT_TRUE(PABIDIsHidden(ctx, 1));
    EXPECT_FALSE(PABIDIsHidden(ctx, 2));
    EXPECT_EQ(page.find("pabid1"), std::string::npos) << page;
    EXPECT_NE(page.find("div.pabid2 {margin-left: 2.00in; }"), std::string::npos) << page;

    // A formula reference hands the formula of one id to the definition it names.
    auto reference = [](WORD source, WORD destination) {
        // Two header bytes, the second being the record's length of 6, then the source and
        // destination ids, low byte first.
        return Bytes{0xBC, 6, BYTE(source), BYTE(source >> 8), BYTE(destination), BYTE(destination >> 8)};
    };
    xml_properties_info* referred = Make("RespectHiddenFormulas=Yes MoveStylesInline=No");
    RichText byReference;
    // The formulas come ahead of the definitions under ids of their own, 7 true and 8 false, so
    // just the reference records can tie them to paragraphs 2 and 3.
    byReference.pabHide(7, Compiled("1")).pabHide(8, Compiled("0"));
    byReference.pardef({.id = 2, .leftMargin = 2880, .firstLineLeftMargin = 2880, .flags = 0x0800});
    byReference.raw(SIG_CD_PABFORMREF, reference(7, 2)).pabref(2).text("hidden");
    byReference.pardef({.id = 3, .leftMargin = 4320, .firstLineLeftMargin = 4320, .flags = 0x0800});
    byReference.raw(SIG_CD_PABFORMREF, reference(8, 3)).pabref(3).text("shown");
    page = Scan(referred, byReference);
    EXPECT_TRUE(PABIDIsHidden(referred, 2));
    EXPECT_FALSE(PABIDIsHidden(referred, 3));
    EXPECT_EQ(page.find("pabid2"), std::string::npos) << page;
    EXPECT_NE(page.find("div.pabid3 {margin-left: 2.00in; }"), std::string::npos) << page;

    // The flag by itself hides nothing; the formula has to come out true as well.
    xml_properties_info* shown = Make("RespectHiddenFormulas=Yes");
    RichText never;
    never.pardef({.id = 1, .flags = 0x0800}).pabHide(1, Compiled("0")).pabref(1).text("shown");
    Scan(shown, never);
    EXPECT_FALSE(PABIDIsHidden(shown, 1));
}

TEST_F(PageHeadTest, BaseFontBecomesABodyRule) {
    // The default font too: its text gets no markup of its own, and a
    // browser would show it in its own default face and size.
    xml_properties_info* usual = Make("");
    std::string page = Head(usual, Paragraphs());
    EXPECT_NE(page.find("<style type=\"text/css\">body {font-size:10pt; color:rgb(0,0,0); font-family: sans-serif;}"
                        "</style>"),
              std::string::npos)
        << page;
    EXPECT_NE(page.find("</head><body style='background-color: #ffffff;'>"), std::string::npos) << page;
    EXPECT_EQ(FONTID_FACE(usual->base_font), 1);
    // Font tags and fragments get none.
    for (const char* options : {"StandardFontTags=Yes", "Generation=Fragment"})
        EXPECT_EQ(Head(Make(options), Paragraphs()).find("body {"), std::string::npos) << options;

    // The caller's text is written to the page as it stands, markup included.
    xml_properties_info* given = Make("OpeningGlobalStyle=<!--g-->");
    EXPECT_NE(Head(given, Paragraphs()).find("<!--g-->"), std::string::npos);

    // The usual font has a lead of 50 runs, so 60 red runs win where the default 12 would not. The
    // colour then also has to stand at the end of a style attribute.
    xml_properties_info* red = Make("");
    page = Head(red, Paragraphs(Font(FONT_FACE_SWISS, 10, 0, 2), 60));
    EXPECT_NE(page.find("<style type=\"text/css\">body {"), std::string::npos) << page;
    EXPECT_NE(page.find("color:#ff0000;'>"), std::string::npos) << page;
    EXPECT_EQ(FONTID_COLOR(red->base_font), 2);
}

TEST_F(PageHeadTest, BackgroundPicture) {
    // Only the first six of the 40 bytes matter: GIF89a tells the type, and in base64 it gives the
    // R0lGODlh that the checks look for. The rest is filler.
    Bytes gif(40, 0x5A);
    const char head[] = "GIF89a";
    std::copy(head, head + 6, gif.begin());
    // No background item: no picture.
    EXPECT_EQ(Head(Make(""), Paragraphs()).find("background-image"), std::string::npos);

    // The form's picture, named by the option, when the note has none.
    NOTEHANDLE form = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(db, &form), 0);
    ASSERT_EQ(RichText().image(1, 4, 3, gif).appendTo(form, "$BackgroundR5"), 0);
    // The form is saved so that it has an id, and the id is read before the note is closed. The
    // option takes it in hexadecimal.
    ASSERT_EQ(NSFNoteUpdate(form, 0), 0);
    NOTEID formId = 0;
    NSFNoteGetInfo(form, _NOTE_ID, &formId);
    NSFNoteClose(form);
    char option[64];
    snprintf(option, sizeof option, "BackgroundImgNoteID=%X", (unsigned)formId);
    std::string page = Head(Make(option), Paragraphs());
    EXPECT_NE(page.find("background-image:url(data:image/gif;base64,R0lGODlh"), std::string::npos) << page;

    // The note's own picture: a data URI; in MIME the cid the export sends
    // it under, kept in "$$BackgroundUsed"; with pictures written to files a
    // file in the image folder.
    ASSERT_EQ(RichText().image(1, 4, 3, gif).appendTo(note, "$Background"), 0);
    page = Head(Make(""), Paragraphs());
    EXPECT_NE(page.find("background-image:url(data:image/gif;base64,R0lGODlh"), std::string::npos) << page;
    EXPECT_NE(page.find(");background-repeat:no-repeat;background-size:100% 100%;"), std::string::npos) << page;

    page = Head(Make("", "HTML", 0, 1), Paragraphs());
    EXPECT_NE(page.find("background-image:url(cid:_background_image)"), std::string::npos) << page;
    char used[256] = "";
    // The item keeps the type, a semicolon and then the picture in base64, so the export can send
    // the same bytes under the cid.
    EXPECT_GT(NSFItemGetText(note, "$$BackgroundUsed", used, sizeof used), 0);
    EXPECT_EQ(std::string(used).rfind("image/gif;R0lGODlh", 0), 0u) << used;

    xml_properties_info* files = Make("");
    files->image_handling = 2;
    page = Head(files, Paragraphs());
    const size_t at = page.find("background-image:url(");
    ASSERT_NE(at, std::string::npos) << page;
    // 21 is the length of the searched text, so the name runs from there to the closing bracket.
    // It is relative to the tmp folder, where the file has to exist.
    const std::string name = page.substr(at + 21, page.find(')', at) - at - 21);
    EXPECT_NE(name.find("_background.gif"), std::string::npos) << name;
    EXPECT_TRUE(std::filesystem::exists(data.file("tmp/" + name))) << name;
}

// A background that is an image resource of the database: on a web page
// the server's address of that resource; a message gets none.
TEST_F(PageHeadTest, BackgroundImageResource) {
    const char utf8[] = "Hintergrund – grün.gif";
    // The record needs the name in LMBCS, and the dash and the umlaut make that differ from UTF-8.
    // The buffer is given 64 bytes and then cut to the length OSTranslate returns.
    std::string name(64, '\0');
    name.resize(OSTranslate(OS_TRANSLATE_UTF8_TO_LMBCS, utf8, WORD(sizeof utf8 - 1), name.data(), WORD(name.size())));
    CDRESOURCE r{};
    r.Type = 3;
    r.ResourceClass = CDRESOURCE_CLASS_IMAGE;
    // Length1 counts the name alone, not the eight bytes that go before it in the record.
    r.Length1 = WORD(name.size());
    ASSERT_EQ(RichText()
                  .graphic()
                  .imageHeader(1, 4, 3, 0, 0)
                  .record(SIG_CD_HREF, _CDRESOURCE, &r, sizeof r, std::string(8, '\0') + name)
                  .appendTo(note, "$Background"),
              0);
    std::string page = Head(Make(""), Paragraphs());
    EXPECT_NE(page.find("background-image:url(/"), std::string::npos) << page;
    // In the address the name is UTF-8 again and percent-encoded byte by byte: the blank is %20,
    // the dash three bytes and the umlaut two.
    EXPECT_NE(page.find("/Hintergrund%20%E2%80%93%20gr%C3%BCn.gif?OpenImageResource)"), std::string::npos) << page;
    page = Head(Make("", "HTML", 0, 1), Paragraphs());
    EXPECT_EQ(page.find("background-image"), std::string::npos) << page;
}

TEST_F(PageHeadTest, FragmentsAndCallerHeads) {
    struct Case {
        const char* options;
        const char* before;
        std::vector<const char*> present;
        std::vector<const char*> absent;
    };
    // Texts in the third column must be on the page, those in the fourth must not. A fragment gets
    // no links or body, just the capsule of a valid AjaxID. IncludeCSSLink2 writes nothing without
    // IncludeCSSLink. The closing head tag is added when a head is still open, so not when HeadTag
    // brings its own end or has no head tag. The colour #12345 is taken as it stands, but a value
    // with a quote or a tag falls back to #ffffff.
    const Case cases[] = {
        {"Generation=Fragment IncludeCSSLink=a.css IncludeJavaScript=a.js", "",
         {},
         {"<link", "<script", "</head>", "<body"}},
        {"Generation=Fragment AjaxID=part7", "", {"<div id='part7'>"}, {"<body"}},
        {"Generation=Fragment AjaxID=\"box 7\"", "", {}, {"<div"}},
        {"IncludeCSSLink2=b.css", "<html><head>", {}, {"<link"}},
        {"IncludeCSSLink=a.css", "<html><head>", {"<link rel=\"stylesheet\" type=\"text/css\" href=\"a.css\"/>\n"}, {}},
        {"HeadTag=<head><title>t</title>", "<html><head><title>t</title>", {"</head>"}, {}},
        {"HeadTag=<head><title>t</title></head>", "<html><head><title>t</title>", {}, {"</head>"}},
        {"Onload=go()", "<html><head>",
         {"<script type=\"text/javascript\">\n<!--\nwindow.onload = function() {go()}\n//-->\n</script>\n"}, {}},
        {"bgcolor=#123456", "<html><head>", {"background-color: #123456;"}, {}},
        {"bgcolor=#12345", "<html><head>", {"background-color: #12345;"}, {}},
        {"bgcolor=red'onload='x", "<html><head>", {"background-color: #ffffff;"}, {"onload"}},
        {"bgcolor=<b>", "<html><head>", {"background-color: #ffffff;"}, {"<b>"}},
        {"WrapMailFields=Yes", "<html><head>", {}, {"<body"}},
        {"HeadTag=<title>t</title>", "<html><title>t</title>", {}, {"</head>"}},
        {"OpeningBody=<body>", "<html><head>", {"</head><body>"}, {"background-color"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        xml_properties_info* ctx = Make(c.options);
        std::string page = Head(ctx, Paragraphs(), c.before);
        // Tried once more with flag 0x200 set, which makes the head write the _TOP_ anchor; the
        // plain case checks that this option leaves out the body tag.
        if (std::string(c.options) == "WrapMailFields=Yes") {
            xml_properties_info* epub = Make(c.options);
            epub->render_flags_5 |= 0x200;
            EXPECT_NE(Head(epub, Paragraphs()).find("<p><a id=\"_TOP_\"></a></p>"), std::string::npos);
        }
        for (const char* text : c.present) EXPECT_NE(page.find(text), std::string::npos) << page;
        for (const char* text : c.absent) EXPECT_EQ(page.find(text), std::string::npos) << page;
    }
}

TEST_F(PageHeadTest, ClosingTagsOwed) {
    xml_properties_info* ctx = Make("");
    // The html tag is recognised in upper case too, and its end is owed in lower case. A fragment
    // opens neither tag, so it must owe neither.
    Head(ctx, Paragraphs(), "<HTML><head>");
    EXPECT_TRUE(TagOnXMLStack(ctx, "</html>", 0));
    EXPECT_TRUE(TagOnXMLStack(ctx, "</body>", 1));

    xml_properties_info* fragment = Make("Generation=Fragment");
    Head(fragment, Paragraphs(), "");
    EXPECT_FALSE(TagOnXMLStack(fragment, "</body>", 0));
    EXPECT_FALSE(TagOnXMLStack(fragment, "</html>", 0));
}

TEST_F(PageHeadTest, ScriptingFunctionsForTheFeaturesUsed) {
    // The set function turns on the feature flags that the scan would otherwise find, before the
    // scripts are written. The lambdas passed for it must not capture, or they would not convert
    // to a plain function pointer.
    auto scripts = [&](const std::string& options, void (*set)(xml_properties_info*)) {
        xml_properties_info* ctx = Make(options);
        set(ctx);
        EXPECT_EQ(AddScriptingFunctions(ctx, 1), 0);
        return Page(ctx);
    };
    EXPECT_EQ(scripts("", [](xml_properties_info*) {}), "");

    // Tabbed tables need styles and a script; the style element has to come first on the page.
    std::string tabs = scripts("TabbedTablesInCSS=Yes", [](xml_properties_info* c) { c->loop.has_tabbed_tables = 1; });
    EXPECT_EQ(tabs.rfind("<style type=\"text/css\">\nul.RTTabUL {\n", 0), 0u) << tabs;
    EXPECT_NE(tabs.find("function switchTab(numberOfTabs, tbl, i){"), std::string::npos);
    EXPECT_NE(tabs.find("style.background='#e0e0e0';"), std::string::npos);

    // A header given by the caller replaces both the styles and the script.
    std::string header = scripts("TabbedTablesInCSS=Yes TabbedCSSHeader=<!--mine-->",
                                 [](xml_properties_info* c) { c->loop.has_tabbed_tables = 1; });
    EXPECT_EQ(header, "<!--mine-->");

    // This option keeps the styles but leaves out the script element.
    std::string pseudo = scripts("TabbedTablesInCSS=Yes PseudoJavaScript=Yes",
                                 [](xml_properties_info* c) { c->loop.has_tabbed_tables = 1; });
    EXPECT_NE(pseudo.find("ul.RTTabUL"), std::string::npos);
    EXPECT_EQ(pseudo.find("<script"), std::string::npos) << pseudo;

    // Two features share one script element, and the call made on loading goes into a handler at
    // its end.
    std::string two = scripts("SectionsInCSS=Yes OpenFormElement=Yes", [](xml_properties_info* c) {
        c->loop.has_sections = 1;
    });
    EXPECT_EQ(Count(two, "<script"), 1u);
    EXPECT_NE(two.find("function expandCollapseSection(i){"), std::string::npos);
    EXPECT_NE(two.find("function loadVornquillDesign(){"), std::string::npos);
    EXPECT_NE(two.find("window.onload = function(){\nloadVornquillDesign();\n}\n//-->\n</script>\n"),
              std::string::npos);

    // window.onload holds a single function, so with a handler from the caller none may be written
    // here, or one would replace the other.
    std::string onload = scripts("OpenFormElement=Yes Onload=x()", [](xml_properties_info*) {});
    EXPECT_EQ(onload.find("window.onload"), std::string::npos);
}

}  // namespace
}  // namespace tolvo::test

namespace tolvo::test {
namespace {

TEST_F(PageHeadTest, ATopLevelCallWritesHeadBodyAndClosingTags) {
    xml_properties_info* ctx = Make("MoveStylesInline=No");
    ctx->event_chunk_size = 0;
    RichText rt;
    rt.pardef({.id = 1, .leftMargin = 2880, .firstLineLeftMargin = 2880}).pabref(1).text("Hello").para();
    rt.pabref(1).text("World");
    Bind(ctx, rt);
    SetPage(ctx, "<html><head>");
    EXPECT_EQ(ProcessXMLStream(ctx, 0, 0, 0), 0);
    std::string page = Page(ctx);
    // The order is fixed: paragraph classes, then the body rule, both inside the head, and the
    // body tag right after it.
    size_t style = page.find("<style type=\"text/css\">div.pabid1 {margin-left: 1.00in; }</style><style "
                             "type=\"text/css\">body {font-size:10pt; color:rgb(0,0,0); font-family: sans-serif;}"
                             "</style></head><body");
    EXPECT_NE(style, std::string::npos) << page;
    EXPECT_LT(style, page.find("Hello")) << page;
    EXPECT_LT(page.find("Hello"), page.find("World")) << page;
    EXPECT_TRUE(page.ends_with("</body></html>")) << page;
    // An empty stack means that no end tag is still owed; those of body and html were written and
    // taken off.
    EXPECT_EQ(ctx->tag_stack, nullptr);
}

}  // namespace
}  // namespace tolvo::test

namespace tolvo::test {
namespace {

TEST_F(PageHeadTest, AFragmentCarriesItsScriptFunctionsOnce) {
    xml_properties_info* ctx = Make("Generation=Fragment SectionsInCSS=Yes");
    RichText rt;
    rt.pardef({.id = 1}).pabref(1).hotspotBegin(12, 0, {}, SIG_CD_V4HOTSPOTBEGIN).text("Section");
    rt.hotspotEnd(SIG_CD_V4HOTSPOTEND);
    // A fragment has no head to hold the function, so it goes straight onto the page, and the scan
    // and the head together may write it just once.
    std::string page = Head(ctx, rt, "");
    EXPECT_EQ(Count(page, "function expandCollapseSection(i){"), 1u) << page;
    EXPECT_EQ(page.find("</head>"), std::string::npos);
}

}  // namespace
}  // namespace tolvo::test

namespace tolvo::test {
namespace {

TEST_F(PageHeadTest, EachFontGetsOneStyleMappingOfTheItem) {
    RichText rt = Paragraphs(Font(FONT_FACE_SWISS, 10, 0, 2), 60);
    rt.text("bold", Font(FONT_FACE_SWISS, 12, ISBOLD)).text("again", Font(FONT_FACE_SWISS, 12, ISBOLD));
    // The mappings hang on the item, not on the context, so the second round, with a new context,
    // meets those of the first and must not add them again.
    for (int i = 0; i < 2; i++) Head(Make(""), rt);
    std::vector<DWORD> fonts;
    for (style_mapping_node* m = item->internal->internal_style_mappings; m; m = m->next) fonts.push_back(m->font_id);
    // The order is that of first use, and the bold font, used by two runs, appears once.
    EXPECT_EQ(fonts, (std::vector<DWORD>{Font(FONT_FACE_SWISS, 10, 0, 2), Font(FONT_FACE_SWISS, 12, ISBOLD)}));
}

}  // namespace
}  // namespace tolvo::test

namespace tolvo::test {
namespace {

TEST_F(PageHeadTest, ParagraphsHiddenByTheirFlagsAreNotCounted) {
    RichText rt;
    // Flag 0x0010 hides the paragraph without a formula. The three runs in face 5 follow the
    // definition directly; the run in face 6 comes after the reference. The two faces let the
    // counts be told apart.
    rt.pardef({.id = 1, .leftMargin = 2880, .firstLineLeftMargin = 2880, .flags = 0x0010});
    for (int i = 0; i < 3; i++) rt.text("hidden", Font(5, 12)).para();
    rt.pabref(1).text("after", Font(6, 14));

    xml_properties_info* hiding = Make("RespectHiddenFormulas=Yes MoveStylesInline=No");
    std::string page = Scan(hiding, rt);
    EXPECT_TRUE(PABIDIsHidden(hiding, 1));
    // None of the three hidden runs is counted, so they cannot sway the choice of the base font,
    // while the run after the reference counts once. The hidden id gets no class either, which
    // leaves the page empty.
    EXPECT_EQ(hiding->loop.face_usage[5], 0);
    EXPECT_EQ(hiding->loop.face_usage[6], 1);
    EXPECT_EQ(page, "");

    // Preview mode overrides the flag: from the same stream the three runs are counted and id 1
    // gets its class.
    xml_properties_info* preview = Make("RespectHiddenFormulas=Yes MoveStylesInline=No PreviewMode=Yes");
    page = Scan(preview, rt);
    EXPECT_FALSE(PABIDIsHidden(preview, 1));
    EXPECT_EQ(preview->loop.face_usage[5], 3);
    EXPECT_NE(page.find("div.pabid1 {margin-left: 1.00in; }"), std::string::npos) << page;
}

}  // namespace
}  // namespace tolvo::test
