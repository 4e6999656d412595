// A body stored as MIME parts connected as rich text: the HTML part through
// the HTML import (its cid: image, the message's attachment), else the
// plain part as text; a body that cannot be converted stays MIME, the note
// as it was.
#include <algorithm>
#include <filesystem>

#include <vadav/attach.h>
#include <vadav/database.h>

#include "../export/mime_fixture.h"
#include "attach/files.h"
#include "base/status.h"
#include "item/services.h"
#include "rich_text_soundness.h"

namespace tolvo::test {
namespace {

// The texts of the item's CDTEXT records, joined; the count of graphics.
struct Content {
    std::string text;
    int graphics = 0;
    std::vector<size_t> portions;   // each CDTEXT's text length
    std::vector<FONTID> fonts;    // and its font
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
            if (signature == SIG_CD_TEXT && length >= header + 4) {
                out.text.append(reinterpret_cast<const char*>(&value[at + header + 4]), length - header - 4);
                const std::string portion(reinterpret_cast<const char*>(&value[at + header + 4]), length - header - 4);
                // Runs of words (line breaks are NUL text of their own).
                if (portion.find_first_not_of('\0') != std::string::npos) {
                    out.portions.push_back(portion.size());
                    out.fonts.push_back(Dword(&value[at + header]));
                }
            }
            if (signature == SIG_CD_GRAPHIC) ++out.graphics;
            at += length + (length & 1);
        }
    }
    return out;
}

// The note's attachments ($FILE items).
size_t Attachments(NOTEHANDLE note) {
    size_t count = 0;
    BLOCKID item{};
    STATUS status = NSFItemInfo(note, "$FILE", 5, &item, nullptr, nullptr, nullptr);
    while (status == 0) {
        ++count;
        const BLOCKID previous = item;
        status = NSFItemInfoNext(note, previous, "$FILE", 5, &item, nullptr, nullptr, nullptr);
    }
    return count;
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
    // The item bound to the MIME body as it is (no conversion).
    WORD ConnectMime(NOTEHANDLE note) {
        items.push_back(std::make_unique<OrvekRTItem>(session.get()));
        item = items.back().get();
        return item->ConnectMimeBackend(note, "Parts", 0, nullptr);
    }
    // The body's HTML part as the reader gives it.
    std::string Html(NOTEHANDLE note) {
        unsigned char* buffer = nullptr;
        unsigned int length = 0;
        ExtractMimePart(note, "Parts", "text/html", 1, &buffer, &length);
        std::string text(buffer ? reinterpret_cast<const char*>(buffer) : "", buffer ? length : 0);
        delete[] buffer;
        return text;
    }
    // The value of the first attribute of that name in the markup.
    static std::string Attribute(const std::string& html, const std::string& name) {
        const size_t at = html.find(name + "=\"");
        if (at == std::string::npos) return "";
        const size_t start = at + name.size() + 2;
        return html.substr(start, html.find('"', start) - start);
    }
    void Attach(NOTEHANDLE note, const char* name, const std::string& contents) {
        const std::string path = data.file(std::string("tmp/source-") + name);
        std::ofstream(path, std::ios::binary) << contents;
        ASSERT_EQ(NSFNoteAttachFile(note, "$FILE", 5, path.c_str(), name, 0), 0);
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
        // A part of disposition attachment that holds its body (a message read from a file).
        {"Content-Type: application/pdf; name=\"report.pdf\"\r\nContent-Disposition: attachment; "
         "filename=\"report.pdf\"\r\nContent-Transfer-Encoding: base64",
         "JVBERg=="},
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
    EXPECT_EQ(ExternalFileNameFromInternal(note, "report.pdf", 0, stored), 0);
    // The "Everything" chunk reads the converted text.
    EXPECT_TRUE(item->default_chunk->Exists());
}

TEST_F(MimeBody, PlainTextIsAppendedInPortionsWithoutItsZeroBytes) {
    // 9,000 bytes go in three portions of "Plain 10pt": all of them arrive, in order.
    std::string plain;
    for (int i = 0; i < 9000; ++i) plain += char('a' + (i / 1000));
    // Many lines, the first longer than a portion: every portion and break of
    // every line arrives, in order, once.
    std::string lines = std::string(4500, 'q') + "\r\n", linesText = std::string(4500, 'q') + '\0';
    std::vector<size_t> linePortions = {4000, 500};
    for (int i = 0; i < 200; ++i) {
        lines += "line " + std::to_string(i) + "\r\n";
        linesText += "line " + std::to_string(i) + '\0';
        linePortions.push_back(5 + std::to_string(i).size());
    }
    struct Case {
        std::string body;
        std::string expected;
        std::vector<size_t> portions;
    } const cases[] = {
        {plain, plain, {4000, 4000, 1000}},
        {std::string("one\0two", 7), "onetwo", {6}},
        // Line ends are line breaks of the rich text; no markup reaches the text.
        {"one\r\ntwo\r\n\r\nthree", std::string("one\0two\0\0three", 14), {3, 3, 5}},
        {"", "", {}},
        {lines, linesText, linePortions},
    };
    for (const Case& c : cases) {
        NOTEHANDLE note = Message({{"Content-Type: text/plain; charset=us-ascii", c.body}});
        ASSERT_EQ(Connect(note), 0) << c.expected.size();
        EXPECT_EQ(item->is_connected, 1);
        EXPECT_EQ(GetFieldDatatype(note, "Parts"), TYPE_COMPOSITE);
        const Content content = Read(note, "Parts");
        EXPECT_EQ(content.text, c.expected);
        EXPECT_EQ(content.portions, c.portions) << c.expected.substr(0, 20);
        for (FONTID font : content.fonts) {
            EXPECT_EQ(FONTID_SIZE(font), 10);  // "Plain 10pt"
            EXPECT_EQ(FONTID_ATTRIB(font), 0);
        }
    }
}

// A plain part beyond ASCII, in its declared set and transfer encoding,
// becomes the same words in the rich text (stored as LMBCS); a long line of
// wide characters is cut into portions on whole characters.
TEST_F(MimeBody, PlainTextIsConvertedFromItsCharacterSet) {
    const std::string words = "Grüße € 東京 😀";
    std::string euros;
    for (int i = 0; i < 2000; ++i) euros += "€東";
    const struct {
        std::string headers, body, text;
    } rows[] = {
        {"Content-Type: text/plain; charset=\"utf-8\"\r\nContent-Transfer-Encoding: base64",
         "R3LDvMOfZSDigqwg5p2x5LqsIPCfmIA=", words},
        {"Content-Type: text/plain; charset=windows-1252\r\nContent-Transfer-Encoding: quoted-printable",
         "Gr=FC=DFe =80 caf=E9", "Grüße € café"},
        {"Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: 8bit", "Gr\xFC\xDF" "e",
         "Grüße"},
        {"Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit", euros, euros},
    };
    for (const auto& row : rows) {
        NOTEHANDLE note = Message({{row.headers, row.body}});
        ASSERT_EQ(Connect(note), 0) << row.text.substr(0, 20);
        const Content content = Read(note, "Parts");
        EXPECT_TRUE(content.text == Lmbcs(row.text)) << row.text.substr(0, 20) << " read as "
                                                     << content.text.substr(0, 40);
        for (size_t portion : content.portions) EXPECT_LE(portion, 4000u);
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
    };
    for (const Case& c : cases) {
        NOTEHANDLE note = Message(c.parts);
        const std::vector<Bytes> before = ItemValues(note, "Parts");
        EXPECT_EQ(Connect(note), c.status);
        EXPECT_EQ(item->is_connected, 0);
        EXPECT_EQ(GetFieldDatatype(note, "Parts"), TYPE_MIME_PART);
        EXPECT_EQ(ItemValues(note, "Parts"), before);
        EXPECT_EQ(Attachments(note), 0u);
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


TEST_F(MimeBody, CidImagesAndAttachmentsAreWrittenBesideThePage) {
    const std::string html =
        "<html><body><p>Hi</p><p><img src=\"cid:dot@x\" alt=\"dot\"></p></body></html>";
    const std::vector<std::pair<std::string, std::string>> parts = {
        {"Content-Type: text/html; charset=us-ascii", html},
        {"Content-Type: image/gif\r\nContent-Transfer-Encoding: base64\r\nContent-ID: <dot@x>", kGif64},
        {"Content-Type: application/octet-stream; name=\"plan.txt\"\r\nContent-Disposition: inline; "
         "filename=\"../../plan.txt\"\r\nContent-Transfer-Encoding: base64",
         "dGhlIHBsYW4K"},
    };
    NOTEHANDLE note = Message(parts);
    ASSERT_EQ(ConnectMime(note), 0);
    const std::string folder = data.file("tmp/page") + "/";
    int changed = -1;
    ASSERT_EQ(item->ConvertCIDToDisk(folder.c_str(), &changed), 0);
    EXPECT_EQ(changed, 1);
    // The attachment under its base name; the image where the page now points.
    EXPECT_EQ(FileText(folder + "plan.txt"), "the plan\n");
    const std::string after = Html(note);
    EXPECT_EQ(after.find("cid:"), std::string::npos) << after;
    const std::string source = Attribute(after, "src");
    ASSERT_FALSE(source.empty()) << after;
    EXPECT_EQ(source.find('/'), std::string::npos) << source;
    const std::string gif = FileText(folder + source);
    EXPECT_EQ(Bytes(gif.begin(), gif.end()), GifBytes());
    EXPECT_NE(after.find("<p>Hi</p>"), std::string::npos) << after;
    EXPECT_EQ(GetFieldDatatype(note, "Parts"), TYPE_MIME_PART);
    EXPECT_FALSE(NSFItemIsPresent(note, "$FILE", 5));

    // Files already there are kept; a folder outside the output folders is
    // refused before anything is written, the body as it was.
    std::ofstream(folder + "plan.txt") << "mine";
    NOTEHANDLE second = Message(parts);
    ASSERT_EQ(ConnectMime(second), 0);
    EXPECT_EQ(item->ConvertCIDToDisk(folder.c_str(), &changed), 0);
    EXPECT_EQ(FileText(folder + "plan.txt"), "mine");
    NOTEHANDLE third = Message(parts);
    const std::vector<Bytes> before = ItemValues(third, "Parts");
    ASSERT_EQ(ConnectMime(third), 0);
    for (const std::string& refused : {data.file("elsewhere"), std::string("relative/dir"), std::string()}) {
        changed = -1;
        EXPECT_EQ(item->ConvertCIDToDisk(refused.c_str(), &changed), kBadPath) << refused;
        EXPECT_EQ(changed, 0);
        EXPECT_EQ(ItemValues(third, "Parts"), before);
        EXPECT_FALSE(std::filesystem::exists(data.file("elsewhere")));
    }
}

TEST_F(MimeBody, SynchronisingRepointsAddsAndDetaches) {
    // The page links plan.txt, which is gone: its numbered copy plan.001.txt
    // takes the link. new.txt is named nowhere: it gets a link and is listed.
    // gone.txt was listed before and its link has since been deleted: it goes.
    NOTEHANDLE note = Message({{"Content-Type: text/html",
                                "<html><body><p>See <a href=\"/d.nsf/0/u/$File/plan.txt\">the plan</a>."
                                "</p><p><a href=\"/d.nsf/0/u/$File/kept.txt\">kept</a></p></body></html>"}});
    Attach(note, "plan.001.txt", "plan");
    Attach(note, "kept.txt", "kept");
    Attach(note, "new.txt", "new");
    Attach(note, "gone.txt", "gone");
    ASSERT_EQ(NSFItemSetText(note, "$VQSynchAtt", "gone.txt", MAXWORD), 0);
    ASSERT_EQ(ConnectMime(note), 0);
    int changed = -1;
    ASSERT_EQ(item->SynchronizeAttachments(0, 171, &changed), 0);
    EXPECT_EQ(changed, 1);
    const std::string html = Html(note);
    EXPECT_NE(html.find("$File/plan.001.txt\""), std::string::npos) << html;
    EXPECT_EQ(html.find("$File/plan.txt\""), std::string::npos) << html;
    EXPECT_NE(html.find("$File/kept.txt\""), std::string::npos) << html;
    EXPECT_NE(html.find("/new.txt\""), std::string::npos) << html;
    EXPECT_EQ(html.find("gone.txt"), std::string::npos) << html;
    auto attached = [&](const char* name) {
        char stored[256];
        return ExternalFileNameFromInternal(note, name, 0, stored) == 0;
    };
    for (const char* name : {"kept.txt", "new.txt", "plan.001.txt"}) EXPECT_TRUE(attached(name)) << name;
    EXPECT_FALSE(attached("gone.txt"));
    std::vector<std::string> listed;
    for (WORD i = 0; i < NSFItemGetTextListEntries(note, "$VQSynchAtt"); ++i) {
        char entry[256] = "";
        NSFItemGetTextListEntry(note, "$VQSynchAtt", i, entry, sizeof entry - 1);
        listed.push_back(entry);
    }
    EXPECT_EQ(listed, (std::vector<std::string>{"gone.txt", "new.txt"}));

    // A second run finds everything in step: nothing changes.
    ASSERT_EQ(ConnectMime(note), 0);
    ASSERT_EQ(item->SynchronizeAttachments(0, 171, &changed), 0);
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(Html(note), html);
    for (const char* name : {"kept.txt", "new.txt", "plan.001.txt"}) EXPECT_TRUE(attached(name)) << name;
}

TEST_F(MimeBody, AnHtmlItemBecomesRichText) {
    NOTEHANDLE note = Message({{"Content-Type: text/plain", "x"}});
    const std::string html = "<html><body><p>From <b>HTML</b></p></body></html>";
    ASSERT_EQ(NSFItemSetText(note, "Source", html.c_str(), MAXWORD), 0);
    ASSERT_EQ(NSFItemSetText(note, "Number", "7", MAXWORD), 0);
    items.push_back(std::make_unique<OrvekRTItem>(session.get()));
    item = items.back().get();
    ASSERT_EQ(item->CreateBackend(note, "Body", 1), 0);
    ASSERT_EQ(Written(*item, item->ConvertFromHTMLBackend(0, "Source", nullptr, 0, "files/", 6)), 0);
    EXPECT_EQ(item->is_connected, 1);
    const Content content = Read(note, "Body");
    EXPECT_NE(content.text.find("From "), std::string::npos) << content.text;
    EXPECT_NE(content.text.find("HTML"), std::string::npos) << content.text;

    // A missing source, or one that is no text: 257, the item as it was.
    const std::vector<Bytes> before = ItemValues(note, "Body");
    for (const char* source : {"Missing", "Parts"}) {
        EXPECT_EQ(Written(*item, item->ConvertFromHTMLBackend(0, source, "", 0, nullptr, 0)), kBadArgument)
            << source;
        EXPECT_EQ(ItemValues(note, "Body"), before) << source;
    }
}

TEST_F(MimeBody, TheLocalResourcePrefixJoinsTheProperties) {
    // The properties the import is handed, as the MIME conversion sees them.
    static std::string seen;
    const mime_conversion_service saved = MimeConversion();
    mime_conversion_service seeing = saved;
    seeing.from_html_item = [](OrvekRTItem*, const char*, const char* properties) -> STATUS {
        seen = properties;
        return 0;
    };
    SetMimeConversion(seeing);
    struct Case {
        const char* properties;
        WORD length;
        const char* prefix;
        WORD prefixLength;
        const char* expected;
    } const cases[] = {
        {nullptr, 0, "files/x", 5, "LocalResourcePrefix='files'"},
        {"", 0, "files/", 6, "LocalResourcePrefix='files/'"},
        {"Charset='utf-8' Extra", 15, "p", 1, "Charset='utf-8' LocalResourcePrefix='p'"},
        {"Charset='utf-8'", 0, "p", 1, "Charset='utf-8' LocalResourcePrefix='p'"},
        {"Charset='utf-8'", 0, "", 0, "Charset='utf-8'"},
    };
    items.push_back(std::make_unique<OrvekRTItem>(session.get()));
    for (const Case& c : cases) {
        seen.clear();
        EXPECT_EQ(Written(*items.back(), items.back()->ConvertFromHTMLBackend(
                                             0, "Source", c.properties, c.length, c.prefix, c.prefixLength)),
                  0);
        EXPECT_EQ(seen, c.expected);
    }
    SetMimeConversion(saved);
}

TEST_F(MimeBody, AFailedConversionAnswersItsStatusAndKeepsTheMime) {
    // A part the reader cannot take apart: the conversion's own status, the
    // message posted, the MIME items and the note's attachments as they were.
    NOTEHANDLE note = Message({{"Content-Type: text/html", "<p>x</p>"}});
    const Bytes broken = {0x19, 0x00, 2, 0, 0xFF, 0xFF};
    ASSERT_EQ(NSFItemAppend(note, 0, "Parts", 5, TYPE_MIME_PART, broken.data() + 2, DWORD(broken.size() - 2)), 0);
    const std::vector<Bytes> before = ItemValues(note, "Parts");
    session->message_buffer[0] = 0;
    const WORD status = Connect(note);
    EXPECT_NE(status, 0);
    EXPECT_NE(status, WORD(kTablesTooDeep));
    EXPECT_EQ(item->is_connected, 0);
    EXPECT_EQ(ItemValues(note, "Parts"), before);
    EXPECT_EQ(Attachments(note), 0u);
}

}  // namespace
}  // namespace tolvo::test
