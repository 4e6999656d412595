// Design elements: creation of the six classes with their design items,
// overwriting, stored-form removal, the lookups and the icon helpers.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include <vadav/cdrecords.h>
#include <vadav/design.h>
#include <vadav/env.h>
#include <vadav/nls.h>

#include "base/bytes.h"
#include "base/status.h"
#include "design_fixture.h"
#include "session/dbaccess.h"
#include "session/design.h"

namespace {

// Creates design elements in a scratch database and reads the stored notes back, to check which
// items creation writes, what overwriting removes or keeps, and which lookup finds which element.
// Create goes through the session and names the database by file, while Open and Has work on the
// handle in db, so both sides must mean the same file. Handles returned by Open belong to the
// test, which closes them. Later tests take stored-form items off a note and check the icon table
// and the choice of icon font.
class DesignTest : public tolvo::test::DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        // Create passes this same file name, so the two must change together; otherwise elements
        // would be written where db cannot see them.
        db = CreateDb("design.nsf");
    }

    // The defaults mean no overwrite and no options, so a call with four arguments leaves an
    // existing element as it is.
    STATUS Create(const char* cls, const char* name, const char* pattern, const char* body, int overwrite = 0,
                  const char* props = "") {
        return CreateDesignNote(session.get(), cls, "", "design.nsf", name, pattern, body, overwrite, props);
    }

    // Searches by pattern as well as class, because forms, subforms, pages and resources share
    // NOTE_CLASS_FORM. A failed lookup is recorded but does not stop the test: id stays 0 and the
    // result is NULLHANDLE. A real handle must be closed by the caller.
    NOTEHANDLE Open(const char* name, WORD noteClass, const char* pattern) {
        NOTEID id = 0;
        EXPECT_EQ(NIFFindDesignNoteExt(db, name, noteClass, pattern, &id, 0), NOERROR) << name;
        NOTEHANDLE note = NULLHANDLE;
        if (id) {
            EXPECT_EQ(NSFNoteOpen(db, id, 0, &note), NOERROR);
        }
        return note;
    }

    bool Has(NOTEHANDLE note, const char* item) { return NSFItemIsPresent(note, item, (WORD)strlen(item)); }

    DBHANDLE db = NULLHANDLE;
};

// Each row is created, reopened and compared item by item. The elements stay in the one database,
// so the lookups at the end also have wrong candidates to refuse.
TEST_F(DesignTest, EachClassGetsItsDesignItems) {
    struct Case {
        // One row spells its class in lower case ("subform"), so that spelling has to be accepted
        // too.
        const char* cls;
        const char* name;
        const char* pattern;
        const char* body;
        WORD noteClass;
        // For file resources the flags follow the extension: site.css gets D34C=Q, index.HTML gets
        // 345Cg>Q, and both notes.txt and dir/ get 345CgQ.
        const char* flags;
        const char* flagsExt;  // null: absent
        // File resources carry "6"; the other classes, image resources included, carry "8.5.3".
        const char* version;
        // The type comes from the extension without regard to case, so logo.PNG gives image/png. A
        // style sheet and a name without an extension get no item.
        const char* mime;  // null: absent
        bool info;
        // Holds what follows the last slash or backslash, in its own case: styles\site.css gives
        // site.css. A name that ends in a slash is kept whole, so dir/ does not become empty.
        const char* fileNames;  // $FileNames / $ImageNames, null: absent
    } cases[] = {
        {"Form", "Order", DESIGN_PATTERN_FORM, "$Body", NOTE_CLASS_FORM, "", nullptr, "8.5.3", nullptr, true,
         nullptr},
        {"subform", "Address", DESIGN_PATTERN_SUBFORM, "$Body", NOTE_CLASS_FORM, "CUA3", nullptr, "8.5.3",
         nullptr, true, nullptr},
        {"Page", "Home", DESIGN_PATTERN_PAGE, "$Body", NOTE_CLASS_FORM, "C34WQ", nullptr, "8.5.3", nullptr,
         true, nullptr},
        {"Shared Field", "Amount", DESIGN_PATTERN_SHARED_FIELD, "$Body", NOTE_CLASS_FIELD, "", nullptr,
         "8.5.3", nullptr, true, nullptr},
        {"Image Resource", "img/logo.PNG", DESIGN_PATTERN_IMAGE_RESOURCE, "$ImageData", NOTE_CLASS_FORM,
         "34CiQ", "D", "8.5.3", "image/png", false, "logo.PNG"},
        {"Image Resource", "photo.jpeg", DESIGN_PATTERN_IMAGE_RESOURCE, "$ImageData", NOTE_CLASS_FORM,
         "34CiQ", "D", "8.5.3", "image/jpeg", false, "photo.jpeg"},
        {"File Resource", "styles\\site.css", DESIGN_PATTERN_FILE_RESOURCE, "$FileData", NOTE_CLASS_FORM,
         "D34C=Q", "D", "6", nullptr, false, "site.css"},
        {"File Resource", "a/b/index.HTML", DESIGN_PATTERN_FILE_RESOURCE, "$FileData", NOTE_CLASS_FORM,
         "345Cg>Q", "D", "6", "text/html", false, "index.HTML"},
        {"File Resource", "notes.txt", DESIGN_PATTERN_FILE_RESOURCE, "$FileData", NOTE_CLASS_FORM, "345CgQ",
         "D", "6", "text/plain", false, "notes.txt"},
        {"File Resource", "dir/", DESIGN_PATTERN_FILE_RESOURCE, "$FileData", NOTE_CLASS_FORM, "345CgQ", "D",
         "6", nullptr, false, "dir/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Create(c.cls, c.name, c.pattern, c.body), NOERROR);
        NOTEHANDLE note = Open(c.name, c.noteClass, c.pattern);
        ASSERT_NE(note, NULLHANDLE);
        // The title keeps the full name with its folders, because the lookups below search by that
        // full name.
        EXPECT_EQ(Text(note, "$TITLE"), c.name);
        EXPECT_EQ(Text(note, "$Flags"), c.flags);
        // Comparing presence with the null test fails both when the item is missing and when it is
        // there but should not be.
        EXPECT_EQ(Has(note, "$FlagsExt"), c.flagsExt != nullptr);
        if (c.flagsExt) {
            EXPECT_EQ(Text(note, "$FlagsExt"), c.flagsExt);
        }
        EXPECT_EQ(Text(note, "$DesignerVersion"), c.version);
        EXPECT_EQ(Has(note, "$MimeType"), c.mime != nullptr);
        if (c.mime) {
            EXPECT_EQ(Text(note, "$MimeType"), c.mime);
        }
        EXPECT_EQ(Has(note, "$Info"), c.info);
        if (c.fileNames) {
            // Only the image class has "Image" in its name, so strstr picks $ImageNames for its
            // two rows and $FileNames for the four file resources.
            EXPECT_EQ(Text(note, strstr(c.cls, "Image") ? "$ImageNames" : "$FileNames"), c.fileNames);
        }
        WORD noteClass = 0;
        NSFNoteGetInfo(note, _NOTE_CLASS, &noteClass);
        // The mask drops any bits outside the class, so they cannot upset the comparison.
        EXPECT_EQ(noteClass & NOTE_CLASS_ALL, c.noteClass);
        NSFNoteClose(note);
    }

    // The lookups find them again.
    LSXLsiSession* s = session.get();
    NOTEID id = 0;
    EXPECT_EQ(FormExists(s, db, "Order", &id), 1);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(FormExists(s, db, "Address", nullptr), 0);  // a subform is not a form
    EXPECT_EQ(SubformExists(s, db, "Address", nullptr), 1);
    EXPECT_EQ(PageExists(s, db, "Home", nullptr), 1);
    // Home and Order are both of NOTE_CLASS_FORM, so matching title and class alone is not enough
    // for a lookup to succeed.
    EXPECT_EQ(PageExists(s, db, "Order", nullptr), 0);
    EXPECT_EQ(SharedFieldExists(s, db, "Amount", nullptr), 1);
    EXPECT_EQ(SharedFieldExists(s, db, "Order", nullptr), 0);
    // A style sheet is created as a File Resource but has a lookup of its own, and
    // FileResourceExists must not report it.
    EXPECT_EQ(StyleSheetExists(s, db, "styles\\site.css", nullptr), 1);
    EXPECT_EQ(FileResourceExists(s, db, "a/b/index.HTML", nullptr), 1);
    EXPECT_EQ(FileResourceExists(s, db, "styles\\site.css", nullptr), 0);
    EXPECT_EQ(ImageResourceExists(s, db, "img/logo.PNG", &id), 1);
    EXPECT_EQ(ImageResourceExists(s, db, "Order", &id), 0);
    EXPECT_EQ(ViewExists(s, db, "Order", nullptr), 0);
    // Without a database the answer is 0, the same as for an element that is not there.
    EXPECT_EQ(FormExists(s, NULLHANDLE, "Order", nullptr), 0);
}

// The canonical document record of a new element: palette index, form flags,
// extended palette index and the colour value's flags and components.
struct DocumentRecord {
    // Read fills the members by position from a brace list, so their order here must match the
    // order there.
    WORD paper, formFlags, paperExt;
    BYTE colourFlags0, colourFlags1;
};

class DocumentRecordTest : public DesignTest {
protected:
    // Reads the raw $Info value of a form. The result starts as zeros and is filled only when the
    // length is right, so after a recorded failure the caller compares zeros. Subforms and pages
    // are not found, since the search uses the form pattern.
    DocumentRecord Read(const char* name) {
        DocumentRecord r{};
        NOTEHANDLE note = Open(name, NOTE_CLASS_FORM, DESIGN_PATTERN_FORM);
        WORD type = 0;
        BLOCKID value;
        DWORD length = 0;
        EXPECT_EQ(NSFItemInfo(note, "$Info", 5, nullptr, &type, &value, &length), NOERROR);
        EXPECT_EQ(type, TYPE_COMPOSITE);
        // A composite value begins with a two-byte type word, so it is 2 longer than the record.
        // ODSLength gives the stored size, which may differ from sizeof.
        EXPECT_EQ(length, 2u + ODSLength(_CDDOCUMENT));
        // The EXPECT above does not stop the function, so this test keeps the reads up to p[17]
        // inside the value.
        if (length == 2u + ODSLength(_CDDOCUMENT)) {
            const BYTE* p = (const BYTE*)OSLockBlock(value) + 2;
            // p[0] and p[1] are the record's header, its signature byte and its length with the
            // header counted, so the first field starts at p + 2.
            EXPECT_EQ(p[0], 0x86);
            EXPECT_EQ(p[1], ODSLength(_CDDOCUMENT));
            // The values are copied while the block is locked; p must not be used after
            // OSUnlockBlock.
            r = {LoadU16(p + 2), LoadU16(p + 4), LoadU16(p + 12), p[16], p[17]};
            OSUnlockBlock(value);
        }
        NSFNoteClose(note);
        return r;
    }
};

// Creates one form with a known colour and one with an unknown name. Both calls succeed and both
// records have form flags 0x0080; the palette indexes differ, 2 and 2 for red against 1 and 1 for
// the fallback.
TEST_F(DocumentRecordTest, BackgroundColourThroughTheColourParser) {
    // "red" is palette colour 2.
    ASSERT_EQ(Create("Form", "Order", DESIGN_PATTERN_FORM, "$Body", 0, "BackgroundColor=red"), NOERROR);
    DocumentRecord r = Read("Order");
    EXPECT_EQ(r.formFlags, 0x0080);
    EXPECT_EQ(r.paper, 2);
    EXPECT_EQ(r.paperExt, 2);
    EXPECT_EQ(r.colourFlags0, 0xFF);
    EXPECT_EQ(r.colourFlags1, 0);

    // Without the option, or with a text that names no colour, the default palette colour stays.
    ASSERT_EQ(Create("Form", "Plain", DESIGN_PATTERN_FORM, "$Body", 0, "BackgroundColor=Grüße"), NOERROR);
    r = Read("Plain");
    EXPECT_EQ(r.formFlags, 0x0080);
    EXPECT_EQ(r.paper, 1);
    EXPECT_EQ(r.paperExt, 1);
}

TEST_F(DesignTest, ExistingElementsAndBadArguments) {
    ASSERT_EQ(Create("Page", "Home", DESIGN_PATTERN_PAGE, "$Body"), NOERROR);
    NOTEHANDLE page = Open("Home", NOTE_CLASS_FORM, DESIGN_PATTERN_PAGE);
    NSFItemSetText(page, "$Body", "old body", MAXWORD);
    NSFItemSetText(page, "Extra", "kept", MAXWORD);
    // Creation writes C34WQ for a page, so the extra x shows later whether the flags were written
    // again.
    NSFItemSetText(page, "$Flags", "C34WQx", MAXWORD);
    // Create opens the page by itself, so the planted items have to be stored before this handle
    // is closed.
    ASSERT_EQ(NSFNoteUpdate(page, 0), NOERROR);
    NSFNoteClose(page);

    // Without overwrite nothing changes.
    EXPECT_EQ(Create("Page", "Home", DESIGN_PATTERN_PAGE, "$Body"), NOERROR);
    page = Open("Home", NOTE_CLASS_FORM, DESIGN_PATTERN_PAGE);
    EXPECT_TRUE(Has(page, "$Body"));
    NSFNoteClose(page);

    // Overwriting a page deletes only its body.
    EXPECT_EQ(Create("Page", "Home", DESIGN_PATTERN_PAGE, "$Body", 1), NOERROR);
    page = Open("Home", NOTE_CLASS_FORM, DESIGN_PATTERN_PAGE);
    EXPECT_FALSE(Has(page, "$Body"));
    EXPECT_EQ(Text(page, "Extra"), "kept");
    EXPECT_EQ(Text(page, "$Flags"), "C34WQx");
    NSFNoteClose(page);

    // An unknown class is refused with kUnusable, and the search below confirms that no note was
    // left behind.
    EXPECT_EQ(Create("Agent", "Nope", DESIGN_PATTERN_FORM, "$Body"), kUnusable);
    NOTEID id = 0;
    EXPECT_NE(NIFFindDesignNote(db, "Nope", NOTE_CLASS_FORM, &id), NOERROR);
    // No test here creates absent.nsf, yet the call returns NOERROR, so that status alone does not
    // prove that an element was written.
    EXPECT_EQ(CreateDesignNote(session.get(), "Form", "", "absent.nsf", "Order", DESIGN_PATTERN_FORM, "$Body",
                               0, ""),
              NOERROR);
}

// Unlike a page, which loses only its body, an overwritten form also loses its fields and
// stored-form items and gets its version and flags anew.
TEST_F(DesignTest, OverwritingAFormWritesItsItemsAnew) {
    ASSERT_EQ(Create("Form", "Order", DESIGN_PATTERN_FORM, "$Body"), NOERROR);
    NOTEHANDLE form = Open("Order", NOTE_CLASS_FORM, DESIGN_PATTERN_FORM);
    // Lists Customer as a field of the form; the overwrite must remove the list, the field item
    // and its $Customer_O companion.
    NSFItemCreateTextList(form, "$Fields", "Customer", 8);
    NSFItemSetText(form, "Customer", "x", MAXWORD);
    NSFItemSetText(form, "$Customer_O", "x", MAXWORD);
    NSFItemSetText(form, "$Body_StoredForm", "x", MAXWORD);
    NSFItemSetText(form, "$Info_StoredSubform1", "x", MAXWORD);
    // Neither "1.0" here nor "Z" below is a value creation gives a form, so finding 8.5.3 and
    // empty flags proves a rewrite.
    NSFItemSetText(form, "$DesignerVersion", "1.0", MAXWORD);
    NSFItemSetText(form, "$Flags", "Z", MAXWORD);
    ASSERT_EQ(NSFNoteUpdate(form, 0), NOERROR);
    NSFNoteClose(form);

    ASSERT_EQ(Create("Form", "Order", DESIGN_PATTERN_FORM, "$Body", 1), NOERROR);
    NOTEID id = 0;
    ASSERT_EQ(NIFFindDesignNote(db, "Order", NOTE_CLASS_FORM, &id), NOERROR);
    NSFNoteOpen(db, id, 0, &form);
    for (const char* gone :
         {"Customer", "$Customer_O", "$Body_StoredForm", "$Info_StoredSubform1", "$Fields"})
        EXPECT_FALSE(Has(form, gone)) << gone;
    EXPECT_EQ(Text(form, "$DesignerVersion"), "8.5.3");
    EXPECT_EQ(Text(form, "$Flags"), "");
    EXPECT_TRUE(Has(form, "$Info"));
    NSFNoteClose(form);
}

// The note is built, changed and checked in memory and never stored. Subject and Price are both
// listed in $Fields, but only Price goes, because Subject is a mail field.
TEST_F(DesignTest, UnstoreFormKeepsMailFields) {
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
    NSFItemCreateTextList(note, "$Fields", "Subject", 7);
    NSFItemAppendTextList(note, "$Fields", "Price", 5, TRUE);
    // Extra is listed here and not in $Fields, so its removal covers fields that came with a
    // stored subform.
    NSFItemCreateTextList(note, "$Fields_StoredSubform1", "Extra", 5);
    for (const char* item : {"Subject", "Price", "$Price_O", "Extra", "$Body", "$Body_StoredSubform1",
                             "$Body_StoredSubform2", "$Comment_StoredForm", "$TITLE", "$$ScriptName"})
        NSFItemSetText(note, item, "v", MAXWORD);

    UnstoreFormInternal(session.get(), note, "RemoveFields='yes' Form='Invoice'", 1);
    EXPECT_TRUE(Has(note, "Subject"));
    for (const char* gone :
         {"Price", "$Price_O", "Extra", "$Body", "$Body_StoredSubform1", "$Body_StoredSubform2",
          "$Comment_StoredForm", "$TITLE", "$$ScriptName", "$Fields"})
        EXPECT_FALSE(Has(note, gone)) << gone;
    EXPECT_EQ(Text(note, "Form"), "Invoice");

    // Without RemoveFields the fields stay; an existing Form item is kept.
    NSFItemCreateTextList(note, "$Fields", "Subject", 7);
    UnstoreFormInternal(session.get(), note, "Form='Other'", 0);
    EXPECT_TRUE(Has(note, "Subject"));
    EXPECT_EQ(Text(note, "Form"), "Invoice");
    NSFNoteClose(note);
}

// FileIconByExtension returns a pointer into the table, just behind the comma of a row such as
// "H,...", so the checks can compare addresses instead of contents.
TEST(FileIconByExtension, Rows) {
    const char* pdf = FileIconByExtension("Report.PDF");
    EXPECT_EQ(strncmp(pdf, "R0lGOD", 6), 0);  // base64 of "GIF8"
    EXPECT_NE(pdf, FileIconByExtension("x.zzz"));
    const char* fallback = strchr(file_icon_table[0], ',') + 1;
    EXPECT_EQ(strncmp(file_icon_table[0], "DEFAULT,", 8), 0);
    EXPECT_EQ(FileIconByExtension("x.zzz"), fallback);
    EXPECT_EQ(FileIconByExtension("noextension"), fallback);
    EXPECT_EQ(FileIconByExtension(nullptr), fallback);
    // Eleven letters of extension also end at the DEFAULT row.
    EXPECT_EQ(FileIconByExtension("x.abcdefghijk"), fallback);
    // "h" matches the H row, not HTM or HTML.
    const char* h = FileIconByExtension("a.h");
    bool hRow = false;
    // Row 0 is the default and is skipped. The comma in "H," keeps HTM and HTML out, and + 2 steps
    // over those two characters to the data.
    for (int i = 1; file_icon_table[i]; ++i)
        if (strncmp(file_icon_table[i], "H,", 2) == 0) hRow = file_icon_table[i] + 2 == h;
    EXPECT_TRUE(hRow);
    int rows = 0;
    while (file_icon_table[rows]) ++rows;
    // The count includes the DEFAULT row but not the closing null, so a row added to the table
    // changes this number.
    EXPECT_EQ(rows, 52);
}

TEST_F(DesignTest, ImageResourceNameWithUrlCommand) {
    ASSERT_EQ(Create("Image Resource", "pic.gif", DESIGN_PATTERN_IMAGE_RESOURCE, "$ImageData"), NOERROR);
    // A writable array shows whether the lookup cuts the name at the question mark in place; it
    // must leave the caller's text whole.
    char name[] = "pic.gif?OpenImageResource";
    NOTEID id = 0;
    EXPECT_EQ(ImageResourceExists(session.get(), db, name, &id), 1);
    EXPECT_NE(id, 0u);
    EXPECT_STREQ(name, "pic.gif?OpenImageResource");
    // An exclamation mark ends the resource name just as a question mark does.
    EXPECT_EQ(ImageResourceExists(session.get(), db, "pic.gif!x", nullptr), 1);
}

TEST_F(DesignTest, IconFont) {
    char lmbcs[64] = {0};
    const char* japanese = "\xE6\x97\xA5\xE6\x9C\xAC";  // two CJK characters in UTF-8
    OSTranslate(OS_TRANSLATE_UTF8_TO_LMBCS, japanese, (WORD)strlen(japanese), lmbcs, sizeof lmbcs - 1);
    // The expectations below need text that begins with group byte 0x10, which LMBCS uses for
    // Japanese.
    ASSERT_EQ((BYTE)lmbcs[0], 0x10);

    // The markers "unchanged" and 99 show which outputs a call writes. With 0 as the fourth
    // argument, Japanese text sets the font but not the size, and plain text sets neither.
    char font[64] = "unchanged";
    DWORD size = 99;
    EXPECT_EQ(IconFont(session.get(), lmbcs, nullptr, 0, font, &size), 1);
    EXPECT_STREQ(font, "c:\\windows\\fonts\\meiryo.ttc");
    EXPECT_EQ(size, 99u);

    strcpy(font, "unchanged");
    EXPECT_EQ(IconFont(session.get(), "plain", nullptr, 0, font, &size), 1);
    EXPECT_STREQ(font, "unchanged");
    // With 1 as the fourth argument, plain text gets a default font and size 12.
    EXPECT_EQ(IconFont(session.get(), "plain", nullptr, 1, font, &size), 1);
    EXPECT_STREQ(font, "c:\\windows\\fonts\\arialuni.ttf");
    EXPECT_EQ(size, 12u);

    // The option beats the font chosen for Japanese text. Sizes are held between 8 and 72, so 100
    // becomes 72 and the 3 below becomes 8.
    EXPECT_EQ(IconFont(session.get(), lmbcs, "IconFont='my.ttf' IconPtSize=100", 1, font, &size), 1);
    EXPECT_STREQ(font, "my.ttf");
    EXPECT_EQ(size, 72u);
    EXPECT_EQ(IconFont(session.get(), nullptr, "IconPtSize=3", 1, font, &size), 1);
    EXPECT_EQ(size, 8u);
    // Set only now, because the variable replaces the default size of 12 expected above.
    OSSetEnvironmentVariable("KorbaneIconPtSize", "20");
    EXPECT_EQ(IconFont(session.get(), nullptr, nullptr, 1, font, &size), 1);
    EXPECT_EQ(size, 20u);
    EXPECT_EQ(IconFont(session.get(), nullptr, nullptr, 1, nullptr, &size), 0);
}

}  // namespace
