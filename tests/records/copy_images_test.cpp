// Image lists of the exports: the image resources rich text names (formula
// names evaluated, no repeats per tag), the attached images of a note, and
// the copy that frames graphics and gives every image its web address.
#include <algorithm>
#include <cstring>
#include <string>

#include <vadav/attach.h>

#include "base/bytes.h"
#include "records/copies.h"
#include "records/services.h"
#include "records/records_internal.h"
#include "records_fixture.h"
#include "rich_text_soundness.h"

using namespace tolvo::test;

namespace {

// Builds one href record around NamedResource, which takes the name by length, so a compiled
// formula with zero bytes inside goes in whole. The formula switch sets the flag that marks the
// name as such a formula; without it the same bytes would be read as plain text.
Bytes Resource(WORD type, WORD resourceClass, const std::string& name, bool formula = false) {
    const DWORD replica[2] = {0x11, 0x22};
    std::vector<BYTE> r = NamedResource(SIG_CD_HREF, formula ? CDRESOURCE_FLAGS_FORMULA : 0, type, resourceClass, "",
                                        "", replica, name);
    return Bytes(r.begin(), r.end());
}

// Returns the compiled bytes as a std::string so that they can be passed as the name of Resource.
// The length travels with them, so zero bytes in the formula survive.
std::string Compiled(const char* formula) {
    std::vector<BYTE> compiled;
    EXPECT_EQ(CompileFormula(formula, 0, &compiled), 0);
    return std::string(compiled.begin(), compiled.end());
}

// Callback of EnumCompositeMemory. The context must be a vector of WORD, as Sigs passes it;
// returning 0 lets the walk go on to the next record.
STATUS CollectRecord(char* record, WORD signature, DWORD, void* context) {
    static_cast<std::vector<WORD>*>(context)->push_back(signature);
    (void)record;
    return 0;
}

// Follows the next links, so the result is in list order; a null list gives an empty vector.
std::vector<std::string> Names(const image_list_entry* e) {
    std::vector<std::string> names;
    for (; e; e = e->next) names.push_back(e->name);
    return names;
}

}  // namespace

class ImageLists : public RecordsTest {
protected:
    void SetUp() override {
        RecordsTest::SetUp();
        OpenNote();
        // The item borrows a string literal here, not heap memory, so TearDown sets the pointer
        // back to null before the base fixture tears down.
        item->field_name = const_cast<char*>("Body");
        ASSERT_EQ(NSFNoteCreate(db, &target), 0);
        Checked(&target);
    }
    // The order matters: the written notes are checked while they are still open, and the bound
    // items go before the note they are connected to is closed and before the base fixture takes
    // the session down.
    void TearDown() override {
        ExpectWrittenSound();
        SetGraphicWriter(saved_);  // the wired writer again
        FreeImageList(list);
        item->field_name = nullptr;
        copies.clear();
        if (target) NSFNoteClose(target);
        RecordsTest::TearDown();
    }
    // Read when the fixture is constructed, so it holds the wired writer before a test body can
    // replace it.
    const graphic_writer_service saved_ = GraphicWriter();
    // The new item is owned by copies and lives until TearDown. The returned pointer stays good
    // when copies grows, since only the unique_ptrs move and not the items.
    OrvekRTItem* Bound(NOTEHANDLE on, const char* name) {
        copies.push_back(std::make_unique<OrvekRTItem>(session.get()));
        EXPECT_EQ(copies.back()->ConnectBackend(on, name, 0), 0);
        return copies.back().get();
    }
    // Rich text can be spread over several items of the same name, so the signatures of every
    // "Body" value are gathered in one vector, in item order.
    std::vector<WORD> Sigs(NOTEHANDLE on) {
        std::vector<WORD> s;
        for (const Bytes& v : ItemValues(on, "Body")) EnumCompositeMemory(v.data(), DWORD(v.size()), CollectRecord, &s);
        return s;
    }
    image_list_entry* list = nullptr;
    NOTEHANDLE target = NULLHANDLE;
    std::vector<std::unique_ptr<OrvekRTItem>> copies;
};

TEST_F(ImageLists, ImageResourcesAreListedOncePerTag) {
    RichText rt;
    rt.raw(SIG_CD_HREF, Resource(3, 19, "Banner")).text("x");
    // The formula evaluates to "Logo|logo", and the name listed is "Logo", the part before the
    // bar.
    rt.raw(SIG_CD_HREF, Resource(3, 19, Compiled("\"Logo|logo\""), true));
    rt.raw(SIG_CD_HREF, Resource(3, 2, "AView"));  // another class: not an image
    // Class 19 is right but the type is 1 and not 3, so this address gives no entry.
    rt.raw(SIG_CD_HREF, Resource(1, 19, "http://x/y.gif"));
    AppendValue("Body", rt.value());
    ASSERT_EQ(ListRTImages(item.get(), &list, 4), 0);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"Banner", "Logo"}));
    EXPECT_EQ(list->resource, 1u);
    EXPECT_EQ(list->tag, 4);
    // The list from the first call is passed in again: entries are added to it, and a name already
    // there under the same tag is passed over.
    ASSERT_EQ(ListRTImages(item.get(), &list, 4), 0);
    EXPECT_EQ(Names(list).size(), 2u);  // nothing new with the same tag
    // Repeats are judged by name and tag together, so tag 5 appends both names again and the list
    // grows from two entries to four.
    ASSERT_EQ(ListRTImages(item.get(), &list, 5), 0);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"Banner", "Logo", "Banner", "Logo"}));
}

TEST_F(ImageLists, AttachedImagesAreListedByTheirExtension) {
    unsound_on_purpose = true;  // attachments alone
    // The last extension decides, in upper or lower case: "photo.JPEG" and "b.png" count,
    // "photo.jpeg.txt" ends in txt, and "readme" has no extension.
    for (const char* name : {"photo.JPEG", "photo.jpeg.txt", "readme", "b.png"}) {
        ASSERT_TRUE(data.writeFile("f.bin", std::string("12345")));
        ASSERT_EQ(NSFNoteAttachFile(note, "$FILE", 5, data.file("f.bin").c_str(), name, 0), 0);
    }
    DWORD found = 0;
    EXPECT_EQ(UseAttachmentImages(note, &found, nullptr), kNotFound);
    // The status is kItemNotFound although two images were listed, so a caller has to go by found
    // and the list and not by the status.
    EXPECT_EQ(UseAttachmentImages(note, &found, &list), kItemNotFound);
    // A flag and not a count: two images are listed and it is still 1.
    EXPECT_EQ(found, 1u);
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list->text, "photo.JPEG");
    // The length of "12345", the content written for each attachment.
    EXPECT_EQ(list->size, 5u);
    EXPECT_EQ(list->resource, 0u);
    ASSERT_NE(list->next, nullptr);
    EXPECT_STREQ(list->next->text, "b.png");
    EXPECT_EQ(list->next->next, nullptr);
}

TEST_F(ImageLists, ACopyFramesEveryGraphic) {
    RichText rt;
    rt.text("a").graphic(10, 10).imageHeader(CDIMAGETYPE_JPEG, 10, 10, 4, 1).imageSegment(Bytes(4, 1)).text("b");
    AppendValue("Body", rt.value());
    DWORD found = 0;
    // The source's five records become nine: a paragraph, a definition and a reference go in
    // before the graphic, and one text record goes in after the image segment.
    ASSERT_EQ(CopyRTImages(Bound(note, "Body"), Bound(target, "Body"), 0, &found, nullptr), 0);
    // The source defines no paragraph 1: the engine's default definition goes ahead of the reference.
    EXPECT_EQ(Sigs(target), (std::vector<WORD>{SIG_CD_TEXT, SIG_CD_PARAGRAPH, SIG_CD_PABDEFINITION,
                                               SIG_CD_PABREFERENCE, SIG_CD_GRAPHIC, SIG_CD_IMAGEHEADER,
                                               SIG_CD_IMAGESEGMENT, SIG_CD_TEXT, SIG_CD_TEXT}));
    EXPECT_SOUND_NOTE(target);
    EXPECT_EQ(found, 0u);  // nothing listed without a list
}

TEST_F(ImageLists, ASourceDefinitionOfParagraphOneServesTheFrames) {
    RichText rt;
    rt.pardef({.id = 1})
        .pabref(1)
        .text("a")
        .graphic(10, 10)
        .imageHeader(CDIMAGETYPE_GIF, 10, 10, 4, 1)
        .imageSegment(Bytes(4, 1))
        .para()
        .graphic(10, 10)
        .imageHeader(CDIMAGETYPE_GIF, 10, 10, 4, 1)
        .imageSegment(Bytes(4, 1));
    AppendValue("Body", rt.value());
    ASSERT_EQ(CopyRTImages(Bound(note, "Body"), Bound(target, "Body"), 0, nullptr, nullptr), 0);
    std::vector<WORD> sigs = Sigs(target);
    EXPECT_EQ(std::count(sigs.begin(), sigs.end(), SIG_CD_PABDEFINITION), 1);  // the source's, nothing added
    // One from the source and one for the frame of each of the two graphics.
    EXPECT_EQ(std::count(sigs.begin(), sigs.end(), SIG_CD_PABREFERENCE), 3);
    EXPECT_SOUND_NOTE(target);
}

TEST_F(ImageLists, WithAListOnlyGraphicsGoOverAndEveryImageGetsItsAddress) {
    SetGraphicWriter({[](const char* base64, DWORD length, cd_generation_context*, DWORD* decoded) {
        *decoded = std::string(base64, length) == "R0lGODlh" ? 10 : 0;
        return STATUS(0);
    }});
    RichText rt;
    rt.text("a").graphic(10, 10).imageHeader(CDIMAGETYPE_JPEG, 10, 10, 4, 1).imageSegment(Bytes(4, 1)).text("b");
    AppendValue("Body", rt.value());
    // The test builds the first entry by hand. FreeImageList releases it in TearDown with the
    // entries the copy adds, so the entry and its text are allocated with new and new[].
    list = new image_list_entry();
    const char* uri = "data:image/gif,R0lGODlh";  // the base64 from the sixteenth character on
    list->text = new char[std::strlen(uri) + 1];
    std::strcpy(list->text, uri);
    DWORD found = 0;
    ASSERT_EQ(CopyRTImages(Bound(note, "Body"), Bound(target, "Body"), 0, &found, &list), 0);
    // Again a flag: the list ends with two addressed images, the one given and the one met in the
    // source.
    EXPECT_EQ(found, 1u);
    ASSERT_NE(list->next, nullptr);
    const std::string first = list->name;
    // After the type word, the definition (92), the reference (4) and the image's header (32).
    const std::string tail = "/0.82?OpenElement&amp;FieldElemFormat=gif";
    ASSERT_GE(first.size(), tail.size());
    // The number after "0." is a hexadecimal offset: 2 + 92 + 4 + 32 = 130, which is 0x82. A
    // change in the size or number of records written ahead of the image changes this address.
    EXPECT_EQ(first.substr(first.size() - tail.size()), tail);
    // Searching backwards from position 0 can match at the start alone, so this is a prefix test.
    EXPECT_EQ(first.rfind("/records.nsf/0/", 0), 0u) << first;
    const std::string second = list->next->name;
    EXPECT_NE(second.find("/Body/0."), std::string::npos);
    EXPECT_NE(second.find("FieldElemFormat=jpeg"), std::string::npos);
    EXPECT_EQ(list->next->ordinal, 2u);  // two records before the image header
    // The definition the references need and its reference, the list image's empty text, then the graphic
    // framed; the text that ends it is dropped.
    EXPECT_EQ(Sigs(target), (std::vector<WORD>{SIG_CD_PABDEFINITION, SIG_CD_PABREFERENCE, SIG_CD_TEXT,
                                               SIG_CD_PARAGRAPH, SIG_CD_PABREFERENCE, SIG_CD_GRAPHIC,
                                               SIG_CD_IMAGEHEADER, SIG_CD_IMAGESEGMENT, SIG_CD_TEXT}));
    EXPECT_SOUND_NOTE(target);
}
