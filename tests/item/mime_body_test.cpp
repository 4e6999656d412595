// A body stored as MIME parts connected as rich text: the HTML part through
// the HTML import (its cid: image, the message's attachment), else the
// plain part as text; a body that cannot be converted stays MIME, the note
// as it was.
#include <vadav/attach.h>

#include "../export/mime_fixture.h"
#include "attach/files.h"
#include "base/status.h"

namespace tolvo::test {
namespace {

// The texts of the item's CDTEXT records, joined; the count of graphics.
struct Content {
    std::string text;
    int graphics = 0;
};

Content Read(NOTEHANDLE note, const char* name) {
    Content out;
    for (const Bytes& value : ItemValues(note, name)) {
        size_t at = 2;
        while (at + 2 <= value.size()) {
            const WORD signature = Word(&value[at]);
            const BYTE high = BYTE(signature >> 8);
            size_t length = 0, header = 0;
            if (high == 0xFF) {
                if (at + 4 > value.size()) break;
                length = Word(&value[at + 2]);
                header = 4;
            } else if (high == 0) {
                if (at + 6 > value.size()) break;
                length = Dword(&value[at + 2]);
                header = 6;
            } else {
                length = high;
                header = 2;
            }
            if (length < header || at + length > value.size()) break;
            if (signature == SIG_CD_TEXT && length >= header + 4)
                out.text.append(reinterpret_cast<const char*>(&value[at + header + 4]), length - header - 4);
            if (signature == SIG_CD_GRAPHIC) ++out.graphics;
            at += length + (length & 1);
        }
    }
    return out;
}

std::vector<std::string> Attachments(NOTEHANDLE note) {
    std::vector<std::string> names;
    for (WORD i = 0; i < 20; ++i) {
        char name[256] = "";
        NSFItemGetTextListEntry(note, "$FILE", i, name, sizeof name - 1);
        if (!name[0]) break;
        names.push_back(name);
    }
    return names;
}

class MimeBody : public MimeRead {
protected:
    // A note whose "Parts" items are the parts (headers, body).
    NOTEHANDLE Message(const std::vector<std::pair<std::string, std::string>>& parts) {
        NOTEHANDLE note = Parts(parts);
        return note;
    }
    WORD Connect(NOTEHANDLE note) {
        items.push_back(std::make_unique<OrvekRTItem>(session.get()));
        item = items.back().get();
        return item->ConnectBackend(note, "Parts", 0);
    }
    OrvekRTItem* item = nullptr;
};

const std::string kGif64 = "R0lGODlhAQABAIAAAP///wAAACwAAAAAAQABAAACAkQBADs=";

TEST_F(MimeBody, TheHtmlPartBecomesRichTextWithItsImageAndAttachment) {
    NOTEHANDLE note = Message({
        {"Content-Type: text/plain", "only the plain words"},
        {"Content-Type: text/html; charset=us-ascii",
         "<html><body><p>Hello <b>reader</b>.</p><p><img src=\"cid:dot@x\" alt=\"dot\"></p></body></html>"},
        {"Content-Type: image/gif\r\nContent-Transfer-Encoding: base64\r\nContent-ID: <dot@x>", kGif64},
        {"Content-Type: application/octet-stream; name=\"plan.txt\"\r\nContent-Disposition: inline; "
         "filename=\"plan.txt\"\r\nContent-Transfer-Encoding: base64",
         "dGhlIHBsYW4K"},
    });
    ASSERT_EQ(Connect(note), 0);
    EXPECT_EQ(item->is_connected, 1);
    ASSERT_NE(item->default_chunk, nullptr);
    EXPECT_EQ(GetFieldDatatype(note, "Parts"), TYPE_COMPOSITE);
    const Content content = Read(note, "Parts");
    EXPECT_NE(content.text.find("Hello "), std::string::npos) << content.text;
    EXPECT_NE(content.text.find("reader"), std::string::npos) << content.text;
    EXPECT_EQ(content.text.find("only the plain words"), std::string::npos) << content.text;
    EXPECT_GE(content.graphics, 1);  // the picture (the attachment's icon may follow)
    // The attachment is the note's now (the HTML shows it as a hotspot).
    char stored[256];
    EXPECT_EQ(ExternalFileNameFromInternal(note, "plan.txt", 0, stored), 0);
    // The "Everything" chunk reads the converted text.
    EXPECT_TRUE(item->default_chunk->Exists());
}

TEST_F(MimeBody, PlainTextIsAppendedWithoutItsZeroBytes) {
    // 9,000 bytes go in three pieces: all of them arrive, in order.
    std::string plain;
    for (int i = 0; i < 9000; ++i) plain += char('a' + (i / 1000));
    struct Case {
        std::string body;
        std::string expected;
    } const cases[] = {
        {plain, plain},
        {std::string("one\0two", 7), "onetwo"},
        {"", ""},
    };
    for (const Case& c : cases) {
        NOTEHANDLE note = Message({{"Content-Type: text/plain; charset=us-ascii", c.body}});
        ASSERT_EQ(Connect(note), 0) << c.expected.size();
        EXPECT_EQ(item->is_connected, 1);
        EXPECT_EQ(GetFieldDatatype(note, "Parts"), TYPE_COMPOSITE);
        EXPECT_EQ(Read(note, "Parts").text, c.expected);
    }
}

TEST_F(MimeBody, ABodyWithoutTextBecomesAnEmptyItem) {
    NOTEHANDLE note =
        Message({{"Content-Type: image/gif\r\nContent-Transfer-Encoding: base64\r\nContent-ID: <dot@x>", kGif64}});
    ASSERT_EQ(Connect(note), 0);
    EXPECT_EQ(item->is_connected, 1);
    EXPECT_EQ(GetFieldDatatype(note, "Parts"), TYPE_COMPOSITE);
    EXPECT_EQ(Read(note, "Parts").text, "");
}

TEST_F(MimeBody, RefusedBodiesStayMimeAndAddNoAttachment) {
    std::string deep = "<html><body>";
    for (int i = 0; i < 10; ++i) deep += "<table><tr><td>";
    const std::string attached =
        "Content-Type: application/octet-stream; name=\"plan.txt\"\r\nContent-Disposition: inline; "
        "filename=\"plan.txt\"\r\nContent-Transfer-Encoding: base64";
    struct Case {
        std::vector<std::pair<std::string, std::string>> parts;
        WORD status;
    } const cases[] = {
        // Tables nested too deep.
        {{{"Content-Type: text/html", deep}, {attached, "dGhlIHBsYW4K"}}, WORD(kTablesTooDeep)},
        // An image of a type the import does not read.
        {{{"Content-Type: text/html", "<p>x</p>"},
          {"Content-Type: image/bmp\r\nContent-Transfer-Encoding: base64\r\nContent-ID: <b@x>", "Qk0="},
          {attached, "dGhlIHBsYW4K"}},
         WORD(kTablesTooDeep)},
    };
    for (const Case& c : cases) {
        NOTEHANDLE note = Message(c.parts);
        const std::vector<Bytes> before = ItemValues(note, "Parts");
        EXPECT_EQ(Connect(note), c.status);
        EXPECT_EQ(item->is_connected, 0);
        EXPECT_EQ(GetFieldDatatype(note, "Parts"), TYPE_MIME_PART);
        EXPECT_EQ(ItemValues(note, "Parts"), before);
        EXPECT_TRUE(Attachments(note).empty());
    }
}

TEST_F(MimeBody, UnreferencedAttachmentsLeaveUnlessSynchronised) {
    // Attachments of the note the HTML does not name: one listed as
    // synchronised before stays as it is, the other is shown as a hotspot
    // at the end and stays too (nothing the message holds is lost).
    NOTEHANDLE note = Message({{"Content-Type: text/html", "<p>Hello</p>"}});
    for (const char* name : {"kept.txt", "other.txt"}) {
        const std::string path = data.file(std::string("tmp/") + name);
        std::ofstream(path) << name;
        ASSERT_EQ(NSFNoteAttachFile(note, "$FILE", 5, path.c_str(), name, 0), 0);
    }
    ASSERT_EQ(NSFItemSetText(note, "$VQSynchAtt", "kept.txt", MAXWORD), 0);
    ASSERT_EQ(Connect(note), 0);
    char stored[256];
    EXPECT_EQ(ExternalFileNameFromInternal(note, "kept.txt", 0, stored), 0);
    EXPECT_EQ(ExternalFileNameFromInternal(note, "other.txt", 0, stored), 0);
    const Content content = Read(note, "Parts");
    EXPECT_NE(content.text.find("Hello"), std::string::npos);
    EXPECT_EQ(content.text.find("kept.txt"), std::string::npos) << content.text;
}

}  // namespace
}  // namespace tolvo::test
