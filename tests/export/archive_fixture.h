// Fixture of the collection archive tests: a form "Memo" (the subject,
// then the document's Body) and three documents rendered through it, the
// collection of them, the caller's property text with the run's room, the
// server log's lines, and the HTML checker over a folder of pages.
#ifndef TOLVO_TESTS_EXPORT_ARCHIVE_FIXTURE_H
#define TOLVO_TESTS_EXPORT_ARCHIVE_FIXTURE_H

#include "export_fixture.h"

#include <algorithm>
#include <mutex>

#include <vadav/cdrecords.h>
#include <vadav/env.h>

#include "collection/collection.h"
#include "attach/files.h"
#include "session/ids.h"

namespace tolvo::test {

struct LogLines {
    std::mutex lock;
    std::vector<std::string> lines;
    static void Hook(const char* line, void* self) {
        auto* me = static_cast<LogLines*>(self);
        std::lock_guard<std::mutex> hold(me->lock);
        me->lines.emplace_back(line);
    }
    bool Has(const std::string& text) {
        std::lock_guard<std::mutex> hold(lock);
        for (const std::string& l : lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
};

inline std::vector<std::string> Files(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
        if (e.is_regular_file()) names.push_back(std::filesystem::relative(e.path(), folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

inline std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void CheckPages(const std::string& folder) {
    const int rc = system(("bash '" + SourceDir() + "/scripts/check-html.sh' '" + folder + "'").c_str());
    EXPECT_EQ(rc, 0) << "the HTML checker refused a page of " << folder;
}

// The part of a page from the first text to the next (a capsule's document,
// from its anchor to its closing marker) closes every list, table, division
// and run it opens.
inline void ExpectClosedWithin(const std::string& page, const std::string& from, const std::string& to) {
    const size_t start = page.find(from);
    ASSERT_NE(start, std::string::npos) << from;
    const size_t end = page.find(to, start);
    ASSERT_NE(end, std::string::npos) << to;
    const std::string part = page.substr(start, end - start);
    for (const char* tag : {"ul", "ol", "li", "table", "tr", "td", "div", "span", "a"}) {
        const std::string open = std::string("<") + tag, close = std::string("</") + tag + ">";
        EXPECT_EQ(Count(part, open + " ") + Count(part, open + ">"), Count(part, close)) << tag << ":\n" << part;
    }
}

class Archive : public ExportTest {
protected:
    // A form of that title: the subject, then the document's Body.
    void Form(const char* title) {
        NOTEHANDLE form = NULLHANDLE;
        ASSERT_EQ(NSFNoteCreate(db, &form), 0);
        WORD formClass = NOTE_CLASS_FORM;
        NSFNoteSetInfo(form, _NOTE_CLASS, &formClass);
        NSFItemSetText(form, "$TITLE", title, MAXWORD);
        RichText body;
        body.pardef({.id = 1}).pabref(1).text("Subject: ");
        Field(body, "Subject", TYPE_TEXT);
        body.para();
        Field(body, "Body", TYPE_COMPOSITE);
        ASSERT_EQ(body.appendTo(form, "$Body"), 0);
        ASSERT_EQ(NSFNoteUpdate(form, 0), 0);
        notes.push_back(form);
    }

    void SetUp() override {
        ExportTest::SetUp();
        out = data.file("tmp") + "/run";
        std::filesystem::create_directories(out);
        Form("Memo");
        for (const char* subject : {"First", "Second", "Third"}) unids.push_back(Document(subject));
    }
    // A saved document of the form ("Body of " and the subject), with more
    // items beside Form and Subject; its UNID.
    std::string Document(const std::string& subject, std::vector<Stored> more = {}) {
        RichText text;
        text.pardef().pabref(1).text("Body of " + subject);
        more.push_back(Text("Form", "Memo"));
        more.push_back(Text("Subject", subject));
        OrvekRTItem* item = Note(more, text);
        char unid[40] = "";
        EXPECT_TRUE(UNIDStringFromNote(item->note_handle, unid));
        return unid;
    }
    void TearDown() override {
        ControlBreak = nullptr;
        ExportTest::TearDown();
    }
    static RichText& Field(RichText& rt, const std::string& name, WORD type) {
        CDFIELD f{};
        f.DataType = type;
        f.FontID = Font();
        f.NameLength = WORD(name.size());
        CDEXTFIELD e{};
        return rt.begin(SIG_CD_FIELD)
            .record(SIG_CD_EXT_FIELD, _CDEXTFIELD, &e, sizeof e)
            .record(SIG_CD_FIELD, _CDFIELD, &f, sizeof f, name)
            .end(SIG_CD_FIELD);
    }
    std::unique_ptr<OrvekCollection> Collection() { return Collection(unids); }
    std::unique_ptr<OrvekCollection> Collection(const std::vector<std::string>& of) {
        auto c = std::make_unique<OrvekCollection>(session.get());
        for (const std::string& u : of) EXPECT_TRUE(c->AddDoc(nullptr, "calendar.nsf", u.c_str()));
        return c;
    }
    // The caller's property text with the run's room.
    static std::vector<char> Props(const std::string& text) {
        std::vector<char> p(COLLECTION_ARCHIVE_PROPERTY_ROOM, '\0');
        memcpy(p.data(), text.c_str(), text.size());
        return p;
    }

    std::string out;
    std::vector<std::string> unids;
};

}  // namespace tolvo::test

#endif
