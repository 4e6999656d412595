// The export front ends over an engine double that records what it is
// asked, the extension check of file exports, the one-document readers,
// and the rendering census over a census double.
#include <string>
#include <vector>

#include "base/status.h"
#include "collection/export.h"
#include "collection_fixture.h"
#include "fixture_richtext.h"

using namespace tolvo::test;

namespace {

struct EngineCall {
    std::string path, format, items, properties;
    WORD code = 0, propertiesLength = 0;
    int toFile = -1;
    bool buffer = false, only = false;
    UNID onlyDocument{};
    QueryLinkDataCallback link = nullptr;
    CollActOnTextCallback text = nullptr;
};
std::vector<EngineCall> calls;

void RecordingEngine(OrvekCollection*, const char* path, const char* format, const char* items, const char*,
                     WORD code, const char* properties, WORD propertiesLength, char* output, int toFile,
                     const UNID* only, QueryLinkDataCallback link, CollActOnTextCallback text) {
    EngineCall call;
    call.path = path ? path : "";
    call.format = format ? format : "";
    call.items = items ? items : "";
    call.properties = properties ? properties : "";
    call.code = code;
    call.propertiesLength = propertiesLength;
    call.toFile = toFile;
    call.buffer = output != nullptr;
    call.only = only != nullptr;
    if (only) call.onlyDocument = *only;
    call.link = link;
    call.text = text;
    calls.push_back(call);
    if (output) snprintf(output, 65406, "{\"call\":%zu}", calls.size());
}

WORD LinkAnswer(OrvekCollection*, WORD, char*, WORD, TIMEDATE*, UNID*, UNID*, char*, WORD, char*, WORD, char*,
                WORD) {
    return 0;
}

class FrontEnds : public CollectionTest {
protected:
    void SetUp() override {
        CollectionTest::SetUp();
        calls.clear();
        CollectionExportEngine = RecordingEngine;
        db = Database("front.nsf");
        for (const char* form : {"A", "B", "C"}) ids.push_back(Document(db, {{"Form", form}}));
        c = Collection();
        ASSERT_EQ(c->AddByFormula("", "front.nsf", "", ""), 3u);
    }
    void TearDown() override {
        CollectionExportEngine = ExportCollection;
        CollectionTest::TearDown();
    }
    DBHANDLE db = NULLHANDLE;
    std::vector<NOTEID> ids;
    OrvekCollection* c = nullptr;
};

TEST_F(FrontEnds, BuffersAndCodes) {
    char* csv = c->GenerateCSV("Form", "P=1", 3, "");
    EXPECT_STREQ(csv, "{\"call\":1}");
    delete[] csv;
    delete[] c->GenerateXML("", "", 0, "");
    char buffer[64] = {0};
    c->GenerateJSON("HTML", "Form", nullptr, "x", 0, buffer, LinkAnswer, nullptr);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].code, EXPORT_FORMAT_CSV);
    EXPECT_EQ(calls[0].format, "XHTML");
    EXPECT_EQ(calls[0].properties, "P=1");
    EXPECT_EQ(calls[0].propertiesLength, 3);
    EXPECT_EQ(calls[0].toFile, 0);
    EXPECT_EQ(calls[1].code, EXPORT_FORMAT_XML);
    EXPECT_EQ(calls[2].code, EXPORT_FORMAT_JSON);
    EXPECT_EQ(calls[2].format, "HTML");
    EXPECT_EQ(calls[2].link, LinkAnswer);
    EXPECT_FALSE(calls[2].only);
    EXPECT_STREQ(buffer, "{\"call\":3}");
}

TEST_F(FrontEnds, FileExtensionsChecked) {
    struct Case {
        const char* path;
        int front;  // 0 CSV, 1 JSON, 2 XML
        bool exported;
    } cases[] = {
        {"out.XML", 1, true},   {"out.Json", 2, false}, {"out", 2, true},       {"out.txt", 0, true},
        {"out.json", 0, false}, {"a.b/out", 1, true},   {"out.HTML", 1, false}, {"out.xml", 2, true},
    };
    for (const Case& k : cases) {
        calls.clear();
        c->last_error = 0;
        c->error_class = 0;
        log.clear();
        BOOL ok = k.front == 0   ? c->ExportToCSV(k.path, "", "", "")
                  : k.front == 1 ? c->ExportToJSON(k.path, "", "", 0, "")
                                 : c->ExportToXML(k.path, "", "", 0, "");
        EXPECT_EQ(ok, k.exported) << k.path;
        EXPECT_EQ(calls.size(), k.exported ? 1u : 0u) << k.path;
        if (k.exported) {
            EXPECT_EQ(calls[0].path, k.path);
            EXPECT_EQ(calls[0].toFile, 1);
            EXPECT_FALSE(calls[0].buffer);
            EXPECT_EQ(calls[0].code, k.front == 0 ? 1 : k.front == 1 ? 2 : 16);
        } else {
            EXPECT_EQ(c->last_error, 1028) << k.path;
            EXPECT_EQ(c->error_class, 20017) << k.path;
        }
    }
    c->ExportToXML("report.Json", "", "", 0, "");
    EXPECT_TRUE(log.contains("RAVIK: Invalid extension '.Json' for XML file. Should be '.xml'"));
}

TEST_F(FrontEnds, OneDocumentReaders) {
    c->QueryLinkData = LinkAnswer;
    char* first = c->GetFirstDoc("Form", "Q=1", 0);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first, "{\"call\":1}");
    delete[] first;
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].only);
    EXPECT_EQ(memcmp(&calls[0].onlyDocument, &c->first_entry->link.Note, sizeof(UNID)), 0);
    EXPECT_EQ(calls[0].format, "HTML");
    EXPECT_EQ(calls[0].code, EXPORT_FORMAT_JSON);
    EXPECT_EQ(calls[0].propertiesLength, 3) << "measured";
    EXPECT_EQ(calls[0].link, LinkAnswer);

    std::vector<std::string> unids = Walk(c);
    char* next = c->GetNextDoc(unids[0].c_str(), "", "", 0);
    ASSERT_NE(next, nullptr);
    delete[] next;
    UNID second{};
    UNIDFromUNIDString(&second, unids[1].c_str(), 0, 0, 0);
    EXPECT_EQ(memcmp(&calls.back().onlyDocument, &second, sizeof second), 0);
    char* byUnid = c->GetDocByUNID(unids[2].c_str(), "", "", 0);
    ASSERT_NE(byUnid, nullptr);
    delete[] byUnid;
    size_t before = calls.size();
    EXPECT_EQ(c->GetNextDoc(unids[2].c_str(), "", "", 0), nullptr) << "after the last document";
    EXPECT_EQ(c->GetNextDoc("0123456789ABCDEF0123456789ABCDEF", "", "", 0), nullptr);
    EXPECT_EQ(c->GetDocByUNID("bad", "", "", 0), nullptr);
    EXPECT_EQ(calls.size(), before);
    EXPECT_EQ(OrvekCollection(session.get()).GetFirstDoc("", "", 0), nullptr);
}

TEST_F(FrontEnds, RenderingCensus) {
    // The first document's rich text holds two doc links.
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteOpen(db, ids[0], 0, &note), 0);
    CDRESOURCE link{};
    link.Type = CDRESOURCE_TYPE_NOTELINK;
    RichText rt;
    rt.pardef().pabref(1).text("Grüße € 東京");
    rt.record(SIG_CD_HREF, _CDRESOURCE, &link, sizeof link).record(SIG_CD_HREF, _CDRESOURCE, &link, sizeof link);
    ASSERT_EQ(rt.appendTo(note, "Body"), 0);
    ASSERT_EQ(NSFNoteUpdate(note, 0), 0);
    NSFNoteClose(note);

    DWORD doclinks = 10, rowHeights = 0;
    DWORD improved = c->RenderingImproved(
        "Filter=YYYYYYYYYYYYYYYYYYYYYYYYN", &doclinks, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &rowHeights);
    EXPECT_EQ(improved, 1u);
    EXPECT_EQ(doclinks, 11u) << "documents are counted, not doc links";
    EXPECT_EQ(rowHeights, 0u);

    // The filter's 'N' leaves a kind out.
    doclinks = 0;
    EXPECT_EQ(c->RenderingImproved("Filter=NNNNY", &doclinks, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   &rowHeights),
              0u);
    EXPECT_EQ(doclinks, 0u);

    DWORD counts[RENDERING_KINDS] = {0}, checked = 0, found = 0;
    EXPECT_TRUE(c->RenderingImproved("YYYYYYYYYYYYYYYYYYYYYYYYY", counts, 0, &found, &checked));
    EXPECT_EQ(checked, 3u);
    EXPECT_EQ(found, 1u);
    EXPECT_EQ(counts[0], 2u) << "with countDocuments 0 the counts themselves add up";
    EXPECT_FALSE(OrvekCollection(session.get()).RenderingImproved("", counts, 0, &found, &checked));
}

}  // namespace
