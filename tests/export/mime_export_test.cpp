// The MIME writer: messages written to files, text buffers and the note's
// own MIME parts, stored values that would break a message, and every file
// read by two independent mail parsers (tests/export/mime_check.sh).
#include <stdlib.h>

#include <map>
#include <set>
#include <sstream>

#include <vadav/attach.h>
#include <vadav/search.h>

#include "attach/streams.h"
#include "base/status.h"
#include "child_process.h"
#include "export/mime_internal.h"
#include "admin_fixture.h"
#include "mime_fixture.h"
#include "attach/files.h"
#include "host_setup.h"
#include "session/caches.h"
#include "json_strict.h"
#include "sample_data.h"

namespace tolvo::test {
namespace {

TEST_F(MimeExport, HostileStoredValues) {
    // Item dumps: one header line per item, nothing a value can add.
    OrvekRTItem* dumped = Note({Text("X_Note", "a\r\nBcc: v@x"), Text("Tags", "Grüße")});
    FILE* file = tmpfile();
    ASSERT_TRUE(file);
    EXPECT_EQ(DumpFieldsToMIME(dumped->note_handle, file), 0);
    const std::string dump = ReadFile(file);
    fclose(file);
    EXPECT_EQ(dump.rfind("X-Note: a  Bcc: v@x\n", 0), 0u) << dump;
    EXPECT_EQ(dump.find("\nBcc:"), std::string::npos) << dump;
    EXPECT_NE(dump.find("X-Vadav-Item: =?UTF-8?B?R3LDvMOfZQ==?=;\n name=Tags\n"), std::string::npos) << dump;

    // Attachment names: the last path component, encoded words for what
    // a quoted parameter cannot carry.
    struct named {
        std::string display, raw, parsed;
    } names[] = {
        {"été.pdf", "filename=\"=?UTF-8?B?w6l0w6kucGRm?=\"", "attachment été.pdf"},
        {"a\"b.pdf", "filename=\"=?UTF-8?B?YSJiLnBkZg==?=\"", "attachment a\"b.pdf"},
        {"..\\..\\x.exe", "filename=\"x.exe\"", "attachment x.exe"},
        {"../../y.pdf", "filename=\"y.pdf\"", "attachment y.pdf"},
    };
    RichText body = Agenda();
    std::vector<std::pair<std::string, std::string>> files;
    for (size_t i = 0; i < std::size(names); i++) {
        const std::string internal = "file" + std::to_string(i) + ".bin";
        body.pardef().pabref(1).hotspotBegin(HOTSPOTREC_TYPE_FILE, 0, Names(internal, Lmbcs(names[i].display)));
        body.text(internal).hotspotEnd();
        files.push_back({internal, "contents " + std::to_string(i)});
    }
    const std::string path = Export(NoteWithFiles({Text("Subject", "Files")}, body, files), "files.eml");
    const std::string raw = FileText(path);
    const std::string read = Mail(path);
    for (const named& n : names) {
        EXPECT_NE(raw.find(n.raw), std::string::npos) << n.display << "\n" << raw;
        EXPECT_NE(read.find(n.parsed + " "), std::string::npos) << n.display << "\n" << read;
    }

    // Body text that reads as a delimiter, or a line no mail carries.
    OrvekRTItem* plain = Note({Text("Subject", "Plain")});
    const std::string plainRead = Mail(Export(plain, "plain.eml"));
    ORIGINATORID oid{};
    NSFNoteGetInfo(plain->note_handle, _NOTE_OID, &oid);
    char tail[17];
    snprintf(tail, sizeof tail, "%08X%08X", (unsigned)oid.Note.Innards[1], (unsigned)oid.Note.Innards[0]);
    // The boundary holds the note's own id: a second item of a note carries
    // the delimiter line of its own message.
    OrvekRTItem* tricky = Note({Text("Subject", "Plain")});
    NSFNoteGetInfo(tricky->note_handle, _NOTE_OID, &oid);
    snprintf(tail, sizeof tail, "%08X%08X", (unsigned)oid.Note.Innards[1], (unsigned)oid.Note.Innards[0]);
    RichText own;
    own.pardef().pabref(1).htmlBegin().text(std::string("\n--=_alt1 ") + tail + "_--\n").htmlEnd();
    ASSERT_EQ(own.appendTo(tricky->note_handle, "Body2"), 0);
    ASSERT_EQ(NSFNoteUpdate(tricky->note_handle, 0), 0);
    OrvekRTItem second(session.get());
    ASSERT_EQ(second.ConnectBackend(tricky->note_handle, "Body2", 1), 0);
    const std::string trickyPath = Export(&second, "delimiter.eml");
    const std::string trickyRaw = FileText(trickyPath);
    EXPECT_NE(trickyRaw.find("Content-Transfer-Encoding: quoted-printable"), std::string::npos) << trickyRaw;
    EXPECT_NE(trickyRaw.find(std::string("--=3D_alt1 ") + tail + "_--"), std::string::npos) << trickyRaw;
    const std::string trickyRead = Mail(trickyPath);
    EXPECT_EQ(Count(trickyRead, "tree "), Count(plainRead, "tree ")) << trickyRead << plainRead;

    RichText longLine;
    longLine.pardef().pabref(1).text(std::string(5000, 'x'));
    const std::string longPath = Export(Note({Text("Subject", "Long")}, longLine), "long.eml");
    const std::string longRaw = FileText(longPath);
    EXPECT_LE(LongestLine(longRaw), 998u);
    EXPECT_NE(longRaw.find("Content-Transfer-Encoding: quoted-printable"), std::string::npos);
    // Decoded, the paragraph is whole (the renderer's own line ends aside).
    std::string longRead = Mail(longPath, true);
    for (size_t at; (at = longRead.find("\\n")) != std::string::npos;) longRead.erase(at, 2);
    EXPECT_NE(longRead.find(std::string(">") + std::string(5000, 'x') + "<"), std::string::npos) << longRead;

    // A body line that an mbox reader would take for a new message.
    RichText from;
    from.pardef().pabref(1).htmlBegin().text("\nFrom here\n").htmlEnd();
    const std::string mbox = Export(Note({Text("Subject", "Quoted")}, from), "quoted.mbox");
    const std::string mboxRaw = FileText(mbox);
    EXPECT_EQ(mboxRaw.rfind("From MAILER-DAEMON ", 0), 0u) << mboxRaw;
    EXPECT_EQ(Count(mboxRaw, "\nFrom "), 0u) << mboxRaw;
    EXPECT_NE(mboxRaw.find(">From here"), std::string::npos) << mboxRaw;
    EXPECT_NE(Mail(mbox).find("mbox 1\n"), std::string::npos);
}

// Header values fold as RFC 5322 and RFC 2047 ask: no header line passes 76
// characters and both parsers read the value back whole.
TEST_F(MimeExport, LongHeadersFold) {
    std::string cjk, words;
    for (int i = 0; i < 330; i++) cjk += i % 2 ? "京" : "東";
    for (int i = 0; i < 60; i++) words += "Grüße € ";
    const std::string subjects[] = {cjk, words, std::string(2000, 'x'), "short"};
    int n = 0;
    for (const std::string& subject : subjects) {
        SCOPED_TRACE(subject.substr(0, 12));
        const std::string path = Export(Note({Text("Subject", subject)}), "long" + std::to_string(n++) + ".eml");
        const std::string raw = FileText(path);
        LfText(path);  // every line of a message file ends in CR LF
        EXPECT_LE(LongestLine(raw.substr(0, raw.find("\r\n\r\n"))), 76u) << raw.substr(0, 400);
        const std::string& expected = subject;
        const std::string read = Mail(path);
        const size_t at = read.find("subject ");
        ASSERT_NE(at, std::string::npos) << read;
        EXPECT_TRUE(read.substr(at + 8, read.find('\n', at) - at - 8) == expected) << read.substr(at, 60);
    }
}

// Every cid: of a message names a part it carries: an attachment's icon is
// the part "ATTIMG_n" with AttachmentLinks=Yes and is not shown without it.
TEST_F(MimeExport, EveryCidNamesACarriedPart) {
    RichText body = Agenda();
    body.pardef().pabref(1).image(1, 16, 8, GifBytes());
    for (const char* name : {"a.txt", "b.txt"}) {
        body.pardef().pabref(1).hotspotBegin(HOTSPOTREC_TYPE_FILE, 0, Names(name, name));
        body.image(1, 23, 32, GifBytes()).text(name).hotspotEnd();
    }
    // the table-of-contents icon a thread map shows (here by pass-through)
    body.pardef().pabref(1).htmlBegin().text("<img src=\"cid:_a_tocicon\" alt=\"\">").htmlEnd();
    OrvekRTItem* item =
        NoteWithFiles({Text("Subject", "Icons")}, body, {{"a.txt", "Grüße a"}, {"b.txt", "東京 b"}});
    const struct {
        const char* props;
        size_t icons;
    } rows[] = {{"", 0}, {"AttachmentLinks=Yes", 2}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.props);
        const std::string path = Export(item, std::string("icons") + std::to_string(row.icons) + ".eml", row.props);
        EXPECT_EQ(Uncarried(path), std::vector<std::string>{}) << FileText(path);
        const std::string read = Mail(path, true);
        EXPECT_EQ(Count(read, "inline ATTIMG_"), row.icons) << read;
        EXPECT_EQ(Count(read, "cid:ATTIMG_"), row.icons) << read;
        EXPECT_EQ(Count(read, "attachment "), 2u) << read;
    }
}

// A web archive's page carries its markup exactly: line ends go only where
// they leave it as it was, and a line with no such place runs on (past the
// message's limit the part is quoted-printable). Each page is compared with
// the same page rendered without line breaking (the renderer's own line ends
// in both), and passes the HTML checker.
// The collapse twisty's part goes with a message whose HTML names it as
// "cid:_a_collapse", once however many sections there are; a message whose
// twisties are the server's icons has none. (A picture opens the related
// level the image parts go in.)
TEST_F(MimeExport, CollapseTwistyPartOnce) {
    RichText rt;
    const Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, ';'};
    rt.pardef().pabref(1).text("Three sections and a picture ").image(CDIMAGETYPE_GIF, 1, 1, gif);
    for (const char* title : {"One", "Two", "Three"}) {
        rt.hotspotBegin(HOTSPOTREC_TYPE_V4_SECTION, 0, {}, SIG_CD_V4HOTSPOTBEGIN)
            .raw(SIG_CD_BAR, SectionBar(0x2, Font(), title));
        rt.para().pabref(1).text("Inside.").hotspotEnd(SIG_CD_V4HOTSPOTEND);
    }
    const struct {
        const char* html;
        size_t parts;
    } rows[] = {
        {"BrundLinksSections=No SectionsInCSS=Yes CollapseGraphic=cid:_a_collapse", 1},
        {"BrundLinksSections=No SectionsInCSS=Yes", 0},
        {"", 0},
    };
    int n = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.html);
        OrvekRTItem* item = Note({Text("Subject", "Sections")}, rt);
        const std::string path = data.file("tmp/sections" + std::to_string(++n) + ".eml");
        std::vector<char> props(64, '\0');
        ExportToMIME(item, path.c_str(), nullptr, nullptr, "HTML", props.data(), 0, r.html, 0, nullptr);
        EXPECT_EQ(item->last_status, 0);
        const std::string read = Mail(path, true);
        EXPECT_EQ(Count(read, "inline _a_collapse image/gif"), r.parts) << read;
        EXPECT_EQ(Count(read, "cid:_a_collapse"), r.parts ? 3u : 0u) << read;
    }
}

TEST_F(MimeExport, WebArchiveLinesKeepTheMarkup) {
    const std::string word(300, 'u');
    const struct {
        const char* name;
        std::string html;
        bool encoded;
    } cases[] = {
        {"blank only in a value", "<p><a title=\"" + word + " " + word + "\" href=\"x\">link</a></p>", false},
        {"tags without blanks", "<p>" + [] {
             std::string run;
             for (int n = 0; n < 120; n++) run += "<b>x</b><i>y</i>";
             return run;
         }() + "</p>", false},
        {"no place in 998 bytes", "<p><a href=\"https://example.org/" + std::string(1500, 'v') + "\">far</a></p>", true},
        {"style values", "<p>" + [] {
             std::string run;
             for (int n = 0; n < 40; n++) run += "<span style=\"font-size:10pt;color:rgb(0,0,0)\">w</span>";
             return run;
         }() + "</p>", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RichText body;
        body.pardef().pabref(1).htmlBegin().text(c.html).htmlEnd();
        OrvekRTItem* item = Note({Text("Subject", "Lines")}, body);
        const std::string stem = "lines" + std::to_string(++n);
        const std::string broken = Export(item, stem + ".mht"), whole = Export(item, stem + "-whole.mht", "MaxLineLength='zero'");
        const std::string raw = FileText(broken);
        EXPECT_LE(LongestLine(raw), 998u);
        EXPECT_EQ(raw.find("Content-Transfer-Encoding: quoted-printable") != std::string::npos, c.encoded) << raw;
        const std::string part = HtmlPart(broken), page = HtmlPart(whole);
        std::string flat = page;
        flat.erase(std::remove(flat.begin(), flat.end(), '\n'), flat.end());
        ASSERT_NE(flat.find(c.html), std::string::npos) << page;
        EXPECT_EQ(OnlyHarmlessLineEnds(part, page), "") << part;
        const std::string file = data.file("tmp/" + stem + ".html");
        // the part is the body's markup: checked inside a document
        std::ofstream(file, std::ios::binary) << "<!DOCTYPE html><html><head><title>t</title></head><body>" << part
                                              << "</body></html>";
        EXPECT_EQ(system(("bash '" + SourceDir() + "/scripts/check-html.sh' '" + file + "'").c_str()), 0) << part;
    }
}

TEST_F(MimeExport, OptionsAndHeaders) {
    RichText body = Agenda();
    std::string props(128, '\0');
    // The From line: default, named, or none; a header needs no name to be safe.
    OrvekRTItem* item = Note({Text("Subject", "Grüße aus Köln")}, body);
    std::string read = Mail(Export(item, "default.eml"));
    EXPECT_NE(read.find("subject Grüße aus Köln\n"), std::string::npos) << read;
    EXPECT_NE(read.find("\ndate "), std::string::npos) << read;
    const std::string defaultText = LfText(data.file("tmp/default.eml"));
    char first[64];
    snprintf(first, sizeof first, "From: \"Generated by Korbane Tolvo %.2f\"\n", Version);
    EXPECT_EQ(defaultText.rfind(first, 0), 0u) << defaultText;
    EXPECT_EQ(LfText(Export(item, "nofrom.eml", "ExpFrom=")).rfind("Subject: ", 0), 0u);
    EXPECT_NE(LfText(Export(item, "from.eml", "ExpFrom='Sales Team <s@x.org>\r\nBcc: v@x'"))
                  .find("From: Sales Team <s@x.org>  Bcc: v@x\n"),
              std::string::npos);
    // A name beyond ASCII (options are LMBCS) is encoded words; its address stays readable.
    EXPECT_EQ(LfText(Export(item, "named.eml", TextToLMBCS("ExpFrom='\"Grüße Team\" <g@x.org>'")))
                  .rfind("From: =?UTF-8?B?R3LDvMOfZSBUZWFt?= <g@x.org>\n", 0),
              0u);

    // The Bcc list the directory look-ups left (LMBCS names) is written in UTF-8, once.
    std::vector<char> space(NAMESPACE_AREA_OFFSET + NAMESPACE_AREA_SIZE, '\0');
    session->SetQXNameSpace(space.data());
    const std::string listed = "," + TextToLMBCS("Jürgen Öz/Acme");
    memcpy(space.data() + NAMESPACE_AREA_OFFSET, listed.c_str(), listed.size() + 1);
    EXPECT_NE(LfText(Export(item, "bcc.eml")).find("\nBcc: =?UTF-8?B?SsO8cmdlbiDDlnovQWNtZQ==?=\n"), std::string::npos);
    EXPECT_EQ(LfText(Export(item, "bcc2.eml")).find("\nBcc:"), std::string::npos);
    session->UnsetQXNameSpace();

    // A charset option makes the HTML part quoted-printable and says so in the options.
    char options[128] = "charset=utf-8";
    const std::string utf8 = data.file("tmp/utf8.eml");
    ExportToMIME(item, utf8.c_str(), nullptr, nullptr, "HTML", options, 0, nullptr, 0, nullptr);
    EXPECT_STREQ(options, "charset=utf-8 ContentTransferEncoding='quoted-printable' ");
    EXPECT_NE(LfText(utf8).find("Content-type: text/html; charset=\"utf-8\"\nContent-Transfer-Encoding: "
                                  "quoted-printable\n"),
              std::string::npos);
    Mail(utf8);

    // An empty name is export.mht in the temporary directory; a path outside
    // the output folders, or an existing file, is refused and nothing is written.
    std::string none(64, '\0');
    ExportToMIME(item, "", nullptr, nullptr, "HTML", none.data(), 0, nullptr, 0, nullptr);
    EXPECT_EQ(item->last_status, 0);
    Mail(data.file("tmp/export.mht"));
    for (const std::string& refused : {data.file("elsewhere.eml"), data.file("tmp/export.mht")}) {
        ExportToMIME(item, refused.c_str(), nullptr, nullptr, "HTML", none.data(), 0, nullptr, 0, nullptr);
        EXPECT_EQ(item->last_status, kItemNotFound) << refused;
        EXPECT_EQ(item->error_detail, kClassExport);
        item->last_status = 0;
    }
    EXPECT_FALSE(std::filesystem::exists(data.file("elsewhere.eml")));
    EXPECT_FALSE(NSFItemIsPresent(item->note_handle, "$NoteHasNativeMIME", 17));
}

// The text a text run left in the session cache "ActOnText", as the file a caller makes of it.
std::string CachedMessage(LSXLsiSession* session, OrvekRTItem* item, const std::string& path) {
    FILE* out = fopen(path.c_str(), "wb");
    EXPECT_TRUE(out);
    if (!out) return "";
    EXPECT_EQ(ExportFromCache(session, item->note_handle, out, CACHE_ACTONTEXT), 0);
    fclose(out);
    return FileText(path);
}

std::string Base64Of(const Bytes& bytes) {
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const unsigned n = bytes[i] << 16 | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0) |
                           (i + 2 < bytes.size() ? bytes[i + 2] : 0);
        out += kDigits[n >> 18 & 63];
        out += kDigits[n >> 12 & 63];
        out += i + 1 < bytes.size() ? kDigits[n >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? kDigits[n & 63] : '=';
    }
    return out;
}

std::string WithoutLineEnds(std::string text) {
    text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }), text.end());
    return text;
}

TEST_F(MimeExport, EnvelopeForm) {
    // The item holds a message of its own; the envelope carries it whole.
    RichText body;
    body.pardef().pabref(1).text("From: sender@example.org").para().text(Lmbcs("Subject: Inner Grüße")).para().para().text(
        Lmbcs("Hello inside, Grüße € 東京 😀"));
    OrvekRTItem* item = Note({Text("Subject", "Journal")}, body);
    const std::string report = "Sender: sender@example.org\r\nRecipients: clerk@example.org\r\n";
    ASSERT_GT(session->CopyToCachedStuff((DWORD)report.size(), "JournalHeader", report.data(), 0), 0u);

    struct row {
        const char* option;
        const char* mixed;
        bool typed;
    } rows[] = {{"Envelope=1", "=_mixenv ", true}, {"Envelope=7", "=_mixenv ", false}, {"Envelope=x", "=_alt1 ", true}};
    for (const row& r : rows) {
        const std::string path = data.file(std::string("tmp/envelope-") + (r.option + 9) + ".eml");
        std::string props = r.option;
        props.resize(props.size() + 64, '\0');
        ExportToMIME(item, path.c_str(), nullptr, "Content-Type: text/plain; charset=us-ascii", "HTML",
                     props.data(), 0, nullptr, 0, nullptr);
        EXPECT_EQ(item->last_status, 0) << r.option;
        const std::string raw = LfText(path);
        const std::string read = Mail(path);
        EXPECT_NE(raw.find(std::string("boundary=\"") + r.mixed), std::string::npos) << raw;
        if (!strstr(r.mixed, "env")) {
            // no envelope: the ordinary message of the item
            EXPECT_EQ(raw.find("X-MS-Journal-Report"), std::string::npos) << raw;
            continue;
        }
        EXPECT_EQ(Count(raw, "Content-type: multipart/mixed;"), 1u) << raw;
        EXPECT_EQ(raw.find("type=\"message/rfc822\"") != std::string::npos, r.typed) << raw;
        EXPECT_NE(raw.find("MIME-Version: 1.0\nX-MS-Journal-Report: \nKeywords: \nContent-type: "), std::string::npos)
            << raw;
        EXPECT_EQ(Count(raw, "This is a multipart message in MIME format."), 1u) << raw;
        EXPECT_NE(raw.find("\nContent-Type: text/plain; charset=us-ascii\n\nSender: sender@example.org\n"
                           "Recipients: clerk@example.org\n"),
                  std::string::npos)
            << raw;
        EXPECT_NE(raw.find("Content-type: message/rfc822\n\n"), std::string::npos) << raw;
        EXPECT_NE(read.find("subject Journal\n"), std::string::npos) << read;
        EXPECT_NE(read.find("tree 0 multipart/mixed\ntree 1 text/plain\ntree 1 message/rfc822\ntree 2 text/plain\n"),
                  std::string::npos)
            << read;
        // the item's own headers, its words in UTF-8 said so, converted once
        EXPECT_NE(raw.find("Subject: " + MimeEncodedWords("Inner Grüße")), std::string::npos) << raw;
        EXPECT_NE(raw.find("Content-Type: text/plain; charset=\"utf-8\"\nContent-Transfer-Encoding: "
                           "quoted-printable\n\nHello inside, Gr=C3=BC=C3=9Fe =E2=82=AC =E6=9D=B1=E4=BA=AC =F0=9F=98=80"),
                  std::string::npos)
            << raw;
        EXPECT_EQ(raw.find("=_relenv"), std::string::npos) << raw;
    }
    // Text that is no message gets the note's headers.
    RichText words;
    words.pardef().pabref(1).text(Lmbcs("Grüße € 東京 😀"));
    OrvekRTItem* plain = Note({Text("Subject", "Journal")}, words);
    const std::string wrapped = data.file("tmp/envelope-words.eml");
    std::string options = "Envelope=2";
    options.resize(options.size() + 64, '\0');
    ExportToMIME(plain, wrapped.c_str(), nullptr, nullptr, "HTML", options.data(), 0, nullptr, 0, nullptr);
    ASSERT_EQ(plain->last_status, 0);
    EXPECT_NE(Mail(wrapped).find("tree 1 message/rfc822\ntree 2 text/plain\n"), std::string::npos);
    EXPECT_NE(LfText(wrapped).find("Content-type: message/rfc822\n\nSubject: Journal\nDate: "), std::string::npos)
        << LfText(wrapped);
    EXPECT_NE(LfText(wrapped).find("\n\nGr=C3=BC=C3=9Fe =E2=82=AC =E6=9D=B1=E4=BA=AC =F0=9F=98=80"),
              std::string::npos)
        << LfText(wrapped);

    // A text run: one outer header with its preamble, one opening delimiter, no journal part.
    std::vector<char> buffer(4096, '\0');
    DWORD capacity = (DWORD)buffer.size();
    std::string props = "Envelope=1";
    props.resize(props.size() + 64, '\0');
    GenerateMIMEForRTItem(item, 0, nullptr, nullptr, "HTML", props.data(), 0, nullptr, 0, buffer.data(), &capacity,
                          nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(item->last_status, 0);
    const std::string path = data.file("tmp/envelope-text.eml");
    const std::string raw = CachedMessage(session.get(), item, path);
    EXPECT_EQ(Count(raw, "Content-type: multipart/mixed;"), 1u) << raw;
    EXPECT_EQ(Count(raw, "This is a multipart message in MIME format."), 1u) << raw;
    EXPECT_EQ(raw.find("Recipients:"), std::string::npos) << raw;
    EXPECT_NE(Mail(path).find("tree 0 multipart/mixed\ntree 1 message/rfc822\n"), std::string::npos);

    // The note's own parts: the same message when written out again.
    props = "Envelope=2";
    props.resize(props.size() + 64, '\0');
    ConvertToMIME(item, "Journal", nullptr, "Content-Type: text/plain; charset=us-ascii", "HTML", props.data(), 0,
                  nullptr, 0, nullptr, 0, nullptr);
    ASSERT_EQ(item->last_status, 0);
    const std::string stored = data.file("tmp/envelope-native.eml");
    FILE* file = fopen(stored.c_str(), "wb");
    ASSERT_TRUE(file);
    EXPECT_EQ(ExportMimePartsToFile(session.get(), item->note_handle, "Journal", file, 0), 0);
    fclose(file);
    const std::string read = Mail(stored);
    EXPECT_NE(read.find("tree 0 multipart/mixed\ntree 1 text/plain\ntree 1 message/rfc822\ntree 2 text/plain\n"),
              std::string::npos)
        << read << FileText(stored);
    EXPECT_NE(FileText(stored).find("Recipients: clerk@example.org"), std::string::npos);
}

TEST_F(MimeExport, JsonTree) {
    RichText body = Agenda();
    body.pardef().pabref(1).hotspotBegin(HOTSPOTREC_TYPE_FILE, 0, Names("notes.txt", "notes.txt"));
    body.text("notes").hotspotEnd();
    body.pardef().pabref(1).image(1, 16, 8, GifBytes());
    OrvekRTItem* item = NoteWithFiles({Text("Subject", "Tree"), Text("Form", "Memo")}, body,
                                      {{"notes.txt", "the notes\n"}});
    // What a tree holds: the content types of its nodes, each part's data and the level it names.
    auto check = [&](const std::string& text, const std::string& what) {
        std::string duplicate;
        cJSON* root = ParseJSONStrictly(text, &duplicate);
        ASSERT_TRUE(root) << what << " duplicate '" << duplicate << "'\n" << text;
        EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(root, "type")), "multipart");
        const cJSON* content = cJSON_GetObjectItemCaseSensitive(root, "content");
        std::vector<std::string> types;
        std::map<std::string, const cJSON*> byType;
        for (const cJSON* node = content ? content->child : nullptr; node; node = node->next) {
            const char* type = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(node, "contentType"));
            types.push_back(std::string(type ? type : "?").substr(0, std::string(type ? type : "?").find(';')));
            byType[types.back()] = node;
        }
        EXPECT_EQ(types, (std::vector<std::string>{"multipart/mixed", "multipart/related", "multipart/alternative",
                                                   "text/html", "image/gif", "text/plain"}))
            << what << "\n" << text;
        auto member = [&](const std::string& type, const char* key) {
            const char* value = byType.count(type)
                                    ? cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(byType[type], key))
                                    : nullptr;
            return std::string(value ? value : "");
        };
        EXPECT_NE(member("text/html", "data").find("First the plan"), std::string::npos) << text;
        EXPECT_EQ(member("text/html", "contentDisposition"), "inline");
        EXPECT_EQ(member("text/html", "boundary").rfind("=_alt1 ", 0), 0u);
        EXPECT_EQ(member("multipart/alternative", "boundary"), member("image/gif", "boundary"));
        EXPECT_EQ(WithoutLineEnds(member("image/gif", "data")), Base64Of(GifBytes()));
        EXPECT_EQ(member("image/gif", "contentID").find("@LOCAL>"), member("image/gif", "contentID").size() - 7);
        EXPECT_EQ(member("text/plain", "contentDisposition"), "attachment; filename=\"notes.txt\"");
        EXPECT_EQ(WithoutLineEnds(member("text/plain", "data")), Base64Of({'t', 'h', 'e', ' ', 'n', 'o', 't', 'e', 's', '\n'}));
        EXPECT_EQ(member("text/plain", "boundary").rfind("=_mix2 ", 0), 0u);
        cJSON_Delete(root);
    };
    // A file run: the tree alone, no header lines.
    const std::string path = Export(item, "tree.json", "JSON=Yes");
    const std::string file = FileText(path);
    EXPECT_EQ(file.rfind("{", 0), 0u) << file;
    check(file, "file run");
    // A text run through the session cache.
    std::vector<char> buffer(4096, '\0');
    DWORD capacity = (DWORD)buffer.size();
    std::string props = "JSON=Yes";
    props.resize(props.size() + 64, '\0');
    GenerateMIMEForRTItem(item, 0, nullptr, nullptr, "HTML", props.data(), 0, nullptr, 0, buffer.data(), &capacity,
                          nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(item->last_status, 0);
    check(CachedMessage(session.get(), item, data.file("tmp/tree-text.json")), "text run");

    // Part headers of the caller: header lines or JSON members; anything else is refused, nothing written.
    struct headers {
        const char* html;
        const char* type;
        STATUS status;
    } given[] = {
        {"Content-Type: text/html; charset=utf-8", "text/html; charset=utf-8", 0},
        {"\"contentType\":\"text\\/html; charset=\\\"utf-8\\\"\"", "text/html; charset=\"utf-8\"", 0},
        {"\"contentType\":", nullptr, kBadArgument},
        {"\"contentType\":7", nullptr, kBadArgument},
        {"\"contentType\":\"text\\/html\"} {\"x\":\"y\"", nullptr, kBadArgument},
        {"\"contentType\":\"text\\/html\",}", nullptr, kBadArgument},
    };
    for (const headers& h : given) {
        const std::string target = data.file("tmp/given.json");
        std::filesystem::remove(target);
        props = "JSON=Yes";
        props.resize(props.size() + 64, '\0');
        ExportToMIME(item, target.c_str(), h.html, nullptr, "HTML", props.data(), 0, nullptr, 0, nullptr);
        EXPECT_EQ(item->last_status, h.status) << h.html;
        item->last_status = 0;
        if (!h.type) {
            EXPECT_FALSE(std::filesystem::exists(target)) << h.html;
            continue;
        }
        cJSON* root = ParseJSONStrictly(FileText(target));
        ASSERT_TRUE(root) << h.html;
        bool found = false;
        for (const cJSON* node = cJSON_GetObjectItemCaseSensitive(root, "content")->child; node; node = node->next)
            found |= std::string(cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(node, "contentType"))) == h.type;
        EXPECT_TRUE(found) << h.html;
        cJSON_Delete(root);
    }

    // The note's own parts stay MIME.
    props = "JSON=Yes";
    props.resize(props.size() + 64, '\0');
    ConvertToMIME(item, "MimeBody", nullptr, nullptr, "HTML", props.data(), 0, nullptr, 0, nullptr, 0, nullptr);
    EXPECT_EQ(item->last_status, 0);
    EXPECT_TRUE(NSFItemIsPresent(item->note_handle, "MimeBody", 8));
}

TEST_F(MimeExport, TextRunOfOnePart) {
    RichText body = Agenda();
    body.pardef().pabref(1).hotspotBegin(HOTSPOTREC_TYPE_FILE, 0, Names("notes.txt", "notes.txt"));
    body.text("notes").hotspotEnd();
    body.pardef().pabref(1).image(1, 16, 8, GifBytes());
    OrvekRTItem* item = NoteWithFiles({Text("Subject", "Portion"), Text("Form", "Memo")}, body,
                                      {{"notes.txt", "the notes\n"}});
    std::vector<char> buffer(4096, '\0');
    DWORD capacity = (DWORD)buffer.size();
    std::string props(64, '\0');
    GenerateMIMEForRTItem(item, 2, nullptr, "Content-Type: text/plain", "HTML", props.data(), 0, nullptr, 0,
                          buffer.data(), &capacity, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(item->last_status, 0);
    const std::string raw = CachedMessage(session.get(), item, data.file("tmp/portion.txt"));
    ORIGINATORID oid{};
    NSFNoteGetInfo(item->note_handle, _NOTE_OID, &oid);
    char tail[18];
    snprintf(tail, sizeof tail, "%08X%08X_", (unsigned)oid.Note.Innards[1], (unsigned)oid.Note.Innards[0]);
    // The header and the HTML part; no level delimiters, no plain text, no graphics, the message left open.
    EXPECT_EQ(Count(raw, "Content-type: multipart/mixed;"), 1u) << raw;
    EXPECT_NE(raw.find(std::string("\n--=_alt1 ") + tail), std::string::npos) << raw;
    EXPECT_NE(raw.find("First the plan"), std::string::npos) << raw;
    for (const std::string& absent : {std::string("--=_mix2 ") + tail + "\r\nContent-type: multipart/related",
                                      std::string("--=_rel0 ") + tail + "\r\nContent-Type: multipart/alternative",
                                      std::string("Content-Type: text/plain\r\n"),
                                      std::string("Content-Type: image/gif"),
                                      std::string("--=_mix2 ") + tail + "--"})
        EXPECT_EQ(raw.find(absent), std::string::npos) << absent << "\n" << raw;
    // The attachment still comes.
    EXPECT_NE(raw.find("filename=\"notes.txt\""), std::string::npos) << raw;
}

TEST_F(MimeExport, TextAndNativeRuns) {
    RichText body = Agenda();
    body.pardef().pabref(1).hotspotBegin(HOTSPOTREC_TYPE_FILE, 0, Names("notes.txt", "notes.txt"));
    body.text("notes").hotspotEnd();
    body.pardef().pabref(1).image(1, 16, 8, GifBytes());
    OrvekRTItem* item = NoteWithFiles({Text("Subject", "Runs"), Text("Form", "Memo")}, body,
                                      {{"notes.txt", "the notes\n"}});

    // A text run into the session cache, written out as the file a caller makes of it.
    std::vector<char> buffer(4096, '\0');
    DWORD capacity = (DWORD)buffer.size();
    std::string props(64, '\0');
    WORD attachments = 9;
    GenerateMIMEForRTItem(item, 0, nullptr, nullptr, "HTML", props.data(), 0, nullptr, 0, buffer.data(), &capacity,
                          nullptr, nullptr, &attachments, nullptr);
    EXPECT_EQ(item->last_status, 0);
    EXPECT_EQ(capacity, 0u);
    EXPECT_EQ(attachments, 1);
    const std::string cached = data.file("tmp/text-run.eml");
    FILE* out = fopen(cached.c_str(), "wb");
    ASSERT_TRUE(out);
    EXPECT_EQ(ExportFromCache(session.get(), item->note_handle, out, CACHE_ACTONTEXT), 0);
    fclose(out);
    const std::string read = Mail(cached);
    EXPECT_NE(read.find("attachment notes.txt text/plain "), std::string::npos) << read;
    EXPECT_EQ(Count(read, "inline "), 1u) << read;

    // A buffer too small without a callback: 257, never past its end.
    std::vector<char> small(64 + 16, '#');
    capacity = 64;
    GenerateMIMEForRTItem(item, 0, nullptr, nullptr, "HTML", props.data(), 0, nullptr, 0, small.data(), &capacity,
                          [](OrvekRTChunk*, const char*, WORD) -> WORD { return 0; }, nullptr, nullptr, nullptr);
    EXPECT_EQ(small[64], '#');

    // A native run: the note's own MIME parts, refused over an existing item.
    ConvertToMIME(item, "MimeBody", nullptr, nullptr, "HTML", props.data(), 0, nullptr, 0, nullptr, 0, nullptr);
    EXPECT_EQ(item->last_status, 0);
    EXPECT_TRUE(NSFItemIsPresent(item->note_handle, "MimeBody", 8));
    char flag[8] = "";
    NSFItemGetText(item->note_handle, "$NoteHasNativeMIME", flag, sizeof flag);
    EXPECT_STREQ(flag, "1");
    char synch[64] = "";
    NSFItemGetText(item->note_handle, "$VQSynchAtt", synch, sizeof synch);
    EXPECT_STREQ(synch, "notes.txt");
    int parts = 0;
    NSFItemScan(
        item->note_handle,
        CountMimeBody,
        &parts);
    EXPECT_GE(parts, 6); // mixed, related, alternative, HTML, image, epilogues, attachment
    const int before = parts;
    ConvertToMIME(item, "MimeBody", nullptr, nullptr, "HTML", props.data(), 0, nullptr, 0, nullptr, 0, nullptr);
    EXPECT_EQ(item->last_status, kItemExists);
    EXPECT_EQ(item->error_detail, kClassExport);
    parts = 0;
    NSFItemScan(
        item->note_handle,
        CountMimeBody,
        &parts);
    EXPECT_EQ(parts, before);
    // With CacheJournalHeader= the parts follow those there (the item's last
    // status is left as it was by a run that succeeds).
    item->last_status = 0;
    std::string journal = "Overwrite='Yes' CacheJournalHeader='1'";
    journal.resize(journal.size() + 64, '\0');
    ConvertToMIME(item, "MimeBody", nullptr, nullptr, "HTML", journal.data(), 0, nullptr, 0, nullptr, 0, nullptr);
    EXPECT_EQ(item->last_status, 0);
    parts = 0;
    NSFItemScan(item->note_handle, CountMimeBody, &parts);
    EXPECT_EQ(parts, 2 * before);
}

// Content the options name instead of a rendering, and the picture
// conversion before it: each option as its run reads it.
TEST_F(MimeExport, ReadyMadeContentAndConversions) {
    const std::string inner = "Subject: =?UTF-8?B?R3LDvMOfZQ==?=\nContent-Type: text/plain; charset=utf-8\n\nGrüße € 東京\n";
    const std::string journal = "Sender: clerk@example.org\n";
    std::filesystem::create_directories(data.file("import"));
    ASSERT_TRUE(data.writeFile("import/outer.eml", inner));
    OrvekRTItem* item = NoteWithFiles({Text("Subject", "Journal")}, Agenda(),
                                      {{"inner.eml", inner}, {"journal.txt", journal}});
    ASSERT_GT(session->CopyToCachedStuff((DWORD)inner.size(), "ActOnText", inner.data(), 0), 0u);
    const std::string texts = "Content-Type: text/plain; charset=us-ascii";
    const std::string attached = "Envelope='1' AttachedFile='" + data.file("import/outer.eml") + "'";
    // The message part's text as the strict parser reads it, of a file run or of the native parts written out.
    int runs = 0;
    auto messagePart = [&](const std::string& props, bool native, WORD* status) {
        std::string options = props;
        options.resize(options.size() + 64, '\0');
        item->last_status = 0;
        const std::string name = "Ready" + std::to_string(++runs);
        const std::string path = data.file("tmp/" + name + ".eml");
        if (native) {
            ConvertToMIME(item, name.c_str(), nullptr, texts.c_str(), "HTML", options.data(), 0, nullptr, 0, nullptr,
                          0, nullptr);
            FILE* file = fopen(path.c_str(), "wb");
            ExportMimePartsToFile(session.get(), item->note_handle, name.c_str(), file, 0);
            fclose(file);
        } else {
            ExportToMIME(item, path.c_str(), nullptr, texts.c_str(), "HTML", options.data(), 0, nullptr, 0, nullptr);
        }
        *status = item->last_status;
        // the lines' ends aside (a file run's are CR LF)
        std::string text = *status ? std::string() : FileText(path);
        for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
        return text;
    };
    const struct {
        const char* props;
        bool native;
        WORD status;
        std::vector<std::string> present, absent;
    } rows[] = {
        {"Envelope='1' UseAttachedFile='inner.eml'", false, 0, {"message/rfc822\n\n" + inner}, {"filename=\"inner.eml\""}},
        {"Envelope='1' UseAttachedFile='inner.eml'", true, 0, {"message/rfc822\n\n" + inner}, {}},
        {"Envelope='2' UseAttachedFile='inner.eml' UseHeaderFile='journal.txt'", true, 0,
         {texts + "\n\n" + journal, "message/rfc822\n\n" + inner}, {}},
        {"Envelope='1' UseCachedFile='x'", false, 0, {"message/rfc822\n\n" + inner}, {}},
        {"Envelope='2' UseCachedFile='x' UseHeaderCache='y'", false, 0, {"message/rfc822\n\n" + inner}, {}},
        {attached.c_str(), false, 0,
         {"message/rfc822\n\n" + inner}, {}},
        {"Envelope='1' AttachedFile='/etc/passwd'", false, kBadPath, {}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.props) + (row.native ? " native" : ""));
        WORD status = 0;
        const std::string text = messagePart(row.props, row.native, &status);
        EXPECT_EQ(status, row.status);
        for (const std::string& p : row.present) EXPECT_NE(text.find(p), std::string::npos) << p << "\n" << text;
        for (const std::string& a : row.absent) EXPECT_EQ(text.find(a), std::string::npos) << a << "\n" << text;
    }
    // the file AttachedFile= named is the note's now
    char stored[256];
    EXPECT_EQ(ExternalFileNameFromInternal(item->note_handle, "outer.eml", 0, stored), 0);

    // An old bitmap travels as a GIF part unless CVTB=No.
    RichText bitmap = Agenda();
    bitmap.pardef().pabref(1).graphic(4, 2).bitmap();
    for (const char* props : {"", "CVTB=No"}) {
        SCOPED_TRACE(props);
        OrvekRTItem* pictured = Note({Text("Subject", "Bitmap")}, bitmap);
        std::string options(64, '\0'), render = props;
        const std::string path = data.file(std::string("tmp/bitmap") + (*props ? "-no" : "") + ".eml");
        ExportToMIME(pictured, path.c_str(), nullptr, nullptr, "HTML", options.data(), 0, render.c_str(), 0, nullptr);
        EXPECT_EQ(pictured->last_status, 0);
        const std::string read = Mail(path);
        EXPECT_EQ(Count(read, " image/gif "), *props ? 0u : 1u) << read;
        if (!*props) {
            EXPECT_EQ(Uncarried(path), std::vector<std::string>{});
        }
    }
}

// A native run over the rich text it renders ("Overwrite=Yes"): the
// message holds the memo's words, written once the rendering is done.
TEST_F(MimeExport, NativeRunOverItself) {
    RichText body;
    body.pardef().pabref(1).text(Lmbcs("Grüße € 東京 😀 from the memo"));
    OrvekRTItem* item = Note({Text("Subject", "Memo")}, body);
    std::string props = "Overwrite=Yes";
    props.resize(props.size() + 64, '\0');
    ConvertToMIME(item, "Body", nullptr, nullptr, "HTML", props.data(), 0, nullptr, 0, nullptr, 0, nullptr);
    ASSERT_EQ(item->last_status, 0);
    EXPECT_EQ(GetFieldDatatype(item->note_handle, "Body"), TYPE_MIME_PART);
    const std::string stored = data.file("tmp/over-itself.eml");
    FILE* file = fopen(stored.c_str(), "wb");
    ASSERT_TRUE(file);
    EXPECT_EQ(ExportMimePartsToFile(session.get(), item->note_handle, "Body", file, 0), 0);
    fclose(file);
    EXPECT_NE(HtmlPart(stored).find("Gr&uuml;&szlig;e &#8364; &#26481;&#20140; &#128512;"), std::string::npos)
        << FileText(stored);
}

TEST(AdminMime, MailSampleAsMessage) {
    TempDataDir data;
    LogCapture log;
    std::map<std::string, std::string> unids = Samples(data);
    ASSERT_EQ(unids.count("Sample: mail"), 1u);

    const std::string eml = data.file("tmp/mail.eml");
    std::string printed;
    ASSERT_EQ(Admin({"--data", data.path(), "export", "richtext.nsf", unids["Sample: mail"], "Body", "--mime", eml},
                    &printed),
              0)
        << printed;
    const std::string read = Mail(eml);
    EXPECT_NE(read.find("subject Sample: mail\n"), std::string::npos) << read;
    EXPECT_NE(read.find("\ndate "), std::string::npos) << read;
    EXPECT_NE(read.find("tree 0 multipart/mixed\n"), std::string::npos) << read;
    EXPECT_NE(read.find("tree 3 text/html\n"), std::string::npos) << read;
    EXPECT_EQ(Count(read, "tree 3 text/plain"), 0u) << read; // no plain-text part in a file run
    EXPECT_EQ(Count(read, "attachment "), 2u) << read;
    EXPECT_NE(read.find("attachment agenda.txt text/plain cf567ecab2126347b27bb75db37b10ce"), std::string::npos)
        << read;
    EXPECT_EQ(Count(read, "inline "), 2u) << read; // the picture and the doclink icon
    EXPECT_NE(read.find("inline _a_doclink image/gif"), std::string::npos) << read;

    // Two samples appended to one mbox: two messages; the same .eml again is refused.
    const std::string mbox = data.file("tmp/two.mbox");
    for (const char* subject : {"Sample: mail", "Sample: A table"})
        ASSERT_EQ(Admin({"--data", data.path(), "export", "richtext.nsf", unids[subject], "Body", "--mime", mbox},
                        &printed),
                  0)
            << printed;
    const std::string box = Mail(mbox);
    EXPECT_NE(box.find("mbox 2\n"), std::string::npos) << box;
    EXPECT_NE(box.find("subject Sample: A table\n"), std::string::npos) << box;
    EXPECT_EQ(Admin({"--data", data.path(), "export", "richtext.nsf", unids["Sample: mail"], "Body", "--mime", eml},
                    &printed),
              1);
}

// The text each file shows (tests/export/visible_text.py, all in one start):
// sources "answer:PATH", "page:PATH" or "epub:PATH:NAME".
std::vector<std::string> VisibleTexts(const std::vector<std::string>& sources) {
    std::string command = "python3 '" + SourceDir() + "/tests/export/visible_text.py'";
    for (const std::string& source : sources) command += " '" + source + "'";
    std::string out;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    char portion[4096];
    for (size_t n; p && (n = fread(portion, 1, sizeof portion, p)) > 0;) out.append(portion, n);
    EXPECT_EQ(p ? pclose(p) : -1, 0) << out.substr(0, 2000);
    std::vector<std::string> texts;
    for (size_t at = 0, end; (end = out.find("\n\f\n", at)) != std::string::npos; at = end + 3)
        texts.push_back(out.substr(at, end - at));
    EXPECT_EQ(texts.size(), sources.size());
    texts.resize(sources.size());
    return texts;
}

// The words of a text: runs of letters (those beyond ASCII too) of four or
// more; a no-break space parts them.
std::set<std::string> Words(const std::string& text) {
    std::set<std::string> words;
    std::string word;
    for (size_t i = 0; i <= text.size(); i++) {
        const unsigned char c = i < text.size() ? (unsigned char)text[i] : ' ';
        if (text.compare(i, 2, "\xC2\xA0") == 0) {
            if (word.size() >= 4) words.insert(word);
            word.clear();
            i++;
            continue;
        }
        if (isalpha(c) || c >= 0x80) {
            word += (char)c;
            continue;
        }
        if (word.size() >= 4) words.insert(word);
        word.clear();
    }
    return words;
}

// Every sample of a new data directory through every export of tolvo-admin:
// each output holds the words of the item's page the server shows (its REST
// HTML); each message is read by both mail parsers and names no part it does
// not carry, each calendar by the iCalendar parser, each page by the HTML
// checker. (The books are read by both book readers in AdminEPub.)
TEST(AdminMime, EverySampleThroughEveryExport) {
    TempDataDir data;
    LogCapture log;
    std::map<std::string, std::string> unids = Samples(data);
    ASSERT_GE(unids.size(), 13u);
    for (const char* folder : {"tmp/mail", "tmp/pages", "tmp/books", "tmp/calendars", "tmp/texts"})
        std::filesystem::create_directories(data.file(folder));
    std::string printed;
    auto admin = [&](std::vector<std::string> words) {
        words.insert(words.begin(), {"--data", data.path()});
        const int status = Admin(words, &printed);
        EXPECT_EQ(status, 0) << printed;
        return status == 0;
    };
    // The letters of a text, all else left out (no-break spaces and general
    // punctuation too): words run together as the outputs lay them out.
    auto letters = [](const std::string& text) {
        std::string out;
        for (size_t i = 0; i < text.size(); i++) {
            const unsigned char c = (unsigned char)text[i];
            if (text.compare(i, 2, "\xC2\xA0") == 0 || text.compare(i, 2, "\xE2\x80") == 0) {
                i += text[i] == '\xC2' ? 1 : 2;
                continue;
            }
            if (isalpha(c) || c >= 0x80) out += (char)c;
        }
        return out;
    };
    // A text a parser read, as a page file to read the text of.
    int saved = 0;
    auto page = [&](const std::string& markup) {
        const std::string path = data.file("tmp/texts/" + std::to_string(++saved) + ".html");
        std::ofstream(path, std::ios::binary) << markup;
        return "page:" + path;
    };
    struct sample {
        std::string subject, unid, rest;                              // rest: where its REST page is read
        std::vector<std::pair<std::string, std::string>> outputs;     // name, where what a reader sees is read
        std::vector<std::pair<std::string, std::string>> messages;    // kind, file
    };
    std::vector<sample> samples;
    for (const auto& [subject, unid] : unids) {
        if (subject.rfind("Sample: ", 0) != 0) continue;
        SCOPED_TRACE(subject);
        sample s{subject, unid, "answer:" + data.file("tmp/texts/" + unid + ".rest"), {}, {}};
        ChildProcess req({ReqExe(), "--data", data.path(), "-u", "admin:sample pw", "GET",
                          "/richtext.nsf/api/tolvo/documents/" + unid + "/rtitems/Body?format=html"});
        ASSERT_TRUE(req.started());
        std::ofstream(s.rest.substr(7), std::ios::binary) << req.Read();
        req.Wait();
        for (const char* kind : {".eml", ".mht", ".mbox"}) {
            const std::string path = data.file("tmp/mail/" + unid + kind);
            if (admin({"export", "richtext.nsf", unid, "Body", "--mime", path})) s.messages.emplace_back(kind, path);
        }
        const std::string html = data.file("tmp/pages/" + unid + ".html");
        /* the folder the page's pictures go to */
        if (admin({"export", "richtext.nsf", unid, "Body", "--html", html, "--props",
                   "BasePathname='" + data.file("tmp/pages/") + "'"}))
            s.outputs.emplace_back("--html", "page:" + html);
        const std::string book = data.file("tmp/books/" + unid + ".epub");
        if (admin({"export", "richtext.nsf", unid, "Body", "--epub", book}))
            s.outputs.emplace_back("--epub", "epub:" + book + ":" + unid + ".html");
        const std::string calendar = data.file("tmp/calendars/" + unid + ".ics");
        if (admin({"export", "richtext.nsf", unid, "Body", "--ics", calendar})) {
            /* the HTML description, which shows what the page shows */
            const std::string read = ParsedFile(calendar);
            const std::string name = " X-ALT-DESC;fmttype=text/html = ";
            const size_t at = read.find(name);
            cJSON* text = at == std::string::npos
                              ? nullptr
                              : cJSON_Parse(read.substr(at + name.size(), read.find('\n', at) - at - name.size()).c_str());
            s.outputs.emplace_back("--ics", page(cJSON_IsString(text) ? text->valuestring : read));
            cJSON_Delete(text);
        }
        if (subject.find("MIME") != std::string::npos) { /* the samples stored as MIME */
            const std::string parts = data.file("tmp/mail/" + unid + "-parts.eml");
            if (admin({"export", "richtext.nsf", unid, "Body", "--parts", parts}))
                s.messages.emplace_back("--parts", parts);
            /* the stored body alone: a fragment, no page for the checker */
            const std::string alone = data.file("tmp/mail/" + unid + "-alone.html");
            if (admin({"export", "richtext.nsf", unid, "Body", "--parts", alone, "--html-only"}))
                s.outputs.emplace_back("--parts --html-only", "page:" + alone);
        }
        samples.push_back(std::move(s));
    }
    // Every message by both parsers at once.
    std::vector<std::string> files;
    for (const sample& s : samples)
        for (const auto& m : s.messages) files.push_back(m.second);
    const std::vector<std::string> readings = MailEach(files);
    std::map<std::string, std::set<std::string>> attached;  // unid: the words of its attachments' names
    size_t next = 0;
    for (sample& s : samples) {
        SCOPED_TRACE(s.subject);
        for (const auto& [kind, path] : s.messages) {
            const std::string& read = readings[next++];
            /* the stored parts are the body alone: their note's Subject is no part */
            if (kind != "--parts") {
                EXPECT_NE(read.find("subject " + s.subject + "\n"), std::string::npos) << kind << "\n" << read;
            }
            EXPECT_EQ(UncarriedIn(read, FileText(path)), std::vector<std::string>{}) << kind;
            /* the names of the message's attachments, which its HTML need not show */
            for (size_t at = read.find("attachment "); at != std::string::npos; at = read.find("attachment ", at + 1))
                for (const std::string& word : Words(read.substr(at + 11, read.find(' ', at + 11) - at - 11)))
                    attached[s.unid].insert(word);
            const size_t at = read.find("htmltext ");
            cJSON* html = at == std::string::npos
                              ? nullptr
                              : cJSON_Parse(read.substr(at + 9, read.find('\n', at) - at - 9).c_str());
            s.outputs.emplace_back(kind, page(cJSON_IsString(html) ? html->valuestring : ""));
            cJSON_Delete(html);
        }
    }
    // What every output shows, and the words of every REST page, read at once.
    std::vector<std::string> sources;
    for (const sample& s : samples) {
        sources.push_back(s.rest);
        for (const auto& o : s.outputs) sources.push_back(o.second);
    }
    const std::vector<std::string> texts = VisibleTexts(sources);
    next = 0;
    for (const sample& s : samples) {
        SCOPED_TRACE(s.subject);
        std::set<std::string> words = Words(texts[next++]);
        EXPECT_FALSE(words.empty());
        for (const std::string& word : attached[s.unid]) words.erase(word);
        for (const auto& o : s.outputs) {
            const std::string& text = texts[next++];
            const std::string found = letters(text);
            std::string missing;
            for (const std::string& word : words)
                if (found.find(letters(word)) == std::string::npos) missing += " " + word;
            EXPECT_TRUE(missing.empty()) << o.first << " lacks" << missing << "\n" << text.substr(0, 1500);
        }
    }
    const std::string check = "bash '" + SourceDir() + "/scripts/check-html.sh' '" + data.file("tmp/pages") + "'";
    EXPECT_EQ(system(check.c_str()), 0) << "the HTML checker refused a page";
}

// A message the standard library's email package writes (mixed, alternative
// and related levels, a picture by cid:, quoted-printable and base64, an
// RFC 2047 Subject, a 5 MB attachment), in an mbox and as a message file:
// imported by tolvo-admin, then exported again (as the rich text made of it,
// and as its stored parts) with the same words, names and attachment bytes.
// A file that holds nothing to import, and a user who may only read, exit 1
// with the reason.
TEST(AdminMime, MessageOfAnotherProgramThereAndBack) {
    TempDataDir data;
    LogCapture log;
    std::map<std::string, std::string> unids = Samples(data);
    std::filesystem::create_directories(data.file("import"));
    const std::string subject = "Grüße € 東京 😀, a message of another program";
    const std::string words = "Grüße € 東京 😀 words of the message";
    std::string made;
    std::string printed;
    for (const char* kind : {".mbox", ".eml"}) {
        SCOPED_TRACE(kind);
        const std::string file = data.file(std::string("import/message") + kind);
        const std::string command = "python3 '" + SourceDir() + "/tests/export/make_mail.py' rich '" + file + "' '" +
                                    subject + "' '" + words + "' 5242880";
        FILE* p = popen(command.c_str(), "r");
        ASSERT_TRUE(p);
        made.clear();
        char portion[512];
        for (size_t n; (n = fread(portion, 1, sizeof portion, p)) > 0;) made.append(portion, n);
        ASSERT_EQ(pclose(p), 0) << made;
        ASSERT_EQ(Count(made, "attachment "), 2u) << made;

        ASSERT_EQ(Admin({"--data", data.path(), "import-mime", "richtext.nsf", "new", file}, &printed), 0) << printed;
        const size_t into = printed.find(" into ");
        ASSERT_NE(into, std::string::npos) << printed;
        const std::string unid = printed.substr(into + 6, 32);
        const std::string rendered = data.file(std::string("tmp/rendered") + kind + ".eml");
        const std::string parts = data.file(std::string("tmp/parts") + kind + ".eml");
        ASSERT_EQ(Admin({"--data", data.path(), "export", "richtext.nsf", unid, "Body", "--mime", rendered}, &printed), 0)
            << printed;
        ASSERT_EQ(Admin({"--data", data.path(), "export", "richtext.nsf", unid, "Body", "--parts", parts}, &printed), 0)
            << printed;
        const std::vector<std::string> readings = MailEach({rendered, parts});
        for (size_t i = 0; i < readings.size(); i++) {
            const std::string& read = readings[i];
            SCOPED_TRACE(i ? "its stored parts" : "its rich text");
            if (!i) {
                EXPECT_NE(read.find("subject " + subject + "\n"), std::string::npos) << read.substr(0, 600);
            }
            // each attachment under its name with its bytes: "attachment NAME MD5" as made
            for (size_t at = made.find("attachment "); at != std::string::npos; at = made.find("attachment ", at + 1)) {
                const std::string line = made.substr(at + 11, made.find('\n', at) - at - 11);
                const std::string name = line.substr(0, line.rfind(' ')), md5 = line.substr(line.rfind(' ') + 1);
                const size_t found = read.find("attachment " + name + " ");
                ASSERT_NE(found, std::string::npos) << name << "\n" << read.substr(0, 1500);
                EXPECT_NE(read.substr(found, read.find('\n', found) - found).find(md5), std::string::npos)
                    << name << "\n" << read.substr(0, 1500);
            }
            EXPECT_EQ(Count(read, "attachment "), 2u) << read.substr(0, 1500);  // no more: no storage of the note
            EXPECT_EQ(UncarriedIn(read, FileText(i ? parts : rendered)), std::vector<std::string>{});
            EXPECT_EQ(Count(read, " image/gif "), 1u) << read.substr(0, 1500);  // the picture
            const size_t html = read.find("htmltext ");
            ASSERT_NE(html, std::string::npos) << read.substr(0, 1500);
            cJSON* text = cJSON_Parse(read.substr(html + 9, read.find('\n', html) - html - 9).c_str());
            const std::string fragment = data.file("tmp/fragment.html");
            std::ofstream(fragment, std::ios::binary) << (cJSON_IsString(text) ? text->valuestring : "");
            cJSON_Delete(text);
            EXPECT_NE(VisibleTexts({"page:" + fragment})[0].find(words), std::string::npos) << read.substr(0, 1500);
        }
    }

    // Files that hold nothing to import: exit 1, the reason told.
    const struct {
        const char* name;
        std::string text;
        const char* reason;
    } empty[] = {
        {"empty.eml", "", "the file is empty"},
        {"words.eml", "no header here\n", "does not begin with a message's header fields"},
        {"noboundary.eml", "Subject: x\nContent-Type: multipart/mixed\n\nbody\n", "names no boundary"},
    };
    for (const auto& e : empty) {
        const std::string file = data.file(std::string("import/") + e.name);
        std::ofstream(file, std::ios::binary) << e.text;
        EXPECT_EQ(Admin({"--data", data.path(), "import-mime", "richtext.nsf", "new", file}, &printed, true), 1)
            << e.name;
        EXPECT_NE(printed.find(e.reason), std::string::npos) << printed;
    }
    // A user who may only read the database makes no document with it.
    const std::string file = data.file("import/message.eml");
    EXPECT_EQ(Admin({"--data", data.path(), "import-mime", "richtext.nsf", "new", file, "--user", "Anonymous"},
                    &printed, true),
              1);
    EXPECT_NE(printed.find("(582)"), std::string::npos) << printed;
    EXPECT_EQ(Admin({"--data", data.path(), "import-mime", "richtext.nsf", unids["Sample: A table"], file, "--user",
                     "Anonymous"},
                    &printed),
              1);
}

// The lines of the parsers' reading that begin with one of the kinds.
std::string Facts(const std::string& read, std::initializer_list<const char*> kinds) {
    std::string kept;
    std::istringstream lines(read);
    for (std::string line; std::getline(lines, line);)
        for (const char* kind : kinds)
            if (line.rfind(kind, 0) == 0) kept += line + "\n";
    return kept;
}

TEST(AdminMime, ImportAndStoredParts) {
    TempDataDir data;
    LogCapture log;
    std::map<std::string, std::string> unids = Samples(data);
    ASSERT_EQ(unids.count("Sample: stored MIME"), 1u);
    std::string printed;

    // The sample mail as a one-message mbox, imported into a new note.
    const std::string mbox = data.file("tmp/one.mbox");
    ASSERT_EQ(Admin({"--data", data.path(), "export", "richtext.nsf", unids["Sample: mail"], "Body", "--mime", mbox},
                    &printed),
              0)
        << printed;
    const std::string sent = Mail(mbox);
    ASSERT_EQ(Admin({"--data", data.path(), "import-mime", "richtext.nsf", "new", mbox}, &printed), 0) << printed;
    const size_t into = printed.find(" into ");
    ASSERT_NE(into, std::string::npos) << printed;
    const std::string imported = printed.substr(into + 6, 32);
    {
        PrintedNote opened;
        ASSERT_TRUE(OpenPrintedNote("richtext.nsf", imported, &opened));
        const NOTEHANDLE note = opened.note.get();
        char subject[64] = "";
        NSFItemGetText(note, "Subject", subject, sizeof subject);
        EXPECT_STREQ(subject, "Sample: mail");
        BLOCKID item{}, value{};
        WORD type = 0;
        DWORD length = 0;
        ASSERT_EQ(NSFItemInfo(note, "Body", 4, &item, &type, &value, &length), NOERROR);
        EXPECT_EQ(type, TYPE_MIME_PART);
    }
    // Its parts written out again: the tree, files and pictures that were sent.
    const std::string again = data.file("tmp/again.eml");
    ASSERT_EQ(Admin({"--data", data.path(), "export", "richtext.nsf", imported, "Body", "--parts", again}, &printed),
              0)
        << printed;
    const std::string reread = Mail(again);
    EXPECT_EQ(Facts(reread, {"tree ", "attachment ", "inline ", "html "}),
              Facts(sent, {"tree ", "attachment ", "inline ", "html "}))
        << FileText(again);
    EXPECT_EQ(Count(reread, "attachment "), 2u) << reread;
    // HTML only: the body of the HTML part alone.
    const std::string html = data.file("tmp/only.html");
    ASSERT_EQ(Admin({"--data", data.path(), "export", "richtext.nsf", imported, "Body", "--parts", html, "--html-only"},
                    &printed),
              0);
    EXPECT_EQ(FileText(html).find("Content-"), std::string::npos) << FileText(html);
    EXPECT_NE(FileText(html).find("from the mail sample"), std::string::npos) << FileText(html);

    // The stored MIME sample.
    const std::string stored = data.file("tmp/stored.eml");
    ASSERT_EQ(Admin({"--data", data.path(), "export", "richtext.nsf", unids["Sample: stored MIME"], "Body", "--parts",
                     stored},
                    &printed),
              0)
        << printed;
    EXPECT_EQ(Facts(Mail(stored), {"tree ", "attachment ", "inline "}),
              "tree 0 multipart/mixed\ntree 1 multipart/related\ntree 2 text/html\ntree 2 image/gif\n"
              "inline dot@sample image/gif c2196de8ba412c60c22ab491af7b1409\ntree 1 text/plain\n"
              "attachment notes.txt text/plain 4a26a8debe0587a0777adb872ac90ab2\n");

    // A native run stored under another name, then written out.
    ASSERT_EQ(Admin({"--data", data.path(), "export", "richtext.nsf", unids["Sample: mail"], "Body", "--native",
                     "MimeCopy"},
                    &printed),
              0)
        << printed;
    const std::string native = data.file("tmp/native.eml");
    ASSERT_EQ(Admin({"--data", data.path(), "export", "richtext.nsf", unids["Sample: mail"], "MimeCopy", "--parts",
                     native},
                    &printed),
              0)
        << printed;
    EXPECT_EQ(Count(Mail(native), "attachment "), 2u);

    // Refused: a second import into a note with a Body, a file outside every
    // folder, a parts file that exists, and words that do not fit.
    EXPECT_EQ(Admin({"--data", data.path(), "import-mime", "richtext.nsf", imported, mbox}, &printed), 1);
    EXPECT_EQ(Admin({"--data", data.path(), "import-mime", "richtext.nsf", "new", "/etc/passwd"}, &printed), 1);
    EXPECT_EQ(Admin({"--data", data.path(), "export", "richtext.nsf", imported, "Body", "--parts", again}, &printed), 1);
    EXPECT_EQ(Admin({"--data", data.path(), "export", "richtext.nsf", imported, "Body", "--mime", again, "--parts",
                     again},
                    &printed),
              2);
    EXPECT_EQ(Admin({"--data", data.path(), "import-mime", "richtext.nsf", "new"}, &printed), 2);
}

}  // namespace
}  // namespace tolvo::test

namespace tolvo::test {
namespace {

TEST_F(MimeRead, DecodesParts) {
    const std::string utf8 = "Content-Type: text/html; charset=\"utf-8\"\r\nContent-Transfer-Encoding: quoted-printable";
    const std::string plain = "Content-Type: text/plain; charset=us-ascii";
    struct row {
        std::string headers, body, type, text;
        WORD status;
    } rows[] = {
        {utf8, "caf=C3=A9", "text/html", "caf\xC3\xA9|", 0},
        {utf8, "a=A0b=\r\nc", "text/html", "a&nbsp;bc|", 0},
        {plain, "one\r\ntwo", "text/plain", "one <br />two|", 0},
        {plain, "one\r\ntwo", "text/x-other", "", kNotFound},
        // plain text is HTML text once extracted: its markup escaped
        {plain, "a<b> & c", "text/plain", "a&lt;b&gt; &amp; c|", 0},
        {"Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable",
         "x=3Cscript=3Ey", "text/plain", "x&lt;script&gt;y|", 0},
        {"Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: base64", "PGI+eDwvYj4=", "text/html",
         "<b>x</b>|", 0},
        {utf8, "<img src=3D\"cid:_1_x\">", "text/html", "<img src=\"cid:_1_x\">|", 0},
        // The part refusing outside images (5081) is passed over: no part answered.
        {utf8, "<img src=3D\"http://example.org/a.gif\">", "text/html", "", kItemNotFound},
    };
    for (const row& r : rows) {
        const auto [status, text] = Extract(Parts({{r.headers, r.body}}), r.type.c_str());
        EXPECT_EQ(status, r.status) << r.body;
        EXPECT_EQ(text, r.text) << r.body;
    }
    // Outside images once the note allows them; a text/html request falls back to text/plain.
    NOTEHANDLE allowed = Parts({{utf8, "<img src=3D\"http://example.org/a.gif\">"}});
    ASSERT_EQ(NSFItemSetText(allowed, "$DelayedImagesOK", "ok", 2), 0);
    EXPECT_EQ(Extract(allowed, "text/html").first, 0);
    EXPECT_EQ(Extract(Parts({{plain, "only\r\ntext"}}), "text/html"),
              std::make_pair(WORD(0), std::string("only <br />text|")));
    EXPECT_EQ(Extract(Parts({{plain, "<b>only</b>"}}), "text/html"),
              std::make_pair(WORD(0), std::string("&lt;b&gt;only&lt;/b&gt;|")));
    // A part in another character set comes back as UTF-8, labelled so.
    const struct {
        const char* charset;
        std::string body, text;
    } sets[] = {
        {"windows-1252", "Gr=FC=DFe =80 caf=E9", "Grüße € café|"},
        {"iso-8859-1", "Gr=FC=DFe caf=E9", "Grüße café|"},
    };
    for (const auto& set : sets) {
        const auto latin = Extract(Parts({{std::string("Content-Type: text/html; charset=") + set.charset +
                                               "\r\nContent-Transfer-Encoding: quoted-printable",
                                           set.body}}),
                                   "text/html");
        EXPECT_EQ(latin.first, 0) << set.charset;
        EXPECT_EQ(latin.second + "|", set.text) << set.charset;
        EXPECT_EQ(charset_hint, "Charset='utf-8'") << set.charset;
    }
    // A two-byte character across the converter's portions, and one at the very end.
    for (const size_t lead : {size_t(1023), size_t(7999), size_t(9000)}) {
        const std::string text = std::string(lead, 'a') + "\xD6\xD0" + "b\xD6\xD0";
        const auto wide = Extract(Parts({{"Content-Type: text/html; charset=GBK", text}}), "text/html");
        EXPECT_EQ(wide.first, 0);
        EXPECT_EQ(wide.second, std::string(lead, 'a') + "中b中") << lead;
    }
    // No item of the name: 0, outputs untouched.
    NOTEHANDLE empty = Parts({});
    unsigned char* untouched = reinterpret_cast<unsigned char*>(1);
    unsigned int length = 7;
    EXPECT_EQ(ExtractMimePart(empty, "Parts", "text/html", 0, &untouched, &length), 0);
    EXPECT_EQ(length, 7u);
}

TEST_F(MimeRead, NativeRunReadsBack) {
    RichText body = Agenda();
    body.pardef().pabref(1).image(1, 16, 8, GifBytes());
    OrvekRTItem* item = Note({Text("Subject", "Round trip")}, body);
    std::string props(64, '\0');
    ConvertToMIME(item, "Parts", nullptr, nullptr, "HTML", props.data(), 0, nullptr, 0, nullptr, 0, nullptr);
    ASSERT_EQ(item->last_status, 0);
    const auto [status, html] = Extract(item->note_handle, "text/html");
    EXPECT_EQ(status, 0);
    EXPECT_NE(html.find("First the plan, then questions."), std::string::npos) << html;
    EXPECT_NE(html.find("src=\"cid:_1_"), std::string::npos) << html;
}

}  // namespace
}  // namespace tolvo::test

namespace tolvo::test {
namespace {

// A message made from rich text with a plain-text alternative from a second
// field, or with a page background: every run writes a message whose levels
// open before their parts and close once, and whose plain text reads back in
// the set it declares, under both policies and both strict parsers.
TEST_F(MimeExport, RichTextAlternativesAndBackgrounds) {
    const std::string words = "Grüße € 東京 😀";
    RichText body;
    body.pardef().pabref(1).text(Lmbcs("Body " + words));
    RichText summary;
    summary.pardef().pabref(1).text(Lmbcs("Summary " + words));
    RichText pictured;
    pictured.pardef().pabref(1).text(Lmbcs("Body " + words)).image(1, 16, 8, GifBytes());
    enum run { native, file, text };
    const struct {
        const char* name;
        bool background;
        run target;
        const char* props;
        const char* textHeaders;
        std::vector<std::string> present, absent;
        bool afterNative = false; /* a picture in the body, and a native run first */
    } rows[] = {
        {"the summary as the plain text", false, native, "AltMimeField=Summary", nullptr,
         {"text/plain - \"\\nSummary " + words + "\\n\"", "multipart/alternative"}, {"Body " + words + "\\n\""}},
        {"a field name cut to 32", false, native, "AltMimeField=SummarySummarySummarySummarySummary", nullptr,
         {"text/plain", "multipart/alternative"}, {}},
        {"the item's own field", false, native, "AltMimeField=body", nullptr, {"text/html"}, {"text/plain"}},
        {"a background, native", true, native, "", "Content-Type: text/plain; charset=\"us-ascii\"",
         {"text/plain - \"\\nBody " + words + "\\n\"", "multipart/related"}, {"stray"}},
        {"a background, file", true, file, "", nullptr, {"multipart/related", "text/html"}, {"stray"}},
        {"a background, text run", true, text, "", nullptr, {"multipart/related", "text/html"}, {"stray"}},
        {"a caller's header naming no set", false, native, "", "Content-Type: text/plain",
         {"text/plain - \"\\nBody " + words + "\\n\""}, {}},
        // a text run of an item whose native parts went under another name
        {"a text run after a native run", false, text, "", "Content-type: text/plain; charset=\"utf-8\"",
         {"text/plain - \"Body " + words + "\\n\"", "multipart/related", "image/gif"},
         {"text/html - \"\"", "stray"}, true},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        OrvekRTItem* item = Note({Text("Subject", words)}, row.afterNative ? pictured : body);
        ASSERT_EQ(summary.appendTo(item->note_handle, "Summary"), 0);
        if (row.background) {
            ASSERT_EQ(RichText().image(1, 4, 3, GifBytes()).appendTo(item->note_handle, "$Background"), 0);
        }
        ASSERT_EQ(NSFNoteUpdate(item->note_handle, 0), 0);
        std::string props = row.props;
        props.resize(props.size() + 64, '\0');
        const std::string path = data.file("tmp/alternatives" + std::to_string(++n) + ".eml");
        if (row.target == file) {
            ASSERT_EQ(Export(item, "alternatives" + std::to_string(n) + ".eml", row.props), path);
        } else if (row.target == native) {
            ConvertToMIME(item, "Native", nullptr, row.textHeaders, "HTML", props.data(), 0, nullptr, 0, nullptr, 0,
                          nullptr);
            EXPECT_EQ(item->last_status, 0);
            FILE* out = fopen(path.c_str(), "wb");
            ASSERT_TRUE(out);
            EXPECT_EQ(ExportMimePartsToFile(session.get(), item->note_handle, "Native", out, 0), 0);
            fclose(out);
        } else {
            if (row.afterNative) {
                ConvertToMIME(item, "Native", nullptr, nullptr, "HTML", props.data(), 0, nullptr, 0, nullptr, 0,
                              nullptr);
                ASSERT_EQ(item->last_status, 0);
            }
            std::vector<char> buffer(65000, '\0');
            DWORD capacity = (DWORD)buffer.size();
            GenerateMIMEForRTItem(item, 0, nullptr, row.textHeaders, "HTML", props.data(), 0, nullptr, 0,
                                  buffer.data(), &capacity, nullptr, nullptr, nullptr, nullptr);
            EXPECT_EQ(item->last_status, 0);
            FILE* out = fopen(path.c_str(), "wb");
            ASSERT_TRUE(out);
            EXPECT_EQ(ExportFromCache(session.get(), item->note_handle, out, CACHE_ACTONTEXT), 0);
            fclose(out);
        }
        Mail(path);
        const std::string read = BothPolicies(path);
        for (const char* policy : {"default ", "compat32 "}) {
            for (const std::string& line : row.present)
                EXPECT_NE(read.find(policy + line), std::string::npos) << line << "\n" << read << FileText(path);
            for (const std::string& line : row.absent)
                EXPECT_EQ(read.find(line), std::string::npos) << line << "\n" << read << FileText(path);
        }
    }
}

// A page whose background the HTML names ("cid:_background_image", the
// whole page asked for): every run carries that picture once, beside the
// body's own, and closes the related level once.
TEST_F(MimeExport, BackgroundTheHtmlNames) {
    RichText body;
    body.pardef().pabref(1).text(Lmbcs("Body Grüße € 東京 😀")).image(1, 16, 8, GifBytes());
    const char* renderProps = "Generation=Page";
    for (const char* run : {"file", "native", "text"}) {
        SCOPED_TRACE(run);
        OrvekRTItem* item = Note({Text("Subject", "Background")}, body);
        ASSERT_EQ(RichText().image(1, 4, 3, GifBytes()).appendTo(item->note_handle, "$Background"), 0);
        ASSERT_EQ(NSFNoteUpdate(item->note_handle, 0), 0);
        std::string props(64, '\0');
        const std::string path = data.file(std::string("tmp/background-") + run + ".eml");
        if (run[0] == 'f') {
            ExportToMIME(item, path.c_str(), nullptr, nullptr, "HTML", props.data(), 0, renderProps, 0, nullptr);
        } else if (run[0] == 'n') {
            ConvertToMIME(item, "Native", nullptr, nullptr, "HTML", props.data(), 0, renderProps, 0, nullptr, 0,
                          nullptr);
            FILE* out = fopen(path.c_str(), "wb");
            ASSERT_TRUE(out);
            EXPECT_EQ(ExportMimePartsToFile(session.get(), item->note_handle, "Native", out, 0), 0);
            fclose(out);
        } else {
            std::vector<char> buffer(65000, '\0');
            DWORD capacity = (DWORD)buffer.size();
            GenerateMIMEForRTItem(item, 0, nullptr, nullptr, "HTML", props.data(), 0, renderProps, 0, buffer.data(),
                                  &capacity, nullptr, nullptr, nullptr, nullptr);
            CachedMessage(session.get(), item, path);
        }
        EXPECT_EQ(item->last_status, 0);
        const std::string read = Mail(path, true);
        const std::string gifMd5 = "c2196de8ba412c60c22ab491af7b1409";
        EXPECT_NE(HtmlPart(path).find("cid:_background_image"), std::string::npos) << read;
        EXPECT_EQ(Count(read, "inline _background_image image/gif " + gifMd5), 1u) << read;
        EXPECT_EQ(Count(read, "inline "), 2u) << read;
        const std::string policies = BothPolicies(path);
        for (const char* policy : {"default ", "compat32 "})
            EXPECT_EQ(Count(policies, policy + std::string("image/gif _background_image ") + gifMd5), 1u) << policies;
        EXPECT_EQ(policies.find("stray"), std::string::npos) << policies;
    }
}

}  // namespace
}  // namespace tolvo::test
