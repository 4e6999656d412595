// Graphics named by field-element URLs copied from another document's rich
// text: with their BEGIN/END bracket or wrapped in a new one, the element's
// size, alternate text, alignment and spacing applied.
#include <cstdio>
#include <string>

#include "records/records.h"
#include "walk_fixture.h"

namespace tolvo::test {
namespace {

// The image header records take their byte count from this array's size, so the two agree when the
// data changes.
const Bytes kGif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x21,
                    0xF9, 4, 1, 0, 0, 0, 0, 0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 1, 0x44, 0, 0x3B};

// The graphics come from a second document in the same database. SourceURL stores it and works out
// the URL, and an import of an img element with that URL must then bring the records into the
// fixture's item.
class FieldGraphicTest : public WalkItemTest {
protected:
    void TearDown() override {
        // Closed before the base fixture is torn down, because the note belongs to its database.
        if (source) NSFNoteClose(source);
        WalkItemTest::TearDown();
    }
    // A second document whose Body holds rt; the URL of its first graphic.
    std::string SourceURL(const RichText& rt) {
        // A test may ask for several sources; the earlier note is closed so that its handle is not
        // lost.
        if (source) NSFNoteClose(source);
        EXPECT_EQ(NSFNoteCreate(db, &source), 0);
        EXPECT_EQ(rt.appendTo(source, "Body", 49022), 0);
        // The document has to be stored before an import can find it by the UNID in the URL.
        EXPECT_EQ(NSFNoteUpdate(source, 0), 0);
        ORIGINATORID oid;
        NSFNoteGetInfo(source, _NOTE_OID, &oid);
        char unid[40];
        // The UNID is written as 32 hex digits, File before Note and in each the higher word
        // first.
        snprintf(unid, sizeof unid, "%08X%08X%08X%08X", (unsigned)oid.File.Innards[1],
                 (unsigned)oid.File.Innards[0], (unsigned)oid.Note.Innards[1], (unsigned)oid.Note.Innards[0]);
        OrvekRTItem reader(session.get());
        EXPECT_EQ(reader.ConnectBackend(source, "Body", 0), 0);
        // The body is loaded just to learn the item number and offset of the graphic, since the
        // URL names it by these.
        body_context* loaded = StoreItemsAndRecords(&reader, 0, 0, nullptr, 0, 1, NULLHANDLE, nullptr);
        std::string url;
        // A body that fails to load gives an empty URL, which the tests catch with ASSERT_FALSE.
        for (record_storage* n = loaded ? loaded->first_node : nullptr; n; n = n->next) {
            if (n->record_type != SIG_CD_GRAPHIC || !n->payload) continue;
            const graphic_payload* p = static_cast<const graphic_payload*>(n->payload);
            char place[64];
            // The item number is decimal and the offset hex: item 0 at offset 26 gives
            // "/Body/0.1a".
            snprintf(place, sizeof place, "/Body/%d.%x?OpenElement&FieldElemFormat=gif", (int)p->item_number,
                     (unsigned)p->offset);
            url = std::string("/images.nsf/0/") + unid + place;
            break;
        }
        // Freed after the URL has been put together, because the payload read above belongs to it.
        DeleteBodyContext(session.get(), loaded);
        return url;
    }
    NOTEHANDLE source = NULLHANDLE;
};

TEST_F(FieldGraphicTest, CopiesWithTheElementsAttributes) {
    // Both sources must end as the same run: the first has its bracket copied, the second, a bare
    // graphic, is wrapped in a new one. The records for alternate text, border, alignment and
    // identity come from the element's attributes.
    struct Case {
        const char* name;
        RichText rt;
        std::vector<WORD> expected;  // the copied run (hspace gives a border record's margin)
    } cases[] = {
        {"bracketed",
         RichText().pardef().pabref(1).para().image(1, 1, 1, kGif).text("after"),
         {SIG_CD_BEGIN, SIG_CD_GRAPHIC, SIG_CD_IMAGEHEADER, SIG_CD_IMAGESEGMENT, SIG_CD_ALTTEXT,
          SIG_CD_BORDERINFO, SIG_CD_VERTICALALIGN, SIG_CD_IDNAME, SIG_CD_END}},
        {"unbracketed",
         RichText().pardef().pabref(1).para().graphic().imageHeader(1, 1, 1, DWORD(kGif.size())).imageSegment(kGif)
             .text("after"),
         {SIG_CD_BEGIN, SIG_CD_GRAPHIC, SIG_CD_IMAGEHEADER, SIG_CD_IMAGESEGMENT, SIG_CD_ALTTEXT,
          SIG_CD_BORDERINFO, SIG_CD_VERTICALALIGN, SIG_CD_IDNAME, SIG_CD_END}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from a fresh item, so the search below cannot hit the graphic of the case before.
        Rebind();
        const std::string url = SourceURL(c.rt);
        ASSERT_FALSE(url.empty());
        Import("<p>x<img width='20' height='30' alt='pic' align='middle' hspace='4' src='" + url + "'></p>");
        int at = -1;
        for (size_t i = 0; i < records.size(); ++i)
            if (records[i].signature == SIG_CD_BEGIN && W(records[i], 4) == SIG_CD_GRAPHIC) {
                at = int(i);
                break;
            }
        ASSERT_GE(at, 0);
        // Together with the check before it, this keeps the indexing below within the records.
        ASSERT_LE(at + c.expected.size(), records.size());
        std::vector<WORD> run;
        for (size_t i = 0; i < c.expected.size(); ++i) run.push_back(records[at + i].signature);
        EXPECT_EQ(run, c.expected);
        // The fixed positions follow the expected run: the graphic comes right after BEGIN, the
        // vertical alignment at 6.
        const Rec& graphic = records[at + 1];
        // Width and height are the element's 20 and 30, not the 1 by 1 of the source's image
        // header.
        EXPECT_EQ(W(graphic, 8), 20);
        EXPECT_EQ(W(graphic, 10), 30);
        EXPECT_EQ(W(graphic, 24), 1);        // resized
        EXPECT_EQ(graphic.host[26], 2);      // version
        EXPECT_EQ(graphic.host[27] & 1, 1);  // size in pixels
        EXPECT_EQ(W(records[at + 6], 2), 1); // middle
        // A storage link would mean that the graphic was not found and the import fell back to a
        // link.
        EXPECT_EQ(Find(SIG_CD_STORAGELINK), nullptr);
    }
}

TEST_F(FieldGraphicTest, SpacingOfACopiedIdentityRecordFollowsTheElement) {
    const std::string url = SourceURL(RichText()
                                          .pardef()
                                          .pabref(1)
                                          .para()
                                          .begin(SIG_CD_GRAPHIC, 1)
                                          .graphic()
                                          .imageHeader(1, 1, 1, DWORD(kGif.size()))
                                          .imageSegment(kGif)
                                          .idName("", "", "", "", "hspace='5' vspace='2' ")
                                          .end(SIG_CD_GRAPHIC, 1));
    ASSERT_FALSE(url.empty());
    Import("<p>x<img hspace='7' src='" + url + "'></p>");
    const Rec* idname = Find(SIG_CD_IDNAME);
    ASSERT_NE(idname, nullptr);
    // The slice starts behind the fixed part at byte 26 and takes its length from the word at 12.
    // It meets the extra text directly because the source record's other four texts are empty.
    const std::string extra(idname->host.begin() + 26, idname->host.begin() + 26 + W(*idname, 12));
    EXPECT_NE(extra.find("hspace=\"7\""), std::string::npos) << extra;
    // The source had hspace 5 and vspace 2. The element gives hspace alone, so 7 replaces the 5,
    // and the vspace goes instead of being carried over.
    EXPECT_EQ(extra.find("vspace"), std::string::npos) << extra;

    // A spacing text longer than any spacing is cut to 32 characters.
    Rebind();
    Import("<p>x<img hspace='" + std::string(5000, '9') + "' src='" + url + "'></p>");
    idname = Find(SIG_CD_IDNAME);
    ASSERT_NE(idname, nullptr);
    const std::string cut(idname->host.begin() + 26, idname->host.begin() + 26 + W(*idname, 12));
    // The closing quote right after the 32nd digit shows that the text is cut and still properly
    // ended.
    EXPECT_NE(cut.find("hspace=\"" + std::string(32, '9') + "\""), std::string::npos) << cut;
    EXPECT_EQ(cut.find(std::string(33, '9')), std::string::npos);
}

TEST_F(FieldGraphicTest, UnknownAlignmentDropsTheVerticalRecordAndAZeroFloatIsDropped) {
    const std::string url = SourceURL(RichText()
                                          .pardef()
                                          .pabref(1)
                                          .para()
                                          .begin(SIG_CD_GRAPHIC, 1)
                                          .graphic()
                                          .imageHeader(1, 1, 1, DWORD(kGif.size()))
                                          .imageSegment(kGif)
                                          .raw(SIG_CD_VERTICALALIGN, {BYTE(SIG_CD_VERTICALALIGN), 4, 2, 0})
                                          .raw(SIG_CD_FLOAT, {BYTE(SIG_CD_FLOAT), 4, 0, 0})
                                          .end(SIG_CD_GRAPHIC, 1));
    ASSERT_FALSE(url.empty());
    // The source's record holds 2. An alignment with no vertical value ("center") removes it,
    // "middle" sets it to 1, and an element without align leaves the 2 as copied.
    struct Case {
        const char* align;
        int vertical;  // -1: no vertical-alignment record
    } cases[] = {{"center", -1}, {"middle", 1}, {nullptr, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.align ? c.align : "none");
        Rebind();
        Import(std::string("<p>x<img ") + (c.align ? std::string("align='") + c.align + "' " : "") + "src='" + url +
               "'></p>");
        const Rec* vertical = Find(SIG_CD_VERTICALALIGN);
        EXPECT_EQ(vertical ? W(*vertical, 2) : -1, c.vertical);
        // With "middle" the copied record is changed in place; a second one beside it would make
        // the count 2.
        EXPECT_EQ(Count(SIG_CD_VERTICALALIGN), c.vertical < 0 ? 0 : 1);
        // The source's zero float is dropped whatever the element's alignment.
        EXPECT_EQ(Find(SIG_CD_FLOAT), nullptr);
    }
}

TEST_F(FieldGraphicTest, AGraphicNotFoundBecomesAStorageLink) {
    const std::string url = SourceURL(RichText().pardef().pabref(1).para().image(1, 1, 1, kGif));
    ASSERT_FALSE(url.empty());
    // Keeps the database and document of a working URL and changes the place alone, to an item
    // number and offset where the source has no graphic.
    const std::string missing = url.substr(0, url.find("/Body/")) + "/Body/9.ffff?OpenElement&FieldElemFormat=gif";
    Import("<p>x<img src='" + missing + "'></p>");
    EXPECT_NE(Find(SIG_CD_STORAGELINK), nullptr);
    // The link stands in for the graphic as a whole: no part of the source's image is copied
    // beside it.
    EXPECT_EQ(Count(SIG_CD_IMAGEHEADER), 0);
}

}  // namespace
}  // namespace tolvo::test
