// Every route under memory failure: for one request per route, the Nth
// platform allocation fails, for N = 1, 2, ... until the request no longer
// reaches it. Each time the answer is the normal one byte for byte or an error
// (5xx, or the configuration-failed answer), stored data is unchanged unless
// the answer says it changed, and no memory handle or pool block stays in use.
// A failing route prints its table of N ranges and outcomes.
#include "filter_fixture.h"
#include "stage_fixture.h"
#include "host_driver.h"
#include "temp_data.h"
#include "tolvo_setup.h"

#include "filter/config.h"
#include "filter/filter.h"
#include "session/session.h"

#include <vadav/database.h>
#include <vadav/item.h>
#include <vadav/memory.h>
#include <vadav/names.h>
#include <vadav/note.h>
#include <vadav/view.h>

#include <crypt.h>
#include <sys/stat.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

using tolvo::host::HttpRequest;
using tolvo::host::HttpResponse;
using tolvo::test::ConfigWriter;

namespace {

constexpr char kPassword[] = "sweep-password";

// One request per route; "{unid}" stands for a document with rich text.
struct Route {
    const char* method;
    const char* url;
    bool signedIn = false;  // Basic credentials of the directory's user, else anonymous
    bool deletes = false;   // the normal answer deletes the document (a fresh one each run)
};

const Route kRoutes[] = {
    {"GET", "/api/tolvo"},
    {"GET", "/sweep.nsf/api/tolvo"},
    {"GET", "/sweep.nsf/api/tolvo/folders"},
    {"GET", "/sweep.nsf/api/tolvo/folders?format=xml"},
    {"GET", "/sweep.nsf/api/tolvo/folders?format=csv"},
    {"GET", "/sweep.nsf/api/tolvo/views"},
    {"GET", "/sweep.nsf/api/tolvo/views?format=xml"},
    {"GET", "/sweep.nsf/api/tolvo/views?format=csv"},
    {"GET", "/sweep.nsf/api/tolvo/views", true},
    {"GET", "/sweep.nsf/api/tolvo/forms"},
    {"GET", "/sweep.nsf/api/tolvo/forms?format=xml"},
    {"GET", "/sweep.nsf/api/tolvo/forms?format=csv"},
    {"GET", "/sweep.nsf/api/tolvo/pages"},
    {"GET", "/sweep.nsf/api/tolvo/pages?format=xml"},
    {"GET", "/sweep.nsf/api/tolvo/pages?format=csv"},
    {"GET", "/sweep.nsf/api/tolvo/subforms"},
    {"GET", "/sweep.nsf/api/tolvo/subforms?format=xml"},
    {"GET", "/sweep.nsf/api/tolvo/subforms?format=csv"},
    {"GET", "/sweep.nsf/api/tolvo/documents/{unid}/rtitems"},
    {"GET", "/sweep.nsf/api/tolvo/documents/{unid}/rtitems?format=xml"},
    {"GET", "/sweep.nsf/api/tolvo/documents/{unid}/rtitems?format=csv", true},
    {"DELETE", "/sweep.nsf/api/tolvo/documents/{unid}", true, true},
};

// A sweep: a route, from a started session or as the process's first
// request (the session's start and the configuration load swept with it).
struct Sweep {
    Route route;
    bool firstRequest;
};

std::vector<Sweep> AllSweeps() {
    std::vector<Sweep> all;
    for (const Route& r : kRoutes) all.push_back({r, false});
    all.push_back({kRoutes[5], true});
    all.push_back({kRoutes[8], true});
    return all;
}

std::string SweepName(const ::testing::TestParamInfo<Sweep>& info) {
    std::string name = std::string(info.param.route.method) + info.param.route.url;
    if (info.param.route.signedIn) name += "_signed_in";
    if (info.param.firstRequest) name += "_first";
    for (char& c : name)
        if (!isalnum((unsigned char)c)) c = '_';
    return name;
}

NOTEHANDLE NewNote(DBHANDLE db, WORD noteClass) {
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NSFNoteCreate(db, &note), NOERROR);
    NSFNoteSetInfo(note, _NOTE_CLASS, &noteClass);
    return note;
}

void SetText(NOTEHANDLE note, const char* name, const char* value) {
    EXPECT_EQ(NSFItemSetText(note, name, value, MAXWORD), NOERROR) << name;
}

void AddDesign(DBHANDLE db, WORD noteClass, const char* title, const char* flags) {
    NOTEHANDLE note = NewNote(db, noteClass);
    SetText(note, "$TITLE", title);
    SetText(note, "$Flags", flags);
    SetText(note, "$Comment", "Swept");
    tolvo::test::SaveNote(note);
}

// One person, with a quick hash so that signing in costs little per run, in
// a group that the database's access list names.
void MakeDirectory() {
    ASSERT_EQ(VadavDbCreate(DIRECTORY_DATABASE, "Directory", nullptr, ACL_LEVEL_NOACCESS), NOERROR);
    DBHANDLE db = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen(DIRECTORY_DATABASE, &db), NOERROR);
    struct crypt_data data {};
    const char* hash = crypt_rn(kPassword, "$5$rounds=1000$sweepsalt$", &data, sizeof data);
    ASSERT_TRUE(hash && hash[0] == '$');
    NOTEHANDLE person = NewNote(db, NOTE_CLASS_DOCUMENT);
    SetText(person, "Form", "Person");
    EXPECT_EQ(NSFItemCreateTextList(person, "FullName", "CN=Sam Sweep/O=Test", MAXWORD), NOERROR);
    EXPECT_EQ(NSFItemAppendTextList(person, "FullName", "Sam Sweep/Test", MAXWORD, FALSE), NOERROR);
    SetText(person, "ShortName", "sam");
    SetText(person, "HTTPPassword", hash);
    tolvo::test::SaveNote(person);
    NOTEHANDLE group = NewNote(db, NOTE_CLASS_DOCUMENT);
    SetText(group, "Form", "Group");
    SetText(group, "ListName", "Sweepers");
    SetText(group, "Members", "Sam Sweep/Test");
    tolvo::test::SaveNote(group);
    NSFDbClose(db);
}

// Size and time of each database file and its write-ahead log: reads touch
// neither, every committed write changes them.
std::string StoreFingerprint(const std::string& directory) {
    std::vector<std::string> lines;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
        std::string name = entry.path().string();
        if (!name.ends_with(".nsf") && !name.ends_with(".nsf-wal")) continue;
        struct stat st {};
        if (stat(name.c_str(), &st) != 0) continue;
        lines.push_back(name + " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) +
                        "." + std::to_string(st.st_mtim.tv_nsec));
    }
    std::sort(lines.begin(), lines.end());
    std::string all;
    for (const auto& line : lines) all += line + "\n";
    return all;
}

// True when an armed failure is still waiting, that is when the request made
// fewer allocations. Disarms the hook either way.
bool FailureStillArmed() {
    constexpr int kProbes = 256;
    std::vector<DHANDLE> taken;
    bool armed = false;
    for (int i = 0; i < kProbes && !armed; ++i) {
        DHANDLE h = NULLHANDLE;
        if (OSMemAlloc(BLK_MEM_ALLOC, 1, &h) != NOERROR)
            armed = true;
        else
            taken.push_back(h);
    }
    VadavFailAllocationAfter(0);
    for (DHANDLE h : taken) OSMemFree(h);
    return armed;
}

// The answer with its date left out (it differs from one second to the next).
std::string Comparable(const HttpResponse& r) {
    std::string out = std::to_string(r.status) + " " + r.reason + "\n";
    for (const auto& [name, value] : r.headers)
        out += name + ": " + (strcasecmp(name.c_str(), "Date") == 0 ? "-" : value) + "\n";
    return out + "\n" + r.body;
}

// Status and the start of the body (an error page's reason), for the table.
std::string Summary(const HttpResponse& r) {
    std::string body = tolvo::test::ErrorText(r);
    if (body == "(no error page)") body = r.body;
    if (body.size() > 70) body = body.substr(0, 70) + "...";
    std::replace(body.begin(), body.end(), '\n', ' ');
    std::replace(body.begin(), body.end(), '\r', ' ');
    return std::to_string(r.status) + " " + body;
}

void ReplaceAll(std::string* text, const std::string& from, const std::string& to) {
    for (size_t at; (at = text->find(from)) != std::string::npos;) text->replace(at, from.size(), to);
}

class AllocationSweepTest : public tolvo::test::ResponseStageTest,
                            public ::testing::WithParamInterface<Sweep> {
protected:
    void SetUp() override {
        InstallResponseStage();
        MakeDirectory();
        ASSERT_EQ(VadavDbCreate("sweep.nsf", "Sweep", nullptr, ACL_LEVEL_READER), NOERROR);
        ASSERT_EQ(NSFDbOpen("sweep.nsf", &db_), NOERROR);
        ASSERT_EQ(VadavAclSetEntry(db_, "Sweepers", ACL_LEVEL_EDITOR, ACL_FLAG_DELETE_DOCUMENTS, nullptr),
                  NOERROR);
        VADAV_VIEW_COLUMN column{"Subject", "Subject", nullptr, 0, 20};
        ASSERT_EQ(VadavCreateView(db_, "By Subject|subject", "SELECT @All", &column, 1, 0, "", nullptr),
                  NOERROR);
        ASSERT_EQ(VadavCreateView(db_, "Filed", "SELECT @All", &column, 1, 0, "F", nullptr), NOERROR);
        AddDesign(db_, NOTE_CLASS_FORM, "Contact|contact", "");
        AddDesign(db_, NOTE_CLASS_FORM, "Welcome", "W");
        AddDesign(db_, NOTE_CLASS_FORM, "Footer", "U");
        document_ = AddDocument();
        ASSERT_EQ(VadavCreateView(db_, "Later", "SELECT @All", &column, 1, 0, "", nullptr), NOERROR);

        ASSERT_EQ(VadavDbCreate("other.nsf", "Other", nullptr, ACL_LEVEL_READER), NOERROR);
        ConfigWriter config;
        UNID server = config.Server("*");
        UNID sweep = config.Database(server, {{"DBPath", "sweep.nsf"},
                                              {"TolvoEnabled", "REST"},
                                              {"Discoverable", "Discoverable"},
                                              {"ViewsAllowed", "All"},
                                              {"FormsAllowed", "All"},
                                              {"DesignAllowed", "All"},
                                              {"DeleteDocs", "DeleteDocs"}});
        config.Form(sweep, {{"FormName", "Contact"}, {"TolvoEnabled", "REST"}, {"DeleteDocs", "DeleteDocs"}});
        config.View(sweep, "By Subject", "REST");
        config.Database(server, {{"DBPath", "other.nsf"}, {"TolvoEnabled", "REST"}});
        tolvo::host::DriverOptions options;
        options.authenticate = tolvo::host::DirectoryAuthenticator();
        LoadFilter(options);
    }
    void TearDown() override {
        TerminateFilter(0);
        if (db_) NSFDbClose(db_);
        ResponseStageTest::TearDown();
    }

    // A contact with two rich-text items; its UNID as text.
    std::string AddDocument() {
        NOTEHANDLE note = NewNote(db_, NOTE_CLASS_DOCUMENT);
        SetText(note, "Form", "Contact");
        SetText(note, "Subject", "Swept contact");
        const BYTE value[] = {1, 2, 3, 4};
        for (const char* name : {"Body", "Notes"})
            EXPECT_EQ(NSFItemAppend(note, 0, name, WORD(strlen(name)), TYPE_COMPOSITE, value, sizeof value),
                      NOERROR);
        return tolvo::test::UnidText(tolvo::test::SaveNote(note));
    }

    HttpResponse Run(const Route& route, const std::string& unid) {
        HttpRequest request;
        request.method = route.method;
        request.url = route.url;
        ReplaceAll(&request.url, "{unid}", unid);
        if (route.signedIn)
            request.headers.emplace_back("Authorization",
                                         "Basic " + tolvo::test::Base64(std::string("sam:") + kPassword));
        return driver_->Run(request);
    }

    // Pool blocks in use besides the configuration's own, and the pool's
    // blocks that hold a memory handle (free ones included).
    static void PoolCensus(long* extraInUse, long* handles) {
        *extraInUse = *handles = 0;
        LSXLsiSession* session = gSessions[0].load();
        if (!session || !session->internal) return;
        for (orvek_allocation* b = session->internal->pool_list; b; b = b->next) {
            if (b->tag[0]) ++*extraInUse;
            if (b->handle) ++*handles;
        }
        for (korbane_db* db = session->configuration; db; db = db->next) {
            --*extraInUse;
            for (korbane_form* f = db->forms; f; f = f->next) --*extraInUse;
            for (korbane_view* v = db->views; v; v = v->next) --*extraInUse;
        }
    }

    static long HandlesOutsidePool() {
        long extra = 0, pool = 0;
        PoolCensus(&extra, &pool);
        return (long)VadavLiveHandleCount() - pool;
    }

    bool Deleted(const std::string& unid) {
        UNID u;
        NOTEID id = 0;
        UNIDFromUNIDString(&u, unid.c_str(), 0, 0, 0);
        return NSFDbGetNoteInfoByUNID(db_, &u, &id, nullptr, nullptr, nullptr) == ERR_NOTE_DELETED;
    }

    struct Outcome {
        std::string text;  // how the run answered, for the table
        bool wrong = false;
    };

    // One run with the Nth allocation failing (0: none). *answer: the
    // comparable answer; *reached: whether the request made N allocations.
    Outcome RunOnce(DWORD n, const std::string& normal, std::string* answer, bool* reached) {
        const Route& route = GetParam().route;
        std::string unid = route.deletes ? AddDocument() : document_;
        if (GetParam().firstRequest)
            TerminateFilter(0);
        else if (!gSessions[0].load())
            Run(kRoutes[0], "");  // a failed configuration load ended the session
        const std::string before = StoreFingerprint(data_.path());
        const long handles = HandlesOutsidePool();

        VadavFailAllocationAfter(n);
        HttpResponse r = Run(route, unid);
        *reached = n == 0 || !FailureStillArmed();

        long extraBlocks = 0, poolHandles = 0;
        PoolCensus(&extraBlocks, &poolHandles);
        const long handlesLeft = HandlesOutsidePool() - handles;
        *answer = Comparable(r);
        std::string summary = Summary(r);
        if (route.deletes) {
            ReplaceAll(answer, unid, "{unid}");
            ReplaceAll(&summary, unid, "{unid}");
        }

        Outcome o;
        const bool isNormal = n == 0 || *answer == normal;
        const bool isError =
            r.status >= 500 || (r.status == 403 && r.body.find(KORBANE_CONFIG_FAILED) != std::string::npos);
        o.text = isNormal ? "normal answer" : summary;
        auto wrong = [&o](const std::string& why) {
            o.text += "  <- " + why;
            o.wrong = true;
        };
        if (!isNormal && !isError) wrong("neither the normal answer nor an error");
        if (isNormal && route.deletes) {
            if (!Deleted(unid)) wrong("not deleted");
        } else if (StoreFingerprint(data_.path()) != before) {
            wrong("stored data changed");
        }
        if (extraBlocks != 0) wrong(std::to_string(extraBlocks) + " pool blocks in use");
        if (handlesLeft != 0) wrong(std::to_string(handlesLeft) + " memory handles left in use");
        return o;
    }

    DBHANDLE db_ = NULLHANDLE;
    std::string document_;
};

TEST_P(AllocationSweepTest, AnswersRightOrFailsCleanly) {
    std::string normal;
    bool reached = true;
    Outcome base = RunOnce(0, "", &normal, &reached);
    ASSERT_FALSE(base.wrong) << base.text;
    ASSERT_EQ(normal.rfind("200 ", 0), 0u) << "no normal answer:\n" << normal;

    std::vector<std::pair<std::pair<DWORD, DWORD>, Outcome>> table;  // outcomes by ranges of N
    bool anyWrong = false;
    DWORD n = 1;
    for (;; ++n) {
        ASSERT_LT(n, 2000u) << "the request never stops allocating";
        std::string answer;
        Outcome o = RunOnce(n, normal, &answer, &reached);
        if (!reached) break;
        anyWrong |= o.wrong;
        if (!table.empty() && table.back().second.text == o.text)
            table.back().first.second = n;
        else
            table.push_back({{n, n}, o});
    }
    if (!anyWrong) return;
    std::ostringstream report;
    for (const auto& [range, o] : table) {
        report << "  N " << range.first;
        if (range.second != range.first) report << "-" << range.second;
        report << ": " << o.text << "\n";
    }
    ADD_FAILURE() << n - 1 << " allocations; outcomes:\n" << report.str();
}

INSTANTIATE_TEST_SUITE_P(Routes, AllocationSweepTest, ::testing::ValuesIn(AllSweeps()), SweepName);

}  // namespace
