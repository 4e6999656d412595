// A page rendered with form elements leaves the page script item on its
// note, through the renderer's hook as the filter wires it; without the
// option the note gets none.
#include <gtest/gtest.h>

#include <vadav/database.h>
#include <vadav/note.h>

#include "chunk/chunk.h"
#include "fixture_richtext.h"
#include "item/rtitem.h"
#include "session/pool.h"
#include "session/session.h"
#include "temp_data.h"

using namespace tolvo::test;

TEST(PageScriptThroughTheRenderer, OnlyPagesWithFormElementsGetIt) {
    TempDataDir data;
    ASSERT_EQ(VadavDbCreate("script.nsf", "Script", nullptr, 6), 0);
    DBHANDLE db = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("script.nsf", &db), 0);
    auto session = std::make_unique<LSXLsiSession>();
    for (const char* options : {"", "OpenFormElement=Yes"}) {
        SCOPED_TRACE(options);
        NOTEHANDLE note = NULLHANDLE;
        ASSERT_EQ(NSFNoteCreate(db, &note), 0);
        RichText rt;
        rt.pardef().pabref(1).text("A page");
        ASSERT_EQ(rt.appendTo(note, "Body"), 0);
        {
            OrvekRTItem item(session.get());
            ASSERT_EQ(item.ConnectBackend(note, "Body", 0), 0);
            char* page = item.default_chunk->GenerateHTML(nullptr, "HTML", options, WORD(strlen(options)));
            ASSERT_NE(page, nullptr);
            EXPECT_NE(std::string(page).find("A page"), std::string::npos);
            OrvekDeallocatePtr(session.get(), __LINE__, "page_script_test.cpp", page);
        }
        EXPECT_EQ(ItemValues(note, "$HTMLCode").size(), *options ? 1u : 0u);
        NSFNoteClose(note);
    }
    session.reset();
    NSFDbClose(db);
}
