// The tree alteration over parsed HTML: captions and download links
// collected, references marked, links renamed, a link added for an
// attachment, and cid: images written to a directory.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "walk_fixture.h"
#include "import/alter.h"
#include "import/parser.h"
#include "import/printer.h"
#include "records/chunkproc.h"
#include "records/rtitem_fields.h"
#include "session/ids.h"
#include "session/outpaths.h"

#include <vadav/env.h>

namespace tolvo::test {
namespace {

// Each test drives AlterParsedHTML directly. Alter parses the HTML into ctx, fills state with a
// mode and its two operands, and runs the alteration. The outcome is then read from the tree
// through Printed, from a collected chain through Names, or from the files written. The tests that
// must change ctx between parsing and altering do those steps themselves.
class AlterTest : public ChunkItemTest {
protected:
    void SetUp() override {
        ChunkItemTest::SetUp();
        Bind(RichText().pardef().pabref(1).para().text("first"));
        state.generation.item = item.get();
        state.session = session.get();
    }
    void TearDown() override {
        Release();
        FreeList();
        // The directory name doubles as a flag: it is set only by NewDirectory, so other tests
        // leave the environment setting alone.
        if (!directory.empty()) OSSetEnvironmentVariable(OUTPUT_DIRECTORIES_SETTING, "");
        ChunkItemTest::TearDown();
    }
    // Frees the chain that ALTER_COLLECT hangs on list. The next pointer is read before its node
    // is deleted, and list ends null, so a loop can call this before each case and TearDown can
    // call it again.
    void FreeList() {
        for (attachment_chain_node* n = list; n;) {
            attachment_chain_node* next = n->next;
            delete n;
            n = next;
        }
        list = nullptr;
    }
    // Frees the tree and the lexer, then clears the whole context so that no status, factor or
    // option of an earlier run survives. The clearing also drops the session, which is therefore
    // set again at the end.
    void Release() {
        FreeNode(ctx.root);
        FreeLexer(ctx.lexer);
        ctx = HTMLImportContext{};
        ctx.session = session.get();
    }
    // Parses the HTML and alters it in the mode; the alteration's result.
    WORD Alter(const std::string& html, WORD mode, void* a = nullptr, void* b = nullptr,
               const char* options = nullptr) {
        Release();
        // ASSERT_EQ needs a function returning void, so a failed parse is recorded with its HTML
        // and the alteration still runs.
        EXPECT_EQ(LoadAndParseHTMLInline(html.c_str(), (DWORD)html.size(), "", 1, &ctx, nullptr), 0) << html;
        state.operation = mode;
        state.pointer_operand1 = a;
        state.pointer_operand2 = b;
        // Zeroed for each run, so a test that alters several times reads the count of its last run
        // and not a sum.
        state.references_rewritten = 0;
        return AlterParsedHTML(options, &state, &ctx);
    }
    // The body's children printed as markup.
    std::string Printed() {
        // A tree without a body gives "?", which none of the expected strings equals, so the
        // comparison fails instead of reading through a null pointer.
        Node* body = FindBody(ctx.root);
        if (!body) return "?";
        char buffer[8192];
        html_output output;
        OpenOutputForText(&output, buffer, sizeof buffer);
        output.encoding = ENC_UTF8;
        // The siblings are printed one by one, which keeps the body's own tags out of the result.
        for (Node* n = body->content; n; n = n->next) PPrintXMLTree(&output, 0, 0, ctx.lexer, n);
        CloseOutput(&output);
        // The length comes from the output's position, so the text needs no terminator in the
        // buffer.
        return std::string(buffer, output.position);
    }
    // Builds the address expected of a download link. The name goes in unescaped, so "a b.pdf"
    // keeps its space. The caller supplies the path because collecting takes it from the item's
    // fields, while an added link carries the database's canonical path.
    std::string URL(const std::string& path, const std::string& name) {
        char unid[UNID_TEXT_SIZE];
        UNIDStringFromNote(note, unid);
        return "xsp/.vurerider/videda/OpenAttachment/" + path + "/" + unid + "/Body/" + name;
    }
    std::string Icon(const std::string& alt) { return "<img alt=\"" + alt + "\" border=\"0\" src=\"/icons/fileatt.gif\" />"; }
    // Gives each node as "name|second name" in chain order. A node without a second name ends in
    // the bar, as in "r.txt|".
    std::vector<std::string> Names() {
        std::vector<std::string> out;
        for (attachment_chain_node* n = list; n; n = n->next)
            out.push_back(std::string(n->file_name_converted) + "|" + n->short_name_converted);
        return out;
    }
    // A fresh output folder of the data directory.
    std::string NewDirectory() {
        // Stored before the folder is made, so TearDown resets the setting even when mkdir fails.
        directory = data.file("alter");
        EXPECT_EQ(::mkdir(directory.c_str(), 0700), 0);
        OSSetEnvironmentVariable(OUTPUT_DIRECTORIES_SETTING, "alter");
        return directory;
    }
    static std::string Contents(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    chunkproc_info state{};
    HTMLImportContext ctx{};
    // Head of the chain that ALTER_COLLECT fills through its address. The test owns the nodes and
    // frees them with FreeList.
    attachment_chain_node* list = nullptr;
    std::string directory;
};

// A caption in text is replaced by a link with an icon and puts its name in the chain twice, while
// a link already in the HTML puts it there once. The blank before a caption goes with it: "see
// ((report.txt))" prints as "see<a", but the blank after it stays.
TEST_F(AlterTest, CaptionsAndLinksAreCollected) {
    const char* held = ItemFields(item.get())->file_path;
    // A std::string cannot be built from a null pointer, so a missing path becomes empty.
    const std::string path = held ? held : "";
    struct Case {
        const char* html;
        std::string printed;
        std::vector<std::string> names;
    } cases[] = {
        {"<p>see ((report.txt)) and more</p>",
         "<p>see<a href=\"" + URL(path, "report.txt") + "\">" + Icon("report.txt") + "</a> and more</p>",
         {"report.txt|", "report.txt|"}},
        // A one-character name ends the scan of that text.
        {"<p>a ((x)) b ((long.txt))</p>", "<p>a ((x)) b ((long.txt))</p>", {}},
        {"<p>(See attached file: 'a b.pdf') tail</p>",
         "<p><a href=\"" + URL(path, "a b.pdf") + "\">" + Icon("a b.pdf") + "</a> tail</p>",
         {"a b.pdf|", "a b.pdf|"}},
        {"<p>x (Attached file: 'c.doc')</p>",
         "<p>x<a href=\"" + URL(path, "c.doc") + "\">" + Icon("c.doc") + "</a></p>", {"c.doc|", "c.doc|"}},
        {"<p>((a.txt)) and ((b.txt))</p>",
         "<p><a href=\"" + URL(path, "a.txt") + "\">" + Icon("a.txt") + "</a> and<a href=\"" + URL(path, "b.txt") +
             "\">" + Icon("b.txt") + "</a></p>",
         {"a.txt|", "a.txt|", "b.txt|", "b.txt|"}},
        {"<p>((unclosed.txt) end</p>", "<p>((unclosed.txt) end</p>", {}},
        // Links: the title, else the icon's alt, when it holds a "." and differs.
        {"<p><a href=\"/d.nsf/0/u/$File/r.txt\" title=\"Report.txt\">x</a></p>", "", {"r.txt|Report.txt"}},
        {"<p><a href=\"/d.nsf/0/u/$file/r.txt\"><img alt=\"shown.txt\"></a></p>", "", {"r.txt|shown.txt"}},
        {"<p><a href=\"/d.nsf/0/u/$File/r.txt\"><img alt=\"shown\"></a></p>", "", {"r.txt|"}},
        {"<p><a href=\"/d.nsf/0/u/$File/r.txt\" title=\"r.txt\">x</a></p>", "", {"r.txt|"}},
        {"<p><a href=\"XSP/.vurerider/videda/OpenAttachment/d/u/Body/o.pdf\">x</a></p>", "", {"o.pdf|"}},
        {"<p><a href=\"http://example.com/r.txt\">x</a><a name=\"n\">y</a></p>", "", {}},
    };
    for (const Case& c : cases) {
        FreeList();
        // Both 0 and 1 are accepted here; 2 is the answer the next test expects when the parser
        // reported errors.
        EXPECT_LE(Alter(c.html, ALTER_COLLECT, &list), 1) << c.html;
        // An empty expectation means that the case checks only the collected names, as the link
        // cases do.
        if (!c.printed.empty()) {
            EXPECT_EQ(Printed(), c.printed) << c.html;
        }
        EXPECT_EQ(Names(), c.names) << c.html;
    }
}

// The error counts have to be set between parsing and altering, so this test cannot use Alter,
// which does both in one call.
TEST_F(AlterTest, ParserErrorsLeaveTheTreeAsItWas) {
    const std::string html = "<p>see ((report.txt))</p>";
    ASSERT_EQ(LoadAndParseHTMLInline(html.c_str(), (DWORD)html.size(), "", 1, &ctx, nullptr), 0);
    ctx.lexer->errors = 1;
    html_settings.total_errors = 1;
    state.operation = ALTER_COLLECT;
    state.pointer_operand1 = &list;
    EXPECT_EQ(AlterParsedHTML(nullptr, &state, &ctx), 2);
    EXPECT_EQ(Printed(), "<p>see ((report.txt))</p>");
    EXPECT_EQ(list, nullptr);
    // These settings are shared beyond the fixture, so the count goes back to zero for the tests
    // that follow.
    html_settings.total_errors = 0;
}

// A node is marked when the link's file name and its second name both fit. A link to a.txt with
// the alt "A.txt" marks the a.txt/A.txt node alone; with no alt, or an alt equal to the name, it
// marks the a.txt node without a second name. Case counts, so A.TXT marks nothing, and neither
// does a link inside a comment.
TEST_F(AlterTest, LinksMarkTheChainByNameAndSecondName) {
    struct Case {
        const char* html;
        std::vector<DWORD> marks;  // a.txt, a.txt/A.txt, b.txt
    } cases[] = {
        {"<a href=\"x/$File/a.txt\"><img alt=\"A.txt\"></a>", {0, 1, 0}},
        {"<a href=\"x/$File/a.txt\">a</a>", {1, 0, 0}},
        {"<a href=\"x/$File/a.txt\"><img alt=\"a.txt\"></a>", {1, 0, 0}},
        {"<a href=\"x/$File/A.TXT\">a</a>", {0, 0, 0}},
        {"<div><p><a href=\"x/$File/b.txt\">b</a></p></div>", {0, 0, 1}},
        {"<!-- <a href=\"x/$File/b.txt\">b</a> --><p>b.txt</p>", {0, 0, 0}},
    };
    for (const Case& c : cases) {
        // The nodes of the previous case go first, otherwise their marks would be counted with
        // those of this one.
        item->internal->CleanUpAttachmentChain();
        const char* rows[][2] = {{"b.txt", ""}, {"a.txt", "A.txt"}, {"a.txt", ""}};
        for (auto& row : rows) {
            auto* node = new attachment_chain_node{};
            std::strcpy(node->file_name_converted, row[0]);
            std::strcpy(node->short_name_converted, row[1]);
            // Each node is put at the head, so the chain runs in the reverse order of the rows:
            // a.txt, a.txt/A.txt, b.txt, which is the order of the expected marks.
            node->next = item->internal->attachment_chain;
            item->internal->attachment_chain = node;
        }
        Alter(c.html, ALTER_MARK);
        std::vector<DWORD> marks;
        for (auto* n = item->internal->attachment_chain; n; n = n->next) marks.push_back(n->referenced);
        EXPECT_EQ(marks, c.marks) << c.html;
    }
}

// The old name is matched without regard to case, unlike in marking: Old.TXT is renamed for
// "old.txt". It must be the whole last part of a download address, so old.txt.bak and an ordinary
// web link stay as they were.
TEST_F(AlterTest, RenameTouchesOnlyLinksToTheOldName) {
    struct Case {
        const char* href;
        const char* after;
    } cases[] = {
        {"/d.nsf/0/u/$File/Old.TXT", "/d.nsf/0/u/$File/new.txt"},
        {"xsp/.vurerider/videda/OpenAttachment/d/u/Body/old.txt", "xsp/.vurerider/videda/OpenAttachment/d/u/Body/new.txt"},
        {"http://example.com/old.txt", "http://example.com/old.txt"},
        {"/$File/old.txt.bak", "/$File/old.txt.bak"},
    };
    // The operands are plain void pointers, which a string literal does not convert to, hence the
    // writable arrays.
    char old_name[] = "old.txt";
    char new_name[] = "new.txt";
    for (const Case& c : cases) {
        // The link's own children are not walked: its caption stays.
        const std::string html = std::string("<p><a href=\"") + c.href + "\">((old.txt))</a></p>";
        Alter(html, ALTER_RENAME, old_name, new_name);
        EXPECT_EQ(Printed(), std::string("<p><a href=\"") + c.after + "\">((old.txt))</a></p>") << c.href;
    }
}

TEST_F(AlterTest, AnUnreferencedAttachmentGetsALinkAtTheBodyEnd) {
    attachment_chain_node attachment{};
    std::strcpy(attachment.file_name_converted, "f.txt");
    std::strcpy(attachment.short_name_converted, "F.txt");
    // The mode takes the address of a pointer to the attachment, not the attachment's own address.
    attachment_chain_node* pointer = &attachment;
    Alter("<p>x</p><ul><li>y</li></ul>", ALTER_ADD_LINK, &pointer);
    char canonical[MAXPATH + 1] = "";
    char expanded[MAXPATH + 1] = "";
    NSFDbPathGet(db, canonical, expanded);
    // The second name is what the reader sees, as title and alt, while the address uses the first
    // name. A rule separates the link from the existing content.
    EXPECT_EQ(Printed(), "<p>x</p><ul><li>y</li></ul><hr /><a class=\"xspLinkFileDownload\" title=\"F.txt\" href=\"" +
                             URL(canonical, "f.txt") + "\">" + Icon("F.txt") + "</a>");
    EXPECT_EQ(attachment.referenced, 1u);
}

TEST_F(AlterTest, CidImagesAreWrittenOnceInsideTheDirectory) {
    const std::string dir = NewDirectory() + "/";
    // The search starts before the trailing "/", so the last folder name is found with its slash:
    // "/t/alter/" gives "alter/".
    const std::string last = dir.substr(dir.rfind('/', dir.size() - 2) + 1);
    static const BYTE kData[] = "IMAGEDATA";
    image_packet parts[5] = {};
    const char* rows[][2] = {{"part1", "photo"}, {"part2", "pic"}, {"part3", "pic4"}, {"part4", "named.gif"},
                             {"", "never"}};
    // The type picks the extension for a name that has none: 2 gives .jpg, 3 gives .png and 4
    // gives .PNG. The name "named.gif" is kept as it is.
    const WORD types[] = {2, 3, 4, 1, 2};
    for (int i = 0; i < 5; ++i) {
        // The length is given as 9 because the array also holds the literal's terminating zero,
        // which must not reach the file. Each part points to the next and the fifth ends the
        // chain.
        parts[i] = {kData, 9, types[i], 0, rows[i][0], "file", rows[i][1], i < 4 ? &parts[i + 1] : nullptr};
    }
    ASSERT_TRUE(data.writeFile("outside.txt", "outside"));
    // The link stands in the folder before any image is written, so a write that followed it would
    // show in outside.txt.
    ASSERT_EQ(::symlink(data.file("outside.txt").c_str(), (dir + "linked.jpg").c_str()), 0);
    ASSERT_TRUE(std::ofstream(dir + "kept.jpg") << "old");
    struct Case {
        const char* source;
        std::string after;
        const char* file;  // written with the data, or null
    } cases[] = {
        {"cid:_a_doclink", "doclink.gif", nullptr},
        {"cid:_a_x.png", "_a_x.png", nullptr},
        {"cid:part1", "photo.jpg", "photo.jpg"},
        {"CID:part2", "pic.png", "pic.png"},
        {"cid:part3", "pic4.PNG", "pic4.PNG"},
        {"cid:part4", "named.gif", "named.gif"},
        {"cid:../../x", "x", nullptr},
        {"cid:a\\b", "b", nullptr},
        {"http://example.com/a.gif", "http://example.com/a.gif", nullptr},
    };
    // A reference is rewritten even when no part matches it; then no file is expected. The prefix
    // "_a_" goes and .gif is added when the name has no extension, so "_a_doclink" becomes
    // doclink.gif but "_a_x.png" stays whole. Folder parts before "/" or "\" are dropped.
    for (const Case& c : cases) {
        EXPECT_LE(Alter(std::string("<p><img src=\"") + c.source + "\"></p>", ALTER_CID_IMAGES,
                        const_cast<char*>(dir.c_str()), parts),
                  1)
            << c.source;
        EXPECT_EQ(Printed(), "<p><img src=\"" + c.after + "\" /></p>") << c.source;
        if (c.file) {
            EXPECT_EQ(Contents(dir + c.file), "IMAGEDATA") << c.source;
        }
    }
    size_t files = 0;
    // is_regular_file follows links, so linked.jpg would count as a file without the test for a
    // link before it.
    for (const auto& entry : std::filesystem::directory_iterator(dir)) files += !entry.is_symlink() && entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 5u);  // four images and kept.jpg; nothing beside them, nothing above

    // An existing file or link is never written over; the reference moves all the same.
    parts[0].second_name = "kept";
    // The type still adds .jpg, so this part now aims at the kept.jpg that the test made, and
    // below at linked.jpg.
    Alter("<img src=\"cid:part1\">", ALTER_CID_IMAGES, const_cast<char*>(dir.c_str()), parts);
    EXPECT_EQ(Contents(dir + "kept.jpg"), "old");
    parts[0].second_name = "linked";
    Alter("<img src=\"cid:part1\">", ALTER_CID_IMAGES, const_cast<char*>(dir.c_str()), parts);
    EXPECT_EQ(data.readFile("outside.txt"), "outside");
    EXPECT_EQ(Printed(), "<img src=\"linked.jpg\" />");
    EXPECT_EQ(state.references_rewritten, 1u);

    // Without a trailing "/" the directory's last part leads the new source.
    const std::string bare = dir.substr(0, dir.size() - 1);
    Alter("<img src=\"cid:_a_icon\">", ALTER_CID_IMAGES, const_cast<char*>(bare.c_str()), parts);
    // With "/t/alter" as the directory, the source becomes "alter/icon.gif"; with the slash it
    // would be "icon.gif".
    EXPECT_EQ(Printed(), "<img src=\"" + last + "icon.gif\" />");

    // A name that is no file leaves the source, with a log line.
    log.clear();
    // The name ".." has no file part left once folders are dropped, so the source keeps its cid:
    // form and the status tells of it.
    Alter("<img src=\"cid:..\">", ALTER_CID_IMAGES, const_cast<char*>(dir.c_str()), parts);
    EXPECT_EQ(Printed(), "<img src=\"cid:..\" />");
    EXPECT_TRUE(log.contains("names no file"));
    EXPECT_EQ(ctx.convert_status, kNotFound);
}

// Backgrounds and style urls name their files as images do: relative to
// the page, never by the folder's path.
TEST_F(AlterTest, CidBackgroundsAndStyles) {
    // No parts are passed, so there is nothing to write and this folder need not exist; only the
    // references change.
    char dir[] = "/files/";
    struct Case {
        const char* html;
        const char* printed;
    } cases[] = {
        {"<table background=\"cid:_a_bg\"><tr><td>x</td></tr></table>",
         "<table background=\"bg.gif\"><tr><td>x</td></tr></table>"},
        {"<div style=\"background:url(CID:part1)\"><img src=\"cid:part9\"></div>",
         "<div style=\"background:url(part1)\"><img src=\"cid:part9\" /></div>"},
        {"<p background=\"cid:x.png\" style=\"a:url(cid:y)\">t</p>",
         "<p background=\"x.png\" style=\"a:url(y)\">t</p>"},
        {"<td style=\"background-image: url(cid:../z) ; color: red\">t</td>",
         "<td style=\"background-image: url(z) ; color: red\">t</td>"},
        {"<span style=\"a:url(cid:y)\">t</span>", "<span style=\"a:url(cid:y)\">t</span>"},
        {"<td style=\"background-image:url('cid:q1')\">t</td>", "<td style=\"background-image:url(q1)\">t</td>"},
        {"<td style='background: url( \"cid:q2\" ) no-repeat'>t</td>",
         "<td style=\"background: url(q2) no-repeat\">t</td>"},
        {"<td style=\"background:url(a.png), url(cid:q3)\">t</td>",
         "<td style=\"background:url(a.png), url(q3)\">t</td>"},
    };
    for (const Case& c : cases) {
        // In a style the whole url(...) content is replaced, so quotes and inner blanks go: url(
        // "cid:q2" ) becomes url(q2). An url before it that is not a cid: one is passed over, as
        // with a.png. A span's style is left alone.
        Alter(c.html, ALTER_CID_IMAGES, dir, nullptr);
        EXPECT_EQ(Printed(), c.printed) << c.html;
    }
}

TEST_F(AlterTest, TooLongReferencesAreRefused) {
    const std::string name(5000, 'n');
    Alter("<p>((" + name + "))</p>", ALTER_COLLECT, &list);
    EXPECT_EQ(list, nullptr);
    // Read before the next Alter, which clears the context and this status with it.
    EXPECT_EQ(ctx.convert_status, kNotFound);
    std::string long_dir = "/" + std::string(4100, 'd') + "/";
    Alter("<img src=\"cid:_a_x\">", ALTER_CID_IMAGES, const_cast<char*>(long_dir.c_str()), nullptr);
    EXPECT_EQ(Printed(), "<img src=\"cid:_a_x\" />");
}

// Factors are read from the options argument and from the context's own options: the second case
// takes the pixel factor from one and the em factor from the other. Values out of range leave the
// defaults of 15 and 0.15, as pixel factors 200 and 0.5 and em factor 2 do.
TEST_F(AlterTest, UnitFactorsAndCharset) {
    struct Case {
        const char* options;
        const char* import_options;
        float pixel;
        float em;
        WORD csid;
    } cases[] = {
        {nullptr, nullptr, 15.0f, 0.15f, 171},
        {"PixelMultiplier=2", "EMMultiplier=0.5", 2.0f, 0.5f, 171},
        {"PixelMultiplier=200", "EMMultiplier=2", 15.0f, 0.15f, 171},
        {"PixelMultiplier=0.5", "charset=utf-8", 15.0f, 0.15f, CSIDFromString("utf-8", 171)},
    };
    for (const Case& c : cases) {
        Release();
        const std::string html = "<p>x</p>";
        ASSERT_EQ(LoadAndParseHTMLInline(html.c_str(), (DWORD)html.size(), "", 1, &ctx, nullptr), 0);
        // Set after the parse because Release clears the context. The text belongs to the case
        // table, so the pointer is taken out again once the alteration has run.
        ctx.options = const_cast<char*>(c.import_options);
        state.operation = ALTER_MARK;
        AlterParsedHTML(c.options, &state, &ctx);
        ctx.options = nullptr;
        EXPECT_FLOAT_EQ(ctx.pixel_factor, c.pixel);
        EXPECT_FLOAT_EQ(ctx.em_factor, c.em);
        EXPECT_EQ(ctx.source_csid, c.csid);
    }
}

}  // namespace
}  // namespace tolvo::test

namespace tolvo::test {
namespace {

// Uses the fixture of the walks, since the marking is checked here as a step of a whole import and
// not by calling the alteration.
class AlterImportTest : public WalkItemTest {};

// A conversion marks the item's attachments its download links name before
// the walks, so the body's end leaves them alone.
TEST_F(AlterImportTest, DownloadLinksMarkTheItemsAttachments) {
    for (const char* name : {"other.txt", "keep.txt"}) {
        auto* node = new attachment_chain_node{};
        std::strcpy(node->file_name, name);
        // Both names are filled in; the check below reads the converted one.
        std::strcpy(node->file_name_converted, name);
        node->next = item->internal->attachment_chain;
        item->internal->attachment_chain = node;
    }
    Import("<p><a href=\"/d.nsf/0/u/$File/keep.txt\">k</a></p>");
    std::vector<std::string> marked;
    for (auto* n = item->internal->attachment_chain; n; n = n->next)
        if (n->referenced) marked.push_back(n->file_name_converted);
    // The other attachment must stay unmarked, which shows that the link's name decides and not
    // the mere presence of a link.
    EXPECT_EQ(marked, std::vector<std::string>{"keep.txt"});
}

}  // namespace
}  // namespace tolvo::test
