// Fixture of the renderer tests: a temporary data directory whose "tmp"
// folder is the session's temporary directory, a started session, render
// contexts made from option strings and bound to a rich-text item connected
// to a new note (faces 5 Arial, 6 Wingdings, 7 Symbol added to its font
// table), and a chunk event that collects the portions handed to it.
#ifndef TOLVO_TESTS_RENDER_FIXTURE_H
#define TOLVO_TESTS_RENDER_FIXTURE_H

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <vadav/database.h>
#include <vadav/item.h>
#include <vadav/env.h>
#include <vadav/memory.h>
#include <vadav/note.h>

#include "fixture_chain.h"
#include "fixture_richtext.h"
#include "item/rtitem.h"
#include "render/render.h"
#include "session/session.h"
#include "temp_data.h"

namespace tolvo::test {

// The page's text (up to the write position), and a page set to a text.
inline std::string Page(const xml_properties_info* ctx) {
    return std::string(ctx->page_buffer, ctx->out.cursor[2]);
}
inline void SetPage(xml_properties_info* ctx, const std::string& text) {
    memcpy(ctx->page_buffer, text.data(), text.size());
    ctx->page_buffer[text.size()] = '\0';
    ctx->out.cursor[2] = (DWORD)text.size();
}

class RenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(data.file("tmp"));
        OSSetEnvironmentVariable("$RavikTempDirectory", data.file("tmp").c_str());
        session = std::make_unique<LSXLsiSession>();
        ASSERT_EQ(session->Start(), 0);
        ASSERT_EQ(VadavDbCreate("render.nsf", "Render", nullptr, ACL_LEVEL_MANAGER), 0);
        ASSERT_EQ(NSFDbOpen("render.nsf", &db), 0);
        ASSERT_EQ(NSFNoteCreate(db, &note), 0);
        item = std::make_unique<OrvekRTItem>(session.get());
        ASSERT_EQ(item->ConnectBackend(note, "Body", 1), 0);
        ASSERT_TRUE(item->is_connected);
        ASSERT_EQ(item->AddToFontTable("Arial", 0), 5);
        ASSERT_EQ(item->AddToFontTable("Wingdings", 0), 6);
        ASSERT_EQ(item->AddToFontTable("Symbol", 0), 7);
    }

    void TearDown() override {
        for (xml_properties_info* ctx : contexts) ReleaseXMLProperties(session.get(), ctx);
        contexts.clear();
        VadavFailAllocationAfter(0);
        CloseItem();
        session.reset();
    }

    // The item, its note and database, before the session ends.
    void CloseItem() {
        item.reset();
        if (note) NSFNoteClose(note);
        if (db) NSFDbClose(db);
        note = NULLHANDLE;
        db = NULLHANDLE;
    }

    // A context with the options read, bound to the item, its page of
    // pageSize bytes (0: the largest), base font Swiss 10 point.
    xml_properties_info* Make(const std::string& options, const char* format = "HTML", DWORD pageSize = 0,
                              int mime = 0, int toFile = 0, const char* fileName = nullptr) {
        xml_properties_info* ctx = NewXMLProperties(session.get());
        EXPECT_NE(ctx, nullptr);
        if (!ctx) return nullptr;
        contexts.push_back(ctx);
        EXPECT_EQ(PreprocessXMLProperties(session.get(), ctx, 0, mime, format, options.c_str(),
                                          (WORD)options.size(), toFile, fileName),
                  0);
        BindPageBuffer(ctx, pageSize);
        ctx->item = item.get();
        ctx->base_font = Font();
        ctx->chunk_view.act_on_text = [](void* owner, char* text, WORD length) -> STATUS {
            auto* self = static_cast<RenderTest*>(owner);
            self->portions.emplace_back(text, length);
            return self->eventStatus;
        };
        ctx->chunk_view.owner = this;
        return ctx;
    }

    // Renders the fixture's records from the first text record on as one
    // call of the text renderer; the page afterwards.
    std::string Run(xml_properties_info* ctx, const RichText& rt, size_t first = 0, DWORD trim = 0) {
        chains.push_back(std::make_unique<FxChain>(rt));
        FxChain& chain = *chains.back();
        ctx->current_record = chain.at(first);
        ctx->last_record = chain.last();
        EXPECT_EQ(ProcessXMLText(ctx, 0, trim), 0);
        return Page(ctx);
    }

    TempDataDir data;
    LogCapture log;
    std::unique_ptr<LSXLsiSession> session;
    DBHANDLE db = NULLHANDLE;
    NOTEHANDLE note = NULLHANDLE;
    std::unique_ptr<OrvekRTItem> item;
    std::vector<xml_properties_info*> contexts;
    std::vector<std::unique_ptr<FxChain>> chains;
    std::vector<std::string> portions;
    STATUS eventStatus = 0;
};

}  // namespace tolvo::test

#endif
