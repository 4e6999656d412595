// Stored MIME messages taken apart and written out again: inline
// attachments to files or the note, inline images into a list, and the
// parts as one MIME text that both mail parsers read.
#include <sys/stat.h>
#include <filesystem>
#include <map>
#include <sstream>

#include <vadav/attach.h>

#include "attach/files.h"
#include "attach/graphics.h"
#include "fixture_chain.h"
#include "base/status.h"
#include "mime_fixture.h"
#include "session/caches.h"

namespace tolvo::test {
namespace {

std::string Base64(const std::string& bytes) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const unsigned b0 = (unsigned char)bytes[i];
        const unsigned b1 = i + 1 < bytes.size() ? (unsigned char)bytes[i + 1] : 0;
        const unsigned b2 = i + 2 < bytes.size() ? (unsigned char)bytes[i + 2] : 0;
        out += digits[b0 >> 2];
        out += digits[((b0 & 3) << 4) | (b1 >> 4)];
        out += i + 1 < bytes.size() ? digits[((b1 & 15) << 2) | (b2 >> 6)] : '=';
        out += i + 2 < bytes.size() ? digits[b2 & 63] : '=';
    }
    return out;
}

std::string GifText() {
    const Bytes gif = GifBytes();
    return std::string(gif.begin(), gif.end());
}

// One stored part: flags, part type, boundary, headers (the blank line
// after them added) and body.
struct StoredPart {
    DWORD flags;
    BYTE type;
    std::string boundary, headers, body;
};

StoredPart Body(const std::string& headers, const std::string& body) {
    return {MIME_PART_HAS_HEADERS, MIME_PART_BODY, "", headers, body};
}

class MimeParts : public MimeRead {
protected:
    NOTEHANDLE Message(const std::vector<StoredPart>& parts, const char* name = "Parts") {
        NOTEHANDLE note = NULLHANDLE;
        EXPECT_EQ(NSFNoteCreate(db, &note), 0);
        notes.push_back(note);
        for (const StoredPart& p : parts) {
            const std::vector<char> value =
                MimePartValue(p.flags, p.type, p.boundary, p.headers.empty() ? "" : p.headers + "\r\n\r\n", p.body);
            EXPECT_EQ(NSFItemAppend(note, 0, name, (WORD)strlen(name), TYPE_MIME_PART, value.data(),
                                    (DWORD)value.size()),
                      0);
        }
        return note;
    }
    void Attach(NOTEHANDLE note, const std::string& name, const std::string& contents) {
        const std::string path = data.file("tmp/source-" + std::to_string(++sources));
        std::ofstream(path, std::ios::binary) << contents;
        EXPECT_EQ(NSFNoteAttachFile(note, "$FILE", 5, path.c_str(), name.c_str(), 0), 0);
    }
    // Every file of the folder with its contents.
    std::map<std::string, std::string> Folder(const std::string& folder) {
        std::map<std::string, std::string> files;
        if (!std::filesystem::exists(folder)) return files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
            if (entry.is_regular_file())
                files[std::filesystem::relative(entry.path(), folder).string()] = FileText(entry.path().string());
        return files;
    }
    std::string ToFile(NOTEHANDLE note, int htmlOnly, const char* name = "Parts") {
        FILE* file = tmpfile();
        EXPECT_TRUE(file);
        EXPECT_EQ(ExportMimePartsToFile(session.get(), note, name, file, htmlOnly), 0);
        const std::string text = ReadFile(file);
        fclose(file);
        return text;
    }
    int sources = 0;
};

const char kPdfInline[] = "Content-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\n"
                          "Content-Disposition: inline; filename=";

TEST_F(MimeParts, AttachmentsToFolderAndNote) {
    struct row {
        std::string headers, body, file, contents;
    } rows[] = {
        // disposition attachment: not an inline part, nothing written
        {"Content-Type: application/pdf; name=\"a.pdf\"\r\nContent-Transfer-Encoding: base64\r\n"
         "Content-Disposition: attachment; filename=\"a.pdf\"",
         Base64("%PDF"), "", ""},
        {std::string(kPdfInline) + "a.pdf", Base64("%PDF"), "a.pdf", "%PDF"},
        {std::string(kPdfInline) + "\"=?UTF-8?B?w6l0w6kucGRm?=\"", Base64("e"), "été.pdf", "e"},
        {std::string(kPdfInline) + "=?UTF-8?B?w6l0w6kucGRm?=", Base64("e"), "été.pdf", "e"},
        {std::string(kPdfInline) + "../../etc/passwd", Base64("root"), "passwd", "root"},
        {std::string(kPdfInline) + "\"..\\\\..\\\\x.exe\"", Base64("mz"), "x.exe", "mz"},
        {std::string(kPdfInline) + "\"\"", Base64("none"), "file001", "none"},
        // without base64 the body is written as stored
        {"Content-Type: application/octet-stream\r\nContent-Disposition: inline; filename=\"raw.bin\"", "as\r\nis",
         "raw.bin", "as\r\nis"},
    };
    int n = 0;
    for (const row& r : rows) {
        const std::string folder = data.file("tmp/out" + std::to_string(++n));
        NOTEHANDLE note = Message({Body(r.headers, r.body)});
        EXPECT_EQ(ExtractMimeAttachments(note, "Parts", const_cast<char*>(folder.c_str()), session.get()), 0)
            << r.headers;
        std::map<std::string, std::string> expected;
        if (!r.file.empty()) expected[r.file] = r.contents;
        EXPECT_EQ(Folder(folder), expected) << r.headers;
    }

    // The first part, extractable, ends the walk; the second is not looked at.
    const std::string folder = data.file("tmp/first");
    NOTEHANDLE two = Message({Body(std::string(kPdfInline) + "one.pdf", Base64("1")),
                              Body(std::string(kPdfInline) + "two.pdf", Base64("2"))});
    EXPECT_EQ(ExtractMimeAttachments(two, "Parts", const_cast<char*>(folder.c_str()), session.get()), 0);
    EXPECT_EQ(Folder(folder), (std::map<std::string, std::string>{{"one.pdf", "1"}}));

    // Without a folder the part is attached to the note.
    NOTEHANDLE attached = Message({Body("Content-Type: text/plain\r\n", ""),
                                   Body(std::string(kPdfInline) + "kept.pdf", Base64("kept"))});
    EXPECT_EQ(ExtractMimeAttachments(attached, "Parts", nullptr, session.get()), 0);
    char* bytes = nullptr;
    DWORD size = 0;
    ASSERT_EQ(ExtractFileToBuffer(attached, "kept.pdf", &bytes, &size, 0), 0);
    EXPECT_EQ(std::string(bytes, size), "kept");
    delete[] bytes;

    // A file already in the folder is never written over: the part is written
    // beside it as a numbered copy, and nothing is attached instead.
    const std::string standing = data.file("tmp/standing");
    ASSERT_EQ(::mkdir(standing.c_str(), 0700), 0);
    ASSERT_TRUE(data.writeFile("tmp/standing/a.pdf", "mine"));
    NOTEHANDLE again = Message({Body(std::string(kPdfInline) + "a.pdf", Base64("%PDF"))});
    EXPECT_EQ(ExtractMimeAttachments(again, "Parts", const_cast<char*>(standing.c_str()), session.get()), 0);
    EXPECT_EQ(Folder(standing), (std::map<std::string, std::string>{{"a.pdf", "mine"}, {"a.001.pdf", "%PDF"}}));
    EXPECT_FALSE(NSFItemIsPresent(again, "$FILE", 5));

    // A folder outside every output folder: its status, nothing written, nothing attached.
    const std::string outside = data.file("elsewhere");
    NOTEHANDLE refused = Message({Body(std::string(kPdfInline) + "r.pdf", Base64("r"))});
    EXPECT_EQ(ExtractMimeAttachments(refused, "Parts", const_cast<char*>(outside.c_str()), session.get()), kBadPath);
    EXPECT_TRUE(Folder(outside).empty());
    EXPECT_FALSE(NSFItemIsPresent(refused, "$FILE", 5));
    // No item of the name, or one of another type: 0.
    EXPECT_EQ(ExtractMimeAttachments(refused, "Other", nullptr, session.get()), 0);
}

TEST_F(MimeParts, ImagesIntoList) {
    const std::string gif = GifText();
    struct row {
        std::string type;
        DWORD imageType;
    } types[] = {{"image/gif", 1}, {"image/jpeg", 2}, {"image/pjpeg", 2}, {"image/png", 3}, {"image/x-png", 3}};
    for (const row& r : types) {
        NOTEHANDLE note = Message({Body("Content-Type: text/html\r\n", "<p>x</p>"),
                                   Body("Content-Type: " + r.type + "\r\nContent-Transfer-Encoding: base64\r\n"
                                        "Content-ID: <_1_img>",
                                        Base64(gif))});
        WORD status = 99;
        mime_image_info* list = ExtractMimeImages(note, "Parts", nullptr, 0, &status, session.get());
        EXPECT_EQ(status, 0) << r.type;
        ASSERT_TRUE(list) << r.type;
        EXPECT_EQ(list->image_type, r.imageType) << r.type;
        EXPECT_EQ(std::string((char*)list->data, list->length), gif);
        EXPECT_STREQ(list->content_id, "_1_img");
        EXPECT_STREQ(list->name, "_1_img");
        EXPECT_EQ(list->from_attachment, 0u);
        EXPECT_EQ(list->next, nullptr);
        FreeMimeImages(list);
    }

    // A picture of another type is passed over (it travels as an attachment,
    // said in the log); the walk goes on to the pictures after it.
    struct passed {
        std::string type, logged;
    } others[] = {{"image/svg+xml", "a picture of type 'image/svg+xml' is kept as an attachment"},
                  {"image/bmp", "a picture of type 'image/bmp' is kept as an attachment"}};
    for (const passed& r : others) {
        log.clear();
        NOTEHANDLE note = Message({Body("Content-Type: text/html", "<p/>"),
                                   Body("Content-Type: image/gif\r\nContent-Transfer-Encoding: base64", Base64(gif)),
                                   Body("Content-Type: " + r.type + "; name=x", "<svg/>"),
                                   Body("Content-Type: image/png\r\nContent-Transfer-Encoding: base64", Base64(gif))});
        WORD status = 9;
        mime_image_info* list = ExtractMimeImages(note, "Parts", nullptr, 0, &status, session.get());
        EXPECT_EQ(status, 0) << r.type;
        ASSERT_TRUE(list);
        EXPECT_EQ(list->image_type, 1u);
        ASSERT_NE(list->next, nullptr) << r.type;
        EXPECT_EQ(list->next->image_type, 3u);
        EXPECT_TRUE(log.contains(r.logged)) << r.type;
        FreeMimeImages(list);
        // and the attachment extraction keeps it under its name
        const std::string folder = data.file("tmp/kept-" + r.type.substr(6, 3));
        EXPECT_EQ(ExtractMimeAttachments(note, "Parts", const_cast<char*>(folder.c_str()), session.get()), 0);
        EXPECT_EQ(FileText(folder + "/x"), "<svg/>") << r.type;
    }

    // Bytes from the note's attachments: a disposition attachment, and a body held in one.
    NOTEHANDLE note = Message({Body("Content-Type: text/html", "<p/>"),
                               Body("Content-Type: image/gif\r\nContent-Disposition: attachment; filename=x.gif",
                                    "not these bytes"),
                               {MIME_PART_HAS_HEADERS | MIME_PART_BODY_IN_DBOBJECT, MIME_PART_BODY, "",
                                "Content-Type: image/png\r\nContent-Transfer-Encoding: base64", "held.png"}});
    Attach(note, "x.gif", gif);
    Attach(note, "held.png", Base64("png bytes"));
    WORD status = 9;
    mime_image_info* list = ExtractMimeImages(note, "Parts", nullptr, 0, &status, session.get());
    EXPECT_EQ(status, 0);
    ASSERT_TRUE(list && list->next);
    EXPECT_EQ(std::string((char*)list->data, list->length), gif);
    EXPECT_EQ(list->from_attachment, 1u);
    EXPECT_EQ(std::string((char*)list->next->data, list->next->length), "png bytes");
    EXPECT_STREQ(list->next->file_name, "held.png");
    EXPECT_EQ(list->next->from_attachment, 1u);
    FreeMimeImages(list);

    // No image part: no list, status 0; an item of another type: untouched.
    status = 7;
    EXPECT_EQ(ExtractMimeImages(Message({Body("Content-Type: text/html", "<p/>")}), "Parts", nullptr, 0, &status,
                                session.get()),
              nullptr);
    EXPECT_EQ(status, 0);
}

TEST_F(MimeParts, PartsWrittenOut) {
    // A single text/html part gets the alternative wrapper.
    NOTEHANDLE single = Message({Body("Content-Type: text/html; charset=us-ascii", "<p>one</p>\r\n")});
    ORIGINATORID oid{};
    NSFNoteGetInfo(single, _NOTE_OID, &oid);
    char tail[20];
    snprintf(tail, sizeof tail, "%08X%08X", (unsigned)oid.Note.Innards[1], (unsigned)oid.Note.Innards[0]);
    const std::string boundary = std::string("_alt1 ") + tail + "_";
    EXPECT_EQ(ToFile(single, 0), "Content-type: multipart/alternative; \n\tBoundary=\"" + boundary + "\"\n\n--" +
                                     boundary + "\nContent-Type: text/html; charset=us-ascii\n\n<p>one</p>\n--" +
                                     boundary + "--\n");
    EXPECT_EQ(ToFile(single, 1), "<p>one</p>\n");
    // To the cache the line ends stay CR LF.
    session->CleanUpCachedStuff(CACHE_ACTONTEXT);
    EXPECT_EQ(ExportMimePartsToCache(session.get(), single, "Parts", 1), 0);
    std::vector<char> cached(256, '\0');
    cached.resize(session->CopyFromCachedStuff((DWORD)cached.size(), CACHE_ACTONTEXT, cached.data()));
    EXPECT_EQ(std::string(cached.begin(), cached.end()), "<p>one</p>\r\n");

    // HTML alone is HTML: the transfer encoding undone, the text UTF-8 and a
    // meta element that named the stored set naming UTF-8.
    const struct {
        std::string headers, body, html;
    } alone[] = {
        {"Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable",
         "<p>Gr=C3=BC=C3=9Fe =E2=82=AC <img src=3D\"cid:x\"> =\r\n=E6=9D=B1=E4=BA=AC =F0=9F=98=80</p>",
         "<p>Grüße € <img src=\"cid:x\"> 東京 😀</p>"},
        {"Content-Type: text/html; charset=\"utf-8\"\r\nContent-Transfer-Encoding: base64",
         "PHA+R3LDvMOfZSDigqwg5p2x5LqsIPCfmIA8L3A+", "<p>Grüße € 東京 😀</p>"},
        {"Content-Type: text/html; charset=windows-1252\r\nContent-Transfer-Encoding: quoted-printable",
         "<meta http-equiv=3D\"Content-Type\" content=3D\"text/html; charset=3Dwindows-1252\"><p>Gr=FC=DFe =80</p>",
         "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"><p>Grüße €</p>"},
    };
    for (const auto& a : alone) EXPECT_EQ(ToFile(Message({Body(a.headers, a.body)}), 1), a.html) << a.headers;

    // A binary part is written as base64 under a header saying so.
    const std::string path = data.file("tmp/binary.eml");
    NOTEHANDLE binary = Message({Body("Subject: bytes\r\nContent-Type: application/octet-stream; name=b.bin\r\n"
                                      "Content-Disposition: attachment; filename=b.bin\r\n"
                                      "Content-Transfer-Encoding: binary",
                                      std::string("\x01\x02\0\xFF", 4))});
    std::ofstream(path, std::ios::binary) << ToFile(binary, 0);
    const std::string read = Mail(path);
    EXPECT_NE(read.find("attachment b.bin application/octet-stream 1ac8d76ec77aa14ee1f29ee13a32b5e8"),
              std::string::npos)
        << read << FileText(path);
    EXPECT_NE(FileText(path).find("Content-Transfer-Encoding: base64"), std::string::npos);

    // An item of another type under the name is not read as a part.
    NOTEHANDLE other = Message({});
    ASSERT_EQ(NSFItemSetText(other, "Parts", "Content-Type: text/html", 23), 0);
    EXPECT_EQ(ToFile(other, 0), "");
}

TEST_F(MimeParts, NativeRunWrittenOutAndTakenApart) {
    // A message stored by a native run, written out again: the parsers find
    // the tree and files of the message the file run writes.
    RichText body = Agenda();
    body.pardef().pabref(1).hotspotBegin(HOTSPOTREC_TYPE_FILE, 0, Names("notes.txt", "notes.txt"));
    body.text("notes").hotspotEnd();
    body.pardef().pabref(1).image(1, 16, 8, GifBytes());
    OrvekRTItem* item = NoteWithFiles({Text("Subject", "Stored parts"), Text("Form", "Memo")}, body,
                                      {{"notes.txt", "the notes\n"}});
    const std::string direct = Mail(Export(item, "direct.eml"));
    std::string props(64, '\0');
    ConvertToMIME(item, "Native", nullptr, nullptr, "HTML", props.data(), 0, nullptr, 0, nullptr, 0, nullptr);
    ASSERT_EQ(item->last_status, 0);
    const std::string path = data.file("tmp/native.eml");
    std::ofstream(path, std::ios::binary) << ToFile(item->note_handle, 0, "Native");
    const std::string stored = Mail(path);
    auto facts = [](const std::string& read, const char* kind) {
        std::string kept;
        std::istringstream lines(read);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind(kind, 0) == 0) kept += line + "\n";
        return kept;
    };
    EXPECT_EQ(facts(stored, "attachment "), facts(direct, "attachment ")) << FileText(path);
    EXPECT_EQ(facts(stored, "inline "), facts(direct, "inline ")) << FileText(path);
    // the native run stores no plain-text alternative
    EXPECT_EQ(facts(stored, "tree "), "tree 0 multipart/mixed\ntree 1 multipart/related\ntree 2 text/html\n"
                                      "tree 2 image/gif\ntree 1 text/plain\n");
    // The image comes back from the stored parts.
    WORD status = 9;
    mime_image_info* list = ExtractMimeImages(item->note_handle, "Native", nullptr, 0, &status, session.get());
    EXPECT_EQ(status, 0);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->image_type, 1u);
    EXPECT_EQ(std::string((char*)list->data, list->length), GifText());
    FreeMimeImages(list);
}

}  // namespace
}  // namespace tolvo::test

namespace tolvo::test {
namespace {

class MimeImport : public MimeParts {
protected:
    // The message text imported into a new note: its status, the note.
    std::pair<WORD, NOTEHANDLE> Import(const std::string& text) {
        const std::string path = data.file("tmp/message" + std::to_string(++files) + ".mbox");
        std::ofstream(path, std::ios::binary) << text;
        NOTEHANDLE note = NULLHANDLE;
        EXPECT_EQ(NSFNoteCreate(db, &note), 0);
        notes.push_back(note);
        return {ImportMIMEFile(session.get(), db, note, path.c_str(), 0), note};
    }
    std::string TextOf(NOTEHANDLE note, const char* item) {
        char text[512] = "";
        NSFItemGetText(note, item, text, sizeof text);
        return text;
    }
    int files = 0;
};

const char kMessage[] =
    "From MAILER-DAEMON Mon Jul  1 12:00:00 2024\n"
    "From: Ann <ann@example.org>\n"
    "Sender: desk@example.org\n"
    "To: bob@example.org\n"
    "Subject: a folded\n"
    "\tsubject\n"
    "X-Mailer: none\n"
    "MIME-Version: 1.0\n"
    "Content-Type: multipart/mixed; boundary=\"b1\"\n"
    "\n"
    "preamble\n"
    "--b1\n"
    "Content-Type: text/html; charset=utf-8\n"
    "Content-Transfer-Encoding: quoted-printable\n"
    "\n"
    "<p>caf=C3=A9</p>\n"
    ">From the start\n"
    "--b1 is not a delimiter\n"
    "  indented\n"
    "--b1\n"
    "Content-Type: application/pdf; name=\"a.pdf\"\n"
    "Content-Disposition: inline;\n"
    " filename=\"a.pdf\"\n"
    "Content-ID: <pdf@x>\n"
    "Content-Transfer-Encoding: base64\n"
    "\n"
    "JVBERg==\n"
    "--b1--\n"
    "\n"
    "From MAILER-DAEMON Mon Jul  1 12:00:01 2024\n"
    "Subject: the second message\n";

TEST_F(MimeImport, MessageIntoNote) {
    debug_level = 3;
    const auto [status, note] = Import(kMessage);
    debug_level = 0;
    EXPECT_EQ(status, 0);
    EXPECT_EQ(TextOf(note, "Principal"), "Ann <ann@example.org>");
    EXPECT_EQ(TextOf(note, "From"), "desk@example.org");
    EXPECT_EQ(TextOf(note, "SendTo"), "bob@example.org");
    EXPECT_EQ(TextOf(note, "Subject"), "a folded subject");
    EXPECT_TRUE(log.contains("DBG: Setting value of 'SendTo' because 'To' was found"));
    EXPECT_TRUE(log.contains("DBG: Unable to find mime field for 'X-Mailer: none'"));
    // The HTML part reads back (the mbox quoting undone, a "--" line that
    // is no delimiter and indentation kept); the attachment comes out under its name.
    unsigned char* buffer = nullptr;
    unsigned int length = 0;
    ASSERT_EQ(ExtractMimePart(note, "Body", "text/html", 0, &buffer, &length), 0);
    std::string html((char*)buffer, length);
    delete[] buffer;
    for (char& c : html)
        if (!c) c = '|';
    EXPECT_EQ(html, "<p>caf\xC3\xA9</p> |From the start |--b1 is not a delimiter |  indented|") << html;
    const std::string folder = data.file("tmp/imported");
    EXPECT_EQ(ExtractMimeAttachments(note, "Body", const_cast<char*>(folder.c_str()), session.get()), 0);
    EXPECT_EQ(Folder(folder), (std::map<std::string, std::string>{{"a.pdf", "%PDF"}}));
    // Written out again, the second message of the mbox left out.
    const std::string path = data.file("tmp/again.eml");
    std::ofstream(path, std::ios::binary) << ToFile(note, 0, "Body");
    const std::string read = Mail(path);
    EXPECT_EQ(Count(read, "tree "), 3u) << read;
    EXPECT_NE(read.find("inline pdf@x application/pdf"), std::string::npos) << read;
    EXPECT_EQ(FileText(path).find("second message"), std::string::npos);
}

// Header values are stored as the words they stand for: encoded words of
// any character set decoded (adjacent ones joined), raw UTF-8 taken as it
// is, every stored text LMBCS.
TEST_F(MimeImport, HeadersStoredAsTheirWords) {
    const struct {
        const char* header;
        const char* item;
        std::string words;
    } rows[] = {
        {"Subject: =?utf-8?b?R3LDvMOfZSDigqwg5p2x5Lqs?= =?UTF-8?B?IPCfmIA=?=", "Subject", "Grüße € 東京 😀"},
        {"Subject: =?iso-8859-1?q?Gr=FC=DFe_aus?= Wien", "Subject", "Grüße aus Wien"},
        {"Subject: =?windows-1252?Q?=80_5?=", "Subject", "€ 5"},
        {"Subject: Grüße € raw", "Subject", "Grüße € raw"},
        {"From: =?UTF-8?Q?J=C3=BCrgen?= <j@example.org>", "Principal", "Jürgen <j@example.org>"},
        {"Subject: =?x-unknown?B?AAAA?= stays", "Subject", "=?x-unknown?B?AAAA?= stays"},
    };
    for (const auto& row : rows) {
        const std::string message = std::string("From MAILER-DAEMON Mon Jul  1 12:00:00 2024\n") + row.header +
                                    "\nContent-Type: multipart/mixed; boundary=\"b\"\n\n--b\nContent-Type: text/plain\n\n"
                                    "x\n--b--\n";
        const auto [status, note] = Import(message);
        EXPECT_EQ(status, 0) << row.header;
        EXPECT_EQ(TextOf(note, row.item), Lmbcs(row.words)) << row.header;
    }
}

// A message file read from its first line (no mailbox "From " line), and a
// message of one part: each imported, its text read back.
TEST_F(MimeImport, MessageFilesAndSinglePartMessages) {
    const struct {
        std::string text, html;
    } rows[] = {
        {"Subject: no separator\nContent-Type: multipart/mixed; boundary=x\n\n--x\nContent-Type: text/html; "
         "charset=utf-8\n\n<p>Gr\xC3\xBC\xC3\x9F" "e</p>\n--x--\n",
         "<p>Grüße</p>|"},
        {"From MAILER-DAEMON Mon Jul  1 12:00:00 2024\nSubject: one part\nContent-Type: text/plain; charset=utf-8\n"
         "Content-Transfer-Encoding: quoted-printable\n\nGr=C3=BC=C3=9Fe =E2=82=AC\nline two\n",
         "Grüße € |line two|"},
        {"Subject: no type at all\n\nplain words\n", "plain words|"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text.substr(0, 30));
        const auto [status, note] = Import(row.text);
        ASSERT_EQ(status, 0);
        EXPECT_TRUE(NSFItemIsPresent(note, "Subject", 7));
        unsigned char* buffer = nullptr;
        unsigned int length = 0;
        ASSERT_EQ(ExtractMimePart(note, "Body", "text/html", 0, &buffer, &length), 0);
        std::string html((char*)buffer, length);
        delete[] buffer;
        for (char& c : html)
            if (!c) c = '|';
        EXPECT_EQ(html, row.html);
    }
}

TEST_F(MimeImport, MessagesRefused) {
    // Files that hold nothing to import: "nothing to import" and the reason,
    // nothing set (no status of a broken record structure: no record was made).
    struct row {
        std::string text, logged;
    } rows[] = {
        {"", "the file is empty"},
        {"\n\r\n \t\n\n", "the file holds only blank lines"},
        {"From MAILER-DAEMON Mon Jul  1 12:00:00 2024\n\n", "it holds no message"},
        {"hello, this is no message\n", "it does not begin with a message's header fields"},
        {"From MAILER-DAEMON Mon Jul  1 12:00:00 2024\nSubject: one part\nContent-Type: multipart/mixed\n\nhello\n",
         "its multipart content type names no boundary"},
        {"Subject: lost\nContent-Type: multipart/mixed; boundary=b\n\n--other\nhello\n",
         "no line of it opens a part of its multipart boundary"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.logged);
        log.clear();
        const auto [status, note] = Import(r.text);
        EXPECT_EQ(status, kUnusable);
        EXPECT_TRUE(log.contains("is not imported: " + r.logged)) << r.logged;
        EXPECT_FALSE(NSFItemIsPresent(note, "Body", 4));
        EXPECT_FALSE(NSFItemIsPresent(note, "Subject", 7)) << "nothing set before the message is known";
    }
    // A line beyond the reader's limit is cut and logged; the import goes on.
    log.clear();
    std::string text = kMessage;
    text.insert(text.find(">From the start"), std::string(70000, 'x') + "\n");
    EXPECT_EQ(Import(text).first, 0);
    EXPECT_TRUE(log.contains("was cut"));
    // A note with a Body already, a path outside every folder, a missing file.
    NOTEHANDLE full = Import(kMessage).second;
    const std::string path = data.file("tmp/message1.mbox");
    EXPECT_EQ(ImportMIMEFile(session.get(), db, full, path.c_str(), 0), kItemExists);
    EXPECT_EQ(ImportMIMEFile(session.get(), db, full, "/etc/passwd", 0), kBadPath);
    NOTEHANDLE empty = Message({});
    EXPECT_EQ(ImportMIMEFile(session.get(), db, empty, data.file("tmp/missing.mbox").c_str(), 0), 275);
    // A folder opens but cannot be read: the file cannot be read, not an empty one.
    std::filesystem::create_directories(data.file("tmp/folder.eml"));
    std::string reason;
    EXPECT_EQ(ImportMIMEFile(session.get(), db, empty, data.file("tmp/folder.eml").c_str(), 0, &reason), 275);
    EXPECT_EQ(reason, "it is a folder, not a file");
    EXPECT_FALSE(NSFItemIsPresent(empty, "Body", 4));
    EXPECT_EQ(ImportMIMEFile(session.get(), db, empty, "", 0), kNotFound);
}

}  // namespace
}  // namespace tolvo::test

namespace tolvo::test {
namespace {

// A picture that shows an image resource of the name (this database).
void ResourcePicture(RichText& rt, const std::string& name) {
    CDRESOURCE r{};
    r.Type = 3;
    r.ResourceClass = CDRESOURCE_CLASS_IMAGE;
    r.Length1 = (WORD)name.size();
    std::string tail(8, '\0');
    tail += name;
    rt.pardef().pabref(1).graphic().record(SIG_CD_HREF, _CDRESOURCE, &r, sizeof r, tail).text("t");
}

TEST_F(MimeParts, ImageResourceParts) {
    RichText image;
    image.image(CDIMAGETYPE_GIF, 1, 1, GifBytes());
    FxChain chain(image);
    record_storage* graphic = chain.first();
    while (graphic && graphic->record_type != SIG_CD_GRAPHIC) graphic = graphic->next;
    ASSERT_NE(graphic, nullptr);
    for (const char* name : {"picture.GIF.png", "logo.png", "plain"})
        ASSERT_EQ(GenerateImageResourceFromCDRecords(name, graphic, db, TRUE), 0) << name;
    RichText body = Agenda();
    for (const char* name : {"picture.GIF.png", "logo.png", "logo.png", "x.svg", "img/plain|alias", "plain"})
        ResourcePicture(body, name);
    OrvekRTItem* item = Note({Text("Subject", "Resources")}, body);
    const std::string gifMd5 = "c2196de8ba412c60c22ab491af7b1409";

    // A file run writes each resource once, however often the body shows it
    // (one Content-ID, one part); the kind comes from the name (".gif"
    // before ".png", none: gif); ".svg" gives no part.
    const std::string resources = Export(item, "resources.eml");
    const std::string read = Mail(resources);
    EXPECT_EQ(Count(read, "inline picture.GIF.png image/gif " + gifMd5), 1u) << read;
    EXPECT_EQ(Count(read, "inline logo.png image/png " + gifMd5), 1u) << read;
    EXPECT_EQ(Count(read, "inline plain image/gif " + gifMd5), 1u) << read;
    EXPECT_EQ(read.find("svg"), std::string::npos) << read;
    // a resource found nowhere: its part without bytes (a native run has none)
    EXPECT_EQ(Count(read, "inline img_plain image/gif d41d8cd98f00b204e9800998ecf8427e"), 1u) << read;
    // The mail package's older policy reads the same parts, types, ids and bytes.
    const std::string policies = BothPolicies(resources);
    for (const std::string policy : {"default ", "compat32 "}) {
        SCOPED_TRACE(policy);
        for (const std::string& part : {"image/gif picture.GIF.png " + gifMd5, "image/png logo.png " + gifMd5,
                                       "image/gif plain " + gifMd5,
                                       std::string("image/gif img_plain d41d8cd98f00b204e9800998ecf8427e")})
            EXPECT_EQ(Count(policies, policy + part + "\n"), 1u) << part << "\n" << policies;
        EXPECT_EQ(Count(policies, policy + "image/"), 4u) << policies;
        EXPECT_EQ(policies.find(policy + "stray"), std::string::npos) << policies;
    }

    // A native run gives each resource one part.
    std::string props(64, '\0');
    ConvertToMIME(item, "Parts", nullptr, nullptr, "HTML", props.data(), 0, nullptr, 0, nullptr, 0, nullptr);
    ASSERT_EQ(item->last_status, 0);
    WORD status = 9;
    mime_image_info* list = ExtractMimeImages(item->note_handle, "Parts", nullptr, 0, &status, session.get());
    EXPECT_EQ(status, 0);
    std::vector<std::string> ids;
    for (mime_image_info* i = list; i; i = i->next) {
        ids.push_back(i->content_id ? i->content_id : "");
        EXPECT_EQ(std::string((char*)i->data, i->length), GifText());
    }
    FreeMimeImages(list);
    EXPECT_EQ(ids, (std::vector<std::string>{"picture.GIF.png", "logo.png", "plain"}));
    // and as a message, under both policies and both strict parsers
    const std::string native = data.file("tmp/resources-native.eml");
    FILE* out = fopen(native.c_str(), "wb");
    ASSERT_TRUE(out);
    EXPECT_EQ(ExportMimePartsToFile(session.get(), item->note_handle, "Parts", out, 0), 0);
    fclose(out);
    const std::string nativeRead = Mail(native);
    const std::string nativePolicies = BothPolicies(native);
    // the three resource parts, each once, under both policies, nothing stray
    const auto threeResources = [&](const std::string& policies) {
        for (const std::string policy : {"default ", "compat32 "}) {
            SCOPED_TRACE(policy);
            for (const std::string& part :
                 {"image/gif picture.GIF.png " + gifMd5, "image/png logo.png " + gifMd5, "image/gif plain " + gifMd5})
                EXPECT_EQ(Count(policies, policy + part + "\n"), 1u) << part << "\n" << policies;
            EXPECT_EQ(Count(policies, policy + "image/"), 3u) << policies;
            EXPECT_EQ(policies.find(policy + "stray"), std::string::npos) << policies;
        }
    };
    threeResources(nativePolicies);

    // A text run handing its text to a callback: the same three parts.
    static std::string handed;
    handed.clear();
    std::vector<char> buffer(65000, '\0');
    DWORD capacity = (DWORD)buffer.size();
    GenerateMIMEForRTItem(item, 0, nullptr, nullptr, "HTML", props.data(), 0, nullptr, 0, buffer.data(), &capacity,
                          [](OrvekRTChunk*, const char* text, WORD length) -> WORD {
                              handed.append(text, length);
                              return 0;
                          },
                          nullptr, nullptr, nullptr);
    EXPECT_EQ(item->last_status, 0);
    const std::string textRun = data.file("tmp/resources-text.eml");
    std::ofstream(textRun, std::ios::binary) << handed;
    Mail(textRun);
    const std::string textPolicies = BothPolicies(textRun);
    threeResources(textPolicies);

    // A resource of another database, whose file is named beyond ASCII: by
    // "ResourcePath=" in the property string or by the note's "$SourceDbPath"
    // (its server part dropped), both the engine's LMBCS, opened by the
    // file system's name; without either, this database's, which has none.
    const std::string far = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x98\x80.nsf";
    ASSERT_EQ(VadavDbCreate(far.c_str(), "Far", nullptr, ACL_LEVEL_MANAGER), 0);
    DBHANDLE farDb = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen(far.c_str(), &farDb), 0);
    ASSERT_EQ(GenerateImageResourceFromCDRecords("far.png", graphic, farDb, TRUE), 0);
    NSFDbClose(farDb);
    RichText farBody = Agenda();
    ResourcePicture(farBody, "far.png");
    const struct {
        const char* name;
        std::vector<Stored> stored;
        std::string props, md5;
    } rows[] = {
        {"by option", {Text("Subject", "By option")}, "ResourcePath='" + Lmbcs(far) + "'", gifMd5},
        {"by the note", {Text("Subject", "By the note"), Text("$SourceDbPath", "Videda01!!" + far)}, "", gifMd5},
        {"here", {Text("Subject", "Here")}, "", "d41d8cd98f00b204e9800998ecf8427e"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string mail = Mail(Export(Note(row.stored, farBody), std::string(row.name) + ".eml", row.props));
        EXPECT_EQ(Count(mail, "inline far.png image/png " + row.md5), 1u) << mail;
    }
}

}  // namespace
}  // namespace tolvo::test

namespace tolvo::test {
namespace {

TEST_F(MimeExport, CalendarHtmlAlternative) {
    RichText body = Agenda();
    body.pardef().pabref(1).image(1, 16, 8, GifBytes());
    const std::vector<Stored> meeting = {Text("Form", "Notice"), Text("Subject", "Plan"),
                                         Time("StartDateTime", 2024, 7, 1, 12, 0, 5, 1),
                                         Time("EndDateTime", 2024, 7, 1, 13, 0, 5, 1)};
    // Without the calendar option A: no alternative, the related level still closed.
    OrvekRTItem* plain = Note(meeting, body);
    const std::string without = Mail(Export(plain, "meeting.eml"));
    EXPECT_EQ(Count(without, "text/html"), 1u) << without;
    EXPECT_NE(without.find(" text/calendar\n"), std::string::npos) << without;

    // With it, with and without a picture: the part the description points at
    // is there, in a related level opened for it when nothing else opens one.
    OSSetEnvironmentVariable("BRUNDCalendarOptions", "A");
    OrvekRTItem* item = Note(meeting, body);
    OrvekRTItem* bare = Note(meeting);
    std::string id;
    for (OrvekRTItem* each : {item, bare}) {
        SCOPED_TRACE(each == item ? "with a picture" : "without pictures");
        const std::string path = Export(each, each == item ? "altrep.eml" : "altrep-bare.eml");
        const std::string read = Mail(path);
        const std::string text = FileText(path);
        const size_t at = text.find("Content-ID: <FFF_");
        ASSERT_NE(at, std::string::npos) << text;
        const std::string found = text.substr(at + 13, text.find('>', at) - at - 13);
        EXPECT_EQ(found.rfind("FFF_", 0), 0u);
        EXPECT_NE(found.find('@'), std::string::npos) << found;
        // the calendar's description points at it as a cid: URL; the part is one of the related level
        EXPECT_NE(text.find("ALTREP=\"cid:" + found + "\""), std::string::npos) << text;
        EXPECT_EQ(Count(text, "Content-ID: <" + found + ">"), 1u) << text;
        EXPECT_EQ(Count(read, " text/html"), 2u) << read;  // the alternative level's and the related level's
        EXPECT_NE(read.find(" multipart/related\n"), std::string::npos) << read;
        // a debugging line, not logged at the default debug level
        EXPECT_FALSE(log.contains("DBG altrep="));
        if (each == item) id = found;
    }
    OSSetEnvironmentVariable("BRUNDCalendarOptions", "");

    // The native run stores it too, as a body part with its Content-ID.
    std::string props(64, '\0');
    OSSetEnvironmentVariable("BRUNDCalendarOptions", "A");
    ConvertToMIME(item, "Native", nullptr, nullptr, "HTML", props.data(), 0, nullptr, 0, nullptr, 0, nullptr);
    OSSetEnvironmentVariable("BRUNDCalendarOptions", "");
    ASSERT_EQ(item->last_status, 0);
    const std::string stored = data.file("tmp/altrep-native.eml");
    {
        FILE* file = fopen(stored.c_str(), "wb");
        ASSERT_TRUE(file);
        EXPECT_EQ(ExportMimePartsToFile(session.get(), item->note_handle, "Native", file, 0), 0);
        fclose(file);
    }
    Mail(stored);
    EXPECT_EQ(Count(FileText(stored), "Content-ID: <" + id + ">"), 1u) << FileText(stored);
}

}  // namespace
}  // namespace tolvo::test
