// The session object: start (temporary directory, debug level, versions),
// properties, buffers, name space, live-object lists and the order of its
// teardown.
#include <stdlib.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "session/config.h"
#include "session/linkmatch.h"
#include "session/services.h"
#include "session/zipstore.h"
#include "session_fixture.h"

namespace tolvo::test {
namespace {

// Sets or unsets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = getenv(name)) old_ = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST_F(SessionTest, TemporaryDirectoryComesFromIniThenTempThenTmp) {
    struct Case {
        std::optional<std::string> ini, temp, tmp;
        std::string expected;
    } cases[] = {
        {"/var/data/tmp", "/t1", "/t2", "/var/data/tmp/"},
        {"/var/x/", std::nullopt, std::nullopt, "/var/x/"},
        {std::nullopt, "/t1", "/t2", "/t1/"},
        {std::nullopt, "", "/t2/", "/t2/"},
        {std::nullopt, std::nullopt, "/t2", "/t2/"},
        {std::nullopt, "", std::nullopt, "/tmp/"},
        {std::nullopt, std::nullopt, std::nullopt, "/tmp/"},
        {"", std::nullopt, "", "/tmp/"},  // empty values count as unset
        {std::string(300, 'd'), std::nullopt, std::nullopt, std::string(255, 'd') + "/"},
    };
    for (const Case& c : cases) {
        OSSetEnvironmentVariable("$RavikTempDirectory", c.ini ? c.ini->c_str() : "");
        ScopedEnv temp("TEMP", c.temp), tmp("TMP", c.tmp);
        LSXLsiSession* s = Make();
        EXPECT_EQ(s->Start(), NOERROR);
        EXPECT_EQ(std::string(temp_directory), c.expected);
        EXPECT_EQ(temp_directory_len, c.expected.size());
        session.reset();
    }
}

TEST_F(SessionTest, StartReadsTheDebugLevelAndVersions) {
    OSSetEnvironmentInt("KorbaneDebug", 3);
    LSXLsiSession* s = Make();
    debug_level = 0;
    EXPECT_EQ(s->Start(), NOERROR);
    EXPECT_EQ(debug_level.load(), 3);
    EXPECT_EQ(CheckDebugLevel(s), 3);
    EXPECT_DOUBLE_EQ(s->version, 5.73);
    EXPECT_DOUBLE_EQ(compiledVersion, 5.73);
    EXPECT_DOUBLE_EQ(s->GetOSessionVersion(), 5.73);
    EXPECT_DOUBLE_EQ(s->GetOSessionCompiledVersion(), 0.00573);
    debug_level = 0;
}

TEST_F(SessionTest, SessionStartsWithoutItsPrimedBlockWhenMemoryFails) {
    VadavFailAllocationAfter(1);
    LSXLsiSession* s = Make();
    VadavFailAllocationAfter(0);
    ASSERT_NE(s->internal, nullptr);
    EXPECT_EQ(s->internal->pool_list, nullptr);
    EXPECT_TRUE(log.contains("Ravik: Memory allocation error at 497 in session.cpp"));
    EXPECT_EQ(s->Start(), NOERROR);
    EXPECT_NE(ORVEK_ALLOC(s, 100, 0), nullptr);  // the pool works from then on
}

TEST_F(SessionTest, PrimedBlockServesTheFirstLargeRequest) {
    LSXLsiSession* s = Make();
    orvek_allocation* primed = s->internal->pool_list;
    ASSERT_NE(primed, nullptr);
    EXPECT_EQ(primed->size, SESSION_SEGMENT_SIZE);
    EXPECT_EQ(primed->use_count, 1u);
    EXPECT_EQ(primed->tag[0], '\0');
    EXPECT_EQ(OrvekAllocate(s, 10, "first.cpp", 60000, 0), primed);
}

TEST_F(SessionTest, PropertiesAreReadOnly) {
    struct Case {
        const char* name;
        double value;
    } cases[] = {
        {"version", 5.73},         {"VERSION", 5.73},     {"CompiledVersion", 0.00573},
        {"SystemDefinedFaces", 0}, {"NoSuchProperty", 0}, {nullptr, 0},
    };
    LSXLsiSession* s = Make();
    s->Start();
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(s->GetPropertyNumber(c.name), c.value) << (c.name ? c.name : "(null)");

    EXPECT_EQ(s->SetPropertyNumber("Version", 1), 0);
    EXPECT_DOUBLE_EQ(s->GetPropertyNumber("Version"), 5.73);
    EXPECT_STREQ(s->message_buffer, "Korbane: Unable to set read-only property 'Version'");
    EXPECT_EQ(s->SetPropertyNumber("Unknown", 1), 0);
    EXPECT_EQ(s->SetPropertyText("Version", "x", 1), 0);
    EXPECT_EQ(s->SetPropertyText("Version=6", nullptr, 0), 1);
    EXPECT_EQ(s->SetPropertyText("Version", nullptr, 0), 0);

    char text[8] = "junk";
    EXPECT_EQ(s->GetPropertyText("SystemDefinedFaces", text, sizeof text), 0);
    EXPECT_STREQ(text, "");
}

TEST_F(SessionTest, GetPropertyExtractsIntoTheScratch) {
    struct Case {
        const char* props;
        const char* name;
        const char* expected;  // null: no value
    } cases[] = {
        {"Charset='utf-8' Width=12", "Charset", "utf-8"},
        {"Charset='utf-8' Width=12", "width", "12"},
        {"Charset='utf-8'", "Height", nullptr},
        {"A=1", "", nullptr},
        {"A=1", "A B", nullptr},
        {"A=1", nullptr, nullptr},
    };
    LSXLsiSession* s = Make();
    for (const Case& c : cases) {
        char* v = s->GetProperty(c.props, c.name);
        if (!c.expected) {
            EXPECT_EQ(v, nullptr) << c.props;
        } else {
            ASSERT_NE(v, nullptr) << c.props;
            EXPECT_EQ(v, s->scratch);
            EXPECT_STREQ(v, c.expected);
        }
    }
    std::string longName(61, 'k');
    std::string props = longName + "=v";
    EXPECT_EQ(s->GetProperty(props.c_str(), longName.c_str()), nullptr);
    longName.pop_back();
    props = longName + "=v";
    EXPECT_STREQ(s->GetProperty(props.c_str(), longName.c_str()), "v");
}

TEST_F(SessionTest, OneSegmentBufferCopiesWithinItsLimit) {
    LSXLsiSession* s = Make();
    char* buf = s->GetOneSegBuffer();
    ASSERT_NE(buf, nullptr);
    memset(buf, 'a', SESSION_SEGMENT_SIZE);
    std::vector<char> out(SESSION_SEGMENT_SIZE, 0);
    EXPECT_EQ(s->CopyFromOneSegBuffer(65404, out.data()), 1);
    EXPECT_EQ(out[65403], 'a');
    EXPECT_EQ(out[65404], 0);
    EXPECT_EQ(s->CopyFromOneSegBuffer(65405, out.data()), 0);
    EXPECT_EQ(s->CopyFromOneSegBuffer(0, out.data()), 0);
    EXPECT_EQ(s->CopyFromOneSegBuffer(10, nullptr), 0);
}

TEST_F(SessionTest, NameSpaceSetClearUnset) {
    LSXLsiSession* s = Make();
    std::vector<char> buffer(NAMESPACE_AREA_OFFSET + NAMESPACE_AREA_SIZE, 'x');
    s->ClearQXNameSpace();  // nothing set: no effect
    s->SetQXNameSpace(buffer.data());
    EXPECT_EQ(s->internal->name_space, buffer.data());
    EXPECT_EQ(s->internal->name_space_area, buffer.data() + NAMESPACE_AREA_OFFSET);
    s->internal->name_space_count = 4;
    s->ClearQXNameSpace();
    EXPECT_EQ(s->internal->name_space_count, 0);
    for (char c : buffer) ASSERT_EQ(c, 0);
    s->SetQXNameSpace(nullptr);  // keeps the buffer
    EXPECT_EQ(s->internal->name_space, buffer.data());
    strcpy(s->internal->name_space_domain, "acme");
    s->UnsetQXNameSpace();
    EXPECT_EQ(s->internal->name_space, nullptr);
    EXPECT_EQ(s->internal->name_space_area, nullptr);
    EXPECT_STREQ(s->internal->name_space_domain, "");
}

TEST_F(SessionTest, LinkMatcherIsReleasedOnce) {
    DWORD baseline = VadavLiveHandleCount();
    LSXLsiSession* s = Make();
    auto* m = new link_matching_info(s);
    // Handles with a gap: every non-zero one is released.
    ASSERT_EQ(OSMemAlloc(BLK_MEM_ALLOC, 16, &m->handles[0]), NOERROR);
    ASSERT_EQ(OSMemAlloc(BLK_MEM_ALLOC, 16, &m->handles[3]), NOERROR);
    ASSERT_EQ(OSMemAlloc(BLK_MEM_ALLOC, 16, &m->further_handle), NOERROR);
    m->buffer1 = static_cast<char*>(ORVEK_ALLOC(s, 100, 0));
    m->buffer2 = static_cast<char*>(ORVEK_ALLOC(s, 200, 0));
    s->internal->link_matcher = m;
    strcpy(s->internal->link_key1, "key");
    s->internal->link_matching_count = 3;
    s->internal->link_matching_state = 9;

    s->CleanupCachedLinkMatching();
    EXPECT_EQ(s->internal->link_matcher, nullptr);
    EXPECT_STREQ(s->internal->link_key1, "");
    EXPECT_EQ(s->internal->link_matching_count, 0);
    EXPECT_EQ(s->internal->link_matching_state, 0u);
    EXPECT_EQ(BlocksInUse(), 0u);
    session.reset();
    EXPECT_EQ(VadavLiveHandleCount(), baseline);
    EXPECT_FALSE(log.contains("Freeing item"));
}

TEST_F(SessionTest, CleanupAfterErrorDropsCachesButKeepsThePool) {
    LSXLsiSession* s = Make();
    void* kept = ORVEK_ALLOC(s, 100, 0);
    s->CopyToCachedStuff(5, "KorbaneResult", "hello", 0);
    s->CleanupAfterError();
    EXPECT_EQ(s->LengthOfCachedStuff("KorbaneResult"), 0u);
    EXPECT_EQ(s->internal->cache_list, nullptr);
    EXPECT_EQ(BlocksInUse(), 1u);
    ORVEK_FREE(s, kept);
}

// ---- live objects and teardown ----

// Stand-ins for the item, chunk and collection classes: the session only
// needs their next link and a way to delete them.
struct FakeObject {
    LSXLsiSession* session;
    FakeObject* next;
    std::string name;
    void* block;  // pool block freed by the destructor unless `leaks`
    bool leaks;
    bool removesItself;
};

std::vector<std::string>* gEvents;

void Record(LSXLsiSession* s, const std::string& what) {
    // Each step notes whether caches and the pool were still there.
    bool caches = s->internal && s->internal->cache_list;
    bool pool = s->internal && s->internal->pool_list;
    gEvents->push_back(what + (caches ? " caches" : "") + (pool ? " pool" : ""));
}

template <class T>
T** NextOf(T* object) {
    return reinterpret_cast<T**>(&reinterpret_cast<FakeObject*>(object)->next);
}

template <class T>
void Destroy(T* object, void (LSXLsiSession::*remove)(T*)) {
    FakeObject* f = reinterpret_cast<FakeObject*>(object);
    Record(f->session, f->name);
    if (f->block && !f->leaks) ORVEK_FREE(f->session, f->block);
    if (f->removesItself) (f->session->*remove)(object);
    delete f;
}

class LiveObjectsTest : public SessionTest {
protected:
    void SetUp() override {
        saved_ = SessionObjects();
        gEvents = &events_;
        session_objects_service h{};
        h.items = {&NextOf<OrvekRTItem>, [](OrvekRTItem* o) { Destroy(o, &LSXLsiSession::RemoveFromRTITEMList); }};
        h.chunks = {&NextOf<OrvekRTChunk>,
                    [](OrvekRTChunk* o) { Destroy(o, &LSXLsiSession::RemoveFromRTCHUNKList); }};
        h.collections = {&NextOf<OrvekCollection>,
                         [](OrvekCollection* o) { Destroy(o, &LSXLsiSession::RemoveFromCOLLList); }};
        h.release_render_options = [](LSXLsiSession* s, xml_properties_info* block) {
            Record(s, "render options");
            ORVEK_FREE(s, block);
        };
        SetSessionObjects(h);
    }
    void TearDown() override {
        SessionTest::TearDown();
        SetSessionObjects(saved_);
        gEvents = nullptr;
    }

    FakeObject* New(const std::string& name, bool leaks = false, bool removesItself = true) {
        return new FakeObject{session.get(), nullptr,      name, ORVEK_ALLOC(session.get(), 50, 0),
                              leaks,         removesItself};
    }
    static OrvekRTItem* Item(FakeObject* f) { return reinterpret_cast<OrvekRTItem*>(f); }
    static OrvekRTChunk* Chunk(FakeObject* f) { return reinterpret_cast<OrvekRTChunk*>(f); }
    static OrvekCollection* Coll(FakeObject* f) { return reinterpret_cast<OrvekCollection*>(f); }

    session_objects_service saved_;
    std::vector<std::string> events_;
};

TEST_F(LiveObjectsTest, ListsPushAtTheHeadAndUnlink) {
    LSXLsiSession* s = Make();
    FakeObject* a = New("a");
    FakeObject* b = New("b");
    FakeObject* c = New("c");
    s->AddToRTITEMList(Item(a));
    s->AddToRTITEMList(Item(b));
    s->AddToRTITEMList(Item(c));
    EXPECT_EQ(s->rtitem_list, Item(c));
    EXPECT_EQ(c->next, b);
    EXPECT_EQ(a->next, nullptr);

    FakeObject* stranger = New("stranger");
    s->RemoveFromRTITEMList(Item(stranger));
    EXPECT_EQ(s->rtitem_list, Item(c));
    EXPECT_EQ(c->next, b);
    EXPECT_EQ(b->next, a);

    s->RemoveFromRTITEMList(Item(b));
    EXPECT_EQ(c->next, a);
    s->RemoveFromRTITEMList(Item(c));
    EXPECT_EQ(s->rtitem_list, Item(a));
    s->RemoveFromRTITEMList(Item(a));
    EXPECT_EQ(s->rtitem_list, nullptr);
    for (FakeObject* f : {a, b, c, stranger}) {
        ORVEK_FREE(s, f->block);
        delete f;
    }
}

TEST_F(LiveObjectsTest, TeardownDeletesObjectsBeforeCachesAndPool) {
    LSXLsiSession* s = Make();
    s->AddToRTITEMList(Item(New("item1")));
    s->AddToRTITEMList(Item(New("item2")));
    s->AddToRTCHUNKList(Chunk(New("chunk", /*leaks=*/true)));
    // A collection does not take itself off the list: the session does.
    s->AddToCOLLList(Coll(New("collection", false, /*removesItself=*/false)));
    s->internal->render_options = static_cast<xml_properties_info*>(ORVEK_ALLOC(s, 300, 1));
    s->items_list = ORVEK_COPY(s, "Subject,Body", 0);
    s->CopyToCachedStuff(3, "KorbaneResult", "abc", 0);

    auto* zip = new zipstorage(s);
    zip->buffer = static_cast<char*>(ORVEK_ALLOC(s, 1000, 0));
    zip->file_path = ORVEK_COPY(s, "/tmp/a.zip", 0);
    for (int i = 0; i < 2; ++i) {
        auto* item = new zip_item_storage(s);
        item->name = ORVEK_COPY(s, "entry.txt", 0);
        item->data = static_cast<char*>(ORVEK_ALLOC(s, 64, 0));
        item->size1 = item->size2 = item->size3 = 64;
        item->next = zip->items;
        zip->items = item;
    }
    s->internal->zip_store = zip;
    // The configuration goes back to the pool before the pool ends.
    s->configuration = static_cast<korbane_db*>(ORVEK_ALLOC(s, sizeof(korbane_db), 1));

    session.reset();
    std::vector<std::string> expected = {
        "item2 caches pool",      "item1 caches pool",   "chunk caches pool",
        "collection caches pool", "render options pool",
    };
    EXPECT_EQ(events_, expected);
    // Only the chunk's block was left for the pool to report.
    std::vector<std::string> leaks;
    for (const std::string& line : log.lines())
        if (line.find("Freeing item") != std::string::npos) leaks.push_back(line);
    ASSERT_EQ(leaks.size(), 1u);
    EXPECT_NE(leaks[0].find("of size 128 allocated at line"), std::string::npos);
    EXPECT_NE(leaks[0].find("sion_test"), std::string::npos);
}

TEST_F(LiveObjectsTest, TeardownSurvivesAnObjectThatStaysListed) {
    LSXLsiSession* s = Make();
    s->AddToRTITEMList(Item(New("sticky", false, /*removesItself=*/false)));
    s->AddToRTITEMList(Item(New("normal")));
    session.reset();
    std::vector<std::string> expected = {"normal pool", "sticky pool"};
    EXPECT_EQ(events_, expected);
}

}  // namespace
}  // namespace tolvo::test
