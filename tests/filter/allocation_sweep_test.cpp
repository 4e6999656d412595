// Every route under memory failure: for one request per route, the Nth
// platform allocation fails, for N = 1, 2, ... until the request no longer
// reaches it. Each time the answer is the normal one byte for byte or an error
// (5xx, or the configuration-failed answer), stored data is unchanged unless
// the answer says it changed, a write answered as done stored what the normal
// run stored, and no memory handle or pool block stays in use.
// A failing route prints its table of N ranges and outcomes.
#include "filter_fixture.h"
#include "fixture_richtext.h"
#include "stage_fixture.h"
#include "host_driver.h"
#include "temp_data.h"
#include "tolvo_setup.h"

#include "session/config.h"
#include "filter/filter.h"
#include "session/session.h"

#include <vadav/database.h>
#include <vadav/idtable.h>
#include <vadav/item.h>
#include <vadav/memory.h>
#include <vadav/names.h>
#include <vadav/note.h>
#include <vadav/search.h>
#include <vadav/view.h>

#include <crypt.h>
#include <link.h>
#include <sys/stat.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

// The filter's own heap failures: while armed, the Nth operator new called
// from the filter library's code fails (throws, or gives null for the
// nothrow forms), once. Calls from the platform and the host are not counted:
// the platform's failures are the other sweep's.
namespace {
std::atomic<long> gNewCountdown{0};
uintptr_t gFilterLow = 0, gFilterHigh = 0;

int FindFilterText(dl_phdr_info* info, size_t, void*) {
    if (!info->dlpi_name || !strstr(info->dlpi_name, "libkorbanetolvo")) return 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& h = info->dlpi_phdr[i];
        if (h.p_type != PT_LOAD || !(h.p_flags & PF_X)) continue;
        gFilterLow = info->dlpi_addr + h.p_vaddr;
        gFilterHigh = gFilterLow + h.p_memsz;
    }
    return 1;
}

bool NewFails(const void* caller) {
    if (gNewCountdown.load(std::memory_order_relaxed) <= 0) return false;
    if (!gFilterHigh) dl_iterate_phdr(FindFilterText, nullptr);
    const uintptr_t at = reinterpret_cast<uintptr_t>(caller);
    if (at < gFilterLow || at >= gFilterHigh) return false;
    return gNewCountdown.fetch_sub(1) == 1;
}
void* Take(size_t n) { return malloc(n ? n : 1); }
}  // namespace

void* operator new(size_t n) {
    void* p = NewFails(__builtin_return_address(0)) ? nullptr : Take(n);
    if (!p) throw std::bad_alloc();
    return p;
}
void* operator new[](size_t n) {
    void* p = NewFails(__builtin_return_address(0)) ? nullptr : Take(n);
    if (!p) throw std::bad_alloc();
    return p;
}
void* operator new(size_t n, const std::nothrow_t&) noexcept { return NewFails(__builtin_return_address(0)) ? nullptr : Take(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return NewFails(__builtin_return_address(0)) ? nullptr : Take(n); }
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { free(p); }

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
    bool writes = false;    // the normal answer changes stored data (a fresh document each run)
    const char* body = nullptr;
    const char* accept = nullptr;
};

// Write bodies: a memo whose Body is imported HTML with a style sheet, and
// changes to one.
constexpr char kNewContact[] =
    R"({"Form":"Contact","Subject":"New","Body":{"type":"html","content":"<style>p.x{font-weight:bold} td b{color:red}</style><p class='x'>One <b>two</b></p><table><tr><td><b>a</b></td></tr></table><ul><li>a</li></ul>"}})";
constexpr char kChange[] =
    R"({"Subject":"Changed","Notes":{"type":"html","content":"<style>p.y{font-style:italic}</style><p class='y'>Changed</p>"}})";
constexpr char kBatch[] = R"([{"Form":"Contact","Subject":"B1"},{"Form":"Contact","Subject":"B2"}])";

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
    {"GET", "/sweep.nsf/api/tolvo/views/subject"},
    {"GET", "/sweep.nsf/api/tolvo/views/subject?format=xml"},
    {"GET", "/sweep.nsf/api/tolvo/views/subject?format=csv"},
    {"GET", "/sweep.nsf/api/tolvo/documents/{unid}"},
    {"GET", "/sweep.nsf/api/tolvo/documents/{unid}?format=xml"},
    {"GET", "/sweep.nsf/api/tolvo/documents/{unid}?format=csv"},
    {"GET", "/sweep.nsf/api/tolvo/documents/{unid}?format=html"},
    {"GET", "/sweep.nsf/api/tolvo/documents/{unid}/rtitems/Body?format=html"},
    {"GET", "/sweep.nsf/api/tolvo/documents/{unid}/rtitems/Body?format=xhtml"},
    {"GET", "/sweep.nsf/api/tolvo/documents/{unid}/rtitems/Body", false, false, false, nullptr, "application/json"},
    {"GET", "/sweep.nsf/api/tolvo/documents/{unid}/rtitems/Body/chunks/Paragraph+2?format=html"},
    {"GET", "/sweep.nsf/api/tolvo/documents/{unid}/rtitems/Body/chunks/Table+1", false, false, false, nullptr,
     "application/json"},
    {"POST", "/sweep.nsf/api/tolvo/documents", true, false, true, kNewContact},
    {"POST", "/sweep.nsf/api/tolvo/documents", true, false, true, kBatch},
    {"PUT", "/sweep.nsf/api/tolvo/documents/{unid}", true, false, true, kChange},
    {"PATCH", "/sweep.nsf/api/tolvo/documents/{unid}", true, false, true, kChange},
    // A view's and a folder's documents and a batch, in every format answered for many.
    {"GET", "/sweep.nsf/api/tolvo/views/subject?key=Swept+contact"},
    {"GET", "/sweep.nsf/api/tolvo/views/subject?format=json&items=Subject,Body&start=2&count=2"},
    {"GET", "/sweep.nsf/api/tolvo/folders/Filed"},
    {"GET", "/sweep.nsf/api/tolvo/folders/Filed?format=xml"},
    {"GET", "/sweep.nsf/api/tolvo/folders/Filed?format=csv"},
    {"GET", "/sweep.nsf/api/tolvo/documents/batch-77"},
    {"GET", "/sweep.nsf/api/tolvo/documents/batch-77?format=xml"},
    {"GET", "/sweep.nsf/api/tolvo/documents/batch-77?format=csv"},
};

// A sweep: a route, from a started session or as the process's first
// request (the session's start and the configuration load swept with it).
struct Sweep {
    Route route;
    bool firstRequest;
    bool heap = false;  // fail the heap's operator new instead of the platform's allocations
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
    if (info.param.route.body && info.param.route.body[0] == '[') name += "_batch";
    if (info.param.route.accept) name += "_json";
    if (info.param.firstRequest) name += "_first";
    if (info.param.heap) name += "_heap";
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
    if (body.size() > 140) body = body.substr(0, 140) + "...";
    std::replace(body.begin(), body.end(), '\n', ' ');
    std::replace(body.begin(), body.end(), '\r', ' ');
    return std::to_string(r.status) + " " + body;
}

void ReplaceAll(std::string* text, const std::string& from, const std::string& to) {
    for (size_t at; (at = text->find(from)) != std::string::npos;) text->replace(at, from.size(), to);
}

// The UNIDs a write made (32 hexadecimal digits) read "{new}": they differ
// from run to run.
void HideNewUnids(std::string* text) {
    size_t run = 0;
    for (size_t i = 0; i <= text->size(); ++i) {
        if (i < text->size() && isxdigit((unsigned char)(*text)[i])) {
            ++run;
            continue;
        }
        if (run == 32) {
            text->replace(i - 32, 32, "{new}");
            i = i - 32 + 5;
        }
        run = 0;
    }
}

// A note's items (those the caller wrote: names without "$"), one a line,
// name, type and value bytes in hexadecimal.
STATUS AddItemLine(WORD, WORD, char* name, WORD nameLength, void* value, DWORD valueLength, void* context) {
    if (nameLength == 0 || name[0] == '$') return NOERROR;
    std::string& out = *static_cast<std::string*>(context);
    out.append(name, nameLength);
    static const char kHex[] = "0123456789abcdef";
    out += ' ';
    for (DWORD i = 0; i < valueLength; ++i) {
        const unsigned char b = static_cast<const unsigned char*>(value)[i];
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    out += '\n';
    return NOERROR;
}

std::string NoteContent(DBHANDLE db, NOTEID id) {
    NOTEHANDLE note = NULLHANDLE;
    if (NSFNoteOpen(db, id, 0, &note) != NOERROR) return "(unreadable)\n";
    std::string out;
    NSFItemScan(note, AddItemLine, &out);
    NSFNoteClose(note);
    return out + "--\n";
}

struct BatchSearch {
    DBHANDLE db;
    std::string batch;
    std::vector<std::string> contents;
};

STATUS AddBatchMember(void* param, SEARCH_MATCH* match, void*) {
    BatchSearch& search = *static_cast<BatchSearch*>(param);
    if (!(match->SERetFlags & SE_FMATCH)) return NOERROR;
    NOTEHANDLE note = NULLHANDLE;
    if (NSFNoteOpen(search.db, match->ID.NoteID, 0, &note) != NOERROR) return NOERROR;
    char batch[64] = {0};
    NSFItemGetText(note, "$KorbaneBatch", batch, sizeof batch);
    NSFNoteClose(note);
    if (search.batch == batch) search.contents.push_back(NoteContent(search.db, match->ID.NoteID));
    return NOERROR;
}

class AllocationSweepTest : public tolvo::test::ResponseStageTest,
                            public ::testing::WithParamInterface<Sweep> {
protected:
    void SetUp() override {
        InstallResponseStage();
        // Thousands of writes and no power loss to survive: no sync per commit.
        OSSetEnvironmentVariable("TolvoStoreSynchronous", "NORMAL");
        MakeDirectory();
        ASSERT_EQ(VadavDbCreate("sweep.nsf", "Sweep", nullptr, ACL_LEVEL_READER), NOERROR);
        ASSERT_EQ(NSFDbOpen("sweep.nsf", &db_), NOERROR);
        ASSERT_EQ(VadavAclSetEntry(db_, "Sweepers", ACL_LEVEL_EDITOR, ACL_FLAG_DELETE_DOCUMENTS, nullptr),
                  NOERROR);
        VADAV_VIEW_COLUMN column{"Subject", "Subject", nullptr, 0, 20};
        ASSERT_EQ(VadavCreateView(db_, "By Subject|subject", "SELECT @All", &column, 1, 0, "", nullptr),
                  NOERROR);
        ASSERT_EQ(VadavCreateView(db_, "Filed", "SELECT @All", &column, 1, 0, "F", &folder_), NOERROR);
        AddDesign(db_, NOTE_CLASS_FORM, "Contact|contact", "");
        AddDesign(db_, NOTE_CLASS_FORM, "Welcome", "W");
        AddDesign(db_, NOTE_CLASS_FORM, "Footer", "U");
        document_ = AddDocument();
        // Two more in the view, one of them in the folder and the batch too.
        const std::string second = AddDocument("Second contact", "77");
        AddDocument("Third contact");
        FileInFolder({document_, second});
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
                                              {"DeleteDocs", "DeleteDocs"},
                                              {"CreateDocs", "CreateDocs"},
                                              {"UpdateDocs", "UpdateDocs"}});
        config.Form(sweep, {{"FormName", "Contact"},
                            {"TolvoEnabled", "REST"},
                            {"DeleteDocs", "DeleteDocs"},
                            {"CreateDocs", "CreateDocs"},
                            {"UpdateDocs", "UpdateDocs"}});
        config.View(sweep, "By Subject", "REST");
        config.View(sweep, "Filed", "REST");
        config.Database(server, {{"DBPath", "other.nsf"}, {"TolvoEnabled", "REST"}});
        tolvo::host::DriverOptions options;
        options.authenticate = tolvo::host::DirectoryAuthenticator();
        LoadFilter(options);
    }
    void TearDown() override {
        TerminateFilter(0);
        if (db_) NSFDbClose(db_);
        OSSetEnvironmentVariable("TolvoStoreSynchronous", "");
        ResponseStageTest::TearDown();
    }

    // A contact with two rich-text items (Body has paragraphs in several
    // fonts and a table, so that rendering and the export allocate many
    // times); its UNID as text.
    std::string AddDocument(const char* subject = "Swept contact", const char* batch = nullptr) {
        NOTEHANDLE note = NewNote(db_, NOTE_CLASS_DOCUMENT);
        SetText(note, "Form", "Contact");
        SetText(note, "Subject", subject);
        if (batch) SetText(note, "$KorbaneBatch", batch);
        using tolvo::test::Font;
        tolvo::test::RichText body;
        body.pardef({.id = 1}).pabref(1).text("First paragraph, ").text("bold", Font(FONT_FACE_ROMAN, 12, ISBOLD)).para();
        body.pabref(1).text("Second paragraph").para();
        body.pabref(1).text("Third, ").text("italic", Font(FONT_FACE_SWISS, 10, ISITALIC)).text(" and ")
            .text("underlined <&>", Font(FONT_FACE_TYPEWRITER, 9, ISUNDERLINE)).para();
        body.tableBegin({}).cell().text("a").cell().text("b").row().cell({.columnSpan = 2}).text("c").tableEnd();
        const tolvo::test::Bytes rich = body.value();
        EXPECT_EQ(NSFItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, rich.data() + 2, DWORD(rich.size() - 2)),
                  NOERROR);
        const BYTE value[] = {1, 2, 3, 4};
        EXPECT_EQ(NSFItemAppend(note, 0, "Notes", 5, TYPE_COMPOSITE, value, sizeof value), NOERROR);
        return tolvo::test::UnidText(tolvo::test::SaveNote(note));
    }

    void FileInFolder(const std::vector<std::string>& unids) {
        DHANDLE table = NULLHANDLE;
        ASSERT_EQ(IDCreateTable(0, &table), NOERROR);
        for (const std::string& text : unids) {
            UNID u;
            NOTEID id = 0;
            UNIDFromUNIDString(&u, text.c_str(), 0, 0, 0);
            ASSERT_EQ(NSFDbGetNoteInfoByUNID(db_, &u, &id, nullptr, nullptr, nullptr), NOERROR);
            IDInsert(table, id, nullptr);
        }
        EXPECT_EQ(FolderDocAdd(db_, 0, folder_, table, 0), NOERROR);
        IDDestroyTable(table);
    }

    HttpResponse Run(const Route& route, const std::string& unid) {
        HttpRequest request;
        request.method = route.method;
        request.url = route.url;
        ReplaceAll(&request.url, "{unid}", unid);
        if (route.signedIn)
            request.headers.emplace_back("Authorization",
                                         "Basic " + tolvo::test::Base64(std::string("sam:") + kPassword));
        if (route.accept) request.headers.emplace_back("Accept", route.accept);
        if (route.body) {
            request.headers.emplace_back("Content-Type", "application/json");
            request.body = route.body;
        }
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

    // What a write answered as done stored: the items of the document its
    // "Location:" names, or of every document of the batch it names.
    std::string StoredContent(const HttpResponse& r) {
        std::string location;
        for (const auto& [name, value] : r.headers)
            if (strcasecmp(name.c_str(), "Location") == 0) location = value;
        const size_t at = location.rfind("/documents/");
        if (at == std::string::npos) return "(no location)";
        const std::string id = location.substr(at + 11);
        if (id.rfind("batch-", 0) == 0) {
            BatchSearch search{db_, id.substr(6), {}};
            NSFSearch(db_, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, AddBatchMember, &search, nullptr);
            std::sort(search.contents.begin(), search.contents.end());
            std::string all;
            for (const std::string& c : search.contents) all += c;
            return all;
        }
        UNID u;
        NOTEID noteId = 0;
        UNIDFromUNIDString(&u, id.c_str(), 0, 0, 0);
        if (NSFDbGetNoteInfoByUNID(db_, &u, &noteId, nullptr, nullptr, nullptr) != NOERROR) return "(not stored)";
        return NoteContent(db_, noteId);
    }

    struct Outcome {
        std::string text;  // how the run answered, for the table
        bool wrong = false;
    };

    // One run with the Nth allocation failing (0: none). *answer: the
    // comparable answer; *reached: whether the request made N allocations.
    Outcome RunOnce(DWORD n, const std::string& normal, std::string* answer, bool* reached) {
        const Route& route = GetParam().route;
        std::string unid = route.deletes || route.writes ? AddDocument() : document_;
        if (GetParam().firstRequest)
            TerminateFilter(0);
        else if (!gSessions[0].load())
            Run(kRoutes[0], "");  // a failed configuration load ended the session
        const std::string before = StoreFingerprint(data_.path());
        const long handles = HandlesOutsidePool();

        HttpResponse r;
        bool inHost = false;
        if (GetParam().heap) {
            gNewCountdown = (long)n;
            try {
                r = Run(route, unid);
            } catch (const std::bad_alloc&) {
                inHost = true;  // the test's host, not the filter, was refused
            }
            *reached = n == 0 || gNewCountdown.exchange(0) <= 0;
        } else {
            VadavFailAllocationAfter(n);
            r = Run(route, unid);
            *reached = n == 0 || !FailureStillArmed();
        }
        if (inHost) {
            Outcome o;
            o.text = "refused in the host";
            if (!gSessions[0].load()) Run(kRoutes[0], "");
            return o;
        }

        long extraBlocks = 0, poolHandles = 0;
        PoolCensus(&extraBlocks, &poolHandles);
        const long handlesLeft = HandlesOutsidePool() - handles;
        *answer = Comparable(r);
        std::string summary = Summary(r);
        if (route.deletes || route.writes) {
            ReplaceAll(answer, unid, "{unid}");
            ReplaceAll(&summary, unid, "{unid}");
            HideNewUnids(answer);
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
        } else if (isNormal && route.writes) {
            // the normal answer is the change, and the change is the whole one
            const std::string stored = StoredContent(r);
            if (n == 0)
                normalStored_ = stored;
            else if (stored != normalStored_)
                wrong("answered as written, but stored other items");
        } else if (StoreFingerprint(data_.path()) != before) {
            wrong("stored data changed");
        }
        if (extraBlocks != 0) wrong(std::to_string(extraBlocks) + " pool blocks in use");
        if (handlesLeft != 0) wrong(std::to_string(handlesLeft) + " memory handles left in use");
        return o;
    }

    DBHANDLE db_ = NULLHANDLE;
    NOTEID folder_ = 0;
    std::string document_;
    std::string normalStored_;  // what the normal answer of a write stored
};

TEST_P(AllocationSweepTest, AnswersRightOrFailsCleanly) {
    std::string normal;
    bool reached = true;
    Outcome base = RunOnce(0, "", &normal, &reached);
    ASSERT_FALSE(base.wrong) << base.text;
    ASSERT_EQ(normal.rfind("2", 0), 0u) << "no normal answer:\n" << normal;

    std::vector<std::pair<std::pair<DWORD, DWORD>, Outcome>> table;  // outcomes by ranges of N
    bool anyWrong = false;
    DWORD n = 1;
    for (;; n += n < 200 ? 1 : 7) {
        ASSERT_LT(n, 20000u) << "the request never stops allocating";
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

// The filter's heap failures on the views list (anonymous and signed in), a
// document, a rich-text item as HTML, POST, PUT, PATCH and DELETE, a view's,
// a folder's and a batch's documents and a batch written: a refusal
// anywhere, the request's first events included, is answered 500 with stored
// data unchanged and nothing of the request left in use, or, once the write
// is done, as done.
std::vector<Sweep> HeapSweeps() {
    std::vector<Sweep> all;
    for (int i : {5, 8, 25, 28, 29, 31, 33, 35, 36, 21, 22, 39, 40, 43, 34, 37})
        all.push_back({kRoutes[i], false, true});
    return all;
}

INSTANTIATE_TEST_SUITE_P(Heap, AllocationSweepTest, ::testing::ValuesIn(HeapSweeps()), SweepName);

}  // namespace
