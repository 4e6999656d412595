// The output stage and its encodings: quoted-printable lines, JSON, CSV and
// calendar text, the portions handed to the event, files and page files, the
// pass-through rich text written back, and pages too small for a result.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <vadav/time.h>

#include "collection/collection.h"
#include "records/builders.h"
#include "records/chunkproc.h"
#include "records/sink.h"
#include "render/render_internal.h"
#include "render_fixture.h"

namespace tolvo::test {
namespace {

using Output = RenderTest;

const std::string kAlpha = "\x02\xA4";  // a two-byte LMBCS character

std::string Encode(xml_properties_info* ctx, const std::string& page) {
    SetPage(ctx, page);
    EXPECT_EQ(ProcessHTMLEncoding(ctx, 0), 0);
    return Page(ctx);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST_F(Output, QuotedPrintable) {
    xml_properties_info* ctx = Make("ContentTransferEncoding=quoted-printable");
    EXPECT_EQ(Encode(ctx, "From me\tto=you" + kAlpha + "~"),
              std::string("=46rom me   to=3Dyou=02") + '\0' + "=A4" + '\0' + "~");
    EXPECT_EQ(Encode(ctx, "a=\r\nb\n\nc"), "a=\r\nb\r\nc");

    // Lines: at most L bytes and a soft break, never ending inside an escape.
    ctx = Make("ContentTransferEncoding=quoted-printable MaxLineLength=30");
    std::string text;
    for (int i = 0; i < 40; i++) text += (i % 3 ? "word" : kAlpha + kAlpha) + (i % 7 ? " " : ";");
    SetPage(ctx, text + "end ");
    ASSERT_EQ(FlushXMLPage(ctx, 1, 1), 0);
    std::string lines = Page(ctx);
    EXPECT_EQ(lines.find('\0'), std::string::npos);
    size_t count = 0;
    for (size_t start = 0; start < lines.size(); count++) {
        size_t end = lines.find("\r\n", start);
        std::string line = lines.substr(start, end == std::string::npos ? std::string::npos : end - start);
        SCOPED_TRACE(line);
        EXPECT_LE(line.size(), 31u);
        std::string body = !line.empty() && line.back() == '=' ? line.substr(0, line.size() - 1) : line;
        size_t eq = body.rfind('=');
        if (eq != std::string::npos) {
            EXPECT_LE(eq + 3, body.size());  // a whole escape
        }
        if (end == std::string::npos) {
            EXPECT_EQ(line.substr(line.size() - 3), "=20");  // the trailing blank
            break;
        }
        start = end + 2;
    }
    EXPECT_GT(count, 5u);
}

TEST_F(Output, JSONAndFormulaText) {
    xml_properties_info* ctx = Make("JSON=Yes");
    EXPECT_EQ(Encode(ctx, "\"a/b\"\x1e\n/"), "\"a\\/b\\\"\\u001E\\n\\/");
    EXPECT_EQ(Encode(ctx, "/x"), "\\/x");
    ctx = Make("FormulaLanguage=Yes");
    EXPECT_EQ(Encode(ctx, "say \"hi\" \\"), "\"say \\\"hi\\\" \\");
    EXPECT_EQ(Encode(ctx, "more"), "more");  // the field is open already
}

TEST_F(Output, CSVFieldsAreCutAndMarked) {
    WORD marker = 0;
    static WORD* markerOf = nullptr;
    markerOf = &marker;
    render_collection_hooks saved = RenderCollectionHooks();
    RenderCollectionHooks().truncation_marker = [](OrvekCollection*) { return markerOf; };
    OrvekCollection collection(session.get());
    xml_properties_info* ctx = Make("CSV=Yes");
    ctx->collection = &collection;

    EXPECT_EQ(Encode(ctx, "a\"b"), "\"a\"\"b");
    ctx->encoding_active = 1;
    std::string field = Encode(ctx, std::string(40000, 'x'));
    EXPECT_EQ(field.size(), 32667u);
    EXPECT_EQ(field.substr(0, 2), "\"x");
    EXPECT_EQ(marker, 20034);
    EXPECT_EQ(Encode(ctx, "more"), "");  // the field stays cut
    marker = 0;
    SetPage(ctx, "");
    ASSERT_EQ(ProcessHTMLOutput(ctx, 1), 0);
    EXPECT_EQ(Page(ctx), "\"");  // the closing quote of the last portion

    // Without a collection the CSV bit writes no field.
    ctx = Make("CSV=Yes");
    EXPECT_EQ(Encode(ctx, "a\"b"), "a\"b");
    RenderCollectionHooks() = saved;
}

TEST_F(Output, CalendarText) {
    xml_properties_info* ctx = Make("ICS=Yes", "Plain Text");
    EXPECT_EQ(Encode(ctx, "a:b,c\n"), "a\r\n :b\\,c\\n");
    ctx = Make("ICS=Yes");
    // After "X-ALT-DESC;FMTTYPE=text/html:" the text starts at column 30.
    EXPECT_EQ(Encode(ctx, std::string(45, 'y') + ",;"), std::string(42, 'y') + "\r\n yyy,;");
}

TEST_F(Output, PortionsReachTheEvent) {
    xml_properties_info* ctx = Make("OutputToEvent=100");
    SetPage(ctx, "first");
    ASSERT_EQ(FlushXMLPage(ctx, 0, 0), 0);
    SetPage(ctx, "last");
    ASSERT_EQ(FlushLastXMLPage(ctx), 0);
    EXPECT_EQ(portions, (std::vector<std::string>{"first"}));
    EXPECT_EQ(Page(ctx), "last");  // the caller's result

    portions.clear();
    ctx = Make("OutputToEvent=100 OutputAllToEvent=Yes");
    SetPage(ctx, "all");
    ASSERT_EQ(FlushLastXMLPage(ctx), 0);
    EXPECT_EQ(portions, (std::vector<std::string>{"all"}));
    EXPECT_EQ(Page(ctx), "");

    eventStatus = 1150;  // a delivery that fails is reported, and the page kept
    SetPage(ctx, "kept");
    EXPECT_EQ(FlushXMLPage(ctx, 0, 0), 1150);
    EXPECT_EQ(Page(ctx), "kept");
}

TEST_F(Output, FilesGetLineFeeds) {
    const std::string path = data.file("out.html");
    for (bool qp : {false, true}) {
        FILE* file = fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        xml_properties_info* ctx = Make("");
        ctx->output_file = file;
        if (qp) ctx->encoding_flags |= 0x1;
        SetPage(ctx, "a\r\nb\r\n");
        ASSERT_EQ(ProcessHTMLOutput(ctx, 0), 0);
        fclose(file);
        EXPECT_EQ(ReadFile(path), qp ? "a\r\nb\r\n" : "a\nb\n");
        EXPECT_EQ(Page(ctx), "");
    }
    FILE* full = fopen("/dev/full", "wb");
    if (full) {
        xml_properties_info* ctx = Make("");
        ctx->output_file = full;
        SetPage(ctx, "lost?");
        EXPECT_NE(ProcessHTMLOutput(ctx, 0), 0);
        EXPECT_EQ(Page(ctx), "lost?");
        fclose(full);
    }
}

TEST_F(Output, NewlineLinesEndInLineFeeds) {
    const std::string text = "<div>" + std::string(60, 'a') + "</div><div>" + std::string(60, 'b') + "</div>";
    struct Case {
        const char* name;
        const char* options;
    };
    const Case cases[] = {{"kept page", "AddNewlines=NL"}, {"event portions", "AddNewlines=NL OutputToEvent=4000"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        portions.clear();
        xml_properties_info* ctx = Make(c.options);
        SetPage(ctx, text);
        ASSERT_EQ(FlushXMLPage(ctx, 0, 0), 0);
        std::string out = Page(ctx);
        for (const std::string& p : portions) out += p;
        EXPECT_EQ(out.find('\0'), std::string::npos);
        EXPECT_NE(out.find('\n'), std::string::npos) << out;
        EXPECT_NE(out.find(std::string(60, 'b')), std::string::npos) << out;
    }
}

// A line with no place to break within twice its length is cut at its
// length, but never between two characters of a quoted attribute value: a
// line end there becomes part of an address. The line ends before the
// attribute, or runs on to the value's end when it starts with it.
TEST_F(Output, ForcedLineEndsStayOutOfAttributeValues) {
    const std::string url = "http://example.com/" + std::string(200, 'u');
    for (const std::string& page : {"<p>" + std::string(40, 'x') + "<a href=\"" + url + "\">y</a></p>",
                                    "<div>" + std::string(70, 'x') + "</div><img\n src=\"" + url + "\" />"}) {
        SCOPED_TRACE(page.substr(0, 8));
        xml_properties_info* ctx = Make("MaxLineLength=72");
        SetPage(ctx, page);
        ASSERT_EQ(FlushXMLPage(ctx, 0, 0), 0);
        const std::string out = Page(ctx);
        EXPECT_NE(out.find("=\"" + url + "\""), std::string::npos) << out;
        EXPECT_NE(out.find("\r\n"), std::string::npos) << out;
    }
}

TEST_F(Output, PageFilesAreCreatedAnew) {
    TIMEDATE fixed = {{1234567, 2460000}};
    VadavSetClock(&fixed);
    const std::string tmp = data.file("tmp");
    const std::string name0 = tmp + "/MP3_0_" + std::to_string(TimeExtractTicks(&fixed) % 10000) + ".html";
    const std::string target = data.file("target.txt");
    std::filesystem::create_symlink(target, name0);  // a name another could guess

    xml_properties_info* ctx = Make("", "HTML", 0, 1);
    ctx->page_number = 3;
    SetPage(ctx, "page one");
    ASSERT_EQ(ProcessHTMLOutput(ctx, 0), 0);
    VadavSetClock(nullptr);
    ASSERT_NE(ctx->page_file, nullptr);
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_EQ(ctx->page_file_count, 1);
    EXPECT_NE(std::string(ctx->loop.page_file_name).find("MP3_1_"), std::string::npos);
    fflush(ctx->page_file);
    EXPECT_EQ(ReadFile(ctx->loop.page_file_path), "page one\n");  // lines of 512 for MIME
}

TEST_F(Output, SmallPagesRefuseWhatDoesNotFit) {
    xml_properties_info* ctx = Make("ContentTransferEncoding=quoted-printable", "HTML", 64);
    std::string text;
    for (int i = 0; i < 20; i++) text += kAlpha;
    SetPage(ctx, text);
    EXPECT_EQ(ProcessHTMLEncoding(ctx, 0), 263);
    EXPECT_EQ(Page(ctx), text);
    EXPECT_FALSE(strcat_shift(&ctx->out, 3, std::string(100, 'x').c_str()));
    EXPECT_LE(ctx->out.cursor[2], 63u);

    // Nor does an encoding pass its scratch on a full-size page: 263, the
    // page as it was.
    struct Case {
        const char* options;
        std::string page;
        STATUS (*step)(xml_properties_info*, DWORD) = ProcessHTMLEncoding;
    };
    std::string alphas;
    for (int i = 0; i < 30000; i++) alphas += kAlpha;
    const Case large[] = {
        {"ContentTransferEncoding=quoted-printable", alphas},
        {"JSON=Yes", std::string(40000, '/')},
        {"Translation=Yes Charset=utf-8", std::string(40000, '\x82'), ProcessHTMLTranslation}};
    for (const Case& c : large) {
        ctx = Make(c.options);
        SetPage(ctx, c.page);
        EXPECT_EQ(c.step(ctx, 0), 263) << c.options;
        EXPECT_EQ(Page(ctx), c.page) << c.options;
    }
}

// The page writer appends at the page's end: after text a writer left at
// the cursor without moving it, up to the last byte of a small page, and
// cuts (263) what does not fit.
TEST_F(Output, PageAppendKeepsTextAtTheCursorAndCutsAtTheEnd) {
    struct Case {
        const char* before;  // on the page, the cursor at its end
        const char* left;    // written at the cursor, the cursor not moved
        std::string text;
        STATUS status;
        std::string page;
    };
    const std::string fill(60, 'f');
    const Case cases[] = {
        {"", "", "<p>", kOK, "<p>"},
        {"<p>", "", "</p>", kOK, "<p></p>"},
        {"<p>", "kept", "</p>", kOK, "<p>kept</p>"},
        {fill.c_str(), "", "abc", kOK, fill + "abc"},        // 63 bytes and the terminator
        {fill.c_str(), "", "abcd", 263, fill + "abc"},       // one too many
        {fill.c_str(), "ab", "cd", 263, fill + "abc"},       // the text left counts
        {fill.c_str(), "", "", kOK, fill},
    };
    for (const Case& c : cases) {
        xml_properties_info* ctx = Make("", "HTML", 64);
        ASSERT_EQ(PageAppend(ctx, c.before), kOK) << c.before;
        strcpy(WritePos(ctx), c.left);
        EXPECT_EQ(PageAppend(ctx, c.text.c_str()), c.status) << c.before << "|" << c.left << "|" << c.text;
        EXPECT_EQ(Page(ctx), c.page) << c.before << "|" << c.left << "|" << c.text;
        EXPECT_EQ(PageLength(ctx), c.page.size());
        std::string copy = c.text;  // not a literal: its length is asked at run time
        xml_properties_info* other = Make("", "HTML", 64);
        PageAppend(other, c.before);
        strcpy(WritePos(other), c.left);
        EXPECT_EQ(PageAppendText(other, copy.data(), copy.size()), c.status);
        EXPECT_EQ(Page(other), c.page);
    }
}

// A script start tag is seen wherever the deliveries cut the page, and only
// a script element's own tag counts.
TEST_F(Output, ScriptTagsSeenAcrossDeliveries) {
    const struct {
        std::string page;
        bool script;
    } pages[] = {{"<p>a</p><script type=\"text/javascript\">x()</script>", true},
                 {"<p>a</p>\n<script>\n", true},
                 {"<script/>", true},
                 {"<p>a &lt;script&gt; b</p><scripts>", false},
                 {"<p>the <scriptorium> and <noscript>x</noscript></p>", false},
                 {"<p>no tag at all</p><scrip", false}};
    for (const auto& p : pages) {
        for (size_t cut = 1; cut <= p.page.size(); cut++) {
            SCOPED_TRACE(p.page + " cut every " + std::to_string(cut));
            xml_properties_info* ctx = Make("");
            for (size_t at = 0; at < p.page.size(); at += cut) {
                const std::string slice = p.page.substr(at, cut);
                NoteScripts(ctx, slice.data(), DWORD(slice.size()));
            }
            EXPECT_EQ(ctx->script_delivered != 0, p.script);
        }
    }
}

TEST_F(Output, PassThroughRichText) {
    // The chunk engine's state with the item as the output item.
    auto engine = std::make_unique<chunkproc_info>();
    engine->session = session.get();
    engine->paragraph_template[0] = (BYTE)SIG_CD_PARAGRAPH;
    engine->paragraph_template[1] = 2;
    cd_generation_context& generation = engine->generation;
    generation.output.session = session.get();
    generation.output.item_name = "Body";
    generation.item = item.get();
    const BYTE pabdef[6] = {0x82, 0xFF, 92, 0, 1, 0};
    memcpy(generation.pabdef_template, pabdef, sizeof pabdef);
    ASSERT_EQ(CreateBodyItem(&generation), 0);
    // New text takes the item's text form: face 5, 12 point.
    const BYTE header[8] = {0x85, 0xFF, 8, 0, 5, 0, 0, 12};
    memcpy(item->internal->text_template, header, sizeof header);

    xml_properties_info* ctx = Make("");
    ctx->rich_text_output = 1;
    ctx->chunk_state = engine.get();
    ctx->max_pab_id = 5;
    SetPage(ctx, "<b>html</b>");
    ASSERT_EQ(ProcessHTMLOutput(ctx, 0), 0);
    EXPECT_EQ(Page(ctx), "");

    std::vector<record_storage*> out;
    for (record_storage* n = item->internal->output_body->first_node; n; n = n->next) out.push_back(n);
    ASSERT_EQ(out.size(), 6u);
    const WORD signatures[6] = {0x81, 0xFF82, 0x83, 0xFFCC, 0xFF85, 0xFFCD};
    for (size_t i = 0; i < 6; i++) EXPECT_EQ(out[i]->record_type, signatures[i]) << i;
    const uint8_t* pab = (const uint8_t*)out[1]->data;
    EXPECT_EQ(out[1]->record_length, 92u);
    EXPECT_EQ(Word(pab + 4), 6);
    EXPECT_EQ(Word(pab + 14), 1440);
    EXPECT_EQ(Word(pab + 22), 720);
    EXPECT_EQ(Word(pab + 62), 0x0101);
    EXPECT_EQ(Word((const uint8_t*)out[2]->data + 2), 6);
    EXPECT_EQ(Bytes(out[4]->data + 4, out[4]->data + 8), Bytes(header + 4, header + 8));
    EXPECT_EQ(std::string(out[4]->data + 8, out[4]->record_length - 8), "<b>html</b>");

    // A second page reuses the fresh definition.
    SetPage(ctx, "more");
    ASSERT_EQ(ProcessHTMLOutput(ctx, 0), 0);
    size_t count = 0;
    for (record_storage* n = item->internal->output_body->first_node; n; n = n->next) count++;
    EXPECT_EQ(count, 11u);
    ClearObsoletedPABs(session.get(), &session->internal->sink.obsoleted_pabs);
}

}  // namespace
}  // namespace tolvo::test
