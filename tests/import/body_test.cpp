// The body element and font elements of the walk: paper colour items, the
// font stack of nested font elements and their colours, face names, and
// the attachments the body's end keeps, shows or removes.
#include <cstring>
#include <string>

#include <vadav/attach.h>
#include <vadav/item.h>

#include "walk_fixture.h"
#include "attach/files.h"
#include "item/rtitem.h"

namespace tolvo::test {
namespace {

class HTMLBodyTest : public WalkItemTest {
protected:
    // Keeps every record and answers the status: some cases expect a refusal.
    STATUS Import(const std::string& html) {
        const STATUS status = ImportStatus(html);
        records = Records();
        return status;
    }
};

TEST_F(HTMLBodyTest, PaperColour) {
    struct Case {
        const char* bgcolor;
        bool stored;
    } cases[] = {{"#ff0000", true}, {"transparent", false}, {"notacolour", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bgcolor);
        Rebind();
        ASSERT_EQ(Import(std::string("<html><body bgcolor='") + c.bgcolor + "'><p>x</p></body></html>"), 0);
        const std::vector<Bytes> ex = ItemValues(note, "$PaperColorEx");
        EXPECT_EQ(!ex.empty(), c.stored);
        if (!ex.empty()) {
            const Bytes& v = ex[0];
            ASSERT_GE(v.size(), 2u + 8u);
            EXPECT_EQ(v[0] | (v[1] << 8), TYPE_COMPOSITE);
            EXPECT_EQ(v[2], SIG_CD_COLOR);
            EXPECT_EQ(v[6], 255);  // red
            EXPECT_EQ(v[7], 0);
            EXPECT_EQ(v[8], 0);
        }
        EXPECT_EQ(!ItemValues(note, "$PaperColor").empty(), c.stored);
    }
}

TEST_F(HTMLBodyTest, FontElements) {
    std::string deep = "<p>x</p><p>";
    for (int i = 0; i < 12; ++i) deep += "<font size='" + std::to_string(1 + i % 7) + "'>";
    deep += "deep";
    for (int i = 0; i < 12; ++i) deep += "</font>";
    deep += " out</p>";
    ASSERT_EQ(Import(deep), 0);
    ASSERT_NE(Text("deep"), nullptr);
    const Rec* out = Text(" out");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->host[7], 10);

    Rebind();
    ASSERT_EQ(Import("<p>x</p><p><font color='blue'>b1<font color='red'>r</font>b2</font>none</p>"), 0);
    const Rec* b2 = Text("b2");
    const Rec* r = Text("r");
    const Rec* none = Text("none");
    ASSERT_TRUE(b2 && r && none);
    EXPECT_NE(b2->host[6], r->host[6]);
    EXPECT_EQ(b2->host[6], Text("b1")->host[6]);
    EXPECT_EQ(none->host[6], 0);

    Rebind();
    ASSERT_EQ(Import("<p>x</p><p><font face=\"'Arial', Helvetica\">arial</font></p>"), 0);
    const Rec* arial = Text("arial");
    ASSERT_NE(arial, nullptr);
    char face[64] = "";
    ASSERT_TRUE(item->FindFaceByID(arial->host[4], face));
    EXPECT_STREQ(face, "Arial");
}

// Attachments the HTML no longer refers to: one the synchronisation added
// (named in "$VQSynchAtt") leaves the note, another is shown at the end, an
// icon stays untouched; a failed import removes nothing.
TEST_F(HTMLBodyTest, UnreferencedAttachmentsAtTheBodyEnd) {
    ASSERT_TRUE(data.writeFile("old.txt", "old"));
    ASSERT_TRUE(data.writeFile("keep.txt", "keep"));
    ASSERT_TRUE(data.writeFile("x.icon.gif", "GIF"));
    for (const char* name : {"old.txt", "keep.txt", "x.icon.gif"})
        ASSERT_EQ(NSFNoteAttachFile(note, "$FILE", 5, (data.path() + "/" + name).c_str(), name, 0), 0);
    NSFItemAppendTextList(note, "$VQSynchAtt", "old.txt", 7, FALSE);
    auto chain = [&] {
        item->internal->CleanUpAttachmentChain();
        for (const char* name : {"x.icon.gif", "keep.txt", "old.txt"}) {
            auto* node = new attachment_chain_node{};
            std::strcpy(node->file_name, name);
            std::strcpy(node->file_name_converted, name);
            node->next = item->internal->attachment_chain;
            item->internal->attachment_chain = node;
        }
    };
    char stored[256];
    // Tables nested too deep: nothing is converted and nothing removed.
    chain();
    std::string deep;
    for (int i = 0; i < 10; ++i) deep += "<table><tr><td>";
    EXPECT_EQ(Import(deep), kTablesTooDeep);
    EXPECT_EQ(ExternalFileNameFromInternal(note, "old.txt", 0, stored), 0);

    chain();
    ASSERT_EQ(Import("<html><body><p>x</p><p>text</p></body></html>"), 0);
    EXPECT_NE(ExternalFileNameFromInternal(note, "old.txt", 0, stored), 0);
    EXPECT_EQ(ExternalFileNameFromInternal(note, "keep.txt", 0, stored), 0);
    EXPECT_EQ(ExternalFileNameFromInternal(note, "x.icon.gif", 0, stored), 0);
    int hotspots = 0;
    for (const Rec& r : records) hotspots += r.signature == SIG_CD_V4HOTSPOTBEGIN || r.signature == SIG_CD_HOTSPOTBEGIN;
    EXPECT_EQ(hotspots, 1);  // keep.txt shown at the end
}

// Attachment captions in text become file hotspots for an unused attachment
// of that name; a second caption of the same name, one naming none and one
// of a single character stay text.
TEST_F(HTMLBodyTest, AttachmentCaptions) {
    ASSERT_TRUE(data.writeFile("report.doc", "doc"));
    ASSERT_EQ(NSFNoteAttachFile(note, "$FILE", 5, data.file("report.doc").c_str(), "report.doc", 0), 0);
    auto* node = new attachment_chain_node{};
    std::strcpy(node->file_name, "report.doc");
    std::strcpy(node->file_name_converted, "report.doc");
    item->internal->attachment_chain = node;
    ASSERT_EQ(Import("<p>x</p><p>See ((report.doc)) and ((report.doc))</p><p>Then ((x)) and ((report.doc))</p>"), 0);
    EXPECT_GE(FindText(records, "See"), 0);
    EXPECT_GE(FindText(records, " and ((report.doc))"), 0);
    EXPECT_GE(FindText(records, "Then ((x)) and ((report.doc))"), 0);
    int hotspots = 0;
    for (const Rec& r : records) hotspots += r.signature == SIG_CD_V4HOTSPOTBEGIN || r.signature == SIG_CD_HOTSPOTBEGIN;
    EXPECT_EQ(hotspots, 1);
    EXPECT_EQ(node->referenced, 1u);
}

}  // namespace
}  // namespace tolvo::test
