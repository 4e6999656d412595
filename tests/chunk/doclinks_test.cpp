// Doclink rewriting: links selected by the filter, their values replaced,
// and each link written again as a self-contained record.
#include "edits_fixture.h"
#include "records/links.h"

namespace tolvo::test {
namespace {

// Rewrites doclinks in rich text bound to a note, then reads the resulting records back byte by
// byte. The session's doclinks state carries the filter (from) and the replacements (to), so it
// has to be set before Run starts the operation and cleared between cases. Links() picks the link
// records out of the item and TextAt() decodes their strings. The last test changes a link through
// a chunk's properties instead of the session state.
class DoclinkTest : public ChunkEditTest {
protected:
    void TearDown() override {
        session->doclinks.from = {};
        session->doclinks.to = {};
        ChunkEditTest::TearDown();
    }
    std::vector<Rec> Links() {
        std::vector<Rec> out;
        for (const Rec& r : Records())
            if (r.signature == SIG_CD_LINKEXPORT2) out.push_back(r);
        return out;
    }
    // The strings start after a 4-byte header and the 40-byte NOTELINK, and each is stepped over
    // with its NUL. With "doc" and "oldserver" the hint starts at 44 + 4 = 48 and an anchor at 48
    // + 10 = 58. A link without an anchor ends there, which gives an empty text.
    static std::string TextAt(const Rec& r, int nth) {  // comment 0, hint 1, anchor 2
        size_t at = 44;
        for (int i = 0; i < nth && at < r.host.size(); ++i)
            at += strnlen(reinterpret_cast<const char*>(r.host.data()) + at, r.host.size() - at) + 1;
        if (at >= r.host.size()) return "";
        return std::string(reinterpret_cast<const char*>(r.host.data()) + at,
                           strnlen(reinterpret_cast<const char*>(r.host.data()) + at, r.host.size() - at));
    }
};

TEST_F(DoclinkTest, ANewServerHintRewritesEveryLinkThatMatches) {
    NOTELINK link{};
    // A recognizable value inside the NOTELINK, looked for again after the rewrite.
    link.Note.File.Innards[0] = 9;
    struct Case {
        int filter;  // -1 none, 3 comment, 4 hint
        const char* value;
        bool rewritten;
    };
    // Without a filter every link matches. The comment is compared with its case, so "DOC" does
    // not select "doc".
    const Case cases[] = {{-1, "", true}, {3, "DOC", false}, {3, "doc", true}, {4, "OLDSERVER", true}};
    for (const Case& c : cases) {
        RichText rt;
        rt.pardef().pabref(1).text("a ").linkExport2(link, "doc", "oldserver").text(" b ");
        rt.linkExport2(link, "doc", "oldserver", "Place").text(" c");
        if (item) {
            // The item of the previous round is released before the note it was bound to is
            // closed; the first round has neither.
            item.reset();
            NSFNoteClose(note);
            note = NULLHANDLE;
        }
        Bind(rt);
        // Reset in each round, or the filter of the previous case would still narrow this one.
        session->doclinks.from = {};
        if (c.filter == 3) session->doclinks.from.from_popup = c.value;
        if (c.filter == 4) session->doclinks.from.from_hint = c.value;
        // The value alone is not the whole filter: the 'Y' in the slot with the same number marks
        // it as in use.
        if (c.filter >= 0) session->doclinks.from.from_doclink[c.filter] = 'Y';
        session->doclinks.to = {};
        session->doclinks.to.to_doclink[4] = 'Y';
        session->doclinks.to.to_hint = "NewServer";
        // The operation returns 0 even when the filter selects no link, so only the hints read
        // below tell the cases apart.
        ASSERT_EQ(Run("Everything", 2362, 0), 0);
        const std::vector<Rec> links = Links();
        ASSERT_EQ(links.size(), 2u);
        for (const Rec& r : links) EXPECT_EQ(TextAt(r, 1), c.rewritten ? "NewServer" : "oldserver") << c.value;
        if (!c.rewritten) continue;
        // 46 + texts; the anchor adds its NUL; the header gives the odd size, the record is padded.
        EXPECT_EQ(Word(links[0].host.data() + 2), 46 + 3 + 9);
        EXPECT_EQ(links[0].host.size(), 58u);
        EXPECT_EQ(Word(links[1].host.data() + 2), 46 + 3 + 9 + 5 + 1);
        EXPECT_EQ(links[1].host.size(), 64u);
        EXPECT_EQ(TextAt(links[1], 2), "Place");
        // The note's id follows the 8-byte file id and the 16-byte view id in the NOTELINK, hence
        // offset 24 after the 4-byte header.
        EXPECT_EQ(Dword(links[1].host.data() + 4 + 24), 9u);  // the NOTELINK kept
    }
}

TEST_F(DoclinkTest, TheRepairLeavesExportedLinksAsTheyAre) {
    NOTELINK link{};
    RichText rt;
    rt.pardef().pabref(1).text("a ").linkExport2(link, "doc", "server").text(" b");
    Bind(rt);
    const std::vector<Rec> before = Records();
    session->doclinks.to.to_doclink[4] = 'Y';
    session->doclinks.to.to_hint = "Other";
    // The same replacement without a filter rewrites links in the test above; here the added
    // argument 2828 makes the operation leave every record byte for byte as it was.
    ASSERT_EQ(Run("Everything", 2362, 0, 2828), 0);
    const std::vector<Rec> after = Records();
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].host, before[i].host);
}

// The link properties of a doclink chunk set its link: each value replaces
// its own part, and one that does not parse is refused with the link as it was.
TEST_F(DoclinkTest, LinkPropertiesSetTheLink) {
    NOTELINK link{};
    link.Note.File.Innards[0] = 9;
    const struct {
        const char* name;
        const char* value;
        BOOL set;
        const char* reads;
    } cases[] = {
        {"LinkHintServer", "Srv/Grüße", 1, "Srv/Grüße"},
        {"LinkAnchorText", "Place", 1, "Place"},
        {"LinkNoteUniversalID", "0123456789ABCDEF0123456789ABCDEF", 1, "0123456789ABCDEF0123456789ABCDEF"},
        {"LinkViewUniversalID", "FEDCBA9876543210FEDCBA9876543210", 1, "FEDCBA9876543210FEDCBA9876543210"},
        {"LinkNoteUniversalID", "not a unid", 0, nullptr},
        {"LinkReplicaID", "xyz", 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.value);
        RichText rt;
        rt.pardef().pabref(1).text("a ").begin(SIG_CD_LINKEXPORT2).linkExport2(link, "doc", "oldserver");
        rt.end(SIG_CD_LINKEXPORT2).text(" b");
        if (item) {
            item.reset();
            NSFNoteClose(note);
            note = NULLHANDLE;
        }
        Bind(rt);
        const std::vector<Rec> before = Records();
        auto chunk = Chunk("Doclink 1");
        ASSERT_TRUE(chunk);
        EXPECT_EQ(chunk->SetPropertyText(c.name, c.value, 0), c.set);
        // A null reads marks a value that must be refused; there the sequence of record signatures
        // has to be unchanged.
        if (c.reads) {
            char out[256] = "";
            chunk->GetPropertyText(c.name, out, sizeof out);
            EXPECT_STREQ(out, c.reads);
        } else {
            EXPECT_EQ(Signatures(Records()), Signatures(before));
        }
        // Accepted or refused, the item still holds exactly one link record, so setting a property
        // neither adds a second link nor drops the first.
        EXPECT_EQ(Links().size(), 1u);
    }
}

}  // namespace
}  // namespace tolvo::test
