// tolvo-admin as the export tests run it, on a data directory laid out
// with the samples.
#ifndef TOLVO_TESTS_EXPORT_ADMIN_FIXTURE_H
#define TOLVO_TESTS_EXPORT_ADMIN_FIXTURE_H

#include <stdio.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <vadav/search.h>

#include <gtest/gtest.h>

#include "base/handles.h"
#include "child_process.h"
#include "export_fixture.h"
#include "sample_data.h"

namespace tolvo::test {

// tolvo-admin run with the arguments: its exit status, its output in *out.
inline int Admin(const std::vector<std::string>& args, std::string* out, bool withErrors = false) {
    std::vector<std::string> all = {AdminExe()};
    all.insert(all.end(), args.begin(), args.end());
    ChildProcess admin(all, withErrors);
    if (!admin.started()) return -1;
    *out = admin.Read();
    return admin.Wait();
}

// The note named by a UNID text as tolvo-admin prints it (32 hexadecimal
// digits), open in its database for the scope.
struct PrintedNote {
    ScopedDatabase db;
    ScopedNote note;
};

inline ::testing::AssertionResult OpenPrintedNote(const char* database, const std::string& unid, PrintedNote* opened) {
    UNID id{};
    int end = 0;
    if (unid.size() != 32 || sscanf(unid.c_str(), "%8X%8X%8X%8X%n", &id.File.Innards[1], &id.File.Innards[0],
                                    &id.Note.Innards[1], &id.Note.Innards[0], &end) != 4 || end != 32)
        return ::testing::AssertionFailure() << "not a UNID text: '" << unid << "'";
    if (STATUS st = NSFDbOpen(database, opened->db.Out()))
        return ::testing::AssertionFailure() << database << " does not open: status " << st;
    if (STATUS st = NSFNoteOpenByUNID(opened->db.get(), &id, 0, opened->note.Out()))
        return ::testing::AssertionFailure() << "note " << unid << " does not open: status " << st;
    return ::testing::AssertionSuccess();
}

// A new data directory with the samples; the UNID of each sample by subject.
inline std::map<std::string, std::string> Samples(TempDataDir& data) {
    std::map<std::string, std::string> unids;
    std::string error;
    EXPECT_TRUE(LayOutSampleData(data, &error)) << error;
    std::filesystem::create_directories(data.file("tmp"));
    OSSetEnvironmentVariable("$RavikTempDirectory", data.file("tmp").c_str());

    DBHANDLE db = NULLHANDLE;
    EXPECT_EQ(NSFDbOpen("richtext.nsf", &db), NOERROR);
    std::vector<ORIGINATORID> all;
    auto collect = [](void* param, SEARCH_MATCH* match, void*) -> STATUS {
        static_cast<std::vector<ORIGINATORID>*>(param)->push_back(match->OriginatorID);
        return 0;
    };
    EXPECT_EQ(NSFSearch(db, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, collect, &all, nullptr), NOERROR);
    for (ORIGINATORID& oid : all) {
        UNID id{oid.File, oid.Note};
        NOTEHANDLE note = NULLHANDLE;
        EXPECT_EQ(NSFNoteOpenByUNID(db, &id, 0, &note), NOERROR);
        char subject[64] = "";
        NSFItemGetText(note, "Subject", subject, sizeof subject);
        char unid[33];
        snprintf(unid, sizeof unid, "%08X%08X%08X%08X", oid.File.Innards[1], oid.File.Innards[0],
                 oid.Note.Innards[1], oid.Note.Innards[0]);
        unids[subject] = unid;
        NSFNoteClose(note);
    }
    NSFDbClose(db);
    return unids;
}

}  // namespace tolvo::test

#endif
