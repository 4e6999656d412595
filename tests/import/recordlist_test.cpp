// The record list: insertion, placeholder texts, and the conversion's flush
// through the record sink.
#include <cstring>

#include "../records/sink_fixture.h"
#include "import/import.h"
#include "import/parser.h"
#include "records/chunkproc.h"

namespace tolvo::test {
namespace {

// Tests how the import collects rich-text records in a linked list and then flushes them to the
// sink. RecordListTest calls the generators directly on a context of its own and reads the list
// back as strings. ConversionTest adds a parsed page and registers the context, so that records
// written through the normal copy call during the body walk land in the list; ProcessParsedHTML
// then writes them out, and OutBytes shows what arrived. TearDown releases whatever list, tree and
// lexer a test leaves behind.
class RecordListTest : public SinkTest {
protected:
    void SetUp() override {
        SinkTest::SetUp();
        import.session = session.get();
        import.base_point_size = 10;
        html_settings.char_encoding = ENC_UTF8;
    }
    // Also called in the middle of a test to start over, so it must leave the context ready for
    // another SetUp.
    void TearDown() override {
        // The walks are shared beyond this fixture, so a walk set by one test must not stay for
        // the next.
        ImportWalks() = import_walks{nullptr, nullptr};
        record_storage* first = import.tail;
        while (first && first->prev) first = first->prev;
        while (first) {
            // The link is read before the node is deleted, as it is gone afterwards.
            record_storage* next = first->next;
            DeleteRecordNode(first);
            first = next;
        }
        FreeNode(import.root);
        FreeLexer(import.lexer);
        import = HTMLImportContext{};
        SinkTest::TearDown();
    }
    std::vector<std::string> List() const {
        std::vector<std::string> out;
        record_storage* n = import.tail;
        while (n && n->prev) n = n->prev;
        for (; n; n = n->next) {
            // Text records show their characters after the 8 header bytes, so an empty one appears
            // as "T:". Others appear as their decimal type, such as 221 for a begin and 222 for an
            // end.
            if (n->record_type == 0xFF85)
                out.push_back("T:" + std::string(n->data + 8, n->record_length - 8));
            else
                out.push_back(std::to_string(n->record_type));
        }
        return out;
    }
    HTMLImportContext import{};
};

TEST_F(RecordListTest, PlaceholdersAndInsertionPoint) {
    ASSERT_EQ(GenerateCDBeginToRec(1, 0, &import), 0);
    // A null text of length 0 puts an empty text record in the list. The next real text takes its
    // place, which is why no "T:" stands between 221 and "T:run".
    ASSERT_EQ(GenerateCDTextToRec(nullptr, 0, nullptr, nullptr, &import), 0);
    ASSERT_EQ(GenerateCDTextToRec("run", 3, nullptr, nullptr, &import), 0);
    EXPECT_EQ(List(), (std::vector<std::string>{"221", "T:run"}));
    EXPECT_EQ(import.paragraph_text_size, 43u);

    // In the middle of the list, records land in order after the insertion point.
    record_storage* begin = import.head;
    ASSERT_EQ(GenerateCDEndToRec(1, 0, &import), 0);
    record_storage* last = import.tail;
    import.insert_after = begin;
    // A new record goes behind insert_after, which then moves on to it, so 221, "in" and 222 keep
    // their order between the first begin and "run". The tail stays the outer end, since nothing
    // is added behind it.
    ASSERT_EQ(GenerateCDBeginToRec(2, 0, &import), 0);
    ASSERT_EQ(GenerateCDTextToRec("in", 2, nullptr, nullptr, &import), 0);
    ASSERT_EQ(GenerateCDEndToRec(2, 0, &import), 0);
    EXPECT_EQ(List(), (std::vector<std::string>{"221", "221", "T:in", "222", "T:run", "222"}));
    EXPECT_EQ(import.insert_after->record_type, 222);
    EXPECT_EQ(import.tail, last);

    // An empty text that is the first node stays in front of the run.
    TearDown();
    SetUp();
    ASSERT_EQ(GenerateCDTextToRec(nullptr, 0, nullptr, nullptr, &import), 0);
    ASSERT_EQ(GenerateCDTextToRec("x", 1, nullptr, nullptr, &import), 0);
    EXPECT_EQ(List(), (std::vector<std::string>{"T:", "T:x"}));
    // The font takes bytes 4 to 7 of the record, just before the text; its last byte is the
    // base_point_size of 10 from SetUp.
    const BYTE* font = reinterpret_cast<const BYTE*>(import.tail->data) + 4;
    EXPECT_EQ(font[0], 1);
    EXPECT_EQ(font[3], 10);
}

/* A body walk that writes through the diverted sink. */
chunkproc_info* walk_state = nullptr;
// The walk's parameters are fixed by the import, so its records and status reach it through these
// globals, which the tests set before the conversion.
std::vector<Bytes> walk_records;
WORD walk_status = 0;
void EmittingWalk(chunkproc_info*, HTMLImportContext* context, Node*) {
    for (const Bytes& r : walk_records) {
        // A second byte of 0xFF belongs to the signature, so the bytes 85 FF give 0xFF85.
        // Otherwise the first byte alone is the signature.
        WORD signature = r[1] == 0xFF ? Word(r.data()) : r[0];
        EXPECT_EQ(CopyCDUpdated(r.data(), signature, (DWORD)r.size(), &walk_state->generation), 0);
    }
    context->convert_status = walk_status;
}

class ConversionTest : public RecordListTest {
protected:
    // Runs a whole conversion in the order it needs: parse, register the context so that copied
    // records go to its list, install the walk, then process. The result is what ProcessParsedHTML
    // returns.
    WORD Convert(const char* html, std::vector<Bytes> records, WORD status = 0) {
        EXPECT_EQ(LoadAndParseHTMLInline(html, 0, "", 1, &import, info.get()), 0);
        RegisterImportContext(&import, &info->generation);
        walk_state = info.get();
        walk_records = std::move(records);
        walk_status = status;
        ImportWalks().body = EmittingWalk;
        return ProcessParsedHTML("", info.get(), &import);
    }
};

TEST_F(ConversionTest, OddRecordsArePaddedAndWarningsStillWrite) {
    Bytes odd = HostText("abc");  // 11 bytes
    WORD result = Convert("<p>x</p>", {odd}, 1028);
    // A bare paragraph makes the parser warn, and that 1 is returned although the walk set 1028.
    EXPECT_EQ(result, 1);  // the parser's warnings win over the conversion status
    ASSERT_EQ(OutBytes().size(), 1u);
    // The 11 bytes become 12 with a zero at the end, which keeps the record at an even length.
    EXPECT_EQ(OutBytes()[0].size(), 12u);
    EXPECT_EQ(OutBytes()[0][11], 0);
    // Processing has released the tree and the lexer and detached the list from the generation.
    EXPECT_EQ(import.root, nullptr);
    EXPECT_EQ(import.lexer, nullptr);
    EXPECT_EQ(info->generation.record_list_target, nullptr);
}

TEST_F(ConversionTest, NoRecordsNoWarnings) {
    // With a doctype and a title the parser has nothing to warn about, so the result is 0 here,
    // not 1.
    WORD result = Convert("<!DOCTYPE html><html><head><title>t</title></head><body><p>x</p></body></html>", {});
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(OutBytes().empty());
}

TEST_F(ConversionTest, NoMemoryDuringTheConversionIsReturned) {
    // Unlike 1028 in the test above, this status comes out ahead of the parser's warnings.
    EXPECT_EQ(Convert("<p>x</p>", {HostText("a")}, kNoMemory), kNoMemory);
}

TEST_F(ConversionTest, RefusedRecordStopsTheFlush) {
    // The third record is longer than the sink takes.
    Bytes huge(70000, 0);
    huge[0] = 0x85;
    huge[1] = 0xFF;
    EXPECT_EQ(LoadAndParseHTMLInline("<p>x</p>", 0, "", 1, &import, info.get()), 0);
    RegisterImportContext(&import, &info->generation);
    Bytes a = HostText("one"), b = HostText("two"), d = HostText("four");
    ASSERT_EQ(CopyCDUpdatedToRec(reinterpret_cast<char*>(a.data()), 0xFF85, (DWORD)a.size(), &import), 0);
    ASSERT_EQ(CopyCDUpdatedToRec(reinterpret_cast<char*>(b.data()), 0xFF85, (DWORD)b.size(), &import), 0);
    ASSERT_EQ(CopyCDUpdatedToRec(reinterpret_cast<char*>(huge.data()), 0xFF85, (DWORD)huge.size(), &import), 0);
    ASSERT_EQ(CopyCDUpdatedToRec(reinterpret_cast<char*>(d.data()), 0xFF85, (DWORD)d.size(), &import), 0);
    WORD result = ProcessParsedHTML("", info.get(), &import);
    // The page's warnings alone would give 1, so ruling out both 0 and 1 shows that the sink's
    // error came through. The two records before the refused one are already written, the fourth
    // is not tried, and the list is released all the same.
    EXPECT_NE(result, 0);
    EXPECT_NE(result, 1);
    EXPECT_EQ(OutBytes().size(), 2u);
    EXPECT_EQ(import.tail, nullptr);
}

// Past its budget of records an import takes none more, and writes none.
TEST_F(ConversionTest, PastTheRecordBudgetNothingIsWritten) {
    LogCapture log;
    EXPECT_EQ(LoadAndParseHTMLInline("<p>x</p>", 0, "", 1, &import, info.get()), 0);
    RegisterImportContext(&import, &info->generation);
    import.record_count = IMPORT_MAX_RECORDS - 2;
    Bytes a = HostText("one");
    // The count starts two below the limit, so "one" and "two" still fit and "three" is the first
    // to be refused, without building millions of records. From then on over_budget is set and
    // copies are refused as well.
    EXPECT_EQ(CopyCDUpdatedToRec(reinterpret_cast<char*>(a.data()), 0xFF85, (DWORD)a.size(), &import), 0);
    EXPECT_EQ(GenerateCDTextToRec("two", 3, nullptr, nullptr, &import), 0);
    EXPECT_EQ(import.over_budget, 0u);
    EXPECT_EQ(GenerateCDTextToRec("three", 5, nullptr, nullptr, &import), kValueTooBig);
    EXPECT_EQ(CopyCDUpdatedToRec(reinterpret_cast<char*>(a.data()), 0xFF85, (DWORD)a.size(), &import), kValueTooBig);
    EXPECT_EQ(import.over_budget, 1u);
    EXPECT_EQ(List(), (std::vector<std::string>{"T:one", "T:two"}));
    // Even the two records that were accepted are dropped, so a page over the budget leaves no
    // partial output.
    EXPECT_EQ(ProcessParsedHTML("", info.get(), &import), kValueTooBig);
    EXPECT_TRUE(OutBytes().empty());
    EXPECT_TRUE(log.contains("HTML import refused: the page makes more than 4000000 rich-text records"));
}

TEST_F(ConversionTest, ParserErrorsWriteNothing) {
    EXPECT_EQ(LoadAndParseHTMLInline("<p>x</p>", 0, "", 1, &import, info.get()), 0);
    RegisterImportContext(&import, &info->generation);
    import.lexer->errors = 1;
    walk_state = info.get();
    // The walk has a record to offer, so the empty output shows that the error kept it from the
    // sink.
    walk_records = {HostText("a")};
    ImportWalks().body = EmittingWalk;
    EXPECT_EQ(ProcessParsedHTML("", info.get(), &import), 2);
    EXPECT_TRUE(OutBytes().empty());
    UnregisterImportContext(&import);
}

}  // namespace
}  // namespace tolvo::test
