// Lists and block paragraphs of the body walk, end to end: the list style
// and definition each paragraph stores, shared definitions, the definition
// after a list, and the renderer's tab stops read back.
#include <cstring>
#include <string>
#include <vector>

#include "walk_fixture.h"
#include "records/paragraphs.h"

namespace tolvo::test {
namespace {

class HTMLListTest : public WalkItemTest {
protected:
    // Keeps every record: the item's own definitions are looked up too.
    void Import(const std::string& html) {
        ASSERT_EQ(ImportStatus(html), 0) << html;
        records = Records();
    }
    // The definition of the paragraph holding the text (by its reference).
    const Rec* DefinitionOf(const std::string& text) const {
        const int at = FindText(records, text);
        if (at < 0) return nullptr;
        WORD id = 0;
        for (int i = at; i >= 0 && !id; --i)
            if (records[i].signature == SIG_CD_PABREFERENCE) std::memcpy(&id, &records[i].host[2], 2);
        for (const Rec& r : records)
            if (r.signature == SIG_CD_PABDEFINITION && r.host.size() >= 6 && (r.host[4] | (r.host[5] << 8)) == id)
                return &r;
        return nullptr;
    }
    DWORD ListStyleOf(const std::string& text) const {
        const Rec* d = DefinitionOf(text);
        if (!d) return 0xFFFFFFFF;
        paragraph_area area = ParagraphArea(d->host.data(), d->host.size());
        for (DWORD style : {LIST_STYLE_BULLET, LIST_STYLE_CIRCLE, LIST_STYLE_SQUARE, LIST_STYLE_NUMBERED,
                            LIST_STYLE_LOWER_ALPHA, LIST_STYLE_CHECKED, LIST_STYLE_UNCHECKED, LIST_STYLE_UPPER_ROMAN})
            if (HasListStyle(area, style)) return style;
        return 0;
    }
};

TEST_F(HTMLListTest, ListStyles) {
    struct Case {
        const char* html;
        const char* text;
        DWORD style;
    } cases[] = {
        {"<ul><li>a1<ul><li>b1<ul><li>c1<ul><li>d1</li></ul></li></ul></li></ul></li></ul>", "a1", LIST_STYLE_BULLET},
        {"<ul><li>a1<ul><li>b1<ul><li>c1<ul><li>d1</li></ul></li></ul></li></ul></li></ul>", "b1", LIST_STYLE_CIRCLE},
        {"<ul><li>a1<ul><li>b1<ul><li>c1<ul><li>d1</li></ul></li></ul></li></ul></li></ul>", "c1", LIST_STYLE_SQUARE},
        {"<ul><li>a1<ul><li>b1<ul><li>c1<ul><li>d1</li></ul></li></ul></li></ul></li></ul>", "d1", LIST_STYLE_BULLET},
        {"<ol type='a'><li>x1</li><li>y1</li></ol>", "x1", LIST_STYLE_LOWER_ALPHA},
        {"<ol type='a'><li>x1</li><li>y1</li></ol>", "y1", LIST_STYLE_LOWER_ALPHA},
        {"<ol><li>n1</li></ol>", "n1", LIST_STYLE_NUMBERED},
        {"<ul class='checked'><li class='unchecked'>k1</li><li class='unchecked'>k2</li></ul>", "k1",
         LIST_STYLE_CHECKED},
        {"<ul class='checked'><li class='unchecked'>k1</li><li class='unchecked'>k2</li></ul>", "k2",
         LIST_STYLE_UNCHECKED},
        {"<ul style='list-style-image:url(/icons/vwicn200.gif)'><li>u1</li></ul>", "u1", LIST_STYLE_UNCHECKED},
        {"<ul style='list-style-type:square'><li>s1</li></ul>", "s1", LIST_STYLE_SQUARE},
        // no marker: the items keep the list's margins, without a list style
        {"<ul style='list-style-type:none'><li>bare1</li><li>bare2</li></ul>", "bare2", 0},
        {"<ol style='list-style: none'><li>bare3</li></ol>", "bare3", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.html) + " " + c.text);
        Rebind();
        Import(c.html);
        EXPECT_EQ(ListStyleOf(c.text), c.style);
    }
}

// A numbered list after another numbers from one again: a paragraph of no
// list style stands between them. The later blocks of an item continue the
// item on new lines, within its paragraph.
TEST_F(HTMLListTest, ListsInARowAndBlocksInAnItem) {
    Import("<ol><li>alpha one<li>alpha two</ol><ol><li>beta one</ol>"
           "<ol><li><p>para one</p><p>para two</p><div>div three</div></li><li>next item</li></ol><p>after</p>");
    const auto between = [this](const char* a, const char* b, WORD signature) {
        std::vector<const Rec*> out;
        for (int i = FindText(records, a) + 1; i >= 1 && i < FindText(records, b); ++i)
            if (records[i].signature == signature) out.push_back(&records[i]);
        return out;
    };
    bool plain = false;
    for (const Rec* reference : between("alpha two", "beta one", SIG_CD_PABREFERENCE)) {
        WORD id;
        std::memcpy(&id, &reference->host[2], 2);
        for (const Rec& d : records)
            if (d.signature == SIG_CD_PABDEFINITION && (d.host[4] | (d.host[5] << 8)) == id &&
                !HasListStyle(ParagraphArea(d.host.data(), d.host.size()), LIST_STYLE_NUMBERED))
                plain = true;
    }
    EXPECT_TRUE(plain);
    EXPECT_EQ(ListStyleOf("beta one"), LIST_STYLE_NUMBERED);
    EXPECT_TRUE(between("para one", "div three", SIG_CD_PARAGRAPH).empty());
    EXPECT_EQ(ListStyleOf("para two"), LIST_STYLE_NUMBERED);
    EXPECT_EQ(ListStyleOf("div three"), LIST_STYLE_NUMBERED);
    EXPECT_EQ(ListStyleOf("next item"), LIST_STYLE_NUMBERED);
    EXPECT_EQ(between("para one", "next item", SIG_CD_PARAGRAPH).size(), 1u);
    EXPECT_EQ(ListStyleOf("after"), 0u);
}

TEST_F(HTMLListTest, ListSpacingAndPercentMargins) {
    struct Case {
        const char* style;
        bool below;
    } cases[] = {{"margin-bottom:1.5em", true}, {"margin-bottom:0.5em", true}, {"margin-bottom:0.01in", false}};
    WORD spacing[3] = {};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(cases[i].style);
        Rebind();
        Import(std::string("<p>x</p><ul style='") + cases[i].style + "'><li>item</li></ul>");
        const Rec* d = DefinitionOf("item");
        ASSERT_NE(d, nullptr);
        CDPABDEFINITION pab;
        std::memcpy(&pab, d->host.data(), sizeof pab);
        spacing[i] = pab.ParagraphSpacingAfter;
        EXPECT_EQ(spacing[i] != 0, cases[i].below);
    }
    EXPECT_NE(spacing[0], spacing[1]);  // double and one and a half

    Rebind();
    Import("<p>x</p><ul style='margin-left:10%'><li>pct</li></ul>");
    const Rec* d = DefinitionOf("pct");
    ASSERT_NE(d, nullptr);
    ASSERT_GE(d->host.size(), 80u);
    EXPECT_EQ(d->host[72 + 2] | (d->host[72 + 3] << 8), 10);  // left margin percent
}

TEST_F(HTMLListTest, AlikeListsInOneImportKeepTheirOwnMargins) {
    Import("<p>x</p><ul><li>a</li></ul><p>y</p><ul style='margin-left:10%'><li>pct</li></ul><p>y</p>"
           "<ul><li>c</li></ul><p>y</p><ul style='margin-bottom:1.5em'><li>sp</li></ul><p>y</p>"
           "<ul><li>e<ul><li>f</li></ul></li></ul><p>y</p><ol><li>n</li></ol>");
    auto pab = [&](const char* text) {
        CDPABDEFINITION out{};
        const Rec* d = DefinitionOf(text);
        EXPECT_NE(d, nullptr) << text;
        if (d) std::memcpy(&out, d->host.data(), sizeof out);
        return out;
    };
    const CDPABDEFINITION a = pab("a");
    for (const char* alike : {"c", "e"}) {
        const CDPABDEFINITION same = pab(alike);
        EXPECT_EQ(same.LeftMargin, a.LeftMargin) << alike;
        EXPECT_EQ(same.ParagraphSpacingAfter, a.ParagraphSpacingAfter) << alike;
        EXPECT_EQ(ListStyleOf(alike), LIST_STYLE_BULLET) << alike;
    }
    EXPECT_NE(pab("sp").ParagraphSpacingAfter, a.ParagraphSpacingAfter);
    EXPECT_GT(pab("f").LeftMargin, a.LeftMargin);
    EXPECT_EQ(ListStyleOf("f"), LIST_STYLE_CIRCLE);
    EXPECT_EQ(ListStyleOf("n"), LIST_STYLE_NUMBERED);
    const Rec* d = DefinitionOf("pct");
    ASSERT_NE(d, nullptr);
    ASSERT_GE(d->host.size(), 80u);
    EXPECT_EQ(d->host[72 + 2] | (d->host[72 + 3] << 8), 10);  // left margin percent
}

TEST_F(HTMLListTest, DeepAndEmptyListsStayWhole) {
    std::string deep;
    for (int i = 0; i < 60; ++i) deep += "<ul><li>level" + std::to_string(i);
    for (int i = 0; i < 60; ++i) deep += "</li></ul>";
    Import(deep + "<p>after</p>");
    EXPECT_GE(FindText(records, "level59"), 0);
    EXPECT_GE(FindText(records, "after"), 0);
    Rebind();
    Import("<p>x</p><ul></ul><p>y</p>");
    EXPECT_GE(FindText(records, "y"), 0);
}

// Hostile nesting: a clear status or a correct import, and nothing broken.
TEST_F(HTMLListTest, ThousandsOfNestedListsAndAHugeDocument) {
    std::string deep;
    for (int i = 0; i < 5000; ++i) deep += "<ul><li>";
    deep += "bottom";
    auto chunk = Chunk("Everything");
    ASSERT_TRUE(chunk);
    const std::vector<Bytes> before = ItemValues(note, "Body");
    const STATUS status = chunk->AlterRichText(2448, 3, 0, 0, 0, deep.c_str(), "", nullptr, nullptr);
    if (status) {
        EXPECT_EQ(ItemValues(note, "Body"), before);
    } else {
        EXPECT_GE(FindText(Records(), "bottom"), 0);
    }

    chunk.reset();
    Rebind();
    std::string huge = "<p>x</p>";
    const std::string block = "<p>" + std::string(1000, 'z') + "</p>";
    while (huge.size() < (20u << 20)) huge += block;
    chunk = Chunk("Everything");
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->AlterRichText(2448, 3, 0, 0, 0, huge.c_str(), "", nullptr, nullptr), 0);
}

TEST_F(HTMLListTest, TextAfterAListGoesBackToTheEarlierDefinition) {
    Import("<p>before</p><p style='margin-left:2in'>inside</p><ul><li>item</li></ul><p style='margin-left:2in'>after</p>");
    const Rec* inside = DefinitionOf("inside");
    const Rec* after = DefinitionOf("after");
    ASSERT_NE(inside, nullptr);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(inside->host[4], after->host[4]);  // equal paragraphs share one definition
    EXPECT_EQ(ListStyleOf("item"), LIST_STYLE_BULLET);
    EXPECT_EQ(ListStyleOf("after"), 0u);

    // A paragraph after a numbered list (nested or not) is no list item: its
    // "-LIST_TYPE" takes away whichever list style the template carried.
    for (const char* html : {"<ol><li>item</li></ol><p>after</p>",
                             "<ol><li>one</li><ol><li>item</li></ol></ol><p>after</p>",
                             "<ol type='a'><li>item</li></ol><div style='margin-top:2em'>after</div>"}) {
        SCOPED_TRACE(html);
        Rebind();
        Import(html);
        EXPECT_NE(ListStyleOf("item"), 0u);
        EXPECT_EQ(ListStyleOf("after"), 0u);
    }
}

TEST_F(HTMLListTest, TextAfterANestedListGoesOnInItsItemWithoutABullet) {
    // Written as reference pages write their tables of contents: blanks
    // before an item's end, and text after a nested list within an item.
    Import(
        "<ul>\n<li><a href='#a'>outer</a>\n<ul>\n<li>inner</li>\n</ul>\ncontinued\n</li>\n"
        "<li>next<ul><li>deep</li></ul>\n</li>\n</ul>");
    EXPECT_EQ(ListStyleOf("outer"), LIST_STYLE_BULLET);
    EXPECT_EQ(ListStyleOf("inner"), LIST_STYLE_CIRCLE);
    EXPECT_EQ(ListStyleOf("continued"), 0u);
    EXPECT_EQ(ListStyleOf("next"), LIST_STYLE_BULLET);
    const Rec* outer = DefinitionOf("outer");
    const Rec* continued = DefinitionOf("continued");
    ASSERT_NE(outer, nullptr);
    ASSERT_NE(continued, nullptr);
    const auto margin = [](const Rec* d) {
        return Word(d->host.data() + offsetof(CDPABDEFINITION, LeftMargin));
    };
    EXPECT_EQ(margin(continued), margin(outer));  // under the item's text
    // After the first item, one paragraph for each item and one for the text
    // after the nested list: none for the blanks after a nested list that
    // ends its item.
    int paragraphs = 0;
    for (size_t i = size_t(FindText(records, "outer")); i < records.size(); ++i)
        paragraphs += records[i].signature == SIG_CD_PARAGRAPH;
    EXPECT_EQ(paragraphs, 4);
}

TEST_F(HTMLListTest, LeftMarginsOfAList) {
    // A length margin-left counts the margins around the list and pulls
    // back a little, but never below a step per nesting level; a percentage
    // adds the padding; without one, a step per enclosing list.
    struct Case {
        const char* html;
        const char* text;
        WORD left;      // twips
        WORD offset;    // left margin offset, twips
    } cases[] = {
        {"<p>x</p><ul style='margin-left:2in'><li>item</li></ul>", "item", 4133, 4133},  // 2.87in
        {"<div style='margin-left:1in'><p>x</p><ul style='margin-left:1in'><li>item</li></ul></div>", "item", 4133,
         4133},
        {"<p>x</p><ul style='margin-left:2in;padding-left:0.5in'><li>item</li></ul>", "item", 4853, 4853},  // 3.37in
        {"<p>x</p><ul style='margin-left:0.1in'><li>item</li></ul>", "item", 1800, 1800},  // 1.25in at least
        {"<p>x</p><ul><li>a<ul><li>item</li></ul></li></ul>", "item", 2160, 2160},           // 1.5in
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.html);
        Rebind();
        Import(c.html);
        const Rec* d = DefinitionOf(c.text);
        ASSERT_NE(d, nullptr);
        ASSERT_GE(d->host.size(), 80u);
        CDPABDEFINITION pab;
        std::memcpy(&pab, d->host.data(), sizeof pab);
        EXPECT_EQ(pab.LeftMargin, c.left);
        EXPECT_EQ(d->host[72] | (d->host[73] << 8), c.offset);
        EXPECT_NE(ListStyleOf(c.text), 0u);
    }
}

TEST_F(HTMLListTest, ListsInTableCellsAndTextAfterLists) {
    // A list opening a cell takes the cell's first paragraph: one paragraph
    // reference between the cell and the item, naming a list definition.
    Import("<table><tr><td><ul><li>cellitem</li><li>second</li></ul></td><td>plain</td></tr></table>");
    const int item = FindText(records, "cellitem");
    ASSERT_GE(item, 0);
    int cell = item;
    while (cell >= 0 && records[cell].signature != SIG_CD_TABLECELL) --cell;
    ASSERT_GE(cell, 0);
    int references = 0;
    for (int i = cell; i < item; ++i) references += records[i].signature == SIG_CD_PABREFERENCE;
    EXPECT_EQ(references, 1);
    EXPECT_EQ(ListStyleOf("cellitem"), LIST_STYLE_BULLET);
    EXPECT_EQ(ListStyleOf("second"), LIST_STYLE_BULLET);
    EXPECT_EQ(ListStyleOf("plain"), 0u);

    // Plain text after an outermost list is a paragraph of its own without
    // a list style, whether or not a paragraph stood before the list.
    for (const char* html : {"<ul><li>item</li></ul>after", "<p>x</p><ul><li>item</li></ul>after",
                             "<ul><li>a<ul><li>item</li></ul></li></ul>after", "<div><ol><li>item</li></ol>after</div>",
                             "<table><tr><td><ul><li>item</li></ul>after</td></tr></table>"}) {
        SCOPED_TRACE(html);
        Rebind();
        Import(html);
        EXPECT_NE(ListStyleOf("item"), 0u);
        EXPECT_EQ(ListStyleOf("after"), 0u);
    }
}

TEST_F(HTMLListTest, BoxBordersAndTheFirstBlockOfACell) {
    // A block's border becomes a border record after its reference, before
    // its text; a block without one gets none.
    Import("<p>x</p><p style='border:3px solid red'>boxed</p><p>plain</p>");
    const int boxed = FindText(records, "boxed");
    ASSERT_GE(boxed, 2);
    int border = -1;
    for (int i = boxed - 1; i >= 0 && records[i].signature != SIG_CD_PABREFERENCE; --i)
        if (records[i].signature == SIG_CD_BORDERINFO) border = i;
    ASSERT_GE(border, 0);
    CDBORDERINFO info;
    ASSERT_EQ(records[border].host.size(), sizeof info);
    std::memcpy(&info, records[border].host.data(), sizeof info);
    EXPECT_EQ(info.BorderWidthTop, 3);
    EXPECT_EQ(info.BorderWidthLeft, 3);
    EXPECT_EQ(info.Color.Component1, 0xFF);  // red by name
    EXPECT_EQ(info.Color.Component2, 0);
    EXPECT_EQ(Count(SIG_CD_BORDERINFO), 1);

    // The first block of a cell takes the cell's own paragraph: one
    // reference between the cell and its text, naming the block's
    // alignment; offsets count from the cell.
    Rebind();
    Import("<table><tr><td><p style='text-align:center'>mid</p>rest</td>"
           "<td><div style='margin-left:2in;text-align:right'>wide</div></td></tr></table>");
    for (const char* text : {"mid", "wide"}) {
        SCOPED_TRACE(text);
        const int at = FindText(records, text);
        ASSERT_GE(at, 0);
        int cell = at;
        while (cell >= 0 && records[cell].signature != SIG_CD_TABLECELL) --cell;
        ASSERT_GE(cell, 0);
        int references = 0;
        for (int i = cell; i < at; ++i) references += records[i].signature == SIG_CD_PABREFERENCE;
        EXPECT_EQ(references, 1);
    }
    const Rec* mid = DefinitionOf("mid");
    const Rec* wide = DefinitionOf("wide");
    ASSERT_NE(mid, nullptr);
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(W(*mid, 6), 3);   // centred
    EXPECT_EQ(W(*wide, 6), 1);  // right
    EXPECT_EQ(W(*wide, 72), 1440);  // 2in less the inch of the cell
    EXPECT_NE(W(*wide, 16), 0);  // the right margin of its column

    // A first block saying only "line-height:normal;" says nothing: the
    // records of a plain first block.
    std::vector<WORD> signatures[2];
    const char* firsts[2] = {"<p style='line-height:normal;'>only</p><p>next</p>", "<p>only</p><p>next</p>"};
    for (int k = 0; k < 2; ++k) {
        Rebind();
        Import(firsts[k]);
        for (const Rec& r : records) signatures[k].push_back(r.signature);
    }
    EXPECT_EQ(signatures[0], signatures[1]);
}

TEST_F(HTMLListTest, FirstBodyParagraphAndTabStops) {
    Import("<p>only</p>");
    int paragraphs = 0;
    for (size_t i = size_t(FindText(records, "first") + 1); i < records.size(); ++i)
        if (records[i].signature == SIG_CD_PABREFERENCE) ++paragraphs;
    EXPECT_EQ(paragraphs, 0);

    Rebind();
    Import("<p>x</p><p style='--notestabs:L1.000 R3.500'>tabs</p>");
    const Rec* d = DefinitionOf("tabs");
    ASSERT_NE(d, nullptr);
    CDPABDEFINITION pab;
    std::memcpy(&pab, d->host.data(), sizeof pab);
    EXPECT_EQ(pab.Tabs, 2);
    EXPECT_EQ(pab.Tab[0], 1440);
    EXPECT_EQ(pab.Tab[1], 5040);
    EXPECT_EQ(pab.TabTypes, 4u);

    // More stops than a definition holds: twenty kept, types only where they fit.
    std::string stops;
    for (int i = 0; i < 25; ++i) stops += " R" + std::to_string(i) + ".5";
    Rebind();
    Import("<p>x</p><p style='--notestabs:" + stops + "'>many</p>");
    d = DefinitionOf("many");
    ASSERT_NE(d, nullptr);
    std::memcpy(&pab, d->host.data(), sizeof pab);
    EXPECT_EQ(pab.Tabs, 20);
    EXPECT_EQ(pab.Tab[19], 1440 * 19 + 720);
    EXPECT_EQ(pab.TabTypes, 0x55555555u);
}

}  // namespace
}  // namespace tolvo::test
