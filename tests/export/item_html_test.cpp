// The item's page writer and its file export: the default file name, the
// item target (refused over an existing item, the one-record form with its
// pass-through frame and pad byte), and the raw CD file.
#include "export_fixture.h"
#include "fixture_chain.h"
#include "mime_fixture.h"
#include "attach/graphics.h"
#include "export/mime_internal.h"

#include <vadav/cdrecords.h>

#include "session/caches.h"

namespace tolvo::test {
namespace {

// Drives the HTML page export and the raw record export end to end, then reads the result back
// from where it was sent: an item of the same note, a file on disk or a caller's buffer. Value and
// Word serve the item target, giving the stored bytes and the 16-bit words in them so that a test
// can walk the records by offset. Tests that need a MIME body create the note themselves, add its
// handle to the fixture's notes list, append the parts and only then connect an item to it. Pages
// made from mail are also copied into one folder, which the HTML checker script reads once after
// the loop.
class ItemHTML : public ExportTest {
protected:
    // The value of the note's item (type word first).
    std::string Value(NOTEHANDLE note, const char* name) {
        // An item that is not there gives an empty string, so callers test the size before they
        // index into the value.
        BLOCKID item{}, value{};
        WORD type = 0;
        DWORD length = 0;
        if (NSFItemInfo(note, name, WORD(strlen(name)), &item, &type, &value, &length)) return std::string();
        const char* p = static_cast<const char*>(OSLockBlock(value));
        // The bytes are copied while the block is locked, because the pointer means nothing after
        // the unlock. The explicit length matters, since record data holds zero bytes.
        std::string bytes(p, length);
        OSUnlockBlock(value);
        return bytes;
    }
    // Reads the low byte first: 0x34 0x12 gives 0x1234. The casts to unsigned char keep a byte of
    // 0x80 or more from being sign-extended and filling the high half. Both at and at + 1 must lie
    // inside the value.
    static WORD Word(const std::string& bytes, size_t at) {
        return WORD((unsigned char)bytes[at] | ((unsigned char)bytes[at + 1] << 8));
    }
};

TEST_F(ItemHTML, DefaultFileName) {
    OrvekRTItem* item = Note({Text("Subject", "Plan")});
    const std::string path = data.file("tmp") + "/export.htm";
    // A page left by an earlier export would satisfy the checks below, so it is removed before the
    // call that has to make it.
    std::filesystem::remove(path);
    // The empty name is what makes the export choose its own, which is expected to be export.htm
    // in the tmp folder.
    ExportItemToHTML(item, "", "HTML", "", 0, nullptr);
    EXPECT_EQ(item->last_status, 0);
    std::ifstream in(path, std::ios::binary);
    const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(page.find("First the plan, then questions."), std::string::npos) << page;
    EXPECT_NE(page.find("</html>"), std::string::npos);
    // A name outside the output folders is refused, nothing written.
    ExportItemToHTML(item, "/etc/tolvo-refused.htm", "HTML", "", 0, nullptr);
    // The same pair of status and detail is expected when the calendar export meets an item bound
    // to nothing.
    EXPECT_EQ(item->last_status, 546);
    EXPECT_EQ(item->error_detail, 20014);
    EXPECT_FALSE(std::filesystem::exists("/etc/tolvo-refused.htm"));
}

TEST_F(ItemHTML, ItemTarget) {
    // The passthrough flag says whether the text record should stand between an HTMLBEGIN and an
    // HTMLEND record. Leaving PassthruHTML out must act like PassthruHTML=No.
    struct Case {
        const char* properties;
        bool passthrough;
    } cases[] = {
        {"CreateRTItem=No", false},
        {"CreateRTItem=No PassthruHTML=No", false},
        {"CreateRTItem=No PassthruHTML=Yes", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.properties);
        OrvekRTItem* item = Note({Text("Subject", "Plan")});
        const std::string props = std::string(c.properties) + " Generation=Fragment";
        SaveAsHTMLInternal(item, "Page", "HTML", props.c_str(), 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr,
                           nullptr, 0, nullptr, nullptr, nullptr);
        ASSERT_EQ(item->last_status, 0);
        const std::string value = Value(item->note_handle, "Page");
        // Ten bytes are the type word and one record header of eight, the least that an item with
        // a single record can hold.
        ASSERT_GE(value.size(), 10u);
        EXPECT_EQ(Word(value, 0), TYPE_COMPOSITE);
        // Running offset into the value, starting behind the type word. Each record checked moves
        // it on by that record's length, so a wrong length shows up in the next signature or in
        // the final comparison with the size.
        size_t at = 2;
        if (c.passthrough) {
            EXPECT_EQ(Word(value, at), SIG_CD_HTMLBEGIN);
            EXPECT_EQ(Word(value, at + 2), 8);
            at += 8;
        }
        ASSERT_EQ(Word(value, at), SIG_CD_TEXT);
        // The record length counts its own eight-byte header, so the text starts at at + 8 and has
        // recordLength - 8 bytes. A text of 31 bytes would give 39, which is odd, so one pad byte
        // makes it 40 and the substring taken below ends with that pad.
        const WORD recordLength = Word(value, at + 2);
        EXPECT_EQ(recordLength % 2, 0) << "padded to even";
        const std::string text = value.substr(at + 8, recordLength - 8);
        EXPECT_NE(text.find("First the plan, then questions."), std::string::npos) << text;
        at += recordLength;
        if (c.passthrough) {
            EXPECT_EQ(Word(value, at), SIG_CD_HTMLEND);
            at += 8;
        }
        // Landing exactly on the end proves there is one text record and nothing after it, or
        // after the closing frame record.
        EXPECT_EQ(at, value.size());
        // Again: refused while the item stands, replaced with Overwrite=Yes.
        SaveAsHTMLInternal(item, "Page", "HTML", props.c_str(), 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr,
                           nullptr, 0, nullptr, nullptr, nullptr);
        EXPECT_EQ(item->last_status, 260);
        // Clears the refusal, so that the status checked next speaks for the overwriting call
        // alone.
        item->last_status = 0;
        const std::string again = props + " Overwrite=Yes";
        SaveAsHTMLInternal(item, "Page", "HTML", again.c_str(), 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr,
                           nullptr, 0, nullptr, nullptr, nullptr);
        EXPECT_EQ(item->last_status, 0);
        // The same source gives the same bytes. Records added behind the old ones instead of
        // replacing them would make the value longer.
        EXPECT_EQ(Value(item->note_handle, "Page"), value);
    }
}

TEST_F(ItemHTML, FilesOfTheItem) {
    OrvekRTItem* item = Note({Text("Subject", "Plan")});
    const std::string dir = data.file("tmp");
    // A null type leaves the choice to the file name's extension, while raw.bin shows that a given
    // type is enough when the extension says nothing.
    struct Case {
        std::string name;
        const char* type;
        bool written;
    } cases[] = {
        {dir + "/raw.bin", ".cd", true},
        {dir + "/report.cd", nullptr, true},
        {dir + "/report.doc", nullptr, false},
        {"/etc/tolvo-refused.cd", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const WORD status = ExportItemToFile(item, c.name.c_str(), c.type);
        EXPECT_EQ(std::filesystem::exists(c.name), c.written);
        if (c.written) {
            EXPECT_EQ(status, 0);
            std::ifstream in(c.name, std::ios::binary);
            const std::string cd((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // The length of 2 is given because the second byte is zero; built from the plain
            // literal, the string would end after the first byte.
            EXPECT_EQ(cd.substr(0, 2), std::string("\x01\x00", 2));
            EXPECT_NE(cd.find("First the plan"), std::string::npos);
        } else if (c.name.find("/etc/") == 0) {
            // A refused folder is an error here, unlike an extension the export has no format for.
            EXPECT_NE(status, 0);
        } else {
            // A status of zero does not by itself mean that a file exists: report.doc returns zero
            // and writes nothing.
            EXPECT_EQ(status, 0);
        }
    }
}

// A message stored as MIME, exported to a page: its own HTML body with the
// mail header block right after the body's start tag, every value escaped.
TEST_F(ItemHTML, MailMessageAsPage) {
    // Every string in present must occur in the page and no string in absent may. The first two
    // rows differ in CopyTo: the empty group undisclosed-recipients:; must give no cc line at all,
    // while a real address must give one in both places where the header block names it.
    struct Case {
        std::vector<Stored> stored;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    } cases[] = {
        {{Text("Subject", "A & B <i>\"x\"</i>"), Text("From", "A & B"), Text("SendTo", "bob@example.com"),
          Text("CopyTo", "undisclosed-recipients:;")},
         {"A &amp; B &lt;i&gt;&quot;x&quot;&lt;/i&gt;", ">A &amp; B<", "bob@example.com", "(mm/dd/yyyy)"},
         {"cc:&nbsp;", ">Cc:<", "<i>"}},
        {{Text("Subject", "Plan"), Text("From", "CN=Ann Lee/O=Acme"), Text("SendTo", "bob@example.com"),
          Text("CopyTo", "carol@example.com")},
         {">Ann Lee<b>", ">Ann Lee/Acme<", "cc:&nbsp;", ">Cc:<", "carol@example.com"},
         {"CN=Ann"}},
        // a logo name that leads elsewhere is not used; the standard logo is
        // named only when it could be made beside the page (this database
        // has no image resource of it)
        {{Text("Subject", "Logo"), Text("Logo", "../../x")}, {"width: 80px;\">"}, {"../../x", "url('"}},
        // a logo beside the page, named beyond ASCII
        {{Text("Subject", "Logo"), Text("Logo", "Gr\xC3\xB6\xC3\x9F" "e.png")},
         {"url('Gr\xC3\xB6\xC3\x9F" "e.png')"},
         {}},
        // names beyond ASCII are UTF-8 in the page
        {{Text("Subject", "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x98\x80"),
          Text("From", "CN=\xC3\x89lodie \xC3\x9Cnal/O=Acme"), Text("SendTo", "bob@example.com")},
         {">Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x98\x80<",
          ">\xC3\x89lodie \xC3\x9Cnal<b>", ">\xC3\x89lodie \xC3\x9Cnal/Acme<"},
         {}},
    };
    // Numbers both the folders and the collected pages. It is incremented while the folder name is
    // built, so the first row exports into mail0 but its copy is saved as 1.html.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        NOTEHANDLE note = NULLHANDLE;
        ASSERT_EQ(NSFNoteCreate(db, &note), 0);
        // Listed before the next assertion, because a failing ASSERT returns from the test at once
        // and would otherwise lose the handle.
        notes.push_back(note);
        for (const Stored& s : c.stored) {
            // Item text is stored in LMBCS, while the rows are written in UTF-8. Only the first
            // text of each entry is used, so a row cannot store a list here.
            const std::string value = Lmbcs(s.texts[0]);
            ASSERT_EQ(NSFItemSetText(note, s.name.c_str(), value.data(), WORD(value.size())), 0);
        }
        const std::vector<char> part =
            MimePartValue(MIME_PART_HAS_HEADERS, MIME_PART_BODY, "", "Content-Type: text/html; charset=UTF-8\r\n\r\n",
                          "<!DOCTYPE html><html><head><title>m</title></head><body class=\"mail\"><p>Message text</p></body></html>");
        ASSERT_EQ(NSFItemAppend(note, 0, "Body", 4, TYPE_MIME_PART, part.data(), (DWORD)part.size()), 0);
        OrvekRTItem item(session.get());
        // The connection comes after the part is appended, since the Body item it binds to does
        // not exist before that.
        ASSERT_EQ(item.ConnectMimeBackend(note, "Body", 0, nullptr), 0);
        // Each row gets a folder of its own, so an image made or found for one row cannot
        // influence another.
        const std::string dir = data.file("tmp/mail" + std::to_string(n++));
        std::filesystem::create_directories(dir);
        const std::string path = dir + "/msg.htm";
        // Puts the logo file in place before the export, for the row that names it. The literal is
        // split after \x9F because a hex escape takes in every hex digit that follows, and the e
        // of the name is one.
        std::ofstream(dir + "/Gr\xC3\xB6\xC3\x9F" "e.png", std::ios::binary) << "PNG";
        const std::string props = "BasePathname='" + path + "'";
        ExportItemToHTML(&item, path.c_str(), "HTML", props.c_str(), 0, nullptr);
        EXPECT_EQ(item.last_status, 0);
        std::ifstream in(path, std::ios::binary);
        const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t body = page.find("<body class=\"mail\">");
        ASSERT_NE(body, std::string::npos) << page;
        // The start tag <body class="mail"> has 19 characters, so the first <div must begin right
        // behind its closing bracket, with not even a space between.
        EXPECT_EQ(page.find("<div", body), body + 19) << "the header block first";
        // A page without the header table fails here too, since find then returns npos, the
        // largest size_t.
        EXPECT_LT(page.find("memoReadTable"), page.find("Message text"));
        for (const std::string& p : c.present) EXPECT_NE(page.find(p), std::string::npos) << p << "\n" << page;
        for (const std::string& a : c.absent) EXPECT_EQ(page.find(a), std::string::npos) << a << "\n" << page;
        std::filesystem::create_directories(data.file("tmp/mail-pages"));
        std::ofstream(data.file("tmp/mail-pages/") + std::to_string(n) + ".html") << page;
    }
    const std::string check = "bash '" + SourceDir() + "/scripts/check-html.sh' '" + data.file("tmp/mail-pages") + "'";
    // The checker runs once over all collected pages. A result of zero means the shell could start
    // it and it ended without an error, so bash must be available.
    EXPECT_EQ(system(check.c_str()), 0) << "the HTML checker refused a mail page";
}

// A rich-text item made of the page: its text is shown as text, unless
// marked pass-through (all of it, or its text runs), when it is markup again.
TEST_F(ItemHTML, PassThroughRichTextItem) {
    struct Case {
        const char* properties;
        bool markup;
    } cases[] = {
        {"", false},
        {"PassthruHTML=ALL", true},
        {"PassthruHTML=Text", true},
    };
    // Each row makes two exports: the first writes the page into the note as a rich-text item, the
    // second renders that item into a buffer. What differs is whether the tags stored as text in
    // the item come out as markup.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.properties);
        OrvekRTItem* item = Note({Text("Subject", "Plan")});
        const std::string props = std::string(c.properties) + " Generation=Fragment";
        SaveAsHTMLInternal(item, "Page", "HTML", props.c_str(), 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr,
                           nullptr, 0, nullptr, nullptr, nullptr);
        ASSERT_EQ(item->last_status, 0);
        OrvekRTItem made(session.get());
        ASSERT_EQ(made.ConnectBackend(item->note_handle, "Page", 0), 0);
        std::vector<char> buffer(65406, '\0');
        DWORD length = 0;
        SaveAsHTMLInternal(&made, "0", "HTML", "Generation=Fragment", 0, buffer.data(), &length, 0, nullptr, nullptr,
                           nullptr, nullptr, 0, nullptr, nullptr, nullptr);
        // Taken as a C string, so it ends at the first zero byte; the zero-filled buffer supplies
        // that byte if the page is shorter than the buffer.
        const std::string page = buffer.data();
        EXPECT_NE(page.find("First the plan, then questions."), std::string::npos) << page;
        // Works in both directions: with pass-through no escaped tag may remain, and without it at
        // least one must appear, which proves that the stored tags were treated as text.
        EXPECT_EQ(page.find("&lt;") == std::string::npos, c.markup) << page;
    }
}

// MarkDelimitedHTML=Yes passes the text between "[<" and ">]" through as
// HTML between the delimiter markers; the item's own highlight font and text
// merging are given back.
TEST_F(ItemHTML, MarkedDelimiters) {
    // The unmarked run is the control: the same text must then keep its brackets and have its tags
    // escaped.
    for (bool marked : {false, true}) {
        SCOPED_TRACE(marked);
        RichText body;
        body.pardef().pabref(1).text("Before [<b>bold</b>] after");
        OrvekRTItem* item = Note({Text("Subject", "Plan")}, body);
        // Sets a font of the test's own, so that the comparison after the export can tell a
        // restored value from one the export left behind. The 10 is the length of "Italic Red".
        ASSERT_EQ(item->SetPropertyText("HighlightFont", "Italic Red", 10), 1);
        const double merge = item->GetPropertyNumber("AutoMergeText");
        std::vector<char> buffer(65406, '\0');
        DWORD length = 0;
        const std::string props = std::string("Generation=Fragment") + (marked ? " MarkDelimitedHTML=Yes" : "");
        SaveAsHTMLInternal(item, "0", "HTML", props.c_str(), 0, buffer.data(), &length, 0, nullptr, nullptr, nullptr,
                           nullptr, 0, nullptr, nullptr, nullptr);
        const std::string page = buffer.data();
        EXPECT_EQ(page.find("[&lt;b&gt;bold&lt;/b&gt;]") != std::string::npos, !marked) << page;
        // The outer brackets are used up as delimiters: [<b>bold</b>] comes out as the two marker
        // comments with <b>bold</b> between them, and the inner tags keep their own angle
        // brackets.
        EXPECT_EQ(page.find("<!--DelimitedStart--><b>bold</b><!--DelimitedEnd-->") != std::string::npos, marked)
            << page;
        char font[64] = "";
        item->GetPropertyText("HighlightFont", font, sizeof font - 1);
        EXPECT_STREQ(font, "Italic Red");
        EXPECT_EQ(item->GetPropertyNumber("AutoMergeText"), merge);
    }
}

// Without a Logo item the standard logo and the spacer are made beside the
// page from the database's image resources, once, at the base path's folder.
TEST_F(ItemHTML, StandardLogoMadeBesideThePage) {
    RichText picture;
    picture.image(CDIMAGETYPE_GIF, 1, 1, GifBytes());
    FxChain chain(picture);
    // The chain may hold other records ahead of the picture, so the walk goes on to the graphic
    // record. That pointer leads into the chain, which therefore has to live until both image
    // resources are made.
    record_storage* graphic = chain.first();
    while (graphic && graphic->record_type != SIG_CD_GRAPHIC) graphic = graphic->next;
    ASSERT_NE(graphic, nullptr);
    // The resource names and the file names differ for one of the two: the spacer resource ends up
    // as spacer.gif, while the logo keeps its name and gains the extension.
    for (const char* name : {"StdVadavLtr25", "Calendar - Spacer One"})
        ASSERT_EQ(GenerateImageResourceFromCDRecords(name, graphic, db, TRUE), 0) << name;
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(db, &note), 0);
    notes.push_back(note);
    ASSERT_EQ(NSFItemSetText(note, "Subject", "Plain", 5), 0);
    const std::vector<char> part =
        MimePartValue(MIME_PART_HAS_HEADERS, MIME_PART_BODY, "", "Content-Type: text/html; charset=UTF-8\r\n\r\n",
                      "<html><head><title>m</title></head><body><p>Text</p></body></html>");
    ASSERT_EQ(NSFItemAppend(note, 0, "Body", 4, TYPE_MIME_PART, part.data(), (DWORD)part.size()), 0);
    OrvekRTItem item(session.get());
    ASSERT_EQ(item.ConnectMimeBackend(note, "Body", 0, nullptr), 0);
    const std::string dir = data.file("tmp/logo");
    std::filesystem::create_directories(dir);
    const std::string page = dir + "/msg.htm";
    ExportItemToHTML(&item, page.c_str(), "HTML", ("BasePathname='" + page + "'").c_str(), 0, nullptr);
    EXPECT_EQ(item.last_status, 0);
    std::ifstream in(dir + "/StdVadavLtr25.gif", std::ios::binary);
    const std::string logo((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(logo.substr(0, 6), "GIF89a");
    EXPECT_TRUE(std::filesystem::exists(dir + "/spacer.gif"));
    // Counts the folder's entries: msg.htm, StdVadavLtr25.gif and spacer.gif. A second copy of an
    // image under another name, or a leftover working file, would raise the number.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 3)
        << "the page and its two images";
}

// A stored message's page: its quoted-printable HTML decoded into a whole
// UTF-8 page; its inline image written beside the page and the page
// pointing at it; the attachment there too. The item bound to its MIME
// parts, or connected by path as tolvo-admin connects it.
TEST_F(ItemHTML, MailImagesGoBesideThePage) {
    // The three parts are appended to Body in this order. The picture's Content-ID <dot@x> is what
    // the page's cid:dot@x refers to, without the angle brackets. In the quoted-printable body =3D
    // stands for an equals sign, so src=3D"cid:dot@x" is an ordinary attribute once decoded.
    const std::vector<std::pair<std::string, std::string>> parts = {
        {"Content-Type: text/html; charset=UTF-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n",
         "<html><body><p>Look, Gr=C3=BC=C3=9Fe =E2=82=AC =E6=9D=B1=E4=BA=AC =F0=9F=98=80 <img src=3D\"cid:dot@x\" "
         "alt=3D\"dot\"></p></body></html>"},
        {"Content-Type: image/gif\r\nContent-Transfer-Encoding: base64\r\nContent-ID: <dot@x>\r\n\r\n",
         "R0lGODlhAQABAIAAAP///wAAACwAAAAAAQABAAACAkQBADs="},
        {"Content-Type: application/octet-stream; name=\"plan.txt\"\r\nContent-Disposition: attachment; "
         "filename=\"plan.txt\"\r\nContent-Transfer-Encoding: base64\r\n\r\n",
         "dGhlIHBsYW4K"},
    };
    std::filesystem::create_directories(data.file("tmp/cidpages"));
    for (const bool byPath : {false, true}) {
        SCOPED_TRACE(byPath ? "by path" : "bound to the parts");
        NOTEHANDLE note = NULLHANDLE;
        ASSERT_EQ(NSFNoteCreate(db, &note), 0);
        notes.push_back(note);
        ASSERT_EQ(NSFItemSetText(note, "Subject", "Look", 4), 0);
        for (const auto& [headers, body] : parts) {
            const std::vector<char> part = MimePartValue(MIME_PART_HAS_HEADERS, MIME_PART_BODY, "", headers, body);
            ASSERT_EQ(NSFItemAppend(note, 0, "Body", 4, TYPE_MIME_PART, part.data(), (DWORD)part.size()), 0);
        }
        // Connecting by path finds the note through its id in the database, so the note has to be
        // saved before the id is read and used.
        ASSERT_EQ(NSFNoteUpdate(note, 0), 0);
        NOTEID id = 0;
        NSFNoteGetInfo(note, _NOTE_ID, &id);
        OrvekRTItem item(session.get());
        if (byPath)
            ASSERT_EQ(item.Connect(nullptr, "calendar.nsf", id, "Body", 0, nullptr), 0);
        else
            ASSERT_EQ(item.ConnectMimeBackend(note, "Body", 0, nullptr), 0);
        const std::string dir = data.file(byPath ? "tmp/cidpath" : "tmp/cidpage");
        std::filesystem::create_directories(dir);
        const std::string path = dir + "/msg.htm";
        std::ofstream(dir + "/Gr\xC3\xB6\xC3\x9F" "e.png", std::ios::binary) << "PNG";
        const std::string props = "BasePathname='" + path + "'";
        ExportItemToHTML(&item, path.c_str(), "HTML", props.c_str(), 0, nullptr);
        EXPECT_EQ(item.last_status, 0);
        const std::string page = FileText(path);
        EXPECT_EQ(page.find("cid:"), std::string::npos) << page;
        EXPECT_NE(page.find("<meta charset=\"utf-8\">"), std::string::npos) << page;
        EXPECT_NE(page.find("Look, Grüße € 東京 😀 <img"), std::string::npos) << page;
        // The search starts at "Look," because the header block above the message may hold images
        // of its own, and the first src in the page could be one of those.
        const size_t src = page.find("src=\"", page.find("Look,"));
        ASSERT_NE(src, std::string::npos) << page;
        // Cuts the name out between the quotes: src=" has 5 characters, so with src at 100 and the
        // closing quote at 112 the name is the 7 characters from 105.
        const std::string name = page.substr(src + 5, page.find('"', src + 5) - src - 5);
        // A name without a slash can only point into the page's own folder.
        EXPECT_EQ(name.find('/'), std::string::npos) << name;
        EXPECT_TRUE(std::filesystem::is_regular_file(dir + "/" + name)) << name;
        EXPECT_TRUE(std::filesystem::is_regular_file(dir + "/plan.txt"));
        // The two runs use different target names because copy_file, without an overwrite option,
        // fails on a file that already exists.
        std::filesystem::copy_file(path, data.file(byPath ? "tmp/cidpages/path.html" : "tmp/cidpages/bound.html"));
    }
    const std::string check = "bash '" + SourceDir() + "/scripts/check-html.sh' '" + data.file("tmp/cidpages") + "'";
    EXPECT_EQ(system(check.c_str()), 0) << "the HTML checker refused a mail page";
}

// The base64 of one graphic of the item, for HTML clients.
TEST_F(ItemHTML, ImageForHTML) {
    const Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0x2C, 0, 0, 0,
                       0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0, 0x3B};
    RichText rt;
    // The same picture is added twice, so that numbers 1 and 2 both exist and 3 is the first one
    // past the end.
    rt.pardef().pabref(1).text("two pictures").image(1, 1, 1, gif).image(1, 1, 1, gif);
    OrvekRTItem* item = Note({Text("Subject", "Pictures")}, rt);
    // Graphics are counted from 1, so 0 finds nothing, just as a number past the last one does.
    struct Case {
        WORD number;
        int found;
    } cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        // Starts at a value no result should leave in place, so the zero expected for a missing
        // picture shows that the call itself reset it.
        DWORD length = 99;
        EXPECT_EQ(RetrieveImageForHTML(item, c.number, &length), c.found);
        if (!c.found) {
            EXPECT_EQ(length, 0u);
            continue;
        }
        // Base64 turns each group of three bytes into four characters, so the 35 bytes of this
        // picture fill 12 groups and take 48.
        EXPECT_GT(length, 40u);
        // The text itself is left in the session's cache. Since both lengths must agree for
        // picture 2 as well, it has to replace the text of picture 1 and not be added to it.
        EXPECT_EQ(session->LengthOfCachedStuff(CACHE_ACTONTEXT), length);
    }
}

}  // namespace
}  // namespace tolvo::test
