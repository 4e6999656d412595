// Pages written elsewhere (tests/filter/pages), every sample memo's own
// rendering and the shapes documentation generators write, imported over
// REST as a document's "html" member and
// rendered back as HTML and XHTML under the default character set and under
// UTF-8: each page passes the HTML checker, keeps its words, holds only bytes
// its declared character set allows, and names no host made from a local path.
#include "html_memo.h"
#include "kept_host.h"
#include "host_setup.h"
#include "temp_data.h"

#include <vadav/database.h>
#include <vadav/item.h>
#include <vadav/note.h>
#include <vadav/search.h>

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "page_checks.h"
#include "paths.h"

namespace {

struct Answer {
    std::string head, body;
    bool Ok(const char* status) const { return head.rfind(std::string("HTTP/1.1 ") + status, 0) == 0; }
};

class PagesWrittenElsewhere : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TOLVO_ADMIN_PASSWORD", "pages pw", 1);
        tolvo::host::HostSettings settings;
        settings.dataDirectory = data.path();
        settings.samplesDirectory = tolvo::test::SourceDir() + "/samples";
        settings.filterPath = tolvo::test::FilterLibrary();
        std::ostringstream out;
        std::string error;
        ASSERT_TRUE(tolvo::host::PrepareDataDirectory(settings, out, &error)) << error;
        unsetenv("TOLVO_ADMIN_PASSWORD");
    }

    Answer Request(const std::string& method, const std::string& path, const std::string& body = "",
                   const std::string& header = "") {
        const std::string text = host.Request(method, path, body, header);
        Answer a;
        const size_t split = text.find("\r\n\r\n");
        a.head = text.substr(0, split);
        if (split != std::string::npos) a.body = text.substr(split + 4);
        return a;
    }

    // A new memo whose Body is the page; its UNID.
    std::string Import(const std::string& subject, const std::string& html) {
        const Answer a = Request("POST", "/richtext.nsf/api/tolvo/documents", tolvo::test::HtmlMemoJSON(subject, html));
        EXPECT_TRUE(a.Ok("201")) << subject << "\n" << a.head << "\n" << a.body.substr(0, 400);
        const size_t at = a.head.find("/api/tolvo/documents/");
        return at == std::string::npos ? "" : a.head.substr(at + 21, 32);
    }

    // The Body rendered over REST, as the request tool prints it.
    std::string Render(const std::string& unid, const char* format) {
        const Answer a =
            Request("GET", "/richtext.nsf/api/tolvo/documents/" + unid + "/rtitems/Body?format=" + format);
        EXPECT_TRUE(a.Ok("200")) << a.head << "\n" << a.body.substr(0, 400);
        const size_t end = a.body.find("</html>");
        return end == std::string::npos ? a.body : a.body.substr(0, end + 7);
    }

    void UseUtf8() {
        FILE* ini = std::fopen(data.file("vadav.ini").c_str(), "ab");
        ASSERT_NE(ini, nullptr);
        std::fputs("KorbaneCharset=utf-8\n", ini);
        std::fclose(ini);
    }

    void Save(const std::string& name, const std::string& page) {
        std::ofstream(folder + "/" + name, std::ios::binary) << page;
    }
    void Check() {
        const std::string check = "bash '" + tolvo::test::SourceDir() + "/scripts/check-html.sh' '" + folder + "'";
        EXPECT_EQ(system(check.c_str()), 0) << "the HTML checker found errors in " << folder;
    }

    struct Imported {
        std::string name, unid;
        std::set<std::string> words;
    };
    // The page rendered back in both formats: saved for the checker, bytes
    // of its character set, no host made of a path, its words kept.
    void RenderBack(const Imported& p, const char* charset);

    tolvo::test::TempDataDir data;
    tolvo::test::KeptHost host{data.path(), "admin:pages pw"};
    std::string folder = data.file("pages");
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The words (four letters or more) of a page's text: tags, comments, the
// head, scripts and styles left out, references to characters outside
// ASCII taken as breaks.
std::set<std::string> Words(const std::string& page) {
    std::string text;
    size_t at = 0;
    const size_t body = page.find("<body");
    if (body != std::string::npos) at = body;
    while (at < page.size()) {
        if (page.compare(at, 4, "<!--") == 0) {
            const size_t end = page.find("-->", at);
            at = end == std::string::npos ? page.size() : end + 3;
        } else if (page[at] == '<') {
            for (const char* skipped : {"<style", "<script"}) {
                if (page.compare(at, strlen(skipped), skipped) == 0) {
                    const size_t end = page.find(std::string("</") + (skipped + 1), at);
                    at = end == std::string::npos ? page.size() : end;
                }
            }
            const size_t end = page.find('>', at);
            at = end == std::string::npos ? page.size() : end + 1;
            text += ' ';
        } else if (page[at] == '&') {
            const size_t end = page.find(';', at);
            at = end == std::string::npos || end - at > 10 ? at + 1 : end + 1;
            text += ' ';
        } else {
            text += page[at++];
        }
    }
    std::set<std::string> words;
    std::string word;
    for (char c : text + " ") {
        if (std::isalpha((unsigned char)c)) {
            word += c;
        } else {
            if (word.size() >= 4) words.insert(word);
            word.clear();
        }
    }
    return words;
}

// The page's body with its structure only: blanks between elements, spans
// and divisions and every attribute but rowspan and colspan taken out.
std::string Bare(const std::string& page) {
    std::string out;
    const size_t body = page.find("<body");
    for (size_t at = body == std::string::npos ? 0 : body; at < page.size();) {
        if (page[at] != '<') {
            if (!std::isspace((unsigned char)page[at]) || (!out.empty() && out.back() != '>')) out += page[at];
            at++;
            continue;
        }
        const size_t end = page.find('>', at);
        if (end == std::string::npos) break;
        std::string tag = page.substr(at, end + 1 - at);
        at = end + 1;
        const size_t nameEnd = tag.find_first_of(" />", tag[1] == '/' ? 2 : 1);
        std::string name = tag.substr(1, nameEnd - 1);
        const std::string plain = name[0] == '/' ? name.substr(1) : name;
        if (plain == "span" || plain == "div" || plain == "font" || plain == "colgroup" || plain == "col" ||
            plain == "tbody" || plain == "br")
            continue;
        std::string kept = "<" + name;
        for (const char* attribute : {"rowspan=", "colspan="}) {
            const size_t a = tag.find(attribute);
            if (a == std::string::npos || a + strlen(attribute) >= tag.size()) continue;
            const size_t from = a + strlen(attribute) + 1;
            const size_t close = tag.find(tag[from - 1], from);
            if (close == std::string::npos) continue;
            kept += std::string(" ") + attribute + "'" + tag.substr(from, close - from) + "'";
        }
        out += kept + ">";
    }
    // A blank left before a closing tag goes.
    std::string tidy;
    for (size_t i = 0; i < out.size(); i++)
        if (!(out[i] == ' ' && i + 1 < out.size() && out[i + 1] == '<')) tidy += out[i];
    return tidy;
}

void PagesWrittenElsewhere::RenderBack(const Imported& p, const char* charset) {
    for (const char* format : {"html", "xhtml"}) {
        SCOPED_TRACE(p.name + " " + format + " " + charset);
        const std::string page = Render(p.unid, format);
        Save(p.name + "-" + charset + "." + format, page);
        EXPECT_EQ(tolvo::test::BadByte(page), "");
        EXPECT_EQ(tolvo::test::HostFromPath(page), "");
        const std::set<std::string> kept = Words(page);
        size_t lost = 0;
        std::string lostWords;
        for (const std::string& w : p.words)
            if (!kept.count(w)) lost++, lostWords += w + " ";
        EXPECT_LE(lost * 100, p.words.size()) << "words lost: " << lostWords;
    }
}

TEST_F(PagesWrittenElsewhere, RoundTripInBothCharacterSets) {
    ASSERT_EQ(system(("mkdir -p '" + folder + "'").c_str()), 0);
    const std::string corpus = tolvo::test::SourceDir() + "/tests/filter/pages/";
    std::vector<Imported> pages;
    for (const char* name : {"transport", "inflate", "tutorial"}) {
        const std::string source = ReadFile(corpus + name + ".html");
        ASSERT_FALSE(source.empty()) << name;
        pages.push_back({name, Import(name, source), Words(source)});
        ASSERT_EQ(pages.back().unid.size(), 32u) << name;
    }
    // The shapes documentation generators write, each with what its
    // rendering must show (blanks and attributes taken out first).
    struct Shape {
        const char* name;
        const char* html;
        std::vector<const char*> shown;
    };
    const Shape shapes[] = {
        {"items-with-paragraphs",
         "<ul><li><p>Alpha words</p><ul><li>Inner one</li><li>Inner two</li></ul></li><li><p>Beta words</p></li></ul>",
         {"<li>Alpha words<ul><li>Inner one</li><li>Inner two</li></ul></li><li>Beta words</li></ul>"}},
        {"row-spans",
         "<table border='1'><tr><td rowspan='2'>Spanned</td><td>First</td></tr><tr><td>Second</td></tr>"
         "<tr><td>Third</td><td>Fourth</td></tr></table>",
         {"<tr><td rowspan='2'>Spanned</td><td>First</td></tr><tr><td>Second</td></tr>"}},
        {"header-spans",
         "<table border='1'><thead><tr><th rowspan='2'>Family</th><th colspan='3'>Address</th></tr>"
         "<tr><th>protocol</th><th>host</th><th>port</th></tr></thead>"
         "<tbody><tr><td>a</td><td>b</td><td>c</td><td>d</td></tr></tbody></table>",
         {"<thead><tr><th rowspan='2'>Family</th><th colspan='3'>Address</th></tr><tr><th>protocol</th>"}},
        {"list-in-list", "<ol><li>One</li><ul><li>Nested</li></ul><li>Two</li></ol>", {"Nested", "Two"}},
        {"ordered-in-ordered",
         "<ol><li>One</li><ol><li>Nested</li><ol><li>Deeper</li></ol></ol><li>Two</li></ol><p>After words</p>",
         {"<ol><li>One<ol><li>Nested<ol><li>Deeper</li></ol></li></ol></li><li>Two</li></ol>After words"}},
        {"boxes-and-lists-in-cells",
         "<p style='border:3px solid red'>Boxed words</p><table border='1'><tr><td><ul><li>Cell item</li></ul>"
         "Cell after</td><td><p style='text-align:center'>Centred</p></td></tr></table>"
         "<ul style='margin-left:2in'><li>Wide item</li></ul>Plain after",
         {"<td><ul><li>Cell item</li></ul>Cell after</td><td>Centred</td>", "<ul><li>Wide item</li></ul>Plain after"}},
        {"ordered-last-in-ordered", "<ol><li>One</li><ol><li>Nested</li></ol></ol><p>After words</p>",
         {"<ol><li>One<ol><li>Nested</li></ol></li></ol>After words"}},
    };
    std::vector<std::pair<const Shape*, std::string>> shaped;
    for (const Shape& shape : shapes) {
        shaped.push_back({&shape, Import(shape.name, shape.html)});
        ASSERT_EQ(shaped.back().second.size(), 32u) << shape.name;
    }
    // Relative links of an imported page stay as the page wrote them: no base names a place for them.
    const std::string linked = Import("links", "<p><a href='#'>top</a> <a href='x.html'>beside</a> "
                                               "<a href='/abs/z.html'>rooted</a> <a href='../up.html'>up</a> "
                                               "<a href='sub/p.html?q=1#f'>query</a></p>");
    {
        const std::string page = Render(linked, "html");
        // "#" alone names the page itself: the document's own address
        const std::string self = "href=\"/richtext.nsf/0/" + linked + "?OpenDocument\"";
        for (const char* href : {self.c_str(), "href=\"x.html\"", "href=\"/abs/z.html\"", "href=\"../up.html\"",
                                 "href=\"sub/p.html?q=1#f\""})
            EXPECT_NE(page.find(href), std::string::npos) << href << "\n" << page;
        Save("links.html", page);
    }
    for (const char* charset : {"iso", "utf8"}) {
        if (std::string(charset) == "utf8") UseUtf8();
        // The tutorial's source names each of its sections twice (two a
        // elements of one name): its pages hold each id once.
        for (const Imported& p : pages) RenderBack(p, charset);
        for (const auto& [shape, unid] : shaped) {
            for (const char* format : {"html", "xhtml"}) {
                SCOPED_TRACE(std::string(shape->name) + " " + format + " " + charset);
                const std::string page = Render(unid, format);
                Save(std::string(shape->name) + "-" + charset + "." + format, page);
                EXPECT_EQ(tolvo::test::BadByte(page), "");
                const std::string bare = Bare(page);
                for (const char* shown : shape->shown) EXPECT_NE(bare.find(shown), std::string::npos) << shown << "\n" << bare;
            }
        }
    }
    Check();
}

// The in-page links of a rendered page (to "#x", or to the document's own
// address with "#x") whose target id the page does not hold, and the links
// to the document that lost their "#x" or name a file no request writes.
std::string MissingTargets(const std::string& page, const std::string& unid) {
    std::string missing;
    const std::string self = "/" + unid + "?OpenDocument#";
    for (size_t at = page.find("href=\""); at != std::string::npos; at = page.find("href=\"", at + 6)) {
        const size_t end = page.find('"', at + 6);
        const std::string href = page.substr(at + 6, end - at - 6);
        size_t hash = std::string::npos;
        if (href.rfind("#", 0) == 0)
            hash = 0;
        else if (href.find(self) != std::string::npos)
            hash = href.find('#');
        else if (href.find(unid) != std::string::npos)
            missing += href + " ";
        if (hash == std::string::npos) continue;
        const std::string id = href.substr(hash + 1);
        if (page.find("id=\"" + id + "\"") == std::string::npos) missing += id + " ";
    }
    return missing;
}

std::string Latin1ToUtf8(const std::string& latin1) {
    std::string out;
    for (unsigned char c : latin1) {
        if (c < 0x80) {
            out += char(c);
        } else {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Documentation pages written for these tests (tests/filter/pages, an
// XHTML page in UTF-8 and an HTML 4 page in ISO-8859-1, the latter with a
// long table added): anchors and ids named by in-page links, definition
// lists, lists in a row, a centred first paragraph, a space reference in an
// href, addresses in sentences and a table of more rows than one table
// holds. Imported over REST and rendered back in both formats and character
// sets: every in-page link finds its target, no words run together, each
// shape comes back, and the HTML checker accepts every page.
TEST_F(PagesWrittenElsewhere, InPageLinksListsAndTablesComeBack) {
    ASSERT_EQ(system(("mkdir -p '" + folder + "'").c_str()), 0);
    const std::string corpus = tolvo::test::SourceDir() + "/tests/filter/pages/";
    std::string rows;
    for (int k = 1; k <= 300; k++)
        rows += "<tr><td>Eintrag" + std::string(1, char('a' + k % 26)) + "</td><td>Version 3." + std::to_string(k) +
                "</td></tr>\n";
    std::string reference = Latin1ToUtf8(ReadFile(corpus + "reference.html"));
    ASSERT_FALSE(reference.empty());
    reference.insert(reference.find("</body>"),
                     "<h2>Historique</h2>\n<table border=\"1\">\n" + rows + "</table>\n<p>Fin du document.</p>\n");
    const struct {
        const char* name;
        std::string source;
        std::vector<const char*> shown;  // in the page's body, blanks and attributes taken out
        std::vector<const char*> written;  // in the page as written
    } pages[] = {
        {"manual", ReadFile(corpus + "manual.xhtml"),
         {"einstecken.</li></ol><ul><li>Nur kaltes Wasser", "bestellen.", "1234567.</li></ul>"},
         {"id=\"aufstellen\"", "id=\"entkalken\"", "id=\"rot\"", "entkalker%C2%A0spezial",
          "kaffee/aufstellen</a>.", "ersatzteile</a>,"}},
        {"reference", reference, {"</table>", "Fin du document."}, {"id=\"codes\"", "id=\"haut\""}},
    };
    for (const auto& p : pages) {
        ASSERT_FALSE(p.source.empty()) << p.name;
        const std::string unid = Import(p.name, p.source);
        ASSERT_EQ(unid.size(), 32u) << p.name;
        const std::set<std::string> sourceWords = Words(p.source);
        for (const char* charset : {"iso", "utf8"}) {
            if (std::string(charset) == "utf8") UseUtf8();
            for (const char* format : {"html", "xhtml"}) {
                SCOPED_TRACE(std::string(p.name) + " " + format + " " + charset);
                const std::string page = Render(unid, format);
                Save(std::string(p.name) + "-" + charset + "." + format, page);
                EXPECT_EQ(tolvo::test::BadByte(page), "");
                EXPECT_EQ(MissingTargets(page, unid), "") << page;
                // The document's own page, and its Body as the JSON member gives it.
                const Answer whole = Request("GET", "/richtext.nsf/api/tolvo/documents/" + unid + "?format=" + format);
                EXPECT_TRUE(whole.Ok("200")) << whole.head;
                EXPECT_EQ(MissingTargets(whole.body, unid), "");
                if (std::string(format) == "html") {
                    const Answer json = Request("GET", "/richtext.nsf/api/tolvo/documents/" + unid);
                    cJSON* doc = cJSON_Parse(json.body.c_str());
                    const cJSON* content = cJSON_GetObjectItem(cJSON_GetObjectItem(doc, "Body"), "content");
                    ASSERT_TRUE(cJSON_IsString(content)) << json.body.substr(0, 400);
                    EXPECT_EQ(MissingTargets(content->valuestring, unid), "");
                    cJSON_Delete(doc);
                }
                // No word of the page that the source does not have: words
                // run together (a definition list's, a list item's) show.
                std::string glued;
                for (const std::string& w : Words(page))
                    if (!sourceWords.count(w)) glued += w + " ";
                EXPECT_EQ(glued, "");
                EXPECT_EQ(page.find("&amp;nbsp;"), std::string::npos);
                const std::string bare = Bare(page);
                for (const char* shown : p.shown) EXPECT_NE(bare.find(shown), std::string::npos) << shown << "\n" << bare;
                for (const char* written : p.written) EXPECT_NE(page.find(written), std::string::npos) << written;
                // The first paragraph keeps its alignment.
                const size_t first = page.find(std::string(p.name) == "manual" ? "Bedienungsanleitung" : "Version 3.2");
                ASSERT_NE(first, std::string::npos);
                const std::string block = page.substr(page.rfind("<div", first), first - page.rfind("<div", first));
                EXPECT_NE(block.find("center"), std::string::npos) << block;
            }
        }
        // the long table: every row, in tables of at most 255 rows
        if (std::string(p.name) == "reference") {
            const std::string page = Render(unid, "html");
            size_t tables = 0;
            for (size_t at = page.find("<table"); at != std::string::npos; at = page.find("<table", at + 1)) tables++;
            EXPECT_GE(tables, 3u) << page;
            EXPECT_NE(page.find("Version 3.300"), std::string::npos);
        }
    }
    Check();
}

TEST_F(PagesWrittenElsewhere, SampleMemosComeBackWhole) {
    ASSERT_EQ(system(("mkdir -p '" + folder + "'").c_str()), 0);
    std::vector<Imported> pages;
    // Every sample memo as its rendering gives it, imported back.
    {
        DBHANDLE db = NULLHANDLE;
        ASSERT_EQ(NSFDbOpen("richtext.nsf", &db), NOERROR);
        std::vector<ORIGINATORID> found;
        auto collect = [](void* param, SEARCH_MATCH* match, void*) -> STATUS {
            static_cast<std::vector<ORIGINATORID>*>(param)->push_back(match->OriginatorID);
            return 0;
        };
        ASSERT_EQ(NSFSearch(db, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, collect, &found, nullptr),
                  NOERROR);
        std::vector<std::string> samples;
        for (const ORIGINATORID& oid : found) {
            NOTEHANDLE note = NULLHANDLE;
            char subject[256] = {0};
            const UNID id{oid.File, oid.Note};
            if (NSFNoteOpenByUNID(db, &id, 0, &note)) continue;
            NSFItemGetText(note, "Subject", subject, sizeof subject);
            NSFNoteClose(note);
            // The MIME samples' Bodies are MIME parts, converted as they are read.
            if (std::string(subject).rfind("Sample", 0) != 0) continue;
            char unid[33];
            std::snprintf(unid, sizeof unid, "%08X%08X%08X%08X", oid.File.Innards[1], oid.File.Innards[0],
                          oid.Note.Innards[1], oid.Note.Innards[0]);
            samples.push_back(unid);
        }
        NSFDbClose(db);
        ASSERT_GE(samples.size(), 5u);
        for (size_t k = 0; k < samples.size(); k++) {
            const std::string page = Render(samples[k], "html");
            const std::string name = "sample" + std::to_string(k);
            pages.push_back({name, Import(name, page), Words(page)});
            ASSERT_EQ(pages.back().unid.size(), 32u) << name;
        }
    }
    for (const char* charset : {"iso", "utf8"}) {
        if (std::string(charset) == "utf8") UseUtf8();
        for (const Imported& p : pages) RenderBack(p, charset);
    }
    Check();
}

// The UNID of the first document of a database whose item holds the text.
std::string UnidOf(const char* database, const char* item, const std::string& value) {
    DBHANDLE db = NULLHANDLE;
    if (NSFDbOpen(database, &db)) return "";
    std::vector<ORIGINATORID> found;
    auto collect = [](void* param, SEARCH_MATCH* match, void*) -> STATUS {
        static_cast<std::vector<ORIGINATORID>*>(param)->push_back(match->OriginatorID);
        return 0;
    };
    NSFSearch(db, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, collect, &found, nullptr);
    std::string unid;
    for (const ORIGINATORID& oid : found) {
        NOTEHANDLE note = NULLHANDLE;
        char text[256] = {0};
        const UNID id{oid.File, oid.Note};
        if (NSFNoteOpenByUNID(db, &id, 0, &note)) continue;
        NSFItemGetText(note, item, text, sizeof text);
        NSFNoteClose(note);
        if (value != text) continue;
        char hex[33];
        std::snprintf(hex, sizeof hex, "%08X%08X%08X%08X", oid.File.Innards[1], oid.File.Innards[0],
                      oid.Note.Innards[1], oid.Note.Innards[0]);
        unid = hex;
        break;
    }
    NSFDbClose(db);
    return unid;
}

// Every file below a folder, by path.
std::set<std::string> FilesBelow(const std::string& folder) {
    std::set<std::string> files;
    std::error_code e;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, e);
         !e && it != std::filesystem::recursive_directory_iterator(); it.increment(e))
        files.insert(it->path().string());
    return files;
}

// A document read as a page is a page of this server: its doclinks, link
// icons, pictures, image resources and attachments are at the server's own
// addresses (pictures inline), and every one answers; the read writes no
// file. A document whose form the database lacks renders without it, and a
// form's window title names a page that has no subject.
TEST_F(PagesWrittenElsewhere, DocumentPagesLinkTheServerAndWriteNothing) {
    const std::string links = UnidOf("richtext.nsf", "Subject", "Sample: links, images and attachments");
    ASSERT_EQ(links.size(), 32u);
    Request("GET", "/api/tolvo");  // the server started: its first start's files are there
    const std::set<std::string> before = FilesBelow(data.path());
    for (const std::string& path : {"/richtext.nsf/api/tolvo/documents/" + links + "?format=html",
                                   "/richtext.nsf/api/tolvo/documents/" + links + "?format=xhtml",
                                   "/richtext.nsf/api/tolvo/documents/" + links + "/rtitems/Body?format=html"}) {
        SCOPED_TRACE(path);
        const Answer a = Request("GET", path);
        ASSERT_TRUE(a.Ok("200")) << a.head;
        const std::string& page = a.body;
        for (const char* shown : {"?OpenDocument\"", "alt=\"doclink icon\"", "alt=\"The sample logo\"",
                                  "/$FILE/Q3%20%22final%22"})
            EXPECT_NE(page.find(shown), std::string::npos) << shown;
        // the document's page gives its pictures inline, the item's page their server addresses
        EXPECT_NE(page.find(path.find("rtitems") == std::string::npos ? "src=\"data:image/gif;base64,"
                                                                      : "?OpenElement&amp;FieldElemFormat=gif\""),
                  std::string::npos);
        for (const char* file : {"cid:", "\"icons/", "\"0/", "\"./"})
            EXPECT_EQ(page.find(file), std::string::npos) << file;
        size_t followed = 0;
        for (const char* attribute : {"href=\"", "src=\""}) {
            for (size_t at = page.find(attribute); at != std::string::npos; at = page.find(attribute, at + 1)) {
                const size_t from = at + strlen(attribute);
                std::string url = page.substr(from, page.find('"', from) - from);
                for (size_t amp; (amp = url.find("&amp;")) != std::string::npos;) url.replace(amp, 5, "&");
                if (url.rfind("data:", 0) == 0 || url.rfind("https://example.org/", 0) == 0) continue;
                ASSERT_EQ(url.rfind("/", 0), 0u) << "not an address of this server: " << url;
                EXPECT_TRUE(Request("GET", url).Ok("200")) << url;
                followed++;
            }
        }
        EXPECT_GE(followed, 3u);
    }
    EXPECT_EQ(FilesBelow(data.path()), before) << "a read wrote files";

    // The meeting's form is not in the database: its Body without it.
    const std::string meeting = UnidOf("richtext.nsf", "Subject", "Sample: meeting");
    const Answer page = Request("GET", "/richtext.nsf/api/tolvo/documents/" + meeting + "?format=html");
    EXPECT_TRUE(page.Ok("200")) << page.head << "\n" << page.body;
    EXPECT_NE(page.body.find("Agenda: the third quarter plan"), std::string::npos) << page.body;
    // A contact has no subject: the form's window title names its page.
    const std::string contact = UnidOf("demo.nsf", "LastName", "Lindqvist");
    for (const std::string& path : {"/demo.nsf/api/tolvo/documents/" + contact + "?format=html",
                                    "/demo.nsf/0/" + contact + "?OpenDocument"}) {
        const Answer card = Request("GET", path);
        EXPECT_NE(card.body.find("<title>Ada Lindqvist</title>"), std::string::npos) << path << "\n" << card.body;
    }
}

// An image resource referred to through JSON-RPC is shown at its own size.
TEST_F(PagesWrittenElsewhere, ImageResourceAppendedKeepsItsSize) {
    const std::string memo = Import("resource", "<p>Logo:</p>");
    const Answer rpc = Request("POST", "/richtext.nsf/api/tolvo/documents/" + memo + "/rpc",
                               "{\"jsonrpc\":\"2.0\",\"method\":\"rtc.appendResource\",\"params\":"
                               "{\"resourceType\":\"IMAGE\",\"resourceName\":\"logo.gif\"},\"id\":1}");
    ASSERT_TRUE(rpc.Ok("200")) << rpc.head << "\n" << rpc.body;
    EXPECT_EQ(rpc.body.find("error"), std::string::npos) << rpc.body;
    const std::string page = Render(memo, "html");
    const size_t img = page.find("logo.gif?OpenImageResource");
    ASSERT_NE(img, std::string::npos) << page;
    const std::string tag = page.substr(page.rfind("<img", img), page.find('>', img) - page.rfind("<img", img));
    EXPECT_NE(tag.find("height=\"32\" width=\"32\""), std::string::npos) << tag;
}

}  // namespace
