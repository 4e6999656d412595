// Doclink hotspots for the rows of a view key, through the view selection
// the wiring gives the record builders, over the sample database.
#include <memory>
#include <set>

#include "collection_fixture.h"
#include "records/chunkproc.h"
#include "host_setup.h"
#include "item/rtitem.h"
#include "records/links.h"
#include "records/sink.h"

using namespace tolvo::test;

namespace {

class ViewLinks : public CollectionTest {
protected:
    void SetUp() override {
        CollectionTest::SetUp();
        tolvo::host::CreateSampleDatabases(data.path());
        ASSERT_EQ(NSFDbOpen("demo.nsf", &demo), 0);
        item = std::make_unique<OrvekRTItem>(session.get());
        info = std::make_unique<chunkproc_info>();
        info->session = session.get();
        chunkData.item = item.get();
        info->chunk_data = &chunkData;
        cd_generation_context* ctx = &info->generation;
        ctx->output.session = session.get();
        ctx->output.item_name = "Body";
        ctx->item = item.get();
        ASSERT_EQ(CreateBodyItem(ctx), 0);
        session->internal->match_database = demo;
        NSFDbReplicaInfoGet(demo, &session->internal->match_replica_info);
    }
    void TearDown() override {
        ClearObsoletedPABs(session.get(), &session->internal->sink.obsoleted_pabs);
        info.reset();
        item.reset();
        NSFDbClose(demo);
        CollectionTest::TearDown();
    }
    // The UNIDs the doclink records of the output point at, one per hotspot.
    std::vector<UNID> LinkedNotes(size_t* hotspots) {
        std::vector<UNID> notes;
        *hotspots = 0;
        for (record_storage* n = item->internal->output_body ? item->internal->output_body->first_node
                                                             : nullptr;
             n; n = n->next) {
            if (n->record_type == SIG_CD_V4HOTSPOTBEGIN) ++*hotspots;
            if (n->record_type != SIG_CD_LINKEXPORT2) continue;
            NOTELINK link{};
            memcpy(&link, n->data + 4, sizeof link);
            notes.push_back(link.Note);
        }
        return notes;
    }
    std::set<std::string> CompanyUnids(const char* company) {
        std::set<std::string> out;
        for (NOTEID id = 1; id < 0x400; ++id) {
            NOTEHANDLE note = NULLHANDLE;
            if (NSFNoteOpen(demo, id, 0, &note)) continue;
            char value[64] = {0};
            NSFItemGetText(note, "Company", value, sizeof value);
            if (strcmp(value, company) == 0) out.insert(UnidText(demo, id));
            NSFNoteClose(note);
        }
        return out;
    }

    DBHANDLE demo = NULLHANDLE;
    std::unique_ptr<OrvekRTItem> item;
    std::unique_ptr<chunkproc_info> info;
    rtchunk_build_data chunkData{};
};

TEST_F(ViewLinks, OneHotspotPerDocumentOfTheKey) {
    ASSERT_EQ(GenerateHyperlinksFromReference("Contacts", "northwind trading", nullptr, info.get()), 0);
    size_t hotspots = 0;
    std::vector<UNID> notes = LinkedNotes(&hotspots);
    EXPECT_EQ(hotspots, 2u);
    std::set<std::string> linked;
    for (const UNID& u : notes) {
        char text[UNID_TEXT_SIZE];
        linked.insert(UNIDStringFromUNID(&u, text));
    }
    EXPECT_EQ(linked, CompanyUnids("Northwind Trading"));
    EXPECT_EQ(session->internal->view_collection, (HCOLLECTION)0);
}

TEST_F(ViewLinks, NextViewIsReadNotTheCachedOne) {
    ASSERT_EQ(GenerateHyperlinksFromReference("Contacts", "northwind trading", nullptr, info.get()), 0);
    View(demo, "People", "SELECT Form = \"Contact\"",
         {{"First name", "FirstName", nullptr, VCF1_M_Sort, 16}});
    ASSERT_EQ(GenerateHyperlinksFromReference("People", "Chiara", "Chiara's card", info.get()), 0);
    size_t hotspots = 0;
    LinkedNotes(&hotspots);
    EXPECT_EQ(hotspots, 3u);
    EXPECT_EQ(GenerateHyperlinksFromReference("No such view", "x", nullptr, info.get()), ERR_NOT_FOUND);
    LinkedNotes(&hotspots);
    EXPECT_EQ(hotspots, 3u);
}

}  // namespace
