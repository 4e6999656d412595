// Render options read into the context, the reset between renderings, the
// clean-up of the cached context, and directory options that would write
// outside the output folders.
#include <filesystem>
#include <fstream>
#include <vector>

#include "render/render_internal.h"
#include "render_fixture.h"

namespace tolvo::test {
namespace {

using Options = RenderTest;

// Each row of the table gets a context of its own, so an option set in one case can't reach the
// next. All four results are compared in every row, which also catches an option that changes a
// value it has no business with.
TEST_F(Options, FlavourAndLengths) {
    struct Case {
        const char* format;
        std::string options;
        WORD flavour;
        WORD lineLength;
        DWORD eventSize;
    };
    // MaxLineLength=5 is raised to 72, 100 is kept, 200 drops to 76 under quoted-printable, and a
    // word instead of a number counts as no limit. AddNewlines=CRLF brings in 72 without any
    // length given. OutputToEvent is held between 80 and 64382: 50 becomes 80 and 100000 becomes
    // 64382. With CSV=Yes the ceiling is 32667, so 40000 is cut to that.
    const Case cases[] = {
        {"XHTML 1.0 Strict", "", 4, 0, 16351},
        {"xhtml", "", 4, 0, 16351},
        {"HTML5", "", 2, 0, 16351},
        {nullptr, "", 2, 0, 16351},
        {"HTML", "MaxLineLength=5", 2, 72, 16351},
        {"HTML", "MaxLineLength=zero", 2, 0, 16351},
        {"HTML", "MaxLineLength=200 ContentTransferEncoding=quoted-printable", 2, 76, 16351},
        {"HTML", "MaxLineLength=100", 2, 100, 16351},
        {"HTML", "AddNewlines=CRLF", 2, 72, 16351},
        {"HTML", "OutputToEvent=50", 2, 0, 80},
        {"HTML", "OutputToEvent=100000", 2, 0, 64382},
        {"HTML", "OutputToEvent=Yes", 2, 0, 8192},
        {"HTML", "OutputToEvent=No", 2, 0, 0},
        {"HTML", "JSON=Yes OutputToEvent=100", 2, 0, 16351},
        {"HTML", "JSON=Yes OutputToEvent=0", 2, 0, 16351},
        {"HTML", "JSON=Yes OutputToEvent=50", 2, 0, 80},
        {"HTML", "CSV=Yes OutputToEvent=40000", 2, 0, 32667},
        {"Plain Text", "", 0, 0, 64894},
        {"Plain Text", "CSV=Yes", 0, 0, 32667},
    };
    for (const Case& c : cases) {
        // A std::string must not be built from a null pointer, so the trace text replaces a null
        // format, while Make still gets the real null and has to treat it as HTML.
        SCOPED_TRACE(std::string(c.format ? c.format : "(null)") + " / " + c.options);
        xml_properties_info* ctx = Make(c.options, c.format);
        EXPECT_EQ(ctx->html_flavour, c.flavour);
        // EXPECT_STREQ tells a null pointer from an empty string, so the other flavours must hold
        // "" here, not null.
        EXPECT_STREQ(ctx->empty_element_close, c.flavour == 4 ? " /" : "");
        EXPECT_EQ(ctx->max_line_length, c.lineLength);
        EXPECT_EQ(ctx->event_chunk_size, c.eventSize);
    }
}

TEST_F(Options, FlagsAndValues) {
    // Switched on without the option, off only for "No".
    xml_properties_info* ctx = Make("");
    EXPECT_TRUE(ctx->render_flags_4 & 0x200);
    EXPECT_TRUE(ctx->render_flags_6 & 0x2000);
    EXPECT_EQ(ctx->icon_point_size, 12u);
    EXPECT_STREQ(ctx->extension, ".html");
    // An absent option leaves null; the *NONE* case further down must leave an empty string
    // instead. Code that reads the field has to keep the two apart.
    EXPECT_EQ(ctx->inplace_image_url_directory, nullptr);
    EXPECT_STREQ(ctx->nbsp_text, "&nbsp;");
    ctx = Make("AllowEmptyDivs=No ReplaceWingdings=No UseXMLEntities=Yes");
    EXPECT_FALSE(ctx->render_flags_4 & 0x200);
    EXPECT_FALSE(ctx->render_flags_6 & 0x2000);
    EXPECT_STREQ(ctx->nbsp_text, "&#160;");

    // Bit 0x1 is set in both cases, even for "none"; "edit" adds 0x30 to it.
    EXPECT_EQ(Make("FormulaTrue=edit")->formula_true_mask, 0x31u);
    EXPECT_EQ(Make("FormulaTrue=none")->formula_true_mask, 0x1u);
    // Sizes are held between 8 and 72, so 100 gives 72 and 5 gives 8. Zero is not raised to 8 but
    // falls back to the default of 12.
    EXPECT_EQ(Make("IconPtSize=100")->icon_point_size, 72u);
    EXPECT_EQ(Make("IconPtSize=5")->icon_point_size, 8u);
    EXPECT_EQ(Make("IconPtSize=0")->icon_point_size, 12u);
    // An option given with an empty value differs from one left out: this yields "none", the
    // missing option ".html".
    EXPECT_STREQ(Make("Extension=")->extension, "none");
    // Built by hand because the flag must be in the context before PreprocessXMLProperties picks
    // the default extension; Make would return only after that choice.
    ctx = NewXMLProperties(session.get());
    contexts.push_back(ctx);
    ctx->render_flags_5 = 0x200; /* EPUB */
    PreprocessXMLProperties(session.get(), ctx, 0, 0, "XHTML", "", 0, 0, nullptr);
    EXPECT_STREQ(ctx->extension, ".xhtml");

    ctx = Make("InPlaceImageURLDirectory=*NONE*");
    ASSERT_NE(ctx->inplace_image_url_directory, nullptr);
    EXPECT_STREQ(ctx->inplace_image_url_directory, "");
    ctx = Make("ImageURLDirectory='C:\\images\\'");
    EXPECT_STREQ(ctx->image_url_directory, "file:///C:/images");

    // The last of the folder and prefix choices wins.
    ctx = Make("ImageHandling=DISK ImageUNIDAsFolder=Yes ImageUNIDAsPrefix=Yes");
    // The mask covers both bits, so the comparison proves that the prefix bit is set and also that
    // the folder bit, set by the earlier option, was cleared again.
    EXPECT_EQ(ctx->render_flags_7 & 0x101, 0x100u);
    EXPECT_TRUE(Make("ExtendedSpecialCharacters=No")->render_flags_2 & 0x400);
    EXPECT_FALSE(Make("AutoClass=All")->render_flags_4 & 0x80);
    EXPECT_EQ(Make("CSS3=rgba")->css3_features, 31);
    // The second stylesheet link counts only beside a first one; alone it is dropped and the field
    // stays null.
    EXPECT_EQ(Make("IncludeCSSLink2=b.css")->css_link_2, nullptr);
    ctx = Make("IncludeCSSLink=a.css IncludeCSSLink2=b.css");
    EXPECT_STREQ(ctx->css_link_2, "b.css");
}

// The fillers use up all forty places, so StandardFontTags, the forty-first pair, is lost without
// failing the call. The last check sets the same option alone, to show that the missing bit comes
// from the limit and not from the option.
TEST_F(Options, OnlyFortyPairsCount) {
    std::string options;
    for (int i = 0; i < 40; i++) options += "Filler" + std::to_string(i) + "=x ";
    xml_properties_info* ctx = Make(options + "StandardFontTags=Yes");
    EXPECT_EQ(ctx->option_count, 40);
    EXPECT_FALSE(ctx->render_flags_1 & 0x8);
    EXPECT_TRUE(Make("StandardFontTags=Yes")->render_flags_1 & 0x8);
}

// StandardFontTags would set 0x8 in render_flags_1, as the test before shows, but for plain text
// it stays clear. No base path is chosen either.
TEST_F(Options, PlainTextReadsNothingAfterTheEvent) {
    xml_properties_info* ctx =
        Make("OutputToEvent=Yes OutputAllToEvent=Yes StandardFontTags=Yes UseXMLEntities=Yes", "Plain Text");
    EXPECT_TRUE(ctx->render_flags_3 & 0x1);
    EXPECT_FALSE(ctx->render_flags_1 & 0x8);
    EXPECT_FALSE(ctx->render_flags_3 & 0x800);
    EXPECT_EQ(ctx->base_pathname[0], '\0');
}

TEST_F(Options, OutputFileNamesThePaths) {
    // The path is split in two: "/data" becomes the base path and "out", without its extension,
    // the default subdirectory.
    xml_properties_info* ctx = Make("", "HTML", 0, 0, 1, "/data/out.html");
    EXPECT_STREQ(ctx->base_pathname, "/data");
    EXPECT_STREQ(ctx->default_subdirectory, "out");
    // An empty ImageFilePath still gives a usable context with the disk bit set; the failure shows
    // only in the session's last_error, and no database handle is left open.
    ctx = Make("ImageHandling=DISK ImageFilePath=");
    EXPECT_TRUE(ctx->render_flags_1 & 0x4);
    EXPECT_EQ(session->last_error, 20017);
    EXPECT_EQ(ctx->image_server_db, (DBHANDLE)0);
}

TEST_F(Options, DirectoriesStayInTheOutputFolders) {
    const std::string tmp = data.file("tmp");
    const std::string outside = data.file("outside");
    std::filesystem::create_directories(outside);
    // The link lies inside the permitted folder but leads out of it, so comparing the start of the
    // path text would accept tmp/escape/deeper. The case passes only if links are resolved. The
    // tmp folder must exist by now, since create_symlink makes no parents.
    std::filesystem::create_symlink(outside, tmp + "/escape");
    struct Case {
        std::string options;
        bool baseKept;
    };
    const Case cases[] = {
        {"BasePathname=" + tmp + "/pages", true},          {"BasePathname=" + outside, false},
        {"BasePathname=" + tmp + "/../outside", false},    {"BasePathname=" + tmp + "/escape/deeper", false},
        {"BasePathname=" + std::string(2100, 'a'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.substr(0, 80));
        // Without this, the message of an earlier refusal would satisfy the log check of a later
        // case.
        log.clear();
        xml_properties_info* ctx = Make(c.options + " ImageHandling=DISK");
        const std::string value = c.options.substr(c.options.find('=') + 1);
        EXPECT_EQ(ctx->base_pathname == value, c.baseKept);
        if (!c.baseKept) {
            EXPECT_EQ(std::string(ctx->base_pathname), tmp);  // the temporary directory instead
            EXPECT_TRUE(log.contains("BasePathname=")) << "refusal not logged";
        }
        // The image directory defaults to the base path, so a refused base must be replaced here
        // too and not only in its own field.
        ASSERT_NE(ctx->image_directory, nullptr);
        EXPECT_EQ(std::string(ctx->image_directory), std::string(ctx->base_pathname));
    }
    // Refusals end in two ways: the image and attachment directories fall back to the temporary
    // one, while the stylesheet export and the subdirectory become null, which means they are not
    // used at all.
    xml_properties_info* ctx =
        Make("ImageHandling=DISK ImageDirectory=" + outside +
             " AttachmentHandling=DISK AttachmentDirectory=" + tmp +
             "/../outside ExportStylesheet=" + outside + "/s.css DefaultSubdirectory=../up");
    EXPECT_EQ(std::string(ctx->image_directory), tmp);
    EXPECT_EQ(std::string(ctx->attachment_directory), tmp);
    EXPECT_EQ(ctx->export_stylesheet, nullptr);
    EXPECT_EQ(ctx->default_subdirectory, nullptr);
    // Nothing was written outside.
    EXPECT_TRUE(std::filesystem::is_empty(outside));
}

TEST_F(Options, ResetKeepsOptionsAndEmptiesMaps) {
    xml_properties_info* ctx =
        Make("NewlineOnParagraph=Yes ForceDirection=Yes IncludeCSSLink=a.css", "XHTML");
    // The maps come from the session's allocator and belong to the context from here on; the reset
    // gives them up, so the test must not free them.
    ctx->pabid_map_from = static_cast<WORD*>(OrvekAllocatePtr(session.get(), 1, "test", 8, TRUE));
    ctx->pabid_map_to = static_cast<WORD*>(OrvekAllocatePtr(session.get(), 1, "test", 8, TRUE));
    ctx->pabid_map_from[0] = 3;
    ctx->pabid_map_to[0] = 7;
    ctx->pabid_map_count = 1;
    ctx->hidden_pabids[0] = 7;
    ctx->hidden_pabid_count = 1;
    PushXMLStack(ctx, "</p>");
    EXPECT_TRUE(ctx->loop.newline_on_paragraph);
    // The hidden list holds the mapped number 7, not the original 3, so an ID has to go through
    // ConvertPABIDToMapping before PABIDIsHidden is asked.
    EXPECT_TRUE(PABIDIsHidden(ctx, ConvertPABIDToMapping(ctx, 3)));

    ResetXMLProperties(session.get(), ctx);
    // What was read from the options, such as flavour and stylesheet link, outlives the reset. The
    // loop flags don't, although options switched them on.
    EXPECT_EQ(ctx->html_flavour, 4);
    EXPECT_STREQ(ctx->css_link_1, "a.css");
    EXPECT_EQ(ctx->pabid_map_from, nullptr);
    EXPECT_EQ(ctx->tag_stack, nullptr);
    EXPECT_FALSE(ctx->loop.newline_on_paragraph);
    EXPECT_FALSE(ctx->loop.force_direction);
    EXPECT_FALSE(PABIDIsHidden(ctx, ConvertPABIDToMapping(ctx, 3)));
}

// A released context's block serves the next one, made as a new block is:
// nothing of the options, texts, page or anchors it held survives.
TEST_F(Options, AReleasedContextLeavesNothingToTheNext) {
    xml_properties_info* first = NewXMLProperties(session.get());
    ASSERT_NE(first, nullptr);
    // A copy of the block's bytes as first made, taken before any option touches it, is the
    // standard the reused block is measured by.
    const std::vector<unsigned char> made(reinterpret_cast<unsigned char*>(first),
                                          reinterpret_cast<unsigned char*>(first) + sizeof *first);
    PreprocessXMLProperties(session.get(), first, 0, 0, "XHTML",
                            "MaxLineLength=100 IncludeCSSLink=a.css TabbedTablesInCSS=Yes CSSTabSelTextColor=red "
                            "UseXMLEntities=Yes IconPtSize=20",
                            0, 0, nullptr);
    first->css_rules = new _CSSSRuleHeader;
    first->anchor_ids.insert("anchor");
    ASSERT_EQ(PageAppend(first, "<p>text</p>"), kOK);
    ASSERT_NE(RenderScratch(first), nullptr);
    ReleaseXMLProperties(session.get(), first);

    xml_properties_info* next = NewXMLProperties(session.get());
    contexts.push_back(next);
    // The same address is required before the bytes are compared, because members that point into
    // the block itself would differ in any other block.
    ASSERT_EQ(next, first);
    EXPECT_EQ(memcmp(next, made.data(), made.size()), 0);
    EXPECT_TRUE(next->anchor_ids.empty());
    EXPECT_EQ(next->option_text, nullptr);
    EXPECT_EQ(next->page_buffer[0], '\0');

    // Two at once are two blocks; of both released, one is kept and one freed.
    xml_properties_info* other = NewXMLProperties(session.get());
    contexts.push_back(other);
    EXPECT_NE(other, next);

    // A context made on the spare renders its options as a new one does.
    xml_properties_info* ctx = Make("IconPtSize=5 Extension=");
    EXPECT_EQ(ctx->icon_point_size, 8u);
    EXPECT_STREQ(ctx->extension, "none");
    EXPECT_EQ(ctx->max_line_length, 0);
}

TEST_F(Options, CleaningTheCachedContextFreesIt) {
    DWORD before = 0;
    // The figure is taken before the context exists, so an equal one after the clean-up means that
    // nothing allocated through the session in between is left.
    OrvekCheckAllocated(session.get(), nullptr, nullptr, &before, nullptr);
    xml_properties_info* ctx = NewXMLProperties(session.get());
    ASSERT_NE(ctx, nullptr);
    PreprocessXMLProperties(session.get(), ctx, 0, 0, "HTML", "TabbedTablesInCSS=Yes CSSTabSelTextColor=red",
                            0, 0, nullptr);
    ctx->css_rules = new _CSSSRuleHeader;
    // The session now owns the context. It is not added to contexts, unlike those of other tests,
    // since CleanupXMLProperties releases it.
    session->internal->render_options = ctx;

    CleanupXMLProperties(session.get(), nullptr);
    EXPECT_EQ(session->internal->render_options, nullptr);
    DWORD after = 0;
    OrvekCheckAllocated(session.get(), nullptr, nullptr, &after, nullptr);
    EXPECT_EQ(after, before);
    CleanupXMLProperties(session.get(), nullptr);  // nothing cached: nothing to do

    // The session's own clean-up of a kept context goes through the hook.
    ctx = NewXMLProperties(session.get());
    PreprocessXMLProperties(session.get(), ctx, 0, 0, "HTML", "IncludeCSSLink=x.css", 0, 0, nullptr);
    session->internal->render_options = ctx;
    CloseItem();
    session.reset();  // must neither leak nor free twice (the sanitizer build checks)
}

}  // namespace
}  // namespace tolvo::test
