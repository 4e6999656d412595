// Fixture of the page tests: HTML imported into a new note's Body (the note
// saved only afterwards, as a write over REST saves it), the stored note
// rendered back as a page, and the words a reader sees on a page.
#ifndef TOLVO_TESTS_IMPORT_PAGE_FIXTURE_H
#define TOLVO_TESTS_IMPORT_PAGE_FIXTURE_H

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../chunk/item_fixture.h"
#include "import/walk.h"

namespace tolvo::test {

class PageTest : public ChunkItemTest {
protected:
    void SetUp() override {
        ChunkItemTest::SetUp();
        InstallImportWalks();  // another suite may have cleared them
    }

    // The HTML imported into a new note's Body, then the note saved: its UNID.
    std::string ImportIntoNewNote(const std::string& html, const char* options = "") {
        item.reset();
        if (note) NSFNoteClose(note);
        note = NULLHANDLE;
        EXPECT_EQ(NSFNoteCreate(db, &note), 0);
        NSFItemSetText(note, "Form", "Memo", MAXWORD);
        NSFItemSetText(note, "Subject", "Seite", MAXWORD);
        item = std::make_unique<OrvekRTItem>(session.get());
        EXPECT_EQ(item->CreateBackend(note, "Body", 1), 0);
        {
            auto chunk = Chunk("Everything");
            if (!chunk) return "";
            EXPECT_EQ(chunk->AlterRichText(2448, 3, 0, 0, 0, html.c_str(), options, nullptr, nullptr), 0) << html;
        }
        EXPECT_EQ(item->Save(), 0);
        EXPECT_EQ(NSFNoteUpdate(note, 0), 0);
        NSFNoteGetInfo(note, _NOTE_ID, &id);
        ORIGINATORID oid{};
        NSFNoteGetInfo(note, _NOTE_OID, &oid);
        char unid[33];
        snprintf(unid, sizeof unid, "%08X%08X%08X%08X", unsigned(oid.File.Innards[1]), unsigned(oid.File.Innards[0]),
                 unsigned(oid.Note.Innards[1]), unsigned(oid.Note.Innards[0]));
        return unid;
    }

    std::string RenderStored(const char* format) {
        NOTEHANDLE stored = NULLHANDLE;
        if (NSFNoteOpen(db, id, 0, &stored)) return "";
        std::string page;
        {
            OrvekRTItem reader(session.get());
            if (reader.ConnectBackend(stored, "Body", 0) == 0 && reader.default_chunk) {
                char* block = reader.default_chunk->GenerateHTML(nullptr, format, "", 0);
                if (block) {
                    page = block;
                    OrvekDeallocatePtr(session.get(), __LINE__, "page_fixture.h", block);
                }
            }
            reader.CleanupTraces();
        }
        NSFNoteClose(stored);
        return page;
    }
};

// The words of a page's body as a browser shows them: letters, digits and
// "_" (and every byte beyond ASCII); a block element's edge and a line break
// part words, inline elements do not; scripts, styles and the head show
// nothing; a "<" that opens no tag is text. Other references than the few
// below count as letters.
inline std::vector<std::string> PageWords(const std::string& html) {
    static const char* const kBlocks[] = {
        "address", "article", "aside", "blockquote", "body", "br", "caption", "center", "dd", "details", "div",
        "dl", "dt", "figcaption", "figure", "footer", "h1", "h2", "h3", "h4", "h5", "h6", "header", "hr", "img",
        "input", "li", "main", "nav", "ol", "p", "pre", "section", "summary", "table", "td", "th", "tr", "ul"};
    std::string text;
    size_t at = 0;
    int hidden = 0;
    while (at < html.size()) {
        const char next = at + 1 < html.size() ? html[at + 1] : 0;
        if (html[at] == '<' && (isalpha((unsigned char)next) || next == '/' || next == '!' || next == '?')) {
            const size_t end = html.find('>', at);
            if (end == std::string::npos) break;
            const bool closing = html[at + 1] == '/';
            size_t name = at + (closing ? 2 : 1), stop = name;
            while (stop < end && (isalnum((unsigned char)html[stop]))) ++stop;
            std::string tag = html.substr(name, stop - name);
            for (char& c : tag) c = (char)tolower((unsigned char)c);
            if (tag == "script" || tag == "style" || tag == "head" || tag == "title") hidden += closing ? -1 : 1;
            for (const char* block : kBlocks)
                if (tag == block) text += '\n';
            at = end + 1;
        } else if (html[at] == '&') {
            const size_t end = html.find(';', at);
            const std::string name = end == std::string::npos ? "" : html.substr(at + 1, end - at - 1);
            if (name == "nbsp" || name == "#160" || name == "#32") {
                text += hidden ? "" : " ";
            } else if (name == "lt" || name == "gt" || name == "amp" || name == "quot" || name == "#39") {
                text += hidden ? "" : "\x01";  // a sign, no letter
            } else if (!name.empty() && name.size() < 10) {
                text += hidden ? "" : "\x80" + name;  // a character beyond ASCII
            } else {
                text += '&';
            }
            at = end == std::string::npos || name.empty() || name.size() >= 10 ? at + 1 : end + 1;
        } else {
            if (!hidden) text += html[at];
            ++at;
        }
    }
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (isalnum((unsigned char)c) || c == '_' || (unsigned char)c >= 0x80) {
            word += c;
        } else if (!word.empty()) {
            words.push_back(word);
            word.clear();
        }
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

}  // namespace tolvo::test

#endif
