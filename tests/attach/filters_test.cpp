// Import and export filters found in the numbered vadav.ini entries, the
// entry points that report them unavailable, and library loading limited to
// the libraries those entries name.
#include <vadav/bitmap.h>
#include <vadav/env.h>

#include "attach/filters.h"
#include "attach_fixture.h"
#include "temp_data.h"

namespace tolvo::test {
namespace {

class FiltersTest : public AttachTest {
protected:
    void TearDown() override {
        for (const char* name : {"EDITIMP1", "EDITIMP2", "EDITIMP3", "EDITIMP4", "EDITEXP1"})
            OSSetEnvironmentVariable(name, "");
    }
};

TEST_F(FiltersTest, EntriesAreSearchedInOrderPastGaps) {
    OSSetEnvironmentVariable("EDITIMP1", "Text,type,libtext.so,,.TXT .PRN");
    OSSetEnvironmentVariable("EDITIMP3", "Word,type,libword.so,WORD,.DOC");
    OSSetEnvironmentVariable("EDITIMP4", "Other,type,libother.so,second,.DOC");
    OSSetEnvironmentVariable("EDITIMP2", "Broken .RTF");  // fewer than two commas
    struct {
        const char* file;
        int import, isExtension;
        int found;
        const char* library;
        const char* second;
    } const cases[] = {
        {"report.txt", 1, 0, 1, "libtext.so", ""},
        {"report.txt", 0, 0, 0, "", ""},                // no export entry lists it
        {"letter.doc", 1, 0, 1, "libword.so", "WORD"},  // number 2 has none; 3 before 4
        {".PRN", 1, 1, 1, "libtext.so", ""},
        {"memo.rtf", 1, 0, 0, "", ""},
        {"noextension", 1, 0, 0, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        char library[FILTER_FIELD_SIZE] = "", second[FILTER_FIELD_SIZE] = "";
        EXPECT_EQ(DetermineImportExportDLL(session.get(), c.file, library, second, c.import, c.isExtension),
                  c.found);
        EXPECT_STREQ(library, c.library);
        EXPECT_STREQ(second, c.second);
    }
}

TEST_F(FiltersTest, FiltersDoNotRunHere) {
    LogCapture log;
    EXPECT_EQ(ExportFile(session.get(), nullptr, nullptr, nullptr, nullptr, nullptr), 257);
    EXPECT_EQ(ImportFile(nullptr, "a.txt", "lib", "", "/tmp/x.cd", 0), 257);
    EXPECT_TRUE(log.contains(": Export functionality unavailable in Linux version"));
    EXPECT_TRUE(log.contains(": Import functionality unavailable in Linux version"));
}

TEST_F(FiltersTest, OnlyConfiguredLibrariesAreLoaded) {
    void* module = reinterpret_cast<void*>(1);
    EXPECT_EQ(LoadModuleForLibrary(nullptr, &module), 1028);
    EXPECT_EQ(LoadModuleForLibrary("", &module), 1028);
    EXPECT_EQ(LoadModuleForLibrary("libz.so.1", nullptr), 1028);
    // A library a request names, but no filter entry: refused before loading.
    EXPECT_EQ(LoadModuleForLibrary("libz.so.1", &module), 1028);
    OSSetEnvironmentVariable("EDITEXP1", "Zip,type,libz.so.1,,.Z");
    module = nullptr;
    ASSERT_EQ(LoadModuleForLibrary("libz.so.1", &module), 0);
    EXPECT_NE(module, nullptr);
    OSFreeLibrary(module);
    OSSetEnvironmentVariable("EDITIMP1", "Missing,type,libnot-there.so,,.Q");
    EXPECT_EQ(LoadModuleForLibrary("libnot-there.so", &module), 1028);
}

}  // namespace
}  // namespace tolvo::test
