// The import's entry points through the chunk engine's HTML operation and
// directly: options read into the context, statuses, what lands in the item
// and what a failed import leaves alone.
#include <cstring>
#include <string>

#include <vadav/item.h>

#include "../chunk/item_fixture.h"
#include "import/walk.h"
#include "records/chunkproc.h"
#include "import/entry.h"
#include "import/import.h"
#include "session/lmbcs.h"
#include "records/rtitem_fields.h"

namespace tolvo::test {
namespace {

// Import runs the whole path through a chunk of the item, while Options stops after the options
// are read so that the context can be examined. Each test starts from an item holding one
// paragraph, "first".
class HTMLEntryTest : public ChunkItemTest {
protected:
    void SetUp() override {
        ChunkItemTest::SetUp();
        InstallImportWalks();  // another suite may have cleared them
        Bind(RichText().pardef().pabref(1).para().text("first"));
    }
    // Operation 2448 with a1 3 on the whole item.
    STATUS Import(const std::string& html, const char* options = "", WORD* warning = nullptr) {
        auto chunk = Chunk("Everything");
        // Differs from 0 and from the expected statuses, so a chunk that could not be made fails
        // the calling test.
        if (!chunk) return 0xFFFF;
        STATUS status = chunk->AlterRichText(2448, 3, 0, 0, 0, html.c_str(), options, nullptr, nullptr);
        // The detail belongs to the chunk, which is gone once this method returns, and it is read
        // whether or not the call succeeded.
        if (warning) *warning = chunk->error_detail;
        return status;
    }
    // The options an Inline import leaves in a context: a phase-2 import of
    // an empty document keeps the context's fields readable afterwards.
    HTMLImportContext Options(const char* options, ImportEntry entry = ImportEntry::kInline) {
        // Session and item are the parts of the state filled in here, so reading options needs no
        // chunk.
        chunkproc_info state{};
        state.session = session.get();
        state.generation.item = item.get();
        HTMLImportContext context{};
        context.session = session.get();
        EXPECT_EQ(ReadImportOptions(&context, &state, options, entry), 0);
        // Copied before the release so that the plain fields can still be read. The two text
        // pointers are cleared because ReleaseImportOptions runs before the caller gets the copy;
        // the prefix survives as a string in the fixture.
        HTMLImportContext copy = context;
        copy.resource_prefix = nullptr;
        copy.blank_alt_text = nullptr;
        prefix = context.resource_prefix ? context.resource_prefix : "";
        ReleaseImportOptions(&context);
        return copy;
    }
    // The resource prefix of the latest context read, held here because the context's own text is
    // released.
    std::string prefix;
};

// Used in failure messages; the brackets show where one run ends and the next begins, as in
// "[hello ][world]".
std::string Texts(const std::vector<Rec>& records) {
    std::string out;
    for (const Rec& r : records)
        if (r.signature == SIG_CD_TEXT) out += "[" + r.text() + "]";
    return out;
}

TEST_F(HTMLEntryTest, TextImportWritesItsRunsIntoTheItem) {
    ASSERT_EQ(Import("<p>hello <b>world</b></p>"), 0);
    // The note is stored before its records are read back.
    ASSERT_EQ(NSFNoteUpdate(note, 0), 0);
    const std::vector<Rec> stored = Records(true);
    // The run keeps its trailing blank, and the change to bold starts a new run.
    EXPECT_GE(FindText(stored, "hello "), 0) << Texts(stored);
    const int bold = FindText(stored, "world");
    // Fatal, because the result is used as an index and is negative when the text is not found.
    ASSERT_GE(bold, 0) << Texts(stored);
    // The font ID starts at byte 4 of a text record with the face, followed by the attribute byte.
    // Masking it leaves other attributes free.
    EXPECT_EQ(stored[bold].host[5] & ISBOLD, ISBOLD);
}

TEST_F(HTMLEntryTest, AppendHTMLWritesThroughTheItemsChunk) {
    ASSERT_EQ(AppendHTML(item.get(), "<p>x</p><p>appended</p>", ""), 0);
    EXPECT_GE(FindText(Records(), "appended"), 0);
    EXPECT_EQ(AppendHTML(item.get(), nullptr, ""), kUnusable);
    // Never connected to a note, so valid HTML is refused with a status different from that of
    // null text.
    OrvekRTItem loose(session.get());
    EXPECT_EQ(AppendHTML(&loose, "<p>x</p>", ""), kNotConnected);
}

TEST_F(HTMLEntryTest, FileAndBodySources) {
    ASSERT_TRUE(data.writeFile("import/page.htm", "<html><body><p>x</p><p>from file</p></body></html>"));
    auto chunk = Chunk("Everything");
    ASSERT_TRUE(chunk);
    // The second argument chooses the source: 1 reads a file, 3 takes the text passed in, 4 uses
    // the item's own content. "page.htm" is found although it was written as import/page.htm, so
    // the name is taken relative to that folder.
    ASSERT_EQ(chunk->AlterRichText(2448, 1, 0, 0, 0, "page.htm", "Korbane=No", nullptr, nullptr), 0);
    EXPECT_GE(FindText(Records(), "from file"), 0);
    // The chunk belongs to the item that is replaced next, so it is dropped first, then the item,
    // then its note.
    chunk.reset();

    item.reset();
    NSFNoteClose(note);
    note = NULLHANDLE;
    Bind(RichText().pardef().pabref(1).para().text("<p>x</p><p>from body</p>"));
    chunk = Chunk("Everything");
    ASSERT_TRUE(chunk);
    // The text may be null here because the HTML is the item's own text.
    EXPECT_EQ(chunk->AlterRichText(2448, 4, 0, 0, 0, nullptr, "", nullptr, nullptr), 0);
    EXPECT_GE(FindText(Records(), "from body"), 0);
}

TEST_F(HTMLEntryTest, FailuresLeaveTheItemAndSayWhy) {
    std::string deep;
    for (int i = 0; i < 10; ++i) deep += "<table><tr><td>";
    deep += "x";
    for (int i = 0; i < 10; ++i) deep += "</td></tr></table>";
    // One snapshot serves all cases, because a failed import must leave the stored values byte for
    // byte as they were.
    const std::vector<Bytes> before = ItemValues(note, "Body");
    struct Case {
        std::string html;
        STATUS status;
        WORD warning;
    } cases[] = {
        {deep, kTablesTooDeep, kTablesTooDeep},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.html.substr(0, 40));
        WORD warning = 0;
        EXPECT_EQ(Import(c.html, "", &warning), c.status);
        // The reason also reaches the chunk, where a caller can read it after the failure.
        EXPECT_EQ(warning, c.warning);
        EXPECT_EQ(ItemValues(note, "Body"), before);
    }
}

TEST_F(HTMLEntryTest, NullTextIsNothingToRead) {
    chunkproc_info* state = nullptr;
    auto chunk = Chunk("Everything");
    ASSERT_TRUE(chunk);
    // Through the entry itself: the engine never passes a null text.
    chunkproc_info s{};
    s.session = session.get();
    s.chunk = chunk.get();
    s.generation.item = item.get();
    state = &s;
    // With phase 0 and no context, the entry reports through both its return value and the chunk's
    // error detail.
    EXPECT_EQ(GenerateCDRecordsFromHTMLInline(nullptr, 0, "", state, nullptr, 0), kUnusable);
    EXPECT_EQ(chunk->error_detail, 20029);
    // Phase 1 does not touch the chunk's error.
    chunk->error_detail = 0;
    HTMLImportContext context{};
    EXPECT_EQ(GenerateCDRecordsFromHTMLInline(nullptr, 0, "", state, &context, 1), kUnusable);
    EXPECT_EQ(chunk->error_detail, 0);
}

TEST_F(HTMLEntryTest, PhaseOneRefusesDeepTablesAndKeepsNoTree) {
    std::string deep;
    // The tables are left open: nesting is refused by depth and needs no end tags.
    for (int i = 0; i < 10; ++i) deep += "<table><tr><td>";
    chunkproc_info s{};
    s.session = session.get();
    s.generation.item = item.get();
    HTMLImportContext context{};
    EXPECT_EQ(GenerateCDRecordsFromHTMLInline(deep.c_str(), 0, "", &s, &context, 1), kTablesTooDeep);
    // After a refusal the context holds no tree, lexer or options, so the caller has nothing to
    // free.
    EXPECT_EQ(context.root, nullptr);
    EXPECT_EQ(context.lexer, nullptr);
    EXPECT_EQ(context.options, nullptr);
}

TEST_F(HTMLEntryTest, BaseSizeAndHeadingFormats) {
    struct Case {
        const char* options;
        // A base size is held within 8 to 16: 5 becomes 8 and 40 becomes 16, while 12 passes
        // unchanged. Zero counts as not given and yields 10, like an absent option.
        BYTE base;
    } cases[] = {{"BasePtSize=0", 10}, {"BasePtSize=5", 8}, {"BasePtSize=40", 16}, {"BasePtSize=12", 12}, {"", 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        HTMLImportContext context = Options(c.options);
        EXPECT_EQ(context.base_point_size, c.base);
        // The base size does not reach the font stack, whose first entry stays at 10 points even
        // for "BasePtSize=40".
        EXPECT_EQ(FONTID_SIZE(context.font_stack[0]), 10);
        // The font ID of the text template is in bytes 4 to 7: the face comes first and the size
        // last.
        EXPECT_EQ(item->internal->text_template[7], c.base);
        EXPECT_EQ(item->internal->text_template[4], FONT_FACE_SWISS);
    }
    // An empty "H2Fmt=" must not swallow the option after it. The second heading keeps its bold 16
    // points, and "+Italic" adds to the first heading's bold instead of replacing it.
    HTMLImportContext context = Options("H2Fmt= H1Fmt=+Italic Size3=13");
    EXPECT_EQ(context.heading_fonts[1], FONTID_MAKE(0, ISBOLD, 0, 16));
    EXPECT_EQ(context.heading_fonts[0], FONTID_MAKE(0, ISBOLD | ISITALIC, 0, 20));
    // The sizes are indexed from 0, so Size3 sets entry 2 and leaves entry 3 at 14.
    EXPECT_EQ(context.html_sizes[2], 13);
    EXPECT_EQ(context.html_sizes[3], 14);
}

TEST_F(HTMLEntryTest, EditorModeAndResourcePrefixPerEntry) {
    // The defaults depend on the entry: inline and file imports start in editor mode, body imports
    // do not. Single options then move single fields: an empty LocalResourcePrefix changes the
    // prefix and leaves the mode, and SupportRoundtrip=No drops the flag and leaves both.
    struct Case {
        const char* options;
        ImportEntry entry;
        const char* prefix;
        DWORD editor;
        DWORD flags;
    } cases[] = {
        {"", ImportEntry::kInline, "/CKEditor/", 1, IMPORT_FLAG_ROUNDTRIP},
        {"LocalResourcePrefix=", ImportEntry::kInline, "/images/", 1, IMPORT_FLAG_ROUNDTRIP},
        {"VornquillEditor=Mine", ImportEntry::kInline, "/images/", 1, IMPORT_FLAG_ROUNDTRIP},
        {"SupportRoundtrip=No", ImportEntry::kInline, "/CKEditor/", 1, 0},
        {"", ImportEntry::kBody, "/images/", 0, 0},
        {"VornquillEditor=yes", ImportEntry::kBody, "/CKEditor/", 1, 0},
        {"", ImportEntry::kFile, "/CKEditor/", 1, IMPORT_FLAG_CKEDITOR},
        {"Korbane=No", ImportEntry::kFile, "/images/", 0, 0},
        {"Korbane=No PreserveImageVadav=Yes", ImportEntry::kFile, "/images/", 0, IMPORT_FLAG_PRESERVE_IMAGES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.options) + " entry " + std::to_string(int(c.entry)));
        // Options releases the context's texts before it returns, too early for a body import,
        // which has a second reading step. That case starts from an empty context and does both
        // steps here.
        HTMLImportContext context = c.entry == ImportEntry::kBody ? HTMLImportContext{} : Options(c.options, c.entry);
        if (c.entry == ImportEntry::kBody) {
            chunkproc_info state{};
            state.session = session.get();
            state.generation.item = item.get();
            context.session = session.get();
            ASSERT_EQ(ReadImportOptions(&context, &state, c.options, c.entry), 0);
            // Adds the editor settings of a body import; it comes after the general options and
            // before their release.
            ASSERT_EQ(ReadBodyEditorGroup(&context, &state, c.options), 0);
            prefix = context.resource_prefix;
            ReleaseImportOptions(&context);
        }
        EXPECT_EQ(prefix, c.prefix);
        EXPECT_EQ(context.editor_mode, c.editor);
        // Resolving local resources goes with the editor mode in every case of the table.
        EXPECT_EQ(context.resolve_local_resources, c.editor);
        EXPECT_EQ(context.import_flags, c.flags);
    }
}

TEST_F(HTMLEntryTest, ResourceDatabaseOpensAsTheUserOrStaysUnset) {
    ASSERT_EQ(VadavDbCreate("res/images.nsf", "Images", nullptr, ACL_LEVEL_MANAGER), 0);
    HTMLImportContext context = Options("DBResource=/res/images.nsf");
    // The database's path is put before the default view name; without DBResource the view name
    // stands alone, as checked further down.
    EXPECT_STREQ(context.image_view, "/res/images.nsf/$VQIV");
    EXPECT_EQ(std::strncmp(context.replica_text, "ReplicaID=", 10), 0);
    // The 10 characters of "ReplicaID=" and 16 for the ID itself.
    EXPECT_EQ(std::strlen(context.replica_text), 26u);
    EXPECT_EQ(context.editor_mode, 1u);

    // A database that does not open: the item's database, no editor group.
    context = Options("DBResource=/res/none.nsf ImageView=Pics");
    EXPECT_EQ(context.resource_db, nullptr);
    // The handle falls back to the item's own database, so the import still has one to look in,
    // and the ImageView option is honoured all the same.
    EXPECT_EQ(context.resource_db_handle, db);
    EXPECT_STREQ(context.image_view, "Pics");
    EXPECT_EQ(context.editor_mode, 0u);

    context = Options("");
    EXPECT_STREQ(context.image_view, "$VQIV");
    EXPECT_STREQ(context.replica_text, "");

    // Named beyond ASCII: the option's LMBCS names the file's UTF-8 name.
    ASSERT_EQ(VadavDbCreate("res/Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x98\x80.nsf",
                            "Images", nullptr, ACL_LEVEL_MANAGER),
              0);
    // The value is quoted because the file name contains blanks. The literal is split before "e",
    // since the hex escape would otherwise take that letter in as a digit.
    const std::string option = "DBResource='/res/" +
                               TextToLMBCS("Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x98\x80.nsf") + "'";
    context = Options(option.c_str());
    EXPECT_NE(context.resource_db, nullptr);
    // Differing from the item's database rules out the fallback seen above.
    EXPECT_NE(context.resource_db_handle, db);
    EXPECT_EQ(context.editor_mode, 1u);
}

}  // namespace
}  // namespace tolvo::test
