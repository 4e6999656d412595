// Design elements made by the session: the kinds, the name's encoding, an
// element already there, the source files of resources and the default form.
#include "../filter/tolvo_setup.h"
#include "temp_data.h"

#include "chunk/chunk.h"
#include "session/config.h"
#include "item/rtitem.h"
#include "jsonrpc/designelements.h"
#include "session/design.h"
#include "session/lmbcs.h"
#include "session/session.h"

#include <vadav/database.h>
#include <vadav/design.h>
#include <vadav/memory.h>
#include <vadav/note.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

using tolvo::test::MakeDatabase;

namespace {

// A file name beyond ASCII: bïld Grüße € 東京 😀.gif
const std::string kNamed = "b\xC3\xAFld Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x98\x80.gif";

// The fixture makes one database, d.nsf, in which default and anonymous users have designer
// access, so that the session may create design elements. It also places the same small GIF inside
// and outside the import folder, for the tests of which source files are accepted.
class DesignElementsTest : public ::testing::Test {
protected:
    void SetUp() override {
        MakeDatabase("d.nsf", "Design");
        DBHANDLE db = NULLHANDLE;
        ASSERT_EQ(NSFDbOpen("d.nsf", &db), NOERROR);
        for (const char* name : {ACL_DEFAULT_ENTRY, "Anonymous"})
            ASSERT_EQ(VadavAclSetEntry(db, name, ACL_LEVEL_DESIGNER, 0, nullptr), NOERROR);
        NSFDbClose(db);
        std::string gif = "GIF89a";
        // The length 4 is given explicitly because the bytes contain zeros, at which a plain C
        // string would end. They are the GIF header's width and height, 32 by 16, low byte first;
        // the rest is filler.
        gif += std::string("\x20\x00\x10\x00", 4) + std::string(40, '\x01');
        ASSERT_TRUE(data_.writeFile("import/pic.gif", gif));
        ASSERT_TRUE(data_.writeFile("import/" + kNamed, gif));
        ASSERT_TRUE(data_.writeFile(kNamed, gif));
        ASSERT_TRUE(data_.writeFile("outside.gif", gif));
    }

    // Whether the element of that kind and name exists.
    bool Exists(int (*lookup)(LSXLsiSession*, DBHANDLE, const char*, NOTEID*), const char* name) {
        // Opens its own handle for each lookup, so the answer does not depend on an item the test
        // still holds. The null note ID pointer means that only existence is asked for.
        DBHANDLE db = NULLHANDLE;
        EXPECT_EQ(NSFDbOpen("d.nsf", &db), NOERROR);
        const bool found = lookup(&session_, db, name, nullptr) != 0;
        NSFDbClose(db);
        return found;
    }

    using Item = std::unique_ptr<OrvekRTItem>;
    // Declared before session_ so that the directory is destroyed after the session.
    tolvo::test::TempDataDir data_;
    LSXLsiSession session_;
};

// Gives the image lookup exactly the signature of FormExists and the others, so that it fits the
// same function pointer in the table and in Exists.
int ImageResource(LSXLsiSession* s, DBHANDLE db, const char* name, NOTEID* id) {
    return ImageResourceExists(s, db, name, id);
}

TEST_F(DesignElementsTest, KindsAndNames) {
    const struct {
        OrvekRTItem* (*create)(LSXLsiSession*, const char*, const char*, const char*, const char*);
        const char* name;
        const char* properties;
        int (*lookup)(LSXLsiSession*, DBHANDLE, const char*, NOTEID*);
        // The name expected in the database. With URLEncode=Yes, "A:B" is stored as "A_B" and
        // "Home page" as "Home+page"; without it "C:D" stays as it is.
        const char* stored;
    } cases[] = {
        {CreateForm, "Order", nullptr, FormExists, "Order"},
        {CreateSubform, "A:B", "URLEncode=Yes", SubformExists, "A_B"},
        {CreateSubform, "C:D", "", SubformExists, "C:D"},
        {CreatePage, "Home page", "URLEncode=yes", PageExists, "Home+page"},
        {CreateSharedField, "Shared", nullptr, SharedFieldExists, "Shared"},
        {CreateImageResource, "empty.gif", nullptr, ImageResource, "empty.gif"},
    };
    for (const auto& c : cases) {
        Item item(c.create(&session_, "", "d.nsf", c.name, c.properties));
        ASSERT_NE(item, nullptr) << c.name;
        EXPECT_TRUE(item->is_connected) << c.name;
        EXPECT_TRUE(Exists(c.lookup, c.stored)) << c.name;
    }
    // The encoded name replaces the given one, so a lookup by the original name must fail.
    EXPECT_FALSE(Exists(SubformExists, "A:B"));
    // An unknown kind, a database that cannot be opened and an empty name all give null, so
    // callers must check the result before using it.
    EXPECT_EQ(CreateDesignElement(&session_, "XPage", "", "d.nsf", "X", nullptr), nullptr);
    EXPECT_EQ(CreateDesignElement(&session_, "form", "", "missing.nsf", "X", nullptr), nullptr);
    EXPECT_EQ(CreateDesignElement(&session_, "form", "", "d.nsf", "", nullptr), nullptr);

    // A form already there is connected as it is: what its body holds stays.
    {
        Item item(CreateForm(&session_, "", "d.nsf", "Order", nullptr));
        ASSERT_NE(item, nullptr);
        OrvekRTChunk* chunk = item->DefineChunk("Everything");
        ASSERT_NE(chunk, nullptr);
        EXPECT_EQ(chunk->AppendText("kept", 4, nullptr), 0);
        delete chunk;
        EXPECT_EQ(item->Save(), 0);
    }
    // Calls CreateForm on the existing form with the given properties, then reads the body from
    // the stored note through a separate handle, not through the returned item. A form without a
    // $Body item leaves the string empty and so counts as not kept.
    auto bodyKept = [&](const char* properties) {
        Item item(CreateForm(&session_, "", "d.nsf", "Order", properties));
        EXPECT_NE(item, nullptr);
        DBHANDLE db = NULLHANDLE;
        NOTEID id = 0;
        NOTEHANDLE note = NULLHANDLE;
        EXPECT_EQ(NSFDbOpen("d.nsf", &db), NOERROR);
        EXPECT_TRUE(FormExists(&session_, db, "Order", &id));
        EXPECT_EQ(NSFNoteOpen(db, id, 0, &note), NOERROR);
        BLOCKID value{};
        DWORD length = 0;
        std::string body;
        if (NSFItemInfo(note, "$Body", 5, nullptr, nullptr, &value, &length) == NOERROR) {
            // The value is binary and may contain zero bytes, so it is copied by length, and
            // before the block is unlocked.
            body.assign(static_cast<const char*>(OSLockBlock(value)), length);
            OSUnlockBlock(value);
        }
        NSFNoteClose(note);
        NSFDbClose(db);
        return body.find("kept") != std::string::npos;
    };
    // Has to run before the Overwrite call, which clears the text that this one looks for.
    EXPECT_TRUE(bodyKept(nullptr));
    EXPECT_FALSE(bodyKept("Overwrite=Yes"));  // reused, its body cleared
}

TEST_F(DesignElementsTest, SourceFilesOfResources) {
    // Must exist before the refused calls, whose log message is checked after them.
    tolvo::test::LogCapture log;
    // Outside the folders files are read from: refused, nothing made.
    // (An image's file is read by the chunk's import: from the import folder only.)
    for (const std::string& properties : {data_.file("outside.gif"), "SourceFile=" + data_.file("import/../outside.gif"),
                                          std::string("/etc/passwd"), std::string("SourceFile=../outside.gif")})
        EXPECT_EQ(CreateImageResource(&session_, "", "d.nsf", "refused.gif", properties.c_str()), nullptr)
            << properties;
    for (const std::string& properties : {std::string("/etc/passwd"), std::string("SourceFile=../outside.gif"),
                                          std::string("SourceFile=/etc/../etc/passwd")})
        EXPECT_EQ(CreateFileResource(&session_, "", "d.nsf", "refused.txt", properties.c_str()), nullptr)
            << properties;
    EXPECT_TRUE(log.contains("is outside the folders files are read from"));
    // A null result alone would not show that nothing was stored, so the database is searched for
    // both names as well.
    EXPECT_FALSE(Exists(ImageResource, "refused.gif"));
    EXPECT_FALSE(Exists(FileResourceExists, "refused.txt"));

    // The picture of an allowed file, from a bare path or "SourceFile=";
    // a property string is the engine's text (LMBCS), the file's name in it
    // too. Each element beyond ASCII is new: no earlier picture stands in.
    const struct {
        std::string properties, element;
    } rows[] = {
        {data_.file("import/pic.gif"), "logo.gif"},
        {"SourceFile=" + data_.file("import/pic.gif"), "logo.gif"},
        {"pic.gif", "logo.gif"},
        {TextToLMBCS(data_.file("import/" + kNamed)), TextToLMBCS(kNamed + " 1")},
        {TextToLMBCS("SourceFile='" + data_.file("import/" + kNamed) + "'"), TextToLMBCS(kNamed + " 2")},
        {TextToLMBCS("SourceFile='" + kNamed + "'"), TextToLMBCS(kNamed + " 3")},
    };
    // The first three rows share "logo.gif": the first creates it, the next two meet an element
    // that already has a picture and must replace it, not add to it. So after each row "Graphic 1"
    // exists and "Graphic 2" does not. The other rows end in 1, 2 and 3 to get an element each.
    for (const auto& [properties, element] : rows) {
        Item item(CreateImageResource(&session_, "", "d.nsf", element.c_str(), properties.c_str()));
        ASSERT_NE(item, nullptr) << properties;
        // The chunk is owned here and declared after its item, so it is destroyed first.
        std::unique_ptr<OrvekRTChunk> graphic(item->DefineChunk("Graphic 1"));
        ASSERT_NE(graphic, nullptr);
        EXPECT_TRUE(graphic->Exists()) << properties;
        std::unique_ptr<OrvekRTChunk> second(item->DefineChunk("Graphic 2"));
        // DefineChunk may return null or a chunk that matches nothing; both count as no second
        // picture.
        EXPECT_FALSE(second && second->Exists()) << properties;  // the earlier picture went
        EXPECT_EQ(item->Save(), 0);
    }

    // A file resource is connected only with a source file.
    Item bare(CreateFileResource(&session_, "", "d.nsf", "notes.txt", nullptr));
    ASSERT_NE(bare, nullptr);
    // An unconnected item does not mean failure: the element has been created all the same, as the
    // lookup shows.
    EXPECT_FALSE(bare->is_connected);
    EXPECT_TRUE(Exists(FileResourceExists, "notes.txt"));
    for (const std::string& source : {data_.file("import/pic.gif"), data_.file("import/" + kNamed)}) {
        // Both sources go to the same name, so the second pass meets the element made by the first
        // and must connect it again.
        Item sourced(CreateFileResource(&session_, "", "d.nsf", "pic.gif",
                                        TextToLMBCS("SourceFile='" + source + "'").c_str()));
        ASSERT_NE(sourced, nullptr) << source;
        EXPECT_TRUE(sourced->is_connected);
    }
    // Refused as before when it climbs out of the folders.
    EXPECT_EQ(CreateFileResource(&session_, "", "d.nsf", "out.gif",
                                 TextToLMBCS("SourceFile='" + data_.file("import/../" + kNamed) + "'").c_str()),
              nullptr);
}

TEST_F(DesignElementsTest, DefaultForm) {
    // The database exists but has no default form, and the result is the same null as for a
    // missing database, so a caller cannot tell the two apart by it.
    EXPECT_EQ(GetDefaultForm(&session_, "", "d.nsf"), nullptr);
    EXPECT_EQ(GetDefaultForm(&session_, "", "missing.nsf"), nullptr);
}

}  // namespace
