// The parser adapter and the loaders: the own tree as the import reads it,
// the entity and white-space rules, the depth refusal, the settings between
// imports, and the output sink with its spill file.
#include <sys/resource.h>
#include <sys/stat.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <vadav/nls.h>

#include "base/status.h"
#include "import/printer.h"
#include "import/queries.h"
#include "import_fixture.h"
#include "records/records.h"
#include "session/session.h"
#include "paths.h"

// The address sanitizer reserves more address space than a cap leaves.
#if defined(__SANITIZE_ADDRESS__)
#define PARSE_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PARSE_TEST_ASAN 1
#endif
#endif

namespace tolvo::test {
namespace {

TEST_F(ImportTest, TreeShapes) {
    struct {
        const char* html;
        const char* options;
        const char* shape;
    } cases[] = {
        // What is written between button tags follows the button.
        {"<p>a<button>OK</button>b</p>", "", "p('a' button 'OK' 'b')"},
        // Word's image elements are empty elements of the tag table.
        {"<p><v:imagedata src='a.png'>x</v:imagedata><w:wrap type='none'/></p>", "", "p(v:imagedata 'x' w:wrap)"},
        // XML runs none of the passes: the row group and the trailing break stay.
        {"<div><table><tbody><tr><td>x<br/></td></tr></tbody></table></div>", "xml",
         "div(table(tbody(tr(td('x' br)))))"},
        {"<div><table><tbody><tr><td>x<br/></td></tr></tbody></table></div>", "",
         "div(table(tr(td('x'))))"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(Parse(c.html, c.options), 0) << c.html;
        EXPECT_EQ(Body(), c.shape) << c.html;
    }
    ASSERT_EQ(Parse("<p>a<button>OK</button></p>"), 0);
    Node* button = FindTagRecursively(ctx.root, "button", nullptr, nullptr, nullptr);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->tag, tag_button);
    EXPECT_EQ(button->content, nullptr);
    EXPECT_EQ(FindTagRecursively(ctx.root, "v:imagedata", nullptr, nullptr, nullptr), nullptr);
}

// The walk frees the body's children it is past, all but the one before the
// node it is at: the rest of the tree keeps its links.
TEST_F(ImportTest, PassedSiblingsAreFreed) {
    struct {
        size_t at;  // the body child the walk is at
        const char* shape;
    } cases[] = {
        {0, "h3('a') p('b') p('c' b('d')) ul(li('e')) p('f')"},
        {1, "h3('a') p('b') p('c' b('d')) ul(li('e')) p('f')"},
        {2, "p('b') p('c' b('d')) ul(li('e')) p('f')"},
        {4, "ul(li('e')) p('f')"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(Parse("<h3>a</h3><p>b</p><p>c<b>d</b></p><ul><li>e</li></ul><p>f</p>"), 0);
        Node* body = FindBody(ctx.root);
        ASSERT_NE(body, nullptr);
        Node* node = body->content;
        for (size_t i = 0; i < c.at; ++i) node = node->next;
        FreeSiblingsBeforePrevious(node);
        EXPECT_EQ(Body(), c.shape) << c.at;
        EXPECT_TRUE(CheckNodeIntegrity(ctx.root)) << c.at;
        EXPECT_EQ(body->content->prev, nullptr) << c.at;
    }
}

TEST_F(ImportTest, WordDocumentsAndTagNames) {
    ASSERT_EQ(Parse("<html xmlns:o='urn:schemas-microsoft-com:office:office'><body><p class=MsoNormal>Hi<o:p></o:p>"
                    "</p></body></html>"),
              0);
    EXPECT_EQ(IsWord2000(ctx.root), 1);
    EXPECT_EQ(ctx.is_word2000, 1u);
    EXPECT_EQ(ctx.lexer->errors, 0u);
    ASSERT_EQ(Parse("<html xmlns:v='urn:x'><body><p>Hi</p></body></html>"), 0);
    EXPECT_EQ(IsWord2000(ctx.root), 0);

    struct {
        const char* text;
        int tag;
    } names[] = {{"p", 1}, {"v:imagedata", 1}, {"w:wrap", 1}, {"P", 0}, {"paragraph", 0}, {"", 0}};
    for (const auto& n : names) EXPECT_EQ(IsThisATag(n.text), n.tag) << n.text;
    EXPECT_EQ(IsThisATag(nullptr), 0);

    // The entity table's first row of a code; the blank is "nbsp".
    EXPECT_STREQ(EntityName(32), "nbsp");
    EXPECT_STREQ(EntityName(169), "copy");
    EXPECT_STREQ(EntityName(8364), "euro");
    EXPECT_EQ(EntityName(160), nullptr);
    EXPECT_EQ(EntityName(65), nullptr);
}

// The renderer's pages and Word's HTML parse without errors; elements the
// library does not know are warnings.
TEST_F(ImportTest, ErrorCountOfKnownDocuments) {
    for (const char* file : {"tests/render/golden/spans.html", "tests/render/golden/strict.xhtml",
                             "tests/render/golden/tags.html", "tests/html/valid/html401.html",
                             "tests/html/valid/page.xhtml"}) {
        std::ifstream in(tolvo::test::SourceDir() + "/" + file, std::ios::binary);
        std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(html.empty()) << file;
        ASSERT_EQ(Parse(html), 0) << file;
        EXPECT_EQ(ctx.lexer->errors, 0u) << file;
    }
    for (const char* html : {"<xyz>a</xyz>", "<section><article>a</article></section>",
                             "<p><st1:place>Paris</st1:place><o:p></o:p><v:shape id=x><v:imagedata src=a.png>"
                             "</v:shape></p>"}) {
        ASSERT_EQ(Parse(html), 0) << html;
        EXPECT_EQ(ctx.lexer->errors, 0u) << html;
    }
}

TEST_F(ImportTest, IntegrityCheckFindsEachBrokenLink) {
    for (int broken = 0; broken < 5; ++broken) {
        ASSERT_EQ(Parse("<div class=x><p>a</p><p>b</p><p>c</p></div>"), 0);
        Node* div = FindFirstTag(FindBody(ctx.root), tag_div, 2, FALSE);
        ASSERT_NE(div, nullptr);
        Node* middle = div->content->next;
        Node saved = *middle;
        Node* stranger = NewNode();
        switch (broken) {
        case 0: middle->prev->next = middle->next; break;        // prev's next skips it
        case 1: middle->next->prev = div->content; break;         // next's prev skips it
        case 2: div->content = middle; break;                      // parent's first child wrong
        case 3: div->last = middle; break;                         // parent's last child wrong
        case 4: stranger->parent = div; break;                     // not among the parent's children
        }
        if (broken == 4) {
            EXPECT_EQ(CheckNodeIntegrity(stranger), 0);
        } else {
            EXPECT_EQ(CheckNodeIntegrity(ctx.root), 0) << broken;
        }
        FreeNode(stranger);
        // Mend the links so the tree frees whole.
        div->content = saved.prev;
        div->last = saved.next;
        saved.prev->next = middle;
        saved.next->prev = middle;
        EXPECT_EQ(CheckNodeIntegrity(ctx.root), 1);
    }
}

// Entities and white space: the text of the first p (or pre) as bytes.
TEST_F(ImportTest, NonBreakingSpacesAndEntities) {
    struct {
        const char* html;
        const char* options;
        const char* text;
    } cases[] = {
        {"<p>a&nbsp;b</p>", "", "a b"},
        {"<p>a &nbsp; b</p>", "", "a   b"},
        {"<p>a&nbsp;&nbsp;b</p>", "", "a  b"},
        {"<p>a&#32;&#x20;b</p>", "", "a  b"},
        {"<pre>&nbsp;x</pre>", "", " x"},
        {"<p>&copy;</p>", "", "\xC2\xA9"},
        {"<p>a &#160;b</p>", "CharEncoding=latin1", "a b"},
        {"<p>a&#160;b</p>", "CharEncoding=latin1", "a b"},
        {"<p>a &#160;b</p>", "", "a \xC2\xA0"
                                 "b"},
        {"<p>\xE9</p>", "CharEncoding=latin1", "\xC3\xA9"},
        {"<p>caf\xC3\xA9</p>", "", "caf\xC3\xA9"},
        {"<p>\xE9t\xE9</p>", "CharEncoding=raw", "\xE9t\xE9"},
        {"<p>a\xFF  b</p>", "Charset=latin1", "a b"},
        {"<p>a\xFF" "b</p>", "", "a\xC3\xBF" "b"},
        /* References between plain bytes, those the import marks among them. */
        {"<p>a&amp;b&lt;c</p>", "", "a&b<c"},
        {"<p>a&nbspx b</p>", "", "a&nbspx b"},
        {"<p>a&#32b</p>", "", "a b"},
        {"<p>x&abcdefghijklm;y</p>", "", "x&abcdefghijklm;y"},
        {"<p>x&amp&nbsp;y&</p>", "", "x& y&"},
        {"<p>R&eacute;sum&eacute;</p>", "CharEncoding=latin1", "R\xC3\xA9sum\xC3\xA9"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(Parse(c.html, c.options), 0) << c.html;
        Node* p = FindTagRecursively(ctx.root, "p", "pre", nullptr, nullptr);
        ASSERT_NE(p, nullptr) << c.html;
        Node* text = FindTextBelow(p, nullptr, 0);
        ASSERT_NE(text, nullptr) << c.html;
        EXPECT_EQ(TextOf(ctx.lexer, text), c.text) << c.html << " " << c.options;
    }
}

TEST_F(ImportTest, RawEntityBecomesNlsBytes) {
    ASSERT_EQ(Parse("<p>&copy;</p>", "CharEncoding=raw"), 0);
    NLS_PINFO info = nullptr;
    ASSERT_EQ(NLS_load_charset(NLS_CS_UTF8, &info), 0);
    BYTE source[6] = {169, 0, 0, 0, 0, 0};
    BYTE target[6] = {};
    WORD size = 6;
    ASSERT_EQ(NLS_translate(source, NLS_NULLTERM, target, &size, NLS_SOURCEISUNICODE, info), 0);
    NLS_unload_charset(info);
    Node* text = FindTextBelow(FindFirstTag(FindBody(ctx.root), tag_p, 2, FALSE), nullptr, 0);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(TextOf(ctx.lexer, text), std::string(reinterpret_cast<char*>(target), size));
}

TEST_F(ImportTest, PlainSpanOwesItsTrailingBlank) {
    ASSERT_EQ(Parse("<p><span>a </span>b</p>"), 0);
    EXPECT_EQ(Body(), "p(span('a') ' b')");
}

TEST_F(ImportTest, DeepNestingIsRefusedBeforeParsing) {
    std::string divs;
    for (int i = 0; i < 20000; ++i) divs += "<div>";
    std::string bolds;
    for (int i = 0; i < 20000; ++i) bolds += "<b>";
    for (const std::string* html : {&divs, &bolds}) {
        log.clear();
        EXPECT_EQ(Parse(*html + "x"), 257);
        EXPECT_EQ(ctx.root, nullptr);
        EXPECT_TRUE(log.contains("HTML import refused: elements nested deeper than 1000 levels"));
    }
    std::string fine;
    for (int i = 0; i < 900; ++i) fine += "<div>";
    fine += "x";
    for (int i = 0; i < 900; ++i) fine += "</div>";
    ASSERT_EQ(Parse(fine), 0);
    EXPECT_NE(FindTextBelow(FindBody(ctx.root), nullptr, 0), nullptr);
    FreeNode(ctx.root);  // freed without recursion
    ctx.root = nullptr;

    struct {
        const char* markup;
        DWORD depth;
    } counted[] = {{"<div><div></div><div>", 2},
                   {"<p><p><p><li><li><br><img src=x><input>", 0},
                   {"<!-- <div><div> --><b>", 1},
                   {"<span/><span/><i>", 1},
                   {"<a title='>'><b>", 2},
                   {"<P><LI><Br><DIV><Div>", 2},
                   {"<divvvvvvvvvvvvvvvvvv><p>", 1},
                   {"<Source><TRACK/><Tbody><x:y>", 1}};
    for (const auto& c : counted)
        EXPECT_EQ(MarkupNestingDepth(c.markup, std::strlen(c.markup), 1000), c.depth) << c.markup;
}

// The parser's time grows with the square of each element's attributes: an
// element of more than 256, or a page whose elements' squares pass those of
// 1024 such elements or that holds more than half a million, is refused
// before it sees a byte; attributes are counted
// as the parser reads them (quoted values may hold ">" and "<"), and a
// script's text is no markup.
TEST_F(ImportTest, ElementsOfTooManyAttributesAreRefused) {
    auto Repeat = [](const char* unit, int times) {
        std::string out;
        for (int k = 0; k < times; ++k) out += unit;
        return out;
    };
    auto element = [](int attributes, const char* value) {
        std::string p = "<p";
        for (int k = 0; k < attributes; ++k) p += " a" + std::to_string(k) + "=" + value;
        return p + ">x</p>";
    };
    struct {
        std::string html;
        STATUS status;
    } cases[] = {
        {element(256, "'v'"), 0},
        {element(257, "'v'"), 257},
        {element(257, "\"<a b='>\""), 257},
        {element(257, "v"), 257},
        {"<script>if (a<b" + Repeat(" c", 300) + ") {}</script>" + element(20, "v"), 0},
        {"<script>var x = 'a<b " + element(300, "v").substr(2) + "';</script><p>y</p>", 0},
    };
    for (const auto& c : cases) {
        log.clear();
        EXPECT_EQ(Parse(c.html), c.status) << c.html.substr(0, 60);
        EXPECT_EQ(log.contains("HTML import refused: an element holds more than 256 attributes"), c.status != 0);
    }
    // The work on all elements' attributes is bounded too (the squares of their counts).
    std::string many;
    for (int k = 0; k < 1025; ++k) many += element(256, "v");
    markup_attributes counted;
    MarkupNestingDepth(many.data(), many.size(), 1000, &counted);
    EXPECT_EQ(counted.most, 256u);
    EXPECT_EQ(counted.all, 1025ull * 256);
    EXPECT_EQ(counted.squares, 1025ull * 256 * 256);
    std::string small;
    for (int k = 0; k < 125001; ++k) small += "<b a b c d></b>";
    for (const std::string* html : {&many, &small}) {
        log.clear();
        EXPECT_EQ(Parse(*html), 257);
        EXPECT_TRUE(log.contains("HTML import refused: its elements hold too many attributes to parse"));
    }
}

// Comments that never close, by the hundred thousand: the scans before the
// parser end each at its first ">" and still read the page in one pass
// (searching the rest of the page for "-->" at each one took minutes).
TEST_F(ImportTest, UnclosedCommentsAreReadInOnePass) {
    std::string page = "<p>";
    for (int i = 0; i < 150000; ++i) page += "<!-- ><b>x</b>";
    EXPECT_EQ(MarkupNestingDepth(page.data(), page.size(), 1000), 1u);
    ASSERT_EQ(Parse(page), 0);
    EXPECT_NE(FindBody(ctx.root), nullptr);
}

// Markup on which the library loops, taking memory every turn, is refused
// once the document outgrows its budget; the densest plain markup is not.
// In a child process: the arenas keep what these parses took, and the
// memory test below needs a process that has not parsed much yet.
TEST_F(ImportTest, RunawayParseIsRefused) {
    EXPECT_EXIT(
        {
            for (const char* html : {"<tr<<center><dt></table>", "<p>x</p><tr<<center><dt></table><p>y</p>"}) {
                log.clear();
                if (Parse(html) != 257 || ctx.root) std::_Exit(1);
                if (!log.contains("HTML import refused: the parser kept growing the document")) std::_Exit(2);
            }
            for (const char* unit : {"<li>", "<tr><td>", "<br a b c d e f g h>"}) {
                std::string html;
                while (html.size() < 400000) html += unit;
                if (Parse(html) != 0) std::_Exit(3);
                FreeNode(ctx.root);
                ctx.root = nullptr;
            }
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// Just under the cap, shapes where the parser adds levels of its own
// (rows and cells, list items, definitions) still parse without running out of stack.
TEST_F(ImportTest, DeepestAllowedShapesParse) {
    for (const char* level : {"<table><tr><td>", "<ul><li>", "<dl><dd>", "<ol><ul>", "<blockquote><center>"}) {
        std::string html;
        for (int i = 0; i < 998; ++i) html += level;
        STATUS status = Parse(html + "x");
        EXPECT_TRUE(status == 0 || status == kTablesTooDeep || status == 257) << level << " " << status;
    }
}

// Running out of memory anywhere in the parse, the library's part included,
// gives 263 and leaves the process going: the address space is capped ever
// higher until the parse succeeds.
TEST_F(ImportTest, ParseWithoutMemoryGivesNoMemory) {
#ifdef PARSE_TEST_ASAN
    GTEST_SKIP() << "the sanitizer's shadow memory needs the address space";
#else
    std::string html = "<html><body>";
    while (html.size() < (256u << 10)) html += "<p class=n>a <b>b</b> &nbsp;c<br>d</p>\n<ul><li>e</li></ul>";
    EXPECT_EXIT(
        {
            /* Chunks kept from earlier parses of this process would let the
             * parse below run without new memory: take more than are kept. */
            for (int i = 0; i < 512; ++i) {
                size_t size = 0;
                TakeArenaChunk(0, &size);
                TakeArenaChunk(HTML_ARENA_LARGE_AFTER, &size);
            }
            rlimit limit{};
            getrlimit(RLIMIT_AS, &limit);
            const rlim_t hard = limit.rlim_max;
            size_t pages = 0;
            FILE* statm = std::fopen("/proc/self/statm", "r");
            if (!statm || std::fscanf(statm, "%zu", &pages) != 1) std::_Exit(3);
            std::fclose(statm);
            const rlim_t base = (rlim_t)pages * (rlim_t)sysconf(_SC_PAGESIZE);
            int failures = 0;
            for (rlim_t extra = 256u << 10; extra <= (rlim_t)64 << 20; extra += 256u << 10) {
                limit.rlim_cur = base + extra < hard ? base + extra : hard;
                setrlimit(RLIMIT_AS, &limit);
                html_input* in = OpenInputFromText(html.data(), (DWORD)html.size());
                Lexer* lexer = in ? NewLexer(in) : nullptr;
                Node* root = nullptr;
                STATUS status = lexer ? ParseIntoTree(lexer, &root) : (STATUS)kNoMemory;
                if (status == kNoMemory && root) std::_Exit(4);
                FreeNode(root);
                FreeLexer(lexer);
                FreeInputStream(in);
                if (status != kOK && status != kNoMemory) std::_Exit(5);
                if (status == kOK) std::_Exit(failures > 0 ? 0 : 6);
                ++failures;
            }
            std::_Exit(7);
        },
        ::testing::ExitedWithCode(0), "");
#endif
}

// An arena's chunks: small ones first, large ones (aligned to their size, so
// that a huge page can back them) once it holds a few MiB; each writable to
// its end, and one given back is the next one taken.
TEST(ArenaChunks, GrowAndComeBack) {
    for (size_t held : {(size_t)0, (size_t)HTML_ARENA_LARGE_AFTER}) {
        size_t size = 0;
        char* chunk = static_cast<char*>(TakeArenaChunk(held, &size));
        ASSERT_NE(chunk, nullptr);
        EXPECT_EQ(size, held ? (size_t)HTML_ARENA_LARGE_CHUNK : (size_t)HTML_ARENA_CHUNK);
        std::memset(chunk, 0x5A, size);
        EXPECT_EQ(chunk[size - 1], 0x5A);
#ifndef PARSE_TEST_ASAN
        if (held) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(chunk) % HTML_ARENA_LARGE_CHUNK, 0u);
        }
#endif
        GiveArenaChunk(chunk, size);
#ifndef PARSE_TEST_ASAN
        size_t again = 0;
        EXPECT_EQ(TakeArenaChunk(held, &again), chunk);
        EXPECT_EQ(again, size);
        GiveArenaChunk(chunk, again);
#endif
    }
}

// A large chunk the tree copy has passed goes to the tree with its pages (its
// bytes still there), ahead of the chunks kept without theirs; once cooled,
// its pages are given back (it reads as zeros). Only so many keep theirs.
TEST(ArenaChunks, PassedChunksKeepTheirPagesUntilCooled) {
#ifdef PARSE_TEST_ASAN
    GTEST_SKIP() << "no chunks are kept under the sanitizer";
#else
    const size_t held = HTML_ARENA_LARGE_AFTER;
    std::vector<char*> chunks;
    for (size_t i = 0; i < HTML_ARENA_WARM + 2; ++i) {
        size_t size = 0;
        char* chunk = static_cast<char*>(TakeArenaChunk(held, &size));
        ASSERT_NE(chunk, nullptr);
        ASSERT_EQ(size, (size_t)HTML_ARENA_LARGE_CHUNK);
        std::memset(chunk, 0x5A, size);
        chunks.push_back(chunk);
    }
    GiveArenaChunk(chunks[0], HTML_ARENA_LARGE_CHUNK); /* kept without its pages */
    for (size_t i = 1; i < chunks.size(); ++i) GiveArenaChunk(chunks[i], HTML_ARENA_LARGE_CHUNK, true);
    /* The last ones given with their pages come first, as they are. */
    std::vector<char*> taken;
    for (size_t i = 0; i < HTML_ARENA_WARM; ++i) {
        size_t size = 0;
        char* chunk = static_cast<char*>(TakeArenaChunk(held, &size));
        ASSERT_EQ(chunk, chunks[HTML_ARENA_WARM - i]) << i;
        EXPECT_EQ(chunk[0], 0x5A) << i;
        EXPECT_EQ(chunk[size - 1], 0x5A) << i;
        taken.push_back(chunk);
    }
    for (char* chunk : taken) GiveArenaChunk(chunk, HTML_ARENA_LARGE_CHUNK, true);
    /* One past the bound went back without its pages, like chunks[0]. */
    CoolArenaChunks();
    for (size_t i = 0; i < chunks.size(); ++i) {
        size_t size = 0;
        char* chunk = static_cast<char*>(TakeArenaChunk(held, &size));
        ASSERT_NE(chunk, nullptr);
        EXPECT_EQ(chunk[0], 0) << i;
        EXPECT_EQ(chunk[size - 1], 0) << i;
        chunks[i] = chunk;
    }
    for (char* chunk : chunks) GiveArenaChunk(chunk, HTML_ARENA_LARGE_CHUNK);
#endif
}

// The parsed tree's nodes, attributes and names go with the lexer; the tree's
// own changes (attributes removed, values replaced, elements discarded or
// added) still free what they take out, and nothing twice.
TEST_F(ImportTest, ParsedTreeChangesFreeOnlyWhatTheyOwn) {
    ASSERT_EQ(Parse("<p class=a id=x>one <b title=t>two</b><i>three</i></p><div>four</div>"), 0);
    Node* p = FindTagRecursively(ctx.root, "p", nullptr, nullptr, nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->pooled, 1u);
    AddClass(p, "b");
    EXPECT_STREQ(FindAttrValuePtr(p, "class"), "a b");
    RemoveAttribute(p, GetAttrByName(p, "id"));
    ASSERT_TRUE(AddAttribute(p, "lang", "en"));
    Node* b = FindTagRecursively(ctx.root, "b", nullptr, nullptr, nullptr);
    ASSERT_NE(b, nullptr);
    DiscardElementRaisingChildren(b);
    DiscardElement(FindTagRecursively(ctx.root, "i", nullptr, nullptr, nullptr));
    Node* added = NewNode();
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->pooled, 0u);
    InsertNodeAtEnd(p, added);
    EXPECT_EQ(Body(), "p('one ' 'two' '') div('four')");
    EXPECT_STREQ(FindAttrValuePtr(p, "lang"), "en");
    EXPECT_EQ(FindAttrValuePtr(p, "id"), nullptr);
    // Freed as an import ends, with its lexer: the pooled blocks go with the
    // arena, the added node and attribute and every value apart (the
    // sanitizer's leak check sees any left).
    FreeTreeAndLexer(ctx.root, ctx.lexer);
    ctx.root = nullptr;
    ctx.lexer = nullptr;
}

TEST_F(ImportTest, XmlSkipsTheTableCheck) {
    std::string html;
    for (int i = 0; i < 11; ++i) html += "<table><tr><td>";
    html += "x";
    for (int i = 0; i < 11; ++i) html += "</td></tr></table>";
    EXPECT_EQ(Parse(html, "xml indent"), 0);
    ASSERT_NE(ctx.root, nullptr);
    EXPECT_EQ(html_settings.indent_content, 1u);
    log.clear();
    debug_level = 1;
    EXPECT_EQ(Parse(html), kTablesTooDeep);
    debug_level = 0;
    EXPECT_TRUE(log.contains(": HTML import aborted due to unsupported deeply nested tables"));
    EXPECT_EQ(Parse(html, "", 0), 0);  // the inline check runs only when asked
}

TEST_F(ImportTest, EncodingPersistsBetweenImportsButInlineStartsAtUtf8) {
    std::string path = data.file("import/latin.html");
    ASSERT_TRUE(data.writeFile("import/latin.html", "<p>\xE9</p>"));
    Reset();
    ASSERT_EQ(LoadAndParseHTML(path.c_str(), "CharEncoding=latin1", &ctx), 0);
    EXPECT_EQ(html_settings.char_encoding, ENC_LATIN1);

    // A body-context import without the key keeps Latin-1.
    record_storage* text = NewRecordNode(0);
    text->record_type = 0xFF85;
    text->data = NewRecordData(10);
    text->record_length = 10;
    text->flags = RECORD_OWNS_DATA;
    std::memcpy(text->data + 8, "\xE9!", 2);
    body_context body{};
    body.first_node = text;
    Reset();
    ASSERT_EQ(LoadAndParseHTMLFromBodyContext(&body, nullptr, "", &ctx), 0);
    EXPECT_EQ(html_settings.char_encoding, ENC_LATIN1);
    EXPECT_EQ(TextOf(ctx.lexer, FindTextBelow(FindBody(ctx.root), nullptr, 0)), "\xC3\xA9!");
    DeleteRecordNode(text);

    ASSERT_EQ(Parse("<p>x</p>"), 0);
    EXPECT_EQ(html_settings.char_encoding, ENC_UTF8);
}

// A parse leaves the process's locale alone, whatever locale the environment
// names: the server's other threads write numbers with its decimal mark.
TEST_F(ImportTest, ParseLeavesTheProcessLocaleAlone) {
    struct Saved {
        const char* name;
        bool set;
        std::string value;
    } saved[] = {{"LC_ALL", false, ""}, {"LANG", false, ""}, {"LC_MESSAGES", false, ""}};
    for (Saved& s : saved)
        if (const char* v = getenv(s.name)) s.set = true, s.value = v;
    const std::string locale = setlocale(LC_ALL, nullptr);
    setenv("LC_ALL", "C.UTF-8", 1);
    unsetenv("LANG");
    unsetenv("LC_MESSAGES");
    ASSERT_NE(setlocale(LC_ALL, "C"), nullptr);
    for (const char* html : {"<p>x</p>", "<table><tr><td>1.5</td></tr></table>"}) {
        EXPECT_EQ(Parse(html), 0) << html;
        EXPECT_STREQ(setlocale(LC_ALL, nullptr), "C") << html;
    }
    for (const Saved& s : saved)
        if (s.set)
            setenv(s.name, s.value.c_str(), 1);
        else
            unsetenv(s.name);
    setlocale(LC_ALL, locale.c_str());
}

TEST_F(ImportTest, BodyRecordsReadAsOneText) {
    auto node = [](WORD signature, const char* text) {
        size_t length = std::strlen(text);
        record_storage* n = NewRecordNode(0);
        n->record_type = signature;
        n->record_length = (DWORD)(signature == 0x81 ? 2 : 8 + length);
        n->data = NewRecordData(n->record_length);
        n->flags = RECORD_OWNS_DATA;
        if (signature != 0x81) std::memcpy(n->data + 8, text, length);
        return n;
    };
    record_storage* chain[] = {node(0x81, ""), node(0xFF85, "<p>one"), node(0xFF85, ""), node(0x81, ""),
                               node(0xFF85, "two</p>")};
    for (int i = 0; i + 1 < 5; ++i) chain[i]->InsertRecordAfter(chain[i + 1]);
    body_context body{};
    body.first_node = chain[0];
    ASSERT_EQ(LoadAndParseHTMLFromBodyContext(&body, nullptr, "CharEncoding=utf8", &ctx), 0);
    EXPECT_EQ(Body(), "p('one two')");
    for (record_storage* n = chain[0]; n;) {
        record_storage* next = n->next;
        DeleteRecordNode(n);
        n = next;
    }
    Reset();
    EXPECT_EQ(LoadAndParseHTMLFromBodyContext(nullptr, nullptr, "", &ctx), 259);
    EXPECT_EQ(LoadAndParseHTML(data.file("import/missing.html").c_str(), "", &ctx), 259);
    // A file outside the readable folders is not read.
    ASSERT_TRUE(data.writeFile("Grüße.html", "<p>Grüße € 東京</p>"));
    EXPECT_EQ(LoadAndParseHTML(data.file("Grüße.html").c_str(), "", &ctx), 259);
    EXPECT_TRUE(log.contains("HTML file '" + data.file("Grüße.html") + "' lies outside the readable folders"));
    EXPECT_EQ(LoadAndParseHTML(data.file("import/../Grüße.html").c_str(), "", &ctx), 259);
    EXPECT_EQ(LoadAndParseHTMLInline(nullptr, 0, "", 1, &ctx, nullptr), 259);
}

TEST_F(ImportTest, DoclinkText) {
    struct {
        std::string options;
        std::string text;  // "" for none
    } cases[] = {{"DoclinkText=\"'Go there'\"", "'Go there'"},
                 {"DoclinkText='\"Quoted\"'", "Quoted"},
                 {"DoclinkText=Link", ""},
                 {"", ""},
                 {"DoclinkText=|" + std::string(70, 'x') + "|", std::string(64, 'x')}};
    for (const auto& c : cases) {
        ASSERT_EQ(Parse("<p>x</p>", c.options.c_str()), 0) << c.options;
        EXPECT_EQ(ctx.doclink_text ? std::string(ctx.doclink_text) : "", c.text) << c.options;
        ORVEK_FREE(session.get(), ctx.doclink_text);
        ctx.doclink_text = nullptr;
    }
}

TEST_F(ImportTest, CharsetFromMetaNeedsTheNameAttribute) {
    char charset[40];
    ASSERT_EQ(Parse("<html><head><meta http-equiv='Content-Type' content='text/html; charset=koi8-r'></head>"
                    "<body>x</body></html>"),
              0);
    EXPECT_EQ(FindCharsetFromMeta(ctx.root, charset), 0);
    EXPECT_STREQ(charset, "");
    ASSERT_EQ(Parse("<html><head><meta name='Content-Type' content='text/html; charset=koi8-r'></head>"
                    "<body>x</body></html>"),
              0);
    EXPECT_EQ(FindCharsetFromMeta(ctx.root, charset), 1);
    EXPECT_STREQ(charset, "koi8-r");
}

class OutputTest : public ImportTest {
protected:
    void SetUp() override {
        ImportTest::SetUp();
        saved_ = temp_directory;
        SessionCopyText(temp_directory, sizeof temp_directory, (data.path() + "/").c_str());
    }
    void TearDown() override {
        SessionCopyText(temp_directory, sizeof temp_directory, saved_.c_str());
        ImportTest::TearDown();
    }
    std::string saved_;
};

TEST_F(OutputTest, FullBufferSpillsIntoAnExclusiveFile) {
    ASSERT_TRUE(data.writeFile("$MIME_PART", "taken"));
    char buffer[16];
    html_output output;
    ASSERT_EQ(OpenOutputForText(&output, buffer, sizeof buffer), &output);
    EXPECT_EQ(OpenOutputForText(&output, nullptr, 16), nullptr);
    ASSERT_EQ(OpenOutputForText(&output, buffer, sizeof buffer), &output);
    const std::string bytes = "0123456789abcdef";  // exactly the buffer size
    for (char c : bytes) Orvek_putc((unsigned char)c, &output);
    EXPECT_EQ(std::string(buffer, output.position), "$MIME_PART_1");
    Orvek_putc('!', &output);
    CloseOutput(&output);
    EXPECT_EQ(output.status, 0);
    EXPECT_EQ(data.readFile("$MIME_PART_1"), bytes + "!");
    EXPECT_EQ(data.readFile("$MIME_PART"), "taken");
    struct stat info{};
    ASSERT_EQ(stat(data.file("$MIME_PART_1").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // No directory to write in: the output carries the failure.
    SessionCopyText(temp_directory, sizeof temp_directory, (data.path() + "/missing/").c_str());
    ASSERT_EQ(OpenOutputForText(&output, buffer, 4), &output);
    for (char c : std::string("abcdef")) Orvek_putc((unsigned char)c, &output);
    EXPECT_NE(output.status, 0);
}

TEST_F(OutputTest, PrintsTheTreeAsMarkup) {
    ASSERT_EQ(Parse("<p class=\"a&quot;b\">x &lt; y<br>z</p><!-- c --><script>if (a<b) {}</script>"), 0);
    char buffer[512] = {};
    html_output output;
    OpenOutputForText(&output, buffer, sizeof buffer);
    PPrintXMLTree(&output, 0, 0, ctx.lexer, FindBody(ctx.root));
    EXPECT_EQ(std::string(buffer, output.position),
              "<body><p class=\"a&quot;b\">x &lt; y<br />z</p><!-- c --><script>if (a<b) {}</script></body>");
    // A buffer too small for the page spills; the printer never writes past it.
    char small[12];
    OpenOutputForText(&output, small, sizeof small);
    PPrintXMLTree(&output, 0, 0, ctx.lexer, ctx.root);
    CloseOutput(&output);
    EXPECT_EQ(std::string(small, output.position), "$MIME_PART");
}

}  // namespace
}  // namespace tolvo::test
