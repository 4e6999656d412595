// The object and copy fronts of a chunk: hotspot kinds and the refusals of
// what a kind cannot carry, layer positions, graphics from files below the
// import folder only (attached under a free name), note IDs given as text,
// and the types the resource and HTML fronts refuse.
#include <functional>

#include <vadav/attach.h>

#include "attach/files.h"
#include "edits_fixture.h"
#include "rich_text_soundness.h"

namespace tolvo::test {
namespace {

// Tests meet this code in two places: a refused hotspot returns kNotFound and leaves this value in
// error_detail, while AppendLayer and AppendRTItem return it directly.
constexpr WORD kBadValue = 20017;

// A one-pixel GIF.
const std::string kGif("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00,"
                       "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02" "D\x01\x00;",
                       43);

// Adds to the inherited note, item and session a way to start over within one test. Each
// table-driven case then edits a fresh body, and a body that stays equal shows that this very case
// wrote nothing.
class FrontObjectsTest : public ChunkEditTest {
protected:
    // The item is dropped before the note it was bound to is closed. The handle is nulled before
    // Bind, so that a Bind that stops early cannot leave a closed handle for the next call to
    // close again.
    void Rebind() {
        item.reset();
        if (note) NSFNoteClose(note);
        note = NULLHANDLE;
        Bind(RichText().pardef().pabref(1).text("intro"));
    }
    // Status 0 from the lookup counts as attached. The buffer only receives the external name,
    // which no test reads.
    bool Attached(const char* name) {
        char found[256];
        return ExternalFileNameFromInternal(note, name, 0, found) == 0;
    }
};

// Each accepted kind must change the body and leave its type and flags staged in the session. Each
// refused kind must leave the body as it was.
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
        // The session outlives the cases, so a type staged by the case before could otherwise pass
        // for the result of this one.
        session->internal->staged_hotspot_type = 0;
        auto chunk = Chunk("Everything");
        // The FileUpload case has a null value, on which strlen must not be called.
        const WORD length = c.value ? WORD(strlen(c.value)) : 0;
        EXPECT_EQ(chunk->AppendHotspot(c.type, c.value, length, nullptr, "Title", 5), c.expected);
        // Compares two booleans, so one line covers both directions: success must change the body
        // and a refusal must not.
        EXPECT_EQ(ItemValues(note, "Body") != before, c.expected == 0);
        if (c.expected == 0) {
            EXPECT_EQ(session->internal->staged_hotspot_type, c.kind);
            EXPECT_EQ(session->internal->staged_hotspot_flags, c.flags);
        } else if (strcmp(c.type, "Nothing") != 0) {
            EXPECT_EQ(chunk->error_detail, kBadValue);
        }
    }
}

// A request to leave the hotspot unfinished is refused whether it stands alone or behind another
// property, and whether it says Yes or '1'. The value No is accepted like an absent property.
TEST_F(FrontObjectsTest, AHotspotIsNeverLeftOpen) {
    const struct {
        const char* properties;
        WORD expected;
    } cases[] = {
        {"LeaveHotspotUnfinished=Yes", kNotFound},
        {"AddBorder=Yes LeaveHotspotUnfinished='1'", kNotFound},
        {"LeaveHotspotUnfinished=No", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.properties);
        Rebind();
        const std::vector<Bytes> before = ItemValues(note, "Body");
        auto chunk = Chunk("Everything");
        EXPECT_EQ(chunk->AppendHotspot("Popup Text", "shown", 5, c.properties, "Title", 5), c.expected);
        if (c.expected) {
            EXPECT_EQ(chunk->error_detail, kBadValue);
            EXPECT_EQ(ItemValues(note, "Body"), before);
        }
        // Checked after refusals and successes alike: the note must be well formed in both cases,
        // not just unchanged in the first.
        EXPECT_SOUND_NOTE(note);
    }
}

// The caller passes only the statement; the front supplies the Sub and End Sub lines around it.
TEST_F(FrontObjectsTest, AButtonScriptIsWrappedInAClickSub) {
    Rebind();
    auto chunk = Chunk("Everything");
    ASSERT_EQ(chunk->AppendHotspot("Button VidedaScript", "Print 1", 7, nullptr, nullptr, 0), 0);
    std::string all;
    // Joins the bytes of all records, so the search below need not know which record carries the
    // script.
    for (const Rec& r : Records()) all.append(r.host.begin(), r.host.end());
    EXPECT_NE(all.find("Sub Click(Source As Button)\nPrint 1\nEnd Sub"), std::string::npos);
    EXPECT_EQ(chunk->append_at_end, DWORD(CHUNK_APPEND));
}

// The first position is refused for a blank or a semicolon inside it, with the code both returned
// and kept in error_detail. Null and empty positions count as not given and are accepted.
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
    // A hide formula that does not compile refuses the layer.
    const std::vector<Bytes> one = ItemValues(note, "Body");
    // The position is valid here, so the formula alone causes the refusal, and the code differs
    // from the one for a bad position.
    EXPECT_EQ(chunk->AppendLayer("10px", nullptr, nullptr, nullptr, 1, nullptr, nullptr, "@(((", 4), 257);
    EXPECT_EQ(ItemValues(note, "Body"), one);
}

// Both files hold the same GIF bytes, so outside.gif can only be refused for where it lies and not
// for what it contains.
TEST_F(FrontObjectsTest, GraphicFilesComeOnlyFromTheImportFolder) {
    ASSERT_TRUE(data.writeFile("import/logo.gif", kGif));
    ASSERT_TRUE(data.writeFile("outside.gif", kGif));
    for (const char* properties : {"", "Attach=yes"}) {
        // Three ways out of the folder: climbing with "..", an absolute path to a system file, and
        // the absolute path of a file that the test itself has just written.
        for (const std::string& path : {std::string("../outside.gif"), std::string("/etc/passwd"),
                                        data.file("outside.gif")}) {
            SCOPED_TRACE(path + " " + properties);
            Rebind();
            const std::vector<Bytes> before = ItemValues(note, "Body");
            auto chunk = Chunk("Everything");
            EXPECT_EQ(chunk->AppendGraphic("FILE", path.c_str(), properties), kBadPath);
            EXPECT_EQ(ItemValues(note, "Body"), before);
            // With Attach=yes the file would be attached to the note as well, so the path has to
            // be refused before that step and not only before the body is written.
            EXPECT_FALSE(NSFItemIsPresent(note, "$FILE", 5));
        }
    }
    Rebind();
    auto chunk = Chunk("Everything");
    const std::vector<Bytes> before = ItemValues(note, "Body");
    // ATTACHMENT and BUFFER answer 0 yet add nothing, unlike the unknown kind PICTURE, which
    // answers kNotFound. The single comparison at the end covers all three calls.
    EXPECT_EQ(chunk->AppendGraphic("ATTACHMENT", "x", nullptr), 0);
    EXPECT_EQ(chunk->AppendGraphic("BUFFER", "x", nullptr), 0);
    EXPECT_EQ(chunk->AppendGraphic("PICTURE", "x", nullptr), kNotFound);
    EXPECT_EQ(ItemValues(note, "Body"), before);
}

// Generated names run Att0, Att1 and so on, with the extension of the file. Att0.gif is taken
// beforehand, so Att1.gif must be chosen, and the missing Att2.gif shows that the search stopped
// there.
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

// The NT prefix is optional, digits may be in either case and leading zeros do not count, so
// several spellings give 0x12A. Null, empty, overlong and non-hexadecimal texts give false.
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
        // After a failure the value of id is left unchecked, so callers should go by the returned
        // bool.
        if (c.ok) {
            EXPECT_EQ(id, c.id) << c.text;
        }
    }
    Rebind();
    auto chunk = Chunk("Everything");
    // Three failures, three codes: a note ID text that does not parse gives kItemNotFound, an
    // empty database name kBadValue, and a note without the named item kNotFound.
    EXPECT_EQ(chunk->AppendRTItem("", kDatabase, "00000000000000012", "Body"), kItemNotFound);
    // The loop's local id is out of scope here, so this is the inherited ID of the test note,
    // passed as a number and not as text.
    EXPECT_EQ(chunk->AppendRTItem("", "", NOTEID(id), "Body"), kBadValue);
    EXPECT_EQ(chunk->AppendRTItem("", kDatabase, NOTEID(id), "NoSuchItem"), kNotFound);
}

// Unknown types answer kNotFound and paths that climb out answer kBadPath, while URL, NONE and an
// empty subform name answer 0 without adding anything.
TEST_F(FrontObjectsTest, ResourceAndHTMLTypesAndPackages) {
    Rebind();
    const std::vector<Bytes> before = ItemValues(note, "Body");
    auto chunk = Chunk("Everything");
    EXPECT_EQ(chunk->AppendResource("FILE", "logo.gif", nullptr, 0), kNotFound);
    EXPECT_EQ(chunk->AppendHTML("Picture", "x", nullptr), kNotFound);
    EXPECT_EQ(chunk->AppendHTML("URL", "http://x/", nullptr), 0);
    EXPECT_EQ(chunk->AppendHTML("NONE", nullptr, nullptr), 0);
    // The inline HTML itself is valid, but the bad package path must keep all of it out of the
    // body.
    EXPECT_EQ(chunk->AppendHTML("Inline", "<p>x</p>", "Package=../a.zip"), kBadPath);
    EXPECT_EQ(chunk->AppendHTML("FILE", "../a.html", nullptr), kBadPath);
    EXPECT_EQ(chunk->AppendSubformBody(""), 0);
    // One comparison for every call above: whatever they answered, none may have written to the
    // body.
    EXPECT_EQ(ItemValues(note, "Body"), before);
    // The counterpart to the checks above: a plain inline text does change the body, so the
    // comparison is able to notice an addition.
    ASSERT_EQ(chunk->AppendHTML("Inline", "<p>added</p>", nullptr), 0);
    EXPECT_NE(ItemValues(note, "Body"), before);
}


// Language names match in any case but only as a whole, so "Formula Action" is a bad argument
// although it starts with a valid name. A formula that does not compile gives kBadValue instead.
TEST_F(FrontObjectsTest, ImageHotspotLanguagesAndFormulas) {
    struct Case {
        const char* type;
        const char* value;
        WORD length;
        WORD expected;
        bool added;
    } cases[] = {
        {"Formula", "\"a.htm\"", 0, 0, true},  // a length of 0: the whole text
        {"VidedaScript", "Print 1", 7, 0, true},
        {"javascript", "go()", 4, 0, true},
        {"Formula Action", "1", 1, kBadArgument, false},  // compared whole
        {"Picture", "1", 1, kBadArgument, false},
        {nullptr, "1", 1, kBadArgument, false},
        {"FORMULA", "@(((", 4, kBadValue, false},
        {"FORMULA", nullptr, 0, 0, true},  // an area without an action
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type ? c.type : "(null)");
        // The same steps as Rebind, written out because this test needs a body that contains an
        // image.
        item.reset();
        if (note) NSFNoteClose(note);
        note = NULLHANDLE;
        RichText rt;
        rt.pardef().pabref(1).text("intro");
        rt.image(CDIMAGETYPE_GIF, 20, 10, Bytes(40, 7));
        Bind(rt);
        const std::vector<Rec> before = Records();
        auto chunk = Chunk("Graphic 1");
        EXPECT_EQ(chunk->SetImageHotspot(c.type, c.value, c.length, "Href='a.htm'", nullptr, 0), c.expected);
        const std::vector<Rec> after = Records();
        EXPECT_EQ(Count(after, SIG_CD_AREAELEMENT), c.added ? 1 : 0);
        // A refusal must keep the sequence of records; this compares their signatures, not their
        // bytes.
        if (!c.added) {
            EXPECT_EQ(Signatures(after), Signatures(before));
        }
        // Staged kind and properties are checked after refusals too. The properties belong to the
        // caller and must not stay in the session once the call has returned.
        EXPECT_EQ(session->internal->staged_hotspot_kind, 0u);
        EXPECT_EQ(session->operation_properties, nullptr);
    }
}

// Each front gets its source as an object already at hand, not by database and note ID, and the
// test checks on which side of "intro" the copied text lands.
TEST_F(FrontObjectsTest, ItemsAndChunksAtHandAreAppendedOrInserted) {
    // The source: another note's Body.
    NOTEHANDLE other = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(db, &other), 0);
    ASSERT_EQ(RichText().pardef().pabref(1).text("copied").appendTo(other, "Body"), 0);
    ASSERT_EQ(NSFNoteUpdate(other, 0), 0);
    OrvekRTItem source(session.get());
    ASSERT_EQ(source.ConnectBackend(other, "Body", 0), 0);

    using Front = std::function<WORD(OrvekRTChunk*)>;
    struct Case {
        const char* name;
        Front front;
        WORD expected;
        int copiedAt;  // -1: before "intro", 1: after it, 0: not copied
    };
    // Never connected to a note, which is what the fronts must detect.
    OrvekRTItem unconnected(session.get());
    std::unique_ptr<OrvekRTChunk> all(source.DefineChunk("Everything"));
    // The source body has no table, so this is a chunk object that exists but covers nothing. It
    // gives kItemNotFound, where a null chunk gives kBadValue.
    std::unique_ptr<OrvekRTChunk> none(source.DefineChunk("Table 1"));
    // The lambdas capture by reference, so source, unconnected and both chunks must live until the
    // loop has ended. The casts on nullptr pick the overload that takes an object.
    const Case cases[] = {
        {"append item", [&](OrvekRTChunk* c) { return c->AppendRTItem(&source); }, 0, 1},
        {"insert item", [&](OrvekRTChunk* c) { return c->InsertRTItem(&source); }, 0, -1},
        {"unconnected item", [&](OrvekRTChunk* c) { return c->AppendRTItem(&unconnected); }, kBadValue, 0},
        {"no item", [&](OrvekRTChunk* c) { return c->AppendRTItem(static_cast<OrvekRTItem*>(nullptr)); }, kBadValue, 0},
        {"append chunk", [&](OrvekRTChunk* c) { return c->AppendRTChunk(all.get(), 0); }, 0, 1},
        {"insert chunk", [&](OrvekRTChunk* c) { return c->InsertRTChunk(all.get(), 1); }, 0, -1},
        {"empty chunk", [&](OrvekRTChunk* c) { return c->AppendRTChunk(none.get(), 0); }, kItemNotFound, 0},
        {"no chunk", [&](OrvekRTChunk* c) { return c->AppendRTChunk(static_cast<OrvekRTChunk*>(nullptr), 0); }, kBadValue, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rebind();
        const std::vector<Bytes> before = ItemValues(note, "Body");
        auto chunk = Chunk("Everything");
        EXPECT_EQ(c.front(chunk.get()), c.expected);
        EXPECT_EQ(chunk->append_at_end, DWORD(CHUNK_APPEND));
        // The source note is staged in the session during the copy and must be cleared on every
        // outcome, or a later append could find a handle that has since been closed.
        EXPECT_EQ(session->internal->append_source_note, NOTEHANDLE(NULLHANDLE));
        ASSERT_EQ(NSFNoteUpdate(note, 0), 0);
        const std::vector<Rec> stored = Records(true);
        const int copied = FindText(stored, "copied"), intro = FindText(stored, "intro");
        ASSERT_GE(intro, 0);
        if (!c.copiedAt) {
            EXPECT_EQ(copied, -1);
            EXPECT_EQ(ItemValues(note, "Body"), before);
        } else {
            ASSERT_GE(copied, 0);
            // Again two booleans: 1 asks for "copied" behind "intro", -1 for the opposite.
            EXPECT_EQ(copied > intro, c.copiedAt > 0);
        }
    }
    // Chunks go first, then what the item holds, then the note. The item object itself is
    // destroyed only at the end of the test, after its note is closed, so it is cleaned up while
    // the note is still open.
    all.reset();
    none.reset();
    source.CleanupTraces();
    NSFNoteClose(other);
}

TEST_F(FrontObjectsTest, FlaggedFrontsAndFieldSwitches) {
    Rebind();
    auto chunk = Chunk("Everything");
    // Text alone: nothing for the icon or graphic fronts to change.
    EXPECT_EQ(chunk->RefreshAttachmentIcon(1, "HorizIcon=yes"), 0);
    EXPECT_EQ(chunk->ResetGraphicDimensions(0, nullptr), 0);
    EXPECT_EQ(session->operation_properties, nullptr);
    EXPECT_EQ(FindText(Records(), "intro"), FindText(Records(true), "intro"));
    EXPECT_EQ(chunk->SwitchRTFieldToNotSaveAsMIME(nullptr), kNotFound);
    EXPECT_EQ(chunk->SwitchRTFieldToNotSaveAsMIME(""), kNotFound);
    EXPECT_EQ(chunk->SwitchRTFieldToNotSaveAsMIME("Body"), 0);
    // The message text into the caller's buffer, never past its size.
    strcpy(session->message_buffer, "stale");
    // Room for three characters and the terminator, so a longer message has to be cut and still
    // terminated.
    char result[4] = "xyz";
    EXPECT_EQ(chunk->SwitchRTFieldsToHTMLEditor(0, nullptr, result, sizeof result), 0);
    EXPECT_LT(strlen(result), sizeof result);
    // What arrives must be the beginning of the session's message, however short the cut.
    EXPECT_EQ(std::string(result), std::string(session->message_buffer).substr(0, strlen(result)));
    EXPECT_EQ(chunk->SwitchRTFieldsToHTMLEditor(0, nullptr, nullptr, 0), 0);
    EXPECT_GE(FindText(Records(), "intro"), 0);
}

TEST_F(FrontObjectsTest, AlterMIMERunsNothingAndSavesWhenAsked) {
    Rebind();
    const std::vector<Bytes> before = ItemValues(note, "Body");
    auto chunk = Chunk("Everything");
    // A value the call would not produce by chance, so the 0 below shows that the status is really
    // reset.
    chunk->status = 77;
    chunk->AlterMIME(2392, 0, 0, 0, 0, "intro", "changed", "Text 1", nullptr);
    EXPECT_EQ(chunk->status, 0);
    // "Text 1" was passed as another chunk definition, yet the chunk keeps its own.
    EXPECT_STREQ(chunk->definition, "Everything");
    EXPECT_EQ(ItemValues(note, "Body"), before);
    // AutoSave: the note is updated.
    NSFItemSetText(note, "Marker", "held", MAXWORD);
    item->auto_save = 1;
    chunk->AlterMIME(2392, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    // Switched off again so that the calls further down do not save.
    item->auto_save = 0;
    EXPECT_EQ(chunk->status, 0);
    NOTEHANDLE stored = NULLHANDLE;
    ASSERT_EQ(NSFNoteOpen(db, id, 0, &stored), 0);
    EXPECT_TRUE(NSFItemIsPresent(stored, "Marker", 6));
    NSFNoteClose(stored);

    // The item's own passes (link matching) tell an item stored as MIME
    // through AlterMIME: the replacement that would change "intro" runs not.
    const std::vector<Bytes> kept = ItemValues(note, "Body");
    item->internal->container_type = 3;
    chunk->status = 77;
    // Goes through the item's own operation and not the chunk's front, to show that this route
    // also stops for such an item.
    EXPECT_EQ(ItemChunkOps().alter(chunk.get(), 2392, 0, "intro", "changed"), 0);
    EXPECT_EQ(chunk->status, 0);
    EXPECT_EQ(ItemValues(note, "Body"), kept);
    EXPECT_GE(FindText(Records(), "intro"), 0);
}

}  // namespace
}  // namespace tolvo::test
