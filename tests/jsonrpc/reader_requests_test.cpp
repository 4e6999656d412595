// A Reader's requests that once stopped or changed the server, through the
// real filter in the in-process host on the rich-text samples: renderings
// with inline pictures, the last target of a chunk that selects what lies
// before something, and graphic exports, which create new files only. After
// each the server answers the next request.
#include "../filter/filter_fixture.h"
#include "../filter/stage_fixture.h"
#include "../filter/tolvo_setup.h"
#include "host_driver.h"
#include "json_strict.h"

#include "filter/samples.h"

#include <vadav/database.h>
#include <vadav/item.h>
#include <vadav/note.h>
#include <vadav/search.h>
#include <vadav/view.h>

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace tolvo::test {
namespace {

namespace fs = std::filesystem;

// Drives the filter as a signed-in user with Reader access, so whatever a request does has to work
// without edit rights. SetUp builds the sample database and maps each memo's subject to its UNID
// before loading the filter, because Batch forms its URL from that map. Each test sends its calls
// as one batch, since a chunk defined by the first call is what the later ones work on. Batch
// flattens the answers to short strings and Text turns one back into plain text. StillServes then
// sends a further batch to another memo.
class ReaderRequests : public ResponseStageTest {
protected:
    void SetUp() override {
        InstallResponseStage();
        ASSERT_EQ(VadavDbCreate("richtext.nsf", "Korbane Tolvo Rich Text", nullptr, ACL_LEVEL_NOACCESS), NOERROR);
        DBHANDLE db = NULLHANDLE;
        ASSERT_EQ(NSFDbOpen("richtext.nsf", &db), NOERROR);
        // The database is created with no access and the anonymous entry gets none either, so the
        // Reader entry on the next line is what lets these requests in.
        ASSERT_EQ(VadavAclSetEntry(db, ACL_ANONYMOUS_ENTRY, ACL_LEVEL_NOACCESS, 0, nullptr), NOERROR);
        ASSERT_EQ(VadavAclSetEntry(db, "CN=Rita Reader/O=Test", ACL_LEVEL_READER, 0, nullptr), NOERROR);
        VADAV_VIEW_COLUMN column{"Subject", "Subject", nullptr, VCF1_M_Sort, 40};
        NOTEID view = 0;
        ASSERT_EQ(VadavCreateView(db, "Memos|memos", "SELECT Form = \"Memo\"", &column, 1, 0, "", &view), NOERROR);
        ASSERT_EQ(TolvoWriteRichTextSamples(db), NOERROR);
        // The lambda captures nothing so that it can serve as a plain callback; the fixture
        // reaches it through the void pointer.
        auto collect = [](void* param, SEARCH_MATCH* match, void*) -> STATUS {
            auto* self = static_cast<ReaderRequests*>(param);
            NOTEHANDLE note = NULLHANDLE;
            // Returning 0 lets the search go on past a note that does not open. Such a memo is
            // then missing from the map, and Batch throws at memos_.at() when a test asks for it.
            if (NSFNoteOpen(self->db_, match->ID.NoteID, 0, &note)) return 0;
            char subject[128] = "";
            NSFItemGetText(note, "Subject", subject, sizeof subject);
            NSFNoteClose(note);
            // The subject is the key, so of two documents with the same subject the later one
            // found would win.
            self->memos_[subject] = UnidText(UNID{match->OriginatorID.File, match->OriginatorID.Note});
            return 0;
        };
        // The callback opens notes through db_, so it must be set before the search runs. It is
        // cleared again once the handle is closed, so that no stale handle stays behind.
        db_ = db;
        ASSERT_EQ(NSFSearch(db, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, collect, this, nullptr),
                  NOERROR);
        NSFDbClose(db);
        db_ = NULLHANDLE;
        ConfigWriter config;
        config.Database(config.Server("*"), {{"DBPath", "richtext.nsf"}, {"TolvoEnabled", "REST,RPC"}});
        tolvo::host::DriverOptions options;
        // Only the user name decides; the password is ignored. The canonical name handed back must
        // match the Reader entry in the ACL exactly, or the requests would run without that
        // entry's rights.
        options.authenticate = [](const std::string& user, const std::string&, std::string* canonical) {
            if (user != "rita") return tolvo::host::CredentialCheck::Refused;
            *canonical = "CN=Rita Reader/O=Test";
            return tolvo::host::CredentialCheck::Accepted;
        };
        LoadFilter(options);
    }

    // The answers of a batch at the memo's document route as the Reader:
    // a result's JSON text as "=TEXT", an error as its code.
    std::vector<std::string> Batch(const std::string& memo, const std::vector<std::string>& calls) {
        tolvo::host::HttpRequest request;
        request.method = "POST";
        request.url = "/richtext.nsf/api/tolvo/documents/" + memos_.at(memo) + "/rpc";
        request.body = JSONRPCBatchBody(calls);
        request.headers.push_back({"Content-Type", "application/json"});
        request.headers.push_back({"Authorization", "Basic " + Base64("rita:pw")});
        const tolvo::host::HttpResponse r = driver_->Run(request);
        std::vector<std::string> out;
        cJSON* root = ParseJSONStrictly(r.body);
        // A non-fatal check, because a fatal gtest assertion cannot be used in a function that
        // returns a value. The loop below therefore copes with a null root and returns an empty
        // list, which the callers catch by checking the size.
        EXPECT_TRUE(cJSON_IsArray(root)) << r.status << " " << r.body.substr(0, 300);
        for (const cJSON* o = root ? root->child : nullptr; o; o = o->next) {
            if (const cJSON* error = cJSON_GetObjectItemCaseSensitive(o, "error")) {
                out.push_back(std::to_string(cJSON_GetObjectItemCaseSensitive(error, "code")->valueint));
            } else {
                // An answer with neither error nor result prints as null text and becomes a bare
                // "=".
                char* text = cJSON_PrintUnformatted(cJSON_GetObjectItemCaseSensitive(o, "result"));
                out.push_back(std::string("=") + (text ? text : ""));
                cJSON_free(text);
            }
        }
        cJSON_Delete(root);
        return out;
    }
    std::string Text(const std::string& answer) {
        // Drops the leading "=". An error such as "-32602" loses its minus sign instead, parses as
        // a number and so gives "(no text)". The answer must not be empty, or substr throws.
        cJSON* value = ParseJSONStrictly(answer.substr(1));
        std::string text = cJSON_IsString(value) ? value->valuestring : "(no text)";
        cJSON_Delete(value);
        return text;
    }
    // The server still serves: another memo's rich text is read.
    void StillServes() {
        EXPECT_EQ(Batch("Sample: mail", {R"(doc.defineRTChunk {"definition":"Everything"})", "rtc.getExists {}"}),
                  (std::vector<std::string>{"=0", "=true"}));
    }

    DBHANDLE db_ = NULLHANDLE;
    std::map<std::string, std::string> memos_;  // subject → UNID text
};

const char kPictures[] = "Sample: links, images and attachments";
const char kDefine[] = R"(doc.defineRTChunk {"definition":"Everything"})";

TEST_F(ReaderRequests, InlinePicturesRenderWhole) {
    for (const char* limit : {"max", "yes", "257", "100000"}) {
        SCOPED_TRACE(limit);
        const std::vector<std::string> answers =
            Batch(kPictures, {kDefine, std::string(R"(rtc.generateHTML {"properties":"DataImages=)") + limit +
                                           R"( AttachmentHandling=URI UseAttachCaption=Figure"})"});
        ASSERT_EQ(answers.size(), 2u);
        const std::string page = Text(answers[1]);
        // The closing tag shows that the page was not cut short by the pictures.
        EXPECT_NE(page.find("</html>"), std::string::npos) << page.substr(0, 300);
        EXPECT_NE(page.find("r&#233;sum&#233;"), std::string::npos);
        size_t images = 0;
        for (size_t at = page.find("<img"); at != std::string::npos; at = page.find("<img", at + 4), ++images) {
            // Takes the tag from "<img" up to its ">". Without a ">" the length wraps to a huge
            // value and substr stops at the end of the page.
            const std::string img = page.substr(at, page.find('>', at) - at);
            size_t alts = 0;
            // The blank before "alt=" keeps longer attribute names that end in "alt" from being
            // counted.
            for (size_t a = img.find(" alt="); a != std::string::npos; a = img.find(" alt=", a + 1)) ++alts;
            EXPECT_EQ(alts, 1u) << img.substr(0, 100);
        }
        // Without a lower bound the loop above would pass on a page with no pictures at all.
        EXPECT_GE(images, 3u);
        StillServes();
    }
}

// "Before ..." selects something also where its target is not: the last
// target is the last occurrence of the target itself, found or not.
TEST_F(ReaderRequests, LastTargetOfWhatLiesBeforeSomething) {
    // Each row gives the chunk defined, the answer of getLastTarget and the definition afterwards.
    // In the first row "Before Graphic 1" answers true and moves to "Before Graphic 3"; where no
    // target is found the number becomes 0, as in "Before Table 0". The number 4000000000 is
    // beyond a signed 32-bit integer and also ends as "Graphic 0".
    const struct {
        const char* memo;
        const char* definition;
        const char* found;
        const char* after;
    } cases[] = {
        {kPictures, "Before Graphic 1", "true", "Before Graphic 3"},
        {kPictures, "Before Table 1", "false", "Before Table 0"},
        {kPictures, "Outside Graphic 2", "true", "Outside Graphic 3"},
        {"Sample: Fonts and paragraphs", "Before Graphic 1", "false", "Before Graphic 0"},
        {"Sample: A table", "Before Table 1", "true", "Before Table 1"},
        {"Sample: A table", "Graphic 4000000000", "false", "Graphic 0"},
        {"Sample: Button, image, layer and rule", "Before Graphic 7", "true", "Before Graphic 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.memo) + ": " + c.definition);
        const std::vector<std::string> answers =
            Batch(c.memo, {std::string(R"(doc.defineRTChunk {"definition":")") + c.definition + "\"}",
                           "rtc.getLastTarget {}", "rtc.getDefinition {}"});
        ASSERT_EQ(answers.size(), 3u);
        EXPECT_EQ(answers[1], std::string("=") + c.found);
        EXPECT_EQ(answers[2], std::string("=\"") + c.after + "\"");
    }
    StillServes();
}

TEST_F(ReaderRequests, GraphicExportsCreateNewFilesOnly) {
    const fs::path folder = data_.file("export");
    auto exported = [&](const std::string& pathname) {
        // cJSON does the quoting, so control characters and quotes in a name are escaped in the
        // request and reach the method unchanged.
        cJSON* value = cJSON_CreateString(pathname.c_str());
        char* quoted = cJSON_PrintUnformatted(value);
        const std::string call = R"(rtc.exportGraphic {"pathname":)" + std::string(quoted) + "}";
        cJSON_free(quoted);
        cJSON_Delete(value);
        const std::vector<std::string> answers = Batch(kPictures, {kDefine, call});
        if (answers.size() != 2) return std::string("(no answer)");
        // Only -32602 counts as refused; another error code comes out as "(no text)" and fails the
        // comparison.
        return answers[1] == "-32602" ? std::string("(refused)") : Text(answers[1]);
    };
    const std::string name = "Grüße 東京.gif";
    EXPECT_EQ(exported(name), name);
    const fs::path file = folder / fs::u8path(name);
    ASSERT_TRUE(fs::is_regular_file(file));
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.substr(0, 6), "GIF89a");

    // Another user's file of that name, or one exported before, stays.
    std::ofstream(folder / "theirs.gif") << "kept";
    EXPECT_EQ(exported("theirs.gif"), "(refused)");
    EXPECT_EQ(exported(name), "(refused)");
    std::ifstream kept(folder / "theirs.gif");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>()), "kept");
    // An unchanged size shows that the refused second export neither emptied the file nor added to
    // it.
    EXPECT_EQ(fs::file_size(file), bytes.size());

    // Without a name: after the item's file, "default" (and once only).
    EXPECT_EQ(exported(""), "default.gif");
    EXPECT_EQ(exported(""), "(refused)");

    const struct {
        std::string name;
        const char* why;
    } refused[] = {
        {"line\r\nbreak.gif", "the name holds a control character"},
        {"tab\tbed.gif", "the name holds a control character"},
        {"a/b/c/d/e/f/g/h/i/deep.gif", "the name leads through more than 8 folders"},
        {"../out.gif", "the name climbs out with \"..\""},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.why);
        // Cleared for each name, so the reason found must come from this call. After the loop the
        // log holds only the last row's messages, and the check for '../out.gif' below relies on
        // that row staying last.
        log_.clear();
        EXPECT_EQ(exported(r.name), "(refused)");
        EXPECT_TRUE(log_.contains(r.why)) << r.name;
    }
    // The refused deep path left not even its first folder behind. This must be checked before the
    // accepted path further down, which creates "a".
    EXPECT_FALSE(fs::exists(folder / "a"));
    EXPECT_TRUE(log_.contains("Graphic not exported to '../out.gif' in the export folder"));
    log_.clear();
    exported("line\nbreak.gif");
    // The log shows the line feed as \x0A, so a name cannot split a log entry in two.
    EXPECT_TRUE(log_.contains("Graphic not exported to 'line\\x0Abreak.gif'"));
    // The limit from its allowed side: a to h are eight folders and pass, while a to i above are
    // nine and were refused.
    EXPECT_EQ(exported("a/b/c/d/e/f/g/h/deep.gif"), "a/b/c/d/e/f/g/h/deep.gif");
    StillServes();
}

// A graphic that shows an image resource holds no picture to write: the
// export is refused and the log names the resource, not a file fault.
TEST_F(ReaderRequests, GraphicOfAnImageResourceSaysWhyNothingIsWritten) {
    log_.clear();
    const std::vector<std::string> answers =
        Batch("Sample: Button, image, layer and rule",
              {R"(doc.defineRTChunk {"definition":"Graphic 1"})", R"(rtc.exportGraphic {"pathname":"Logo Grüße.gif"})"});
    ASSERT_EQ(answers.size(), 2u);
    // Not the -32602 of a refused name: the pathname is acceptable here, and it is the graphic
    // that has nothing to write.
    EXPECT_EQ(answers[1], "-32603");
    EXPECT_TRUE(log_.contains("Graphic not exported to 'Logo Grüße.gif' in the export folder: the graphic shows the "
                              "image resource 'logo.gif' and holds no picture of its own"));
    EXPECT_FALSE(log_.contains("could not be created new"));
    // The refusal leaves no empty file under the requested name.
    EXPECT_FALSE(fs::exists(data_.file("export") + "/Logo Grüße.gif"));
    StillServes();
}

}  // namespace
}  // namespace tolvo::test
