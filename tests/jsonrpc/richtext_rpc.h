// The rich-text sample database "richtext.nsf" (its "Memos" view and sample
// memos, open to anonymous editors) served by the real filter in the
// in-process host, for the JSON-RPC classes of rich text and collections:
// calls at a memo's document and item routes, answers read strictly.
#ifndef TOLVO_TESTS_JSONRPC_RICHTEXT_RPC_H
#define TOLVO_TESTS_JSONRPC_RICHTEXT_RPC_H

#include "../filter/filter_fixture.h"
#include "../filter/stage_fixture.h"
#include "../filter/tolvo_setup.h"
#include "host_driver.h"
#include "json_strict.h"

#include "filter/samples.h"

#include <vadav/database.h>
#include <vadav/item.h>
#include <vadav/note.h>
#include <vadav/nls.h>
#include <vadav/search.h>
#include <vadav/view.h>

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

namespace tolvo::test {

// The codes of an answer: one per object, a result's JSON text as "=TEXT"
// and an error as its code, in order, a batch in "[...]"; "(unparsed)" when
// it is no JSON, "" for no answer.
inline std::string Codes(const std::string& body) {
    if (body.empty()) return "";
    cJSON* root = ParseJSONStrictly(body);
    if (!root) return "(unparsed)";
    const bool batch = cJSON_IsArray(root);
    std::string out = batch ? "[" : "";
    const cJSON* first = batch ? root->child : root;
    for (const cJSON* o = first; o; o = batch ? o->next : nullptr) {
        if (o != first) out += ' ';
        const cJSON* error = cJSON_GetObjectItemCaseSensitive(o, "error");
        const cJSON* result = cJSON_GetObjectItemCaseSensitive(o, "result");
        if (error) {
            out += std::to_string(cJSON_GetObjectItemCaseSensitive(error, "code")->valueint);
        } else if (result) {
            char* text = cJSON_PrintUnformatted(result);
            out += std::string("=") + text;
            cJSON_free(text);
        }
    }
    cJSON_Delete(root);
    return batch ? out + "]" : out;
}

// The text result of a single answer ("(none)" when it holds no text).
inline std::string TextResult(const std::string& body) {
    cJSON* root = ParseJSONStrictly(body);
    const cJSON* result = cJSON_GetObjectItemCaseSensitive(root, "result");
    std::string out = cJSON_IsString(result) ? result->valuestring : "(none)";
    cJSON_Delete(root);
    return out;
}

class RichTextRpcTest : public ResponseStageTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(LayOutMemos());
        ConfigWriter config;
        UNID server = config.Server("*");
        config.Database(server, {{"DBPath", "richtext.nsf"}, {"TolvoEnabled", "REST,RPC"}});
        LoadFilter();
    }

    // The rich-text samples in richtext.nsf, open to anonymous editors, with
    // their UNIDs and note IDs by subject.
    void LayOutMemos() {
        InstallResponseStage();
        ASSERT_EQ(VadavDbCreate("richtext.nsf", "Korbane Tolvo Rich Text", nullptr, ACL_LEVEL_EDITOR), NOERROR);
        DBHANDLE db = NULLHANDLE;
        ASSERT_EQ(NSFDbOpen("richtext.nsf", &db), NOERROR);
        ASSERT_EQ(VadavAclSetEntry(db, ACL_ANONYMOUS_ENTRY, ACL_LEVEL_EDITOR, 0, nullptr), NOERROR);
        VADAV_VIEW_COLUMN column{"Subject", "Subject", nullptr, VCF1_M_Sort, 40};
        NOTEID view = 0;
        ASSERT_EQ(VadavCreateView(db, "Memos|memos", "SELECT Form = \"Memo\"", &column, 1, 0, "", &view), NOERROR);
        ASSERT_EQ(TolvoWriteRichTextSamples(db), NOERROR);
        auto collect = [](void* param, SEARCH_MATCH* match, void*) -> STATUS {
            auto* self = static_cast<RichTextRpcTest*>(param);
            NOTEHANDLE note = NULLHANDLE;
            if (NSFNoteOpen(self->db_, match->ID.NoteID, 0, &note)) return 0;
            char subject[128] = "", form[32] = "";
            NSFItemGetText(note, "Subject", subject, sizeof subject);
            NSFItemGetText(note, "Form", form, sizeof form);
            NSFNoteClose(note);
            if (strcmp(form, "Memo") != 0) return 0;
            const UNID unid{match->OriginatorID.File, match->OriginatorID.Note};
            self->memos_[subject] = UnidText(unid);
            self->note_ids_[subject] = match->ID.NoteID;
            return 0;
        };
        db_ = db;
        ASSERT_EQ(NSFSearch(db, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, collect, this, nullptr),
                  NOERROR);
        db_ = NULLHANDLE;
        NSFDbClose(db);
        ASSERT_GE(memos_.size(), 5u);
    }

    // A call at the memo's document route, or with an item name at that
    // item's route; query as "?save=no".
    tolvo::host::HttpResponse Post(const std::string& memo, const std::string& body,
                                   const std::string& item = "", const std::string& query = "") {
        tolvo::host::HttpRequest request;
        request.method = "POST";
        request.url = "/richtext.nsf/api/tolvo/documents/" + memos_.at(memo) +
                      (item.empty() ? "" : "/rtitems/" + item) + "/rpc" + query;
        request.body = body;
        request.headers.push_back({"Content-Type", "application/json"});
        return driver_->Run(request);
    }
    std::string Call(const std::string& memo, const std::string& body) { return Codes(Post(memo, body).body); }

    // The memo's note, opened afresh from the stored database.
    template <class Read>
    void Reload(const std::string& memo, Read read) {
        DBHANDLE db = NULLHANDLE;
        ASSERT_EQ(NSFDbOpen("richtext.nsf", &db), NOERROR);
        UNID unid{};
        UNIDFromUNIDString(&unid, memos_.at(memo).c_str(), 0, 0, 0);
        NOTEHANDLE note = NULLHANDLE;
        EXPECT_EQ(NSFNoteOpenByUNID(db, &unid, 0, &note), NOERROR);
        if (note) read(note);
        NSFNoteClose(note);
        NSFDbClose(db);
    }

    DBHANDLE db_ = NULLHANDLE;
    std::map<std::string, std::string> memos_;  // subject → UNID text
    std::map<std::string, NOTEID> note_ids_;
};

}  // namespace tolvo::test

#endif
