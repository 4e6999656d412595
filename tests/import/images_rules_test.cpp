// Image rules that read switches other element handlers set (an open link,
// the table level) or parts a caller hands over (MIME parts): one img
// converted straight into an import context's record list.
#include <cstring>
#include <string>
#include <vector>

#include "../records/sink_fixture.h"
#include "attach/base64.h"
#include "import/images.h"
#include "import/import.h"
#include "import/parser.h"
#include "import/queries.h"
#include "records/chunkproc.h"

namespace tolvo::test {
namespace {

const char kGif[] = "R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7";

// A case calls Parse, then sets the context's switches by hand, then calls ImportHTMLGraphic on
// the returned img and looks at the records through Find. Switches have to be set after Parse,
// because Parse starts with a Reset that replaces the whole context.
class ImageRuleTest : public SinkTest {
protected:
    void SetUp() override {
        SinkTest::SetUp();
        html_settings.char_encoding = ENC_UTF8;
        // The decoder is given no capacity, so kGif may have at most 84 characters for these 64
        // bytes.
        const DWORD n = B64ToBinaryL(kGif, gif, (DWORD)strlen(kGif));
        gif_length = n;
    }
    // Reset comes first because the context still points at the session that the base fixture
    // owns.
    void TearDown() override { Reset(); SinkTest::TearDown(); }
    void Reset() {
        // The context keeps only the tail of the record list, so the walk goes back to the head
        // and then deletes forwards, reading each next pointer before its node is gone. With an
        // empty list both loops are skipped.
        record_storage* first = import.tail;
        while (first && first->prev) first = first->prev;
        while (first) {
            record_storage* next = first->next;
            DeleteRecordNode(first);
            first = next;
        }
        // The context is unregistered while its tree and lexer still exist. The assignment at the
        // end clears the pointers, so that the next Reset, at the latest the one in TearDown, does
        // not free them twice.
        UnregisterImportContext(&import);
        FreeNode(import.root);
        FreeLexer(import.lexer);
        import = HTMLImportContext{};
    }
    // Parses the HTML; the first img element, or null.
    Node* Parse(const std::string& html) {
        // Drops the previous case's tree and records. Node and record pointers obtained before
        // this call are dead afterwards.
        Reset();
        import.session = session.get();
        import.base_point_size = 10;
        EXPECT_EQ(LoadAndParseHTMLInline(html.c_str(), 0, "", 1, &import, info.get()), 0);
        // Undone by the UnregisterImportContext in Reset, so each parse is registered once.
        RegisterImportContext(&import, &info->generation);
        return FindTagRecursively(import.root, "img", nullptr, nullptr, nullptr);
    }
    // The record list's signatures.
    std::vector<WORD> List() const {
        std::vector<WORD> out;
        record_storage* n = import.tail;
        while (n && n->prev) n = n->prev;
        for (; n; n = n->next) out.push_back(n->record_type);
        return out;
    }
    const record_storage* Find(WORD signature) const {
        // Searches from the head, so the result is the first such record in written order. The
        // list owns it, and it is valid until the next Reset.
        record_storage* n = import.tail;
        while (n && n->prev) n = n->prev;
        for (; n; n = n->next)
            if (n->record_type == signature) return n;
        return nullptr;
    }
    static WORD W(const record_storage* r, size_t at) {
        // Reads a little-endian word. The casts to BYTE keep a char of 0x80 or more from being
        // sign-extended into the high byte: the bytes 2C 01 give 0x012C, that is 300.
        return WORD(BYTE(r->data[at]) | (BYTE(r->data[at + 1]) << 8));
    }
    // Image resource design notes of these names in the fixture's database.
    void ImageResources(std::initializer_list<const char*> names) {
        OpenNote();
        for (const char* name : names) {
            NOTEHANDLE n = NULLHANDLE;
            ASSERT_EQ(NSFNoteCreate(db, &n), 0);
            // The form class together with the "i" flag makes the note an image resource, and
            // $TITLE is the name it is looked up by.
            WORD noteClass = NOTE_CLASS_FORM;
            NSFNoteSetInfo(n, _NOTE_CLASS, &noteClass);
            NSFItemSetText(n, "$TITLE", name, MAXWORD);
            NSFItemSetText(n, "$Flags", "i", MAXWORD);
            ASSERT_EQ(NSFNoteUpdate(n, 0), 0);
            NSFNoteClose(n);
        }
    }
    HTMLImportContext import{};
    BYTE gif[64];
    DWORD gif_length = 0;
};

// The handler of the a element does not run here, so link_open stands in for it. An icon is
// dropped only when a link is open and the img is a child of an a: the first and third cases share
// their HTML and differ only in the switch.
TEST_F(ImageRuleTest, LinkIconsInsideAnOpenLink) {
    struct Case {
        const char* html;
        bool link_open;
        bool emitted;
    } cases[] = {
        {"<a href='x'><img src='/icons/doclink.gif'></a>", true, false},
        {"<a href='x'><img src='cid:_a_viewlink'></a>", true, false},
        {"<a href='x'><img src='/icons/doclink.gif'></a>", false, true},  // a URL link then
        {"<p><img src='/icons/doclink.gif'></p>", true, true},           // not the link's child
        {"<a href='x'><img src='/db.nsf/M1.gif'></a>", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.html);
        Node* img = Parse(c.html);
        ASSERT_NE(img, nullptr);
        import.link_open = c.link_open;
        // Leaving an image out is not an error: the status is 0 for dropped and for emitted images
        // alike.
        EXPECT_EQ(ImportHTMLGraphic(info.get(), &import, img, 1), 0);
        EXPECT_EQ(Find(SIG_CD_STORAGELINK) != nullptr, c.emitted);
    }
}

// With a link open, fileatt.gif keeps its name as a resource, while vwicn005.gif is replaced by
// fileattsm.gif. An icon without such a mapping becomes an ordinary storage link. Exactly one of
// the two kinds of record is expected per case.
TEST_F(ImageRuleTest, AttachmentIconsInsideALinkBecomeImageResources) {
    ImageResources({"icons/fileatt.gif", "icons/fileattsm.gif"});
    struct Case {
        const char* src;
        const char* resource;  // null: a storage link
    } cases[] = {
        {"/db.nsf/icons/fileatt.gif", "icons/fileatt.gif"},
        {"/db.nsf/icons/vwicn005.gif", "icons/fileattsm.gif"},
        {"/db.nsf/icons/other.gif", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.src);
        Node* img = Parse(std::string("<a href='f.txt'><img src='") + c.src + "'></a>");
        ASSERT_NE(img, nullptr);
        import.link_open = 1;
        import.resolve_local_resources = 1;
        import.resource_db_handle = db;
        EXPECT_EQ(ImportHTMLGraphic(info.get(), &import, img, 1), 0);
        const record_storage* href = Find(SIG_CD_HREF);
        EXPECT_EQ(href != nullptr, c.resource != nullptr);
        if (href) {
            // Built with an explicit length, because the record is binary and a zero byte before
            // the name would end a C string early.
            const std::string bytes(href->data, href->record_length);
            EXPECT_NE(bytes.find(c.resource), std::string::npos);
        }
        EXPECT_EQ(Find(SIG_CD_STORAGELINK) != nullptr, c.resource == nullptr);
    }
}

TEST_F(ImageRuleTest, ImageResourcesByDatabasePrefixBasePathAndEditorPart) {
    ImageResources({"logo.gif"});
    char resourceDb[] = "res.nsf";
    char prefix[] = "/pfx/";
    struct Case {
        const char* src;
        const char* alt;
        // Only selects which context fields are set below; the import never sees this number.
        int rule;  // which source form names the resource
    } cases[] = {
        {"http://h/res.nsf/logo.gif", nullptr, 6},
        {"/pfx/logo.gif", nullptr, 7},
        {"/base.nsf/logo.gif?OpenImageResource", nullptr, 8},
        {"cid:logo.gif", "logo.gif from __0123456789ABCDEF.nsf", 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.src);
        std::string html = std::string("<p><img src='") + c.src + "'";
        if (c.alt) html += std::string(" alt='") + c.alt + "'";
        Node* img = Parse(html + "></p>");
        ASSERT_NE(img, nullptr);
        import.resource_db_handle = db;
        // Parse has cleared the context, so just the fields for the case's own rule are set. A
        // source that resolves therefore does so by that rule and not by one left over from an
        // earlier case. base_path is an array to copy into, while resource_db and resource_prefix
        // are pointers to the arrays above.
        if (c.rule == 6) import.resource_db = resourceDb;
        if (c.rule == 7 || c.rule == 8) import.resolve_local_resources = 1;
        if (c.rule == 7) import.resource_prefix = prefix;
        if (c.rule == 8) strcpy(import.base_path, "base.nsf");
        if (c.rule == 10) import.editor_mode = 1;
        EXPECT_EQ(ImportHTMLGraphic(info.get(), &import, img, 1), 0);
        const record_storage* href = Find(SIG_CD_HREF);
        ASSERT_NE(href, nullptr);
        const std::string bytes(href->data, href->record_length);
        EXPECT_NE(bytes.find("logo.gif"), std::string::npos);
        // The query that marks the URL as an image resource is cut off; only the resource's name
        // may reach the record.
        EXPECT_EQ(bytes.find("?OpenImageResource"), std::string::npos);
        EXPECT_EQ(Find(SIG_CD_STORAGELINK), nullptr);
        EXPECT_EQ(Find(SIG_CD_ALTTEXT), nullptr);  // the editor's part name is no alternate text
    }
}

// Without a usable cell width a remote image is 100 by 100. A pixel width replaces that when the
// image is alone in the cell (120 gives 120 by 120) or when the cell is narrower than 100 (50
// gives 50 by 50 even beside text). 120 beside text leaves 100, and a percentage is ignored. The
// height follows the width.
TEST_F(ImageRuleTest, RemoteImageAloneInACellTakesItsWidth) {
    struct Case {
        const char* html;
        WORD width, height;
    } cases[] = {
        {"<table><tr><td width='120'><img src='http://h/a.gif'></td></tr></table>", 120, 120},
        {"<table><tr><td width='120'>t<img src='http://h/a.gif'></td></tr></table>", 100, 100},
        {"<table><tr><td width='50'>t<img src='http://h/a.gif'></td></tr></table>", 50, 50},
        {"<table><tr><td width='50%'><img src='http://h/a.gif'></td></tr></table>", 100, 100},
        {"<table><tr><td style='width:80px'><img src='http://h/a.gif'></td></tr></table>", 80, 80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.html);
        Node* img = Parse(c.html);
        ASSERT_NE(img, nullptr);
        import.table_level = 1;
        EXPECT_EQ(ImportHTMLGraphic(info.get(), &import, img, 1), 0);
        const record_storage* bitmap = Find(SIG_CD_BITMAPHEADER);
        ASSERT_NE(bitmap, nullptr);
        EXPECT_EQ(W(bitmap, 24), c.width);
        EXPECT_EQ(W(bitmap, 26), c.height);
    }
}

TEST_F(ImageRuleTest, MimePartsByContentIdAndPersistenceName) {
    // A list of one part, found either by its content id Part1.ABC or by its name logo.gif.
    image_packet part{gif, gif_length, 1, 0, "Part1.ABC", "logo.gif", nullptr, nullptr};
    struct Case {
        const char* src;
        bool emitted;
    } cases[] = {
        {"cid:part1.abc", true},  // case ignored
        {"cid:logo.gif", true},
        {"cid:_a_doclink", false},
        {"cid:other", false},
        {"/x/xsp/.vurerider/persistence/VidedaDoc-1/Part1.ABC.gif", true},
        {"/x/xsp/.vurerider/persistence/VidedaDoc-1/Part1.ABCgif", false},
    };
    // In a persistence URL the last path segment has to be the content id, a dot and an extension:
    // Part1.ABC.gif matches, while Part1.ABCgif does not because the dot is absent.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.src);
        Node* img = Parse(std::string("<p><img src='") + c.src + "'></p>");
        ASSERT_NE(img, nullptr);
        import.image_packets = &part;
        EXPECT_EQ(ImportHTMLGraphic(info.get(), &import, img, 1), 0);
        EXPECT_EQ(Find(SIG_CD_IMAGEHEADER) != nullptr, c.emitted);
        // An unmatched source must give nothing at all, and must not fall back to a link that no
        // reader could follow.
        EXPECT_EQ(Find(SIG_CD_STORAGELINK), nullptr);
    }
}

}  // namespace
}  // namespace tolvo::test
