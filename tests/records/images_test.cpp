// Image resource, storage-link and layer builders: each record as the sink
// stores it, the property keys that change them, and the refusals that write
// nothing.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "chunk/chunk.h"
#include "chunk/engine.h"
#include "chunk/paragraphs.h"
#include "records/images.h"
#include "sink_fixture.h"

using namespace tolvo::test;

namespace {

DWORD D(const Bytes& r, size_t at) { return Dword(&r[at]); }
// Takes n bytes by count, since strings in records stand side by side without a terminator; at + n
// must not pass the record's end.
std::string Str(const Bytes& r, size_t at, size_t n) {
    return std::string(reinterpret_cast<const char*>(r.data()) + at, n);
}
// at is the start of a length field, whose value is a double 8 bytes in and whose unit byte is 16
// bytes in. The value is copied out with memcpy because a byte buffer gives no promise of
// alignment for a double.
double Length(const Bytes& r, size_t at) {
    double v;
    std::memcpy(&v, &r[at + 8], sizeof v);
    return v;
}

class Images : public SinkTest {
protected:
    void SetUp() override {
        SinkTest::SetUp();
        // The layer builder makes its anchor paragraph from these templates, so they have to be
        // ready before a build.
        PrepareParagraphTemplates(ctx);
        // Bytes left in the result text would be taken as a hide formula by the layer builder and
        // add a record to the expected sequences.
        session->scratch_length = 0;
    }
    void Fresh() {
        TearDown();
        SetUp();
    }
    // Fixes kind 3 and class 19, which most cases share, and leaves out the arguments they do not
    // need. A background other than 0 selects the pair 0xFF5A and 0xFFEE in place of the bracketed
    // graphic.
    STATUS Resource(const char* name, const char* props, DWORD background = 0, WORD width = 0,
                    WORD height = 0, const char* alignment = nullptr, const char* border = nullptr) {
        return GenerateResource(3, 19, name, props, background, info.get(), width, height, nullptr, alignment,
                                nullptr, nullptr, border);
    }
};

TEST_F(Images, ResourceReferenceAndDefaults) {
    // Class 8 outside a background is accepted but produces no record: success with an empty
    // output.
    EXPECT_EQ(
        GenerateResource(3, 8, "x.gif", "", 0, info.get(), 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr),
        0);
    EXPECT_TRUE(OutBytes().empty());

    std::string name = "logo.gif?open";
    ASSERT_EQ(Resource(name.c_str(), "ReplicaID=0123456789ABCDEF"), 0);
    // The record holds the name without "?open", but the cut must not be made in the caller's own
    // string.
    EXPECT_EQ(name, "logo.gif?open");
    EXPECT_EQ(Sigs(), (std::vector<WORD>{0xDD, 0x99, 0x7D, 0xFFF6, 0xDE}));
    Bytes graphic = First(0x99);
    ASSERT_EQ(graphic.size(), 32u);
    EXPECT_EQ(D(graphic, 4), 32u);
    EXPECT_EQ(graphic[26], 2);
    EXPECT_EQ(graphic[27], 0x01);
    Bytes header = First(0x7D);
    EXPECT_EQ(Word(&header[8]), 1);
    // 100 by 100 is the size when neither the properties nor the arguments name one.
    EXPECT_EQ(Word(&header[10]), 100);
    EXPECT_EQ(Word(&header[12]), 100);
    Bytes href = First(0xFFF6);
    // 28 bytes of head, 8 of replica id and the 8 letters of "logo.gif" make 44, which is even and
    // needs no padding.
    ASSERT_EQ(href.size(), 36u + 8);
    EXPECT_EQ(Word(&href[2]), 44);
    EXPECT_EQ(Word(&href[8]), 3);
    EXPECT_EQ(Word(&href[10]), 19);
    EXPECT_EQ(Word(&href[12]), 8);
    // The id's two halves are swapped in the record: the last eight digits of the text come first.
    EXPECT_EQ(D(href, 28), 0x89ABCDEFu);
    EXPECT_EQ(D(href, 32), 0x01234567u);
    EXPECT_EQ(Str(href, 36, 8), "logo.gif");
    EXPECT_EQ(OutBytes()[0], (Bytes{0xDD, 6, 1, 0, 0x99, 0}));
}

// Wrapping and floating placements set bit 0x02 in the graphic's flags, plain alignments do not. A
// float is written as 0xE0, the others as 0xDF. The WrapText property wins over the alignment
// argument: ALIGN_TOP with "bottom" gives 5. An unknown WrapText value writes no placement record
// and is no error.
TEST_F(Images, SizesTypesAndPlacement) {
    const struct {
        const char* props;
        const char* alignment;
        BYTE graphicFlags;
        WORD placement;  // signature of the placement record, 0 none
        BYTE value;
    } cases[] = {
        {"WrapText=WRAP_AROUND", nullptr, 0x03, 0xDF, 2},
        {"WrapText=wrap_float_right", nullptr, 0x03, 0xE0, 2},
        {"WrapText=WRAP", nullptr, 0x03, 0xE0, 0},
        {"WrapText=ALIGN_CENTER", nullptr, 0x01, 0xDF, 1},
        {"", "left", 0x03, 0xE0, 1},
        {"WrapText=ALIGN_TOP", "bottom", 0x01, 0xDF, 5},
        {"", "middle", 0x01, 0xDF, 1},
        {"WrapText=other", nullptr, 0x01, 0, 0},
    };
    for (const auto& c : cases) {
        Fresh();
        ASSERT_EQ(Resource("i", c.props, 0, 0, 0, c.alignment), 0) << c.props;
        EXPECT_EQ(First(0x99)[27], c.graphicFlags) << c.props;
        Bytes placement = c.placement ? First(c.placement) : Bytes();
        if (c.placement) {
            ASSERT_EQ(placement.size(), 4u) << c.props;
            EXPECT_EQ(placement[2], c.value) << c.props;
        } else {
            EXPECT_TRUE(First(0xDF).empty() && First(0xE0).empty());
        }
    }
    Fresh();
    // Two sizes travel apart: the properties give the image's own size in the 0x7D record, 40 by
    // 30, and the arguments the size in the 0x99 record, 64 by 48. GraphicHeight serves as well as
    // ImageHeight.
    ASSERT_EQ(Resource("i", "ImageType=JPEG ImageWidth=40 GraphicHeight=30", 0, 64, 48), 0);
    Bytes header = First(0x7D);
    EXPECT_EQ(Word(&header[8]), 2);
    EXPECT_EQ(Word(&header[10]), 40);
    EXPECT_EQ(Word(&header[12]), 30);
    EXPECT_EQ(Word(&First(0x99)[8]), 64);
    EXPECT_EQ(Word(&First(0x99)[10]), 48);
}

TEST_F(Images, AltTextCaptionBorderAndAttributes) {
    // Three ways to protect a value are used: a backslash before the space, bars around a text
    // with an apostrophe, and plain quotes. None of these marks may reach the records.
    ASSERT_EQ(Resource("i",
                       "AltText=Logo Caption=Our\\ logo CaptionPosition=center CaptionFont=Red "
                       "BorderStyle=DOUBLE ImageHTMLTitle=|it's| ImageHTMLClass='c'",
                       0, 0, 0, nullptr, "2"),
              0);
    EXPECT_EQ(Sigs(), (std::vector<WORD>{0xDD, 0x99, 0x7D, 0xFFCA, 0xFFFC, 0xFF76, 0xFFF6, 0xFF7A, 0xDE}));
    Bytes alt = First(0xFFCA);
    EXPECT_EQ(Word(&alt[4]), 4);
    EXPECT_EQ(Str(alt, 12, 4), "Logo");
    Bytes border = First(0xFFFC);
    ASSERT_EQ(border.size(), 60u);
    EXPECT_EQ(Word(&border[8]), 2);  // the style from the properties
    EXPECT_EQ(Word(&border[10]), 2);
    Bytes caption = First(0xFF76);
    EXPECT_EQ(caption[6], 1);
    EXPECT_EQ(Word(&caption[12]), 0x1);
    // CaptionFont names just a colour, so the point size below stays at 10.
    EXPECT_EQ(caption[14], 0xFF);  // red
    EXPECT_EQ(caption[11], 10);    // point size
    Bytes idname = First(0xFF7A);
    EXPECT_EQ(Word(&idname[6]), 1);   // class
    EXPECT_EQ(Word(&idname[10]), 4);  // title
    // Class and title are joined without a separator; a reader splits them by the lengths above, 1
    // for "c" and 4 for "it's".
    EXPECT_EQ(Str(idname, 26, 5), "cit's");
}

TEST_F(Images, SpacesAsOtherAttributes) {
    ASSERT_EQ(GenerateResource(3, 19, "i", "", 0, info.get(), 0, 0, nullptr, nullptr, "4", "6", nullptr), 0);
    Bytes idname = First(0xFF7A);
    // The two spaces have no fields of their own and are written as attribute text, whose length
    // is the word at 12. It starts at 26 because id, class and title are empty.
    EXPECT_EQ(Str(idname, 26, Word(&idname[12])), "hspace='4' vspace='6' ");
}

TEST_F(Images, Backgrounds) {
    ASSERT_EQ(Resource("bg.gif", "Repeat=SIZE_TO_FIT FilePath=pics/bg.gif", 1), 0);
    EXPECT_EQ(Sigs(), (std::vector<WORD>{0xFF5A, 0xFFEE}));
    Bytes reference = First(0xFF5A);
    EXPECT_EQ(D(reference, 4), 0x8u);
    EXPECT_EQ(Word(&reference[8]), 3);
    EXPECT_EQ(Word(&reference[10]), 8);  // a file path makes the class 8
    // "pics/bg.gif" has 11 characters. The name comes after the path and 8 bytes of replica id, at
    // 28 + 11 + 8 = 47.
    EXPECT_EQ(Word(&reference[16]), 11);
    EXPECT_EQ(Str(reference, 28, 11), "pics/bg.gif");
    EXPECT_EQ(Str(reference, 28 + 11 + 8, 6), "bg.gif");
    EXPECT_EQ(First(0xFFEE)[4], 5);
    Fresh();
    ASSERT_EQ(Resource("bg", "BackgroundStorage=1", 1), 0);
    reference = First(0xFF5A);
    // With BackgroundStorage=1 the name follows the 28-byte head at once, with no path and no
    // replica id between; "bg" makes it 30 bytes.
    EXPECT_EQ(reference.size(), 28u + 2);
    EXPECT_EQ(Word(&reference[8]), 6);
    EXPECT_EQ(First(0xFFEE)[4], 4);
}

TEST_F(Images, RefusalsWriteNothing) {
    EXPECT_EQ(Resource("i", "MakeInLine=yes"), kNotSupported);
    // Longer than the builders accept for one text. The cases below try it as image name,
    // background name, a further text argument and URL, as each has its own way into a record.
    std::string huge(5000, 'n');
    EXPECT_EQ(Resource(huge.c_str(), ""), kBadArgument);
    EXPECT_EQ(Resource(huge.c_str(), "", 1), kBadArgument);
    EXPECT_EQ(GenerateResource(3, 19, "i", "", 0, info.get(), 0, 0, huge.c_str(), nullptr, nullptr, nullptr,
                               nullptr),
              kBadArgument);
    EXPECT_EQ(GenerateStorageLink(1, huge.c_str(), "", info.get()), kBadArgument);
    EXPECT_EQ(Resource(nullptr, ""), kBadArgument);
    EXPECT_TRUE(OutBytes().empty());
    // The first record the sink refuses ends the image with its status.
    ctx->table_depth = 1;
    // Puts the output inside a table, at depth 1, whose first cell has not begun; the sink takes
    // no image there.
    ctx->in_table[1] = 1;
    ctx->awaiting_first_cell[1] = 1;
    EXPECT_EQ(Resource("i", ""), kBrokenStructure);
    EXPECT_TRUE(OutBytes().empty());
}

TEST_F(Images, StorageLinks) {
    const struct {
        WORD kind;
        const char* url;
        const char* props;
        WORD storage, load;
    } cases[] = {
        {2, "http://x/a.png", "LoadType=deferred", 4, 1},
        {1, "http://x/ab.png", "LoadType=now", 1, 2},
        {1, "u", "", 1, 0},
    };
    for (const auto& c : cases) {
        Fresh();
        ASSERT_EQ(GenerateStorageLink(c.kind, c.url, c.props, info.get()), 0) << c.url;
        EXPECT_EQ(Sigs(), (std::vector<WORD>{0xFF85, 0xDD, 0x99, 0xFFC4, 0x95, 0xDE})) << c.url;
        Bytes link = First(0xFFC4);
        size_t length = 24 + std::strlen(c.url);
        EXPECT_EQ(link.size(), length + (length & 1)) << c.url;
        EXPECT_EQ(Word(&link[2]), link.size());
        EXPECT_EQ(Word(&link[4]), c.storage);
        EXPECT_EQ(Word(&link[6]), c.load);
        EXPECT_EQ(Word(&link[10]), std::strlen(c.url));
        EXPECT_EQ(Str(link, 24, std::strlen(c.url)), c.url);
        Bytes bitmap = First(0x95);
        EXPECT_EQ(Word(&bitmap[24]), 100);
        EXPECT_EQ(Word(&bitmap[26]), 100);
    }
    Fresh();
    // A width of 0 counts as not given and becomes 100, while the height of 7 is kept.
    ASSERT_EQ(
        GenerateStorageLink(1, "u", "ImageWidth=0 ImageHeight=7 WrapText=WRAP_AROUND border", info.get()), 0);
    EXPECT_EQ(Word(&First(0x95)[24]), 100);
    EXPECT_EQ(Word(&First(0x95)[26]), 7);
    EXPECT_EQ(First(0xDF)[2], 2);
    EXPECT_TRUE(First(0xFFFC).empty());  // "Border" is looked for with its case
}

// Adds nothing to Images: the layer builder needs the same paragraph templates and empty result
// text.
class Layers : public Images {};

TEST_F(Layers, BareLayer) {
    ASSERT_EQ(GenerateLayer(0, info.get(), nullptr, nullptr), 0);
    // Position and box come first, then the anchor paragraph with its definition, its reference
    // and a text, all inside one bracket.
    EXPECT_EQ(Sigs(), (std::vector<WORD>{0xDD, 0x6C, 0x6B, 0x6A, 0x81, 0xFF82, 0x83, 0xFF85, 0xDE}));
    std::vector<Bytes> out = OutBytes();
    EXPECT_EQ(out[0], (Bytes{0xDD, 6, 2, 0, 0x6C, 0}));
    EXPECT_EQ(out[1].size(), 20u);
    Bytes position = out[2];
    ASSERT_EQ(position.size(), 120u);
    // A signature of one byte leaves the second byte for the length, so 120 is found there and not
    // in a word at 2.
    EXPECT_EQ(position[1], 120);
    EXPECT_EQ(position[2], 1);  // absolute
    EXPECT_EQ(D(position, 4), 0u);
    Bytes box = out[3];
    ASSERT_EQ(box.size(), 168u);
    EXPECT_EQ(Length(box, 8), 100.0);
    EXPECT_EQ(box[8 + 16], 2);  // pixels
    EXPECT_EQ(Length(box, 32), 100.0);
    EXPECT_EQ(Word(&out[5][4]), 1);  // the anchor's new PABID
    EXPECT_EQ(Word(&out[6][2]), 1);
    // The text record is written even when there is no text: 8 bytes of head and nothing more.
    EXPECT_EQ(out[7].size(), 8u);
    EXPECT_EQ(item->modified, 1);
    // The new PABID is noted here, so the next paragraph made for the item does not take it again.
    EXPECT_EQ(info->highest_pabid, 1);
}

TEST_F(Layers, GeometryAndOffsets) {
    // The list reads top, left, width, height, and a property wins over its place in the list:
    // top=5px replaces 10px, while 20px stays as left. Width and height are missing and fall back
    // to 100.
    ASSERT_EQ(GenerateLayer(7, info.get(), "top=5px Scheme=relative BrowserLeftOffset=1.5", "10px;20px"), 0);
    Bytes position = First(0x6B);
    EXPECT_EQ(position[2], 2);
    EXPECT_EQ(D(position, 4), 7u);
    EXPECT_EQ(Length(position, 8), 5.0);
    EXPECT_EQ(Length(position, 32), 20.0);
    double offset;
    std::memcpy(&offset, &position[104], 8);
    EXPECT_EQ(offset, 1.5);
    Bytes box = First(0x6A);
    EXPECT_EQ(Length(box, 8), 100.0);
    EXPECT_EQ(Length(box, 32), 100.0);
    Fresh();
    ASSERT_EQ(GenerateLayer(0, info.get(), "height=50% position=fixed", "1;2;3in;4"), 0);
    box = First(0x6A);
    // 3in is stored as 3 * 1440 = 4320 twips; pixels and percent keep their number and differ in
    // the unit byte.
    EXPECT_EQ(Length(box, 8), 3 * 1440.0);
    EXPECT_EQ(box[8 + 16], 1);  // twips
    EXPECT_EQ(Length(box, 32), 50.0);
    EXPECT_EQ(box[32 + 16], 3);  // percent
    EXPECT_EQ(First(0x6B)[2], 3);
}

TEST_F(Layers, Backgrounds) {
    ASSERT_EQ(GenerateLayer(0, info.get(), "background-color=red", nullptr), 0);
    EXPECT_EQ(Sigs(), (std::vector<WORD>{0xDD, 0x6C, 0x6B, 0x6A, 0x72, 0x81, 0xFF82, 0x83, 0xFF85, 0xDE}));
    EXPECT_EQ(First(0x72)[4], 0xFF);
    Fresh();
    ASSERT_EQ(GenerateLayer(0, info.get(),
                            "BackgroundImage=sky.gif BackgroundServer=srv BackgroundFilePath=a/b "
                            "BackgroundReplica=0000000100000002 BackgroundRepeat=horizontal",
                            nullptr),
              0);
    EXPECT_EQ(Sigs(), (std::vector<WORD>{0xDD, 0x6C, 0x6B, 0x6A, 0xDD, 0xFFF6, 0x63, 0xDE, 0x81, 0xFF82, 0x83,
                                         0xFF85, 0xDE}));
    Bytes href = First(0xFFF6);
    EXPECT_EQ(D(href, 4), 0xCu);
    EXPECT_EQ(Word(&href[14]), 3);
    EXPECT_EQ(Word(&href[16]), 3);
    // Server and file path are joined without a separator, 3 + 3 bytes from 28, so the replica id
    // begins at 34 and the image name at 42. Those offsets move with the two texts.
    EXPECT_EQ(Str(href, 28, 6), "srva/b");
    EXPECT_EQ(D(href, 34), 2u);
    EXPECT_EQ(D(href, 38), 1u);
    EXPECT_EQ(Str(href, 42, 7), "sky.gif");
    EXPECT_EQ(First(0x63)[2], 3);
}

// The anchor paragraph's definition is the template with the operation's
// paragraph change, through the chunk engine's entry.
TEST_F(Layers, AnchorDefinitionTakesTheOperationsParagraphChange) {
    const struct {
        const char* change;  // null: the operation brings none
        WORD justify;
    } cases[] = {{nullptr, 0}, {"Justify=center", 3}};
    // Set once for both cases, since Fresh does not rebuild the hooks; it is taken out again at
    // the end so that later tests run without it.
    SessionHooks().apply_paragraph_change = ApplyOperationParagraphChange;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change ? c.change : "none");
        Fresh();
        std::unique_ptr<paragraph_edit> edit;
        if (c.change) {
            edit = std::make_unique<paragraph_edit>();
            info->paragraphs = edit.get();
            ASSERT_EQ(PrepareParagraphEdit(info.get(), item.get(), c.change, nullptr), 0);
        }
        ASSERT_EQ(GenerateLayer(0, info.get(), nullptr, nullptr), 0);
        // info merely borrows the edit, so the pointer is cleared before edit is destroyed at the
        // end of this round.
        info->paragraphs = nullptr;
        const Bytes def = First(SIG_CD_PABDEFINITION);
        ASSERT_GE(def.size(), sizeof(CDPABDEFINITION));
        EXPECT_EQ(Word(&def[offsetof(CDPABDEFINITION, JustifyMode)]), c.justify);
        EXPECT_EQ(Word(&def[4]), 1);  // its own new PABID
        // The margin comes from the template in both cases: a change replaces what it names and
        // leaves the rest alone.
        EXPECT_EQ(Word(&def[offsetof(CDPABDEFINITION, LeftMargin)]), 1440);
    }
    SessionHooks().apply_paragraph_change = nullptr;
}

// A write that fails ends the builder with its status: what it wrote is the
// start of the full record sequence, never the sequence with a gap. Each
// builder runs whole once, then with the sink refusing its first, second, ...
// record.
TEST_F(Layers, FailedWriteEndsTheBuild) {
    // The properties ask for optional records too, such as background, alternative text, caption
    // and border, so that a failure is tried at those writes as well.
    const std::function<STATUS(chunkproc_info*)> builds[] = {
        [](chunkproc_info* i) {
            return GenerateLayer(2, i, "BackgroundImage=back.gif Scheme=relative", "1;2;3;4");
        },
        [](chunkproc_info* i) {
            return GenerateStorageLink(1, "http://x/y.gif", "AltText=a Caption=c Border", i);
        },
    };
    struct Refusing {
        std::vector<Bytes> written;
        size_t refused = 0;  // the record refused (1 the first), 0 none
    };
    const RecordListSink sink = [](char* record, WORD, DWORD length, void* target) -> STATUS {
        auto* r = static_cast<Refusing*>(target);
        // With refused at 3, the call that finds two records written fails. A value of 0 cannot
        // match, because the sum is at least 1.
        if (r->written.size() + 1 == r->refused) return kNoMemory;
        r->written.emplace_back(record, record + length);
        return 0;
    };
    for (const auto& build : builds) {
        Fresh();
        Refusing all;
        ctx->record_list_target = &all;
        ctx->record_list_sink = sink;
        ASSERT_EQ(build(info.get()), 0);
        // Guards the loop below, which would pass without testing anything if the full run had
        // written no records.
        ASSERT_GT(all.written.size(), 2u);
        for (size_t n = 1; n <= all.written.size(); ++n) {
            // Each run needs a fresh item: a second layer in the same one would take a higher
            // PABID, and its bytes would differ from the full run's.
            Fresh();
            Refusing some;
            some.refused = n;
            ctx->record_list_target = &some;
            ctx->record_list_sink = sink;
            EXPECT_NE(build(info.get()), 0) << n;
            // Exactly the first n - 1 records, compared byte for byte; for n = 1 that is an empty
            // list.
            EXPECT_EQ(some.written,
                      std::vector<Bytes>(all.written.begin(), all.written.begin() + long(n - 1)))
                << n;
        }
    }
}

TEST_F(Layers, HideFormulaAndTextFont) {
    // Definitions up to PABID 3 in the loaded chain: the anchor takes 4.
    RichText rt;
    rt.pardef({.id = 3}).pabref(3).text("x");
    ASSERT_EQ(LoadValues({rt.value()}), 0);
    item->internal->loaded_body = context;
    // The item now holds the loaded chain, so the fixture gives up its own handle to it.
    context = nullptr;
    const char formula[] = "\x01\x02\x03";
    std::memcpy(session->scratch, formula, 3);
    session->scratch_length = 3;
    ASSERT_EQ(GenerateLayer(0, info.get(), "TextFont='Bold 14' Text=Hello", nullptr), 0);
    session->scratch_length = 0;
    Bytes pab = First(0xFF82);
    EXPECT_EQ(Word(&pab[4]), 4);
    // This bit in the definition goes with the 0xFFBB record below; both have to name the same
    // PABID, 4, for the formula to belong to the paragraph.
    EXPECT_EQ(Word(&pab[62]) & 0x0800, 0x0800);
    Bytes hide = First(0xFFBB);
    // 14 bytes of head and 3 of formula make 17, padded to 18.
    ASSERT_EQ(hide.size(), 18u);
    EXPECT_EQ(Word(&hide[4]), 4);
    EXPECT_EQ(Str(hide, 14, 3), "\x01\x02\x03");
    EXPECT_EQ(info->changed_pabid, 4);
    EXPECT_EQ(info->hide_written, 1u);
    Bytes text = First(0xFF85);
    EXPECT_EQ(Str(text, 8, 5), "Hello");
    EXPECT_EQ(text[5], ISBOLD);
    EXPECT_EQ(text[7], 14);
    // The item keeps the font for later text.
    EXPECT_EQ(item->internal->text_template[7], 14);
}

}  // namespace
