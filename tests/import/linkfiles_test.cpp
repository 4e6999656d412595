// Links to attachments imported as file hotspots: a "$File" URL and a RIdiva
// URL of this document, and an image-view document's attachment copied in,
// whose document leaves the database only after a clean import.
#include <cstring>
#include <string>

#include <vadav/attach.h>
#include <vadav/item.h>
#include <vadav/note.h>
#include <vadav/view.h>

#include "attach/files.h"
#include "item/rtitem.h"
#include "record_dump.h"
#include "session/ids.h"
#include "session/lmbcs.h"
#include "walk_fixture.h"

namespace tolvo::test {
namespace {

// A GIF of 1 x 1 pixel.
const char kGif[] = "GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;";

class HTMLFileLinkTest : public WalkItemTest {
protected:
    void Attach(NOTEHANDLE target, const char* name, const std::string& content = "data") {
        ASSERT_TRUE(data.writeFile(name, content));
        ASSERT_EQ(NSFNoteAttachFile(target, "$FILE", 5, data.file(name).c_str(), name, 0), 0);
    }
    void ChainNode(const char* name) {
        auto* node = new attachment_chain_node{};
        std::strcpy(node->file_name, name);
        std::strcpy(node->file_name_converted, name);
        node->next = item->internal->attachment_chain;
        item->internal->attachment_chain = node;
    }
    std::string Unid() {
        char text[UNID_TEXT_SIZE];
        return UNIDStringFromNote(note, text);
    }
    void ImportWith(const std::string& html, const char* options) {
        ASSERT_EQ(ImportStatus(html, options), 0) << html;
        records = AfterFirst(Records());
    }
    // The attachment and shown names of the file hotspot begin record.
    std::string Names() const {
        const Rec* r = Find(0xFFA9);
        if (!r || r->host.size() < 16) return "<none>";
        std::string data(r->host.begin() + 16, r->host.end());
        const std::string first = data.substr(0, data.find('\0'));
        data = data.substr(first.size() + 1);
        return first + "|" + data.substr(0, data.find('\0'));
    }
    bool Attached(const char* name) {
        char stored[256];
        return ExternalFileNameFromInternal(note, name, 0, stored) == 0;
    }
};

TEST_F(HTMLFileLinkTest, AttachmentsOfThisDocument) {
    struct Case {
        std::string href;
        std::string content;
        const char* dump;
        const char* names;  // of the first file hotspot
    } cases[] = {
        // "$File": the text is the caption, the walk converts it inside the hotspot; the
        // marking before the walks found the link, so the body's end leaves the node alone
        {"/db.nsf/0/%s/$File/report.doc", "The report", "DD FFA9 text AE DE empty", "report.doc|The report"},
        // a caption equal to the name chooses the list's node
        {"/db.nsf/0/%s/$File/report.doc", "report.doc", "DD FFA9 text AE DE empty", "report.doc|"},
        // an attachment the note does not have: an ordinary link, its content kept
        {"/db.nsf/0/%s/$File/missing.doc", "gone", "DD FF7E FFF6 FFAD text AE DE empty 83 empty DD FFA9 99 7D 7C text AA DE empty", "report.doc|report.doc"},
        // RIdiva URL: the title with a dot is the caption
        {"xsp/.vurerider/videda/OpenAttachment/%s/report.doc", "r", "DD FFA9 text AE DE empty", "report.doc|report.doc"},
        // RIdiva URL of a missing attachment: the content is dropped
        {"xsp/.vurerider/videda/OpenAttachment/%s/missing.doc", "gone", "83 empty DD FFA9 99 7D 7C text AA DE empty", "report.doc|report.doc"},
    };
    for (const Case& c : cases) {
        Rebind();
        Attach(note, "report.doc");
        ChainNode("report.doc");
        std::string href = c.href;
        href.replace(href.find("%s"), 2, Unid());
        SCOPED_TRACE(href);
        ImportWith("<p><a href='" + href + "'>" + c.content + "</a></p>", "");
        EXPECT_EQ(SignatureDump(records), c.dump);
        EXPECT_EQ(Names(), c.names);
    }
}

// An attachment named beyond ASCII is found by the name as the page writes
// it and as a browser sends it (percent-encoded); the hotspot names it in LMBCS.
TEST_F(HTMLFileLinkTest, AttachmentNamedBeyondASCII) {
    const std::string name = "Grüße € 東京.txt", stored = TextToLMBCS(name);
    struct Case {
        std::string href;
        const char* content;
        std::string names;
    } cases[] = {
        {"/db.nsf/0/%s/$File/" + name, "Die Grüße", stored + "|" + TextToLMBCS("Die Grüße")},
        {"/db.nsf/0/%s/$FILE/Gr%C3%BC%C3%9Fe%20%E2%82%AC%20%E6%9D%B1%E4%BA%AC.txt", "Die Grüße",
         stored + "|" + TextToLMBCS("Die Grüße")},
        {"xsp/.vurerider/videda/OpenAttachment/%s/" + name, "r", stored + "|" + stored},
    };
    for (const Case& c : cases) {
        Rebind();
        Attach(note, stored.c_str());
        std::string href = c.href;
        href.replace(href.find("%s"), 2, Unid());
        SCOPED_TRACE(href);
        ImportWith("<p><a href='" + href + "'>" + c.content + "</a></p>", "");
        EXPECT_EQ(SignatureDump(records), "DD FFA9 text AE DE empty");
        EXPECT_EQ(Names(), c.names);
    }
}

TEST_F(HTMLFileLinkTest, IconAttachmentLeavesAfterTheWrite) {
    Attach(note, "report.doc");
    Attach(note, "report.doc.icon.gif", std::string(kGif, sizeof kGif - 1));
    ChainNode("report.doc");
    const std::string html = "<p><a href='/db.nsf/0/" + Unid() +
                             "/$File/report.doc'><img src='/x/report.doc.icon.gif' alt='report.doc'></a></p>";
    ImportWith(html, "");
    EXPECT_TRUE(Attached("report.doc"));
    EXPECT_FALSE(Attached("report.doc.icon.gif"));
}

class HTMLImageViewLinkTest : public HTMLFileLinkTest {
protected:
    // An image document of key k1 with a picture and its icon, listed by "$VQIV".
    NOTEID ImageDocument() {
        static const VADAV_VIEW_COLUMN key{"Key", "Key", nullptr, VCF1_M_Sort, 10};
        NOTEID view = 0;
        EXPECT_EQ(VadavCreateView(db, "$VQIV", "SELECT Form = \"Img\"", &key, 1, 0, "", &view), 0);
        NOTEHANDLE image = NULLHANDLE;
        EXPECT_EQ(NSFNoteCreate(db, &image), 0);
        NSFItemSetText(image, "Form", "Img", MAXWORD);
        NSFItemSetText(image, "Key", "k1", MAXWORD);
        Attach(image, "photo.gif", std::string(kGif, sizeof kGif - 1));
        Attach(image, "icon.gif", std::string(kGif, sizeof kGif - 1));
        EXPECT_EQ(NSFNoteUpdate(image, 0), 0);
        NOTEID id = 0;
        NSFNoteGetInfo(image, _NOTE_ID, &id);
        NSFNoteClose(image);
        return id;
    }
    bool Exists(NOTEID id) {
        NOTEHANDLE h = NULLHANDLE;
        if (NSFNoteOpen(db, id, 0, &h)) return false;
        NSFNoteClose(h);
        return true;
    }
};

TEST_F(HTMLImageViewLinkTest, AttachmentCopiedAndDocumentDeletedAfterACleanImport) {
    const NOTEID image = ImageDocument();
    const std::string link = "<a href='/db.nsf/$VQIV/k1/$File/photo.gif'><img src='/db.nsf/x.gif'></a>";
    // A failed import deletes nothing.
    std::string deep;
    for (int i = 0; i < 10; ++i) deep += "<table><tr><td>";
    EXPECT_NE(ImportStatus("<p>" + link + "</p>" + deep, "BasePathname=/db.nsf"), 0);
    EXPECT_TRUE(Exists(image));
    // PreserveImageVadav keeps the document.
    Rebind();
    ImportWith("<p>" + link + "</p>", "BasePathname=/db.nsf PreserveImageVadav=Yes");
    EXPECT_TRUE(Exists(image));
    EXPECT_EQ(Names(), "photo.gif|photo.gif");
    // Otherwise it leaves once the records are written; its attachment stays here.
    Rebind();
    ImportWith("<p>" + link + "</p>", "BasePathname=/db.nsf");
    EXPECT_FALSE(Exists(image));
    EXPECT_TRUE(Attached("photo.gif"));
    EXPECT_EQ(SignatureDump(records).substr(0, 8), "DD FFA9 ");
}

TEST_F(HTMLImageViewLinkTest, WithoutAPictureTheBuiltInIcon) {
    ImageDocument();
    ImportWith("<p><a href='/db.nsf/$VQIV/k1/$File/photo.gif'></a></p>", "BasePathname=/db.nsf");
    EXPECT_EQ(SignatureDump(records), "DD FFA9 99 7D 7C AE DE empty");
    const Rec* header = Find(0x7D);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(W(*header, 10), 13);
    EXPECT_EQ(W(*header, 12), 11);
    EXPECT_EQ(D(*header, 16), 139u);
    const Rec* segment = Find(0x7C);
    ASSERT_NE(segment, nullptr);
    EXPECT_EQ(segment->host.size(), 152u);
    EXPECT_EQ(std::string(segment->host.begin() + 12, segment->host.begin() + 18), "GIF89a");
}

}  // namespace
}  // namespace tolvo::test
