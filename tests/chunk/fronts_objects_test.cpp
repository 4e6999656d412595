// The object and copy fronts of a chunk: hotspot kinds and the refusals of
// what a kind cannot carry, layer positions, graphics from files below the
// import folder only (attached under a free name), note IDs given as text,
// and the types the resource and HTML fronts refuse.
#include <vadav/attach.h>

#include "edits_fixture.h"

namespace tolvo::test {
namespace {

constexpr WORD kBadValue = 20017;

// A one-pixel GIF.
const std::string kGif("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00,"
                       "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02" "D\x01\x00;",
                       43);

class FrontObjectsTest : public ChunkEditTest {
protected:
    void Rebind() {
        item.reset();
        if (note) NSFNoteClose(note);
        note = NULLHANDLE;
        Bind(RichText().pardef().pabref(1).text("intro"));
    }
    bool Attached(const char* name) {
        char found[256];
        return SessionHooks().attachment_stored_name(note, name, 0, found) == 0;
    }
};

TEST_F(FrontObjectsTest, HotspotKindsAndRefusals) {
    struct Case {
        const char* type;
        const char* value;
        WORD expected;
        WORD kind;    // staged for the builder when made
        DWORD flags;
    } cases[] = {
        {"ActionButton", "1", 0, 2, 0x10},
        {"Button VidedaScript", "Print 1", 0, 3, 0x100},
        {"Popup Text", "shown", 0, 1, 0},
        {"ComputedText", "@Now", 0, 1, 0x40010},
        {"Popup VidedaScript", "x", kNotFound, 0, 0},
        {"MouseOver JavaScript", "x", kNotFound, 0, 0},
        {"Subform", "Header", kNotFound, 0, 0},      // on a document's item
        {"FileUpload", nullptr, kNotFound, 0, 0},
        {"Nothing", "x", kNotFound, 0, 0},
        {"Action Formula", "@(((", kNotFound, 0, 0},  // does not compile
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        Rebind();
        const std::vector<Bytes> before = ItemValues(note, "Body");
        session->internal->staged_hotspot_type = 0;
        auto chunk = Chunk("Everything");
        const WORD length = c.value ? WORD(strlen(c.value)) : 0;
        EXPECT_EQ(chunk->AppendHotspot(c.type, c.value, length, nullptr, "Title", 5), c.expected);
        EXPECT_EQ(ItemValues(note, "Body") != before, c.expected == 0);
        if (c.expected == 0) {
            EXPECT_EQ(session->internal->staged_hotspot_type, c.kind);
            EXPECT_EQ(session->internal->staged_hotspot_flags, c.flags);
        } else if (strcmp(c.type, "Nothing") != 0) {
            EXPECT_EQ(chunk->error_detail, kBadValue);
        }
    }
}

TEST_F(FrontObjectsTest, AButtonScriptIsWrappedInAClickSub) {
    Rebind();
    auto chunk = Chunk("Everything");
    ASSERT_EQ(chunk->AppendHotspot("Button VidedaScript", "Print 1", 7, nullptr, nullptr, 0), 0);
    std::string all;
    for (const Rec& r : Records()) all.append(r.host.begin(), r.host.end());
    EXPECT_NE(all.find("Sub Click(Source As Button)\nPrint 1\nEnd Sub"), std::string::npos);
    EXPECT_EQ(chunk->append_at_end, DWORD(CHUNK_APPEND));
}

TEST_F(FrontObjectsTest, LayerPositionsWithBlanksOrSemicolonsAreRefused) {
    for (const char* top : {"1 px", "1;px"}) {
        Rebind();
        const std::vector<Bytes> before = ItemValues(note, "Body");
        auto chunk = Chunk("Everything");
        EXPECT_EQ(chunk->AppendLayer(top, nullptr, nullptr, nullptr, 1, nullptr, nullptr, nullptr, 0), kBadValue);
        EXPECT_EQ(chunk->error_detail, kBadValue);
        EXPECT_EQ(ItemValues(note, "Body"), before);
    }
    Rebind();
    auto chunk = Chunk("Everything");
    const std::vector<Bytes> before = ItemValues(note, "Body");
    EXPECT_EQ(chunk->AppendLayer(nullptr, "", nullptr, nullptr, 1, nullptr, nullptr, nullptr, 0), 0);
    EXPECT_NE(ItemValues(note, "Body"), before);
    EXPECT_EQ(chunk->AppendLayer("10px", nullptr, nullptr, nullptr, 1, nullptr, nullptr, "@(((", 4), 257);
}

TEST_F(FrontObjectsTest, GraphicFilesComeOnlyFromTheImportFolder) {
    ASSERT_TRUE(data.writeFile("import/logo.gif", kGif));
    ASSERT_TRUE(data.writeFile("outside.gif", kGif));
    for (const char* properties : {"", "Attach=yes"}) {
        for (const std::string& path : {std::string("../outside.gif"), std::string("/etc/passwd"),
                                        data.file("outside.gif")}) {
            SCOPED_TRACE(path + " " + properties);
            Rebind();
            const std::vector<Bytes> before = ItemValues(note, "Body");
            auto chunk = Chunk("Everything");
            EXPECT_EQ(chunk->AppendGraphic("FILE", path.c_str(), properties), kBadPath);
            EXPECT_EQ(ItemValues(note, "Body"), before);
            EXPECT_FALSE(NSFItemIsPresent(note, "$FILE", 5));
        }
    }
    Rebind();
    auto chunk = Chunk("Everything");
    const std::vector<Bytes> before = ItemValues(note, "Body");
    EXPECT_EQ(chunk->AppendGraphic("ATTACHMENT", "x", nullptr), 0);
    EXPECT_EQ(chunk->AppendGraphic("BUFFER", "x", nullptr), 0);
    EXPECT_EQ(chunk->AppendGraphic("PICTURE", "x", nullptr), kNotFound);
    EXPECT_EQ(ItemValues(note, "Body"), before);
}

TEST_F(FrontObjectsTest, AnAttachedGraphicTakesTheFirstFreeName) {
    ASSERT_TRUE(data.writeFile("import/logo.gif", kGif));
    Rebind();
    const std::string file = data.file("import/logo.gif");
    ASSERT_EQ(NSFNoteAttachFile(note, "$FILE", 5, file.c_str(), "logo.gif", 0), 0);
    ASSERT_EQ(NSFNoteAttachFile(note, "$FILE", 5, file.c_str(), "Att0.gif", 0), 0);
    auto chunk = Chunk("Everything");
    chunk->AppendGraphic("FILE", "logo.gif", "Attach=yes");
    EXPECT_TRUE(Attached("Att1.gif"));
    EXPECT_FALSE(Attached("Att2.gif"));
}

TEST_F(FrontObjectsTest, NoteIdsAsText) {
    struct Case {
        const char* text;
        bool ok;
        NOTEID id;
    } cases[] = {
        {"NT0000012A", true, 0x12A}, {"0000012A", true, 0x12A}, {"12a", true, 0x12A},
        {"NT000000000000012A", true, 0x12A}, {"XT000000000000012A", false, 0},
        {"00000000000000012", false, 0},  // 17 characters
        {"", false, 0}, {"NTxyz", false, 0}, {nullptr, false, 0},
    };
    for (const Case& c : cases) {
        NOTEID id = 0;
        EXPECT_EQ(OrvekRTChunk::NoteIdFromText(c.text, &id), c.ok) << (c.text ? c.text : "(null)");
        if (c.ok) {
            EXPECT_EQ(id, c.id) << c.text;
        }
    }
    Rebind();
    auto chunk = Chunk("Everything");
    EXPECT_EQ(chunk->AppendRTItem("", kDatabase, "00000000000000012", "Body"), kItemNotFound);
    EXPECT_EQ(chunk->AppendRTItem("", "", NOTEID(id), "Body"), kBadValue);
    EXPECT_EQ(chunk->AppendRTItem("", kDatabase, NOTEID(id), "NoSuchItem"), kNotFound);
}

TEST_F(FrontObjectsTest, ResourceAndHTMLTypesAndPackages) {
    Rebind();
    const std::vector<Bytes> before = ItemValues(note, "Body");
    auto chunk = Chunk("Everything");
    EXPECT_EQ(chunk->AppendResource("FILE", "logo.gif", nullptr, 0), kNotFound);
    EXPECT_EQ(chunk->AppendHTML("Picture", "x", nullptr), kNotFound);
    EXPECT_EQ(chunk->AppendHTML("URL", "http://x/", nullptr), 0);
    EXPECT_EQ(chunk->AppendHTML("NONE", nullptr, nullptr), 0);
    EXPECT_EQ(chunk->AppendHTML("Inline", "<p>x</p>", "Package=../a.zip"), kBadPath);
    EXPECT_EQ(chunk->AppendHTML("FILE", "../a.html", nullptr), kBadPath);
    EXPECT_EQ(chunk->AppendSubformBody(""), 0);
    EXPECT_EQ(ItemValues(note, "Body"), before);
    ASSERT_EQ(chunk->AppendHTML("Inline", "<p>added</p>", nullptr), 0);
    EXPECT_NE(ItemValues(note, "Body"), before);
}

}  // namespace
}  // namespace tolvo::test
